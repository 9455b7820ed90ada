/*
 * Turns control values into settings and renders single voices from them, sample by sample. Names
 * are resolved to indices first, the indices and a value array give a BelvoSettings, and that
 * starts a voice and drives its rendering. What must last between blocks lives in BelvoVoice:
 * phases, envelopes, ladder states, the previous output and one random state that noise, LFOs and
 * drift all draw from, so adding or moving a draw changes everything drawn after it. Within a
 * sample, oscillator 2 runs before oscillator 1, then come the mix, the ladders and the amplifier.
 */
#include "engine/voices/belvo/belvo_voice.h"

#include <cmath>
#include <string>
#include <tuple>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Symmetric about index 3, the undetuned centre, which belvo_saw_stack picks out by that index for
// its own gain.
constexpr std::array<double, 7> kStackOffsets = {-1.0, -0.62, -0.25, 0.0, 0.25, 0.62, 1.0};
// Beats per turn of a synced LFO, slowest first.
constexpr std::array<double, 6> kDivisionBeats = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125};

double draw_unit(std::uint32_t& rng) noexcept { return lcg_unit(lcg_next(rng)); }
double draw_signed(std::uint32_t& rng) noexcept { return lcg_white(lcg_next(rng)); }

// An envelope from its times, the attack and the decay and release scaled by `scale` (the key scale).
Envelope scaled_envelope(const Adsr& a, double rate, double scale) noexcept {
  // The two times of 1.0 are placeholders; the next lines set the decay and release time constants
  // from the scaled times.
  Envelope e = envelope_with_times(a.attack * scale, 1.0, a.sustain, 1.0, rate);
  e.decay_tau = time_constant_samples(a.decay * scale, rate);
  e.release_tau = time_constant_samples(a.release * scale, rate);
  return e;
}

double lfo_rate_of(const BelvoLfo& l, double tempo) noexcept {
  if (!l.sync) return l.rate;
  const double x = clamp_tolerant(std::log(std::fmax(l.rate, 0.05) / 0.05) / std::log(1000.0), 0.0, 1.0);
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(5.0 * x)), 5);
  return (tempo / 60.0) / kDivisionBeats[i];
}

// The ladder's output by type and slope.
double filter_output(const LadderOutputs& y, double x, std::uint64_t type, bool slope24, double k) noexcept {
  // The low-pass is lifted as k grows, to 2.95 times at k = 3.9, against the lows a ladder loses
  // to resonance. The high-pass weights are the binomials of (1 − H)^n for a low-pass stage H. The
  // band-pass is H(1 − H) or its square, and the factors 2 and 4 bring its peak to 1 without
  // resonance.
  switch (type) {
    case 0: return (1.0 + 0.5 * k) * (slope24 ? y.y4 : y.y2);
    case 1: return slope24 ? x - 4.0 * y.y1 + 6.0 * y.y2 - 4.0 * y.y3 + y.y4 : x - 2.0 * y.y1 + y.y2;
    default: return slope24 ? 4.0 * (y.y2 - 2.0 * y.y3 + y.y4) : 2.0 * (y.y1 - y.y2);
  }
}

}  // namespace

