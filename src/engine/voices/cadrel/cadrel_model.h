#pragma once
// The Cadrel's row in the engine's table of voice models: preset rhythms with bass line, chord and
// accent on the host's transport or its own clock, and drum sounds from notes.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the Cadrel row of the engine's table of voice models.
const VoiceModel& cadrel_voice_model();

}  // namespace vesk::engine
