#include "base/ascii_text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vesk {
namespace {

TEST(NumberRuns, SplitTheFirstNumberRunFromWhatFollows) {
  struct Case { const char* text; const char* number; const char* after; } cases[] = {
      {"range 12.5 Hz", "12.5", " Hz"},
      {"part 1.2.3 of", "1.2.3", " of"},
      {"5 ms", "5", " ms"},
      {"12.5kHz", "12.5", "kHz"},
      {"-3 dB", "3", " dB"},
      {".5 V", "5", " V"},        // the run starts at the first digit
      {"42", "42", ""},           // the run reaches the end
      {"1. then 2", "1.", " then 2"},
      {"no digits", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_number_text(c.text), c.number) << c.text;
    EXPECT_EQ(text_after_first_number(c.text), c.after) << c.text;
  }
}

TEST(AsciiText, SplitsFoldsAndLowersWithAsciiRulesOnly) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_text("a; b;; c", "; "), (V{"a", "b;", "c"}));
  EXPECT_EQ(split_text("x|", "|"), (V{"x", ""}));
  EXPECT_EQ(split_text("none", ","), (V{"none"}));
  EXPECT_TRUE(split_text("", ",").empty());
  EXPECT_EQ(split_text("a,b", ""), (V{"a,b"}));  // no separator to find: one part (it used to loop forever)
  EXPECT_EQ(fold_ascii_alnum("Osc-1 \xc3\x84 Level!"), "osc1level");  // non-ASCII bytes are dropped
  EXPECT_EQ(ascii_lower("A\xc3\x84Z"), "a\xc3\x84z");                 // only A to Z change
  EXPECT_TRUE(text_contains("full clockwise", "clock"));
  EXPECT_TRUE(text_contains("x", ""));
  EXPECT_FALSE(is_ascii_digit('\xd9'));
}

TEST(AsciiText, ReadsDigitRunsUpToTheLargestWholeNumber) {
  struct Case { const char* text; std::optional<std::uint64_t> value; } cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_digits_value(c.text), c.value) << c.text;
}

TEST(AsciiText, FillsPlaceholdersInOrderAndKeepsTheSurplus) {
  EXPECT_EQ(fill_placeholders("{} of {}", {"1", "2"}), "1 of 2");
  EXPECT_EQ(fill_placeholders("{} and {} and {}", {"a"}), "a and {} and {}");  // no value: kept as written
  EXPECT_EQ(fill_placeholders("none here", {"x"}), "none here");               // a surplus value is unused
  EXPECT_EQ(fill_placeholders("{{}}", {"v"}), "{v}");
  EXPECT_EQ(fill_placeholders("end {", {"v"}), "end {");
}

}  // namespace
}  // namespace vesk
