// Seeded random probe of the text and data helpers: each unit runs beside a plain model written from
// what the unit promises (or beside a reference library where it promises to answer as one does),
// and the first mismatch is reported with its seed and step. VESK_BASE_PROBE_ROUNDS multiplies the
// rounds for long runs; VESK_BASE_PROBE_SEED replays another seed.

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <locale.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/ascii_text.h"
#include "base/base64.h"
#include "base/hashes.h"
#include "base/ids.h"
#include "base/intern.h"
#include "base/json_box.h"
#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_value_record.h"
#include "base/json_writer.h"
#include "base/key_index.h"
#include "base/number_text.h"
#include "base/run_length.h"
#include "base/text_hash.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "comma_locale.h"
#include "probe_rounds.h"

namespace vesk::base_probe {
namespace {

using json = nlohmann::json;
namespace vj = ::vesk::json;
using Rng = std::mt19937_64;

// ---- driver ----------------------------------------------------------------------------------

std::uint64_t probe_seed() { return test::probe_seed("VESK_BASE_PROBE_SEED", 0x5eed'ba5eull); }

// The multiplier scales each test's own base count, so a long run keeps the proportion between
// cheap and costly probes. The result is an int, so the product has to stay within its range.
int probe_rounds(int base) { return base * test::probe_rounds("VESK_BASE_PROBE_ROUNDS"); }

// A step gives "" when the unit and its model agree, else what differed.
using Step = std::function<std::string(Rng&)>;

// Runs the step until one reports a difference. Each step gets a new generator whose seed depends
// only on the run's seed and the step number, so what one step draws has no effect on the values
// that later steps see.
void drive(int base_rounds, const Step& step) {
  const std::uint64_t seed = probe_seed();
  const int n = probe_rounds(base_rounds);
  for (int i = 0; i < n; ++i) {
    // With i + 1 the factor is not zero for the first step. The product wraps modulo 2^64, and
    // because the constant is odd, different step numbers give different seeds within a run.
    Rng rng(seed ^ (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1)));
    const std::string why = step(rng);
    if (!why.empty()) {
      // ADD_FAILURE records the failure but does not leave the function; the return below is what
      // ends the run at the first mismatch. To see the step again, give the printed seed and
      // enough rounds to reach the printed step number.
      ADD_FAILURE() << "seed " << seed << " step " << i << ": " << why;
      return;
    }
  }
}

// Goes by the string's size, so a NUL byte shows as \x00 and does not cut the text short.
std::string shown(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    // A backslash takes the escape branch too and shows as \x5c. An escape in the output therefore
    // stands for one byte of the value and cannot be confused with a backslash that the value
    // itself held.
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out + "\"";
}
std::string shown(std::string_view s) { return shown(std::string(s)); }
// A const char* converts equally well to std::string and to std::string_view, so a call with a
// literal would be ambiguous without this overload.
std::string shown(const char* s) { return shown(std::string(s)); }
std::string shown(double v) {
  char b[40];
  // Hexadecimal floating point shows the exact value, so two doubles that differ in the last bit
  // print differently, which a rounded decimal form could hide.
  std::snprintf(b, sizeof b, "%a", v);
  return b;
}
std::string shown(float v) { return shown(static_cast<double>(v)); }
// Covers each integer type and bool, which prints as 1 or 0. The constraint keeps this template
// away from floating-point and text arguments, which have overloads of their own.
template <class T>
std::enable_if_t<std::is_integral_v<T>, std::string> shown(T v) {
  return std::to_string(v);
}
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? shown(*v) : std::string("none");
}
template <class T, std::size_t N>
std::string shown(const std::array<T, N>& a) {
  std::string o;
  for (auto x : a) o += std::to_string(x) + ",";
  return o;
}
// Narrows for display only; SAME compares the unrounded long doubles. Two values that differ
// beyond double precision can therefore be reported as different and still print alike.
std::string shown(long double v) { return shown(static_cast<double>(v)); }
template <class A, class B>
std::string shown(const std::pair<A, B>& p) {
  return "(" + shown(p.first) + ", " + shown(p.second) + ")";
}
// Elements go to the overloads declared above this one. Argument-dependent lookup for standard
// library types searches namespace std and not this namespace, so an overload for a new element
// type, as the one for pairs, must stand before this template.
template <class T>
std::string shown(const std::vector<T>& v) {
  std::string o = "[";
  for (const auto& x : v) o += shown(x) + " ";
  return o + "]";
}

// Returns from the enclosing function on a mismatch, so it belongs in a step or another function
// whose result a std::string can become. Each operand is evaluated once, and a temporary lives
// until the message is built. The text in `what` is evaluated only on a mismatch, so a long
// description costs nothing while the sides agree. The do-while makes the macro a single
// statement.
#define SAME(a, b, what)                                                                       \
  do {                                                                                         \
    const auto& a_ = (a);                                                                      \
    const auto& b_ = (b);                                                                      \
    if (!(a_ == b_)) return std::string(what) + ": got " + shown(a_) + ", model " + shown(b_); \
  } while (0)

// Both ends are included and lo must not exceed hi. A caller that passes size() - 1 has to rule
// out an empty container first, since the unsigned subtraction would wrap to the largest value.
// How the distribution maps the generator's output is left to the standard library, so a seed
// replays exactly only with the same library.
std::uint64_t pick(Rng& r, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(r);
}
// The draw lies in 0 to 99, so 30 is true for the thirty values 0 to 29, 0 is never true and 100
// always is.
bool chance(Rng& r, int percent) { return pick(r, 0, 99) < static_cast<std::uint64_t>(percent); }
// Returns a reference into the array, which is valid only as long as the array. For a string
// literal N counts the closing NUL as well, so the NUL can be drawn like the other characters.
template <class T, std::size_t N>
const T& one_of(Rng& r, const T (&items)[N]) {
  return items[pick(r, 0, N - 1)];
}
// Draws from all 256 byte values, NUL and invalid UTF-8 included, so whatever reads the result
// must go by its size and not by a terminator.
std::string random_bytes_text(Rng& r, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(pick(r, 0, 255));
  return s;
}

// The models read and print numbers in the C locale whatever locale the probe sets for the units.
struct CLocale {
  // Members are initialised in the order they are declared: the locale is made here first, then
  // the next line switches to it and keeps the one that was active. Swapping the two lines would
  // hand uselocale a handle that is not set yet. uselocale changes the calling thread only.
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  locale_t old = uselocale(c);
  ~CLocale() {
    // The earlier locale comes back before the other is freed, since a locale must not be freed
    // while a thread still uses it.
    uselocale(old);
    freelocale(c);
  }
};

// ---- number text -----------------------------------------------------------------------------

// Shortest round-trip digits of a finite non-zero magnitude, value = 0.D × 10^point.
struct ModelDigits {
  // The digits carry no point and no sign. 12.5 is "125" with point 2, 0.125 is "125" with point
  // 0, and 0.00125 is "125" with point -2.
  std::string d;
  int point;
};
// Needs a finite magnitude above zero. A NaN would not compare equal to what is read back, and the
// texts of NaN and infinity contain no 'e' for the exponent search to find.
ModelDigits model_digits(double m) {
  CLocale c;
  char buf[64];
  // Precision p prints p + 1 significant digits. The first precision whose text reads back as m
  // gives the shortest digits: 0.1 stops at p = 0 with "1e-01". Seventeen digits identify any
  // double, so the last pass leaves a usable text in the buffer.
  for (int p = 0; p < 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, m);
    if (std::strtod(buf, nullptr) == m) break;
  }
  std::string d;
  const char* e = std::strchr(buf, 'e');
  // Takes the digits before the 'e' and drops the point, so "1.25e+01" gives "125".
  for (const char* q = buf; q < e; ++q)
    if (*q >= '0' && *q <= '9') d += *q;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  // %e puts one digit before the point and the 0.D form puts none, hence the + 1: for 12.5 the
  // exponent is 1 and the point becomes 2.
  return {d, std::atoi(e + 1) + 1};
}

// Places the point without ever using an exponent. With the digits "125", point -2 gives
// "0.00125", point 2 gives "12.5" and point 5 gives "12500", or "12500.0" when whole_suffix is
// set. The suffix matters only when no digit falls after the point.
std::string model_plain(const ModelDigits& g, bool whole_suffix) {
  const int n = static_cast<int>(g.d.size());
  if (g.point <= 0) return "0." + std::string(static_cast<std::size_t>(-g.point), '0') + g.d;
  if (g.point >= n) return g.d + std::string(static_cast<std::size_t>(g.point - n), '0') + (whole_suffix ? ".0" : "");
  return g.d.substr(0, static_cast<std::size_t>(g.point)) + "." + g.d.substr(static_cast<std::size_t>(g.point));
}

std::string model_number_text(double v) {
  // NaN is tested before the sign is read, so a NaN with its sign bit set still prints as "NaN".
  if (std::isnan(v)) return "NaN";
  const std::string sign = std::signbit(v) ? "-" : "";
  if (std::isinf(v)) return sign + "inf";
  // model_digits cannot take zero, so zero ends here. The sign comes from signbit and not from a
  // comparison, which is why negative zero gives "-0".
  if (v == 0) return sign + "0";
  // No exponent at any size: 1e300 is written as a 1 and 300 zeros. The false leaves whole numbers
  // without ".0", so 3 gives "3".
  return sign + model_plain(model_digits(std::fabs(v)), false);
}

// Whole values keep ".0"; magnitudes from 1e16 up and below 1e-5 take an exponent ("1e16", "1.5e-7").
std::string model_json_float(double v) {
  // JSON has no form for NaN or infinity, so both are written as null and the number is lost when
  // the text is read back.
  if (!std::isfinite(v)) return "null";
  const std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0) return sign + "0.0";
  const double m = std::fabs(v);
  const ModelDigits g = model_digits(m);
  if (m >= 1e16 || m < 1e-5) {
    // The exponent form puts one digit before the point and adds the point only if more digits
    // follow, so "1" stays "1" and "15" becomes "1.5".
    std::string out = sign + g.d.substr(0, 1);
    if (g.d.size() > 1) out += "." + g.d.substr(1);
    // One digit now stands before the point, so the exponent is one less than g.point: 1e16 has
    // point 17 and prints as "1e16", 1.5e-7 has point -6 and prints as "1.5e-7". There is no plus
    // sign and no zero padding.
    return out + "e" + std::to_string(g.point - 1);
  }
  return sign + model_plain(g, true);
}

// The grammar -?(d+(.d*)?|.d+)([eE][+-]?d+)? or -?(inf|infinity|nan) in any case.
bool model_decimal_grammar(std::string_view s, bool& word) {
  // A minus is the only sign skipped here. In "+1" the plus is neither a digit nor a point, so no
  // digits are counted and the text is refused.
  std::size_t i = s.starts_with('-') ? 1 : 0;
  std::string rest(s.substr(i));
  for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Compares the whole rest, so "infinit" and "nana" are not words. They go on to the digit rule
  // and fail there for lack of a digit.
  word = rest == "inf" || rest == "infinity" || rest == "nan";
  if (word) return true;
  // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." and
  // "-." do not.
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // The exponent needs a digit of its own: "1e" and "1e+" are refused, and the 'e' is not left
    // over as the end of a shorter number.
    std::size_t e = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++e;
    if (e == 0) return false;
  }
  // Anything unread refuses the text, such as the second point of "1.2.3", the space of "1 " or
  // the point of "1e5.0".
  return i == s.size();
}

template <class T>
std::optional<T> model_read_decimal(std::string_view s) {
  bool word = false;
  // The grammar is checked first because strtod takes more than it allows: leading white space, a
  // plus sign and hexadecimal such as "0x10". It also stops quietly at the first character it
  // cannot use.
  if (!model_decimal_grammar(s, word)) return std::nullopt;
  CLocale c;
  // strtod needs a NUL-terminated text and a string_view does not promise one. Floats go through
  // strtof directly, since reading a double and then narrowing it would round twice and can end on
  // a neighbouring float.
  const std::string t(s);
  // strtod reads the same grammar, correctly rounded, infinity past the top and zero (or the
  // nearest subnormal) past the bottom.
  if constexpr (std::is_same_v<T, float>)
    return std::strtof(t.c_str(), nullptr);
  else
    return std::strtod(t.c_str(), nullptr);
}

