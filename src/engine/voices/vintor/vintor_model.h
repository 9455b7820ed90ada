#pragma once
// The Vintor's row in the engine's table of voice models: four voices struck by notes (each leaving a
// trigger record) and by 21 fixed rhythm patterns on the host's sixteenths, with an accent.

#include <cstddef>
#include <span>
#include <string_view>

#include "engine/core/voice_model.h"
#include "engine/voices/kits/kit_machinery.h"
#include "engine/voices/kits/kit_steps.h"

namespace vesk::engine {

/// One voice's trigger input: its jack, name, trigger bus and note.
struct VintorTrigger {
  std::string_view jack;
  std::string_view name;
  std::string_view bus;
  double note;
};

/// A note's strike of a voice, as its trigger input records it.
struct VintorTriggerRecord {
  const VintorTrigger* trigger = nullptr;
  double note = 0.0;
};

/// Any: the Vintor row of the engine's table of voice models.
const VoiceModel& vintor_voice_model();
/// RT: adds the strikes of pattern 1..21 over the block's beats, each sixteenth in the block its time
/// falls in (lanes bass, snare, rim, clap; accented steps carry `accent` as their strength, the
/// others 1).
void vintor_pattern_events(KitEvents& events, const KitTransport& transport, std::size_t frames, double accent,
                           std::size_t pattern) noexcept;
/// Any: the trigger records of the Vintor engine's slot, oldest first (at most 64).
std::span<const VintorTriggerRecord> vintor_triggers(const struct Engine& engine) noexcept;
/// Any: a pattern's name ("WALTZ" for 1), empty outside 1..21.
std::string_view vintor_pattern_name(std::size_t pattern) noexcept;

}  // namespace vesk::engine
