// The host command reducers on a store of their own: apply, revert and every refusal text.
#include <gtest/gtest.h>

#include "host/document/host_reducers.h"
#include "test_plugin.h"

namespace vesk::host {
namespace {

using Json = nlohmann::json;

// Dispatches JSON commands to a DocumentStore built on the test descriptor and compares the
// resulting state or the refusal text. The fixture turns both outcomes into strings, where an
// empty one means the command or the undo went through, so a single comparison covers success and
// refusal. What an undo can do depends on the payload: param.set and preset.name need a prev in
// it, and cable.disconnect puts its cable back by the index in it. Groups are tested by calling
// command_replay on a plain PluginState, because the store refuses group as a command type.
class Reducers : public ::testing::Test {
 protected:
  // Registering comes after both members are built, so the first state exists before the store
  // knows a single command.
  Reducers() : d(testing::test_descriptor()), store(make()) { register_host_commands(store, *d); }

  // The descriptor reaches the new store through a slot outside it, not through an argument. The
  // slot must be filled before s is constructed, and it is emptied again so that a store built
  // later, like the one named empty below, starts without params.
  DocumentStore make() {
    building_descriptor_slot() = d.get();
    DocumentStore s;
    building_descriptor_slot() = nullptr;
    return s;
  }

  // The refusal text of a command, or "" when it applied.
  std::string run(std::string_view type, Json payload) {
    state::Command c;
    c.type = std::string(type);
    c.payload = std::move(payload);
    auto outcome = store.dispatch(std::move(c));
    if (auto* r = std::get_if<state::Rejected>(&outcome)) return journal_error_text(r->error);
    return "";
  }
  // Steps back one command. The texts come from history_error_text, so they differ from those of
  // run even when the same reducer refuses.
  std::string undo() {
    Status s = store.step_back();
    return s ? "" : history_error_text(s.error());
  }

