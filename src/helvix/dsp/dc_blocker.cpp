/*
 * Maps a corner frequency to the blocker's pole as 1 - 2 pi f / rate, clamped: 20 Hz at 48000 Hz
 * gives about 0.99738.
 */
#include "helvix/dsp/dc_blocker.h"

namespace vesk::helvix {

namespace {
// Below 1, so the feedback decays even at 0 Hz.
constexpr double kMaxCoef = 0.9999999;
}

DcBlocker dc_blocker_new(float frequency, float sample_rate) noexcept {
  DcBlocker blocker;
  if (!(sample_rate > 0.0f)) return blocker;
  // NaN would slip through both clamps below.
  if (frequency != frequency) {
    blocker.coef = kMaxCoef;
    return blocker;
  }
  double coef = 1.0 - 6.283185307179586 * static_cast<double>(frequency) / sample_rate;
  if (coef < 0.0) coef = 0.0;
  if (coef > kMaxCoef) coef = kMaxCoef;
  blocker.coef = coef;
  return blocker;
}

}  // namespace vesk::helvix
