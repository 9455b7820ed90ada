#include "helvix/dsp/series_math.h"

#include <bit>
#include <cstdint>
#include <tuple>

namespace vesk::helvix {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kSqrt2 = 1.4142135623730951;

// Divisors -(2k)(2k+1) of the sine series and -(2k-1)(2k) of the cosine series, k = 1..10.
constexpr double kSinDivisors[10] = {-6, -20, -42, -72, -110, -156, -210, -272, -342, -420};
constexpr double kCosDivisors[10] = {-2, -12, -30, -56, -90, -132, -182, -240, -306, -380};

// floor() without the maths library: exact for |x| < 2^52, where doubles still have a fraction;
// larger magnitudes, infinities and NaN are returned unchanged.
double floor_f64(double x) noexcept {
  if (!(x > -4503599627370496.0 && x < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  return t > x ? t - 1.0 : t;
}

}  // namespace

double helvix_exp2_clamped(double x) noexcept {
  if (x != x) return 0.0;
  if (x < -1022.0) x = -1022.0;
  if (x > 1023.0) x = 1023.0;
  const auto n = static_cast<std::int64_t>(floor_f64(x));
  const double f = (x - static_cast<double>(n)) * kLn2;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = term * f / k;
    sum += term;
  }
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
  return sum * scale;
}

double log_series(double x, std::int64_t& exponent) noexcept {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  std::int64_t exponent_offset = 0;
  if ((bits >> 52) == 0) {  // subnormal: scale into the normal range first
    bits = std::bit_cast<std::uint64_t>(x * 18014398509481984.0);  // 2^54
    exponent_offset = -54;
  }
  auto e = static_cast<std::int64_t>((bits >> 52) & 0x7ff) - 1023 + exponent_offset;
  double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  if (m > kSqrt2) {
    m *= 0.5;
    e += 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double power = s;
  double sum = s;
  for (int k = 1; k < 15; ++k) {
    power *= s2;
    sum += power / (2 * k + 1);
  }
  exponent = e;
  return 2.0 * sum;
}

double helvix_log2_checked(double x) noexcept {
  if (!(x > 0.0)) return -1074.0;
  if (x == std::bit_cast<double>(0x7ff0000000000000ULL)) return 1024.0;
  std::int64_t e = 0;
  const double ln_m = log_series(x, e);
  return ln_m * kInvLn2 + static_cast<double>(e);
}

double helvix_log10_checked(double x) noexcept { return helvix_log2_checked(x) * 0.3010299956639812; }

float helvix_exp2(float x) noexcept { return static_cast<float>(helvix_exp2_clamped(x)); }

float helvix_log2(float x) noexcept { return static_cast<float>(helvix_log2_checked(x)); }

float helvix_tanh(float x) noexcept {
  if (x != x) return 0.0f;
  const double a = abs_f64(x);
  double t;
  if (a < 0.04) {
    const double a2 = a * a;
    t = a * (1.0 - a2 * (0.3333333333333333 -
                         a2 * (0.13333333333333333 -
                               a2 * (0.05396825396825397 - a2 * 0.021869488536155203))));
  } else if (a > 20.0) {
    t = 1.0;
  } else {
    const double e = helvix_exp2_clamped(2.0 * a * kInvLn2);
    t = (e - 1.0) / (e + 1.0);
  }
  return static_cast<float>(x < 0.0f ? -t : t);
}

double sin_turns_f64(double x) noexcept {
  if (!(abs_f64(x) < 4e15)) return 0.0;  // NaN fails the comparison too
  x -= floor_f64(x + 0.5);
  if (x > 0.25) {
    x = 0.5 - x;
  } else if (x < -0.25) {
    x = -0.5 - x;
  }
  const double r = x * kTwoPi;
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (double divisor : kSinDivisors) {
    term = term * r2 / divisor;
    sum += term;
  }
  return sum;
}

float sin_turns(float x) noexcept {
  if (!(abs_f64(x) <= 3.4028234663852886e38)) return 0.0f;
  return static_cast<float>(sin_turns_f64(x));
}

float cos_turns(float x) noexcept {
  if (!(abs_f64(x) <= 3.4028234663852886e38)) return 1.0f;
  return static_cast<float>(sin_turns_f64(static_cast<double>(x) + 0.25));
}

std::pair<double, double> quarter_sin_cos(double q) noexcept {
  const double r = q * kHalfPi;
  const double r2 = r * r;
  double cos_term = 1.0;
  double cos_sum = 1.0;
  double sin_term = r;
  double sin_sum = r;
  for (int k = 0; k < 10; ++k) {
    cos_term = cos_term * r2 / kCosDivisors[k];
    cos_sum += cos_term;
    sin_term = sin_term * r2 / kSinDivisors[k];
    sin_sum += sin_term;
  }
  return {sin_sum, cos_sum};
}

std::pair<double, double> sin_cos_turns(double x) noexcept {
  double p = x - floor_f64(x);
  if (!(p >= 0.0 && p < 1.0)) p = 0.0;
  const double t = 4.0 * p;
  auto k = static_cast<int>(floor_f64(t));
  double u = t - k;
  if (k >= 4) {
    u = 1.0;
    k = 3;
  }
  double s;
  double c;
  if (u <= 0.5) {
    std::tie(s, c) = quarter_sin_cos(u);
  } else {
    std::tie(c, s) = quarter_sin_cos(1.0 - u);
  }
  switch (k) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}

}  // namespace vesk::helvix
