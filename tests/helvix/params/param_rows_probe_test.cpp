// A seeded random probe of the parameter rows: the series routines, the four tapers both ways (with
// random ranges and taper bytes), every row's clamp, position and value text at random, edge and
// hostile values, the text helpers on any double, texts read back within their shown precision,
// the rows' invariants and keys, unit ids and block values, each beside a plain model. The first
// mismatch prints its seed and step. VESK_PARAMS_PROBE_ROUNDS multiplies the rounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helvix/params/block_values.h"
#include "helvix/params/choice_labels.h"
#include "helvix/params/help_docs.h"
#include "helvix/params/param_table.h"
#include "helvix/params/table_builder.h"
#include "helvix/params/unit_types.h"
#include "helvix/params/value_taper.h"
#include "helvix/params/value_text.h"
#include "probe_draws.h"

namespace vesk::helvix {
namespace {
namespace paramprobe {

using Lim = std::numeric_limits<double>;
constexpr double kInf = Lim::infinity();
const double kNaN = Lim::quiet_NaN();

int rounds() { return test::probe_rounds("VESK_PARAMS_PROBE_ROUNDS"); }

// 17 significant digits identify a finite double, and the raw bits tell apart what the digits may
// not, such as two NaNs.
std::string show(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g [%016llx]", x,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return text;
}

// Draws depend on the seed and on the order in which they are made. Adding or moving a draw
// changes the later values of a seed, so a seed and step noted earlier then point to another case.
struct Rand : vesk::test::ProbeDraws {
  explicit Rand(std::uint64_t seed) : ProbeDraws(seed, 0x51ed27u) {}
  // Random bits reach subnormals, infinities and NaNs with odd payloads, and spread evenly over
  // exponents instead of over values.
  double any_bits() { return std::bit_cast<double>(u64()); }
  // Numbers of every size and sign, with the specials now and then.
  double wild() {
    static const double specials[] = {
        0.0,        -0.0,        kInf, -kInf, kNaN, Lim::denorm_min(), -Lim::denorm_min(), Lim::min(),
        Lim::max(), -Lim::max(), 1.0,  -1.0,  0.5};
    // A quarter of the draws are specials, a quarter raw bits, and half ordinary numbers of either
    // sign with a size between 2^-40 and 2^40.
    switch (below(4)) {
      case 0: return specials[below(13)];
      case 1: return any_bits();
      default: return (chance(50) ? -1.0 : 1.0) * std::ldexp(uni(1.0, 2.0), below(80) - 40);
    }
  }
};

// Counts mismatches and reports the first with its seed and step.
struct Probe {
  // Must stay the first member: the tests write Probe{seed}, which sets it by position and leaves
  // the other two at zero.
  std::uint64_t seed = 0;
  // Doubles as the loop counter in many tests, so the printed step is the turn at which the draw
  // went wrong.
  long step = 0;
  int failures = 0;
  // Later mismatches are only counted, which keeps one broken rule from flooding the log. The
  // tests compare the count with 0 at the end, so a mismatch still fails them.
  void fail(const std::string& what) {
    if (failures++ == 0) ADD_FAILURE() << "seed " << seed << " step " << step << ": " << what;
  }
  // Stricter than ==, since 0 and -0 have different bits and count as a mismatch. NaNs are the
  // exception: two of them agree whatever their payloads.
  void bits(double got, double want, const std::string& what) {
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) && !(got != got && want != want))
      fail(what + ": got " + show(got) + ", want " + show(want));
  }
  void text(const std::string& got, const std::string& want, const std::string& what) {
    if (got != want) fail(what + ": got \"" + got + "\", want \"" + want + "\"");
  }
};

// ---- Model: series routines --------------------------------------------------------------

double m_exp2(double x) {
  // NaN gives 0 and not 1 or NaN. The limits on the next line keep the exponent n within
  // -1022..1023, so the field n + 1023 built at the end stays within 1..2046, the normal numbers.
  if (x != x) return 0.0;
  x = x < -1022.0 ? -1022.0 : (x > 1023.0 ? 1023.0 : x);
  // Splits 2^x into 2^n times e^t, where t is the fraction times ln 2. For x = 3.5, n is 3 and the
  // series for e^t gives about 1.41421, so the result is about 11.3137.
  const double n = std::floor(x);
  const double t = (x - n) * 0.6931471805599453;
  double term = 1.0, sum = 1.0;
  // The comparison is bit for bit, so the number of terms and the order of multiplying and
  // dividing are part of the model. A rearrangement that is equal on paper can change the last
  // bit.
  for (int k = 1; k <= 20; ++k) {
    term = term * t / k;
    sum += term;
  }
  // Writes n straight into the exponent bits, which makes an exact power of two with no rounding
  // before the final product.
  return sum * std::bit_cast<double>(static_cast<std::uint64_t>(static_cast<int>(n) + 1023) << 52);
}

// Writes x as m times 2^e and finds log2(m) from the series for ln((1 + c) / (1 - c)). For x = 3,
// m = 1.5 is halved to 0.75 and e becomes 2. Then c is about -0.142857, and the result is 2 -
// 0.41504 = 1.58496.
double m_log2(double x) {
  // The negated test takes zero, negatives and NaN together. -1074 is also what the smallest
  // subnormal gives, so the result does not jump at the bottom.
  if (!(x > 0.0)) return -1074.0;
  if (x == kInf) return 1024.0;
  int shift = 0;
  // A subnormal has no implied leading 1, so its exponent bits cannot be read directly. Scaling by
  // 2^54 makes it normal and shift takes the 54 off again: 2^-1074 becomes 2^-1020, and -1020 - 54
  // is -1074.
  if (x < Lim::min()) {
    x *= 0x1p54;
    shift = 54;
  }
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  int e = static_cast<int>(b >> 52 & 0x7ff) - 1023 - shift;
  double m = std::bit_cast<double>((b & 0xfffffffffffffull) | 0x3ff0000000000000ull);
  // Brings m into about 0.707..1.414, centred on 1, so c stays below 0.172 in size and the series
  // converges fast. For an exact power of two, c is 0 and the result is exactly e.
  if (m > 1.4142135623730951) {
    m /= 2.0;
    ++e;
  }
  const double c = (m - 1.0) / (m + 1.0), c2 = c * c;
  double power = c, sum = c;
  for (int k = 3; k <= 29; k += 2) {
    power *= c2;
    sum += power / k;
  }
  // The series gives half the natural logarithm. The factor 2 completes it and 1/ln 2 turns it
  // into base 2.
  return e + 2.0 * 1.4426950408889634 * sum;
}

// ---- Model: tapers -----------------------------------------------------------------------

double limit01(double p) { return !(p >= 0.0) ? 0.0 : (p > 1.0 ? 1.0 : p); }

// Finds the position of v in a range. Taper 0 is linear, 1 is log, 2 is decibel and the rest is
// log with Off. Each branch deals with ranges it cannot divide by before dividing.
double m_to_norm(int taper, double v, double min, double max) {
  double p;
  if (taper == 0) {
    // An empty or reversed range has no travel, so everything sits at 0. A NaN bound slips past
    // this test, makes p NaN, and is turned into 0 at the end.
    if (max <= min) return 0.0;
    p = (v - min) / (max - min);
  } else if (taper == 1) {
    // A log range needs a minimum above 0. Values at or below it sit at position 0.
    if (v <= min || min <= 0.0 || max <= min) return 0.0;
    p = m_log2(v / min) / m_log2(max / min);
  } else if (taper == 2) {
    // Silence and the row's own minimum share position 0. Above them, values up to -60 sit at
    // 0.01, and -60 to max fill the rest evenly: with max 0, v = -30 gives 0.01 + 0.99 * 30 / 60 =
    // 0.505.
    if (v != v || v <= -144.0 || v <= min) return 0.0;
    // With the top at or below -60 there is no even stretch left, and the division below could be
    // by zero. What is above the floor goes straight to 1.
    if (max <= -60.0) return 1.0;
    p = 0.01 + 0.99 * (std::max(v, -60.0) + 60.0) / (max + 60.0);
  } else {
    // Off is tested before the range, and a value above 0 but at or below min gets the first step,
    // 0.01. The log travel uses the rest: with min 1 and max 16, v = 4 gives 0.01 + 0.99 * 2 / 4 =
    // 0.505.
    if (v <= 0.0 || v != v) return 0.0;
    if (min <= 0.0 || max <= min) return 0.0;
    if (v <= min) return 0.01;
    p = 0.01 + 0.99 * m_log2(v / min) / m_log2(max / min);
  }
  // Values past max come out above 1 and are cut here. A NaN becomes 0, since limit01 tests for p
  // >= 0 and negates it.
  return limit01(p);
}

// The way back from a position to a value, with the same taper numbers as m_to_norm. The position
// is limited first, so NaN and negatives act as 0 and large ones as 1.
double m_to_value(int taper, double p, double min, double max) {
  p = limit01(p);
  // The one taper that takes the range as it comes: a reversed range simply runs downwards.
  if (taper == 0) return min + (max - min) * p;
  if (taper == 1) {
    if (!(min > 0.0 && min < max)) return min;
    const double y = min * m_exp2(p * m_log2(max / min));
    // The exponential comes from rounded series and can land a hair outside the range at its ends,
    // so the result is held to min..max. The other curved branches limit theirs too.
    return y < min ? min : (y > max ? max : y);
  }
  if (taper == 2) {
    // Position 0 is the floor, which is -144 or the row's minimum if that is higher. From there to
    // 0.01 the value is the knee, -60, whatever the row's range. Above it the formula undoes
    // m_to_norm: with max 0, 0.505 gives 60 * 0.495 / 0.99 - 60 = -30.
    if (p == 0.0) return min < -144.0 ? -144.0 : min;
    if (p <= 0.01) return -60.0;
    const double y = (max + 60.0) * (p - 0.01) / 0.99 - 60.0;
    return y > max ? max : y;
  }
  // Only position 0 itself is Off; the smallest step above it already gives min. This comes before
  // the range test, so a range with no log travel still has its Off.
  if (p == 0.0) return 0.0;
  if (min <= 0.0 || max <= min || p <= 0.01) return min;
  const double y = min * m_exp2(((p - 0.01) / 0.99) * m_log2(max / min));
  return y < min ? min : (y > max ? max : y);
}

// ---- Model: one row's values -------------------------------------------------------------

int kind_of(const HelvixParamRow& r) { return std::min(static_cast<int>(r.kind), 2); }
// Enum bytes past the named values act as the last one. kind_of does the same with 2, so the model
// can be asked about rows with arbitrary bytes.
int taper_of(const HelvixParamRow& r) { return std::min(static_cast<int>(r.taper), 3); }

// The model of a legal value. Kind 1 is a toggle, 0 a number, and 2 a choice.
double m_clamp(const HelvixParamRow& r, double x) {
  // The default replaces NaN before the rules of the kind apply, so a default outside the range is
  // brought into it like other values.
  if (x != x) x = r.default_value;
  if (kind_of(r) == 1) return x < 0.5 ? 0.0 : 1.0;
  if (kind_of(r) == 0) {
    // Must come before the range limit, which would otherwise raise 0 to min and make Off
    // unreachable.
    if (x <= 0.0 && taper_of(r) == 3) return 0.0;
    return x < r.min ? r.min : (x > r.max ? r.max : x);
  }
  const double n = std::round(x);
  // The product gives +0 where a rounded -0.4 would leave -0 (a choice position has no sign).
  return n <= 0.0 ? 0.0 : (n > r.max ? r.max : n);
}

// ---- Model: decimal texts ----------------------------------------------------------------

// The exact decimal expansion of a finite non-negative double, as integer and fraction digits.
struct Expansion {
  // The integer part has at least one digit, "0" below 1, while the fraction is empty for whole
  // numbers.
  std::string integer, fraction;
};

// Adds one to a number held as text. Trailing nines turn to zeros and the digit before them goes
// up: 199 becomes 200. When all digits are nines the text grows by one, 999 to 1000, so callers
// must count from the right.
void increment(std::string& digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[i - 1];
}

// Takes the double as m * 2^e with whole m. For negative e that equals m * 5^-e / 10^-e, so the
// digits of m * 5^-e are exact and just need a point. For 0.375 = 3 * 2^-3, 3 * 125 = 375 with
// three decimals gives "0" and "375".
Expansion exact_expansion(double mag) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(mag);
  // The sign bit must be clear, because the shift would bring it into the exponent field. m_round
  // passes the absolute value.
  const int field = static_cast<int>(b >> 52);
  std::uint64_t m = b & 0xfffffffffffffull;
  int e = -1074;
  // Normal numbers have an implied leading 1 that is not stored, and it is put back here.
  // Subnormals and zero have field 0 and keep the fixed exponent -1074.
  if (field != 0) {
    m |= 1ull << 52;
    e = field - 1075;
  }
  if (m == 0) return {"0", ""};
  // Each factor of two removed saves a trailing zero in the fraction. It stops at e = 0, where the
  // number is whole and has no fraction to shorten.
  while ((m & 1) == 0 && e < 0) {
    m >>= 1;
    ++e;
  }
  // With limbs below 10^9 and factors up to 5^13, about 1.22 * 10^9, a product plus its carry
  // stays well inside 64 bits.
  constexpr std::uint64_t kBase = 1000000000;
  std::vector<std::uint32_t> limbs;  // little-endian, base 10^9
  for (std::uint64_t v = m; v != 0; v /= kBase) limbs.push_back(static_cast<std::uint32_t>(v % kBase));
  const auto mul = [&limbs](std::uint64_t f) {
    std::uint64_t carry = 0;
    for (std::uint32_t& l : limbs) {
      const std::uint64_t v = l * f + carry;
      l = static_cast<std::uint32_t>(v % kBase);
      carry = v / kBase;
    }
    // The carry left at the top can itself be more than one limb long, hence a loop and not a
    // single push.
    for (; carry != 0; carry /= kBase) limbs.push_back(static_cast<std::uint32_t>(carry % kBase));
  };
  // At most one of these two loops runs, depending on the sign of e. The powers are applied in
  // pieces to keep each factor small enough for mul, and 5^13 is still exact as a double.
  for (int k = e; k > 0; k -= 29) mul(1ull << std::min(k, 29));                                    // m 2^e
  for (int k = -e; k > 0; k -= 13) mul(static_cast<std::uint64_t>(std::pow(5, std::min(k, 13))));  // m 5^-e
  std::string digits = std::to_string(limbs.back());
  // Lower limbs are padded to nine digits, since the zeros inside the number count. Without the
  // padding 1000000005 would print as 15.
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    digits += std::string(9 - part.size(), '0') + part;
  }
  if (e >= 0) return {digits, ""};
  const auto k = static_cast<std::size_t>(-e);
  // Adds leading zeros so that one digit remains before the point. 1/32 gives the digits 3125 with
  // k = 5; two zeros make 003125, which splits into "0" and "03125".
  if (digits.size() <= k) digits.insert(0, k + 1 - digits.size(), '0');
  return {digits.substr(0, digits.size() - k), digits.substr(digits.size() - k)};
}

