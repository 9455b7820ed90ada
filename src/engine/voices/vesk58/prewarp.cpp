#include "engine/voices/vesk58/prewarp.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;

// Taylor series to the 17th (sine) and 18th (cosine) power: below 1e-17 for |y| <= pi/4.
double sin_series(double y) noexcept {
  const double z = y * y;
  double p = 1.0 / 355687428096000.0;  // 1/17!
  p = p * z - 1.0 / 1307674368000.0;
  p = p * z + 1.0 / 6227020800.0;
  p = p * z - 1.0 / 39916800.0;
  p = p * z + 1.0 / 362880.0;
  p = p * z - 1.0 / 5040.0;
  p = p * z + 1.0 / 120.0;
  p = p * z - 1.0 / 6.0;
  return y + y * z * p;
}
double cos_series(double y) noexcept {
  const double z = y * y;
  double p = 1.0 / 6402373705728000.0;  // 1/18!
  p = p * z - 1.0 / 20922789888000.0;
  p = p * z + 1.0 / 87178291200.0;
  p = p * z - 1.0 / 479001600.0;
  p = p * z + 1.0 / 3628800.0;
  p = p * z - 1.0 / 40320.0;
  p = p * z + 1.0 / 720.0;
  p = p * z - 1.0 / 24.0;
  p = p * z + 0.5;
  return 1.0 - z * p;
}

}  // namespace

double tan_quarter(double x) noexcept {
  if (x <= kQuarterPi) return sin_series(x) / cos_series(x);
  const double y = kHalfPi - x;  // tan(x) = cot(pi/2 - x)
  return cos_series(y) / sin_series(y);
}

}  // namespace vesk::engine::vesk58
