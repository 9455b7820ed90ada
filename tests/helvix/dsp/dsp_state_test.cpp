// Smoothers, DC blocker, delay lines, the phase splitter, buffers and layer keys.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helvix/dsp/dc_blocker.h"
#include "helvix/dsp/delay_line.h"
#include "helvix/dsp/hilbert_pair.h"
#include "helvix/dsp/layer_key.h"
#include "helvix/dsp/sample_buffer.h"
#include "helvix/dsp/smoother.h"

namespace vesk::helvix {
namespace {

// A zero time or a zero rate gives a coefficient of 1, which reaches the target in a single step.
TEST(Smoother, SetTimeFollowsTheTimeConstantOrJumps) {
  Smoother s = linear_smoother_new(0.0);
  smoother_set_time(s, 0.0f, 48000.0f);
  EXPECT_EQ(s.coef, 1.0);
  smoother_set_time(s, 0.02f, 0.0f);
  EXPECT_EQ(s.coef, 1.0);
  smoother_set_time(s, 0.02f, 48000.0f);
  // The 0.02f is widened from float so that the expected value carries the same rounding as the
  // argument. It comes to about 960 samples, a coefficient near 0.00104.
  const double samples = static_cast<double>(0.02f) * 48000.0;
  EXPECT_NEAR(s.coef, 1.0 - std::exp(-1.0 / samples), 1e-15);
}

TEST(Smoother, LinearStepReachesAndSnapsToItsTarget) {
  Smoother s = linear_smoother_new(0.0);
  smoother_set_time(s, 0.003f, 48000.0f);
  s.target = 1.0;
  double last = 0.0;
  // The loop ends early on exact equality, which relies on the step snapping to its target once
  // close. The limit of 48000 steps turns a missing snap into a failure instead of an endless
  // loop.
  for (int i = 0; i < 48000 && s.value != s.target; ++i) {
    const double v = linear_smoother_step(s);
    EXPECT_GE(v, last);
    last = v;
  }
  EXPECT_EQ(s.value, 1.0);
}

TEST(Smoother, LinearStepFlushesNaNAndTinyValues) {
  // The members are value, target and coefficient. A NaN must not stay in the state, or each later
  // step would carry it on.
  Smoother s{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.5};
  EXPECT_EQ(linear_smoother_step(s), 0.0);
  Smoother tiny{1e-31, 1e-31, 1.0};
  EXPECT_EQ(linear_smoother_step(tiny), 0.0);
}

// Value equal to target is not enough to rest. A step would turn -0.0 into +0.0, flush 1e-31 to
// zero and make NaN from infinities, so those cases must still be stepped.
TEST(Smoother, RestingMeansAStepChangesNoBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Smoother s;
    bool resting;
  } cases[] = {
      {{0.7, 0.7, 0.01}, true},   {{-3.0, -3.0, 1.0}, true}, {{0.0, 0.0, 0.5}, true},
      {{-0.0, -0.0, 0.5}, false}, {{0.0, -0.0, 0.5}, true},  {{1e-31, 1e-31, 1.0}, false},
      {{0.7, 0.8, 0.01}, false},  {{inf, inf, 0.5}, false},  {{nan, nan, 0.5}, false},
      {{0.7, 0.7, inf}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear_smoother_resting(c.s), c.resting) << c.s.value << " -> " << c.s.target;
    if (!c.resting) continue;
    Smoother stepped = c.s;
    const double v = linear_smoother_step(stepped);
    // -0.0 and 0.0 compare equal, so the sign bit needs a check of its own.
    EXPECT_EQ(std::signbit(v), std::signbit(c.s.value));
    EXPECT_EQ(v, c.s.value);
    EXPECT_EQ(std::signbit(stepped.value), std::signbit(c.s.value));
    EXPECT_EQ(stepped.value, c.s.value);
  }
}

TEST(Smoother, LogSmootherHoldsLogarithmsWithAFloor) {
  EXPECT_NEAR(log_smoother_new(0.0f).value, std::log2(1e-12), 1e-12);
  EXPECT_NEAR(log_smoother_new(std::numeric_limits<float>::quiet_NaN()).value, std::log2(1e-12),
              1e-12);
  Smoother s = log_smoother_new(1000.0f);
  EXPECT_NEAR(log_smoother_value(s), 1000.0f, 1e-3f);
  // Targets are held as base 2 logarithms: 4000 is two octaves above 1000, hence the 2 added.
  EXPECT_NEAR(log_smoother_set_target(s, 4000.0f), 2.0 + std::log2(1000.0), 1e-12);
  s.coef = 0.5;
  log_smoother_step(s);
  EXPECT_NEAR(log_smoother_value(s), 2000.0f, 1e-2f);  // halfway in octaves
  log_smoother_snap(s, 250.0f);
  EXPECT_EQ(s.value, s.target);
  // A logarithm of -120 lies far below the floor near -39.9 and reads back as exact silence.
  Smoother quiet{-120.0, -120.0, 1.0};
  EXPECT_EQ(log_smoother_value(quiet), 0.0f);
}

TEST(DcBlocker, CoefficientFollowsCornerAndRate) {
  EXPECT_EQ(dc_blocker_new(5.0f, 0.0f).coef, 0.0);
  // The coefficient is 1 - 2π · corner / rate, about 0.99935 here, and is kept between 0 and
  // 0.9999999. A corner of 100000 would give a negative value and ends at 0.
  EXPECT_DOUBLE_EQ(dc_blocker_new(5.0f, 48000.0f).coef, 1.0 - 10.0 * 3.141592653589793 / 48000.0);
  EXPECT_EQ(dc_blocker_new(std::numeric_limits<float>::quiet_NaN(), 48000.0f).coef, 0.9999999);
  EXPECT_EQ(dc_blocker_new(0.0f, 48000.0f).coef, 0.9999999);
  EXPECT_EQ(dc_blocker_new(100000.0f, 48000.0f).coef, 0.0);
}

TEST(DcBlocker, RemovesAConstantOffset) {
  DcBlocker b = dc_blocker_new(5.0f, 48000.0f);
  double y = 0.0;
  // The decay takes about 1528 samples per time constant, so 48000 steps leave next to nothing of
  // the offset.
  for (int i = 0; i < 48000; ++i) y = dc_blocker_step(b, 1.0);
  EXPECT_LT(std::fabs(y), 0.01);
}

TEST(DelayLine, LengthIsThePowerOfTwoAboveTheRequestPlusEight) {
  struct Case {
    std::size_t request;
    std::size_t length;
  };
  // The cases sit on both sides of a power of two: 8 + 8 is 16 and fits, while 9 + 8 is 17 and
  // needs 32. A request of 0 still gets 16.
  const Case cases[] = {{0, 16}, {8, 16}, {9, 32}, {24, 32}, {1000, 1024}, {1017, 2048}};
  for (const Case& c : cases) {
    const DelayLine line = delay_line_new(c.request);
    EXPECT_EQ(line.length, c.length) << c.request;
    // One less than a power of two has all its low bits set, so a position can wrap with a bitwise
    // and.
    EXPECT_EQ(line.mask, c.length - 1);
    EXPECT_EQ(line.buffer.size(), c.length);
    EXPECT_EQ(line.position, 0u);
    for (float v : line.buffer) ASSERT_EQ(v, 0.0f);
  }
}

TEST(HilbertPair, OutputsAreInQuadratureAcrossTheBand) {
  const double two_pi = 6.283185307179586;
  for (double freq : {100.0, 1000.0, 8000.0}) {
    HilbertPair pair = hilbert_pair_new();
    double aa = 0.0, bb = 0.0, ab = 0.0;
    for (int n = 0; n < 96000; ++n) {
      const auto x = static_cast<float>(std::sin(two_pi * freq * n / 48000.0));
      const HilbertOut out = hilbert_pair_step(pair, x);
      if (n < 48000) continue;  // let the chains settle
      // The summed second half holds whole cycles of each frequency, so no partial cycle skews the
      // energies or the cross product, which is zero for outputs 90 degrees apart.
      aa += double{out.a} * out.a;
      bb += double{out.b} * out.b;
      ab += double{out.a} * out.b;
    }
    EXPECT_NEAR(aa / bb, 1.0, 0.01) << freq;               // equal level
    EXPECT_LT(std::fabs(ab) / std::sqrt(aa * bb), 0.01) << freq;  // 90 degrees apart
  }
}

TEST(SampleBuffer, ZeroedBuffersHoldOnlyZeros) {
  EXPECT_TRUE(zeroed_f32(0).empty());
  const std::vector<float> b = zeroed_f32(5);
  EXPECT_EQ(b, std::vector<float>(5, 0.0f));
}

TEST(LayerKey, PrefixesTheLayerLetter) {
  EXPECT_EQ(layer_prefixed_key(false, "lvl"), "a.lvl");
  EXPECT_EQ(layer_prefixed_key(true, "s1.engine"), "b.s1.engine");
  EXPECT_EQ(layer_prefixed_key(false, ""), "a.");
}

}  // namespace
}  // namespace vesk::helvix
