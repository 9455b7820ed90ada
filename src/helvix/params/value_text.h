#pragma once
// The short texts a person reads for a parameter value: "440 Hz", "1.20 s", "-6.0 dB", "+30%",
// "C3", "8 steps", "Crossfade". All rounding goes through round_decimal, which rounds the exact
// decimal expansion of the stored double half away from zero, so the text never shows a digit
// the value does not have and never depends on the machine.

#include <cstdint>
#include <string>
#include <string_view>

#include "helvix/params/param_row.h"

namespace vesk::helvix {

/// |x| rounded to a number of decimals, and whether x was negative.
struct RoundedDecimal {
  std::string digits;     ///< "0.01", "12", "inf" for an infinite x
  bool negative = false;  ///< x < 0 (so -0 is not negative)
};

/// CT: the value text of a row's value. Never fails: NaN shows the default, infinities the
/// bounds, choices beyond the labels the last label.
std::string param_value_text(const HelvixParamRow& row, double x);

/// CT: |x| rounded half away from zero on its exact decimal expansion (80 decimals).
RoundedDecimal round_decimal(double x, int decimals);
/// CT: the digits with "-" when negative, "+" when positive and `plus`; none when they round to 0.
std::string sign_text(const RoundedDecimal& rounded, bool plus);
/// CT: "-inf dB" at or below -144, else one decimal and " dB".
std::string decibel_text(double x, bool plus);
/// CT: whole hertz below 1000 ("999 Hz"), else three significant digits of kHz ("1.00 kHz").
std::string frequency_text(double x);
/// CT: x with 2 decimals, 1 from 10 up, none from 100 up.
RoundedDecimal three_digit_text(double x);
/// CT: milliseconds with `decimals` below one second ("12.3 ms"), else seconds_text.
std::string time_text(double x, int decimals);
/// CT: three significant digits of seconds ("1.50 s", "120 s").
std::string seconds_text(bool negative, double magnitude);
/// CT: a whole count with its word ("8 steps", "1 step", "frame 256" for "^frame").
std::string count_text(std::string_view unit_text, double x);
/// CT: an offset in cents, semitones or octaves; "+" only when the row's min is below 0.
std::string offset_text(int decimals, std::string_view unit_text, double row_min, double x);
/// CT: MIDI note name of round(x) limited to 0..127: 0 "C-2", 60 "C3", 127 "G8".
std::string note_name(double x);

}  // namespace vesk::helvix
