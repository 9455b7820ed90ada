#pragma once
// The Gaskel's row in the engine's table of voice models: 26 stored drum sounds struck by notes and by
// the engine's stored sequence, with programs and the scanned part's four knobs.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Gaskel row of the engine's table of voice models.
const VoiceModel& gaskel_voice_model();

}  // namespace vesk::engine
