/*
 * Pins down how free text from a model is read as numbers, ranges and times. Each test walks a
 * table of inputs and compares the result exactly, with an empty optional meaning that the text
 * states nothing usable. The parsers are called directly and share no state here, so rows and
 * tests can be added or reordered freely.
 */
#include "engine/model/stated_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::engine {
namespace {

// A minus counts only directly before a digit, so "x-5" gives -5 but "- 5 +" gives 5. Exponents
// are not read: "3e5" stops at 3.
TEST(StatedNumber, ReadsTheFirstNumberOfAText) {
  struct Case { const char* text; std::optional<double> expected; } cases[] = {
      {"-12", -12.0},
      {"+3 dB", 3.0},
      {"1,000", 1.0},             // a comma ends the number
      {".5", 0.5},
      {"about .5 V", 0.5},
      {"-.5", 0.5},               // the sign is not followed by a digit
      {"\u221212", 12.0},         // the minus sign U+2212 is passed over
      {"5.", 5.0},
      {"1.2.3", 1.2},
      {"3e5", 3.0},
      {"x-5", -5.0},
      {"5-10", 5.0},
      {"range 20.0 to 20000.0", 20.0},
      {"\u00b15 ms", 5.0},
      {"OFF / ON", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"- 5 +", 5.0},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(parse_stated_number(c.text), c.expected) << c.text;
}

TEST(StatedNumber, AnOverlongNumberIsNotAStatement) {
  // About 1e400, beyond the largest double (near 1.8e308), so no value comes back rather than
  // infinity.
  EXPECT_EQ(parse_stated_number(std::string(400, '9')), std::nullopt);
  // 1e-401 is too small for a double and rounds to zero, which still counts as a stated number.
  EXPECT_EQ(parse_stated_number("0." + std::string(400, '0') + "1"), 0.0);
}

// The ends come back in ascending order, so "10 TO 2" gives 2 to 10. A hyphen separates only with
// spaces around it, which keeps it apart from a sign: "-5 - 5" splits, "5-10" does not.
TEST(StatedRange, SplitsAtTheFirstPreferredSeparator) {
  struct Case { const char* text; std::optional<NumberSpan> expected; } cases[] = {
      {"0.0 to 1.0 %", NumberSpan{0.0, 1.0}},
      {"-24 to 24 st", NumberSpan{-24.0, 24.0}},
      {"10 TO 2", NumberSpan{2.0, 10.0}},
      {"-5 - 5", NumberSpan{-5.0, 5.0}},
      {"1 .. 8", NumberSpan{1.0, 8.0}},
      {"1\u20268", NumberSpan{1.0, 8.0}},
      {"1 - 2 to 3", NumberSpan{1.0, 3.0}},   // " to " is preferred: '1 - 2' and '3'
      {"20 Hz to 20 kHz", NumberSpan{20.0, 20.0}},  // units are not applied
      {"5-10", std::nullopt},
      {"20 \u2013 40", std::nullopt},
      {"0 to", std::nullopt},
      {"low to high", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stated_range(c.text), c.expected) << c.text;
}

// The span runs from the smallest to the largest time, in seconds. A number without its own unit
// is left out: "0 to 20.0 s" yields 20 for both ends.
TEST(StatedTimes, CollectsTimesWrittenWithAUnit) {
  struct Case { const char* text; std::optional<NumberSpan> expected; } cases[] = {
      {"1 ms to 10 s", NumberSpan{0.001, 10.0}},
      {"2.5s", NumberSpan{2.5, 2.5}},
      {"0 to 20.0 s", NumberSpan{20.0, 20.0}},
      {"attack 3 MSEC, decay 1.5 sec", NumberSpan{0.003, 1.5}},
      {"4 seconds or 250msec", NumberSpan{0.25, 4.0}},
      {".5 s", NumberSpan{0.5, 0.5}},
      {"1.2.3 s then 2 s", NumberSpan{2.0, 2.0}},  // a run with two points is no number
      {"10 steps", std::nullopt},
      {"5 min", std::nullopt},
      {"-5 ms", NumberSpan{0.005, 0.005}},
      {"no time", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stated_times(c.text), c.expected) << c.text;
}

// The result is in seconds: 250 with "ms" becomes 0.25. Letter case is ignored.
TEST(TimeUnit, ConvertsMillisecondsAndSeconds) {
  struct Case { std::optional<std::string_view> unit; std::optional<double> expected; } cases[] = {
      {"ms", 0.25}, {"MSEC", 0.25}, {"msecs", 0.25},
      {"s", 250.0}, {"sec", 250.0}, {"secs", 250.0}, {"seconds", 250.0}, {"Sec.", 250.0}, {"usec", 250.0},
      {"samples", 250.0},
      {"", std::nullopt}, {std::nullopt, std::nullopt}, {"min", std::nullopt}, {"\u00b5s", std::nullopt}, {"Hz", std::nullopt},
  };
  // value_or keeps the failure message valid for the row whose unit is absent.
  for (const auto& c : cases) EXPECT_EQ(time_unit_of(c.unit, 250.0), c.expected) << c.unit.value_or("(absent)");
}

}  // namespace
}  // namespace vesk::engine
