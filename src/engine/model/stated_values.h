#pragma once
// Parsers for the numbers, ranges and time spans that the manual model states as short English
// texts ("0.0 to 1.0 %", "-24 to 24 st", "attack 3 msec, decay 1.5 sec"). They read only ASCII
// digits, compare letters after turning A to Z into a to z, keep no state and never fail: a text
// that does not fit gives no result.

#include <optional>
#include <string_view>
#include <utility>

namespace vesk::engine {

/// A pair of numbers, low not above high.
struct NumberSpan {
  double low = 0.0;
  double high = 0.0;
  bool operator==(const NumberSpan&) const = default;
};

/// CT: the first number of the text (a sign right before a digit counts, a leading point counts,
/// units after it are ignored), or none.
std::optional<double> parse_stated_number(std::string_view text);

/// CT: the two numbers on either side of the first preferred separator (" to ", " - ", " .. ",
/// "…"), ordered low to high; none when there is no separator or a side has no number.
std::optional<NumberSpan> parse_stated_range(std::string_view text);

/// CT: the shortest and the longest of the times written with a unit ("ms", "msec", "s", "sec",
/// ...) in the text, in seconds; none when the text states no time.
std::optional<NumberSpan> parse_stated_times(std::string_view text);

/// CT: a value in seconds given its unit word ("ms" and its kin divide by 1000, "s..." and any
/// unit containing "sec" keep it); none when the unit is absent or not a time unit.
std::optional<double> time_unit_of(std::optional<std::string_view> unit, double value);

/// CT: reads a run of ASCII digits and points as a decimal number ("5.", ".5", "12"); none when
/// it holds no digit, more than one point, any other character, or is too large for a double.
std::optional<double> read_decimal_run(std::string_view run);

}  // namespace vesk::engine
