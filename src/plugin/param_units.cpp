/*
 * Formats parameter values as text and reads typed text back, with one formatter and one reader
 * per unit or special parameter. The readers trim the text, cut a unit they know, scale the number
 * to the parameter's own unit and return nothing when the rest is not a number. Formatters round,
 * so a text read back may differ slightly from the value it came from. Only the years and step
 * pitch readers limit their result; the others pass on whatever number was typed.
 */
#include "plugin/param_units.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "base/ascii_text.h"
#include "base/number_text.h"
#include "base/scalar_math.h"
#include "base/unicode.h"

namespace vesk::plugin {
namespace {

std::string_view trim(std::string_view s) noexcept { return vesk::trim_white_space(s); }

// Drops every plus, not just a leading one, so the "+3" that signed_number writes and an exponent
// such as "1e+3" both reach the decimal reader without it.
std::string without_plus(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '+') out += c;
  }
  return out;
}

std::optional<double> plain_reader(std::string_view text) { return parse_plain_number(text); }

// Cuts at most one of the suffixes, then a "k" for thousands. "1.5 kHz" matches "khz" and gives
// 1500; "1.5k" and "1.5k Hz" get there through the second step. The kilo_done flag keeps a "k"
// from counting twice. Suffixes must be lower case, because the text is lowered before the
// comparison, and not empty, because their first character is read.
std::optional<double> suffix_reader(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  const std::string lowered = ascii_lower(trim(text));
  std::string_view s = lowered;
  double factor = 1;
  bool kilo_done = false;
  for (std::string_view suffix : suffixes) {
    if (s.ends_with(suffix)) {
      s = trim(s.substr(0, s.size() - suffix.size()));
      if (suffix.front() == 'k') factor = 1000, kilo_done = true;
      break;
    }
  }
  if (!kilo_done && s.ends_with("k")) {
    s = trim(s.substr(0, s.size() - 1));
    factor = 1000;
  }
  const auto v = read_decimal_text(without_plus(s));
  if (!v) return std::nullopt;
  return factor * *v;
}

std::optional<double> no_suffix_reader(std::string_view text) { return suffix_reader(text, {}); }

// The three cases of the time readers: a value before "ms" (divided, so that a typed "71 ms" is the
// double nearest 0.071), before "s" (multiplied), or a bare number.
std::optional<double> time_reader(std::string_view text, double ms_divisor, double s_scale) {
  const std::string lowered = ascii_lower(trim(text));
  const std::string_view s = lowered;
  std::optional<double> v;
  // "ms" has to be tested before "s": it also ends in "s", and cutting only that would leave "71
  // m", which is no number.
  if (s.size() >= 2 && s.ends_with("ms")) {
    v = no_suffix_reader(s.substr(0, s.size() - 2));
    if (v) *v /= ms_divisor;
  } else if (s.ends_with("s")) {
    v = no_suffix_reader(s.substr(0, s.size() - 1));
    if (v) *v *= s_scale;
  } else {
    v = no_suffix_reader(s);
  }
  return v;
}

std::string with_unit(std::string number, std::string_view unit) {
  number += unit;
  return number;
}

