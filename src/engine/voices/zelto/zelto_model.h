#pragma once
// The Zelto's row in the engine's table of voice models: its keys play the engine's generic voice
// records, each rendered through the Zelto voice, and its 440 Hz reference tone is mixed into every
// block.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Zelto row.
const VoiceModel& zelto_voice_model();

}  // namespace vesk::engine