// Compares bits, so 0.0 and -0.0 count as different although == calls them equal. Any two NaNs
// count as the same, whatever their payload.
bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
bool same_number(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

// Mixes several kinds of value because a single distribution would miss most of the edges: uniform
// draws give hardly any subnormals, whole numbers or values at the limits of the exponent form.
// The result can be NaN or infinite, so a caller that needs a finite number has to test for it.
double random_double(Rng& r) {
  switch (pick(r, 0, 7)) {
    case 0: {
      // Raw bits spread over all exponents alike and also give NaNs, infinities and subnormals.
      // memcpy reads the bits as a double without breaking the aliasing rules.
      std::uint64_t b = r();
      double v;
      std::memcpy(&v, &b, 8);
      return v;
    }
    // The random shift spreads the whole numbers over all magnitudes; without it nearly all of
    // them would have 19 or 20 digits.
    case 1: return static_cast<double>(static_cast<std::int64_t>(r() >> pick(r, 0, 63))) * (chance(r, 50) ? 1 : -1);
    // Scales a 53-bit integer by 2^-1126 to 2^1074, which reaches past both ends of the range:
    // large draws become infinity, small ones become subnormal or zero.
    case 2: return std::ldexp(static_cast<double>(r() >> 11), static_cast<int>(pick(r, 0, 2200)) - 1126);
    case 3: return std::round(std::uniform_real_distribution<double>(-1e6, 1e6)(r) * 1000) / 1000;
    case 4: {
      // Values at and beside the places where the texts change form, such as 1e16 and 1e-5 for the
      // exponent, together with the smallest subnormal, the smallest normal and the largest finite
      // double.
      const double p[] = {1e16,
                          1e-5,
                          1e15,
                          1e17,
                          9.999999999999999e15,
                          1e-6,
                          0.1,
                          0.3,
                          1e21,
                          1e22,
                          1e23,
                          5e-324,
                          2.2250738585072014e-308,
                          1.7976931348623157e308,
                          0.0,
                          123456789012345678.0};
      double v = one_of(r, p);
      return chance(r, 50) ? -v : v;
    }
    case 5:
      // Direct neighbours of powers of ten from 1e-20 to 1e20. Such values tend to need 16 or 17
      // digits, and a printer that rounds too early would turn them into the power itself.
      return std::nextafter(std::pow(10.0, static_cast<double>(pick(r, 0, 40)) - 20), chance(r, 50) ? 0.0 : 1e300);
    case 6: {
      const double p[] = {NAN, INFINITY, -INFINITY, -0.0};
      return one_of(r, p);
    }
    default: return std::uniform_real_distribution<double>(-100, 100)(r);
  }
}

// About one text in ten comes from a table of words and near misses. The others are built to fit
// the decimal grammar, and a few of those then get one character replaced.
std::string random_decimal_text(Rng& r) {
  std::string s;
  if (chance(r, 10)) {
    const char* junk[] = {"inf", "INF",  "Infinity", "nan", "NaN",   "-inf",  "-Infinity", "infinit", "nana",     "+1",
                          "1,5", "0x10", ".",        "-.",  "e5",    "1e",    "1e+",       "--5",     " 1",       "1 ",
                          "",    "-",    "1.2.3",    "١",   "1e5.0", "1_000", "1e-",       "-nan",    "infinityx"};
    return one_of(r, junk);
  }
  if (chance(r, 30)) s += '-';
  const auto digits = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(r, 0, 9));
  };
  // Some whole parts have 300 to 420 digits, on both sides of the largest double, which has 309,
  // so that length alone can push the value to infinity.
  const std::size_t whole = chance(r, 10) ? pick(r, 300, 420) : pick(r, 0, 20);
  // Leading zeros leave the value as it is but make the text long, which would upset a reader that
  // took the digit count for the magnitude.
  if (chance(r, 20)) s += std::string(pick(r, 1, 400), '0');
  digits(whole);
  // Without whole digits the point is forced, and the lower bound of 1 below then gives at least
  // one digit after it, so the text still fits the grammar.
  if (chance(r, 60) || whole == 0) {
    s += '.';
    if (chance(r, 10)) s += std::string(pick(r, 1, 400), '0');
    digits(pick(r, whole == 0 ? 1 : 0, 25));
  }
  if (chance(r, 50)) {
    s += chance(r, 50) ? 'e' : 'E';
    if (chance(r, 60)) s += chance(r, 50) ? '-' : '+';
    // The exponents gather around the largest and the smallest double. The last one does not fit
    // in 32 bits, so a reader has to cope with an exponent that overflows an int.
    const std::uint64_t e[] = {0, 5, 22, 300, 308, 309, 320, 324, 330, 400, 5000, 99999999999ull};
    s += std::to_string(chance(r, 50) ? one_of(r, e) : pick(r, 0, 350));
  }
  // The literal's closing NUL is among the characters to draw, so a NUL byte can land inside the
  // text. The size test keeps the upper bound of the draw from wrapping.
  if (chance(r, 3) && !s.empty()) s[pick(r, 0, s.size() - 1)] = one_of(r, "x+-.eE ,");
  return s;
}

TEST(BaseProbe, NumberTextsMatchTheirModels) {
  // The units must answer alike in a decimal-comma locale (the models read in the C locale). Making
  // that locale can take a second, so only long runs ask for it; the number text tests always do.
  std::optional<test::CommaLocale> comma;
  if (std::getenv("VESK_BASE_PROBE_ROUNDS")) comma.emplace();
  drive(3000, [](Rng& r) -> std::string {
    const double v = random_double(r);
    SAME(number_text(v), model_number_text(v), "number_text(" + shown(v) + ")");
    SAME(json_float_text(v), model_json_float(v), "json_float_text(" + shown(v) + ")");
    // The buffer has exactly the size that the unit announces, and the text is taken by the
    // returned length, so nothing here relies on a terminator.
    char buf[kJsonFloatChars];
    SAME(std::string(buf, json_float_chars(v, buf)), model_json_float(v), "json_float_chars");
    // Starting from "x" shows that the function adds to the string and does not replace what it
    // holds.
    std::string out = "x";
    append_number_text(out, v);
    SAME(out, "x" + model_number_text(v), "append_number_text");
    if (std::isfinite(v)) {
      // What was printed must read back to the same bits, so -0.0 has to keep its sign. NaN and
      // infinity are left to the text comparison above.
      const auto back = read_decimal_text(number_text(v));
      if (!back || !same_number(*back, v)) return "number_text does not read back for " + shown(v);
    }
    // Gives -3 to 21 decimals, a few beyond each end of the 0 to 17 that the model clamps to, so
    // -3 must print like 0 and 21 like 17.
    const int decimals = static_cast<int>(pick(r, 0, 24)) - 3;
    std::string model_fixed;
    {
      CLocale c;
      // Large enough for the longest text: a sign, 309 digits, the point, 17 decimals and the NUL
      // make 329 characters.
      char b[400];
      std::snprintf(b, sizeof b, "%.*f", decimals < 0 ? 0 : decimals > 17 ? 17 : decimals, v);
      model_fixed = b;
    }
    char fb[kFixedDecimalChars];
    const std::size_t n = fixed_decimal_chars(v, decimals, fb);
    SAME(std::string(fb, n), model_fixed, "fixed_decimal_chars(" + shown(v) + ", " + std::to_string(decimals) + ")");
    // The returned length leaves the NUL out, so fb[n] must still lie inside the buffer even for
    // the longest text.
    SAME(fb[n], '\0', "fixed_decimal_chars ends with NUL");
    SAME(fixed_decimal_text(v, decimals), model_fixed, "fixed_decimal_text");

    const std::string t = random_decimal_text(r);
    const auto got = read_decimal_text(t), want = model_read_decimal<double>(t);
    // SAME would not do here: == calls two NaNs different and the two zeros equal. same_number
    // turns both round. The first comparison catches the case where only one side accepts the
    // text.
    if (got.has_value() != want.has_value() || (got && !same_number(*got, *want)))
      return "read_decimal_text(" + shown(t) + "): got " + shown(got) + ", model " + shown(want);
    const auto got32 = read_decimal_text_f32(t), want32 = model_read_decimal<float>(t);
    if (got32.has_value() != want32.has_value() || (got32 && !same_number(*got32, *want32)))
      return "read_decimal_text_f32(" + shown(t) + "): got " + shown(got32) + ", model " + shown(want32);
    return "";
  });
}

// ---- base64, hashes ----------------------------------------------------------------------------

std::string model_base64(std::string_view b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    // Packs up to three bytes into 24 bits from the top; bytes missing from the last group count
    // as zero.
    std::uint32_t v = 0;
    const std::size_t n = std::min<std::size_t>(3, b.size() - i);
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(b[i + k]) : 0u);
    // A group of n bytes gives n + 1 digits and '=' fills up to four. The single byte "M" is 0x4D,
    // so the digits are 19 and 16 and the text is "TQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? a[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Both rotations need n from 1 to 31, since with 0 the other shift would be by 32 bits, which is
// undefined. The hash models pass constants within that range.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Padding shared by the SHA-1 and SHA-256 models: one 0x80 byte, zeros up to 56 modulo 64, then
// the length in bits as eight bytes. A message of 55 bytes still fits one block, one of 56 takes
// two.
std::string md_padded(std::string_view m) {
  std::string s(m);
  const std::uint64_t bits = m.size() * 8;
  s += '\x80';
  while (s.size() % 64 != 56) s += '\0';
  // Writes the highest byte first, as both hashes expect; the cast keeps the low eight bits of
  // each shift.
  for (int i = 7; i >= 0; --i) s += static_cast<char>(bits >> (8 * i));
  return s;
}
// Each byte goes through unsigned char because a plain char can be negative, and its sign
// extension would set the higher bits of the word.
std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
  return v;
}

