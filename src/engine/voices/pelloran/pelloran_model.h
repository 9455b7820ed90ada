#pragma once
// The Pelloran's row in the engine's table of voice models: its voices in start order, the keys held,
// a free-running LFO phase that new voices start from, mono play with glide and retrigger, voice
// stealing, and the output level in dB.

#include <cstdint>
#include <span>

#include "engine/core/voice_model.h"
#include "engine/voices/pelloran/pelloran_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& pelloran_voice_model();
/// Any: the keys of an engine that plays the Pelloran (only then).
const PelloranKeys& pelloran_engine_keys(const Engine& engine) noexcept;
/// Any: its voices in start order.
std::span<const PelloranVoice> pelloran_engine_voices(const Engine& engine) noexcept;
/// Any: the output samples it clamped.
std::uint64_t pelloran_clip_count(const Engine& engine) noexcept;

}  // namespace vesk::engine
