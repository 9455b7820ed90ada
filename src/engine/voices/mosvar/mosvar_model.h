#pragma once
// The Mosvar's row in the engine's table of voice models: its keys play the engine's generic voice
// records (a legato key moves the held mono voice), each rendered through the Mosvar voice.

#include "engine/core/voice_model.h"
#include "engine/voices/mosvar/mosvar_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& mosvar_voice_model();
/// Any: the keys of an engine that plays the Mosvar (only then).
const MosvarKeys& mosvar_engine_keys(const Engine& engine) noexcept;

}  // namespace vesk::engine
