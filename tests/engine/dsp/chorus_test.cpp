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

}  // namespace
}  // namespace vesk::engine
