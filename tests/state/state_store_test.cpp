/*
 * Checks the state store's rules one at a time through its public calls. A dispatched command is
 * looked up, given a sequence number, run through the reducer for its type, added to the journal
 * and, if its type is registered as reversible, put on the undo stack; step_back and step_forward
 * move entries between the two stacks and journal each successful move. Many tests tell whether a
 * number was used by reading the seq of the next applied command. The sink tests swap in a sink
 * with switchable failures to see what persistence errors do to the store.
 */
#include "state/state_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_doc.h"

namespace vesk::state::testing {
namespace {

using nlohmann::json;

// Uses EXPECT_NE because ASSERT macros leave with a plain return, which a function with a result
// does not allow. On a wrong outcome the test is marked failed and goes on with a default command
// instead of reading through null.
SealedCommand applied(StoreOutcome outcome) {
  auto* a = std::get_if<Applied>(&outcome);
  EXPECT_NE(a, nullptr) << "the command was not applied";
  return a ? a->sealed : SealedCommand{};
}

JournalError rejected(const StoreOutcome& outcome) {
  const auto* r = std::get_if<Rejected>(&outcome);
  EXPECT_NE(r, nullptr) << "the command was not rejected";
  return r ? r->error : JournalError{};
}

// GoogleTest builds a new fixture for each test, so the store starts empty and numbering starts at
// 0; the exact seqs below rely on that.
class StateStoreTest : public ::testing::Test {
 protected:
  StateStoreTest() { register_doc_commands(store); }
  DocStore store;
};

TEST_F(StateStoreTest, StateStore_DispatchSealsFromZeroAndJournalsInOrder) {
  EXPECT_EQ(applied(store.dispatch(set_command("a", 1))).seq, 0u);
  // Takes number 1 but is not reversible, so the undo stack ends up with seqs 0 and 2.
  EXPECT_EQ(applied(store.dispatch(make_command("doc.ping", nullptr))).seq, 1u);
  EXPECT_EQ(applied(store.dispatch(set_command("b", 2))).seq, 2u);

  EXPECT_EQ(store.state().values, (std::map<std::string, long>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(store.state().pings, 1);
  ASSERT_EQ(store.journal().size(), 3u);
  EXPECT_EQ(store.journal()[1].command.type, "doc.ping");
  // Only the reversible commands are stacked.
  ASSERT_EQ(store.undo_stack().size(), 2u);
  EXPECT_EQ(store.undo_stack().back().seq, 2u);
  EXPECT_TRUE(store.redo_stack().empty());
}

TEST_F(StateStoreTest, StateStore_UndoAndRedoAreJournaledAsCommandsOfTheirOwn) {
  const SealedCommand first = applied(store.dispatch(set_command("a", 1)));
  ASSERT_TRUE(store.step_back().has_value());
  EXPECT_TRUE(store.state().values.empty());
  ASSERT_TRUE(store.step_forward().has_value());
  EXPECT_EQ(store.state().values.at("a"), 1);

  ASSERT_EQ(store.journal().size(), 3u);
  const SealedCommand& undo = store.journal()[1];
  const SealedCommand& redo = store.journal()[2];
  EXPECT_EQ(undo.seq, 1u);
  EXPECT_EQ(redo.seq, 2u);
  EXPECT_EQ(undo.command.type, "doc.set#undo");
  EXPECT_EQ(redo.command.type, "doc.set#redo");
  const std::string of = ulid_text(first.command.id);
  EXPECT_EQ(undo.command.payload, json::parse(R"({"_yoln_journal":{"of":")" + of + R"(","op":"undo"}})"));
  EXPECT_EQ(redo.command.payload, json::parse(R"({"_yoln_journal":{"of":")" + of + R"(","op":"redo"}})"));
  EXPECT_EQ(undo.command.caused_by, of);
  EXPECT_EQ(undo.command.participant, first.command.participant);
  // The record repeats the time of the original command, not the time of the undo, so its content
  // can be worked out from the entry and the journal.
  EXPECT_EQ(undo.command.ts, first.command.ts);
  EXPECT_FALSE(undo.command.reversible);
  // The undo was made at journal length 1 and the redo at length 2, and the length enters the id
  // along with the operation.
  EXPECT_NE(undo.command.id, redo.command.id);

  // The entry is back on the undo stack exactly as it was sealed.
  ASSERT_EQ(store.undo_stack().size(), 1u);
  EXPECT_EQ(store.undo_stack().back(), first);
  EXPECT_TRUE(store.redo_stack().empty());
}

TEST_F(StateStoreTest, StateStore_UndoMovesEntriesToRedoNewestFirst) {
  store.dispatch(set_command("a", 1));
  // prev tells the reducer what to put back; the first set has none, so undoing that one removes
  // the key.
  store.dispatch(make_command("doc.set", {{"key", "a"}, {"value", 2}, {"prev", 1}}));
  ASSERT_TRUE(store.step_back().has_value());
  EXPECT_EQ(store.state().values.at("a"), 1);
  ASSERT_TRUE(store.step_back().has_value());
  EXPECT_TRUE(store.state().values.empty());
  EXPECT_TRUE(store.undo_stack().empty());
  ASSERT_EQ(store.redo_stack().size(), 2u);
  EXPECT_EQ(store.redo_stack().back().seq, 0u);  // the older one comes back first

  ASSERT_TRUE(store.step_forward().has_value());
  EXPECT_EQ(store.state().values.at("a"), 1);
  EXPECT_EQ(store.redo_stack().size(), 1u);
}

TEST_F(StateStoreTest, StateStore_NewReversibleDispatchClearsRedoButOtherCommandsKeepIt) {
  store.dispatch(set_command("a", 1));
  ASSERT_TRUE(store.step_back().has_value());
  ASSERT_EQ(store.redo_stack().size(), 1u);

  store.dispatch(make_command("doc.ping", nullptr));
  EXPECT_EQ(store.redo_stack().size(), 1u);

  store.dispatch(set_command("b", 2));
  EXPECT_TRUE(store.redo_stack().empty());
  EXPECT_EQ(store.step_forward().error(), "no command in redo stack");
}

TEST_F(StateStoreTest, StateStore_StepOnEmptyStacksFailsAndRecordsNothing) {
  EXPECT_EQ(store.step_back().error(), "no command in undo stack");
  EXPECT_EQ(store.step_forward().error(), "no command in redo stack");
  EXPECT_TRUE(store.journal().empty());
  // Seq 0 shows that the two failed steps used no number.
  EXPECT_EQ(applied(store.dispatch(set_command("a", 1))).seq, 0u);
}

TEST_F(StateStoreTest, StateStore_FailedRevertDropsTheEntryAndKeepsTheState) {
  store.dispatch(set_command("a", 1));
  store.dispatch(make_command("doc.set", {{"key", "a"}, {"value", 5}, {"refuse_revert", true}}));
  const TestDoc before = store.state();

  // The entry with refuse_revert, seq 1, is taken off the undo stack and not put on the other, so
  // another step_back would reach seq 0 instead of failing on the same entry again.
  EXPECT_EQ(store.step_back().error(), "reducer error: reducer failed: cannot go back");
  EXPECT_EQ(store.state(), before);
  EXPECT_EQ(store.journal().size(), 2u);
  ASSERT_EQ(store.undo_stack().size(), 1u);
  EXPECT_EQ(store.undo_stack().back().seq, 0u);
  EXPECT_TRUE(store.redo_stack().empty());
  // Nothing was sealed for the failed step.
  EXPECT_EQ(applied(store.dispatch(set_command("c", 3))).seq, 2u);
}

TEST_F(StateStoreTest, StateStore_FailedRedoDropsTheEntry) {
  store.dispatch(make_command("doc.set", {{"key", "a"}, {"value", 1}}));
  ASSERT_TRUE(store.step_back().has_value());
  // Make the entry fail on the way forward by replacing the reducer with one that always refuses.
  class Refusing final : public Reducer<TestDoc> {
    Status apply(TestDoc&, const SealedCommand&) override { return fail("no way forward"); }
    Status revert(TestDoc&, const SealedCommand&) override { return {}; }
  };
  // register_reducer hands back the reducer it replaces, here the one that register_doc_commands
  // put in.
  auto old = store.register_reducer("doc.set", std::make_unique<Refusing>());
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(store.step_forward().error(), "reducer error: reducer failed: no way forward");
  EXPECT_TRUE(store.undo_stack().empty());
  EXPECT_TRUE(store.redo_stack().empty());
  EXPECT_EQ(store.journal().size(), 2u);
}

struct RefusalCase {
  const char* name;
  const char* type;
  json payload;
  std::string debug_form;
  // 0 when the refusal comes before a number is taken (unknown type, reserved syntax), 1 when it
  // comes after (no reducer, refusing reducer).
  std::uint64_t next_seq;  // the seq the next applied command gets
};

TEST_F(StateStoreTest, StateStore_RefusalsCarryTheirDebugFormAndLeaveEverythingAsItWas) {
  const RefusalCase cases[] = {
      {"unknown type", "doc.nothing", nullptr, R"(UnknownCommandType(CommandType("doc.nothing")))", 0},
      {"journal type unknown", "doc.set#undo", nullptr, R"(UnknownCommandType(CommandType("doc.set#undo")))", 0},
      {"reserved payload", "doc.set", {{"_yoln_journal", nullptr}, {"key", "a"}, {"value", 1}},
       R"(ReservedJournalSyntax(CommandType("doc.set")))", 0},
      {"reserved type", "doc.x#redo", nullptr, R"(ReservedJournalSyntax(CommandType("doc.x#redo")))", 0},
      {"no reducer", "doc.orphan", nullptr, R"(NoReducerRegistered(CommandType("doc.orphan")))", 1},
      {"reducer refuses", "doc.set", {{"refuse", true}},
       R"(ReducerRefused { type_: CommandType("doc.set"), reason: "reducer failed: value refused" })", 1},
  };
  for (const RefusalCase& c : cases) {
    DocStore s;
    register_doc_commands(s);
    // Registering the type lets it pass the lookup and reach the syntax check. doc.set#undo is not
    // registered, so it is reported as unknown although its suffix is reserved too.
    s.register_command({"doc.x#redo", true, false});
    s.dispatch(set_command("a", 1));
    // The undone set leaves one entry on the redo stack, so a refusal that cleared the stack would
    // show up below.
    ASSERT_TRUE(s.step_back().has_value());
    const TestDoc before = s.state();
    const auto journal_before = s.journal();
    const auto redo_before = s.redo_stack();

    EXPECT_EQ(rejected(s.dispatch(make_command(c.type, c.payload))).debug_form(), c.debug_form) << c.name;
    EXPECT_EQ(s.state(), before) << c.name;
    EXPECT_EQ(s.journal(), journal_before) << c.name;
    EXPECT_EQ(s.redo_stack(), redo_before) << c.name;
    EXPECT_TRUE(s.undo_stack().empty()) << c.name;
    // Two numbers were used by the set and its undo; a sealed refusal uses one more.
    EXPECT_EQ(applied(s.dispatch(set_command("b", 2))).seq, 2 + c.next_seq) << c.name;
  }
}

TEST_F(StateStoreTest, StateStore_AiCommandOfATypeNeedingAPersonIsHeldBackUnchanged) {
  const Participant ai{ParticipantKind::Ai, "agent-7"};
  // The second and third payloads would be refused if they got further. That they are held back
  // all the same shows that the need for a person is checked before the syntax and the reducer.
  const json payloads[] = {
      {{"key", "a"}, {"value", 1}},
      {{"_yoln_journal", 1}, {"key", "a"}, {"value", 1}},  // reserved syntax
      {{"refuse", true}},                                   // the reducer would refuse
  };
  for (const json& payload : payloads) {
    const Command cmd = make_command("doc.bless", payload, ai);
    const StoreOutcome outcome = store.dispatch(cmd);
    const auto* held = std::get_if<AwaitingConfirmation>(&outcome);
    ASSERT_NE(held, nullptr) << payload.dump();
    EXPECT_EQ(held->command, cmd);
  }
  EXPECT_TRUE(store.state().values.empty());
  EXPECT_TRUE(store.journal().empty());
  EXPECT_EQ(applied(store.dispatch(set_command("a", 1))).seq, 0u);  // nothing was sealed

  // The same from a person is applied; an Ai's command of another type is applied too.
  EXPECT_EQ(applied(store.dispatch(make_command("doc.bless", {{"key", "b"}, {"value", 2}}))).seq, 1u);
  EXPECT_EQ(applied(store.dispatch(make_command("doc.set", {{"key", "c"}, {"value", 3}}, ai))).seq, 2u);
}

TEST_F(StateStoreTest, StateStore_CompactionKeepsTheNewestNumberAndClearsTheStacks) {
  store.dispatch(set_command("a", 1));
  store.dispatch(set_command("b", 2));
  ASSERT_TRUE(store.step_back().has_value());
  ASSERT_EQ(store.journal().back().seq, 2u);
  const TestDoc before = store.state();
  int calls = 0;
  // Added after the three earlier changes, so calls counts what compact does: it does not notify
  // listeners.
  store.add_listener([&](const DocStore&) { ++calls; });

  const Command replace = make_command("doc.replace", {{"state", {{"a", 1}}}});
  const Result<std::uint64_t> kept = store.compact(replace);
  ASSERT_TRUE(kept.has_value());
  // The two sets and the undo record took 0, 1 and 2; the single row that replaces them gets the
  // newest of these.
  EXPECT_EQ(*kept, 2u);
  ASSERT_EQ(store.journal().size(), 1u);
  EXPECT_EQ(store.journal().front(), (SealedCommand{replace, 2}));
  EXPECT_TRUE(store.undo_stack().empty());
  EXPECT_TRUE(store.redo_stack().empty());
  EXPECT_EQ(store.state(), before);
  EXPECT_EQ(calls, 0);
  // The counter did not move: the next command takes the number after the undo record.
  EXPECT_EQ(applied(store.dispatch(set_command("c", 3))).seq, 3u);
}

TEST_F(StateStoreTest, StateStore_CompactingAnEmptyStoreKeepsZero) {
  const Result<std::uint64_t> kept = store.compact(make_command("doc.replace", nullptr));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, 0u);
  EXPECT_EQ(store.journal().size(), 1u);
  // Compaction takes no number from the counter, so the compacted row and the first command both
  // have 0.
  EXPECT_EQ(applied(store.dispatch(set_command("a", 1))).seq, 0u);
}

// A sink that fails on request and remembers a last number it was given at start.
class FlakySink final : public JournalSink {
 public:
  explicit FlakySink(std::optional<std::uint64_t> last = std::nullopt) : last_(last) {}
  Status append(const SealedCommand& s) override {
    if (fail_append) return fail(persistence_io_text("disk full"));
    // Moves on after a successful append and stays put after a failed one, so last_seq reports
    // what was accepted.
    last_ = s.seq;
    return {};
  }
  Result<std::vector<SealedCommand>> load() override { return std::vector<SealedCommand>{}; }
  std::optional<std::uint64_t> last_seq() const override { return last_; }
  Status compact(const SealedCommand& s) override {
    if (fail_compact) return fail(persistence_serialisation_text("bad record"));
    last_ = s.seq;
    return {};
  }
  Status flush() override { return {}; }
  bool fail_append = false;
  bool fail_compact = false;

 private:
  std::optional<std::uint64_t> last_;
};

TEST(StateStoreSink, StateStore_CompactionOfAnEmptyJournalKeepsTheSinksLastNumber) {
  DocStore s(nullptr, std::make_unique<FlakySink>(41));
  // With no journal row to take a number from, the store asks the sink; otherwise the row would
  // get 0 and fall behind the 41 already recorded there.
  const Result<std::uint64_t> kept = s.compact(make_command("doc.replace", nullptr));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, 41u);
}

TEST(StateStoreSink, StateStore_RefusedCompactionLeavesEverythingAsItWas) {
  auto sink = std::make_unique<FlakySink>();
  // The store takes ownership of the sink below, so a plain pointer is kept to switch failures on
  // later; it must not be used after s is gone.
  FlakySink* raw = sink.get();
  DocStore s(nullptr, std::move(sink));
  register_doc_commands(s);
  s.dispatch(set_command("a", 1));
  // Set after the dispatch, so the append succeeds and just the compaction fails. The store has to
  // hear the sink's answer before it clears its journal and undo stack, or the checks below would
  // find them changed.
  raw->fail_compact = true;
  const Result<std::uint64_t> kept = s.compact(make_command("doc.replace", nullptr));
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "persistence error: serialisation error: bad record");
  EXPECT_EQ(s.journal().size(), 1u);
  EXPECT_EQ(s.journal().front().command.type, "doc.set");
  EXPECT_EQ(s.undo_stack().size(), 1u);
}

TEST(StateStoreSink, StateStore_SinkFailureIsReportedOnStandardErrorAndTheCommandStays) {
  auto sink = std::make_unique<FlakySink>();
  sink->fail_append = true;
  DocStore s(nullptr, std::move(sink));
  register_doc_commands(s);
  ::testing::internal::CaptureStderr();
  // A failed append does not undo the command: the state and the in-memory journal keep it, the
  // outcome is still Applied, and the error shows up on standard error. Capturing has to start
  // before this call for the text to be caught.
  const StoreOutcome outcome = s.dispatch(set_command("a", 1));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::holds_alternative<Applied>(outcome));
  EXPECT_EQ(err, "[yoln] persistence error: io error: disk full\n");
  EXPECT_EQ(s.state().values.at("a"), 1);
  EXPECT_EQ(s.journal().size(), 1u);
}

TEST_F(StateStoreTest, StateStore_ListenersSeeEachCompletedChangeInOrder) {
  std::vector<std::string> seen;
  store.add_listener([&](const DocStore& s) {
    // Writes down the number of journal rows and of stored keys, so first:2:0 means that the
    // undo's record and the removed key were both visible by the time the listener ran.
    seen.push_back("first:" + std::to_string(s.journal().size()) + ":" + std::to_string(s.state().values.size()));
  });
  store.add_listener([&](const DocStore&) { seen.push_back("second"); });

  store.dispatch(set_command("a", 1));
  store.dispatch(make_command("doc.nothing", nullptr));  // rejected: no call
  ASSERT_TRUE(store.step_back().has_value());
  ASSERT_TRUE(store.step_forward().has_value());
  EXPECT_FALSE(store.step_forward().has_value());  // failed: no call

  EXPECT_EQ(seen, (std::vector<std::string>{"first:1:1", "second", "first:2:0", "second", "first:3:1", "second"}));
}

TEST_F(StateStoreTest, StateStore_RegisteringAgainReplacesTheEntry) {
  // doc.ping was not reversible; the second registration makes it so, and the next ping lands on
  // the undo stack.
  store.register_command({"doc.ping", true, false});
  EXPECT_EQ(*store.command_spec("doc.ping"), (CommandSpec{"doc.ping", true, false}));
  store.dispatch(make_command("doc.ping", nullptr));
  EXPECT_EQ(store.undo_stack().size(), 1u);
  EXPECT_EQ(store.command_spec("doc.absent"), nullptr);
  // Null because no reducer was registered for this type before.
  EXPECT_EQ(store.register_reducer("doc.new", std::make_unique<PingReducer>()), nullptr);
}

TEST_F(StateStoreTest, StateStore_ReversibilityFollowsTheRegisterNotTheCommand) {
  Command ping = make_command("doc.ping", nullptr);
  // This flag and the one on the set below contradict the register, which has doc.ping as not
  // reversible and doc.set as reversible.
  ping.reversible = true;
  Command set = set_command("a", 1);
  set.reversible = false;
  store.dispatch(ping);
  store.dispatch(set);
  ASSERT_EQ(store.undo_stack().size(), 1u);
  EXPECT_EQ(store.undo_stack().front().command.type, "doc.set");
  EXPECT_FALSE(store.undo_stack().front().command.reversible);  // carried along unread
}

TEST_F(StateStoreTest, StateStore_MovesWithItsStateHistoryAndRegisters) {
  store.dispatch(set_command("a", 1));
  // other gets no registrations of its own, so the undo below works with the reducers that came
  // over in the move. Seq 2 at the end shows that the counter came too: the set took 0 and the
  // undo 1.
  DocStore other;
  other = std::move(store);
  EXPECT_EQ(other.state().values.at("a"), 1);
  EXPECT_EQ(other.journal().size(), 1u);
  ASSERT_TRUE(other.step_back().has_value());
  EXPECT_EQ(applied(other.dispatch(set_command("b", 2))).seq, 2u);
}

TEST_F(StateStoreTest, StateStore_ChannelMapIsKeptForItsOwner) {
  ChannelMap map;
  map.channels["panel"] = Channel{"panel", 0};
  map.routes["doc.set"] = "panel";
  // The store is expected to hand back the same entries; a route names its channel by the key used
  // in channels.
  store.set_channels(map);
  EXPECT_EQ(store.channels().routes.at("doc.set"), "panel");
  EXPECT_EQ(store.channels().channels.at("panel").kind, 0);
}

}  // namespace
}  // namespace vesk::state::testing
