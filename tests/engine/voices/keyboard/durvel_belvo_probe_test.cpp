// A seeded probe of the Belvo and Durvel voices beside plain models of their laws: a Belvo voice built
// and rendered under random settings (controls at their edges too), rates, run lengths, releases,
// glides and live knob moves, sample for sample in bits against a model of its oscillators, saw
// stack, LFOs, drift, noise, mixer, ladder, filter taps, envelopes and amplifier in their per-frame
// order; the step the gate pattern locks to at a beat position; a Durvel voice's start (envelope
// constants with the key follow, the amplifier's envelope, the LFO's start phase and the noise seed);
// and both engines played with random keys, block sizes, rates and controls at and beyond their ends,
// staying finite, inside the soft clip's bound and allocation-free.
// VESK_DURVEL_BELVO_PROBE_ROUNDS multiplies the rounds for long runs.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/generic/envelope.h"
#include "engine/render/control_set.h"
#include "engine/voices/belvo/belvo_model.h"
#include "engine/voices/belvo/belvo_voice.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "keyboard_rig.h"
#include "signals.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace durvel_belvo_probe {

using test::Dice;
using test::KeyboardRig;

constexpr double kLn10 = 2.302585092994046;
constexpr double kPi = 3.14159265358979323846;

int rounds(int base) { return base * vesk::test::probe_rounds("VESK_DURVEL_BELVO_PROBE_ROUNDS"); }

