// The command table, the runner, the default row players, and the round trip of every command.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include <set>
#include <variant>

#include "helvix/cmd/command_support.h"

namespace vesk::helvix {
namespace {

using namespace testing;

// Pins the table's row order, the exact spelling of the names and the link between table and
// lookup. A command that is added, renamed or moved has to be changed at the same position in
// kNames, because the loop compares index by index.
TEST(SoundCommandTable, HoldsTheTwentyTwoRowsInOrderAndFindsThemByExactName) {
  static constexpr std::string_view kNames[] = {
      "route.add", "route.set", "route.remove", "material.assign", "lock.set",    "tip.set",       "sound.set", "ab.select",
      "ab.copy",   "map.set",   "map.clear",    "preset.load",     "alg.update",  "layer.init",    "layer.copy", "layer.print",
      "section.paste", "var.store", "var.recall", "var.rebase",    "rand.apply",  "xy.dice"};
  const auto rows = sound_command_table();
  // The loop indexes kNames by the row number, so a size mismatch has to end the test here; a
  // longer table would otherwise read past the end of the array.
  ASSERT_EQ(rows.size(), std::size(kNames));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, kNames[i]);
    EXPECT_EQ(rows[i].flag, 1u);
    // Compares addresses, not names: the lookup must return the row inside the table itself. A
    // copy with the same contents would fail.
    EXPECT_EQ(find_sound_command(kNames[i]), &rows[i]);
    // With all four functions set in each row, a caller can play, undo or describe a command
    // without testing for a gap first.
    EXPECT_TRUE(rows[i].apply && rows[i].redo && rows[i].undo && rows[i].describe);
  }
  // Lookup neither folds case nor trims spaces, and an empty name matches no row. A near miss
  // gives a null pointer, which callers have to test before use.
  EXPECT_EQ(find_sound_command("Route.add"), nullptr);
  EXPECT_EQ(find_sound_command("route.add "), nullptr);
  EXPECT_EQ(find_sound_command(""), nullptr);
}

// One case of the round trip below. The last two members let a case opt out of a check: an empty
// label skips the label comparison, and changes stays true unless a case says otherwise.
struct RoundTrip {
  std::string_view command;
  json params;
  std::string_view label;  // empty: not checked here
  bool changes = true;     // false for an edit that leaves the Sound as it is
};

