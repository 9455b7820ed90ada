/*
 * Starts and renders a single voice: two oscillators and noise are mixed, sent through a resonant
 * ladder filter and scaled by an amplifier. durvel_voice_start loads the envelopes and resets the
 * voice's state, and must run before durvel_voice_render, which otherwise writes silence. Each
 * render call reads the controls again, refreshes sustain, release and target pitch, then hands
 * the block to parsek_path for the Parsek design or family_path for the others. Phases, filter
 * memory and noise seed live in DurvelVoiceState and carry over from block to block, so blocks of
 * a voice have to be rendered in order.
 */
#include "engine/voices/durvel/durvel_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"
#include "engine/voices/durvel/durvel_keys.h"

namespace vesk::engine {

using durvel_keys_detail::LayerKey;
using dsp::clamp_tolerant;

namespace {

constexpr double kLn10 = std::numbers::ln10;
constexpr double kTanh25 = 0.9866142981514303;  // tanh(2.5): the drive's make-up

// rate × scale × t / ln 10 when scale × t is positive and finite, else 0.
double scaled_constant(double rate, double scale, double t) noexcept {
  // A level falling as exp(-n / tau) is down to a tenth after t seconds with this constant: 1 s at
  // 48000 Hz gives about 20846 samples. NaN fails the comparison and yields 0 too.
  const double st = scale * t;
  return st > 0.0 && std::isfinite(st) ? rate * scale * t / kLn10 : 0.0;
}

void start_envelope(Envelope& e, const DurvelEnvelope& d, double rate, double scale) noexcept {
  // The record may have served an earlier note, so the whole envelope is cleared before the new
  // figures go in.
  e = Envelope{};
  // The product is tested before rounding, so a zero, negative, NaN or infinite attack becomes 0
  // samples and never reaches round_count.
  const double at = scale * d.attack_s;
  e.attack_samples = at > 0.0 && std::isfinite(at) ? dsp::round_count(rate * scale * d.attack_s) : 0;
  e.decay_tau = scaled_constant(rate, scale, d.decay_s);
  e.sustain = std::isfinite(d.sustain) ? clamp_tolerant(d.sustain, 0.0, 1.0) : 0.0;
  e.release_tau = scaled_constant(rate, scale, d.release_s);
  e.release_set = 1;
  e.stage = kEnvelopeAttack;
}

// The sustain and release follow the controls every block; attack and decay stay as started.
void refresh_envelope(Envelope& e, const DurvelEnvelope& d, double rate, double scale) noexcept {
  // A sustain that is not finite counts as 0. The caller passes the scale, so a release control
  // moved during a note still gets its scaling.
  e.sustain = std::isfinite(d.sustain) ? clamp_tolerant(d.sustain, 0.0, 1.0) : 0.0;
  e.release_tau = scaled_constant(rate, scale, d.release_s);
}

// The four-stage ladder: the feedback through a soft limit, then four one-pole stages.
struct LadderOut {
  // Taps after the second and the fourth stage. Both come from the same step, so changing the
  // slope needs no change of filter state.
  double two_pole, four_pole;
};
// Solves the feedback loop within the sample instead of delaying it: the stage memories give the
// part of the output already known, and dividing by 1 + k * g4 accounts for the part the new input
// adds. At a cutoff of a quarter of the rate, g is 1, big_g 0.5 and g4 0.0625, so k = 3.9 divides
// by about 1.24. The cutoff must stay below half the rate, where tan runs to infinity; both
// callers cap it at 0.45.
LadderOut ladder_step(double (&s)[4], double x, double cutoff, double k, double rate) noexcept {
  const double g = std::tan(dsp::kPi * cutoff / rate);
  const double a = 1.0 + g;
  const double big_g = g / a;
  const double g2 = big_g * big_g;
  const double g3 = g2 * big_g;
  const double g4 = g3 * big_g;
  const double feedback = k * (s[3] + big_g * s[2] + g2 * s[1] + g3 * s[0]) / a;
  // The tanh keeps what enters the stages within ±1, so high resonance settles at a bounded level
  // instead of growing.
  double in = std::tanh((x - feedback) / (1.0 + k * g4));
  double outs[4];
  for (int i = 0; i < 4; ++i) {
    const double d = big_g * (in - s[i]);
    const double out = s[i] + d;
    // The memory moves by twice d, once to the output and once beyond it, as the trapezoidal rule
    // asks; storing out alone would make it a different filter.
    s[i] = out + d;
    outs[i] = out;
    in = out;
  }
  return {outs[1], outs[3]};
}

// A step toward a target by at most `step`; a remainder within the rounding of the summed steps
// lands on the target, so a ramp of n steps arrives on its nth.
double ramp_toward(double level, double target, double step) noexcept {
  const double d = target - level;
  if (std::fabs(d) <= step * (1.0 + 1e-9)) return target;
  return d > 0.0 ? level + step : level - step;
}

// One glide step and the sample counter, for both paths.
void glide_step(VoiceRecord& v) noexcept {
  // The counter moves before the paths read it for wander and dropout. The model's prune also
  // relies on it to keep a voice through its first 64 samples.
  linear_glide_step(v);
  ++v.sample_counter;
}

// The output sample: counted when beyond ±1, silenced when the voice is silent, clamped.
float finish_sample(VoiceRecord& v, DurvelVoiceState& s, double o, bool silent) noexcept {
  // Counting looks at the raw value, so a silenced voice can still add to clip_count. The peak is
  // taken after silencing and clamping, and the model reads it to decide when a released voice has
  // ended.
  if (std::fabs(o) > 1.0) ++v.clip_count;
  const float f = silent ? 0.0f : voice_output_sample(o);
  s.peak = std::max(s.peak, static_cast<double>(std::fabs(f)));
  return f;
}

// All offsets are summed in cents and applied once. The bend depth is in semitones: bend 1 with
// depth 2 adds 200 cents, a factor of about 1.122.
double target_hz(const DurvelVoiceState& s, const DurvelPerformance& p, const VoiceAgeing& age) noexcept {
  return dsp::note_to_hz(s.note) *
         std::exp2((s.detune_cents + age.pitch_offset_cents + p.tuning_cents + p.bend * p.bend_pitch_depth * 100.0) /
                   1200.0);
}

// Range 1 is the written pitch: 0 gives 0.5, 1 gives 1, 2 gives 2 and 3 gives 4; values outside
// that are held at the ends.
double octave_factor(std::int32_t range) noexcept {
  return std::exp2(std::clamp(static_cast<double>(range) - 1.0, -1.0, 2.0));
}

// Only the output is muted on this answer; envelopes, phases and filter keep running, so a level
// turned up again joins a voice already in motion. The levels are tested as !(x > 0), which makes
// NaN count as silent.
bool layer_silent(const DurvelLayer& l, const DurvelPerformance& p, bool has_oscillator) noexcept {
  if (!has_oscillator) return true;
  if (l.osc1.switches && l.osc2.switches && l.osc1.switches->mode == 0 && l.osc1.switches->pulse == 0 &&
      l.osc2.switches->mode == 0 && l.osc2.switches->pulse == 0)
    return true;
  if (!(l.mix_osc1 > 0.0) && !(l.mix_osc2 > 0.0) && !(l.mix_noise > 0.0)) return true;
  return !(p.volume > 0.0);
}

// Values that depend only on controls and the note are worked out once ahead of the loop; the loop
// then runs envelopes, LFO, oscillators, mixer, high-pass, ladder and amplifier in that order,
// each stage using results of the ones before.
void family_path(const DurvelBlockContext& c, VoiceRecord& v, DurvelVoiceState& s, const DurvelPerformance& p,
                 const DurvelLayer& l, std::span<float> out) noexcept {
  const VoiceAgeing& age = *c.ageing;
  const double rate = v.sample_rate;
  const bool silent = layer_silent(l, p, c.has_oscillator);
  double factor1 = octave_factor(l.osc1.range);
  if (l.osc1.tune_cents != 0.0) factor1 *= std::exp2(l.osc1.tune_cents / 1200.0);
  double factor2 = octave_factor(l.osc2.range) * std::exp2(l.osc2.tune_cents / 1200.0);
  // Six octaves down, which turns 440 Hz into 6.875 Hz.
  if (l.osc2_low) factor2 *= 1.0 / 64.0;
  // The running frequency already contains the note, so this ratio cancels it and leaves the pitch
  // at note 60; for note 72 it is 0.5. Glide, bend and detune still act.
  if (!l.osc2_key_track) factor2 *= dsp::note_to_hz(60.0) / dsp::note_to_hz(s.note);
  const double hpf_a = 1.0 - std::exp(-dsp::kTwoPi * std::min(std::max(l.hpf_cutoff_hz, 20.0), 0.45 * rate) / rate);
  // A linear four-stage ladder starts to oscillate by itself at a feedback of 4, so full resonance
  // stops just short with 3.9 and passes it with 4.4.
  const double k = l.vcf_resonance * (l.resonance_free ? 4.4 : 3.9);
  // Scales down only when the levels add up to more than 1: three full levels give 1/3, while a
  // sum of 0.6 is left as it is.
  const double m = 1.0 / std::max(l.mix_osc1 + l.mix_osc2 + l.mix_noise, 1.0);
  const double sub_level = m / 2.0;
  const double lfo_step = l.lfo_rate_hz / rate;
  const double fade_length = std::max(rate * l.lfo_delay_s, 0.0);
  // A full gate ramp takes 2 ms, or 96 samples at 48000 Hz; the floor of 1 keeps the step from
  // exceeding the whole range.
  const double gate_step = 1.0 / std::max(0.002 * rate, 1.0);
  // Counted in octaves: full key follow at note 72 adds 1, and full bend at full depth adds 2.
  const double key_bend = l.vcf_key_follow * (s.note - 60.0) / 12.0 + p.bend * p.bend_filter_depth * 2.0;
  const double out_gain = 2.0 * p.volume;
  // The mix control touches layer 0 alone, and only while the note sounds both layers; the other
  // layer keeps its full level.
  double layer_level = 1.0;
  if (c.keys->design == DurvelDesign::Tassik && s.layer == 0 && durvel_trigger_flags(p, s.note).count == 2)
    layer_level = p.layer_mix;

  for (float& sample : out) {
    envelope_step(v.envelope);
    envelope_step(v.envelope2);
    glide_step(v);
    const double e1 = l.env1.inverted ? -v.envelope.level : v.envelope.level;
    const double e2 = l.env2.inverted ? -v.envelope2.level : v.envelope2.level;

    s.lfo_phase += lfo_step;
    // A new random level is drawn once per LFO cycle, from the same seed as the noise, so a wrap
    // also shifts the noise sequence.
    if (s.lfo_phase >= 1.0) {
      s.lfo_phase -= 1.0;
      s.random_level = lcg_white(lcg_next(s.noise_seed));
    }
    const double ph = s.lfo_phase;
    const double square = ph < 0.5 ? 1.0 : -1.0;
    double lfo = 0.0;
    // Shapes that are on together are averaged, so the LFO stays within its range; with none on it
    // is 0.
    if (l.lfo_shapes) {
      double sum = 0.0;
      int count = 0;
      if (l.lfo_shapes->sine) sum += std::sin(dsp::kTwoPi * ph), ++count;
      if (l.lfo_shapes->square) sum += square, ++count;
      if (l.lfo_shapes->sample_hold) sum += s.random_level, ++count;
      lfo = count == 0 ? 0.0 : sum / count;
    } else {
      switch (l.lfo_wave) {
        // Triangle from -1 at phase 0 through 0 at 0.25 to 1 at 0.5.
        case 0: lfo = 1.0 - 4.0 * std::fabs(ph - 0.5); break;
        case 1: lfo = 2.0 * ph - 1.0; break;
        case 2: lfo = square; break;
        default: lfo = s.random_level; break;
      }
    }
    // The LFO fades in linearly over the delay: with 0.5 s at 48000 Hz it is at a quarter of its
    // depth after 6000 samples. A free-running LFO skips the fade.
    if (fade_length > 0.0 && l.lfo_key_trigger)
      lfo *= std::min(static_cast<double>(s.samples_since_start) / fade_length, 1.0);
    ++s.samples_since_start;
    const double big_l = lfo;

    const double freq = v.current_hz * ageing_wander_factor(age, static_cast<double>(v.sample_counter), rate);
    double big_p = l.pitch_env_source == 1 ? e2 : e1;
    if (l.pitch_env_inverted) big_p = -big_p;
    // In octaves: at full depth the LFO moves the pitch by up to 2 semitones and the envelope by
    // 12.
    const double u = (big_l * l.lfo_pitch_depth * 2.0 + big_p * l.env_pitch_depth * 12.0) / 12.0;
    const double pitch = std::exp2(u);
    const double pf1 = l.pitch_mod_osc1 ? pitch : 1.0;
    const double pf2 = l.pitch_mod_osc2 ? pitch : 1.0;
    auto width_of = [&](const DurvelOscillator& o) {
      const double src = o.pw_source == 1 ? big_l : (o.pw_source == 2 ? big_p : 0.0);
      // Full modulation shifts the width by 0.45, so 0.5 reaches exactly the 0.05 and 0.95 limits,
      // and the pulse never closes to nothing.
      return clamp_tolerant(o.pulse_width + src * o.pwm_depth * 0.45, 0.05, 0.95);
    };

    // Oscillator 2 runs after this one, so cross modulation uses its previous sample. The cap of
    // 0.5 holds the oscillator at or below half the sample rate.
    const double inc1 =
        clamp_tolerant(factor1 * freq * pf1 * std::exp2(l.cross_mod * s.osc2_last * 2.0) / rate, 0.0, 0.5);
    const double s1 = engine_saw_pulse_sample(
        l.osc1.switches ? *l.osc1.switches : OscillatorSwitches{2, 0, l.osc1.wave}, s.osc1_phase, inc1, width_of(l.osc1));
    s.osc1_phase += inc1;
    const bool wrapped = s.osc1_phase >= 1.0;
    if (wrapped) s.osc1_phase -= std::floor(s.osc1_phase);
    // The reset comes before oscillator 2 is computed, so it takes effect in this same sample.
    if (wrapped && l.osc2_sync) s.osc2_phase = 0.0;

    const double inc2 = clamp_tolerant(factor2 * freq * pf2 / rate, 0.0, 0.5);
    const double s2 = engine_saw_pulse_sample(
        l.osc2.switches ? *l.osc2.switches : OscillatorSwitches{2, 0, l.osc2.wave}, s.osc2_phase, inc2, width_of(l.osc2));
    s.osc2_phase += inc2;
    if (s.osc2_phase >= 1.0) s.osc2_phase -= std::floor(s.osc2_phase);
    s.osc2_last = s2;

    // Drawn even when the noise level is 0, so the mixer setting does not alter the sequence.
    const double w = lcg_white(lcg_next(s.noise_seed));
    double noise = w;
    if (l.pink_noise) {
      // Three smoothers with long, medium and short memory, added to a little raw white noise,
      // approximate a pink spectrum.
      s.pink1 = 0.99765 * s.pink1 + 0.099046 * w;
      s.pink2 = 0.963 * s.pink2 + 0.2965164 * w;
      s.pink3 = 0.57 * s.pink3 + 1.0526913 * w;
      noise = (0.1848 * w + s.pink1 + s.pink2 + s.pink3) * 0.3;
    }
    double x = m * (l.mix_osc1 * s1 + l.mix_osc2 * s2 + l.mix_noise * noise);
    if (l.sub_octaves != 0) {
      // Derived from the modulated step of oscillator 1, so the sub follows its vibrato and cross
      // modulation: 1 octave halves the step, 2 quarter it. It keeps its own phase and is added
      // outside the normalised mix.
      const double sub_inc = inc1 / std::exp2(static_cast<double>(l.sub_octaves));
      s.sub_phase += sub_inc;
      if (s.sub_phase >= 1.0) s.sub_phase -= std::floor(s.sub_phase);
      x += sub_level * engine_polyblep_pulse(3, s.sub_phase, sub_inc, 0.5);
    }
    // Dividing by tanh(2.5) brings an input of 1 back out at 1, while quiet signals rise by about
    // 2.5 times.
    if (l.mixer_drive) x = std::tanh(2.5 * x) / kTanh25;
    if (l.hpf_on) {
      // hpf1 tracks the low end and is subtracted, leaving the highs; the second stage repeats
      // this on the result for the steeper slope.
      s.hpf1 += hpf_a * (x - s.hpf1);
      x -= s.hpf1;
      if (l.hpf_12db) {
        s.hpf2 += hpf_a * (x - s.hpf2);
        x -= s.hpf2;
      }
    }
    double big_f = l.vcf_env_source == 1 ? e2 : e1;
    if (l.vcf_env_inverted) big_f = -big_f;
    // Modulation is added in octaves, so it sounds alike at any setting: 500 Hz with an envelope
    // depth of 0.4 and level 1 rises 2 octaves to 2000 Hz.
    const double cutoff = clamp_tolerant(
        l.vcf_cutoff_hz * std::exp2(key_bend + l.vcf_env_depth * 5.0 * big_f + big_l * l.vcf_lfo_depth * 2.0), 20.0,
        0.45 * rate);
    const LadderOut lad = ladder_step(s.ladder, x, cutoff, k, rate);
    const double y = l.vcf_four_pole ? lad.four_pole : lad.two_pole;

    // The ramp runs in envelope mode as well, so a switch to gate mode finds the level up to date.
    s.gate_level = ramp_toward(s.gate_level, v.held ? 1.0 : 0.0, gate_step);
    double source;
    if (l.vca_gate_mode) {
      source = s.gate_level;
    } else {
      source = l.vca_env_source == 1 ? e2 : e1;
      // An inverted envelope arrives as minus its level, so adding 1 gives 1 - level: 0.3 opens
      // the amplifier to 0.7. A level of exactly 0 is not below 0 and leaves it closed.
      if (source < 0.0) source += 1.0;
    }
    const double gain = source * l.vca_level;
    s.vca_gain = gain;
    // The tremolo factor is 1 at the LFO's top and, at full depth, 0 at its bottom. The factor 1 +
    // k / 2 makes up for the level a ladder loses as its feedback rises, 2.95 at k = 3.9.
    double o = layer_level * out_gain * (1.0 - (1.0 - big_l) * l.vca_lfo_depth / 2.0) * (1.0 + k / 2.0) * y * gain * 0.35;
    if (age.vca_bleed > 0.0) o += (1.0 + k / 2.0) * y * age.vca_bleed;  // the bleed passes the closed amplifier
    // Comes after the bleed, so a dropout silences that as well.
    if (ageing_dropout(age, static_cast<double>(v.sample_counter), rate)) o = 0.0;
    sample = finish_sample(v, s, o, silent);
  }
}

// Differs from family_path in its routing: envelope 1 drives the filter and the first modulation
// sum, envelope 2 the amplifier, and each oscillator can sound several waves at once. Many of its
// controls are read straight from the key table, from layer 0 whatever layer the voice carries.
void parsek_path(const DurvelBlockContext& c, VoiceRecord& v, DurvelVoiceState& s, const DurvelPerformance& p,
                 const DurvelLayer& l, std::span<float> out) noexcept {
  const VoiceAgeing& age = *c.ageing;
  const DurvelKeys& keys = *c.keys;
  const double* values = c.values;
  const auto& lk = keys.layer[0];
  // Three readings of a control: the plain value, a switch that is on from 0.5 up, and an amount
  // held to 0..1.
  auto at = [&](LayerKey key) { return values[lk[static_cast<std::size_t>(key)].value]; };
  auto on = [&](LayerKey key) { return at(key) >= 0.5; };
  auto held = [&](LayerKey key) { return clamp_tolerant(at(key), 0.0, 1.0); };
  const double rate = v.sample_rate;
  const bool silent = !c.has_oscillator || (!(l.mix_osc1 > 0.0) && !(l.mix_osc2 > 0.0) && !(l.mix_noise > 0.0)) ||
                      !(p.volume > 0.0);
  // The frequency controls are in semitones and the fine control in cents, hence 12 and 1200.
  const double factor_a = std::exp2(at(LayerKey::a_freq) / 12.0);
  double factor_b = std::exp2(at(LayerKey::b_freq) / 12.0 + at(LayerKey::b_fine) / 1200.0);
  if (l.osc2_low) factor_b *= 1.0 / 64.0;
  if (!l.osc2_key_track) factor_b *= dsp::note_to_hz(60.0) / dsp::note_to_hz(s.note);
  const bool a_waves[3] = {on(LayerKey::a_saw), on(LayerKey::a_tri), on(LayerKey::a_pulse)};
  const bool b_waves[3] = {on(LayerKey::b_saw), on(LayerKey::b_tri), on(LayerKey::b_pulse)};
  auto wave_count = [](const bool (&w)[3]) { return (w[0] ? 1 : 0) + (w[1] ? 1 : 0) + (w[2] ? 1 : 0); };
  // Two waves are divided by about 1.41 and three by 1.73, so adding waves does not raise the
  // level in full proportion. The floor of 1 prevents a division by zero when none is on.
  const double a_norm = std::sqrt(static_cast<double>(std::max(wave_count(a_waves), 1)));
  const double b_norm = std::sqrt(static_cast<double>(std::max(wave_count(b_waves), 1)));
  // Exponential sweep: 0 gives 20 Hz, 0.5 about 566 Hz and 1 gives 16000 Hz.
  const double base_cutoff = 20.0 * std::pow(800.0, clamp_tolerant(tapered_value(keys.cutoff, values), 0.0, 1.0));
  const double resonance = tapered_trimmed_value(keys.resonance, values, age);
  const double depth = clamp_tolerant(tapered_trimmed_value(keys.env_mod, values, age), 0.0, 1.0);
  const double k = resonance * (1.0 - age.resonance_skew) * 3.9;
  const double pmod_fenv = held(LayerKey::pmod_fenv);
  const double pmod_oscb = held(LayerKey::pmod_oscb);
  const bool pmod_freqa = on(LayerKey::pmod_freqa), pmod_freqb = on(LayerKey::pmod_freqb);
  const bool pmod_pwa = on(LayerKey::pmod_pwa), pmod_pwb = on(LayerKey::pmod_pwb);
  const bool pmod_filt = on(LayerKey::pmod_filt);
  const double wmod_mix = held(LayerKey::wmod_mix);
  const double wheel = clamp_tolerant(at(LayerKey::lfo_init) + at(LayerKey::mod_wheel), 0.0, 1.0);
  const bool wmod_freqa = on(LayerKey::wmod_freqa), wmod_freqb = on(LayerKey::wmod_freqb);
  const bool wmod_pwa = on(LayerKey::wmod_pwa), wmod_pwb = on(LayerKey::wmod_pwb);
  const bool wmod_filt = on(LayerKey::wmod_filt);
  const double m = 1.0 / std::max(l.mix_osc1 + l.mix_osc2 + l.mix_noise, 1.0);
  const double out_gain = 2.0 * p.volume;
  const double lfo_step = l.lfo_rate_hz / rate;
  const double key_octaves = l.vcf_key_follow * (s.note - 60.0) / 12.0;

  // The sum of an oscillator's waves that are on, over the root of their number.
  auto waves = [](const bool (&w)[3], double norm, double phase, double inc, double width) {
    double sum = 0.0;
    // The arrays are ordered saw, tri, pulse, but the oscillator numbers these waves 1, 0 and 2,
    // so the index cannot be passed through as it is.
    if (w[0]) sum += engine_polyblep_pulse(1, phase, inc, width);
    if (w[1]) sum += engine_polyblep_pulse(0, phase, inc, width);
    if (w[2]) sum += engine_polyblep_pulse(2, phase, inc, width);
    return sum / norm;
  };

  for (float& sample : out) {
    const double e1 = envelope_step(v.envelope);
    const double e2 = envelope_step(v.envelope2);
    glide_step(v);
    s.lfo_phase += lfo_step;
    if (s.lfo_phase >= 1.0) s.lfo_phase -= std::floor(s.lfo_phase);
    const double ph = s.lfo_phase;
    const double lfo = l.lfo_wave == 0 ? 1.0 - 4.0 * std::fabs(ph - 0.5)
                       : l.lfo_wave == 1 ? 2.0 * ph - 1.0
                                         : (ph < 0.5 ? 1.0 : -1.0);
    const double w = lcg_white(lcg_next(s.noise_seed));
    // Two modulation sums serve the switched destinations: pm from envelope 1 and the previous
    // sample of oscillator B, q from a crossfade of LFO and noise scaled by the wheel.
    const double pm = pmod_fenv * e1 + pmod_oscb * s.osc2_last;
    const double q = wheel * ((1.0 - wmod_mix) * lfo + wmod_mix * w);
    // At 1, q raises the pitch by 2 semitones and pm by 12, a whole octave.
    const double pf_a = std::exp2(((wmod_freqa ? 2.0 * q : 0.0) + (pmod_freqa ? 12.0 * pm : 0.0)) / 12.0);
    const double pf_b = std::exp2(((wmod_freqb ? 2.0 * q : 0.0) + (pmod_freqb ? 12.0 * pm : 0.0)) / 12.0);
    const double width_a =
        clamp_tolerant(l.osc1.pulse_width + ((wmod_pwa ? q : 0.0) + (pmod_pwa ? pm : 0.0)) * 0.45, 0.05, 0.95);
    const double width_b =
        clamp_tolerant(l.osc2.pulse_width + ((wmod_pwb ? q : 0.0) + (pmod_pwb ? pm : 0.0)) * 0.45, 0.05, 0.95);
    const double freq = v.current_hz * ageing_wander_factor(age, static_cast<double>(v.sample_counter), rate);
    const double inc_a = clamp_tolerant(factor_a * freq * pf_a / rate, 0.0, 0.5);
    const double a = waves(a_waves, a_norm, s.osc1_phase, inc_a, width_a);
    s.osc1_phase += inc_a;
    const bool wrapped = s.osc1_phase >= 1.0;
    if (wrapped) s.osc1_phase -= std::floor(s.osc1_phase);
    if (wrapped && l.osc2_sync) s.osc2_phase = 0.0;
    const double inc_b = clamp_tolerant(factor_b * freq * pf_b / rate, 0.0, 0.5);
    const double b = waves(b_waves, b_norm, s.osc2_phase, inc_b, width_b);
    s.osc2_phase += inc_b;
    if (s.osc2_phase >= 1.0) s.osc2_phase -= std::floor(s.osc2_phase);
    s.osc2_last = b;
    // The exponent is in octaves: up to 2 from q, 5 from the envelope and 3 per unit of pm, plus
    // the key follow.
    const double cutoff =
        std::min(std::max(base_cutoff * std::exp2((wmod_filt ? 2.0 * q : 0.0) + key_octaves + 5.0 * depth * e1 +
                                                   (pmod_filt ? 3.0 * pm : 0.0)),
                          20.0),
                 0.45 * rate);
    const double x = m * (l.mix_noise * w + l.mix_osc1 * a + l.mix_osc2 * b);
    const double y = ladder_step(s.ladder, x, cutoff, k, rate).four_pole;
    const double gain = l.vca_level * e2;
    s.vca_gain = gain;
    double o = out_gain * gain * (1.0 + k / 2.0) * y * 0.4;
    if (age.vca_bleed > 0.0) o += (1.0 + k / 2.0) * y * age.vca_bleed;
    if (ageing_dropout(age, static_cast<double>(v.sample_counter), rate)) o = 0.0;
    sample = finish_sample(v, s, o, silent);
  }
}

}  // namespace

// Makes the blank state a voice record owns; it stays unplayable until durvel_voice_start marks it
// started.
std::unique_ptr<VoiceModelState> durvel_voice_state(double) { return std::make_unique<DurvelVoiceState>(); }

// The cast is unchecked and holds because the family's model row names durvel_voice_state as the
// maker of these states. A record without one gives null.
DurvelVoiceState* durvel_state(VoiceRecord& v) noexcept { return static_cast<DurvelVoiceState*>(v.model_state.get()); }

const DurvelVoiceState* durvel_state(const VoiceRecord& v) noexcept {
  return static_cast<const DurvelVoiceState*>(v.model_state.get());
}

// Prepares a record for a new note; pitch and glide are left to the caller, which sets them
// through aim afterwards.
void durvel_voice_start(const DurvelKeys& keys, const double* values, VoiceRecord& v, std::uint8_t layer,
                        std::uint64_t serial, double note, double rate, double detune_cents) noexcept {
  DurvelVoiceState* s = durvel_state(v);
  if (s == nullptr) return;
  const double r = rate > 0.0 && std::isfinite(rate) ? rate : v.sample_rate;
  const DurvelLayer l = durvel_read_layers(keys, layer, values);
  // Key follow shortens the envelope times as notes rise: with follow 1, note 72 halves them and
  // note 48 doubles them.
  const double f = std::exp2(-l.env1.key_follow * (note - 60.0) / 12.0);
  const double g = std::exp2(-l.env2.key_follow * (note - 60.0) / 12.0);
  start_envelope(v.envelope, l.env1, r, f);
  start_envelope(v.envelope2, l.env2, r, g);
  v.amp_on_envelope2 = l.vca_env_source == 1;
  *s = DurvelVoiceState{};
  s->started = true;
  s->note = note;
  s->detune_cents = detune_cents;
  s->serial = serial;
  // A quarter cycle is where the triangle crosses 0, so an LFO that is not key-triggered starts
  // there without an offset.
  s->lfo_phase = l.lfo_key_trigger ? 0.0 : 0.25;
  s->env1_scale = f;
  s->env2_scale = g;
  s->layer = layer;
  // The seed depends only on layer, serial and note, so the same sequence of notes repeats the
  // same noise, while voices stacked on one note differ by serial. The unsigned products are meant
  // to wrap.
  const std::uint32_t base = layer == 1 ? 0xbb728d28u : 0x2545f491u;
  s->noise_seed = base ^ (static_cast<std::uint32_t>(serial) * 40503u) ^
                  (static_cast<std::uint32_t>(dsp::round_count(note)) * 0x9e3779b1u);
}

void durvel_voice_render(const DurvelBlockContext& c, VoiceRecord& v, std::span<float> out) noexcept {
  DurvelVoiceState* s = durvel_state(v);
  if (s == nullptr || !s->started) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const DurvelPerformance p = durvel_read_performance(*c.keys, c.values);
  const DurvelLayer l = durvel_read_layers(*c.keys, s->layer, c.values);
  const bool parsek = c.keys->design == DurvelDesign::Parsek;
  refresh_envelope(v.envelope, l.env1, v.sample_rate, parsek ? 1.0 : s->env1_scale);
  refresh_envelope(v.envelope2, l.env2, v.sample_rate, parsek ? 1.0 : s->env2_scale);
  v.target_hz = target_hz(*s, p, *c.ageing);
  // The peak covers this call alone; the model gathers it into the voice's loudness after each
  // run.
  s->peak = 0.0;
  if (parsek) parsek_path(c, v, *s, p, l, out);
  else family_path(c, v, *s, p, l, out);
}

}  // namespace vesk::engine
