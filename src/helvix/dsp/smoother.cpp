/*
 * Starts, times and retargets the smoothers that the header's inline steps advance; log inputs
 * share one floored log2, undone by exp2 on reading.
 */
#include "helvix/dsp/smoother.h"

#include <cmath>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

constexpr double kFloor = 1e-12;

double log_of(float x) noexcept {
  const double v = x;
  return helvix_log2_checked(v > kFloor ? v : kFloor);  // NaN takes the floor as well
}

}  // namespace

Smoother linear_smoother_new(double start) noexcept { return Smoother{start, start, 1.0}; }

void smoother_set_time(Smoother& smoother, float seconds, float sample_rate) noexcept {
  // The negated tests also send a NaN time or rate to the immediate jump.
  if (!(seconds > 0.0f) || !(sample_rate > 0.0f)) {
    smoother.coef = 1.0;
    return;
  }
  const double samples = static_cast<double>(seconds) * static_cast<double>(sample_rate);
  // Each step keeps 2^(-1.4427 / samples) of the gap, so about 0.37 is left after that many steps:
  // 480 for 0.01 s at 48000 Hz.
  smoother.coef = 1.0 - helvix_exp2_clamped(-1.4426950408889634 / samples);
}

Smoother log_smoother_new(float x) noexcept {
  const double v = log_of(x);
  return Smoother{v, v, 1.0};
}

double log_smoother_set_target(Smoother& smoother, float x) noexcept {
  smoother.target = log_of(x);
  return smoother.target;
}

void log_smoother_snap(Smoother& smoother, float x) noexcept {
  // The coef stays as set, so a later target still glides.
  smoother.value = smoother.target = log_of(x);
}

float log_smoother_value(const Smoother& smoother) noexcept {
  const double v = helvix_exp2_clamped(smoother.value);
  if (!(v >= 1e-30)) return 0.0f;
  return static_cast<float>(v);
}

}  // namespace vesk::helvix
