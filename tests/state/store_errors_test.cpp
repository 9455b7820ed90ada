/*
 * Pins the exact wording of the store's error texts by comparing whole strings, so a changed
 * prefix, space or quote fails here.
 */
#include "state/store_errors.h"

#include <gtest/gtest.h>

namespace vesk::state {
namespace {

TEST(StoreErrors, JournalError_DebugFormNamesTheVariantAndQuotesTheTexts) {
  struct Case { JournalError error; const char* form; };
  // The refused case passes only the reducer's message; the expected reason shows that "reducer
  // failed: " is put in front of it.
  const Case cases[] = {
      {JournalError::unknown_command_type("t"), R"(UnknownCommandType(CommandType("t")))"},
      {JournalError::no_reducer_registered("param.set"), R"(NoReducerRegistered(CommandType("param.set")))"},
      {JournalError::reserved_journal_syntax("a#undo"), R"(ReservedJournalSyntax(CommandType("a#undo")))"},
      {JournalError::reducer_refused("param.set", "param.set needs key"),
       R"(ReducerRefused { type_: CommandType("param.set"), reason: "reducer failed: param.set needs key" })"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.debug_form(), c.form);
}

TEST(StoreErrors, JournalError_DebugFormEscapesQuotesBackslashesAndControls) {
  const JournalError e = JournalError::reducer_refused("a\"b\\c", "tab\there\r\nbell\x07 and \x01");
  EXPECT_EQ(e.debug_form(),
            R"(ReducerRefused { type_: CommandType("a\"b\\c"), reason: "reducer failed: tab\there\r\nbell\u{7} and \u{1}" })");
  // Bytes above ASCII come through unescaped, here a two-byte UTF-8 letter.
  EXPECT_EQ(JournalError::unknown_command_type("caf\xC3\xA9").debug_form(),
            "UnknownCommandType(CommandType(\"caf\xC3\xA9\"))");
}

TEST(StoreErrors, HistoryAndSinkTexts) {
  EXPECT_EQ(history_reducer_text("m"), "reducer error: reducer failed: m");
  // The texts nest, with the outer prefix going before the inner one.
  EXPECT_EQ(history_persistence_text(persistence_io_text("gone")), "persistence error: io error: gone");
  EXPECT_EQ(persistence_serialisation_text("x"), "serialisation error: x");
  EXPECT_EQ(kNoUndoText, "no command in undo stack");
  EXPECT_EQ(kNoRedoText, "no command in redo stack");
}

}  // namespace
}  // namespace vesk::state