// |x| written with exactly 80 decimals, correctly rounded (ties to even, as a print does).
Expansion eighty_decimals(double mag) {
  Expansion x = exact_expansion(mag);
  // A short expansion is exact and needs zeros but no rounding.
  if (x.fraction.size() <= 80) {
    x.fraction.resize(80, '0');
    return x;
  }
  const char next = x.fraction[80];
  const bool rest = x.fraction.find_first_not_of('0', 81) != std::string::npos;
  // Above half goes up, and so does a 5 with something non-zero behind it. An exact half goes up
  // only when the last kept digit is odd.
  const bool up = next > '5' || (next == '5' && (rest || (x.fraction[79] - '0') % 2 == 1));
  std::string all = x.integer + x.fraction.substr(0, 80);
  if (up) increment(all);
  // The split is made from the right because a carry may have lengthened the integer part.
  return {all.substr(0, all.size() - 80), all.substr(all.size() - 80)};
}

// Rounds |x| to d decimals, with d in 0..80, by looking at the first dropped digit of the true
// expansion. A half goes up in size: 0.125 at two decimals is 0.13. 2.675 gives 2.67, because the
// stored double lies just below the tie.
RoundedDecimal m_round(double x, int d) {
  RoundedDecimal out;
  // Decided by comparison and not by the sign bit, so -0 is not negative. The flag says nothing
  // about the digits: -0.001 at one decimal is negative with digits "0.0", and the callers decide
  // whether to show a sign.
  out.negative = x < 0.0;
  const double mag = std::fabs(x);
  if (!(mag < kInf)) {  // no expansion; the product names them
    out.digits = mag != mag ? "nan" : "inf";
    return out;
  }
  const Expansion e = eighty_decimals(mag);
  std::string digits = e.integer + e.fraction.substr(0, static_cast<std::size_t>(d));
  // At 80 decimals there is no further digit to look at, and the text has been rounded there
  // already.
  if (d < 80 && e.fraction[static_cast<std::size_t>(d)] >= '5') increment(digits);
  // The point goes in after the rounding, counted from the right, so a carry such as 9.96 to 10.0
  // does not misplace it.
  if (d > 0) digits.insert(digits.size() - static_cast<std::size_t>(d), 1, '.');
  out.digits = digits;
  return out;
}

// Tells whether a rounded number deserves a sign. "0.00" does not, while "inf" counts as non-zero
// and gets one.
bool nonzero(std::string_view digits) { return digits.find_first_not_of("0.") != std::string_view::npos; }

// Whether the rounded digits read back as at least 10^k ("inf" reads as infinite).
bool reads_at_least_pow10(std::string_view digits, std::size_t k) {
  if (digits == "inf") return true;
  if (digits == "nan") return false;
  // Counts the digits before the point: 1000 has four, so it is at least 10^3. It holds for k of 1
  // or more, as even 0 has one digit.
  return digits.substr(0, digits.find('.')).size() > k;
}

// The sign follows the rounded digits, so -0.04 at one decimal reads 0.0 and not -0.0. The plus is
// used just where asked for.
std::string m_sign(const RoundedDecimal& r, bool plus) {
  if (!nonzero(r.digits)) return r.digits;
  return (r.negative ? "-" : (plus ? "+" : "")) + r.digits;
}

// Two decimals below 10, one below 100, none from there on. The size is judged after rounding, and
// each new try starts again from x: 99.96 gives 99.96, then 100.0, then 100.
RoundedDecimal m_three(double x) {
  RoundedDecimal r = m_round(x, 2);
  if (reads_at_least_pow10(r.digits, 1)) {
    r = m_round(x, 1);
    if (reads_at_least_pow10(r.digits, 2)) r = m_round(x, 0);
  }
  return r;
}

