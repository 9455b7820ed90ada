/*
 * Checks the compact JSON text, the escaping of strings in both character modes, and that the size
 * computed for a value matches the text written for it.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

TEST(JsonWriter, WritesCompactWithKindsKeptApartAndKeysInByteOrder) {
  nlohmann::json v = {{"b", 3}, {"a", 3.0}, {"c", {1, -2, 2.5, nullptr, true}}, {"d", "q\"\n\x01é"}};
  // JSON has no NaN, so it is written as null.
  v["e"] = std::nan("");
  EXPECT_EQ(write_compact(v), R"({"a":3.0,"b":3,"c":[1,-2,2.5,null,true],"d":"q\"\n\u0001é","e":null})");
}

TEST(JsonWriter, EscapesNonAsciiWhenAskedAndKeepsItOtherwise) {
  // A character beyond U+FFFF needs two escapes in ASCII: U+1F600 less 0x10000 is 0xF600, whose
  // upper ten bits give d83d and lower ten give de00.
  struct Case { const char* text; const char* utf8; const char* ascii; } cases[] = {
      {"0\xC2\xB0", "\"0\xC2\xB0\"", "\"0\\u00b0\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\""},
      {"a\"b\\\x1f", "\"a\\\"b\\\\\\u001f\"", "\"a\\\"b\\\\\\u001f\""},
  };
  for (const auto& c : cases) {
    std::string utf8, ascii;
    append_json_string(utf8, c.text);
    append_json_string(ascii, c.text, JsonChars::AsciiEscaped);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(ascii, c.ascii);
  }
}

TEST(JsonWriter, CompactSizeIsTheLengthOfTheCompactText) {
  // The smallest 64-bit integer is spelled as a subtraction because its magnitude does not fit a
  // signed literal.
  const nlohmann::json cases[] = {
      nullptr, true, false, 0, -7, 18446744073709551615ULL, -9223372036854775807LL - 1, 0.0, -0.0, 1e300, 1.5e-7,
      0.30000000000000004, 123456789012345678.0, 1e16, 1e-5, 3.0, std::nan(""), "", "q\"\n\x01\x7f\xC3\xA9\t",
      nlohmann::json::array(), nlohmann::json::object(), {1, {2, {3}}, "x"},
      {{"b", 3}, {"a\"", {{"c", nlohmann::json::array()}}}, {"d", -2.5}}};
  for (const nlohmann::json& v : cases) EXPECT_EQ(compact_size(v), write_compact(v).size()) << write_compact(v);
}

}  // namespace
}  // namespace vesk
