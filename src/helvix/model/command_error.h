#pragma once
// The one result of a refused Sound edit: a sentence, a kind and the code that goes with it.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::helvix {

/// A refused edit.
struct CommandError {
  std::string message;    ///< one lower-case English sentence with its placeholders filled
  std::string_view kind;  ///< "invalid params", "wrong-kind", "limit", "taken", "not-found", "unreadable"
  std::int32_t code = 0;  ///< the numeric code of the kind

  /// CT: malformed or out-of-range parameters, an unplayable change row, a failed member check.
  static CommandError invalid_params(std::string message);
  /// CT: a Material of the wrong kind for the place it is put.
  static CommandError wrong_kind(std::string message);
  /// CT: a list that is full.
  static CommandError limit(std::string message);
  /// CT: a place that is already in use.
  static CommandError taken(std::string message);
  /// CT: a thing named by the command does not exist.
  static CommandError not_found(std::string message);
  /// CT: a Sound that cannot be opened ("Not opened: ...").
  static CommandError unreadable(std::string message);
  /// CT: a route check's own kind (a static text: "not-a-destination", "unknown-destination" or
  /// "unknown-source") with code -32602.
  static CommandError route_check(std::string_view kind, std::string message);

  /// CT: the text form "{kind} ({code}): {message}".
  std::string text() const;
};

/// Kind texts and codes.
namespace command_error_kind {
inline constexpr std::string_view kInvalidParams = "invalid params";
inline constexpr std::string_view kWrongKind = "wrong-kind";
inline constexpr std::string_view kLimit = "limit";
inline constexpr std::string_view kTaken = "taken";
inline constexpr std::string_view kNotFound = "not-found";
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kNotADestination = "not-a-destination";
inline constexpr std::string_view kUnknownDestination = "unknown-destination";
inline constexpr std::string_view kUnknownSource = "unknown-source";
inline constexpr std::int32_t kInvalidParamsCode = -32602;
inline constexpr std::int32_t kWrongKindCode = -32020;
inline constexpr std::int32_t kLimitCode = -32021;
inline constexpr std::int32_t kTakenCode = -32022;
inline constexpr std::int32_t kNotFoundCode = -32023;
inline constexpr std::int32_t kUnreadableCode = -32024;
}  // namespace command_error_kind

}  // namespace vesk::helvix
