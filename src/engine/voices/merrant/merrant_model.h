#pragma once
// The Merrant's row in the engine's table of voice models: twelve voice cards struck by notes, its pad
// and its sixteen-step pattern, with kit programs and the selected part's four knobs.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Merrant row of the engine's table of voice models.
const VoiceModel& merrant_voice_model();

}  // namespace vesk::engine
