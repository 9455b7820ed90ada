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

struct IrInstance;

/// CT: the patch layout an instance of a modular design gives: the design's cords, then its state's,
/// over its settled control values. Asserts a modular design.
ModularLayout modular_layout_of(const IrInstance& instance);
/// RT: makes `layout` (made by modular_layout_of over another instance of the same design: an owner
/// that keeps its command journal there) the one the voices play; `layout` is left holding the
/// former one, for the caller to free off the audio thread. False, and nothing changed, for a
/// layout of another shape. Swaps, allocates nothing.
bool adopt_modular_layout(Engine& engine, ModularLayout& layout) noexcept;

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