// Every command, and most of their forms, on one rich Sound: redo gives the new Sound, undo the
// start byte for byte, redo again the new Sound byte for byte.
TEST(SoundCommands, EveryCommandRoundTripsToTheExactSound) {
  // The Sound is const and shared by all the cases, so a case can't build on the result of an
  // earlier one and their order doesn't matter.
  const SoundRecord sound = rich_sound();
  // The variation commands are handed the state of this same Sound as their base. That is why the
  // "follow" rebase, which sends no new_base, ends where it began and is the one case with changes
  // set to false.
  const json base = variation_base_param(sound);
  const std::string hash4 = "sha256:" + std::string(64, '4');
  // Some labels differ from the parameters on purpose. Corner 2 is labelled "Corner 3", because
  // corners are sent counting from 0 and shown counting from 1. A count of 3 on preset.load turns
  // "Loaded" into "Browsed 3 Sounds". Two locked prefixes read as "2 sections". Layers are
  // accepted as "a", "B" or "Layer B".
  const RoundTrip cases[] = {
      {"route.add", {{"src", "lfo.2"}, {"dst", "a.f1.drive"}, {"amount", 0.4}}, ""},
      {"route.add", {{"slot", 10}, {"src", "mac.m2"}, {"dst", "lfo.1.pt3y"}, {"amount", -2}}, ""},
      {"route.set", {{"slot", 1}, {"mute", true}}, ""},
      {"route.set", {{"slot", 2}, {"pol", "bi"}, {"curve", "exp"}, {"amount", 0.1}, {"smooth", {0.5, 1}}}, ""},
      {"route.remove", {{"slot", 3}}, ""},
      {"route.remove", {{"point", "lfo.1.pt2"}}, ""},
      {"route.remove", {{"stage", "env.1.st2"}}, ""},
      {"material.assign", {{"target", "a.s2"}, {"record", {{"hash", hash4}, {"kind", "table"}, {"name", "Saw"}, {"path", "/tmp/saw.wav"}}}}, "S2 now reads \"Saw\""},
      {"material.assign", {{"target", "a.s1"}, {"clear", true}}, "S1 now reads nothing"},
      {"material.assign", {{"target", "a.s1"}, {"id", "m3"}}, "S1 now reads \"Keys\""},
      {"lock.set", {{"on", true}, {"prefixes", {"routes", "a.f1"}}}, "Locked 2 sections"},
      {"lock.set", {{"on", true}, {"never", true}, {"prefix", "a.f1"}}, ""},
      {"lock.set", {{"on", false}, {"key", "a.f2.cut"}}, ""},
      {"tip.set", {{"key", "a.f1.res"}, {"note", "more"}, {"lo", 0}, {"hi", 0.5}}, ""},
      {"tip.set", {{"key", "a.f1.cut"}, {"note", nullptr}}, ""},
      {"sound.set", {{"member", "seed"}, {"value", 7}}, "Seed 7"},
      {"sound.set", {{"member", "curves"}, {"owner", "lfo.1"}, {"value", nullptr}}, ""},
      {"sound.set", {{"member", "curves"}, {"owner", "env.1"}, {"value", {{"st", {{{"t", 0.1}, {"l", 1}}}}, {"pk", 0}}}}, ""},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "vel"}, {"slot", 3}, {"value", json::array_t(32, 64)}}, ""},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"value", nullptr}}, ""},
      {"sound.set", {{"member", "meta"}, {"owner", "author"}, {"value", nullptr}}, ""},
      {"sound.set", {{"member", "meta"}, {"value", nullptr}}, ""},
      {"sound.set", {{"member", "macros"}, {"owner", "xy.y"}, {"value", "Air"}}, ""},
      {"sound.set", {{"member", "tuning"}, {"value", {{"name", "Just"}, {"tun", "x"}}}}, "Loaded tuning Just"},
      {"sound.set", {{"member", "scale"}, {"value", {7, 0, 4}}}, "Custom scale set"},
      {"ab.select", json::object(), "Switched to B"},
      {"ab.copy", json::object(), "Copied A → B"},
      {"map.set", {{"cc", 1}, {"chan", 3}, {"key", "a.f1.res"}}, ""},
      {"map.clear", {{"cc", 74}}, ""},
      {"preset.load", {{"builtin", "Init"}}, "Loaded Init"},
      {"preset.load", {{"json", R"({"format":"qorvel.state","schema":1,"kind":"preset","product":"qorvel-helvix","name":"Pad","routes":[{"slot":1,"src":"lfo.3","dst":"b.f1.cut"}]})"},
                       {"count", 3}}, "Browsed 3 Sounds → Pad"},
      {"alg.update", {{"current", {{"osc", 2}}}}, ""},
      {"layer.init", {{"layer", "a"}}, "Initialised Layer A"},
      {"layer.copy", {{"from", "a"}, {"to", "Layer B"}}, "Copied Layer A → B"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"sources", {"noi", "s2"}}, {"removed_routes", {1}}}, "Printed Layer A"},
      {"section.paste", {{"from", "a.f1"}, {"to", "b.f1"}, {"with_routes", true}}, "Pasted Filter 1 with routes"},
      {"var.store", {{"n", 3}, {"name", "New"}, {"base", base}}, "Stored Variation 3 New"},
      {"var.store", {{"n", 4}, {"morph", {{"x", 0.3}, {"y", 0.6}}}, {"base", base}}, ""},
      {"var.store", {{"op", "rename"}, {"n", 1}, {"name", "Cool"}, {"base", base}}, "Renamed Variation 1 Cool"},
      {"var.store", {{"op", "corner"}, {"corner", 2}, {"n", 1}, {"base", base}}, "Corner 3 now Variation 1"},
      {"var.recall", {{"n", 1}, {"base", base}}, "Recalled Variation 1"},
      {"var.recall", {{"n", 0}}, "Recalled the base"},
      {"var.recall", {{"morph", {{"x", 0.5}, {"y", 0.5}}}, {"base", base}}, ""},
      {"var.rebase", {{"mode", "keep"}, {"base", base}, {"new_base", variation_base_param(SoundRecord{})}}, "Rebased Variations · Keep as heard"},
      {"var.rebase", {{"mode", "follow"}, {"base", base}}, "Rebased Variations · Follow", false},
      {"rand.apply", {{"scope", "sound"}, {"amount", "wild"}}, "Randomise · Sound · Wild"},
      {"rand.apply", {{"scope", "pattern"}, {"layer", "a"}, {"amount", "wild"}, {"press", 3}}, "Randomise · Layer A Pattern · Wild"},
      {"rand.apply", {{"scope", "layer"}, {"layer", "B"}, {"amount", "explore"}}, ""},
      {"xy.dice", json::object(), ""},
      {"xy.dice", {{"seed", 1}, {"press", 2}}, ""},
  };
  // A set, so a command with several cases counts once. Its views point at string literals, which
  // outlive the loop.
  std::set<std::string_view> covered;
  for (const RoundTrip& c : cases) {
    // The cases share the same assertion lines, so without the trace a failure would not tell
    // which command and parameters caused it.
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump());
    const Played played = expect_round_trip(sound, c.command, c.params);
    if (!c.label.empty()) {
      EXPECT_EQ(played.label, c.label);
    }
    // The round trip alone would also pass for a command that did nothing at all. Comparing the
    // serialised text with the start proves that the edit had an effect, or had none where the
    // case says so.
    EXPECT_EQ(record_text(played.after) != record_text(sound), c.changes);
    covered.insert(c.command);
  }
  // Fails when the last case of a command is taken out. The number is written by hand and has to
  // follow the table's row count.
  EXPECT_EQ(covered.size(), 22u);
}


