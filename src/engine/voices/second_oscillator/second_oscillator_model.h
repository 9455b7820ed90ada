#pragma once
// The second-oscillator design's row: the engine's generic voices take its notes, and each voice
// renders through the design's own voice reader.

#include "engine/core/voice_model.h"
#include "engine/voices/second_oscillator/second_oscillator_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& second_oscillator_voice_model();
/// Any: the design of an engine that plays it (only then), resolved when it was built.
const SecondOscillatorDesign& second_oscillator_engine_design(const Engine& engine) noexcept;

}  // namespace vesk::engine
