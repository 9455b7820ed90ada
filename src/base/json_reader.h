#pragma once
// A pull reader of JSON text for the documents the system reads into records. It reports failures
// in one style: the message, then " at line L column C" for the place where reading stopped
// ("missing field `nets` at line 12 column 1"). Nesting is capped (128 levels by default) so that
// no input can exhaust the stack.
//
// Inside a reader, a failure is thrown as ReadError; the public parse functions built on it catch
// it and return a Failure. It is a control-thread tool: it allocates freely.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk::json {

/// A failure while reading; what() is the full message with its position.
class ReadError : public std::exception {
 public:
  explicit ReadError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

/// What the next value of the text is, judged by its first character.
enum class Next { Null, Bool, Number, String, Array, Object, End, Other };

/// Pull reader over one JSON text.
class Reader {
 public:
  static constexpr int kDefaultMaxDepth = 128;

  /// CT: reads `text`; nesting deeper than max_depth fails with "recursion limit exceeded".
  explicit Reader(std::string_view text, int max_depth = kDefaultMaxDepth);

  /// CT: the kind of the next value, after white space (End at the end of the text).
  Next peek();

  /// CT: a string, else "invalid type: {found}, expected {expected}".
  std::string read_string(std::string_view expected = "a string");
  /// CT: true or false.
  bool read_bool(std::string_view expected = "a boolean");
  /// CT: any number as a 64-bit float (integers converted).
  double read_f64(std::string_view expected = "f64");
  /// CT: a whole number from 0 to 2^32-1; a negative or larger one fails with "invalid value".
  std::uint32_t read_u32(std::string_view expected = "u32");
  /// CT: a whole number from 0 to 2^64-1.
  std::uint64_t read_u64(std::string_view expected = "u64");
  /// CT: a whole number from -2^63 to 2^63-1.
  std::int64_t read_i64(std::string_view expected = "i64");
  /// CT: consumes a null when one is next; true if it did.
  bool take_null();
  /// CT: any value, kept as read (integer and float kinds apart; a repeated object key keeps its last value).
  nlohmann::json read_value();
  /// CT: skips any value.
  void skip_value();

  /// CT: consumes "[", else fails with an invalid-type message naming `expected`.
  void begin_array(std::string_view expected = "a sequence");
  /// CT: true when another element follows; false once the closing "]" is consumed.
  bool next_element();
  /// CT: consumes "]" after the elements a caller wanted; more elements fail with "trailing characters".
  void end_array();
  /// CT: consumes "{", else fails with an invalid-type message naming `expected`.
  void begin_object(std::string_view expected = "a map");
  /// CT: reads the next key into `key`; false once the closing "}" is consumed. The value is read next.
  bool next_key(std::string& key);

  /// CT: fails with "invalid type: {what is next}, expected {expected}".
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  /// CT: fails with `message` at the last character read.
  [[noreturn]] void fail(std::string_view message) const;
  /// CT: fails with `message` at the next character.
  [[noreturn]] void fail_at_next(std::string_view message) const;
  /// CT: only white space may follow the document, else "trailing characters".
  void finish();

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
  };

  void skip_white_space();
  void take_colon_if_pending();
  char peek_char() const;
  void enter();
  void leave() { --depth_; }
  void parse_ident(std::string_view rest);
  Number parse_number();
  std::string parse_string_body();
  unsigned parse_hex4();
  nlohmann::json parse_value();
  std::string describe_number(const Number& n) const;
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  [[noreturn]] void fail_number(const Number& n, std::string_view expected);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  bool colon_pending_ = false;
  bool first_in_container_ = false;
};

/// CT: how a failure message names a value it found: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string describe_value(const nlohmann::json& value);

/// CT: a text quoted as failure messages show it; control characters (C0, DEL, C1) as "\u{7f}".
std::string quoted_for_message(std::string_view text);

}  // namespace vesk::json
