// The generic store over the engine's state: the engine's seven command types with their reducers,
// run through dispatch, undo, redo, compaction and a bounded journal.

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "base/ids.h"
#include "engine/state_sync/command_outcome.h"
#include "engine/state_sync/engine_reducers.h"
#include "state/command_json.h"

namespace vesk::engine {
namespace {

using nlohmann::json;
using state::Applied;
using state::AwaitingConfirmation;
using state::Command;
using state::ParticipantKind;
using state::Rejected;
using state::SealedCommand;

// The engine's command types: (type, reversible, needs a person).
void register_engine_commands(SnapshotStore& store) {
  // vintage.set is the one type that waits for a person. The two note types are the ones marked
  // not reversible, so they are journalled but stay off the undo stack.
  const state::CommandSpec specs[] = {
      {"panel.set", true, false},     {"sequence.set", true, false}, {"patch.connect", true, false},
      {"patch.disconnect", true, false}, {"note.on", false, false},  {"note.off", false, false},
      {"vintage.set", true, true},
  };
  for (const auto& spec : specs) store.register_command(spec);
  register_engine_reducers(store);
}

// Builds a command with a fixed time and id. Commands made without n all share one id, with time
// 1000 and low bits 1. Its text starts with 00000000Z8 for the time (31 * 32 + 8, with Z as 31)
// and ends in fifteen zeros and a 1.
Command command(std::string type, json payload, ParticipantKind kind = ParticipantKind::User,
                std::string who = "host", std::uint64_t n = 1) {
  Command c;
  c.type = std::move(type);
  c.payload = std::move(payload);
  c.participant = {kind, std::move(who)};
  c.ts = 1000;
  c.id = ulid_from_parts(1000, 0, n);
  // Set for notes too, yet notes do not reach the undo stack: the store goes by the registered
  // type and not by this flag.
  c.reversible = true;
  return c;
}

class SnapshotStoreTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts with an empty state and
  // numbering from 0.
  SnapshotStoreTest() { register_engine_commands(store); }

  // Dispatches a command that must be applied. On another outcome it records a failure and returns
  // a blank sealed command, so the test runs on instead of reading through a null pointer.
  SealedCommand apply(Command c) {
    state::StoreOutcome out = store.dispatch(std::move(c));
    auto* a = std::get_if<Applied>(&out);
    EXPECT_NE(a, nullptr);
    return a ? a->sealed : SealedCommand{};
  }

  SnapshotStore store;
};

TEST_F(SnapshotStoreTest, SnapshotStore_PanelSetUndoRedoGivesExactRecordsAndOutcome) {
  // Nothing was stored under cutoff before, so the 0.5 that undo brings back can only come from
  // the payload's previous.
  const SealedCommand set =
      apply(command("panel.set", {{"key", "cutoff"}, {"value", 0.25}, {"asked", 0.25}, {"previous", 0.5}}));
  std::string text;
  serialize_command_outcome(AppliedOutcome{set, store.state()}, text);
  // The record's own fields come in a fixed order, while the payload's keys come sorted, whatever
  // order they were given in, because a json object keeps its keys in a sorted map.
  EXPECT_EQ(text,
            R"({"result":"applied","sealed":{"command":{"id":"00000000Z80000000000000001","type_":"panel.set",)"
            R"("participant":{"kind":"User","id":"host"},"ts":1000,"reversible":true,"caused_by":null,)"
            R"("payload":{"asked":0.25,"key":"cutoff","previous":0.5,"value":0.25}},"seq":0},)"
            R"("state":{"controls":{"cutoff":0.25},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":1}})");

  ASSERT_TRUE(store.step_back().has_value());
  EXPECT_EQ(store.state().controls.at("cutoff"), 0.5);
  ASSERT_TRUE(store.step_forward().has_value());
  EXPECT_EQ(store.state().controls.at("cutoff"), 0.25);
  // Undo and redo are changes as well: the command, its undo and its redo make three, so the count
  // does not go back.
  EXPECT_EQ(store.state().changes, 3u);

  ASSERT_EQ(store.journal().size(), 3u);
  // In the id expected below, the first 1 is the command's own low bits, the shifted one is the
  // journal's length when the undo was made, and the last 1 marks an undo. The two unshifted ones
  // cancel, which leaves 1 << 40.
  std::string undo_text;
  state::serialize_sealed_command(store.journal()[1], undo_text);
  // The record's id: the command's ts as time, its random bits ^ (1 << 40) ^ 1.
  EXPECT_EQ(undo_text,
            R"({"command":{"id":")" + ulid_text(ulid_from_parts(1000, 0, 1 ^ (std::uint64_t{1} << 40) ^ 1)) +
                R"(","type_":"panel.set#undo","participant":{"kind":"User","id":"host"},"ts":1000,)"
                R"("reversible":false,"caused_by":"00000000Z80000000000000001",)"
                R"("payload":{"_yoln_journal":{"of":"00000000Z80000000000000001","op":"undo"}}},"seq":1})");
  EXPECT_EQ(store.journal()[2].command.type, "panel.set#redo");
  EXPECT_EQ(store.journal()[2].seq, 2u);
  // Redo puts back the first sealed command itself, still with seq 0, and not the redo record, so
  // it can be undone again.
  ASSERT_EQ(store.undo_stack().size(), 1u);
  EXPECT_EQ(store.undo_stack().back(), set);
}

