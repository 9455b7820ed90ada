#pragma once
// The engine's side of the modular patch voice: the patch's layout, rebuilt on the control side when
// the state (patch cords) changed, a voice for a note (note on and the sample-rate set-up) and the
// refresh of a voice to the current layout.

#include "engine/modular/modular_voice.h"

namespace vesk::engine {

struct Engine;

/// CT: rebuilds the patch layout when the state's change count moved since it was built (cords may
/// have changed) and points every voice at its cord problems. Asserts a modular design.
void ensure_modular_layout(Engine& engine);
/// RT: a new voice for a note at a rate, its gate on, on the current layout. Allocation-free.
ModularVoice new_modular_voice(Engine& engine, double note, double rate) noexcept;
/// RT: brings a voice up to date with the current layout (its cord problems are the layout's).
void refresh_modular_voice(Engine& engine, ModularVoice& voice) noexcept;

}  // namespace vesk::engine