std::string m_decibel(double x, bool plus) { return x <= -144.0 ? "-inf dB" : m_sign(m_round(x, 1), plus) + " dB"; }

// The unit is chosen from the rounded figure, so 1000 Hz does not appear: 999.4 reads 999 Hz,
// while 999.5 rounds to 1000 and becomes 1.00 kHz. The sign is handled apart, from the digits
// finally shown.
std::string m_frequency(double x) {
  const RoundedDecimal r = m_round(std::fabs(x), 0);
  if (!reads_at_least_pow10(r.digits, 3)) return (x < 0.0 && r.digits != "0" ? "-" : "") + r.digits + " Hz";
  const RoundedDecimal k = m_three(std::fabs(x) / 1000.0);
  return (x < 0.0 && nonzero(k.digits) ? "-" : "") + k.digits + " kHz";
}

std::string m_seconds(bool negative, double mag) {
  const RoundedDecimal s = m_three(mag);
  return (negative && nonzero(s.digits) ? "-" : "") + s.digits + " s";
}

// Below one second the text is in milliseconds with d decimals. Where rounding would reach 1000 ms
// it changes to seconds: 0.9999 at no decimals reads 1.00 s.
std::string m_time(double x, int d) {
  if (std::fabs(x) >= 1.0) return m_seconds(x < 0.0, std::fabs(x));
  const RoundedDecimal t = m_round(std::fabs(x) * 1000.0, d);
  if (reads_at_least_pow10(t.digits, 3)) return m_seconds(x < 0.0, std::fabs(x));
  return (x < 0.0 && nonzero(t.digits) ? "-" : "") + t.digits + " ms";
}

// A plus is shown just on rows that can go below zero, where it tells a raise from a plain amount.
// Zero has no sign on either sort of row.
std::string m_offset(int d, std::string_view unit, double row_min, double x) {
  const RoundedDecimal r = m_round(x, d);
  std::string sign;
  if (nonzero(r.digits)) sign = r.negative ? "-" : (row_min < 0.0 ? "+" : "");
  return sign + r.digits + " " + std::string(unit);
}

// The unit text carries small rules. Empty gives the bare number, a leading ^ puts the word first
// ("^frame" gives "frame 3"), and a final s is dropped for one: "1 step". The unit "s" itself is
// kept, as dropping it would leave no word.
std::string m_count(std::string_view unit, double x) {
  const double n = std::round(x);
  const std::string number = (n < 0.0 ? "-" : "") + m_round(n, 0).digits;
  if (unit.empty()) return number;
  if (unit[0] == '^') return std::string(unit.substr(1)) + " " + number;
  if (std::fabs(n) == 1.0 && unit.size() > 1 && unit.back() == 's') unit.remove_suffix(1);
  return number + " " + std::string(unit);
}

// Rounds, limits to 0..127 and names the note in an octave count that starts at -2. 60 gives 60 %
// 12 = 0 and 60 / 12 - 2 = 3, so C3; 127 gives G8. NaN fails the test against 0 and reads as C-2.
std::string m_note(double x) {
  static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const double r = std::round(x);
  const int n = !(r > 0.0) ? 0 : (r > 127.0 ? 127 : static_cast<int>(r));
  return names[n % 12] + std::to_string(n / 12 - 2);
}

// The model of a row's text. The value is not clamped to the range first, so a number outside it
// is written as it is; only NaN and the infinities are replaced.
std::string m_text(const HelvixParamRow& r, double x) {
  if (x != x) x = r.default_value;
  if (kind_of(r) == 1) return x >= 0.5 ? "On" : "Off";
  if (kind_of(r) == 2) {
    // Must come before size() - 1, which would wrap around on an empty list.
    if (r.choices.empty()) return "";
    const double n = std::round(x), last = static_cast<double>(r.choices.size() - 1);
    // Limited by the number of labels and not by the row's steps. A row with more positions than
    // labels shows the last label for the rest.
    return std::string(r.choices[static_cast<std::size_t>(!(n > 0.0) ? 0.0 : (n > last ? last : n))]);
  }
  // Infinities are replaced after toggles and choices have returned, as those two handle them by
  // comparison.
  if (x == kInf) x = r.max;
  if (x == -kInf) x = r.min;
  const int d = r.decimals;
  switch (static_cast<int>(r.unit)) {
    case 0: return m_frequency(x);
    case 1: return m_sign(m_round(x, d), false) + " Hz";
    case 2: {
      const RoundedDecimal hz = m_round(x, d);
      // Tests the rounded text, as m_frequency does, but rounds with the row's own decimals and
      // shows a plus on positive values.
      if (!reads_at_least_pow10(hz.digits, 3)) return m_sign(hz, true) + " Hz";
      return m_sign(m_three(x / 1000.0), true) + " kHz";
    }
    case 3: return x <= 0.0 ? "Off" : m_frequency(x);
    case 4: return m_time(x, d);
    case 5: return m_decibel(x, false);
    case 6: return m_decibel(x, true);
    case 7: return m_sign(m_round(x, std::max(d, 1)), true) + " dB/oct";
    case 8: return m_sign(m_round(x * 100.0, d), false) + "%";
    case 9: return m_sign(m_round(x * 100.0, d), true) + "%";
    case 10: return m_offset(d, "ct", r.min, x);
    case 11: return m_offset(d, "st", r.min, x);
    case 12: return m_offset(d, "oct", r.min, x);
    case 13: return "x" + m_round(x, d).digits;
    case 14: return m_sign(m_round(x, d), false) + "\u00b0";
    case 15: return m_count(r.unit_text, x);
    case 16: return m_note(x);
    default: return m_sign(m_round(x, d), false) + (r.unit_text.empty() ? "" : " " + std::string(r.unit_text));
  }
}

// ---- Reading a shown text back -----------------------------------------------------------

// A signed decimal with its shown decimals, or nothing.
struct Shown {
  // A number as the reader of the text sees it. The decimals tell how exact the text claims to be,
  // and signed_text tells whether a plus or minus was written.
  double value = 0.0;
  int decimals = 0;
  bool signed_text = false;
};

std::optional<Shown> read_number(std::string_view t) {
  Shown s;
  // from_chars does not accept a leading plus, so it is taken off here. A minus is left in place
  // for it.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    s.signed_text = true;
  } else if (!t.empty() && t[0] == '-') {
    s.signed_text = true;
  }
  const std::size_t point = t.find('.');
  if (point != std::string_view::npos) s.decimals = static_cast<int>(t.size() - point - 1);
  // from_chars would also read "inf", "nan" and exponents. A row should not show these as a plain
  // number, so other characters are refused first.
  if (t.empty() || t.find_first_not_of("-0123456789.") != std::string_view::npos) return std::nullopt;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), s.value);
  // The number must use the whole text. Something like 1.2.3 stops early and is refused.
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return s;
}

// Leaves t alone when the suffix is not there, so callers can try one unit after another on the
// same text.
bool cut_suffix(std::string_view& t, std::string_view suffix) {
  if (t.size() < suffix.size() || t.substr(t.size() - suffix.size()) != suffix) return false;
  t.remove_suffix(suffix.size());
  return true;
}

