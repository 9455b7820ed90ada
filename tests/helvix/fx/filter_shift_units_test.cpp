#include "helvix/fx/filter_shift_units.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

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

// A type change fades from the old filter to the new over ceil(0.01 x rate) samples, linearly:
// prev + (cur - prev) x (k + 1) / length. A steady level through a low-pass (all of it) fading to a
// high-pass (none of it, once its start has rung out) shows the ramp; a second change inside the fade
// starts a new ramp from the original old filter.
TEST(FilterUnit, TypeChangeFadesLinearlyOverTenMilliseconds) {
  for (const float rate : {48000.0f, 44100.0f}) {
    const auto fade = static_cast<std::size_t>(std::ceil(rate * 0.01));
    TableValues t;
    t.set("filt1.type", 6);
    t.set("filt1.cut", 2000);
    t.set("filt1.mix", 1);
    auto unit = filter_unit_new("filt1", helvix_param_table(), rate);
    auto block = [&](std::size_t n) {
      std::vector<float> l(n, 0.5f), r(n, 0.5f);
      for (std::size_t i = 0; i < n; i += 16) {
        const std::size_t m = std::min<std::size_t>(16, n - i);
        unit->process(t.values(), UnitContext{rate, 120.0f, 0}, std::span(l).subspan(i, m), std::span(r).subspan(i, m));
      }
      return l;
    };
    block(4800);  // the low-pass has settled on the level
    t.set("filt1.type", 7);
    const std::vector<float> first = block(fade + 160);
    for (std::size_t k = 64; k < fade; ++k)
      EXPECT_NEAR(first[k], 0.5 * (1.0 - static_cast<double>(k + 1) / static_cast<double>(fade)), 2e-3) << rate << " at " << k;
    for (std::size_t k = fade; k < first.size(); ++k) EXPECT_NEAR(first[k], 0.0f, 2e-3) << rate << " at " << k;
    // A change 160 samples into a new fade: back to fading from the low-pass.
    t.set("filt1.type", 6);
    block(4800);
    t.set("filt1.type", 7);
    block(160);
    t.set("filt1.type", 8);  // band-pass: none of the level either
    const std::vector<float> second = block(fade);
    for (std::size_t k = 64; k < fade; ++k)
      EXPECT_NEAR(second[k], 0.5 * (1.0 - static_cast<double>(k + 1) / static_cast<double>(fade)), 2e-3) << rate << " again at " << k;
  }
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
