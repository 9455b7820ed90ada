#pragma once
// The Durvel family's row in the engine's table of voice models: its voices are the engine's
// generic voice records with the family's state, started per layer a key sounds, rendered and
// summed, then Tassik's effect runs over the sum.

#include "engine/core/voice_model.h"
#include "engine/voices/durvel/durvel_controls.h"
#include "engine/voices/durvel/tassik_effect.h"

namespace vesk::engine {

/// Any: the family's row.
const VoiceModel& durvel_voice_model();
/// Any: the keys of an engine that plays the family (only then), resolved when it was built.
const DurvelKeys& durvel_engine_keys(const Engine& engine) noexcept;
/// Any: the effect state of such an engine.
const DurvelEffectState& durvel_effect(const Engine& engine) noexcept;

}  // namespace vesk::engine