  // Must stay declared above store: members are initialised in declaration order, and make() reads
  // d while store is being built.
  std::shared_ptr<const PluginDescriptor> d;
  DocumentStore store;
};

// Builds the whole expected text around a reason. The reason is pasted in as it stands, so a
// caller whose reason holds quotes must pass them already escaped, as the case with the string x
// does.
std::string refused(std::string_view type, std::string_view reason) {
  return "ReducerRefused { type_: CommandType(\"" + std::string(type) + "\"), reason: \"" + std::string(reason) + "\" }";
}

TEST_F(Reducers, FirstStateComesFromTheDescriptor) {
  EXPECT_EQ(store.state().preset, "Init");
  EXPECT_EQ(store.state().params.size(), 5u);
  // Built while the slot is empty, so it has no descriptor to take params from.
  DocumentStore empty;
  EXPECT_TRUE(empty.state().params.empty());
}

TEST_F(Reducers, RefusalTextsLeaveTheStateAsItWas) {
  // A copy, so it keeps the old values to compare with whatever the store holds later.
  const PluginState before = store.state();
  // The cases share one store, so a case that changed something would also spoil those after it.
  // In the first doc.apply case cutoff is valid and only zz is unknown, yet cutoff must not be set
  // either: the command applies whole or not at all.
  struct Case { const char* type; Json payload; std::string text; } cases[] = {
      {"param.set", Json{{"key", 5}, {"value", 1}}, refused("param.set", "param.set needs key")},
      {"param.set", Json{{"key", "zz"}, {"value", 1}}, refused("param.set", "unknown param zz")},
      {"param.set", Json{{"key", "mix"}, {"value", "1"}}, refused("param.set", "param.set needs a numeric value")},
      {"preset.load", Json{{"params", Json::object()}}, refused("preset.load", "preset.load needs name")},
      {"preset.load", Json{{"name", "n"}}, refused("preset.load", "preset.load params: invalid type: null, expected a map")},
      {"preset.load", Json{{"name", "n"}, {"params", {{"a", "x"}}}}, refused("preset.load", "preset.load params: invalid type: string \\\"x\\\", expected f64")},
      {"preset.load", Json{{"name", "n"}, {"params", Json::object()}, {"cables", 3}}, refused("preset.load", "preset.load cables: invalid type: integer `3`, expected a sequence")},
      {"preset.load", Json{{"name", "n"}, {"params", Json::object()}, {"ext", 3}}, refused("preset.load", "preset.load ext: invalid type: integer `3`, expected a map")},
      {"preset.name", Json::object(), refused("preset.name", "preset.name needs name")},
      {"state.replace", Json{{"state", 1}}, refused("state.replace", "state.replace: invalid type: integer `1`, expected struct PluginState")},
      {"cable.connect", Json{{"to", "x"}}, refused("cable.connect", "cable needs from")},
      {"cable.connect", Json{{"from", "x"}}, refused("cable.connect", "cable needs to")},
      {"cable.connect", Json{{"from", "vesk58:out"}, {"to", "x"}}, refused("cable.connect", "no such jacks: vesk58:out -> x")},
      {"cable.disconnect", Json{{"from", "vesk58:out"}, {"to", "vesk58:note"}}, refused("cable.disconnect", "vesk58:out -> vesk58:note is not patched")},
      {"doc.apply", Json{{"set", {{"cutoff", 1}, {"zz", 1}}}, {"doc", 1}}, refused("doc.apply", "unknown param zz")},
      {"doc.apply", Json{{"set", {{"cutoff", "x"}}}}, refused("doc.apply", "doc.apply: cutoff needs a number")},
      {"group", Json{{"ops", Json::array()}}, "UnknownCommandType(CommandType(\"group\"))"},
      {"param.set#undo", Json::object(), "UnknownCommandType(CommandType(\"param.set#undo\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.type, c.payload), c.text) << c.type;
    EXPECT_EQ(store.state(), before) << c.type;
  }
}

TEST_F(Reducers, RevertRefusalsAndTheNonReversibleRestore) {
  EXPECT_EQ(run("param.set", Json{{"key", "mix"}, {"value", 0.2}}), "");
  // A refused undo leaves the value the command had set, so mix still reads 0.2 on the next line.
  EXPECT_EQ(undo(), "reducer error: param.set has no prev to undo to");  // the payload carries no prev
  EXPECT_EQ(store.state().params.at("mix"), 0.2);
  EXPECT_EQ(run("preset.name", Json{{"name", "A"}}), "");
  EXPECT_EQ(undo(), "reducer error: preset.name has no prev");
  EXPECT_EQ(run("state.replace", Json{{"state", {{"params", Json::object()}, {"preset", "R"}}}}), "");
  EXPECT_EQ(store.state().preset, "R");
  EXPECT_EQ(store.state().params.at("cutoff"), 1000.0);  // params rebuilt from the defaults
  // The restore itself cannot be undone, and neither can the commands before it.
  EXPECT_EQ(undo(), "no command in undo stack");
}

TEST_F(Reducers, CablesKeepOnePatchPerPairAndRevertAtTheirIndex) {
  ASSERT_EQ(run("cable.connect", Json{{"from", "vesk58:out"}, {"to", "vesk58:note"}, {"c", 300}}), "");
  ASSERT_EQ(run("cable.connect", Json{{"from", "vesk58:out"}, {"to", "vesk58:voct"}, {"c", -1}}), "");
  ASSERT_EQ(run("cable.connect", Json{{"from", "vesk58:out"}, {"to", "vesk58:gate"}, {"c", 2.5}}), "");
  // c is held to 0..255, so 300 reads as 255 and -1 as 0. The fractional 2.5 is not rounded to 2
  // but reads as 0.
  EXPECT_EQ(store.state().cables[0].c, 255);
  EXPECT_EQ(store.state().cables[1].c, 0);
  EXPECT_EQ(store.state().cables[2].c, 0);
  EXPECT_EQ(run("cable.connect", Json{{"from", "vesk58:out"}, {"to", "vesk58:gate"}}),
            refused("cable.connect", "vesk58:out -> vesk58:gate is already patched"));
  // The list goes from note, voct, gate to voct, gate, and the undo inserts note at index 0 again.
  ASSERT_EQ(run("cable.disconnect", Json{{"from", "vesk58:out"}, {"to", "vesk58:note"}, {"c", 255}, {"index", 0}}), "");
  ASSERT_EQ(undo(), "");
  EXPECT_EQ(store.state().cables[0].to, "vesk58:note");
  // An index beyond the list, negative or fractional puts the cable back at the end.
  for (const Json& index : {Json(99), Json(-1), Json(1.5)}) {
    // The cable is found by its from and to, so a wrong index does not stop the disconnect; it
    // matters only to the undo. After the first round the list is voct, gate, note. Were 1.5 cut
    // to 1, note would come back between the other two, and were -1 held to 0 it would come back
    // first; either way gate would be last and the check would fail.
    ASSERT_EQ(run("cable.disconnect", Json{{"from", "vesk58:out"}, {"to", "vesk58:note"}, {"index", index}}), "");
    ASSERT_EQ(undo(), "");
    EXPECT_EQ(store.state().cables.back().to, "vesk58:note") << index;
  }
}

TEST_F(Reducers, PresetLoadKeepsCablesAndExtUnlessGivenAndDropsUnknownKeys) {
  ASSERT_EQ(run("cable.connect", Json{{"from", "vesk58:out"}, {"to", "vesk58:note"}}), "");
  ASSERT_EQ(run("doc.apply", Json{{"doc", {{"d", 1}}}}), "");
  // An unknown key in a preset is dropped while the rest loads, unlike param.set, which refuses
  // zz.
  ASSERT_EQ(run("preset.load", Json{{"name", "P"}, {"params", {{"cutoff", 50}, {"zz", 1}}}}), "");
  const PluginState& s = store.state();
  EXPECT_EQ(s.preset, "P");
  EXPECT_EQ(s.params.at("cutoff"), 50.0);
  EXPECT_EQ(s.params.at("gain"), 0.0);
  EXPECT_FALSE(s.params.contains("zz"));
  EXPECT_EQ(s.cables.size(), 1u);
  EXPECT_TRUE(s.ext.contains("doc"));
  // The three opening braces make cables a list holding one object. Its jack named bad does not
  // exist, so that cable is dropped without refusing the load. An empty ext counts as given and
  // replaces the old one.
  ASSERT_EQ(run("preset.load", Json{{"name", "Q"}, {"params", Json::object()}, {"cables", {{{"from", "vesk58:out"}, {"to", "bad"}}}}, {"ext", Json::object()}}), "");
  EXPECT_TRUE(store.state().cables.empty());
  EXPECT_TRUE(store.state().ext.empty());
}

// A group replays its ops in order and reverts them in reverse order, on a working copy: one op
// that cannot be replayed refuses the whole group with its text, and no ops change nothing.
TEST_F(Reducers, AGroupReplaysItsOpsInOrderAndRevertsThemInReverse) {
  const PluginState start = store.state();
  const Json connect = {{"type", "cable.connect"}, {"payload", {{"from", "vesk58:out"}, {"to", "vesk58:note"}}}};
  const Json connect2 = {{"type", "cable.connect"}, {"payload", {{"from", "vesk58:out"}, {"to", "vesk58:gate"}}}};
  const Json drop = {{"type", "cable.disconnect"}, {"payload", {{"from", "vesk58:out"}, {"to", "vesk58:note"}, {"index", 0}}}};
  // Calls command_replay directly, without a store or its history. The changes land in w, which
  // carries over from one call to the next.
  const auto replay = [&](PluginState& w, const Json& ops, ReplayDirection dir) {
    const Status s = command_replay(*d, HalfTables{}, w, "group", Json{{"ops", ops}}, dir);
    return s ? std::string() : s.error();
  };
  PluginState w = start;
  EXPECT_EQ(replay(w, Json::array(), ReplayDirection::Apply), "");
  EXPECT_EQ(w.cables, start.cables);
  // Connect, connect, take the first away: one cable; reverting in reverse puts the first back at its
  // place before it takes both away (in apply order the disconnect would find nothing to put back).
  const Json ops = Json::array({connect, connect2, drop});
  // Cables by target: note, then note and gate, then gate alone once index 0 is dropped.
  ASSERT_EQ(replay(w, ops, ReplayDirection::Apply), "");
  ASSERT_EQ(w.cables.size(), 1u);
  EXPECT_EQ(w.cables[0].to, "vesk58:gate");
  // Backwards from gate: the drop puts note back at 0, giving note and gate, then the second
  // connect is taken away, then the first, which leaves none.
  ASSERT_EQ(replay(w, ops, ReplayDirection::Revert), "");
  EXPECT_EQ(w.cables, start.cables);
  EXPECT_EQ(replay(w, Json::array({connect, Json{{"payload", Json::object()}}}), ReplayDirection::Apply), "group op needs a type");
  EXPECT_EQ(replay(w, Json::object(), ReplayDirection::Apply), "group needs ops");
  // The store accepts state.replace as a command, but replay does not know it.
  const Status unknown = command_replay(*d, HalfTables{}, w, "state.replace", Json::object(), ReplayDirection::Revert);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown command state.replace");
  // An op replayed backwards reads its prev: without one it refuses with its own text.
  const Json set = {{"type", "param.set"}, {"payload", {{"key", "mix"}, {"value", 0.5}}}};
  const Json name = {{"type", "preset.name"}, {"payload", {{"name", "N"}}}};
  // The value 0.5 is no substitute for a prev. The wording also differs from the store's own undo
  // text for the same gap.
  EXPECT_EQ(replay(w, Json::array({set}), ReplayDirection::Revert), "param.set needs a numeric prev");
  EXPECT_EQ(replay(w, Json::array({name}), ReplayDirection::Revert), "preset.name needs prev");
}

TEST(ReducerHelpers, PositionsAndChangedIndices) {
  const auto d = testing::test_descriptor();
  std::map<std::string, double> a = {{"cutoff", 1000.0}}, b = {{"cutoff", 1000.0 + 1e-9}, {"mix", 0.9}};
  // Both keys differ as doubles, yet one index comes back: a step of 1e-9 on 1000 is too small to
  // count as a change.
  EXPECT_EQ(changed_param_indices(*d, a, b), (std::vector<std::uint32_t>{4}));
  // A value of -200 gives position 0, not a negative one.
  EXPECT_EQ(host_param_position(d->params[1], -200), 0.0f);
  // The first cable of a pair wins, so c stays 1 and the one with 2 is dropped. The cable from x
  // goes because there is no such jack.
  EXPECT_EQ(cables_sanitize(*d, {{"vesk58:out", "vesk58:gate", 1}, {"vesk58:out", "vesk58:gate", 2}, {"x", "vesk58:gate", 0}}),
            (std::vector<Cable>{{"vesk58:out", "vesk58:gate", 1}}));
}

}  // namespace
}  // namespace vesk::host
