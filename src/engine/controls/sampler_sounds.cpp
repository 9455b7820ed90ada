/*
 * Holds the sampler's constant sound table and maps a played note and the voice setting to a row
 * and a transposition.
 */
#include "engine/controls/sampler_sounds.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {
namespace {

constexpr SamplerSound kSounds[12] = {
    {"v01", "BASS", 0.5, 55, 0, 36, 0},        {"v02", "SNARE", 0.4, 190, 0, 38, 1},
    {"v03", "TOM LO", 0.6, 90, 110, 41, 5},    {"v04", "TOM HI", 0.45, 180, 220, 48, 5},
    {"v05", "RIM", 0.15, 480, 0, 37, 7},       {"v06", "CLAP", 0.4, 1200, 0, 39, 4},
    {"v07", "COWBELL", 0.5, 587, 0, 56, 8},    {"v08", "HAT", 0.15, 8000, 0, 42, 2},
    {"v09", "OPEN HAT", 0.6, 8000, 0, 46, 3},  {"v10", "CONGA LO", 0.35, 190, 235, 64, 6},
    {"v11", "CONGA HI", 0.3, 260, 320, 63, 6}, {"v12", "MARACAS", 0.3, 7000, 0, 70, 9},
};

}  // namespace

std::span<const SamplerSound, 12> sampler_sounds() noexcept { return kSounds; }

SamplerNote sampler_note_sound(double note, double voice) noexcept {
  const double n = std::round(note);
  // A root note wins over the voice setting, so note 38 plays the snare whatever is selected.
  for (std::size_t k = 0; k < 12; ++k)
    if (n == kSounds[k].root_note) return SamplerNote{k, 0.0};
  const double v = std::round(voice);
  // The value is bounded before the cast, and a NaN voice fails the comparison and gives the first
  // sound. Note 60 with voice 3 picks index 2, root 41, and an offset of 19.
  const std::size_t sound = static_cast<std::size_t>(v >= 1.0 ? std::fmin(v, 12.0) : 1.0) - 1;
  return SamplerNote{sound, std::clamp(n - kSounds[sound].root_note, -48.0, 48.0)};
}

}  // namespace vesk::engine
