#pragma once
// Compact JSON writing with the system's number rules: integers as written, floats in the shortest
// form that reads back exactly (whole ones with ".0"), non-finite floats as null, object keys in
// byte order, the standard escapes and every other character as it is.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

/// CT: the compact JSON text of a value, with no spaces.
std::string write_compact(const nlohmann::json& value);
/// CT: appends the compact JSON text of a value.
void append_compact(std::string& out, const nlohmann::json& value);
/// How non-ASCII characters are written in a JSON string.
enum class JsonChars { Utf8, AsciiEscaped };

/// CT: appends a JSON string literal (quotes and escapes) for a text; with AsciiEscaped every
/// non-ASCII character becomes a lower-case \u escape (a surrogate pair outside the basic plane).
void append_json_string(std::string& out, std::string_view text, JsonChars chars = JsonChars::Utf8);

/// CT: appends the items of a range comma-separated, each written by `write(item)`.
template <class Items, class Write>
void append_joined(std::string& out, const Items& items, const Write& write) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(item);
  }
}

/// CT: appends a map's entries as JSON object members (without the braces): each key as a JSON
/// string, a colon, then `write_value(value)`.
template <class Map, class WriteValue>
void append_json_members(std::string& out, const Map& map, const WriteValue& write_value) {
  append_joined(out, map, [&](const auto& entry) {
    append_json_string(out, entry.first);
    out += ':';
    write_value(entry.second);
  });
}

}  // namespace vesk
