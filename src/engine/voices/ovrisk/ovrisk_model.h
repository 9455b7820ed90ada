#pragma once
// The Ovrisk's row in the engine's table of voice models: its keys play the generic voices with the
// Ovrisk's own voice, which its hold control keeps held, its hold pedal releases them when it comes
// up, and every block runs through its tape looper.

#include "engine/core/voice_model.h"
#include "engine/voices/ovrisk/ovrisk_tape_loop.h"
#include "engine/voices/ovrisk/ovrisk_voice.h"

namespace vesk::engine {

/// Any: the Ovrisk row.
const VoiceModel& ovrisk_voice_model();
/// Any: the tape looper of an engine that plays the Ovrisk (only then).
OvriskTape& ovrisk_tape(Engine& engine) noexcept;
/// Any: whether a generic voice's Ovrisk state was told to hold (false for a voice without one).
bool ovrisk_voice_held_by_hold(const VoiceRecord& voice) noexcept;

}  // namespace vesk::engine
