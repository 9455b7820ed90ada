// route.add, route.set and route.remove: the route fields, their checks and order, slots, depths,
// drawn points and stages, and the journal labels.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "helvix/cmd/command_support.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix {
namespace {

using namespace testing;

// This kind covers a bad src, via or srcB alike. It travels with the ordinary invalid code, so the
// cases below tell the three fields apart by their messages.
constexpr std::string_view kUnknownSource = "unknown-source";

// Builds a route.add request that is complete by itself and lays the given keys over it, so a case
// names just the field under test. A key given as null stays in the request as null and is not
// removed. That is why the cases for a missing src or dst spell out the whole object instead.
json add(json extra) {
  json p = {{"src", "lfo.2"}, {"dst", "a.f1.drive"}, {"amount", 0.5}};
  // A key already in the request is replaced, so {"dst", "a.f9.cut"} overrides the drive
  // destination while src and amount stay valid.
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// Each row holds a command, its parameters and the exact kind, code and message expected. Where a
// request breaks several rules the row also fixes which check comes first, so reordering checks in
// a command can fail a row although every check is still there.
TEST(RouteCommands, RefuseEveryBadRequestWithItsKindCodeAndMessage) {
  const SoundRecord sound = rich_sound();
  // The rows rely on the routes of rich_sound: slot 2 is in use, slots 4 and 9 are free, and LFO 1
  // has exactly three points, so point 4 is the first one missing.
  const Refusal cases[] = {
      {"route.add", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"route.set", "x", kInvalid, kInvalidCode, "the parameters are an object"},
      {"route.remove", 5, kInvalid, kInvalidCode, "the parameters are an object"},
      {"route.add", add({{"slot", "3"}}), kInvalid, kInvalidCode, "slot is a number"},
      {"route.add", add({{"slot", 3.5}}), kInvalid, kInvalidCode, "slot is 1 to 64"},
      {"route.add", add({{"slot", 0}}), kInvalid, kInvalidCode, "slot is 1 to 64"},
      {"route.add", add({{"slot", 65}}), kInvalid, kInvalidCode, "slot is 1 to 64"},
      {"route.add", add({{"slot", 2}}), "taken", -32022, "route slot 2 is taken"},
      {"route.add", {{"src", "lfo.2"}}, kInvalid, kInvalidCode, "dst is required"},
      {"route.add", {{"dst", "a.f1.cut"}}, kInvalid, kInvalidCode, "src is required"},
      {"route.add", add({{"src", 5}}), kInvalid, kInvalidCode, "src is text"},
      {"route.add", add({{"dst", false}}), kInvalid, kInvalidCode, "dst is text"},
      {"route.add", add({{"src", "LFO.1"}}), kUnknownSource, kInvalidCode, "LFO.1 is not one of the 55 sources"},
      {"route.add", add({{"dst", "vox.mode"}}), "not-a-destination", kInvalidCode,
       "vox.mode cannot be modulated (a structural or set-up control)"},
      {"route.add", add({{"dst", "a.f9.cut"}}), "unknown-destination", kInvalidCode, "a.f9.cut is not a control or a drawn point"},
      {"route.add", add({{"dst", "lfo.1.pt4y"}}), kNotFound, kNotFoundCode, "LFO 1 has no point 4"},
      {"route.add", add({{"dst", "lfo.2.pt1x"}}), kNotFound, kNotFoundCode, "LFO 2 has no point 1"},
      {"route.add", add({{"dst", "env.2.st5t"}}), kNotFound, kNotFoundCode, "Mod 2 has no stage 5"},
      {"route.add", add({{"pol", "both"}}), kInvalid, kInvalidCode, "pol is uni or bi"},
      {"route.add", add({{"curve", "Linear"}}), kInvalid, kInvalidCode, "Linear is not a curve"},
      {"route.add", add({{"curve", 3}}), kInvalid, kInvalidCode, "curve is text"},
      {"route.add", add({{"smooth", {0.1}}}), kInvalid, kInvalidCode, "smooth is [rise, fall] in seconds, 0 to 2"},
      {"route.add", add({{"smooth", {0, 2.5}}}), kInvalid, kInvalidCode, "smooth is [rise, fall] in seconds, 0 to 2"},
      {"route.add", add({{"smooth", {0, "1"}}}), kInvalid, kInvalidCode, "smooth is [rise, fall] in seconds, 0 to 2"},
      {"route.add", add({{"via", "lfo.9"}}), kUnknownSource, kInvalidCode, "via is a source id or null"},
      {"route.add", add({{"viaAmt", 1.5}}), kInvalid, kInvalidCode, "viaAmt is 0 to 1"},
      {"route.add", add({{"mute", 1}}), kInvalid, kInvalidCode, "mute is true or false"},
      {"route.add", add({{"mode", "Add"}}), kInvalid, kInvalidCode, "mode is add or morph"},
      {"route.add", add({{"srcB", 7}}), kUnknownSource, kInvalidCode, "srcB is a source id"},
      {"route.add", add({{"mode", "morph"}}), kInvalid, kInvalidCode, "a Morph route names its second source srcB"},
      {"route.add", add({{"amount", "0.5"}}), kInvalid, kInvalidCode, "amount is a number"},
      {"route.add", add({{"amount", nullptr}}), kInvalid, kInvalidCode, "amount is required (a number from -1 to 1)"},
      // the field errors come before the missing depth
      {"route.add", {{"src", "lfo.2"}, {"dst", "a.f1.drive"}, {"pol", 1}}, kInvalid, kInvalidCode, "pol is uni or bi"},
      {"route.set", {{"slot", "1"}}, kInvalid, kInvalidCode, "slot is required (a number)"},
      {"route.set", {{"slot", 1.5}}, kInvalid, kInvalidCode, "slot is 1 to 64"},
      {"route.set", {{"slot", 9}}, kNotFound, kNotFoundCode, "route slot 9 is empty"},
      {"route.set", {{"slot", 1}, {"srcB", nullptr}, {"mode", "morph"}}, kInvalid, kInvalidCode,
       "a Morph route names its second source srcB"},
      {"route.remove", json::object(), kInvalid, kInvalidCode, "slot is required (a number)"},
      {"route.remove", {{"slot", 64.5}}, kInvalid, kInvalidCode, "slot is 1 to 64"},
      {"route.remove", {{"slot", 4}}, kNotFound, kNotFoundCode, "route slot 4 is empty"},
      {"route.remove", {{"point", "lfo.1.st2"}}, kInvalid, kInvalidCode, "lfo.1.st2 is not a drawn point"},
      {"route.remove", {{"stage", "env.1.pt2"}}, kInvalid, kInvalidCode, "env.1.pt2 is not a drawn stage"},
      {"route.remove", {{"point", "lfo.1.pt4"}}, kNotFound, kNotFoundCode, "LFO 1 has no point 4"},
  };
  // The trace prints the parameters of the failing row, since all rows share one call to
  // expect_refusal.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.params.dump());
    expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);
  }
  // Limits of drawn lists: a two-point curve keeps its two points, a one-stage envelope its stage,
  // and a stage curve without a stored list has nothing to remove.
  SoundRecord small = sound;
  // Two points is the minimum, so a request for the existing point 1 passes the check that the
  // point is there and stops at the limit.
  small.ext["curves"]["lfo.2"] = json{{"pts", json::array({json::array({0.0, 0.0}), json::array({0.5, 1.0})})}};
  small.ext["curves"]["env.2"] = json{{"st", json::array({json{{"t", 0.1}, {"l", 1.0}}})}, {"pk", 0}};
  // The curve exists but holds no "st" list. Stage 2 must still count as present, or the refusal
  // would say that Mod 3 has no stage 2 instead of that there is no stored list.
  small.ext["curves"]["env.3"] = json{{"pk", 0}};
  expect_refusal(small, "route.remove", {{"point", "lfo.2.pt1"}}, "limit", -32021, "LFO 2 keeps at least 2 points");
  expect_refusal(small, "route.remove", {{"stage", "env.2.st1"}}, "limit", -32021, "Mod 2 keeps at least 1 stage");
  expect_refusal(small, "route.remove", {{"stage", "env.3.st2"}}, kNotFound, kNotFoundCode,
                 "Mod 3 has no stored list to remove from");
  // Nothing above gives env.4 a list, and it must be answered exactly like env.3: a curve entry
  // without stages and a curve without stages of its own make no difference to the caller.
  expect_refusal(small, "route.remove", {{"stage", "env.4.st2"}}, kNotFound, kNotFoundCode,
                 "Mod 4 has no stored list to remove from");
  // Every slot in use.
  SoundRecord full = sound;
  json routes = json::array();
  // Fills slots 1 to 64 without a gap, so an add that names no slot has nothing left to find. The
  // depths are not touched: it is the routes themselves that make the slots used here.
  for (int slot = 1; slot <= 64; ++slot) routes.push_back(json{{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}});
  full.ext["routes"] = routes;
  expect_refusal(full, "route.add", add({}), "limit", -32021, "all 64 routes are used");
  // A slot held only by a set-aside route counts as taken.
  SoundRecord kept = sound;
  // Slot 9 appears in no entry of "routes", so the refusal can come only from looking into the
  // set-aside list as well.
  kept.ext["unknown"] = json{{"routes", json::array({json{{"slot", 9}, {"src", "x"}}})}};
  expect_refusal(kept, "route.add", add({{"slot", 9}}), "taken", -32022, "route slot 9 is taken");
}

