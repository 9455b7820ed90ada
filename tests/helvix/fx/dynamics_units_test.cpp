#include "helvix/fx/dynamics_units.h"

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

TEST(DynamicsUnits, GainComputer) {
  EXPECT_DOUBLE_EQ(dyn_gain_computer(-14, -20, 4, 0) - -14, -4.5);
  for (const double ratio : {2.0, 4.0, 8.0}) EXPECT_NEAR(dyn_gain_computer(-20, -20, ratio, 12) - -20, -(1 - 1 / ratio) * 36 / 24, 1e-12);
  EXPECT_DOUBLE_EQ(dyn_gain_computer(-26, -20, 4, 12), -26);
  EXPECT_DOUBLE_EQ(dyn_gain_computer(-40, -20, 4, 0), -40);
}

TEST(CompressorUnit, SettlesToTheComputedReductionAndMixScalesIt) {
  for (const float mix : {1.0f, 2.0f}) {
    TableValues t;
    t.set("comp1.threshold", -20);
    t.set("comp1.knee", 0);
    t.set("comp1.ratio", 4);
    t.set("comp1.mix", mix);
    auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
    const float amp = std::pow(10.0f, -14.0f / 20.0f);  // a steady level 6 dB over the threshold
    const auto out = run(*unit, t, std::vector<float>(48000, amp));
    EXPECT_NEAR(20 * std::log10(out.back() / amp), -4.5f * mix, 0.01f) << mix;
  }
  TableValues t;
  t.set("comp1.mix", 0.0f);
  t.set("comp1.makeup", 6.0f);
  auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
  const auto in = sine(500.0f, 0.9f, 4800);
  const auto out = run(*unit, t, in);
  EXPECT_NEAR(out[100] / in[100], std::pow(10.0f, 6.0f / 20.0f), 1e-3);
  EXPECT_FALSE(unit->tail_done());
  EXPECT_EQ(unit->state(t.values())["product"], "qorvel-comp");
}

TEST(LimiterUnit, NeverPassesTheCeiling) {
  TableValues t;
  t.set("lim1.gain", 12.0f);
  auto unit = limiter_unit_new("lim1", helvix_param_table(), kRate);
  const auto out = run(*unit, t, sine(997.0f, 0.5f, 48000));
  EXPECT_LE(peak(out, 0), std::pow(10.0f, -1.0f / 20.0f) + 1e-6f);
  TableValues quiet;
  auto transparent = limiter_unit_new("lim1", helvix_param_table(), kRate);
  const auto in = sine(997.0f, 0.5f, 4800);
  EXPECT_EQ(run(*transparent, quiet, in), in);
  EXPECT_TRUE(transparent->tail_done());
}

TEST(MultibandUnit, NeutralSettingsKeepTheLevel) {
  TableValues t;
  t.set("mb1.mix", 0.0f);
  auto unit = multiband_unit_new("mb1", helvix_param_table(), kRate);
  for (const float freq : {60.0f, 700.0f, 3000.0f, 12000.0f}) {
    unit->reset();
    const auto out = run(*unit, t, sine(freq, 0.5f, 24000));
    EXPECT_NEAR(peak(out, 12000), 0.5f, 0.02f) << freq;
  }
  EXPECT_TRUE(unit->tail_done());
  EXPECT_GT(unit->tail_length(t.values()), 0u);
  EXPECT_EQ(unit->state(t.values())["params"].size(), 28u);
}

}  // namespace
}  // namespace vesk::helvix
