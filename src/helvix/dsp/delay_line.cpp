/*
 * Builds a zeroed ring whose power-of-two length lets a mask wrap its indices.
 */
#include "helvix/dsp/delay_line.h"

#include <bit>
#include <cstdlib>
#include <string>

#include "base/invariant.h"

namespace vesk::helvix {

DelayLine delay_line_new(std::size_t min_length) {
  const std::size_t wanted = (min_length < 1 ? 1 : min_length);
  constexpr std::size_t kLargest = std::size_t{1} << 40;  // 4 TiB of floats: never a real request
  // Must precede the rounding: wanted + 8 could wrap, and std::bit_ceil is undefined when its
  // result does not fit.
  if (wanted > kLargest) {
    broken_invariant("a delay line beyond any memory", std::to_string(min_length) + " samples");
  }
  DelayLine line;
  // 100 gives bit_ceil(108) = 128.
  line.length = std::bit_ceil(wanted + 8);
  line.mask = line.length - 1;
  line.buffer.assign(line.length, 0.0f);
  return line;
}

}  // namespace vesk::helvix
