/*
 * Turns control values into the sound of one voice. The keys are looked up once,
 * ulvet_read_controls turns them and a value array into a params struct for each call,
 * ulvet_voice_init makes a fresh state from it, and ulvet_render_voice moves that state on, adding
 * to what the buffer holds. Each sample runs LFO, envelopes, oscillators and noise, then ladder
 * and amplifier. Whatever must outlive a block sits in UlvetVoiceState, so the 8 and 64 sample
 * update grids run on across block borders.
 */
#include "engine/voices/ulvet/ulvet_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/controls/ulvet_controls.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Attack and decay are taken from the controls only here, so a later change to them waits for the
// next new voice.
void start_envelope(Envelope& e, const Adsr& a, double rate) noexcept {
  e = Envelope{};
  e.release_set = 1;
  e.release_tau = time_constant_samples(a.release, rate);
  e.attack_samples = attack_length_samples(a.attack, rate);
  e.decay_tau = time_constant_samples(a.decay, rate);
  e.sustain = std::isfinite(a.sustain) ? clamp_tolerant(a.sustain, 0.0, 1.0) : 0.0;
  e.stage = kEnvelopeAttack;
}

// Runs at the top of each render call, so sustain and release can move under a sounding note while
// its stage and counter stay as they are.
void refresh_envelope(Envelope& e, const Adsr& a, double rate) noexcept {
  e.sustain = std::isfinite(a.sustain) ? clamp_tolerant(a.sustain, 0.0, 1.0) : 0.0;
  e.release_tau = time_constant_samples(a.release, rate);
}

// One sample of a wave oscillator: the cycle is checked every 64 samples (and made when missing).
double oscillator_sample(UlvetOscillator& o, double f, std::uint64_t k, std::uint64_t table, double position,
                         double top, double rate) noexcept {
  if (f < 0.0) f = 0.0;
  // The counter is 1 on a voice's first sample, hence the test against 1. Between checks a moving
  // position or frequency keeps the old cycle, which spares summing up to 32 harmonics over 256
  // points on each sample.
  if (!o.has_cycle || k % 64 == 1) {
    const std::uint64_t h = ulvet_harmonic_count(f, top);
    if (!o.has_cycle || o.table != table || o.position != position || o.harmonics != h) {
      ulvet_wave_cycle(o.cycle, table, position, h);
      o.has_cycle = true;
      o.table = table;
      o.position = position;
      o.harmonics = h;
    }
  }
  // The cap at 255 keeps i + 1 within the 257 points. Phase 0.999 gives 255.744: i = 255, t =
  // 0.744, blended towards the copy of the first point.
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(o.phase * 256.0)), 255);
  const float t = static_cast<float>(o.phase * 256.0 - static_cast<double>(i));
  const float sample = o.cycle[i] * (1.0f - t) + o.cycle[i + 1] * t;
  o.phase += f / rate;
  if (o.phase >= 1.0) o.phase -= std::floor(o.phase);
  return sample;
}

}  // namespace

// With a range of 2, b = 0.53 gives (0.53 − 0.06) / 0.94 = 0.5, so 100 cents; b = −1 gives −200.
// Subtracting the dead zone first lets the bend start from 0 without a jump.
double ulvet_bend_cents(double b, double range) noexcept {
  const double bent = std::fabs(b) <= 0.06 ? 0.0 : std::copysign(std::min((std::fabs(b) - 0.06) / 0.94, 1.0), b);
  return bent * range * 100.0;
}

// Needs at least 2 levels, or the division by steps fails. 4096 levels make 4095 steps of about
// 2.9 cents each. Rounding can carry the cutoff above `top`, so the limit is applied again at the
// end.
double ulvet_cutoff_step(double cutoff, double levels, double top) noexcept {
  const double steps = levels - 1.0;
  double x = clamp_tolerant(std::log(cutoff / 20.0) / std::log(1000.0), 0.0, 1.0);
  x = std::round(x * steps) / steps;
  return std::min(20.0 * std::pow(1000.0, x), top);
}

