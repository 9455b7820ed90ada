/*
 * Drives the engine's generic voice code and a second, plainer implementation in lockstep from one
 * seeded generator, and stops at the first state or sample that differs. Design holds the control
 * values, tapers, trims and ageing that both sides read: the engine through GenericReads, the
 * model by key name. The model is layered, with MEnv and MLfo feeding one MVoice and MVoice
 * feeding MPool, and the *_diff helpers return an empty string on a match. An operation on one
 * side needs its partner on the other before the next comparison. Other runs measure times,
 * periods and pitch from the engine's output without the model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/envelope.h"
#include "engine/generic/generic_lfo.h"
#include "engine/generic/generic_render.h"
#include "engine/generic/generic_voices.h"
#include "generic_fixture.h"
#include "seeded_rng.h"
#include "probe_rounds.h"

// The generic voice beside plain models of its parts: the envelope's stages, the LFO, the control
// readings with tapers and trims, one voice's render sample by sample, and random note sequences
// mixed through the voice pool. Outputs compare bit for bit (the formulas and their order are fixed);
// measured times and periods compare within a sample. VESK_GENERIC_PROBE_ROUNDS multiplies the seeds.
namespace vesk::engine {
namespace {
namespace gvoice_probe {

using Rng = vesk::test::SeededRng;
constexpr double kLn10 = 2.302585092994046;
constexpr double kTau = 6.283185307179586;

int rounds() { return vesk::test::probe_rounds("VESK_GENERIC_PROBE_ROUNDS"); }
// Dividing by 2^32 maps a 32-bit draw to a value from 0 up to, but not including, 1.
double uni(Rng& g) { return g.next() / 4294967296.0; }
double in(Rng& g, double lo, double hi) { return lo + (hi - lo) * uni(g); }
template <class T, std::size_t N>
T pick(Rng& g, const T (&a)[N]) {
  return a[static_cast<std::size_t>(g.below(static_cast<int>(N)))];
}
// Bit equality is stricter than ==: +0 and -0 differ, and so do two results of the same formula
// rounded in another order. NaN is let through because its payload bits carry no meaning here.
bool same(double a, double b) {  // any NaN matches any NaN
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}
// There is no NaN exception for samples: m_render writes 0 in place of a NaN, so a NaN in the
// engine's block is a mismatch.
bool same_f(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }  // NaN passes
// std::round is exact at the edge: 2.5 gives 3, while 0.49999999999999994 gives 0, where adding
// 0.5 and truncating would give 1. The test against 2^64 comes before the cast because converting
// a larger double is undefined.
std::uint64_t round_u(double x) {  // half away from zero; negative and NaN give 0; saturates
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  return r >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(r);
}

constexpr double kRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 31337.0};

// ---- The envelope, from its stage rules. ----

struct MEnv {
  // 1 when the envelope has a release stage. With any other value m_release moves an attack on to
  // the decay and leaves later stages alone.
  std::uint64_t release_set = 0;
  double release_tau = 0.0;
  // Samples since the current stage began. Each change of stage has to set it back to 0, since the
  // levels are computed from it and not from the previous level.
  std::uint64_t counter = 0;
  double level = 0.0;
  std::uint64_t attack_samples = 0;
  // The decay constant is in samples. attack_start is the level the attack ramp begins from, above
  // 0 when a sounding envelope is struck again, and release_start is the level the release falls
  // from.
  double decay_tau = 0.0, sustain = 0.0, release_start = 0.0, attack_start = 0.0;
  // 0 is silent, 1 attack, 2 decay towards the sustain, and m_step takes any other value as the
  // release.
  std::uint8_t stage = 0;
};
// A time is how long the distance to the goal takes to fall to one tenth. At 48000 Hz, 0.1 s gives
// 4800 / 2.302585, about 2084.6 samples, and exp(-4800 / 2084.6) is 0.1. Zero, negative and
// non-finite times give 0, which the steps treat as instant.
double m_tau(double t, double rate) { return t > 0.0 && std::isfinite(t) ? rate * t / kLn10 : 0.0; }
// A huge finite time such as 1e300 passes the test here and saturates in round_u, so the attack
// lasts in effect for ever.
std::uint64_t m_attack(double t, double rate) { return t > 0.0 && std::isfinite(t) ? round_u(rate * t) : 0; }
// Any non-finite sustain gives 0, positive infinity included; it is not clamped to 1.
double m_sustain(double s) { return std::isfinite(s) ? clamp01(s) : 0.0; }

// An envelope of four times with a release, in its attack.
MEnv m_env_times(double a, double d, double s, double r, double rate) {
  MEnv e;
  e.attack_samples = m_attack(a, rate);
  e.decay_tau = m_tau(d, rate);
  e.sustain = m_sustain(s);
  // Set even when r is unusable: the constant is then 0 and a release falls to silence on its
  // first step.
  e.release_set = 1;
  e.release_tau = m_tau(r, rate);
  e.stage = 1;
  return e;
}

// Advances one sample and returns the new level. The counter moves before it is used, so an attack
// of 4 samples gives 0.25, 0.5, 0.75 and 1, and the sample after that is the first of the decay.
double m_step(MEnv& e) {
  if (e.stage == 0) {
    e.level = 0.0;
  } else if (e.stage == 1) {
    ++e.counter;
    // Greater-or-equal lets an attack of 0 samples reach full level on its first step, and keeps
    // the division below away from a zero length.
    if (e.counter >= e.attack_samples) {
      e.stage = 2, e.counter = 0, e.level = 1.0;
    } else {
      e.level = e.attack_start + (static_cast<double>(e.counter) / static_cast<double>(e.attack_samples)) *
                                     (1.0 - e.attack_start);
    }
  } else if (e.stage == 2) {
    ++e.counter;
    // A time constant of 0 gives exp(−∞) = 0: the sustain at once.
    e.level = e.sustain + (1.0 - e.sustain) * std::exp(-static_cast<double>(e.counter) / e.decay_tau);
  } else {
    // Counting first also matters for a constant of 0: the quotient is then minus infinity, where
    // 0 / 0 at counter 0 would give NaN.
    ++e.counter;
    const double c = e.release_set == 1 ? e.release_tau : 0.0;
    e.level = e.release_start * std::exp(-static_cast<double>(e.counter) / c);
  }
  return e.level;
}

void m_release(MEnv& e) {
  if (e.release_set == 1) {
    // A silent envelope stays silent. Releasing one already in its release restarts from the
    // current level, which carries on along the same curve because the fall is exponential. The
    // comparison turns a NaN level into 0.
    if (e.stage != 0) e.stage = 3, e.counter = 0, e.release_start = e.level > 0.0 ? e.level : 0.0;
  } else if (e.stage == 1) {
    e.stage = 2, e.counter = 0, e.level = e.level > 0.0 ? e.level : 0.0;
  }
}

// Copies the model's fields into an engine envelope, for starting states such as one with no
// release, which envelope_with_times does not give.
Envelope to_product(const MEnv& m) {
  Envelope e;
  e.release_set = m.release_set, e.release_tau = m.release_tau, e.counter = m.counter, e.level = m.level;
  e.attack_samples = m.attack_samples, e.decay_tau = m.decay_tau, e.sustain = m.sustain;
  e.release_start = m.release_start, e.attack_start = m.attack_start, e.stage = m.stage;
  return e;
}

// "" when every field matches, else the first field that differs.
std::string env_diff(const Envelope& p, const MEnv& m) {
  // std::to_string prints six decimals, so a message may show two equal numbers whose bits differ.
  const auto num = [](double a) { return std::to_string(a); };
  // Stage and counter are compared first because a slip there explains the level differences that
  // follow from it.
  if (p.stage != m.stage) return "stage " + std::to_string(p.stage) + " vs " + std::to_string(m.stage);
  if (p.counter != m.counter) return "counter " + std::to_string(p.counter) + " vs " + std::to_string(m.counter);
  if (!same(p.level, m.level)) return "level " + num(p.level) + " vs " + num(m.level);
  if (p.release_set != m.release_set) return "release_set";
  if (!same(p.release_tau, m.release_tau)) return "release_tau " + num(p.release_tau) + " vs " + num(m.release_tau);
  if (p.attack_samples != m.attack_samples)
    return "attack_samples " + std::to_string(p.attack_samples) + " vs " + std::to_string(m.attack_samples);
  if (!same(p.decay_tau, m.decay_tau)) return "decay_tau " + num(p.decay_tau) + " vs " + num(m.decay_tau);
  if (!same(p.sustain, m.sustain)) return "sustain " + num(p.sustain) + " vs " + num(m.sustain);
  if (!same(p.release_start, m.release_start)) return "release_start";
  if (!same(p.attack_start, m.attack_start)) return "attack_start";
  return "";
}

double draw_time(Rng& g) {
  // One draw in eight comes from this list: no time, invalid times, one far shorter than a sample
  // and two that outlast any run. The other cases keep times short enough for the stages to change
  // during a run.
  constexpr double kOdd[] = {0.0, -1.0, NAN, INFINITY, -INFINITY, 1e-9, 1e6, 1e300};
  switch (g.below(8)) {
    case 0: return pick(g, kOdd);
    case 1: return in(g, 0.0, 0.003);
    case 2: return in(g, 0.0, 0.05);
    default: return in(g, 0.0, 2.0);
  }
}

void run_envelope_seed(std::uint64_t seed) {
  Rng g{seed * 0x9E3779B97F4A7C15ull + 11};
  const double rate = g.below(4) == 0 ? in(g, 1000.0, 200000.0) : pick(g, kRates);
  MEnv m;
  Envelope p;
  if (g.below(3) > 0) {
    // Drawn into locals because initialisers in one declaration run in order. As function
    // arguments their order would be up to the compiler, and a seed would no longer name one fixed
    // case.
    const double a = draw_time(g), d = draw_time(g), r = draw_time(g);
    constexpr double kOddSustain[] = {NAN, -0.5, 1.5, 0.0, 1.0};
    const double s = g.below(6) == 0 ? pick(g, kOddSustain) : uni(g);
    m = m_env_times(a, d, s, r, rate);
    p = envelope_with_times(a, d, s, r, rate);
  } else {  // the envelope a design without a release gives
    m.attack_samples = m_attack(draw_time(g), rate), m.decay_tau = m_tau(draw_time(g), rate), m.sustain = uni(g);
    m.stage = 1;
    p = to_product(m);
  }
  const std::string at0 = "envelope seed " + std::to_string(seed) + " rate " + std::to_string(rate);
  ASSERT_EQ(env_diff(p, m), "") << at0 << " at build";
  for (int step = 0; step < 120; ++step) {
    const int op = g.below(20);
    const std::string at = at0 + " step " + std::to_string(step) + " op " + std::to_string(op);
    if (op < 12) {
      const int n = 1 + g.below(g.below(3) == 0 ? 5000 : 40);
      for (int i = 0; i < n; ++i) {
        const double lp = envelope_step(p), lm = m_step(m);
        ASSERT_TRUE(same(lp, lm)) << at << " sample " << i << ": " << lp << " vs " << lm;
      }
    } else if (op < 15) {
      envelope_release(p), m_release(m);
    } else if (op < 17) {  // struck again from where it stands
      // The level is left alone and becomes the start of the new ramp, so the attack rises from
      // the current height and not from 0.
      p.stage = m.stage = 1, p.counter = m.counter = 0, p.attack_start = m.attack_start = m.level;
    } else if (op < 18) {
      // The sustain is drawn from -0.1 to 1.1 so that both clamps are reached. Following changes
      // the sustain and the release constant but leaves the attack length, decay constant, stage
      // and counter as they were.
      const double s = uni(g) * 1.2 - 0.1, r = draw_time(g);
      envelope_follow(p, s, r, rate);
      m.sustain = m_sustain(s), m.release_tau = m_tau(r, rate);
    } else if (op < 19) {  // far into a stage
      // Jumps the counter instead of stepping there. An attack ends on its next step unless it is
      // longer still, and a decay or release lands far down its curve.
      p.counter = m.counter = g.next() * 4096ull;
    } else {
      p.stage = m.stage = 0;
    }
    ASSERT_EQ(env_diff(p, m), "") << at;
  }
}

// Measured: the attack reaches 1 after its length; a decay or release time T brings the distance to
// its goal to one tenth after T seconds.
void run_envelope_times_seed(std::uint64_t seed) {
  Rng g{seed * 0x2545F4914F6CDD1Dull + 5};
  const double rate = pick(g, kRates);
  // Lengths are drawn as whole samples and passed as seconds, so the expected sample of each event
  // is known exactly.
  const int a = g.below(4) == 0 ? 0 : g.below(3000);
  const int d = 1 + g.below(6000), r = 1 + g.below(6000);
  const double s = g.below(4) == 0 ? 0.0 : uni(g) * 0.9;
  Envelope e = envelope_with_times(a / rate, d / rate, s, r / rate, rate);
  const std::string at = "envelope times seed " + std::to_string(seed);
  int first_full = 0;
  // Finds the first sample at full level. The loop runs at least once because an attack of 0 still
  // takes one step to reach 1.
  for (int i = 1; i <= std::max(a, 1); ++i)
    if (envelope_step(e) == 1.0 && first_full == 0) first_full = i;
  ASSERT_EQ(first_full, std::max(a, 1)) << at << " attack " << a;
  // The attack's last step left the decay counter at 0, so exactly d steps cover the decay time.
  // With s = 0.5 the level should then be 0.5 + 0.5 * 0.1 = 0.55.
  for (int i = 0; i < d; ++i) envelope_step(e);
  if (s < 1.0) {
    EXPECT_NEAR((e.level - s) / (1.0 - s), 0.1, 1e-9) << at << " decay " << d;
  }
  // The release starts from wherever the decay stands. Even with s = 0 that level is about 0.1, so
  // the ratio below does not divide by zero.
  envelope_release(e);
  const double start = e.level;
  for (int i = 0; i < r; ++i) envelope_step(e);
  EXPECT_NEAR(e.level / start, 0.1, 1e-9) << at << " release " << r;
}

// ---- A design: controls drawn at random, with tapers and trims, read by the model directly. ----

struct KeyRow {
  std::string_view key;
  double min, max;
};
// Envelope and glide times are short so that stages end within the rendered blocks. The voices
// range starts at 0 to reach the floor of one voice and ends at 9, beyond the capacity of the
// smaller pools.
constexpr KeyRow kRows[] = {
    {"tuning", -100, 100}, {"pitch_bend", -1200, 1200}, {"octave", -2, 2}, {"waveform_position", 0, 5},
    {"width", 0, 1}, {"cutoff", 0, 1}, {"resonance", 0, 1}, {"volume", 0, 1}, {"env_mod", 0, 1},
    {"accent", 0, 1}, {"filter_mode", 0, 3}, {"lfo_rate", 0, 40}, {"lfo_depth", 0, 1}, {"lfo_delay", 0, 0.5},
    {"lfo_destination", 0, 6}, {"attack", 0, 0.05}, {"decay", 0, 0.3}, {"sustain", 0, 1}, {"release", 0, 0.05},
    {"gate_pulse_width", 0, 50}, {"envelope2_attack", 0, 0.05}, {"envelope2_decay", 0, 0.3},
    {"envelope2_sustain", 0, 1}, {"envelope2_release", 0, 0.05}, {"filter_attack", 0, 0.05},
    {"filter_decay", 0, 0.3}, {"filter_sustain", 0, 1}, {"filter_release", 0, 0.05}, {"glide", 0, 0.05},
    {"porta", 0, 1}, {"glide_legato", 0, 1}, {"voices", 0, 9}, {"solo", 0, 1}, {"articulator_mode", 0, 2},
    {"voice_mode", 0, 3},
};
constexpr std::string_view kTrimmed[] = {"width", "cutoff", "resonance", "volume", "env_mod", "lfo_depth"};

// A random "positions a, b; ..." note for "lfo_destination".
std::string draw_positions(Rng& g) {
  // Names chosen to collide: "vcf off" matches two words, "cutoff" contains "off", and "VCF"
  // matches nothing because the search is case-sensitive.
  constexpr const char* kNames[] = {"off", "vcf", "pitch", "filter", "cutoff", "lfo off", "vcf off", "delay", "VCF", ""};
  if (g.below(5) == 0) return g.below(2) ? "" : "three settings";
  std::string s = g.below(2) ? "" : "switch; ";
  s += "positions ";
  // At most four names for a control that runs to 6, so some settings point past the end of the
  // list.
  const int n = 1 + g.below(4);
  for (int i = 0; i < n; ++i) s += std::string(i ? ", " : "") + pick(g, kNames);
  // Both endings must be cut from the list: the first at its semicolon, the second at the repeated
  // word "positions ".
  if (g.below(2)) s += g.below(2) ? "; off beyond" : " positions vcf, off";
  return s;
}

// One random design and its current values. has, val, tap and aged read a control in rising order
// of processing: present, resolved, tapered, then trimmed for age.
struct Design {
  explicit Design(Rng& g, bool all_stages) {
    // About a fifth of the controls are left out to exercise the readers' fallbacks for a missing
    // key; volume and cutoff stay. The minimum passed as default is replaced by the draws at the
    // end of the constructor.
    std::vector<test::Row> rows;
    for (const KeyRow& k : kRows)
      if (g.below(5) > 0 || k.key == "volume" || k.key == "cutoff")
        rows.push_back({k.key, k.min, k.max, k.min, k.key == "lfo_destination" ? draw_positions(g) : ""});
    if (g.below(6) == 0)  // an LFO far above the audio rate's Nyquist frequency
      for (test::Row& r : rows)
        if (r.key == "lfo_rate") r.max = 30000;
    tags.oscillator = all_stages || g.below(8) > 0;
    tags.filter = all_stages || g.below(3) > 0;
    tags.envelope = all_stages || g.below(3) > 0;
    tags.amplifier = all_stages || g.below(3) > 0;
    tags.lfo = g.below(3) > 0;
    tags.varnik = g.below(4) == 0;
    tags.morvah = g.below(4) == 0;
    tags.amp_on_envelope2 = g.below(6) == 0;
    fx = std::make_unique<test::GenericFixture>(std::move(rows), tags);
    constexpr std::uint8_t kTapers[] = {kTaperLinear, kTaperAudio, kTaperReverseAudio, kTaperNone};
    // The tapers have to be drawn before the design is built again below, since its lookup reads
    // this map. The fixture's own design was built with no tapers.
    for (const KeyRow& k : kRows)
      if (g.below(4) == 0) tapers[std::string(k.key)] = pick(g, kTapers);
    fx->design = GenericDesign(fx->table, tags, [this](std::string_view k) {
      const auto it = tapers.find(k);
      return it == tapers.end() ? static_cast<std::uint8_t>(kTaperNone) : it->second;
    });
    // Trims are drawn for every design but take effect only when the ageing below points at them,
    // so both paths through aged are covered.
    for (std::string_view k : kTrimmed)
      if (g.below(4) == 0) trims[std::string(k)] = ControlCorrection{in(g, 0.5, 1.5), in(g, -0.2, 0.2), in(g, 0.5, 1)};
    VoiceAgeing& a = fx->ageing;
    if (g.below(2)) {
      constexpr double kScales[] = {1.0, 0.5, 2.0, 0.25};  // exact products in either order
      a.decay_time_scale = pick(g, kScales);
      a.pitch_offset_cents = g.below(2) ? in(g, -30, 30) : 0.0;
      a.wander_rate_hz = in(g, 0, 8), a.wander_depth_cents = g.below(2) ? in(g, 0, 20) : 0.0;
      a.vca_bleed = g.below(2) ? in(g, 0, 0.05) : 0.0;
      a.resonance_skew = g.below(2) ? in(g, 0, 0.3) : 0.0;
      a.dropout_period_s = g.below(3) ? in(g, 0.005, 0.2) : 0.0, a.dropout_length_s = g.below(2) ? in(g, 0, 0.01) : 0.0;
      a.trims = &trims;
    }
    for (const KeyRow& k : kRows) draw_value(g, k.key);
  }
  // The ageing holds a pointer to this object's own trims, so a copy would go on reading the
  // original's.
  Design(const Design&) = delete;
  Design& operator=(const Design&) = delete;

  /// Sets a control through the engine's resolution (clamped into its range), now and then at an edge.
  void draw_value(Rng& g, std::string_view key) {
    // Returns before any draw when the design lacks the key.
    if (!has(key)) return;
    const ControlBounds& b = fx->table.bounds(fx->table.index_of(key));
    // One draw in six is rounded to a half step, for example 1.37 to 1.5, to land exactly on the
    // thresholds of switches and rounded modes. For ranges up to 0.05 this gives 0, which tests
    // instant times.
    const double v = g.below(6) == 0 ? std::round(in(g, b.min, b.max) * 2.0) / 2.0 : in(g, b.min, b.max);
    fx->set(key, g.below(10) == 0 ? b.max : v);
  }
  /// Writes a raw value past the resolution: NaN, infinities, out of range.
  void raw(std::string_view key, double v) {
    if (has(key)) fx->values[fx->table.index_of(key).value] = v;
  }

  bool has(std::string_view k) const { return fx->table.index_of(k) != fx->table.no_control(); }
  // A missing control reads as 0, so callers for which absence means something else must test has
  // first.
  double val(std::string_view k) const { return has(k) ? fx->values[fx->table.index_of(k).value] : 0.0; }
  // Without a taper the value passes unchanged, even NaN or out of range. With one it is first
  // clamped to 0..1. At 0.5 the audio taper gives (10 - 1) / 99, about 0.091, and the reverse one
  // gives about 0.909.
  double tap(std::string_view k) const {
    const auto it = tapers.find(k);
    const double x = val(k);
    if (!has(k) || it == tapers.end() || it->second == kTaperNone) return x;
    const double p = std::isfinite(x) ? clamp01(x) : 0.0;
    if (it->second == kTaperLinear) return p;
    if (it->second == kTaperAudio) return (std::pow(10.0, 2.0 * p) - 1.0) / 99.0;
    return 1.0 - (std::pow(10.0, 2.0 * (1.0 - p)) - 1.0) / 99.0;
  }
  double aged(std::string_view k) const {
    const double v = tap(k);
    if (fx->ageing.trims == nullptr) return v;
    const auto it = trims.find(k);
    // An untrimmed value is not clamped, a trimmed one is. With scale 1.2, offset 0.1 and health
    // 0.9, a value of 0.8 becomes (0.96 + 0.1) * 0.9 = 0.954.
    return it == trims.end() ? v : clamp01((v * it->second.scale + it->second.offset) * it->second.health);
  }
  const VoiceAgeing& age() const { return fx->ageing; }
  GenericReads reads() const { return fx->reads(); }

  std::unique_ptr<test::GenericFixture> fx;
  GenericTags tags;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::uint8_t, std::less<>> tapers;
  ControlCorrections trims;
};

// The control readers.
std::uint64_t m_voice_count(const Design& d) {
  // Solo, or no voices control, means one voice. Otherwise the count is rounded and kept at 1 or
  // more: 0.4 gives 1 and 2.5 gives 3.
  if (!d.has("voices") || (d.has("solo") && d.val("solo") >= 0.5)) return 1;
  return std::max<std::uint64_t>(round_u(d.val("voices")), 1);
}
// Tells whether a new note may glide: with the switch on, only while the previous key is still
// held. The negated comparison makes NaN count as off.
bool m_glide_legato(const Design& d, bool held) { return !d.has("glide_legato") || !(d.val("glide_legato") >= 0.5) || held; }
// A NaN value rounds to 0 and so turns the mode on, while a missing control leaves it off.
bool m_articulator(const Design& d) { return d.has("articulator_mode") && round_u(d.val("articulator_mode")) == 0; }
bool m_voice_mode(const Design& d) { return d.tags.morvah && round_u(d.val("voice_mode")) >= 2; }
double m_octave(const Design& d) { return d.has("octave") ? std::exp2(std::round(d.val("octave"))) : 1.0; }
// Note 69 is 440 Hz, and the cents are summed before the single exp2. Splitting the sum or
// reordering the products could change the last bit and fail the comparison. Note 81 with octave
// -1 gives 880 * 0.5 = 440 Hz.
double m_target_hz(const Design& d, double note) {
  const double hz = 440.0 * std::exp2((note - 69.0) / 12.0);
  return hz * std::exp2((d.val("tuning") + d.val("pitch_bend") + d.age().pitch_offset_cents) / 1200.0) * m_octave(d);
}
// Position 0 is 20 Hz, 0.5 about 566 Hz and 1 is 16000 Hz, before the env_mod part is added. That
// part uses the tapered value without trims, while the envelope sweep in m_render uses the aged
// one.
double m_cutoff_hz(const Design& d, double pos) {
  return 20.0 * std::pow(800.0, clamp01(pos)) + 7990.0 * d.tap("env_mod");
}
std::uint64_t m_filter_mode(const Design& d) { return d.has("filter_mode") ? round_u(d.val("filter_mode")) : 0; }

// The LFO settings and step.
struct MLfo {
  double rate = 0.0, depth = 0.0, delay = 0.0;
  // 0 is off, 1 the filter, 2 the pitch, and 255 means there is no LFO at all.
  std::uint8_t dest = 255;
};
// Turns the control's rounded value into an index in the list after "positions ". For "switch;
// positions off, vcf, pitch; off beyond" a value of 1 picks "vcf" and gives 1, the filter.
std::uint8_t m_destination(const Design& d) {
  if (!d.has("lfo_destination")) return 2;
  const std::uint64_t index = round_u(d.val("lfo_destination"));
  std::string text = d.fx->table.find("lfo_destination")->note;
  std::vector<std::string> names;
  const std::size_t at = text.find("positions ");
  if (at == std::string::npos) {
    // Without a list there is one unnamed position, so every setting ends at the pitch.
    names.push_back("");
  } else {
    text = text.substr(at + 10);
    // Cuts at whichever terminator comes first. When one is absent find returns npos, the largest
    // value, so min still picks the other, or keeps the whole text.
    text = text.substr(0, std::min(text.find("positions "), text.find(';')));
    for (std::size_t from = 0;;) {
      const std::size_t comma = text.find(", ", from);
      names.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
  }
  if (index >= names.size()) return 2;
  const std::string& n = names[index];
  // "off" is tested before the filter names, so "vcf off" gives 0. A name that matches none of the
  // words falls through to the pitch.
  if (n.find("off") != std::string::npos) return 0;
  return n.find("vcf") != std::string::npos || n.find("filter") != std::string::npos ? 1 : 2;
}
MLfo m_read_lfo(const Design& d) {
  MLfo l;
  if (!d.tags.lfo || !d.has("lfo_rate")) return l;
  l.dest = m_destination(d);
  // The comparison sends NaN and negative delays to 0, which m_lfo_step reads as no fade-in.
  l.delay = d.val("lfo_delay") > 0.0 ? d.val("lfo_delay") : 0.0;
  l.rate = d.val("lfo_rate");
  l.depth = clamp01(d.tap("lfo_depth"));
  return l;
}
// Returns the factors for pitch and cutoff, and moves the caller's phase on by one sample.
std::pair<double, double> m_lfo_step(const MLfo& l, double& phase, std::uint64_t t, double sr) {
  if (l.dest == 255) return {1.0, 1.0};
  phase += l.rate / sr;
  // Subtracts the floor because a fast LFO can pass several cycles in one sample: 30000 Hz at 8000
  // Hz adds 3.75, so a phase of 0.5 becomes 4.25 and then 0.25.
  if (phase >= 1.0) phase = phase - std::floor(phase);
  const double s = std::sin(kTau * phase);
  // The swing grows linearly over the delay: 0.5 s at 48000 Hz puts sample 12000 at half depth.
  // Zero delay is handled apart to avoid 0 / 0 at the first sample.
  const double fade = l.delay > 0.0 ? std::min(static_cast<double>(t) / (sr * l.delay), 1.0) : 1.0;
  // Checked after the phase has moved, so an LFO switched off keeps running and comes back in
  // step. With destination 255 the phase stands still.
  if (l.dest == 0) return {1.0, 1.0};
  if (l.dest == 1) return {1.0, std::exp2(s * fade * l.depth)};
  // Full depth swings the pitch by 50 cents, factors of about 0.972 to 1.029, whereas the filter
  // above swings by a whole octave.
  return {std::exp2(s * fade * l.depth * 50.0 / 1200.0), 1.0};
}

// ---- One voice. ----

struct MVoice {
  MEnv env, env2;
  double note = 0.0, sr = 44100.0, target_hz = 0.0, current_hz = 0.0, velocity_scale = 1.0, glide_step = 0.0;
  double lfo_phase = 0.0, phase = 0.0, pulse_width = 2.0 / 3.0, last_gain = 1.0;
  std::uint64_t sample_counter = 0, clip_count = 0, waveform = 0;
  // The engine's own filter type, stepped by the engine's own law. The model therefore checks what
  // the voice feeds the filter, not the filter's inner arithmetic.
  FourPoleFilter filter{};
  std::uint32_t noise_seed = 0;
  bool held = true, accent = false, gliding = false, amp_on_envelope2 = false;
};

MVoice m_new_voice(const Design& d, double note, double rate) {
  MVoice v;
  // An unusable rate falls back to 44100, so the divisions by it below stay finite.
  v.sr = rate > 0.0 && std::isfinite(rate) ? rate : 44100.0;
  const double sr = v.sr, k = d.age().decay_time_scale;
  v.note = note;
  v.target_hz = v.current_hz = m_target_hz(d, note);
  // The first envelope.
  const double decay = d.val("decay");
  // Without an attack control the gate pulse width serves as the attack, in milliseconds: 50 gives
  // 0.05 s.
  const double attack = d.has("attack") ? d.val("attack") : d.val("gate_pulse_width") / 1000.0;
  // The ageing scale stretches the first envelope's decay only; its attack and release are not
  // scaled.
  v.env.decay_tau = k * decay > 0.0 && std::isfinite(k * decay) ? sr * k * decay / kLn10 : 0.0;
  v.env.sustain = d.has("sustain") ? m_sustain(d.val("sustain")) : 0.0;
  if (d.has("release")) v.env.release_set = 1, v.env.release_tau = m_tau(d.val("release"), sr);
  v.env.attack_samples = m_attack(attack, sr);
  v.env.stage = 1;
  // The second envelope.
  const char* set = d.has("envelope2_decay") ? "envelope2_" : d.has("filter_decay") ? "filter_" : nullptr;
  // The envelope2_ set wins over the filter_ set, judged by the decay control alone. The other
  // members of the chosen set may be missing and then read as 0.
  if (set != nullptr) {
    const std::string p = set;
    v.env2 = m_env_times(d.val(p + "attack"), d.val(p + "decay"), d.val(p + "sustain"), d.val(p + "release"), sr);
  }
  v.env2.stage = 1;
  v.velocity_scale = d.tags.varnik ? 100.0 / 127.0 : 1.0;
  // round_u makes notes 60.4 and 60.5 seed as 60 and 61, and any negative note seed as 0.
  v.noise_seed = static_cast<std::uint32_t>(round_u(note)) ^ 0x2545F491u;
  v.amp_on_envelope2 = d.tags.amp_on_envelope2;
  return v;
}

// Starts the voice at the previous pitch. It needs target_hz to be set already, because the step
// is derived from it.
void m_start_glide(const Design& d, MVoice& v, double previous_hz) {
  if (!d.has("glide") || !(previous_hz > 0.0) || !std::isfinite(previous_hz)) return;
  if (d.has("porta") && d.val("porta") < 0.5) return;
  const double g = d.val("glide");
  if (!(g > 0.0)) return;
  v.current_hz = previous_hz;
  v.gliding = true;
  // The glide is linear in Hz: 440 to 880 in 0.01 s at 48000 Hz is 440 / 480, about 0.917 Hz a
  // sample. The floor of one sample turns a shorter glide into a single jump.
  v.glide_step = (v.target_hz - previous_hz) / std::max(g * v.sr, 1.0);
}

void m_release_voice(MVoice& v) {
  v.held = false;
  m_release(v.env), m_release(v.env2);
}

// Settings are read once at the start of the block and the phases, envelope and glide move per
// sample. Splitting a block therefore gives the same samples as long as no control changes in
// between.
std::vector<float> m_render(const Design& d, MVoice& v, std::size_t n) {
  std::vector<float> out(n, 0.0f);
  // With no oscillator the voice is silent and just its sample counter moves. The pitch, filter
  // mode and waveform keep their old values, and voice_diff expects the same of the engine.
  if (!d.tags.oscillator) {
    v.sample_counter += n;
    return out;
  }
  const VoiceAgeing& age = d.age();
  const double sr = v.sr;
  v.target_hz = m_target_hz(d, v.note);
  const MLfo lfo = m_read_lfo(d);
  v.filter.mode = m_filter_mode(d);
  v.waveform = round_u(d.val("waveform_position")) % 3;
  // Width 0 to 1 maps to a pulse of 0.1 to 0.9 of the cycle.
  v.pulse_width = std::clamp(0.1 + 0.8 * clamp01(d.aged("width")), 0.05, 0.95);
  const double base_cutoff = m_cutoff_hz(d, d.aged("cutoff"));
  const double resonance = d.aged("resonance") * (1.0 - age.resonance_skew);
  const double level = d.aged("volume") * v.velocity_scale;
  const double env_mod = d.aged("env_mod");
  const double accent = v.accent ? 1.0 + d.tap("accent") : 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Takes the count before raising it, so a new voice's first sample has t = 0 for the LFO fade,
    // the wander and the dropouts.
    const std::uint64_t t = v.sample_counter++;
    if (v.gliding) {
      // The step is added before the pitch is used, so the first gliding sample is already one
      // step away from the old pitch. The test below depends on the direction, and passing the
      // target snaps to it and ends the glide.
      v.current_hz += v.glide_step;
      if (v.glide_step < 0.0 ? v.current_hz <= v.target_hz : v.current_hz >= v.target_hz)
        v.current_hz = v.target_hz, v.gliding = false;
    } else {
      // Outside a glide the voice follows the target, so a tuning change is heard from the next
      // block.
      v.current_hz = v.target_hz;
    }
    const auto [pitch, cut] = m_lfo_step(lfo, v.lfo_phase, t, sr);
    double f = v.current_hz * pitch;
    if (age.wander_depth_cents > 0.0)
      f *= std::exp2(age.wander_depth_cents * std::sin(kTau * age.wander_rate_hz * static_cast<double>(t) / sr) / 1200.0);
    // The oscillator.
    f = std::isfinite(f) ? std::clamp(f, 0.0, sr * 0.25) : 0.0;
    // The frequency was capped at a quarter of the rate, so the phase moves by 0.25 at most per
    // sample.
    v.phase += f / sr;
    if (v.phase >= 1.0) v.phase = v.phase - std::floor(v.phase);
    // A saw from -1 up to 1, a pulse, or a triangle that is 1 at phase 0 and -1 at phase 0.5.
    double x = v.waveform == 0 ? 2.0 * v.phase - 1.0
               : v.waveform == 1 ? (v.phase < v.pulse_width ? 1.0 : -1.0)
                                 : 4.0 * std::fabs(v.phase - 0.5) - 1.0;
    // Stepped once per sample and shared by the filter and the amplifier; a second call would run
    // the envelope at double speed. Without the envelope stage the held flag acts as a plain gate.
    const double e = d.tags.envelope ? m_step(v.env) : (v.held ? 1.0 : 0.0);
    // The LFO factor multiplies the sum of base and sweep. A base of 20 Hz with env_mod 0.5 and an
    // envelope at 0.5 gives 20 + 1997.5 = 2017.5 Hz before that factor.
    if (d.tags.filter) x = engine_resonance_law(v.filter, x, cut * (base_cutoff + env_mod * e * 7990.0), resonance, sr);
    double y = x;
    if (d.tags.amplifier) {
      const double gain = level * e * accent;
      v.last_gain = gain;
      y = gain * x;
      // The bleed adds the signal from before the gain, so it is heard even when the envelope is
      // at 0.
      if (age.vca_bleed > 0.0) y += x * age.vca_bleed;
    }
    // A period of 0.1 s and a length of 0.01 s mute the first 10 ms of each 100 ms, counted from
    // the voice's start. A period of 0 makes fmod return NaN, so nothing is muted. The phases,
    // envelope and filter have already moved on for this sample.
    if (age.dropout_length_s > 0.0 && std::fmod(static_cast<double>(t) / sr, age.dropout_period_s) < age.dropout_length_s)
      y = 0.0;
    // Counted before the clamp, and strictly above 1, so a sample at exactly full scale is not a
    // clip.
    if (std::fabs(y) > 1.0) ++v.clip_count;
    // std::clamp would pass NaN through, hence the separate test.
    out[i] = std::isnan(y) ? 0.0f : static_cast<float>(std::clamp(y, -1.0, 1.0));
  }
  return out;
}

std::string voice_diff(const VoiceRecord& p, const MVoice& m) {
  std::string e = env_diff(p.envelope, m.env);
  if (!e.empty()) return "envelope " + e;
  e = env_diff(p.envelope2, m.env2);
  if (!e.empty()) return "envelope2 " + e;
  const auto num = [](double a) { return std::to_string(a); };
  if (!same(p.note, m.note)) return "note";
  if (!same(p.sample_rate, m.sr)) return "rate " + num(p.sample_rate) + " vs " + num(m.sr);
  if (!same(p.target_hz, m.target_hz)) return "target_hz " + num(p.target_hz) + " vs " + num(m.target_hz);
  if (!same(p.current_hz, m.current_hz)) return "current_hz " + num(p.current_hz) + " vs " + num(m.current_hz);
  if (!same(p.velocity_scale, m.velocity_scale)) return "velocity_scale";
  if (p.gliding != m.gliding || !same(p.glide_step, m.glide_step)) return "glide " + num(p.glide_step) + " vs " + num(m.glide_step);
  if (!same(p.lfo_phase, m.lfo_phase)) return "lfo_phase " + num(p.lfo_phase) + " vs " + num(m.lfo_phase);
  if (!same(p.osc1.phase, m.phase) || p.osc1.waveform != m.waveform || !same(p.osc1.pulse_width, m.pulse_width))
    return "osc1";
  if (p.sample_counter != m.sample_counter) return "sample_counter";
  if (p.clip_count != m.clip_count) return "clip_count " + std::to_string(p.clip_count) + " vs " + std::to_string(m.clip_count);
  if (!same(p.last_gain, m.last_gain)) return "last_gain " + num(p.last_gain) + " vs " + num(m.last_gain);
  // Just the mode is compared here. A difference in the filter's inner state shows up in the
  // rendered samples instead.
  if (p.filter.mode != m.filter.mode) return "filter mode";
  if (p.noise_seed != m.noise_seed) return "noise_seed";
  if (p.held != m.held || p.accent != m.accent || p.amp_on_envelope2 != m.amp_on_envelope2) return "flags";
  // Within the rates the pool is sized for, a voice's delay line has the size its rate asks.
  if (p.chorus.buffer.size() != static_cast<std::size_t>(std::ceil(std::max(m.sr, 1.0) * 0.0057)) + 4) return "delay line";
  return "";
}

// "" when the blocks agree bit for bit, else the first sample that differs.
std::string block_diff(std::span<const float> p, std::span<const float> m) {
  if (p.size() != m.size()) return "sizes " + std::to_string(p.size()) + " vs " + std::to_string(m.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!same_f(p[i], m[i])) return "sample " + std::to_string(i) + ": " + std::to_string(p[i]) + " vs " + std::to_string(m[i]);
  return "";
}

double draw_note(Rng& g) {
  // 60.4 and 60.5 lie on either side of the rounding used for the noise seed; -12 and 140 are
  // beyond the usual 0 to 127 keys.
  constexpr double kOdd[] = {0.0, 127.0, 60.4, 60.5, -12.0, 140.0};
  return g.below(10) == 0 ? pick(g, kOdd) : 40.0 + g.below(40);
}
double draw_rate(Rng& g) {
  // Each of these must end in the fallback rate of 44100.
  constexpr double kBad[] = {0.0, -48000.0, NAN, INFINITY};
  return g.below(12) == 0 ? pick(g, kBad) : pick(g, kRates);
}
std::size_t draw_block(Rng& g) {
  // Empty and one-sample blocks, and sizes on both sides of 64 and 512, where a renderer that
  // works in chunks is likeliest to slip.
  constexpr std::size_t kSizes[] = {0, 1, 2, 63, 64, 65, 128, 511, 512, 513, 1024};
  return g.below(3) == 0 ? pick(g, kSizes) : static_cast<std::size_t>(1 + g.below(g.below(4) == 0 ? 3000 : 300));
}
void redraw_some(Design& d, Rng& g) {
  const int n = 1 + g.below(3);
  for (int i = 0; i < n; ++i) d.draw_value(g, kRows[static_cast<std::size_t>(g.below(static_cast<int>(std::size(kRows))))].key);
}

// Every reader on random values, raw ones too (NaN, infinities, out of range).
void run_controls_seed(std::uint64_t seed) {
  Rng g{seed * 0xD1B54A32D192ED03ull + 1};
  Design d(g, false);
  // Taken once for the whole run: the reads are built on a pointer to the values, so later writes
  // are expected to show through it. That holds as long as the values vector is not resized.
  const GenericReads r = d.reads();
  constexpr double kRaw[] = {NAN, INFINITY, -INFINITY, -0.5, 0.49999999999999994, 0.5, 1.5, 2.5, -2.5, 1e30};
  for (int step = 0; step < 60; ++step) {
    const std::string at = "controls seed " + std::to_string(seed) + " step " + std::to_string(step);
    if (g.below(3) == 0) d.raw(kRows[static_cast<std::size_t>(g.below(static_cast<int>(std::size(kRows))))].key, pick(g, kRaw));
    else redraw_some(d, g);
    ASSERT_EQ(generic_voice_count(r), m_voice_count(d)) << at;
    ASSERT_EQ(generic_glide_legato(r, true), m_glide_legato(d, true)) << at;
    ASSERT_EQ(generic_glide_legato(r, false), m_glide_legato(d, false)) << at;
    ASSERT_EQ(generic_articulator_mode(r), m_articulator(d)) << at;
    ASSERT_EQ(generic_voice_mode(r), m_voice_mode(d)) << at;
    // Walks the engine's full list of keys and not kRows, so keys the design does not have are
    // checked for absence as well.
    for (std::size_t k = 0; k < kGenericKeyCount; ++k) {
      const auto key = static_cast<GenericKey>(k);
      const std::string_view text = generic_key_text(key);
      ASSERT_EQ(r.has(key), d.has(text)) << at << ' ' << text;
      ASSERT_TRUE(same(r.tapered(key), d.tap(text))) << at << ' ' << text << ": " << r.tapered(key) << " vs " << d.tap(text);
      ASSERT_TRUE(same(r.aged(key), d.aged(text))) << at << ' ' << text << ": " << r.aged(key) << " vs " << d.aged(text);
    }
    const double pos = g.below(5) == 0 ? pick(g, kRaw) : in(g, -0.2, 1.2), note = draw_note(g);
    ASSERT_TRUE(same(generic_cutoff_hz(r, pos), m_cutoff_hz(d, pos))) << at << " cutoff at " << pos;
    ASSERT_TRUE(same(generic_accent_gain(r), 1.0 + d.tap("accent"))) << at;
    ASSERT_EQ(generic_read_filter_mode(r), m_filter_mode(d)) << at;
    ASSERT_TRUE(same(generic_octave_factor(r), m_octave(d))) << at;
    ASSERT_TRUE(same(generic_target_hz(r, note), m_target_hz(d, note))) << at << " note " << note;
    const GenericLfo l = read_generic_lfo(r);
    const MLfo ml = m_read_lfo(d);
    ASSERT_EQ(l.destination, ml.dest) << at << " lfo note '" << (d.has("lfo_destination") ? d.fx->table.find("lfo_destination")->note : "") << "' at " << d.val("lfo_destination");
    // With no LFO the other settings mean nothing, so they are left out of the comparison.
    if (ml.dest != 255) {
      ASSERT_TRUE(same(l.rate, ml.rate) && same(l.depth, ml.depth) && same(l.delay, ml.delay)) << at << " lfo settings";
    }
  }
}

// The LFO's step beside the model, then its period measured from the phase's wraps and the sign
// changes of its swing.
void run_lfo_seed(std::uint64_t seed) {
  Rng g{seed * 0xA0761D6478BD642Full + 9};
  const double sr = pick(g, kRates);
  GenericLfo l;
  l.rate = g.below(8) == 0 ? in(g, 0, 30000) : in(g, 0.05, 40), l.depth = uni(g);
  l.delay = g.below(2) ? in(g, 0, 1) : 0.0, l.destination = static_cast<std::uint8_t>(g.below(3));
  if (g.below(8) == 0) l.destination = 255;
  const MLfo ml{l.rate, l.depth, l.delay, l.destination};
  double p = g.below(2) ? uni(g) : 0.0, mp = p;
  // A quarter of the seeds start at a large time, usually well past any fade-in, where the swing
  // has its full depth.
  std::uint64_t t = g.below(4) == 0 ? g.next() : 0;
  const std::string at = "lfo seed " + std::to_string(seed);
  for (int i = 0; i < 3000; ++i, ++t) {
    const auto a = generic_lfo_step(l, p, t, sr);
    const auto b = m_lfo_step(ml, mp, t, sr);
    ASSERT_TRUE(same(a.first, b.first) && same(a.second, b.second) && same(p, mp))
        << at << " step " << i << ": (" << a.first << ", " << a.second << ") vs (" << b.first << ", " << b.second << ")";
  }
  // Period: rates well below the rate's Nyquist, on the pitch, no delay.
  l.rate = in(g, 0.5, 30.0), l.depth = 1.0, l.delay = 0.0, l.destination = 2;
  // The measurement starts from phase 0, so the expected counts follow from the rate alone.
  p = 0.0;
  const int n = static_cast<int>(sr * 0.5);
  int wraps = 0, crossings = 0;
  // The swing starts upwards from phase 0, so the state before the first sample counts as the
  // upper half and adds no false crossing.
  double last = 1.0;
  for (int i = 0; i < n; ++i) {
    const double before = p;
    // With the pitch as destination the factor is at least 1 exactly while the sine is not
    // negative, so its side of 1 gives the sign of the swing.
    const double f = generic_lfo_step(l, p, static_cast<std::uint64_t>(i), sr).first;
    if (p < before) ++wraps;
    if ((f >= 1.0) != (last >= 1.0)) ++crossings;
    last = f;
  }
  // A rate of 20 Hz over half a second makes 10 cycles: about 10 wraps and 20 crossings. The
  // tolerances cover the cycle cut off at the end.
  const double cycles = l.rate * n / sr;
  EXPECT_NEAR(wraps, cycles, 1.0) << at << " rate " << l.rate << " at " << sr;
  EXPECT_NEAR(crossings, 2.0 * cycles, 2.0) << at << " rate " << l.rate << " at " << sr;
}

// One voice: built by a note, rendered in random blocks while its controls move, released, glided.
void run_voice_seed(std::uint64_t seed) {
  Rng g{seed * 0x9E3779B97F4A7C15ull + 23};
  Design d(g, g.below(2) == 0);
  const GenericReads r = d.reads();
  const double note = draw_note(g), rate = draw_rate(g);
  VoiceRecord v;
  reset_generic_voice(v, r, note, rate);
  MVoice m = m_new_voice(d, note, rate);
  // The accent is not part of building a voice, so it is set on both sides afterwards, as
  // MPool::note_on does in the model.
  v.accent = m.accent = g.below(3) == 0;
  const std::string at0 = "voice seed " + std::to_string(seed) + " note " + std::to_string(note) + " rate " + std::to_string(rate);
  ASSERT_EQ(voice_diff(v, m), "") << at0 << " new voice";
  if (g.below(2)) {
    constexpr double kOddHz[] = {0.0, -5.0, NAN, INFINITY};
    const double prev = g.below(5) == 0 ? pick(g, kOddHz) : in(g, 20, 2000);
    start_glide(r, v, prev), m_start_glide(d, m, prev);
  }
  for (int step = 0; step < 14; ++step) {
    const std::string at = at0 + " step " + std::to_string(step);
    ASSERT_EQ(voice_diff(v, m), "") << at;
    const int op = g.below(10);
    if (op < 6) {
      // Filled with 7, a value outside the output range, so a sample the renderer leaves unwritten
      // shows up as a difference.
      std::vector<float> out(draw_block(g), 7.0f);
      render_generic_voice(r, v, out);
      const std::vector<float> want = m_render(d, m, out.size());
      ASSERT_EQ(block_diff(out, want), "") << at << " block of " << out.size();
    } else if (op < 8) {
      redraw_some(d, g);
    } else if (op < 9) {
      release_generic_voice(v, &r), m_release_voice(m);
    } else {
      // Glides a voice that has already sounded, perhaps in its release or in the middle of
      // another glide.
      const double prev = in(g, 20, 2000);
      start_glide(r, v, prev), m_start_glide(d, m, prev);
    }
  }
}

// A plain saw keeps its pitch: its wraps over a second are its frequency.
void run_pitch_seed(std::uint64_t seed) {
  Rng g{seed * 0x94D049BB133111EBull + 2};
  GenericTags tags;
  // With the oscillator as the one stage and no waveform control, the output is the bare saw at
  // full level.
  tags.oscillator = true;
  test::GenericFixture d({{"tuning", -100, 100, 0}, {"octave", -2, 2, 0}}, tags);
  d.set("tuning", in(g, -100, 100));
  d.set("octave", g.below(5) - 2);
  const double sr = pick(g, kRates), note = 30 + g.below(60);
  VoiceRecord v;
  reset_generic_voice(v, d.reads(), note, sr);
  // One second of samples, so the number of wraps is the frequency in Hz.
  std::vector<float> out(static_cast<std::size_t>(sr));
  render_generic_voice(d.reads(), v, out);
  int wraps = 0;
  // The saw rises except where it wraps, so a fall between neighbouring samples marks one cycle.
  for (std::size_t i = 1; i < out.size(); ++i) wraps += out[i] < out[i - 1] ? 1 : 0;
  // values[0] and values[1] are the tuning and octave in the order of the rows above. The cap
  // matters at low rates: note 89 two octaves up is about 5588 Hz, but at 8000 Hz the oscillator
  // stops at 2000.
  const double hz = std::min(440.0 * std::exp2((note - 69.0) / 12.0 + d.values[0] / 1200.0) * std::exp2(d.values[1]), sr / 4);
  EXPECT_NEAR(wraps, hz, 1.5) << "pitch seed " << seed << " note " << note << " at " << sr;
}

// ---- The voice pool: note on, note off, all notes off, mixing and pruning. ----

struct MPool {
  std::size_t capacity = 3;
  // The newest voice; list holds the older ones, oldest first. A new note moves this voice into
  // the list or drops it.
  std::optional<MVoice> mono;
  std::vector<MVoice> list;

  void note_on(const Design& d, bool accent, double note, double rate) {
    bool glide = false;
    double previous_hz = 0.0;
    // Read before the steps below, which may drop or move the voice that the glide starts from.
    if (mono) glide = m_glide_legato(d, mono->held), previous_hz = mono->current_hz;
    const std::uint64_t n = m_voice_count(d);
    if (n < 2) {
      // With one voice the older ones go at once and the newest is replaced at the end of the
      // function.
      list.clear();
    } else {
      // This has to come before the voice mode. It drops the voices released earlier, while those
      // the voice mode releases for this very note must go on sounding.
      if (m_articulator(d)) {
        std::erase_if(list, [](const MVoice& v) { return !v.held; });
        if (mono && !mono->held) mono.reset();
      }
      if (m_voice_mode(d)) {
        for (MVoice& v : list) m_release_voice(v);
        // The newest voice joins the list already released, so the check on mono further down
        // finds nothing left to move.
        if (mono) m_release_voice(*mono), list.push_back(*mono), mono.reset();
      }
      // Any voice on the same key goes, in the list or as the newest, which keeps keys unique
      // among the voices.
      std::erase_if(list, [note](const MVoice& v) { return v.note == note; });
      if (mono && mono->note != note) list.push_back(*mono);
      // The loop below leaves n - 1 older voices, so the new one makes n: with 4 allowed, 3 stay.
      mono.reset();
      while (list.size() >= n) list.erase(list.begin());
    }
    // A full pool gives up its oldest voice.
    if (list.size() + (mono ? 1 : 0) >= capacity) {
      // This applies when the control allows more voices than the pool holds. With a capacity of 3
      // and 9 voices allowed, three older voices become two before the new one is added.
      if (!list.empty()) list.erase(list.begin());
      else mono.reset();
    }
    MVoice v = m_new_voice(d, note, rate);
    v.accent = accent;
    if (glide) m_start_glide(d, v, previous_hz);
    mono = v;
  }
  void note_off(double note) {
    if (mono && mono->note == note) m_release_voice(*mono);
    for (MVoice& v : list)
      if (v.note == note) m_release_voice(v);
  }
  void all_off() {
    if (mono) m_release_voice(*mono);
    for (MVoice& v : list) m_release_voice(v);
  }
  std::vector<float> mix(const Design& d, std::size_t n) {
    // The newest voice is rendered even for an empty block, which still refreshes its target
    // pitch, waveform and filter mode.
    std::vector<float> out = mono ? m_render(d, *mono, n) : std::vector<float>(n, 0.0f);
    // An empty block leaves the older voices as they are: their set-up is redone by their next render.
    for (MVoice& v : list) {
      if (n == 0) break;
      const std::vector<float> part = m_render(d, v, n);
      // Clamped after each voice, so the order of adding matters: 0.8, 0.8 and -0.5 give 0.5, not
      // the 1.0 of a single clamp at the end.
      for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(out[i] + part[i], -1.0f, 1.0f);
    }
    // A held voice stays even at level 0, for instance with no sustain. The newest voice is not in
    // this list and so is not pruned. The negated comparison also drops a voice whose level is
    // NaN.
    std::erase_if(list, [](const MVoice& v) { return !v.held && !((v.amp_on_envelope2 ? v.env2 : v.env).level > 0.0001); });
    return out;
  }
};

std::string pool_diff(const GenericVoices& p, const MPool& m) {
  if ((p.mono() != nullptr) != m.mono.has_value()) return "mono present";
  if (m.mono) {
    // Both voices exist at this point, since the check above returned if just one side had one.
    const std::string e = voice_diff(*p.mono(), *m.mono);
    if (!e.empty()) return "mono " + e;
  }
  if (p.list_size() != m.list.size())
    return "list size " + std::to_string(p.list_size()) + " vs " + std::to_string(m.list.size());
  for (std::size_t i = 0; i < m.list.size(); ++i) {
    const std::string e = voice_diff(p.list_at(i), m.list[i]);
    if (!e.empty()) return "list voice " + std::to_string(i) + " " + e;
  }
  return "";
}

void run_pool_seed(std::uint64_t seed, int steps) {
  Rng g{seed * 0xBF58476D1CE4E5B9ull + 17};
  Design d(g, g.below(3) > 0);
  const GenericReads r = d.reads();
  GenericVoices p;
  MPool m;
  // 3 to 10 voices, so the voices control, which goes up to 9, sometimes allows more than the pool
  // can hold.
  m.capacity = static_cast<std::size_t>(3 + g.below(8));
  // Blocks drawn later can reach 3000 samples while the last argument is at most 600, so the mix
  // has to cope with longer blocks than it was prepared for.
  p.prepare(m.capacity, pick(g, kRates), static_cast<std::size_t>(1 + g.below(600)));
  const double rate = draw_rate(g);
  for (int step = 0; step < steps; ++step) {
    const int op = g.below(100);
    const std::string at = "pool seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op);
    if (op < 30) {
      // Mostly eight keys, the same eight that note off draws from, so keys repeat and releases
      // often hit a sounding voice.
      const double note = g.below(8) == 0 ? draw_note(g) : 55.0 + g.below(8);
      const bool accent = g.below(3) == 0;
      const double at_rate = g.below(6) == 0 ? draw_rate(g) : rate;
      // The count is read before the model runs, because the model's vectors allocate freely.
      const vesk::test::AllocationScope scope;
      generic_note_on(p, r, accent, note, at_rate);
      ASSERT_EQ(scope.count(), 0u) << at << " note on allocated";
      m.note_on(d, accent, note, at_rate);
    } else if (op < 50) {
      const double note = 55.0 + g.below(8);
      generic_note_off(p, note, &r), m.note_off(note);
    } else if (op < 85) {
      // Allocated ahead of the scope below so that the test's own buffer is not counted against
      // the mix.
      std::vector<float> out(draw_block(g), 7.0f);
      const vesk::test::AllocationScope scope;
      p.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); });
      ASSERT_EQ(scope.count(), 0u) << at << " the mix allocated";
      const std::vector<float> want = m.mix(d, out.size());
      ASSERT_EQ(block_diff(out, want), "") << at << " block of " << out.size();
    } else if (op < 96) {
      redraw_some(d, g);
    } else if (op < 98) {
      p.rate_set(pick(g, kRates));  // the pool's room moves; sounding voices play on
    } else {
      generic_all_notes_off(p, &r), m.all_off();
    }
    // Compared after every operation, control changes included, so a difference is reported at the
    // step that caused it.
    ASSERT_EQ(pool_diff(p, m), "") << at;
  }
}

// Runs seeds from 1 up, multiplied by the rounds setting. A failed ASSERT returns from the seed's
// function alone, so the fatal flag has to be checked here to keep later seeds from running.
template <class Run>
void over_seeds(int seeds, Run&& run) {
  const int n = seeds * rounds();
  for (int s = 1; s <= n; ++s) {
    run(static_cast<std::uint64_t>(s));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace gvoice_probe

TEST(GenericVoiceProbe, EnvelopeStagesFollowTheirRules) {
  gvoice_probe::over_seeds(80, gvoice_probe::run_envelope_seed);
}

TEST(GenericVoiceProbe, EnvelopeReachesItsLevelsInItsTimes) {
  gvoice_probe::over_seeds(40, gvoice_probe::run_envelope_times_seed);
}

TEST(GenericVoiceProbe, ControlReadingsFollowTheirLaws) {
  gvoice_probe::over_seeds(80, gvoice_probe::run_controls_seed);
}

TEST(GenericVoiceProbe, LfoStepsAndKeepsItsPeriod) {
  gvoice_probe::over_seeds(60, gvoice_probe::run_lfo_seed);
}

TEST(GenericVoiceProbe, OneVoiceRendersAsTheModel) {
  gvoice_probe::over_seeds(120, gvoice_probe::run_voice_seed);
}

TEST(GenericVoiceProbe, SawKeepsItsPitch) { gvoice_probe::over_seeds(12, gvoice_probe::run_pitch_seed); }

TEST(GenericVoiceProbe, NoteSequencesMixAsTheModel) {
  // The lambda supplies the step count, since over_seeds passes just a seed.
  gvoice_probe::over_seeds(30, [](std::uint64_t s) { gvoice_probe::run_pool_seed(s, 150); });
}

}  // namespace
}  // namespace vesk::engine
