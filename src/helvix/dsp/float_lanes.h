#pragma once
// Four f32 lanes for running independent channels or branches side by side: every lane does exactly
// the scalar operations (IEEE per lane, no contraction), so the bits are those of the scalar code.

#include <bit>
#include <cstdint>

namespace vesk::helvix {

/// Four f32 lanes.
using FloatLanes = float __attribute__((vector_size(16)));
/// A lane mask (all ones where true), as comparisons of FloatLanes give.
using FloatLaneMask = std::int32_t __attribute__((vector_size(16)));
/// The same bits as unsigned lanes (wrapping arithmetic).
using FloatLaneBits = std::uint32_t __attribute__((vector_size(16)));

/// Any: per lane, v when 1e-30 <= |v| <= the largest finite f32, else +0 (NaN and infinities too):
/// the memory guard of the recursive filters.
inline FloatLanes keep_lanes(FloatLanes v) noexcept {
  // On the magnitude's bits (sign cleared) the order of floats is the order of integers, and
  // infinities and NaNs lie above the largest finite value. Adding 2^23 carries exactly those into
  // the sign bit, so one signed comparison against 1e-30's bits (plus 2^23) keeps the range.
  constexpr std::int32_t kLow = std::bit_cast<std::int32_t>(1e-30f) + 0x00800000;
  static_assert(std::bit_cast<std::int32_t>(3.4028235e38f) + 0x00800000 == 0x7fffffff);
  const FloatLaneMask bits = std::bit_cast<FloatLaneMask>(v);
  const auto shifted = std::bit_cast<FloatLaneMask>(std::bit_cast<FloatLaneBits>(bits & 0x7fffffff) + 0x00800000u);
  return std::bit_cast<FloatLanes>(bits & (shifted >= kLow));
}

}  // namespace vesk::helvix
