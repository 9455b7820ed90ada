#pragma once
// The Gorrin's row in the engine's table of voice models: one voice made by the first key, its pitch
// and envelope set at each key as the envelope-trigger switch says, rendered with the Gorrin's own
// voice. The row keeps the slot, the pitch constants taken when the engine is built, its status text
// and its answer to a pattern.

#include <optional>
#include <string_view>

#include "engine/core/voice_model.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/gorrin/gorrin_control_surface.h"
#include "engine/voices/gorrin/gorrin_voice.h"

namespace vesk::engine {

inline constexpr std::string_view kGorrinPatternRefusal =
    "the Gorrin's sequencer plays when its RUN key is on, and it keeps time by its own LFO/CLK rate: turn RUN on "
    "to play the stored steps";

/// Any: the Gorrin row.
const VoiceModel& gorrin_voice_model();
/// Any: the pitch constants of an engine that plays the Gorrin (only then), taken when it was built.
const std::optional<GorrinControlSurface>& gorrin_surface(const Engine& engine) noexcept;
/// Any: the keys of such an engine.
const GorrinKeys& gorrin_engine_keys(const Engine& engine) noexcept;
/// Any: its voice, or null before the first key.
const VoiceRecord* gorrin_voice(const Engine& engine) noexcept;

}  // namespace vesk::engine
