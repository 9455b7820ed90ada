/*
 * Limits an offered number to what a parameter row allows, derives a linear position from the
 * result, and separately packs cables into rows of bits, one row per input. param_position_linear
 * sanitises first, so its division sees a value that has already been made legal for the row.
 */
#include "host/document/param_sanitize.h"

#include <cassert>
#include <cmath>
#include <cstdlib>

#include "base/invariant.h"

namespace vesk::host {

double param_sanitize(const ParamDescriptor& row, double x) noexcept {
  if (!std::isfinite(x)) x = row.def;
  switch (row.kind) {
    case ParamKind::Toggle: return x >= 0.5 ? 1.0 : 0.0;
    case ParamKind::Choice: x = std::round(x); break;  // halves away from zero
    case ParamKind::Continuous: break;
  }
  assert(row.min <= row.max && "parameter bounds out of order");
  if (x < row.min) x = row.min;
  if (x > row.max) x = row.max;
  return x;
}

double param_position_linear(const ParamDescriptor& row, double x) noexcept {
  const double v = param_sanitize(row, x);
  return row.max > row.min ? (v - row.min) / (row.max - row.min) : 0.0;
}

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
    // Cables into one input add up in its row: from outputs 0 and 2 it holds 1 | 4 = 5.
    if (o < outputs.size() && r < inputs.size()) m[r] |= std::uint64_t{1} << o;
  }
  return m;
}

}  // namespace vesk::host