std::string seconds_text(double x) {
  return std::fabs(x) >= 1 ? with_unit(trimmed_number(x, 2), " s") : with_unit(trimmed_number(x * 1000, 1), " ms");
}
std::string hertz_text(double x) {
  return std::fabs(x) >= 1000 ? with_unit(trimmed_number(x / 1000, 2), " kHz") : with_unit(trimmed_number(x, 1), " Hz");
}
std::string milliseconds_text(double x) {
  return std::fabs(x) >= 1000 ? with_unit(trimmed_number(x / 1000, 2), " s") : with_unit(trimmed_number(x, 1), " ms");
}
std::string decibels_text(double x) { return with_unit(signed_number(x, 1), " dB"); }
std::string tempo_text(double x) { return with_unit(trimmed_number(x, 1), " BPM"); }
std::string cents_text(double x) { return with_unit(signed_number(x, 1), " ct"); }
std::string percent_text(double x) { return with_unit(trimmed_number(x * 100, 1), "%"); }
std::string semitones_text(double x) { return with_unit(signed_number(x, 2), " st"); }
std::string on_off_text(double x) { return x >= 0.5 ? "On" : "Off"; }
std::string trim_percent_text(double x) { return with_unit(vesk::number_text(x * 100), "%"); }
std::string years_text(double x) {
  // The 0..1 value spans 50 years, so 0.5 is 25. Adding 0.0 turns a negative zero into a plain
  // one, which keeps a minus sign out of the text.
  return with_unit(vesk::number_text(round_half_away(x * 50) + 0.0), " yr");
}
// Step values are 0 for a rest and 1..37 for -12..+24 semitones, with 13 as no shift: 1 gives "-12
// st", 20 gives "+7 st". The negated test also sends NaN to "rest".
std::string step_pitch_text(double x) {
  const double v = round_half_away(x);
  if (!(v >= 1)) return "rest";
  const double n = std::fmin(v, 37);
  return (v > 13 ? "+" : "") + vesk::number_text(n - 13) + " st";
}
std::string step_on_off_text(double x) { return x >= 0.5 ? "on" : "off"; }
std::string run_mode_text(double x) {
  const double v = round_half_away(x);
  return v == 0 ? "Stop" : v == 1 ? "Sync" : "Run";
}

// The last two arguments convert into the parameter's own unit: here "250 ms" is 250 / 1000 =
// 0.25, and in the next reader "1.5 s" is 1.5 x 1000 = 1500.
std::optional<double> seconds_reader(std::string_view t) { return time_reader(t, 1000, 1); }
std::optional<double> milliseconds_reader(std::string_view t) { return time_reader(t, 1, 1000); }
std::optional<double> hertz_reader(std::string_view t) { return suffix_reader(t, {"khz", "hz"}); }
std::optional<double> decibels_reader(std::string_view t) { return suffix_reader(t, {"db"}); }
std::optional<double> tempo_reader(std::string_view t) { return suffix_reader(t, {"bpm"}); }
std::optional<double> cents_reader(std::string_view t) { return suffix_reader(t, {"ct", "cents", "cent"}); }
std::optional<double> semitones_reader(std::string_view t) {
  return suffix_reader(t, {"st", "semitones", "semitone"});
}

// Only a "%" sign scales the number: "50%" gives 0.5, but a bare "50" stays 50 and a bare "0.5" is
// taken as the value itself.
std::optional<double> percent_reader(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.ends_with("%")) {
    const auto v = read_decimal_text(without_plus(trim(s.substr(0, s.size() - 1))));
    if (!v) return std::nullopt;
    return *v / 100;
  }
  return plain_reader(s);
}

// Words give 1 or 0; other text is read as a number and kept as it is, so "0.7" gives 0.7.
std::optional<double> switch_words(std::string_view text) {
  const std::string s = ascii_lower(trim(text));
  if (s == "on" || s == "yes" || s == "true") return 1.0;
  if (s == "no" || s == "off" || s == "false") return 0.0;
  return plain_reader(s);
}

std::optional<double> trim_percent_reader(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.ends_with("%")) {
    const auto v = read_decimal_text(trim(s.substr(0, s.size() - 1)));
    if (!v) return std::nullopt;
    return *v / 100;
  }
  return plain_reader(s);
}

// With a unit the number counts years, so "25 yr" gives 0.5 and "80 years" is held at 1. A bare
// number is already the 0..1 value, so "25" also gives 1.
std::optional<double> years_reader(std::string_view text) {
  const std::string lowered = ascii_lower(trim(text));
  const std::string_view s = lowered;
  for (std::string_view suffix : {std::string_view("years"), std::string_view("yr")}) {
    if (s.ends_with(suffix)) {
      const auto v = read_decimal_text(trim(s.substr(0, s.size() - suffix.size())));
      if (!v) return std::nullopt;
      return clamp01(*v / 50);
    }
  }
  const auto v = plain_reader(s);
  if (!v) return std::nullopt;
  return clamp01(*v);
}

