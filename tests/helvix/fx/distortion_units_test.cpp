#include "helvix/fx/distortion_units.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

constexpr float kRate = 48000.0f;

TEST(DistortionUnit, CurvesShapeAsExpected) {
  TableValues t;
  t.set("dist1.drive", 0.0f);
  t.set("dist1.tone", 0.0f);
  struct Case {
    float mode;
    float amp;
    float expected_peak;
  };
  const Case cases[] = {{1, 0.5f, 0.5f}, {1, 2.0f, 1.0f}, {2, 1.0f, 1.0f}, {3, 1.0f, 0.6366f}};  // rectified: the blockers take its mean away
  for (const Case& c : cases) {
    t.set("dist1.mode", c.mode);
    auto unit = dist_unit_build("dist1", helvix_param_table(), kRate);
    const auto out = run(*unit, t, sine(200.0f, c.amp, 9600));
    EXPECT_NEAR(peak(out, 4800), c.expected_peak, 0.06f) << c.mode << " " << c.amp;
  }
  t.set("dist1.mode", 0);
  t.set("dist1.drive", 36.0f);
  auto soft = dist_unit_build("dist1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak(run(*soft, t, sine(200.0f, 0.001f, 9600)), 4800), 0.001f, 0.0002f);
  EXPECT_TRUE(soft->tail_done() == false);
  soft->reset();
  EXPECT_TRUE(soft->tail_done());
}

TEST(SaturationUnit, ConsoleIsTanhAndMixZeroIsDry) {
  TableValues t;
  t.set("sat1.mode", 1);
  t.set("sat1.drive", 0.0f);
  auto unit = sat_unit_build("sat1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak(run(*unit, t, sine(200.0f, 2.0f, 9600)), 4800), std::tanh(2.0f), 0.05f);
  t.set("sat1.mix", 0.0f);
  auto dry = sat_unit_build("sat1", helvix_param_table(), kRate);
  const auto in = sine(300.0f, 0.3f, 320);
  EXPECT_EQ(run(*dry, t, in), in);
  EXPECT_TRUE(dry->tail_done());
  EXPECT_EQ(unit->tail_length(t.values()), 10551u);
  const nlohmann::json doc = unit->state(t.values());
  EXPECT_EQ(doc["name"], "Saturation 1");
  EXPECT_EQ(doc["params"].size(), 21u);
}

TEST(SaturationUnit, TapeAddsHissToSilence) {
  TableValues t;
  t.set("sat1.mode", 0);
  auto unit = sat_unit_build("sat1", helvix_param_table(), kRate);
  const auto out = run(*unit, t, std::vector<float>(4800, 0.0f));
  EXPECT_GT(peak(out, 0), 1e-4f);
  EXPECT_LT(peak(out, 0), 0.01f);
}

TEST(LofiUnit, QuantisesAndHolds) {
  TableValues t;
  t.set("lofi1.bits", 1);
  t.set("lofi1.rate", 48000);
  auto unit = lofi_unit_build("lofi1", helvix_param_table(), kRate);
  for (const float x : run(*unit, t, sine(100.0f, 0.9f, 960))) EXPECT_TRUE(x == -1.0f || x == 0.0f || x == 1.0f) << x;
  t.set("lofi1.bits", 24);
  t.set("lofi1.rate", 8000);
  auto hold = lofi_unit_build("lofi1", helvix_param_table(), kRate);
  const auto out = run(*hold, t, sine(100.0f, 0.9f, 960));
  int changes = 0;
  for (std::size_t i = 1; i < 96; ++i) changes += out[i] != out[i - 1];
  EXPECT_NEAR(changes, 16, 2);
  t.set("lofi1.mix", 0.0f);
  EXPECT_EQ(hold->tail_length(t.values()), 0u);
}

}  // namespace
}  // namespace vesk::helvix
