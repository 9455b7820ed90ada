/*
 * Tests a pull-style JSON reader through the values it returns and the exact failure texts it
 * gives. Most cases hand read_document a callback that drives a Reader, and get back either
 * nothing or a message ending in line and column. The whole message is compared, so both its
 * wording and its position are part of what callers may rely on. The cases run from syntax and
 * nesting depth through type mismatches and number limits to the quoting of text inside messages.
 */
#include "base/json_reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace vesk::json {
namespace {

// The failure message of reading `text` as one value, or "" when it reads.
std::string value_error(std::string_view text) {
  auto err = read_document(text, [](Reader& r) { r.read_value(); });
  return err ? *err : "";
}

TEST(JsonReader, ReportsSyntaxFailuresWithLineAndColumn) {
  struct Case { const char* text; const char* message; } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      // Unpaired surrogates and bytes that are no UTF-8 (a lone 0xFF, an encoded surrogate) are refused.
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"@", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.text), c.message) << c.text;
}

TEST(JsonReader, KeepsIntegerAndFloatKindsApart) {
  Reader r(R"([3, 3.0, -4, 18446744073709551615, 18446744073709551616, 1e-400, "\u00e9\ud83d\ude00"])");
  const nlohmann::json v = r.read_value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2].is_number_integer());
  EXPECT_EQ(v[3].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_EQ(v[5].get<double>(), 0.0);
  EXPECT_EQ(v[6].get<std::string>(), "\u00e9\U0001F600");
}

TEST(JsonReader, CapsNestingSoDeepInputFailsCleanly) {
  // 128 open brackets are the deepest nesting accepted; the 129th fails at its own column.
  EXPECT_EQ(value_error(std::string(128, '[') + std::string(128, ']')), "");
  EXPECT_EQ(value_error(std::string(129, '[') + std::string(129, ']')),
            "recursion limit exceeded at line 1 column 129");
  // None of these brackets is closed, so getting the depth message instead of an EOF one shows
  // that reading stops at the 129th. Skipping a value keeps to the same limit.
  const std::string deep(100000, '[');
  EXPECT_EQ(value_error(deep), "recursion limit exceeded at line 1 column 129");
  auto skipped = read_document(deep, [](Reader& r) { r.skip_value(); });
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, DescribesWhatItFoundWhenATypeIsWrong) {
  // Scalars are reported at the end of their token, as "true" at column 4, but arrays and objects
  // before their bracket: "  [1]" gives column 2 and "{}" column 0. Floats are printed from their
  // value, so 2e0 shows as 2.0.
  struct Case { const char* text; const char* message; } cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected a string at line 1 column 2"},
      {"-1.5", "invalid type: floating point `-1.5`, expected a string at line 1 column 4"},
      {"2e0", "invalid type: floating point `2.0`, expected a string at line 1 column 3"},
      {"  [1]", "invalid type: sequence, expected a string at line 1 column 2"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto err = read_document(c.text, [](Reader& r) { r.read_string(); });
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(*err, c.message);
  }
  // The element must be opened with begin_array and next_element before it can be read. Its text
  // is unescaped first and then escaped again for the message.
  auto err = read_document(R"(["a\"b"])", [](Reader& r) { r.begin_array(); r.next_element(); r.read_bool(); });
  EXPECT_EQ(*err, R"(invalid type: string "a\"b", expected a boolean at line 1 column 7)");
}

TEST(JsonReader, WholeNumberReadersRefuseFractionsAndOutOfRangeValues) {
  // 4294967295 is the largest u32 and one more is an invalid value. An exponent makes a number a
  // float even when it is whole, so 1e2 is refused by type, not by range.
  struct Case { const char* text; const char* message; } cases[] = {
      {"1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {"4294967295", ""},
      {"-0", ""},  // zero written with a sign is still zero
  };
  for (const auto& c : cases) {
    auto err = read_document(c.text, [](Reader& r) { r.read_u32(); });
    EXPECT_EQ(err.value_or(""), c.message) << c.text;
  }
}

TEST(JsonReader, ReadsNumbersTooSmallForADoubleAsZeroAndRefusesTooLargeOnes) {
  const std::string zeros(400, '0');
  // Digits and exponent must be weighed together. "0.", 400 zeros and "1e500" is 1e-401 times
  // 1e500, so 1e99 and readable, while "1", 400 zeros and "e-90" is 1e310, beyond a double.
  // Exponents too long for an integer still have to give zero or a range failure.
  struct Case { std::string text; const char* message; double value; } cases[] = {
      {"1e-400", "", 0.0},
      {"-1e-99999999999999999999", "", -0.0},
      {"0." + zeros + "1", "", 0.0},
      {"-0." + zeros + "1", "", -0.0},
      {"0." + zeros + "1e-10", "", 0.0},
      {"1" + zeros + "e-800", "", 0.0},
      {"0." + zeros + "1e500", "", 1e99},
      {"1" + zeros + "e-1", "number out of range at line 1 column 404", 0.0},
      {"1" + zeros + "e-90", "number out of range at line 1 column 405", 0.0},
      {"0." + zeros + "1e800", "number out of range at line 1 column 407", 0.0},
      {"-1" + zeros, "number out of range at line 1 column 402", 0.0},
      {"1e99999999999999999999", "number out of range at line 1 column 22", 0.0},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a read that left the value unset would show.
    double value = -1.0;
    auto err = read_document(c.text, [&](Reader& r) { value = r.read_f64(); });
    EXPECT_EQ(err.value_or(""), c.message) << c.text;
    if (err) continue;
    EXPECT_EQ(value, c.value) << c.text;
    // -0.0 equals 0.0 under ==, so the sign kept by an underflowing negative number needs its own
    // check.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
  }
}

TEST(JsonReader, QuotesTextsInMessagesWithEveryControlCharacterEscaped) {
  struct Case { std::string text; const char* quoted; } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u{0}\u{1}\u{1f}")"},
      {"\x7f", R"("\u{7f}")"},
      {"\u0080 \u0085 \u009f", R"("\u{80} \u{85} \u{9f}")"},
      {"\u00a0\u00e9\u20ac ~", "\"\u00a0\u00e9\u20ac ~\""},
      {"\xc2", "\"\xc2\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_for_message(c.text), c.quoted) << c.text;
  auto err = read_document(R"(["a\u007f\u0085b"])", [](Reader& r) {
    r.begin_array();
    r.next_element();
    r.read_bool();
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, R"(invalid type: string "a\u{7f}\u{85}b", expected a boolean at line 1 column 17)");
}

}  // namespace
}  // namespace vesk::json
