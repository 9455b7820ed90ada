/*
 * Checks how stored records, full snapshots and change rows convert into one another. A snapshot
 * gives a value for each covered row plus routes by slot and assignments; state_delta compares a
 * record with such a target, and play_state_row applies the resulting row forward or takes it
 * back. state_delta_b and apply_state do the like between two snapshots, while sound_change_row
 * compares two records. Played backward, a row has to restore the record exactly, including which
 * members were absent.
 */
#include "helvix/sound/state_rows.h"

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "helvix/sound/change_rows.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_state.h"
#include "helvix/sound/state_differences.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

// Members of extra are written last and replace the built ones, so passing a slot of 3.0 turns the
// whole number 3 into a float.
json route(int slot, const char* src, json extra = json::object()) {
  json r = json{{"slot", slot}, {"src", src}, {"dst", "a.f1.cut"}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(StateRows, ReadingAndWriting) {
  // An empty row reads as the defaults, so a state row needs to name just the values that differ.
  EXPECT_EQ(read_state_row(json::object()), default_snapshot());
  const SoundSnapshot s = read_state_row(json{
      {"params", json{{"a.sub.wave", 2.6}, {"out.quality", 0}, {"no.row", 1}}},
      {"routes", json::array({json{{"slot", 4}}, route(5, "lfo.1"), route(7, "lfo.1"), route(7, "lfo.2"), json{{"slot", 7.5}, {"src", "x"}}})},
      {"assign", json{{"a.s1", "m1"}, {"a.s2", 3}}}});
  EXPECT_EQ(s.params.at("a.sub.wave"), 3.0);
  EXPECT_FALSE(s.params.count("out.quality"));
  EXPECT_FALSE(s.params.count("no.row"));
  // Slots 5 and 7 remain: the entry for 4 has nothing but its slot, 7.5 is not a whole number, and
  // of the two entries for 7 the later one wins.
  ASSERT_EQ(s.routes.size(), 2u);
  EXPECT_EQ(s.routes.at(7)["src"], "lfo.2");
  // The value 3 is not a string, so a.s2 is dropped and a.s1 stays.
  EXPECT_EQ(s.assign.size(), 1u);
  EXPECT_EQ(sound_control_default({}, "no.such.key"), 0.0);
  const json written = state_to_json(default_snapshot());
  EXPECT_EQ(written["routes"], json::array());
  EXPECT_EQ(written["assign"], json::object());
}

// A record's snapshot: every covered row from the record when finite, else its default, made legal
// for the row; keys of no row and instance-only rows stay out; routes and assign as read.
TEST(StateRows, SnapshotOfARecordClampsDefaultsAndSkipsInstanceRows) {
  SoundRecord record;
  record.params = {{"a.f1.cut", 50000.0}, {"a.f1.res", NAN}, {"a.sub.wave", 1.4}, {"out.quality", 2.0}, {"no.row", 3.0}};
  record.ext["routes"] = json::array({route(3, "lfo.1"), json{{"slot", 9}}, json{{"slot", 7.0}, {"src", "lfo.2"}}, json{{"slot", "8"}}});
  record.ext["assign"] = json{{"a.s1", "sha256:x"}, {"a.s2", nullptr}};
  const SoundSnapshot snap = sound_state_snapshot(record);
  const SoundSnapshot defaults = default_snapshot();
  EXPECT_EQ(snap.params.at("a.f1.cut"), 20000.0);                    // clamped into the row
  EXPECT_EQ(snap.params.at("a.f1.res"), defaults.params.at("a.f1.res"));  // not finite: the default
  EXPECT_EQ(snap.params.at("a.sub.wave"), 1.0);                      // a choice rounds to a label
  EXPECT_FALSE(snap.params.count("out.quality"));                    // instance-only
  EXPECT_FALSE(snap.params.count("no.row"));
  // Whatever keys the record holds or lacks, the snapshot has as many rows as the defaults; that
  // lets two snapshots be compared row by row.
  EXPECT_EQ(snap.params.size(), defaults.params.size());
  ASSERT_EQ(snap.routes.size(), 2u);  // slot 9 alone marks an emptied slot; "8" is no whole number
  EXPECT_EQ(snap.routes.at(7)["src"], "lfo.2");
  EXPECT_EQ(snap.assign, (std::map<std::string, std::string>{{"a.s1", "sha256:x"}}));
  // The state row reads back as the same snapshot; a value that is not finite is written as null.
  EXPECT_EQ(read_state_row(state_to_json(snap)), snap);
  SoundSnapshot odd = snap;
  odd.params["a.f1.cut"] = NAN;
  EXPECT_TRUE(state_to_json(odd)["params"]["a.f1.cut"].is_null());
  // Values: the snapshot's own, else the row's default, else 0.
  EXPECT_EQ(sound_control_default(snap.params, "a.f1.cut"), 20000.0);
  EXPECT_EQ(sound_control_default({}, "a.f1.cut"), defaults.params.at("a.f1.cut"));
}

// The pad's position and mode follow the source, each only where the source holds it.
TEST(StateRows, XyStateCopiesThePadWhereTheSourceHoldsIt) {
  const struct {
    std::map<std::string, double> source;
    std::map<std::string, double> want;
  } cases[] = {
      {{{"xy.x", 0.2}, {"xy.y", 0.7}, {"xy.mode", 1.0}, {"a.f1.cut", 99.0}}, {{"xy.x", 0.2}, {"xy.y", 0.7}, {"xy.mode", 1.0}, {"a.f1.cut", 500.0}}},
      {{{"xy.y", 0.1}}, {{"xy.x", 0.5}, {"xy.y", 0.1}, {"xy.mode", 0.0}, {"a.f1.cut", 500.0}}},
      {{}, {{"xy.x", 0.5}, {"xy.y", 0.5}, {"xy.mode", 0.0}, {"a.f1.cut", 500.0}}},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case, so a pad value copied in one case cannot carry over into the next.
    // The cutoff of 500 must survive even when the source has 99.
    std::map<std::string, double> target = {{"xy.x", 0.5}, {"xy.y", 0.5}, {"xy.mode", 0.0}, {"a.f1.cut", 500.0}};
    xy_state(target, c.source);
    EXPECT_EQ(target, c.want);
  }
  // A pad key the target lacks is inserted, and the pad keys the source lacks are not made up.
  std::map<std::string, double> empty;
  xy_state(empty, {{"xy.mode", 1.0}});
  EXPECT_EQ(empty, (std::map<std::string, double>{{"xy.mode", 1.0}}));
}

TEST(StateDifferences, ParamsEntriesAndBackwardRemoval) {
  SoundRecord record;
  SoundSnapshot snapshot = default_snapshot();
  // A row missing from the record counts as being at its default, so an empty record does not
  // differ from the default snapshot in params.
  EXPECT_FALSE(state_delta(record, snapshot).contains("params"));
  snapshot.params["a.f1.cut"] = 440.0;
  ChangeRow row = state_delta(record, snapshot);
  ASSERT_EQ(row["params"].size(), 1u);
  // A null old value says the record had no such row. Backward play therefore erases the key;
  // writing the default instead would leave a record unequal to the first one.
  EXPECT_EQ(row["params"][0]["old"], nullptr);
  // play_state_row returns an error that tests false when the row was applied.
  ASSERT_FALSE(play_state_row(record, row, PlayDirection::Forward));
  EXPECT_EQ(record.params.at("a.f1.cut"), 440.0);
  ASSERT_FALSE(play_state_row(record, row, PlayDirection::Backward));
  EXPECT_FALSE(record.params.count("a.f1.cut"));
}

TEST(StateDifferences, RoutesDifferingOnlyInNumberFormAreEqual) {
  SoundRecord record;
  record.ext["routes"] = json::array({route(2, "lfo.1", json{{"viaAmt", 2}})});
  SoundSnapshot snapshot = sound_state_snapshot(record);
  // The record holds the integer 2 and the target the float 2.0. state_delta treats them as equal,
  // whereas sound_change_row, tested further down, reports a route whose slot went from 3 to 3.0.
  snapshot.routes[2]["viaAmt"] = 2.0;
  EXPECT_FALSE(state_delta(record, snapshot).contains("routes"));
}

TEST(StateDifferences, AnEmptiedRouteListGoesAndAnEmptyOneComesBack) {
  // "absent" false records that the routes member existed before the row. Taking out its last
  // route forward drops the member altogether, and backward play has to create it again.
  const json row = {{"routes", {{"removed", json::array({route(3, "lfo.1")})}, {"added", json::array()}, {"absent", false}}}};
  SoundRecord record;
  record.ext["routes"] = json::array({route(3, "lfo.1")});
  ASSERT_FALSE(play_state_row(record, row, PlayDirection::Forward));
  EXPECT_EQ(record.ext.count("routes"), 0u);
  ASSERT_FALSE(play_state_row(record, row, PlayDirection::Backward));
  EXPECT_EQ(record.ext.at("routes"), json::array({route(3, "lfo.1")}));
  // A member that was there empty before a row added to it comes back empty.
  SoundRecord empty;
  empty.ext["routes"] = json::array();
  const json adding = {{"routes", {{"removed", json::array()}, {"added", json::array({route(4, "lfo.2")})}, {"absent", false}}}};
  ASSERT_FALSE(play_state_row(empty, adding, PlayDirection::Forward));
  ASSERT_FALSE(play_state_row(empty, adding, PlayDirection::Backward));
  // After the added route is taken out, an empty list and a missing member would look the same;
  // the false "absent" flag is what decides for the empty list.
  EXPECT_EQ(empty.ext.at("routes"), json::array());
}

TEST(StateDifferences, MalformedRowLeavesTheSoundUnchanged) {
  SoundRecord record;
  record.params["a.f1.cut"] = 100.0;
  const SoundRecord before = record;
  // The first entry is valid and the second holds a string. The cutoff must still be 100
  // afterwards, so an error in a later entry may not leave an earlier one applied.
  const ChangeRow row = json{{"params", json::array({json{{"key", "a.f1.cut"}, {"new", 200.0}}, json{{"key", "a.f1.res"}, {"new", "0.5"}}})}};
  const auto error = play_state_row(record, row, PlayDirection::Forward);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "a params entry is not a number");
  EXPECT_EQ(error->code, -32602);
  EXPECT_EQ(record, before);
  // Slots count from 1, so 0 is too low, and 9 is already too high; both get the answer given for
  // a missing slot.
  for (const int slot : {0, 9}) {
    const ChangeRow steps = json{{"steps", json::array({json{{"owner", "a.pat"}, {"slot", slot}, {"lane", "gate"}, {"new", 1}}})}};
    EXPECT_EQ(play_state_row(record, steps, PlayDirection::Forward)->message, "a steps entry lacks its slot");
  }
}

TEST(StateDifferences, StepsEntriesGrowAndShrinkTheSlotsList) {
  SoundRecord record;
  // A null slots_before and a true steps_absent describe a record that had neither the pattern nor
  // the steps member. Backward play needs them to remove everything it created, not just the lane.
  const ChangeRow row = json{{"steps", json::array({json{{"owner", "a.pat"}, {"slot", 3}, {"lane", "gate"}, {"new", json::array_t(32, 1)}}})},
                             {"steps_meta", json::array({json{{"owner", "a.pat"}, {"slots_before", nullptr}}})},
                             {"steps_absent", true}};
  ASSERT_FALSE(play_state_row(record, row, PlayDirection::Forward));
  // This refers into the record, so it must not be read after the backward play, which removes
  // steps.
  const json& slots = record.ext.at("steps")["a.pat"]["slots"];
  // Slot 3 is index 2, so the list grows to three entries and the two before it are filled with
  // empty objects.
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0], json::object());
  ASSERT_FALSE(play_state_row(record, row, PlayDirection::Backward));
  EXPECT_FALSE(record.ext.count("steps"));
}

