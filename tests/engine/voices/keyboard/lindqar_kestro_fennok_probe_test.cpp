// Seeded random runs of the Lindqar, Kestro and Fennok voices' own units beside plain models of what
// they should do: the Fennok's chorus, delay and knee, its 64 waves and their lookup, its block
// constants and one voice sample after another; the Kestro's waves, vector envelope, pan, voice render,
// and its keys, voices, stealing and block output (chorus, low-pass, soft clip) played through the
// engine; the Lindqar's voice setup and voice render. Settings, states and signals are drawn at random,
// with controls at their edges and hostile inputs (NaN, infinities, huge and negative values), at
// several rates and block lengths; every output sample must match (bits where the law fixes the order
// of the arithmetic, tight tolerances elsewhere), pitch and decay times are measured, and rendering
// must not allocate. A mismatch names its seed and step. VESK_LKF_PROBE_ROUNDS multiplies the rounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/chorus.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/envelope.h"
#include "engine/voices/fennok/fennok_effects.h"
#include "engine/voices/fennok/fennok_voice.h"
#include "engine/voices/kestro/kestro_model.h"
#include "engine/voices/kestro/kestro_voice.h"
#include "engine/voices/kestro/kestro_waves.h"
#include "engine/voices/lindqar/lindqar_voice.h"
#include "engine/voices/lindqar/lindqar_waves.h"
#include "keyboard_rig.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {
namespace lkf_probe {

constexpr double kPi = 3.14159265358979323846;
// Decay and release times here are times to one tenth, not time constants: a level multiplied by
// exp(-kLn10 / (rate * t)) each sample is down to 0.1 after t seconds. At 48000 and t = 0.5 that
// is 24000 steps whose product is exp(-2.302585).
constexpr double kLn10 = 2.302585092994046;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A test that checks a count of sounding rounds must call this again with the same base, so that
// the threshold grows with the multiplier.
int rounds(int base) { return base * vesk::test::probe_rounds("VESK_LKF_PROBE_ROUNDS"); }

// Same value, or both NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
// Compares with a tolerance that is absolute near zero and relative for large values, with b as
// the reference: tol 1e-9 allows 1e-9 at b = 0 and 4e-9 at b = 3. Infinities are settled before
// the subtraction, because inf - inf is NaN and would fail even for equal values.
bool near(double a, double b, double tol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::abs(a - b) <= tol * (1.0 + std::abs(b));
}

// Source of all randomness in a test. A run is defined by its seed and by the order of the draws,
// so adding, removing or moving one draw changes everything drawn after it. The standard
// distributions are not the same in each standard library, so a seed repeats a run only with the
// same one.
struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t seed) : g(seed) {}
  double uni(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
  // Draws from 0 to n - 1. n must be at least 1, since n - 1 is unsigned and a zero would wrap to
  // the full 64-bit range.
  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(g); }
  bool chance(double p) { return uni(0.0, 1.0) < p; }
  // A value of a control's range, often at an edge.
  double edge(double lo, double hi) {
    // Each end comes up once in six draws, and the other four cases are uniform. A uniform draw
    // alone would hardly ever hit an end exactly.
    switch (pick(6)) {
      case 0:
        return lo;
      case 1:
        return hi;
      default:
        return uni(lo, hi);
    }
  }
  double rate() {
    // The last rate is not a whole number, so that lengths derived from it really depend on their
    // rounding: 0.03 * 32000.5 = 960.015 is floored to 960.
    static constexpr double kRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 32000.5};
    return kRates[pick(std::size(kRates))];
  }
  double hostile() {
    static constexpr double kValues[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e9, -1e9, 0.0, -0.0, 5e-324};
    return kValues[pick(std::size(kValues))];
  }
};

using vesk::test::probe_where;

// A NaN comes out as NaN: both comparisons are false, and std::max and std::min then return their
// first argument. Swapping the arguments would turn a NaN into one of the bounds, and the models
// would part from the engine on hostile input.
double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
// Fraction counted upwards, so a negative value lands in the cycle too: -0.25 gives 0.75.
double frac_up(double x) { return x - std::floor(x); }

// ---- Fennok effects -------------------------------------------------------------------------------------

struct FxModel {
  // The rings hold floats although the arithmetic is in double. The rounding on each write is part
  // of the result, because what is read back feeds into later samples.
  std::vector<float> chorus, left, right;
  // Index of the slot written next in the chorus ring and in the two delay rings, so the newest
  // sample lies one slot behind it.
  std::uint64_t cw = 0, dw = 0;
  // Phases are counted in cycles. A smooth of zero means that no delay length has been set yet.
  double cphase = 0.0, smooth = 0.0, dphase = 0.0;
  // Ring lengths follow the rate: at 22050 the chorus gets floor(661.5) + 8 = 669 slots and each
  // delay side floor(15501.15) + 8 = 15509. right takes its length from left, which works because
  // left is declared, and so initialised, before it.
  explicit FxModel(double r)
      : chorus(static_cast<std::size_t>(std::floor(0.03 * r)) + 8, 0.0f),
        left(static_cast<std::size_t>(std::floor(0.703 * r)) + 8, 0.0f),
        right(left.size(), 0.0f) {}
};

// Reads the ring d samples behind the newest one, with linear interpolation. For d = 1.25 it takes
// 0.75 of the sample at w - 2 and 0.25 of the one at w - 3. It must run before the current sample
// is written at w.
double fx_tap(const std::vector<float>& ring, std::uint64_t w, double d) {
  const auto n = static_cast<std::int64_t>(ring.size());
  const double fl = std::floor(d);
  const double f = d - fl;
  const auto id = static_cast<std::int64_t>(fl);
  // The remainder of a negative number is negative in C++, so the length is added and the
  // remainder taken again: k = -1 in a ring of 669 gives 668.
  const auto at = [&](std::int64_t k) {
    return static_cast<double>(ring[static_cast<std::size_t>(((k % n) + n) % n)]);
  };
  // The index becomes signed before anything is subtracted; with w = 0 the unsigned subtraction
  // would wrap to a huge value.
  const auto wi = static_cast<std::int64_t>(w);
  return (1.0 - f) * at(wi - 1 - id) + f * at(wi - 2 - id);
}
// Keeps a delay inside the ring. At the upper limit n - 2 the farther neighbour is w - n, which is
// slot w itself: it still holds the oldest sample, because the write comes after the read. Much
// longer delays would reach round to the newest samples.
double fx_clamp_delay(double d, std::size_t n) {
  // A NaN would pass through the clamp and then be cast to an integer, which is undefined, so
  // non-finite delays are replaced first.
  if (!std::isfinite(d)) return 1.0;
  return clamp(d, 1.0, static_cast<double>(n) - 2.0);
}
// Leaves levels up to 0.6 alone and bends the rest towards 0.97. The tanh has slope 1 at zero, so
// the two pieces meet without a corner. An input of 0.97 gives 0.6 + 0.37 * tanh(1), about 0.882.
// A NaN fails the comparison and is returned unchanged.
double knee(double x) {
  const double a = std::abs(x);
  if (a > 0.6) return std::copysign(0.6 + 0.37 * std::tanh((a - 0.6) / 0.37), x);
  return x;
}

// One stereo sample through chorus, cross-fed delay and knee. The test compares the results for
// equality, so regrouping a sum or a product here can break it in the last bit.
std::pair<double, double> fx_model_step(FxModel& m, const FennokParams& p, double r, double ld, double rd) {
  const double target = clamp(r * p.delay_time, 1.0, 0.693 * r);
  // The furthest chorus tap is 0.007 + 0.004 = 0.011 of a second, well inside the 0.03 second
  // ring. The delay's swing adds at most 0.002 to 0.693, inside its 0.703 second ring.
  const double base = 0.007 * r, swing = 0.004 * r * p.chorus_depth, dswing = 0.002 * r * p.delay_depth;
  // The phase moves before it is used, so the first sample already stands one step into the cycle.
  m.cphase = frac_up(m.cphase + p.chorus_rate / r);
  const double a = 2.0 * kPi * m.cphase;
  const double cl = fx_tap(m.chorus, m.cw, fx_clamp_delay(base + swing * std::sin(a), m.chorus.size()));
  const double cr = fx_tap(m.chorus, m.cw, fx_clamp_delay(base + swing * std::cos(a), m.chorus.size()));
  // Both sides share one chorus ring. It takes the mean of the inputs plus feedback from the left
  // tap alone; the right tap, read a quarter cycle ahead, goes only to the output. The clamp keeps
  // huge inputs within ±4 before the cast to float.
  m.chorus[m.cw] = static_cast<float>(clamp((ld + rd) / 2.0 + cl * p.chorus_feedback, -4.0, 4.0));
  m.cw = (m.cw + 1) % m.chorus.size();
  const double mix = p.chorus_mix;
  const double l = cl * mix + ld * (1.0 - mix), rr = cr * mix + rd * (1.0 - mix);
  // The first sample adopts the target outright, so the delay does not glide up from zero. The
  // next line then adds nothing.
  if (m.smooth <= 0.0) m.smooth = target;
  // A fixed share per sample, whatever the rate: after 2000 samples about 63 percent of a change
  // in delay time has been made.
  m.smooth += (target - m.smooth) * 0.0005;
  m.dphase = frac_up(m.dphase + p.delay_rate / r);
  const double d = fx_clamp_delay(m.smooth + dswing * std::sin(2.0 * kPi * m.dphase), m.left.size());
  // Both taps are read before either ring is written, because the feedback crosses over: the left
  // ring takes the right tap and the right ring the left one.
  const double dl = fx_tap(m.left, m.dw, d), dr = fx_tap(m.right, m.dw, d);
  m.left[m.dw] = static_cast<float>(clamp(l * p.delay_send + dr * p.delay_feedback, -4.0, 4.0));
  m.right[m.dw] = static_cast<float>(clamp(rr * p.delay_send + dl * p.delay_feedback, -4.0, 4.0));
  m.dw = (m.dw + 1) % m.left.size();
  return {knee((l + dl) * p.volume), knee((rr + dr) * p.volume)};
}

// Both feedback amounts stop at 0.9, so the echoes die away instead of building up.
void draw_fx_params(Rng& g, FennokParams& p) {
  p.chorus_mix = g.edge(0.0, 1.0);
  p.chorus_rate = g.chance(0.1) ? 0.0 : g.edge(0.0, 20.0);
  p.chorus_depth = g.edge(0.0, 1.0);
  p.chorus_feedback = g.edge(0.0, 0.9);
  p.delay_send = g.edge(0.0, 1.0);
  p.delay_time = g.edge(0.0, 0.693);
  p.delay_feedback = g.edge(0.0, 0.9);
  p.delay_rate = g.edge(0.0, 10.0);
  p.delay_depth = g.edge(0.0, 1.0);
  p.volume = g.edge(0.0, 1.0);
}

