#pragma once
// One-pole parameter smoothers. Linear smoothers hold the quantity itself; log smoothers hold the
// base-2 logarithm of a positive quantity, so that frequencies and ratios glide evenly.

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
double linear_smoother_step(Smoother& smoother) noexcept;
/// Any: whether linear_smoother_step would return `value` and leave the smoother as it is, on
/// every step until the target or coef changes.
bool linear_smoother_resting(const Smoother& smoother) noexcept;

/// Any: a log smoother resting at x (NaN and values below 1e-12 count as 1e-12).
Smoother log_smoother_new(float x) noexcept;
/// RT: sets the target to log2(max(x, 1e-12)) and returns it.
double log_smoother_set_target(Smoother& smoother, float x) noexcept;
/// RT: jumps value and target to log2(max(x, 1e-12)).
void log_smoother_snap(Smoother& smoother, float x) noexcept;
/// RT: one log step; snaps to the target within 1e-13.
void log_smoother_step(Smoother& smoother) noexcept;
/// RT: the smoother's linear value 2^value as f32; 0 below 1e-30 or NaN.
float log_smoother_value(const Smoother& smoother) noexcept;

}  // namespace vesk::helvix