// Random edits played forward and backward give back the exact record.
TEST(StateDifferences, RandomDeltasPlayForwardAndBack) {
  // The fixed seed and plain modulo draws, with no library distribution, repeat the same edits on
  // each run, so a failing round can be reproduced.
  std::mt19937 rng(5);
  const HelvixParamTable& table = helvix_param_table();
  for (int round = 0; round < 200; ++round) {
    SoundRecord record;
    SoundSnapshot target = default_snapshot();
    for (int i = 0; i < 10; ++i) {
      const HelvixParamRow& row = table.row(rng() % table.count());
      if (row.has_flag(ParamFlag::PROJECT)) continue;
      // The draw picks one of 100 even steps from min to just below max: for a range of 0 to 4, a
      // draw of 50 gives 0 + 4 * 50 / 100 = 2. The clamp then makes the value legal for its row.
      if (rng() % 2) record.params[row.key] = param_row_clamp(row, row.min + (row.max - row.min) * (rng() % 100) / 100.0);
      target.params[row.key] = param_row_clamp(row, row.min + (row.max - row.min) * (rng() % 100) / 100.0);
    }
    if (rng() % 2) record.ext["routes"] = json::array({route(3, "lfo.1"), route(9, "lfo.2")});
    // Slots run from 1 to 64 and can fall on 3 or 9, which the record may already use, so a route
    // can be replaced as well as added. Record routes on other slots are missing from the target
    // and must go.
    const int slot = 1 + static_cast<int>(rng() % 64);
    target.routes[static_cast<std::uint8_t>(slot)] = route(slot, "env.1");
    if (rng() % 2) record.ext["assign"] = json{{"a.s1", "m1"}};
    if (rng() % 2) target.assign["a.s2"] = "m2";
    const SoundRecord before = record;
    const ChangeRow row = state_delta(record, target);
    ASSERT_FALSE(play_state_row(record, row, PlayDirection::Forward));
    // Reaching the target means that a second delta finds nothing left to change.
    EXPECT_TRUE(state_delta(record, target).empty()) << row.dump();
    ASSERT_FALSE(play_state_row(record, row, PlayDirection::Backward));
    // Stricter than comparing snapshots: a row that was absent before must be absent again, not
    // merely back at its default.
    EXPECT_EQ(record, before) << row.dump();
  }
}

