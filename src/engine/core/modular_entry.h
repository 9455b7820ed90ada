#pragma once
// The engine's side of the modular patch voice: a voice for a note (note on and the sample-rate
// set-up) and the refresh of a voice when the state (controls, patch cords) has changed.

#include "engine/modular/modular_voice.h"

namespace vesk::engine {

struct Engine;

/// RT: rebuilds the patch layout when the state's change count moved (cords may have changed);
/// allocates only then. Asserts a modular design.
void ensure_modular_layout(Engine& engine);
/// RT: a new voice for a note at a rate, its gate on.
ModularVoice new_modular_voice(Engine& engine, double note, double rate);
/// RT: brings a voice up to date with the current cords (its cord problems listed anew).
void refresh_modular_voice(Engine& engine, ModularVoice& voice);

}  // namespace vesk::engine
