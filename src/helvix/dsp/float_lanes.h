#pragma once
// Four f32 lanes for running independent channels or branches side by side: every lane does exactly
// the scalar operations (IEEE per lane, no contraction), so the bits are those of the scalar code.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace vesk::helvix {

/// Four f32 lanes.
using FloatLanes = float __attribute__((vector_size(16)));
/// A lane mask (all ones where true), as comparisons of FloatLanes give.
using FloatLaneMask = std::int32_t __attribute__((vector_size(16)));
/// The same bits as unsigned lanes (wrapping arithmetic).
using FloatLaneBits = std::uint32_t __attribute__((vector_size(16)));

// Eight-lane values are only ever used inside functions built for the wide kernels (everything that
// takes or returns them is inlined there), so the portable build's note on their calling convention
// does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

/// Eight f32 lanes: the width of the wide kernels.
using FloatLanes8 = float __attribute__((vector_size(32)));

namespace lanes_detail {

using Mask8 = std::int32_t __attribute__((vector_size(32)));
using Bits8 = std::uint32_t __attribute__((vector_size(32)));

// All ones in the lanes that keep would keep.
template <class V, class Mask, class Bits>
[[gnu::always_inline]] inline Mask kept(V v) noexcept {
  // On the magnitude's bits (sign cleared) the order of floats is the order of integers, and
  // infinities and NaNs lie above the largest finite value. Adding 2^23 carries exactly those into
  // the sign bit, so one signed comparison against 1e-30's bits (plus 2^23) keeps the range.
  constexpr std::int32_t kLow = std::bit_cast<std::int32_t>(1e-30f) + 0x00800000;
  static_assert(std::bit_cast<std::int32_t>(3.4028235e38f) + 0x00800000 == 0x7fffffff);
  // The builtin, not std::bit_cast: an eight-lane value must never pass through a function built
  // for the portable target (unoptimised builds would call it).
  const Mask bits = __builtin_bit_cast(Mask, v);
  const auto shifted = __builtin_bit_cast(Mask, __builtin_bit_cast(Bits, bits & 0x7fffffff) + 0x00800000u);
  return shifted >= kLow;
}

template <class V, class Mask, class Bits>
[[gnu::always_inline]] inline V keep(V v) noexcept {
  return __builtin_bit_cast(V, __builtin_bit_cast(Mask, v) & kept<V, Mask, Bits>(v));
}

}  // namespace lanes_detail

/// Any: per lane, v when 1e-30 <= |v| <= the largest finite f32, else +0 (NaN and infinities too):
/// the memory guard of the recursive filters.
[[gnu::always_inline]] inline FloatLanes keep_lanes(FloatLanes v) noexcept {
  return lanes_detail::keep<FloatLanes, FloatLaneMask, FloatLaneBits>(v);
}
/// Any: keep_lanes of eight lanes (inside functions built for the wide kernels).
[[gnu::always_inline]] inline FloatLanes8 keep_lanes(FloatLanes8 v) noexcept {
  return lanes_detail::keep<FloatLanes8, lanes_detail::Mask8, lanes_detail::Bits8>(v);
}
/// Any: all ones in the lanes keep_lanes keeps, zeros in those it clears.
[[gnu::always_inline]] inline FloatLaneMask kept_lanes(FloatLanes v) noexcept {
  return lanes_detail::kept<FloatLanes, FloatLaneMask, FloatLaneBits>(v);
}
/// Any: kept_lanes of eight lanes (inside functions built for the wide kernels).
[[gnu::always_inline]] inline lanes_detail::Mask8 kept_lanes(FloatLanes8 v) noexcept {
  return lanes_detail::kept<FloatLanes8, lanes_detail::Mask8, lanes_detail::Bits8>(v);
}

#pragma GCC diagnostic pop

/// Any: keep_lanes of one sample: x when 1e-30 <= |x| <= the largest finite f32, else +0 (NaN and
/// infinities too). Inlined as the compiler sees fit: forced inlining lays some callers' loops out
/// with more instructions (the oscillators' sub and the filter regions).
inline float flush_sample(float x) noexcept {
  // The magnitude by its sign bit (one mask; a -0 compares as +0 and NaN fails either way).
  const float m = std::fabs(x);
  return (m >= 1e-30f && m <= 3.4028235e38f) ? x : 0.0f;
}

/// Any: N floats from p (N a multiple of four) set to +0 by that many four-lane stores, written out
/// (a loop or a fill of a chunk's length becomes a string store, whose start-up costs more).
template <std::size_t N>
[[gnu::always_inline]] inline void clear_floats(float* p) noexcept {
  static_assert(N % 4 == 0);
  const FloatLanes zero = {};
  [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (__builtin_memcpy(p + 4 * I, &zero, sizeof zero), ...);
  }(std::make_index_sequence<N / 4>{});
}

/// Any: a run's floats from p set to +0, a constant count (with_run_length's usual lengths) by
/// clear_floats, any other count by a fill.
template <class Count>
[[gnu::always_inline]] inline void clear_run(float* p, Count n) noexcept {
  if constexpr (std::is_same_v<Count, std::size_t>)
    std::fill_n(p, n, 0.0f);
  else
    clear_floats<Count::value>(p);
}

}  // namespace vesk::helvix
