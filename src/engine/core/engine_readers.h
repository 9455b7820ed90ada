#pragma once
// What the plug-in shell and the engine's entries ask of the whole engine: the hold pedal, the count
// of sounding voices, whether the design plays a sequence, and the note velocity. Each asks the
// engine's voice model, chosen when the engine was built.

#include <cstdint>

namespace vesk::engine {

struct Engine;

/// RT: the design has "hold", the key is among the stored values (or was set by index) and its
/// value is at least 0.5; a default alone never holds the notes.
bool hold_pedal_down(Engine& engine) noexcept;
/// RT: the number of sounding voices of the design's voice model.
std::uint64_t voices_active(const Engine& engine) noexcept;
/// Any: the design plays a sequence of the engine's (not a kit's own pattern sequencer).
bool has_sequencer(const Engine& engine) noexcept;
/// RT: clamps the velocity to 0..1 (non-finite gives 1) for the voice model's next note.
void set_note_velocity(Engine& engine, double velocity) noexcept;

}  // namespace vesk::engine
