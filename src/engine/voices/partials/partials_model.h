#pragma once
// The partials design's row: the engine's generic voices take its notes, each record carries a
// PartialsState, and each voice renders through the design's own voice reader.

#include "engine/core/voice_model.h"
#include "engine/voices/partials/partials_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& partials_voice_model();
/// Any: the design of an engine that plays it (only then), resolved when it was built.
const PartialsDesign& partials_engine_design(const Engine& engine) noexcept;

}  // namespace vesk::engine