// SHA-256 as FIPS 180-4 defines it; its constants are the fractional parts of roots of primes.
std::array<std::uint8_t, 32> model_sha256(std::string_view m) {
  // The initialiser of the static runs once, on the first call, so the search for primes is not
  // repeated for each message.
  static const auto constants = [] {
    // Two tables share one array: slots 0 to 63 hold the round constants from the cube roots of
    // the first 64 primes, slots 64 to 71 the starting state from the square roots of the first
    // eight.
    std::array<std::uint32_t, 72> c{};
    int found = 0;
    for (int p = 2; found < 64; ++p) {
      bool prime = true;
      for (int d = 2; d * d <= p; ++d) prime = prime && p % d != 0;
      if (!prime) continue;
      // Subtracting the floor leaves the fraction, scaling by 2^32 brings its first 32 bits before
      // the point, and the cast drops the rest. For the prime 2 the square root 1.41421... gives
      // 0x6a09e667.
      const long double x = static_cast<long double>(p);
      if (found < 8)
        c[64 + static_cast<std::size_t>(found)] =
            static_cast<std::uint32_t>(std::ldexp(sqrtl(x) - std::floor(sqrtl(x)), 32));
      c[static_cast<std::size_t>(found++)] =
          static_cast<std::uint32_t>(std::ldexp(cbrtl(x) - std::floor(cbrtl(x)), 32));
    }
    return c;
  }();
  std::uint32_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = constants[64 + static_cast<std::size_t>(i)];
  const std::string s = md_padded(m);
  for (std::size_t b = 0; b < s.size(); b += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 64; ++t) {
      // The first 16 words come straight from the block. The others mix four earlier words, so the
      // loop must run upwards. All sums wrap modulo 2^32, as the algorithm asks.
      if (t < 16) {
        w[t] = be32(s, b + 4 * static_cast<std::size_t>(t));
        continue;
      }
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t v[8];
    std::copy(h, h + 8, v);
    for (int t = 0; t < 64; ++t) {
      // t1 and t2 must both be worked out before the registers move, since they read the values
      // from before this round.
      const std::uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
                               ((v[4] & v[5]) ^ (~v[4] & v[6])) + constants[static_cast<std::size_t>(t)] + w[t];
      const std::uint32_t t2 =
          (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
      for (int k = 7; k > 0; --k) v[k] = v[k - 1];
      // After the shift v[4] holds what v[3] held, so this adds t1 to the old fourth register.
      // v[0] is then replaced altogether.
      v[4] += t1;
      v[0] = t1 + t2;
    }
    // Adds the block's result to the state it started from; the next block continues from the sum.
    for (int i = 0; i < 8; ++i) h[i] += v[i];
  }
  std::array<std::uint8_t, 32> out{};
  // Writes each word with its highest byte first: byte 5 is the second byte of h[1], taken with a
  // shift of 16.
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Uses the same padding as the SHA-256 model, but has five state words and 80 rounds, and rotates
// its schedule words by one bit.
std::array<std::uint8_t, 20> model_sha1(std::string_view m) {
  std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const std::string s = md_padded(m);
  for (std::size_t b = 0; b < s.size(); b += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 80; ++t)
      w[t] =
          t < 16 ? be32(s, b + 4 * static_cast<std::size_t>(t)) : rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      // The mixing function and its constant change every 20 rounds; the constant is already added
      // in here, so the line below does not name it.
      const std::uint32_t f = t < 20   ? ((bb & c) | (~bb & d)) + 0x5A827999u
                              : t < 40 ? (bb ^ c ^ d) + 0x6ED9EBA1u
                              : t < 60 ? ((bb & c) | (bb & d) | (c & d)) + 0x8F1BBCDCu
                                       : (bb ^ c ^ d) + 0xCA62C1D6u;
      // Computed before the registers move down, since it needs the old a and the old e.
      const std::uint32_t next = rotl(a, 5) + f + e + w[t];
      e = d;
      d = c;
      c = rotl(bb, 30);
      bb = a;
      a = next;
    }
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  for (std::size_t i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Works bit by bit on the reflected polynomial, without a table. The state starts with all bits
// set and is inverted at the end, so empty input gives 0.
std::uint32_t model_crc32(std::string_view b) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char x : b) {
    c ^= x;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
  }
  return ~c;
}

std::string model_hex(const std::uint8_t* d, std::size_t n) {
  std::string o;
  for (std::size_t i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", d[i]);
    o += b;
  }
  return o;
}

std::array<std::uint8_t, 32> model_hmac(std::string key, std::string_view message) {
  // A key longer than the 64-byte block is replaced by its hash, while one of exactly 64 bytes is
  // used as it is. The resize that follows fills shorter keys and the 32-byte hash with zeros up
  // to the block size.
  if (key.size() > 64) {
    const auto d = model_sha256(key);
    key.assign(d.begin(), d.end());
  }
  key.resize(64, '\0');
  std::string inner = key, outer = key;
  for (char& c : inner) c = static_cast<char>(c ^ 0x36);
  for (char& c : outer) c = static_cast<char>(c ^ 0x5c);
  // Two nested hashes: the inner one covers the first pad and the message, the outer one the
  // second pad and the inner digest as raw bytes, not as hexadecimal text.
  const auto in = model_sha256(inner + std::string(message));
  return model_sha256(outer + std::string(in.begin(), in.end()));
}

TEST(BaseProbe, Base64AndHashesMatchTheirModels) {
  // Checks the models themselves against the published digests of "abc" before the units are
  // compared with them, so an error in a model is not taken for an error in a unit.
  EXPECT_EQ(model_hex(model_sha256("abc").data(), 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(model_hex(model_sha1("abc").data(), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  drive(300, [](Rng& r) -> std::string {
    // Lengths where the behaviour changes: around the three-byte groups of base64, and around 56
    // and 64 bytes and their next multiples, where the hash padding needs another block.
    const std::size_t lengths[] = {0, 1, 2, 3, 55, 56, 63, 64, 65, 119, 120, 128};
    const std::string b =
        random_bytes_text(r, chance(r, 30) ? one_of(r, lengths) : pick(r, 0, chance(r, 5) ? 3000 : 200));
    SAME(base64_encode(b), model_base64(b), "base64_encode of " + std::to_string(b.size()) + " bytes");
    SAME(sha256(b), model_sha256(b), "sha256");
    SAME(sha1(b), model_sha1(b), "sha1");
    SAME(crc32(b), model_crc32(b), "crc32");
    const auto d = model_sha256(b);
    SAME(sha256_hex(b), model_hex(d.data(), d.size()), "sha256_hex");
    SAME(hex_lower(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()),
         model_hex(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), "hex_lower");
    Sha256 running;
    // The same object hashes the message twice. The second round matches only if finish leaves it
    // ready for a new message.
    for (int twice = 0; twice < 2; ++twice) {
      for (std::size_t at = 0; at < b.size();) {
        // A piece may be empty, which tests an update of zero bytes; the loop still ends because a
        // later draw moves on. Pieces of up to 130 bytes can end inside a block or span more than
        // one.
        const std::size_t n = std::min<std::size_t>(b.size() - at, pick(r, 0, 130));
        running.update(b.data() + at, n);
        at += n;
      }
      SAME(running.finish(), d, "Sha256 fed in pieces, round " + std::to_string(twice));
    }
    const std::string key = random_bytes_text(r, pick(r, 0, 150));
    // p1 is a beginning of b and p2 is new, and either can be empty. The code must not depend on
    // where the message is divided, so the two parts and their joined text are held to the same
    // model.
    const std::string p1 = b.substr(0, pick(r, 0, b.size())), p2 = random_bytes_text(r, pick(r, 0, 70));
    const HmacSha256 mac(key);
    SAME(mac.parts({p1, p2}), model_hmac(key, p1 + p2), "HmacSha256 key of " + std::to_string(key.size()) + " bytes");
    SAME(mac.parts({p1 + p2}), model_hmac(key, p1 + p2), "HmacSha256 one piece");
    std::string other = b;
    // Flips a single bit at a random place, so a comparison that misses a byte or a bit shows up.
    // The next line makes the lengths differ as well.
    if (!other.empty() && chance(r, 50)) other[pick(r, 0, other.size() - 1)] ^= static_cast<char>(1u << pick(r, 0, 7));
    if (chance(r, 20)) other += 'x';
    SAME(bytes_equal_constant_time(b, other), b == other, "bytes_equal_constant_time");
    return "";
  });
}

// ---- UTF-8 and Unicode ---------------------------------------------------------------------------

// Decodes by the well-formed byte sequences of the Unicode standard (its table of them); a byte that
// cannot start one, or a cut-short prefix of one (a maximal subpart), decodes as one U+FFFD.
char32_t model_next(std::string_view t, std::size_t& pos) {
  // Each row gives a range of first bytes, the length of the sequence and the range allowed for
  // the second byte. That second range is narrower after E0, ED, F0 and F4, which shuts out
  // overlong forms, surrogates and values past U+10FFFF. Later bytes may be anything from 80 to
  // BF.
  struct Row {
    unsigned char first_lo, first_hi;
    int count;
    unsigned char second_lo, second_hi;
  };
  static const Row rows[] = {{0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
                             {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
                             {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  // Needs pos to be within the text. Each call moves pos on by at least one byte, so the loops
  // that call it come to an end.
  const unsigned char b0 = b(pos);
  for (const Row& row : rows) {
    if (b0 < row.first_lo || b0 > row.first_hi) continue;
    ++pos;
    if (row.count == 1) return b0;
    // Keeps the payload bits of the first byte: five for a sequence of two, four for three and
    // three for four.
    char32_t c = b0 & (0x7F >> row.count);
    for (int k = 1; k < row.count; ++k) {
      const unsigned char lo = k == 1 ? row.second_lo : 0x80, hi = k == 1 ? row.second_hi : 0xBF;
      // The byte that does not fit stays unread and starts the next character. For E0 80 AF the
      // first byte gives one U+FFFD, and 80 and AF then give one each.
      if (pos >= t.size() || b(pos) < lo || b(pos) > hi) return 0xFFFD;
      c = (c << 6) | (b(pos++) & 0x3F);
    }
    return c;
  }
  // Reached for bytes that no row starts with: 80 to C1 and F5 to FF.
  ++pos;
  return 0xFFFD;
}

// Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD. The
// result is therefore well-formed for any argument.
std::string model_utf8(char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c > 0x10FFFF) c = 0xFFFD;
  std::string o;
  if (c < 0x80)
    o += static_cast<char>(c);
  else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 63));
  } else if (c < 0x10000) {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 63));
    o += static_cast<char>(0x80 | (c & 63));
  } else {
    o += static_cast<char>(0xF0 | (c >> 18));
    o += static_cast<char>(0x80 | ((c >> 12) & 63));
    o += static_cast<char>(0x80 | ((c >> 6) & 63));
    o += static_cast<char>(0x80 | (c & 63));
  }
  return o;
}

std::vector<char32_t> model_chars(std::string_view t) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < t.size();) out.push_back(model_next(t, pos));
  return out;
}

// ICU's full mapping of the text, the text's malformed bytes first turned into U+FFFD.
std::string icu_map(std::string_view text, int which) {
  if (text.empty()) return "";
  std::vector<UChar> src;
  for (char32_t c : model_chars(text)) {
    if (c >= 0x10000) {
      // 0xD7C0 is 0xD800 less 0x40, which takes the offset of 0x10000 off in the same step.
      // U+10400 gives 0xD7C0 + 0x41 = 0xD801 and then 0xDC00.
      src.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
      src.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
    } else
      src.push_back(static_cast<UChar>(c));
  }
  // A full case mapping can turn one character into as many as three, so the output gets three
  // units for each input unit and a few to spare.
  std::vector<UChar> dst(src.size() * 3 + 8);
  UErrorCode status = U_ZERO_ERROR;
  const auto n = static_cast<int32_t>(src.size()), cap = static_cast<int32_t>(dst.size());
  // The empty locale name asks for the root rules, so the result does not depend on the system's
  // language, as it would with the Turkish dotless i.
  const int32_t len = which == 0   ? u_strToLower(dst.data(), cap, src.data(), n, "", &status)
                      : which == 1 ? u_strToUpper(dst.data(), cap, src.data(), n, "", &status)
                                   : u_strFoldCase(dst.data(), cap, src.data(), n, U_FOLD_CASE_DEFAULT, &status);
  std::string out;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(dst.data(), i, len, c);
    out += model_utf8(static_cast<char32_t>(c));
  }
  // If ICU fails, the returned text matches no real mapping, so the step reports a mismatch and
  // does not pass by accident.
  return U_SUCCESS(status) ? out : "<ICU failed>";
}

// Pieces that stress the decoder and the case rules: sigma beside cased, case-ignorable and other
// characters, characters both cased and case-ignorable, full mappings that grow, overlongs,
// encoded surrogates, truncations and bytes past U+10FFFF.
const char* const kTextPieces[] = {"\u03A3",
                                   "\u03A3",
                                   "\u03C3",
                                   "A",
                                   "z",
                                   " ",
                                   ".",
                                   "'",
                                   ":",
                                   "\u0345",
                                   "\u00AD",
                                   "\u0301",
                                   "\u02B0",
                                   "\u1D2C",
                                   "\u2071",
                                   "\u24B6",
                                   "\u1F88",
                                   "\u00DF",
                                   "\u0130",
                                   "\u0131",
                                   "\uFB03",
                                   "\u0587",
                                   "\U00010400",
                                   "\U0001E900",
                                   "\u00A0",
                                   "\u2028",
                                   "\u3000",
                                   "\u0085",
                                   "\t",
                                   "\u200B",
                                   "\u180E",
                                   "\u1680",
                                   "\u212A",
                                   "\u2126",
                                   "1",
                                   "\u0663",
                                   "\xFF",
                                   "\xC0\xAF",
                                   "\xC1\xBF",
                                   "\xE0\x80\xAF",
                                   "\xE0\xA0",
                                   "\xED\xA0\x80",
                                   "\xED\xBF\xBF",
                                   "\xF0\x80\x80\x80",
                                   "\xF0\x90\x80",
                                   "\xF4\x90\x80\x80",
                                   "\xF5\x80\x80\x80",
                                   "\xC3",
                                   "\x80",
                                   "\xBF",
                                   "\xEF\xBF\xBD",
                                   "\xEF\xBB\xBF",
                                   "\U0010FFFF",
                                   "\uFFFE",
                                   "\u0000"};

// Joins up to twelve pieces of four kinds. Neighbours can combine, as when a cut-off sequence is
// followed by a raw byte that happens to continue it, so the text as a whole has forms that no
// single piece has.
std::string random_text(Rng& r) {
  std::string t;
  for (std::size_t n = pick(r, 0, 12); n > 0; --n) {
    switch (pick(r, 0, 3)) {
      case 0: t += kTextPieces[pick(r, 0, std::size(kTextPieces) - 1)]; break;
      // Most draws stay below U+3000, where many of the letters with case and most of the white
      // space lie; the others cover the whole range. A surrogate that is drawn turns into U+FFFD.
      case 1: t += model_utf8(static_cast<char32_t>(pick(r, 0, chance(r, 70) ? 0x2FFF : 0x10FFFF))); break;
      case 2: t += static_cast<char>(pick(r, 0, 255)); break;
      default: t += static_cast<char>(pick(r, 0x20, 0x7E)); break;
    }
  }
  return t;
}

