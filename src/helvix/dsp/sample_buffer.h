#pragma once
// Zero-filled sample buffers for units, engines and filters, made when they are built.

#include <cstddef>
#include <vector>

namespace vesk::helvix {

/// CT: an owned buffer of n f32 samples, all 0 (empty for n = 0). Allocates.
std::vector<float> zeroed_f32(std::size_t n);

}  // namespace vesk::helvix
