/*
 * Builds the values that say why a dispatch was refused, and the message texts around them. Each
 * factory takes the type by value and moves it into the result; the one for a refusing reducer
 * also stores a reason that reducer_error_text has already prefixed. debug_form prints that stored
 * reason as it is and adds no prefix of its own.
 */
#include "state/store_errors.h"

#include "base/json_reader.h"

namespace vesk::state {
namespace {

std::string command_type_form(std::string_view type) {
  return "CommandType(" + json::quoted_for_message(type) + ")";
}

}  // namespace

JournalError JournalError::unknown_command_type(std::string type) {
  return {Kind::UnknownCommandType, std::move(type), {}};
}

JournalError JournalError::no_reducer_registered(std::string type) {
  return {Kind::NoReducerRegistered, std::move(type), {}};
}

JournalError JournalError::reserved_journal_syntax(std::string type) {
  return {Kind::ReservedJournalSyntax, std::move(type), {}};
}

JournalError JournalError::reducer_refused(std::string type, std::string_view message) {
  return {Kind::ReducerRefused, std::move(type), reducer_error_text(message)};
}

std::string JournalError::debug_form() const {
  // There is no default label, so a compiler can warn about a new Kind without a case. The return
  // after the switch is reached only by a value that names no enumerator.
  switch (kind) {
    case Kind::UnknownCommandType: return "UnknownCommandType(" + command_type_form(type) + ")";
    case Kind::NoReducerRegistered: return "NoReducerRegistered(" + command_type_form(type) + ")";
    case Kind::ReservedJournalSyntax: return "ReservedJournalSyntax(" + command_type_form(type) + ")";
    case Kind::ReducerRefused:
      return "ReducerRefused { type_: " + command_type_form(type) +
             ", reason: " + json::quoted_for_message(reason) + " }";
  }
  return {};
}

std::string reducer_error_text(std::string_view message) {
  return "reducer failed: " + std::string(message);
}

std::string history_reducer_text(std::string_view message) {
  // Pass the bare message: "full" gives "reducer error: reducer failed: full", and a stored reason
  // would repeat the inner prefix.
  return "reducer error: " + reducer_error_text(message);
}

std::string history_persistence_text(std::string_view sink_error) {
  return "persistence error: " + std::string(sink_error);
}

std::string persistence_io_text(std::string_view message) { return "io error: " + std::string(message); }

std::string persistence_serialisation_text(std::string_view message) {
  return "serialisation error: " + std::string(message);
}

}  // namespace vesk::state
