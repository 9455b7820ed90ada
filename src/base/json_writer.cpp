#include "base/json_writer.h"

#include <charconv>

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

// A JSON number's text, as the writer puts it.
std::size_t number_chars(const nlohmann::json& value, char (&buf)[kJsonFloatChars]) {
  using V = nlohmann::json::value_t;
  if (value.type() == V::number_float) return json_float_chars(value.get<double>(), buf);
  const auto [end, ec] = value.type() == V::number_integer
                             ? std::to_chars(buf, buf + kJsonFloatChars, value.get<std::int64_t>())
                             : std::to_chars(buf, buf + kJsonFloatChars, value.get<std::uint64_t>());
  (void)ec;
  return static_cast<std::size_t>(end - buf);
}

std::size_t json_string_size(std::string_view text) {
  std::size_t size = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') size += 2;
    else if (byte < 0x20) size += 6;
    else size += 1;
  }
  return size;
}

}  // namespace

std::size_t compact_size(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null: case V::discarded: case V::binary: return 4;
    case V::boolean: return value.get<bool>() ? 4 : 5;
    case V::number_integer:
    case V::number_unsigned:
    case V::number_float: {
      char buf[kJsonFloatChars];
      return number_chars(value, buf);
    }
    case V::string: return json_string_size(value.get_ref<const std::string&>());
    case V::array: {
      std::size_t size = value.empty() ? 2 : 1 + value.size();
      for (const auto& e : value) size += compact_size(e);
      return size;
    }
    case V::object: {
      std::size_t size = value.empty() ? 2 : 1 + value.size();
      for (auto it = value.begin(); it != value.end(); ++it) size += json_string_size(it.key()) + 1 + compact_size(*it);
      return size;
    }
  }
  return 4;
}

void append_json_string(std::string& out, std::string_view text, JsonChars chars) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80 && chars == JsonChars::AsciiEscaped) {
      const char32_t c = next_char(text, pos);
      if (c < 0x10000) {
        append_u_escape(out, c);
      } else {
        const std::uint32_t v = c - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      }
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
    case V::number_integer:
    case V::number_unsigned:
    case V::number_float: {
      char buf[kJsonFloatChars];
      out.append(buf, number_chars(value, buf));
      return;
    }
    case V::string: append_json_string(out, value.get_ref<const std::string&>()); return;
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
