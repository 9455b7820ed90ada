#pragma once
// Reading the members of a request's params object, as the user-file services read them: a
// member that is missing or of another type counts as not given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::host::files {

/// Any: the member of an object, or null when the value is no object or has no such member.
inline const nlohmann::json* json_member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

/// CT: a text member.
inline std::optional<std::string> json_string_member(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = json_member(params, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

/// Any: a member that is a whole number of at least 0 (written without a fraction).
inline std::optional<std::uint64_t> json_unsigned_member(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = json_member(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

/// Any: a boolean member, or the fallback.
inline bool json_bool_member(const nlohmann::json& params, std::string_view key, bool fallback) {
  const nlohmann::json* v = json_member(params, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace vesk::host::files