TEST(BaseProbe, Utf8AndCaseMappingMatchTheStandardAndIcu) {
  drive(3000, [](Rng& r) -> std::string {
    const std::string t = random_text(r);
    const std::vector<char32_t> want = model_chars(t);
    std::vector<char32_t> got;
    for (std::size_t pos = 0; pos < t.size();) {
      // Progress is checked on every call, since a decoder that stayed in place would keep this
      // loop running for ever.
      const std::size_t before = pos;
      got.push_back(next_char(t, pos));
      if (pos <= before || pos > t.size()) return "next_char did not advance within " + shown(t);
    }
    if (got != want) return "next_char over " + shown(t);
    std::string lossy;
    bool valid = true;
    for (std::size_t pos = 0; pos < t.size();) {
      const std::size_t at = pos;
      const char32_t c = model_next(t, pos);
      // A decoded U+FFFD means malformed bytes unless the source spells that character out as EF
      // BF BD, which is valid text. Hence the look at the bytes themselves.
      valid = valid && !(c == 0xFFFD && t.compare(at, pos - at, "\xEF\xBF\xBD") != 0);
      lossy += model_utf8(c);
    }
    SAME(utf8_lossy(t), lossy, "utf8_lossy of " + shown(t));
    SAME(utf8_valid(t), valid, "utf8_valid of " + shown(t));
    SAME(char_count(t), want.size(), "char_count of " + shown(t));
    SAME(to_lower(t), icu_map(t, 0), "to_lower of " + shown(t));
    SAME(to_upper(t), icu_map(t, 1), "to_upper of " + shown(t));
    SAME(fold_case(t), icu_map(t, 2), "fold_case of " + shown(t));
    // Trimming: White_Space as ICU knows it, at both ends, on the text's own bytes.
    std::size_t start = 0, end = t.size();
    for (std::size_t pos = 0; pos < t.size();) {
      const std::size_t at = pos;
      // The first character that is not white space fixes the start. If none turns up, the last
      // line of the loop has moved start to the end of the text and the trimmed result is empty.
      if (!u_isUWhiteSpace(static_cast<UChar32>(model_next(t, pos)))) {
        start = at;
        break;
      }
      start = pos;
    }
    // Scans forward and remembers where the last other character ended, because the decoder cannot
    // run backwards. Starting at `start` gives an empty result for text that is all white space.
    std::size_t last_end = start;
    for (std::size_t pos = start; pos < t.size();)
      if (!u_isUWhiteSpace(static_cast<UChar32>(model_next(t, pos)))) last_end = pos;
    end = std::max(start, last_end);
    SAME(trim_white_space(t), std::string_view(t).substr(start, end - start), "trim_white_space of " + shown(t));
    const auto c = static_cast<char32_t>(pick(r, 0, chance(r, 50) ? 0x3000 : 0x10FFFF));
    std::string enc;
    append_utf8(enc, c);
    SAME(enc, model_utf8(c), "append_utf8(" + std::to_string(c) + ")");
    // Covers values that are no code points at all, up to the largest a char32_t can hold; the
    // model writes each of them as U+FFFD.
    const char32_t big = static_cast<char32_t>(pick(r, 0x110000, 0xFFFFFFFF));
    enc.clear();
    append_utf8(enc, big);
    SAME(enc, model_utf8(big), "append_utf8 beyond U+10FFFF");
    // Surrogates are code points but not characters, so the property functions are not compared on
    // them.
    if (c < 0xD800 || c > 0xDFFF) {
      const auto u = static_cast<UChar32>(c);
      SAME(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(u)), "is_white_space(" + std::to_string(c) + ")");
      SAME(is_alphabetic(c), static_cast<bool>(u_isUAlphabetic(u)), "is_alphabetic(" + std::to_string(c) + ")");
      // Numbers count with all three general categories: decimal digits, letter numbers such as
      // Roman numerals, and others such as fractions.
      SAME(is_alphanumeric(c), u_isUAlphabetic(u) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0, "is_alphanumeric");
    }
    return "";
  });
}

// ---- ASCII text ----------------------------------------------------------------------------------

std::string random_ascii_text(Rng& r, const char* alphabet) {
  // Up to 14 characters from the alphabet, about one in twenty replaced by a random byte, so the
  // ASCII helpers also meet NUL and bytes above 0x7F. The alphabet must not be empty.
  std::string t;
  const std::size_t n = std::strlen(alphabet);
  for (std::size_t k = pick(r, 0, 14); k > 0; --k)
    t += chance(r, 5) ? static_cast<char>(pick(r, 0, 255)) : alphabet[pick(r, 0, n - 1)];
  return t;
}

TEST(BaseProbe, AsciiTextHelpersMatchTheirModels) {
  drive(3000, [](Rng& r) -> std::string {
    const std::string t = random_ascii_text(r, "aZ09.5 x,.{}-Q");
    std::string lower, upper, folded;
    for (char c : t) {
      // Upper and lower case lie 32 apart in ASCII. The model compares ranges and does not call
      // tolower, whose answer depends on the locale.
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      // Digits and lower-case letters stay, capitals are lowered on the next line, and everything
      // else is dropped, so "Q-5 x" gives "q5x".
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) folded += c;
      if (c >= 'A' && c <= 'Z') folded += static_cast<char>(c + 32);
    }
    SAME(ascii_lower(t), lower, "ascii_lower of " + shown(t));
    SAME(ascii_upper(t), upper, "ascii_upper of " + shown(t));
    SAME(fold_ascii_alnum(t), folded, "fold_ascii_alnum of " + shown(t));
    // The first number run: from the first digit over digits and points.
    const std::size_t s = t.find_first_of("0123456789");
    std::string run, after;
    // Without a digit both texts stay empty, so the part after the number is not the whole text in
    // that case.
    if (s != std::string::npos) {
      std::size_t e = s;
      while (e < t.size() && (std::isdigit(static_cast<unsigned char>(t[e])) || t[e] == '.')) ++e;
      run = t.substr(s, e - s);
      after = t.substr(e);
    }
    SAME(first_number_text(t), run, "first_number_text of " + shown(t));
    SAME(text_after_first_number(t), after, "text_after_first_number of " + shown(t));
    // Digit runs as numbers, past 2^64-1 none.
    std::string digits = random_ascii_text(r, "0123456789");
    // Draws near the largest 64-bit number. The unsigned sum wraps, so one past the maximum
    // becomes 0 and the texts include small numbers too.
    if (chance(r, 20))
      digits = std::to_string(std::numeric_limits<std::uint64_t>::max() - pick(r, 0, 3) + pick(r, 0, 6));
    std::optional<std::uint64_t> value;
    // Empty text, or text with any other character, has no value, which leaves the optional empty.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      const std::string top = "18446744073709551615";
      // Leading zeros go first, so that the number of digits tells the magnitude. For "000" the
      // search finds nothing and min turns npos into the size, which leaves an empty text and the
      // value 0.
      const std::string lead = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
      // At the same length the order of the texts is the order of the numbers, so the limit is
      // tested without any arithmetic that could overflow.
      if (lead.size() < top.size() || (lead.size() == top.size() && lead <= top))
        value = std::strtoull(digits.c_str(), nullptr, 10);
    }
    SAME(ascii_digits_value(digits), value, "ascii_digits_value of " + shown(digits));
    // Splitting at a separator, and joining back.
    const std::string sep = random_ascii_text(r, ", ;").substr(0, pick(r, 0, 2));
    {
      std::vector<std::string> parts;
      // Two special cases: empty text has no parts at all, and an empty separator leaves the text
      // as one part, since it would match at each position without moving on.
      if (!t.empty() && sep.empty())
        parts.push_back(t);
      else if (!t.empty()) {
        std::string cur;
        for (std::size_t i = 0; i < t.size();) {
          // Takes the leftmost match and goes on after it, so matches do not overlap: ",,," cut at
          // ",," gives an empty part and ",".
          if (t.compare(i, sep.size(), sep) == 0) {
            parts.push_back(cur);
            cur.clear();
            i += sep.size();
          } else
            cur += t[i++];
        }
        // The rest after the last separator is a part even when it is empty, so "x," gives "x" and
        // "". Joining would lose the final separator otherwise.
        parts.push_back(cur);
      }
      std::vector<std::string> got;
      for (std::string_view p : split_text(t, sep)) got.emplace_back(p);
      SAME(got, parts, "split_text of " + shown(t) + " at " + shown(sep));
      SAME(join_text(parts, sep), t, "join_text of the parts");
    }
    // Placeholders filled in order; those past the last value stay.
    std::vector<std::string> values;
    // The values may hold braces themselves. Text that was filled in must not be searched for
    // placeholders again.
    for (std::size_t k = pick(r, 0, 3); k > 0; --k) values.push_back(random_ascii_text(r, "ab{}"));
    const std::string pattern = random_ascii_text(r, "{}{}x ");
    std::string filled;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      // Walks over the pattern and not over the result, so a value such as "{}" is copied as it
      // is. For "{{}}" and the value "v" the first brace is kept, the pair in the middle is
      // replaced and the last brace is kept: "{v}".
      if (next < values.size() && pattern.compare(i, 2, "{}") == 0) {
        filled += values[next++];
        ++i;
      } else
        filled += pattern[i];
    }
    // The views point into `values`, which has to stay unchanged until the call is done.
    std::vector<std::string_view> views(values.begin(), values.end());
    SAME(fill_placeholders(pattern, views), filled, "fill_placeholders of " + shown(pattern));
    return "";
  });
}

// ---- ids, time stamps, intern, key index, run lengths ------------------------------------------------

