#pragma once
// The Pellik's row in the engine's table of voice models: three percussion bands struck by notes and by
// the engine's stored sequence.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Pellik row of the engine's table of voice models.
const VoiceModel& pellik_voice_model();

}  // namespace vesk::engine
