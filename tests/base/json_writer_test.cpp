#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

TEST(JsonWriter, WritesCompactWithKindsKeptApartAndKeysInByteOrder) {
  nlohmann::json v = {{"b", 3}, {"a", 3.0}, {"c", {1, -2, 2.5, nullptr, true}}, {"d", "q\"\n\x01é"}};
  v["e"] = std::nan("");
  EXPECT_EQ(write_compact(v), R"({"a":3.0,"b":3,"c":[1,-2,2.5,null,true],"d":"q\"\n\u0001é","e":null})");
}

TEST(JsonWriter, EscapesNonAsciiWhenAskedAndKeepsItOtherwise) {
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

}  // namespace
}  // namespace vesk
