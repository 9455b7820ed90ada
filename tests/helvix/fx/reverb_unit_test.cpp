#include "helvix/fx/reverb_unit.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using vesk::test::energy;

struct Rendered {
  std::vector<float> l, r;
};

// An impulse followed by silence, through a unit in 16-sample chunks.
Rendered render(FxUnit& unit, const TableValues& t, std::size_t n, float first = 1.0f) {
  Rendered out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  out.l[0] = first;
  out.r[0] = first;
  for (std::size_t i = 0; i < n; i += 16) {
    unit.process(t.values(), UnitContext{}, std::span(out.l).subspan(i, 16), std::span(out.r).subspan(i, 16));
  }
  return out;
}
TEST(ReverbUnit, ImpulseDecaysAndTheTailEnds) {
  TableValues t;
  t.set("verb1.mix", 1.0f);
  t.set("verb1.decay", 0.5f);
  auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  EXPECT_TRUE(unit->tail_done());
  const Rendered out = render(*unit, t, 48000 * 2);
  for (const float x : out.l) ASSERT_TRUE(std::isfinite(x));
  const double early = energy(out.l, 0, 9600);
  const double late = energy(out.l, 38400, 48000);
  EXPECT_GT(early, 1e-3);
  EXPECT_LT(late, early * 1e-4);
  EXPECT_FALSE(std::equal(out.l.begin(), out.l.end(), out.r.begin()));
  Rendered more = render(*unit, t, 48000 * 2, 0.0f);
  EXPECT_TRUE(unit->tail_done());
}

TEST(ReverbUnit, DryAtMixZeroAndTailLengths) {
  TableValues t;
  t.set("verb1.mix", 0.0f);
  auto unit = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  std::vector<float> l{0.3f, -0.2f, 0.1f}, r{0.5f, 0.4f, NAN};
  unit->process(t.values(), UnitContext{}, l, r);
  EXPECT_EQ(l[1], -0.2f);
  EXPECT_EQ(r[2], 0.0f);  // a NaN input is processed as silence
  EXPECT_EQ(unit->tail_length(t.values()), 0u);
  t.set("verb1.mix", 0.5f);
  t.set("verb1.freeze", 1.0f);
  EXPECT_EQ(unit->tail_length(t.values()), 4294967295u);
  t.set("verb1.freeze", 0.0f);
  for (int b = 1; b <= 6; ++b) t.set("verb1.rate" + std::to_string(b) + ".gain", 0.0f);
  t.set("verb1.damp", 0.0f);
  t.set("verb1.decay", 2.0f);
  t.set("verb1.predelay", 0.01f);
  EXPECT_EQ(unit->tail_length(t.values()), static_cast<std::uint32_t>(std::lround((2.0f + 0.01f) * 48000.0)));
}

TEST(ReverbUnit, InstancesDifferOnlyBySeed) {
  TableValues t;
  for (const char* id : {"verb1", "verb2"}) t.set(std::string(id) + ".mix", 1.0f);
  auto a = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  auto a2 = reverb_unit_new("verb1", helvix_param_table(), 48000.0f);
  auto b = reverb_unit_new("verb2", helvix_param_table(), 48000.0f);
  const Rendered ra = render(*a, t, 9600);
  const Rendered ra2 = render(*a2, t, 9600);
  const Rendered rb = render(*b, t, 9600);
  EXPECT_EQ(ra.l, ra2.l);
  EXPECT_NE(ra.l, rb.l);
}

TEST(ReverbUnit, PresetDocument) {
  TableValues t;
  t.set("verb2.mix", 0.25f);
  auto unit = reverb_unit_new("verb2", helvix_param_table(), 48000.0f);
  const nlohmann::json doc = unit->state(t.values());
  EXPECT_EQ(doc["product"], "qorvel-verb");
  EXPECT_EQ(doc["name"], "Reverb 2");
  EXPECT_EQ(doc["params"]["verb.mix"], 0.25);
  EXPECT_EQ(doc["params"].size(), 21u);
}

}  // namespace
}  // namespace vesk::helvix
