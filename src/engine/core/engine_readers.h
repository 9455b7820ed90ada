#pragma once
// What the plug-in shell and the engine's entries ask of the whole engine: the hold pedal, the count
// of sounding voices, whether the design plays a sequence, and the note velocity.

#include <cstdint>

namespace vesk::engine {

struct Engine;

/// CT: the design has "hold" and its value is at least 0.5.
bool hold_pedal_down(const Engine& engine);
/// CT: the number of sounding voices of the design's voice model.
std::uint64_t voices_active(const Engine& engine);
/// CT: the design plays a sequence of the engine's (not a kit's own pattern sequencer).
bool has_sequencer(const Engine& engine);
/// CT: clamps the velocity to 0..1 (non-finite gives 1) into the Fennok and Vesk58 slots.
void set_note_velocity(Engine& engine, double velocity);

}  // namespace vesk::engine
