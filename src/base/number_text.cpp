/*
 * Turns floating-point values into decimal text and reads them back. Most double writers share
 * shortest_digits, which yields the fewest digits that read back as the same value, and differ in
 * where they put the point and when they use an exponent. The reader checks the grammar by hand
 * before std::from_chars converts, and decimal_beyond_largest settles out-of-range results. The
 * last two functions translate between a float and the double that its shortest text reads as.
 */
#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/ascii_text.h"

namespace vesk {
namespace {

// The shortest digits and decimal exponent of a finite, non-zero magnitude: value = 0.d1d2... × 10^point.
struct Digits {
  // Only the first count characters are set, and there is no terminator. The shortest form of a
  // double needs at most 17 digits.
  char text[32];
  int count = 0;
  int point = 0;  // position of the decimal point relative to the first digit
};

// For 1250.0 the text is 1.25e+03, which gives digits 125 and point 4, that is 0.125 × 10^4. The
// magnitude must be finite, since the text of an infinity or NaN has no exponent to find.
Digits shortest_digits(double magnitude) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  (void)ec;
  Digits d;
  const char* p = buf;
  const char* e = p;
  while (e < end && *e != 'e') ++e;
  for (; p < e; ++p)
    if (*p != '.') d.text[d.count++] = *p;
  int exponent = 0;
  // from_chars refuses a leading plus, so it is stepped over; a minus is left for it to read.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  while (d.count > 1 && d.text[d.count - 1] == '0') --d.count;
  d.point = exponent + 1;
  return d;
}

// Digits 125 give 0.00125 at point -2, 12.5 at point 2 and 12500 at point 5. No exponent is ever
// written, so 1e300 takes 301 characters.
void append_fixed(std::string& out, const Digits& d) {
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out.append(d.text, static_cast<size_t>(d.count));
  } else if (d.point >= d.count) {
    out.append(d.text, static_cast<size_t>(d.count));
    out.append(static_cast<size_t>(d.point - d.count), '0');
  } else {
    out.append(d.text, static_cast<size_t>(d.point));
    out += '.';
    out.append(d.text + d.point, static_cast<size_t>(d.count - d.point));
  }
}

}  // namespace

void append_number_text(std::string& out, double value) {
  // NaN is tested before the sign, so its sign bit never shows. The later order gives -inf and -0
  // for the negative infinity and zero.
  if (std::isnan(value)) { out += "NaN"; return; }
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) { out += "inf"; return; }
  if (value == 0.0) { out += '0'; return; }
  append_fixed(out, shortest_digits(std::fabs(value)));
}

