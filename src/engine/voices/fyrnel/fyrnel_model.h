#pragma once
// The Fyrnel's row in the engine's table of voice models: its keys play the engine's generic voice
// records (allocation, glide and envelopes are the engine's), each record rendered through the
// Fyrnel voice, all of them reading one cache of the selected table's waves.

#include "engine/core/voice_model.h"
#include "engine/voices/fyrnel/fyrnel_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& fyrnel_voice_model();
/// Any: the keys of an engine that plays the Fyrnel (only then).
const FyrnelKeys& fyrnel_engine_keys(const Engine& engine) noexcept;

}  // namespace vesk::engine
