// A seeded probe of the Varnik, Gorrin and Ovrisk voices beside plain models of their per-sample laws:
// a voice record of each rendered directly under random controls (beyond their ranges too), notes,
// velocities, envelopes, rates from 8 to 192 kHz, block sizes, releases, glides, gates, re-strikes,
// hold latches and the Gorrin's wear, compared sample for sample in bits with its counters and state;
// the Gorrin's note envelope; what non-finite and huge times and rates count as; hostile values (NaN,
// infinities, huge) giving bounded finite samples; the Ovrisk's echo length at every rate; the Varnik
// played key by key through the engine in bits; and the three designs through the engine at every
// rate staying finite, bounded and allocation-free. The shared dual biquad and the Ovrisk's polyBLEP
// waves are the engine's own (their laws are checked elsewhere); everything else is written here.
// A mismatch names its seed, round and step.
// VESK_VGO_PROBE_ROUNDS multiplies the rounds; VESK_VGO_PROBE_SEED picks the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "engine/voices/gorrin/gorrin_voice.h"
#include "engine/voices/ovrisk/ovrisk_voice.h"
#include "engine/voices/varnik/varnik_voice.h"
#include "keyboard_rig.h"
#include "probe_rounds.h"
#include "signals.h"

namespace vesk::engine::varnik_gorrin_ovrisk_probe {
namespace {

using vesk::test::blep_step;

using test::Dice;
using test::HandValues;
using test::KeyboardRig;

constexpr double kTau = 6.283185307179586;  // 2π
// Turns a time into a decay constant: with tau = samples / ln 10, the exponential has fallen to a
// tenth once that time has passed. tau_of and the decay check in the Gorrin test both rely on it.
constexpr double kLn10 = 2.302585092994046;
constexpr double kRates[] = {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

int rounds(int base) { return base * vesk::test::probe_rounds("VESK_VGO_PROBE_ROUNDS"); }
// The salt differs from test to test, so one base seed still gives them different draws. The value
// handed to probe_where already has the salt folded in.
std::uint64_t seed_of(std::uint64_t salt) { return vesk::test::probe_seed("VESK_VGO_PROBE_SEED", 0x7a261c0ull) ^ salt; }
using vesk::test::probe_where;

// The comparison is float equality, which takes +0 and -0 as equal; NaN against NaN has to be let
// through by hand because NaN never equals itself.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
// NaN fails both comparisons and comes out unchanged, whereas infinities land on a bound. Callers
// that must give NaN a meaning test isfinite first or use a comparison that NaN fails.
double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Equal temperament around note 69 at 440 Hz: note 81 gives 880, note 57 gives 220. Fractional
// notes work too.
double hz_of(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
double wrap01(double x) { return x - std::floor(x); }
double pick_rate(Dice& d) { return kRates[d.below(static_cast<int>(std::size(kRates)))]; }
// Steps the caller's state in place and also returns it. The arithmetic is unsigned 32-bit and
// wraps by definition, so a different integer width would change the noise sequence.
std::uint32_t lcg(std::uint32_t& s) { return s = s * 1664525u + 1013904223u; }
// Takes the top 24 bits, which a double holds exactly. State 0 gives -1, 0x80000000 gives 0, and
// the largest state stays just below 1.
double white_of(std::uint32_t s) { return 2.0 * static_cast<double>(s >> 8) / 16777216.0 - 1.0; }
double sample_of(double y) { return clampd(y, -1.0, 1.0); }

// --- The keyboard voices' envelope: linear attack, endless decay to the sustain, release. -----------

double env_step(Envelope& e) {
  if (e.stage == kEnvelopeIdle) return e.level = 0.0;
  // The counter moves before it is read, so the first sample of a stage uses 1, not 0. An attack
  // of 4 samples from zero gives 0.25, 0.5, 0.75, 1.
  ++e.counter;
  const double c = static_cast<double>(e.counter);
  if (e.stage == kEnvelopeAttack) {
    // Testing this before the division below means an attack of 0 samples reaches 1 on its first
    // sample and is never divided by.
    if (e.counter >= e.attack_samples) {
      // The peak sample itself returns 1; the counter restarts so that the decay's first sample
      // again counts as 1.
      e.stage = kEnvelopeDecay, e.counter = 0;
      return e.level = 1.0;
    }
    return e.level = e.attack_start + (c / static_cast<double>(e.attack_samples)) * (1.0 - e.attack_start);
  }
  // There is no exit from this stage except a release or a new strike. A decay_tau of 0 gives
  // exp(-infinity) = 0, so the level drops straight to the sustain; the counter is at least 1
  // here, so 0/0 can't arise.
  if (e.stage == kEnvelopeDecay)
    return e.level = e.sustain + (1.0 - e.sustain) * std::exp(-c / e.decay_tau);
  // Without release_set, or with a zero tau, the release is silent from its first sample. The
  // stage is left at release afterwards; this function does not turn it back to idle.
  const double tau = e.release_set == 1 ? e.release_tau : 0.0;
  return e.level = tau > 0.0 ? e.release_start * std::exp(-c / tau) : 0.0;
}
void env_release(Envelope& e) {
  // With a release time set, any sounding stage falls from the level it had reached, including a
  // release already running, which starts again from its present level without a jump. An idle
  // envelope stays idle, so a late release cannot wake it.
  if (e.release_set == 1) {
    if (e.stage == kEnvelopeIdle) return;
    e.stage = kEnvelopeRelease, e.counter = 0, e.release_start = std::max(e.level, 0.0);
  } else if (e.stage == kEnvelopeAttack) {
    // With no release set, letting go merely ends the attack. The decay law then counts from 1,
    // whatever level the attack had reached, and a note already decaying is left as it is.
    e.stage = kEnvelopeDecay, e.counter = 0;
  }
}
// Zero, negative, NaN and infinite times give 0, which the envelope reads as an immediate drop. At
// 48000 Hz, 0.1 s gives 4800 / ln 10, about 2084.6, so the level is a tenth after 4800 samples. A
// huge but finite time passes the test and gives a level that hardly moves.
double tau_of(double seconds, double rate) { return seconds > 0.0 && std::isfinite(seconds) ? rate * seconds / kLn10 : 0.0; }
// A random envelope as a note might have left it.
Envelope random_envelope(Dice& d, double rate) {
  Envelope e;
  // The unset case is drawn as well because env_release and the release stage both branch on it.
  e.release_set = d.chance(85) ? 1 : 0;
  e.release_tau = d.chance(10) ? 0.0 : tau_of(d.uniform(0.001, 1.5), rate);
  // A fifth of the draws have no attack, which takes the path where the first sample is already
  // the peak.
  e.attack_samples = d.chance(20) ? 0 : static_cast<std::uint64_t>(std::round(rate * d.uniform(0.0005, 0.05)));
  e.decay_tau = d.chance(10) ? 0.0 : tau_of(d.uniform(0.002, 1.0), rate);
  e.sustain = d.uniform(0.0, 1.0);
  e.attack_start = d.chance(50) ? 0.0 : d.uniform(0.0, 1.0);
  // Notes begin idle or in attack; decay and release are reached by rendering and releasing, so
  // the counters and levels in those stages come from real steps.
  e.stage = d.chance(10) ? kEnvelopeIdle : kEnvelopeAttack;
  return e;
}

// Compares one block sample for sample; false (after a failure naming where) on the first mismatch.
bool same_block(const std::vector<float>& got, const std::vector<float>& want, const std::string& where) {
  // Stops at the shorter of the two lengths, so callers must make both blocks the same size or
  // check the sizes themselves.
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (!same(got[i], want[i])) {
      // ADD_FAILURE records the mismatch but lets the test run on; the false returned here is what
      // makes callers stop before later blocks repeat the same divergence.
      ADD_FAILURE() << where << " sample " << i << ": " << got[i] << " vs " << want[i];
      return false;
    }
  return true;
}

// How many samples of a block are heard (a probe that compares only silence proves nothing).
std::size_t heard_in(const std::vector<float>& s) {
  // The threshold is one thousandth of full scale. Samples at or below it, and NaN, do not count
  // as heard.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float x) { return std::fabs(x) > 1e-3f; }));
}

// A control's value as the voices read it (a key the design lacks reads 0).
struct Values {
  // The voice is given this same array through data() and the model reads it by key, so one set()
  // changes both sides at once. Both take a change at the start of the next block.
  HandValues hand;
  double operator()(std::string_view key) const {
    const ControlIndex i = hand.table.index_of(key);
    return hand.values[i.value];
  }
};

// --- Varnik: twenty-four partials. ------------------------------------------------------------------

struct VarnikPlain {
  // Phases are in turns from 0 to 1, without the phase controls' offset. That offset is added when
  // the sine is read, so moving a phase control shifts a partial without disturbing its running
  // phase.
  std::array<double, 24> phase{};
  double peak = 0.0, frequency = 0.0;
  std::uint64_t age = 0, clips = 0;
  Envelope env;
};

// Works out pitch, amplitudes and gain once from the controls, then runs the samples with those
// figures fixed. Phases, age, clip count and envelope carry over from block to block in m; the
// peak covers the latest block alone.
void varnik_plain(VarnikPlain& m, const Values& c, double note, double velocity, double rate, std::vector<float>& out) {
  // Non-finite sustain counts as 0. The clamp alone would pass NaN on and turn +infinity into 1.
  m.env.sustain = std::isfinite(c("sustain")) ? clampd(c("sustain"), 0.0, 1.0) : 0.0;
  m.env.release_tau = tau_of(c("release"), rate);
  const double f = hz_of(note) * std::exp2(c("detune") / 1200.0);
  m.frequency = f;
  std::array<double, 24> level{}, start{}, a{};
  bool all_nothing = true;
  for (int n = 1; n <= 24; ++n) {
    // Levels out of range are held: 130 counts as 1 and -20 as 0.
    level[n - 1] = clampd(c("partial_" + std::to_string(n)) / 100.0, 0.0, 1.0);
    // Degrees become turns and wrap, so 90 gives 0.25 and -90 gives 0.75.
    start[n - 1] = wrap01(c("phase_" + std::to_string(n)) / 360.0);
    all_nothing = all_nothing && level[n - 1] == 0.0;
  }
  const double volume = c("out_volume");
  // Silence has its own flag because it changes what advances, not just the output: see the sample
  // loop, where the phases stand still.
  const bool silent = volume <= -59.999 || std::pow(10.0, volume / 20.0) == 0.0 || all_nothing;
  double sum = 0.0;
  for (int n = 1; n <= 24; ++n) {
    const double dn = n;
    // Partials above 0.45 of the rate keep amplitude 0 and stay out of the sum, so they don't pull
    // the others down. At 8000 Hz the limit is 3600 Hz: for a 440 Hz note the eighth partial at
    // 3520 sounds and the ninth at 3960 does not.
    if (f * dn > 0.45 * rate) continue;
    // Positive odd_even thins the even partials and negative the odd ones; 50 halves them and 100
    // removes them. Past 100 the factor 1 - cut below turns negative.
    const double cut = n % 2 == 0 ? std::max(c("odd_even") / 100.0, 0.0) : std::max(-c("odd_even") / 100.0, 0.0);
    // Tilt is a power of the partial's number: -100 gives 1/n, 0 leaves levels alone, 100 gives n.
    // Pressure leaves the first partial untouched and grows in a straight line to its full effect
    // on the 24th.
    a[n - 1] = level[n - 1] * std::pow(dn, c("tilt") / 100.0) * (1.0 - cut) *
               ((c("pressure_sens") / 100.0) * c("pressure_in") * (dn - 1.0) / 23.0 + 1.0);
    sum += a[n - 1];
  }
  // Sensitivity blends between full level and the velocity: at 50 percent a velocity of 0.5 gives
  // 0.5 + 0.5 * 0.5 = 0.75.
  const double v = clampd(c("velocity_sens") / 100.0, 0.0, 1.0), k = clampd(velocity, 0.0, 1.0);
  const double out_gain = volume <= -59.999 ? 0.0 : std::pow(10.0, volume / 20.0) * 0.4;
  // The divisor never goes below 1, so a single quiet partial is not made louder, while two at
  // full level are each halved. At 0 dB the output gain is 0.4.
  const double gain = ((1.0 - v) + v * k) * out_gain / std::max(sum, 1.0);
  double peak = 0.0;
  for (float& o : out) {
    ++m.age;
    const double e = env_step(m.env);
    // A silent block still moves the age and the envelope but not the phases, so partials resume
    // where they stopped when sound returns.
    if (silent) {
      o = 0.0f;
      continue;
    }
    double s = 0.0;
    // Partials with zero or negative amplitude are skipped, though a negative one has already
    // lowered the sum used for the gain. The rest are added from the lowest up; the order of
    // floating-point additions affects the last bits.
    for (std::size_t n = 0; n < 24; ++n)
      if (a[n] > 0.0) s += a[n] * std::sin(kTau * (m.phase[n] + start[n]));
    // Phases move after the sines are read, so the first sample sounds at the start offsets.
    // Partials skipped for their amplitude or frequency advance too and stay in step with the
    // others.
    for (std::size_t n = 0; n < 24; ++n) m.phase[n] = wrap01(m.phase[n] + f * static_cast<double>(n + 1) / rate);
    const double y = e * gain * s;
    // Clips are counted on the value before it is limited; a result of exactly 1 is not a clip.
    if (std::fabs(y) > 1.0) ++m.clips;
    o = static_cast<float>(sample_of(y));
    // Peak is taken after limiting and rounding to float, so it measures what the block actually
    // put out.
    peak = std::max(peak, std::fabs(static_cast<double>(o)));
  }
  m.peak = peak;
}

void draw_varnik(Dice& d, HandValues& h) {
  for (int n = 1; n <= 24; ++n) {
    // The range runs past 0 to 100 on both sides, so the level clamp is exercised as well as plain
    // levels.
    h.set("partial_" + std::to_string(n), d.chance(35) ? 0.0 : d.uniform(-20.0, 130.0));
    h.set("phase_" + std::to_string(n), d.uniform(-720.0, 720.0));
  }
  h.set("tilt", d.uniform(-150.0, 150.0)).set("odd_even", d.chance(15) ? (d.chance(50) ? 100.0 : -100.0) : d.uniform(-150.0, 150.0));
  h.set("pressure_sens", d.uniform(-100.0, 200.0)).set("pressure_in", d.uniform(-0.5, 1.5));
  h.set("velocity_sens", d.uniform(-50.0, 150.0)).set("detune", d.uniform(-100.0, 100.0));
  // Both special volumes lie below the -59.999 threshold and must silence the voice; -59.9995
  // checks that this happens at the threshold and not just at -60.
  h.set("out_volume", d.chance(10) ? -60.0 : (d.chance(5) ? -59.9995 : d.uniform(-40.0, 20.0)));
  // Releases of 0 and -1 both become a tau of 0, which ends the note on its first released sample.
  h.set("sustain", d.uniform(-0.5, 1.5)).set("release", d.chance(10) ? (d.chance(50) ? 0.0 : -1.0) : d.uniform(0.001, 2.0));
}

TEST(VarnikGorrinOvriskProbe, VarnikVoiceSumsItsPartialsInBits) {
  KeyboardRig rig("varnik");
  const VarnikKeys keys = varnik_keys(rig.e.instance);
  ASSERT_TRUE(keys.has_oscillator);
  const std::uint64_t seed = seed_of(0x1);
  Dice d{seed};
  std::size_t heard = 0, clipped = 0, frames = 0;
  for (int round = 0; round < rounds(64); ++round) {
    Values c{HandValues(rig.e)};
    draw_varnik(d, c.hand);
    if (round % 4 == 0) {  // a lone loud partial at a volume past the control's top: it clips
      for (int n = 2; n <= 24; ++n) c.hand.set("partial_" + std::to_string(n), 0.0);
      // At 20 dB the gain is 10 * 0.4 = 4, so the lone partial passes 1 unless odd_even has cut it
      // or the envelope is low. Tilt and pressure have no effect on partial 1.
      c.hand.set("partial_1", 100.0).set("out_volume", 20.0).set("velocity_sens", 0.0).set("sustain", 1.0);
    }
    const double rate = pick_rate(d);
    VoiceRecord v;
    v.model_state = std::make_unique<VarnikPartialState>();
    v.sample_rate = rate;
    // The high notes test the frequency limit. Near note 140 the fundamental is about 26600 Hz, so
    // at 48000 Hz no partial fits under 21600 and the sum is 0 without the silent flag being set.
    v.note = d.chance(15) ? d.uniform(100.0, 140.0) : d.uniform(0.0, 100.0);
    v.velocity_scale = d.uniform(-0.2, 1.2);
    v.envelope = random_envelope(d, rate);
    VarnikPlain m;
    // Copied before anything is rendered, so voice and model start from the same envelope and
    // afterwards advance separately.
    m.env = v.envelope;
    for (std::size_t step = 0; step < 8; ++step) {
      const std::string where = probe_where(seed, round, step);
      if (d.chance(30)) draw_varnik(d, c.hand);
      // Both envelopes must be released between the same two blocks; a release on one side alone
      // would read as a mismatch in the voice.
      if (d.chance(20)) envelope_release(v.envelope), env_release(m.env);
      // The length can be 0, so empty blocks are rendered too and must leave counters and phases
      // unchanged.
      std::vector<float> got(static_cast<std::size_t>(d.below(400))), want(got.size());
      varnik_render_voice(keys, c.hand.data(), v, got);
      varnik_plain(m, c, v.note, v.velocity_scale, rate, want);
      if (!same_block(got, want, where)) return;
      heard += heard_in(got), clipped += v.clip_count > 0 ? 1 : 0, frames += got.size();
      const auto& s = static_cast<const VarnikPartialState&>(*v.model_state);
      // State is compared after the block as well as samples, which catches a drift in a phase or
      // counter before it becomes audible, for instance while the voice is silent.
      ASSERT_EQ(v.sample_counter, m.age) << where;
      ASSERT_EQ(v.clip_count, m.clips) << where;
      ASSERT_EQ(v.target_hz, m.frequency) << where;
      ASSERT_EQ(s.phase, m.phase) << where;
      // The peak is the one figure compared with a tolerance here; the others must match exactly.
      ASSERT_NEAR(s.peak, m.peak, 1e-7) << where;
      ASSERT_EQ(v.envelope.level, m.env.level) << where;
    }
  }
  // At least one sample in twenty must be audible, otherwise matching blocks of zeros could carry
  // the test.
  EXPECT_GT(heard, frames / 20) << "the probe compared mostly silence: " << heard << " of " << frames;
  EXPECT_GT(clipped, 0u) << "no voice clipped";
}

// --- Ovrisk: the morphing oscillator, drum, tape, echo and rear patch. ------------------------------

struct OvriskPlain {
  std::vector<float> line;
  std::size_t index = 0;
  double osc = 0.0, saw2 = 0.0, lfo = 0.0, wow = 0.0, flutter = 0.0, last = 0.0, target = 0.0;
  // hits counts samples since the last strike and drives the drum's pitch and level falls; count
  // is the voice's whole age and is not reset by a re-strike.
  std::uint64_t hits = 0, count = 0, clips = 0;
  std::uint32_t noise = 0;
  bool restrike = false, latch = false, held = true;
  Envelope env;
  FourPoleFilter filter;
};

// The steps used here are not negative, so a test for reaching 1 is enough.
double advance(double phase, double step) {
  const double p = phase + step;
  return p >= 1.0 ? wrap01(p) : p;
}

void ovrisk_plain(OvriskPlain& m, const Values& c, double note, double rate, std::vector<float>& out) {
  // The restrike flag is used up once, at the start of a block. It restarts the strike clock but
  // leaves the envelope, phases and echo line running.
  if (m.count == 0 || m.restrike) m.hits = 0, m.restrike = false;
  // The latch lets go when hold falls below 0.5; writing the test as a negated comparison makes
  // NaN count as off. The envelope is released here under its previous release_set. If that was 0
  // an attack just moves to decay, and the check on held further down then releases it.
  if (m.latch && !(c("hold") >= 0.5)) {
    m.latch = false, m.held = false;
    env_release(m.env);
  }
  const double position = clampd(std::round(c("mode")), 0.0, 3.0);
  // A NaN mode fails the comparison and becomes 0, so NaN is never cast to int, which would be
  // undefined. Drawn values round first: -0.7 ends at 0, 2.6 at 3, and 3.7 at the top position 3.
  const int mode = position > 0.0 ? static_cast<int>(position) : 0;
  const double shape = clampd(c("shape"), 0.0, 1.0), depth = clampd(c("mod"), 0.0, 1.0);
  // Exponential control from 2 ms to 4 s; the middle gives about 89 ms.
  const double env_time = 0.002 * std::pow(2000.0, clampd(c("env"), 0.0, 1.0));
  // Runs from 20 Hz to 20 kHz, with the middle at about 632 Hz.
  const double filter_hz = 20.0 * std::pow(1000.0, clampd(c("filter"), 0.0, 1.0));
  // Mode 3 takes the echo out of the output, but the line goes on being written below, so the
  // repeats are there if the mode changes.
  const double fx = mode == 3 ? 0.0 : clampd(c("fx"), 0.0, 1.0);
  const double volume = clampd(c("volume"), 0.0, 1.0), speed = clampd(c("tape_speed"), 0.0, 1.0);
  const double up = c("oct_up") >= 0.5 ? 1.0 : 0.0, down = c("oct_down") >= 0.5 ? 1.0 : 0.0;
  // Tape speed 0.5 is neutral and its ends are an octave down and up. With speed 1 and oct_up on,
  // the pitch is four times the note's; oct_up and oct_down together cancel out.
  m.target = hz_of(note) * std::exp2(2.0 * (speed - 0.5) + up - down + c("tuning") / 1200.0);
  // With sustain at 1 the decay law gives 1 throughout, so a held note stays at full level until
  // released.
  m.env.sustain = 1.0;
  // Mode 1 keeps a release of at least 50 ms however short the env control is.
  m.env.release_tau = tau_of(mode == 1 ? std::max(env_time, 0.05) : env_time, rate);
  m.env.release_set = 1;
  // Releases a voice that is no longer held but still in attack or decay. Leaving out the release
  // stage matters: this runs once a block and would otherwise restart the release each time.
  if (!m.held && (m.env.stage == kEnvelopeAttack || m.env.stage == kEnvelopeDecay)) env_release(m.env);
  const bool patched = c("ext_patch") >= 0.5;
  // Nothing is fed back unless the patch is on. The mic's gain of 6 wins over the line's 1 when
  // both are set, and with neither the gain stays 0.
  const double g = !patched ? 0.0 : (c("mic") >= 0.5 ? 6.0 : (c("line") >= 0.5 ? 1.0 : 0.0));
  const bool lower = shape <= 0.5;
  const std::uint64_t wave_a = lower ? 0 : 3, wave_b = lower ? 3 : 4;
  // Shape crossfades wave 0 into 3 over its lower half and 3 into 4 over its upper half. At 0.25
  // and 0.75 the two shares are equal; at 0.5 wave 3 sounds alone from either side, so the morph
  // has no step.
  const double share_b = lower ? 2.0 * shape : 2.0 * (shape - 0.5), share_a = 1.0 - share_b;
  // The second oscillator is absent up to shape 0.5 and then grows to a weight of 0.5 at shape 1.
  const double second = std::max(2.0 * shape - 1.0, 0.0) / 2.0;
  for (float& o : out) {
    ++m.count;
    // The clock is read before it moves, so the strike's first sample has t = 0 and gets the full
    // pitch and level.
    const double t = static_cast<double>(m.hits++) / rate;
    // This phase moves before it is read, unlike the oscillators' phases below. Swapping the order
    // would shift the modulation by a sample and break the match.
    m.lfo = advance(m.lfo, 5.5 / rate);
    const double mm = depth * std::sin(kTau * m.lfo);
    double cents = 30.0 * mm, p = 1.0;
    if (mode == 2) {
      m.wow = advance(m.wow, 0.6 / rate), m.flutter = advance(m.flutter, 7.0 / rate);
      cents += 8.0 * std::sin(kTau * m.wow) + 3.0 * std::sin(kTau * m.flutter);
    } else if (mode == 1) {
      // A strike starts at eight times the target pitch and falls towards it: after 30 ms the
      // factor is about 3.58.
      p = 1.0 + 7.0 * std::exp(-t / 0.03);
    }
    // The step is held to half a cycle per sample, so even the raised drum pitch or a high note at
    // 8 kHz stays at or below half the rate.
    const double inc = clampd(p * m.target * std::exp2(cents / 1200.0) / rate, 0.0, 0.5);
    double x = share_a * engine_polyblep_step(wave_a, m.osc, inc) + share_b * engine_polyblep_step(wave_b, m.osc, inc);
    m.osc = advance(m.osc, inc);
    if (second > 0.0) {
      // Runs about 0.4 percent fast, so the two beat slowly: against 440 Hz it sits near 441.8.
      // Its phase moves only while it is heard and keeps its place otherwise.
      const double inc2 = clampd(inc * 1.004051543955916, 0.0, 0.5);
      // Dividing by the total weight keeps the level steady as the second oscillator comes in.
      x = (x + second * engine_polyblep_step(3, m.saw2, inc2)) / (1.0 + second);
      m.saw2 = advance(m.saw2, inc2);
    }
    // The noise state advances in mode 1 alone, even at shape 0 where none of it is heard.
    // Stepping it in other modes would change the later sequence.
    if (mode == 1) x = (1.0 - 0.6 * shape) * x + 0.6 * shape * white_of(lcg(m.noise));
    const double cutoff = clampd(filter_hz * std::exp2(2.0 * mm), 20.0, 0.45 * rate);
    // The patch feeds back the previous sample's limited output. The tanh keeps the filter's input
    // within ±1 even at the gain of 6.
    if (g > 0.0) x = std::tanh(x + g * m.last);
    const double y = engine_resonance_law(m.filter, x, cutoff, 0.15, rate);
    const double e = env_step(m.env);
    // Mode 1 adds its own fall from the strike on top of the envelope, with a time constant of at
    // least 10 ms, so a held drum still dies away and a re-strike brings it back.
    double level = mode == 1 ? y * volume * e * std::exp(-t / std::max(env_time, 0.01)) * 0.8 : y * volume * e * 0.8;
    // Mode 2 saturates while leaving a level of 1 at 1; quieter levels come up, 0.5 to about 0.76.
    if (mode == 2) level = std::tanh(1.8 * level) / 0.9468060128462683;
    // Reading the slot before overwriting it makes the delay the whole length of the line. A lone
    // hit comes back at its own level, then at 0.45, then 0.2025, before fx scales it.
    const double echo = m.line[m.index];
    // The line stores floats, so the echo is rounded on its way in. A line of doubles would no
    // longer match in bits.
    m.line[m.index] = static_cast<float>(level + 0.45 * echo);
    m.index = (m.index + 1) % m.line.size();
    const double result = level + fx * echo;
    if (std::fabs(result) > 1.0) ++m.clips;
    // Kept as a double for the patch's feedback; the output sample is the rounded copy.
    m.last = sample_of(result);
    o = static_cast<float>(m.last);
  }
}

void draw_ovrisk(Dice& d, HandValues& h) {
  // Shape lands on exactly 0, 0.5 or 1 now and then, the points where the crossfade changes halves
  // or ends.
  h.set("mode", d.uniform(-0.7, 3.7)).set("shape", d.chance(15) ? 0.5 * d.below(3) : d.uniform(-0.2, 1.2));
  h.set("mod", d.uniform(-0.2, 1.2)).set("env", d.uniform(-0.2, 1.2)).set("filter", d.uniform(-0.1, 1.1));
  h.set("fx", d.uniform(-0.2, 1.2)).set("volume", d.chance(20) ? 4.0 : d.uniform(-0.2, 1.2)).set("tape_speed", d.uniform(-0.2, 1.2));
  // Values of 0.5 and 0.49 sit on either side of the switch threshold, so oct_down checks that 0.5
  // itself counts as on.
  h.set("oct_up", d.chance(30) ? 1.0 : 0.0).set("oct_down", d.chance(30) ? 0.5 : 0.49).set("tuning", d.uniform(-100.0, 100.0));
  h.set("ext_patch", d.chance(30) ? 1.0 : 0.0).set("mic", d.chance(40) ? 1.0 : 0.0).set("line", d.chance(50) ? 1.0 : 0.0);
  h.set("hold", d.chance(50) ? 1.0 : 0.0);
}

TEST(VarnikGorrinOvriskProbe, OvriskVoiceFollowsItsModesEchoAndPatchInBits) {
  KeyboardRig rig("ovrisk");
  const OvriskKeys keys = ovrisk_keys(rig.e.instance);
  const std::uint64_t seed = seed_of(0x2);
  Dice d{seed};
  std::size_t heard = 0, clipped = 0, frames = 0;
  for (int round = 0; round < rounds(20); ++round) {
    Values c{HandValues(rig.e)};
    draw_ovrisk(d, c.hand);
    const double rate = pick_rate(d);
    VoiceRecord v;
    auto state = std::make_unique<OvriskVoiceState>(rate);
    state->start(0.0, rate);
    v.model_state = std::move(state);
    v.sample_rate = rate;
    v.note = d.uniform(20.0, 110.0);
    v.noise_seed = static_cast<std::uint32_t>(d.next());
    v.envelope = random_envelope(d, rate);
    OvriskPlain m;
    // Rates below 8000 Hz use the length for 8000, which is 2640 samples; 44100 Hz gives 14553.
    // The length decides the echo's delay, so it must match the voice's exactly.
    m.line.assign(static_cast<std::size_t>(std::max(std::round(0.33 * std::max(rate, 8000.0)), 1.0)), 0.0f);
    m.noise = v.noise_seed;
    m.env = v.envelope;
    auto& s = static_cast<OvriskVoiceState&>(*v.model_state);
    // Checked before rendering, since the index comparison below means nothing if the two rings
    // differ in length.
    ASSERT_EQ(s.echo_line.size(), m.line.size());
    for (std::size_t step = 0; step < 10; ++step) {
      const std::string where = probe_where(seed, round, step);
      if (d.chance(30)) draw_ovrisk(d, c.hand);
      if (d.chance(15)) s.restrike = m.restrike = true;
      // Arming the latch does nothing by itself: the note is let go at the start of a block where
      // hold reads below 0.5, perhaps several steps later.
      if (d.chance(15)) s.hold_latch = m.latch = true;
      if (d.chance(10)) envelope_release(v.envelope), env_release(m.env);
      // Blocks long enough now and then for the echo to come round.
      std::vector<float> got(static_cast<std::size_t>(d.chance(10) ? d.below(static_cast<int>(rate * 0.4)) : d.below(600))),
          want(got.size());
      ovrisk_voice_render(keys, c.hand.data(), v, got);
      ovrisk_plain(m, c, v.note, rate, want);
      if (!same_block(got, want, where)) return;
      heard += heard_in(got), clipped += v.clip_count > 0 ? 1 : 0, frames += got.size();
      ASSERT_EQ(v.sample_counter, m.count) << where;
      ASSERT_EQ(v.clip_count, m.clips) << where;
      ASSERT_EQ(v.target_hz, m.target) << where;
      ASSERT_EQ(v.held, m.held) << where;
      ASSERT_EQ(s.hold_latch, m.latch) << where;
      ASSERT_EQ(s.hit_samples, m.hits) << where;
      ASSERT_EQ(s.echo_index, m.index) << where;
      ASSERT_EQ(s.last_output, m.last) << where;
      ASSERT_EQ(v.envelope.release_tau, m.env.release_tau) << where;
      ASSERT_EQ(v.envelope.stage, m.env.stage) << where;
    }
  }
  EXPECT_GT(heard, frames / 20) << "the probe compared mostly silence: " << heard << " of " << frames;
  EXPECT_GT(clipped, 0u) << "no voice clipped";
}

// --- Gorrin: ramp, pulse, sub, noise, high-pass, low-pass, LFO and amplifier. ----------------------

struct GorrinPlain {
  double osc = 0.0, lfo = 0.0, hold = 0.0, gate = 0.0, peak = 0.0, highpass = 0.0, gain = 0.0;
  double current = 0.0, target = 0.0, glide = 0.0;
  // Starting at 4 puts the three sub patterns at their high first step and lets the blend look
  // back to cycle 3 without going below zero.
  std::uint64_t cycles = 4, count = 0, clips = 0;
  // The sample-and-hold has its own generator with a fixed start, separate from the noise source,
  // whose seed comes from the voice. LFO cycles therefore don't disturb the noise.
  std::uint32_t hold_state = 0x1f2e3d4cu, noise = 0;
  bool held = true, gliding = false;
  Envelope env;
  FourPoleFilter filter;
};

double sub_level(int mode, std::uint64_t c) {
  // Mode 0 flips each cycle, an octave below the oscillator. Mode 1 holds two cycles high and two
  // low, two octaves below. Mode 2 is high for one cycle in four, and its low value of -1/3 makes
  // the average zero.
  if (mode == 0) return c % 2 == 0 ? 1.0 : -1.0;
  if (mode == 1) return (c & 2u) == 0 ? 1.0 : -1.0;
  return c % 4 == 0 ? 1.0 : -1.0 / 3.0;
}
int position(double v, double hi) {
  // Rounds to the nearest switch position and holds it in range: with hi = 2, -0.6 gives 0 and 2.6
  // gives 2. NaN fails the next line's test and also gives 0, which keeps the cast defined.
  const double r = clampd(std::round(v), 0.0, hi);
  return r > 0.0 ? static_cast<int>(r) : 0;
}
double taper(std::uint8_t kind, double v) {
  // Kind 255 hands the value on untouched, so it is neither clamped nor tested for NaN here.
  if (kind == 255) return v;
  const double x = std::isfinite(v) ? clampd(v, 0.0, 1.0) : 0.0;
  // Both curves run from 0 to 1. At the middle, kind 1 gives 9/99, about 0.09, and kind 2 is its
  // mirror at about 0.91. Kinds not listed are linear.
  if (kind == 1) return (std::pow(10.0, 2.0 * x) - 1.0) / 99.0;
  if (kind == 2) return 1.0 - (std::pow(10.0, 2.0 * (1.0 - x)) - 1.0) / 99.0;
  return x;
}
double gorrin_hz(const Values& c, const GorrinControlSurface& surface, double note) {
  // Surface entries 0 to 3 are octave shifts for vco_range and 4 to 6 for transpose. Bend is held
  // to ±1 before its depth in semitones is applied, so a full bend at depth 2 adds 200 cents.
  return c("reference_pitch") *
         std::exp2(surface[position(c("vco_range"), 3.0)] + surface[4 + position(c("transpose"), 2.0)] + (note - 69.0) / 12.0) *
         std::exp2((c("tuning") + clampd(c("bend"), -1.0, 1.0) * c("bend_pitch_depth") * 100.0) / 1200.0);
}

// Renders up to out.size() samples; returns how many and the event it stopped on (2: none).
std::pair<std::size_t, int> gorrin_plain(GorrinPlain& m, const Values& c, const GorrinKeys& k,
                                         const GorrinControlSurface& surface, const AgeingFigures& age, double note,
                                         double rate, std::vector<float>& out, bool stop) {
  const double saw = clampd(c("saw_level"), 0.0, 1.0), pulse_level = clampd(c("pulse_level"), 0.0, 1.0);
  const double sub_share = clampd(c("sub_level"), 0.0, 1.0), noise_level = clampd(c("noise_level"), 0.0, 1.0);
  // Tests the raw controls, and NaN counts as not above zero. A voice is silent with no source up
  // or with no volume.
  const bool silent = !(c("saw_level") > 0.0 || c("pulse_level") > 0.0 || c("sub_level") > 0.0 || c("noise_level") > 0.0) ||
                      !(c("volume") > 0.0);
  m.env.sustain = std::isfinite(c("sustain")) ? clampd(c("sustain"), 0.0, 1.0) : 0.0;
  m.env.release_tau = tau_of(c("release"), rate);
  m.target = gorrin_hz(c, surface, note) * std::exp2(age.pitch_offset_cents / 1200.0);
  // Keeps the mix from growing with the number of sources: one at full level gets 0.7, four get
  // 0.175 each. Totals below 1 are not raised.
  const double normaliser = 0.7 / std::max(saw + pulse_level + sub_share + noise_level, 1.0);
  const double resonance = taper(k.resonance.taper, c("resonance")) * (1.0 - age.resonance_skew);
  // Coefficient of a one-pole low-pass; subtracting that low-pass from the signal in the loop
  // makes the high-pass. The cutoff is held to at least 1 Hz.
  const double a = std::exp(-kTau * std::max(c("hpf_cut"), 1.0) / rate);
  // Note 60 is the pivot: with full tracking, note 72 opens the filter by one octave and note 48
  // closes it by one.
  const double key_octaves = (note - 60.0) * clampd(c("filter_key"), 0.0, 1.0) / 12.0;
  const double env_octaves = 5.0 * clampd(taper(k.env_mod.taper, c("env_mod")), 0.0, 1.0);
  // Smooths the gate over about 2 ms, so 1/16 a sample at 8000 Hz. Limiting it to 1 keeps the
  // smoothing from overshooting at very low rates.
  const double gate_k = 1.0 / std::max(0.002 * rate, 1.0);
  // A rate that is not above zero or not finite stops the LFO, so its phase stays a usable number.
  const double lfo_rate = c("lfo_rate") > 0.0 && std::isfinite(c("lfo_rate")) ? c("lfo_rate") : 0.0;
  const int sub_mode = position(c("sub_mode"), 2.0), source = position(c("pw_source"), 2.0);
  const int lfo_wave = position(c("lfo_wave"), 2.0);
  const double width = clampd(c("pulse_width"), 0.0, 0.5);
  const double lfo_pitch = clampd(c("lfo_pitch"), 0.0, 1.0), lfo_cutoff = clampd(c("lfo_cutoff"), 0.0, 1.0);
  const bool strikes = position(c("env_trigger"), 2.0) == 2, gate_mode = position(c("vca_mode"), 1.0) == 1;
  const double volume = clampd(c("volume"), 0.0, 1.0);
  m.peak = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The age before this sample, so the first is 0; wander and dropouts take their time from it,
    // and it runs through silent blocks as well.
    const double n = static_cast<double>(m.count++);
    const double old = m.lfo;
    m.lfo += lfo_rate / rate;
    int event = 2;
    if (m.lfo >= 1.0) {
      // The phase is wrapped with floor, so a huge rate still leaves it in range, at the cost of
      // one event for a step that may cover many cycles. A wrap excludes the half-way event on the
      // same sample.
      m.lfo = wrap01(m.lfo), event = 0;
      m.hold = white_of(lcg(m.hold_state));
    } else if (old < 0.5 && m.lfo >= 0.5) {
      event = 1;
    }
    // A held note's envelope restarts from zero at the LFO's wrap. This stands outside the silent
    // test, so a strike during silence waits for the sound to return.
    if (strikes && m.held && event == 0) m.env.stage = kEnvelopeAttack, m.env.counter = 0, m.env.attack_start = 0.0;
    double x = 0.0;
    // In silence the LFO, its events and the age go on, while the envelope, glide, gate, noise and
    // oscillator stand still. This differs from the Varnik, whose envelope runs on.
    if (!silent) {
      // The first wave is a triangle: -1 at phase 0, 0 at 0.25, 1 at 0.5. The second is a square,
      // and the third holds the random value drawn at the last wrap.
      const double wave = lfo_wave == 0 ? 1.0 - 4.0 * std::fabs(m.lfo - 0.5) : (lfo_wave == 1 ? (m.lfo < 0.5 ? 1.0 : -1.0) : m.hold);
      if (m.gliding) {
        // Glides move a fixed number of hertz per sample. On reaching or passing the target the
        // pitch takes its exact value, so no overshoot remains; a step pointing away from the
        // target ends at once.
        m.current += m.glide;
        if ((m.glide >= 0.0 && m.current >= m.target) || (m.glide < 0.0 && m.current <= m.target))
          m.current = m.target, m.gliding = false;
      } else {
        m.current = m.target;
      }
      // Noise advances on every sample that isn't silent, even at noise level 0, so the sequence
      // does not depend on that control.
      lcg(m.noise);
      const double env = env_step(m.env);
      m.gate += gate_k * ((m.held ? 1.0 : 0.0) - m.gate);
      double f = m.current;
      if (age.wander_depth_cents > 0.0)
        f *= std::exp2(age.wander_depth_cents * std::sin(kTau * age.wander_rate_hz * n / rate) / 1200.0);
      f *= std::exp2(lfo_pitch * wave * 100.0 / 1200.0);
      // The ceiling below half a cycle leaves room for the corrections around the wrap and means
      // one subtraction is enough to bring the phase back.
      const double dt = clampd(f / rate, 0.000001, 0.45);
      const double p = m.osc;
      const double ramp = 2.0 * p - 1.0 - blep_step(p, dt);
      // The width is moved by the LFO, fixed, or narrowed by the envelope. With width 0.5 and the
      // LFO at its top, this gives 0.95.
      double w = source == 0 ? width * (1.0 + 0.9 * wave) : (source == 1 ? width : width * (1.0 - 0.9 * env));
      // Widths past one half fold back, so 0.95 becomes 0.05; the next line keeps at least 0.02 so
      // the pulse does not vanish.
      if (w > 0.5) w = 1.0 - w;
      w = clampd(w, 0.02, 0.5);
      // The rising edge at the wrap and the falling edge at the width are smoothed separately; the
      // second phase is shifted so that it reaches 0 exactly where p meets w.
      double pulse = (p < w ? 1.0 : -1.0) + blep_step(p, dt) - blep_step(wrap01(p + 1.0 - w), dt);
      // Removes the average, 2w - 1, then scales the top back to 1. At a width of 0.25 the pulse
      // stands at 1 for a quarter of the cycle and at -1/3 for the rest.
      pulse = (pulse - (2.0 * w - 1.0)) / (2.0 * (1.0 - w));
      // The blend takes the step's size: halfway to the neighbouring cycle at the wrap.
      double sub = sub_level(sub_mode, m.cycles);
      if (p < dt) sub += -blep_step(p, dt) * (sub_level(sub_mode, m.cycles - 1) - sub) / 2.0;
      else if (p > 1.0 - dt) sub += blep_step(p, dt) * (sub_level(sub_mode, m.cycles + 1) - sub) / 2.0;
      m.osc = p + dt;
      // The cycle count moves with the wrap, after the sample is made, so the blends above see the
      // old cycle before the wrap and the new one after it.
      if (m.osc >= 1.0) m.osc -= 1.0, ++m.cycles;
      x = normaliser * (saw * ramp + pulse_level * pulse + sub_share * sub + noise_level * white_of(m.noise));
      m.highpass += (1.0 - a) * (x - m.highpass);
      x = x - m.highpass;
      // Envelope, key and LFO shifts are added in octaves before the exponential, then the result
      // is held between 10 Hz and 0.45 of the rate. The LFO reaches two octaves either way.
      const double cutoff =
          clampd(c("vcf_cut") * std::exp2(env_octaves * env + key_octaves + 2.0 * lfo_cutoff * wave), 10.0, 0.45 * rate);
      x = engine_resonance_law(m.filter, x, cutoff, resonance, rate);
      // The gate mode takes the smoothed gate for the amplifier, while the envelope can still move
      // the filter and pulse width.
      m.gain = volume * (gate_mode ? m.gate : env);
      // The bleed is added from the signal before the amplifier, so it stays audible when the gain
      // is closed.
      x = age.vca_bleed > 0.0 ? m.gain * x + age.vca_bleed * x : m.gain * x;
      // Each period begins with the dropout. Testing the length first avoids fmod by a period of 0
      // on an unworn voice.
      if (age.dropout_length_s > 0.0 && std::fmod(n / rate, age.dropout_period_s) < age.dropout_length_s) x = 0.0;
      if (std::fabs(x) > 1.0) ++m.clips;
      x = sample_of(x);
      m.peak = std::max(m.peak, std::fabs(static_cast<double>(static_cast<float>(x))));
    }
    out[i] = static_cast<float>(x);
    // The sample carrying the event is written and counted before stopping, so the next call
    // starts with the one after it. The rest of out is left as it was.
    if (stop && event != 2) return {i + 1, event};
  }
  return {out.size(), 2};
}

void draw_gorrin(Dice& d, HandValues& h) {
  for (const char* k : {"saw_level", "pulse_level", "sub_level", "noise_level"})
    h.set(k, d.chance(25) ? 0.0 : d.uniform(-0.2, 1.2));
  h.set("volume", d.chance(10) ? 0.0 : d.uniform(-0.1, 1.2)).set("sub_mode", d.uniform(-0.6, 2.6));
  h.set("pulse_width", d.uniform(-0.1, 0.7)).set("pw_source", d.uniform(-0.6, 2.6)).set("lfo_wave", d.uniform(-0.6, 2.6));
  h.set("lfo_rate", d.chance(10) ? -1.0 : d.uniform(0.0, 60.0)).set("lfo_pitch", d.uniform(-0.2, 1.2));
  h.set("lfo_cutoff", d.uniform(-0.2, 1.2)).set("env_trigger", d.uniform(-0.6, 2.6)).set("vca_mode", d.uniform(-0.6, 1.6));
  h.set("hpf_cut", d.uniform(-10.0, 800.0)).set("vcf_cut", d.uniform(20.0, 16000.0)).set("resonance", d.uniform(0.0, 1.0));
  h.set("env_mod", d.uniform(0.0, 1.0)).set("filter_key", d.uniform(-0.2, 1.2)).set("sustain", d.uniform(-0.3, 1.3));
  h.set("release", d.chance(10) ? 0.0 : d.uniform(0.001, 2.0)).set("tuning", d.uniform(-100.0, 100.0));
  h.set("bend", d.uniform(-1.5, 1.5)).set("bend_pitch_depth", d.uniform(0.0, 12.0)).set("vco_range", d.uniform(-0.6, 3.6));
  h.set("transpose", d.uniform(-0.6, 2.6)).set("reference_pitch", d.uniform(415.0, 466.0));
}

TEST(VarnikGorrinOvriskProbe, GorrinVoiceRendersItsSourcesFiltersAndLfoInBits) {
  KeyboardRig rig("gorrin");
  // The keys are held by reference, so the rig must outlive their use in this test.
  const GorrinKeys& keys = gorrin_engine_keys(rig.e);
  ASSERT_FALSE(keys.absence);
  ASSERT_TRUE(gorrin_surface(rig.e));
  const GorrinControlSurface surface = *gorrin_surface(rig.e);
  const std::uint64_t seed = seed_of(0x3);
  Dice d{seed};
  std::size_t heard = 0, clipped = 0, frames = 0;
  for (int round = 0; round < rounds(64); ++round) {
    Values c{HandValues(rig.e)};
    draw_gorrin(d, c.hand);
    const double rate = pick_rate(d);
    // Worn now and then: a pitch offset, wander, amplifier bleed, resonance skew and dropouts.
    VoiceAgeing age{};
    if (d.chance(50)) {
      age.pitch_offset_cents = d.uniform(-30.0, 30.0), age.resonance_skew = d.uniform(0.0, 0.3);
      age.wander_rate_hz = d.uniform(0.05, 5.0), age.wander_depth_cents = d.chance(70) ? d.uniform(0.0, 20.0) : 0.0;
      age.vca_bleed = d.chance(50) ? d.uniform(0.0, 0.05) : 0.0;
      // Periods of 5 to 200 ms are short enough for dropouts to recur within the blocks drawn
      // below.
      age.dropout_period_s = d.uniform(0.005, 0.2), age.dropout_length_s = d.chance(50) ? d.uniform(0.0, 0.004) : 0.0;
    }
    VoiceRecord v;
    auto state = std::make_unique<GorrinVoiceState>();
    state->surface = surface;
    v.model_state = std::move(state);
    v.sample_rate = rate;
    v.note = d.uniform(12.0, 108.0);
    v.noise_seed = static_cast<std::uint32_t>(d.next());
    v.envelope = random_envelope(d, rate);
    if (d.chance(50)) {  // a note's envelope as the Gorrin reads it, times as drawn (NaN and below 0 too)
      const double odd[] = {std::nan(""), -0.5, 0.0};
      for (const char* key : {"attack", "decay", "release", "sustain"})
        c.hand.set(key, d.chance(15) ? odd[d.below(3)] : d.uniform(0.0, key == std::string("sustain") ? 1.2 : 0.3));
      const double scale = d.uniform(0.1, 2.0);
      v.envelope = gorrin_read_adsr(keys, c.hand.data(), scale, rate);
      // The scale lengthens the decay alone: the attack and release in want are taken from their
      // controls unscaled.
      const double a = c("attack"), dk = rate * c("decay") * scale, sus = c("sustain");
      Envelope want;
      want.release_set = 1, want.stage = kEnvelopeAttack, want.release_tau = tau_of(c("release"), rate);
      want.attack_samples = a > 0.0 && std::isfinite(a) ? static_cast<std::uint64_t>(std::round(rate * a)) : 0;
      want.decay_tau = dk > 0.0 && std::isfinite(dk) ? dk / kLn10 : 0.0;
      want.sustain = std::isfinite(sus) ? clampd(sus, 0.0, 1.0) : 0.0;
      const Envelope& e = v.envelope;
      ASSERT_TRUE(e.release_set == want.release_set && e.stage == want.stage && e.release_tau == want.release_tau &&
                  e.attack_samples == want.attack_samples && e.decay_tau == want.decay_tau && e.sustain == want.sustain &&
                  e.counter == 0 && e.level == 0.0 && e.attack_start == 0.0 && e.release_start == 0.0)
          << probe_where(seed, round, 0) << " the note's envelope";
      // Replaces odd sustain and release values after the envelope check, because rendering reads
      // both controls again in each block.
      c.hand.set("sustain", d.uniform(0.0, 1.0)).set("release", d.uniform(0.001, 1.0));
    }
    v.current_hz = d.uniform(30.0, 3000.0);
    // Pitch, glide flag and step are drawn independently of the target, so glides that point away
    // from it or start past it are covered.
    v.gliding = d.chance(50);
    v.glide_step = d.uniform(-2.0, 2.0);
    GorrinPlain m;
    m.noise = v.noise_seed, m.env = v.envelope, m.current = v.current_hz, m.gliding = v.gliding, m.glide = v.glide_step;
    auto& s = static_cast<const GorrinVoiceState&>(*v.model_state);
    for (std::size_t step = 0; step < 10; ++step) {
      const std::string where = probe_where(seed, round, step);
      if (d.chance(30)) draw_gorrin(d, c.hand);
      if (d.chance(15)) {
        v.held = m.held = !v.held;
        // Letting go releases both envelopes, but pressing again just reopens the gate: no new
        // attack is started on either side.
        if (!v.held) envelope_release(v.envelope), env_release(m.env);
      }
      const bool stop = d.chance(50);
      std::vector<float> got(static_cast<std::size_t>(d.below(700))), want(got.size());
      const GorrinBlock b = gorrin_voice_render(keys, c.hand.data(), age, v, got, stop);
      const auto [n, event] = gorrin_plain(m, c, keys, surface, age, v.note, rate, want, stop);
      // Length and event are checked before the samples, since a voice that stopped elsewhere
      // would make the sample comparison meaningless.
      ASSERT_EQ(b.samples, n) << where;
      ASSERT_EQ(static_cast<int>(b.event), event) << where;
      // Cuts both blocks to the part rendered; beyond an early stop the buffers hold nothing to
      // compare.
      got.resize(n), want.resize(n);
      if (!same_block(got, want, where)) return;
      heard += heard_in(got), clipped += v.clip_count > 0 ? 1 : 0, frames += got.size();
      ASSERT_EQ(v.sample_counter, m.count) << where;
      ASSERT_EQ(v.clip_count, m.clips) << where;
      ASSERT_EQ(v.target_hz, m.target) << where;
      // The gliding pitch is compared as well as the target, because a glide can drift while its
      // output is still hard to tell apart.
      ASSERT_EQ(v.current_hz, m.current) << where;
      ASSERT_EQ(v.gliding, m.gliding) << where;
      ASSERT_EQ(v.highpass, m.highpass) << where;
      ASSERT_EQ(v.noise_seed, m.noise) << where;
      ASSERT_EQ(s.sub_cycles, m.cycles) << where;
      ASSERT_EQ(s.lfo_phase, m.lfo) << where;
      ASSERT_EQ(s.smoothed_gate, m.gate) << where;
      ASSERT_EQ(s.sample_hold, m.hold) << where;
      ASSERT_NEAR(s.peak, m.peak, 1e-7) << where;
      ASSERT_EQ(v.envelope.level, m.env.level) << where;
    }
  }
  EXPECT_GT(heard, frames / 20) << "the probe compared mostly silence: " << heard << " of " << frames;
  EXPECT_GT(clipped, 0u) << "no voice clipped";
}

// The Varnik through the engine: each key a voice record of the note and its envelope, released at
// its key's end; the newest key's voice first, then the earlier ones summed in f32 with the mix's
// clamp, each dropped once released and below 0.0001.
TEST(VarnikGorrinOvriskProbe, VarnikThroughTheEngineSumsItsKeysAsTheyPlay) {
  const std::uint64_t seed = seed_of(0x7);
  Dice d{seed};
  std::size_t heard = 0, frames = 0;
  struct Played {
    VarnikPlain m;
    double note = 0.0, velocity = 0.0;
    bool held = true;
  };
  for (int round = 0; round < rounds(4); ++round) {
    const double rate = pick_rate(d);
    KeyboardRig rig("varnik", rate);
    rig.set("voices", 8);
    for (int n = 1; n <= 24; ++n) rig.set("partial_" + std::to_string(n), d.chance(50) ? 0.0 : d.uniform(0.0, 100.0));
    rig.set_all({{"tilt", d.uniform(-100.0, 100.0)}, {"odd_even", d.uniform(-100.0, 100.0)}, {"detune", d.uniform(-50.0, 50.0)},
                 {"out_volume", d.uniform(-20.0, 0.0)}, {"attack", d.uniform(0.001, 0.05)}, {"decay", d.uniform(0.01, 1.0)},
                 {"sustain", d.uniform(0.0, 1.0)}, {"release", d.uniform(0.005, 0.1)}, {"velocity_sens", d.uniform(0.0, 100.0)}});
    Values c{HandValues(rig.e)};
    // Copies the panel after the knobs are set, so the model reads what the engine holds. No
    // control moves later in the round, so one copy serves.
    std::copy(rig.values(), rig.values() + c.hand.values.size(), c.hand.values.begin());
    std::vector<Played> keys;
    for (std::size_t step = 0; step < 16; ++step) {
      const std::string where = probe_where(seed, round, step);
      // At most three keys are tracked, counting released ones still fading, which keeps well
      // within the eight voices set above.
      if (keys.size() < 3 && d.chance(50)) {
        const double note = 36.0 + d.below(60);
        // A note still tracked is not struck again, so a note number names one entry and the
        // release below can't be ambiguous.
        if (std::none_of(keys.begin(), keys.end(), [&](const Played& k) { return k.note == note; })) {
          rig.on(note);
          ASSERT_NE(rig.e.voices.mono(), nullptr) << where;
          // The new key becomes the mono voice and the earlier ones are in the list, hence a list
          // as long as keys was before this one is added.
          ASSERT_EQ(rig.e.voices.list_size(), keys.size()) << where;
          const VoiceRecord& v = *rig.e.voices.mono();
          ASSERT_EQ(v.note, note) << where;
          Played k;
          // The envelope is copied from the engine right after the strike, before a block moves
          // it; from here the model runs on its own.
          k.m.env = v.envelope, k.note = note, k.velocity = v.velocity_scale;
          keys.push_back(k);
        }
      }
      if (!keys.empty() && d.chance(30)) {
        Played& k = keys[static_cast<std::size_t>(d.below(static_cast<int>(keys.size())))];
        if (k.held) rig.off(k.note), env_release(k.m.env), k.held = false;
      }
      std::vector<float> got(static_cast<std::size_t>(1 + d.below(1200))), want(got.size(), 0.0f), part(got.size());
      render_block(rig.e, got);
      // Order matters: the newest voice goes in first, and the sum is clamped after each further
      // voice, so adding them in another order could give different samples.
      if (!keys.empty()) varnik_plain(keys.back().m, c, keys.back().note, keys.back().velocity, rate, want);
      for (std::size_t j = 0; j + 1 < keys.size(); ++j) {
        varnik_plain(keys[j].m, c, keys[j].note, keys[j].velocity, rate, part);
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = std::clamp(want[i] + part[i], -1.0f, 1.0f);
      }
      // The newest key is left out even when it has faded, as it is the mono voice and not in the
      // list. Dropping comes after mixing, so a voice's last block is still heard.
      for (std::size_t j = 0; j + 1 < keys.size();)
        if (!keys[j].held && !(keys[j].m.env.level > 0.0001)) keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(j));
        else ++j;
      if (!same_block(got, want, where)) return;
      heard += heard_in(got), frames += got.size();
      ASSERT_EQ(rig.e.voices.list_size() + 1, std::max<std::size_t>(keys.size(), 1)) << where;
    }
  }
  EXPECT_GT(heard, frames / 20) << "the probe compared mostly silence: " << heard << " of " << frames;
}

// The Ovrisk's echo is a third of a second at whatever rate a note starts, also after the engine moved
// to a rate above the ones its voices were made for.
TEST(VarnikGorrinOvriskProbe, OvriskEchoLineIsAThirdOfASecondAtTheNotesRate) {
  KeyboardRig rig("ovrisk", 44100.0);
  // The rates go up and down, so the line has to shrink and grow again. At 4000 Hz the 8000 Hz
  // floor applies and the length is 2640; at 768000 Hz it is 253440.
  for (double rate : {8000.0, 48000.0, 192000.0, 384000.0, 768000.0, 4000.0, 96000.0}) {
    set_sample_rate(rig.e, rate);
    rig.rate = rate;
    {
      // The line's room was made when the rate was set: the note on the audio thread only uses it.
      vesk::test::AllocationScope scope;
      rig.on(60.0);
      EXPECT_EQ(scope.count(), 0u) << rate;
    }
    const VoiceRecord* v = rig.e.voices.mono();
    ASSERT_NE(v, nullptr) << rate;
    // The reference cast throws if the state is of another type, so a wrong voice fails the test
    // rather than being misread.
    const auto& s = dynamic_cast<const OvriskVoiceState&>(*v->model_state);
    EXPECT_EQ(s.echo_line.size(), static_cast<std::size_t>(std::round(0.33 * std::max(rate, 8000.0)))) << rate;
    rig.off(60.0);
  }
}

// --- Hostile values: every sample finite and within ±1, whatever a control holds. -------------------

constexpr double kHostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300, 1e19, -1e19};

// The finite test comes first, though NaN would fail the range test as well; a sample of exactly
// ±1 is accepted.
bool bounded(const std::vector<float>& s) {
  return std::all_of(s.begin(), s.end(), [](float x) { return std::isfinite(x) && std::fabs(x) <= 1.0f; });
}

TEST(VarnikGorrinOvriskProbe, HostileControlsGiveBoundedFiniteSamples) {
  const std::uint64_t seed = seed_of(0x4);
  Dice d{seed};
  const char* varnik[] = {"partial_3", "phase_2", "tilt", "odd_even", "pressure_sens", "pressure_in", "velocity_sens",
                          "out_volume", "detune", "sustain", "release"};
  const char* ovrisk[] = {"mode", "shape", "mod", "env", "filter", "fx", "volume", "tape_speed", "tuning", "hold"};
  const char* gorrin[] = {"saw_level", "volume", "sub_mode", "pulse_width", "pw_source", "lfo_rate", "lfo_wave",
                          "lfo_pitch", "lfo_cutoff", "env_trigger", "vca_mode", "hpf_cut", "vcf_cut", "resonance",
                          "env_mod", "filter_key", "sustain", "release", "tuning", "bend", "bend_pitch_depth",
                          "vco_range", "transpose", "reference_pitch"};
  KeyboardRig vr("varnik"), orig("ovrisk"), gr("gorrin");
  const VarnikKeys vk = varnik_keys(vr.e.instance);
  const OvriskKeys ok = ovrisk_keys(orig.e.instance);
  const GorrinKeys& gk = gorrin_engine_keys(gr.e);
  const VoiceAgeing unaged{};
  std::size_t step = 0;
  // One control at a time takes the bad value, the rest keeping what HandValues gives them, so a
  // failure points at a single control. Each case has a fresh voice, and state spoilt by one value
  // cannot reach the next.
  for (double bad : kHostile) {
    const double rate = pick_rate(d);
    for (const char* key : varnik) {
      HandValues h(vr.e);
      h.set(key, bad);
      VoiceRecord v;
      v.model_state = std::make_unique<VarnikPartialState>();
      v.sample_rate = rate, v.note = 60.0, v.envelope = envelope_with_times(0.0, 0.1, 0.5, 0.1, rate);
      std::vector<float> out(256);
      varnik_render_voice(vk, h.data(), v, out);
      ASSERT_TRUE(bounded(out)) << probe_where(seed, 0, step) << " varnik " << key << " = " << bad;
      ++step;
    }
    for (const char* key : ovrisk) {
      HandValues h(orig.e);
      // The patch is switched on so the feedback path can run, and the mode is drawn from 0 to 3
      // unless mode is the control under test.
      h.set(key, bad).set("ext_patch", 1).set("mode", key == std::string("mode") ? bad : d.below(4));
      VoiceRecord v;
      auto st = std::make_unique<OvriskVoiceState>(rate);
      st->start(60.0, rate);
      // With the latch armed, the voice has to judge the hold control, so a bad hold value takes
      // part in a decision.
      st->hold_latch = true;
      v.model_state = std::move(st);
      v.sample_rate = rate, v.note = 60.0, v.envelope = envelope_with_times(0.0, 0.1, 0.5, 0.1, rate);
      std::vector<float> out(256);
      ovrisk_voice_render(ok, h.data(), v, out);
      ASSERT_TRUE(bounded(out)) << probe_where(seed, 1, step) << " ovrisk " << key << " = " << bad;
      ++step;
    }
    for (const char* key : gorrin) {
      HandValues h(gr.e);
      h.set(key, bad);
      VoiceRecord v;
      auto st = std::make_unique<GorrinVoiceState>();
      st->surface = *gorrin_surface(gr.e);
      v.model_state = std::move(st);
      // The envelope is read from the same hostile controls, so bad sustain and release values
      // pass through the note's start as well as the render.
      v.sample_rate = rate, v.note = 60.0, v.envelope = gorrin_read_adsr(gk, h.data(), 1.0, rate);
      v.target_hz = v.current_hz = 261.6;
      std::vector<float> out(256);
      // A stop may end the render early; the zeros left in out then pass the check, so what is
      // tested is the part before the event.
      gorrin_voice_render(gk, h.data(), unaged, v, out, d.chance(50));
      ASSERT_TRUE(bounded(out)) << probe_where(seed, 2, step) << " gorrin " << key << " = " << bad;
      ++step;
    }
  }
}

// Where the laws say what a non-finite or huge value counts as, the voice follows them in bits.
TEST(VarnikGorrinOvriskProbe, NonFiniteTimesAndRatesCountAsTheLawsSay) {
  KeyboardRig vr("varnik"), gr("gorrin");
  const VarnikKeys vk = varnik_keys(vr.e.instance);
  const GorrinKeys& gk = gorrin_engine_keys(gr.e);
  const GorrinControlSurface surface = *gorrin_surface(gr.e);
  const std::uint64_t seed = seed_of(0x6);
  Dice d{seed};
  std::size_t step = 0;
  for (double bad : kHostile) {
    const double rate = pick_rate(d);
    for (const char* key : {"sustain", "release"}) {
      Values c{HandValues(vr.e)};
      c.hand.set(key, bad);
      VoiceRecord v;
      v.model_state = std::make_unique<VarnikPartialState>();
      v.sample_rate = rate, v.note = 60.0, v.envelope = envelope_with_times(0.0, 0.01, 0.5, 0.1, rate);
      VarnikPlain m;
      m.env = v.envelope;
      for (int block = 0; block < 2; ++block, ++step) {
        // The first block runs with the note held and the second after its release, since a bad
        // release time shows up only then.
        if (block == 1) envelope_release(v.envelope), env_release(m.env);
        std::vector<float> got(300), want(300);
        varnik_render_voice(vk, c.hand.data(), v, got);
        varnik_plain(m, c, v.note, v.velocity_scale, rate, want);
        if (!same_block(got, want, probe_where(seed, 0, step) + " varnik " + key + " = " + std::to_string(bad))) return;
      }
    }
    for (const char* key : {"lfo_rate", "sustain", "release"}) {
      Values c{HandValues(gr.e)};
      // Full LFO pitch carries a wrong phase into the samples, and trigger position 2 restarts the
      // envelope at wraps, so the LFO's rate shows in more than its own phase.
      c.hand.set(key, bad).set("lfo_pitch", 1.0).set("env_trigger", 2.0);
      VoiceRecord v;
      auto st = std::make_unique<GorrinVoiceState>();
      st->surface = surface;
      v.model_state = std::move(st);
      v.sample_rate = rate, v.note = 60.0, v.envelope = envelope_with_times(0.0, 0.01, 0.5, 0.1, rate);
      GorrinPlain m;
      m.env = v.envelope;
      for (int block = 0; block < 2; ++block, ++step) {
        // The Gorrin needs held cleared as well as the envelope released: the smoothed gate and
        // the LFO strikes both follow held.
        if (block == 1) v.held = m.held = false, envelope_release(v.envelope), env_release(m.env);
        std::vector<float> got(300), want(300);
        gorrin_voice_render(gk, c.hand.data(), VoiceAgeing{}, v, got, false);
        gorrin_plain(m, c, gk, surface, AgeingFigures{}, v.note, rate, want, false);
        if (!same_block(got, want, probe_where(seed, 1, step) + " gorrin " + key + " = " + std::to_string(bad))) return;
        // A non-finite or negative rate must leave the phase at 0, while the huge positive ones go
        // through the wrap. Comparing the phase directly tells these apart even if the output
        // happens to agree.
        ASSERT_EQ(static_cast<const GorrinVoiceState&>(*v.model_state).lfo_phase, m.lfo) << key << " = " << bad;
      }
    }
  }
}

// --- Through the engine: every rate, random panels and keys, bounded and allocation-free. -----------

TEST(VarnikGorrinOvriskProbe, EngineVoicesStayBoundedAndAllocationFreeAtEveryRate) {
  const struct {
    const char* fixture;
    // A control's key with the lowest and highest value it is drawn from.
    std::vector<std::pair<const char*, std::pair<double, double>>> knobs;
  } designs[] = {
      {"varnik", {{"tilt", {-100, 100}}, {"odd_even", {-100, 100}}, {"detune", {-50, 50}}, {"out_volume", {-60, 6}},
                  {"partial_1", {0, 100}}, {"partial_2", {0, 100}}, {"release", {0.001, 1}}, {"sustain", {0, 1}},
                  {"seq_play", {0, 1}}, {"seq_rec", {0, 1}}, {"seq_dub", {0, 1}}, {"seq_loop", {0, 1}},
                  {"seq_click", {0, 100}}, {"seq_tempo", {40, 300}}}},
      {"ovrisk", {{"mode", {0, 3}}, {"shape", {0, 1}}, {"mod", {0, 1}}, {"env", {0, 1}}, {"filter", {0, 1}},
                  {"fx", {0, 1}}, {"volume", {0, 1}}, {"tape_speed", {0, 1}}, {"ext_patch", {0, 1}}, {"rec", {0, 1}},
                  {"loop", {0, 1}}}},
      {"gorrin", {{"saw_level", {0, 1}}, {"pulse_level", {0, 1}}, {"sub_level", {0, 1}}, {"resonance", {0, 1}},
                  {"lfo_rate", {0, 20}}, {"env_mod", {0, 1}}, {"vca_mode", {0, 1}}, {"sub_mode", {0, 2}},
                  {"arp_mode", {0, 3}}, {"glide", {0, 0.3}}, {"glide_mode", {0, 2}}, {"env_trigger", {0, 2}}}},
  };
  const std::uint64_t seed = seed_of(0x5);
  Dice d{seed};
  int round = 0;
  for (const auto& design : designs)
    for (int r = 0; r < rounds(5); ++r, ++round) {
      KeyboardRig rig(design.fixture, pick_rate(d));
      for (std::size_t step = 0; step < 12; ++step) {
        const std::string where = probe_where(seed, round, step) + " " + design.fixture;
        // One knob at most moves per step and keeps its value, so settings pile up over the
        // round's twelve steps.
        if (d.chance(40)) {
          const auto& [key, range] = design.knobs[static_cast<std::size_t>(d.below(static_cast<int>(design.knobs.size())))];
          rig.set(key, d.uniform(range.first, range.second));
        }
        const double note = 24.0 + d.below(84);
        if (d.chance(60)) rig.on(note);
        // The same note may be struck and let go before the block is rendered; letting go of a
        // note that was not struck is also drawn.
        if (d.chance(40)) rig.off(note);
        // The buffer is made before the allocation scope opens, so its own allocation isn't
        // counted against the render.
        std::vector<float> out(static_cast<std::size_t>(1 + d.below(1024)));
        vesk::test::AllocationScope scope;
        render_block(rig.e, out);
        ASSERT_EQ(scope.count(), 0u) << where;
        // The bound is 4 here, wider than the ±1 that a single voice's samples are held to in the
        // tests above.
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x) && std::fabs(x) <= 4.0f; }))
            << where;
      }
    }
}

}  // namespace
}  // namespace vesk::engine::varnik_gorrin_ovrisk_probe
