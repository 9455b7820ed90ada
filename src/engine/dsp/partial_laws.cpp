/*
 * Computes one harmonic's amplitude and phase from a law number, without stored state. Laws 0 to 2
 * ignore x, 4 and 5 move only amplitudes, 3 and 6 move both, and the default moves only phases.
 */
#include "engine/dsp/partial_laws.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

Partial engine_partial_amplitude(std::int64_t law, std::uint64_t n_u, double x) noexcept {
  const double n = static_cast<double>(n_u);
  switch (law) {
    case 0: return {1.0 / n, 0.0};
    case 1: return {(n_u % 2 == 1) ? 1.0 / n : 0.0, 0.0};
    case 2: return {std::pow(n, -0.5), 0.0};
    case 3: return {std::pow(n, -0.8) * (0.55 * std::sin(6.5 * x + 1.4 * n) + 1.0), x * 1.6 * n};
    case 4: {
      if (n_u == 1) return {1.0, 0.0};
      static constexpr std::uint64_t kHarmonic[7] = {2, 3, 4, 6, 8, 10, 12};
      static constexpr double kWeight[7] = {0.8, 0.6, 0.7, 0.4, 0.5, 0.3, 0.3};
      for (int a = 0; a < 7; ++a) {
        if (kHarmonic[a] != n_u) continue;
        // Each listed harmonic fades in over its own seventh of x: at x = 0.2 harmonic 2 is full,
        // while harmonic 3 has y = 0.4 and amplitude 0.6 × 0.352 = 0.2112.
        const double y = dsp::clamp_tolerant(7.0 * x - a, 0.0, 1.0);
        return {kWeight[a] * y * y * (3.0 - 2.0 * y), 0.0};
      }
      return {0.0, 0.0};
    }
    case 5: {
      // As x goes from 0 to 1 the peaks' centres move from harmonic 2 to 7 and from 5 to 17.
      const double d1 = (n - (5.0 * x + 2.0)) / 1.5;
      const double d2 = (n - (12.0 * x + 5.0)) * 0.5;
      return {(std::exp(-(d1 * d1)) + 0.7 * std::exp(-(d2 * d2)) + 0.05) / n, 0.0};
    }
    case 6:
      return {std::pow(n, -0.7) * (n_u % 3 == 1 ? 1.0 : 0.3) * (0.4 * std::sin(3.0 * x + 2.1 * n) + 1.0),
              x * 0.9 * n};
    default: {
      const bool power_of_two = n_u != 0 && (n_u & (n_u - 1)) == 0;
      const double a = power_of_two ? std::pow(n, -0.5) : 0.2 * std::pow(n, -0.5);
      // The product modulo 2^32 scatters neighbouring harmonics over a turn, repeatably: n = 1
      // gives about 0.618 of a turn at x = 1.
      const std::uint64_t h = (n_u * 2654435761ull) % 4294967296ull;
      return {a, x * static_cast<double>(h) * (1.0 / 4294967296.0) * dsp::kTwoPi};
    }
  }
}

}  // namespace vesk::engine
