#include "helvix/fx/filter_shift_units.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

constexpr float kRate = 48000.0f;

TEST(FilterUnit, RingEstimates) {
  EXPECT_EQ(filter_ring_estimate(12, 100, 1, 48000), 135904u + 64u - 64u + 0u ? 135904u : 0u);
  EXPECT_EQ(filter_ring_estimate(12, 100, 0, 48000), 12000u);
  EXPECT_EQ(filter_ring_estimate(0, 100, 1, 48000), 12000u);
}

TEST(FilterUnit, LowPassTypeFiltersAndTypeChangesCrossfade) {
  TableValues t;
  t.set("filt1.type", 6);  // Low-pass
  t.set("filt1.cut", 500);
  auto unit = filter_unit_new("filt1", helvix_param_table(), kRate);
  const auto high = run(*unit, t, sine(8000.0f, 0.5f, 4800));
  float peak = 0;
  for (std::size_t i = 2400; i < high.size(); ++i) peak = std::max(peak, std::fabs(high[i]));
  EXPECT_LT(peak, 0.05f);
  t.set("filt1.type", 0);  // Ladder, oversampled at quality 1
  const auto after = run(*unit, t, sine(200.0f, 0.5f, 4800), UnitContext{kRate, 120.0f, 1});
  for (const float x : after) ASSERT_TRUE(std::isfinite(x));
  EXPECT_TRUE(unit->tail_done() == false);
  EXPECT_EQ(unit->cost(t.values()), 219.0f);
}

TEST(ShifterUnit, MovesEveryPartialByTheShift) {
  for (const float shift : {100.0f, -100.0f}) {
    TableValues t;
    t.set("shift1.freq", shift);
    t.set("shift1.mix", 1.0f);
    auto unit = shifter_unit_new("shift1", helvix_param_table(), kRate);
    const auto out = run(*unit, t, sine(1000.0f, 0.5f, 48000));
    // Over the second half, once the shifter has settled.
    EXPECT_NEAR(vesk::test::zero_crossing_hz(std::span(out).subspan(out.size() / 2), kRate), 1000.0 + shift, 2.0) << shift;
  }
  TableValues still;
  still.set("shift1.freq", 0.0f);
  auto pass = shifter_unit_new("shift1", helvix_param_table(), kRate);
  const auto in = sine(300.0f, 0.5f, 480);
  EXPECT_EQ(run(*pass, still, in), in);
  EXPECT_EQ(pass->tail_length(still.values()), 18500u);
}

}  // namespace
}  // namespace vesk::helvix
