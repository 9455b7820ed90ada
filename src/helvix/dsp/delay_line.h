#pragma once
// A power-of-two delay buffer; reads and writes wrap with the mask and are done by its owner.

#include <cstddef>
#include <vector>

namespace vesk::helvix {

/// Zero-filled f32 ring of a power-of-two length.
struct DelayLine {
  std::vector<float> buffer;  ///< the samples, all 0 when made
  std::size_t length = 0;     ///< buffer length, a power of two
  std::size_t mask = 0;       ///< length - 1
  std::size_t position = 0;   ///< write position
};

/// CT: a line of the smallest power of two holding at least max(n, 1) + 8 samples. Allocates.
DelayLine delay_line_new(std::size_t min_length);

}  // namespace vesk::helvix