// With top = 19845, 2000 Hz gives floor(9.92) = 9 harmonics, the highest at 18000 Hz; 440 Hz would
// allow 45 and is held to 32.
std::uint64_t ulvet_harmonic_count(double f, double top) noexcept {
  const double most = std::floor(top / std::max(f, 1.0));
  return most < 1.0 ? 1 : (most > 32.0 ? 32 : static_cast<std::uint64_t>(most));
}

// At 48000 Hz with a delay of 0.1 s, sample 4800 gives 0, sample 6000 gives 0.5 and sample 7200
// gives 1.
double ulvet_lfo_fade(std::uint64_t k, double rate, double delay) noexcept {
  if (!(delay > 0.0)) return 1.0;
  return clamp_tolerant((static_cast<double>(k) / rate - delay) / 0.05, 0.0, 1.0);
}

// Looks the names up once, so reading the controls later works by index with no string search.
UlvetKeys ulvet_keys(const IrInstance& i) {
  UlvetKeys k;
  const ControlTable& t = i.controls;
  auto key = [&](std::string_view name) { return t.index_of(name); };
  k.voice_mode = key("voice_mode"), k.legato = key("legato"), k.hold = key("hold"), k.wave = key("wave");
  k.table = key("table"), k.detune = key("detune"), k.tune = key("tune"), k.osc_level = key("osc_level");
  k.sub_level = key("sub_level"), k.noise_level = key("noise_level"), k.wave_env = key("wave_env");
  k.wave_lfo = key("wave_lfo"), k.cutoff = key("cutoff"), k.resonance = key("resonance");
  k.filter_env = key("filter_env"), k.key_follow = key("key_follow"), k.vel_cutoff = key("vel_cutoff");
  k.drive = key("drive"), k.slope = key("slope"), k.env_invert = key("env_invert"), k.res_env = key("res_env");
  k.lfo_rate = key("lfo_rate"), k.lfo_depth = key("lfo_depth"), k.lfo_delay = key("lfo_delay");
  k.lfo_shape = key("lfo_shape"), k.bend = key("bend"), k.bend_range = key("bend_range");
  k.mod_wheel = key("mod_wheel"), k.volume = key("volume"), k.reference_pitch = key("reference_pitch");
  k.amp = prefixed_adsr_keys(t, "amp");
  k.filter = prefixed_adsr_keys(t, "filt");
  k.wave_adsr = prefixed_adsr_keys(t, "wave");
  const UlvetFacts facts = ulvet_stated_facts(StatedControls{{}, i.stated_extras});
  k.stated_voices = facts.voice_count.value;
  k.stated_bits = facts.dac_resolution.value;
  return k;
}

UlvetParams ulvet_read_controls(const UlvetKeys& k, const double* v) noexcept {
  UlvetParams p;
  // Rounding makes 0.5 and above mono.
  p.mono = std::round(read(v, k.voice_mode)) >= 1.0;
  p.legato = read_on(v, k.legato);
  p.hold = read_on(v, k.hold);
  p.wave = read_held(v, k.wave, 0.0, 63.0);
  p.table = read_position(v, k.table, 0.0, 7.0);
  p.detune = read(v, k.detune);
  p.tune = read(v, k.tune);
  p.osc_level = read_held(v, k.osc_level, 0.0, 1.0);
  p.sub_level = read_held(v, k.sub_level, 0.0, 1.0);
  p.noise_level = read_held(v, k.noise_level, 0.0, 1.0);
  p.wave_env_depth = read_held(v, k.wave_env, -1.0, 1.0);
  p.wave_lfo = read_held(v, k.wave_lfo, 0.0, 1.0);
  p.cutoff = read(v, k.cutoff);
  p.resonance = read_held(v, k.resonance, 0.0, 1.0);
  p.filter_env = read_held(v, k.filter_env, -1.0, 1.0);
  p.key_follow = read_held(v, k.key_follow, 0.0, 1.0);
  p.vel_cutoff = read_held(v, k.vel_cutoff, 0.0, 1.0);
  p.drive = read_held(v, k.drive, 0.0, 1.0);
  p.four_pole = read_on(v, k.slope);
  p.env_inverted = read_on(v, k.env_invert);
  p.res_env = read_held(v, k.res_env, -1.0, 1.0);
  p.amp = read_prefixed_adsr(k.amp, v);
  p.filter = read_prefixed_adsr(k.filter, v);
  p.wave_env = read_prefixed_adsr(k.wave_adsr, v);
  p.lfo_rate = read(v, k.lfo_rate);
  p.lfo_depth = read_held(v, k.lfo_depth, 0.0, 1.0);
  p.lfo_delay = read(v, k.lfo_delay);
  p.lfo_shape = read_position(v, k.lfo_shape, 0.0, 3.0);
  p.bend = read_held(v, k.bend, -1.0, 1.0);
  p.bend_range = read(v, k.bend_range);
  p.mod_wheel = read_held(v, k.mod_wheel, 0.0, 1.0);
  p.volume = read(v, k.volume);
  p.reference_pitch = read(v, k.reference_pitch);
  // At least 1, because note_on takes its slot number modulo this count; at most 16, the size of
  // the engine's voice array.
  const double voices = std::round(k.stated_voices);
  p.voice_count = voices < 1.0 ? 1 : (voices > 16.0 ? 16 : static_cast<std::uint64_t>(voices));
  // 12 bits give 4096 levels. The floor of 1 bit gives 2, which keeps ulvet_cutoff_step's divisor
  // at 1 or more.
  p.converter_levels = std::exp2(clamp_tolerant(k.stated_bits, 1.0, 24.0));
  return p;
}

