#pragma once
// The Morvah's row in the engine's table of voice models: its keys play the engine's generic voice
// records, each rendered through the Morvah's two layers.

#include "engine/core/voice_model.h"
#include "engine/voices/morvah/morvah_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& morvah_voice_model();
/// Any: the keys of an engine that plays the Morvah (only then).
const MorvahKeys& morvah_engine_keys(const Engine& engine) noexcept;

}  // namespace vesk::engine
