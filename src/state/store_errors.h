#pragma once
// Why a store refused a dispatch, and the texts of failed history steps and of a failed sink.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::state {

/// Why a dispatch was rejected.
struct JournalError {
  enum class Kind : std::uint8_t {
    UnknownCommandType,     ///< the type is not registered
    NoReducerRegistered,    ///< the type is registered but has no reducer
    ReservedJournalSyntax,  ///< the command looks like a journal record
    ReducerRefused,         ///< the reducer's apply failed
  };

  Kind kind = Kind::UnknownCommandType;  ///< which refusal
  std::string type;                      ///< the command type
  std::string reason;                    ///< ReducerRefused only: "reducer failed: " and the message

  /// CT: the error for a type the register does not hold.
  static JournalError unknown_command_type(std::string type);
  /// CT: the error for a registered type without a reducer.
  static JournalError no_reducer_registered(std::string type);
  /// CT: the error for a command in journal syntax.
  static JournalError reserved_journal_syntax(std::string type);
  /// CT: the error for a reducer that refused with `message`.
  static JournalError reducer_refused(std::string type, std::string_view message);

  /// CT: the debug form, such as UnknownCommandType(CommandType("x")) or
  /// ReducerRefused { type_: CommandType("x"), reason: "reducer failed: …" }.
  std::string debug_form() const;
  friend bool operator==(const JournalError&, const JournalError&) = default;
};

/// CT: a reducer's message as its error displays it: "reducer failed: {}".
std::string reducer_error_text(std::string_view message);

/// Texts of a failed undo, redo or compaction.
inline constexpr std::string_view kNoUndoText = "no command in undo stack";
inline constexpr std::string_view kNoRedoText = "no command in redo stack";
/// CT: "reducer error: reducer failed: {}" for a reducer that failed during undo or redo.
std::string history_reducer_text(std::string_view message);
/// CT: "persistence error: {}" with the sink's error text.
std::string history_persistence_text(std::string_view sink_error);

/// CT: a sink's failure text for an input or output error: "io error: {}".
std::string persistence_io_text(std::string_view message);
/// CT: a sink's failure text for a record it could not write or read: "serialisation error: {}".
std::string persistence_serialisation_text(std::string_view message);

}  // namespace vesk::state
