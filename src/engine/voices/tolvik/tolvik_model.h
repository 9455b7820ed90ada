#pragma once
// The Tolvik's row in the engine's table of voice models: fifteen real-time drum parts struck by notes.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Tolvik row of the engine's table of voice models.
const VoiceModel& tolvik_voice_model();

}  // namespace vesk::engine