// A NaN fails both comparisons and comes back as NaN, so a bad value travels on through the model
// instead of being pinned to one end.
double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Equal temperament with key 69 at 440 Hz: key 60 gives 440 × 2^(-9/12), about 261.63 Hz.
// Fractional keys are welcome, as the tests draw them.
double hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
// Equality here is ==, or NaN on both sides. So +0 and -0 count as the same, and two NaNs match
// whatever their payload; without the second half a NaN sample would fail against its own equal.
bool same_bits(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same_bits(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// --- The Belvo voice, written from its description. -------------------------------------------------

// A time constant in samples: rate × t × scale / ln 10, 0 unless the product is finite and positive.
double tau(double rate, double seconds, double scale = 1.0) {
  // Dividing by ln 10 makes exp(-n / tau) reach one tenth after the given time. One second at
  // 48000 gives 48000 / 2.302585, about 20846 samples, and exp(-48000 / 20846) is 0.1.
  const double t = rate * seconds * scale / kLn10;
  return std::isfinite(t) && t > 0.0 ? t : 0.0;
}

// The LCG of the voice: the new state's top 24 bits as a draw in [0, 1).
double draw01(std::uint32_t& x) {
  // The unsigned product wraps modulo 2^32, which is part of the generator's law. The state is
  // shared by the LFOs, the drift and the noises of one voice, so one draw too many or in another
  // order shifts every later value.
  x = x * 1664525u + 1013904223u;
  // Twenty-four bits over 2^24 are exact in a double, and the largest draw is 1 - 2^-24, so 1
  // itself is not reached.
  return static_cast<double>(x >> 8) / 16777216.0;
}
double draw11(std::uint32_t& x) { return 2.0 * draw01(x) - 1.0; }


// Symmetric about index 3, the undetuned centre saw, which the gain choice in the stack picks out
// by that index. The same numbers serve as detune (times 45 cents) and as pan position (times the
// spread).
constexpr std::array<double, 7> kOffsets = {-1.0, -0.62, -0.25, 0.0, 0.25, 0.62, 1.0};

// Returns the left and right sums for the present phases and moves the phases on for the next
// frame. With a spread of 0 both sides carry the same signal.
std::pair<double, double> saw_stack(std::array<double, 7>& ph, double freq, double detune, double mix, double spread,
                                    double rate) {
  // The mix moves level from the centre saw to the six side saws: at 0 the gains are 1 and 0.3, at
  // 1 they are 0.55 and 0.9. The factor q then holds the sum of the squared gains at 1, for
  // example 1 / sqrt(1 + 6 × 0.09), about 0.806, at mix 0.
  const double gc = 1.0 - 0.45 * mix, gs = 0.3 + 0.6 * mix;
  const double q = 1.0 / std::sqrt(gc * gc + 6.0 * gs * gs);
  double l = 0.0, r = 0.0;
  for (std::size_t i = 0; i < 7; ++i) {
    // At full detune the outermost saws sit 45 cents away, a ratio of about 1.026. The cap of half
    // a cycle per sample also means that a single subtraction below is enough to bring the phase
    // back under 1.
    const double dt = clampd(freq * std::exp2(detune * kOffsets[i] * 45.0 / 1200.0) / rate, 0.0, 0.5);
    const double saw = 2.0 * ph[i] - 1.0 - vesk::test::blep_step(ph[i], dt);
    ph[i] += dt;
    if (ph[i] >= 1.0) ph[i] -= 1.0;
    // Constant-power pan: position 0 gives an angle of π/4, where √2 × cos and √2 × sin are both
    // 1. Position -1 gives angle 0, so √2 goes to the left and nothing to the right.
    const double theta = (clampd(spread * kOffsets[i], -1.0, 1.0) + 1.0) * kPi / 4.0;
    const double a = q * (i == 3 ? gc : gs) * saw;
    l += std::sqrt(2.0) * std::cos(theta) * a;
    r += std::sqrt(2.0) * std::sin(theta) * a;
  }
  return {l, r};
}

// Reads the wave at the present phase, then advances, so the first sample of a reset oscillator is
// the one at phase 0. The phase moves for the noise and stack waves too, which keeps the wrapped
// flag meaningful as a sync source whatever wave is chosen. Wave 4 is the one that draws from the
// generator, so choosing it changes the numbers seen by later users of the state.
double osc(std::uint64_t wave, double& p, std::array<double, 7>& stack, std::uint32_t& rng, double freq, double pw,
           double detune, double mix, double fb, double rate, bool& wrapped) {
  const double dt = clampd(freq / rate, 0.0, 0.5);
  double y = 0.0;
  switch (wave) {
    case 0: y = 2.0 * p - 1.0 - vesk::test::blep_step(p, dt); break;
    case 1: y = 1.0 - 4.0 * std::fabs(p - 0.5); break;
    case 2: {
      const double w = clampd(pw, 0.05, 0.95);
      // Turns the phase into the distance since the falling edge at w, so the same step correction
      // can be subtracted there. With p = 0.3 and w = 0.25, t is 1.05 and its fraction 0.05: the
      // edge lies 0.05 of a cycle back.
      const double t = p + 1.0 - w;
      y = (p < w ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(t - std::floor(t), dt);
      break;
    }
    case 3: y = std::sin(2.0 * kPi * p); break;
    case 4: y = draw11(rng); break;
    case 5: {
      const auto [l, r] = saw_stack(stack, freq, detune, mix, 0.0, rate);
      y = (l + r) / 2.0;
      break;
    }
    // The other waves ignore fb. Here the voice's last output bends the phase by up to 0.35 of a
    // turn; since that output comes from the frame before, the loop has a delay of one sample.
    default: y = std::sin(2.0 * kPi * (p + 0.35 * fb)); break;
  }
  p += dt;
  wrapped = p >= 1.0;
  if (wrapped) p -= 1.0;
  return y;
}

// The counter goes up before it is used, so the first attack sample is 1 / attack_samples and not
// 0. Decay and release are computed from the counter and not by repeated multiplication, so
// rounding does not pile up over a long note.
double env_step(Envelope& e) {
  if (e.stage == kEnvelopeIdle) return e.level = 0.0;
  ++e.counter;
  const double n = static_cast<double>(e.counter);
  if (e.stage == 1) {
    e.level = e.attack_start + (n / static_cast<double>(e.attack_samples)) * (1.0 - e.attack_start);
    // This also settles an attack of 0 samples: the division above then gives infinity or NaN, but
    // the counter of 1 already passes the test and the level is overwritten with 1. The first
    // sample of such a note is therefore at full level.
    if (e.counter >= e.attack_samples) e.stage = 2, e.counter = 0, e.level = 1.0;
  } else if (e.stage == 2) {
    // A decay constant of 0 needs no branch: -n / 0 is minus infinity, its exponential is 0, and
    // the level drops straight to the sustain.
    e.level = e.sustain + (1.0 - e.sustain) * std::exp(-n / e.decay_tau);
  } else {
    // A release constant of 0 silences at once. Otherwise the stage stays 3 and the level just
    // keeps shrinking; the model does not move to idle by itself.
    e.level = e.release_tau == 0.0 ? 0.0 : e.release_start * std::exp(-n / e.release_tau);
  }
  return e.level;
}

// The release falls from the level reached so far, so a key let go in the middle of the attack
// does not jump to full level first. An idle envelope keeps its stage and goes on giving 0.
void env_release(Envelope& e) {
  e.counter = 0;
  e.release_start = e.level >= 0.0 ? e.level : 0.0;  // a NaN level starts from 0 too
  if (e.stage != kEnvelopeIdle) e.stage = 3;
}

double key_pitch(const BelvoSettings& s, double note, double cents) {
  // Cents from three sources are added before one conversion. A full bend with a range of 2 adds
  // 200 cents, and the beam adds up to 500 when it is routed to pitch. The keyboard octave is a
  // shift of the key instead, with 2 as the neutral setting.
  const double c = cents + s.bend * s.bend_range * 100.0 + (s.beam_dest == 0 ? s.beam * 500.0 : 0.0);
  return hz(note + (s.kb_octave - 2.0) * 12.0) * std::exp2(c / 1200.0);
}

// The start of a voice as described; the phases' draw order is the product's own, so they are only
// checked for their range.
::testing::AssertionResult new_voice_as_described(const BelvoVoice& v, const BelvoSettings& s, double note,
                                                  double rate, double detune) {
  // Higher keys get shorter filter envelopes: with full follow, key 72 gives 2^-1 = 0.5 and key 48
  // gives 2. Key 60 gives 1 at any setting. The amplifier's envelope is checked with a plain scale
  // of 1.
  const double k = std::exp2(-(note - 60.0) * s.feg_key / 12.0);
  auto check_env = [&](const Envelope& e, const Adsr& a, double scale, const char* what) -> std::string {
    const double at = rate * a.attack * scale;  // in the order the law is written
    // The test for finite and positive comes before the conversion because turning infinity or NaN
    // into an integer is undefined behaviour.
    const std::uint64_t want_attack = std::isfinite(at) && at > 0.0 ? static_cast<std::uint64_t>(std::round(at)) : 0;
    if (e.attack_samples != want_attack) return std::string(what) + " attack samples";
    // The voice groups rate × (t × k) where the law reads (rate × t) × k: the last bit may differ.
    auto near = [](double x, double want) { return same_bits(x, want) || std::fabs(x - want) <= 4e-16 * std::fabs(want); };
    if (!near(e.decay_tau, tau(rate, a.decay, scale))) return std::string(what) + " decay constant";
    if (!near(e.release_tau, tau(rate, a.release, scale))) return std::string(what) + " release constant";
    if (!same_bits(e.sustain, std::isfinite(a.sustain) ? a.sustain : 0.0)) return std::string(what) + " sustain";
    if (e.stage != 1 || e.counter != 0 || e.level != 0.0 || e.attack_start != 0.0 || e.release_set != 1)
      return std::string(what) + " start stage";
    return {};
  };
  // Each check returns an empty text when it passes, so the first text that is not empty names the
  // envelope and the field that differ.
  for (const std::string& m : {check_env(v.filter_env, s.feg, k, "filter"), check_env(v.amp_env, s.aeg, 1.0, "amp")})
    if (!m.empty()) return ::testing::AssertionFailure() << m;
  if (!same_bits(v.key_scale, k)) return ::testing::AssertionFailure() << "key scale";
  if (!same_bits(v.pitch_hz, key_pitch(s, note, detune))) return ::testing::AssertionFailure() << "pitch";
  if (s.osc1_reset && v.phase1 != 0.0) return ::testing::AssertionFailure() << "reset phase";
  bool ranged = v.phase1 >= 0.0 && v.phase1 < 1.0 && v.phase2 >= 0.0 && v.phase2 < 1.0;
  for (const auto* st : {&v.osc1_stack, &v.osc2_stack, &v.stack_phases})
    for (double p : *st) ranged = ranged && p >= 0.0 && p < 1.0;
  // These levels come from draws in [-1, 1), so the upper end is excluded just as it is for the
  // phases.
  for (double n : {v.lfo_next[0], v.lfo_next[1], v.drift_target}) ranged = ranged && n >= -1.0 && n < 1.0;
  if (!ranged) return ::testing::AssertionFailure() << "a start phase or level out of its range";
  if (v.age != 0 || v.gliding || !v.gate || v.lfo_phase[0] != 0.0 || v.lfo_prev[0] != 0.0 || v.drift != 0.0)
    return ::testing::AssertionFailure() << "start flags";
  return ::testing::AssertionSuccess();
}

// One sample of a four-stage ladder whose feedback is solved within the sample instead of being
// taken from the last one. It moves the four states in place, so it must run exactly once per
// channel and frame.
double ladder_tap(std::array<double, 4>& s, double x, double g, double k, const BelvoSettings& st) {
  const double G = g / (1.0 + g);
  // The terms summed in the shared ladder's documented order (G³ s1 first): one ladder serves every
  // design, and the voice's own description lists the same four terms from s4; the sums differ in
  // their last bit only.
  const double S = (G * G * G * s[0] + G * G * s[1] + G * s[2] + s[3]) / (1.0 + g);
  // The last stage's output is G^4 × u + S, and the feedback asks for u = x - k × output; solving
  // the two for u gives this quotient. With g = 1 and k = 3.9, G is 0.5 and the divisor 1 + 3.9 /
  // 16 = 1.24375. The tanh acts on the solved value, ahead of the first stage.
  const double u = (x - k * S) / (1.0 + k * (G * G * G * G));
  double in = std::tanh(u);
  std::array<double, 4> y{};
  for (std::size_t i = 0; i < 4; ++i) {
    // A trapezoidal one-pole step: the output moves by v and the state by 2v. The state must be
    // read before it is written, and the next stage takes this stage's new output.
    const double v = G * (in - s[i]);
    y[i] = s[i] + v;
    s[i] = y[i] + v;
    in = y[i];
  }
  // Resonance lowers the pass band of a ladder, so the low-pass taps are raised with k, up to 2.95
  // at k = 3.9. The high-pass and band-pass taps go without it.
  const double comp = 1.0 + 0.5 * k;
  switch (st.vcf_type) {
    case 0: return st.slope24 ? comp * y[3] : comp * y[1];
    // The taps are weighted with binomial coefficients whose sum is 0: 1 - 4 + 6 - 4 + 1 for four
    // poles and 1 - 2 + 1 for two. The direct term is the input x itself, before the feedback and
    // the tanh.
    case 1: return st.slope24 ? x - 4.0 * y[0] + 6.0 * y[1] - 4.0 * y[2] + y[3] : x - 2.0 * y[0] + y[1];
    default: return st.slope24 ? 4.0 * (y[1] - 2.0 * y[2] + y[3]) : 2.0 * (y[0] - y[1]);
  }
}

// The model's copy of a voice: the product's record as plain data, moved by the model's own steps.
struct ModelVoice {
  // The ladder states live beside the copied record, one set of four per channel, and begin at
  // zero.
  BelvoVoice v;
  std::array<std::array<double, 4>, 2> ladder{};
};

// Adds the voice to the buffers and does not clear them. The settings are read once for the run,
// so a knob moved between runs takes effect at the next one. Within a frame the generator is used
// in a fixed order: LFO 1, LFO 2, drift target, oscillator 2, oscillator 1, noise. Changing that
// order changes the sound of every voice that uses chance.
void model_render(ModelVoice& mv, const BelvoSettings& s, std::span<float> left, std::span<float> right) {
  BelvoVoice& v = mv.v;
  const double r = v.sample_rate;
  const double T = key_pitch(s, v.note, v.detune_cents);
  std::array<double, 2> rate{};
  const std::array<const BelvoLfo*, 2> lfo = {&s.lfo1, &s.lfo2};
  constexpr std::array<double, 6> kBeats = {4, 2, 1, 0.5, 0.25, 0.125};
  for (std::size_t j = 0; j < 2; ++j) {
    rate[j] = lfo[j]->rate;
    if (lfo[j]->sync) {
      // Maps 0.05 to 50 Hz onto 0 to 1 on a logarithmic scale, then onto one of six note lengths.
      // A rate of 1 Hz gives ln 20 / ln 1000, about 0.434, times 5 is 2.17, so index 2, one beat;
      // at tempo 120 that makes 2 Hz. The floor of 0.05 keeps a rate of 0 away from the logarithm,
      // and the last index needs 50 Hz or more.
      const double x = clampd(std::log(std::fmax(lfo[j]->rate, 0.05) / 0.05) / std::log(1000.0), 0.0, 1.0);
      rate[j] = (s.tempo / 60.0) / kBeats[std::min<std::size_t>(static_cast<std::size_t>(std::floor(5.0 * x)), 5)];
    }
  }
  // Sustain and release follow the knobs while the note sounds. Attack and decay are left as the
  // voice start fixed them.
  v.filter_env.sustain = std::isfinite(s.feg.sustain) ? s.feg.sustain : 0.0;
  v.filter_env.release_tau = tau(r, s.feg.release * v.key_scale);  // grouped as the voice groups it
  v.amp_env.sustain = std::isfinite(s.aeg.sustain) ? s.aeg.sustain : 0.0;
  v.amp_env.release_tau = tau(r, s.aeg.release);
  v.filter_env.release_set = v.amp_env.release_set = 1;
  // The divisor only ever lowers the mix: levels adding up to 0.6 stay as they are, and four full
  // levels are divided by 4. The feedback level is not part of the sum.
  const double N = std::fmax(s.mix_osc1 + s.mix_osc2 + s.saw_mix + s.mix_noise, 1.0);
  // A linear four-pole ladder starts to oscillate by itself at k = 4, so full resonance stops just
  // short of that.
  const double k = 3.9 * s.vcf_res;
  const double ratio2 = std::exp2(s.osc2.coarse / 12.0 + s.osc2.fine / 1200.0);
  const double sync_ratio = std::exp2(2.0 * s.osc2_modamt);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Counted before use, so the first frame has age 1. The fade, the wobble, the drift and the
    // dropouts all read this count, and moving the increment would shift each of them by a frame.
    ++v.age;
    if (!v.gliding) {
      v.pitch_hz = T;
    } else {
      v.pitch_hz += v.glide_step;
      // The sign of the step says from which side the target is approached. Passing it lands
      // exactly on the target, which may itself have moved since the glide began, as it follows
      // the bender at each run.
      if ((v.glide_step >= 0.0 && v.pitch_hz >= T) || (v.glide_step < 0.0 && v.pitch_hz <= T))
        v.pitch_hz = T, v.gliding = false;
    }
    std::array<double, 2> l{};
    for (std::size_t j = 0; j < 2; ++j) {
      double& p = v.lfo_phase[j];
      p += rate[j] / r;
      if (p >= 1.0) {
        p -= std::floor(p);  // whole turns: the same as less one below a turn a sample
        // Shifting the pair on each wrap gives the smooth wave its start and end points. The draw
        // happens whichever wave is selected, so a change of LFO wave alone leaves the noise
        // sequence untouched.
        v.lfo_prev[j] = v.lfo_next[j];
        v.lfo_next[j] = draw11(v.rng);
      }
      double x = 0.0;
      switch (lfo[j]->wave) {
        case 0: x = 1.0 - 4.0 * std::fabs(p - 0.5); break;
        case 1: x = 2.0 * p - 1.0; break;
        case 2: x = p < 0.5 ? 1.0 : -1.0; break;
        case 3: x = v.lfo_next[j]; break;
        // A smoothstep between the last two random levels: at p = 0.5 the weight is 0.25 × 2 =
        // 0.5, and its slope is 0 at both ends, so the joins have no corner.
        default: x = v.lfo_prev[j] + p * p * (3.0 - 2.0 * p) * (v.lfo_next[j] - v.lfo_prev[j]); break;
      }
      // The fade counts from the voice's start: with 0.5 s at 48000 Hz, age 12000 gives a factor
      // of 0.5. The branch also keeps a fade of 0 from dividing by 0.
      if (lfo[j]->fade > 0.0) x *= std::fmin(static_cast<double>(v.age) / (r * lfo[j]->fade), 1.0);
      l[j] = x;
    }
    if (v.age % 8192 == 0) v.drift_target = draw11(v.rng);
    // A one-pole glide toward the target with a time constant of about 5000 samples, so the pitch
    // wanders and does not jump when the target changes.
    v.drift += (v.drift_target - v.drift) * 0.0002;
    const double w = s.wobble_depth_cents > 0.0
                         ? s.wobble_depth_cents * std::sin(2.0 * kPi * s.wobble_rate_hz * static_cast<double>(v.age) / r)
                         : 0.0;
    const double b = s.beam_dest == 2 ? s.beam : 0.0;
    const double M = v.pitch_hz * std::exp2((b * l[0] + 2.0 * (s.lfo1.pitch * l[0] + s.lfo2.pitch * l[1])) / 12.0 +
                                            (s.pitch_offset_cents + w) / 1200.0);
    bool wrapped2 = false, unused = false;
    // Oscillator 2 runs first because its output and its wrap feed oscillator 1 in the same frame,
    // as sync, as a crossfade to the product or as frequency modulation. Swapping the two would
    // delay the modulation by a sample and reorder their noise draws.
    const double y2 = osc(s.osc2.wave, v.phase2, v.osc2_stack, v.rng, M * ratio2,
                          clampd(s.osc2.pulse_width + s.osc2.pwm * 0.45 * l[0], 0.05, 0.95), s.saw_detune, s.saw_mix,
                          v.last_out, r, wrapped2);
    double f1 = M * std::exp2(s.osc1.coarse / 12.0 + (s.osc1.fine + s.osc1_drift * v.drift * 15.0) / 1200.0);
    if (s.osc2_mod == 1) {
      f1 *= sync_ratio;
      // The phase is cleared before oscillator 1 is read, so the sample of the wrap is already the
      // one at phase 0. The sync ratio raises oscillator 1 by up to two octaves, a factor of 4.
      if (wrapped2) v.phase1 = 0.0;
    }
    if (s.osc2_mod == 3) f1 *= std::exp2(2.0 * s.osc2_modamt * y2);
    double y1 = osc(s.osc1.wave, v.phase1, v.osc1_stack, v.rng, f1,
                    clampd(s.osc1.pulse_width + s.osc1.pwm * 0.45 * l[0], 0.05, 0.95), s.saw_detune, s.saw_mix,
                    v.last_out, r, unused);
    // A crossfade from oscillator 1 alone to the product of both: at 0 it is y1 and at 1 it is y2
    // × y1.
    if (s.osc2_mod == 2) y1 = (1.0 - s.osc2_modamt) * y1 + s.osc2_modamt * y2 * y1;
    double sl = 0.0, sr = 0.0;
    // With a mix of 0 the stack is skipped and its phases stand still; when the mix is raised
    // later they go on from where they stopped.
    if (s.saw_mix > 0.0) std::tie(sl, sr) = saw_stack(v.stack_phases, M, s.saw_detune, s.saw_mix, s.saw_spread, r);
    // Drawn on each frame even when the noise level is 0, so the level knob does not disturb the
    // sequence that the LFOs and the drift draw from.
    double n = draw11(v.rng);
    if (s.pink) {
      v.pink[0] = 0.99765 * v.pink[0] + 0.099046 * n;
      v.pink[1] = 0.963 * v.pink[1] + 0.2965164 * n;
      v.pink[2] = 0.57 * v.pink[2] + 1.0526913 * n;
      n = (v.pink[0] + v.pink[1] + v.pink[2] + 0.1848 * n) * 0.3;
    }
    const double e1 = env_step(v.filter_env);
    // The feedback uses the previous frame's output and is added after the division by N, so
    // turning up other sources does not weaken it.
    const double F = s.mix_feedback * v.last_out * 1.2;
    const double C = s.mix_osc2 * y2 + s.mix_osc1 * y1 + s.mix_noise * n;
    const double xl = F + (s.saw_mix * sl + C) / N, xr = F + (s.saw_mix * sr + C) / N;
    const double a = s.beam_dest == 1 ? 3.0 * s.beam : 0.0;
    // The sum is in octaves. With full key follow and the neutral keyboard octave, key 72 adds 1.
    // The envelope reaches 5 octaves either way, and at full velocity sensitivity a velocity of
    // 0.5 halves that.
    const double O = a + 2.0 * s.ribbon + 3.0 * s.vcf_lfo * (s.lfo1.filter * l[0] + s.lfo2.filter * l[1]) +
                     s.vcf_key * (v.note + (s.kb_octave - 2.0) * 12.0 - 60.0) / 12.0 +
                     5.0 * s.vcf_env * (1.0 - s.feg_vel * (1.0 - v.velocity)) * e1;
    // The upper limit keeps the tangent on the next line well away from its pole at half the
    // sample rate: tan(0.45π) is about 6.31. A cutoff of 0 comes out as 20 Hz.
    const double fc = clampd(s.vcf_cut * std::exp2(O), 20.0, 0.45 * r);
    const double g = std::tan(kPi * fc / r);
    const double fl = ladder_tap(mv.ladder[0], xl, g, k, s), fr = ladder_tap(mv.ladder[1], xr, g, k, s);
    // Taken from the filters before the amplifier, so the feedback keeps its strength while the
    // amplifier's envelope falls. Both channels share the one value.
    v.last_out = std::tanh((fl + fr) * 0.5);
    const double e2 = env_step(v.amp_env);
    v.loudness = s.aeg_level * e2;
    double t = 1.0;
    for (std::size_t j = 0; j < 2; ++j) {
      const double aj = lfo[j]->amp;
      // At full depth the factor runs from 0 when the LFO is at -1 to 1 when it is at +1; a
      // negative depth swaps the ends. The two LFOs multiply, so either can close the amplifier.
      t *= 1.0 - 0.5 * std::fabs(aj) * (1.0 - (aj < 0.0 ? -1.0 : 1.0) * l[j]);
    }
    const double A = t * (1.0 - s.aeg_vel * (1.0 - v.velocity)) * s.aeg_level * e2 * 0.45;
    double ol = fl * A, orr = fr * A;
    // The leak bypasses the envelope, the velocity and the tremolo, so the filter stays faintly
    // audible after the envelope has died away. It still scales with the level control.
    if (s.amp_leak > 0.0) ol += s.aeg_level * s.amp_leak * fl * 0.45, orr += s.aeg_level * s.amp_leak * fr * 0.45;
    // A dropout blanks just the output. Oscillators, filters and envelopes have already moved for
    // this frame, so the sound returns where it would have been.
    if (s.dropout_length_s > 0.0 && std::fmod(static_cast<double>(v.age) / r, s.dropout_period_s) < s.dropout_length_s)
      ol = orr = 0.0;
    left[i] += static_cast<float>(ol);
    right[i] += static_cast<float>(orr);
  }
}

// A value drawn for a control: mostly inside its range, often at an edge.
double knob(Dice& d, double lo, double hi) {
  switch (d.below(8)) {
    case 0: return lo;
    case 1: return hi;
    default: return d.uniform(lo, hi);
  }
}

// Product and model are given the same result, so the values need no meaning of their own. The
// draws come from one dice: adding or removing one changes the settings that follow it for a given
// seed.
BelvoSettings random_settings(Dice& d, bool worn) {
  BelvoSettings s;
  auto env = [&](Adsr& a) {
    a.attack = d.chance(15) ? 0.0 : knob(d, 0.0, 0.3);
    a.decay = d.chance(10) ? 0.0 : knob(d, 0.0, 2.0);
    a.sustain = knob(d, 0.0, 1.0);
    a.release = d.chance(10) ? 0.0 : knob(d, 0.0, 2.0);
  };
  env(s.feg), env(s.aeg);
  for (BelvoOscillator* o : {&s.osc1, &s.osc2}) {
    o->wave = static_cast<std::uint64_t>(d.below(7));
    o->pulse_width = knob(d, 0.0, 1.0), o->pwm = knob(d, 0.0, 1.0);
    o->coarse = std::round(knob(d, -24.0, 24.0)), o->fine = knob(d, -50.0, 50.0);
  }
  for (BelvoLfo* l : {&s.lfo1, &s.lfo2}) {
    l->wave = static_cast<std::uint64_t>(d.below(5));
    l->rate = knob(d, 0.0, 40.0), l->fade = d.chance(50) ? 0.0 : knob(d, 0.0, 2.0);
    l->pitch = knob(d, -1.0, 1.0) * (d.chance(50) ? 0.05 : 1.0), l->filter = knob(d, -1.0, 1.0);
    l->amp = d.chance(30) ? 0.0 : knob(d, -1.0, 1.0), l->sync = d.chance(25);
  }
  if (worn) {
    s.pitch_offset_cents = d.uniform(-30.0, 0.0), s.wobble_rate_hz = 0.05, s.wobble_depth_cents = d.uniform(0.0, 10.0);
    s.amp_leak = d.uniform(0.0, 0.2), s.dropout_period_s = 2.0, s.dropout_length_s = d.uniform(0.0, 0.01);
  }
  s.osc1_drift = knob(d, 0.0, 1.0), s.osc2_modamt = knob(d, 0.0, 1.0);
  s.osc2_mod = static_cast<std::uint64_t>(d.below(4));
  s.saw_detune = knob(d, 0.0, 1.0), s.saw_mix = d.chance(40) ? 0.0 : knob(d, 0.0, 1.0), s.saw_spread = knob(d, 0.0, 1.0);
  s.mix_osc1 = knob(d, 0.0, 1.0), s.mix_osc2 = knob(d, 0.0, 1.0);
  s.mix_noise = d.chance(50) ? 0.0 : knob(d, 0.0, 1.0), s.mix_feedback = d.chance(50) ? 0.0 : knob(d, 0.0, 1.0);
  s.vcf_type = static_cast<std::uint64_t>(d.below(3)), s.slope24 = d.chance(50);
  // The values 0 and 1e9 push the cutoff onto both of its clamps, which the normal range reaches
  // less often.
  s.vcf_cut = d.chance(10) ? (d.chance(50) ? 0.0 : 1e9) : knob(d, 20.0, 20000.0);
  s.vcf_res = knob(d, 0.0, 1.0), s.vcf_env = knob(d, -1.0, 1.0), s.vcf_key = knob(d, 0.0, 1.0);
  s.vcf_lfo = knob(d, -1.0, 1.0);
  s.feg_vel = knob(d, 0.0, 1.0), s.feg_key = knob(d, 0.0, 1.0), s.aeg_level = knob(d, 0.0, 1.0);
  s.aeg_vel = knob(d, 0.0, 1.0);
  s.tempo = d.chance(10) ? 1.0 : knob(d, 20.0, 300.0);
  s.bend = knob(d, -1.0, 1.0), s.bend_range = std::round(knob(d, 0.0, 12.0));
  s.ribbon = knob(d, 0.0, 1.0) * (d.chance(50) ? 0.0 : 1.0), s.beam = knob(d, 0.0, 1.0) * (d.chance(50) ? 0.0 : 1.0);
  s.beam_dest = static_cast<std::uint64_t>(d.below(3)), s.kb_octave = static_cast<double>(d.below(5));
  s.osc1_reset = d.chance(50), s.pink = d.chance(50);
  return s;
}

// A Belvo voice built and rendered in random runs beside the model; every sample's bits compared.
TEST(DurvelBelvoProbe, BelvoVoiceRendersAsItsModelSampleForSample) {
  constexpr std::array<double, 6> kRates = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0};
  for (int round = 0; round < rounds(40); ++round) {
    // Each round has its own seed, so the round number in a failure message is enough to repeat
    // that round without running the ones before it.
    Dice d{0xBE1F0ull + static_cast<std::uint64_t>(round) * 7919u};
    // The first draw only decides between a listed rate and a free one: the entry 0.0 stands for a
    // free rate. The second draw, over the five real entries, then picks the listed rate.
    const double rate = kRates[d.below(6)] > 0.0 ? kRates[d.below(5)] : d.uniform(8000.0, 200000.0);
    BelvoSettings s = random_settings(d, d.chance(30));
    const double note = d.chance(10) ? static_cast<double>(d.below(2) * 127) : d.uniform(20.0, 100.0);
    const double detune = d.chance(50) ? 0.0 : d.uniform(-25.0, 25.0);
    const double velocity = d.uniform(0.2, 1.0);
    const std::uint64_t serial = d.next() % 100000u;
    BelvoVoice product = belvo_new_voice(s, serial, note, rate, detune, velocity);
    ASSERT_TRUE(new_voice_as_described(product, s, note, rate, detune)) << "seed round " << round;
    // The model is copied after the start has been checked, so both sides begin with the same
    // phases and generator state. From here on each moves its own copy.
    ModelVoice model{product, {}};
    std::vector<float> pl(1024), pr(1024), ml(1024), mr(1024);
    std::size_t frame = 0;
    // Some runs last past 8192 frames, where the drift takes a new target.
    const std::size_t total = static_cast<std::size_t>(d.chance(20) ? d.below(9000) + 8200 : d.below(4000) + 500);
    while (frame < total) {
      const std::size_t n = d.chance(20) ? 1 : static_cast<std::size_t>(d.below(1024)) + 1;
      // The buffers start with random content because rendering adds to them: a voice that
      // overwrote them, or left a frame untouched, would differ from the model at once.
      for (std::size_t i = 0; i < n; ++i) pl[i] = ml[i] = static_cast<float>(d.uniform(-1, 1)), pr[i] = mr[i] = pl[i];
      belvo_render_voice(product, s, std::span<float>(pl).first(n), std::span<float>(pr).first(n));
      model_render(model, s, std::span<float>(ml).first(n), std::span<float>(mr).first(n));
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(same_bits(pl[i], ml[i]) && same_bits(pr[i], mr[i]))
            << "seed round " << round << " frame " << frame + i << ": " << pl[i] << "/" << pr[i] << " vs model "
            << ml[i] << "/" << mr[i];
      // Compares state that the samples may hide: when the amplifier is closed the output is 0
      // whatever the feedback value holds.
      ASSERT_TRUE(same_bits(product.loudness, model.v.loudness) && same_bits(product.last_out, model.v.last_out))
          << "seed round " << round << " frame " << frame + n << ": loudness " << product.loudness << " vs "
          << model.v.loudness << ", last output " << product.last_out << " vs " << model.v.last_out;
      frame += n;
      switch (d.below(6)) {
        case 0:  // the key goes up: both envelopes to their release
          product.gate = model.v.gate = false;
          envelope_release(product.filter_env), envelope_release(product.amp_env);
          env_release(model.v.filter_env), env_release(model.v.amp_env);
          break;
        case 1: {  // the voice moves to a new key, gliding there from where it is
          // A length of at least one sample avoids a division by 0 and makes the shortest glide
          // arrive in one step. The step is computed once and given to both sides, so the test
          // covers how a glide is followed and not how it is set up.
          const double to = d.uniform(30.0, 90.0), len = std::fmax(rate * d.uniform(0.0, 0.2), 1.0);
          const double step = (key_pitch(s, to, detune) - product.pitch_hz) / len;
          product.note = model.v.note = to;
          product.gliding = model.v.gliding = true;
          product.glide_step = model.v.glide_step = step;
          break;
        }
        case 2:  // live knobs: sustain, release, bender, cutoff
          // The changes happen between runs and reach both sides through the same settings object.
          // The next run picks them up when it reads its settings.
          s.feg.sustain = knob(d, 0.0, 1.0), s.aeg.release = knob(d, 0.0, 2.0), s.bend = knob(d, -1.0, 1.0);
          s.vcf_cut = knob(d, 20.0, 20000.0);
          break;
        default: break;
      }
    }
  }
}

// Measured on the sound: a lone sine through the open filter sounds the key's pitch (keyboard octave,
// bender and coarse and fine tune), and with no attack and no sustain the amplifier's level falls to a
// tenth in the decay time, its peaks falling as that law says.
TEST(DurvelBelvoProbe, BelvoSineSoundsItsPitchAndDecaysToATenthInItsDecayTime) {
  for (int round = 0; round < rounds(4); ++round) {
    Dice d{0x5E4Eull + static_cast<std::uint64_t>(round) * 977u};
    const double rate = d.chance(50) ? 48000.0 : 96000.0;
    BelvoSettings s;
    s.osc1.wave = 3, s.osc1.coarse = std::round(d.uniform(-12.0, 12.0)), s.osc1.fine = d.uniform(-50.0, 50.0);
    s.mix_osc1 = 1.0, s.vcf_cut = 1e6, s.aeg_level = 1.0, s.lfo1.rate = s.lfo2.rate = 1.0;
    s.aeg = {0.0, d.uniform(0.5, 1.0), 0.0, 1.0};
    s.feg = {0.0, 1.0, 1.0, 1.0};
    s.kb_octave = static_cast<double>(d.below(5)), s.bend = d.uniform(-1.0, 1.0), s.bend_range = 2.0;
    // A key that sounds between about 200 Hz and 1.5 kHz: many samples a period, many periods a window.
    const double shift = (s.kb_octave - 2.0) * 12.0 + s.osc1.coarse + (s.bend * 200.0 + s.osc1.fine) / 100.0;
    // Subtracting the shift of octave, tune and bend puts the sounding pitch, not the key, into
    // the wanted range; the key may therefore lie far from 56 to 88.
    const double note = std::round(d.uniform(56.0, 88.0) - shift);
    BelvoVoice v = belvo_new_voice(s, 1, note, rate, 0.0, 1.0);
    const std::size_t n = static_cast<std::size_t>(std::llround(s.aeg.decay * rate));
    std::vector<float> left(n), right(n);
    belvo_render_voice(v, s, left, right);
    const double want_hz =
        hz(note + (s.kb_octave - 2.0) * 12.0 + s.osc1.coarse) * std::exp2((s.bend * 200.0 + s.osc1.fine) / 1200.0);
    const std::vector<float> head(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n / 4));
    EXPECT_NEAR(test::cents(test::crossing_hz(head, rate, 256), want_hz), 0.0, 1.0) << "seed round " << round;
    // The first sample takes the zero attack at level 1, so the last one stands at decay count n -
    // 1. For 0.5 s at 48000 Hz that is 23999 of 24000, a level of about 0.10001, well inside the
    // tolerance.
    EXPECT_NEAR(v.loudness, 0.1, 1e-4) << "seed round " << round;
    // At least one whole period, so that each window contains a crest of the sine wherever it
    // begins.
    const std::size_t period = static_cast<std::size_t>(rate / want_hz) + 2;
    // Two windows of a period each, past the filter's start; the later one the envelope's fall behind.
    const std::size_t a = n / 4, b = n - period;
    const double early = test::peak_of(left, a, a + period), late = test::peak_of(left, b, n);
    // Divides out the fall expected between the windows, a factor of 10 per decay time, so the
    // ratio below should be 1. The tolerance leaves room for the crest lying elsewhere within each
    // window.
    const double fall = std::pow(10.0, -static_cast<double>(b - a) / (s.aeg.decay * rate));
    EXPECT_NEAR(late / early / fall, 1.0, 0.05) << "seed round " << round;
  }
}