std::string model_utc(std::uint64_t ms) {
  ms = std::min<std::uint64_t>(ms, 253402300799999ull);  // the last millisecond of year 9999
  // Counts off whole years and then whole months. 951782400000 is day 11016; the 30 years to 2000
  // take 10957, which leaves 59. January takes 31 of them, and 28 is less than the 29 days of that
  // February, so the date is 2000-02-29.
  std::uint64_t days = ms / 86400000;
  const std::uint64_t in_day = ms % 86400000;
  int year = 1970;
  // Full centuries are leap years only when 400 divides them. 2100 is not one, so there day 59
  // after New Year is 1 March, while in 2000 it is 29 February.
  const auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366 : 365;
  const int lengths[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (days >= static_cast<std::uint64_t>(lengths[month])) days -= static_cast<std::uint64_t>(lengths[month++]);
  char b[64];
  // Month and day are counted from zero up to here, hence the + 1 on each.
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month + 1, static_cast<int>(days) + 1,
                static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
  return b;
}

TEST(BaseProbe, IdsTimeStampsInternAndKeyIndexMatchTheirModels) {
  // The ULID digits leave out I, L, O and U, so a digit's place in this text is its value and
  // differs from its place in the full alphabet.
  static const char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  drive(1000, [](Rng& r) -> std::string {
    // ULIDs: 128 bits in 26 base-32 digits, most significant first.
    const std::uint64_t time = chance(r, 20) ? r() : pick(r, 0, 1ull << 48);
    // A ULID's 80 random bits come in two parts, 16 here and 64 in the next line; the time takes
    // the other 48.
    const auto rhi = static_cast<std::uint16_t>(r());
    const std::uint64_t rlo = r();
    const Ulid id = ulid_from_parts(time, rhi, rlo);
    // Just the low 48 bits of the time have room, so a larger time must come back masked and must
    // not spill into other bits.
    SAME(id.time_ms(), time & 0xFFFFFFFFFFFFull, "ulid time part");
    std::uint64_t hi = ((time & 0xFFFFFFFFFFFFull) << 16) | rhi, lo = rlo;
    std::string text(26, '0');
    // Fills the text from the last digit, five bits at a time, and shifts the two halves as one
    // 128-bit number: the low five bits of hi move into the top of lo.
    for (int i = 25; i >= 0; --i) {
      text[static_cast<std::size_t>(i)] = kCrockford[lo & 31];
      lo = (lo >> 5) | (hi << 59);
      hi >>= 5;
    }
    SAME(ulid_text(id), text, "ulid_text");
    // Reading must not care about case, so each letter is lowered at random before the text is
    // parsed back.
    std::string mixed = text;
    for (char& c : mixed)
      if (chance(r, 50)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto back = parse_ulid(mixed);
    if (!back || !(*back == id)) return "parse_ulid(" + mixed + ") does not give the ULID back";
    std::string bad = mixed;
    const char wrong[] = {'I', 'L', 'O', 'U', 'i', 'l', 'o', 'u', '-', ' ', '\0', '\xC3', '8', '9', 'Z'};
    const std::size_t at = pick(r, 0, 25);
    // The list mixes characters that are never digits with 8, 9 and Z, which are valid in each
    // place but the first. Whether the changed text is refused therefore depends on the place, and
    // the two flags below work that out.
    bad[at] = one_of(r, wrong);
    // 26 digits of five bits would hold 130 bits, two more than a ULID has, so the first digit
    // must not exceed 7. NUL is excluded by hand because strchr also finds the end of its text.
    const bool first_too_big =
        at == 0 && bad[0] != '\0' && std::strchr("89ABCDEFGHJKMNPQRSTVWXYZabcdefghjkmnpqrstvwxyz", bad[0]);
    const bool digit =
        std::strchr("0123456789ABCDEFGHJKMNPQRSTVWXYZ", std::toupper(static_cast<unsigned char>(bad[at]))) &&
        bad[at] != '\0';
    SAME(parse_ulid(bad).has_value(), digit && !first_too_big, "parse_ulid(" + shown(bad) + ")");
    // Keeps 0 to 25 of the 26 characters, so the empty text is tried as well.
    SAME(parse_ulid(mixed.substr(0, pick(r, 0, 25))).has_value(), false, "parse_ulid of a short text");
    SAME(parse_ulid(mixed + "0").has_value(), false, "parse_ulid of a long text");
    SAME(new_ulid_at(time).time_ms(), time & 0xFFFFFFFFFFFFull, "new_ulid_at time");
    const std::string uuid = new_uuid_v4_text();
    // Position 14 holds the version digit, and position 19 a digit whose two top bits are 10,
    // which leaves 8, 9, a and b. Testing the size first keeps both positions inside the text.
    bool shape = uuid.size() == 36 && uuid[14] == '4' && std::strchr("89ab", uuid[19]);
    for (std::size_t i = 0; i < uuid.size() && shape; ++i)
      shape = (i == 8 || i == 13 || i == 18 || i == 23) ? uuid[i] == '-'
                                                        : std::strchr("0123456789abcdef", uuid[i]) != nullptr;
    SAME(shape, true, "new_uuid_v4_text shape " + uuid);

    // Time stamps.
    const std::uint64_t stamps[] = {0,
                                    86399999,
                                    86400000,
                                    951782400000ull,
                                    951868800000ull,
                                    4107542400000ull,
                                    253402300799999ull,
                                    253402300800000ull,
                                    ~0ull};
    // Takes a value from the table or a random one. Some draws span all 64 bits, and nearly all of
    // those lie past the year 9999 and test the clamp.
    const std::uint64_t ms = chance(r, 20) ? one_of(r, stamps) : pick(r, 0, chance(r, 10) ? ~0ull : 300000000000000ull);
    SAME(utc_millis_text(ms), model_utc(ms), "utc_millis_text(" + std::to_string(ms) + ")");

    // Interning: one stable copy per text; outside keys longer than the cap are refused.
    const std::string key = "probe." + random_ascii_text(r, "abc") + std::to_string(pick(r, 0, 40));
    // The count is taken before the first call. The same key can come up in several steps, so
    // afterwards it may have grown by one or not at all.
    const std::size_t count = interned_count();
    const std::string_view a = intern_key(key);
    // Passes a second string with its own storage. Equal data pointers then show that both calls
    // returned the pool's copy and not a view of the argument.
    const std::string_view b = intern_key(std::string(key));
    SAME(a, std::string_view(key), "intern_key text");
    SAME(a.data() == b.data(), true, "intern_key keeps one copy");
    SAME(interned_count() <= count + 1, true, "interned_count grows by at most one");
    const auto o = intern_outside_key(key);
    SAME(o.has_value() && o->data() == a.data(), true, "intern_outside_key finds the kept copy");
    // The digit added on the next line takes the text to one or two bytes over the cap, the
    // shortest lengths that have to be refused.
    const std::size_t long_size = kMaxOutsideKeyBytes + pick(r, 0, 1);
    const auto too_long = intern_outside_key(std::string(long_size, 'q') + std::to_string(r() % 7));
    SAME(too_long.has_value(), false, "intern_outside_key of a text over the cap");

    // Key index: the first position recorded for a key answers for it; hashes may collide freely.
    const std::size_t n = pick(r, 0, 60);
    std::vector<std::string> keys;
    // At most three letters from a small alphabet, so repeated keys and the empty key are common.
    for (std::size_t i = 0; i < n; ++i) keys.push_back(random_ascii_text(r, "abc").substr(0, pick(r, 0, 3)));
    // Picks the quality of the hash: the real one, one made of length and first byte, or the
    // constant 7. With the constant all keys collide and only comparing the keys can tell them
    // apart.
    const int weak = static_cast<int>(pick(r, 0, 2));
    const auto hash_of = [&](const std::string& k) -> std::uint64_t {
      if (weak == 0) return key_hash(k);
      if (weak == 1)
        return (static_cast<std::uint64_t>(k.size()) << 32) | (k.empty() ? 0u : static_cast<unsigned char>(k[0]));
      return 7;
    };
    KeyIndex index;
    index.reset(n);
    SAME(index.room() >= n, true, "KeyIndex room");
    std::map<std::string, std::uint32_t> first;
    // The index is given positions and asks this function for the key at one of them, so `keys`
    // must not change while the index is in use.
    const auto key_at = [&](std::uint32_t p) -> const std::string& { return keys[p]; };
    for (std::uint32_t i = 0; i < n; ++i) {
      // emplace leaves an entry that is already there, so the map keeps the first position. For
      // the keys "a", "b", "a" the third insert must answer 0 and not 2.
      first.emplace(keys[i], i);
      SAME(index.insert(keys[i], hash_of(keys[i]), i, key_at), first[keys[i]], "KeyIndex insert " + shown(keys[i]));
    }
    // Looks up short keys that are often present beside some that seldom are, with the same hash
    // as for the inserts, since another one would search in the wrong place.
    for (const char* probe : {"", "a", "b", "ab", "abc", "cab", "zz", "aaa"}) {
      const auto it = first.find(probe);
      SAME(index.find(probe, hash_of(probe), key_at), it == first.end() ? KeyIndex::kNone : it->second,
           "KeyIndex find " + shown(probe));
    }
    // An index that was never given a size must still answer a lookup, with kNone.
    KeyIndex empty;
    SAME(empty.find("a", key_hash("a"), key_at), KeyIndex::kNone, "empty KeyIndex find");

    // Run lengths: one call with the length, fixed ones as constants.
    const std::size_t len = pick(r, 0, 70);
    int calls = 0;
    std::size_t seen = 0;
    bool fixed = false;
    // The lambda is generic because the argument's type differs: a plain std::size_t for most
    // lengths, another type that converts to the length for the fixed ones.
    with_run_length<16, 32, 64>(len, [&](auto m) {
      ++calls;
      seen = m;
      fixed = !std::is_same_v<decltype(m), std::size_t>;
    });
    SAME(calls, 1, "with_run_length calls");
    SAME(seen, len, "with_run_length length");
    // Only an exact match takes the fixed form: 16 does, 15 and 17 do not.
    SAME(fixed, len == 16 || len == 32 || len == 64, "with_run_length fixed form");
    return "";
  });
}

// ---- JSON -----------------------------------------------------------------------------------------

// A document drawn with the value it must read as: random white space, escapes, number forms and
// repeated keys (the last one kept).
struct Doc {
  std::string text;
  json value;
  int depth = 0;
};

// Adds nothing in about 70 of 100 calls, otherwise one to three of the four characters that JSON
// counts as white space.
void white(Rng& r, std::string& t) {
  if (!chance(r, 30)) return;
  for (std::size_t n = pick(r, 1, 3); n > 0; --n) t += " \n\t\r"[pick(r, 0, 3)];
}

void write_string(Rng& r, std::string& t, const std::string& s) {
  t += '"';
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    const char32_t c = model_next(s, pos);
    const bool must = c < 0x20 || c == '"' || c == '\\';
    // Control characters, quotes and backslashes have to be escaped. Any other character is
    // escaped now and then, because a reader must take that too.
    if (must || chance(r, 15)) {
      const char* shortform = c == '"'    ? "\\\""
                              : c == '\\' ? "\\\\"
                              : c == '\n' ? "\\n"
                              : c == '\t' ? "\\t"
                              : c == '\b' ? "\\b"
                              : c == '\f' ? "\\f"
                              : c == '\r' ? "\\r"
                              : c == '/'  ? "\\/"
                                          : nullptr;
      if (shortform && chance(r, 70)) {
        t += shortform;
        continue;
      }
      const auto u = [&](unsigned unit) {
        char b[8];
        std::snprintf(b, sizeof b, chance(r, 50) ? "\\u%04x" : "\\u%04X", unit);
        t += b;
      };
      if (c >= 0x10000) {
        u(0xD800 + ((c - 0x10000) >> 10));
        u(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else
        u(c);
      continue;
    }
    t.append(s, at, pos - at);
  }
  t += '"';
}

std::string random_plain_string(Rng& r) {
  std::string s;
  for (std::size_t n = pick(r, 0, 6); n > 0; --n) {
    const char* pieces[] = {"a",      "Z",      " ",    "\"",     "\\",     "/",          "\n",
                            "\x01",   "\x1f",   "\x7f", "\u00e9", "\u20ac", "\U0001F600", "\uFFFD",
                            "\u0085", "\u2028", "{",    "]",      ":",      ","};
    s += one_of(r, pieces);
  }
  return s;
}

// Appends one value to d.text and stores in `out` what that text must read as. The two are built
// side by side, so a change to one branch has to keep both in step.
void gen(Rng& r, int depth, Doc& d, json& out) {
  d.depth = std::max(d.depth, depth);
  white(r, d.text);
  // Below depth 4 objects drop out and arrays are one kind in six. An array has two elements on
  // average, so each further level holds about a third as many values as the one above, and the
  // document comes to an end.
  const int kind = static_cast<int>(pick(r, 0, depth > 4 ? 5 : 7));
  switch (kind) {
    case 0:
      d.text += "null";
      out = nullptr;
      break;
    case 1: {
      const bool b = chance(r, 50);
      d.text += b ? "true" : "false";
      out = b;
      break;
    }
    case 2: {  // whole numbers as integers: unsigned, negative, or past 64 bits as a float
      const int form = static_cast<int>(pick(r, 0, 3));
      if (form == 0) {
        const std::uint64_t u = r() >> pick(r, 0, 63);
        d.text += std::to_string(u);
        out = u;
      } else if (form == 1) {
        // The shift of at least one keeps the value within a signed 64-bit integer before it is
        // negated. A draw of zero is written as "0", without a minus.
        const auto i = -static_cast<std::int64_t>(r() >> pick(r, 1, 63));
        d.text += std::to_string(i);
        out = i;
      } else if (form == 2) {
        // The smallest 64-bit integer has no positive counterpart, so negating a draw cannot
        // produce it and it gets a form of its own.
        d.text += "-9223372036854775808";
        out = std::numeric_limits<std::int64_t>::min();
      } else {
        // One digit from 1 to 9 and 19 to 30 more give 20 to 31 digits without a leading zero,
        // which JSON forbids.
        std::string digits = std::to_string(pick(r, 1, 9));
        for (std::size_t k = pick(r, 19, 30); k > 0; --k) digits += static_cast<char>('0' + pick(r, 0, 9));
        if (chance(r, 50)) digits = "-" + digits;
        d.text += digits;
        if (digits == "18446744073709551615")
          out = 18446744073709551615ull;
        else {
          CLocale c;
          out = std::strtod(digits.c_str(), nullptr);
        }
        // Some numbers of 20 digits still fit in 64 bits, such as 10000000000000000000, and must
        // then read as an integer. This corrects the float set above; numbers with more digits,
        // and the negative ones, stay floats.
        if (!digits.starts_with('-') && digits.size() <= 20 &&
            std::strtold(digits.c_str(), nullptr) <= 18446744073709551615.0L) {
          out = std::strtoull(digits.c_str(), nullptr, 10);  // fits after all
        }
      }
      break;
    }
    case 3: {  // floats in every JSON form
      std::string n = chance(r, 30) ? "-" : "";
      // The whole part is either a single 0 or starts with another digit, since JSON refuses forms
      // such as "01".
      n += chance(r, 30) ? "0" : std::to_string(pick(r, 1, chance(r, 50) ? 9 : 999999999));
      bool is_float = false;
      if (chance(r, 70)) {
        n += ".";
        for (std::size_t k = pick(r, 1, 18); k > 0; --k) n += static_cast<char>('0' + pick(r, 0, 9));
        is_float = true;
      }
      // Without a fraction the exponent is forced; otherwise the text would be a plain integer and
      // read as another type.
      if (chance(r, 40) || !is_float) {
        n += chance(r, 50) ? "e" : "E";
        if (chance(r, 50)) n += chance(r, 50) ? "+" : "-";
        n += std::to_string(pick(r, 0, chance(r, 20) ? 330 : 30));
      }
      CLocale c;
      const double v = std::strtod(n.c_str(), nullptr);
      // An exponent near 330 can pass the largest double, which the reader refuses as out of
      // range, so 1.5 is written instead. Values too small for a double become zero and are kept.
      if (!std::isfinite(v)) {
        d.text += "1.5";
        out = 1.5;
        break;
      }
      d.text += n;
      out = v;
      break;
    }
    case 4: {
      const std::string s = random_plain_string(r);
      write_string(r, d.text, s);
      out = s;
      break;
    }
    case 5:
    case 6: {
      d.text += '[';
      out = json::array();
      const std::size_t n = pick(r, 0, 4);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
          white(r, d.text);
          d.text += ',';
        }
        json e;
        gen(r, depth + 1, d, e);
        out.push_back(std::move(e));
      }
      white(r, d.text);
      d.text += ']';
      d.depth = std::max(d.depth, depth + 1);
      break;
    }
    default: {
      d.text += '{';
      out = json::object();
      const std::size_t n = pick(r, 0, 4);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
          white(r, d.text);
          d.text += ',';
        }
        white(r, d.text);
        // With so few keys, repeats within one object are common, and the empty key and one with a
        // quote are among them.
        const char* keys[] = {"a", "b", "", "\u00e9", "k\"", "z"};
        const std::string k = chance(r, 70) ? std::string(one_of(r, keys)) : random_plain_string(r);
        write_string(r, d.text, k);
        white(r, d.text);
        d.text += ':';
        json e;
        gen(r, depth + 1, d, e);
        // Assignment replaces an earlier value under the same key, as the reader must do with
        // repeats.
        out[k] = std::move(e);
      }
      white(r, d.text);
      d.text += '}';
      d.depth = std::max(d.depth, depth + 1);
    }
  }
  white(r, d.text);
}

