/*
 * Exercises the path from a control key to a usable value: finding its row, taking its default and
 * bringing an incoming number into the row's range, plus reading whole numbers from JSON. The
 * built-in table serves for lookups, while small TestSource rows give the ranges, flags and tapers
 * that the value rules depend on. The last test changes a list kept for the whole process, so its
 * result depends on no earlier publish in that process.
 */
#include "helvix/sound/control_lookup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "test_sources.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;
using testing::TestSource;

TEST(ControlLookup, GlobalLookupAgreesWithTableScanForEveryKey) {
  const HelvixParamTable& table = helvix_param_table();
  for (std::size_t i = 0; i < table.count(); ++i) {
    const ParamIndex found = sound_find_control(table, table.row(i).key);
    ASSERT_TRUE(found.found);
    // The hashed index against a plain scan for the first row of the key.
    std::size_t first = 0;
    while (table.row(first).key != table.row(i).key) ++first;
    EXPECT_EQ(found.index, first) << table.row(i).key;
    EXPECT_EQ(param_table_find(table, table.row(i).key).index, first) << table.row(i).key;
  }
  EXPECT_FALSE(sound_find_control(table, "nothing.here").found);
  EXPECT_FALSE(sound_static_index_lookup("a.f1").found);
}

TEST(ControlLookup, DefaultTakesTableRowOnlyWhenKeysMatch) {
  const HelvixParamTable& table = helvix_param_table();
  // Row 1 carries the key of the table's row 1 (full precision); row 0 carries another key.
  TestSource source({{"own.row", 0, 1, 0.7f}, {std::string(table.row(1).key), 0, 1, 0.7f}});
  // Row 0's key differs from the table's, so its own 0.7f comes back widened to double.
  EXPECT_EQ(control_default(source, 0), 0.699999988079071);
  EXPECT_EQ(control_default(source, 1), table.row(1).default_value);
}

TEST(ControlLookup, SettlesValuesByRowKind) {
  // Fields run key, min, max, default, flags, choice count, taper; those left out keep their
  // defaults.
  TestSource source({{"choice", 0, 2, 0, 32, 3},
                     {"toggle", 0, 1, 0, 64},
                     {"logoff", 20, 20000, 1000, 0, 0, TaperKind::LogOff},
                     {"plain", -1, 1, 0.25f}});
  struct Case {
    std::uint16_t row;
    double in;
    double out;
  };
  // For the choice row 1.5 gives 2 and 7 is held at 2; NAN falls back to the default 0.25.
  const Case cases[] = {{0, 2.5, 2}, {0, -1, 0}, {0, 1.5, 2}, {0, 7, 2},       {1, 0.49, 0}, {1, 0.5, 1},
                        {2, -5, 0},  {2, 0, 0},  {2, 10, 20}, {2, 30000, 20000}, {3, 3, 1},  {3, NAN, 0.25}};
  for (const Case& c : cases) EXPECT_EQ(settle_control_value(source, c.row, c.in), c.out) << c.row << " " << c.in;
}

TEST(ControlLookupDeathTest, ABackwardRangeStopsWithItsBounds) {
  TestSource backward({{"plain", 5, 1, 0}});
  EXPECT_DEATH((void)settle_control_value(backward, 0, 2.0),
               "broken invariant: min > max, or either was NaN\\. min = 5, max = 1 \\(");
  TestSource unset({{"plain", 0, NAN, 0}});
  // A NAN bound has to be looked for by itself, because 0 > NAN is false and an ordering test
  // alone would let it through.
  EXPECT_DEATH((void)settle_control_value(unset, 0, 0.5),
               "broken invariant: min > max, or either was NaN\\. min = 0, max = NaN \\(");
}

TEST(ControlLookup, WholeNumbers) {
  EXPECT_EQ(sound_whole_number(json(9.0)), 9);
  EXPECT_EQ(sound_whole_number(json(-3)), -3);
  EXPECT_EQ(sound_whole_number(json(5u)), 5);
  // Whole floats count below 9e15 in size, and 9e15 itself is out.
  EXPECT_FALSE(sound_whole_number(json(9e15)));
  EXPECT_FALSE(sound_whole_number(json(1e16)));
  EXPECT_FALSE(sound_whole_number(json(5.5)));
  EXPECT_FALSE(sound_whole_number(json("5")));
  EXPECT_FALSE(sound_whole_number(json(nullptr)));
  EXPECT_FALSE(sound_whole_number(json(std::uint64_t{1} << 63)));
}

TEST(ControlLookup, PublishedListIsSetOnce) {
  HelvixParamRow first = param_row_new("vesk.first", "first", HelvixParamKind::Number, ParamUnit::Percent);
  HelvixParamRow second = param_row_new("vesk.second", "second", HelvixParamKind::Number, ParamUnit::Percent);
  publish_control_list({first});
  // The second call leaves the first list in place.
  publish_control_list({second});
  const auto* list = published_control_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), helvix_param_table().count() + 1);
  EXPECT_EQ(list->back().key, "vesk.first");
}

}  // namespace
}  // namespace vesk::helvix