BelvoKeys belvo_keys(const ControlTable& t) {
  BelvoKeys k;
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  for (std::size_t i = 0; i < kBelvoSteps; ++i) {
    // Control names count from 1 and the arrays from 0, so gate_step_1 lands in element 0.
    k.gate_steps[i] = key("gate_step_" + std::to_string(i + 1));
    k.gate_levels[i] = key("gate_level_" + std::to_string(i + 1));
  }
  k.feg = prefixed_adsr_keys(t, "feg");
  k.aeg = prefixed_adsr_keys(t, "aeg");
  k.chorus_on = key("fx_chorus_on"), k.chorus_rate = key("fx_chorus_rate"), k.chorus_depth = key("fx_chorus_depth");
  k.chorus_mix = key("fx_chorus_mix"), k.reverb_on = key("fx_reverb_on"), k.reverb_size = key("fx_reverb_size");
  k.reverb_damp = key("fx_reverb_damp"), k.reverb_mix = key("fx_reverb_mix");
  k.osc1 = belvo_oscillator_keys(t, 1);
  k.osc2 = belvo_oscillator_keys(t, 2);
  k.voice_mode = key("voice_mode"), k.uni_detune = key("uni_detune"), k.glide_time = key("glide_time");
  k.osc1_drift = key("osc1_drift"), k.osc2_modamt = key("osc2_modamt"), k.osc2_mod = key("osc2_mod");
  k.saw_detune = key("saw_detune"), k.saw_mix = key("saw_mix"), k.saw_spread = key("saw_spread");
  k.mix_osc1 = key("mix_osc1"), k.mix_osc2 = key("mix_osc2"), k.mix_noise = key("mix_noise");
  k.mix_feedback = key("mix_feedback"), k.vcf_type = key("vcf_type"), k.vcf_cut = key("vcf_cut");
  k.vcf_res = key("vcf_res"), k.vcf_env = key("vcf_env"), k.vcf_key = key("vcf_key"), k.vcf_lfo = key("vcf_lfo");
  k.feg_vel = key("feg_vel"), k.feg_key = key("feg_key"), k.aeg_level = key("aeg_level"), k.aeg_vel = key("aeg_vel");
  k.delay_on = key("fx_delay_on"), k.delay_sync = key("fx_delay_sync"), k.delay_time = key("fx_delay_time");
  k.delay_fb = key("fx_delay_fb"), k.delay_mix = key("fx_delay_mix");
  k.gate_rate = key("gate_rate"), k.gate_depth = key("gate_depth"), k.gate_swing = key("gate_swing");
  k.tempo = key("host_tempo"), k.bend = key("bend"), k.bend_range = key("bend_range"), k.ribbon = key("ribbon");
  k.beam = key("beam"), k.beam_dest = key("beam_dest"), k.kb_octave = key("kb_octave");
  k.lfo1 = belvo_lfo_keys(t, 1);
  k.lfo2 = belvo_lfo_keys(t, 2);
  k.glide_on = key("glide_on"), k.hold = key("hold"), k.osc1_phase = key("osc1_phase"), k.mix_color = key("mix_color");
  k.vcf_slope = key("vcf_slope"), k.gate_mode = key("gate_mode"), k.gate_run = key("gate_run");
  k.gate_latch = key("gate_latch");
  return k;
}