// A run gives a variant: a refusal with its text, or an outcome with the new Sound and a label.
// The three runs below cover an unknown name, a command that refuses its parameters, and a
// success.
TEST(SoundCommandRunner, RunsOnACopyAndReportsRefusalsInTextForm) {
  const SoundRecord sound = rich_sound();
  const std::string start = record_text(sound);
  auto unknown = run_sound_command(sound, "route.clear", json::object(), table());
  // The alternative is asserted first because std::get throws when the variant holds the other
  // type.
  ASSERT_TRUE(std::holds_alternative<SoundCommandRefusal>(unknown));
  EXPECT_EQ(std::get<SoundCommandRefusal>(unknown).text, "no document command route.clear");
  // No command was found to run, so the refusal has only its text and no structured error.
  EXPECT_FALSE(std::get<SoundCommandRefusal>(unknown).error.has_value());

  auto refused = run_sound_command(sound, "route.add", json::array(), table());
  ASSERT_TRUE(std::holds_alternative<SoundCommandRefusal>(refused));
  // The text joins the error's kind, its code in brackets and the command's own message, in that
  // order.
  EXPECT_EQ(std::get<SoundCommandRefusal>(refused).text, "invalid params (-32602): the parameters are an object");

  auto ran = run_sound_command(sound, "sound.set", json{{"member", "seed"}, {"value", 9}}, table());
  ASSERT_TRUE(std::holds_alternative<SoundCommandOutcome>(ran));
  const SoundCommandOutcome& outcome = std::get<SoundCommandOutcome>(ran);
  EXPECT_EQ(outcome.label, "Seed 9");
  // The seed is kept in ext, not in params. The JSON library compares signed and unsigned integers
  // by value, so the check doesn't depend on which of the two the command stores.
  EXPECT_EQ(outcome.sound.ext.at("seed"), json(9u));
  // The caller's Sound still serialises to the text taken before the first run, so the refused
  // runs and the successful one all left it alone.
  EXPECT_EQ(record_text(sound), start);
}

