#pragma once
// The Fennok's row in the engine's table of voice models: up to twelve voices of its own (poly with the
// oldest released voice stolen first, mono and mono legato, two voices a key in the twin mode), glide,
// HOLD, an arpeggiator on its own clock, and a stereo block through its chorus, delay and output knee.

#include <cstdint>
#include <span>

#include "engine/core/voice_model.h"
#include "engine/voices/fennok/fennok_voice.h"

namespace vesk::engine {

/// The arpeggiator's state.
struct FennokArp {
  bool gate = false;         ///< the current step's note sounds
  double note = 0.0;
  double next = 0.0;         ///< samples until the next step
  std::uint64_t count = 0;   ///< steps since it started
  double gate_left = 0.0;    ///< samples until the step's note is let go
  bool running = false;
};

/// Any: the row.
const VoiceModel& fennok_voice_model();
/// Any: the voices of an engine that plays the Fennok (only then), in start order.
std::span<const FennokVoice> fennok_engine_voices(const Engine& engine) noexcept;
/// Any: its arpeggiator.
const FennokArp& fennok_engine_arp(const Engine& engine) noexcept;

}  // namespace vesk::engine
