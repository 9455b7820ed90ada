// Every unit slot, through noise, impulses and silence: finite, bounded output, and tails that end.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fx_test_support.h"
#include "helvix/fx/unit_factory.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;

class UnitSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UnitSweep, NoiseImpulsesAndSilenceStayFiniteWithoutAllocating) {
  const std::size_t slot = GetParam();
  TableValues t;
  auto unit = fx_unit_new(slot, helvix_param_table(), nullptr, 48000.0f);
  const UnitContext ctx{48000.0f, 120.0f, 1};
  std::mt19937 rng(static_cast<unsigned>(slot));
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> l(16), r(16);
  float peak = 0;
  const std::size_t seconds = 10;  // 3 s of noise with an impulse, then 7 s of silence
  std::size_t allocations = 0;
  for (std::size_t chunk = 0; chunk < seconds * 48000 / 16; ++chunk) {
    const bool loud = chunk < 3 * 48000 / 16;
    for (std::size_t i = 0; i < 16; ++i) {
      l[i] = loud ? noise(rng) : 0.0f;
      r[i] = loud ? noise(rng) : 0.0f;
    }
    if (chunk == 2000) l[3] = r[3] = 1.0f;  // an impulse inside the noise
    const vesk::test::AllocationScope scope;
    unit->process(t.values(), ctx, l, r);
    if (chunk > 10) allocations += scope.count();
    for (std::size_t i = 0; i < 16; ++i) {
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << kRackUnitIds[slot] << " chunk " << chunk;
      peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    }
  }
  EXPECT_EQ(allocations, 0u) << kRackUnitIds[slot];
  EXPECT_LT(peak, 64.0f) << kRackUnitIds[slot];
  EXPECT_GE(unit->cost(t.values()), 0.0f);
  // Every tail ends in silence (a long delay within another 20 s), except the units that stay awake:
  // saturation, compressor and multiband report done only at zero mix and make-up, and the
  // limiter's f32 recovery stops just short of unity gain once it has limited.
  const std::string_view id = kRackUnitIds[slot];
  const bool kept_awake = id.substr(0, 3) == "sat" || id.substr(0, 4) == "comp" || id == "mb1" || id == "lim1";
  for (std::size_t chunk = 0; chunk < 20 * 48000 / 16 && !unit->tail_done() && !kept_awake; ++chunk) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    unit->process(t.values(), ctx, l, r);
  }
  EXPECT_EQ(unit->tail_done(), !kept_awake) << id;
}

INSTANTIATE_TEST_SUITE_P(AllSlots, UnitSweep, ::testing::Range<std::size_t>(0, 25),
                         [](const ::testing::TestParamInfo<std::size_t>& param) { return std::string(kRackUnitIds[param.param]); });

}  // namespace
}  // namespace vesk::helvix
