/*
 * Writes JSON values as compact text by appending to one caller-owned string. append_compact
 * switches on the value's kind and calls itself for array elements and object members, while
 * append_json_string handles both text values and object keys. Separators come from the header's
 * templates, so only brackets are added here.
 */
#include "base/json_writer.h"

#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "base/unicode.h"

namespace vesk {

namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonChars chars) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Under Utf8 this branch is skipped and multi-byte characters are copied byte by byte,
    // unchanged.
    if (byte >= 0x80 && chars == JsonChars::AsciiEscaped) {
      const char32_t c = next_char(text, pos);
      if (c < 0x10000) {
        append_u_escape(out, c);
      } else {
        // Splits a character above U+FFFF into a surrogate pair. For U+1F600, v is 0xF600; its top
        // bits 0x3D give d83d and its low ten bits 0x200 give de00.
        const std::uint32_t v = c - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      }
      // next_char has to move pos past the whole character, because this skips the ++pos below.
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) append_u_escape(out, byte);
        else out += static_cast<char>(byte);
    }
  }
  out += '"';
}

void append_compact(std::string& out, const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null: case V::discarded: out += "null"; return;
    case V::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case V::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case V::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case V::number_float: out += json_float_text(value.get<double>()); return;
    case V::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    // JSON has no binary kind, so the bytes are dropped and null stands in their place.
    case V::binary: out += "null"; return;
    case V::array: {
      out += '[';
      append_joined(out, value, [&](const nlohmann::json& e) { append_compact(out, e); });
      out += ']';
      return;
    }
    case V::object: {
      // nlohmann's object map keeps keys in byte order already.
      out += '{';
      append_json_members(out, value.get_ref<const nlohmann::json::object_t&>(),
                          [&](const nlohmann::json& v) { append_compact(out, v); });
      out += '}';
      return;
    }
  }
}

std::string write_compact(const nlohmann::json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace vesk
