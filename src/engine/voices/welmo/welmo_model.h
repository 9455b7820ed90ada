#pragma once
// The Welmo's row in the engine's table of voice models: six synth voices played from pads and by its
// built-in patterns (or the engine's stored sequence) with swing.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Welmo row of the engine's table of voice models.
const VoiceModel& welmo_voice_model();

}  // namespace vesk::engine
