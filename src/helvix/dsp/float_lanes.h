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

/// Any: per lane, v when 1e-30 <= |v| <= the largest finite f32, else +0 (NaN and infinities too):
/// the memory guard of the recursive filters.
inline FloatLanes keep_lanes(FloatLanes v) noexcept {
  const FloatLaneMask bits = std::bit_cast<FloatLaneMask>(v);
  const FloatLanes a = std::bit_cast<FloatLanes>(bits & 0x7fffffff);
  const FloatLaneMask keep = (a >= 1e-30f) & (a <= 3.4028235e38f);
  return std::bit_cast<FloatLanes>(bits & keep);
}

}  // namespace vesk::helvix
