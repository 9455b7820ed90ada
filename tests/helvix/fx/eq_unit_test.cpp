#include "helvix/fx/eq_unit.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

float peak_after(FxUnit& unit, const TableValues& t, std::vector<float> l, std::size_t from) {
  return peak(run(unit, t, std::move(l)), from);
}

TEST(EqUnit, AllBandsOffPassAndTailIsDone) {
  TableValues t;
  auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak_after(*unit, t, sine(440.0f, 0.5f, 4800), 0), 0.5f, 1e-4f);
  EXPECT_TRUE(unit->tail_done());
  EXPECT_EQ(unit->state(t.values())["params"].size(), 83u);
  EXPECT_EQ(unit->state(t.values())["name"], "EQ 1");
}

// A non-finite sample enters as silence: the output is that of the same signal with 0 in its place,
// bit for bit, with every band off (nothing to filter), one band on, and a setting gliding.
TEST(EqUnit, NonFiniteSamplesEnterAsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* note;
    float band_on, gain;
  };
  const Case cases[] = {{"bands off", 0, 0}, {"a bell on", 1, 6}, {"bands off, gain gliding", 0, -6}};
  for (const Case& c : cases) {
    TableValues t;
    t.set("eq1.band1.on", c.band_on);
    t.set("eq1.band1.gain", 6);
    auto bad = eq_unit_new("eq1", helvix_param_table(), kRate);
    auto clean = eq_unit_new("eq1", helvix_param_table(), kRate);
    std::vector<float> with_bad = sine(440.0f, 0.5f, 480), with_zero = with_bad;
    const std::size_t spots[] = {3, 17, 40, 41, 200, 333};
    const float values[] = {vesk::test::kNaNf, inf, -inf, vesk::test::kNaNf, -inf, inf};
    for (std::size_t k = 0; k < std::size(spots); ++k) {
      with_bad[spots[k]] = values[k];
      with_zero[spots[k]] = 0.0f;
    }
    run(*bad, t, sine(440.0f, 0.5f, 160));
    run(*clean, t, sine(440.0f, 0.5f, 160));
    if (c.gain != 0) t.set("eq1.out.gain", c.gain);
    const std::vector<float> got = run(*bad, t, with_bad), want = run(*clean, t, with_zero);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << c.note << " " << i;
    }
  }
}

TEST(EqUnit, LowCutKeepsTheLowsAndHighCutTheHighs) {
  TableValues t;
  t.set("eq1.band1.on", 1);
  t.set("eq1.band1.freq", 1000);
  t.set("eq1.band1.type", 1);  // Low Cut: a low-pass
  auto low_cut = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak_after(*low_cut, t, sine(100.0f, 0.5f, 9600), 4800), 0.5f, 0.01f);
  low_cut->reset();
  EXPECT_LT(peak_after(*low_cut, t, sine(5000.0f, 0.5f, 9600), 4800), 0.01f);
  EXPECT_FALSE(low_cut->tail_done());
  t.set("eq1.band1.type", 2);
  auto high_cut = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_LT(peak_after(*high_cut, t, sine(100.0f, 0.5f, 9600), 4800), 0.01f);
}

TEST(EqUnit, DynamicBellCutsOnlyAboveTheThreshold) {
  TableValues t;
  t.set("eq1.band1.on", 1);
  t.set("eq1.band1.freq", 1000);
  t.set("eq1.band1.gain", -12);
  t.set("eq1.band1.dyn", 1);
  t.set("eq1.band1.threshold", -24);
  auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak_after(*unit, t, sine(1000.0f, 0.01f, 24000), 20000), 0.01f, 0.001f);  // -40 dB: below
  auto loud = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(20 * std::log10(peak_after(*loud, t, sine(1000.0f, 0.5f, 24000), 20000) / 0.5f), -12.0f, 0.6f);
}

TEST(EqUnit, TailGrowsWithQAndIsZeroAtMixZero) {
  TableValues t;
  t.set("eq1.band1.on", 1);
  auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
  peak_after(*unit, t, std::vector<float>(64, 0.0f), 0);
  const std::uint32_t narrow_before = unit->tail_length(t.values());
  t.set("eq1.band1.q", 10);
  peak_after(*unit, t, std::vector<float>(48000, 0.0f), 0);
  EXPECT_GT(unit->tail_length(t.values()), narrow_before);
  t.set("eq1.mix", 0);
  EXPECT_EQ(unit->tail_length(t.values()), 0u);
}

}  // namespace
}  // namespace vesk::helvix
