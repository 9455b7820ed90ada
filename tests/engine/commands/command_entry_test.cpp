// The engine's command entry: byte-exact outcomes and refusals on the product's engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"

namespace vesk::engine {
namespace {

// A new engine starts its command counter, sequence numbers and change count from the beginning,
// which the byte-exact texts below rely on.
Engine fresh() { return engine_from_embedded_documents().value(); }

// Text that cannot be read comes back with an "error: " prefix. A refused command is not an error
// here: it returns ordinary JSON whose result is "rejected".
std::string run(Engine& e, std::string_view text, const state::Participant& who = host_participant()) {
  Result<std::string> r = apply_command_json(e, text, who);
  return r ? *r : "error: " + r.error();
}

// The state of an engine that has changed nothing. A refusal that ends in this text, with changes
// at 0, left no trace.
constexpr std::string_view kEmpty = R"({"controls":{},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":0})";

// The cases share one engine and must run in this order: ids end in 1 to 8, seq runs from 0 to 7,
// and each expected state includes what the earlier commands left behind.
TEST(ApplyCommandJson, EachCommandByteExact) {
  Engine e = fresh();
  struct Case {
    std::string_view request;
    std::string expected;
  };
  // The first ten characters of an id hold the time in base 32: 1000 = 31 * 32 + 8 gives "Z8", and
  // a request without ts gives zeros. A value of 99 is held to 6.0 while `asked` keeps the 99, and
  // `previous` keeps the value being replaced. A sealed step stays as sent; the state fills in
  // accent, slide and value.
  const Case cases[] = {
      {R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":1.7},"ts":1000})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000Z80000000000000001","type_":"panel.set","participant":{"kind":"User","id":"host"},"ts":1000,"reversible":true,"caused_by":null,"payload":{"asked":1.7,"key":"a_osc1_wave","previous":6.0,"value":1.7}},"seq":0},"state":{"controls":{"a_osc1_wave":1.7},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":1}})"},
      {R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":99},"ts":1000})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000Z80000000000000002","type_":"panel.set","participant":{"kind":"User","id":"host"},"ts":1000,"reversible":true,"caused_by":null,"payload":{"asked":99.0,"key":"a_osc1_wave","previous":1.7,"value":6.0}},"seq":1},"state":{"controls":{"a_osc1_wave":6.0},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":2}})"},
      {R"({"type":"note.on","payload":{"note":60,"velocity":1.0}})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000000000000000000003","type_":"note.on","participant":{"kind":"User","id":"host"},"ts":0,"reversible":false,"caused_by":null,"payload":{"note":60,"velocity":1.0}},"seq":2},"state":{"controls":{"a_osc1_wave":6.0},"patches":[],"held":{"60":1.0},"sequence":[],"vintage":null,"changes":3}})"},
      {R"({"type":"note.off","payload":{"note":60}})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000000000000000000004","type_":"note.off","participant":{"kind":"User","id":"host"},"ts":0,"reversible":false,"caused_by":null,"payload":{"note":60}},"seq":3},"state":{"controls":{"a_osc1_wave":6.0},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":4}})"},
      {R"({"type":"sequence.set","payload":{"steps":[{"note":48}]}})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000000000000000000005","type_":"sequence.set","participant":{"kind":"User","id":"host"},"ts":0,"reversible":true,"caused_by":null,"payload":{"previous":[],"steps":[{"note":48}]}},"seq":4},"state":{"controls":{"a_osc1_wave":6.0},"patches":[],"held":{},"sequence":[{"note":48.0,"accent":false,"slide":false,"value":1.0}],"vintage":null,"changes":5}})"},
      {R"({"type":"patch.connect","payload":{"from":"a","to":"b"}})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000000000000000000006","type_":"patch.connect","participant":{"kind":"User","id":"host"},"ts":0,"reversible":true,"caused_by":null,"payload":{"from":"a","to":"b"}},"seq":5},"state":{"controls":{"a_osc1_wave":6.0},"patches":[["a","b"]],"held":{},"sequence":[{"note":48.0,"accent":false,"slide":false,"value":1.0}],"vintage":null,"changes":6}})"},
      {R"({"type":"patch.disconnect","payload":{"from":"a","to":"b"}})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000000000000000000007","type_":"patch.disconnect","participant":{"kind":"User","id":"host"},"ts":0,"reversible":true,"caused_by":null,"payload":{"from":"a","to":"b"}},"seq":6},"state":{"controls":{"a_osc1_wave":6.0},"patches":[],"held":{},"sequence":[{"note":48.0,"accent":false,"slide":false,"value":1.0}],"vintage":null,"changes":7}})"},
      {R"({"type":"vintage.set","payload":{"years":10}})",
       R"({"result":"applied","sealed":{"command":{"id":"00000000000000000000000008","type_":"vintage.set","participant":{"kind":"User","id":"host"},"ts":0,"reversible":true,"caused_by":null,"payload":{"previous":null,"years":10}},"seq":7},"state":{"controls":{"a_osc1_wave":6.0},"patches":[],"held":{},"sequence":[{"note":48.0,"accent":false,"slide":false,"value":1.0}],"vintage":{"years":10.0,"hours":0.0,"climate":"","seed":0},"changes":8}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(e, c.request), c.expected) << c.request;
}