// Checks that a row's text, read back, names a value within half a shown digit of x (x already
// past NaN and the infinities). Empty when it does, else why not.
std::string read_back_error(const HelvixParamRow& r, double x, const std::string& text) {
  std::string_view t = text;
  double scale = 1.0, want = x;
  const int unit = static_cast<int>(r.unit);
  if (kind_of(r) == 1) return text == (x >= 0.5 ? "On" : "Off") ? "" : "toggle text";
  if (kind_of(r) == 2) {
    // Finds the first position with this label. Two positions may share a label, so the check
    // below asks for the same label at or before n and does not demand the same position.
    const auto at = std::find(r.choices.begin(), r.choices.end(), t);
    if (r.choices.empty()) return text.empty() ? "" : "label of an empty list";
    if (at == r.choices.end()) return "not a label";
    const double n = std::clamp(std::round(x), 0.0, static_cast<double>(r.choices.size() - 1));
    const auto first = static_cast<double>(at - r.choices.begin());
    return r.choices[static_cast<std::size_t>(n)] == *at && first <= n ? "" : "label of another position";
  }
  // A name stands for a whole note and holds no number to measure a distance with, so the text is
  // compared with the model.
  if (unit == 16) return text == m_note(x) ? "" : "note";  // names read back only as names
  if (unit == 15) {
    std::string_view number = t;
    if (!r.unit_text.empty() && r.unit_text[0] == '^') {
      const std::string word = std::string(r.unit_text.substr(1)) + " ";
      if (t.substr(0, word.size()) != word) return "count word";
      number = t.substr(word.size());
    } else if (!r.unit_text.empty()) {
      number = t.substr(0, t.find(' '));
      const std::string_view word = t.substr(std::min(t.size(), number.size() + 1));
      // Accepts the unit word as given or without its final s. The number is checked separately,
      // so this does not tie the short form to 1.
      if (word != r.unit_text && !(word.size() + 1 == r.unit_text.size() && r.unit_text.back() == 's' &&
                                   r.unit_text.substr(0, word.size()) == word))
        return "count word";
    }
    const auto n = read_number(number);
    if (!n || n->decimals != 0) return "count number";
    // Both tests are needed: the shown number must be near x and must also be the result of
    // rounding halves away from zero.
    return std::fabs(n->value - x) <= 0.5 && n->value == std::round(x) ? "" : "count value";
  }
  // Texts without a number are settled here, before the units are cut off.
  if ((unit == 5 || unit == 6) && text == "-inf dB") return x <= -144.0 ? "" : "-inf above the floor";
  if (unit == 3 && text == "Off") return x <= 0.0 ? "" : "Off above 0";
  switch (unit) {
    case 0:
    case 2:
    case 3:
      // The space in the suffix matters. " Hz" does not fit the end of "1.00 kHz", so the two
      // units cannot be mistaken for each other; " s" and " ms" work the same way.
      if (cut_suffix(t, " kHz"))
        scale = 1000.0;
      else if (!cut_suffix(t, " Hz"))
        return "frequency unit";
      break;
    case 1:
      if (!cut_suffix(t, " Hz")) return "unit";
      break;
    case 4:
      if (cut_suffix(t, " ms"))
        scale = 0.001;
      else if (!cut_suffix(t, " s"))
        return "time unit";
      break;
    case 5:
    case 6:
      if (!cut_suffix(t, " dB")) return "unit";
      break;
    case 7:
      if (!cut_suffix(t, " dB/oct")) return "unit";
      break;
    case 8:
    case 9:
      scale = 0.01;
      if (!cut_suffix(t, "%")) return "unit";
      break;
    case 10:
      if (!cut_suffix(t, " ct")) return "unit";
      break;
    case 11:
      if (!cut_suffix(t, " st")) return "unit";
      break;
    case 12:
      if (!cut_suffix(t, " oct")) return "unit";
      break;
    case 13:
      if (t.empty() || t[0] != 'x') return "ratio mark";
      t.remove_prefix(1);
      // The ratio text shows no sign, so the value is compared by its size, and the sign check at
      // the end leaves this unit out.
      want = std::fabs(x);
      break;
    case 14:
      if (!cut_suffix(t, "\u00b0")) return "unit";
      break;
    default:
      if (!r.unit_text.empty() && !cut_suffix(t, " " + std::string(r.unit_text))) return "unit";
  }
  const auto n = read_number(t);
  if (!n) return "number";
  // Half of the last shown digit, in the unit of x. For 1.25 kHz that is 0.5 * 0.01 * 1000 = 5 Hz.
  const double half = 0.5 * std::pow(10.0, -n->decimals) * scale;
  const double got = n->value * scale;
  // The small extra terms allow for rounding in this check's own arithmetic. The comparison is
  // negated so that a NaN fails it.
  if (!(std::fabs(got - want) <= half * (1 + 1e-9) + std::fabs(want) * 1e-15)) return "value beyond half a digit";
  // A value that shows as zero may lose its minus, but one that shows as something else may not.
  if (got != 0.0 && unit != 13 && !n->signed_text && want < 0.0) return "a negative value shown unsigned";
  return "";
}

// ---- Drawing values and positions --------------------------------------------------------

// A value for a row: in range (evenly, or by octaves on log rows), near the bounds, on the
// rounding ties of its text, on the text's unit boundaries, outside the range, or hostile.
double draw_value(Rand& g, const HelvixParamRow& r) {
  const double lo = r.min, hi = r.max, span = hi - lo;
  // Three in ten draws are spread evenly over the range; each of the other seven cases aims at one
  // sort of trouble.
  switch (g.below(10)) {
    case 0:
    case 1:
    case 2: return g.uni(lo, hi);
    case 3:
      // Even in ratio and not in distance, so a row from 20 to 20000 gets as many draws between 20
      // and 200 as between 2000 and 20000.
      if (lo > 0.0) return lo * std::pow(hi / lo, g.unit());
      return g.uni(lo, hi);
    case 4: {
      const double edges[] = {lo,
                              hi,
                              r.default_value,
                              std::nextafter(lo, -kInf),
                              std::nextafter(lo, kInf),
                              std::nextafter(hi, -kInf),
                              std::nextafter(hi, kInf),
                              0.0,
                              -0.0,
                              0.5,
                              1.0,
                              -1.0};
      // The number must match the length of the list above. The bounds lists below and in
      // draw_position have their counts written out too.
      return edges[g.below(12)];
    }
    case 5: {  // near a tie of the shown digits
      const int unit = static_cast<int>(r.unit);
      // Turns x into units of its last shown digit. Percent rows show x * 100 and time rows show
      // milliseconds, so their scale grows by that much. Decibel and slope rows are set to one
      // decimal, and whole-number rows have their ties at halves.
      double scale = std::pow(10.0, r.decimals);
      if (unit == 8 || unit == 9) scale *= 100.0;
      if (unit == 4) scale *= 1000.0;
      if (unit == 5 || unit == 6 || unit == 7) scale = 10.0;
      if (kind_of(r) != 0 || unit == 15 || unit == 16) scale = 1.0;
      // Lands midway between two shown digits. On a percent row without decimals, 0.374 becomes
      // 37.4, then 37.5, then 0.375, the tie between 37% and 38%. Most draws are then moved to the
      // next double on one side, where the rounding must already be settled.
      const double v = (std::floor(g.uni(lo, hi) * scale) + 0.5) / scale;
      return g.chance(30) ? v : std::nextafter(v, g.chance(50) ? kInf : -kInf);
    }
    case 6: {
      const double bounds[] = {999.5,
                               999.4999,
                               1000.0,
                               9995.0,
                               99950.0,
                               0.9995,
                               0.99949,
                               0.9999,
                               1.0,
                               -144.0,
                               std::nextafter(-144.0, 0.0),
                               -60.0,
                               10.0,
                               100.0,
                               -999.5,
                               -1000.0,
                               9.995,
                               99.95,
                               0.0005,
                               0.00049999,
                               127.5,
                               -0.5,
                               0.5,
                               0.49999999999999994};
      return bounds[g.below(24)] * (g.chance(80) ? 1.0 : -1.0);
    }
    // Up to twice the width of the range beyond one end. The added 1 lets rows with an empty range
    // be left as well.
    case 7: return g.chance(50) ? lo - g.uni(0.0, 2.0 * span + 1.0) : hi + g.uni(0.0, 2.0 * span + 1.0);
    case 8: return g.wild();
    default: return std::round(g.uni(lo - 2.0, hi + 2.0));
  }
}

double draw_position(Rand& g) {
  static const double edges[] = {0.0,
                                 -0.0,
                                 1.0,
                                 0.01,
                                 std::nextafter(0.01, 0.0),
                                 std::nextafter(0.01, 1.0),
                                 0.005,
                                 Lim::denorm_min(),
                                 -Lim::denorm_min(),
                                 std::nextafter(1.0, 2.0),
                                 std::nextafter(1.0, 0.0),
                                 2.0,
                                 -1.0,
                                 kNaN,
                                 kInf,
                                 -kInf,
                                 0.5};
  switch (g.below(6)) {
    case 0: return edges[g.below(17)];
    case 1: return g.wild();
    // Crowds positions around 0.01, where the decibel and Off tapers change from their first step
    // to the travel.
    case 2: return g.uni(0.0, 0.02);
    default: return g.unit();
  }
}

// ---- Probes ------------------------------------------------------------------------------

TEST(ParamRowsProbe, SeriesMatchTheirModelBitForBit) {
  for (int round = 0; round < rounds(); ++round) {
    // Each test starts its seeds at a base of its own, such as 1, 101 and 201, so up to 100 rounds
    // do not share a seed between tests.
    Probe probe{static_cast<std::uint64_t>(round) + 1};
    Rand g(probe.seed);
    for (; probe.step < 40000; ++probe.step) {
      double x = g.wild();
      // Reaches past -1022 and 1023, where the power is held at its limits. The rounding to
      // quarters on the next line brings whole numbers, where the split into n and a fraction
      // changes over.
      if (g.chance(40)) x = g.uni(-1100.0, 1100.0);
      if (g.chance(10)) x = std::round(x * 4.0) / 4.0;
      probe.bits(taper_exp2(x), m_exp2(x), "taper_exp2(" + show(x) + ")");
      probe.bits(taper_log2(x), m_log2(x), "taper_log2(" + show(x) + ")");
    }
    EXPECT_EQ(probe.failures, 0) << "seed " << probe.seed;
  }
}

