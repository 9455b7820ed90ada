#pragma once
// The Kestro's row in the engine's table of voice models: a vector synthesizer with voices of its own
// (a voice count stated by the manual, 8 when it states none, at most 16), mono play that takes the
// sounding voice over, stealing of the oldest released voice first, a vector envelope per voice or one
// for all, and a chorus with an output low-pass and a soft clip after the voices.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/voice_model.h"
#include "engine/model/manual_model.h"
#include "engine/voices/kestro/kestro_voice.h"

namespace vesk::engine {

/// Any: the row.
const VoiceModel& kestro_voice_model();

/// CT: the value's texts (name, value, unit, block) kept to their ASCII letters and digits and
/// lower-cased hold every word, each folded the same way.
bool value_mentions_all(const ModelValue& value, std::initializer_list<std::string_view> words);
/// CT: the voice count the manual states (the first value mentioning "voice" and "count" whose text
/// holds a number, rounded, 0 giving 1, at most 16), else 8.
std::uint64_t kestro_voice_limit(const ManualModel& manual);
/// CT: the chorus's output cutoff the manual states in Hz or kHz (200 to 20000 Hz), else 7000 Hz.
double kestro_chorus_cutoff(const ManualModel& manual);

/// Any: the voices of an engine that plays the Kestro (only then), in start order.
std::span<const KestroVoice> kestro_engine_voices(const Engine& engine) noexcept;
/// Any: the notes it holds down, in press order.
std::span<const double> kestro_held_notes(const Engine& engine) noexcept;
/// Any: its voice limit.
std::uint64_t kestro_engine_voice_limit(const Engine& engine) noexcept;

}  // namespace vesk::engine
