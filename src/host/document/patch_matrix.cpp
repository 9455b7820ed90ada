/*
 * Finds each cable's two jacks by name and sets one bit per connection, in the input's row at the
 * output's position.
 */
#include "host/document/patch_matrix.h"

#include <cstdlib>

#include "base/invariant.h"

namespace vesk::host {

PatchMatrix patch_matrix_build(std::span<const std::string> outputs, std::span<const std::string> inputs,
                               std::span<const Cable> cables) noexcept {
  if (outputs.size() > 64 || inputs.size() > 64) {
    broken_invariant("a patch matrix holds at most 64 jacks a side");
  }
  PatchMatrix m{};
  if (cables.empty() || outputs.empty() || inputs.empty()) return m;
  for (const Cable& c : cables) {
    std::size_t o = 0, r = 0;
    while (o < outputs.size() && outputs[o] != c.from) ++o;
    while (r < inputs.size() && inputs[r] != c.to) ++r;
    // The one is 64 bits wide because the shift can reach 63; a repeated cable sets the same bit
    // again.
    if (o < outputs.size() && r < inputs.size()) m[r] |= std::uint64_t{1} << o;
  }
  return m;
}

}  // namespace vesk::host