// With no routes left, the slot choice depends on the depths alone. Slot 1 is free but still
// carries 0.2, so the first choice is slot 2. A null slot counts as no slot given, and the amount
// 1.5 is settled to 1.0 instead of being refused.
TEST(RouteCommands, AddTakesTheFirstCleanSlotAndSettlesTheDepth) {
  SoundRecord sound = rich_sound();
  sound.ext.erase("routes");
  sound.params["mod.1.amount"] = 0.2;
  // A depth parameter that is absent must count as clean just like one that is 0; the add then
  // creates it.
  sound.params.erase("mod.2.amount");
  const Played played = expect_round_trip(sound, "route.add", add({{"slot", nullptr}, {"amount", 1.5}}));
  EXPECT_EQ(played.row["what"]["slot"], json(2u));
  EXPECT_EQ(played.after.params.at("mod.2.amount"), 1.0);
  const json& route = played.after.ext.at("routes")[0];
  // The comparison covers the whole object, so it also proves what is not there: a route in add
  // mode has no srcB key, and the depth is kept in mod.2.amount and not in the route.
  EXPECT_EQ(route, json({{"slot", 2u}, {"src", "lfo.2"}, {"dst", "a.f1.drive"}, {"pol", "uni"}, {"curve", "linear"},
                         {"smooth", {0u, 0u}}, {"via", nullptr}, {"viaAmt", 1u}, {"mute", false}, {"mode", "add"}}));
  // The lower bound is settled the same way: -3 becomes -1.
  EXPECT_EQ(expect_round_trip(sound, "route.add", add({{"amount", -3}})).after.params.at("mod.2.amount"), -1.0);
  // The label shows the settled depth, +100%, and not the 150% that was asked for.
  EXPECT_EQ(played.label, "Added LFO 2 → Layer A Filter 1 drive, +100%");
}

