#pragma once
// The Ulvet's row in the engine's table of voice models: one voice slot per voice of its stated
// count, filled in turn (slot 0 in mono play), released by their keys (or kept by HOLD), rendered
// and freed when silent, the sum scaled by the volume in dB.

#include <cstdint>

#include "engine/core/voice_model.h"
#include "engine/voices/ulvet/ulvet_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& ulvet_voice_model();
/// Any: the keys of an engine that plays the Ulvet (only then).
const UlvetKeys& ulvet_engine_keys(const Engine& engine) noexcept;
/// Any: the slot of such an engine's voice `i` (below 16), or null when empty.
const UlvetVoiceState* ulvet_engine_voice(const Engine& engine, std::size_t i) noexcept;
/// Any: the output samples such an engine clamped.
std::uint64_t ulvet_clip_count(const Engine& engine) noexcept;

}  // namespace vesk::engine
