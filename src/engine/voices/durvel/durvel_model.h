#pragma once
// The Durvel family's row in the engine's table of voice models: its voices are the engine's
// generic voice records with the family's state, started per layer a key sounds (whole, split or
// dual keyboard) in four assignment modes (two polyphonic, unison and solo with a note priority),
// with glide, hold and an arpeggiator; rendered in runs that end at the arpeggiator's events and on
// a 512-frame grid where released voices that fell quiet are pruned, summed, soft-clipped, then
// Tassik's effect runs over the sum.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/core/voice_model.h"
#include "engine/voices/durvel/durvel_controls.h"
#include "engine/voices/durvel/tassik_effect.h"

namespace vesk::engine {

/// The arpeggiator's state.
struct DurvelArp {
  std::uint32_t rng = 0;             ///< the random order's state, never reset
  std::optional<double> note;        ///< the note it sounds
  double elapsed = 0.0;              ///< samples since the step began
  std::uint64_t counter = 0;         ///< steps since it started
  bool started = false;
  bool gate_closed = false;
};

/// Any: the family's row.
const VoiceModel& durvel_voice_model();
/// Any: the keys of an engine that plays the family (only then), resolved when it was built.
const DurvelKeys& durvel_engine_keys(const Engine& engine) noexcept;
/// Any: its arpeggiator.
const DurvelArp& durvel_engine_arp(const Engine& engine) noexcept;
/// Any: the keys it holds down, oldest first.
std::span<const double> durvel_held_notes(const Engine& engine) noexcept;

}  // namespace vesk::engine