// Two rules are at work. A macro, the pitch bend or an XY axis makes the route bipolar even on a
// one-sided control such as resonance. With another source the destination decides: a range
// balanced around zero, or the height of an LFO point, gives bipolar; point times and stage levels
// do not.
TEST(RouteCommands, DefaultPolarityFollowsTheSourceAndTheDestinationRange) {
  const struct {
    const char* src;
    const char* dst;
    bool bipolar;
  } cases[] = {
      {"mac.m3", "a.f1.res", true},      {"perf.pitchbend", "a.f1.res", true}, {"xy.y", "a.f1.res", true},
      {"lfo.1", "a.s1.semi", true},      {"lfo.1", "comp1.makeup", false},     {"lfo.1", "a.f1.res", false},
      {"lfo.1", "lfo.1.pt1y", true},     {"lfo.1", "lfo.1.pt1x", false},       {"lfo.1", "env.1.st1l", false},
  };
  // The rule is called directly here; the two checks after the loop go through route.add.
  for (const auto& c : cases) EXPECT_EQ(cmd::route_default_pol(c.src, c.dst, table()), c.bipolar) << c.src << " " << c.dst;
  const SoundRecord sound = rich_sound();
  // Slots 1 to 3 are in use, so 4 is the first free one.
  EXPECT_EQ(expect_round_trip(sound, "route.add", add({{"src", "mac.m3"}})).row["what"]["slot"], json(4u));
  // The list stays in slot order: the new route in slot 4 is found at index 3, before the route of
  // slot 5.
  EXPECT_EQ(expect_round_trip(sound, "route.add", add({{"dst", "a.s1.semi"}})).after.ext.at("routes")[3]["pol"], "bi");
}

