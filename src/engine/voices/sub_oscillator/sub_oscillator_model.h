#pragma once
// The sub-oscillator design's row: the engine's generic voices take its notes, and each voice
// renders through the design's own voice reader.

#include "engine/core/voice_model.h"
#include "engine/voices/sub_oscillator/sub_oscillator_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& sub_oscillator_voice_model();
/// Any: the design of an engine that plays it (only then), resolved when it was built.
const SubOscillatorDesign& sub_oscillator_engine_design(const Engine& engine) noexcept;

}  // namespace vesk::engine
