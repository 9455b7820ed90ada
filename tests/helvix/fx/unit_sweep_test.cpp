// Every unit slot, through noise, impulses and silence: finite, bounded output, and tails that end.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fx_test_support.h"
#include "helvix/fx/unit_factory.h"
#include "signals.h"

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

// The units with a feedback loop, at random settings in their rows' ranges (freeze off; ends and
// corners drawn often) and rates from 22.05 to 96 kHz: an impulse and a short noise burst, then
// silence in eighths. The output stays finite and bounded, and the last eighth has fallen from the
// loudest before it by at least a tenth of what the unit's own tail length promises (60 dB over
// that length): a loop that gains somewhere grows towards its clamp instead, and one held only by
// a saturation rings on. The filter unit is left out (its analogue types ring on at full resonance,
// as they should). VESK_DECAY_GUARD_DRAWS asks for more draws per unit, each run as many seconds as
// draws / 4 (at least one).
TEST(FeedbackSweep, UnitsAtRandomSettingsInRangeDieAway) {
  const char* env = std::getenv("VESK_DECAY_GUARD_DRAWS");
  const unsigned draws = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 3u;
  const double seconds = std::max(1.0, draws / 4.0);
  const std::string_view ids[] = {"verb1", "delay1", "phas1", "flng1", "shift1", "chor1", "ens1"};
  const float rates[] = {22050, 24000, 32000, 44100, 96000};
  const HelvixParamTable& table = helvix_param_table();
  for (const std::string_view id : ids) {
    const auto slot = static_cast<std::size_t>(std::find(kRackUnitIds.begin(), kRackUnitIds.end(), id) - kRackUnitIds.begin());
    for (unsigned draw = 0; draw < draws; ++draw) {
      std::mt19937 rng(draw * 7919u + static_cast<unsigned>(slot));
      std::uniform_real_distribution<double> u(0.0, 1.0);
      const float rate = rates[rng() % std::size(rates)];
      TableValues t;
      std::string drawn;
      for (const HelvixParamRow& row : table.rows()) {
        if (row.key.size() <= id.size() || row.key.compare(0, id.size(), id) != 0 || row.key[id.size()] != '.') continue;
        const std::string_view name = std::string_view(row.key).substr(id.size() + 1);
        const double p = u(rng);
        double v = row.is_choice() || row.kind == HelvixParamKind::Toggle ? row.min + std::floor(u(rng) * (row.max - row.min + 1))
                   : p < 0.15                                              ? row.max
                   : p < 0.25                                              ? row.min
                                                                           : row.min + (row.max - row.min) * u(rng);
        if (name == "freeze") v = 0;
        if (name == "on") v = 1;
        v = std::clamp(v, row.min, row.max);
        t.set(row.key, static_cast<float>(v));
        drawn += " " + std::string(name) + "=" + std::to_string(v);
      }
      auto unit = fx_unit_new(slot, table, nullptr, rate);
      const UnitContext ctx{rate, 120.0f, static_cast<std::uint8_t>(rng() % 3)};
      const std::size_t n = static_cast<std::size_t>(rate * seconds) / 128 * 128;
      std::vector<float> l(n, 0.0f), r(n, 0.0f);
      l[0] = r[0] = 1.0f;
      std::normal_distribution<float> noise(0.0f, 0.3f);
      for (std::size_t i = 64; i < static_cast<std::size_t>(rate * 0.02f); ++i) r[i] = 0.7f * (l[i] = std::clamp(noise(rng), -1.0f, 1.0f));
      for (std::size_t i = 0; i < n; i += 16) unit->process(t.values(), ctx, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
      const std::string what = std::string(id) + " draw " + std::to_string(draw) + " at " + std::to_string(rate) + " Hz:" + drawn;
      double loudest = 0.0, last = 0.0;
      std::size_t loudest_at = 0;
      for (std::size_t w = 0; w < 8; ++w) {
        const double e = vesk::test::energy(l, w * n / 8, (w + 1) * n / 8) + vesk::test::energy(r, w * n / 8, (w + 1) * n / 8);
        ASSERT_TRUE(std::isfinite(e)) << what;
        if (w == 7) last = e;
        else if (e > loudest) {
          loudest = e;
          loudest_at = w;
        }
      }
      EXPECT_LT(std::max(vesk::test::peak(l), vesk::test::peak(r)), 16.0f) << what;
      const std::uint32_t tail = unit->tail_length(t.values());
      const double apart = static_cast<double>(7 - loudest_at - 1) * static_cast<double>(n / 8);
      const double fall_db = tail == 0 || tail == 4294967295u ? 0.0 : 0.1 * 60.0 * apart / tail;
      EXPECT_LE(last, loudest * std::pow(10.0, -fall_db / 10.0)) << what << " (tail " << tail << " samples)";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSlots, UnitSweep, ::testing::Range<std::size_t>(0, 25),
                         [](const ::testing::TestParamInfo<std::size_t>& param) { return std::string(kRackUnitIds[param.param]); });

}  // namespace
}  // namespace vesk::helvix
