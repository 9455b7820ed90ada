#pragma once
// Checks shared by the stream and list-returning methods: stream names, key lists, and the
// trimming of a list of JSON rows to a byte budget.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/protocol/envelopes.h"

namespace vesk::host::editor {

/// A stream subscription's fields read here.
struct StreamSubscription {
  std::vector<std::string> keys;
  bool detail = false;
};

/// Any: 1 to 32 bytes of 'a'-'z', '0'-'9', '-', starting with a letter.
bool stream_name_valid(std::string_view name) noexcept;
/// CT: the key list of a `keys` member (null when missing), or its HostError.
std::variant<std::vector<std::string>, protocol::HostError> stream_keys_parse(const nlohmann::json* value);
/// CT: the keys, then "~detail" when detail is asked.
std::vector<std::string> stream_key_list(const StreamSubscription& sub);
/// CT: keeps the longest leading run of rows whose compact text fits the budget with brackets
/// and separators (2 + sum of (size + 1)).
void json_list_trim(std::vector<nlohmann::json>& rows, std::size_t budget);
/// CT: the HostError {kind "invalid", -32602} with the text.
protocol::HostError host_invalid_param_error(std::string text);

}  // namespace vesk::host::editor
