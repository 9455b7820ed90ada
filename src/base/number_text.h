#pragma once
// Number texts written into generated texts and JSON.

#include <cstddef>
#include <string>

namespace vesk {

/// CT: the shortest decimal that reads back to the same double, without a fraction when whole
/// ("3", "0.1", "-2.5", "100000000000000000000"); "NaN", "inf", "-inf" for non-finite values.
std::string number_text(double value);

/// CT: like number_text, but a whole value keeps ".0" and very large or small magnitudes use an
/// exponent ("3.0", "1e20", "1.5e-7"), the way JSON floats are written. Non-finite values give "null".
std::string json_float_text(double value);

/// Room for any json_float_chars text.
inline constexpr std::size_t kJsonFloatChars = 40;
/// Any: writes json_float_text(value) into buf without allocating; gives its length.
std::size_t json_float_chars(double value, char (&buf)[kJsonFloatChars]);

/// CT: appends number_text(value) to out without a temporary.
void append_number_text(std::string& out, double value);

}  // namespace vesk