// The base is looked up in a fixed order: the one sent in the parameters, then the one stored in
// the Sound's ext, then the Sound's present state. The recalls use n 0, which stands for the base
// itself.
TEST(SoundCommandRunner, GivesTheVariationCommandsTheirBase) {
  SoundRecord sound = rich_sound();
  // Without a stored base the present state is the base: recalling it changes nothing.
  auto same = run_sound_command(sound, "var.recall", json{{"n", 0}}, table());
  ASSERT_TRUE(std::holds_alternative<SoundCommandOutcome>(same));
  EXPECT_EQ(record_text(std::get<SoundCommandOutcome>(same).sound), record_text(sound));
  // A stored base is used; a base the caller sends wins over it.
  SoundSnapshot base = sound_state_snapshot(sound);
  // One parameter is moved so that the source of the base shows in the result: 300 can come from
  // the stored base but not from the Sound's own params.
  base.params["a.f1.cut"] = 300.0;
  sound.ext["base"] = state_to_json(base);
  auto stored = run_sound_command(sound, "var.recall", json{{"n", 0}}, table());
  EXPECT_EQ(std::get<SoundCommandOutcome>(stored).sound.params.at("a.f1.cut"), 300.0);
  // The copy already in ext keeps 300, as it was converted to JSON before this line. Stored and
  // sent bases now disagree, and a result of 400 shows that the sent one wins.
  base.params["a.f1.cut"] = 400.0;
  auto sent = run_sound_command(sound, "var.recall", json{{"n", 0}, {"base", state_to_json(base)}}, table());
  EXPECT_EQ(std::get<SoundCommandOutcome>(sent).sound.params.at("a.f1.cut"), 400.0);
}

// The default players, on rows made by hand.
TEST(DefaultRowPlayers, PlayEachPartForwardsAndBackwards) {
  using cmd::play_change_row;
  SoundRecord sound;
  sound.name = "S";
  SoundRecord copy = sound;
  // The player returns an error or nothing, so EXPECT_FALSE means the row was played. The last
  // argument gives the direction: true writes the "new" values, false the "old" ones. A row
  // without parts is valid and changes nothing.
  EXPECT_FALSE(play_change_row(copy, json::object(), true));
  EXPECT_FALSE(play_change_row(copy, json::object(), false));
  EXPECT_EQ(record_text(copy), record_text(sound));

  // A null value stands for "not there". Played forwards this row erases the key instead of
  // storing a null, and played backwards it writes 0.5 again.
  const json param_row = {{"params", json::array({json{{"key", "a.lay.vol"}, {"old", 0.5}, {"new", nullptr}}})}};
  copy.params["a.lay.vol"] = 0.5;
  EXPECT_FALSE(play_change_row(copy, param_row, true));
  EXPECT_EQ(copy.params.count("a.lay.vol"), 0u);
  EXPECT_FALSE(play_change_row(copy, param_row, false));
  EXPECT_EQ(copy.params.at("a.lay.vol"), 0.5);

  const json rename = {{"name", {{"new", "T"}}}};
  EXPECT_FALSE(play_change_row(copy, rename, true));
  EXPECT_EQ(copy.name, "T");
  // The row has a "new" name but no "old" one, so it plays forwards and is refused backwards. A
  // row that is to be undone must hold both.
  const auto failed = play_change_row(copy, rename, false);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "the row's payload is malformed (name)");

  // Two entries write the same path, which makes the order visible. Forwards they run first to
  // last: 2, then 4. Backwards they must run last to first: 3, then 1. Undoing in list order would
  // leave 3 instead of the starting value 1.
  const json twice = {{"ext", json::array({json{{"p", {"seed"}}, {"old", 1}, {"new", 2}},
                                           json{{"p", {"seed"}}, {"old", 3}, {"new", 4}}})}};
  EXPECT_FALSE(play_change_row(copy, twice, true));
  EXPECT_EQ(copy.ext.at("seed"), json(4));
  EXPECT_FALSE(play_change_row(copy, twice, false));
  EXPECT_EQ(copy.ext.at("seed"), json(1));

  copy.ext["meta"] = json{{"tips", json::array()}};
  // Removing the last member below "meta" leaves an empty object behind; the parent goes when a
  // path names it alone, as the next row does.
  EXPECT_FALSE(play_change_row(copy, json{{"ext", json::array({json{{"p", {"meta", "tips"}}, {"new", nullptr}}})}}, true));
  EXPECT_EQ(copy.ext.at("meta"), json::object());
  EXPECT_FALSE(play_change_row(copy, json{{"ext", json::array({json{{"p", {"meta"}}, {"new", nullptr}}})}}, true));
  EXPECT_EQ(copy.ext.count("meta"), 0u);
  // Nothing has written "curves" so far. A two-step path creates the missing parent object before
  // it sets the member.
  EXPECT_FALSE(play_change_row(copy, json{{"ext", json::array({json{{"p", {"curves", "lfo.1"}}, {"new", 1}}})}}, true));
  EXPECT_EQ(copy.ext.at("curves"), json({{"lfo.1", 1}}));
}