TEST_F(SnapshotStoreTest, SnapshotStore_NotesNeverStackAndLeaveRedoAlone) {
  apply(command("patch.connect", {{"from", "vco:out"}, {"to", "vcf:in"}}));
  ASSERT_TRUE(store.step_back().has_value());
  apply(command("note.on", {{"note", 60}}));
  apply(command("note.off", {{"note", 60}}));
  // A new reversible command would have cleared the redo stack here; the two notes leave the
  // undone patch on it.
  EXPECT_EQ(store.redo_stack().size(), 1u);
  EXPECT_TRUE(store.undo_stack().empty());
  ASSERT_TRUE(store.step_forward().has_value());
  EXPECT_EQ(store.state().patches.count({"vco:out", "vcf:in"}), 1u);
  EXPECT_TRUE(store.state().held.empty());
}

TEST_F(SnapshotStoreTest, SnapshotStore_VintageFromAnAiIsHeldBackNeverApplied) {
  const Command asked = command("vintage.set", {{"years", 30}, {"previous", nullptr}}, ParticipantKind::Ai, "agent");
  const state::StoreOutcome out = store.dispatch(asked);
  const auto* held = std::get_if<AwaitingConfirmation>(&out);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->command, asked);
  EXPECT_EQ(store.state(), StateSnapshot{});
  EXPECT_TRUE(store.journal().empty());

  // A person's vintage is applied and undone back to no vintage; an Ai's panel.set is applied.
  apply(command("vintage.set", {{"years", 30}, {"previous", nullptr}}));
  EXPECT_EQ(store.state().vintage->years, 30.0);
  ASSERT_TRUE(store.step_back().has_value());
  EXPECT_FALSE(store.state().vintage.has_value());
  // The person's vintage.set took 0 and its undo 1, so 2 here shows that the held-back command
  // used no number.
  EXPECT_EQ(apply(command("panel.set", {{"key", "a"}, {"value", 1}}, ParticipantKind::Ai, "agent")).seq, 2u);
}

TEST_F(SnapshotStoreTest, SnapshotStore_ARefusedNoteTakesANumberAndChangesNothing) {
  apply(command("panel.set", {{"key", "a"}, {"value", 1}}));
  const StateSnapshot before = store.state();
  const state::StoreOutcome out = store.dispatch(command("note.on", {{"note", 200}}));
  const auto* r = std::get_if<Rejected>(&out);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error.debug_form(),
            R"(ReducerRefused { type_: CommandType("note.on"), reason: "reducer failed: note 200 is not a MIDI note number" })");
  EXPECT_EQ(store.state(), before);
  EXPECT_EQ(store.journal().size(), 1u);
  // panel.set had 0 and the refused note used 1, so the journal's numbers may have gaps.
  EXPECT_EQ(apply(command("note.on", {{"note", 60}})).seq, 2u);

  const state::StoreOutcome unknown = store.dispatch(command("panel.get", nullptr));
  EXPECT_EQ(std::get<Rejected>(unknown).error.debug_form(), R"(UnknownCommandType(CommandType("panel.get")))");
}

TEST_F(SnapshotStoreTest, SnapshotStore_CompactionReplacesHistoryAndKeepsTheState) {
  apply(command("panel.set", {{"key", "a"}, {"value", 1}}));
  apply(command("sequence.set", {{"steps", json::array({{{"note", 60}}})}}));
  ASSERT_TRUE(store.step_back().has_value());
  const StateSnapshot before = store.state();
  // The compacted entry keeps the last number in the journal: the two commands and the undo took
  // 0, 1 and 2. Numbering then goes on at 3.
  const Result<std::uint64_t> kept = store.compact(command("state.replace", {{"state", nullptr}}));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, 2u);
  EXPECT_EQ(store.journal().size(), 1u);
  EXPECT_TRUE(store.undo_stack().empty());
  EXPECT_TRUE(store.redo_stack().empty());
  EXPECT_EQ(store.state(), before);
  EXPECT_EQ(apply(command("panel.set", {{"key", "a"}, {"value", 2}})).seq, 3u);
}

// The engine's own store only dispatches; a host playing automation sends one panel.set per
// changed parameter for as long as it plays. With a bound the store's memory stays flat, and every
// entry the bound pushes out is handed to the owner first, so counts over the whole run survive.
TEST_F(SnapshotStoreTest, SnapshotStore_BoundedJournalStaysFlatUnderEndlessAutomation) {
  std::map<std::string, std::uint64_t> counted;
  // A journal of 256 entries and undo stacks of none. The callback counts an entry as it leaves
  // the journal, so at the end 100,100 - 256 = 99,844 entries have gone through it.
  store.set_history_bound({256, 0}, [&](const SealedCommand& e) { ++counted[e.command.type]; });
  constexpr std::uint64_t kCommands = 100'000;
  for (std::uint64_t i = 0; i < kCommands; ++i) {
    const double v = static_cast<double>(i % 100) / 100.0;
    store.dispatch(command("panel.set", {{"key", i % 2 ? "cutoff" : "resonance"}, {"value", v}}));
    if (i % 1000 == 999) store.dispatch(command("note.on", {{"note", 60}}));
  }
  EXPECT_EQ(store.journal().size(), 256u);
  EXPECT_TRUE(store.undo_stack().empty());
  for (const SealedCommand& e : store.journal()) ++counted[e.command.type];
  EXPECT_EQ(counted["panel.set"], kCommands);
  EXPECT_EQ(counted["note.on"], kCommands / 1000);
  EXPECT_EQ(store.state().changes, kCommands + kCommands / 1000);
}

}  // namespace
}  // namespace vesk::engine
