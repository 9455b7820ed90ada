#pragma once
// The modular patch's row in the engine's table of voice models: a design-modules document of kind
// "modular" with at least one module plays through the patch's voices (a free-running voice from the
// first rate on, and one voice per played note up to the design's voice count).

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the modular patch row.
const VoiceModel& modular_voice_model();

}  // namespace vesk::engine
