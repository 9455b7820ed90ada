#include "helvix/params/value_taper.h"

#include <gtest/gtest.h>

#include <cmath>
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

struct ToValue {
  TaperKind taper;
  double min;
  double max;
  double position;
  double value;
};

TEST(ValueTaper, ValueToPositionMatchesWorkedValues) {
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
  for (double v = 0.0011; v < 20.0; v *= 1.37) {
    for (TaperKind t : {TaperKind::Log, TaperKind::LogOff}) {
      const double p = param_value_to_norm(t, v, 0.001, 20);
      EXPECT_NEAR(param_norm_to_value(t, p, 0.001, 20) / v, 1.0, 1e-13) << v;
    }
  }
}

TEST(ValueTaper, BytesAboveThreeBehaveAsLogWithOff) {
  const auto seven = static_cast<TaperKind>(7);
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
  EXPECT_EQ(taper_log2(0), -1074.0);
}

}  // namespace
}  // namespace vesk::helvix
