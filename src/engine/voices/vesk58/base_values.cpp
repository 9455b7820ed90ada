/*
 * Builds the base rows in layers, each written over the one before: the general fill, then both
 * parts' amp envelopes, then the quick controls.
 */
#include "engine/voices/vesk58/base_values.h"

#include <algorithm>

#include "helvix/mod/quick_controls.h"

namespace vesk::engine::vesk58 {

void vesk58_base_values(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) noexcept {
  Vesk58ModMatrix& m = *state.mod_matrix;
  state.helvix_values.fill(values, m.base);
  static constexpr PartKey kAenv[4] = {PartKey::aenv_a, PartKey::aenv_d, PartKey::aenv_s, PartKey::aenv_r};
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 4; ++k) {
      const std::uint16_t row = m.aenv_rows[static_cast<std::size_t>(p * 4 + k)];
      // Rows lie four to a part, so part 1's release is entry 7; an index outside the base values
      // is skipped.
      if (row < m.base.size()) m.base[row] = static_cast<float>(panel.part(p, kAenv[k], values));
    }
  }
  // The quick controls write their effect from a copy of the values.
  std::copy(m.base.begin(), m.base.end(), m.scratch.begin());
  helvix::quick_controls_apply(m.quick, m.scratch, {}, m.base);
}

}  // namespace vesk::engine::vesk58
