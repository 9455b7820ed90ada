#pragma once
// Starting a note on a list of parts under the voice-allocation rules (Poly, Mono, Legato, polyphony,
// steal rule), the plain start of the light path, the steal rule and the modulation matrix's set-up.

#include <cstdint>
#include <span>

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// RT: the index of the voice a steal rule takes among `voices` (0 Oldest, 1 Quietest, 2 Lowest,
/// 3 Highest, others Oldest); only voices whose gate is clear when `released_only`, and only voices
/// whose note id is below `started_from` (the voices a note-on started itself are not its own
/// candidates); -1 when none.
int pick_steal_voice(std::uint32_t rule, std::span<const Vesk58Voice> voices, bool released_only,
                     std::uint64_t started_from = ~std::uint64_t{0}) noexcept;

/// RT: sets a voice's sample-and-hold and noise generators from its note id.
void seed_voice(VoiceOscState& osc, std::uint64_t note_id) noexcept;

/// Any: whether the Helvix side `hp` is started for the voice's part and Helvix note id.
bool helvix_side_plays(const HelvixPart& hp, const Vesk58Voice& voice) noexcept;

/// RT: starts a note on each listed part (0 a, 1 b) by the allocation settings.
void vesk58_voice_start(Vesk58State& state, std::uint64_t mode, double note, double part_detune, double velocity,
                        const VoiceAllocSettings& settings, std::span<const int> parts) noexcept;

/// RT: the light path's start: the same note's voice of the part is reused, else a new voice while
/// fewer than 16 sound, else the oldest released voice (or the oldest of all) is taken.
void vesk58_plain_start(Vesk58State& state, std::uint64_t mode, double note, double part_detune,
                        std::span<const int> parts) noexcept;

/// RT: puts the modulation matrix (built with the slot) in use when it is not, and gives every voice
/// a modulation record started for its note.
void vesk58_mod_ensure(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) noexcept;
/// RT: gives a voice without one a modulation record on its note, started (and released at once when
/// its key is up).
void vesk58_mod_attach(Vesk58State& state, Vesk58Voice& voice, std::size_t index) noexcept;
/// RT: restarts a voice's modulation for its note (from the matrix's base values).
void vesk58_restart_mod(Vesk58State& state, Vesk58Voice& voice) noexcept;
/// RT: the velocity after the loaded Sound's velocity curve of the part (as given without one).
double sound_velocity(const Vesk58State& state, int part, double velocity) noexcept;
/// RT: the voice-allocation settings, with the loaded Sound's scale for the custom key scale.
VoiceAllocSettings vesk58_alloc_settings(const Vesk58State& state, const Vesk58Panel& panel,
                                         PanelValues values) noexcept;
/// Any: the 12-bit mask of absolute pitch classes a glissando steps through (4095 without a scale).
std::uint16_t glide_mask(const VoiceAllocSettings& settings) noexcept;
/// RT: drops the modulation matrix and every voice's modulation record (the light path).
void vesk58_mod_drop(Vesk58State& state) noexcept;
/// RT: the light path's frames on the grid clock: the count before `frames` more (0 without a
/// matrix), then counted on.
std::uint64_t vesk58_light_clock(Vesk58State& state, std::size_t frames) noexcept;

}  // namespace vesk::engine::vesk58