std::string number_text(double value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

// Returns the number of characters written; buf gets no terminator. Whole numbers in plain
// notation keep a .0, so 3 becomes 3.0.
std::size_t json_float_chars(double value, char (&buf)[kJsonFloatChars]) {
  if (!std::isfinite(value)) {
    // JSON has no literal for NaN or the infinities.
    std::memcpy(buf, "null", 4);
    return 4;
  }
  std::size_t n = 0;
  const auto put = [&](const char* text, std::size_t count) {
    std::memcpy(buf + n, text, count);
    n += count;
  };
  if (std::signbit(value)) buf[n++] = '-';
  if (value == 0.0) {
    put("0.0", 3);
    return n;
  }
  const Digits d = shortest_digits(std::fabs(value));
  // Plain notation between 1e-5 and 1e16, an exponent outside it.
  if (d.point > -5 && d.point <= 16) {
    if (d.point <= 0) {
      put("0.", 2);
      // Here point is at least -4, so the four zeros suffice: 1e-5 has point -4 and becomes
      // 0.00001.
      put("0000", static_cast<std::size_t>(-d.point));
      put(d.text, static_cast<std::size_t>(d.count));
    } else if (d.point >= d.count) {
      put(d.text, static_cast<std::size_t>(d.count));
      // At most 15 of these zeros are used, since point is at most 16 and there is at least one
      // digit: 1e15 gets all 15, and 1e16 has point 17 and takes the exponent form.
      put("0000000000000000", static_cast<std::size_t>(d.point - d.count));
      put(".0", 2);
    } else {
      put(d.text, static_cast<std::size_t>(d.point));
      buf[n++] = '.';
      put(d.text + d.point, static_cast<std::size_t>(d.count - d.point));
    }
    return n;
  }
  buf[n++] = d.text[0];
  if (d.count > 1) {
    buf[n++] = '.';
    put(d.text + 1, static_cast<std::size_t>(d.count - 1));
  }
  buf[n++] = 'e';
  // One digit now stands before the point, so the exponent is one less than point: digits 15 at
  // point -6 become 1.5e-7. No plus sign or padding is written.
  const auto [end, ec] = std::to_chars(buf + n, buf + kJsonFloatChars, d.point - 1);
  (void)ec;
  return static_cast<std::size_t>(end - buf);
}

std::string json_float_text(double value) {
  char buf[kJsonFloatChars];
  return std::string(buf, json_float_chars(value, buf));
}

namespace {

// The decimal grammar of read_decimal_text, read as the nearest T (one rounding, straight from the text).
template <class T>
std::optional<T> read_decimal_as(std::string_view s) {
  std::size_t i = 0;
  // Only a minus is accepted; a leading plus finds no digits below and is refused.
  const bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  const std::string word = ascii_lower(s.substr(i));
  const T huge = std::numeric_limits<T>::infinity();
  if (word == "inf" || word == "infinity") return negative ? -huge : huge;
  if (word == "nan") return std::numeric_limits<T>::quiet_NaN();
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." does not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    // Without this, from_chars would read "1e" as 1 and stop before the e.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The grammar above is what from_chars reads, so it takes the whole text, correctly rounded.
  T v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports the same error for too large and too small and leaves v untouched, so the
  // text decides: 1e400 gives infinity and -1e-400 gives -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    v = decimal_beyond_largest(s) ? huge : T(0);
    return negative ? -v : v;
  }
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

}  // namespace

// Tells only whether the value is at least 0.1 × 10^1, so 250 gives true as well; it separates
// overflow from underflow once a conversion has failed. For 0.00123 lead is -2, and for 120.5e3 it
// is 3, plus 3 from the exponent. The text must already fit the decimal grammar.
bool decimal_beyond_largest(std::string_view number) noexcept {
  std::size_t i = number.starts_with('-') ? 1 : 0;
  std::int64_t lead = 0;  // decimal exponent of the first significant digit, plus one
  bool significant = false, fraction = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') fraction = true;
    else if (!significant && c == '0') lead -= fraction ? 1 : 0;
    else { significant = true; lead += fraction ? 0 : 1; }
  }
  if (!significant) return false;
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < number.size()) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    // Saturates: an exponent this large is far outside the range of a double either way.
    for (; i < number.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
  }
  return lead + (negative ? -exponent : exponent) > 0;
}

std::optional<double> read_decimal_text(std::string_view s) { return read_decimal_as<double>(s); }

std::size_t fixed_decimal_chars(double value, int decimals, char (&buf)[kFixedDecimalChars]) noexcept {
  const int places = decimals < 0 ? 0 : decimals > 17 ? 17 : decimals;
  // The last byte is held back for the terminator, which the returned count leaves out.
  const auto r = std::to_chars(buf, buf + kFixedDecimalChars - 1, value, std::chars_format::fixed, places);
  const auto n = static_cast<std::size_t>(r.ptr - buf);  // the room holds every double at 17 places
  buf[n] = '\0';
  return n;
}

std::string fixed_decimal_text(double value, int decimals) {
  char buf[kFixedDecimalChars];
  return std::string(buf, fixed_decimal_chars(value, decimals, buf));
}

std::optional<float> read_decimal_text_f32(std::string_view s) { return read_decimal_as<float>(s); }

float f32_from_read_double(double read) noexcept {
  const float nearest = static_cast<float>(read);
  // An infinity, a NaN or a value that a float holds exactly needs no search.
  if (!std::isfinite(nearest) || static_cast<double>(nearest) == read) return nearest;
  // Shortest texts of neighbouring floats lie a float's step apart, so at most one of the three reads
  // as `read`.
  for (const float candidate : {nearest, std::nextafter(nearest, -std::numeric_limits<float>::infinity()),
                                std::nextafter(nearest, std::numeric_limits<float>::infinity())}) {
    char text[32];
    // The candidate is written as a float: 0.1f gives 0.1, while widened to double it would give
    // 0.10000000149011612. Beyond the largest float a neighbour is infinity, which cannot equal
    // the finite read.
    const auto written = std::to_chars(text, text + sizeof text, candidate);
    double back = 0;
    const auto r = std::from_chars(text, written.ptr, back);
    if (r.ec == std::errc{} && back == read) return candidate;
  }
  // No neighbouring float's shortest text reads as this double, so ordinary rounding stands.
  return nearest;
}

// 0.1f gives the double 0.1, not the slightly larger value that plain widening gives.
double f32_as_read_double(float x) noexcept {
  if (!std::isfinite(x)) return static_cast<double>(x);
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, x);
  double back = 0;
  const auto r = std::from_chars(text, written.ptr, back);
  return r.ec == std::errc{} ? back : static_cast<double>(x);
}

}  // namespace vesk
