#pragma once
// The bilinear prewarp tan(pi f / rate) of the voice's state-variable filters, from plain arithmetic
// (Taylor series of sine and cosine over an eighth of a turn), so it costs little per sample and gives
// the same bits on every machine. The series are written for a plain double and for a vector of
// doubles alike (the same operations in the same order), so a run of frames gives the bits of one
// frame at a time.

namespace vesk::engine::vesk58 {

/// Any: tan(x) for x in [0, pi/2); relative error below 1e-15.
double tan_quarter(double x) noexcept;
/// Any: tan(pi f / rate) for 0 <= f < rate / 2.
inline double prewarp(double f, double rate) noexcept { return tan_quarter(3.141592653589793 * f / rate); }

inline constexpr double kQuarterPi = 0.7853981633974483;
inline constexpr double kHalfPi = 1.5707963267948966;

/// Any: sine by its Taylor series to the 17th power, below 1e-17 for |y| <= pi/4 (double or vector).
template <class T>
[[gnu::always_inline]] inline T sin_series(T y) noexcept {
  const T z = y * y;
  T p = z * (1.0 / 355687428096000.0) - 1.0 / 1307674368000.0;  // 1/17!, 1/15!
  p = p * z + 1.0 / 6227020800.0;
  p = p * z - 1.0 / 39916800.0;
  p = p * z + 1.0 / 362880.0;
  p = p * z - 1.0 / 5040.0;
  p = p * z + 1.0 / 120.0;
  p = p * z - 1.0 / 6.0;
  return y + y * z * p;
}
/// Any: cosine by its Taylor series to the 18th power (double or vector).
template <class T>
[[gnu::always_inline]] inline T cos_series(T y) noexcept {
  const T z = y * y;
  T p = z * (1.0 / 6402373705728000.0) - 1.0 / 20922789888000.0;  // 1/18!, 1/16!
  p = p * z + 1.0 / 87178291200.0;
  p = p * z - 1.0 / 479001600.0;
  p = p * z + 1.0 / 3628800.0;
  p = p * z - 1.0 / 40320.0;
  p = p * z + 1.0 / 720.0;
  p = p * z - 1.0 / 24.0;
  p = p * z + 0.5;
  return 1.0 - z * p;
}

}  // namespace vesk::engine::vesk58
