/*
 * Checks the helpers that turn an undo or redo into a journal command of its own and that
 * recognise such commands again. A record's id is not random: it is computed from the original
 * command's id and ts, the operation and the journal length, so the tests can compare exact bits.
 * The type suffix and the reserved payload key are the two marks by which journal syntax is told
 * from ordinary commands.
 */
#include "state/journal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::state {
namespace {

using nlohmann::json;

SealedCommand stacked_example() {
  SealedCommand e;
  e.command.type = "panel.set";
  e.command.ts = 1'700'000'000'000ull;
  e.command.id = *parse_ulid("01HF7YAT0028T028T5CY4TQKFF");
  e.command.participant = {ParticipantKind::User, "host"};
  e.command.reversible = true;
  e.command.payload = {{"key", "cutoff"}, {"value", 0.5}};
  e.seq = 3;
  return e;
}

TEST(Journal, JournalOpCommand_DerivesRecordIdsFromTheCommandTimeAndJournalLength) {
  const SealedCommand e = stacked_example();
  // The top 48 bits of hi are milliseconds: 0x018BCFE56800 is 1700000000000, the same as ts. The
  // remaining 16 bits, 0x1234, and lo are the random part.
  ASSERT_EQ(e.command.id, (Ulid{0x018BCFE568001234ull, 0x0123456789ABCDEFull}));

  const Command undo = journal_op_command(HistoryOp::Undo, e, 5);
  EXPECT_EQ(ulid_text(undo.id), "01HF7YAT0028T028T0CY4TQKFE");
  // The length is XORed in at bit 40 and the operation, 1 for undo and 2 for redo, at bit 0: 0x45
  // ^ 0x05 = 0x40 and 0xEF ^ 0x01 = 0xEE.
  EXPECT_EQ(undo.id.lo, 0x0123406789ABCDEEull);
  EXPECT_EQ(undo.id.hi, e.command.id.hi);

  const Command redo = journal_op_command(HistoryOp::Redo, e, 6);
  EXPECT_EQ(ulid_text(redo.id), "01HF7YAT0028T028T3CY4TQKFD");
  EXPECT_EQ(redo.id.lo, 0x0123436789ABCDEDull);
}

TEST(Journal, JournalOpCommand_TimePartIsTheCommandTimestampNotItsIdTime) {
  SealedCommand e = stacked_example();
  e.command.ts = 1000;
  const Command undo = journal_op_command(HistoryOp::Undo, e, 0);
  EXPECT_EQ(undo.id.time_ms(), 1000u);
  // At length 0 the operation bit is the whole difference.
  EXPECT_EQ(undo.id.lo, e.command.id.lo ^ 1u);
  // Journal lengths beyond 2^24 reach into the top random bits.
  const Command far = journal_op_command(HistoryOp::Redo, e, std::uint64_t{3} << 24);
  // 3 << 24 shifted up by 40 more falls off the top of lo, so hi takes length >> 24 = 3 into its
  // low 16 bits.
  EXPECT_EQ(far.id.hi & 0xFFFF, (e.command.id.hi & 0xFFFF) ^ 0x3u);
}

TEST(Journal, JournalOpCommand_BuildsTheRecordFields) {
  const SealedCommand e = stacked_example();
  const Command undo = journal_op_command(HistoryOp::Undo, e, 5);
  EXPECT_EQ(undo.type, "panel.set#undo");
  EXPECT_EQ(undo.payload, json::parse(R"({"_yoln_journal":{"of":"01HF7YAT0028T028T5CY4TQKFF","op":"undo"}})"));
  EXPECT_EQ(undo.participant, e.command.participant);
  EXPECT_EQ(undo.caused_by, "01HF7YAT0028T028T5CY4TQKFF");
  EXPECT_EQ(undo.ts, e.command.ts);
  EXPECT_FALSE(undo.reversible);
  EXPECT_EQ(journal_op_command(HistoryOp::Redo, e, 6).type, "panel.set#redo");
}

TEST(Journal, JournalBaseType_SplitsOnlySuffixesAfterAType) {
  struct Case { const char* type; bool found; HistoryOp op; const char* base; };
  const Case cases[] = {
      {"note.on#redo", true, HistoryOp::Redo, "note.on"},
      {"x#undo", true, HistoryOp::Undo, "x"},
      {"panel.set#undo", true, HistoryOp::Undo, "panel.set"},
      {"#undo", false, {}, ""},
      {"#redo", false, {}, ""},
      {"note.on", false, {}, ""},
      {"note.on#UNDO", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    const auto split = journal_base_type(c.type);
    ASSERT_EQ(split.has_value(), c.found) << c.type;
    if (!c.found) continue;
    EXPECT_EQ(split->op, c.op) << c.type;
    EXPECT_EQ(split->type, c.base) << c.type;
  }
}

TEST(Journal, IsJournalSyntax_TestsTheTypeSuffixAndAnObjectPayloadKey) {
  struct Case { const char* type; json payload; bool reserved; };
  // The key's presence decides, even with a null value, and it must be a key of an object: the
  // same text as an array item, a value or a plain string does not count.
  const Case cases[] = {
      {"panel.set", json::parse(R"({"_yoln_journal":null})"), true},
      {"a#redo", json::object(), true},
      {"#undo", json::object(), false},
      {"panel.set", json::parse(R"(["_yoln_journal"])"), false},
      {"panel.set", json::parse(R"({"key":"_yoln_journal"})"), false},
      {"panel.set", json("_yoln_journal"), false},
      {"panel.set", nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_journal_syntax(c.type, c.payload), c.reserved) << c.type << " " << c.payload;
}

TEST(Journal, NewEntryId_GivesDistinctIds) {
  EXPECT_NE(new_entry_id(), new_entry_id());
}

}  // namespace
}  // namespace vesk::state