// One set of effects and one model live through all six blocks of a round while the parameters
// change between blocks, so rings, phases and the gliding delay carry over from one setting to the
// next.
TEST(LindqarKestroFennokProbe, FennokEffectsFollowTheirLawSampleForSample) {
  const std::uint64_t seed = 0x4c4b4601;
  Rng g(seed);
  for (int round = 0; round < rounds(6); ++round) {
    const double r = g.rate();
    FennokEffects fx;
    fennok_effects_reserve(fx, r);
    ASSERT_TRUE(fennok_effects_restart(fx, r));
    FxModel m(r);
    // The wrap-around depends on the ring length, so a difference here would make the sample
    // comparison below meaningless.
    ASSERT_EQ(fx.chorus.size(), m.chorus.size()) << probe_where(seed, round, 0);
    ASSERT_EQ(fx.delay_left.size(), m.left.size()) << probe_where(seed, round, 0);
    FennokParams p;
    std::size_t step = 0;
    for (int block = 0; block < 6; ++block) {
      draw_fx_params(g, p);
      // The engine works out its block constants once per block, while the model derives them
      // again for each sample from the same parameters.
      const FennokEffectBlock b = fennok_effect_block(p, r);
      EXPECT_EQ(b.delay_target, clamp(r * p.delay_time, 1.0, 0.693 * r)) << probe_where(seed, round, step);
      // A block is at most a tenth of a second and at most 4000 frames: 1 to 800 at 8000, 1 to
      // 4000 from 40000 upwards.
      const std::size_t frames = 1 + g.pick(static_cast<std::uint64_t>(std::min(r * 0.1, 4000.0)));
      const bool hostile = g.chance(0.15);
      std::vector<std::pair<double, double>> got(frames);
      std::vector<std::pair<double, double>> in(frames);
      const double level = g.edge(0.0, 3.0);
      for (auto& x : in) {
        x = {g.uni(-level, level), g.uni(-level, level)};
        // Only the left input gets hostile values. They reach the right side through the shared
        // chorus ring and the crossed feedback.
        if (hostile && g.chance(0.02)) x.first = g.hostile();
      }
      {
        vesk::test::AllocationScope scope;
        // The output vector is allocated before the counting scope opens, and the model runs in a
        // later loop, so the count covers the engine's steps alone.
        for (std::size_t i = 0; i < frames; ++i) got[i] = fennok_effects_step(fx, p, b, in[i].first, in[i].second);
        EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      for (std::size_t i = 0; i < frames; ++i, ++step) {
        const auto want = fx_model_step(m, p, r, in[i].first, in[i].second);
        ASSERT_TRUE(same(got[i].first, want.first) && same(got[i].second, want.second))
            << probe_where(seed, round, step) << " rate " << r << " got " << got[i].first << "," << got[i].second << " want "
            << want.first << "," << want.second;
        // 0.97 is 0.6 + 0.37, the limit of the knee. It is reached once the tanh rounds to 1,
        // hence the inclusive comparison.
        ASSERT_TRUE(std::isnan(got[i].first) || std::abs(got[i].first) <= 0.97) << probe_where(seed, round, step);
      }
    }
    // Hostile inputs leave the rings bounded: no write ever leaves ±4.
    for (float x : fx.delay_left) ASSERT_TRUE(std::isnan(x) || std::abs(x) <= 4.0f) << probe_where(seed, round, step);
  }  // A rate past the reserved room keeps the rings (silence rather than an allocation); a lower one
  // starts them afresh at its own lengths, and without allocating.
  FennokEffects fx;
  // These rings get room for 48000 only, which makes 96000 too long for them and 22050 short
  // enough.
  fennok_effects_reserve(fx, 48000.0);
  ASSERT_TRUE(fennok_effects_restart(fx, 48000.0));
  const std::size_t chorus = fx.chorus.size(), delay = fx.delay_left.size();
  vesk::test::AllocationScope scope;
  EXPECT_FALSE(fennok_effects_restart(fx, 96000.0));
  EXPECT_TRUE(fx.chorus.size() == chorus && fx.delay_left.size() == delay);
  EXPECT_TRUE(fennok_effects_restart(fx, 22050.0));
  // Read before the lines below build FxModel objects, whose vectors allocate and would be counted
  // as well.
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_TRUE(fx.chorus.size() == FxModel(22050.0).chorus.size() &&
              fx.delay_right.size() == FxModel(22050.0).right.size());
}

// ---- Fennok waves and their lookup --------------------------------------------------------------------

std::vector<double> fennok_wave_model(std::uint64_t n) {
  // One cycle per table. Wave 1 is a sine, wave 2 a triangle that runs from -1 at the start to 1
  // in the middle, and the rest are sums of 32 harmonics.
  std::vector<double> t(kFennokCycle);
  for (std::size_t i = 0; i < kFennokCycle; ++i) {
    const double x = static_cast<double>(i) / 2048.0;
    if (n == 1) {
      t[i] = std::sin(2.0 * kPi * x);
    } else if (n == 2) {
      t[i] = 1.0 - 4.0 * std::abs(x - 0.5);
    } else {
      // The exponent that makes higher harmonics weaker goes from 0.7 to 1.5 in eight steps and
      // starts over: wave 3 has 0.7, wave 10 has 1.5, wave 11 has 0.7 again.
      const double pw = 0.7 + 0.8 * static_cast<double>((n - 3) % 8) / 7.0;
      double s = 0.0;
      for (int k = 1; k <= 32; ++k) {
        const double kd = k;
        // Each harmonic is weighted by a raised cosine between 0 and 1 whose period depends on the
        // wave number. For wave 19, (19 - 2) / 17 is 1, so the cosine is 1 for each harmonic and
        // only the power law is left.
        s += std::sin(2.0 * kPi * kd * x) *
             ((std::cos(2.0 * kPi * kd * static_cast<double>(n - 2) / 17.0) + 1.0) / 2.0) / std::pow(kd, pw);
      }
      t[i] = s;
    }
  }
  // The table is scaled to a peak of 1. The small starting value keeps the division defined even
  // if all samples were zero.
  double peak = 1e-9;
  for (double v : t) peak = std::max(peak, std::abs(v));
  for (double& v : t) v /= peak;
  return t;
}

double fennok_lookup_model(const std::array<float, kFennokCycle>& t, double phase) {
  // trunc keeps the sign, so a negative phase leaves a negative fraction that the next line lifts
  // into the cycle: -1.25 becomes -0.25 and then 0.75.
  double x = phase - std::trunc(phase);
  if (x < 0.0) x += 1.0;
  const double fi = std::floor(2048.0 * x);
  const auto i = static_cast<std::size_t>(fi);
  // Both indices are wrapped, not only the neighbour: a phase of -1e-20 plus 1 rounds to exactly
  // 1.0, which gives index 2048 and must read entry 0.
  const double a = t[i % 2048], b = t[(i + 1) % 2048];
  return a + (2048.0 * x - fi) * (b - a);
}

TEST(LindqarKestroFennokProbe, FennokWavesAndLookupFollowTheirFormula) {
  const std::uint64_t seed = 0x4c4b4602;
  Rng g(seed);
  auto tables = std::make_unique<FennokWaveTables>();
  // The fixed requests cover both ends of the range and values outside it, and special points of
  // the formula: 3 and 10 have the smallest and largest exponent, and 19 gives each harmonic its
  // full weight.
  const std::uint64_t asks[] = {0, 1, 2, 3, 10, 17, 19, 64, 65, 1000};
  for (std::uint64_t a : asks) fennok_build_wave(*tables, a);
  for (int round = 0; round < rounds(4); ++round) fennok_build_wave(*tables, 1 + g.pick(64));
  for (std::size_t n = 1; n <= kFennokWaves; ++n) {
    // Tables are filled on request, so only the waves built above hold anything to compare.
    if (!tables->built[n - 1]) continue;
    const auto want = fennok_wave_model(n);
    for (std::size_t i = 0; i < kFennokCycle; ++i)
      ASSERT_NEAR(tables->table[n - 1][i], want[i], 2e-7) << "wave " << n << " sample " << i;
    for (int k = 0; k < 200; ++k) {
      // One phase in five is scaled by up to 2 to the 39th, where few bits are left for the
      // fraction; the others stay within three cycles of zero.
      double ph = g.chance(0.2) ? std::ldexp(g.uni(-1.0, 1.0), static_cast<int>(g.pick(40))) : g.uni(-3.0, 3.0);
      // The first four draws are replaced by whole cycles and both zeros, where the index and the
      // sign handling sit on their edges.
      if (k < 4) ph = std::array<double, 4>{0.0, -0.0, 1.0, -1.0}[static_cast<std::size_t>(k)];
      // Equality is fair here, because both sides read the same stored floats and only the
      // interpolation is under test.
      ASSERT_EQ(fennok_wave_lookup(tables->table[n - 1], ph), fennok_lookup_model(tables->table[n - 1], ph))
          << "wave " << n << " phase " << ph;
    }
  }
  EXPECT_TRUE(tables->built[0] && tables->built[63]);  // 0 is taken as 1, above 64 as 64
}

// ---- Fennok voice -------------------------------------------------------------------------------------

constexpr double kFennokL = 9.965784284662087;

// Values that stay fixed for a block: P is the length of the punch in samples, g1 and g2 the
// oscillator gains from the balance, V the oscillator level, w1 and w2 the shares of the two
// filters in the output, fmax the highest cutoff, and C the pitch offset in semitones.
struct FennokBlockModel {
  double P, g1, g2, V, w1, w2, fmax, C;
};
// The balance only turns one oscillator down: 0.5 gives gains 0.5 and 1, -0.25 gives 1 and 0.75,
// and 0 leaves both full. P is at least 1 because it is a divisor later. The pitch offset adds
// cents, semitones and bend: tuning 50, transpose -12 and half a bend over 2 semitones make -10.5.
FennokBlockModel fennok_block_model(const FennokParams& p, double r) {
  const double w2 = (p.filter_balance + 1.0) / 2.0;
  return {std::max(0.03 * r, 1.0),
          1.0 - std::max(p.osc_balance, 0.0),
          1.0 + std::min(p.osc_balance, 0.0),
          2.0 * p.osc_volume,
          1.0 - w2,
          w2,
          0.45 * r,
          p.tuning / 100.0 + p.transpose + p.bend * p.bend_range};
}

// Advances one envelope by a sample, in place. Stage 1 is attack, 2 decay, 3 sustain, 4 release
// and 0 ended; an ended envelope stays at zero until something outside sets its stage.
void fennok_env_model(double& l, std::uint8_t& stage, const FennokEnvelope& e, double r) {
  const double s = e.sustain;
  const double c = std::exp(-kLn10 / (r * std::max(e.decay, 0.001)));
  switch (stage) {
    case 1:
      // The attack is linear and takes at least half a millisecond: at 48000 an attack of 0 still
      // needs about 24 steps.
      l += 1.0 / (r * std::max(e.attack, 0.0005));
      if (l >= 1.0) l = 1.0, stage = 2;
      break;
    case 2:
      l = s + (l - s) * c;
      // The decay ends when a tenth of the full drop from 1 is left, which is after the decay
      // time: with sustain 0.5 it ends at 0.55. The floor of 0.001 keeps the threshold above zero
      // for a sustain of 1.
      if (std::abs(l - s) <= 0.1 * std::max(1.0 - s, 0.001)) stage = 3;
      break;
    case 3: {
      const double t = e.sustain_time;
      // With no sustain time set the level goes on closing in on the sustain level, so the tenth
      // left over from the decay disappears without a jump.
      if (std::abs(t) <= 1e-6) {
        l = s + (l - s) * c;
      } else {
        // The size of the sustain time sets how long a full travel between 0 and 1 takes: 0.05
        // seconds at 1, 10.05 at 0.5, close to 20 near 0. A positive value climbs to 1 and stays
        // there, a negative one sinks to 0 and ends the envelope.
        const double st = 1.0 / (r * (20.0 * (1.0 - std::min(std::abs(t), 1.0)) + 0.05));
        if (t > 0.0) {
          l = std::min(l + st, 1.0);
        } else {
          l -= st;
          if (l <= 0.0) l = 0.0, stage = 0;
        }
      }
      break;
    }
    case 4:
      l *= std::exp(-kLn10 / (r * std::max(e.release, 0.001)));
      // A release from level 1 ends after four release times, since each one takes off a factor of
      // ten and the limit is 1e-4. A release from a lower level ends sooner.
      if (l < 1e-4) l = 0.0, stage = 0;
      break;
    default:
      l = 0.0;
  }
}

// Advances one LFO and returns its value between -1 and 1. The random values are renewed when the
// phase wraps whatever the shape, so the generator state does not depend on which shape is
// selected.
double fennok_lfo_model(FennokLfo& l, double rate, std::uint64_t shape, double r) {
  l.phase += std::max(rate, 0.0) / r;
  if (l.phase >= 1.0) {
    l.phase -= std::floor(l.phase);
    l.prev = l.cur;
    l.rng = l.rng * 1664525u + 1013904223u;
    // The upper 24 bits of the generator are spread over -1 up to just below 1: all zeros give -1,
    // all ones give 1 - 2^-23.
    l.cur = static_cast<double>(l.rng >> 8) * std::ldexp(1.0, -23) - 1.0;
  }
  const double ph = l.phase;
  switch (shape) {
    case 0:
      return std::sin(2.0 * kPi * ph);
    case 1:
      return 1.0 - 4.0 * std::abs(ph - 0.5);
    case 2:
      return 1.0 - 2.0 * ph;
    case 3:
      return ph < 0.5 ? 1.0 : -1.0;
    case 4:
      return l.cur;
    default:
      // Ramps from the previous random value to the current one over the cycle. At the wrap the
      // current value becomes the previous one, so the line has no jump.
      return l.prev + ph * (l.cur - l.prev);
  }
}

double fennok_osc_model(double phase, double inc, double s, double pw, const std::array<float, kFennokCycle>& t) {
  const double saw = engine_polyblep_pulse(1, phase, inc, 0.5);
  if (s >= 0.0) return (1.0 - s) * saw + s * engine_polyblep_pulse(2, phase, inc, 0.5 - 0.48 * pw);
  return (1.0 + s) * saw - s * fennok_lookup_model(t, phase);
}

// State-variable filter whose two integrator states live in st. The modes are low-pass, high-pass,
// band-pass and, as low plus high, a notch. f must stay below half the rate, where the tangent
// runs off to infinity; the caller's limit of 0.45 * r keeps it at about 6.3.
double fennok_svf_model(TwoPoleState& st, double x, double f, double q, double r, std::uint64_t mode) {
  const double g = std::tan(kPi * f / r), k = 1.0 / q;
  const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
  const double u = x - st.ic2;
  const double b = a1 * st.ic1 + a2 * u;
  const double l = st.ic2 + a2 * st.ic1 + a3 * u;
  // Both states are updated from the outputs just computed, so b and l must be complete before
  // either state changes.
  st.ic1 = 2.0 * b - st.ic1;
  st.ic2 = 2.0 * l - st.ic2;
  const double hp = x - k * b - l;
  switch (mode) {
    case 0:
      return l;
    case 1:
      return hp;
    case 2:
      return b;
    default:
      return l + hp;
  }
}

// Advances a phase and reports with 1.0 that it wrapped. The voice uses the report of the first
// oscillator to restart the second.
double wrap_model(double& ph, double inc) {
  ph += inc;
  const bool passed = ph >= 1.0;
  if (passed) ph -= std::floor(ph);
  return passed ? 1.0 : 0.0;
}

// Computes one sample of a voice and adds it to left and right. It works on the engine's own voice
// type, so a copy of an engine voice is a complete starting state. The glide, envelopes and LFOs
// advance first, and all that follows uses their new values.
void fennok_voice_model(FennokVoice& v, const FennokParams& p, const FennokBlockModel& b, double r,
                        const FennokWaveTables& w, double& left, double& right) {
  // The glide adds a fixed step per sample and snaps to the target once it reaches or passes it,
  // in whichever direction the step points. Without the snap the pitch would stop slightly off the
  // note or run on.
  if (v.glide_step != 0.0) {
    v.pitch += v.glide_step;
    if ((v.glide_step > 0.0 && v.pitch >= v.target) || (v.glide_step < 0.0 && v.pitch <= v.target))
      v.pitch = v.target, v.glide_step = 0.0;
  }
  fennok_env_model(v.env1_level, v.env1_stage, p.env1, r);
  fennok_env_model(v.env2_level, v.env2_stage, p.env2, r);
  const double e1 = v.env1_level, e2 = v.env2_level;
  const double l1 = fennok_lfo_model(v.lfo[0], p.lfo1_rate, p.lfo1_shape, r);
  const double l2 = fennok_lfo_model(v.lfo[1], p.lfo2_rate, p.lfo2_shape, r);
  const double l3 = fennok_lfo_model(v.lfo[2], p.lfo3_rate, p.lfo3_shape, r);
  const double vib = l3 * p.lfo3_amount;
  const std::uint64_t dest = p.lfo3_dest;
  // The destination picks where the third LFO goes: 0 pitch of the first oscillator, 1 both
  // pitches, 2 the second, and 3, 4, 5 the same for the pulse widths, at half strength.
  const double vib1 = (dest == 0 || dest == 1) ? vib : 0.0, vib2 = (dest == 1 || dest == 2) ? vib : 0.0;
  const double vpw1 = (dest == 3 || dest == 4) ? vib / 2.0 : 0.0, vpw2 = (dest == 4 || dest == 5) ? vib / 2.0 : 0.0;
  const double ph = v.pitch;
  // The two voices of a twin pair are moved half the detune each way: a detune of 50 puts them at
  // -0.25 and +0.25 semitones, 50 cents apart.
  const double d = p.twin_mode ? (v.pair_index == 0 ? -p.twin_detune / 200.0 : p.twin_detune / 200.0) : 0.0;
  // Key follow turns about note 60: note 72 with a follow of 0.5 sounds as 66, and a follow of 0
  // holds the oscillator at 60. At full amount the LFO reaches an octave either way.
  const double p1 =
      60.0 + (ph - 60.0) * p.osc1.key_follow + p.osc1.semitone + b.C + d + vib1 + 12.0 * l1 * p.lfo1_pitch1;
  const double p2 = 60.0 + (ph - 60.0) * p.osc2.key_follow + p.osc2.semitone + p.osc2_detune / 100.0 + b.C + d + vib2 +
                    12.0 * l1 * p.lfo1_pitch2 + 24.0 * e1 * p.osc2_env;
  // The step per sample is held at 0.45 cycles, below half a cycle, however high the sum of the
  // modulations goes.
  const double i1 = std::min(440.0 * std::exp2((p1 - 69.0) / 12.0) / r, 0.45);
  const double i2 = std::min(440.0 * std::exp2((p2 - 69.0) / 12.0) / r, 0.45);
  const double s1 = clamp(p.osc1.shape + l2 * p.lfo2_shape_amt + e2 * p.mod[2], -1.0, 1.0);
  const double s2 = clamp(p.osc2.shape + l2 * p.lfo2_shape_amt + l2 * p.mod[1], -1.0, 1.0);
  const double pw1 = clamp(p.osc1.pulse_width + l1 * p.lfo1_pw / 2.0 + vpw1, 0.0, 1.0);
  const double pw2 = clamp(p.osc2.pulse_width + l1 * p.lfo1_pw / 2.0 + vpw2, 0.0, 1.0);
  // The first oscillator is modulated by the second one's output from the previous sample, because
  // the second is computed after it and itself depends on this result.
  const double out1 =
      fennok_osc_model(v.osc1_phase + p.osc1_fm * 0.5 * v.osc2_last, i1, s1, pw1, w.table[p.osc1.wave - 1]);
  // The phase advances in either case, since the wrap is evaluated before the sync switch. A wrap
  // resets the second oscillator before its sample is computed, so the restart is heard in this
  // very sample.
  if (wrap_model(v.osc1_phase, i1) > 0.0 && p.osc2_sync) v.osc2_phase = 0.0;
  const double m = clamp(p.osc2_fm + l2 * p.lfo2_fm + e1 * p.osc2_fm_env + p.lfo3_amount * p.mod[3], 0.0, 1.0);
  const double out2 = fennok_osc_model(v.osc2_phase + out1 * m * 0.5, i2, s2, pw2, w.table[p.osc2.wave - 1]);
  v.osc2_last = out2;
  wrap_model(v.osc2_phase, i2);
  // The sub oscillator has its own phase and runs at half the first oscillator's step, an octave
  // below it, following all its pitch modulation.
  const double sub = engine_polyblep_pulse(p.osc_sub_shape == 0 ? 3 : 0, v.sub_phase, i1 / 2.0, 0.5);
  wrap_model(v.sub_phase, i1 / 2.0);
  // The noise generator steps for each sample even when the noise level is zero, so its state
  // depends only on the number of samples played.
  v.noise_rng = v.noise_rng * 1664525u + 1013904223u;
  const double noise = static_cast<double>(v.noise_rng >> 8) * std::ldexp(1.0, -23) - 1.0;
  // Volume and balance act on the two main oscillators only; sub and noise have levels of their
  // own.
  const double a = b.V * b.g1 * out1 + p.osc_sub_level * sub;
  const double bb = b.V * b.g2 * out2 + p.noise_level * noise;
  // Routing 0 puts the filters in series, 1 does the same with the first filter run twice, 2 feeds
  // the full mix to both, and 3 splits the sources: first oscillator and sub to filter one, second
  // oscillator and noise to filter two.
  const double in1 = p.filter_routing == 3 ? a : a + bb;
  const auto& f1 = p.filter1;
  const auto& f2 = p.filter2;
  // All the terms are shares of the whole 20 Hz to 20 kHz span, so dividing by 12 and kFennokL
  // turns semitones into that unit: with full key follow an octave on the keys doubles the cutoff.
  // The envelope reaches five octaves, each LFO term three.
  const double x1 =
      clamp(f1.cutoff + f1.key_follow * (ph - 60.0) / 12.0 / kFennokL + e1 * f1.env_amount * 5.0 / kFennokL +
                l2 * p.lfo2_cutoff1 * 3.0 / kFennokL + l1 * p.mod[0] * 3.0 / kFennokL,
            0.0, 1.0);
  const double fr1 = clamp(20.0 * std::exp2(x1 * kFennokL), 5.0, b.fmax);
  const double rho1 = clamp(f1.resonance + l1 * p.lfo1_reso + v.velocity * p.mod[4], 0.0, 1.0);
  // Squaring the resonance leaves the fine steps at the low end: 0 gives a Q of 0.5, 0.5 gives
  // 2.875 and 1 gives 10.
  const double q1 = clamp(0.5 + 9.5 * rho1 * rho1, 0.5, 10.0);
  double y = fennok_svf_model(v.filter1a, in1, fr1, q1, r, f1.mode);
  // The second pass has its own state but the same cutoff, Q and mode. In the other routings that
  // state stands still.
  if (p.filter_routing == 1) y = fennok_svf_model(v.filter1b, y, fr1, q1, r, f1.mode);
  double sat = y;
  // Dividing by the tanh of the drive keeps an input of 1 at 1, so more drive mostly lifts the
  // quiet parts. Case 4 clips hard, and case 5 rounds to steps of an eighth: 0.3 becomes
  // round(2.4) / 8 = 0.25.
  switch (p.filter_saturation) {
    case 1:
      sat = std::tanh(1.2 * y) / std::tanh(1.2);
      break;
    case 2:
      sat = std::tanh(2.0 * y) / std::tanh(2.0);
      break;
    case 3:
      sat = std::tanh(4.0 * y) / std::tanh(4.0);
      break;
    case 4:
      sat = clamp(3.0 * y, -1.0, 1.0);
      break;
    case 5:
      sat = std::round(8.0 * clamp(y, -1.0, 1.0)) / 8.0;
      break;
    default:
      break;
  }
  // In series the second filter hears the first one after saturation. In the parallel routings it
  // hears the unsaturated sources.
  const double in2 = p.filter_routing <= 1 ? sat : (p.filter_routing == 2 ? a + bb : bb);
  // The second cutoff is an offset from the first: f1 at 0.5 and f2 at -1 give 0.5 - 0.4 = 0.1.
  // Turning the first filter's cutoff therefore moves both filters.
  const double x2 = clamp(f1.cutoff + 0.4 * f2.cutoff + f2.key_follow * (ph - 60.0) / 12.0 / kFennokL +
                              e1 * f2.env_amount * 5.0 / kFennokL + l2 * p.lfo2_cutoff2 * 3.0 / kFennokL,
                          0.0, 1.0);
  const double fr2 = clamp(20.0 * std::exp2(x2 * kFennokL), 5.0, b.fmax);
  const double rho2 = clamp(f2.resonance + l1 * p.lfo1_reso, 0.0, 1.0);
  const double q2 = clamp(0.5 + 9.5 * rho2 * rho2, 0.5, 10.0);
  const double y2 = fennok_svf_model(v.filter2, in2, fr2, q2, r, f2.mode);
  const double n = static_cast<double>(v.punch_count);
  // The punch starts at 1 + p.punch and falls in a line to 1 over P samples. With punch 0.5 and P
  // = 1440, sample 720 gets 1.25.
  const double gain = n < b.P ? 1.0 + p.punch * (1.0 - n / b.P) : 1.0;
  v.punch_count += 1;
  const double out = e2 * (b.w1 * sat + b.w2 * y2) * gain * 0.4;
  const double spread = p.twin_mode ? (v.pair_index == 0 ? -p.twin_spread : p.twin_spread) : 0.0;
  const double q = clamp(p.pan + l2 * p.lfo2_pan + spread, -1.0, 1.0);
  // Equal-power pan: -1 gives angle 0 and sends everything left, 0 gives both sides 0.707, 1 sends
  // everything right. The clamp on q keeps the angle in the quarter turn where both gains are not
  // negative.
  const double th = (q + 1.0) * kPi / 4.0;
  left += out * std::cos(th);
  right += out * std::sin(th);
}

FennokEnvelope draw_fennok_env(Rng& g) {
  FennokEnvelope e;
  e.attack = g.chance(0.2) ? 0.0 : g.edge(0.0, 0.05);
  e.decay = g.edge(0.0, 0.3);
  e.sustain = g.edge(0.0, 1.0);
  // Zero is drawn on purpose because it selects the branch that holds the sustain level; a uniform
  // draw would practically never fall within its 1e-6 band.
  e.sustain_time = g.chance(0.3) ? 0.0 : g.edge(-1.0, 1.0);
  e.release = g.edge(0.0, 0.2);
  return e;
}

// Comma expressions and braced lists are both evaluated from left to right, so the order of the
// draws is fixed. Drawing several values as arguments of one function call would leave the order
// to the compiler.
FennokParams draw_fennok_voice_params(Rng& g) {
  FennokParams p;
  p.volume = g.edge(0, 1), p.pan = g.edge(-1, 1), p.tuning = g.uni(-100, 100), p.transpose = std::round(g.uni(-24, 24));
  p.bend = g.edge(-1, 1), p.bend_range = g.edge(0, 12), p.twin_mode = g.chance(0.5), p.twin_detune = g.edge(0, 50);
  p.twin_spread = g.edge(0, 1), p.punch = g.edge(0, 1);
  for (FennokOscillator* o : {&p.osc1, &p.osc2}) {
    // Wave numbers count from 1, and the voice reads table wave - 1.
    o->shape = g.edge(-1, 1), o->wave = 1 + g.pick(64), o->pulse_width = g.edge(0, 1);
    o->semitone = std::round(g.uni(-24, 24)), o->key_follow = g.edge(0, 2);
  }
  p.osc2_detune = g.uni(-50, 50), p.osc2_fm = g.edge(0, 1), p.osc1_fm = g.edge(0, 1), p.osc2_sync = g.chance(0.5);
  p.osc2_env = g.edge(-1, 1), p.osc2_fm_env = g.edge(-1, 1), p.osc_sub_shape = g.pick(2),
  p.osc_sub_level = g.edge(0, 1);
  p.noise_level = g.edge(0, 1), p.osc_balance = g.edge(-1, 1), p.osc_volume = g.edge(0, 1);
  p.filter1 = {g.edge(0, 1), g.edge(0, 1), g.edge(0, 1), g.edge(-1, 1), g.pick(4)};
  p.filter2 = {g.edge(-1, 1), g.edge(0, 1), g.edge(0, 1), g.edge(-1, 1), g.pick(4)};
  p.filter_balance = g.edge(-1, 1), p.filter_routing = g.pick(4), p.filter_saturation = g.pick(6);
  p.env1 = draw_fennok_env(g), p.env2 = draw_fennok_env(g);
  // The pitch amounts are cut to a tenth, so this LFO bends by at most 1.2 semitones.
  p.lfo1_rate = g.edge(0, 30), p.lfo1_shape = g.pick(6), p.lfo1_pitch1 = g.edge(-1, 1) * 0.1;
  p.lfo1_pitch2 = g.edge(-1, 1) * 0.1, p.lfo1_pw = g.edge(-1, 1), p.lfo1_reso = g.edge(-1, 1);
  p.lfo2_rate = g.edge(0, 30), p.lfo2_shape = g.pick(6), p.lfo2_shape_amt = g.edge(-1, 1), p.lfo2_fm = g.edge(-1, 1);
  p.lfo2_cutoff1 = g.edge(-1, 1), p.lfo2_cutoff2 = g.edge(-1, 1), p.lfo2_pan = g.edge(-1, 1);
  p.lfo3_rate = g.edge(0, 30), p.lfo3_shape = g.pick(6), p.lfo3_amount = g.edge(0, 1), p.lfo3_dest = g.pick(6);
  for (double& m : p.mod) m = g.edge(-1, 1);
  return p;
}

// Plays single voices without the engine around them: glide, attack, release and all routings are
// drawn per round, and the parameters stay fixed through it.
TEST(LindqarKestroFennokProbe, FennokVoiceStepsMatchTheirModel) {
  const std::uint64_t seed = 0x4c4b4603;
  Rng g(seed);
  auto tables = std::make_unique<FennokWaveTables>();
  int sounding = 0;
  for (int round = 0; round < rounds(24); ++round) {
    const double r = g.rate();
    const FennokParams p = draw_fennok_voice_params(g);
    // The voice reads its tables directly, so both waves must be built before the first step, and
    // outside the scope that counts allocations.
    fennok_build_wave(*tables, p.osc1.wave);
    fennok_build_wave(*tables, p.osc2.wave);
    const FennokBlockModel bm = fennok_block_model(p, r);
    const FennokBlock b = fennok_block(p, r);
    ASSERT_TRUE(b.punch_length == bm.P && b.g1 == bm.g1 && b.g2 == bm.g2 && b.level == bm.V && b.w1 == bm.w1 &&
                b.w2 == bm.w2 && b.fmax == bm.fmax)
        << probe_where(seed, round, 0);
    // The pitch offset is a sum whose order is left open, so it gets a small tolerance where the
    // other constants must be equal.
    ASSERT_NEAR(b.pitch_offset, bm.C, 1e-12) << probe_where(seed, round, 0);
    const double note = std::round(g.uni(0, 127));
    const std::uint64_t counter = 1 + g.pick(1u << 20);
    FennokVoice v = fennok_voice_new(note, g.pick(2), counter);
    // Seeding from the counter.
    const std::uint32_t f = static_cast<std::uint32_t>(counter) * 0x9E3779B1u;
    const std::uint32_t keys[3] = {0x9E3779B9u, 0x7F4A7C15u, 0x2545F491u};
    for (std::size_t k = 0; k < 3; ++k) {
      // Each LFO mixes the counter's word with its own key and takes one generator step, so the
      // three LFOs of a voice start with different random values.
      const std::uint32_t s = (f ^ keys[k]) * 1664525u + 1013904223u;
      ASSERT_EQ(v.lfo[k].rng, s) << probe_where(seed, round, 0);
      ASSERT_EQ(v.lfo[k].cur, static_cast<double>(s >> 8) * std::ldexp(1.0, -23) - 1.0) << probe_where(seed, round, 0);
    }
    ASSERT_EQ(v.noise_rng, f | 1u) << probe_where(seed, round, 0);
    ASSERT_TRUE(v.note == note && v.pitch == note && v.target == note && v.gate == 1) << probe_where(seed, round, 0);
    // Stage 1 starts the attack of both envelopes; at stage 0 the voice would stay silent.
    v.env1_stage = v.env2_stage = 1;
    v.velocity = g.edge(0, 1);
    // The step is the distance divided by 10 to 2000 samples, so its sign agrees with the
    // direction, as the glide's end test requires.
    if (g.chance(0.4)) v.target = note + g.uni(-12, 12), v.glide_step = (v.target - note) / g.uni(10, 2000);
    // The copy is taken after velocity, stages and glide are set. Anything changed on v after this
    // line must be done to m as well.
    FennokVoice m = v;
    const std::size_t frames = 200 + g.pick(3000);
    const std::size_t release_at = g.pick(frames);
    std::vector<double> got(2 * frames);
    {
      vesk::test::AllocationScope scope;
      for (std::size_t i = 0; i < frames; ++i) {
        // The release touches only a running envelope. A negative sustain time may have ended it
        // already, and setting stage 4 would put an ended envelope back to work.
        if (i == release_at) v.env1_stage = v.env1_stage ? 4 : 0, v.env2_stage = v.env2_stage ? 4 : 0;
        double l = 0.0, rr = 0.0;
        fennok_voice_step(v, p, b, *tables, l, rr);
        got[2 * i] = l, got[2 * i + 1] = rr;
      }
      EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, 0);
    }
    for (std::size_t i = 0; i < frames; ++i) {
      // The release has to come at the same sample as in the engine's pass, before the step, or
      // the two envelopes part.
      if (i == release_at) m.env1_stage = m.env1_stage ? 4 : 0, m.env2_stage = m.env2_stage ? 4 : 0;
      double l = 0.0, rr = 0.0;
      fennok_voice_model(m, p, bm, r, *tables, l, rr);
      ASSERT_TRUE(near(got[2 * i], l, 1e-9) && near(got[2 * i + 1], rr, 1e-9))
          << probe_where(seed, round, i) << " rate " << r << " got " << got[2 * i] << "," << got[2 * i + 1] << " want " << l
          << "," << rr;
    }
    ASSERT_TRUE(v.env2_stage == m.env2_stage && near(v.env2_level, m.env2_level, 1e-12)) << probe_where(seed, round, frames);
    // A round counts once if one sample at least exceeds 1e-6.
    sounding += std::any_of(got.begin(), got.end(), [](double x) { return std::abs(x) > 1e-6; });
  }
  EXPECT_GE(sounding, rounds(24) / 3);  // the draws mostly sound, so the comparison has something to compare
}

