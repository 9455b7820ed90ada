#pragma once
// Key presses and releases of the product voice: the held-key list, the routing of a note to the
// parts, the full or plain start, the Mono and Legato fall-back to another held key, and release.

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// RT: a key press: keeps the rate when positive and finite, reads the panel, appends the key to the
/// held keys and starts voices on the parts the note routes to.
void vesk58_refresh(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, double note,
                    double sample_rate) noexcept;
/// RT: a key release: forgets the key, lets Mono and Legato parts fall back to another held key and
/// releases the voices that hold the key.
void vesk58_apply_controls(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, double note) noexcept;
/// RT: releases the voices of a part without a playing pattern whose key is up: a player switched
/// off keeps its pattern's notes, which no key and no player would release any more.
void vesk58_release_orphans(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) noexcept;

}  // namespace vesk::engine::vesk58