// Refusals arise at two stages. Those found while preparing the payload are plain sentences, while
// an unknown type or a note the reducer turns down carries the store's structured error text.
TEST(ApplyCommandJson, RefusalsCarryTheirTexts) {
  struct Case {
    std::string_view request;
    std::string_view reason;
  };
  // An array payload for panel.set has no key and is refused as such. Neither null nor the string
  // "1" is converted to a number.
  const Case cases[] = {
      {R"({"type":"panel.set","payload":{"value":1}})", "panel.set needs a key"},
      {R"({"type":"panel.set","payload":[1]})", "panel.set needs a key"},
      {R"({"type":"panel.set","payload":{"key":"cutoff","value":1}})", "the engine publishes no control cutoff for this circuit"},
      {R"({"type":"panel.set","payload":{"key":"tuning","value":1}})", "the engine publishes no control tuning for this circuit"},
      {R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":null}})", "panel.set needs a finite value"},
      {R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":"1"}})", "panel.set needs a finite value"},
      {R"({"type":"sequence.set","payload":[1,2]})", "sequence.set's payload is not an object"},
      {R"({"type":"vintage.set","payload":3})", "vintage.set's payload is not an object"},
      {R"({"type":"sequence.set","payload":{"steps":[{"note":48},{"note":60,"note":61}]}})",
       "the payload's steps are not a pattern: duplicate field `note`"},
      {R"({"type":"note.on","payload":{"note":200}})",
       R"(ReducerRefused { type_: CommandType("note.on"), reason: "reducer failed: note 200 is not a MIDI note number" })"},
      {R"({"type":"knob.twist","payload":{}})", R"(UnknownCommandType(CommandType("knob.twist")))"},
  };
  for (const Case& c : cases) {
    // Each case gets its own engine, so the state in the answer can be compared with the empty
    // one.
    Engine e = fresh();
    // The reason passes through the JSON writer because some reasons contain quotes, as in
    // CommandType("note.on"), which appear escaped in the answer.
    const std::string expected =
        R"({"result":"rejected","reason":)" + nlohmann::json(std::string(c.reason)).dump() + R"(,"state":)" + std::string(kEmpty) + "}";
    EXPECT_EQ(run(e, c.request), expected) << c.request;
  }
}