// ---- Kestro waves -------------------------------------------------------------------------------------

struct WaveDefModel {
  char kind;  // 'l' list, 'L' law, 'f' formant, 'd' drawn
  int law;    // 0 triangle 1 saw 2 square 3 pulse .25 4 pulse .125 5..12 laws A..H
  // Pairs of harmonic number and amplitude; harmonics that are not listed are silent.
  std::vector<std::pair<int, double>> list;
  // For a formant wave: tilt is the power by which harmonics fall, even scales the even ones, roll
  // is the harmonic count of an extra exponential fall, and spread scales the random phases, in
  // cycles.
  double tilt, even, roll, spread;
  std::uint32_t seed;
  // Centre and width in harmonics, then the height added at the centre.
  std::vector<std::array<double, 3>> formants;
};

// Table of the wave definitions. Numbers above 30 all give the last law, which is how a wave
// number past the end is answered.
WaveDefModel kestro_def(std::size_t w) {
  using L = std::vector<std::pair<int, double>>;
  using F = std::vector<std::array<double, 3>>;
  auto list = [](L l) { return WaveDefModel{'l', 0, std::move(l), 0, 0, 0, 0, 0, {}}; };
  auto law = [](int n) { return WaveDefModel{'L', n, {}, 0, 0, 0, 0, 0, {}}; };
  auto form = [](double t, double e, double r, double s, std::uint32_t sd, F f) {
    return WaveDefModel{'f', 0, {}, t, e, r, s, sd, std::move(f)};
  };
  switch (w) {
    case 0:
      return list({{1, 1.0}});
    case 1:
      return law(0);
    case 2:
      return law(1);
    case 3:
      return law(2);
    case 4:
      return law(3);
    case 5:
      return law(4);
    case 6:
      return form(0.9, 0.3, 60, 0, 1, {{8, 2.5, 1.6}});
    case 7:
      return list({{1, 1.0}, {2, 0.9}, {3, 0.7}, {4, 0.55}, {6, 0.4}, {8, 0.3}, {10, 0.2}, {12, 0.12}});
    case 8:
      return form(1.1, 0.04, 80, 0, 2, {{5, 1.5, 0.5}});
    case 9:
      return form(0.7, 1.0, 40, 0, 3, {{10, 3.5, 1.4}, {16, 3.0, 0.8}});
    case 10:
      return form(0.45, 1.0, 14, 0, 4, {{6, 3.0, 1.0}});
    case 11:
      return form(1.0, 0.9, 50, 0, 5, {{4, 1.2, 2.0}, {9, 1.5, 1.4}, {15, 2.0, 1.0}});
    case 12:
      return form(1.1, 0.8, 35, 0.9, 6, {{3, 1.0, 1.5}, {7, 2.0, 1.5}});
    case 13:
      return form(0.8, 1.0, 30, 0.15, 7, {});
    case 14:
      return list(
          {{1, 0.4}, {2, 1.0}, {3, 0.2}, {5, 0.7}, {6, 0.3}, {8, 0.5}, {9, 0.15}, {11, 0.35}, {14, 0.25}, {17, 0.12}});
    case 15:
      return list({{1, 1.0}, {4, 0.8}, {5, 0.4}, {9, 0.5}, {12, 0.3}, {16, 0.25}, {20, 0.12}});
    case 16:
      return list({{1, 1.0}, {2, 0.06}, {3, 0.05}, {4, 0.6}, {5, 0.03}, {10, 0.15}});
    case 17:
      return form(1.5, 0.6, 25, 0, 8, {{2, 0.8, 0.8}});
    case 18:
      return form(1.0, 0.9, 10, 0, 9, {});
    case 19:
      return list({{1, 1.0}, {2, 0.15}, {3, 0.35}, {5, 0.06}, {7, 0.5}, {8, 0.2}});
    case 20:
      return law(5);
    case 21:
      return law(6);
    case 22:
      return list({{1, 0.35}, {3, 1.0}, {5, 0.8}, {7, 0.5}, {9, 0.3}, {11, 0.15}});
    case 23:
      return law(7);
    case 24:
      return law(8);
    case 25:
      return form(1.0, 0.9, 60, 0, 10, {{2, 0.8, 2.0}, {14, 1.5, 3.0}, {17, 1.5, 2.0}});
    case 26:
      return law(9);
    case 27:
      return list({{1, 1.0}, {2, 0.3}, {3, 0.8}, {4, 0.2}, {6, 0.5}, {12, 0.3}, {24, 0.15}});
    case 28: {
      // The law helper leaves the seed at zero, so the two laws that draw random numbers get their
      // seeds afterwards.
      auto d = law(10);
      d.seed = 11;
      return d;
    }
    case 29: {
      auto d = law(11);
      d.seed = 29;
      return d;
    }
    case 30:
      return WaveDefModel{'d', 0, {}, 0, 0, 0, 0, 0, {}};
    default:
      return law(12);
  }
}

