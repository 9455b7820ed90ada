#pragma once
// The Varnik keyboard's row in the engine's table of voice models: its recording sequencer hears the
// played keys, and its blocks are rendered between the sequencer's events on the generic voices,
// with the metronome's click mixed in.

#include <cstdint>

#include "engine/core/voice_model.h"
#include "engine/voices/varnik/varnik_sequencer.h"

namespace vesk::engine {

/// The metronome tick the Varnik path mixes in.
struct Metronome {
  std::uint64_t remaining = 0;
  double frequency = 0.0;
  double level = 0.0;
  std::uint64_t elapsed = 0;
};

/// Any: the Varnik row.
const VoiceModel& varnik_voice_model();
/// Any: the Varnik sequencer of an engine that plays the Varnik (only then).
VarnikSequencer& varnik_sequencer(Engine& engine) noexcept;
/// Any: the rate the Varnik path keeps time at: the last played key's, else the engine's.
double& varnik_rate(Engine& engine) noexcept;
/// Any: the click the Varnik path mixes in.
Metronome& varnik_metronome(Engine& engine) noexcept;

}  // namespace vesk::engine
