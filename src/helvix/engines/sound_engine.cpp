// Helpers every engine shares.

#include "helvix/engines/sound_engine.h"

#include <cmath>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {

double pitch_track_frequency(const PitchTrack& pitch, std::size_t i, std::size_t n, double a4) noexcept {
  if (pitch.mode == 1) {
    float p = pitch.values[i < 15 ? i : 15];
    if (!std::isfinite(p)) p = -10000.0f;
    return a4 * helvix_exp2_clamped(p / 12.0);
  }
  float s = pitch.start, e = pitch.end;
  if (!std::isfinite(s)) s = -10000.0f;
  if (!std::isfinite(e)) e = -10000.0f;
  const double rs = helvix_exp2_clamped(s / 12.0);
  const double re = helvix_exp2_clamped(e / 12.0);
  return a4 * (rs + (re - rs) * static_cast<double>(i) / static_cast<double>(n == 0 ? 1 : n));
}

double engine_a4(float a4) noexcept {
  if (!std::isfinite(a4)) return 440.0;
  return a4 < 1 ? 1.0 : a4 > 20000 ? 20000.0 : a4;
}

}  // namespace vesk::helvix