TEST(ParamRowsProbe, TapersMatchTheirModelOnRandomRangesBytesAndHostileInputs) {
  for (int round = 0; round < rounds(); ++round) {
    Probe probe{static_cast<std::uint64_t>(round) + 101};
    Rand g(probe.seed);
    std::vector<double> in, out, many;
    for (; probe.step < 1500; ++probe.step) {
      // Taper bytes above 3 behave as 3; ranges include empty, reversed, negative and NaN ones.
      const int byte = g.chance(85) ? g.below(4) : 4 + g.below(252);
      const auto taper = static_cast<TaperKind>(byte);
      // The model knows the tapers 0 to 3, so it gets the limited number while the tested
      // functions get the raw byte.
      const int kind = std::min(byte, 3);
      double lo, hi;
      // Half the draws are positive ranges of one to about 21 octaves, where the log tapers work
      // fully. The rest are decibel-like, wild, empty and reversed ranges, which must lead to the
      // fallback results.
      switch (g.below(8)) {
        case 0:
          lo = -144.0 - g.uni(0.0, 50.0);
          hi = g.uni(-80.0, 24.0);
          break;
        case 1:
          lo = g.wild();
          hi = g.wild();
          break;
        case 2: lo = hi = g.uni(-10.0, 10.0); break;
        case 3:
          lo = g.uni(-5.0, 5.0);
          hi = lo - g.uni(0.0, 5.0);
          break;
        default:
          lo = std::ldexp(g.uni(1.0, 2.0), g.below(30) - 15);
          hi = lo * std::ldexp(1.0, 1 + g.below(20)) * g.uni(1.0, 2.0);
      }
      const std::string range = " taper " + std::to_string(byte) + " [" + show(lo) + ", " + show(hi) + "] ";
      // Can be 0, so the batch forms are also called with nothing to do.
      const auto n = static_cast<std::size_t>(g.below(40));
      in.resize(n);
      for (double& v : in) {
        // The same inputs serve as values and as positions, so both sorts are mixed and each
        // direction also gets numbers meant for the other.
        v = g.chance(50) ? draw_position(g) : (g.chance(70) ? g.uni(lo, hi) : g.wild());
        if (g.chance(10) && std::isfinite(lo) && lo > 0.0) v = lo * std::pow(hi / lo, g.unit());
        if (g.chance(8)) v = g.chance(50) ? lo : hi;
      }
      for (const double v : in) {
        probe.bits(param_value_to_norm(taper, v, lo, hi), m_to_norm(kind, v, lo, hi), "to_norm" + range + show(v));
        probe.bits(param_norm_to_value(taper, v, lo, hi), m_to_value(kind, v, lo, hi), "to_value" + range + show(v));
        probe.bits(taper_normalize(taper, v, lo, hi), m_to_norm(kind, v, lo, hi), "taper_normalize" + range + show(v));
        probe.bits(taper_denormalize(taper, v, lo, hi), m_to_value(kind, v, lo, hi),
                   "taper_denormalize" + range + show(v));
      }
      // The batch forms give the one-at-a-time bits, in place or not, with the octaves worked out or given.
      const double octaves = m_log2(hi / lo);
      // Even forms go to positions and odd ones to values. Forms 2 and 3 are given the octaves,
      // and must then agree with the forms that work them out.
      for (int form = 0; form < 4; ++form) {
        // Filled afresh for each form, because an in-place run overwrites it. The -7 in out makes
        // an item that was not written stand out.
        many = in;
        out.assign(n, -7.0);
        double* dst = g.chance(50) ? many.data() : out.data();
        if (form == 0) param_value_to_norm_many(taper, many.data(), lo, hi, dst, n);
        if (form == 1) param_norm_to_value_many(taper, many.data(), lo, hi, dst, n);
        if (form == 2) param_value_to_norm_many(taper, many.data(), lo, hi, octaves, dst, n);
        if (form == 3) param_norm_to_value_many(taper, many.data(), lo, hi, octaves, dst, n);
        for (std::size_t k = 0; k < n; ++k) {
          // The expected result is worked out from in and not from many, which may hold results by
          // now.
          const double want = form % 2 == 0 ? m_to_norm(kind, in[k], lo, hi) : m_to_value(kind, in[k], lo, hi);
          probe.bits(dst[k], want,
                     "batch form " + std::to_string(form) + range + "item " + std::to_string(k) + " of " +
                         std::to_string(n) + " " + show(in[k]));
        }
      }
    }
    EXPECT_EQ(probe.failures, 0) << "seed " << probe.seed;
  }
}

TEST(ParamRowsProbe, EveryRowClampsMapsAndReadsAsItsModelSays) {
  const auto rows = helvix_param_table().rows();
  for (int round = 0; round < rounds(); ++round) {
    Probe probe{static_cast<std::uint64_t>(round) + 201};
    Rand g(probe.seed);
    // The step runs on through the passes, so it counts row visits and is not a row number. The
    // key in the message names the row.
    for (int pass = 0; pass < 40; ++pass) {
      for (const HelvixParamRow& r : rows) {
        ++probe.step;
        const int taper = taper_of(r);
        const double x = draw_value(g, r), p = draw_position(g);
        const std::string at = r.key + " x " + show(x) + " p " + show(p);
        const double c = m_clamp(r, x);
        probe.bits(param_row_clamp(r, x), c, "clamp " + at);
        probe.bits(param_row_normalize(r, x), m_to_norm(taper, c, r.min, r.max), "normalize " + at);
        // The model maps first and clamps afterwards. That order is what turns a position on a
        // choice row into a whole step.
        probe.bits(param_row_denormalize(r, p), m_clamp(r, m_to_value(taper, p, r.min, r.max)), "denormalize " + at);
        const std::string text = param_value_text(r, x);
        probe.text(text, m_text(r, x), "text " + at);
        // The text reads back within half a shown digit of the value it shows.
        double shown = x != x ? r.default_value : x;
        // Follows the text rule: infinities stand for the bounds on number rows. Without this the
        // distance to the shown number would be infinite.
        if (kind_of(r) == 0 && std::isinf(shown)) shown = shown > 0.0 ? r.max : r.min;
        const double magnitude =
            std::fabs(shown) * (r.unit == ParamUnit::Percent || r.unit == ParamUnit::SignedPercent ? 100.0 : 1.0);
        // Left out when the value, or its percent form, is too large for a double, as the text
        // then holds "inf" and has no digits to read back.
        if (magnitude < kInf) {
          const std::string why = read_back_error(r, shown, text);
          if (!why.empty()) probe.fail("text \"" + text + "\" read back: " + why + "; " + at);
        }
      }
    }
    EXPECT_EQ(probe.failures, 0) << "seed " << probe.seed;
  }
}

TEST(ParamRowsProbe, EveryRowReturnsFromPositionToValueAndBack) {
  const auto rows = helvix_param_table().rows();
  for (int round = 0; round < rounds(); ++round) {
    Probe probe{static_cast<std::uint64_t>(round) + 301};
    Rand g(probe.seed);
    for (int pass = 0; pass < 40; ++pass) {
      for (const HelvixParamRow& r : rows) {
        ++probe.step;
        // Starts from a legal value. An illegal one would be clamped on the way and could not come
        // back.
        const double x = param_row_clamp(r, draw_value(g, r));
        const double back = param_row_denormalize(r, param_row_normalize(r, x));
        const std::string at = r.key + " x " + show(x);
        // For toggles and choices the clamp after the way back rounds to a whole position and so
        // removes the small error of the division.
        if (kind_of(r) != 0) {  // whole positions come back exactly
          probe.bits(back, x, "value -> position -> value " + at);
          continue;
        }
        // Grows with the larger bound, because the linear formula's rounding error grows with the
        // size of min and max and not with x alone.
        const double tol = 1e-12 * std::max({1.0, std::fabs(r.min), std::fabs(r.max)});
        if (r.taper == TaperKind::Decibel && x <= -60.0) {
          // The floor and the knee keep the first step: silence comes back, the rest as the knee.
          const double want = x <= std::max(-144.0, r.min) ? std::max(-144.0, r.min) : -60.0;
          if (back != want) probe.fail("decibel below the knee came back as " + show(back) + "; " + at);
        } else if (static_cast<int>(r.taper) >= 3 && x <= r.min) {
          if (back != x) probe.fail("Off or min came back as " + show(back) + "; " + at);
        } else if (!(std::fabs(back - x) <= tol * std::max(1.0, std::fabs(x)))) {
          probe.fail("value -> position -> value came back as " + show(back) + "; " + at);
        }
        // A position on the musical travel comes back too.
        const double low = r.taper == TaperKind::Linear || r.taper == TaperKind::Log ? 0.0 : 0.01;
        // On the decibel and Off tapers, positions above 0 and up to 0.01 share one value and
        // cannot return, so the draw starts at 0.01 for them. Linear and log rows use the whole
        // way.
        const double p = low + (1.0 - low) * g.unit();
        const double p_back = param_row_normalize(r, param_row_denormalize(r, p));
        // A row whose range is empty puts every value at position 0, so there is no position to
        // regain.
        if (r.max > r.min && !(std::fabs(p_back - p) <= 1e-12))
          probe.fail("position -> value -> position came back as " + show(p_back) + " from " + show(p) + "; " + r.key);
      }
    }
    EXPECT_EQ(probe.failures, 0) << "seed " << probe.seed;
  }
}

