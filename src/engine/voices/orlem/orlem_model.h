#pragma once
// The Orlem's row in the engine's table of voice models: its keys play the engine's generic voice
// records, each rendered in stereo through the Orlem voice and averaged to the record's mono.

#include "engine/core/voice_model.h"
#include "engine/voices/orlem/orlem_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& orlem_voice_model();
/// Any: the keys of an engine that plays the Orlem (only then).
const OrlemKeys& orlem_engine_keys(const Engine& engine) noexcept;

}  // namespace vesk::engine
