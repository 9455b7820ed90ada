#pragma once
// One block's parameter values and the references consumers resolve once and read per block.

#include <cstdint>
#include <span>

#include "base/invariant.h"

namespace vesk::helvix {

/// A parameter reference: tag 1 reads the row at index, any other tag reads the constant.
struct ParamRef {
  std::uint16_t tag = 0;    ///< 1 = by index
  std::uint16_t index = 0;  ///< row index
  float constant = 0.0f;    ///< value when the tag is not 1
};

/// The parameter values of one block: base values by row index, and modulated values (possibly
/// fewer; NaN where nothing modulates).
struct BlockValues {
  std::span<const float> base;       ///< one value per row
  std::span<const float> modulated;  ///< by row, NaN = not modulated
  /// RT: the modulated value of row i when present and not NaN, else its base value; an index
  /// outside the base values is a broken invariant.
  // Always inline: the units' wide bodies, past the compiler's growth limits, called it otherwise.
  [[gnu::always_inline]] float read(std::size_t i) const noexcept {
    if (i >= base.size()) broken_invariant("a row beyond the block's base values");
    if (i < modulated.size() && modulated[i] == modulated[i]) return modulated[i];
    return base[i];
  }
};

/// RT: the block value of a reference; an index outside the base values is a broken invariant.
[[gnu::always_inline]] inline float param_ref_read(const ParamRef& ref, const BlockValues& values) noexcept {
  return ref.tag != 1 ? ref.constant : values.read(ref.index);
}

}  // namespace vesk::helvix