// A field given twice in a step is refused, as the step's reader refuses it; a payload key given twice
// keeps its last value, and what its earlier value held goes with it.
TEST(ApplyCommandJson, ARepeatedStepFieldIsRefusedARepeatedPayloadKeyTakesItsLastValue) {
  Engine e = fresh();
  const std::string refused = run(e, R"({"type":"sequence.set","payload":{"steps":[{"note":60,"accent":true,"accent":false}]}})");
  EXPECT_NE(refused.find(R"("reason":"the payload's steps are not a pattern: duplicate field `accent`")"), std::string::npos)
      << refused;
  EXPECT_TRUE(e.instance.store.store.state().sequence.empty());
  // The first `steps` repeats `note` and would be refused by itself, but the second replaces it
  // before the steps are read. The repeated `bogus` is accepted because a step has no such field.
  const std::string applied =
      run(e, R"({"type":"sequence.set","payload":{"steps":[{"note":1,"note":2}],"steps":[{"note":48,"bogus":1,"bogus":2}]}})");
  EXPECT_TRUE(applied.starts_with(R"({"result":"applied")")) << applied;
  EXPECT_EQ(e.instance.store.store.state().sequence, (std::vector<StoredStep>{{48.0, false, false, 1.0}}));
}

TEST(ApplyCommandJson, UnreadableTextIsAnError) {
  Engine e = fresh();
  // The first 36 characters are exactly the fixed part of the message; what follows is the
  // parser's own detail and is not pinned.
  EXPECT_EQ(run(e, "not json").substr(0, 36), "error: the command is not valid JSON");
  // An empty array is valid JSON but supplies none of the request's seven fields, so it fails on
  // its length.
  EXPECT_EQ(run(e, "[]"), "error: the command is not valid JSON: invalid length 0, expected struct CommandRequest with 7 elements at line 1 column 2");
  EXPECT_TRUE(run(e, R"({"payload":1})").starts_with("error: the command is not valid JSON: missing field `type`"));
}

// A request cannot claim to be a person or an agent: the caller says who sends it.
TEST(ApplyCommandJson, TheCallerSetsTheParticipant) {
  Engine e = fresh();
  // The text claims to come from a user, but the caller passes an agent, so the command waits for
  // confirmation instead of being applied.
  const std::string out = run(e, R"({"type":"vintage.set","payload":{"years":1},"participant":{"kind":"User","id":"me"}})",
                                state::Participant{state::ParticipantKind::Ai, "agent"});
  EXPECT_TRUE(out.starts_with(R"({"result":"awaiting_confirmation")")) << out;
  EXPECT_NE(out.find(R"("reason":"vintage.set requires a human and the terminal agent is driven; a hand must confirm it")"),
            std::string::npos);
  // The command held back is kept in the pending list, and it is the only one there.
  EXPECT_EQ(e.instance.store.pending.size(), 1u);
  // The other direction: a text that claims to come from an agent is sealed under the host the
  // caller passed.
  const std::string host = run(e, R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":1},"participant":{"kind":"Ai","id":"x"}})");
  EXPECT_NE(host.find(R"("participant":{"kind":"User","id":"host"})"), std::string::npos) << host;
}

TEST(ApplyCommandJson, HeldBackCommandsAreBounded) {
  Engine e = fresh();
  const state::Participant agent{state::ParticipantKind::Ai, "agent"};
  // 200 requests have to be more than the bound, or at least equal to it, for the equality below
  // to hold. Raise the count if the bound grows past it.
  for (int i = 0; i < 200; ++i) (void)run(e, R"({"type":"vintage.set","payload":{"years":1}})", agent);
  EXPECT_EQ(e.instance.store.pending.size(), e.instance.store.bounds.pending);
}

TEST(ApplyStateCommand, IdFromTsAndCounterWhenNotAUlid) {
  Engine e = fresh();
  // The id uses the count after this command, so a count of 4 gives 5 in the expected id.
  e.instance.store.command_count = 4;
  CommandRequest r;
  r.type = "note.on";
  r.payload = nlohmann::json::parse(R"({"note":60})");
  r.id = "not-a-ulid";
  r.ts = 1000;
  const CommandOutcome o = apply_state_command(e.instance.store, r);
  // std::get throws if the outcome is of another kind, which fails the test. The reference points
  // into o, so o has to outlive it.
  const auto& applied = std::get<AppliedOutcome>(o);
  EXPECT_EQ(applied.sealed.command.id, ulid_from_parts(1000, 0, 5));
  // A request that names no participant is credited to the user "hand", whereas the JSON entry in
  // these tests passes "host".
  EXPECT_EQ(applied.sealed.command.participant, (state::Participant{state::ParticipantKind::User, "hand"}));
  EXPECT_FALSE(applied.sealed.command.reversible);
}

// A patch takes at most as many cords as a layout joins; a cord it holds is still taken (a change
// that changes nothing), and a disconnect makes room again.
TEST(ApplyCommandJson, APatchHoldsAtMostItsCordBound) {
  Engine e = fresh();
  // Each i names a different source into the same destination, so each call asks for a distinct
  // cord.
  const auto connect = [&](int i) {
    return run(e, R"({"type":"patch.connect","payload":{"from":"o)" + std::to_string(i) + R"(","to":"i"}})");
  };
  // Cords o0 to o1023 fill the patch, which makes o1024 the first one too many.
  for (int i = 0; i < 1024; ++i) ASSERT_NE(connect(i).find(R"("result":"applied")"), std::string::npos) << i;
  const std::string refused = connect(1024);
  EXPECT_NE(refused.find(R"("reason":"a patch holds at most 1024 cords")"), std::string::npos) << refused.substr(0, 200);
  EXPECT_EQ(e.instance.store.store.state().patches.size(), 1024u);
  // The count is copied before the repeat. Connecting o5 again leaves 1024 cords but still adds
  // one to changes, as an applied command does.
  const std::uint64_t changes = e.instance.store.store.state().changes;
  const std::string again = connect(5);
  EXPECT_NE(again.find(R"("result":"applied")"), std::string::npos) << again.substr(0, 200);
  EXPECT_EQ(e.instance.store.store.state().patches.size(), 1024u);
  EXPECT_EQ(e.instance.store.store.state().changes, changes + 1);
  (void)run(e, R"({"type":"patch.disconnect","payload":{"from":"o0","to":"i"}})");
  // The cord refused above is accepted once o0 is gone, so the bound looks at the cords held now
  // and not at how many were ever connected.
  EXPECT_NE(connect(1024).find(R"("result":"applied")"), std::string::npos);
}

// A host automating for hours keeps the store's memory within its bounds.
TEST(ApplyCommandJson, StoreStaysBounded) {
  Engine e = fresh();
  // i % 7 stays within 0 to 6, so consecutive commands differ and none is cut to the control's
  // upper limit of 6.
  for (int i = 0; i < 20000; ++i)
    (void)run(e, R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":)" + std::to_string(i % 7) + "}}");
  const EngineStore& es = e.instance.store;
  EXPECT_LE(es.store.journal().size(), es.bounds.journal);
  EXPECT_LE(es.store.undo_stack().size(), es.bounds.stacks);
  // The journal and the undo stack drop old entries, but the ledger has counted each of the 20,000
  // commands, so wear does not shrink when history is evicted.
  EXPECT_EQ(es.ledger.folded, 20000u);
  EXPECT_EQ(es.ledger.panel_key_counts.at("a_osc1_wave"), 20000u);
}

}  // namespace
}  // namespace vesk::engine
