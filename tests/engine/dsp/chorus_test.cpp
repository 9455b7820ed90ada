#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/chorus.h"
#include "references.h"

namespace vesk::engine {
namespace {

TEST(Chorus, DepthZeroIsAFixedDelayOf154Point35Samples) {
  ChorusLine line = chorus_line_new(1024);
  std::vector<double> wet;
  for (int i = 0; i < 200; ++i) {
    const auto [l, r] = engine_chorus_step(line, i == 0 ? 1.0 : 0.0, 0.7, 0.0, 44100.0);
    wet.push_back((l - r) * 0.70710678);  // l − r = √2·v·0.70710678·... recovers v
  }
  // v = 0.65 at 154 samples, 0.35 at 155.
  EXPECT_NEAR(wet[154] / (0.70710678 * 2 * 0.70710678), 0.65, 1e-6);
  EXPECT_NEAR(wet[155] / (0.70710678 * 2 * 0.70710678), 0.35, 1e-6);
  EXPECT_EQ(wet[153], 0.0);
  EXPECT_EQ(wet[156], 0.0);
}

TEST(Chorus, NegativeRateHoldsThePhase) {
  ChorusLine line = chorus_line_new(64);
  line.phase = 0.3;
  for (int i = 0; i < 10; ++i) engine_chorus_step(line, 0.1, -5.0, 1.0, 44100.0);
  EXPECT_EQ(line.phase, 0.3);
  EXPECT_EQ(line.index, 10u);
}

TEST(Chorus, DualLfoOffPassesDryButRecords) {
  ChorusLine line = chorus_line_new(512);
  for (int i = 0; i < 5; ++i) {
    const auto [l, r] = engine_chorus_mod_step(line, false, false, 0.25 * i, 44100.0);
    EXPECT_EQ(l, 0.25 * i);
    EXPECT_EQ(r, 0.25 * i);
  }
  EXPECT_EQ(line.buffer[4], 1.0f);
  EXPECT_EQ(line.phase, 0.0);
  engine_chorus_mod_step(line, true, true, 0.0, 44100.0);
  EXPECT_DOUBLE_EQ(line.phase, 0.513 / 44100.0);
  EXPECT_DOUBLE_EQ(line.phase2, 0.863 / 44100.0);
}

TEST(Ensemble, ModeZeroTouchesNothingAndModeTwoInterpolatesItsRange) {
  EnsembleState s;
  s.sample_rate = 44100.0;
  const EnsembleOut o = engine_ensemble_step(s, 0, 0.7f, 0.5);
  EXPECT_EQ(o.mixed, 0.7f);
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.buffer[0], 0.0f);
  // Mode 2 with a fixed range (lo = hi): amount 0 reads range A, amount 1 range B.
  auto first_echo = [](double amount) {
    EnsembleState e;
    e.sample_rate = 10000.0;
    e.mode2_a_lo = e.mode2_a_hi = 0.01;  // 100 samples
    e.mode2_b_lo = e.mode2_b_hi = 0.02;  // 200 samples
    for (int i = 0; i < 400; ++i)
      if (engine_ensemble_step(e, 2, i == 0 ? 1.0f : 0.0f, amount).wet_half != 0.0) return i;
    return -1;
  };
  EXPECT_EQ(first_echo(0.0), 100);
  EXPECT_EQ(first_echo(1.0), 200);
  EXPECT_EQ(first_echo(0.5), 150);
}

// A ramp x[n] = n through a modulated delay comes out as n − d(n): linear interpolation of a straight
// line is exact and f32 holds these whole numbers exactly, so the ramp reads the delay back sample by
// sample. Each chorus's delay must follow its sweep as a function of time (phase = rate × (n + 1) /
// sample rate, the LFO stepping before the read): the single-LFO chorus 3.5 ms ± depth × 2.2 ms (depth
// clamped to 1), the dual one 3.5 ms ± 1.1 ms × the mean of its sines at 0.513 and 0.863 Hz. Only
// double rounding on values up to 4e5 and the phase's summed steps separate the two, far below
// 1e-6 samples.
TEST(Chorus, DelaySweepsByItsDepthAtItsRate) {
  constexpr double kHalf = 0.70710678;
  struct Case {
    int lfos;  // 0: single LFO at `rate` and `depth`; 1, 2, 3: the dual chorus's LFO 1, 2 or both
    double rate, depth, sr;
  } cases[] = {
      {0, 0.5, 1.0, 44100.0}, {0, 3.0, 0.4, 48000.0}, {0, 7.0, 1.0, 96000.0}, {0, 2.0, 1.5, 44100.0},
      {1, 0.513, 0, 44100.0}, {2, 0.863, 0, 48000.0}, {3, 0, 0, 44100.0},
  };
  for (const Case& c : cases) {
    ChorusLine line = chorus_line_new(1024);
    const int n_total = static_cast<int>(c.sr * 4.0);
    double worst = 0.0;
    for (int n = 0; n < n_total; ++n) {
      const double x = n;
      const auto [l, r] = c.lfos == 0 ? engine_chorus_step(line, x, c.rate, c.depth, c.sr)
                                      : engine_chorus_mod_step(line, c.lfos & 1, c.lfos & 2, x, c.sr);
      const double v = (l - r) / (2.0 * kHalf);
      const double t = (n + 1) / c.sr;
      double sweep;
      if (c.lfos == 0) {
        sweep = std::fmin(c.depth, 1.0) * 0.0022 * std::sin(2.0 * M_PI * c.rate * t);
      } else {
        double g = 0.0;
        int h = 0;
        if (c.lfos & 1) g += std::sin(2.0 * M_PI * 0.513 * t), ++h;
        if (c.lfos & 2) g += std::sin(2.0 * M_PI * 0.863 * t), ++h;
        sweep = g * 0.0011 / h;
      }
      if (n > 600) worst = std::fmax(worst, std::fabs((x - v) - c.sr * (0.0035 + sweep)));
    }
    EXPECT_LT(worst, 1e-6) << "lfos " << c.lfos << " rate " << c.rate << " depth " << c.depth << " sr " << c.sr;
  }
}

// The same ramp through the ensemble: each tap sweeps its range by the triangle s(p) = tri(p)/2 + 1/2
// at the mode's rate (mode 1: taps at 3.7a + 0.3 Hz and twice that, averaged; mode 2: one tap at
// 0.4 Hz over the range the amount interpolates; mode 3: three taps at 3.25a + 0.25 Hz, started here
// at one phase so that their mean is one tap's delay). The returned wet half is half of n − d(n).
TEST(Ensemble, TapsSweepTheirRangesAtTheModesRates) {
  auto s_of = [](double p) {
    p -= std::floor(p);
    return (1.0 - 4.0 * std::fabs(p - 0.5)) * 0.5 + 0.5;
  };
  struct Case {
    std::uint64_t mode;
    double amount, sr;
  } cases[] = {{1, 0.0, 44100.0}, {1, 1.0, 48000.0}, {1, 0.35, 44100.0}, {2, 0.0, 48000.0},
               {2, 0.5, 44100.0}, {2, 1.0, 48000.0}, {3, 0.2, 44100.0},  {3, 1.0, 96000.0}};
  for (const Case& c : cases) {
    EnsembleState e;
    e.sample_rate = c.sr;
    e.phase[0] = e.phase[1] = e.phase[2] = 0.0;
    e.mode1_lo = 0.002, e.mode1_hi = 0.006;
    e.mode3_lo = 0.003, e.mode3_hi = 0.008;
    e.mode2_a_lo = 0.001, e.mode2_a_hi = 0.004, e.mode2_b_lo = 0.005, e.mode2_b_hi = 0.0075;
    const int n_total = static_cast<int>(c.sr * 4.0);
    double worst = 0.0;
    for (int n = 0; n < n_total; ++n) {
      const EnsembleOut o = engine_ensemble_step(e, c.mode, static_cast<float>(n), c.amount);
      const double t = (n + 1) / c.sr;
      double want;
      if (c.mode == 1) {
        const double rate = 3.7 * c.amount + 0.3;
        want = c.sr * (0.002 + 0.004 * (s_of(rate * t) + s_of(2.0 * rate * t)) / 2.0);
      } else if (c.mode == 2) {
        const double lo = 0.001 + 0.004 * c.amount, hi = 0.004 + 0.0035 * c.amount;
        want = c.sr * (lo + (hi - lo) * s_of(0.4 * t));
      } else {
        want = c.sr * (0.003 + 0.005 * s_of((3.25 * c.amount + 0.25) * t));
      }
      if (n > 1000) worst = std::fmax(worst, std::fabs((n - 2.0 * o.wet_half) - want));
    }
    EXPECT_LT(worst, 1e-6) << "mode " << c.mode << " amount " << c.amount << " sr " << c.sr;
  }
}

TEST(ChorusGolden, ModulatedChorusAndEnsemble) {
  ChorusLine line = chorus_line_new(2048);
  EnsembleState e;
  e.sample_rate = 48000.0;
  e.mode1_lo = 0.002, e.mode1_hi = 0.006, e.mode3_lo = 0.003, e.mode3_hi = 0.008;
  std::vector<double> got;
  for (int i = 0; i < 1200; ++i) {
    const double x = std::sin(0.031 * i);
    const auto [l, r] = engine_chorus_step(line, x, 0.8, 0.6, 48000.0);
    const EnsembleOut o1 = engine_ensemble_step(e, i < 600 ? 1 : 3, static_cast<float>(x), 0.4);
    if (i % 100 == 99) got.push_back(l), got.push_back(r), got.push_back(o1.mixed);
  }
  vesk::test::expect_golden("chorus", got, std::vector<double>/*GOLDEN:chorus*/{0.051285686516714418, 0.051285686516714418, 0.048472210764884949, 0.481892601790332, -0.64302433131795311, -0.047751057893037796, -0.42510925188754239, 0.64452262844485853, 0.26763436198234558, 0.3663441943294668, -0.64365969871897033, -0.28033354878425598, -0.30593245962468302, 0.64067041937000069, 0.28930336236953735, 0.24402764897200627, -0.63560906800712069, -0.29451492428779602, -0.18068734035908185, 0.62843490051750794, -0.17954504489898682, 0.11623170870376524, -0.61937094127542203, 0.15887247025966644, -0.050827763888923821, 0.60848838921822268, -0.13617385923862457, -0.015409255416824445, -0.59580817739127889, 0.11146146059036255, 0.08218414090846668, 0.58153287691897937, -0.084839053452014923, -0.14931957178247376, -0.56574900010134799, 0.056381352245807648}, 1e-7);
}

// A NaN depth, rate or amount makes the delay NaN: the sample weighed by it is NaN, and the read
// converts no NaN into an index (undefined; the sanitizer build stops on it).
TEST(Chorus, NaNSettingsGiveNaNWithoutAnUndefinedRead) {
  const double nan = std::nan("");
  ChorusLine line = chorus_line_new(256);
  EXPECT_TRUE(std::isnan(engine_chorus_step(line, 0.5, 1.0, nan, 44100.0).second));
  EXPECT_TRUE(std::isnan(engine_chorus_step(line, 0.5, HUGE_VAL, 0.5, 44100.0).second));
  EnsembleState e;
  e.mode1_lo = 0.001;
  e.mode1_hi = 0.01;
  EXPECT_TRUE(std::isnan(engine_ensemble_step(e, 1, 0.5f, nan).wet_half));
}

}  // namespace
}  // namespace vesk::engine
