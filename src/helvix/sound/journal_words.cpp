/*
 * Builds the texts of the history list from parameter keys, values and routes. Value changes and
 * route changes both name their controls through control_words. A route amount passes through
 * three steps: amount_words settles the two-way sign, words_unit_text scales the amount by the
 * destination's row, and words_amount_text writes sign, digits and unit. Logarithmic ranges are
 * measured in octaves by log2_series, which uses basic arithmetic and bit copies in place of the
 * library logarithm.
 */
#include "helvix/sound/journal_words.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/number_text.h"
#include "helvix/params/param_table.h"
#include "helvix/params/value_text.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {

namespace {
constexpr std::string_view kArrow = "\xe2\x86\x92";  // →
constexpr std::string_view kPlusMinus = "\xc2\xb1";  // ±
}  // namespace

std::string words_source_name(std::string_view key) { return mod_source_name(key); }

std::string control_words(std::string_view key, bool layered) {
  // This test comes before the table lookup, so a matching source key takes its source name even
  // if the table also has a row for it.
  if (key.size() > 4 && key.substr(0, 5) == "mac.m" && is_mod_source(key)) return words_source_name(key);
  if (helvix_param_table().find(key) != nullptr) return control_display_name(key, layered);
  return std::string(key);
}

std::string change_words(std::string_view key, bool layered, double old_value, double new_value) {
  const std::string name = control_words(key, layered);
  if (const HelvixParamRow* row = helvix_param_table().find(key)) {
    return fmt::format("{} {} {} {}", name, param_value_text(*row, old_value), kArrow, param_value_text(*row, new_value));
  }
  return fmt::format("{} {} {} {}", name, number_text(old_value), kArrow, number_text(new_value));
}

std::string route_change_words(std::string_view verb, std::string_view source, std::string_view destination,
                               RoutePolarity polarity, bool layered, double amount) {
  const std::string base =
      fmt::format("{} {} {} {}", verb, words_source_name(source), kArrow, control_words(destination, layered));
  if (polarity == RoutePolarity::NoAmount) return base;
  return fmt::format("{}, {}", base, amount_words(destination, polarity == RoutePolarity::Bipolar, amount));
}

std::string amount_words(std::string_view destination, bool bipolar, double amount) {
  if (!bipolar) return words_unit_text(destination, amount);
  // Formatting the magnitude leaves a leading plus unless the digits round to zero. For a percent
  // destination -0.25 gives "+25%" and then "±25%", while 0 stays "0%".
  const std::string text = words_unit_text(destination, std::fabs(amount));
  if (!text.empty() && text[0] == '+') return fmt::format("{}{}", kPlusMinus, text.substr(1));
  return text;
}

std::string words_unit_text(std::string_view destination, double x) {
  const HelvixParamRow* row = helvix_param_table().find(destination);
  if (row == nullptr || row->has_flag(ParamFlag::TOGGLE) || row->has_flag(ParamFlag::CHOICE))
    return words_amount_text(x * 100.0, 0, "%");
  const double min = row->min;
  const double max = row->max;
  // The amount is a share of the range counted in octaves: from 20 to 20480 there are 10, so 0.5
  // reads "+5.00 oct".
  if (row->taper == TaperKind::Log || row->taper == TaperKind::LogOff)
    return words_amount_text(x * log2_series(max / min), 2, " oct");
  const auto unit = static_cast<int>(row->unit);
  if (row->unit == ParamUnit::Cents) return words_amount_text(x * (max - min), 0, " ct");
  if (row->unit == ParamUnit::Semitones) return words_amount_text(x * (max - min), 1, " st");
  if (row->unit == ParamUnit::Octaves) return words_amount_text(x * (max - min), 2, " oct");
  // The span is counted from -60 rather than from min: with max 6, an amount of 0.5 reads "+33.0
  // dB". Rows in cents, semitones or octaves have already returned above.
  if (row->taper == TaperKind::Decibel) return words_amount_text(x * (max + 60.0), 1, " dB");
  if (unit <= 3) return words_amount_text(x * (max - min), 2, " Hz");
  if (row->unit == ParamUnit::Time) return words_amount_text(x * (max - min) * 1000.0, 0, " ms");
  if (unit >= 5 && unit <= 7) return words_amount_text(x * (max - min), 1, " dB");
  if (unit == 8 || unit == 9) return words_amount_text(x * (max - min) * 100.0, 0, "%");
  return words_amount_text(x * 100.0, 0, "%");
}

std::string words_amount_text(double v, int decimals, std::string_view unit) {
  const std::string digits = fmt::format("{:.{}f}", std::fabs(v), decimals);
  // The sign is judged on the rounded digits, so -0.004 with two decimals reads "0.00" and not
  // "-0.00".
  const bool all_zero = digits.find_first_not_of("0.") == std::string::npos;
  const char* sign = all_zero ? "" : (v >= 0.0 ? "+" : "-");
  return fmt::format("{}{}{}", sign, digits, unit);
}

double log2_series(double x) noexcept {
  if (std::isinf(x) && x > 0.0) return 1024.0;
  // The negated test also catches NaN, which shares the result for zero and negative input.
  if (!(x > 0.0)) return -1074.0;
  std::uint64_t bits = 0;
  int bias = 0;
  // A subnormal has an exponent field of zero, which the bit extraction below would misread, so it
  // is scaled up first and bias takes the 54 back out.
  if (x < 2.2250738585072014e-308) {
    x *= 18014398509481984.0;  // 2^54 lifts a subnormal into the normal range
    bias = 54;
  }
  std::memcpy(&bits, &x, sizeof bits);
  int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023 - bias;
  bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
  double m = 0.0;
  std::memcpy(&m, &bits, sizeof m);
  // Halving a large mantissa keeps m between about 0.707 and 1.414, so s stays small and the
  // series converges fast. For x = 3, m goes from 1.5 to 0.75 and e from 1 to 2.
  if (m > 1.4142135623730951) {
    m *= 0.5;
    e += 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double power = s;
  double sum = 0.0;
  // The odd powers of s sum to half the natural logarithm of m; the return line doubles that and
  // divides by ln 2. The number of terms is fixed and does not depend on x.
  for (int k = 1; k <= 29; k += 2) {
    sum += power / k;
    power *= s2;
  }
  return e + 2.0 * sum * 1.4426950408889634;
}

}  // namespace vesk::helvix
