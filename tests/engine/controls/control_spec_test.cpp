/*
 * Pins the rules for looking up a control's value and for editing lists of controls by key. A
 * lookup takes the first record with the exact key, then clamps a finite set value to that
 * record's range or falls back to the default. It exists as a linear scan over a span and as an
 * indexed ControlTable, and one parameterised suite runs both through the same cases. The
 * remaining tests cover list order after removals and merges, and the absence of allocation during
 * lookups.
 */
#include "engine/controls/control_spec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control_fixtures.h"

namespace vesk::engine {
namespace {

using test::spec;

// "cutoff" appears twice with different ranges: a set value of 5 gives 20 under the first record
// but would stay 5 under the second. The default of "resonance", 1.5, exceeds its max of 1, which
// shows that defaults are returned unclamped.
std::vector<ControlSpec> sample_list() {
  return {spec("cutoff", 20, 20000, 1000), spec("resonance", 0, 1, 1.5), spec("cutoff", -5, 5, 0),
          spec("tempo", 30, 300, 120)};
}

// Both forms of the lookup must agree on every case.
class ControlValueTest : public ::testing::TestWithParam<bool> {
 protected:
  double lookup(std::string_view key, const ControlValueMap& values) {
    return GetParam() ? control_value(table_, key, values) : control_value(std::span<const ControlSpec>(list_), key, values);
  }
  std::vector<ControlSpec> list_ = sample_list();
  ControlTable table_{sample_list()};
};

TEST_P(ControlValueTest, FollowsTheLookupRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { const char* key; double set; bool has; double expected; } cases[] = {
      {"missing", 5, true, 0.0},          // unknown key: 0, even with a set value
      {"resonance", 0, false, 1.5},       // nothing set: the default, unclamped
      {"cutoff", nan, true, 1000},        // non-finite: the default
      {"cutoff", inf, true, 1000},
      {"cutoff", -inf, true, 1000},
      {"cutoff", 5, true, 20},            // clamped to min ...
      {"cutoff", 1e9, true, 20000},       // ... and max
      {"cutoff", 20, true, 20},
      {"cutoff", 440.5, true, 440.5},
      {"Cutoff", 440, true, 0.0},         // exact keys only
      {"cut", 440, true, 0.0},
  };
  for (const auto& c : cases) {
    ControlValueMap values;
    if (c.has) values[c.key] = c.set;
    // Keeps the map non-empty even when the key under test has no value, so falling back to the
    // default depends on the key and not on an empty map.
    values["unrelated"] = 1;
    EXPECT_EQ(lookup(c.key, values), c.expected) << c.key << " " << c.set;
  }
  EXPECT_EQ(lookup("resonance", {}), 1.5);
  EXPECT_EQ(lookup("tempo", {}), 120);
}

// Bool() yields false and true: false runs the span scan, true the table.
INSTANTIATE_TEST_SUITE_P(ScanAndIndex, ControlValueTest, ::testing::Bool());

TEST(ControlTable, FirstRecordOfAKeyAnswersAndEveryKeyIsFound) {
  std::vector<ControlSpec> list;
  std::vector<std::string> keys;
  // All the key texts are in place before the first record is built. Record keys are views, and
  // growing this vector later could move the characters they refer to.
  for (int i = 0; i < 1400; ++i) keys.push_back("key_" + std::to_string(i));
  for (int i = 0; i < 1400; ++i) list.push_back(spec(keys[static_cast<size_t>(i)], 0, 1, i / 1400.0));
  list.push_back(spec(keys[7], 0, 1, 0.99));  // a later duplicate never answers
  const ControlTable table(list);
  // Comparing addresses proves which record answered: key_7 must resolve to index 7, not to the
  // duplicate at index 1400.
  for (int i = 0; i < 1400; ++i) ASSERT_EQ(table.find(keys[static_cast<size_t>(i)]), &table.controls()[static_cast<size_t>(i)]);
  EXPECT_EQ(table.find("key_1400"), nullptr);
  EXPECT_EQ(ControlTable().find("x"), nullptr);
}

TEST(ControlMerge, RemovesKeepOrderAndMergedRecordsMoveToTheEnd) {
  std::vector<ControlSpec> list = sample_list();
  remove_controls_by_key(list, std::span<const std::string_view>{});
  EXPECT_EQ(list.size(), 4u);
  // Both "cutoff" records go, not just the first, so four records become two.
  remove_controls_by_key(list, {"cutoff"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "resonance");
  EXPECT_EQ(list[1].key, "tempo");

  std::vector<ControlSpec> empty;
  remove_controls_by_key(empty, {"x"});
  EXPECT_TRUE(empty.empty());

  std::vector<ControlSpec> added = {spec("resonance", 0, 4, 2)};
  // The old "resonance" is removed and the new one appended, which is why "tempo" moves to the
  // front and the max changes from 1 to 4.
  merge_controls(list, added);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "tempo");
  EXPECT_EQ(list[1].key, "resonance");
  EXPECT_EQ(list[1].max, 4);

  list.push_back(spec("pitch_bend", -2, 2, 0));
  remove_pitch_bend_control(list);
  EXPECT_EQ(list.size(), 2u);

  const std::string_view kept[12] = {"attack", "decay", "sustain", "release", "lfo_rate", "lfo_depth",
                                     "lfo_delay", "voices", "pitch_bend", "articulator_mode", "filter_mode",
                                     "lfo_destination"};
  std::vector<ControlSpec> mine = {spec("attack", 0, 1, 0), spec("tempo", 0, 1, 0), spec("drive", 0, 1, 0)};
  const std::vector<ControlSpec> existing = {spec("attack", 0, 1, 0), spec("tempo", 0, 1, 0)};
  // A record is dropped when its key is in existing and not in kept. "attack" is in both and
  // stays, "tempo" is only in existing and goes, and "drive" is in neither and stays.
  remove_controls_like_except(mine, existing, std::span<const std::string_view, 12>(kept));
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].key, "attack");
  EXPECT_EQ(mine[1].key, "drive");
}

}  // namespace
}  // namespace vesk::engine

#include "alloc_counter.h"

namespace vesk::engine {
namespace {

TEST(ControlValue, AllocatesNothing) {
  std::vector<std::string> keys;
  std::vector<ControlSpec> list;
  // These keys have 18 to 20 characters, too long for a 15-character small-string buffer such as
  // libstdc++'s, so there a temporary std::string made during a lookup would allocate and be
  // counted.
  for (int i = 0; i < 200; ++i) keys.push_back("some_control_key_" + std::to_string(i));
  for (const auto& k : keys) list.push_back(spec(k, 0, 1, 0.5));
  const ControlTable table(list);
  ControlValueMap values;
  for (const auto& k : keys) values[k] = 2.0;
  double sum = 0;
  // Opened after all the setup, so the allocations of the vectors, the table and the map are not
  // counted.
  const vesk::test::AllocationScope scope;
  for (const auto& k : keys) sum += control_value(table, k, values) + control_value(std::span<const ControlSpec>(list), k, values);
  sum += control_value(table, "not_there", values);
  EXPECT_EQ(scope.count(), 0u);
  // Each set value of 2.0 is clamped to 1, so 200 keys through two lookups give 400, and the
  // unknown key adds 0.
  EXPECT_EQ(sum, 400.0);
}

}  // namespace
}  // namespace vesk::engine