// Choices go through read_position with their highest index, and shares through read_held with
// their limits, so the arithmetic below needs no range checks for them; values taken by plain read
// carry no limit from here.
BelvoSettings belvo_read_controls(const BelvoKeys& k, const double* v, const VoiceAgeing& w) noexcept {
  BelvoSettings s;
  for (std::size_t i = 0; i < kBelvoSteps; ++i) {
    s.gate_steps[i] = read_position(v, k.gate_steps[i], 0.0, 3.0);
    s.gate_levels[i] = read_held(v, k.gate_levels[i], 0.0, 1.0);
  }
  s.feg = belvo_read_envelope(k.feg, v, w.decay_time_scale);
  s.aeg = belvo_read_envelope(k.aeg, v, w.decay_time_scale);
  s.chorus_on = read(v, k.chorus_on), s.chorus_rate = read(v, k.chorus_rate);
  s.chorus_depth = read(v, k.chorus_depth), s.chorus_mix = read(v, k.chorus_mix);
  s.reverb_on = read(v, k.reverb_on), s.reverb_size = read(v, k.reverb_size);
  s.reverb_damp = read(v, k.reverb_damp), s.reverb_mix = read(v, k.reverb_mix);
  s.osc1 = belvo_read_oscillator(k.osc1, v);
  s.osc2 = belvo_read_oscillator(k.osc2, v);
  // The wear is copied under other names: wander becomes wobble, and vca_bleed becomes amp_leak.
  s.pitch_offset_cents = w.pitch_offset_cents, s.wobble_rate_hz = w.wander_rate_hz;
  s.wobble_depth_cents = w.wander_depth_cents, s.amp_leak = w.vca_bleed;
  s.dropout_period_s = w.dropout_period_s, s.dropout_length_s = w.dropout_length_s;
  s.voice_mode = read_position(v, k.voice_mode, 0.0, 2.0);
  s.uni_detune = read_held(v, k.uni_detune, 0.0, 1.0);
  s.glide_time = read(v, k.glide_time);
  s.osc1_drift = read_held(v, k.osc1_drift, 0.0, 1.0);
  s.osc2_modamt = read_held(v, k.osc2_modamt, 0.0, 1.0);
  s.osc2_mod = read_position(v, k.osc2_mod, 0.0, 3.0);
  s.saw_detune = read_held(v, k.saw_detune, 0.0, 1.0);
  s.saw_mix = read_held(v, k.saw_mix, 0.0, 1.0);
  s.saw_spread = read_held(v, k.saw_spread, 0.0, 1.0);
  s.mix_osc1 = read_held(v, k.mix_osc1, 0.0, 1.0), s.mix_osc2 = read_held(v, k.mix_osc2, 0.0, 1.0);
  s.mix_noise = read_held(v, k.mix_noise, 0.0, 1.0), s.mix_feedback = read_held(v, k.mix_feedback, 0.0, 1.0);
  s.vcf_type = read_position(v, k.vcf_type, 0.0, 2.0);
  s.vcf_cut = read(v, k.vcf_cut);
  // Wear takes a share of the resonance: 0.8 with a skew of 0.1 gives 0.72.
  s.vcf_res = read_held(v, k.vcf_res, 0.0, 1.0) * (1.0 - w.resonance_skew);
  s.vcf_env = read_held(v, k.vcf_env, -1.0, 1.0);
  s.vcf_key = read_held(v, k.vcf_key, 0.0, 1.0);
  s.vcf_lfo = read_held(v, k.vcf_lfo, -1.0, 1.0);
  s.feg_vel = read_held(v, k.feg_vel, 0.0, 1.0), s.feg_key = read_held(v, k.feg_key, 0.0, 1.0);
  s.aeg_level = read_held(v, k.aeg_level, 0.0, 1.0), s.aeg_vel = read_held(v, k.aeg_vel, 0.0, 1.0);
  s.delay_on = read(v, k.delay_on), s.delay_sync = read(v, k.delay_sync), s.delay_time = read(v, k.delay_time);
  s.delay_fb = read(v, k.delay_fb), s.delay_mix = read(v, k.delay_mix);
  s.gate_rate = read_position(v, k.gate_rate, 0.0, 5.0);
  s.gate_depth = read_held(v, k.gate_depth, 0.0, 1.0);
  s.gate_swing = read_held(v, k.gate_swing, 0.5, 0.75);
  // The floor of 1 keeps synced LFO rates above zero.
  s.tempo = std::fmax(read(v, k.tempo), 1.0);
  s.bend = read_held(v, k.bend, -1.0, 1.0);
  s.bend_range = read(v, k.bend_range);
  s.ribbon = read_held(v, k.ribbon, 0.0, 1.0);
  s.beam = read_held(v, k.beam, 0.0, 1.0);
  s.beam_dest = read_position(v, k.beam_dest, 0.0, 2.0);
  s.kb_octave = static_cast<double>(read_position(v, k.kb_octave, 0.0, 4.0));
  s.lfo1 = belvo_read_lfo(k.lfo1, v);
  s.lfo2 = belvo_read_lfo(k.lfo2, v);
  // Several flags change name here: osc1_phase sets osc1_reset, mix_color sets pink, vcf_slope
  // sets slope24 and gate_mode sets arp.
  s.glide_on = read_on(v, k.glide_on), s.hold = read_on(v, k.hold), s.osc1_reset = read_on(v, k.osc1_phase);
  s.pink = read_on(v, k.mix_color), s.slope24 = read_on(v, k.vcf_slope), s.arp = read_on(v, k.gate_mode);
  s.gate_run = read_on(v, k.gate_run), s.gate_latch = read_on(v, k.gate_latch);
  return s;
}

// Sums the bends in cents and shifts the note by whole octaves. A full bend with a range of 2 adds
// 200 cents, a full Beam on pitch 500, and kb_octave 3 raises the note by 12.
double belvo_key_pitch(const BelvoSettings& s, double note, double cents) noexcept {
  const double c = cents + s.bend * s.bend_range * 100.0 + (s.beam_dest == 0 ? s.beam * 500.0 : 0.0);
  return dsp::note_to_hz(note + (s.kb_octave - 2.0) * 12.0) * std::exp2(c / 1200.0);
}

