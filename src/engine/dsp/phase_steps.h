#pragma once
// A phase that moves by the same increment every sample and wraps at 1, advanced over a run with the
// bits of one addition a sample, but without one addition a sample: an idle LFO's phase still has to
// move on each block, and 512 dependent additions cost more than the rest of a silent block.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vesk::engine::dsp {

/// Any: `phase` after n steps of `phase += inc; if (phase >= 1) phase -= 1`, bit for bit; `wraps`
/// counts the wraps. Within one binade of the phase (below 1) every sum rounds to the binade's grid,
/// so each step adds the same exact amount d = (phase + inc) - phase, unless inc lies exactly
/// halfway between two grid points (round-half-to-even then depends on the phase's last bit): a
/// stretch of k steps that stays inside the binade is phase + k d, one exact addition.
inline double phase_steps(double phase, double inc, std::size_t n, std::uint32_t& wraps) noexcept {
  wraps = 0;
  // Jumps need a positive finite step below 1 and a phase in the normal range: elsewhere (no step,
  // a negative or non-finite one, subnormal phases) every step is taken one by one.
  const bool jumps = inc > 0.0 && inc < 1.0;
  std::size_t i = 0;
  while (i < n) {
    if (jumps && phase >= 0x1p-1000 && phase < 1.0) {
      int e = 0;
      (void)std::frexp(phase, &e);  // phase in [2^(e-1), 2^e)
      const double top = e >= 1 ? 1.0 : std::ldexp(1.0, e);
      const double unit = std::ldexp(1.0, e - 53);  // the binade's grid
      const double next = phase + inc;
      if (next < top) {
        const double d = next - phase;  // exact: both on the grid, and the binade's width apart at most
        // inc - d is exact where d > 0 (they are within a factor of two of each other); with d = 0
        // the phase stays put unless inc is half a unit, which is the tie tested here too.
        if (std::fabs(inc - d) != 0.5 * unit) {
          // Grid steps to the binade's top and in d: whole numbers below 2^53, exact as integers.
          const auto left = static_cast<std::uint64_t>((top - phase) / unit);
          const auto each = static_cast<std::uint64_t>(d / unit);
          std::size_t k = n - i;
          if (each > 0) {
            const std::uint64_t fits = (left - 1) / each;  // k d < top - phase
            if (fits < k) k = static_cast<std::size_t>(fits);
          }
          if (k > 0) {
            phase += static_cast<double>(k) * d;  // k d is on the grid below the top: exact
            i += k;
            continue;
          }
        }
      }
    }
    phase += inc;
    if (phase >= 1.0) {
      phase -= 1.0;
      ++wraps;
    }
    ++i;
  }
  return phase;
}

}  // namespace vesk::engine::dsp
