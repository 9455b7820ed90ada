// The command table, the runner, the default row players, and the round trip of every command.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include <set>

#include "helvix/cmd/command_support.h"

namespace vesk::helvix {
namespace {

using namespace testing;

TEST(SoundCommandTable, HoldsTheTwentyTwoRowsInOrderAndFindsThemByExactName) {
  static constexpr std::string_view kNames[] = {
      "route.add", "route.set", "route.remove", "material.assign", "lock.set",    "tip.set",       "sound.set", "ab.select",
      "ab.copy",   "map.set",   "map.clear",    "preset.load",     "alg.update",  "layer.init",    "layer.copy", "layer.print",
      "section.paste", "var.store", "var.recall", "var.rebase",    "rand.apply",  "xy.dice"};
  const auto rows = sound_command_table();
  ASSERT_EQ(rows.size(), std::size(kNames));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, kNames[i]);
    EXPECT_EQ(rows[i].flag, 1u);
    EXPECT_EQ(find_sound_command(kNames[i]), &rows[i]);
    EXPECT_TRUE(rows[i].apply && rows[i].redo && rows[i].undo && rows[i].describe);
  }
  EXPECT_EQ(find_sound_command("Route.add"), nullptr);
  EXPECT_EQ(find_sound_command("route.add "), nullptr);
  EXPECT_EQ(find_sound_command(""), nullptr);
}

struct RoundTrip {
  std::string_view command;
  json params;
  std::string_view label;  // empty: not checked here
  bool changes = true;     // false for an edit that leaves the Sound as it is
};

// Every command, and most of their forms, on one rich Sound: redo gives the new Sound, undo the
// start byte for byte, redo again the new Sound byte for byte.
TEST(SoundCommands, EveryCommandRoundTripsToTheExactSound) {
  const SoundRecord sound = rich_sound();
  const json base = variation_base_param(sound);
  const std::string hash4 = "sha256:" + std::string(64, '4');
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
  std::set<std::string_view> covered;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump());
    const Played played = expect_round_trip(sound, c.command, c.params);
    if (!c.label.empty()) {
      EXPECT_EQ(played.label, c.label);
    }
    EXPECT_EQ(record_text(played.after) != record_text(sound), c.changes);
    covered.insert(c.command);
  }
  EXPECT_EQ(covered.size(), 22u);
}

}  // namespace
}  // namespace vesk::helvix