Doc random_doc(Rng& r) {
  Doc d;
  gen(r, 0, d, d.value);
  return d;
}

// The failure message of reading one whole value, or none.
std::optional<std::string> read_error(std::string_view text, json* value = nullptr) {
  // The caller's value is set only after read_value returns, so a failure within the value leaves
  // it as it was.
  return vj::read_document(text, [&](vj::Reader& rd) {
    json v = rd.read_value();
    if (value) *value = std::move(v);
  });
}

// Splits "message at line L column C" and turns the place into an offset of the text (the byte
// after the last one read); false when the form or the place is not one the text has.
bool split_place(const std::string& e, std::string_view text, std::string& base, std::size_t& offset) {
  // Searches from the end, because the message can quote a text that itself contains " at line ".
  const std::size_t at = e.rfind(" at line ");
  if (at == std::string::npos) return false;
  base = e.substr(0, at);
  unsigned long line = 0, column = 0;
  char tail = 0;
  // Exactly two conversions may succeed. A third would mean that something follows the column, and
  // then the message does not end with its place.
  if (std::sscanf(e.c_str() + at, " at line %lu column %lu%c", &line, &column, &tail) != 2 || line == 0) return false;
  std::size_t start = 0;
  for (unsigned long l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
  offset = start + column;
  if (offset > text.size()) return false;
  // A column that reaches across a line break belongs to another line, so such a place is refused.
  return text.substr(start, column).find('\n') == std::string_view::npos;
}

// Matches the whole message without its place. If the reader gains a new message, it must be added
// here, or the probe with damaged documents will report it as unknown.
bool known_message(const std::string& base) {
  static const char* const known[] = {"EOF while parsing a value",
                                      "EOF while parsing a list",
                                      "EOF while parsing an object",
                                      "EOF while parsing a string",
                                      "expected value",
                                      "expected ident",
                                      "expected `:`",
                                      "expected `,` or `]`",
                                      "expected `,` or `}`",
                                      "key must be a string",
                                      "trailing comma",
                                      "trailing characters",
                                      "invalid number",
                                      "number out of range",
                                      "invalid escape",
                                      "control character (\\u0000-\\u001F) found while parsing a string",
                                      "lone leading surrogate in hex escape",
                                      "unexpected end of hex escape",
                                      "invalid unicode code point",
                                      "recursion limit exceeded"};
  for (const char* k : known)
    if (base == k) return true;
  return false;
}

// A scalar has depth 0, an empty array 1 and "[[1]]" 2. This is the count that is held against the
// limit of 128.
int json_depth(const json& v) {
  int d = 0;
  if (v.is_array() || v.is_object())
    for (const auto& e : v) d = std::max(d, json_depth(e));
  return v.is_array() || v.is_object() ? d + 1 : 0;
}
// Finds a float without a finite value at any depth. The reader has to refuse a number past the
// range of double, so a document that holds one counts as invalid.
bool has_non_finite(const json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_array() || v.is_object())
    for (const auto& e : v)
      if (has_non_finite(e)) return true;
  return false;
}

// Compact writing by the writing rules: standard escapes (others below 0x20 as lower-case \u00XX),
// integers as written, floats shortest with ".0" or an exponent, keys in byte order.
std::string model_compact(const json& v, bool ascii = false);
std::string model_string(std::string_view s, bool ascii) {
  std::string o = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (ascii && b >= 0x80) {
      const char32_t c = model_next(s, pos);
      char buf[16];
      if (c >= 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + ((c - 0x10000) >> 10),
                      0xDC00 + ((c - 0x10000) & 0x3FF));
      else
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      o += buf;
      continue;
    }
    ++pos;
    switch (b) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\b': o += "\\b"; break;
      case '\f': o += "\\f"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (b < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          o += buf;
        } else
          o += static_cast<char>(b);
    }
  }
  return o + "\"";
}
std::string model_compact(const json& v, bool ascii) {
  switch (v.type()) {
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case json::value_t::number_float: return model_json_float(v.get<double>());
    case json::value_t::string: return model_string(v.get<std::string>(), ascii);
    case json::value_t::array: {
      std::string o = "[";
      for (std::size_t i = 0; i < v.size(); ++i) o += (i ? "," : "") + model_compact(v[i], ascii);
      return o + "]";
    }
    case json::value_t::object: {
      // std::string compares its characters as unsigned bytes, so the map sorts keys by their
      // UTF-8 bytes. The pointers stay valid because v does not change meanwhile.
      std::map<std::string, const json*> sorted;  // byte order of the keys
      for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &*it;
      std::string o = "{";
      for (const auto& [k, e] : sorted)
        o += (o.size() > 1 ? "," : "") + model_string(k, ascii) + ":" + model_compact(*e, ascii);
      return o + "}";
    }
    default: return "null";
  }
}