// The step a beat position locks to: pairs of 2B beats, counted modulo 8 (upward below beat 0 too), the
// even step taking the swing's share of the pair.
TEST(DurvelBelvoProbe, GatePatternLocksToTheStepOfTheBeatPosition) {
  constexpr std::array<double, 6> kStep = {4, 2, 1, 0.5, 0.25, 0.125};
  Dice d{0x10C4ull};
  for (int i = 0; i < rounds(20000); ++i) {
    const double B = kStep[d.below(6)], swing = d.chance(20) ? 0.5 + 0.25 * d.below(2) : d.uniform(0.5, 0.75);
    const double span = 2.0 * B;
    double p = 0.0;
    switch (d.below(4)) {
      // Gives whole pairs from -64 to -1, so these positions lie below beat 0. The step lengths
      // are powers of two, which makes the position and the division by the span exact.
      case 0: p = span * d.below(64) - 64.0 * span; break;                           // a pair's start
      // The swing point itself belongs to the second step of the pair, so this case sits right on
      // the comparison.
      case 1: p = span * d.below(64) + span * swing; break;                          // the swing point
      case 2: p = d.uniform(-100.0, 1000.0); break;
      default: p = d.uniform(0.0, 1e7); break;
    }
    const double m = std::floor(p / span);
    const double t = p - span * m;
    const bool second = t >= span * swing;
    // The floor is what makes the count run upward below 0 as well. For p = -1 with B = 0.5 the
    // span is 1 and m is -1, so -1 - 8 × (-1) = 7 and the step is 14 or 15. A plain integer
    // remainder would give -1.
    const double mod8 = m - 8.0 * std::floor(m / 8.0);
    const std::uint64_t want = 2 * static_cast<std::uint64_t>(mod8) + (second ? 1 : 0);
    ASSERT_EQ(belvo_step_at(p, B, swing), want) << "seed 0x10C4 step " << i << " beats " << p << " step " << B
                                                << " swing " << swing;
  }
}

