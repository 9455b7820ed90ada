// Material numeric functions.

#include "helvix/material/material_math.h"

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vesk::helvix {
namespace {

// Evaluates sines, logarithms, powers, sinc and the Kaiser window by reducing the argument where
// needed and summing a series. One sine series serves both the sinc and the sine in turns, which
// in turn fills the FFT table. Powers go through the logarithm unless the exponent is a whole
// number of modest size. Nothing here keeps state, but a transform needs a plan made beforehand
// for the same length.
constexpr double kLn2 = 0.6931471805599453;

// The fourteen-term sine series of r (radians, |r| <= pi / 2).
double sine_series(double r) noexcept {
  // Products 2*3, 4*5, up to 26*27: each turns one odd factorial into the next.
  static constexpr double kDiv[13] = {6, 20, 42, 72, 110, 156, 210, 272, 342, 420, 506, 600, 702};
  const double r2 = r * r;
  double term = r, sum = r;
  for (double d : kDiv) {
    term = -term * r2 / d;
    sum += term;
  }
  return sum;
}

}  // namespace

double material_sine_turns(double t) noexcept {
  if (!std::isfinite(t)) return std::numeric_limits<double>::quiet_NaN();
  // Drops whole turns, then mirrors about a quarter turn to stay in the series' range: 1.4 becomes
  // 0.4, then 0.1.
  t = t - std::floor(t + 0.5);
  if (t > 0.25) t = 0.5 - t;
  if (t < -0.25) t = -0.5 - t;
  return sine_series(2.0 * kPi * t);
}

FftPlan64 material_fft_plan_new(std::size_t n) {
  if (n < 2 || (n & (n - 1)) != 0) broken_invariant("assertion failed: n.is_power_of_two() && n >= 2");
  // The shared transform multiplies by (cos, -sin) forward, so its table keeps the sine positive.
  return fft_plan_from_sine(n, material_sine_turns);
}

// Forward then inverse gives n times the input, so callers must divide by n themselves.
void material_fft(const FftPlan64& plan, std::span<double> re, std::span<double> im, bool inverse) noexcept {
  const std::size_t n = plan.size;
  if (re.size() != n || im.size() != n) broken_invariant("assertion failed: re.len() == n && im.len() == n");
  if (!inverse) {
    fft_forward(plan, re, im);
    return;
  }
  // The conjugate kernel is the forward butterfly on swapped parts, operation for operation.
  fft_forward(plan, im, re);
}

double material_ln(double x) noexcept {
  if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  std::int64_t e = 0;
  const double ln_m = log_series(x, e);
  return static_cast<double>(e) * kLn2 + ln_m;
}

double material_pow(double x, double y) noexcept {
  if (y == 0.0) return 1.0;
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  // Squaring handles whole exponents and negative bases without a logarithm: (-2)^3 takes -2, then
  // multiplies by 4.
  if (y == std::floor(y) && std::fabs(y) <= 1024.0) {
    std::uint32_t n = static_cast<std::uint32_t>(std::fabs(y));
    double result = 1.0, base = x;
    while (n != 0) {
      if (n & 1U) result *= base;
      base *= base;
      n >>= 1;
    }
    return y < 0.0 ? 1.0 / result : result;
  }
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return y > 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
  const double z = y * material_ln(x);
  if (std::isnan(z)) return std::numeric_limits<double>::quiet_NaN();  // 1 to an infinite power: no whole k
  // Beyond these bounds e^z overflows or vanishes; they also keep k small enough for an int.
  if (z > 709.78) return std::numeric_limits<double>::infinity();
  if (z < -745.0) return 0.0;
  const double q = z / kLn2;
  const double k = round_half_away(q);
  // Subtracting ln 2 in two parts preserves digits of r. For 10^0.5, z = 1.1513, k = 2, r =
  // -0.2350, and 0.7906 * 4 = 3.162.
  const double r = z - k * 0.6931471803691238 - k * 1.9082149292705877e-10;
  double term = 1.0, sum = 1.0;
  for (int i = 1; i <= 17; ++i) {
    term = term * r / i;
    sum += term;
  }
  int kk = static_cast<int>(k);
  // At k = 1024 a single ldexp would be infinite even when the product is finite, so scaling goes
  // in steps.
  while (kk > 1000) {
    sum *= std::ldexp(1.0, 1000);
    kk -= 1000;
  }
  while (kk < -1000) {
    sum *= std::ldexp(1.0, -1000);
    kk += 1000;
  }
  return sum * std::ldexp(1.0, kk);
}

double material_sinc(double x) noexcept {
  if (std::fabs(x) < 1e-12) return 1.0;
  const double a = kPi * x;
  if (!std::isfinite(a)) return std::numeric_limits<double>::quiet_NaN();
  // Only the sine's argument is folded; the division still uses the full a.
  const double d = a / (2.0 * kPi);
  double folded = (d - std::floor(d + 0.5)) * 2.0 * kPi;
  if (folded > kPi / 2) folded = kPi - folded;
  if (folded < -kPi / 2) folded = -kPi - folded;
  return sine_series(folded) / a;
}

double material_bessel_i0(double x) noexcept {
  const double half = x * 0.5;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 500; ++k) {
    const double f = half / k;
    term *= f * f;
    sum += term;
    // Terms are never negative, so a relative cutoff is enough.
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

double material_kaiser(double v, double beta, double i0_beta) noexcept {
  // The negated test also sends NaN to 0.
  if (!(std::fabs(v) < 1.0)) return 0.0;
  return material_bessel_i0(beta * std::sqrt(1.0 - v * v)) / i0_beta;
}

}  // namespace vesk::helvix
