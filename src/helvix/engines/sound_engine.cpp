// Helpers every engine shares.

#include "helvix/engines/sound_engine.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {

// Turns pitches in semitones from A4 into frequency ratios, one at a time, for the two ends of a
// chunk, or for up to 16 samples together. Both conversion paths put -10000 in place of a
// non-finite pitch before the clamped power of two, so they agree on bad input.
double pitch_ratio(float p) noexcept {
  if (!std::isfinite(p)) p = -10000.0f;
  return helvix_exp2_clamped(p / 12.0);
}

PitchRamp pitch_ramp(const PitchTrack& pitch) noexcept {
  PitchRamp r;
  r.track = &pitch;
  // In mode 1 both ends keep their default of 1, as frequency then reads the track's own values.
  if (pitch.mode != 1) {
    r.start = pitch_ratio(pitch.start);
    // A held pitch (the usual chunk) has one ratio: the same bits in give the same ratio.
    r.end = std::bit_cast<std::uint32_t>(pitch.end) == std::bit_cast<std::uint32_t>(pitch.start) ? r.start
                                                                                                  : pitch_ratio(pitch.end);
  }
  return r;
}

double pitch_ratio_kept(float pitch, PitchMemo& memo) noexcept {
  memo = {std::bit_cast<std::uint32_t>(pitch), pitch_ratio(pitch), true};
  return memo.ratio;
}

double PitchRamp::sample_ratio(std::size_t i) const noexcept { return pitch_ratio(track->values[i < 15 ? i : 15]); }

void PitchRamp::sample_ratios(double* out, std::size_t n) const noexcept {
  if (n > 16) n = 16;
  for (std::size_t i = 0; i < n; ++i) {
    const float p = track->values[i];
    out[i] = (std::isfinite(p) ? p : -10000.0f) / 12.0;
  }
  // The exponents are replaced by their ratios in place.
  helvix_exp2_clamped_many(out, out, n);
}

double pitch_track_frequency(const PitchTrack& pitch, std::size_t i, std::size_t n, double a4) noexcept {
  return pitch_ramp(pitch).frequency(i, n, a4);
}

}  // namespace vesk::helvix