// From depth 4 on only scalars are drawn, so the recursion ends. Floats may be NaN or infinite
// here, and the writer has to turn those into null.
json random_value(Rng& r, int depth) {
  switch (pick(r, 0, depth > 3 ? 5 : 7)) {
    case 0: return nullptr;
    case 1: return chance(r, 50);
    case 2: return r() >> pick(r, 0, 63);
    case 3: return -static_cast<std::int64_t>(r() >> pick(r, 1, 63));
    case 4: return random_double(r);
    // Text is made well-formed first, so that it can be written without change and read back as
    // the same text.
    case 5: return utf8_lossy(random_text(r));
    case 6: {
      json a = json::array();
      for (std::size_t n = pick(r, 0, 4); n > 0; --n) a.push_back(random_value(r, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      for (std::size_t n = pick(r, 0, 4); n > 0; --n) o[utf8_lossy(random_text(r))] = random_value(r, depth + 1);
      return o;
    }
  }
}

TEST(BaseProbe, JsonReaderReadsWhatStandardJsonReads) {
  drive(3000, [](Rng& r) -> std::string {
    const Doc d = random_doc(r);
    json got;
    if (const auto e = read_error(d.text, &got)) return "valid document " + shown(d.text) + " refused: " + *e;
    // Compares the written forms because the library's == treats 1 and 1.0 as equal; their texts
    // differ, so a number read as the wrong type shows up.
    SAME(got.dump(), d.value.dump(), "value of " + shown(d.text));
    // Holds the generator's own value against the library, so that a mistake in building the
    // document is not blamed on the reader.
    SAME(json::parse(d.text, nullptr, false).dump(), d.value.dump(), "the reference reader on " + shown(d.text));
    // Skipping goes over the same text without building a value and must accept what reading
    // accepts.
    const auto skipped = vj::read_document(d.text, [](vj::Reader& rd) { rd.skip_value(); });
    if (skipped) return "skip_value refused " + shown(d.text) + ": " + *skipped;

    // Mutated documents: accepted exactly when standard JSON accepts them, no BOM, nesting within 128
    // levels and every number within range; a refusal names a known failure at a place of the text.
    std::string t = d.text;
    // Seven ways to change the document: cut it short, drop a byte, replace a byte, insert a
    // token, put one in front, wrap it in an array, or add garbage behind it. The result can still
    // be valid, so the library decides below what is expected.
    const int kind = static_cast<int>(pick(r, 0, 6));
    const char* tokens[] = {"\xEF\xBB\xBF",
                            "NaN",
                            "Infinity",
                            "-Infinity",
                            "nan",
                            "\x01",
                            "\\",
                            "\\u",
                            "\\uD800",
                            "\\uDC00",
                            "\\uD83D\\uDE00",
                            "\"\\ud800\\u0041\"",
                            "01",
                            "1.",
                            ".5",
                            "+1",
                            "-",
                            "1e",
                            "1e999",
                            "-1e999",
                            "1e-999",
                            ",",
                            ",]",
                            ",}",
                            "//",
                            "'",
                            "\xFF",
                            "\xC0\xAF",
                            "\xED\xA0\x80",
                            "\xE2\x82",
                            "\t",
                            "\x1f",
                            "\x7f",
                            "\"",
                            "[",
                            "{",
                            "]",
                            "}",
                            ":",
                            "tru",
                            "nul",
                            "\x00",
                            " ",
                            "\n",
                            "\u00A0",
                            "0x1"};
    bool truncated = false;
    if (kind == 0) {
      t = t.substr(0, pick(r, 0, t.size()));
      truncated = true;
    } else if (kind == 1 && !t.empty())
      t.erase(pick(r, 0, t.size() - 1), 1);
    else if (kind == 2 && !t.empty())
      t[pick(r, 0, t.size() - 1)] = static_cast<char>(pick(r, 0, 255));
    else if (kind == 3) {
      const char* tok = one_of(r, tokens);
      // One token is a single NUL, for which strlen gives 0; its length is set to 1 so that the
      // byte really goes in.
      t.insert(pick(r, 0, t.size()), tok, tok[0] ? std::strlen(tok) : 1);
    } else if (kind == 4)
      t = (chance(r, 50) ? "\xEF\xBB\xBF" : "") + std::string(one_of(r, tokens)) + t;
    else if (kind == 5)
      t = "[" + t + "]";
    const bool trailing = kind == 6;
    std::size_t garbage_at = 0;
    static const char* const spaces[] = {" ", "\n", "\t\r\n "};
    static const char* const garbage[] = {"x", "]", "}", ",", "\"", "1", "{}", "/"};
    if (trailing) {
      t += one_of(r, spaces);
      // The garbage starts behind the added white space. The reader must skip that space and name
      // this place.
      garbage_at = t.size();
      t += one_of(r, garbage);
    }

    json nl;
    bool nl_ok = json::accept(t);
    if (nl_ok) {
      nl = json::parse(t);
      // The reference reader skips a leading BOM and stops at a NUL byte; JSON allows neither.
      nl_ok = !t.starts_with("\xEF\xBB\xBF") && t.find('\0') == std::string::npos && json_depth(nl) <= 128 &&
              !has_non_finite(nl);
    }
    const auto e = read_error(t, &got);
    // The verdicts must agree in both directions: accepting what standard JSON refuses is as much
    // a mismatch as refusing what it accepts.
    if (nl_ok != !e.has_value())
      return "mutated " + shown(t) + ": reader " + (e ? "refused: " + *e : "accepted") + ", standard JSON " +
             (nl_ok ? "accepts" : "refuses");
    if (!e) {
      SAME(got.dump(), nl.dump(), "value of mutated " + shown(t));
      return "";
    }
    std::string base;
    std::size_t offset = 0;
    if (!split_place(*e, t, base, offset) || !known_message(base)) return "message " + shown(*e) + " for " + shown(t);
    if (t.find_first_not_of(" \t\n\r") == std::string::npos)
      SAME(*e,
           "EOF while parsing a value at line " + std::to_string(1 + std::count(t.begin(), t.end(), '\n')) +
               " column " + std::to_string(t.size() - (t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1)),
           "empty text");
    // Text that does not begin a value stops at its first character.
    const std::size_t first = t.find_first_not_of(" \t\n\r");
    // strchr also matches a NUL byte through the end of its text, so a document that begins with
    // one is left out of this check.
    if (first != std::string::npos && std::strchr("{[\"-0123456789tfn", t[first]) == nullptr) {
      SAME(base, std::string("expected value"), "text that begins no value " + shown(t));
      SAME(offset, first + 1, "place of the first character of " + shown(t));
    }
    if (trailing) {
      SAME(base, std::string("trailing characters"), "after the value of " + shown(t));
      // The place counts the byte that was read, so the first garbage byte at garbage_at is
      // reported one further on.
      SAME(offset, garbage_at + 1, "place of the trailing characters in " + shown(t));
    }
    if (truncated) {
      // A cut-short document ends where the text ends, unless the cut fell inside a character or
      // right after the backslash of a surrogate pair's second half.
      const bool in_char = !t.empty() && (static_cast<unsigned char>(t.back()) >= 0x80);
      const bool pair_cut = t.size() >= 7 && t.ends_with("\\") && base == "unexpected end of hex escape";
      if (!in_char && !pair_cut) {
        // A cut can leave a valid document, as "12" from "123"; such a step has returned above.
        // What remains must say that the text ended, at its very end.
        SAME(base.starts_with("EOF while parsing"), true, "cut-short " + shown(t) + " says " + shown(*e));
        SAME(offset, t.size(), "place of the end of cut-short " + shown(t));
      }
    }
    return "";
  });
}

TEST(BaseProbe, JsonNestingIsCappedAt128Levels) {
  drive(100, [](Rng& r) -> std::string {
    // 120 to 136 levels lie on both sides of the limit, so the last accepted depth and the first
    // refused one are both tried often.
    const int depth = static_cast<int>(pick(r, 120, 136));
    std::string open, close;
    std::size_t offending = 0;
    for (int i = 0; i < depth; ++i) {
      // Marks where the 129th container is about to begin. A space may still be put in front of
      // it, which is why the bracket itself is searched for from here later on.
      if (i == 128) offending = open.size();
      if (chance(r, 20)) open += ' ';
      if (chance(r, 50)) {
        open += '[';
        // Each closing bracket goes in front of the earlier ones, because the container opened
        // last must close first.
        close = "]" + close;
      } else {
        open += "{\"k\":";
        close = "}" + close;
      }
    }
    const std::string t = open + (chance(r, 50) ? "1" : "[]") + close;
    const std::size_t first = t.find_first_of("[{", offending);
    const auto e = read_error(t);
    // An inner "[]" adds a level, so 128 containers around it already pass the limit while the
    // same 128 around a 1 do not.
    const int levels = depth + (t[open.size()] == '[' ? 1 : 0);
    if (levels <= 128) {
      if (e) return "nesting of " + std::to_string(levels) + " levels refused: " + *e;
      return "";
    }
    // With 129 or more containers the 129th bracket is the one refused. With exactly 128 it is the
    // bracket of the inner "[]", which stands at open.size(). The column is one more than the
    // offset.
    SAME(e.value_or(""),
         "recursion limit exceeded at line 1 column " + std::to_string((depth >= 129 ? first : open.size()) + 1),
         "nesting of " + std::to_string(levels) + " levels");
    const auto skipped = vj::read_document(t, [](vj::Reader& rd) { rd.skip_value(); });
    SAME(skipped.value_or(""), e.value_or(""), "skip_value over deep nesting");
    return "";
  });
}

// A whole-number text as read by read_u32 / read_u64 / read_i64 / read_f64.
TEST(BaseProbe, JsonNumberReadsFollowTheirRanges) {
  drive(2000, [](Rng& r) -> std::string {
    std::string t;
    const bool negative = chance(r, 40);
    if (negative) t += '-';
    // The largest values of the 32-bit and 64-bit types and their next neighbours, where a range
    // check that is off by one would show.
    const std::string edges[] = {"0",
                                 "4294967295",
                                 "4294967296",
                                 "9223372036854775807",
                                 "9223372036854775808",
                                 "18446744073709551615",
                                 "18446744073709551616",
                                 "99999999999999999999999"};
    bool is_float = false;
    if (chance(r, 40))
      t += one_of(r, edges);
    else
      t += std::to_string(r() >> pick(r, 0, 63));
    if (chance(r, 15)) {
      t += "." + std::to_string(pick(r, 0, 99));
      is_float = true;
    }
    if (chance(r, 10)) {
      t += "e" + std::to_string(pick(r, 0, chance(r, 20) ? 400 : 5));
      is_float = true;
    }
    const std::string digits = t.substr(negative ? 1 : 0);
    CLocale c;
    const long double mag = std::strtold(digits.c_str(), nullptr);
    const double f = std::strtod(t.c_str(), nullptr);
    // A whole number counts as an integer only within 64 bits: down to -2^63 with a minus, up to
    // 2^64 - 1 without. Anything beyond is read as a float and judged by the float rules.
    const bool whole = !is_float && (negative ? mag <= 9223372036854775808.0L : mag <= 18446744073709551615.0L);
    // "-0" is an integer of value zero, so the unsigned readers must take it in spite of the
    // minus.
    const bool zero = whole && mag == 0;
    const std::string kinds[] = {"u32", "u64", "i64", "f64"};
    const std::string expected = kinds[pick(r, 0, 3)];
    std::string want;
    const std::string as_integer = !whole ? "" : negative && !zero ? "-" + digits : digits;
    // Checked before the type: "1e400" is out of range whichever type was asked for.
    if (!std::isfinite(f))
      want = "number out of range";
    else if (expected == "f64")
      want = "";
    else if (!whole) {
      // The message shows the number as it was rounded to a double, not as it was written:
      // 18446744073709551616 read as u32 is reported as `18446744073709552000.0`.
      std::string ft = model_number_text(f);
      if (ft.find_first_of(".") == std::string::npos) ft += ".0";
      want = "invalid type: floating point `" + ft + "`, expected " + expected;
    } else if (negative && !zero && expected != "i64")
      want = "invalid value: integer `" + as_integer + "`, expected " + expected;
    else if ((expected == "u32" && !negative && mag > 4294967295.0L) ||
             (expected == "i64" && !negative && mag > 9223372036854775807.0L))
      want = "invalid value: integer `" + as_integer + "`, expected " + expected;
    vj::Reader rd(t);
    std::string got;
    try {
      if (expected == "u32") SAME(static_cast<long double>(rd.read_u32()), mag, "read_u32 of " + t);
      if (expected == "u64") SAME(static_cast<long double>(rd.read_u64()), mag, "read_u64 of " + t);
      if (expected == "i64") SAME(static_cast<long double>(rd.read_i64()), negative ? -mag : mag, "read_i64 of " + t);
      if (expected == "f64") {
        const double v = rd.read_f64();
        // Also compares the bits, so the sign of a zero written as a float must survive. For a
        // zero written as an integer, "-0" included, either sign passes.
        if (!(v == f) || (!zero && !same_number(v, f))) return "read_f64 of " + t + ": " + shown(v);
      }
    } catch (const vj::ReadError& err) { got = err.message().substr(0, err.message().rfind(" at line ")); }
    // `got` stays empty when the read succeeds, so this catches a missing failure, an unexpected
    // one and a wrong message alike.
    SAME(got, want, "reading " + t + " as " + expected);
    return "";
  });
}

// How a failure message names a value it found; texts are quoted with control characters (C0, DEL
// and C1) shown as "\u{7f}".
std::string model_quoted(std::string_view t) {
  std::string o = "\"";
  for (std::size_t pos = 0; pos < t.size();) {
    const std::size_t at = pos;
    const char32_t c = model_next(t, pos);
    if (c == '"')
      o += "\\\"";
    else if (c == '\\')
      o += "\\\\";
    else if (c == '\n')
      o += "\\n";
    else if (c == '\r')
      o += "\\r";
    else if (c == '\t')
      o += "\\t";
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      char b[16];
      std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned>(c));
      o += b;
    } else
      o.append(t, at, pos - at);
  }
  return o + "\"";
}
std::string model_describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      // A float always shows a point, so 5.0 is "5.0" here and cannot be mistaken for the integer
      // 5.
      std::string t = model_number_text(v.get<double>());
      if (t.find('.') == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
    case json::value_t::string: return "string " + model_quoted(v.get<std::string>());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

TEST(BaseProbe, JsonTypedReadersNameWhatTheyFound) {
  drive(2000, [](Rng& r) -> std::string {
    const auto random_scalar = [&]() -> json {
      switch (pick(r, 0, 6)) {
        case 0: return nullptr;
        case 1: return chance(r, 50);
        case 2: return r() >> pick(r, 0, 63);
        case 3: return -static_cast<std::int64_t>(r() >> pick(r, 1, 63));
        case 4: {
          const double f = random_double(r);
          // The writer turns NaN and infinity into null. The reader would then find a null where
          // the model describes a float, so such draws are replaced.
          return std::isfinite(f) ? f : 0.5;
        }
        default: {
          const char* pieces[] = {"\x7f", "\u0085", "\u009f", "\u00a0", "\x1b", "\"",
                                  "\\",   "\n",     "\t",     "\r",     "a",    "\u00e9"};
          std::string t = chance(r, 50) ? utf8_lossy(random_text(r)) : "";
          for (std::size_t n = pick(r, 0, 4); n > 0; --n) t += one_of(r, pieces);
          return t;
        }
      }
    };
    json v = random_scalar();
    if (chance(r, 25)) {
      // Lists hold mostly strings, with a scalar of another type now and then, so the list reader
      // meets both complete lists and lists that fail part of the way through.
      v = json::array();
      for (std::size_t n = pick(r, 0, 3); n > 0; --n)
        v.push_back(chance(r, 70) ? json(utf8_lossy(random_text(r))) : random_scalar());
    } else if (chance(r, 10))
      v = json::object({{"a", random_scalar()}});
    // The white space around the value shows that each reader skips it. It moves the place in the
    // message, which is cut off before the comparison.
    const std::string text = " " + model_compact(v) + (chance(r, 50) ? "\n" : "");
    const auto wrong = [&](const char* expected) {
      return "invalid type: " + model_describe(v) + ", expected " + expected;
    };
    const int which = static_cast<int>(pick(r, 0, 5));
    // Decides whether the list reader may take null as an empty list. Without it null is refused
    // like any other value that is not an array.
    const bool null_empty = chance(r, 50);
    std::string want, got_text, want_text;
    switch (which) {
      case 0:
        if (v.is_string())
          want_text = v.get<std::string>();
        else
          want = wrong("a string");
        break;
      case 1:
        if (v.is_boolean())
          want_text = v.get<bool>() ? "true" : "false";
        else
          want = wrong("a boolean");
        break;
      case 2:
        if (v.is_number())
          want_text = shown(v.get<double>());
        else
          want = wrong("f64");
        break;
      case 3:
        if (v.is_null())
          want_text = "none";
        else if (v.is_string())
          want_text = v.get<std::string>();
        else
          want = wrong("a string");
        break;
      case 4:
        if (v.is_null() && null_empty) break;
        if (!v.is_array()) {
          want = wrong("a sequence");
          break;
        }
        for (const json& e : v) {
          if (!e.is_string()) {
            // The first element that is not a string decides the message, which names that element
            // and not the list.
            want = "invalid type: " + model_describe(e) + ", expected a string";
            break;
          }
          want_text += e.get<std::string>() + "|";
        }
        break;
      // The reader that takes any value gives null as empty text, a string as its content without
      // quotes, and everything else as compact JSON.
      default: want_text = v.is_null() ? "" : v.is_string() ? v.get<std::string>() : model_compact(v); break;
    }
    const auto e = vj::read_document(text, [&](vj::Reader& rd) {
      switch (which) {
        case 0: got_text = rd.read_string(); break;
        case 1: got_text = rd.read_bool() ? "true" : "false"; break;
        case 2: got_text = shown(rd.read_f64()); break;
        case 3: got_text = vj::read_optional_text(rd).value_or("none"); break;
        case 4:
          for (const std::string& t : vj::read_text_list(rd, null_empty)) got_text += t + "|";
          break;
        default: got_text = vj::read_any_text(rd); break;
      }
    });
    const std::string base = e ? e->substr(0, e->rfind(" at line ")) : "";
    SAME(base, want, "reader " + std::to_string(which) + " on " + shown(text));
    // Compared only after success, since both texts may be half built when a list fails in the
    // middle.
    if (!e) SAME(got_text, want_text, "reader " + std::to_string(which) + " value of " + shown(text));
    // The parsed-value readers name what they found the same way.
    if (which <= 2 && !v.is_array()) {
      std::string verr;
      try {
        if (which == 0) vj::value_string(v);
        if (which == 1) vj::value_bool(v);
        if (which == 2) vj::value_f64(v);
      } catch (const vj::ReadError& err) { verr = err.message(); }
      SAME(verr, want, "value reader " + std::to_string(which) + " on " + shown(text));
    }
    SAME(vj::describe_value(v), model_describe(v), "describe_value of " + shown(text));
    return "";
  });
}

const vj::FieldKey kFieldKeys[] = {{"a", true}, {"b", false, "bee"}, {"c", true, "see"}, {"d"}, {"e", true}};

TEST(BaseProbe, JsonRecordsFollowTheRecordRules) {
  drive(3000, [](Rng& r) -> std::string {
    const std::size_t n = pick(r, 1, 5);
    std::vector<vj::FieldKey> fields(kFieldKeys, kFieldKeys + n);
    // Replaces the flags of the table in each step, so each field is met both as a required one
    // and as an optional one.
    for (auto& f : fields) f.required = chance(r, 40);
    const vj::RecordShape shape{"struct Probe", fields};
    const char* names[] = {"a", "b", "bee", "c", "see", "d", "e", "zz", "A", "unknown"};
    const bool array_form = chance(r, 30);
    std::string t;
    std::string want;  // the failure, or ""
    std::vector<std::pair<std::size_t, std::uint32_t>> reads;
    std::vector<std::pair<std::size_t, std::uint32_t>> value_reads;
    json value;
    std::string value_want;
    bool exact_repeat = false;
    // Gives a value that is no u32 together with the message it must cause: a negative one, a
    // fraction, a string, and the first whole number that is too large.
    const auto bad_value = [&](std::string& text, std::string& why) {
      switch (pick(r, 0, 3)) {
        case 0:
          text = "-3";
          why = "invalid value: integer `-3`, expected u32";
          break;
        case 1:
          text = "1.5";
          why = "invalid type: floating point `1.5`, expected u32";
          break;
        case 2:
          text = "\"x\"";
          why = "invalid type: string \"x\", expected u32";
          break;
        default:
          text = "4294967296";
          why = "invalid value: integer `4294967296`, expected u32";
          break;
      }
    };
    if (array_form) {
      // From no elements to two more than there are fields, which covers records that are too
      // short, exact and too long.
      const std::size_t k = pick(r, 0, n + 2);
      t = "[";
      value = json::array();
      for (std::size_t i = 0; i < k; ++i) {
        const auto v = static_cast<std::uint32_t>(r());
        std::string text = std::to_string(v), why;
        if (chance(r, 5)) bad_value(text, why);
        t += (i ? ", " : "") + text;
        value.push_back(json::parse(text));
        // `want` keeps the first failure. After it nothing more is expected to be read, and
        // elements past the last field are left for the check on length.
        if (i < n && want.empty()) {
          if (!why.empty())
            want = why;
          else
            reads.emplace_back(i, v);
        }
      }
      t += "]";
      // A short array is refused only if a required field is among those missing, so one that
      // lacks just optional fields at its end is accepted.
      for (std::size_t i = k; i < n && want.empty(); ++i)
        if (fields[i].required)
          want =
              "invalid length " + std::to_string(k) + ", expected struct Probe with " + std::to_string(n) + " elements";
      // Surplus elements come last in the order of failures: a bad value or a missing required
      // field is reported in their place.
      if (want.empty() && k > n) want = "trailing characters";
    } else if (chance(r, 5)) {
      const char* others[] = {"null", "5", "\"s\"", "true"};
      const char* found[] = {"null", "integer `5`", "string \"s\"", "boolean `true`"};
      const std::size_t o = pick(r, 0, 3);
      t = others[o];
      value = json::parse(t);
      want = std::string("invalid type: ") + found[o] + ", expected struct Probe";
    } else {
      t = "{";
      value = json::object();
      std::vector<bool> seen(n, false);
      for (std::size_t m = pick(r, 0, 7), i = 0; i < m; ++i) {
        const std::string key = one_of(r, names);
        const std::size_t field = shape.field_index(key);
        const auto v = static_cast<std::uint32_t>(r());
        static const char* const skipped[] = {"[1, {\"a\": 2}]", "\"a\"", "-1.5", "null", "{}"};
        // Unknown keys carry values of any shape, even one that contains a known key. All of it
        // must be skipped without being taken for a field.
        std::string text = field < n ? std::to_string(v) : one_of(r, skipped), why;
        if (field < n && chance(r, 5)) bad_value(text, why);
        // A text can repeat a key but the parsed value cannot, so the two forms no longer hold the
        // same record and the second comparison is left out.
        exact_repeat = exact_repeat || value.contains(key);  // the parsed value keeps one of each key
        t += (i ? ", \"" : "\"") + key + "\": " + text;
        value[key] = json::parse(text);
        if (field == n || !want.empty()) continue;
        // The repeat is found from the key, before its value is looked at, so a repeated field
        // with a bad value still gives the duplicate message.
        if (seen[field]) {
          want = "duplicate field `" + std::string(fields[field].key) + "`";
          continue;
        }
        // Set even if the value turns out to be bad, because the field is present and must not
        // count as missing.
        seen[field] = true;
        if (!why.empty())
          want = why;
        else
          reads.emplace_back(field, v);
      }
      t += "}";
      // Missing fields are looked for only when all members were read without a failure, and the
      // first one in the order of the fields is named.
      for (std::size_t i = 0; i < n && want.empty(); ++i)
        if (fields[i].required && !seen[i]) want = "missing field `" + std::string(fields[i].key) + "`";
    }
    // The parsed-value form: objects in key order, extra array elements counted.
    {
      std::vector<bool> seen(n, false);
      // "bad" only marks that some failure is expected. Its wording is not compared, since the
      // test's own callback can raise it.
      const auto take = [&](std::size_t field, const json& v) {
        if (!value_want.empty()) return;
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu)
          value_reads.emplace_back(field, v.get<std::uint32_t>());
        else
          value_want = "bad";
      };
      if (value.is_array()) {
        for (std::size_t i = 0; i < n && value_want.empty(); ++i) {
          if (i < value.size())
            take(i, value[i]);
          else if (fields[i].required)
            value_want = "invalid length " + std::to_string(value.size()) + ", expected struct Probe with " +
                         std::to_string(n) + " elements";
        }
        // The parsed form knows the full length and names it, where the text reader reports the
        // same surplus as trailing characters.
        if (value_want.empty() && value.size() > n)
          value_want = "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
      } else if (value.is_object()) {
        // The parsed object hands out its members sorted by key, not as they were written, so with
        // two failures a different one can come first than in the text.
        for (const auto& [k, v] : value.items()) {
          const std::size_t field = shape.field_index(k);
          if (field == n || !value_want.empty()) continue;
          if (seen[field]) {
            value_want = "duplicate field `" + std::string(fields[field].key) + "`";
            continue;
          }
          seen[field] = true;
          take(field, v);
        }
        for (std::size_t i = 0; i < n && value_want.empty(); ++i)
          if (fields[i].required && !seen[i]) value_want = "missing field `" + std::string(fields[i].key) + "`";
      } else {
        value_want = want;
      }
    }
    std::vector<std::pair<std::size_t, std::uint32_t>> got;
    const auto e = vj::read_document(t, [&](vj::Reader& rd) {
      // The callback is handed a field's index and reads that field's value from the same reader,
      // which then stands behind the value for the next field.
      vj::read_record(rd, shape, [&](std::size_t i) { got.emplace_back(i, rd.read_u32()); });
    });
    std::string base;
    std::size_t offset = 0;
    if (e && !split_place(*e, t, base, offset)) return "message " + shown(*e) + " has no place in " + shown(t);
    SAME(base, want, "record " + shown(t));
    if (!e) SAME(got, reads, "fields read from " + shown(t));
    // Whether a field is missing is known only at the closing brace, so the place is the end of
    // the text.
    if (want.starts_with("missing field")) SAME(offset, t.size(), "place of the missing field in " + shown(t));

    if (exact_repeat) return "";
    std::vector<std::pair<std::size_t, std::uint32_t>> vgot;
    std::string verr;
    try {
      vj::value_record(value, shape, [&](std::size_t i, const nlohmann::json& v) {
        // A value that is no unsigned integer fails in value_u64. The limit keeps larger ones
        // within 32 bits for the cast, and the next line then refuses them.
        vgot.emplace_back(i, static_cast<std::uint32_t>(std::min<std::uint64_t>(vj::value_u64(v, "u32"), 0xFFFFFFFFu)));
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu) vj::value_fail("bad");
      });
    } catch (const vj::ReadError& err) { verr = err.message(); }
    if (value_want == "bad") {
      if (verr.empty()) return "value_record read a bad field of " + value.dump();
    } else {
      SAME(verr, value_want, "value_record of " + value.dump());
      if (verr.empty()) SAME(vgot, value_reads, "fields read from the value " + value.dump());
    }
    return "";
  });
}

