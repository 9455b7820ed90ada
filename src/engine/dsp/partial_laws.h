#pragma once
// Partial amplitude laws with which harmonic tables are built: amplitude and phase offset of
// harmonic n (from 1) under a motion value x in 0..1.

#include <cstdint>

namespace vesk::engine {

/// Amplitude and phase offset (radians) of one partial.
struct Partial {
  double amplitude = 0.0;
  double phase = 0.0;
};

/// Any: law 0 saw 1/n, 1 odd 1/n, 2 n^−0.5, 3 moving comb, 4 drawbar opening, 5 two formants,
/// 6 thirds, other: octave-weighted with scattered phases.
Partial engine_partial_amplitude(std::int64_t law, std::uint64_t n, double x) noexcept;

}  // namespace vesk::engine
