#pragma once
// The Hollin's row in the engine's table of voice models: its keys play the engine's generic voice
// records, each rendered through the Hollin voice with its slop and its own effects.

#include "engine/core/voice_model.h"
#include "engine/voices/hollin/hollin_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& hollin_voice_model();

}  // namespace vesk::engine