// Steps the generator and returns its upper 24 bits as a value from 0 up to but not including 1.
// The state is changed in place, so the number and order of the calls decide what each harmonic
// gets.
double lcg_draw(std::uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return static_cast<double>(s >> 8) / 16777216.0;
}

// Returns amplitude and phase, the phase in cycles, for 200 harmonics; harmonic h sits at index h
// - 1.
std::vector<std::pair<double, double>> kestro_spectrum_model(std::size_t w) {
  const WaveDefModel d = kestro_def(std::min<std::size_t>(w, 31));
  std::vector<std::pair<double, double>> sp(200, {0.0, 0.0});
  std::uint32_t s = d.seed;
  if (d.kind == 'l') {
    for (const auto& [h, a] : d.list) sp[static_cast<std::size_t>(h - 1)].first = a;
  } else if (d.kind == 'f') {
    for (int j = 1; j <= 200; ++j) {
      const double jd = j;
      double sum = 1.0;
      // Each formant adds a bell to a flat 1. With {8, 2.5, 1.6}, harmonic 8 is raised to 2.6 and
      // harmonics far from it stay near 1.
      for (const auto& f : d.formants) sum += f[2] * std::exp(-((jd - f[0]) / f[1]) * ((jd - f[0]) / f[1]));
      const double amp = sum * (j % 2 == 1 ? 1.0 : d.even) * std::pow(jd, -d.tilt) * std::exp(-jd / d.roll);
      sp[static_cast<std::size_t>(j - 1)] = {amp, d.spread * lcg_draw(s)};
    }
  } else if (d.kind == 'd') {
    for (int j = 1; j <= 200; ++j) {
      double ss = 0.0, cc = 0.0;
      for (int n = 0; n < 1024; ++n) {
        // The drawn wave is a staircase of eight steps of 128 samples, from -1 to 1. The two sums
        // measure its harmonics one by one.
        const double x = 2.0 * std::floor(n / 128.0) / 7.0 - 1.0;
        // The product is reduced to one cycle in whole numbers first, so the angle stays small and
        // keeps its precision for high harmonics.
        const double ang = 2.0 * kPi * static_cast<double>((n * j) % 1024) / 1024.0;
        ss += x * std::sin(ang), cc += x * std::cos(ang);
      }
      // A sine of amplitude A and phase f has a sine part A cos f and a cosine part A sin f. The
      // phase is therefore atan2(cosine, sine), in that order, divided by a full turn to give
      // cycles.
      sp[static_cast<std::size_t>(j - 1)] = {std::hypot(2 * cc / 1024, 2 * ss / 1024), std::atan2(cc, ss) / (2 * kPi)};
    }
  } else {
    for (int n = 1; n <= 200; ++n) {
      const double nd = n;
      double a = 0.0, ph = 0.0;
      switch (d.law) {
        case 0:
          // Odd harmonics fall with the square of their number, and 3, 7, 11 and so on are turned
          // by half a cycle, which is what gives the straight sides of a triangle.
          a = n % 2 ? 1.0 / (nd * nd) : 0.0, ph = n % 4 == 3 ? 0.5 : 0.0;
          break;
        case 1:
          a = 1.0 / nd;
          break;
        case 2:
          a = n % 2 ? 1.0 / nd : 0.0;
          break;
        case 3:
        case 4: {
          const double wd = d.law == 3 ? 0.25 : 0.125;
          const double sv = std::sin(kPi * nd * wd);
          // The amplitude is kept positive and a negative sine is expressed as half a cycle more
          // of phase. For width 0.25 and harmonic 5 the sine is -0.707, so the amplitude is 0.090
          // and the phase 0.25 - 1.25 + 0.5 = -0.5.
          a = 2.0 * std::abs(sv) / (kPi * nd), ph = 0.25 - wd * nd + (sv < 0.0 ? 0.5 : 0.0);
          break;
        }
        case 5:
          a = std::pow(nd, -0.7) * std::exp(-nd / 45) * ((std::cos(1.9 * nd) * 0.5 + 0.5) * 0.6 + 0.4);
          break;
        case 6:
          // Odd harmonics have 1/n, those two above a multiple of four have half of that, and
          // multiples of four are silent. Each third harmonic is turned by half a cycle.
          a = n % 2 ? 1.0 / nd : (n % 4 == 2 ? 0.5 / nd : 0.0), ph = n % 3 == 0 ? 0.5 : 0.0;
          break;
        case 7:
          a = std::exp(-nd / 40) * (1 / nd) * (5 * std::exp(-((nd - 12) / 1.2) * ((nd - 12) / 1.2)) + 1);
          break;
        case 8:
          a = std::abs(std::sin(0.9 * nd)) / std::pow(nd, 0.7);
          break;
        case 9:
          a = (n <= 40 ? 1.0 : 0.3) * std::exp(-nd / 60), ph = 0.25;
          break;
        case 10: {
          // Two draws per harmonic, the first for the amplitude and the second for the phase.
          // Swapping them changes the whole wave after the first harmonic as well.
          const double r1 = lcg_draw(s), r2 = lcg_draw(s);
          a = std::pow(nd, -0.3) * std::exp(-nd / 80) * (r1 * 0.6 + 0.4), ph = r2;
          break;
        }
        case 11: {
          const double r1 = lcg_draw(s), r2 = lcg_draw(s);
          a = 0.5 + 0.5 * r1, ph = r2;
          break;
        }
        default: {
          // Distance to the nearest multiple of five: 8 gives min(3, 2) = 2. At distance 0, as for
          // 10, the harmonic is three times as strong as the power law alone.
          const double m = std::min(n % 5, 5 - n % 5);
          a = n <= 40 ? std::pow(nd, -0.9) * (1 + 2 * std::exp(-(m / 0.6) * (m / 0.6))) : 0.0;
        }
      }
      sp[static_cast<std::size_t>(n - 1)] = {a, ph};
    }
  }
  return sp;
}

// The eight tables of a wave from its spectrum, in f64.
std::vector<std::vector<double>> kestro_tables_model(const std::vector<std::pair<double, double>>& sp) {
  std::vector<std::size_t> off(200);
  for (std::size_t k = 0; k < 200; ++k) {
    // Phases may be negative or many cycles long. They are brought into one cycle and rounded to
    // 1/1024 of it: -0.25 becomes 0.75 and then offset 768. A fraction that rounds up to 1024
    // wraps to 0.
    double fr = std::fmod(sp[k].second, 1.0);
    if (fr < 0.0) fr += 1.0;
    off[k] = static_cast<std::size_t>(std::round(fr * 1024.0)) % 1024;
  }
  // Sums the harmonics up to limit. The angle is an exact step of the 1024-point circle, since k,
  // i and the offset are whole numbers.
  auto render = [&](std::size_t limit) {
    std::vector<double> x(1024, 0.0);
    for (std::size_t i = 0; i < 1024; ++i)
      for (std::size_t k = 1; k <= limit; ++k)
        x[i] += sp[k - 1].first * std::sin(2.0 * kPi * static_cast<double>((k * i + off[k - 1]) % 1024) / 1024.0);
    return x;
  };
  const std::vector<double> full = render(200);
  double ms = 0.0, peak = 0.0;
  for (double v : full) ms += v * v, peak = std::max(peak, std::abs(v));
  ms /= 1024.0;
  // The gain comes from the full spectrum and is used for all eight tables, so moving to a table
  // with fewer harmonics does not change the level of those that stay. A sine with RMS 0.707 and
  // peak 1 gets min(0.636, 0.9) = 0.636.
  const double gain = (ms > 0.0 && peak > 0.0) ? std::min(0.45 / std::sqrt(ms), 0.9 / peak) : 0.0;
  std::vector<std::vector<double>> out;
  for (std::size_t limit : kKestroLimits) {
    std::vector<double> t = limit == 200 ? full : render(limit);
    for (double& v : t) v *= gain;
    // The first sample is repeated at the end, so interpolation at the last position can read i +
    // 1 without wrapping.
    t.push_back(t[0]);
    out.push_back(std::move(t));
  }
  return out;
}

