/*
 * Turns parameter values into display text. param_value_text first settles NaN, toggles, choices
 * and infinities, then picks a formatter by the row's unit. The formatters take their digits from
 * round_decimal, which returns a magnitude and a separate sign flag. Signs are added only after
 * looking at the rounded digits, so a value that rounds to zero shows none. Changes of unit or
 * precision are likewise decided on rounded figures, which prevents texts such as "1000.0 ms".
 */
#include "helvix/params/value_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace vesk::helvix {
namespace {

// Every value a row holds is written whole at this many decimals.
constexpr int kExpansionDecimals = 80;

// The letters of "inf" and "nan" count as nonzero, so an infinite value keeps its sign.
bool has_nonzero_digit(std::string_view digits) {
  for (char c : digits) {
    if (c != '0' && c != '.') return true;
  }
  return false;
}

// The rounded text read back as a number; false when it cannot be read.
bool read_back(std::string_view digits, double& out) {
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

// "inf" reads back as infinity and passes a finite limit, while "nan" compares false.
bool reads_at_least(std::string_view digits, double limit) {
  double v = 0.0;
  return read_back(digits, v) && v >= limit;
}

std::string whole_text(double magnitude) { return round_decimal(magnitude, 0).digits; }

}  // namespace

// Writes the number out in full and rounds by hand on the characters. 0.125 at two decimals
// becomes 0.13, while 1.005 becomes 1.00, because the stored double lies slightly below 1.005.
RoundedDecimal round_decimal(double x, int decimals) {
  RoundedDecimal out;
  out.negative = x < 0.0;
  const double magnitude = std::fabs(x);
  if (!std::isfinite(magnitude)) {
    out.digits = std::isnan(magnitude) ? "nan" : "inf";
    return out;
  }
  if (decimals < 0) decimals = 0;
  if (decimals > kExpansionDecimals) decimals = kExpansionDecimals;

  // 309 integer digits at most, a point and 80 decimals.
  char text[400];
  // Fixed format with a nonzero precision always writes a point, so the find below succeeds.
  const auto written = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed,
                                     kExpansionDecimals);
  const std::string_view expansion(text, static_cast<std::size_t>(written.ptr - text));
  const std::size_t point = expansion.find('.');
  const std::string_view integer = expansion.substr(0, point);
  const std::string_view fraction = expansion.substr(point + 1);

  std::string digits;
  digits.reserve(integer.size() + static_cast<std::size_t>(decimals) + 2);
  digits.append(integer);
  digits.append(fraction.substr(0, static_cast<std::size_t>(decimals)));
  const auto next = static_cast<std::size_t>(decimals);
  // One digit decides the rounding, since a 5 or more there means at least half whatever follows.
  // At 80 decimals there is no next digit and nothing to round.
  if (next < fraction.size() && fraction[next] >= '5') {
    std::size_t i = digits.size();
    // Carries leftwards through nines until a digit can take the one.
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
        continue;
      }
      ++digits[i];
      break;
    }
    // A leading 0 at index 0 means the carry ran off the front, because a digit that was just
    // raised cannot be 0. 9.96875 at one decimal goes from "99" to "00", then "100", and gets its
    // point as "10.0".
    if (i == 0 && digits[0] == '0') digits.insert(digits.begin(), '1');
  }
  // Counting from the end places the point correctly even when the carry added a digit.
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  out.digits = std::move(digits);
  return out;
}

std::string sign_text(const RoundedDecimal& rounded, bool plus) {
  if (!has_nonzero_digit(rounded.digits)) return rounded.digits;
  if (rounded.negative) return "-" + rounded.digits;
  return plus ? "+" + rounded.digits : rounded.digits;
}

// Steps down in precision by the rounded text, so 9.996 gives "10.0" rather than "10.00". Each
// attempt rounds x afresh; rounding already rounded text could go up twice.
RoundedDecimal three_digit_text(double x) {
  RoundedDecimal r = round_decimal(x, 2);
  if (reads_at_least(r.digits, 10.0)) {
    r = round_decimal(x, 1);
    if (reads_at_least(r.digits, 100.0)) r = round_decimal(x, 0);
  }
  return r;
}

std::string decibel_text(double x, bool plus) {
  if (x <= -144.0) return "-inf dB";
  return sign_text(round_decimal(x, 1), plus) + " dB";
}

std::string frequency_text(double x) {
  // Rounding before the comparison settles the unit: 999.4 shows as "999 Hz", and 999.6 moves on
  // to "1.00 kHz".
  const double whole = std::round(std::fabs(x));
  if (whole < 1000.0) {
    std::string text = (x < 0.0 && whole != 0.0) ? "-" : "";
    return text + whole_text(whole) + " Hz";
  }
  const RoundedDecimal k = three_digit_text(std::fabs(x) / 1000.0);
  std::string text = (x < 0.0 && has_nonzero_digit(k.digits)) ? "-" : "";
  return text + k.digits + " kHz";
}

std::string seconds_text(bool negative, double magnitude) {
  const RoundedDecimal s = three_digit_text(magnitude);
  std::string text = (negative && has_nonzero_digit(s.digits)) ? "-" : "";
  return text + s.digits + " s";
}

