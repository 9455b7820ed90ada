#pragma once
// The Helvix side's base values of a chunk: one value per Helvix parameter row, from the row
// defaults, the panel controls that stand for rows, the parts' amp envelopes and the quick controls.

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// RT: fills the modulation matrix's base values from the panel (the matrix must be built).
void vesk58_base_values(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) noexcept;

}  // namespace vesk::engine::vesk58