TEST(LindqarKestroFennokProbe, KestroWavesFollowTheirSpectraAndGain) {
  const std::uint64_t seed = 0x4c4b4604;
  Rng g(seed);
  // The fixed picks cover a harmonic list, the two pulses, the drawn staircase, the last wave and
  // a number past the end; the random ones fill in the rest.
  std::vector<std::size_t> waves = {0, 4, 5, 30, 31, 40};
  for (int k = 0; k < rounds(4); ++k) waves.push_back(g.pick(32));
  for (std::size_t w : waves) {
    const KestroSpectrum sp = kestro_spectrum(w);
    const auto want_sp = kestro_spectrum_model(w);
    for (std::size_t k = 0; k < 200; ++k) {
      ASSERT_NEAR(sp[k].amplitude, want_sp[k].first, 1e-12 * (1 + std::abs(want_sp[k].first)))
          << "wave " << w << " h " << k + 1;
      // Phases agree as offsets into the table (whole cycles apart is the same).
      const double dp = sp[k].phase - want_sp[k].second;
      ASSERT_NEAR(dp, std::round(dp), 1e-9) << "wave " << w << " h " << k + 1;
    }
    const KestroWaveSet set = kestro_build_wave(w);
    const auto want = kestro_tables_model(want_sp);
    for (std::size_t t = 0; t < kKestroTables; ++t)
      for (std::size_t i = 0; i <= kKestroCycle; ++i)
        ASSERT_NEAR(set.tables[t][i], want[t][i], 2e-6) << "wave " << w << " table " << t << " sample " << i;
    ASSERT_EQ(set.tables[0][1024], set.tables[0][0]);
  }
  // The fixed seeds: a second build is the same bits.
  const KestroWaveSet a = kestro_build_wave(28), b = kestro_build_wave(28);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// ---- Kestro vector envelope, pan and voice -------------------------------------------------------------

std::pair<double, double> kestro_vector_model(KestroVector& v, const KestroVectorParams& p, double step) {
  // The path is a time t from 0 to 0.95 with a loop between 0.2 and 0.7. Hold freezes t even after
  // a release. The test compares for equality, so each wrap below must keep its order of
  // operations.
  if (!p.hold) {
    if (v.released) {
      // A release leaves the loop from wherever t stands and runs forward to the end of the path.
      v.t = std::min(v.t + step, 0.95), v.direction = 1.0;
    } else if (!p.loop) {
      // Without a loop the path waits at 0.45. A t beyond that point, for example after the loop
      // was switched off, comes back down to it.
      v.t = v.t < 0.45 ? std::min(v.t + step, 0.45) : std::max(v.t - step, 0.45);
      v.direction = 1.0;
    } else if (p.direction == 0) {
      v.t += step;
      // The overshoot is kept: t = 0.71 continues at 0.21, so the loop length does not depend on
      // the step size. One wrap is made per step, even if the step is longer than the loop.
      if (v.t >= 0.7) v.t = v.t - 0.7 + 0.2;
    } else if (p.direction == 1) {
      if (v.direction > 0.0) {
        v.t += step;
        // The backward loop first climbs from 0 to 0.2, then jumps to 0.7 and runs down from
        // there. The direction remembers that the climb is over.
        if (v.t >= 0.2) v.direction = -1.0, v.t = 0.7;
      } else {
        v.t -= step;
        if (v.t <= 0.2) v.t = v.t - 0.2 + 0.7;
      }
    } else {
      v.t += step * v.direction;
      if (v.direction > 0.0 && v.t >= 0.7) {
        // The overshoot is reflected at the ends: 0.73 turns into 0.67 going down, and 0.15 into
        // 0.25 going up.
        v.t = 0.7 - (v.t - 0.7), v.direction = -1.0;
      } else if (v.direction < 0.0 && v.t <= 0.2) {
        v.t = 0.2 + (0.2 - v.t), v.direction = 1.0;
      }
    }
  }
  static constexpr double kAt[5] = {0.0, 0.2, 0.45, 0.7, 0.95};
  // A large step can carry t past the last corner, so the lookup uses a limited copy and leaves
  // the state as it is.
  const double t = clamp(v.t, 0.0, 0.95);
  std::size_t seg = 0;
  while (seg < 3 && t > kAt[seg + 1]) ++seg;
  // Share of the way through the segment: t = 0.325 lies in the one from 0.2 to 0.45 and gives
  // 0.5. Exactly on a corner the earlier segment is used, with a share of 1.
  const double u = (t - kAt[seg]) / (kAt[seg + 1] - kAt[seg]);
  return {p.x[seg] + (p.x[seg + 1] - p.x[seg]) * u, p.y[seg] + (p.y[seg + 1] - p.y[seg]) * u};
}

KestroVectorParams draw_vector(Rng& g) {
  KestroVectorParams p;
  for (std::size_t i = 0; i < 5; ++i) p.x[i] = g.edge(0, 1), p.y[i] = g.edge(0, 1);
  p.rate = g.chance(0.2) ? 0.001 : g.edge(0.001, 3.0);
  p.depth = g.edge(0, 1);
  p.direction = g.pick(3), p.mode = g.pick(3);
  p.loop = g.chance(0.6), p.hold = g.chance(0.1);
  return p;
}

TEST(LindqarKestroFennokProbe, KestroVectorEnvelopeAndPanFollowTheirLaws) {
  const std::uint64_t seed = 0x4c4b4605;
  Rng g(seed);
  for (int round = 0; round < rounds(60); ++round) {
    const KestroVectorParams p = draw_vector(g);
    // Mostly the step of a real rate, where p.rate is the seconds per unit of t. One round in ten
    // uses 0.3 to 2 instead, steps that jump over whole segments and test the wraps.
    const double step = g.chance(0.1) ? g.uni(0.3, 2.0) : 1.0 / (g.rate() * p.rate);
    KestroVector v, m;
    const std::size_t n = 100 + g.pick(20000);
    const std::size_t release_at = g.pick(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == release_at) v.released = m.released = true;
      const auto got = kestro_vector_step(v, p, step);
      const auto want = kestro_vector_model(m, p, step);
      ASSERT_TRUE(got == want && v.t == m.t && v.direction == m.direction)
          << probe_where(seed, round, i) << " t " << v.t << " vs " << m.t << " dir " << p.direction << " loop " << p.loop;
    }
  }
  for (std::uint64_t limit : {0u, 1u, 2u, 3u, 8u, 16u}) {
    for (std::uint64_t slot = 0; slot < 18; ++slot) {
      const double n = static_cast<double>(std::max<std::uint64_t>(limit, 2));
      // Slots are spread evenly from -0.7 to 0.7, and those past the last stay at 0.7. Limits
      // below 2 count as 2, which keeps the divisor from being zero. With a limit of 3, slot 1 is
      // in the centre, where the factor sqrt(2) makes both gains 1.
      const double pp = -0.7 + 1.4 * std::min(static_cast<double>(slot) / (n - 1.0), 1.0);
      const double th = (kPi / 4.0) * (1.0 + pp);
      const KestroPan pan = kestro_pan(slot, limit);
      ASSERT_NEAR(pan.left, std::sqrt(2.0) * std::cos(th), 1e-15) << limit << " " << slot;
      ASSERT_NEAR(pan.right, std::sqrt(2.0) * std::sin(th), 1e-15) << limit << " " << slot;
    }
  }
}

// The engine's envelope with a release, as the voices use it.
double env_model_step(Envelope& e) {
  switch (e.stage) {
    case 1:
      // The level is computed from a counter rather than added up, so no rounding error gathers.
      // With four samples from zero it goes 0.25, 0.5, 0.75, 1; with zero samples the first step
      // goes straight to 1.
      e.counter += 1;
      if (e.counter < e.attack_samples) {
        e.level = e.attack_start +
                  (static_cast<double>(e.counter) / static_cast<double>(e.attack_samples)) * (1.0 - e.attack_start);
      } else {
        e.stage = 2, e.counter = 0, e.level = 1.0;
      }
      break;
    case 2:
      e.counter += 1;
      // The curve is recomputed from the counter with the current sustain, so a changed sustain
      // takes effect at once, even late in the stage. There is no separate sustain stage: the fall
      // simply flattens out.
      e.level = e.decay_tau > 0.0
                    ? e.sustain + (1.0 - e.sustain) * std::exp(-static_cast<double>(e.counter) / e.decay_tau)
                    : e.sustain;
      break;
    case 3:
      e.counter += 1;
      e.level = e.release_tau > 0.0 ? e.release_start * std::exp(-static_cast<double>(e.counter) / e.release_tau) : 0.0;
      break;
    default:
      e.level = 0.0;
  }
  return e.level;
}
// An attack length in samples; a length past the counter's range saturates.
std::uint64_t attack_model(double a, double r) {
  if (!(std::isfinite(a) && a > 0.0)) return 0;
  const double n = std::round(r * a);
  // The bound is 2^64. Casting a double that large to the integer type is undefined, so it is
  // caught before the cast.
  return n >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(n);
}
// Time constant in samples such that exp(-n / tau) is a tenth at n = r * t. Non-finite and
// non-positive times give 0, which the envelope takes as an immediate change.
double tau_model(double t, double r) { return (std::isfinite(t) && t > 0.0) ? r * t / kLn10 : 0.0; }
double sustain_model(double s) { return std::isfinite(s) ? clamp(s, 0.0, 1.0) : 0.0; }
void env_release_model(Envelope& e) {
  // The release starts from the level reached so far, so letting go during the attack does not
  // jump. An idle envelope stays idle.
  if (e.stage != 0) e.stage = 3, e.counter = 0, e.release_start = std::max(e.level, 0.0);
}

// Four one-pole stages with feedback k from the last to the first. The feedback is solved within
// the sample: s is what the four states alone contribute to the output, and dividing by 1 + k *
// gg^4 accounts for the input's own way round the loop. Only the input passes through the tanh.
double ladder_model(LadderState& st, double x, double g, double k) {
  const double gg = g / (1.0 + g);
  const double s = (gg * gg * gg * st.s[0] + gg * gg * st.s[1] + gg * st.s[2] + st.s[3]) / (1.0 + g);
  double in = std::tanh((x - k * s) / (1.0 + k * gg * gg * gg * gg));
  for (double& si : st.s) {
    const double v = gg * (in - si);
    const double y = si + v;
    // Each state moves by twice the stage's change, and the stage's output y, not the state, feeds
    // the next stage.
    si = y + v;
    in = y;
  }
  return in;
}

// p is the position in the cycle. The last shape ignores it and returns the random value that is
// held until the next wrap.
double kestro_lfo_shape(std::uint64_t w, double p, double rnd) {
  switch (w) {
    case 0:
      return 1.0 - 4.0 * std::abs(p - 0.5);
    case 1:
      return 2.0 * p - 1.0;
    case 2:
      return p < 0.5 ? 1.0 : -1.0;
    default:
      return rnd;
  }
}

// Renders a block of one voice and adds it to left and right. If px and py are filled they give
// the vector point of each frame and the voice's own vector envelope stands still; if they are
// empty the voice runs its own.
void kestro_voice_model(KestroVoice& v, const KestroParams& p, const std::array<const KestroWaveSet*, 4>& waves,
                        const std::vector<double>& px, const std::vector<double>& py, std::vector<float>& left,
                        std::vector<float>& right, KestroPan pan) {
  const double rate = v.rate;
  const double hz = 440.0 * std::exp2((v.note + p.bend * p.bend_range + p.tuning / 100.0 - 69.0) / 12.0);
  std::array<double, 4> ratio{};
  // Semitones and cents become one frequency ratio: coarse 12 and fine 0 give 2.
  for (std::size_t k = 0; k < 4; ++k) ratio[k] = std::exp2(p.osc[k].coarse / 12.0 + p.osc[k].fine / 1200.0);
  const double amount = clamp(p.lfo_depth + p.mod, 0.0, 1.0);
  const double kf = 4.05 * p.vcf_res;
  // Smooths the vector position with a time constant of 5 ms, so that jumps in the path or the
  // controls do not click.
  const double c = std::exp(-1.0 / (0.005 * rate));
  // Sustain and release are taken from the controls at each block, so they act on voices already
  // sounding. Attack and decay stay as they were when the voice began.
  v.filter_env.sustain = sustain_model(p.feg.sustain), v.filter_env.release_tau = tau_model(p.feg.release, rate);
  v.amp_env.sustain = sustain_model(p.aeg.sustain), v.amp_env.release_tau = tau_model(p.aeg.release, rate);
  for (std::size_t f = 0; f < left.size(); ++f) {
    v.samples += 1;
    v.lfo_phase += p.lfo_rate / rate;
    if (v.lfo_phase >= 1.0) {
      v.lfo_phase -= 1.0;
      // Each wrap draws two numbers, one for the horizontal and one for the vertical movement. The
      // generator keeps the second, so the next wrap continues from there.
      const std::uint32_t s1 = v.generator * 1664525u + 1013904223u, s2 = s1 * 1664525u + 1013904223u;
      v.generator = s2;
      v.r1 = 2.0 * static_cast<double>(s1 >> 8) / 16777216.0 - 1.0;
      v.r2 = 2.0 * static_cast<double>(s2 >> 8) / 16777216.0 - 1.0;
    }
    // The LFO fades in over the delay time, counted from the start of the note. The test for zero
    // avoids a division by zero and gives full strength at once.
    const double fade = p.lfo_delay > 0.0 ? std::min(static_cast<double>(v.samples) / (rate * p.lfo_delay), 1.0) : 1.0;
    // The vertical LFO runs three quarters of a cycle ahead, so the two movements together trace a
    // figure instead of a diagonal line.
    const double q = frac_up(v.lfo_phase + 0.75);
    const double la = kestro_lfo_shape(p.lfo_wave, v.lfo_phase, v.r1) * fade * amount;
    const double lb = kestro_lfo_shape(p.lfo_wave, q, v.r2) * fade * amount;
    const double pf = p.lfo_pitch ? std::exp2(2.0 * la / 12.0) : 1.0;
    std::pair<double, double> pt;
    if (!px.empty()) {
      pt = {px[f], py[f]};
    } else {
      pt = kestro_vector_model(v.vector, p.vector, 1.0 / (rate * p.vector.rate));
    }
    // Depth blends between the hand-set position and the envelope's point: 0 stays at the control,
    // 1 follows the envelope alone.
    double tx = p.vec_x + (pt.first - p.vec_x) * p.vector.depth, ty = p.vec_y + (pt.second - p.vec_y) * p.vector.depth;
    if (p.lfo_vec) tx += 0.25 * la, ty += 0.25 * lb;
    tx = clamp(tx, 0.0, 1.0), ty = clamp(ty, 0.0, 1.0);
    v.x += (tx - v.x) * (1.0 - c), v.y += (ty - v.y) * (1.0 - c);
    // Each oscillator owns a corner, in the order top left, top right, bottom left, bottom right,
    // and the weights add up to 1: x = 0.25, y = 1 gives 0.75, 0.25, 0, 0. The square root taken
    // below makes their powers, not their amplitudes, add up.
    v.weight = {(1 - v.x) * v.y, v.x * v.y, (1 - v.x) * (1 - v.y), v.x * (1 - v.y)};
    double sum = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      const double amp = p.osc[k].level * std::sqrt(std::max(v.weight[k], 0.0));
      const double fk = hz * pf * ratio[k];
      if (amp > 0.0) {
        // Number of harmonics that fit below 0.45 of the rate: at 48000 and 440 Hz it is
        // floor(49.09) = 49. The first table that has no more than this is used, and the last one
        // if none fits. The floor of 1 Hz keeps the quotient finite.
        const double h = std::floor(0.45 * rate / std::max(fk, 1.0));
        std::size_t m = 7;
        for (std::size_t t = 0; t < 7; ++t)
          if (h >= static_cast<double>(kKestroLimits[t])) {
            m = t;
            break;
          }
        const auto& tab = waves[k]->tables[m];
        const double pos = v.phase[k] * 1024.0;
        const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(pos)), 1023);
        sum += amp * (tab[i] + (pos - static_cast<double>(i)) * (tab[i + 1] - tab[i]));
      }
      // The phase advances for silent oscillators as well, so one that fades back in is still in
      // step with the others.
      v.phase[k] += fk / rate;
      v.phase[k] -= std::floor(v.phase[k]);
    }
    const double fe = env_model_step(v.filter_env);
    const double mm = p.lfo_filter ? 2.0 * la : 0.0;
    // All the modulation is added in octaves before the power is taken: the LFO up to 2, the
    // envelope up to 5, and with full key tracking an octave on the keys doubles the cutoff.
    const double cut =
        clamp(p.vcf_cut * std::exp2(mm + p.vcf_key * (v.note - 60.0) / 12.0 + 5.0 * p.vcf_env * fe), 20.0, 0.45 * rate);
    const double y4 = ladder_model(v.ladder, 0.4 * sum, std::tan(kPi * cut / rate), kf);
    v.amp_level = env_model_step(v.amp_env);
    // The signal enters the filter scaled by 0.4 and is divided by it here, so the scaling only
    // decides how hard the tanh is driven. The factor with kf makes up for level lost to the
    // resonance feedback. Volume counts squared: 0.5 gives a gain of 0.35 with the 1.4.
    const double out = 1.4 * p.volume * p.volume * (1.0 + kf / 2.0) * y4 / 0.4 * v.amp_level;
    left[f] += static_cast<float>(pan.left * out);
    right[f] += static_cast<float>(pan.right * out);
  }
}

