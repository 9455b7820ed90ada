/*
 * Runs each reducer's apply and revert on a filled state and compares the whole state afterwards.
 * Every table row goes through run_cases, which parses the payload, picks the reducer by command
 * type and checks either the expected change or the exact refusal. An accepted call must raise the
 * change counter by one, even when nothing else differs, and a refused call must leave the state
 * as it was.
 */
#include "engine/state_sync/engine_reducers.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace vesk::engine {
namespace {

using nlohmann::json;

// A state with something in every member, so that a refused call has something to disturb.
StateSnapshot populated() {
  // Cases refer to these values directly: the patch from a to b, the held note 60 and the cutoff
  // control. Changing one of them changes what several rows below expect.
  StateSnapshot s;
  s.controls = {{"cutoff", 0.75}, {"drive", 0.1}};
  s.patches = {{"a", "b"}, {"lfo:out", "vco:fm"}};
  s.held = {{60, 0.5}};
  s.sequence = {{48.0, false, false, 1.0}, {50.0, true, false, 0.0}};
  s.vintage = Vintage{20.0, 100.0, "humid", 9, {{"cutoff", {1.1, 0.0}}}};
  s.changes = 5;
  return s;
}

// Type names not listed here get the vintage reducer, so a test for a new command type needs its
// own line first.
std::unique_ptr<SnapshotReducer> reducer_for(const std::string& type) {
  if (type == "panel.set") return make_panel_reducer();
  if (type == "sequence.set") return make_sequence_reducer();
  if (type == "patch.connect") return make_patch_reducer(true);
  if (type == "patch.disconnect") return make_patch_reducer(false);
  if (type == "note.on") return make_note_reducer(true);
  if (type == "note.off") return make_note_reducer(false);
  return make_vintage_reducer();
}

// A row gives either a change or an error. Rows that expect a refusal pass an empty function as
// the change, which must not be called.
struct Case {
  const char* type;
  bool revert;
  const char* payload;
  // The change expected on the populated state (besides one more change), or the refusal.
  std::function<void(StateSnapshot&)> change;
  const char* error = nullptr;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string label = std::string(c.type) + (c.revert ? " revert " : " apply ") + c.payload;
    // The state is built anew for each row, so rows do not depend on their order.
    StateSnapshot state = populated();
    state::SealedCommand command;
    command.command.type = c.type;
    command.command.payload = json::parse(c.payload);
    auto reducer = reducer_for(c.type);
    const Status s = c.revert ? reducer->revert(state, command) : reducer->apply(state, command);
    if (c.error) {
      ASSERT_FALSE(s.has_value()) << label;
      EXPECT_EQ(s.error(), c.error) << label;
      EXPECT_EQ(state, populated()) << label << ": a refused call changed the state";
    } else {
      ASSERT_TRUE(s.has_value()) << label << ": " << s.error();
      // The expected state is made from the same starting point by applying the row's change and
      // then counting it, so a side effect on any other member fails the comparison.
      StateSnapshot expected = populated();
      c.change(expected);
      ++expected.changes;
      EXPECT_EQ(state, expected) << label;
    }
  }
}

// For calls that are accepted without altering anything but the change counter.
const auto kNothing = [](StateSnapshot&) {};

// A revert without a previous value, or with null, removes the control, since it did not exist
// before; removing an absent one is accepted. The value must be a JSON number: the text "0.5" is
// refused, while the integer -3 is stored as -3.0.
TEST(EngineReducers, PanelReducer_StoresValuesAndRevertsToPrevious) {
  run_cases({
      {"panel.set", false, R"({"key":"cutoff","value":0.25})", [](StateSnapshot& s) { s.controls["cutoff"] = 0.25; }},
      {"panel.set", false, R"({"key":"new","value":-3})", [](StateSnapshot& s) { s.controls["new"] = -3.0; }},
      {"panel.set", false, R"({"key":"cutoff","value":"0.5"})", {}, "the payload carries no finite number value"},
      {"panel.set", false, R"({"key":"cutoff"})", {}, "the payload carries no finite number value"},
      {"panel.set", false, R"({"key":7,"value":1})", {}, "the payload carries no key"},
      {"panel.set", false, R"([1,2])", {}, "the payload carries no key"},
      {"panel.set", true, R"({"key":"cutoff","previous":0.5})", [](StateSnapshot& s) { s.controls["cutoff"] = 0.5; }},
      {"panel.set", true, R"({"key":"cutoff"})", [](StateSnapshot& s) { s.controls.erase("cutoff"); }},
      {"panel.set", true, R"({"key":"absent","previous":null})", kNothing},
      {"panel.set", true, R"({"previous":1})", {}, "the payload carries no key"},
  });
}

