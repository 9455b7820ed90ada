#pragma once
// Where a kit's pattern steps fall: the block's span of host beats, the frame a step's beat lands on,
// and step counting that holds at negative beats (a host's pre-roll) as well as positive ones.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vesk::engine {

/// The block's span of beats (quarter notes) while the transport plays.
struct KitTransport {
  bool playing = false;
  double start = 0.0;  ///< the beat at the block's first frame
  double end = 0.0;    ///< the beat just after its last frame
};

/// Any: the frame a beat time lands on: 0 at or before the block's start, else
/// floor((time − start) / beats per frame), at most the last frame.
inline std::uint32_t kit_step_frame(double time, const KitTransport& t, std::size_t frames) noexcept {
  if (frames == 0 || time <= t.start) return 0;
  const double f = std::floor((time - t.start) / ((t.end - t.start) / static_cast<double>(frames)));
  const double last = static_cast<double>(frames - 1);
  return static_cast<std::uint32_t>(f < last ? (f > 0.0 ? f : 0.0) : last);
}

/// Any: x rounded down to a whole step count, held within ±2^62 (NaN gives 0).
inline std::int64_t floor_steps(double x) noexcept {
  constexpr double kMost = 4611686018427387904.0;
  if (!(x == x)) return 0;
  const double f = std::floor(x);
  return f >= kMost ? static_cast<std::int64_t>(kMost) : (f <= -kMost ? -static_cast<std::int64_t>(kMost) : static_cast<std::int64_t>(f));
}
/// Any: x truncated toward zero to a whole step count, held within ±2^62 (NaN gives 0).
inline std::int64_t trunc_steps(double x) noexcept { return floor_steps(std::trunc(x)); }
/// Any: n modulo m taken non-negative (m above 0).
inline std::uint64_t step_mod(std::int64_t n, std::uint64_t m) noexcept {
  const std::int64_t r = n % static_cast<std::int64_t>(m);
  return static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(m) : r);
}

}  // namespace vesk::engine