// Seeds the random state from key and serial, so the same pair under the same settings starts
// identically. The voice starts at its final pitch; to glide, pitch_hz, glide_step and gliding
// have to be set afterwards.
BelvoVoice belvo_new_voice(const BelvoSettings& s, std::uint64_t serial, double note, double rate, double detune_cents,
                           double velocity) noexcept {
  BelvoVoice v;
  const double rounded = std::round(note);
  // Converting a NaN, an infinity or a large negative value to an unsigned integer is undefined,
  // so these become key 0. Fractional notes round: 60.4 shares key 60.
  const std::uint32_t key = rounded > 0.0 && std::isfinite(rounded) ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(rounded)) : 0u;
  std::uint32_t rng = (key * 0x9E3779B1u) ^ (static_cast<std::uint32_t>(serial) * 40503u) ^ 0x2545F491u;
  // With feg_key at 1, each octave above note 60 halves the filter envelope's times and each
  // octave below doubles them: note 72 gives 0.5. The amplifier envelope is not scaled.
  v.key_scale = std::exp2(-(note - 60.0) * s.feg_key / 12.0);
  v.filter_env = scaled_envelope(s.feg, rate, v.key_scale);
  v.amp_env = scaled_envelope(s.aeg, rate, 1.0);
  v.note = note;
  v.serial = serial;
  v.detune_cents = detune_cents;
  v.velocity = velocity;
  v.sample_rate = rate;
  v.pitch_hz = belvo_key_pitch(s, note, detune_cents);
  // A reset phase takes no draw, so every later draw then comes one place earlier in the sequence.
  v.phase1 = s.osc1_reset ? 0.0 : draw_unit(rng);
  v.phase2 = draw_unit(rng);
  for (std::array<double, 7>* stack : {&v.osc1_stack, &v.osc2_stack, &v.stack_phases})
    for (double& p : *stack) p = draw_unit(rng);
  // Braces evaluate left to right, which fixes the order of the two draws. lfo_prev stays 0, so
  // the random wave starts from 0 and moves to the first draw.
  v.lfo_next = {draw_signed(rng), draw_signed(rng)};
  v.drift_target = draw_signed(rng);
  // Stored after the last draw, so rendering continues the sequence instead of repeating it.
  v.rng = rng;
  return v;
}

std::pair<double, double> belvo_saw_stack(std::array<double, 7>& phases, double freq, double detune, double mix,
                                          double spread, double rate) noexcept {
  // As mix rises, the centre gives way to the six side saws. q makes the squared gains sum to 1,
  // holding the power steady for unrelated phases: mix 0 gives gains of 1 and 0.3 and q of about
  // 0.81, mix 1 gives 0.55 and 0.9 and about 0.44.
  const double gc = 1.0 - 0.45 * mix, gs = 0.3 + 0.6 * mix;
  const double q = 1.0 / std::sqrt(gc * gc + 6.0 * gs * gs);
  double left = 0.0, right = 0.0;
  for (std::size_t i = 0; i < 7; ++i) {
    const double o = kStackOffsets[i];
    // Full detune puts the outermost saws 45 cents either side of the centre.
    const double f = freq * std::exp2(detune * o * 45.0 / 1200.0);
    // At most half a turn per sample, so the single subtraction below is enough to bring the phase
    // back under 1.
    const double dt = clamp_tolerant(f / rate, 0.0, 0.5);
    double& p = phases[i];
    const double saw = 2.0 * p - 1.0 - polyblep(p, dt);
    p += dt;
    if (p >= 1.0) p -= 1.0;
    // Equal-power panning: the position −1..1 becomes an angle from 0 to a quarter turn. The
    // centre gets a gain of 1 on both sides, and a saw fully to the left gets √2 there and 0 on
    // the right.
    const double theta = (clamp_tolerant(spread * o, -1.0, 1.0) + 1.0) * dsp::kPi / 4.0;
    const double amplitude = q * (i == 3 ? gc : gs) * saw;
    left += std::sqrt(2.0) * std::cos(theta) * amplitude;
    right += std::sqrt(2.0) * std::sin(theta) * amplitude;
  }
  return {left, right};
}