// A step may be an object, where missing members take defaults, or an array of all four members,
// so {"note":60} becomes 60, false, false, 1. On revert a missing previous pattern clears the
// sequence, but an explicit null is refused, unlike the panel and vintage commands.
TEST(EngineReducers, SequenceReducer_ReplacesTheSequence) {
  run_cases({
      {"sequence.set", false, R"({"steps":[]})", [](StateSnapshot& s) { s.sequence.clear(); }},
      {"sequence.set", false, R"({"steps":[{"note":60},[62,true,true,0.5]]})",
       [](StateSnapshot& s) { s.sequence = {{60.0, false, false, 1.0}, {62.0, true, true, 0.5}}; }},
      {"sequence.set", false, R"({})", {},
       "the payload's steps are not a pattern: invalid type: null, expected a sequence"},
      {"sequence.set", false, R"({"steps":[{"note":"x"}]})", {},
       "the payload's steps are not a pattern: invalid type: string \"x\", expected f64"},
      {"sequence.set", true, R"({})", [](StateSnapshot& s) { s.sequence.clear(); }},
      {"sequence.set", true, R"({"previous":[{"note":1}]})",
       [](StateSnapshot& s) { s.sequence = {{1.0, false, false, 1.0}}; }},
      {"sequence.set", true, R"({"previous":null})", {},
       "the payload's previous pattern is not a pattern: invalid type: null, expected a sequence"},
  });
}

// Direction matters: the state has a patch from a to b, so disconnecting b from a is refused.
// Reverting a connect is more lenient than a disconnect and accepts that the patch is already
// gone.
TEST(EngineReducers, PatchReducer_ConnectsDisconnectsAndReverts) {
  run_cases({
      {"patch.connect", false, R"({"from":"x","to":"y"})", [](StateSnapshot& s) { s.patches.insert({"x", "y"}); }},
      {"patch.connect", false, R"({"from":"a","to":"b"})", kNothing},  // already there: still a change
      {"patch.connect", false, R"({"to":"b"})", {}, "the payload carries no from"},
      {"patch.connect", false, R"({"from":"a","to":1})", {}, "the payload carries no to"},
      {"patch.disconnect", false, R"({"from":"a","to":"b"})", [](StateSnapshot& s) { s.patches.erase({"a", "b"}); }},
      {"patch.disconnect", false, R"({"from":"b","to":"a"})", {}, "there is no patch from b to a to disconnect"},
      {"patch.connect", true, R"({"from":"a","to":"b"})", [](StateSnapshot& s) { s.patches.erase({"a", "b"}); }},
      {"patch.connect", true, R"({"from":"gone","to":"b"})", kNothing},
      {"patch.disconnect", true, R"({"from":"p","to":"q"})", [](StateSnapshot& s) { s.patches.insert({"p", "q"}); }},
  });
}

TEST(EngineReducers, NoteReducer_HoldsAndReleasesRoundedNotes) {
  run_cases({
      {"note.on", false, R"({"note":60,"velocity":1.7})", [](StateSnapshot& s) { s.held[60] = 1.0; }},
      {"note.on", false, R"({"note":61,"velocity":"loud"})", [](StateSnapshot& s) { s.held[61] = 1.0; }},
      {"note.on", false, R"({"note":62,"velocity":-0.5})", [](StateSnapshot& s) { s.held[62] = 0.0; }},
      {"note.on", false, R"({"note":63,"velocity":0.25})", [](StateSnapshot& s) { s.held[63] = 0.25; }},
      {"note.on", false, R"({"note":127.4})", [](StateSnapshot& s) { s.held[127] = 1.0; }},
      {"note.on", false, R"({"note":60.5})", [](StateSnapshot& s) { s.held[61] = 1.0; }},
      {"note.on", false, R"({"note":-0.4})", [](StateSnapshot& s) { s.held[0] = 1.0; }},
      {"note.on", false, R"({"note":-1})", {}, "note -1 is not a MIDI note number"},
      {"note.on", false, R"({"note":127.5})", {}, "note 127.5 is not a MIDI note number"},
      {"note.on", false, R"({"note":128.5})", {}, "note 128.5 is not a MIDI note number"},
      {"note.on", false, R"({"note":200})", {}, "note 200 is not a MIDI note number"},
      {"note.on", false, R"({"note":"60"})", {}, "the payload carries no finite number note"},
      {"note.off", false, R"({"note":60})", [](StateSnapshot& s) { s.held.erase(60); }},
      {"note.off", false, R"({"note":61})", kNothing},
      {"note.on", true, R"({"note":60})", {}, "a note is not reversible: it was played"},
      {"note.off", true, R"({"note":60})", {}, "a note is not reversible: it was played"},
  });
}

