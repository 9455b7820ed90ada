/*
 * Sizes and fills the starting state of a voice's room and of a spring line set, taking line
 * lengths from the sample rate.
 */
#include "engine/dsp/reverb_states.h"

#include <bit>
#include <cmath>

namespace vesk::engine {

namespace {
// NaN fails the comparison and gives 0, since converting it to an integer would be undefined.
std::size_t trunc_size(double x) noexcept { return x > 0.0 ? static_cast<std::size_t>(x) : 0; }
}  // namespace

RoomState engine_reverb_state_new(std::uint32_t seed, double sample_rate) {
  RoomState r;
  const double w = std::fmax(sample_rate, 8000.0);
  r.early.assign(trunc_size(0.03 * w) + 8, 0.0f);
  r.long_line.assign(std::max<std::size_t>(trunc_size(0.3 * w), 1), 0.0f);
  r.combs[0].assign(trunc_size(w * 1116.0 / 44100.0) + 1, 0.0f);
  r.combs[1].assign(trunc_size(w * 1356.0 / 44100.0) + 1, 0.0f);
  r.combs[2].assign(trunc_size(w * 1557.0 / 44100.0) + 1, 0.0f);
  for (std::uint32_t i = 1; i <= 2; ++i) {
    // Wraps modulo 2^32; the top 24 bits then map to [-1, 1): seed 0 with i = 1 gives 40503,
    // shifted 158, about -0.99998.
    const std::uint32_t v = seed * 2654435761u + 40503u * i;
    r.random[i - 1] = static_cast<double>(v >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
  }
  r.rate = w;
  return r;
}

SpringLineSet engine_spring_line_new(double sample_rate) {
  SpringLineSet s;
  const std::uint64_t want = static_cast<std::uint64_t>(trunc_size(sample_rate * 0.01875)) + 64;
  // A power of two lets the mask wrap indices: 964 becomes 1024, mask 1023.
  s.n = std::bit_ceil(want);
  s.mask = s.n - 1;
  s.buffer.assign(16 * s.n, 0.0f);
  s.allpass.assign(160, 0.0);
  for (int k = 0; k < 16; ++k) {
    s.gain[k] = 0.9;
    s.target_gain[k] = 0.9;
  }
  return s;
}

}  // namespace vesk::engine