TEST(ParamRowsProbe, TextHelpersMatchTheirModelOnAnyDouble) {
  static const std::string_view units[] = {"",      "s", "steps", "notes", "voices", "bits", "^frame",
                                           "^slot", "^", "x",     "ss",    "ct",     "poles"};
  for (int round = 0; round < rounds(); ++round) {
    Probe probe{static_cast<std::uint64_t>(round) + 401};
    Rand g(probe.seed);
    for (; probe.step < 3000; ++probe.step) {
      double x = g.wild();
      if (g.chance(30)) {  // a decimal tie, exact or a hair either side
        const double scale = std::pow(10.0, g.below(4));
        // With a scale of 100, 123 becomes 1.235, a tie at two decimals. Few such ties are exact
        // in binary, so the true expansion decides; the next line moves half of them by one
        // double.
        x = (std::round(g.uni(-2000.0, 2000.0)) + 0.5) / scale;
        if (g.chance(50)) x = std::nextafter(x, g.chance(50) ? kInf : -kInf);
      }
      // 80 is the most decimals the model can give, and the case where no digit is left to round
      // on.
      const int d = g.chance(95) ? g.below(7) : 80;
      const std::string at = show(x) + " d " + std::to_string(d);
      const RoundedDecimal got = round_decimal(x, d), want = m_round(x, d);
      probe.text(got.digits, want.digits, "round_decimal " + at);
      if (got.negative != want.negative) probe.fail("round_decimal sign " + at);
      const bool plus = g.chance(50);
      // Given the model's rounding and not the tested one, so a rounding fault is not reported
      // again as a sign fault.
      probe.text(sign_text(want, plus), m_sign(want, plus), "sign_text " + at);
      if (x != x) continue;  // the row texts never pass NaN on
      probe.text(decibel_text(x, plus), m_decibel(x, plus), "decibel_text " + at);
      probe.text(frequency_text(x), m_frequency(x), "frequency_text " + at);
      probe.text(three_digit_text(x).digits, m_three(x).digits, "three_digit_text " + at);
      // The remainder brings 80 down to 3 and leaves 0 to 6 as they are.
      probe.text(time_text(x, d % 7), m_time(x, d % 7), "time_text " + at);
      probe.text(seconds_text(x < 0.0, std::fabs(x)), m_seconds(x < 0.0, std::fabs(x)), "seconds_text " + at);
      // The units include awkward ones: "s" alone, "^" with no word behind it, and "ss", which
      // loses one s for a count of one.
      const std::string_view unit = units[g.below(13)];
      probe.text(count_text(unit, x), m_count(unit, x), "count_text " + std::string(unit) + " " + at);
      const double row_min = g.chance(50) ? -1.0 : 0.0;
      probe.text(offset_text(d % 7, unit, row_min, x), m_offset(d % 7, unit, row_min, x), "offset_text " + at);
      probe.text(note_name(x), m_note(x), "note_name " + at);
    }
    EXPECT_EQ(probe.failures, 0) << "seed " << probe.seed;
  }
}

// Rows of any field bytes: kinds above 2 act as choices, tapers above 3 as log with Off, unit
// codes beyond 19 as plain numbers; choice lists may be empty or shorter than their steps.
TEST(ParamRowsProbe, RowsOfAnyFieldBytesFollowTheRules) {
  static const std::string_view units[] = {"", ":1", "dBTP", "ips", "Hz", "steps", "^frame", "s", "notes"};
  const auto filters = filter_type_labels();
  for (int round = 0; round < rounds(); ++round) {
    Probe probe{static_cast<std::uint64_t>(round) + 901};
    Rand g(probe.seed);
    for (; probe.step < 20000; ++probe.step) {
      HelvixParamRow r;
      // One draw in five takes a byte from the whole range, so unnamed kinds appear often. Taper
      // and unit are drawn in a similar way.
      r.kind = static_cast<HelvixParamKind>(g.chance(80) ? g.below(3) : g.below(256));
      r.taper = static_cast<TaperKind>(g.chance(80) ? g.below(4) : g.below(256));
      r.unit = static_cast<ParamUnit>(g.chance(85) ? g.below(20) : g.below(256));
      r.decimals = static_cast<std::uint8_t>(g.below(7));
      r.flags = static_cast<std::uint16_t>(g.chance(50) ? g.below(512) : 0);
      r.unit_text = units[g.below(9)];
      // Between none and all 18 labels, drawn apart from the steps below. A row may thus have more
      // labels than positions or fewer.
      r.choices = filters.first(static_cast<std::size_t>(g.below(19)));
      if (kind_of(r) == 2) {
        r.steps = static_cast<std::uint16_t>(g.below(70));
        r.min = 0.0;
        // Without positions the top is 0, where steps - 1 would make it -1 and turn the range
        // around.
        r.max = r.steps == 0 ? 0.0 : r.steps - 1.0;
      } else if (g.chance(30) && r.taper != TaperKind::Linear) {
        // A positive range for the curved tapers. The branch below also hands them ranges with a
        // minimum of 0 or less, where a log has no travel and the fallbacks apply.
        r.min = std::ldexp(g.uni(1.0, 2.0), g.below(20) - 12);
        r.max = r.min * g.uni(1.0, 5000.0);
      } else {
        r.min = g.uni(-200.0, 100.0);
        r.max = r.min + (g.chance(5) ? 0.0 : g.uni(0.0, 500.0));
      }
      // One default in five ignores the range. It shows in the results for NaN, which clamp the
      // default but write it unclamped in the text.
      r.default_value = g.chance(80) ? g.uni(r.min, r.max) : std::ldexp(g.uni(-1.0, 1.0), g.below(40));
      // The order decides the style: the kind comes first, then a log taper, and the unit last. A
      // count with a log taper is therefore Log and not Stepped.
      ParamStyle style = ParamStyle::Linear;
      if (kind_of(r) == 1)
        style = ParamStyle::Stepped;
      else if (kind_of(r) == 2)
        style = r.flags & 1 ? ParamStyle::Stepped : ParamStyle::List;
      else if (taper_of(r) == 1 || taper_of(r) == 3)
        style = ParamStyle::Log;
      else if (r.unit == ParamUnit::Count || r.unit == ParamUnit::Note)
        style = ParamStyle::Stepped;
      const std::string at = "kind " + std::to_string(static_cast<int>(r.kind)) + " taper " +
                             std::to_string(static_cast<int>(r.taper)) + " unit " +
                             std::to_string(static_cast<int>(r.unit)) + " [" + show(r.min) + ", " + show(r.max) + "]";
      if (param_style_rule(r) != style) probe.fail("style rule, " + at);
      if (r.is_choice() != (kind_of(r) == 2)) probe.fail("is_choice, " + at);
      for (int n = 0; n < 4; ++n) {
        const double x = draw_value(g, r), p = draw_position(g);
        const std::string here = at + " x " + show(x) + " p " + show(p);
        const double c = m_clamp(r, x);
        probe.bits(param_row_clamp(r, x), c, "clamp " + here);
        probe.bits(param_row_normalize(r, x), m_to_norm(taper_of(r), c, r.min, r.max), "normalize " + here);
        probe.bits(param_row_denormalize(r, p), m_clamp(r, m_to_value(taper_of(r), p, r.min, r.max)),
                   "denormalize " + here);
        probe.text(param_value_text(r, x), m_text(r, x), "text " + here);
      }
    }
    EXPECT_EQ(probe.failures, 0) << "seed " << probe.seed;
  }
}