// --- The Durvel voice start. -------------------------------------------------------------------------

void expect_started_as_described(const VoiceRecord& v, const DurvelLayer& l, std::uint8_t layer,
                                 std::uint64_t serial, double note, double rate, double detune, const std::string& at) {
  // A fatal assertion leaves just this helper, which is why the calling test looks for failures
  // after each round.
  const DurvelVoiceState* s = durvel_state(v);
  ASSERT_NE(s, nullptr) << at;
  const double f = std::exp2(-l.env1.key_follow * (note - 60.0) / 12.0);
  const double g = std::exp2(-l.env2.key_follow * (note - 60.0) / 12.0);
  auto check = [&](const Envelope& e, const DurvelEnvelope& de, double scale, const char* what) {
    // The laws as written: rate × f × t, when f × t is positive and finite.
    auto live = [&](double t) { return std::isfinite(scale * t) && scale * t > 0.0; };
    const std::uint64_t want = live(de.attack_s) ? static_cast<std::uint64_t>(std::round(rate * scale * de.attack_s)) : 0;
    EXPECT_EQ(e.attack_samples, want) << at << what;
    EXPECT_TRUE(same_bits(e.decay_tau, live(de.decay_s) ? rate * scale * de.decay_s / kLn10 : 0.0)) << at << what;
    EXPECT_TRUE(same_bits(e.release_tau, live(de.release_s) ? rate * scale * de.release_s / kLn10 : 0.0)) << at << what;
    // Unlike the Belvo voice, this one also holds the sustain to 0..1, and a value that is not
    // finite becomes 0.
    EXPECT_TRUE(same_bits(e.sustain, std::isfinite(de.sustain) ? clampd(de.sustain, 0.0, 1.0) : 0.0)) << at << what;
    EXPECT_TRUE(e.stage == 1 && e.counter == 0 && e.attack_start == 0.0 && e.release_set == 1) << at << what;
  };
  check(v.envelope, l.env1, f, " envelope 1");
  check(v.envelope2, l.env2, g, " envelope 2");
  EXPECT_EQ(v.amp_on_envelope2, l.vca_env_source == 1) << at;
  EXPECT_TRUE(same_bits(s->env1_scale, f) && same_bits(s->env2_scale, g)) << at;
  // Without the key trigger the LFO starts a quarter turn in, where the triangle stands at 1 - 4 ×
  // |0.25 - 0.5| = 0.
  EXPECT_EQ(s->lfo_phase, l.lfo_key_trigger ? 0.0 : 0.25) << at;
  const double rn = std::round(note);
  // The rounded key goes through a signed 64-bit integer because converting a negative double
  // straight to an unsigned type is undefined.
  const std::uint32_t key = static_cast<std::uint32_t>(static_cast<std::int64_t>(rn));
  // Layer, serial and key are mixed by exclusive or, with products that wrap modulo 2^32. The
  // serial counts with its low 32 bits, and two fractional keys that round to the same number
  // share their part of the seed.
  const std::uint32_t seed = (layer == 1 ? 0xbb728d28u : 0x2545f491u) ^ (static_cast<std::uint32_t>(serial) * 40503u) ^
                             (key * 0x9e3779b1u);
  EXPECT_EQ(s->noise_seed, seed) << at;
  EXPECT_TRUE(s->note == note && s->detune_cents == detune && s->serial == serial && s->layer == layer) << at;
  EXPECT_TRUE(s->osc1_phase == 0.0 && s->osc2_phase == 0.0 && s->sub_phase == 0.0 && s->ladder[3] == 0.0 &&
              s->gate_level == 0.0 && s->samples_since_start == 0)
      << at;
}