// The sample is taken at the phase before it advances. The phase also advances for noise and for
// the saw stack, which do not use it, so oscillator 2 can still report wraps for sync with those
// waves.
BelvoOscOut belvo_osc_sample(std::uint64_t wave, double& phase, std::array<double, 7>& stack, std::uint32_t& rng,
                             double freq, double pw, double detune, double stack_mix, double feedback_in,
                             double rate) noexcept {
  const double dt = clamp_tolerant(freq / rate, 0.0, 0.5);
  const double p = phase;
  double y = 0.0;
  switch (wave) {
    case 0: y = 2.0 * p - 1.0 - polyblep(p, dt); break;
    case 1: y = 1.0 - 4.0 * std::fabs(p - 0.5); break;
    case 2: {
      const double w = clamp_tolerant(pw, 0.05, 0.95);
      // The pulse rises at phase 0 and falls at w. Shifting the phase by 1 − w puts the second
      // correction's zero at the falling edge: with w = 0.3, a phase of 0.3 maps to 0.
      y = (p < w ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(dsp::frac(p + 1.0 - w), dt);
      break;
    }
    case 3: y = std::sin(dsp::kTwoPi * p); break;
    case 4: y = draw_signed(rng); break;
    case 5: {
      const auto [l, r] = belvo_saw_stack(stack, freq, detune, stack_mix, 0.0, rate);
      // With a spread of 0 both sides are equal, so their mean is the mono stack.
      y = (l + r) / 2.0;
      break;
    }
    // A sine whose own phase is pushed by the voice's last output, by up to 0.35 of a turn for an
    // output of 1.
    default: y = std::sin(dsp::kTwoPi * (p + 0.35 * feedback_in)); break;
  }
  phase += dt;
  bool wrapped = false;
  if (phase >= 1.0) {
    phase -= 1.0;
    wrapped = true;
  }
  return {y, wrapped};
}

// Values that depend only on the settings and the note are worked out once per call; the rest runs
// per sample. Both buffers are added to, and left's length sets the count, so right must be at
// least as long.
void belvo_render_voice(BelvoVoice& v, const BelvoSettings& s, std::span<float> left, std::span<float> right) noexcept {
  const double r = v.sample_rate;
  const double target = belvo_key_pitch(s, v.note, v.detune_cents);
  const std::array<double, 2> lfo_rate = {lfo_rate_of(s.lfo1, s.tempo), lfo_rate_of(s.lfo2, s.tempo)};
  const std::array<const BelvoLfo*, 2> lfo = {&s.lfo1, &s.lfo2};
  // Sustain and release follow the controls while the voice sounds. The filter's release needs
  // key_scale again, or it would lose the scaling it got at the start.
  v.filter_env.sustain = sustain_level(s.feg.sustain);
  v.filter_env.release_tau = time_constant_samples(s.feg.release * v.key_scale, r);
  envelope_follow(v.amp_env, s.aeg.sustain, s.aeg.release, r);
  v.filter_env.release_set = v.amp_env.release_set = 1;
  // Divides only when the levels sum to more than 1: 0.8 and 0.7 are divided by 1.5, while a sum
  // of 0.5 passes as it is.
  const double norm = std::fmax(s.mix_osc1 + s.mix_osc2 + s.saw_mix + s.mix_noise, 1.0);
  // Full resonance gives 3.9, just under the 4 at which an ideal four-pole ladder begins to
  // oscillate by itself.
  const double k = 3.9 * s.vcf_res;
  const double top = 0.45 * r;
  const double ratio2 = std::exp2(s.osc2.coarse / 12.0 + s.osc2.fine / 1200.0);
  // Sync raises oscillator 1 by up to two octaves, four times its pitch, above the rate at which
  // it is reset.
  const double sync_ratio = std::exp2(2.0 * s.osc2_modamt);
  const double beam_lfo = s.beam_dest == 2 ? s.beam : 0.0;
  const double beam_cut = s.beam_dest == 1 ? 3.0 * s.beam : 0.0;
  const double key_octaves = s.vcf_key * (v.note + (s.kb_octave - 2.0) * 12.0 - 60.0) / 12.0;
  // At full depth the envelope moves the cutoff five octaves. With feg_vel 0.5 and velocity 0.6
  // the factor is 1 − 0.5 × 0.4 = 0.8, leaving four.
  const double env_amount = 5.0 * s.vcf_env * (1.0 - s.feg_vel * (1.0 - v.velocity));
  const double velocity_gain = 1.0 - s.aeg_vel * (1.0 - v.velocity);

  for (std::size_t i = 0; i < left.size(); ++i) {
    ++v.age;
    if (!v.gliding) {
      v.pitch_hz = target;
    } else {
      v.pitch_hz += v.glide_step;
      // The glide is linear in Hz, and the sign of the step tells which side counts as arrival.
      // Landing exactly on the target removes the overshoot of the last step.
      if (v.glide_step < 0.0 ? v.pitch_hz <= target : v.pitch_hz >= target) {
        v.pitch_hz = target;
        v.gliding = false;
      }
    }
    std::array<double, 2> l{};
    for (std::size_t j = 0; j < 2; ++j) {
      double& p = v.lfo_phase[j];
      p += lfo_rate[j] / r;
      if (p >= 1.0) {
        // Its whole turns off: one below a rate of one turn a sample, where it is the same as less
        // one; a synced LFO at a host tempo of millions of beats a minute turns more than once a
        // sample, and less one left its phase growing without end (and the pitch it moves infinite).
        p -= std::floor(p);
        // The old target becomes the starting point before a new one is drawn; the random wave
        // runs between the two, while sample and hold reads only the new one.
        v.lfo_prev[j] = v.lfo_next[j];
        v.lfo_next[j] = draw_signed(v.rng);
      }
      double value;
      switch (lfo[j]->wave) {
        case 0: value = 1.0 - 4.0 * std::fabs(p - 0.5); break;
        case 1: value = 2.0 * p - 1.0; break;
        case 2: value = p < 0.5 ? 1.0 : -1.0; break;
        case 3: value = v.lfo_next[j]; break;
        default: value = v.lfo_prev[j] + p * p * (3.0 - 2.0 * p) * (v.lfo_next[j] - v.lfo_prev[j]); break;
      }
      // The fade counts from the voice's start: a fade of 2 s at 44100 Hz is at half depth after
      // 44100 samples.
      if (lfo[j]->fade > 0.0) value *= std::fmin(static_cast<double>(v.age) / (r * lfo[j]->fade), 1.0);
      l[j] = value;
    }
    // A new drift target comes every 8192 samples, and the drift closes 0.0002 of the gap per
    // sample, so it wanders without jumps. Both are counted in samples, so the drift runs faster
    // at higher sample rates.
    if (v.age % 8192 == 0) v.drift_target = draw_signed(v.rng);
    v.drift += (v.drift_target - v.drift) * 0.0002;
    const double wobble = s.wobble_depth_cents > 0.0
                              ? s.wobble_depth_cents * std::sin(dsp::kTwoPi * s.wobble_rate_hz * static_cast<double>(v.age) / r)
                              : 0.0;
    // The base pitch for both oscillators and the stack. A pitch amount of 1 swings it two
    // semitones each way, and the Beam on LFO adds up to one more from LFO 1.
    const double m = v.pitch_hz * std::exp2((beam_lfo * l[0] + 2.0 * (s.lfo1.pitch * l[0] + s.lfo2.pitch * l[1])) / 12.0 +
                                            (s.pitch_offset_cents + wobble) / 1200.0);
    const double pw2 = clamp_tolerant(s.osc2.pulse_width + s.osc2.pwm * 0.45 * l[0], 0.05, 0.95);
    // Has to run before oscillator 1, which needs this sample's wrap for sync and its value for FM
    // and ring.
    const BelvoOscOut o2 = belvo_osc_sample(s.osc2.wave, v.phase2, v.osc2_stack, v.rng, m * ratio2, pw2, s.saw_detune,
                                            s.saw_mix, v.last_out, r);
    double f1 = m * std::exp2(s.osc1.coarse / 12.0 + (s.osc1.fine + s.osc1_drift * v.drift * 15.0) / 1200.0);
    if (s.osc2_mod == 1) {
      f1 *= sync_ratio;
      if (o2.wrapped) v.phase1 = 0.0;
    } else if (s.osc2_mod == 3) {
      f1 *= std::exp2(2.0 * s.osc2_modamt * o2.sample);
    }
    const double pw1 = clamp_tolerant(s.osc1.pulse_width + s.osc1.pwm * 0.45 * l[0], 0.05, 0.95);
    double y1 = belvo_osc_sample(s.osc1.wave, v.phase1, v.osc1_stack, v.rng, f1, pw1, s.saw_detune, s.saw_mix,
                                 v.last_out, r)
                    .sample;
    // A crossfade from plain oscillator 1 at amount 0 to the product of the two at 1.
    if (s.osc2_mod == 2) y1 = (1.0 - s.osc2_modamt) * y1 + s.osc2_modamt * o2.sample * y1;
    double sl = 0.0, sr = 0.0;
    if (s.saw_mix > 0.0) std::tie(sl, sr) = belvo_saw_stack(v.stack_phases, m, s.saw_detune, s.saw_mix, s.saw_spread, r);
    double noise = draw_signed(v.rng);
    if (s.pink) {
      // Three one-pole low-passes of different memory, summed with some white, approximate pink
      // noise's fall of 3 dB per octave.
      v.pink[0] = 0.99765 * v.pink[0] + 0.099046 * noise;
      v.pink[1] = 0.963 * v.pink[1] + 0.2965164 * noise;
      v.pink[2] = 0.57 * v.pink[2] + 1.0526913 * noise;
      noise = (v.pink[0] + v.pink[1] + v.pink[2] + 0.1848 * noise) * 0.3;
    }
    const double e1 = envelope_step(v.filter_env);
    // Uses the previous sample's output. The tanh below holds that within ±1, so feedback adds at
    // most 1.2; it is left out of the division by norm.
    const double feedback = s.mix_feedback * v.last_out * 1.2;
    const double c = s.mix_osc2 * o2.sample + s.mix_osc1 * y1 + s.mix_noise * noise;
    const double xl = feedback + (s.saw_mix * sl + c) / norm;
    const double xr = feedback + (s.saw_mix * sr + c) / norm;
    const double octaves = beam_cut + 2.0 * s.ribbon + 3.0 * s.vcf_lfo * (s.lfo1.filter * l[0] + s.lfo2.filter * l[1]) +
                           key_octaves + env_amount * e1;
    // The upper limit of 0.45 times the sample rate keeps the tangent below well short of its
    // pole: g stays under about 6.4.
    const double fc = clamp_tolerant(s.vcf_cut * std::exp2(octaves), 20.0, top);
    const double g = std::tan(dsp::kPi * fc / r);
    const double fl = filter_output(ladder_step(v.ladder_left, xl, g, k), xl, s.vcf_type, s.slope24, k);
    const double fr = filter_output(ladder_step(v.ladder_right, xr, g, k), xr, s.vcf_type, s.slope24, k);
    // Taken before the amplifier, so the feedback does not fade with the envelope.
    v.last_out = std::tanh((fl + fr) * 0.5);
    const double e2 = envelope_step(v.amp_env);
    v.loudness = s.aeg_level * e2;
    std::array<double, 2> tremolo{};
    for (std::size_t j = 0; j < 2; ++j) {
      const double a = lfo[j]->amp;
      // An amount of 1 moves the gain between 1 and 0, and 0.5 between 1 and 0.5. A negative
      // amount turns the LFO upside down, and the gain does not exceed 1.
      tremolo[j] = 1.0 - 0.5 * std::fabs(a) * (1.0 - (a < 0.0 ? -1.0 : 1.0) * l[j]);
    }
    const double gain = tremolo[0] * tremolo[1] * velocity_gain * s.aeg_level * e2 * 0.45;
    double ol = fl * gain, orr = fr * gain;
    // The leak skips envelope, velocity and tremolo, so it sounds for as long as the voice is
    // rendered.
    if (s.amp_leak > 0.0) {
      ol += s.aeg_level * s.amp_leak * fl * 0.45;
      orr += s.aeg_level * s.amp_leak * fr * 0.45;
    }
    // Silences the first dropout_length_s of every period, counted from the voice's start. Only
    // the output is zeroed; oscillators, filters and envelopes have already advanced, so the sound
    // resumes where it would have been.
    if (s.dropout_length_s > 0.0 && std::fmod(static_cast<double>(v.age) / r, s.dropout_period_s) < s.dropout_length_s)
      ol = orr = 0.0;
    left[i] += static_cast<float>(ol);
    right[i] += static_cast<float>(orr);
  }
}

}  // namespace vesk::engine