// The verb follows an order of precedence. A changed mute wins over a changed polarity, and a
// polarity change has its own verb only while source and destination stay the same; with a new
// destination the edit is just "Changed".
TEST(RouteCommands, SetKeepsWhatItIsNotGivenAndNamesItsVerb) {
  SoundRecord sound = rich_sound();
  // Route 1 becomes a Morph route so that the checks further down can tell a kept srcB from a
  // dropped one.
  sound.ext["routes"][0]["srcB"] = "lfo.3";
  sound.ext["routes"][0]["mode"] = "morph";
  const struct {
    json params;
    const char* label;
  } cases[] = {
      {{{"slot", 1}, {"mute", true}, {"pol", "uni"}}, "Muted LFO 1 → Layer A Filter 1 cutoff, +4.98 oct"},
      {{{"slot", 1}, {"pol", "uni"}, {"curve", "exp"}}, "Flipped polarity of LFO 1 → Layer A Filter 1 cutoff, +4.98 oct"},
      {{{"slot", 1}, {"pol", "uni"}, {"dst", "a.f1.res"}}, "Changed LFO 1 → Layer A Filter 1 resonance, +50%"},
      {{{"slot", 1}, {"amount", -0.2}}, "Changed LFO 1 → Layer A Filter 1 cutoff, -1.99 oct"},
      {{{"slot", 5}}, "Changed Tone → Layer B Filter 1 cutoff, +2.99 oct"},
  };
  // Every case starts from the same Sound, so the edits do not add up. The depth is shown in the
  // unit of the destination: the same 0.5 reads +4.98 oct on the cutoff and +50% on the resonance.
  for (const auto& c : cases) EXPECT_EQ(expect_round_trip(sound, "route.set", c.params).label, c.label);
  // Without a depth the parameter stays as it is; via and srcB are kept when left out.
  const Played kept = expect_round_trip(sound, "route.set", {{"slot", 2}, {"curve", "s"}});
  EXPECT_EQ(kept.after.params.at("mod.2.amount"), -0.25);
  // The journal row has no "params" part when no parameter changed, so an undo of this edit has no
  // depth to put back.
  EXPECT_EQ(kept.row.contains("params"), false);
  EXPECT_EQ(kept.after.ext.at("routes")[1]["via"], "a.pat");
  // For via a null is a value and clears the field, while leaving the key out keeps it.
  EXPECT_EQ(expect_round_trip(sound, "route.set", {{"slot", 2}, {"via", nullptr}}).after.ext.at("routes")[1]["via"], nullptr);
  EXPECT_EQ(expect_round_trip(sound, "route.set", {{"slot", 1}, {"mute", false}}).after.ext.at("routes")[0]["srcB"], "lfo.3");
  // Going back to add mode drops srcB, as a second source belongs to Morph routes.
  EXPECT_FALSE(expect_round_trip(sound, "route.set", {{"slot", 1}, {"mode", "add"}}).after.ext.at("routes")[0].contains("srcB"));
  // A route.set re-checks the destination it keeps.
  SoundRecord stale = sound;
  // The request changes only the mute, yet it is refused because the kept destination names a
  // point that LFO 1 does not have.
  stale.ext["routes"][2]["dst"] = "lfo.1.pt9y";
  expect_refusal(stale, "route.set", {{"slot", 3}, {"mute", true}}, kNotFound, kNotFoundCode, "LFO 1 has no point 9");
}

