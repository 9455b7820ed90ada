/*
 * Checks how the state store limits its memory: the first number of a bound caps the journal, the
 * second caps the undo and redo stacks, and rows pushed out of the journal go to an optional
 * callback, oldest first. The tests dispatch numbered commands, then read back which sequence
 * numbers survive. Numbers start at 0 and keep counting past evictions, so the expected survivors
 * follow from the number of commands.
 */
#include "state/state_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_doc.h"

namespace vesk::state::testing {
namespace {

TEST(HistoryBound, StateStore_UnboundedByDefault) {
  DocStore store;
  register_doc_commands(store);
  for (int i = 0; i < 500; ++i) store.dispatch(set_command("a", i));
  EXPECT_EQ(store.journal().size(), 500u);
  EXPECT_EQ(store.undo_stack().size(), 500u);
  EXPECT_EQ(store.evicted_count(), 0u);
}

TEST(HistoryBound, StateStore_BoundKeepsMemoryFlatAndHandsOutEvictedEntriesInOrder) {
  DocStore store;
  register_doc_commands(store);
  std::vector<std::uint64_t> evicted;
  store.set_history_bound({64, 0}, [&](const SealedCommand& e) { evicted.push_back(e.seq); });

  constexpr std::uint64_t kCommands = 20000;
  for (std::uint64_t i = 0; i < kCommands; ++i) {
    store.dispatch(set_command("k" + std::to_string(i % 7), static_cast<long>(i)));
    ASSERT_LE(store.journal().size(), 64u);
    ASSERT_TRUE(store.undo_stack().empty());
  }
  EXPECT_EQ(store.evicted_count(), kCommands - 64);
  ASSERT_EQ(evicted.size(), kCommands - 64);
  for (std::uint64_t i = 0; i < evicted.size(); ++i) ASSERT_EQ(evicted[i], i);
  EXPECT_EQ(store.journal().front().seq, kCommands - 64);
  EXPECT_EQ(store.journal().back().seq, kCommands - 1);
  // The key k0 gets the multiples of 7; the largest below 20000 is 19999 = 7 * 2857, so the
  // expected value is 19999 - 0 = 19999.
  EXPECT_EQ(store.state().values.at("k0"), 19999 - 19999 % 7);
  EXPECT_EQ(store.step_back().error(), "no command in undo stack");
}

TEST(HistoryBound, StateStore_BoundedStacksKeepTheNewestAndStillUndo) {
  DocStore store;
  register_doc_commands(store);
  store.set_history_bound({HistoryBound::kUnbounded, 2});
  store.dispatch(set_command("a", 1));
  store.dispatch(make_command("doc.set", {{"key", "a"}, {"value", 2}, {"prev", 1}}));
  store.dispatch(make_command("doc.set", {{"key", "a"}, {"value", 3}, {"prev", 2}}));
  ASSERT_EQ(store.undo_stack().size(), 2u);
  EXPECT_EQ(store.undo_stack().front().seq, 1u);

  // Undoing seq 2 puts back its prev of 2 and undoing seq 1 puts back 1. Seq 0 has left the stack,
  // so a = 1 is as far back as the store can go.
  ASSERT_TRUE(store.step_back().has_value());
  ASSERT_TRUE(store.step_back().has_value());
  EXPECT_EQ(store.state().values.at("a"), 1);
  EXPECT_EQ(store.step_back().error(), "no command in undo stack");
  ASSERT_TRUE(store.step_forward().has_value());
  EXPECT_EQ(store.state().values.at("a"), 2);
  EXPECT_EQ(store.journal().size(), 6u);
}

TEST(HistoryBound, StateStore_SettingABoundTrimsWhatIsAlreadyThere) {
  DocStore store;
  register_doc_commands(store);
  for (int i = 0; i < 10; ++i) store.dispatch(set_command("a", i));
  std::vector<std::uint64_t> evicted;
  store.set_history_bound({3, 1}, [&](const SealedCommand& e) { evicted.push_back(e.seq); });
  // Ten rows cut to three evict 0 to 6. The nine entries dropped from the undo stack are not
  // reported, or the list would be longer.
  EXPECT_EQ(evicted, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(store.journal().size(), 3u);
  ASSERT_EQ(store.undo_stack().size(), 1u);
  EXPECT_EQ(store.undo_stack().back().seq, 9u);
}

// A record's id takes the journal's length: a bound that drops old rows, before a compaction or
// after one, must not change the ids of the records that follow.
TEST(HistoryBound, StateStore_RecordIdsDoNotDependOnTheBound) {
  for (const bool compacted : {false, true}) {
    DocStore bounded, open;
    register_doc_commands(bounded);
    register_doc_commands(open);
    // With five sets the undo record must be derived from length 5 in both stores, although the
    // bounded one holds two rows. After a compaction and one more set the length is 2 in both, so
    // earlier evictions must no longer count.
    bounded.set_history_bound({2, HistoryBound::kUnbounded});
    for (DocStore* s : {&bounded, &open}) {
      for (int i = 0; i < 5; ++i) s->dispatch(set_command("a", i));
      if (compacted) {
        ASSERT_TRUE(s->compact(make_command("doc.replace", nullptr)).has_value());
        s->dispatch(set_command("a", 9));
      }
      ASSERT_TRUE(s->step_back().has_value());
    }
    if (compacted) {
      EXPECT_EQ(bounded.journal().size(), 2u);
      EXPECT_EQ(open.journal().size(), 3u);
    }
    EXPECT_EQ(bounded.journal().back(), open.journal().back()) << (compacted ? "after a compaction" : "");
  }
}

TEST(HistoryBound, StateStore_SettingABoundTrimsTheRedoStackToo) {
  DocStore store;
  register_doc_commands(store);
  for (int i = 0; i < 5; ++i) store.dispatch(set_command("a", i));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.step_back().has_value());
  ASSERT_EQ(store.redo_stack().size(), 4u);
  // After four undos the redo stack holds seqs 4, 3, 2, 1 with 1 at the back; trimming takes from
  // the front and leaves 2 and 1.
  store.set_history_bound({HistoryBound::kUnbounded, 2});
  ASSERT_EQ(store.redo_stack().size(), 2u);
  // The newest undone command (the first to redo) is kept.
  EXPECT_EQ(store.redo_stack().back().seq, 1u);
}

}  // namespace
}  // namespace vesk::state::testing
