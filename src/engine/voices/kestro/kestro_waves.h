#pragma once
// The Kestro's 32 single-cycle waves. Each is a spectrum of 200 harmonics (an amplitude and a phase in
// cycles each) from a harmonic law, a short list, a formant model or a drawn shape, rendered into
// eight band-limited tables of 1024 samples (all 200 harmonics down to the fundamental alone), scaled
// to an RMS of 0.45 or a peak of 0.9, and stored as f32 with a copy of sample 0 at the end.
//
// The waves are fixed (every random draw starts from a fixed seed), so they are built once for the
// process, on the control side, and only read afterwards.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::engine {

inline constexpr std::size_t kKestroWaves = 32;
inline constexpr std::size_t kKestroTables = 8;
inline constexpr std::size_t kKestroCycle = 1024;
inline constexpr std::size_t kKestroHarmonics = 200;
/// The harmonic limit of each table, table 0 the full band.
inline constexpr std::array<std::size_t, kKestroTables> kKestroLimits = {200, 100, 50, 25, 12, 6, 3, 1};

/// One wave's eight tables of 1024 samples and a guard sample (index 1024 = index 0).
struct KestroWaveSet {
  std::array<std::array<float, kKestroCycle + 1>, kKestroTables> tables;
};

/// One harmonic: amplitude and phase in cycles.
struct KestroHarmonic {
  double amplitude = 0.0;
  double phase = 0.0;
};
using KestroSpectrum = std::array<KestroHarmonic, kKestroHarmonics>;

/// Any: the spectrum of a wave (an index above 31 is taken as 31).
KestroSpectrum kestro_spectrum(std::size_t index) noexcept;
/// Any: builds a wave from its spectrum (an index above 31 is taken as 31).
KestroWaveSet kestro_build_wave(std::size_t index) noexcept;
/// CT: the 32 waves, built on the first call and kept for the process (later calls only read).
const std::array<KestroWaveSet, kKestroWaves>& kestro_waves();
/// RT: the table of a wave for a harmonic headroom h = floor(0.45 × rate / f): 0 when h ≥ 200, 1 when
/// h ≥ 100, … 6 when h ≥ 3, else 7 (the fundamental alone).
std::size_t kestro_table_for(double headroom) noexcept;

}  // namespace vesk::engine
