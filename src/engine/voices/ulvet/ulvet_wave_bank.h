#pragma once
// The Ulvet's waves: eight tables of 64 waves, each wave a number of harmonics (at most 32) with the
// amplitudes of their sine and cosine parts, built once per process from the engine's partial laws
// and scaled so every wave's cycle peaks at 1; and the cycle a voice's oscillator reads: a table, a
// fractional position between two neighbouring waves and a harmonic limit made into 256 points.

#include <array>
#include <cstdint>

namespace vesk::engine {

/// One cycle of 256 points and a copy of the first (for interpolation).
using UlvetCycle = std::array<float, 257>;

/// The process-wide wave data.
struct UlvetWaveData {
  std::array<std::array<std::uint8_t, 64>, 8> harmonics{};            ///< harmonic count of each wave
  std::array<std::array<std::array<float, 32>, 64>, 8> sine_parts{};   ///< by table, wave, harmonic − 1
  std::array<std::array<std::array<float, 32>, 64>, 8> cosine_parts{};
  std::array<float, 256> sine{};                                      ///< sin(2π i / 256)
};

/// Any: the wave data, built on first use (call it once off the audio thread before rendering).
const UlvetWaveData& ulvet_wave_data();

/// RT: fills `cycle` for a table (at most 7), a wave position (held to 0..63; a fraction morphs the
/// two neighbouring waves' harmonics) and a harmonic limit (at most 32).
void ulvet_wave_cycle(UlvetCycle& cycle, std::uint64_t table, double position, std::uint64_t harmonic_limit) noexcept;

}  // namespace vesk::engine