// The row makers: layer prefixes and group titles, field starting values, steps and flags.
TEST(ParamRowsProbe, RowMakersPrefixGroupAndFillTheirRows) {
  static const std::string_view prefixes[] = {"eq1", "delay2", "util1", "x"};
  static const std::string_view suffixes[] = {"on", "mix", "band3.gain", "tap6.level", "type", "out.gain", "q"};
  const auto labels = rack_slot_labels();
  Probe probe{1001};
  Rand g(probe.seed);
  // One seed with more steps takes the place of a loop over seeds here, so a failure is named by
  // its step alone.
  for (; probe.step < 2000 * rounds(); ++probe.step) {
    TableBuilder builder;
    builder.layer = static_cast<std::uint8_t>(g.below(3));
    builder.group = g.chance(20) ? "" : "Filter " + std::to_string(g.below(3));
    const std::string key = "k" + std::to_string(g.below(1000)) + "." + std::string(suffixes[g.below(7)]);
    // Layer 0 gives A, 1 gives B and 2 leaves the title alone. An empty group on a layer leaves
    // just the letter, without a trailing space.
    const std::string group = builder.layer == 2 ? builder.group
                                                 : std::string(1, builder.layer == 1 ? 'B' : 'A') +
                                                       (builder.group.empty() ? "" : " " + builder.group);
    const std::string prefixed = builder.layer == 2 ? key : std::string(builder.layer == 1 ? "b." : "a.") + key;
    HelvixParamRow fresh = param_row_new(key, "label", HelvixParamKind::Number, ParamUnit::Plain);
    if (fresh.key != key || fresh.label != "label" || fresh.min != 0.0 || fresh.max != 1.0 ||
        fresh.default_value != 0.0 || fresh.steps != 0 || fresh.flags != 0 || fresh.taper != TaperKind::Linear ||
        fresh.style != ParamStyle::Stepped || fresh.decimals != 0 || !fresh.group.empty() || !fresh.unit_text.empty() ||
        !fresh.choices.empty() || !fresh.help.empty() || !fresh.try_text.empty())
      probe.fail("starting values of a new row");
    const HelvixParamRow& pushed = param_row_push(builder, fresh);
    // The returned reference must be the stored row itself and not a copy, so that a caller can go
    // on filling it in place.
    if (pushed.key != prefixed || pushed.group != group || &pushed != &builder.rows.back())
      probe.fail("push of " + key + " on layer " + std::to_string(builder.layer) + ": " + pushed.key + " / " +
                 pushed.group);
    // The unit makers: "prefix.suffix", help from the unit documents, steps = max(positions, labels).
    builder.layer = 2;
    UnitSection section{"Unit 1", builder, prefixes[g.below(4)]};
    unit_section_group(section, "Band 2");
    // The sub-group is joined to the section's title and kept in the builder, where the rows
    // pushed after it pick it up.
    if (builder.group != "Unit 1 Band 2") probe.fail("unit sub-group title");
    const std::string_view suffix = suffixes[g.below(7)];
    const std::string unit_key = std::string(section.prefix) + "." + std::string(suffix);
    const auto help = help_for_key(unit_key);
    // Where the unit documents have no entry for a key, both texts must stay empty, so the makers
    // may be called with keys that have no help.
    const auto has_help = [&](const HelvixParamRow& r) {
      return help ? r.help == help->sentence && r.try_text == help->try_text : r.help.empty() && r.try_text.empty();
    };
    const std::size_t count = static_cast<std::size_t>(g.below(27));
    const auto positions = static_cast<std::uint16_t>(g.below(40));
    const double dflt = g.below(5);
    const HelvixParamRow& choice = param_row_choice(section, suffix, "pick", labels.first(count), positions, dflt);
    // Spare positions without a label are allowed, and spare labels raise the steps. With 5
    // positions and 8 labels the row has 8 steps and a max of 7.
    const std::uint16_t steps = std::max<std::uint16_t>(positions, static_cast<std::uint16_t>(count));
    if (choice.key != unit_key || choice.group != "Unit 1 Band 2" || choice.steps != steps ||
        choice.max != (steps == 0 ? 0.0 : steps - 1.0) || choice.kind != HelvixParamKind::Choice ||
        choice.unit != ParamUnit::Choice || choice.style != ParamStyle::List || choice.flags != ParamFlag::CHOICE ||
        choice.default_value != dflt || choice.choices.size() != count || !has_help(choice))
      probe.fail("choice row " + unit_key + " of " + std::to_string(positions) + " positions, " +
                 std::to_string(count) + " labels");
    const bool on = g.chance(50);
    // Each returned row is checked before the next maker pushes another one into the same builder.
    const HelvixParamRow& toggle = param_row_toggle(section, suffix, "on", on);
    if (toggle.key != unit_key || toggle.kind != HelvixParamKind::Toggle || toggle.unit != ParamUnit::Toggle ||
        toggle.default_value != (on ? 1.0 : 0.0) || toggle.flags != (ParamFlag::TOGGLE | ParamFlag::SETUP) ||
        !has_help(toggle))
      probe.fail("toggle row " + unit_key);
    const auto taper = static_cast<TaperKind>(g.below(4));
    const auto unit = static_cast<ParamUnit>(g.below(20));
    // The width can come out as 0, and the default is drawn inside the range. The maker must store
    // all three numbers unchanged.
    const double lo = g.uni(-10.0, 10.0), hi = lo + g.uni(0.0, 10.0), d = g.uni(lo, hi);
    const HelvixParamRow& number = param_row_number(section, suffix, "amount", unit, taper, lo, hi, d);
    // Counts and notes are stepped, as every number row of the table (not the maker's "else linear").
    const ParamStyle style = taper == TaperKind::Log || taper == TaperKind::LogOff ? ParamStyle::Log
                             : unit == ParamUnit::Count || unit == ParamUnit::Note ? ParamStyle::Stepped
                                                                                   : ParamStyle::Linear;
    if (number.key != unit_key || number.kind != HelvixParamKind::Number || number.unit != unit ||
        number.taper != taper || number.min != lo || number.max != hi || number.default_value != d ||
        number.style != style || number.flags != 0 || !has_help(number))
      probe.fail("number row " + unit_key);
  }
  EXPECT_EQ(probe.failures, 0);
}

