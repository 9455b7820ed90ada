#pragma once
// One-pole parameter smoothers. Linear smoothers hold the quantity itself; log smoothers hold the
// base-2 logarithm of a positive quantity, so that frequencies and ratios glide evenly. The steps
// are inline: units call them per sample.

#include <cmath>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {

/// A one-pole smoother, stepped once per sample by its owner.
struct Smoother {
  double value = 0.0;   ///< current value (log2 of the quantity for a log smoother)
  double target = 0.0;  ///< value it glides to
  double coef = 1.0;    ///< step fraction, 0 < coef <= 1; 1 jumps at the next step
};

/// Any: a linear smoother resting at `start` (value = target = start, coef 1).
Smoother linear_smoother_new(double start) noexcept;
/// RT: sets coef for a time constant; coef 1 when seconds or rate is not above 0.
void smoother_set_time(Smoother& smoother, float seconds, float sample_rate) noexcept;
/// RT: one linear step; snaps to the target when close and flushes tiny or NaN values to 0.
inline double linear_smoother_step(Smoother& smoother) noexcept {
  double v = smoother.value + (smoother.target - smoother.value) * smoother.coef;
  if (abs_f64(smoother.target - v) <= abs_f64(smoother.target) * 1e-12 + 1e-18) v = smoother.target;
  if (v != v || abs_f64(v) < 1e-30) v = 0.0;
  smoother.value = v;
  return v;
}
/// Any: whether linear_smoother_step would return `value` and leave the smoother as it is, on
/// every step until the target or coef changes.
// (Always inline, as BlockValues::read: the units' wide bodies called it otherwise.)
[[gnu::always_inline]] inline bool linear_smoother_resting(const Smoother& smoother) noexcept {
  // The step adds (target - value) * coef = 0 and snaps to the target; zero comes out as +0 and a
  // value below 1e-30 as 0, so those rest only as +0.
  const double v = smoother.value;
  if (!(v == smoother.target) || !std::isfinite(smoother.coef)) return false;
  if (v == 0.0) return !std::signbit(v);
  return std::isfinite(v) && abs_f64(v) >= 1e-30;
}

/// Any: a log smoother resting at x (NaN and values below 1e-12 count as 1e-12).
Smoother log_smoother_new(float x) noexcept;
/// RT: sets the target to log2(max(x, 1e-12)) and returns it.
double log_smoother_set_target(Smoother& smoother, float x) noexcept;
/// RT: jumps value and target to log2(max(x, 1e-12)).
void log_smoother_snap(Smoother& smoother, float x) noexcept;
/// RT: one log step; snaps to the target within 1e-13.
inline void log_smoother_step(Smoother& smoother) noexcept {
  smoother.value += (smoother.target - smoother.value) * smoother.coef;
  if (abs_f64(smoother.target - smoother.value) <= 1e-13) smoother.value = smoother.target;
}
/// Any: whether log_smoother_step would leave the smoother as it is on every step until the target
/// or coef changes (value at a finite target, finite coef).
inline bool log_smoother_resting(const Smoother& smoother) noexcept {
  return smoother.value == smoother.target && std::isfinite(smoother.value) && std::isfinite(smoother.coef);
}
/// RT: the smoother's linear value 2^value as f32; 0 below 1e-30 or NaN.
float log_smoother_value(const Smoother& smoother) noexcept;

}  // namespace vesk::helvix
