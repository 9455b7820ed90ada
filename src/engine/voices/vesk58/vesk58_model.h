#pragma once
// The product voice's row in the engine's table of voice models: its slot (the voice's state and
// its panel resolved against the engine's controls), notes, the transport and the stereo render.

#include "engine/core/voice_model.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine {
namespace vesk58 {
struct Vesk58Slot;
}

/// Any: the Vesk58 row.
const VoiceModel& vesk58_voice_model();
/// Any: the product voice's state of an engine that plays it, else null.
vesk58::Vesk58State* vesk58_state(Engine& engine) noexcept;
/// Any: the product voice's slot (its state and panel) of an engine that plays it, else null.
vesk58::Vesk58Slot* vesk58_slot(Engine& engine) noexcept;

}  // namespace vesk::engine