UlvetVoiceState ulvet_voice_init(const UlvetParams& p, double note, double rate, double velocity,
                                 std::uint64_t serial) noexcept {
  UlvetVoiceState s;
  start_envelope(s.amp, p.amp, rate);
  start_envelope(s.filter, p.filter, rate);
  start_envelope(s.wave, p.wave_env, rate);
  s.note = note;
  s.velocity = velocity;
  s.sample_rate = rate;
  s.held = true;
  // The serial makes a repeated note start from a different seed.
  s.noise = (static_cast<std::uint32_t>(serial) * 40503u) ^ 0x2545F491u ^
            (static_cast<std::uint32_t>(dsp::round_count(note)) * 0x9E3779B1u);
  // Without this draw the sample-and-hold shape would stay at 0 until the LFO's first wrap.
  s.sample_hold = lcg_white(lcg_next(s.noise));
  return s;
}

void ulvet_render_voice(UlvetVoiceState& s, const UlvetParams& p, std::span<float> out) noexcept {
  const double r = s.sample_rate;
  refresh_envelope(s.amp, p.amp, r);
  refresh_envelope(s.filter, p.filter, r);
  refresh_envelope(s.wave, p.wave_env, r);
  const double depth = clamp_tolerant(p.lfo_depth + p.mod_wheel, 0.0, 1.0);
  const double bend_cents = ulvet_bend_cents(p.bend, p.bend_range);
  // Scales down only when the levels add up to more than 1: 1 + 1 + 0.5 gives 0.4, while a lone
  // 0.5 is left as it is.
  const double n = 1.0 / std::max(p.osc_level + p.sub_level + p.noise_level, 1.0);
  const double env_depth = p.env_inverted ? -(5.0 * p.filter_env) : 5.0 * p.filter_env;
  // Note 72 at full key follow opens the filter one octave; velocity 0.5 is neutral and 1.0 at
  // full depth adds two.
  const double key_octaves = p.key_follow * (s.note - 60.0) / 12.0;
  const double velocity_octaves = 4.0 * p.vel_cutoff * (s.velocity - 0.5);
  // Feedback lowers the level below the cutoff to about 1 / (1 + feedback). At resonance 1 that is
  // 1 / 4.9, and the factor 2.95 brings it back to about 0.6.
  const double makeup = 1.0 + 1.95 * p.resonance;
  const double drive_gain = 1.0 + 3.0 * p.drive;
  // Stays under half the sample rate, where the tangent for the ladder coefficient would run to
  // infinity.
  const double top = 0.45 * r;
  const double lfo_inc = std::max(p.lfo_rate, 0.0) / r;
  const double tuning = p.reference_pitch / 440.0;
  const double note_hz = dsp::note_to_hz(s.note);

  for (float& sample : out) {
    const std::uint64_t k = ++s.counter;
    s.lfo_phase += lfo_inc;
    if (s.lfo_phase >= 1.0) {
      s.lfo_phase -= 1.0;
      s.sample_hold = lcg_white(lcg_next(s.noise));
    }
    const double ph = s.lfo_phase;
    // Triangle and saw start at −1, the square at +1. The phase also runs during the delay, so the
    // fade opens on an LFO already in motion.
    double lfo = p.lfo_shape == 0   ? 1.0 - 4.0 * std::fabs(ph - 0.5)
                 : p.lfo_shape == 1 ? (ph < 0.5 ? 1.0 : -1.0)
                 : p.lfo_shape == 2 ? 2.0 * ph - 1.0
                                    : s.sample_hold;
    lfo *= ulvet_lfo_fade(k, r, p.lfo_delay);
    const double a = envelope_step(s.amp);
    const double f_env = envelope_step(s.filter);
    const double w_env = envelope_step(s.wave);
    // Pitch and cutoff need exponentials and a tangent, so they are renewed every 8 samples and
    // held in the voice between. The clamp comes before the stepping, which takes a logarithm.
    if (k % 8 == 1) {
      const double c = bend_cents + depth * 100.0 * lfo;
      s.f1 = tuning * note_hz * std::exp2((p.tune + c) / 1200.0);
      s.f2 = tuning * note_hz * std::exp2((p.tune + p.detune + c) / 1200.0);
      const double cutoff = ulvet_cutoff_step(
          clamp_tolerant(p.cutoff * std::exp2(env_depth * f_env + key_octaves + velocity_octaves), 20.0, top),
          p.converter_levels, top);
      s.g = std::tan(dsp::kPi * cutoff / r);
    }
    const double position =
        clamp_tolerant(p.wave + p.wave_env_depth * w_env * 63.0 + p.wave_lfo * lfo * 31.0, 0.0, 63.0);
    const double w1 = oscillator_sample(s.oscillators[0], s.f1, k, p.table, position, top, r);
    const double w2 = oscillator_sample(s.oscillators[1], s.f2, k, p.table, position, top, r);
    const double sub = std::sin(dsp::kTwoPi * s.sub_phase);
    // Follows the first oscillator, so detune leaves the sub alone.
    s.sub_phase += s.f1 / 2.0 / r;
    if (s.sub_phase >= 1.0) s.sub_phase -= std::floor(s.sub_phase);
    const double noise = lcg_white(lcg_next(s.noise));
    const double x = n * (p.sub_level * sub + p.osc_level / 2.0 * (w1 + w2) + p.noise_level * noise);
    // Stays just below 4, where a linear four-pole ladder starts to oscillate by itself.
    const double feedback = 3.9 * clamp_tolerant(p.resonance + p.res_env * f_env, 0.0, 1.0);
    // The 0.35 keeps an undriven signal near the straight part of the tanh and is divided out
    // again at the output; the drive gain is not.
    const double u0 = x * drive_gain * 0.35;
    const double big_g = s.g / (1.0 + s.g);
    const double g2 = big_g * big_g, g3 = g2 * big_g, g4 = g3 * big_g;
    // The part of the fourth stage's output that comes from the stored states alone. Adding g4
    // times the input gives the whole output, so the next line can solve the feedback loop within
    // the same sample, without a delay.
    const double sum = (g3 * s.ladder[0] + g2 * s.ladder[1] + big_g * s.ladder[2] + s.ladder[3]) / (1.0 + s.g);
    double in = std::tanh((u0 - feedback * sum) / (1.0 + feedback * g4));
    double outs[4];
    for (int st = 0; st < 4; ++st) {
      const double v = big_g * (in - s.ladder[st]);
      const double y = s.ladder[st] + v;
      // The state moves to y + v, not y, as the trapezoidal integrator requires; y itself feeds
      // the next stage.
      s.ladder[st] = y + v;
      outs[st] = y;
      in = y;
    }
    // The 12 dB slope taps the second stage, but the feedback still runs round all four.
    const double y = p.four_pole ? outs[3] : outs[1];
    const double voice = a * 0.45 * makeup * y / 0.35;
    // Kept for the engine's render, which frees a released voice once this falls to 0.0001.
    s.amp_level = a;
    sample += static_cast<float>(voice);
  }
}

}  // namespace vesk::engine