// The new vintage replaces the old one whole, so the humid climate and the 100 hours do not carry
// over. Optional members of the wrong type fall back to their defaults, but a bad trim refuses the
// command. A trim that changes nothing, such as scale 1 with no offset, is not stored. With two
// bad trims the message names "a", because the object is walked in key order.
TEST(EngineReducers, VintageReducer_ChecksTrimsAndReplacesTheVintage) {
  // The inner function keeps its own copy of the vintage, since it runs long after the parameter
  // is gone.
  const auto set = [](Vintage v) { return [v](StateSnapshot& s) { s.vintage = v; }; };
  run_cases({
      {"vintage.set", false, R"({"years":10,"trims":{"cutoff":{"scale":1}}})", set({10.0, 0.0, "", 0, {}})},
      {"vintage.set", false, R"({"years":10,"trims":{"cutoff":{"scale":1.5,"offset":-0.5}}})",
       set({10.0, 0.0, "", 0, {{"cutoff", {1.5, -0.5}}}})},
      {"vintage.set", false, R"({"years":10,"trims":{}})", set({10.0, 0.0, "", 0, {}})},
      {"vintage.set", false, R"({"years":10,"trims":{"cutoff":5}})", set({10.0, 0.0, "", 0, {}})},
      {"vintage.set", false, R"({"years":0,"hours":-2,"climate":"dry","seed":3})", set({0.0, -2.0, "dry", 3, {}})},
      {"vintage.set", false, R"({"years":1,"hours":"x","climate":4,"seed":3.0})", set({1.0, 0.0, "", 0, {}})},
      {"vintage.set", false, R"({"years":1,"seed":-3})", set({1.0, 0.0, "", 0, {}})},
      {"vintage.set", false, R"({"years":1,"seed":18446744073709551615})",
       set({1.0, 0.0, "", 18446744073709551615ull, {}})},
      {"vintage.set", false, R"({"years":10,"trims":{"cutoff":{"scale":2.5}}})", {},
       "the trim on cutoff is outside what a trimmer reaches: scale 0.1 to 2, offset within \u00B10.5"},
      {"vintage.set", false, R"({"years":10,"trims":{"res":{"offset":0.6}}})", {},
       "the trim on res is outside what a trimmer reaches: scale 0.1 to 2, offset within \u00B10.5"},
      {"vintage.set", false, R"({"years":10,"trims":{"b":{"scale":9},"a":{"scale":0.05}}})", {},
       "the trim on a is outside what a trimmer reaches: scale 0.1 to 2, offset within \u00B10.5"},
      {"vintage.set", false, R"({"years":10,"trims":[1]})", {}, "trims is not an object of {control: {scale, offset}}"},
      {"vintage.set", false, R"({"years":10,"trims":null})", {}, "trims is not an object of {control: {scale, offset}}"},
      {"vintage.set", false, R"({"years":-1})", {}, "the instrument cannot be younger than new"},
      {"vintage.set", false, R"({"hours":3})", {}, "the payload carries no finite number years"},
      {"vintage.set", true, R"({"previous":null})", [](StateSnapshot& s) { s.vintage.reset(); }},
      {"vintage.set", true, R"({})", [](StateSnapshot& s) { s.vintage.reset(); }},
      {"vintage.set", true, R"({"previous":{"years":3}})", set({3.0, 0.0, "", 0, {}})},
      {"vintage.set", true, R"({"previous":"x"})", {},
       "the payload's previous vintage is not one: invalid type: string \"x\", expected struct Vintage"},
  });
}

TEST(EngineReducers, VintageReducer_RefusesATrimThatIsNotANumber) {
  // Only a value built in code can hold a non-finite number.
  StateSnapshot state = populated();
  state::SealedCommand command;
  // The payload is built by hand because JSON text has no way to write NaN, so run_cases cannot
  // express this row. NaN compares false with any limit, which is why a plain range test would not
  // catch it and the refusal has its own message.
  command.command.payload = {{"years", 1}, {"trims", {{"cutoff", {{"scale", std::nan("")}}}}}};
  const Status s = make_vintage_reducer()->apply(state, command);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "the trim on cutoff is not a number");
  EXPECT_EQ(state, populated());
}

}  // namespace
}  // namespace vesk::engine
