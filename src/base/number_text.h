#pragma once
// Number texts: written into generated texts and JSON, and read back strictly.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

/// The room fixed_decimal_chars needs, its NUL included: a double's 309 whole digits, a sign, the
/// point and up to 17 decimals.
inline constexpr std::size_t kFixedDecimalChars = 330;
/// Any: `value` with `decimals` (0..17) digits after the point, as printf's "%.*f" writes it in the
/// C locale ("0.050", "-6.240", "nan", "inf"), whatever locale the host process set, which may make
/// printf write a comma; NUL-terminated in buf; gives its length.
std::size_t fixed_decimal_chars(double value, int decimals, char (&buf)[kFixedDecimalChars]) noexcept;
/// CT: the same as a text.
std::string fixed_decimal_text(double value, int decimals);

/// CT: appends number_text(value) to out without a temporary.
void append_number_text(std::string& out, double value);

/// CT: a decimal number and nothing else, -?(d+(.d*)?|.d+)([eE][+-]?d+)?, or one of the words inf,
/// infinity and nan in any case (after the optional "-"); read as the nearest double whatever the
/// locale. A magnitude beyond the format reads as infinity, or zero below it.
std::optional<double> read_decimal_text(std::string_view text);
/// Any: for a number text of that grammar whose value lies outside a floating-point format, whether
/// it lies above it (its first significant digit stands at 10^0 or higher) rather than below.
bool decimal_beyond_largest(std::string_view number) noexcept;
/// CT: the same text read as the nearest f32 (rounded once: the nearest double, rounded again to
/// f32, can be a step away).
std::optional<float> read_decimal_text_f32(std::string_view text);
/// Any: the f32 whose shortest text reads as the double `read` (a JSON reader's number), so a float
/// written as its shortest text comes back as itself; a plain cast can land a step away, since the
/// text was rounded twice. Other doubles give their nearest f32.
float f32_from_read_double(double read) noexcept;
/// Any: the double a float's shortest text reads as (0.1f gives 0.1), the inverse of
/// f32_from_read_double: a float shown or written as a double keeps the float's own digits.
/// Infinities and NaN come back as they are.
double f32_as_read_double(float x) noexcept;

}  // namespace vesk
