#pragma once
// Notes into the engine: each entry hands the note to the design's voice model, the row of
// operations the engine chose when it was built; a model that plays the engine's own voices leaves
// them to the generic voice and the modular patch.

namespace vesk::engine {

struct Engine;

/// RT: starts a note (accent: velocity above 100) in the design's voice model.
void note_on(Engine& engine, bool accent, double note, double rate) noexcept;
/// RT: the shell's note-on entry; forwards to note_on.
void note_on_entry(Engine& engine, bool accent, double note, double rate) noexcept;
/// RT: ends one note number (exact comparison), unless the hold pedal is down.
void note_off(Engine& engine, double note) noexcept;
/// RT: ends every note, unless the hold pedal is down.
void all_notes_off(Engine& engine) noexcept;
/// RT: stops the pattern players and releases the generic mono voice; the clock stands until the
/// next set_sample_rate.
void reset_voices(Engine& engine) noexcept;
/// RT: forwards to reset_voices.
void reset_voices_entry(Engine& engine) noexcept;

}  // namespace vesk::engine