TEST(DefaultRowPlayers, RoutesGoBySlotAndStaySortedStably) {
  using cmd::play_change_row;
  // The src text has no effect on the order; it tells entries with the same slot apart, so that
  // the expected list can show which ones were kept.
  const auto route = [](json slot, const char* src) { return json{{"slot", slot}, {"src", src}}; };
  SoundRecord sound;
  sound.ext["routes"] = json::array({route(3, "a"), route(3, "b"), route(5, "c"), route(5, "d")});
  // Removal matches on the slot alone: the src "other" matches no entry, yet both routes in slot 3
  // go. The added entry without a slot sorts ahead of slot 4, and the two in slot 5 keep their
  // order, c before d.
  const json row = {{"routes", {{"removed", json::array({route(3, "other")})},
                                {"added", json::array({json{{"src", "no slot"}}, route(4, "e")})}}}};
  EXPECT_FALSE(play_change_row(sound, row, true));
  EXPECT_EQ(sound.ext.at("routes"),
            json::array({json{{"src", "no slot"}}, route(4, "e"), route(5, "c"), route(5, "d")}));
  SoundRecord emptied;
  emptied.ext["routes"] = json::array({route(1, "a")});
  EXPECT_FALSE(play_change_row(emptied, json{{"routes", {{"removed", json::array({route(1, "a")})}}}}, true));
  // When the last route goes, the "routes" member goes with it rather than staying as an empty
  // list, so the Sound's text equals one that had no routes.
  EXPECT_EQ(emptied.ext.count("routes"), 0u);
}

TEST(DefaultRowPlayers, RefuseMalformedRows) {
  // A name part has to be an object, a param entry needs a text key, and an ext path is a list of
  // one or two steps. The bare number 7 in params is reported as a bad key as well.
  const std::pair<json, std::string_view> cases[] = {
      {json{{"name", "x"}}, "the row's payload is malformed (name)"},
      {json{{"params", json::array({json{{"key", 5}}})}}, "the row's payload is malformed (param key)"},
      {json{{"params", json::array({7})}}, "the row's payload is malformed (param key)"},
      {json{{"ext", json::array({json{{"p", "seed"}}})}}, "the row's payload is malformed (ext path)"},
      {json{{"ext", json::array({json{{"p", json::array()}}})}}, "the row's payload is malformed (ext path)"},
      {json{{"ext", json::array({json{{"p", {"a", "b", "c"}}}})}}, "the row's payload is malformed (ext path)"},
  };
  for (const auto& [row, message] : cases) {
    SoundRecord sound;
    const auto failed = cmd::play_change_row(sound, row, true);
    // Asserted rather than expected, because the lines below read through the returned error. The
    // row is printed as the cases share these lines.
    ASSERT_TRUE(failed) << row.dump();
    EXPECT_EQ(failed->message, message);
    EXPECT_EQ(failed->kind, kInvalid);
    EXPECT_EQ(failed->code, kInvalidCode);
  }
  // Keys the players do not know, and params or ext that are not lists, are passed over.
  SoundRecord sound;
  EXPECT_FALSE(cmd::play_change_row(sound, json{{"params", 5}, {"ext", "x"}, {"what", 1}}, true));
}

