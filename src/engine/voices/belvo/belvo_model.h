#pragma once
// The Belvo's row in the engine's table of voice models: a polysynth with voices of its own in poly,
// mono and unison modes (a cap of 16, the oldest released voice giving way first), hold and latch,
// glide, a sixteen-step gate pattern that chops the sound or plays the held keys one to a step,
// locked to the host's beats, and a chorus, ping-pong delay and reverb with a soft clip.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/core/voice_model.h"
#include "engine/voices/belvo/belvo_voice.h"

namespace vesk::engine {

/// The gate pattern's state.
struct BelvoPattern {
  std::optional<double> seq_note;  ///< the note the pattern sounds in Arp mode
  std::uint64_t step = 0;
  double step_elapsed = 0.0;       ///< samples since the step began
  std::uint64_t arp_counter = 0;
  double gate_gain = 1.0;
  bool started = false;
  bool gate_closed = false;
};

/// The transport the engine hands the pattern before a block: −1 no tempo from outside, 0 a host tempo
/// without a position, 1 a position (the host's, or the engine's own clock).
struct BelvoTransport {
  std::int64_t kind = -1;
  double beats = 0.0;
  double tempo = 0.0;
};

/// Any: the row.
const VoiceModel& belvo_voice_model();
/// Any: the voices of an engine that plays the Belvo (only then), in start order.
std::span<const BelvoVoice> belvo_engine_voices(const Engine& engine) noexcept;
/// Any: its pattern.
const BelvoPattern& belvo_engine_pattern(const Engine& engine) noexcept;
/// Any: the transport its last block read.
const BelvoTransport& belvo_engine_transport(const Engine& engine) noexcept;
/// Any: its latched notes.
std::span<const double> belvo_latched_notes(const Engine& engine) noexcept;
/// Any: the step a beat position locks to: pairs of steps last 2 × step beats, the even step taking
/// the swing's share; the pair counted modulo 8 upward also below beat 0 (a host's pre-roll).
std::uint64_t belvo_step_at(double beats, double step_beats, double swing) noexcept;

}  // namespace vesk::engine
