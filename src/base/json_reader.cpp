/*
 * Reads JSON text on demand: the caller asks for the kind of value it expects, and the reader
 * moves pos_ past it or throws a ReadError with line and column. Typed reads start with peek(),
 * which also takes the colon left pending by next_key. Containers are opened with begin_array or
 * begin_object and walked with next_element or next_key until these return false; after each true,
 * the caller must read or skip one value. parse_value and skip_value do this recursively for
 * values of any shape, and finish() checks that nothing follows.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "base/unicode.h"

namespace vesk::json {
namespace {

// Appends a control character's code in the form messages show it ("\u{1b}", "\u{7f}", "\u{85}").
void append_code_escape(std::string& out, unsigned code) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out += hex[code >> 4];
  out += hex[code & 0xF];
  out += '}';
}

}  // namespace

std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_code_escape(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          append_code_escape(out, static_cast<unsigned char>(text[++i]));  // U+0080..U+009F
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Reader::Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

// Throws on every path, so code after a failed check may rely on the check. Columns count bytes,
// starting at 1 for the first byte of a line; an index just past a line break gives column 0 of
// the new line.
void Reader::fail_at(std::size_t index, std::string_view message) const {
  // Line and column of the character before `index`: the last one read.
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i)
    if (text_[i] == '\n') { ++line; line_start = i + 1; }
  const std::size_t column = index - line_start;
  throw ReadError(std::string(message) + " at line " + std::to_string(line) + " column " +
                  std::to_string(column));
}

void Reader::fail(std::string_view message) const { fail_at(pos_, message); }

// Names the character at pos_, which is not yet consumed, whereas fail() names the one before it.
// At the end of the text the index stays at the text's size.
void Reader::fail_at_next(std::string_view message) const {
  fail_at(std::min(text_.size(), pos_ + 1), message);
}

// The '\0' at the end matches no digit, sign, point or exponent, so scanning loops stop without
// their own bounds check. A zero byte in the text looks the same, so code that must tell the end
// apart compares pos_.
char Reader::peek_char() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

void Reader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

// next_key leaves the colon to the next peek(). If the caller reads no value after a key, the
// following next_key meets the colon and fails.
void Reader::take_colon_if_pending() {
  if (!colon_pending_) return;
  colon_pending_ = false;
  skip_white_space();
  if (pos_ >= text_.size()) fail_at_next("EOF while parsing an object");
  if (text_[pos_] != ':') fail_at_next("expected `:`");
  ++pos_;
}

// Judges by the first byte alone: 't' means Bool even if "true" is misspelt, which shows when the
// value is read. It moves past white space and a pending colon but not into the value, so calling
// it again gives the same answer.
Next Reader::peek() {
  take_colon_if_pending();
  skip_white_space();
  if (pos_ >= text_.size()) return Next::End;
  switch (text_[pos_]) {
    case 'n': return Next::Null;
    case 't': case 'f': return Next::Bool;
    case '"': return Next::String;
    case '[': return Next::Array;
    case '{': return Next::Object;
    case '-': return Next::Number;
    default: return is_ascii_digit(text_[pos_]) ? Next::Number : Next::Other;
  }
}

// Called before the bracket is consumed, so the error names the bracket. With a limit of 2, [[1]]
// is read and the third bracket of [[[ fails.
void Reader::enter() {
  if (depth_ >= max_depth_) fail_at_next("recursion limit exceeded");
  ++depth_;
}

// The caller has already consumed the first letter. What follows the word is not looked at here:
// in "nullx" the x fails at the next step.
void Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_++] != expected) fail("expected ident");
  }
}

// Checks the JSON grammar by hand first, since from_chars is looser and would take "01" or "1.".
// Then it picks the kind by form and size: 12 is Unsigned, -12 Signed, 1.0 and 1e2 Float.
Reader::Number Reader::parse_number() {
  const std::size_t start = pos_;
  const bool negative = peek_char() == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  // Steps over the bad character first, because fail() names the last one consumed.
  if (!is_ascii_digit(text_[pos_])) { ++pos_; fail("invalid number"); }
  if (text_[pos_] == '0') {
    // A leading zero must stand alone: "0" and "0.5" go on, "01" is refused.
    ++pos_;
    if (is_ascii_digit(peek_char())) fail_at_next("invalid number");
  } else {
    while (is_ascii_digit(peek_char())) ++pos_;
  }
  bool is_float = false;
  if (peek_char() == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) fail_at_next("EOF while parsing a value");
    if (!is_ascii_digit(text_[pos_])) fail_at_next("invalid number");
    while (is_ascii_digit(peek_char())) ++pos_;
  }
  if (peek_char() == 'e' || peek_char() == 'E') {
    is_float = true;
    ++pos_;
    if (peek_char() == '+' || peek_char() == '-') ++pos_;
    if (pos_ >= text_.size()) fail_at_next("EOF while parsing a value");
    if (!is_ascii_digit(text_[pos_])) fail_at_next("invalid number");
    while (is_ascii_digit(peek_char())) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  Number n{Number::Float};
  if (!is_float) {
    if (!negative) {
      auto [p, ec] = std::from_chars(first, last, n.u);
      if (ec == std::errc() && p == last) { n.kind = Number::Unsigned; return n; }
    } else {
      auto [p, ec] = std::from_chars(first, last, n.i);
      // "-0" is the whole number zero, which every whole-number reader takes.
      if (ec == std::errc() && p == last) { n.kind = n.i == 0 ? Number::Unsigned : Number::Signed; return n; }
    }
  }
  // Whole numbers beyond 64 bits read as floats, as other JSON readers do.
  auto [p, ec] = std::from_chars(first, last, n.f);
  // from_chars gives the same error for both extremes and leaves n.f unchanged, so the text itself
  // must decide: 1e-400 becomes zero, 1e400 fails.
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is refused.
    if (decimal_beyond_largest(text_.substr(start, pos_ - start))) fail("number out of range");
    // The sign survives: -1e-400 reads as -0.0.
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(n.f)) {
    fail("number out of range");
  }
  return n;
}

unsigned Reader::parse_hex4() {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_++];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else fail("invalid escape");
    v = (v << 4) | d;
  }
  return v;
}

// Reads the rest of a string after its opening quote.
std::string Reader::parse_string_body() {
  // Each turn of the loop takes the closing quote, one escape or one whole UTF-8 character.
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') { ++pos_; return out; }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) fail("EOF while parsing a string");
      switch (text_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = parse_hex4();
          // A low surrogate is valid only as the second half of a pair, so meeting one first is an
          // error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ >= text_.size()) fail("EOF while parsing a string");
              fail("unexpected end of hex escape");
            }
            pos_ += 2;
            const unsigned low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
      continue;
    }
    // A raw line break or tab inside a string is refused; it must be written as an escape.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A malformed sequence decodes as U+FFFD, which is well-formed only as its own three bytes.
    std::size_t end = pos_;
    if (next_char(text_, end) == U'\uFFFD' && text_.compare(pos_, 3, "\xEF\xBF\xBD") != 0) {
      ++pos_;
      fail("invalid unicode code point");
    }
    // Copies the bytes as they stand in the text, with no re-encoding.
    out.append(text_.data() + pos_, end - pos_);
    pos_ = end;
  }
}

// Each member converts to a JSON value of the matching kind, so numbers still being read are
// worded just like those already parsed.
std::string Reader::describe_number(const Number& n) const {
  switch (n.kind) {
    case Number::Unsigned: return describe_value(n.u);
    case Number::Signed: return describe_value(n.i);
    case Number::Float: return describe_value(n.f);
  }
  return {};
}

std::string describe_value(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null: case V::discarded: return "null";
    case V::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case V::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case V::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case V::number_float: {
      std::string t = number_text(value.get<double>());
      // Keeps a whole float distinct from an integer in messages: "2" becomes "2.0".
      if (t.find_first_of(".na") == std::string::npos) t += ".0";  // keep NaN and inf as they are
      return "floating point `" + t + "`";
    }
    case V::string: return "string " + quoted_for_message(value.get_ref<const std::string&>());
    case V::array: case V::binary: return "sequence";
    case V::object: return "map";
  }
  return "null";
}

// The number is already consumed, so the position is that of its last character.
void Reader::fail_number(const Number& n, std::string_view expected) {
  fail("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
}

// Never returns, and callers count on that: read_string steps over the opening quote right after
// it. Scalars are read to their end first, so a malformed one is reported as a syntax error rather
// than a wrong type: "nul" gives the end-of-text message. Arrays and objects are named from their
// bracket without being read.
void Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Next::End: fail_at_next("EOF while parsing a value");
    case Next::Other: fail_at_next("expected value");
    case Next::Null: ++pos_; parse_ident("ull"); found = "null"; break;
    case Next::Bool:
      if (text_[pos_++] == 't') { parse_ident("rue"); found = "boolean `true`"; }
      else { parse_ident("alse"); found = "boolean `false`"; }
      break;
    case Next::Number: found = describe_number(parse_number()); break;
    case Next::String: ++pos_; found = "string " + quoted_for_message(parse_string_body()); break;
    case Next::Array: found = "sequence"; break;
    case Next::Object: found = "map"; break;
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

std::string Reader::read_string(std::string_view expected) {
  if (peek() != Next::String) fail_invalid_type(expected);
  ++pos_;
  return parse_string_body();
}

bool Reader::read_bool(std::string_view expected) {
  if (peek() != Next::Bool) fail_invalid_type(expected);
  if (text_[pos_++] == 't') { parse_ident("rue"); return true; }
  parse_ident("alse");
  return false;
}

// Whole numbers are accepted as well, but beyond 2^53 they may round: 9007199254740993 reads as
// 9007199254740992.
double Reader::read_f64(std::string_view expected) {
  if (peek() != Next::Number) fail_invalid_type(expected);
  const Number n = parse_number();
  switch (n.kind) {
    case Number::Unsigned: return static_cast<double>(n.u);
    case Number::Signed: return static_cast<double>(n.i);
    case Number::Float: return n.f;
  }
  return 0.0;
}

// A fraction or exponent makes the type wrong, even in 1.0, while -1 has the right type but a
// wrong value. 18446744073709551616 no longer fits 64 bits, was parsed as a float, and so fails as
// a type.
std::uint64_t Reader::read_u64(std::string_view expected) {
  if (peek() != Next::Number) fail_invalid_type(expected);
  const Number n = parse_number();
  if (n.kind == Number::Float) fail_number(n, expected);
  if (n.kind == Number::Signed)
    fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
  return n.u;
}

std::uint32_t Reader::read_u32(std::string_view expected) {
  if (peek() != Next::Number) fail_invalid_type(expected);
  const Number n = parse_number();
  if (n.kind == Number::Float) fail_number(n, expected);
  // The largest value taken is 4294967295; 4294967296 is an invalid value.
  if (n.kind == Number::Signed || n.u > std::numeric_limits<std::uint32_t>::max())
    fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
  return static_cast<std::uint32_t>(n.u);
}

std::int64_t Reader::read_i64(std::string_view expected) {
  if (peek() != Next::Number) fail_invalid_type(expected);
  const Number n = parse_number();
  if (n.kind == Number::Float) fail_number(n, expected);
  if (n.kind == Number::Unsigned) {
    // Non-negative numbers arrive as Unsigned, so the upper half of that range must be refused
    // before the cast: 9223372036854775808 fails, 9223372036854775807 passes.
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
    return static_cast<std::int64_t>(n.u);
  }
  return n.i;
}

// On false the value is still unread, so the caller can go on with another read. A misspelt null
// throws instead of giving false.
bool Reader::take_null() {
  if (peek() != Next::Null) return false;
  ++pos_;
  parse_ident("ull");
  return true;
}

// After this the caller runs next_element until it returns false, or reads a fixed number of
// elements and calls end_array.
void Reader::begin_array(std::string_view expected) {
  if (peek() != Next::Array) fail_invalid_type(expected);
  enter();
  ++pos_;
  first_in_container_ = true;
}

// Moves to the next element without reading it. For [1,2] the first call stops at 1, the second
// takes the comma, and the third consumes the bracket and returns false; [] gives false at once.
// After "[1," at the end of the text it returns true, and the element's own read reports the end.
bool Reader::next_element() {
  skip_white_space();
  if (pos_ >= text_.size()) fail_at_next("EOF while parsing a list");
  const bool first = first_in_container_;
  // One flag serves all levels: an inner container clears it before it closes, so the outer one
  // goes on expecting a comma.
  first_in_container_ = false;
  if (text_[pos_] == ']') { ++pos_; leave(); return false; }
  if (first) return true;
  if (text_[pos_] != ',') fail_at_next("expected `,` or `]`");
  ++pos_;
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == ']') fail_at_next("trailing comma");
  return true;
}

// Closes an array of which the caller wants no more elements. Reading [1,2,3] as a pair fails at
// the 3 with "trailing characters". It must not follow a next_element that returned false, as that
// has already closed the array.
void Reader::end_array() {
  skip_white_space();
  if (pos_ >= text_.size()) fail_at_next("EOF while parsing a list");
  // next_element may not have run for this array; a flag left set would let the enclosing
  // container go on without a comma.
  first_in_container_ = false;
  if (text_[pos_] == ']') { ++pos_; leave(); return; }
  if (text_[pos_] == ',') {
    ++pos_;
    skip_white_space();
    if (pos_ < text_.size() && text_[pos_] == ']') fail_at_next("trailing comma");
  }
  fail_at_next("trailing characters");
}

void Reader::begin_object(std::string_view expected) {
  if (peek() != Next::Object) fail_invalid_type(expected);
  enter();
  ++pos_;
  first_in_container_ = true;
}

// Works like next_element, but also reads the key. The key is overwritten on true and left alone
// when the object ends.
bool Reader::next_key(std::string& key) {
  skip_white_space();
  if (pos_ >= text_.size()) fail_at_next("EOF while parsing an object");
  const bool first = first_in_container_;
  first_in_container_ = false;
  if (text_[pos_] == '}') { ++pos_; leave(); return false; }
  if (!first) {
    if (text_[pos_] != ',') fail_at_next("expected `,` or `}`");
    ++pos_;
    skip_white_space();
    if (pos_ >= text_.size()) fail_at_next("EOF while parsing a value");
    if (text_[pos_] == '}') fail_at_next("trailing comma");
  }
  if (text_[pos_] != '"') fail_at_next("key must be a string");
  ++pos_;
  key = parse_string_body();
  // Set after the key's text is read; the colon is then checked by the peek() that begins the
  // value's read.
  colon_pending_ = true;
  return true;
}

// Recurses once per nested container; enter() bounds that depth, so deeply nested text ends in an
// error instead of exhausting the call stack.
nlohmann::json Reader::parse_value() {
  switch (peek()) {
    case Next::End: fail_at_next("EOF while parsing a value");
    case Next::Other: fail_at_next("expected value");
    case Next::Null: take_null(); return nullptr;
    case Next::Bool: return read_bool();
    case Next::String: return read_string();
    case Next::Number: {
      const Number n = parse_number();
      if (n.kind == Number::Unsigned) return n.u;
      if (n.kind == Number::Signed) return n.i;
      return n.f;
    }
    case Next::Array: {
      begin_array();
      nlohmann::json out = nlohmann::json::array();
      while (next_element()) out.push_back(parse_value());
      return out;
    }
    case Next::Object: {
      begin_object();
      nlohmann::json out = nlohmann::json::object();
      std::string key;
      while (next_key(key)) {
        nlohmann::json v = parse_value();
        // A repeated key replaces the earlier value: {"a":1,"a":2} gives a = 2.
        out[key] = std::move(v);
      }
      return out;
    }
  }
  return nullptr;
}

nlohmann::json Reader::read_value() { return parse_value(); }

// Checks the skipped part as strictly as a read would, with the same escapes, number ranges and
// depth limit, but builds no JSON tree.
void Reader::skip_value() {
  switch (peek()) {
    case Next::Array:
      begin_array();
      while (next_element()) skip_value();
      return;
    case Next::Object: {
      begin_object();
      std::string key;
      while (next_key(key)) skip_value();
      return;
    }
    case Next::String: ++pos_; parse_string_body(); return;
    case Next::Number: parse_number(); return;
    case Next::Null: take_null(); return;
    case Next::Bool: read_bool(); return;
    case Next::End: fail_at_next("EOF while parsing a value");
    case Next::Other: fail_at_next("expected value");
  }
}

// For use after the top-level value: trailing white space is fine, while the 2 in "1 2" is an
// error.
void Reader::finish() {
  skip_white_space();
  if (pos_ < text_.size()) fail_at_next("trailing characters");
}

}  // namespace vesk::json