// A slot has data in four places: the route, its depth parameter, its drawn curve mod.3 and its
// kept fields. All must go with the route, or the next route placed in slot 3 would take them
// over.
TEST(RouteCommands, RemoveBySlotFreesItsDepthCurveAndKeptFields) {
  SoundRecord sound = rich_sound();
  sound.ext["unknown"] = json{{"route_fields", {{"3", {{"src", "xy.x"}, {"dst", "lfo.1.pt2y"}, {"fields", {{"c", 1}}}}}}}};
  // The point is a number and not text, so the request is read as a removal by slot.
  const Played played = expect_round_trip(sound, "route.remove", {{"slot", 3}, {"point", 5}});
  // The depth is written as 0 and not erased, which also makes the slot a clean first choice for a
  // later add.
  EXPECT_EQ(played.after.params.at("mod.3.amount"), 0.0);
  EXPECT_FALSE(played.after.ext.at("curves").contains("mod.3"));
  // The entry for slot 3 was the only one, so the emptied "route_fields" and then the emptied
  // "unknown" member disappear too.
  EXPECT_EQ(played.after.ext.count("unknown"), 0u);
  EXPECT_EQ(played.after.ext.at("routes").size(), 3u);
  EXPECT_EQ(played.label, "Removed XY X → LFO 1 point 2 level, +75%");
}

// The added routes cover the three outcomes: slot 6 aims behind the removed point and moves to
// point 2, slot 7 aims at the point and goes, slot 8 aims at another LFO and stays.
TEST(RouteCommands, RemovingAPointRenumbersTheRoutesBehindIt) {
  SoundRecord sound = rich_sound();
  sound.ext["routes"].push_back(json{{"slot", 6}, {"src", "lfo.4"}, {"dst", "lfo.1.pt3x"}});
  sound.ext["routes"].push_back(json{{"slot", 7}, {"src", "lfo.4"}, {"dst", "lfo.1.pt2x"}});
  sound.ext["routes"].push_back(json{{"slot", 8}, {"src", "lfo.4"}, {"dst", "lfo.2.pt3x"}});
  sound.params["mod.7.amount"] = 0.4;
  // Removing point 2 of three leaves two points (the count is above the minimum of two).
  const Played played = expect_round_trip(sound, "route.remove", {{"point", "lfo.1.pt2"}, {"slot", 1}});
  EXPECT_EQ(played.after.ext.at("curves").at("lfo.1").at("pts").size(), 2u);
  const json& routes = played.after.ext.at("routes");
  ASSERT_EQ(routes.size(), 5u);  // routes 3 and 7 aimed at point 2
  // The routes left are those of slots 1, 2, 5, 6 and 8, so index 3 is slot 6 and index 4 is slot
  // 8.
  EXPECT_EQ(routes[3]["dst"], "lfo.1.pt2x");
  EXPECT_EQ(routes[4]["dst"], "lfo.2.pt3x");
  EXPECT_EQ(played.after.params.at("mod.7.amount"), 0.0);
  EXPECT_EQ(played.label, "Removed LFO 1 point 2 and 2 routes");
  // The last point goes too while more than two are left.
  EXPECT_EQ(expect_round_trip(sound, "route.remove", {{"point", "lfo.1.pt3"}}).label, "Removed LFO 1 point 3 and 1 route");
}

// Markers are stage indexes from 0, while stage keys count from 1. Removing stage n therefore
// lowers the markers with a value of n or more by one.
TEST(RouteCommands, RemovingAStageMovesTheEnvelopeMarkers) {
  SoundRecord sound = rich_sound();
  const Played second = expect_round_trip(sound, "route.remove", {{"stage", "env.1.st2"}});
  const json& env = second.after.ext.at("curves").at("env.1");
  EXPECT_EQ(env.at("st").size(), 3u);
  EXPECT_EQ(env.at("pk"), json(1u));  // before the removed stage: kept
  EXPECT_EQ(env.at("sus"), json(1u));
  EXPECT_EQ(env.at("loop"), json::array({1u, 2u}));
  EXPECT_EQ(second.label, "Removed Mod 1 stage 2");
  // Removing stage 2 turns pk 2 into 1, sus 3 into 2 and the loop end 3 into 2; the loop start 1
  // is below 2 and stays.
  sound.ext["curves"]["env.1"]["pk"] = 2;
  sound.ext["curves"]["env.1"]["sus"] = 3;
  sound.ext["curves"]["env.1"]["loop"] = json::array({1, 3});
  const Played markers = expect_round_trip(sound, "route.remove", {{"stage", "env.1.st2"}});
  const json& moved = markers.after.ext.at("curves").at("env.1");
  EXPECT_EQ(moved.at("pk"), json(1u));
  EXPECT_EQ(moved.at("sus"), json(2u));
  EXPECT_EQ(moved.at("loop"), json::array({1u, 2u}));
  // Whole-number markers are written back as whole numbers, whichever kind they were stored as.
  sound.ext["curves"]["env.1"]["pk"] = 0.0;
  EXPECT_EQ(expect_round_trip(sound, "route.remove", {{"stage", "env.1.st2"}}).after.ext.at("curves").at("env.1").at("pk"), json(0u));
  // Removing stage 1 brings the loop end from 1 to 0, where the start already is. A loop needs two
  // different stages, so the member is erased.
  sound.ext["curves"]["env.1"]["loop"] = json::array({0, 1});
  EXPECT_FALSE(expect_round_trip(sound, "route.remove", {{"stage", "env.1.st1"}}).after.ext.at("curves").at("env.1").contains("loop"));
}