std::string time_text(double x, int decimals) {
  const double magnitude = std::fabs(x);
  if (magnitude >= 1.0) return seconds_text(x < 0.0, magnitude);
  const RoundedDecimal ms = round_decimal(magnitude * 1000.0, decimals);
  // Just under one second can still round up to 1000 ms: 0.99996 at one decimal gives "1000.0" and
  // is shown as "1.00 s" instead.
  if (reads_at_least(ms.digits, 1000.0)) return seconds_text(x < 0.0, magnitude);
  std::string text = (x < 0.0 && has_nonzero_digit(ms.digits)) ? "-" : "";
  return text + ms.digits + " ms";
}

std::string offset_text(int decimals, std::string_view unit_text, double row_min, double x) {
  const RoundedDecimal r = round_decimal(x, decimals);
  std::string text;
  if (has_nonzero_digit(r.digits)) {
    if (r.negative) {
      text = "-";
    } else if (row_min < 0.0) {
      text = "+";
    }
  }
  text += r.digits;
  text += ' ';
  text += unit_text;
  return text;
}

std::string count_text(std::string_view unit_text, double x) {
  // A small negative such as -0.4 rounds to -0, which is not below 0, so it shows no minus sign.
  const double n = std::round(x);  // halves away from zero
  const std::string digits = whole_text(n);
  const std::string number = (n < 0.0 ? "-" : "") + digits;
  if (unit_text.empty()) return number;
  if (unit_text.front() == '^') {
    std::string text(unit_text.substr(1));
    return text + ' ' + number;
  }
  std::string_view word = unit_text;
  // Drops the plural s for 1 and -1; the size test keeps a unit that is just "s" from vanishing.
  if (std::fabs(n) == 1.0 && word.size() > 1 && word.back() == 's') word.remove_suffix(1);
  return number + ' ' + std::string(word);
}

std::string note_name(double x) {
  static constexpr std::string_view kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                  "F#", "G",  "G#", "A",  "A#", "B"};
  double r = std::round(x);
  if (!(r > 0.0)) r = 0.0;  // NaN as well
  if (r > 127.0) r = 127.0;
  const int n = static_cast<int>(r);
  // Each octave has 12 notes and the first is numbered -2: note 69 has name index 9 and octave 5 -
  // 2, giving "A3".
  return std::string(kNames[n % 12]) + std::to_string(n / 12 - 2);
}

std::string param_value_text(const HelvixParamRow& row, double x) {
  // Must come first, because the toggle and choice branches return before the unit formatting is
  // reached.
  if (std::isnan(x)) x = row.default_value;
  if (row.kind == HelvixParamKind::Toggle) return x >= 0.5 ? "On" : "Off";
  if (row.is_choice()) {
    if (row.choices.empty()) return {};
    const double last = static_cast<double>(row.choices.size() - 1);
    double position = std::round(x);
    // Limiting before the cast matters, since converting an infinite or negative double to an
    // index is undefined.
    if (!(position > 0.0)) position = 0.0;
    if (position > last) position = last;
    return std::string(row.choices[static_cast<std::size_t>(position)]);
  }
  // Toggles and choices have returned by now, so the bounds replace infinities only for numeric
  // rows.
  if (std::isinf(x)) x = x > 0.0 ? row.max : row.min;
  const int d = row.decimals;
  switch (row.unit) {
    case ParamUnit::Freq:
      return frequency_text(x);
    case ParamUnit::Hz:
      return sign_text(round_decimal(x, d), false) + " Hz";
    case ParamUnit::SignedFreq: {
      const RoundedDecimal hz = round_decimal(x, d);
      double back = 0.0;
      // The digits hold only the magnitude, so this test serves both signs: -1500 reads back as
      // 1500 and becomes "-1.50 kHz".
      if (!read_back(hz.digits, back) || back < 1000.0) return sign_text(hz, true) + " Hz";
      return sign_text(three_digit_text(x / 1000.0), true) + " kHz";
    }
    case ParamUnit::FreqOrOff:
      return x <= 0.0 ? "Off" : frequency_text(x);
    case ParamUnit::Time:
      return time_text(x, d);
    case ParamUnit::Decibel:
      return decibel_text(x, false);
    case ParamUnit::SignedDecibel:
      return decibel_text(x, true);
    case ParamUnit::DbPerOct:
      // Shows at least one decimal even when the row asks for none.
      return sign_text(round_decimal(x, d > 1 ? d : 1), true) + " dB/oct";
    case ParamUnit::Percent:
      // Percent rows hold fractions: 0.3 is shown as 30.
      return sign_text(round_decimal(x * 100.0, d), false) + "%";
    case ParamUnit::SignedPercent:
      return sign_text(round_decimal(x * 100.0, d), true) + "%";
    case ParamUnit::Cents:
      return offset_text(d, "ct", row.min, x);
    case ParamUnit::Semitones:
      return offset_text(d, "st", row.min, x);
    case ParamUnit::Octaves:
      return offset_text(d, "oct", row.min, x);
    case ParamUnit::Ratio:
      return "x" + round_decimal(x, d).digits;
    case ParamUnit::Degrees:
      return sign_text(round_decimal(x, d), false) + "°";
    case ParamUnit::Count:
      return count_text(row.unit_text, x);
    case ParamUnit::Note:
      return note_name(x);
    default: {
      std::string text = sign_text(round_decimal(x, d), false);
      if (!row.unit_text.empty()) {
        text += ' ';
        text += row.unit_text;
      }
      return text;
    }
  }
}

}  // namespace vesk::helvix
