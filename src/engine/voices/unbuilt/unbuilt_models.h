#pragma once
// The rows of the voice models whose voices are not built in this build: the keyboard designs whose
// own voice readers play the engine's generic voice records. Each keeps its place in the table; its
// voices are silent. Building a model replaces its row here with the model's own files.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the keyboard rows that play the generic voice records through their own voice readers
/// (Morvah).
const VoiceModel& morvah_voice_model();

}  // namespace vesk::engine
