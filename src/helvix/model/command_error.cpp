/*
 * Pairs each refusal kind with its numeric code, so a caller supplies just the sentence and cannot
 * mismatch the two. The sentence is taken by value and moved into the result, while the kind is
 * stored as a view.
 */
#include "helvix/model/command_error.h"

#include <utility>

#include <fmt/format.h>

namespace vesk::helvix {

namespace k = command_error_kind;

CommandError CommandError::invalid_params(std::string message) {
  return CommandError{std::move(message), k::kInvalidParams, k::kInvalidParamsCode};
}

CommandError CommandError::wrong_kind(std::string message) {
  return CommandError{std::move(message), k::kWrongKind, k::kWrongKindCode};
}

CommandError CommandError::limit(std::string message) {
  return CommandError{std::move(message), k::kLimit, k::kLimitCode};
}

CommandError CommandError::taken(std::string message) {
  return CommandError{std::move(message), k::kTaken, k::kTakenCode};
}

CommandError CommandError::not_found(std::string message) {
  return CommandError{std::move(message), k::kNotFound, k::kNotFoundCode};
}

CommandError CommandError::unreadable(std::string message) {
  return CommandError{std::move(message), k::kUnreadable, k::kUnreadableCode};
}

// The kind is kept as a view, so its text must outlive the error. Its code equals that of
// invalid_params, so only the kind text tells them apart.
CommandError CommandError::route_check(std::string_view kind, std::string message) {
  return CommandError{std::move(message), kind, k::kInvalidParamsCode};
}

// A limit error gives "limit (-32021): " followed by its message.
std::string CommandError::text() const { return fmt::format("{} ({}): {}", kind, code, message); }

}  // namespace vesk::helvix
