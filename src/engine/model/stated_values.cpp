/*
 * Scans a text byte by byte for numbers, ranges and times. The scans cut out a run of digits and
 * points and pass it to read_decimal_run, which alone converts and may refuse it. A range is split
 * at a separator and each side goes through the single-number parser, while each time found goes
 * through time_unit_of to become seconds. Callers must check the returned optional, as text that
 * does not fit leaves it empty.
 */
#include "engine/model/stated_values.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/ascii_text.h"

namespace vesk::engine {
namespace {

bool is_number_char(char c) { return is_ascii_digit(c) || c == '.'; }

// Length of the run of digits and points from `start`, stopping before a second point.
std::size_t single_point_run(std::string_view text, std::size_t start) {
  std::size_t i = start;
  bool point = false;
  while (i < text.size() && is_number_char(text[i])) {
    // A second point ends the run, so "1.2.3" gives the length of "1.2" and the number can still
    // be read.
    if (text[i] == '.') {
      if (point) break;
      point = true;
    }
    ++i;
  }
  return i - start;
}

// Unlike single_point_run this takes every point, so "1.2.3" is one run that read_decimal_run
// refuses whole; the times scan then skips it instead of finding 1.2 and .3.
std::size_t number_run(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && is_number_char(text[i])) ++i;
  return i - start;
}

}  // namespace

std::optional<double> read_decimal_run(std::string_view run) {
  bool digit = false;
  bool point = false;
  // from_chars reports too large and too small with the same error code; a nonzero digit before
  // the point tells them apart.
  bool whole_part_nonzero = false;
  for (char c : run) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (is_ascii_digit(c)) {
      digit = true;
      if (!point && c != '0') whole_part_nonzero = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is not a usable statement.
    if (whole_part_nonzero) return std::nullopt;
    return 0.0;
  }
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_stated_number(std::string_view text) {
  // Bytes of multi-byte characters are never ASCII digits, signs or points, so a byte scan finds
  // the same start as a scan by character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    double sign = 1.0;
    std::size_t start;
    if (is_ascii_digit(c)) {
      // The scan stops at the first digit, so a point just before it is taken back in: ".5" reads
      // as 0.5, not 5.
      start = (i > 0 && text[i - 1] == '.') ? i - 1 : i;
    } else if ((c == '-' || c == '+') && i + 1 < text.size() && is_ascii_digit(text[i + 1])) {
      sign = c == '-' ? -1.0 : 1.0;
      start = i + 1;
    } else {
      continue;
    }
    const auto value = read_decimal_run(text.substr(start, single_point_run(text, start)));
    if (!value) return std::nullopt;
    return sign * *value;
  }
  return std::nullopt;
}

std::optional<NumberSpan> parse_stated_range(std::string_view text) {
  static constexpr std::string_view kSeparators[] = {" to ", " - ", " .. ", "\u2026"};
  const std::string lower = ascii_lower(text);
  // Separators are tried in list order, not text order: "1 - 2 to 3" splits at " to " and gives 1
  // to 3. The first one found decides, even if a side then has no number. Offsets from the lowered
  // copy are used on the original, so lowering must keep every byte in place.
  for (std::string_view sep : kSeparators) {
    const std::size_t at = lower.find(sep);
    if (at == std::string::npos) continue;
    const auto a = parse_stated_number(text.substr(0, at));
    const auto b = parse_stated_number(text.substr(at + sep.size()));
    if (!a || !b) return std::nullopt;
    return NumberSpan{std::min(*a, *b), std::max(*a, *b)};
  }
  return std::nullopt;
}

std::optional<NumberSpan> parse_stated_times(std::string_view text) {
  const std::string lower = ascii_lower(text);
  const std::string_view t = lower;
  std::optional<NumberSpan> span;
  std::size_t i = 0;
  while (i < t.size()) {
    const bool starts = is_ascii_digit(t[i]) || (t[i] == '.' && i + 1 < t.size() && is_ascii_digit(t[i + 1]));
    if (!starts) {
      ++i;
      continue;
    }
    const std::size_t len = number_run(t, i);
    const auto number = read_decimal_run(t.substr(i, len));
    i += len;
    if (!number) continue;
    std::size_t u = i;
    while (u < t.size() && t[u] == ' ') ++u;
    const std::string_view rest = t.substr(u);
    std::string_view unit;
    // A lone "s" must not be followed by a letter, so "3 s," is a time and "3 st" is not.
    if (rest.starts_with("ms")) {
      unit = "ms";
    } else if (rest.starts_with("sec") ||
               (rest.starts_with("s") && (rest.size() == 1 || !is_ascii_letter(rest[1])))) {
      unit = "s";
    } else {
      continue;
    }
    // The dereference relies on time_unit_of knowing both "ms" and "s". "attack 3 msec, decay 1.5
    // sec" ends as 0.003 to 1.5.
    const double seconds = *time_unit_of(unit, *number);
    if (!span) {
      span = NumberSpan{seconds, seconds};
    } else {
      span->low = std::min(span->low, seconds);
      span->high = std::max(span->high, seconds);
    }
  }
  return span;
}

std::optional<double> time_unit_of(std::optional<std::string_view> unit, double value) {
  const std::string u = ascii_lower(unit.value_or(std::string_view{}));
  // Must come before the "sec" test, since "msec" contains "sec" and would be kept as whole
  // seconds.
  if (u.starts_with("ms")) return value / 1000.0;
  if (u.starts_with("s")) return value;
  if (text_contains(u, "sec")) return value;
  return std::nullopt;
}

}  // namespace vesk::engine