TEST(ParamRowsProbe, RowsKeepTheirInvariantsAndKeysStayUniqueAndStable) {
  const HelvixParamTable& table = helvix_param_table();
  const auto rows = table.rows();
  // The table is one shared object, so rows and keys taken from it can be compared by address.
  ASSERT_EQ(&table, &helvix_param_table());
  // A change in the number of rows must be made here on purpose, and again in the near-miss draw
  // below, which uses the same count.
  ASSERT_EQ(rows.size(), 1123u);
  Probe probe{501};
  std::set<std::string_view> keys;
  const auto instances = unit_instance_ids();
  for (const HelvixParamRow& r : rows) {
    // The step advances once per row, so it is the row's index in this loop.
    const auto i = static_cast<std::uint16_t>(probe.step++);
    const std::string& k = r.key;
    if (!keys.insert(k).second) probe.fail("key twice: " + k);
    // The free function and the member must agree with each other and with the row's place. find
    // must return the address of this row, not just an equal one.
    const ParamIndex found = param_table_find(table, k), source = table.index_of(k);
    if (!found || found.index != i || !source || source.index != i || table.find(k) != &r)
      probe.fail("lookup of " + k + " misses its row");
    if (table.key(i) != k || &table.row(i) != &r) probe.fail("key or row of index " + std::to_string(i));
    // This view holds the numbers as float, so the row's doubles are narrowed before comparing.
    // Comparing them as doubles would fail for values such as 0.1.
    if (table.range(i).min != static_cast<float>(r.min) || table.range(i).max != static_cast<float>(r.max) ||
        table.default_value(i) != static_cast<float>(r.default_value) || table.taper(i) != r.taper ||
        table.flags(i) != r.flags || table.scale(i) != r.style || table.choice_count(i) != r.choices.size())
      probe.fail("source view of " + k);
    // Every row is a legal range with a legal default, and its kind fixes the rest.
    if (!(r.min <= r.max) || !std::isfinite(r.min) || !std::isfinite(r.max)) probe.fail("range of " + k);
    // A legal default passes through the clamp unchanged. On a log-with-Off row that allows 0 even
    // though it lies below min.
    if (m_clamp(r, r.default_value) != r.default_value) probe.fail("default of " + k + " is not legal");
    if (r.decimals > 2) probe.fail("decimals of " + k);
    const int kind = static_cast<int>(r.kind);
    const bool choice_flag = r.has_flag(ParamFlag::CHOICE), toggle_flag = r.has_flag(ParamFlag::TOGGLE);
    ParamStyle style = ParamStyle::Linear;
    if (kind == 1) {
      style = ParamStyle::Stepped;
      if (r.min != 0.0 || r.max != 1.0 || r.steps != 0 || r.taper != TaperKind::Linear || r.unit != ParamUnit::Toggle ||
          !toggle_flag || choice_flag || !r.has_flag(ParamFlag::SETUP) || !r.choices.empty())
        probe.fail("toggle fields of " + k);
    } else if (kind == 2) {
      style = r.has_flag(ParamFlag::STRUCTURAL) ? ParamStyle::Stepped : ParamStyle::List;
      // There may be more steps than labels but not fewer, or a label could not be reached.
      if (r.steps == 0 || r.max != r.steps - 1.0 || r.min != 0.0 || r.steps < r.choices.size() || r.choices.empty() ||
          r.taper != TaperKind::Linear || r.unit != ParamUnit::Choice || !choice_flag || toggle_flag)
        probe.fail("choice fields of " + k);
    } else if (kind == 0) {
      if (r.taper == TaperKind::Log || r.taper == TaperKind::LogOff)
        style = ParamStyle::Log;
      else if (r.unit == ParamUnit::Count || r.unit == ParamUnit::Note)
        style = ParamStyle::Stepped;
      if (r.steps != 0 || !r.choices.empty() || choice_flag || toggle_flag || static_cast<int>(r.taper) > 3 ||
          static_cast<int>(r.unit) > 19 || r.unit == ParamUnit::Choice || r.unit == ParamUnit::Toggle)
        probe.fail("number fields of " + k);
      // A minimum of 0 or less has no logarithm, and the tapers would answer with a fixed value
      // for the whole travel.
      if ((r.taper == TaperKind::Log || r.taper == TaperKind::LogOff) && !(r.min > 0.0))
        probe.fail("log range of " + k);
    } else {
      probe.fail("kind of " + k);
    }
    // The two kinds of layer rows the style rule leaves out.
    const KeySection section = split_section_key(k);
    const bool exception = (r.unit == ParamUnit::Count && r.style == ParamStyle::Linear && k.ends_with(".pos")) ||
                           (section.rest == "pat.oct" && r.style == ParamStyle::Stepped);
    if (r.style != style && !exception) probe.fail("style of " + k);
    // The key's section follows its index; the two layer blocks are one block under two letters.
    const KeySectionKind want = i < kLayerARowBase   ? KeySectionKind::Sound
                                : i < kLayerBRowBase ? KeySectionKind::LayerA
                                : i < kUnitRowBase   ? KeySectionKind::LayerB
                                                     : KeySectionKind::Sound;
    // rest is what follows the two characters of the layer prefix. The row's index alone decides
    // which section is expected, so a row in the wrong block fails.
    if (section.kind != want || (want != KeySectionKind::Sound && section.rest != std::string_view(k).substr(2)))
      probe.fail("section of " + k);
    if (want == KeySectionKind::LayerA) {
      // The b row lies exactly kLayerRowCount after its a row, which holds only while the blocks
      // have the same length and order. The label lists are compared by address: both rows must
      // point to the same one.
      const HelvixParamRow& b = rows[i + kLayerRowCount];  // only the layer switch starts otherwise
      if (b.key != "b." + k.substr(2) || r.group.substr(0, 1) != "A" || b.group != "B" + r.group.substr(1) ||
          b.min != r.min || b.max != r.max || b.flags != r.flags ||
          (b.default_value != r.default_value && section.rest != "lay.on") || b.kind != r.kind || b.taper != r.taper ||
          b.unit != r.unit || b.decimals != r.decimals || b.unit_text != r.unit_text || b.steps != r.steps ||
          b.choices.data() != r.choices.data())
        probe.fail("layer b row of " + k);
    }
    if (i >= kUnitRowBase) {  // effect-unit keys start with a known instance, grouped under its name
      // The part before the first dot must be a listed instance such as delay2, and the group must
      // begin with that unit's display name and number.
      const std::string_view prefix = std::string_view(k).substr(0, k.find('.'));
      const auto type = unit_type_name(prefix);
      if (std::find(instances.begin(), instances.end(), prefix) == instances.end() || !type ||
          !r.group.starts_with(std::string(type->display_name) + " " + std::to_string(type->number)))
        probe.fail("unit of " + k);
    }
  }
  // Near misses of every key are found only when they are keys themselves.
  Rand g(probe.seed);
  // Each turn takes a real key and damages it by changing case, adding, cutting or replacing
  // characters, or putting zero bytes in front. Case 7 builds short texts that look like layer
  // prefixes.
  for (int n = 0; n < 4000 * rounds(); ++n, ++probe.step) {
    std::string k = rows[static_cast<std::size_t>(g.below(1123))].key;
    switch (g.below(9)) {
      case 0:
        std::transform(k.begin(), k.end(), k.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
        break;
      case 1: k += ' '; break;
      case 2: k.insert(0, 1, ' '); break;
      case 3: k.pop_back(); break;
      case 4: k += '.'; break;
      case 5: k[static_cast<std::size_t>(g.below(static_cast<int>(k.size())))] = static_cast<char>(g.below(256)); break;
      case 6: k = std::string(static_cast<std::size_t>(g.below(3)), '\0') + (g.chance(50) ? "" : k); break;
      case 7:
        k = std::string(1, "abx."[g.below(4)]) + (g.chance(70) ? "." : "") +
            k.substr(0, static_cast<std::size_t>(g.below(3)));
        break;
      default: k = k.substr(0, static_cast<std::size_t>(g.below(static_cast<int>(k.size()) + 1))); break;
    }
    // A key is a layer key exactly when it starts "a." or "b.".
    const KeySection split = split_section_key(k);
    // Two characters are enough: "a." is a layer key with an empty rest, while "a" alone is not.
    const bool layer = k.size() >= 2 && k[1] == '.' && (k[0] == 'a' || k[0] == 'b');
    const KeySectionKind kind = !layer        ? KeySectionKind::Sound
                                : k[0] == 'a' ? KeySectionKind::LayerA
                                              : KeySectionKind::LayerB;
    if (split.kind != kind || split.rest != (layer ? std::string_view(k).substr(2) : std::string_view()))
      probe.fail("split_section_key(\"" + k + "\")");
    const ParamIndex at = param_table_find(table, k);
    // Some damage does nothing, such as a cut at full length, and some may hit another key.
    // Membership in the set decides what is expected, not the fact that the key was changed.
    const bool is_key = keys.count(k) != 0;
    if (at.found != is_key || (at.found && rows[at.index].key != k) || table.index_of(k).found != is_key)
      probe.fail("lookup of near miss \"" + k + "\"");
  }
  EXPECT_EQ(probe.failures, 0);
}

TEST(ParamRowsProbe, UnitIdsAndSlotLabelsNameTheirInstances) {
  const auto types = unit_types();
  const auto instances = unit_instance_ids();
  const auto slots = rack_slot_labels();
  // These counts are tied to the draws below, which use 17 as the number of types. The slots are
  // one more than the instances because of the empty slot.
  ASSERT_EQ(types.size(), 17u);
  ASSERT_EQ(instances.size(), 25u);
  ASSERT_EQ(slots.size(), 26u);
  EXPECT_EQ(filter_type_labels().size(), 18u);
  EXPECT_EQ(combiner_input_labels().size(), 59u);
  EXPECT_EQ(stereo_mid_side_labels().size(), 3u);
  Probe probe{601};
  EXPECT_EQ(slots[0], "Empty");
  // Slot 0 is the empty one, so instance k has its label at k + 1. The order of the two lists must
  // therefore stay the same.
  for (std::size_t k = 0; k < instances.size(); ++k) {
    const auto name = unit_type_name(instances[k]);
    if (!name || slots[k + 1] != std::string(name->display_name) + " " + std::to_string(name->number))
      probe.fail("slot label of " + std::string(instances[k]));
  }
  for (const auto labels :
       {filter_type_labels(), rack_slot_labels(), combiner_input_labels(), stereo_mid_side_labels()})
    if (std::set<std::string_view>(labels.begin(), labels.end()).size() != labels.size()) probe.fail("a label twice");
  // Random ids: a type id or junk, then digits (long ones too), or none.
  Rand g(probe.seed);
  for (int n = 0; n < 3000 * rounds(); ++n, ++probe.step) {
    const std::size_t t = static_cast<std::size_t>(g.below(17));
    std::string id =
        g.chance(80) ? std::string(types[t].id) : std::string(1 + g.below(4), static_cast<char>('a' + g.below(26)));
    if (g.chance(5)) id[0] = static_cast<char>(std::toupper(id[0]));
    if (g.chance(5)) id.clear();
    std::string digits;
    // Lengths of 8 and more go past what 32 bits can hold, and length 0 leaves an id without a
    // number. The edges below sit right at the limit, with and without leading zeros.
    const int length = g.chance(10) ? 0 : (g.chance(80) ? 1 + g.below(3) : 8 + g.below(16));
    for (int j = 0; j < length; ++j) digits += static_cast<char>('0' + g.below(10));
    static const char* const edges[] = {"4294967295", "4294967296", "0004294967295", "0", "00", "18446744073709551616"};
    if (g.chance(10)) digits = edges[g.below(6)];
    if (g.chance(5)) digits += 'x';
    id += digits;
    // The model: a known type id, then only digits, read as u32 (0 when they do not fit).
    std::optional<UnitTypeName> want;
    // When the id is nothing but digits the search returns npos, and adding 1 wraps it to 0. The
    // head is then empty and the tail is the whole id.
    const std::size_t cut = id.find_last_not_of("0123456789") + 1;
    const std::string_view head = std::string_view(id).substr(0, cut), tail = std::string_view(id).substr(cut);
    for (const UnitType& type : types) {
      // A type id without digits names no instance, so it is not a match.
      if (type.id != head || tail.empty()) continue;
      std::uint64_t v = 0;
      // Capped at 2^40 after each digit, so a long run cannot overflow 64 bits and still ends
      // above the 32-bit limit. Leading zeros add nothing: 0004294967295 is the largest number
      // that fits.
      for (const char c : tail) v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 1ull << 40);
      // A number too large does not make the id unknown. The type is still named, with 0 as its
      // number.
      want = UnitTypeName{type.id, type.display_name, v > 0xffffffffull ? 0u : static_cast<std::uint32_t>(v)};
    }
    const auto got = unit_type_name(id);
    if (got.has_value() != want.has_value() ||
        (got &&
         (got->type_id != want->type_id || got->display_name != want->display_name || got->number != want->number)))
      probe.fail("unit_type_name(\"" + id + "\")");
  }
  EXPECT_EQ(probe.failures, 0);
}

TEST(ParamRowsProbe, BlockValuesReadTheModulatedValueUnlessItIsNaN) {
  Probe probe{701};
  Rand g(probe.seed);
  std::vector<float> base, modulated;
  for (; probe.step < 3000 * rounds(); ++probe.step) {
    base.resize(static_cast<std::size_t>(1 + g.below(40)));
    // Drawn apart from the size of base, so the modulated values may be missing, shorter or
    // longer. An index past their end must fall back to base.
    modulated.resize(static_cast<std::size_t>(g.below(50)));
    for (float& v : base) v = static_cast<float>(g.uni(-2.0, 2.0));
    // About four in ten are quiet NaNs with random payloads, so the test for "no modulation"
    // cannot rest on one particular bit pattern.
    for (float& v : modulated)
      v = g.chance(40) ? std::bit_cast<float>(0x7fc00000u | (g.rng.next() & 0x3fffff)) : static_cast<float>(g.wild());
    const BlockValues values{base, modulated};
    const std::size_t i = static_cast<std::size_t>(g.below(static_cast<int>(base.size())));
    // An infinite modulated value is passed on as it is; a NaN or a missing item gives way to
    // base. As base is drawn finite, the expected value is not NaN and the bits can be compared
    // directly.
    const float want = i < modulated.size() && !std::isnan(modulated[i]) ? modulated[i] : base[i];
    // Tag 1 reads the value at the index, and other tags give the constant. Most draws use tag 1,
    // and the rest cover the whole 16 bits.
    ParamRef ref{static_cast<std::uint16_t>(g.chance(70) ? 1 : g.below(65536)), static_cast<std::uint16_t>(i),
                 static_cast<float>(g.uni(-5.0, 5.0))};
    const float via_ref = ref.tag == 1 ? want : ref.constant;
    if (std::bit_cast<std::uint32_t>(values.read(i)) != std::bit_cast<std::uint32_t>(want) ||
        std::bit_cast<std::uint32_t>(param_ref_read(ref, values)) != std::bit_cast<std::uint32_t>(via_ref))
      probe.fail("block value " + std::to_string(i) + " of " + std::to_string(base.size()) + "/" +
                 std::to_string(modulated.size()));
  }
  EXPECT_EQ(probe.failures, 0);
}

}  // namespace paramprobe
}  // namespace
}  // namespace vesk::helvix
