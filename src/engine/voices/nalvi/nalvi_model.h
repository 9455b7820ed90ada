#pragma once
// The Nalvi's row in the engine's table of voice models: eight voices of its own in two groups, keys
// reaching them whole (the groups in turn), split or doubled, folded into the keyboard's span, with
// glide and HOLD; the groups' square-stack oscillators (the upper one lowered by its detune), a
// modulation generator, noise, one four-pole ladder moved by the third envelope, and a chorus, stereo
// width, reverb and delay in stereo.

#include <cstdint>
#include <span>

#include "engine/core/voice_model.h"
#include "engine/voices/nalvi/nalvi_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& nalvi_voice_model();
/// Any: the voices of an engine that plays the Nalvi (only then), in start order.
std::span<const NalviVoice> nalvi_engine_voices(const Engine& engine) noexcept;
/// Any: its filter envelope's level and stage.
std::pair<double, std::uint8_t> nalvi_engine_filter_envelope(const Engine& engine) noexcept;

}  // namespace vesk::engine
