#pragma once
// Which of the voice's heavier sections a block needs: the modulation section, the effect racks and
// patterns, and each part's Helvix side.

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// RT: the modulation section does something (a complete route, a voice setting away from rest, the
/// XY morph, a route curve).
bool vesk58_mod_in_use(const Vesk58Model& model, const Vesk58Panel& panel, PanelValues values) noexcept;
/// RT: the rack section does something (a rack slot, a layer send, a pattern).
bool vesk58_effects_in_use(const Vesk58Model& model, const Vesk58Panel& panel, PanelValues values) noexcept;
/// RT: a part plays more than its own oscillators (a source slot, Sub, noise, filter 2, the analogue
/// core, a Helvix filter type or filter-1 extras).
bool vesk58_part_uses_helvix(const Vesk58Model& model, const Vesk58Panel& panel, PanelValues values,
                             int part) noexcept;

}  // namespace vesk::engine::vesk58
