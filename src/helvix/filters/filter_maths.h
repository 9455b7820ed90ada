#pragma once
// Per-sample maths of the filters: the polynomial saturator and its derived forms, the Padé
// tangent, the series arctangent and exponential. All f64 and free of maths-library calls, so
// every machine computes the same bits (built without contraction into fused multiply-adds).

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix::fmath {

using vesk::helvix::kPi;
inline constexpr double kTopAngle = 1.413716694115407;  // 0.45 pi
inline constexpr double kEightFifteenths = 8.0 / 15.0;

/// Any: node values are limited to -8..8 before they update memories.
inline double clamp8(double v) noexcept { return v < -8.0 ? -8.0 : (v > 8.0 ? 8.0 : v); }

/// Any: saturator S(v) = v - 2/3 v^3 + 1/5 v^5 inside |v| < 1, +-8/15 outside.
inline double sat(double v) noexcept {
  if (v >= 1.0) return kEightFifteenths;
  if (v <= -1.0) return -kEightFifteenths;
  const double v2 = v * v;
  return v - (2.0 / 3.0) * (v2 * v) + (1.0 / 5.0) * (v2 * v2 * v);
}
/// Any: slope S'(v) = (1 - v^2)^2 inside, 0 outside.
inline double sat_slope(double v) noexcept {
  if (v >= 1.0 || v <= -1.0) return 0.0;
  const double a = 1.0 - v * v;
  return a * a;
}
/// Any: secant gain S(v) / v.
inline double sat_secant(double v) noexcept {
  if (v >= 1.0) return kEightFifteenths / v;
  if (v <= -1.0) return kEightFifteenths / -v;
  const double v2 = v * v;
  return 1.0 - v2 * (2.0 / 3.0 - v2 / 5.0);
}
/// Any: tangent intercept S(v) - v S'(v).
inline double sat_intercept(double v) noexcept {
  if (v >= 1.0) return kEightFifteenths;
  if (v <= -1.0) return -kEightFifteenths;
  const double v2 = v * v;
  return (4.0 / 15.0) * (v2 * v) * (5.0 - 3.0 * v2);
}

/// Any: tan(h) by the Padé form, for |h| up to about pi/4.
inline double pade_tan(double h) noexcept {
  const double h2 = h * h;
  const double h4 = h2 * h2;
  const double h6 = h4 * h2;
  return h * (135135.0 - 17325.0 * h2 + 378.0 * h4 - h6) / (135135.0 - 62370.0 * h2 + 3150.0 * h4 - 28.0 * h6);
}
/// Any: tan(w) as the Padé tangent of w / 2 doubled.
inline double tan_doubled(double w) noexcept {
  const double t = pade_tan(w / 2.0);
  return 2.0 * t / (1.0 - t * t);
}

/// Any: floor for the small magnitudes used here.
inline double floor_small(double x) noexcept {
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  return t > x ? t - 1.0 : t;
}

/// Any: 2^n for a whole n in the normal range, built in the exponent bits.
inline double pow2_int(std::int64_t n) noexcept {
  return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

/// Any: 2^m for cutoff offsets: m limited to -7..7, a 7th-order series on the fraction.
inline double exp2_octaves(double m) noexcept {
  if (m != m) m = 0.0;
  if (m < -7.0) m = -7.0;
  if (m > 7.0) m = 7.0;
  const double n = floor_small(m);
  const double u = (m - n) * 0.6931471805599453;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 7; ++k) {
    term = term * u / static_cast<double>(k);
    sum += term;
  }
  return pow2_int(static_cast<std::int64_t>(n)) * sum;
}

/// Any: atan(x) by argument reduction around pi/8 and a 15-term odd series.
inline double series_atan(double x) noexcept {
  if (x < 0.0) return -series_atan(-x);
  if (x > 1.0) return 1.5707963267948966 - series_atan(1.0 / x);
  constexpr double kTanPi8 = 0.41421356237309503;
  const double y = (x - kTanPi8) / (1.0 + x * kTanPi8);
  const double y2 = y * y;
  double power = y;
  double sum = 0.39269908169872414;
  for (int k = 0; k < 15; ++k) {
    const double term = power / static_cast<double>(2 * k + 1);
    sum = (k % 2 == 0) ? sum + term : sum - term;
    power *= y2;
  }
  return sum;
}

/// Any: tan(pi fc / fs) with fc = max(cutoff, 1) (NaN counts as 1) and the angle held at 0.45 pi.
inline double cutoff_coefficient(double cutoff, double fs) noexcept {
  const double fc = cutoff >= 1.0 ? cutoff : 1.0;
  const double h = fc > 0.45 * fs ? 0.7068583470577035 : kPi * fc / (2.0 * fs);
  const double t = pade_tan(h);
  return 2.0 * t / (1.0 - t * t);
}

/// Any: f32 rounding of tan(pi t) for t limited to 2e-5..0.4999 (NaN gives 2e-5).
inline float tan_turn_f32(double t) noexcept {
  if (!(t >= 2e-5)) t = 2e-5;
  if (t > 0.4999) t = 0.4999;
  return static_cast<float>(tan_doubled(kPi * t));
}

/// Any: values below 1e-30 in magnitude become 0.
inline double flush_tiny(double v) noexcept {
  // Both tests without an order between them, so that a loop of these may run in vectors.
  return ((v < 1e-30) & (v > -1e-30)) ? 0.0 : v;
}

/// Any: whether v is finite.
inline bool finite(double v) noexcept { return v - v == 0.0; }

/// Any: quality factor of the cost table: 1, 2, 4.
inline float quality_factor(std::uint8_t q) noexcept { return q == 0 ? 1.0f : (q == 1 ? 2.0f : 4.0f); }

}  // namespace vesk::helvix::fmath
