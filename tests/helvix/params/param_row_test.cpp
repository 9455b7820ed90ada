/*
 * Checks how one parameter row treats values: clamping to a legal value, mapping to and from a
 * 0..1 position, and the fields a new row starts with. Most tests fetch a row from the shared
 * table by key and compare with exact doubles, so a change to a table row's range or default can
 * fail them too. Clamping underlies both maps, which is why illegal inputs are fed to the maps as
 * well. The last two tests build their own rows and do not depend on the table.
 */
#include "helvix/params/param_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helvix/params/param_table.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using vesk::test::kNaN;
using vesk::test::kInf;

// The key must name a row of the table, as the result is dereferenced. The check uses EXPECT
// because ASSERT returns without a value and cannot stand in a function that returns one.
const HelvixParamRow& row_of(std::string_view key) {
  const HelvixParamRow* row = helvix_param_table().find(key);
  EXPECT_NE(row, nullptr) << key;
  return *row;
}

struct ClampCase {
  std::string_view key;
  double in;
  double out;
};

TEST(ParamRow, ClampMakesEveryKindOfValueLegal) {
  // NaN stands for the row's default, so the two layer switches give 1 and 0 for the same input.
  // On the log-with-Off row, 0 and below mean Off, while 0.0004 is above Off and is raised to the
  // minimum 0.001.
  const ClampCase cases[] = {
      // Toggles: Off below one half.
      {"lfo.1.sync", 0.49, 0},
      {"lfo.1.sync", 0.5, 1},
      {"lfo.1.sync", -7, 0},
      {"lfo.1.sync", kInf, 1},
      {"a.lay.on", kNaN, 1},
      {"b.lay.on", kNaN, 0},
      // Choices: whole positions, halves away from zero, limited to 0..steps-1.
      {"zone.mode", 2.5, 3},
      {"zone.mode", -0.4, 0},
      {"zone.mode", 7, 4},
      {"zone.mode", kNaN, 0},
      {"zone.mode", -kInf, 0},
      {"zone.mode", kInf, 4},
      {"lfo.1.shape", 12, 12},
      {"a.f1.type", 40, 40},
      {"fxa.slot1", 30.2, 30},
      // Numbers: into min..max; a log-with-Off row keeps 0 for Off.
      {"env.1.a", -5, 0},
      {"env.1.a", 0, 0},
      {"env.1.a", 0.0004, 0.001},
      {"env.1.a", kNaN, 0.01},
      {"env.1.a", 25, 20},
      {"env.1.a", -kInf, 0},
      {"a.pat.strum", 0.5, 0.1},
      {"a.f1.cut", 5, 20},
      {"a.f1.cut", kInf, 20000},
      {"a.f1.cut", -kInf, 20},
      {"a.f1.cut", kNaN, 8000},
      {"out.vol", -1000, -144},
      {"mod.1.amount", -0.25, -0.25},
  };
  for (const ClampCase& c : cases) {
    EXPECT_EQ(param_row_clamp(row_of(c.key), c.in), c.out) << c.key << " " << c.in;
  }
}

// Rounding -0.4 gives -0.0, which compares equal to 0. The table of cases cannot tell the two
// apart, so the sign bit is read here.
TEST(ParamRow, ClampedChoiceZeroIsPositive) {
  EXPECT_FALSE(std::signbit(param_row_clamp(row_of("zone.mode"), -0.4)));
}

TEST(ParamRow, NormalizeClampsFirstAndDenormalizeClampsLast) {
  // Choice and toggle rows are linear over 0..max.
  EXPECT_EQ(param_row_normalize(row_of("zone.mode"), 1.4), 0.25);
  // 99 is first limited to the last position, 4, and 4/4 gives 1.0. One line up, 1.4 rounds to 1
  // and gives 1/4. Going back, 0.6 maps to 2.4 and is then rounded to 2.
  EXPECT_EQ(param_row_normalize(row_of("zone.mode"), 99), 1.0);
  EXPECT_EQ(param_row_denormalize(row_of("zone.mode"), 0.6), 2.0);
  EXPECT_EQ(param_row_normalize(row_of("lfo.1.sync"), 0.7), 1.0);
  EXPECT_EQ(param_row_denormalize(row_of("lfo.1.sync"), 0.4), 0.0);
  // Log with Off: Off at 0, the minimum at the Off step.
  EXPECT_EQ(param_row_normalize(row_of("env.1.a"), 0), 0.0);
  EXPECT_EQ(param_row_normalize(row_of("env.1.a"), 0.0004), 0.01);
  EXPECT_EQ(param_row_denormalize(row_of("env.1.a"), 0), 0.0);
  EXPECT_EQ(param_row_denormalize(row_of("env.1.a"), 1), 19.99999999999999);  // the series result
  // Decibel rows reach silence at position 0.
  EXPECT_EQ(param_row_denormalize(row_of("out.vol"), 0), -144.0);
  // NaN becomes the default before it is mapped, so this also relies on the default of out.vol
  // being 0 dB.
  EXPECT_EQ(param_row_normalize(row_of("out.vol"), kNaN), param_row_normalize(row_of("out.vol"), 0));
  const HelvixParamRow& cut = row_of("a.f1.cut");
  for (double v : {20.0, 100.0, 8000.0, 20000.0}) {
    // The error is taken relative to v because the row runs from 20 to 20000, and one absolute
    // tolerance would not suit both ends.
    EXPECT_NEAR(param_row_denormalize(cut, param_row_normalize(cut, v)) / v, 1.0, 1e-13) << v;
  }
}

// The kind given here is Toggle, yet the flags stay 0: this maker fills in nothing that follows
// from the kind. The table's row makers, such as param_row_toggle, set those fields.
TEST(ParamRow, NewRowStartsAtTheStartValues) {
  const HelvixParamRow row = param_row_new("k", "label", HelvixParamKind::Toggle, ParamUnit::Toggle);
  EXPECT_EQ(row.key, "k");
  EXPECT_EQ(row.label, "label");
  EXPECT_EQ(row.min, 0.0);
  EXPECT_EQ(row.max, 1.0);
  EXPECT_EQ(row.default_value, 0.0);
  EXPECT_EQ(row.steps, 0);
  EXPECT_EQ(row.flags, 0);
  EXPECT_EQ(row.taper, TaperKind::Linear);
  EXPECT_EQ(row.style, ParamStyle::Stepped);
  EXPECT_EQ(row.decimals, 0);
  EXPECT_TRUE(row.group.empty() && row.unit_text.empty() && row.choices.empty());
  EXPECT_TRUE(row.help.empty() && row.try_text.empty());
}

TEST(ParamRow, KindBytesAboveChoiceClampAsChoices) {
  HelvixParamRow row = param_row_new("k", "k", static_cast<HelvixParamKind>(9), ParamUnit::Choice);
  // A new row ends at 1, which would limit both results below to 1. With 3 as the top, 2.5 rounds
  // to 3, where a number row would keep 2.5 and a toggle would give 1.
  row.max = 3;
  EXPECT_EQ(param_row_clamp(row, 2.5), 3.0);
  EXPECT_EQ(param_row_clamp(row, 1.2), 1.0);
}

}  // namespace
}  // namespace vesk::helvix
