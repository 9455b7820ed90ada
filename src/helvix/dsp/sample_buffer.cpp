/*
 * Fills the vector at construction, so no sample is left uninitialised.
 */
#include "helvix/dsp/sample_buffer.h"

namespace vesk::helvix {

std::vector<float> zeroed_f32(std::size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace vesk::helvix