// Markers on the last stage move to the new last stage when it goes: left where they were they would
// name no stage, and the Sound written and read back would set the whole envelope aside.
TEST(RouteCommands, RemovingTheLastStageKeepsEveryMarkerOnAStageAndTheEnvelopeReadsBack) {
  SoundRecord sound = rich_sound();
  // With four stages the last index is 3. Removing stage 4 does not lower these markers by the
  // usual rule, as 3 is less than 4; they have to be limited to the new last index 2.
  sound.ext["curves"]["env.1"]["pk"] = 3;
  sound.ext["curves"]["env.1"]["sus"] = 3;
  sound.ext["curves"]["env.1"]["loop"] = json::array({1, 3});
  const Played last = expect_round_trip(sound, "route.remove", {{"stage", "env.1.st4"}});
  const json& env = last.after.ext.at("curves").at("env.1");
  EXPECT_EQ(env.at("st").size(), 3u);
  EXPECT_EQ(env.at("pk"), json(2u));
  EXPECT_EQ(env.at("sus"), json(2u));
  EXPECT_EQ(env.at("loop"), json::array({1u, 2u}));
  // Goes through real JSON text, so the reader sees the envelope as it would from a stored
  // document.
  const SoundRecord read = sound_from(json::parse(normalise_sound(last.after, table()).dump()));
  ASSERT_TRUE(read.ext.count("curves"));
  EXPECT_EQ(read.ext.at("curves").at("env.1"), env);
  // A loop that ends on the removed stage and starts on the one before it has no room left: it goes.
  sound.ext["curves"]["env.1"]["loop"] = json::array({2, 3});
  EXPECT_FALSE(expect_round_trip(sound, "route.remove", {{"stage", "env.1.st4"}}).after.ext.at("curves").at("env.1").contains("loop"));
}

// The text is built from the row alone, with "?" and a depth of 0 for what is missing. The verb
// comes from the row too, so the describe of route.add can also word a removal.
TEST(RouteCommands, DescribeReadsWhatTheRowHolds) {
  const SoundCommand* route = find_sound_command("route.add");
  EXPECT_EQ(route->describe(json::object(), table()), "Changed ? → ?, 0%");
  EXPECT_EQ(route->describe(json{{"what", {{"verb", "Removed"}, {"what", "stage"}, {"owner", "a.aenv"}, {"k", 2}, {"routes", 0}}}},
                            table()),
            "Removed Amp A stage 2");
}

// The slot number must be written in its one plain form. A leading zero, a sign, no digits, a
// number outside 1 to 64 or another ending gives no slot.
TEST(RouteCommands, DepthKeysAreReadStrictly) {
  EXPECT_EQ(cmd::route_depth_slot("mod.64.amount"), 64);
  EXPECT_EQ(cmd::route_depth_slot("mod.1.amount"), 1);
  for (const char* key : {"mod.65.amount", "mod.0.amount", "mod.07.amount", "mod.+7.amount", "mod..amount", "mod.7.amt"})
    EXPECT_FALSE(cmd::route_depth_slot(key)) << key;
}

}  // namespace
}  // namespace vesk::helvix