// The readers return a value or a refusal. For an optional member the value is itself optional,
// hence the double star below: the first takes the successful result, the second the text inside
// it.
TEST(CommandReaders, SentencesAndFlags) {
  using cmd::check_sentence;
  const std::string accented(128, 'a');
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xc3\xa9";  // 128 characters, 256 bytes
  // The limit counts characters, not bytes: 256 bytes pass here because they are 128 characters. A
  // byte count would refuse accented text at half the length.
  EXPECT_EQ(**check_sentence(json{{"text", wide}}), wide);
  EXPECT_EQ(**check_sentence(json{{"text", accented}}), accented);
  // A missing member and a null one both read as "not given", which is a success with nothing
  // inside and not a refusal.
  EXPECT_FALSE(*check_sentence(json::object()));
  EXPECT_FALSE(*check_sentence(json{{"text", nullptr}}));
  // In turn: one character over the limit, empty, blank, and not text. All four get the same
  // message.
  for (const json& bad : {json(accented + "a"), json(""), json("   "), json(5)}) {
    const auto refused = check_sentence(json{{"text", bad}});
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().message, "text is a sentence of up to 128 characters");
  }
  // Types are not converted: the number 1 is no flag and the text "1" is no number. Parameters
  // that are not an object read as if the member were missing.
  EXPECT_EQ(cmd::optional_bool(json{{"f", 1}}, "f").error().message, "f is true or false");
  EXPECT_EQ(cmd::required_number(json{{"lo", "1"}}, "lo").error().message, "lo is required (a number)");
  EXPECT_EQ(cmd::required_text(json::array(), "key").error().message, "key is required (text)");
}

TEST(CommandReaders, FreeRouteSlotsPreferCleanDepthsAndLocksGoByKeyAndPrefix) {
  SoundRecord sound;
  json routes = json::array();
  // Fills slots 3 to 64, which leaves 1 and 2 as the free ones.
  for (int slot = 3; slot <= 64; ++slot) routes.push_back(json{{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}});
  sound.ext["routes"] = routes;
  // Slot 1 has no route but still holds a depth of 0.5, so it is offered after slot 2. A new route
  // placed there would otherwise pick up the old depth first.
  sound.params["mod.1.amount"] = 0.5;
  EXPECT_EQ(cmd::route_slot_free(sound, table()), (std::vector<int>{2, 1}));
  // Routes set aside under "unknown" hold their slots too, so slot 2 is no longer free and only
  // slot 1 is left.
  sound.ext["unknown"] = json{{"routes", json::array({json{{"slot", 2}}})}};
  EXPECT_EQ(cmd::route_slot_free(sound, table()), (std::vector<int>{1}));
  sound.params.erase("mod.1.amount");
  // A route without a source or destination still takes its slot.
  sound.ext["routes"].push_back(json{{"slot", 1}});
  EXPECT_TRUE(cmd::route_slot_free(sound, table()).empty());

  // A prefix ends at a dot: "a.lay" locks itself and "a.lay.voice" but not "a.layer". The tuning
  // flag locks "tun" and what follows "tun.", the mpe flag also reaches "vox.mpebend", and the
  // entry 3 in keys is passed over as it is not text.
  const json locks = {{"prefixes", {"a.lay"}}, {"tuning", true}, {"mpe", true}, {"keys", {"x.y", 3}}};
  for (const char* key : {"a.lay", "a.lay.voice", "tun", "tun.a4", "vox.mpe", "vox.mpebend", "x.y"})
    EXPECT_TRUE(cmd::key_is_locked(&locks, key)) << key;
  for (const char* key : {"a.layer", "tune", "vox.mode"}) EXPECT_FALSE(cmd::key_is_locked(&locks, key)) << key;
  // A null pointer means that there are no locks, so nothing is locked.
  EXPECT_FALSE(cmd::key_is_locked(nullptr, "a.lay"));
}

}  // namespace
}  // namespace vesk::helvix
