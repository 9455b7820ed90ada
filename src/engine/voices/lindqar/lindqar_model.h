#pragma once
// The Lindqar's row in the engine's table of voice models: a wave-memory workstation with voices of its
// own against an oscillator budget (a stolen voice fades out), eight parts chosen per key, a render in
// chunks of at most 64 frames with a vibrato LFO, a reverb and a chorus, an output stage that models
// its 16-bit converter and output filter, and a track sequencer that plays the engine's stored steps.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/core/voice_model.h"
#include "engine/voices/lindqar/lindqar_voice.h"

namespace vesk::engine {

/// The track sequencer's state.
struct LindqarSequencer {
  std::optional<double> current_step_note;  ///< the note the current step plays
  std::uint64_t step = 0;
  double step_elapsed = 0.0;                ///< samples since the current step began
  double beats = 0.0;                       ///< beats played since it started
  bool running = false;
  bool step_started = false;                ///< the current step has been played
  bool gate_closed = false;                 ///< its notes were let go (at 80 % of the step)
};

/// Any: the row.
const VoiceModel& lindqar_voice_model();
/// Any: the voices of an engine that plays the Lindqar (only then), in start order.
std::span<const LindqarVoice> lindqar_engine_voices(const Engine& engine) noexcept;
/// Any: its sequencer.
const LindqarSequencer& lindqar_engine_sequencer(const Engine& engine) noexcept;
/// Any: voices it stole.
std::uint64_t lindqar_engine_steals(const Engine& engine) noexcept;

}  // namespace vesk::engine