TEST(DurvelBelvoProbe, DurvelVoiceStartsWithItsEnvelopeConstantsKeyFollowAndSeed) {
  KeyboardRig rig("durvel");
  const DurvelKeys& keys = durvel_engine_keys(rig.e);
  test::HandValues hand(rig.e);
  const char* const layers[] = {"upper.", "lower."};
  for (int round = 0; round < rounds(300); ++round) {
    Dice d{0xD0BEull + static_cast<std::uint64_t>(round) * 104729u};
    for (const char* layer : layers)
      for (const char* envelope : {"env1_", "env2_"}) {
        const std::string p = std::string(layer) + envelope;
        // The drawn times reach below zero and the sustains past both ends, which exercises the
        // branches for a dead time and for a clamped sustain.
        hand.set(p + "a", d.chance(15) ? 0.0 : knob(d, -0.5, 10.0));
        hand.set(p + "d", d.chance(15) ? 0.0 : knob(d, -0.5, 10.0));
        hand.set(p + "s", knob(d, -0.5, 1.5));
        hand.set(p + "r", d.chance(15) ? 0.0 : knob(d, -0.5, 10.0));
        hand.set(p + "key", knob(d, 0.0, 1.0));
      }
    for (const char* layer : layers) {
      hand.set(std::string(layer) + "lfo_trig", d.below(2));
      hand.set(std::string(layer) + "vca_src", d.below(2));
    }
    // Playing a key supplies a voice record; the start is then called on it directly, with a
    // layer, key, rate and serial that the played key did not have.
    rig.on(60.0);
    ASSERT_GT(rig.e.voices.list_size(), 0u);
    VoiceRecord& v = rig.e.voices.list_at(0);
    const std::uint8_t layer = static_cast<std::uint8_t>(d.below(2));
    const double note = d.chance(10) ? static_cast<double>(d.below(2) * 127) : d.uniform(0.0, 127.0);
    const double rate = d.uniform(8000.0, 192000.0), detune = d.uniform(-10.0, 10.0);
    const std::uint64_t serial = d.next();
    durvel_voice_start(keys, hand.data(), v, layer, serial, note, rate, detune);
    // The expected values are derived from the layer as the engine's own reader returns it, so
    // this test covers the start and not the reading of controls.
    const DurvelLayer l = durvel_read_layers(keys, layer, hand.data());
    expect_started_as_described(v, l, layer, serial, note, rate, detune, "seed round " + std::to_string(round));
    if (testing::Test::HasFailure()) return;
    all_notes_off(rig.e);
  }
}