KestroParams draw_kestro_params(Rng& g) {
  KestroParams p;
  for (auto& o : p.osc) o = {g.pick(32), std::round(g.uni(-24, 24)), g.uni(-50, 50), g.edge(0, 1)};
  for (Adsr* e : {&p.feg, &p.aeg}) {
    e->attack = g.chance(0.2) ? 0.0 : g.edge(0, 0.05);
    e->decay = g.edge(0, 0.5), e->sustain = g.edge(0, 1), e->release = g.edge(0, 0.3);
    // Hostile times must end up as plain numbers: non-finite ones count as zero, and a huge attack
    // saturates the sample counter.
    if (g.chance(0.05)) e->attack = g.hostile();
    if (g.chance(0.05)) e->release = g.hostile();
  }
  p.vec_x = g.edge(0, 1), p.vec_y = g.edge(0, 1), p.vcf_cut = g.edge(20, 12000), p.vcf_res = g.edge(0, 1);
  p.vcf_env = g.edge(0, 1), p.vcf_key = g.edge(0, 1), p.volume = g.edge(0, 1), p.bend = g.edge(-1, 1);
  p.bend_range = g.edge(0, 12), p.mod = g.edge(0, 1), p.tuning = g.uni(-100, 100);
  p.vector = draw_vector(g);
  p.lfo_wave = g.pick(4), p.lfo_rate = g.edge(0, 40), p.lfo_depth = g.edge(0, 1), p.lfo_delay = g.edge(0, 0.05);
  p.lfo_pitch = g.chance(0.5), p.lfo_filter = g.chance(0.5), p.lfo_vec = g.chance(0.5);
  return p;
}

TEST(LindqarKestroFennokProbe, KestroVoicesRenderAsTheirModel) {
  const std::uint64_t seed = 0x4c4b4606;
  Rng g(seed);
  const auto& all = kestro_waves();
  int sounding = 0;
  for (int round = 0; round < rounds(16); ++round) {
    // The occasional very low rates begin at 44.45 because the cutoff is limited to between 20 and
    // 0.45 * rate: 0.45 * 44.45 = 20.0025 just keeps the bounds in order.
    const double rate = g.chance(0.1) ? 44.45 + g.uni(0, 100) : g.rate();
    KestroParams p = draw_kestro_params(g);
    const double note = g.chance(0.1) ? g.edge(-20, 160) : std::round(g.uni(20, 100));
    const std::uint64_t serial = 1 + g.pick(1000), limit = g.pick(17);
    KestroVoice v = kestro_voice_new(p, note, serial, g.pick(16), rate);
    // Seeding, envelopes and position of a new voice (a key below 0 wraps in the 32-bit arithmetic).
    const auto key = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::round(note)));
    const std::uint32_t u0 = (key * 0x9E3779B1u) ^
                             ((static_cast<std::uint32_t>(serial) * 0x9E37u) ^ 0x6D2B79F5u);
    // A new voice makes the same two generator steps as an LFO wrap does, the first for r1 and the
    // second for r2 and the stored state.
    const std::uint32_t u = u0 * 1664525u + 1013904223u, w = u * 1664525u + 1013904223u;
    ASSERT_TRUE(v.generator == w && v.r1 == 2.0 * static_cast<double>(u >> 8) / 16777216.0 - 1.0 &&
                v.r2 == 2.0 * static_cast<double>(w >> 8) / 16777216.0 - 1.0)
        << probe_where(seed, round, 0);
    ASSERT_TRUE(v.x == p.vec_x && v.y == p.vec_y && v.gate && v.amp_env.stage == 1 && v.amp_env.release_set)
        << probe_where(seed, round, 0);
    ASSERT_EQ(v.amp_env.attack_samples, attack_model(p.aeg.attack, rate)) << probe_where(seed, round, 0);
    ASSERT_EQ(v.filter_env.decay_tau, tau_model(p.feg.decay, rate)) << probe_where(seed, round, 0);
    KestroVoice m = v;
    std::array<const KestroWaveSet*, 4> waves{};
    for (std::size_t k = 0; k < 4; ++k) waves[k] = &all[p.osc[k].wave];
    const KestroPan pan = kestro_pan(v.slot, limit);
    std::size_t step = 0;
    for (int block = 0; block < 5; ++block) {
      // One block in ten has 0, 1 or 2 frames. An empty block must leave the voice as it was.
      const std::size_t frames = g.chance(0.1) ? g.pick(3) : 1 + g.pick(1024);
      std::vector<double> px, py;
      // Sometimes the block gets a ready-made path, as the engine supplies when the vector
      // envelope is shared. It starts from a fresh envelope in each block, and the voice's own
      // must not move meanwhile.
      if (g.chance(0.4)) {
        KestroVector gv;
        for (std::size_t i = 0; i < frames; ++i) {
          const auto pt = kestro_vector_model(gv, p.vector, 1.0 / (rate * p.vector.rate));
          px.push_back(pt.first), py.push_back(pt.second);
        }
      }
      std::vector<float> l(frames), r(frames), ml(frames), mr(frames);
      // The buffers start with a random signal, so a render that overwrote them instead of adding
      // would show up.
      for (std::size_t i = 0; i < frames; ++i) l[i] = ml[i] = static_cast<float>(g.uni(-0.1, 0.1)), r[i] = mr[i] = l[i];
      const std::vector<float> before = l;
      {
        vesk::test::AllocationScope scope;
        kestro_render_voice(v, p, waves, px, py, l, r, pan);
        EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      kestro_voice_model(m, p, waves, px, py, ml, mr, pan);
      for (std::size_t i = 0; i < frames; ++i, ++step)
        ASSERT_TRUE(near(l[i], ml[i], 1e-6) && near(r[i], mr[i], 1e-6))
            << probe_where(seed, round, step) << " rate " << rate << " got " << l[i] << "," << r[i] << " want " << ml[i]
            << "," << mr[i];
      ASSERT_TRUE(near(v.amp_level, m.amp_level, 1e-9) && v.samples == m.samples && v.generator == m.generator)
          << probe_where(seed, round, step);
      // Measures the change against the starting signal, which would otherwise count as sound.
      // Only the first block is looked at, so a round counts once at most.
      for (std::size_t i = 0; block == 0 && i < frames; ++i) {
        if (std::abs(l[i] - before[i]) > 1e-5f) {
          ++sounding;
          break;
        }
      }
      // Engine voice and model get the same release by hand, at a block boundary. It may happen
      // again in a later block, which restarts the release from the level reached.
      if (g.chance(0.3)) {
        v.gate = m.gate = false, v.vector.released = m.vector.released = true;
        env_release_model(m.filter_env), env_release_model(m.amp_env);
        env_release_model(v.filter_env), env_release_model(v.amp_env);
      }
      if (g.chance(0.3)) p.aeg.sustain = g.edge(0, 1), p.aeg.release = g.edge(0, 0.3);  // sustain and release follow
    }
  }
  EXPECT_GE(sounding, rounds(16) / 3);
}

// ---- Kestro notes through the engine ----------------------------------------------------------------

// The Kestro's notes, voices and vector envelope as the text tells them, each voice rendered by the
// voice model above.
struct KestroNotesModel {
  std::vector<KestroVoice> voices;
  // Keys that are down, oldest first and each at most once, so the last entry is the latest key.
  std::vector<double> held;
  // The vector envelope shared by all voices, used when the vector mode is not 0.
  KestroVector global;
  std::uint64_t serial = 0;
  double rate = 0.0;  // from the first note on; until then the working rate is 44100
  double working_rate() const { return rate > 0.0 ? rate : 44100.0; }
};

void kestro_restart_attack(Envelope& e) {
  // A retriggered attack climbs from the present level, so a voice at 0.6 goes on from there
  // instead of dropping to silence.
  e.attack_start = e.stage != 0 ? clamp(e.level, 0.0, 1.0) : 0.0;
  e.stage = 1, e.counter = 0;
}
void kestro_release_model(KestroVoice& v) {
  v.gate = false, v.vector.released = true;
  env_release_model(v.filter_env), env_release_model(v.amp_env);
}

void kestro_note_on_model(KestroNotesModel& m, const KestroParams& p, double note, double rate, std::uint64_t limit) {
  if (rate > 0.0 && std::isfinite(rate)) m.rate = rate;
  // This must come before the note joins the held keys. Mode 1 restarts the shared path when a key
  // comes down with no other held, mode 2 only while no voice has ever been created.
  if ((p.vector.mode == 1 && m.held.empty()) || (p.vector.mode == 2 && m.serial == 0)) m.global = KestroVector{};
  // Removing the key first puts a repeated one at the end of the list instead of entering it
  // twice.
  std::erase(m.held, note);
  m.held.push_back(note);
  std::uint64_t most = std::max<std::uint64_t>(limit, 1);
  // In mono a voice whose key is down takes over the new note: it keeps its serial, slot,
  // oscillator phases and filter state, and its envelopes, LFO phase and own vector path start
  // again. If all voices are released, the code below makes room and creates a fresh one.
  if (p.mono) {
    for (KestroVoice& v : m.voices) {
      if (!v.gate) continue;
      v.note = note;
      kestro_restart_attack(v.filter_env), kestro_restart_attack(v.amp_env);
      v.samples = 0, v.lfo_phase = 0.0, v.vector = KestroVector{};
      return;
    }
    most = 1;
  }
  // Stealing takes the oldest released voice first, by lowest serial, and a held one only if none
  // is released. It is a loop because the limit may have come down since the voices were made.
  while (m.voices.size() >= most) {
    std::size_t victim = m.voices.size();
    for (std::size_t i = 0; i < m.voices.size(); ++i)
      if (!m.voices[i].gate && (victim == m.voices.size() || m.voices[i].serial < m.voices[victim].serial)) victim = i;
    if (victim == m.voices.size()) {
      victim = 0;
      for (std::size_t i = 1; i < m.voices.size(); ++i)
        if (m.voices[i].serial < m.voices[victim].serial) victim = i;
    }
    m.voices.erase(m.voices.begin() + static_cast<std::ptrdiff_t>(victim));
  }
  const std::uint64_t serial = ++m.serial;
  // Takes the lowest free slot. There is one, because the loop above has left fewer voices than
  // the limit. The search must follow the stealing, so that the victim's slot can be used again.
  std::uint64_t slot = 0;
  for (std::uint64_t k = 0; k < std::max<std::uint64_t>(limit, 1); ++k) {
    if (std::none_of(m.voices.begin(), m.voices.end(), [&](const KestroVoice& v) { return v.slot == k; })) {
      slot = k;
      break;
    }
  }
  m.voices.push_back(kestro_voice_new(p, note, serial, slot, m.working_rate()));
}

void kestro_note_off_model(KestroNotesModel& m, const KestroParams& p, double note) {
  std::erase(m.held, note);
  // With other keys still down in mono nothing is released: if the key let go is the one sounding,
  // the voice slides back to the latest held key without a new attack. Letting go of a key that is
  // not sounding only shortens the list.
  if (p.mono && !m.held.empty()) {
    for (KestroVoice& v : m.voices)
      if (v.gate && v.note == note) v.note = m.held.back();
    return;
  }
  for (KestroVoice& v : m.voices)
    if (v.gate && v.note == note) kestro_release_model(v);
}

