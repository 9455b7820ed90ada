#pragma once
// The journal's own syntax. Undo and redo are journaled as commands of their own: the type of the
// command taken back or put back followed by "#undo" or "#redo", with a payload under the reserved
// key "_yoln_journal" naming the command's id. Callers may not send commands that look like that.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "state/command.h"

namespace vesk::state {

/// Which history step a journal record stands for.
enum class HistoryOp : std::uint8_t { Undo = 0, Redo = 1 };

/// The payload key reserved for journal records.
inline constexpr std::string_view kJournalKey = "_yoln_journal";
/// The type suffixes of journal records.
inline constexpr std::string_view kUndoSuffix = "#undo";
inline constexpr std::string_view kRedoSuffix = "#redo";

/// The payload of a journal record: the step and the id of the command it concerns.
struct JournalOp {
  HistoryOp op = HistoryOp::Undo;  ///< undo or redo
  Ulid of;                         ///< id of the command taken back or put back

  /// CT: {"of":"<ULID text>","op":"undo"|"redo"}.
  nlohmann::json to_value() const;
};

/// A journal record's type taken apart.
struct JournalBaseType {
  HistoryOp op;      ///< the record's step
  std::string type;  ///< the type without its suffix
};

/// CT: the journal record of an undo or redo of `entry`, made while the journal holds
/// `journal_length` entries (which keeps records of one command apart).
Command journal_op_command(HistoryOp op, const SealedCommand& entry, std::uint64_t journal_length);
/// CT: the step and base type of a type ending in "#undo" or "#redo" after at least one character.
std::optional<JournalBaseType> journal_base_type(std::string_view type);
/// CT: true when the type is a journal record's type or the payload is an object holding "_yoln_journal".
bool is_journal_syntax(std::string_view type, const nlohmann::json& payload);
/// CT: a fresh id for a new command.
Ulid new_entry_id();

}  // namespace vesk::state
