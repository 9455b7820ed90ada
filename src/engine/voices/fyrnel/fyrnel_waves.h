#pragma once
// The Fyrnel's wavetables: 32 tables of 64 single-cycle waves of 2048 samples, each in seven band
// levels (harmonic limits 64, 32, 16, 8, 4, 2, 1), every wave scaled so that its full band peaks at 1.
// The waves of one table at a time are kept: asking for another table empties the cache. A wave is
// made on first use into storage sized when the cache is made, so making one allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::engine {

inline constexpr std::size_t kFyrnelWaves = 64;
inline constexpr std::size_t kFyrnelLevels = 7;
inline constexpr std::size_t kFyrnelCycle = 2048;

/// Any: the 2048-entry sine table sin(2π i / 2048), made once for the process.
std::span<const float> fyrnel_sine();
/// Any: the harmonic count of a table: (table div 4) × 5 + 11 (the table capped at 31).
std::uint64_t fyrnel_harmonic_count(std::uint64_t table) noexcept;
/// RT: one wave of a table summed up to a harmonic limit, times `gain`, into `out` (2048 samples).
void fyrnel_build_wave(std::span<const float> sine, std::uint64_t table, std::uint64_t wave, std::uint64_t limit,
                       double gain, std::span<float> out) noexcept;

/// The waves of one table, made as they are asked for.
struct FyrnelWaveCache {
  std::vector<float> storage;                        ///< 64 × 7 cycles of 2048 samples (slot = level + 7 × wave)
  std::array<bool, kFyrnelWaves * kFyrnelLevels> built{};
  std::array<double, kFyrnelWaves> gains{};          ///< each wave's normalising gain; 0 = not yet measured
  std::int64_t table = -1;                           ///< the table whose waves the slots hold
};

/// CT: a cache with room for a whole table.
FyrnelWaveCache fyrnel_wave_cache_new();
/// RT: makes the wave's level of the table when missing (another table first empties the cache);
/// returns its 2048 samples.
std::span<const float> fyrnel_ensure_wave(FyrnelWaveCache& cache, std::uint64_t table, std::uint64_t wave,
                                          std::uint64_t level) noexcept;
/// RT: one sample of the table at a wave position (0..63, between two waves mixed) and a phase, the
/// band level picked by the phase increment.
double fyrnel_wave_sample(FyrnelWaveCache& cache, std::uint64_t table, double position, double phase,
                          double increment) noexcept;

}  // namespace vesk::engine
