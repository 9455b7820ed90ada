/*
 * Checks the mapping between a parameter's value and its position from 0 to 1, in both directions,
 * for the Linear, Log, Decibel and LogOff tapers. Tables of worked numbers fix the clamps and
 * special inputs, and round trips tie the two directions together where the mapping can be undone.
 * The remaining tests hold the other entry points to the exact results of param_value_to_norm and
 * param_norm_to_value, which serve as the reference.
 */
#include "helvix/params/value_taper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <cstdint>
#include <bit>
#include <limits>

#include "signals.h"

namespace vesk::helvix {
namespace {

using vesk::test::kNaN;

struct ToNorm {
  TaperKind taper;
  double min;
  double max;
  double value;
  double position;
};

// The last two fields are in the opposite order to ToNorm. Both are double, so a row copied
// between the tables compiles with its meaning swapped.
struct ToValue {
  TaperKind taper;
  double min;
  double max;
  double position;
  double value;
};

TEST(ValueTaper, ValueToPositionMatchesWorkedValues) {
  // Log puts the geometric middle at one half: the square root of 20 * 20000 is about 632.46.
  // Decibel gives 0 at the -144 floor, 0.01 from there to the knee at -60, then a straight line to
  // 1, so 0 dB with a maximum of 6 lands on 0.01 + 0.99 * 60 / 66 = 0.91. LogOff keeps 0 for off
  // and gives 0.01 to positive values up to min.
  const ToNorm cases[] = {
      {TaperKind::Linear, 0, 1, 0.25, 0.25},
      {TaperKind::Linear, 0, 1, -1, 0},
      {TaperKind::Linear, 0, 1, 2, 1},
      {TaperKind::Linear, 0, 1, kNaN, 0},
      {TaperKind::Linear, 3, 3, 3, 0},
      {TaperKind::Linear, 3, 3, 9, 0},
      {TaperKind::Log, 20, 20000, 20, 0},
      {TaperKind::Log, 20, 20000, 5, 0},
      {TaperKind::Log, 20, 20000, 20000, 1},
      {TaperKind::Log, 20, 20000, 632.4555320336759, 0.5},
      {TaperKind::Log, 0, 20000, 100, 0},
      {TaperKind::Decibel, -144, 6, -144, 0},
      {TaperKind::Decibel, -144, 6, -200, 0},
      {TaperKind::Decibel, -144, 6, -100, 0.01},
      {TaperKind::Decibel, -144, 6, -60, 0.01},
      {TaperKind::Decibel, -144, 6, 0, 0.01 + 0.99 * 60 / 66},
      {TaperKind::Decibel, -144, 6, 6, 1},
      {TaperKind::Decibel, -144, 6, kNaN, 0},
      {TaperKind::Decibel, -144, -70, -100, 1},
      {TaperKind::LogOff, 0.001, 20, 0, 0},
      {TaperKind::LogOff, 0.001, 20, -1, 0},
      {TaperKind::LogOff, 0.001, 20, 0.0005, 0.01},
      {TaperKind::LogOff, 0.001, 20, 0.001, 0.01},
      {TaperKind::LogOff, 0.001, 20, 20, 1},
      {TaperKind::LogOff, 0.001, 20, 50, 1},
      {TaperKind::LogOff, 0.001, 20, kNaN, 0},
  };
  for (const ToNorm& c : cases) {
    EXPECT_DOUBLE_EQ(param_value_to_norm(c.taper, c.value, c.min, c.max), c.position)
        << "taper " << int(c.taper) << " value " << c.value;
  }
  EXPECT_NEAR(param_value_to_norm(TaperKind::Decibel, 0, -144, 6), 0.91, 1e-15);
}

TEST(ValueTaper, PositionToValueMatchesWorkedValues) {
  // Decibel position 0 gives the fixed floor of -144 even where min is -200, and LogOff position 0
  // gives 0 rather than min. The comparison is exact, so expected values carry the rounding of the
  // computation: LogOff at position 1 yields 19.99999999999999, not 20.
  const ToValue cases[] = {
      {TaperKind::Linear, 0, 1, 0.5, 0.5},
      {TaperKind::Linear, 0, 1, kNaN, 0},
      {TaperKind::Linear, 0, 1, 3, 1},
      {TaperKind::Linear, 4, 4, 0.7, 4},
      {TaperKind::Log, 20, 20000, 0.5, 632.4555320336758},
      {TaperKind::Log, 20, 20000, 1, 20000},
      {TaperKind::Log, 20, 20000, 0, 20},
      {TaperKind::Log, -1, 20000, 0.5, -1},
      {TaperKind::Decibel, -144, 6, 0, -144},
      {TaperKind::Decibel, -200, 6, 0, -144},
      {TaperKind::Decibel, -144, 6, 0.005, -60},
      {TaperKind::Decibel, -144, 6, 1, 6},
      {TaperKind::LogOff, 0.001, 20, 0, 0},
      {TaperKind::LogOff, 0.001, 20, 0.004, 0.001},
      {TaperKind::LogOff, 0.001, 20, 1, 19.99999999999999},
      {TaperKind::LogOff, 0.001, 20, kNaN, 0},
  };
  for (const ToValue& c : cases) {
    EXPECT_EQ(param_norm_to_value(c.taper, c.position, c.min, c.max), c.value)
        << "taper " << int(c.taper) << " position " << c.position;
  }
}

TEST(ValueTaper, DecibelTaperIsOneWayThroughTheKnee) {
  // Above the knee the mapping round-trips; from the floor to the knee everything sits at 0.01.
  for (double db = -59.0; db <= 6.0; db += 0.5) {
    const double p = param_value_to_norm(TaperKind::Decibel, db, -144, 6);
    EXPECT_NEAR(param_norm_to_value(TaperKind::Decibel, p, -144, 6), db, 1e-12) << db;
  }
}

TEST(ValueTaper, LogTapersRoundTripInsideTheirRange) {
  // Steps by a factor because equal ratios are equal distances on a log scale. The error is
  // checked as a ratio too, since one absolute bound would not suit both 0.001 and 20.
  for (double v = 0.0011; v < 20.0; v *= 1.37) {
    for (TaperKind t : {TaperKind::Log, TaperKind::LogOff}) {
      const double p = param_value_to_norm(t, v, 0.001, 20);
      EXPECT_NEAR(param_norm_to_value(t, p, 0.001, 20) / v, 1.0, 1e-13) << v;
    }
  }
}

TEST(ValueTaper, BytesAboveThreeBehaveAsLogWithOff) {
  const auto seven = static_cast<TaperKind>(7);
  // -1 and 0 reach the off case, 0.0005 the step at 0.01, 0.3 the curve and 20 the top.
  for (double v : {-1.0, 0.0, 0.0005, 0.3, 20.0}) {
    EXPECT_EQ(param_value_to_norm(seven, v, 0.001, 20),
              param_value_to_norm(TaperKind::LogOff, v, 0.001, 20));
  }
  for (double p : {0.0, 0.004, 0.5, 1.0}) {
    EXPECT_EQ(param_norm_to_value(seven, p, 0.001, 20),
              param_norm_to_value(TaperKind::LogOff, p, 0.001, 20));
  }
}

TEST(ValueTaper, ShellPairComputesTheSameMapping) {
  for (TaperKind t : {TaperKind::Linear, TaperKind::Log, TaperKind::Decibel, TaperKind::LogOff}) {
    for (double v : {-200.0, -60.0, 0.0, 0.01, 3.0, 440.0}) {
      EXPECT_EQ(taper_normalize(t, v, 0.01, 1000), param_value_to_norm(t, v, 0.01, 1000));
    }
    for (double p : {0.0, 0.005, 0.3, 1.0}) {
      EXPECT_EQ(taper_denormalize(t, p, -144, 6), param_norm_to_value(t, p, -144, 6));
    }
  }
  EXPECT_EQ(taper_exp2(10.5), 1448.1546878700497);
  EXPECT_EQ(taper_log2(8), 3.0);
  // Zero gives a finite result, the exponent of the smallest positive double, where std::log2
  // would give minus infinity.
  EXPECT_EQ(taper_log2(0), -1074.0);
}

// The batch forms give each value the bits of the single mapping, for every taper and odd ranges;
// so do their forms given the octaves, as a caller works them for any Log range, valid or not.
TEST(ValueTaper, BatchFormsGiveTheSingleMappingsBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Range {
    double min, max;
  };
  for (const Range r : {Range{20.0, 20000.0}, Range{0.001, 20.0}, Range{-60.0, 6.0}, Range{0.0, 1.0}, Range{5.0, 5.0},
                        Range{3.0, 1.0}, Range{nan, 10.0}, Range{1.0, nan}}) {
    for (std::uint8_t t = 0; t < 5; ++t) {
      const auto taper = static_cast<TaperKind>(t);
      std::vector<double> values, positions;
      for (int k = 0; k < 37; ++k) {
        // k - 3 runs from -3 to 33, so positions go from -0.1 to 1.1 and values overshoot both
        // ends of the range by a tenth of it, which brings the clamps into play.
        values.push_back(r.min + (r.max - r.min) * (k - 3) / 30.0);
        positions.push_back((k - 3) / 30.0);
      }
      values.push_back(nan);
      positions.push_back(nan);
      std::vector<double> norms(values.size()), back(positions.size());
      param_value_to_norm_many(taper, values.data(), r.min, r.max, norms.data(), values.size());
      param_norm_to_value_many(taper, positions.data(), r.min, r.max, back.data(), positions.size());
      // Worked out without checking the range, so the quotient can be infinite, as for 0.0 to 1.0,
      // or NaN.
      const double octaves = taper_log2(r.max / r.min);
      std::vector<double> norms_given(values.size()), back_given(positions.size());
      param_value_to_norm_many(taper, values.data(), r.min, r.max, octaves, norms_given.data(), values.size());
      param_norm_to_value_many(taper, positions.data(), r.min, r.max, octaves, back_given.data(), positions.size());
      for (std::size_t k = 0; k < values.size(); ++k) {
        // Bits are compared because NaN never equals itself and -0.0 equals 0.0; a plain
        // comparison would fail on matching NaNs and overlook a changed sign of zero.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(norms_given[k]), std::bit_cast<std::uint64_t>(norms[k]))
            << int(t) << " " << r.min << ".." << r.max << " value " << values[k] << " (octaves given)";
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back_given[k]), std::bit_cast<std::uint64_t>(back[k]))
            << int(t) << " " << r.min << ".." << r.max << " position " << positions[k] << " (octaves given)";
        EXPECT_EQ(std::bit_cast<std::uint64_t>(norms[k]),
                  std::bit_cast<std::uint64_t>(param_value_to_norm(taper, values[k], r.min, r.max)))
            << int(t) << " " << r.min << ".." << r.max << " value " << values[k];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[k]),
                  std::bit_cast<std::uint64_t>(param_norm_to_value(taper, positions[k], r.min, r.max)))
            << int(t) << " " << r.min << ".." << r.max << " position " << positions[k];
      }
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