// The chorus after the Kestro's voices: a line a side, two low-pass sections a side.
struct KestroChorusModel {
  double rate;
  ChorusLine left, right;
  std::array<double, 4> sl{}, sr{};  // the sections' two states, left and right
  explicit KestroChorusModel(double r) : rate(r), left(chorus_line_new(size(r))), right(chorus_line_new(size(r))) {}
  // Length of 5.7 ms rounded up, plus 4 slots: at 44100 it is ceil(251.37) + 4 = 256.
  static std::size_t size(double r) { return static_cast<std::size_t>(std::ceil(std::max(r, 1.0) * 0.0057)) + 4; }
};

// One low-pass section with two states. q2 is twice the Q, so 1.0823922 stands for a Q of about
// 0.541. A constant input comes out at gain 1, since the numerator and denominator sums are equal.
double output_section(double x, double fc, double rate, double q2, double& s1, double& s2) {
  const double w = 2.0 * kPi * clamp(fc / rate, 0.0001, 0.49);
  const double alpha = std::sin(w) / q2, a0 = 1.0 + alpha;
  const double b0 = (1.0 - std::cos(w)) / 2.0 / a0, b1 = (1.0 - std::cos(w)) / a0;
  const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
  const double y = b0 * x + s1;
  // s1 takes the old s2, so these two updates must keep their order.
  s1 = b1 * x - a1 * y + s2;
  s2 = b0 * x - a2 * y;
  return y;
}

// Passes levels up to 0.7 and bends the rest towards 1, without a corner where they meet. An input
// of 1 gives 0.7 + 0.3 * tanh(1), about 0.928.
double soft_clip_model(double x) {
  const double a = std::abs(x);
  return a > 0.7 ? std::copysign(0.7 + 0.3 * std::tanh((a - 0.7) / 0.3), x) : x;
}

// Renders one block in a fixed order: restart the chorus on a new rate, advance the shared path,
// render the voices, drop those that have ended, then chorus, filters, clipper and the mix to
// mono.
std::vector<float> kestro_render_model(KestroNotesModel& m, KestroChorusModel& ch, const KestroParams& p,
                                       std::size_t frames, std::uint64_t limit, double fc,
                                       const std::array<KestroWaveSet, kKestroWaves>& all) {
  const double rate = m.working_rate();
  if (std::abs(ch.rate - rate) > 1.0) ch = KestroChorusModel(rate);  // a new rate starts a silent chorus
  std::vector<double> px, py;
  if (p.vector.mode != 0) {
    // The shared path is released exactly while no key is down. Voices still ringing out follow it
    // into its last part, and a new key takes it back into the loop or to the waiting point.
    m.global.released = m.held.empty();
    for (std::size_t i = 0; i < frames; ++i) {
      const auto pt = kestro_vector_model(m.global, p.vector, 1.0 / (rate * p.vector.rate));
      px.push_back(pt.first), py.push_back(pt.second);
    }
  }
  std::array<const KestroWaveSet*, 4> waves{};
  for (std::size_t k = 0; k < 4; ++k) waves[k] = &all[p.osc[k].wave];
  std::vector<float> l(frames), r(frames), out(frames);
  for (KestroVoice& v : m.voices) kestro_voice_model(v, p, waves, px, py, l, r, kestro_pan(v.slot, limit));
  // Ended voices are dropped after they have rendered, so their last block is still heard. The
  // first 64 samples are exempt, because a voice released at once may not have risen above the
  // threshold yet.
  std::erase_if(m.voices, [](const KestroVoice& v) { return !(v.gate || v.amp_level > 1e-4 || v.samples < 64); });
  for (std::size_t i = 0; i < frames; ++i) {
    double a = l[i], b = r[i];
    // With the chorus off its lines and filter states are left standing, and it goes on from them
    // when it is used again.
    if (p.chorus_on) {
      a = engine_chorus_step(ch.left, a, 0.6, 0.6, rate).first;
      b = engine_chorus_step(ch.right, b, 0.7, 0.6, rate).first;
      a = output_section(output_section(a, fc, rate, 1.0823922, ch.sl[0], ch.sl[1]), fc, rate, 2.6131261781154422,
                         ch.sl[2], ch.sl[3]);
      b = output_section(output_section(b, fc, rate, 1.0823922, ch.sr[0], ch.sr[1]), fc, rate, 2.6131261781154422,
                         ch.sr[2], ch.sr[3]);
    }
    // Each side is rounded to float after the clipper and the two are added as floats, then
    // halved. Since the clipper stays within 1, so does the result.
    out[i] =
        static_cast<float>((static_cast<float>(soft_clip_model(a)) + static_cast<float>(soft_clip_model(b))) * 0.5);
  }
  return out;
}

TEST(LindqarKestroFennokProbe, KestroNotesVoicesAndStealingFollowTheirModelThroughTheEngine) {
  const std::uint64_t seed = 0x4c4b4608;
  Rng g(seed);
  const auto& all = kestro_waves();
  for (int round = 0; round < rounds(8); ++round) {
    const double rate = std::array<double, 3>{44100.0, 48000.0, 96000.0}[g.pick(3)];
    test::KeyboardRig rig("kestro", rate);
    rig.set_all({{"voice_mode", static_cast<double>(g.pick(2))},
                 {"venv_mode", static_cast<double>(g.pick(3))},
                 {"venv_loop", static_cast<double>(g.pick(2))},
                 {"venv_dir", static_cast<double>(g.pick(3))},
                 {"venv_rate", g.edge(0.04, 2.0)},
                 {"lfo_rate", g.edge(0.05, 50.0)},
                 {"vcf_res", g.edge(0, 1)},
                 {"chorus_on", static_cast<double>(g.pick(2))},
                 {"volume", g.edge(0, 1)}});
    const KestroKeys keys = kestro_keys(rig.e.instance.controls);
    const double fc = kestro_chorus_cutoff(rig.e.instance.manual);
    KestroNotesModel m;
    // The model begins at 44100 because that is the working rate before the first note; the first
    // render after a note at another rate replaces this chorus.
    KestroChorusModel chorus(44100.0);
    std::size_t step = 0;
    for (int op = 0; op < 150; ++op, ++step) {
      const KestroParams p = kestro_read_controls(keys, rig.values());
      // The limit is read before the operation, so the model steals with the value in force when
      // the key arrives.
      const std::uint64_t limit = kestro_engine_voice_limit(rig.e);
      // Mostly a key still held is let go; a few keys come twice.
      const double note =
          !m.held.empty() && g.chance(0.7) ? m.held[g.pick(m.held.size())] : 48.0 + static_cast<double>(g.pick(16));
      // Out of six draws two press a key, one lets a key go, one mostly does nothing, and two
      // render a block. With only 16 keys in play, repeated keys and full voice lists come up
      // often.
      switch (g.pick(6)) {
        case 0:
        case 1: {
          const double key = 48.0 + static_cast<double>(g.pick(16));
          rig.on(key), kestro_note_on_model(m, p, key, rate, limit);
          break;
        }
        case 2:
          rig.off(note), kestro_note_off_model(m, p, note);
          break;
        case 3:
          // About one operation in sixty ends all notes, rarely enough that voices can pile up in
          // between. Unlike a single key release, this lets go of the mono voice too, whatever
          // keys were held.
          if (g.chance(0.1)) {
            all_notes_off(rig.e);
            m.held.clear();
            for (KestroVoice& v : m.voices)
              if (v.gate) kestro_release_model(v);
          }
          break;
        default: {
          const std::size_t frames = 1 + g.pick(512);
          const std::vector<float> out = rig.render(frames, frames);
          const std::vector<float> want = kestro_render_model(m, chorus, p, frames, limit, fc, all);
          for (std::size_t i = 0; i < frames; ++i)
            ASSERT_TRUE(near(out[i], want[i], 1e-6))
                << probe_where(seed, round, step) << " frame " << i << " got " << out[i] << " want " << want[i];
        }
      }
      // Voices and held keys are compared after each operation, not only after a render, so a
      // failure points to the step that caused it. The sizes come first because the loop indexes
      // both lists.
      const auto got = kestro_engine_voices(rig.e);
      ASSERT_EQ(got.size(), m.voices.size()) << probe_where(seed, round, step);
      const auto held = kestro_held_notes(rig.e);
      ASSERT_TRUE(std::equal(held.begin(), held.end(), m.held.begin(), m.held.end())) << probe_where(seed, round, step);
      for (std::size_t i = 0; i < got.size(); ++i) {
        const KestroVoice& a = got[i];
        const KestroVoice& b = m.voices[i];
        ASSERT_TRUE(a.serial == b.serial && a.slot == b.slot && a.note == b.note && a.gate == b.gate &&
                    a.samples == b.samples && a.amp_env.stage == b.amp_env.stage &&
                    near(a.amp_level, b.amp_level, 1e-9) && near(a.vector.t, b.vector.t, 1e-12))
            << probe_where(seed, round, step) << " voice " << i << " serial " << a.serial << "/" << b.serial << " slot "
            << a.slot << "/" << b.slot << " note " << a.note << "/" << b.note << " level " << a.amp_level << "/"
            << b.amp_level;
      }
    }
  }
}

// ---- Lindqar voice -----------------------------------------------------------------------------------

LindqarPart draw_lindqar_part(Rng& g) {
  // Short attacks and releases are drawn so that blocks of a few hundred frames can pass through
  // several envelope stages.
  LindqarPart p;
  p.wave1 = g.pick(32), p.wave2 = g.pick(32), p.mix2 = g.edge(0, 1), p.detune2 = g.edge(-100, 100);
  p.level = g.edge(0, 1), p.pan = g.edge(-1, 1), p.fx = g.pick(3), p.tone = g.edge(-1, 1), p.bright = g.edge(0, 1);
  p.res = g.edge(0, 1), p.env_amount = g.edge(0, 1), p.attack = g.chance(0.2) ? 0.0 : g.edge(0, 0.05);
  p.decay = g.edge(0, 1), p.sustain = g.edge(0, 1), p.release = g.edge(0, 0.3), p.double_mode = g.chance(0.5);
  if (g.chance(0.05)) p.attack = g.hostile();
  if (g.chance(0.05)) p.decay = g.hostile();
  return p;
}

struct LindqarBusesModel {
  std::vector<float> l, r, rev, cho;
};

// Adds n frames of a voice to the buses, starting at off. The pitch factor runs from p0 to p1
// across the chunk. If the voice is not audible only its gain is zero: positions, envelope, filter
// and age go on as usual.
void lindqar_voice_model(LindqarVoice& v, const LindqarPart& part, const LindqarControls& c, bool audible,
                         LindqarBusesModel& b, std::size_t off, std::size_t n, double r, double p0, double p1) {
  // Brightness spans 60 Hz to 20 kHz in equal ratios; the middle is about 1095 Hz.
  const double base = 60.0 * std::pow(1000.0 / 3.0, part.bright);
  const double ratio2 = std::exp2(part.detune2 / 1200.0);
  // In double mode the two waves are crossfaded with equal power, 0.707 each in the middle. In
  // single mode the first has full gain and the second is not read at all.
  const double g1 = v.double_mode ? std::cos(part.mix2 * kPi / 2.0) : 1.0;
  const double g2 = v.double_mode ? std::sin(part.mix2 * kPi / 2.0) : 0.0;
  const double pl = std::cos((part.pan + 1.0) * kPi / 4.0), pr = std::sin((part.pan + 1.0) * kPi / 4.0);
  // Coefficient of a one-pole low-pass at 800 Hz that splits the sound in two. Tone 1 halves the
  // part below and doubles the part above; at tone 0 both gains are 1 and the parts add up to the
  // input again.
  const double kt = 1.0 - std::exp(-2.0 * kPi * 800.0 / r);
  const double lo = std::exp2(-part.tone), hi = std::exp2(part.tone);
  // How much a soft touch takes away: touch 0.5 at velocity 0.5 gives 0.25, which lowers the level
  // to three quarters and the cutoff by half an octave.
  const double q = c.touch * (1.0 - v.velocity);
  // Letting go of the key sends the pressure back to zero through the 10 ms smoothing below,
  // rather than cutting it off.
  const double ptarget = v.key_held ? c.aftertouch * c.aftertouch_sens : 0.0;
  const double kp = 1.0 - std::exp(-1.0 / (0.01 * r));
  const double lg = audible ? (1.0 - q) * part.level * 0.95 : 0.0;
  v.envelope.sustain = sustain_model(part.sustain), v.envelope.release_tau = tau_model(part.release, r);
  auto read = [&](const LindqarWave& w, double& pos, double pitch_now, double gain) {
    const auto i = static_cast<std::size_t>(pos);
    // After the last sample the wave continues at its loop start, index w.attack, so interpolation
    // across the seam already blends into the loop.
    const std::size_t j = i + 1 < w.samples.size() ? i + 1 : w.attack;
    const double x = gain * (w.samples[i] + (pos - static_cast<double>(i)) * (w.samples[j] - w.samples[i])) / 32768.0;
    // Samples to advance per output frame: at a rate of 48000 and a pitch twice the wave's base_hz
    // it is 32000 / 48000 * 2, about 1.33. The position is wrapped right after the step, so the
    // next read finds its index inside the wave.
    pos += (32000.0 / r) * pitch_now / w.base_hz;
    while (pos >= static_cast<double>(w.samples.size())) pos -= static_cast<double>(w.loop);
    return x;
  };
  for (std::size_t s = 0; s < n; ++s) {
    v.age += 1;
    // The ramp stops one step short of p1, which is where a following chunk would begin: with four
    // frames the shares are 0, 0.25, 0.5 and 0.75.
    const double now = v.pitch * (p0 + (p1 - p0) * static_cast<double>(s) / static_cast<double>(n));
    double x = read(*v.wave1, v.position1, now, g1);
    if (v.double_mode) x += read(*v.wave2, v.position2, now * ratio2, g2);
    const double level = env_model_step(v.envelope);
    v.pressure += kp * (ptarget - v.pressure);
    const double cut =
        clamp(base * std::exp2(-2.0 * q + part.env_amount * 4.0 * level + v.pressure * 3.0), 20.0, 0.45 * r);
    const double y = engine_resonance_law(v.filter, x, cut, part.res, r);
    v.tilt += kt * (y - v.tilt);
    double out = (v.pressure * 0.5 + 1.0) * lg * level * (lo * v.tilt + hi * (y - v.tilt));
    if (v.fading) {
      // A stolen or cut voice fades over 192 frames. The first one still has full gain because the
      // counter is lowered after use; once it is at 0 the voice is silent.
      out *= static_cast<double>(v.fade_left) / 192.0;
      if (v.fade_left > 0) v.fade_left -= 1;
    }
    // The level is stored without the fade, so it tells where the envelope is and not how loud the
    // voice sounds.
    v.last_level = level;
    b.l[off + s] += static_cast<float>(pl * out);
    b.r[off + s] += static_cast<float>(pr * out);
    // The sends take the signal before the pan, so a voice panned to one side feeds the effects at
    // full level.
    if (part.fx == 1) b.rev[off + s] += static_cast<float>(out);
    if (part.fx == 2) b.cho[off + s] += static_cast<float>(out);
  }
}