TEST(BaseProbe, JsonWriterMatchesTheWritingRules) {
  drive(3000, [](Rng& r) -> std::string {
    const json v = random_value(r, 0);
    const std::string text = write_compact(v);
    SAME(text, model_compact(v), "write_compact");
    SAME(compact_size(v), text.size(), "compact_size of " + shown(text));
    std::string out = "x";
    append_compact(out, v);
    SAME(out, "x" + text, "append_compact");
    // Raw text, malformed bytes included, goes straight to the string writer; inside a JSON value
    // it was made well-formed first.
    const std::string raw = random_text(r);
    std::string a;
    append_json_string(a, raw, JsonChars::AsciiEscaped);
    SAME(a, model_string(raw, true), "append_json_string escaped of " + shown(raw));
    a.clear();
    append_json_string(a, raw);
    SAME(a, model_string(raw, false), "append_json_string of " + shown(raw));
    // What is written reads back: the same value, non-finite floats as null and text made well-formed.
    json back;
    if (const auto e = read_error(text, &back)) return "written " + shown(text) + " does not read: " + *e;
    // Compares the two texts and not the values, because NaN and infinity come back as null; both
    // sides then write null and agree.
    SAME(write_compact(back), text, "written text read and written again");
    // A box behaves as the value it holds.
    JsonBox box(v);
    JsonBox copy = box;
    SAME(write_compact(copy), text, "JsonBox copy");
    JsonBox moved = std::move(copy);
    SAME(write_compact(moved), text, "JsonBox move");
    SAME(copy.get().is_null(), true, "moved-from JsonBox reads null");
    // A box that was moved from must take a new value by assignment and behave like a fresh one.
    copy = box;
    SAME(write_compact(copy), text, "JsonBox assign after move");
    // The expected answer comes from comparing the box with itself. A value that holds NaN is not
    // equal even to itself, so a plain true would be wrong for it.
    SAME(copy == box, box == box, "JsonBox equality");
    // A value that is not an array, an object included, must offer no elements at all.
    SAME(box.elements().size(), v.is_array() ? v.size() : 0u, "JsonBox elements");
    return "";
  });
}

}  // namespace
}  // namespace vesk::base_probe
