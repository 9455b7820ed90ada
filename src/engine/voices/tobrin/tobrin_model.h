#pragma once
// The Tobrin's row in the engine's table of voice models: sixteen drum parts struck by notes and by its
// step switches on the host's sixteenths while its sequencer runs.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Tobrin row of the engine's table of voice models.
const VoiceModel& tobrin_voice_model();

}  // namespace vesk::engine