LindqarSettings draw_settings(Rng& g) {
  LindqarSettings s;
  // The counts are often the usual ones and otherwise reach down to zero, which the cost rule must
  // survive.
  s.single_voices.number = g.chance(0.5) ? 16.0 : g.edge(0, 32);
  s.single_oscillators.number = g.chance(0.5) ? 16.0 : g.edge(0, 64);
  s.double_voices.number = g.chance(0.5) ? 8.0 : g.edge(0, 16);
  s.double_oscillators.number = g.chance(0.5) ? 16.0 : g.edge(0, 64);
  return s;
}

TEST(LindqarKestroFennokProbe, LindqarVoicesSetUpAndRenderAsTheirModel) {
  const std::uint64_t seed = 0x4c4b4607;
  Rng g(seed);
  lindqar_wave_memory();
  int sounding = 0;
  for (int round = 0; round < rounds(16); ++round) {
    const double rate = g.rate();
    LindqarPart part = draw_lindqar_part(g);
    const LindqarSettings st = draw_settings(g);
    LindqarControls c;
    c.touch = g.edge(0, 1), c.aftertouch = g.edge(0, 1), c.aftertouch_sens = g.edge(0, 1);
    const double note = std::round(g.uni(10, 110));
    // One velocity in ten may lie outside 0 to 1; the setup has to bring it into 1/127 to 1.
    const double vel = g.chance(0.1) ? g.edge(-1, 2) : g.edge(0, 1);
    const std::uint64_t serial = g.pick(100000), index = g.pick(8);
    LindqarVoice v = lindqar_voice_setup(index, part, st, serial, note, rate, vel);
    // A voice costs its share of the oscillators, rounded and at least 1: 16 oscillators for 8
    // double voices cost 2 each, 16 for 16 single voices cost 1. A voice count of zero is taken as
    // 1 before dividing.
    const double cost =
        part.double_mode
            ? std::max(std::round(st.double_oscillators.number / std::max(st.double_voices.number, 1.0)), 1.0)
            : std::max(std::round(st.single_oscillators.number / std::max(st.single_voices.number, 1.0)), 1.0);
    ASSERT_EQ(static_cast<double>(v.cost), cost) << probe_where(seed, round, 0);
    ASSERT_TRUE(v.part == index && v.serial == serial && v.note == note && v.key_held && !v.fading &&
                v.velocity == clamp(vel, 1.0 / 127.0, 1.0) && v.double_mode == part.double_mode)
        << probe_where(seed, round, 0);
    ASSERT_NEAR(v.pitch, 440.0 * std::exp2((note - 69.0) / 12.0), 1e-9) << probe_where(seed, round, 0);
    ASSERT_TRUE(v.envelope.stage == 1 && v.envelope.decay_tau == tau_model(part.decay, rate) &&
                v.envelope.attack_samples == attack_model(part.attack, rate))
        << probe_where(seed, round, 0);
    ASSERT_TRUE(v.wave1 == &lindqar_wave(part.wave1) && v.wave2 == &lindqar_wave(part.wave2)) << probe_where(seed, round, 0);
    // Start some voices near the ends of their waves, where the read wraps into the loop.
    if (g.chance(0.5)) {
      v.position1 = std::max(0.0, static_cast<double>(v.wave1->samples.size()) - 1.0 - g.uni(0.0, 40.0));
      v.position2 = std::max(0.0, static_cast<double>(v.wave2->samples.size()) - 1.0 - g.uni(0.0, 40.0));
    }
    LindqarVoice m = v;
    std::size_t step = 0;
    for (int chunk = 0; chunk < 6; ++chunk) {
      // The frames before off must stay untouched, so the comparison below runs from 0 and not
      // from off.
      const std::size_t n = 1 + g.pick(512), off = g.pick(64);
      const bool audible = !g.chance(0.1);
      const double p0 = g.uni(0.9, 1.1), p1 = g.chance(0.5) ? p0 : g.uni(0.5, 2.0);
      std::vector<float> l(off + n), r(off + n), rev(off + n), cho(off + n);
      // Copies of the zeroed buffers, so engine and model each add into their own.
      LindqarBusesModel mb{l, r, rev, cho};
      {
        vesk::test::AllocationScope scope;
        lindqar_render_voice(v, part, c, audible, LindqarBuses{l, r, rev, cho}, off, n, rate, p0, p1);
        EXPECT_EQ(scope.count(), 0u) << probe_where(seed, round, step);
      }
      lindqar_voice_model(m, part, c, audible, mb, off, n, rate, p0, p1);
      if (chunk == 0) sounding += std::any_of(l.begin(), l.end(), [](float x) { return std::abs(x) > 1e-5f; });
      for (std::size_t i = 0; i < off + n; ++i, ++step) {
        ASSERT_TRUE(near(l[i], mb.l[i], 1e-6) && near(r[i], mb.r[i], 1e-6) && near(rev[i], mb.rev[i], 1e-6) &&
                    near(cho[i], mb.cho[i], 1e-6))
            << probe_where(seed, round, step) << " frame " << i << " got " << l[i] << "," << r[i] << "," << rev[i] << ","
            << cho[i] << " want " << mb.l[i] << "," << mb.r[i] << "," << mb.rev[i] << "," << mb.cho[i];
      }
      ASSERT_TRUE(v.age == m.age && v.position1 == m.position1 && v.fade_left == m.fade_left &&
                  near(v.last_level, m.last_level, 1e-12))
          << probe_where(seed, round, step);
      // A fading voice ends when its fade runs out, whatever its envelope does. Any other needs
      // its key up, a level of at most 1e-4 and an age of at least 64 frames, so that a voice let
      // go at once is not dropped before it has sounded.
      const bool ended =
          (m.fading && m.fade_left == 0) || (!m.fading && !m.key_held && m.envelope.level <= 1e-4 && m.age >= 64);
      ASSERT_EQ(lindqar_voice_ended(v), ended) << probe_where(seed, round, step);
      switch (g.pick(4)) {
        case 0:
          // The engine voice is released by the engine's own function and the model by hand, so
          // this compares the release itself as well.
          lindqar_release_voice(v), m.key_held = false, env_release_model(m.envelope);
          break;
        case 1:
          // Starts the fade only once; setting the counter again would lift the gain back to full
          // in the middle of a fade.
          if (!v.fading) v.fading = m.fading = true, v.fade_left = m.fade_left = 192, v.key_held = m.key_held = false;
          break;
        case 2:
          part.sustain = g.edge(0, 1), part.release = g.edge(0, 0.3);
          break;
        default:
          break;
      }
    }
  }
  EXPECT_GE(sounding, rounds(16) / 3);
}

// ---- Measured properties --------------------------------------------------------------------------------

// Frequency from the rising zero crossings, interpolated between samples.
double measured_hz(const std::vector<double>& x, double rate) {
  double first = -1.0, last = -1.0;
  int count = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    // With a strict test on one side only, a sample that is exactly zero counts as one crossing
    // and not two.
    if (x[i - 1] < 0.0 && x[i] >= 0.0) {
      // Crossing point on the line between two samples: -0.25 followed by 0.75 crosses a quarter
      // of the way.
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
  }
  // count crossings enclose count - 1 periods. Fewer than two enclose none, and the result is 0.
  return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

// Seconds until a level first falls to a tenth of where it started.
double tenth_time(const std::vector<double>& level, double rate) {
  for (std::size_t i = 0; i < level.size(); ++i)
    if (level[i] <= level[0] * 0.1) return static_cast<double>(i) / rate;
  return -1.0;
}

// A stored step's note may lie far above the keyboard: its voice renders each block in the same
// time as any other and reads only its waves (one wrap per sample, whatever the step).
TEST(LindqarKestroFennokProbe, ALindqarVoiceFarAboveTheKeyboardRendersAndStaysOnItsWave) {
  lindqar_wave_memory();
  LindqarPart part;
  LindqarSettings st;
  st.single_oscillators.number = 16.0;
  st.single_voices.number = 16.0;
  const LindqarControls c;
  // Note 1e6 makes the pitch infinite and the last case makes it NaN. The model has no part in
  // this test: its wrap subtracts one loop at a time and would not finish for an infinite step.
  for (const double note : {127.0, 600.0, 1000.0, 1e6, std::numeric_limits<double>::quiet_NaN()}) {
    LindqarVoice v = lindqar_voice_setup(0, part, st, 1, note, 48000.0, 1.0);
    std::vector<float> l(512), r(512), rev(512), cho(512);
    for (int block = 0; block < 4; ++block) {
      lindqar_render_voice(v, part, c, true, LindqarBuses{l, r, rev, cho}, 0, 512, 48000.0, 1.0, 1.0);
      for (const float x : l) ASSERT_TRUE(std::isfinite(x)) << note;
      // A position inside the wave is what the next read relies on, so it is checked after each
      // block and not only at the end.
      ASSERT_TRUE(v.position1 >= 0.0 && v.position1 < static_cast<double>(v.wave1->samples.size())) << note;
      ASSERT_TRUE(v.position2 >= 0.0 && v.position2 < static_cast<double>(v.wave2->samples.size())) << note;
    }
  }
}

TEST(LindqarKestroFennokProbe, MeasuredPitchAndDecayTimesFollowTheSettings) {
  struct Case {
    double rate, note, coarse, fine, release;
  };
  // Pitch offsets in both directions and releases from 20 ms to 1 s. The second case is note 45 +
  // 12 - 0.3 = 56.7, about 216.2 Hz.
  const Case cases[] = {
      {44100, 69, 0, 0, 0.1}, {48000, 45, 12, -30, 0.5}, {96000, 81, -7, 25, 0.02}, {22050, 60, 0, 50, 1.0}};
  for (const Case& cs : cases) {
    const double want_hz = 440.0 * std::exp2((cs.note + cs.coarse + cs.fine / 100.0 - 69.0) / 12.0);
    // Kestro: the sine alone at the top left corner, the filter open.
    KestroParams kp;
    kp.osc[0] = {0, cs.coarse, cs.fine, 1.0};
    // At x = 0, y = 1 the first oscillator has weight 1 and the other three 0, so their settings
    // do not matter.
    kp.vec_x = 0.0, kp.vec_y = 1.0, kp.vcf_cut = 20000.0, kp.volume = 0.5;
    kp.aeg = {0.0, 0.0, 1.0, cs.release}, kp.feg = {0.0, 0.0, 1.0, 0.0};
    const auto& all = kestro_waves();
    KestroVoice v = kestro_voice_new(kp, cs.note, 1, 0, cs.rate);
    std::vector<float> l(static_cast<std::size_t>(cs.rate * 0.5)), r(l.size());
    kestro_render_voice(v, kp, {&all[0], &all[0], &all[0], &all[0]}, {}, {}, l, r, KestroPan{});
    // The first quarter is left out, so the start-up of the filter does not shift the crossings.
    std::vector<double> x(l.begin() + static_cast<std::ptrdiff_t>(l.size() / 4), l.end());
    // 2e-4 of the frequency is about a third of a cent.
    EXPECT_NEAR(measured_hz(x, cs.rate), want_hz, want_hz * 2e-4) << "Kestro rate " << cs.rate;
    envelope_release(v.amp_env);
    std::vector<double> lv = {v.amp_level};
    for (std::size_t b = 0; b < static_cast<std::size_t>(cs.rate * cs.release * 2.0); ++b) {
      float bl = 0.0f, br = 0.0f;
      // Blocks of one frame, so the envelope level can be read after each sample.
      kestro_render_voice(v, kp, {&all[0], &all[0], &all[0], &all[0]}, {}, {}, {&bl, 1}, {&br, 1}, KestroPan{});
      lv.push_back(v.amp_level);
    }
    EXPECT_NEAR(tenth_time(lv, cs.rate), cs.release, 1.5 / cs.rate) << "Kestro release";
    // Fennok: the pure sine wave table at the left end of the shape, through a wide low-pass.
    FennokParams fp;
    fp.osc1 = {-1.0, 1, 0.0, cs.coarse, 1.0};
    // The fine offset goes in as tuning, in cents. Balance -1 mutes the second oscillator, and
    // filter balance -1 takes the output from the first filter alone.
    fp.tuning = cs.fine, fp.osc_volume = 0.5, fp.osc_balance = -1.0, fp.filter_balance = -1.0;
    fp.filter1 = {1.0, 0.0, 0.0, 0.0, 0};
    fp.env2 = {0.0, 0.0, 1.0, 0.0, cs.release};
    fp.env1 = fp.env2;
    auto tables = std::make_unique<FennokWaveTables>();
    fennok_build_wave(*tables, 1);
    const FennokBlock fb = fennok_block(fp, cs.rate);
    FennokVoice fv = fennok_voice_new(cs.note, 0, 1);
    fv.env1_stage = fv.env2_stage = 1;
    std::vector<double> y;
    for (std::size_t i = 0; i < l.size(); ++i) {
      double a = 0.0, b = 0.0;
      fennok_voice_step(fv, fp, fb, *tables, a, b);
      if (i >= l.size() / 4) y.push_back(a);
    }
    EXPECT_NEAR(measured_hz(y, cs.rate), want_hz, want_hz * 2e-4) << "Fennok rate " << cs.rate;
    // Stage 4 starts the release from the full level the sustain of 1 has held.
    fv.env2_stage = 4;
    std::vector<double> fl = {fv.env2_level};
    while (fv.env2_stage != 0) {
      double a = 0.0, b = 0.0;
      fennok_voice_step(fv, fp, fb, *tables, a, b);
      fl.push_back(fv.env2_level);
    }
    EXPECT_NEAR(tenth_time(fl, cs.rate), cs.release, 1.5 / cs.rate) << "Fennok release";
    // From level 1 down to 1e-4 is four times a factor of ten, so the whole release takes four
    // release times: 0.4 seconds for 0.1. The first entry is the level before the release and is
    // not a step.
    EXPECT_NEAR(static_cast<double>(fl.size() - 1) / cs.rate, cs.release * 4.0, 1.5 / cs.rate) << "Fennok ends at 1e-4";
  }
}

}  // namespace lkf_probe
}  // namespace
}  // namespace vesk::engine
