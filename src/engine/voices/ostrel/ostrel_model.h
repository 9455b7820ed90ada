#pragma once
// The Ostrel's row in the engine's table of voice models: sixteen drum parts struck by notes, with the
// bass drum and the low conga trading notes on a switch.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Ostrel row of the engine's table of voice models.
const VoiceModel& ostrel_voice_model();

}  // namespace vesk::engine