std::optional<double> step_pitch_reader(std::string_view text) {
  const std::string s = ascii_lower(trim(text));
  // The words come first because "rest" itself ends in "st" and would lose those letters as a
  // unit.
  if (s == "rest" || s == "off" || s == "-") return 0.0;
  const auto v = parse_plain_number(s, "st");
  if (!v) return std::nullopt;
  const double r = round_half_away(*v);
  // Limits to the playable range before shifting, so a number never becomes a rest: "-20 st" gives
  // 1, "0" gives 13 and "+7 st" gives 20.
  return (r < -12 ? -12 : r > 24 ? 24 : r) + 13;
}

// Stricter than switch_words: any text outside these words, "0.7" included, gives nothing.
std::optional<double> step_words(std::string_view text) {
  const std::string s = ascii_lower(trim(text));
  if (s == "1" || s == "on" || s == "yes" || s == "true") return 1.0;
  if (s == "0" || s == "no" || s == "off" || s == "false") return 0.0;
  return std::nullopt;
}

std::optional<double> run_mode_reader(std::string_view text) {
  const std::string s = ascii_lower(trim(text));
  if (s == "0" || s == "stop" || s == "off") return 0.0;
  if (s == "1" || s == "sync" || s == "host") return 1.0;
  if (s == "2" || s == "run" || s == "on" || s == "free") return 2.0;
  return std::nullopt;
}

}  // namespace

std::string trimmed_number(double x, int decimals) {
  std::string s = fixed_decimal_text(x, decimals);
  // Without a point the zeros belong to the number: "100" would shrink to "1".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string signed_number(double x, int decimals) { return (x > 0 ? "+" : "") + trimmed_number(x, decimals); }

std::string plain_number(double x) {
  // Replaces a negative zero with 0.0 so that no minus sign shows. Other values keep all three
  // decimals: 2.5 gives "2.500".
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e9) return fixed_decimal_text(x == 0 ? 0.0 : x, 0);
  return fixed_decimal_text(x, 3);
}

// The suffix match is case-sensitive, so callers lower the text first. An empty suffix must skip
// the loop, since every text ends with it and cutting nothing would never finish. Repeats are cut
// only when they touch: "5stst" gives 5, "5 st st" gives nothing.
std::optional<double> parse_plain_number(std::string_view text, std::string_view suffix) {
  std::string_view s = trim(text);
  while (!suffix.empty() && s.ends_with(suffix)) s = s.substr(0, s.size() - suffix.size());
  return read_decimal_text(without_plus(trim(s)));
}

TextPair plain_pair() noexcept { return {plain_number, plain_reader}; }
TextPair service_switch_pair() noexcept { return {on_off_text, switch_words}; }
TextPair trim_percent_pair() noexcept { return {trim_percent_text, trim_percent_reader}; }
TextPair years_pair() noexcept { return {years_text, years_reader}; }
TextPair step_pitch_pair() noexcept { return {step_pitch_text, step_pitch_reader}; }
TextPair step_switch_pair() noexcept { return {step_on_off_text, step_words}; }
TextPair run_mode_pair() noexcept { return {run_mode_text, run_mode_reader}; }

// Units are compared whole, so the order of the tests does not matter. An unknown unit shows a
// bare number, and its reader accepts no unit text.
TextPair unit_text_pair(std::string_view unit) noexcept {
  if (unit == "s") return {seconds_text, seconds_reader};
  if (unit == "Hz") return {hertz_text, hertz_reader};
  if (unit == "ms") return {milliseconds_text, milliseconds_reader};
  if (unit == "dB") return {decibels_text, decibels_reader};
  if (unit == "BPM" || unit == "quarter notes per minute") return {tempo_text, tempo_reader};
  if (unit == "cents") return {cents_text, cents_reader};
  if (unit == "0 to 1") return {percent_text, percent_reader};
  if (unit == "semitones") return {semitones_text, semitones_reader};
  return plain_pair();
}

}  // namespace vesk::plugin
