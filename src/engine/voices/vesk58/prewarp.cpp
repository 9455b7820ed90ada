/*
 * Folds angles above pi/4 to pi/2 - x, so both series stay within their accurate range.
 */
#include "engine/voices/vesk58/prewarp.h"

namespace vesk::engine::vesk58 {

double tan_quarter(double x) noexcept {
  if (x <= kQuarterPi) return sin_series(x) / cos_series(x);
  const double y = kHalfPi - x;  // tan(x) = cot(pi/2 - x)
  return cos_series(y) / sin_series(y);
}

}  // namespace vesk::engine::vesk58
