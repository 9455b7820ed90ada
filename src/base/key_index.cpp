/*
 * Sizes the slot array to a power of two, so masking wraps probes.
 */
#include "base/key_index.h"

namespace vesk {

void KeyIndex::reset(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  mask_ = capacity - 1;
}

}  // namespace vesk
