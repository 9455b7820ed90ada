#pragma once
// The engine's side of the modular patch voice. The patch layout is made on the control side from
// the settled control values, the cords (the design's, then the state's), the plain control values
// (keys without "." or ":", inert controls left out) and handed to the voices; the audio thread
// starts, refreshes and renders voices on it and never builds or frees one. Each voice keeps the
// instance's ageing figures as its own report, taken at its start and at every refresh.

#include <optional>

#include "engine/modular/modular_patch.h"

namespace vesk::engine {

struct Engine;

/// CT: rebuilds the patch layout when the state's change count moved since it was built (cords or
/// controls may have changed) and sizes the voices' node storage. Asserts a modular design.
void ensure_modular_layout(Engine& engine);
/// RT: a new voice for a note at a rate, gate on, on the current layout, in a free slot of the node
/// storage; none when every slot is taken. Allocation-free.
std::optional<ModularVoice> new_modular_voice(Engine& engine, double note, double rate) noexcept;
/// RT: brings a voice up to date with the current layout and ageing figures (its node states and
/// outputs stay as they are).
void refresh_modular_voice(Engine& engine, ModularVoice& voice) noexcept;

}  // namespace vesk::engine