// --- The Durvel voice's family path, written from its description. ----------------------------------

double durvel_blep_wave(std::uint64_t kind, double p, double dt, double width) {
  // Kind 2 is a pulse with a variable width, while the default is a square whose falling edge is
  // fixed at half a cycle, so it ignores the width.
  switch (kind) {
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 1: return 2.0 * p - 1.0 - vesk::test::blep_step(p, dt);
    case 2: {
      const double w = clampd(width, 0.05, 0.95);
      const double t = p + 1.0 - w;
      return (p < w ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(t - std::floor(t), dt);
    }
    default: {
      const double t = p + 0.5;
      return (p < 0.5 ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(t - std::floor(t), dt);
    }
  }
}

// Three cases: without switches the wave number decides; in mode 2 the switch shape does;
// otherwise saw and pulse are turned on separately. Both together are scaled by 0.7, and with
// neither on the result is 0.
double durvel_osc(const DurvelOscillator& o, double p, double dt, double width) {
  if (!o.switches) return durvel_blep_wave(o.wave, p, dt, width);
  const OscillatorSwitches& sw = *o.switches;
  if (sw.mode == 2) return durvel_blep_wave(sw.shape, p, dt, width);
  const bool saw_on = (sw.mode & 1) != 0, pulse_on = (sw.pulse & 1) != 0;
  const double saw = saw_on ? durvel_blep_wave(1, p, dt, width) : 0.0;
  const double pulse = pulse_on ? durvel_blep_wave(2, p, dt, width) : 0.0;
  return saw_on && pulse_on ? (saw + pulse) * 0.7 : saw + pulse;
}

// The part of a voice record the family path reads and moves, held apart from the product's record.
struct DurvelModelVoice {
  Envelope env1, env2;
  // Held by value, so the phases, filter states and noise seed move on their own once the model
  // has been built.
  DurvelVoiceState st;
  double note = 0.0, rate = 0.0, current_hz = 0.0, glide_step = 0.0;
  std::uint64_t counter = 0;
  bool gliding = false, held = true;
};

std::uint32_t lcg(std::uint32_t& x) { return x = x * 1664525u + 1013904223u; }
double white(std::uint32_t& x) { return static_cast<double>(lcg(x) >> 8) / 16777216.0 * 2.0 - 1.0; }

// Writes the samples outright, where the Belvo model adds to its buffers. Controls are read once
// per run; the noise seed is drawn first by the LFO when it wraps and then once by the noise.
void durvel_model_render(DurvelModelVoice& mv, const DurvelKeys& keys, const double* values, std::span<float> out) {
  DurvelVoiceState& s = mv.st;
  const DurvelPerformance perf = durvel_read_performance(keys, values);
  const DurvelLayer l = durvel_read_layers(keys, s.layer, values);
  const double r = mv.rate;
  auto refresh = [&](Envelope& e, const DurvelEnvelope& d, double scale) {
    e.sustain = std::isfinite(d.sustain) ? clampd(d.sustain, 0.0, 1.0) : 0.0;
    // The release constant as the voice start writes it: rate × f × t, live when f × t is.
    const double t = scale * d.release_s;
    e.release_tau = std::isfinite(t) && t > 0.0 ? r * scale * d.release_s / kLn10 : 0.0;
  };
  refresh(mv.env1, l.env1, s.env1_scale), refresh(mv.env2, l.env2, s.env2_scale);
  const double target =
      hz(s.note) * std::exp2((s.detune_cents + 0.0 + perf.tuning_cents + perf.bend * perf.bend_pitch_depth * 100.0) / 1200.0);
  const bool switches_off = l.osc1.switches && l.osc2.switches && l.osc1.switches->mode != 2 &&
                            l.osc2.switches->mode != 2 && !(l.osc1.switches->mode & 1) && !(l.osc1.switches->pulse & 1) &&
                            !(l.osc2.switches->mode & 1) && !(l.osc2.switches->pulse & 1);
  // Silence affects just the output written below: envelopes, phases and filters keep moving, so
  // sound returns in step when a level is raised. Written as !(x > 0), the tests also take a NaN
  // level or volume as silent.
  const bool silent = switches_off || !(l.mix_osc1 > 0.0 || l.mix_osc2 > 0.0 || l.mix_noise > 0.0) || !(perf.volume > 0.0);
  // Range 1 is the key's own pitch, 0 an octave below and 3 two octaves above, a factor of 4;
  // anything outside is held to those ends.
  double f1 = std::exp2(clampd(static_cast<double>(l.osc1.range) - 1.0, -1.0, 2.0));
  if (l.osc1.tune_cents != 0.0) f1 *= std::exp2(l.osc1.tune_cents / 1200.0);
  double f2 = std::exp2(clampd(static_cast<double>(l.osc2.range) - 1.0, -1.0, 2.0)) * std::exp2(l.osc2.tune_cents / 1200.0);
  if (l.osc2_low) f2 *= 1.0 / 64.0;
  // Cancels the key by scaling the pitch back to that of key 60: for key 72 the factor is 0.5.
  // Bend, tuning and glide still reach the oscillator, since they are in the current pitch it is
  // multiplied with.
  if (!l.osc2_key_track) f2 *= hz(60.0) / hz(s.note);
  const double a = 1.0 - std::exp(-2.0 * kPi * std::fmin(std::fmax(l.hpf_cutoff_hz, 20.0), 0.45 * r) / r);
  // The freer resonance goes up to 4.4, beyond the 4 at which a linear four-pole ladder starts to
  // oscillate; the tanh at its input then limits the swing.
  const double k = l.vcf_resonance * (l.resonance_free ? 4.4 : 3.9);
  const double m = 1.0 / std::fmax(l.mix_osc1 + l.mix_osc2 + l.mix_noise, 1.0);
  const double fade = std::fmax(r * l.lfo_delay_s, 0.0);
  // The gate ramp lasts 2 ms: 96 samples at 48000 Hz. At very low rates the lower limit of 1 makes
  // it a single step.
  const double gate_step = 1.0 / std::fmax(0.002 * r, 1.0);
  const double key_bend = l.vcf_key_follow * (s.note - 60.0) / 12.0 + perf.bend * perf.bend_filter_depth * 2.0;
  s.peak = 0.0;
  for (float& sample : out) {
    env_step(mv.env1), env_step(mv.env2);
    if (mv.gliding) {
      mv.current_hz += mv.glide_step;
      if (mv.glide_step >= 0.0 ? mv.current_hz >= target : mv.current_hz <= target)
        mv.current_hz = target, mv.gliding = false;
    } else {
      mv.current_hz = target;
    }
    ++mv.counter;
    const double e1 = l.env1.inverted ? -mv.env1.level : mv.env1.level;
    const double e2 = l.env2.inverted ? -mv.env2.level : mv.env2.level;
    s.lfo_phase += l.lfo_rate_hz / r;
    // The new random level is drawn as the LFO wraps, ahead of this frame's noise and from the
    // same seed. Drawing it later would exchange the two values.
    if (s.lfo_phase >= 1.0) s.lfo_phase -= 1.0, s.random_level = white(s.noise_seed);
    const double ph = s.lfo_phase, sq = ph < 0.5 ? 1.0 : -1.0;
    double L = 0.0;
    if (l.lfo_shapes) {
      double sum = 0.0;
      int n = 0;
      if (l.lfo_shapes->sine) sum += std::sin(2.0 * kPi * ph), ++n;
      if (l.lfo_shapes->square) sum += sq, ++n;
      if (l.lfo_shapes->sample_hold) sum += s.random_level, ++n;
      // The average of the selected shapes, so adding a shape does not widen the range. With none
      // selected it is 0, which avoids dividing by 0.
      L = n == 0 ? 0.0 : sum / n;
    } else {
      L = l.lfo_wave == 0 ? 1.0 - 4.0 * std::fabs(ph - 0.5)
                          : (l.lfo_wave == 1 ? 2.0 * ph - 1.0 : (l.lfo_wave == 2 ? sq : s.random_level));
    }
    // The count is read before it is raised, so the first frame of a fade is at 0. With a delay of
    // 0.5 s at 48000 Hz, sample 6000 has a factor of 0.25. Without the key trigger there is no
    // fade.
    if (fade > 0.0 && l.lfo_key_trigger) L *= std::fmin(static_cast<double>(s.samples_since_start) / fade, 1.0);
    ++s.samples_since_start;
    double P = l.pitch_env_source == 1 ? e2 : e1;
    if (l.pitch_env_inverted) P = -P;
    const double pf = std::exp2((L * l.lfo_pitch_depth * 2.0 + P * l.env_pitch_depth * 12.0) / 12.0);
    auto width = [&](const DurvelOscillator& o) {
      return clampd(o.pulse_width + (o.pw_source == 1 ? L : (o.pw_source == 2 ? P : 0.0)) * o.pwm_depth * 0.45, 0.05, 0.95);
    };
    // Oscillator 1 runs first here, so the cross modulation uses oscillator 2 as it was one frame
    // earlier. The clamp to 0..0.5 also covers a negative pitch, which stops the phase instead of
    // running it backward.
    const double inc1 = clampd(f1 * mv.current_hz * (l.pitch_mod_osc1 ? pf : 1.0) *
                                   std::exp2(l.cross_mod * s.osc2_last * 2.0) / r, 0.0, 0.5);
    const double s1 = durvel_osc(l.osc1, s.osc1_phase, inc1, width(l.osc1));
    s.osc1_phase += inc1;
    const bool passed = s.osc1_phase >= 1.0;
    if (passed) s.osc1_phase -= 1.0;
    // The reset comes before oscillator 2 is read, so it sounds phase 0 in the frame in which
    // oscillator 1 wraps.
    if (passed && l.osc2_sync) s.osc2_phase = 0.0;
    const double inc2 = clampd(f2 * mv.current_hz * (l.pitch_mod_osc2 ? pf : 1.0) / r, 0.0, 0.5);
    const double s2 = durvel_osc(l.osc2, s.osc2_phase, inc2, width(l.osc2));
    s.osc2_phase += inc2;
    if (s.osc2_phase >= 1.0) s.osc2_phase -= 1.0;
    s.osc2_last = s2;
    const double w = white(s.noise_seed);
    double noise = w;
    if (l.pink_noise) {
      s.pink1 = 0.99765 * s.pink1 + 0.099046 * w;
      s.pink2 = 0.963 * s.pink2 + 0.2965164 * w;
      s.pink3 = 0.57 * s.pink3 + 1.0526913 * w;
      noise = (0.1848 * w + s.pink1 + s.pink2 + s.pink3) * 0.3;
    }
    double x = m * (l.mix_osc1 * s1 + l.mix_osc2 * s2 + l.mix_noise * noise);
    if (l.sub_octaves != 0) {
      // The sub oscillator follows oscillator 1 with all its modulation: one octave halves the
      // increment, two quarter it. Its phase is advanced before it is read, unlike those of the
      // main oscillators.
      const double inc = inc1 / std::exp2(static_cast<double>(l.sub_octaves));
      s.sub_phase += inc;
      if (s.sub_phase >= 1.0) s.sub_phase -= 1.0;
      // Added after the mixer at half its scale. The sub is not counted in m, so turning it on
      // raises the total and does not lower the other sources.
      x += (m / 2.0) * durvel_blep_wave(3, s.sub_phase, inc, 0.5);
    }
    // The divisor is tanh(2.5), so an input of 1 leaves as 1 while smaller signals are raised.
    if (l.mixer_drive) x = std::tanh(2.5 * x) / 0.9866142981514303;
    if (l.hpf_on) {
      // Each stage tracks the low part and subtracts it. The second works on what the first has
      // left, so the two cannot be swapped or merged without changing the last bits.
      s.hpf1 += a * (x - s.hpf1), x -= s.hpf1;
      if (l.hpf_12db) s.hpf2 += a * (x - s.hpf2), x -= s.hpf2;
    }
    double F = l.vcf_env_source == 1 ? e2 : e1;
    if (l.vcf_env_inverted) F = -F;
    const double fc = clampd(l.vcf_cutoff_hz * std::exp2(key_bend + l.vcf_env_depth * 5.0 * F + L * l.vcf_lfo_depth * 2.0),
                             20.0, 0.45 * r);
    const double g = std::tan(kPi * fc / r), A = 1.0 + g, G = g / A;
    double* q = s.ladder;
    // The same solved feedback as in the Belvo ladder, but summed from the last state to the
    // first. That order has to stay, because the comparison is exact and another order rounds
    // differently.
    double in = std::tanh((x - k * (q[3] + G * q[2] + G * G * q[1] + G * G * G * q[0]) / A) / (1.0 + k * (G * G * G * G)));
    std::array<double, 4> y{};
    for (std::size_t i = 0; i < 4; ++i) {
      const double d = G * (in - q[i]);
      y[i] = q[i] + d;
      q[i] = y[i] + d;
      in = y[i];
    }
    const double Y = l.vcf_four_pole ? y[3] : y[1];
    const double toward = mv.held ? 1.0 : 0.0;
    // By at most the step; a remainder within the rounding of the summed steps lands on the target
    // (the voice's own reading, so that a 2 ms ramp closes to exactly 0).
    const double rest = toward - s.gate_level;
    s.gate_level = std::fabs(rest) <= gate_step * (1.0 + 1e-9) ? toward : s.gate_level + (rest > 0.0 ? gate_step : -gate_step);
    double src = l.vca_gate_mode ? s.gate_level : (l.vca_env_source == 1 ? e2 : e1);
    // An inverted envelope runs from 0 down to -1, and adding 1 turns it into an amplifier gain: a
    // level of 0.3 becomes 0.7. A level of exactly 0 is not below 0 and stays 0.
    if (!l.vca_gate_mode && src < 0.0) src += 1.0;
    // Kept in the state because the test compares it with the product's gain after each run,
    // besides the samples.
    s.vca_gain = src * l.vca_level;
    const double o = 1.0 * 2.0 * perf.volume * (1.0 - (1.0 - L) * l.vca_lfo_depth / 2.0) * (1.0 + k / 2.0) * Y *
                     s.vca_gain * 0.35;
    // Held to ±1; a sample that is not a number (a control far beyond its range) leaves as silence.
    sample = silent || std::isnan(o) ? 0.0f : static_cast<float>(clampd(o, -1.0, 1.0));
    s.peak = std::fmax(s.peak, std::fabs(static_cast<double>(sample)));
  }
}

// The layer's controls a round draws: each at its ends, inside or (rarely) far beyond.
constexpr const char* kDurvelLayerKeys[] = {
    "lfo_rate", "lfo_delay", "lfo_wave", "lfo_trig", "mod_lfo", "mod_env", "mod_v1", "mod_v2", "mod_src", "mod_pol",
    "v1_pw", "v1_pwm", "v1_xmod", "v1_range", "v1_wave", "v1_pwsrc", "v2_pw", "v2_pwm", "v2_fine", "v2_range",
    "v2_wave", "v2_sync", "v2_key", "v2_low", "mix_v1", "mix_v2", "mix_noise", "mix_color", "mix_drive", "hpf_cut",
    "hpf_slope", "hpf_on", "vcf_cut", "vcf_res", "vcf_env", "vcf_key", "vcf_lfo", "vcf_pole", "vcf_src", "vcf_pol",
    "vcf_reso", "vca_level", "vca_lfo", "vca_mode", "vca_src", "env1_a", "env1_d", "env1_s", "env1_r", "env1_pol",
    "env2_a", "env2_d", "env2_s", "env2_r", "env2_pol", "env1_key", "env2_key"};

TEST(DurvelBelvoProbe, DurvelVoiceRendersAsItsModelSampleForSample) {
  KeyboardRig rig("durvel");
  const DurvelKeys& keys = durvel_engine_keys(rig.e);
  const ControlTable& table = rig.e.instance.controls;
  ControlCorrections trims;
  VoiceAgeing ageing;
  ageing.trims = &trims;
  rig.on(60.0);
  ASSERT_GT(rig.e.voices.list_size(), 0u);
  VoiceRecord& v = rig.e.voices.list_at(0);
  for (int round = 0; round < rounds(30); ++round) {
    Dice d{0xD5A7ull + static_cast<std::uint64_t>(round) * 6151u};
    test::HandValues hand(rig.e);
    const std::uint8_t layer = static_cast<std::uint8_t>(d.below(2));
    const std::string prefix = layer == 0 ? "upper." : "lower.";
    std::string wild_keys;  // the controls set beyond their ranges, for the report of a mismatch
    for (const char* key : kDurvelLayerKeys) {
      const ControlSpec& c = table.controls()[table.index_of(prefix + key).value];
      // Beyond the range by a little only: the entries hold every value to its range and give a value
      // that is not finite the control's default, so the readers take the values as they come (a
      // footage of 1e300 would not fit its whole number).
      const double wild = d.chance(50) ? c.max + d.uniform(0.0, 100.0) : c.min - d.uniform(0.0, 100.0);
      const bool hostile = d.chance(3);
      hand.set(prefix + key, hostile ? wild : knob(d, c.min, c.max));
      if (hostile) wild_keys += std::string(" ") + key + "=" + std::to_string(wild);
    }
    for (const char* key : {"tuning", "bend", "bend_pitch_depth", "bend_filter_depth"}) {
      const ControlSpec& c = table.controls()[table.index_of(key).value];
      hand.set(key, knob(d, c.min, c.max));
    }
    hand.set("volume", d.chance(10) ? 0.0 : knob(d, 0.0, 1.0));
    const double rate = std::array<double, 4>{44100.0, 48000.0, 96000.0, d.uniform(8000.0, 192000.0)}[d.below(4)];
    const double note = d.chance(10) ? static_cast<double>(d.below(2) * 127) : d.uniform(24.0, 100.0);
    // One held record is started anew for each round, so these fields, which the last round may
    // have left in a release or a glide, are put back first.
    v.sample_rate = rate;
    v.note = note;
    v.held = true, v.gliding = false, v.sample_counter = 0;
    durvel_voice_start(keys, hand.data(), v, layer, d.next() % 1000u, note, rate, d.uniform(-6.0, 6.0));
    // Filled by position in the order of the fields. The start pitch is taken from the record
    // after the voice start, and several neighbours are plain doubles, so reordering the struct
    // would still compile but mix them up.
    DurvelModelVoice mv{v.envelope, v.envelope2, *durvel_state(v), note, rate, v.current_hz, 0.0, 0, false, true};
    const DurvelBlockContext context{&keys, hand.data(), &ageing, true};
    std::vector<float> got(1024), want(1024);
    std::size_t frame = 0;
    while (frame < 3000) {
      const std::size_t n = d.chance(20) ? 1 : static_cast<std::size_t>(d.below(1024)) + 1;
      durvel_voice_render(context, v, std::span<float>(got).first(n));
      durvel_model_render(mv, keys, hand.data(), std::span<float>(want).first(n));
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(same_bits(got[i], want[i]))
            << "seed round " << round << " frame " << frame + i << ": " << got[i] << " vs model " << want[i]
            << "; beyond their ranges:" << wild_keys;
      // The block's peak and the amplifier gain are checked as well, since a silent block would
      // hide a wrong gain.
      ASSERT_TRUE(same_bits(durvel_state(v)->peak, mv.st.peak) && same_bits(durvel_state(v)->vca_gain, mv.st.vca_gain))
          << "seed round " << round << " frame " << frame + n << ": peak " << durvel_state(v)->peak << " vs "
          << mv.st.peak << ", amplifier gain " << durvel_state(v)->vca_gain << " vs " << mv.st.vca_gain;
      frame += n;
      if (d.chance(15)) {  // the key goes up
        v.held = mv.held = false;
        envelope_release(v.envelope), envelope_release(v.envelope2);
        env_release(mv.env1), env_release(mv.env2);
      } else if (d.chance(15)) {  // a glide from where it is to a detuned target
        const double step = d.uniform(-2.0, 2.0);
        v.gliding = mv.gliding = true;
        v.glide_step = mv.glide_step = step;
        // The pitch is set 300 steps behind where it was, so a glide whose target stands still
        // arrives after about 300 frames. The model's pitch is used for both sides, and a steep
        // step may start it below 0 Hz.
        v.current_hz = mv.current_hz = mv.current_hz - 300.0 * step;
      }
    }
  }
}

// --- Both engines under random play. -----------------------------------------------------------------

// A value for a control: mostly inside its range or at an end, else hostile (beyond either end by far,
// infinite or not a number).
double hostile_value(Dice& d, const ControlSpec& c) {
  // Half of the ten outcomes are hostile. Scaling by the span plus 1 keeps the value outside the
  // range even for a control whose two ends are equal.
  const double span = c.max - c.min;
  switch (d.below(10)) {
    case 0: return c.max + 1e6 * (span + 1.0);
    case 1: return c.min - 1e6 * (span + 1.0);
    case 2: return d.chance(50) ? INFINITY : -INFINITY;
    case 3: return NAN;
    case 4: return d.chance(50) ? 1e300 : -1e300;
    default: return knob(d, c.min, c.max);
  }
}

// Random keys, block sizes and controls set by index as a host sets them, at and beyond their ends:
// each lands clamped into its range (its default when not finite), the output stays finite and within
// the soft clip's bound of 1, and nothing is allocated once the engine has warmed up.
TEST(DurvelBelvoProbe, EnginesStayFiniteBoundedAndAllocationFreeUnderRandomPlay) {
  for (const char* fixture : {"belvo", "durvel"}) {
    for (int round = 0; round < rounds(3); ++round) {
      Dice d{0xE761ull + static_cast<std::uint64_t>(round) * 31u + (fixture[0] == 'b' ? 0u : 1000u)};
      KeyboardRig rig(fixture, d.chance(50) ? 48000.0 : 96000.0);
      const ControlTable& table = rig.e.instance.controls;
      std::vector<float> block(2048);
      // Plays and renders once before any counting begins, so that buffers made on first use are
      // not charged to the steps below.
      rig.on(60.0);
      rig.render(2048);
      all_notes_off(rig.e);
      for (int step = 0; step < 60; ++step) {
        const std::string at = std::string(fixture) + " seed round " + std::to_string(round) + " step " +
                               std::to_string(step);
        const std::size_t n = d.chance(10) ? 1 : static_cast<std::size_t>(d.below(1024)) + 1;
        // Opened after the message text has been built, since building a string may allocate. It
        // covers the control writes, the key events and the rendering of this step.
        vesk::test::AllocationScope scope;
        for (int k = d.below(4); k > 0; --k) {
          const ControlIndex i{static_cast<std::uint32_t>(d.below(static_cast<int>(table.size())))};
          const ControlSpec& c = table.controls()[i.value];
          // These levels keep the values the rig gave them. A drawn 0 would silence the engine,
          // and a silent block meets the bound whatever the other controls do.
          if (c.key == "volume" || c.key == "aeg_level" || c.key.find("vca_level") != std::string_view::npos) continue;
          const double value = hostile_value(d, c);
          engine_control_set(rig.e, i, value);
          // The three outcomes: a value in range is kept, a finite one outside goes to the nearer
          // end, and infinity or NaN gives the default and not an end.
          const double want = std::isfinite(value) ? clampd(value, c.min, c.max) : c.default_value;
          ASSERT_EQ(engine_control_read(rig.e, i), want) << at << " " << c.key << " set to " << value;
        }
        if (d.chance(30)) rig.on(d.chance(10) ? static_cast<double>(d.below(2) * 127) : std::round(d.uniform(24, 96)));
        // The key is drawn without regard to what is held, so many of these releases are for keys
        // that are not down.
        if (d.chance(20)) rig.off(std::round(d.uniform(24, 96)));
        if (d.chance(3)) all_notes_off(rig.e);
        render_block(rig.e, std::span<float>(block).first(n));
        ASSERT_EQ(scope.count(), 0u) << at;
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_TRUE(std::isfinite(block[i]) && std::fabs(block[i]) <= 1.0f) << at << " frame " << i << ": " << block[i];
      }
    }
  }
}

}  // namespace durvel_belvo_probe
}  // namespace
}  // namespace vesk::engine