TEST(StateDifferences, PatchesApplyToTheTarget) {
  SoundSnapshot a = default_snapshot();
  a.routes[5] = route(5, "lfo.1");
  a.assign["a.s1"] = "m1";
  SoundSnapshot b = default_snapshot();
  b.params["a.f1.cut"] = 300.0;
  b.params["a.sub.on"] = 1.0;
  b.params["xy.x"] = 0.9;
  b.routes[6] = route(6, "lfo.2");
  const json patch = state_delta_b(a, b);
  EXPECT_EQ(patch["params"]["a.sub.on"], json(1u));
  // Slot 5 exists only in a, so the patch clears it with an entry holding the slot alone; slot 6
  // is new and carried whole.
  EXPECT_EQ(patch["routes"], json::array({json{{"slot", 5u}}, route(6, "lfo.2")}));
  // Null removes the assignment when the patch is applied.
  EXPECT_EQ(patch["assign"], json({{"a.s1", nullptr}}));
  SoundSnapshot applied = apply_state(a, patch);
  // The pad position is not expected to come from the patch, so it is copied by hand before the
  // two snapshots are compared.
  applied.params["xy.x"] = b.params["xy.x"];
  EXPECT_EQ(applied, b);
}

TEST(ChangeRows, ComparesBeforeAndAfter) {
  SoundRecord before;
  before.params["a.f1.cut"] = 0.0;
  before.ext["routes"] = json::array({route(3, "lfo.1")});
  before.ext["curves"] = json{{"lfo.1", 1}, {"lfo.2", 2}};
  before.ext["other"] = json::object();
  before.ext["seed"] = 1u;
  EXPECT_TRUE(sound_change_row(before, before, true).empty());

  SoundRecord after = before;
  // 0.0 and -0.0 are equal under ==, yet the change must be recorded, or playing the row could not
  // restore the sign.
  after.params["a.f1.cut"] = -0.0;
  after.ext["routes"] = json::array({route(3, "lfo.1", json{{"slot", 3.0}})});
  after.ext["curves"]["lfo.2"] = 3;
  after.ext["seed"] = 2u;
  after.ext.erase("other");
  const ChangeRow kept = sound_change_row(before, after, true);
  ASSERT_EQ(kept["params"].size(), 1u);
  EXPECT_EQ(kept["routes"]["removed"].size(), 1u);
  EXPECT_EQ(kept["routes"]["added"].size(), 1u);
  // The path leads into the object, so only the changed curve is listed and lfo.1 is not. With
  // true as the last argument, the erased "other" is not reported.
  EXPECT_EQ(kept["ext"], json::array({json{{"p", json::array({"curves", "lfo.2"})}, {"old", 2}, {"new", 3}},
                                      json{{"p", json::array({"seed"})}, {"old", 1u}, {"new", 2u}}}));
  // With false the erased member is reported too, with null as its new value; it comes second,
  // between curves and seed.
  const ChangeRow all = sound_change_row(before, after, false);
  EXPECT_EQ(all["ext"][1], json({{"p", json::array({"other"})}, {"old", json::object()}, {"new", nullptr}}));
}

TEST(ChangeRows, ASignedAndAnUnsignedWholeNumberAreTheSameNumber) {
  SoundRecord before;
  before.ext["seed"] = std::uint64_t{5};
  before.ext["routes"] = json::array({json{{"slot", std::uint64_t{3}}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}}});
  SoundRecord after = before;
  after.ext["seed"] = std::int64_t{5};
  after.ext["routes"][0]["slot"] = std::int64_t{3};
  EXPECT_TRUE(sound_change_row(before, after, true).empty());
  EXPECT_TRUE(json_values_equal(json(std::int64_t{5}), json(std::uint64_t{5})));
  // -1 and the largest unsigned value have the same 64 bits, so a comparison that cast one type to
  // the other would wrongly call them equal.
  EXPECT_FALSE(json_values_equal(json(std::int64_t{-1}), json(std::numeric_limits<std::uint64_t>::max())));
  after.ext["seed"] = 5.0;  // a float is written "5.0": another text, so another value
  EXPECT_EQ(sound_change_row(before, after, true)["ext"].size(), 1u);
}

}  // namespace
}  // namespace vesk::helvix
