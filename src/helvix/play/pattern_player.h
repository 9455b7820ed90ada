#pragma once
// A layer's pattern player: an arpeggiator over the held keys or a step sequencer over its own
// stored steps. This file holds the player's state, stored patterns, parameters, latch, note
// orders, step chance, dice and the pending-event queue; pattern_process_block turns them into
// timed notes.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "helvix/mod/mod_state.h"
#include "helvix/params/param_source.h"
#include "helvix/play/scales.h"

namespace vesk::helvix {

/// Steps of a lane.
inline constexpr std::size_t kPatternSteps = 32;
/// Stored patterns per player.
inline constexpr std::size_t kPatternSlots = 8;
/// Entries of the pending-event queue.
inline constexpr std::size_t kPatternQueueSize = 2048;
/// Events one call hands out.
inline constexpr std::size_t kPatternOutputSize = 512;
/// Keys the latch takes.
inline constexpr std::size_t kPatternMaxKeys = 32;
/// Entries of the expanded note list (32 keys over 4 octaves).
inline constexpr std::size_t kPatternMaxNotes = 128;
/// The last rate index (1 bar triplet).
inline constexpr std::uint8_t kPatternMaxRate = 17;

/// Lane numbers.
enum PatternLane : std::uint8_t {
  kLaneGate = 0, kLaneChance = 1, kLanePitch = 2, kLaneOctave = 3, kLaneVel = 4, kLaneDur = 5,
  kLaneRatchet = 6, kLaneMod = 7
};

/// One stored pattern: eight lanes of up to 32 steps.
struct PatternSlot {
  std::array<std::uint8_t, kPatternSteps> slide{};   ///< 1: this step is slid into
  std::array<std::uint8_t, 8> lengths{};             ///< lane lengths 1..32, in lane order
  std::array<std::uint8_t, kPatternSteps> gate{};    ///< 0 rest, 1 note, 2 tie, 3 accent
  std::array<float, kPatternSteps> chance{};         ///< 0..1
  std::array<float, kPatternSteps> pitch{};          ///< -12..12 semitones
  std::array<std::int8_t, kPatternSteps> octave{};   ///< -2..2
  std::array<std::uint8_t, kPatternSteps> vel{};     ///< 0..127; 0: the played velocity
  std::array<float, kPatternSteps> dur{};            ///< 0.05..4 of the step
  std::array<std::uint8_t, kPatternSteps> ratchet{}; ///< 1..4
  std::array<float, kPatternSteps> mod{};            ///< -1..1
  std::array<std::uint32_t, 8> lock{};               ///< per lane, a bit per locked step
  std::array<float, 8> dice{};                       ///< per lane dice amount 0..1
};
/// Any: a new player's slot: 16 steps per lane, notes, chance 1, duration 0.5, ratchet 1.
PatternSlot pattern_slot_default() noexcept;
/// Any: clamps every lane into its range (NaN chance 1, pitch 0, dur 0.5, mod 0, dice 0.5).
void pattern_slot_sanitize(PatternSlot& slot) noexcept;

/// A note event the player makes.
struct PatternNoteEvent {
  std::uint8_t kind = 0;        ///< 0 note on, 1 note off; 255 stops draining
  std::uint8_t note = 0;        ///< note number
  std::uint8_t zero = 0;        ///< always 0
  std::int32_t id = 0;          ///< negative note id
  float velocity = 0.0f;        ///< 0..1
  float pitch_offset = 0.0f;    ///< fraction of a semitone the voice adds
};
/// An event handed to the voice model.
struct PatternEvent {
  PatternNoteEvent event;       ///< the note event
  std::uint32_t offset = 0;     ///< sample offset inside the block
  std::uint8_t layer_mask = 0;  ///< 1 layer a, 2 layer b
};
/// The output buffer of one call.
struct PatternOutput {
  std::array<PatternEvent, kPatternOutputSize> events{};
  std::size_t count = 0;
};

/// One queued event.
struct PatternQueueEntry {
  PatternNoteEvent event;
  std::uint64_t time = 0;         ///< absolute sample position
  std::uint64_t second_time = 0;  ///< a note off's note-on time
  std::uint32_t sequence = 0;
  std::uint8_t priority = 0;
};
/// Time-ordered pending events.
struct PatternQueue {
  std::array<PatternQueueEntry, kPatternQueueSize> entries{};
  std::size_t head = 0;
  std::size_t length = 0;
  std::uint32_t sequence = 0;
};
/// RT: inserts in (time, priority, insertion) order; false when full.
bool pattern_queue_push(PatternQueue& queue, std::uint64_t time, std::uint64_t second_time,
                        const PatternNoteEvent& event) noexcept;

/// The latch: keeps released keys while it is on.
struct PatternLatch {
  std::array<std::uint8_t, kPatternMaxKeys> previous{};
  std::size_t previous_count = 0;
  std::array<std::uint8_t, kPatternMaxKeys> output{};
  std::size_t output_count = 0;
  bool previous_switch = false;
  bool restart = false;  ///< a new chord began; the free clock restarts
};
/// RT: updates the latched keys from the held keys; true when the output changed.
bool pattern_latch_update(PatternLatch& latch, std::span<const std::uint8_t> held, bool latch_on) noexcept;

/// The per-block settings of a player (pattern_set_params holds each to its range).
struct PatternParams {
  float swing = 0.5f;
  float strum = 0.0f;
  std::uint8_t rate = 3;
  std::uint8_t octaves = 1;
  std::uint8_t slot = 0;
  std::uint8_t order = 0;
  std::uint8_t on = 0;
  std::uint8_t mode = 0;
  std::uint8_t latch = 0;
};

/// Row indices of one layer's pattern controls, resolved once.
struct PatternParamIndices {
  std::uint32_t rate_count = 0;
  std::uint32_t order_count = 0;
  std::uint16_t on = 0, mode = 0, rate = 0, order = 0, oct = 0, swing = 0, strum = 0, latch = 0, slot = 0;
};
/// CT: the nine pattern rows of layer 0 (a) or 1 (b); a missing key comes back as the error.
std::variant<PatternParamIndices, std::string> pattern_param_indices(const ParamSource& source, std::uint8_t layer);
/// RT: the block's pattern settings read through block values, each held to its range (a swing or
/// strum that is not a number stays NaN; pattern_set_params gives it its default).
PatternParams pattern_read_params(const PatternParamIndices& indices, const BlockValues& values) noexcept;

/// One entry of the expanded note list: the note and its key, in ascending and in played order.
struct PatternListEntry {
  std::uint8_t sorted_note = 0, sorted_base = 0, played_note = 0, played_base = 0;
};

/// A layer's pattern player. Large (the queue holds 2048 entries): keep it on the heap.
struct PatternPlayer {
  std::uint8_t layer = 0;
  std::uint32_t seed = 0;
  std::array<PatternSlot, kPatternSlots> slots{};
  PatternParams params;            ///< the block's settings (pattern_set_params)
  ScaleMask scale = kNoScale;
  std::uint8_t second_latch = 0;   ///< OR-ed with the latch setting by the voice model
  // Slot selection.
  std::uint8_t last_requested_slot = 0;
  bool slot_override = false;
  std::uint8_t override_slot = 0;
  bool pending_switch = false;
  std::uint8_t pending_slot = 0;
  double pending_time = 0.0;       ///< beats
  // Lane override.
  std::uint8_t override_lane = 0;
  std::uint8_t override_state = 2; ///< 2: none
  std::array<float, kPatternSteps> override_values{};
  // Keys.
  PatternLatch latch;
  std::array<std::uint8_t, kPatternMaxKeys> held_sorted{};
  std::array<std::uint8_t, kPatternMaxKeys> held_played{};
  std::size_t held_count = 0;
  std::array<PatternListEntry, kPatternMaxNotes> notes{};
  std::size_t note_count = 0;
  std::uint8_t built_octaves = 0;  ///< 0: the lists are stale
  std::array<std::uint8_t, 128> velocities{};
  // Clock.
  double free_position = 0.0;
  bool running = false;
  double last_block_end = 0.0;
  bool was_on = false;
  bool had_notes = false;
  bool meter_unknown = true;
  bool flush_request = false;
  // Output state.
  float mod_value = 0.0f;
  std::uint32_t note_counter = 0;
  std::uint32_t dropped = 0;
  PatternQueue queue;
  // The previous block's clock, kept so that a step at the seam of two blocks is placed by one of
  // them only: the now, samples per beat and length it placed its steps with, and whether it
  // followed the host.
  bool seam = false;
  bool seam_host = false;
  double seam_now = 0.0;
  double seam_samples_per_beat = 0.0;
  std::uint64_t seam_length = 0;
  /// The samples run since a block last began off where the one before it ended (the sub-blocks of
  /// a host's block, and a steady host's blocks, go on exactly and add to it): the longest a clock at
  /// one tempo may have run, so how far a host's tempo ramp may have carried its beat from its end.
  std::uint64_t seam_span = 0;
};

/// CT: a new player with default slots; velocities 100, no scale, "meter unknown".
std::unique_ptr<PatternPlayer> pattern_player_new(std::uint8_t layer, std::uint32_t seed);
/// RT: the player as pattern_player_new makes it, in place, keeping its layer and seed.
void pattern_player_restart(PatternPlayer& player) noexcept;
/// Seeds the voice model gives layer a's and layer b's players.
inline constexpr std::uint32_t kPatternSeedA = 0x46585243u;
inline constexpr std::uint32_t kPatternSeedB = 0xd308f6c9u;
/// RT: copies 8 slots in, sanitises them and clears the overrides and the pending switch.
void pattern_load_slots(PatternPlayer& player, std::span<const PatternSlot, kPatternSlots> slots) noexcept;
/// RT: takes the block's settings, each held to its range (octaves 1..4, slot 0..7, rate 0..17; a
/// NaN swing becomes 0.5 and a NaN strum 0).
void pattern_set_params(PatternPlayer& player, const PatternParams& params) noexcept;
/// RT: the modulation lane value, -1..1.
float pattern_mod_output(const PatternPlayer& player) noexcept;
/// RT: whether a note off of the note waits in the queue for a note on sent before `before` (a
/// sample position): the player sounds the note and will end it, even when flushed.
bool pattern_note_off_pending(const PatternPlayer& player, std::uint8_t note, std::uint64_t before) noexcept;
/// Any: "gate" 0 .. "mod" 7, anything else 255.
std::uint8_t pattern_lane_from_name(std::string_view name) noexcept;
/// Any: 32 random step values for a lane (NaN: keep the step).
std::array<float, kPatternSteps> pattern_dice(std::uint8_t lane, std::uint64_t seed_word, std::uint32_t lock_mask,
                                              float amount) noexcept;
/// Any: index into the expanded note list for a step.
std::size_t pattern_note_order(std::uint8_t order, std::size_t count, std::int64_t step, std::uint32_t seed,
                               std::uint8_t layer) noexcept;
/// RT: whether step passes its chance lane.
bool pattern_step_chance(const PatternPlayer& player, std::int64_t step) noexcept;
/// RT: the slot in use: the override slot while the override is set, else the slot setting.
const PatternSlot& pattern_slot_in_use(const PatternPlayer& player) noexcept;
/// RT: a lane's value at a step of the slot in use, with the lane override applied.
float pattern_lane_value(const PatternPlayer& player, std::uint8_t lane, std::int64_t step) noexcept;
/// Any: one pattern draw u(seed, salt, key) in [0, 1).
float pattern_draw(std::uint32_t seed, std::uint64_t salt, std::uint64_t key) noexcept;

/// The host's transport as the step engine reads it.
struct PatternTransport {
  double tempo = 120.0;           ///< BPM
  double position = 0.0;          ///< song position, beats
  double sample_rate = 48000.0;   ///< Hz
  double bar_start = 0.0;         ///< a bar line, beats
  std::uint8_t meter_num = 4;
  std::uint8_t meter_den = 4;
  std::uint8_t playing = 0;
  std::uint8_t position_valid = 0;  ///< bit 0
};
/// A step's place on the grid.
struct PatternGrid {
  double origin = 0.0;      ///< beats
  double bar_length = 4.0;  ///< beats
  double step_length = 0.25;
  std::int64_t steps_per_bar = 16;
  double swing = 0.5;
};
/// Any: (start, length) in beats of step j.
std::pair<double, double> pattern_step_time(const PatternGrid& grid, std::int64_t j) noexcept;
/// A note of a step.
struct PatternStepNote {
  std::uint8_t note = 0;
  float offset = 0.0f;
  std::uint8_t base = 0;
};
/// RT: the note, pitch offset and base of one note of step j.
PatternStepNote pattern_step_note(const PatternPlayer& player, std::uint8_t note, std::uint8_t base,
                                  std::int64_t j) noexcept;
/// RT: runs the player for one block; due events go to out (its count set to 0 by the caller).
void pattern_process_block(PatternPlayer& player, std::uint64_t block_start, std::uint64_t block_length,
                           const PatternTransport& transport, std::span<const std::uint8_t> held,
                           PatternOutput& out) noexcept;

}  // namespace vesk::helvix
