#pragma once
// The running modulation of a Sound: the evaluator's output records, the Sound-level state with
// its fixed arrays, and the per-voice state. Everything here is sized when the state is prepared;
// evaluation walks indices only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "helvix/mod/mod_generators.h"
#include "helvix/mod/mod_plan.h"
#include "helvix/mod/mod_sources.h"
#include "helvix/mod/source_settings.h"
#include "helvix/params/block_values.h"

namespace vesk::helvix {

/// Samples in one evaluation cell.
inline constexpr std::size_t kCellSamples = 16;
/// Room reserved in each output list, enough for every destination position.
inline constexpr std::size_t kOutputRoom = 78;
// An evaluation appends to each list at most once per destination, so with this room the
// appends on the audio thread never grow a list.
static_assert(kOutputRoom >= kDestPositions);
/// Most unison spans one voice evaluation records.
inline constexpr std::size_t kMaxSpans = 8;
/// Performance values carried by the block input (sources 34..54).
inline constexpr std::size_t kPerfCount = 21;
/// Most voices evaluated phase by phase together (more go in groups of this many).
inline constexpr std::size_t kEvalVoices = 16;
static_assert(kEvalVoices <= 16, "a lane mask of LaneSums holds a group's voices");


/// One unison span: the control and its value at the top of the spread.
struct UnisonSpan {
  float value = 0.0f;
  std::uint16_t control = 0;
};

/// The control indices an evaluation wrote, in order, in room for one per destination position: an
/// append is a store and a count, with no growing (and no call) to plan for.
class WrittenRows {
 public:
  /// Any: appends i; past the room (which one append per destination never reaches) it is dropped.
  void push_back(std::uint16_t i) noexcept {
    if (count_ < kOutputRoom) rows_[count_++] = i;
  }
  /// Any: no rows.
  void clear() noexcept { count_ = 0; }
  /// Any: whether no row is listed.
  bool empty() const noexcept { return count_ == 0; }
  /// Any: rows listed.
  std::size_t size() const noexcept { return count_; }
  /// Any: the first row.
  const std::uint16_t* data() const noexcept { return rows_.data(); }
  /// Any: the rows, in order.
  const std::uint16_t* begin() const noexcept { return rows_.data(); }
  /// Any: past the last row.
  const std::uint16_t* end() const noexcept { return rows_.data() + count_; }
  /// Any: the same rows in the same order.
  friend bool operator==(const WrittenRows& a, const WrittenRows& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<std::uint16_t, kOutputRoom> rows_{};
  std::uint32_t count_ = 0;
};

/// One evaluator output (the Sound's, or one voice's).
struct ModOutput {
  std::vector<float> values;                              ///< per control; NaN where not written
  WrittenRows written;                                    ///< indices written, in order
  std::vector<std::uint16_t> ramp_controls;               ///< indices that got a ramp
  std::vector<std::array<float, kCellSamples>> ramps;     ///< 16 values per ramp control
  std::array<UnisonSpan, kMaxSpans> spans{};              ///< unison spans
  std::uint64_t span_count = 0;                           ///< spans in use
};

/// CT: an output of count values, all NaN, with reserved room.
ModOutput mod_values_new(std::uint64_t count);
/// RT: NaN again where the last evaluation wrote; lists emptied.
void mod_output_clear(ModOutput& out) noexcept;

/// What the voice model hands to one block evaluation.
struct ModBlockInput {
  double tempo = 120.0;                       ///< host tempo, BPM
  double position = 0.0;                      ///< host song position, beats
  double bar_start = 0.0;                     ///< current bar start, beats; not finite: unknown
  std::uint8_t meter_num = 4;                 ///< 0: unknown
  std::uint8_t meter_den = 4;                 ///< 0: unknown
  bool tempo_valid = false;                   ///< host gave a tempo
  bool position_valid = false;                ///< host gave a position
  std::span<const float> base;                ///< base values, one per control
  std::span<const float> modulated;           ///< modulated values from outside (may be empty)
  float lane_a = 0.0f, lane_b = 0.0f;         ///< pattern mod lanes
  float follower_a = 0.0f, follower_b = 0.0f; ///< layer levels for combiners
  std::array<float, kPerfCount> perf{};       ///< sources 34..54
  float sidechain = 0.0f;                     ///< sidechain level
};

/// What the voice model hands to a voice start and a voice evaluation.
struct ModVoiceInput {
  std::span<const float> base;       ///< base values
  std::span<const float> modulated;  ///< modulated values from outside
  float velocity = 1.0f;             ///< 0..1
  float note = 60.0f;                ///< note number
  std::uint32_t note_serial = 0;     ///< counter increased for every note-on
  std::uint8_t voice_index = 0;      ///< position in the voice list
  bool want_amp_ramp = true;         ///< the caller reads amp_ramp after this evaluation
};

/// Of one destination position and one evaluation: which of its sums routes wrote.
struct DestWritten {
  bool sum = false;
  bool ramp = false;
  bool span = false;
};

/// Of one destination position: which lanes' sums routes wrote in this evaluation, a bit per lane.
struct LaneFlags {
  std::uint16_t sum = 0;   ///< the plain sum
  std::uint16_t ramp = 0;  ///< the ramp sums
  std::uint16_t span = 0;  ///< the unison span
  /// Any: whether a route wrote any of the sums in one of these lanes.
  bool any_of(std::uint32_t lanes) const noexcept { return ((sum | ramp | span) & lanes) != 0; }
};

/// The plain sums of the destination positions and which sums routes wrote, a lane per evaluation
/// of a voice group (the Sound scope has lane 0 of its own): a route or a destination step of the
/// group reads and writes every voice's sum of a position from one row, in lanes.
struct LaneSums {
  alignas(64) std::array<std::array<float, kEvalVoices>, kDestPositions> sums{};  ///< by position, then lane
  std::array<LaneFlags, kDestPositions> written{};                                 ///< by position
};
/// Any: what lane `lane` of position d has written.
inline DestWritten lane_written(const LaneSums& s, std::size_t d, std::size_t lane) noexcept {
  const LaneFlags f = s.written[d];
  return {((f.sum >> lane) & 1) != 0, ((f.ramp >> lane) & 1) != 0, ((f.span >> lane) & 1) != 0};
}

/// Per destination position: what routes gathered in this evaluation (where its written flags say
/// so) besides the plain sum (LaneSums::sums), and a position cache.
struct DestAccumulator {
  bool cache_valid = false;
  float unison_span = 0.0f;
  float cached_base = 0.0f;
  double cached_position = 0.0;
  std::array<float, kCellSamples> ramp_sum{};
};

/// A u32 that may be absent.
struct OptionalSerial {
  std::uint32_t value = 0;
  bool valid = false;
};

/// The settings of the voices' envelopes, LFOs and random generators as read in one cell, shared by
/// every voice whose reads would give the same values (no route moves them per voice).
struct SharedSourceParams {
  std::array<EnvelopeParams, 6> envelopes{};
  std::array<LfoParams, 8> lfos{};
  std::array<RandomParams, 4> randoms{};
  std::array<float, kRoutePositions> amounts{};        ///< route amounts read, clamped
  std::array<float, kDestPositions> bases{};           ///< destination base values read
  std::array<std::uint64_t, kRoutePositions> amount_stamp{};  ///< stamp of the read in amounts
  std::array<std::uint64_t, kDestPositions> base_stamp{};     ///< stamp of the read in bases
  std::array<bool, kRoutePositions> amount_per_voice{};  ///< a per-voice route moves the amount
  std::uint64_t stamp = 1;      ///< names the current cell's reads of amounts and bases
  std::uint32_t per_voice = 0;  ///< bit per source 0..17 whose settings a per-voice route moves
  std::array<std::uint16_t, 18> moved{};  ///< per source 0..17: the settings a per-voice route moves
  std::uint32_t ready = 0;      ///< bit per source read in this cell
  std::uint64_t cell = 0;       ///< cell serial the reads belong to
  std::uint64_t position = 0;   ///< position of that cell
  const float* base = nullptr;  ///< input spans the reads came from
  std::size_t base_size = 0;
  const float* modulated = nullptr;
  std::size_t modulated_size = 0;
};

/// What one evaluation gathers as it runs: the Sound scope has one, and each voice of a phase-by-phase
/// evaluation its own.
struct EvalScratch {
  std::array<DestAccumulator, kDestPositions> accumulators{};
  std::uint8_t sums_at = 0;  ///< which of ModState::lane_sums holds this evaluation's plain sums
  std::uint8_t lane = 0;     ///< its lane there
  std::array<LfoPointOffsets, 8> lfo_offsets{};
  std::array<EnvelopeStageOffsets, 6> env_offsets{};
  std::array<std::array<float, kCellSamples>, 14> voice_ramps{};
  std::uint16_t voice_ramp_mask = 0;
};

struct ModVoiceState;

/// A voice whose evaluation has started and waits for its steps.
struct EvalVoice {
  ModVoiceState* voice = nullptr;
  ModOutput* output = nullptr;
  ModVoiceInput input{};
  double dt = 0.0;
  std::uint8_t ahead = 0;            ///< LFOs run ahead for this cell
  std::uint8_t envelopes_ahead = 0;  ///< envelopes stepped ahead for this cell
  bool not_newest = false;
};

/// A log destination's value held back until the exponentials of several are made side by side.
struct HeldPower {
  ModOutput* out = nullptr;  ///< the output the value goes to
  double x = 0.0;            ///< the exponent
  std::uint16_t dest = 0;    ///< destination position
};
/// Most values held back before they are made (more are made at once, in groups of this many).
inline constexpr std::size_t kHeldPowers = 1024;

/// The Sound-level modulation state; built by mod_prepare.
struct ModState {
  std::vector<ControlDestination> control_destinations;  ///< one per control
  ModOutput output;                                      ///< Sound-scope output
  OptionalSerial alternate_seen;                         ///< last serial seen at voice start
  std::array<CombinerState, 4> combiners{};
  std::array<LfoState, 8> lfos{};
  std::array<LfoSettings, 8> lfo_settings{};
  std::array<Setting, 8> macro_settings{};
  std::array<RandomSettings, 4> random_settings{};
  QuickSettings quick_settings{};
  std::array<EnvelopeSettings, 6> envelope_settings{};
  std::array<CombinerSettings, 4> combiner_settings{};
  std::array<CombinerParamsMemo, 4> combiner_host_memo{};  ///< each cell's scope read of the combiners
  XySettings xy_settings{};
  std::unique_ptr<ModPlan> plan;                          ///< plan in force
  std::uint64_t last_position = 0;
  std::array<std::array<float, kCellSamples>, 14> sound_ramps{};
  std::array<std::array<float, kCellSamples>, kRoutePositions> newest_route_values{};
  float follower_a = 0.0f, follower_b = 0.0f;
  double tempo = 120.0;
  double bar_time = 0.0;
  double free_time = 0.0;
  std::uint64_t sound_ramp_mask = 0;
  double beats_per_bar = 4.0;
  float sample_rate = 48000.0f;
  std::uint32_t seed = 0;
  ModStreams streams{};                                   ///< S and T of the seed
  std::array<std::uint64_t, 4> random_source_streams{};  ///< stream k of voice index 0
  std::array<float, kModSourceCount> source_values{};
  std::array<float, kRoutePositions> route_smoothing{};
  std::array<std::uint32_t, kRoutePositions> route_identities{};
  std::array<float, kPerfCount> perf_values{};
  float sidechain = 0.0f;
  float motion = 0.0f;
  std::uint32_t alternate_counter = 0;
  float alternate_value = 0.0f;
  std::uint32_t voice_starts = 0;
  std::int32_t held_voices = 0;
  OptionalSerial newest_before;
  OptionalSerial newest_now;
  std::uint32_t voices_now = 0;
  std::uint32_t voices_before = 0;
  std::uint32_t starts_now = 0;
  bool has_position = false;
  std::array<bool, kModSourceCount> per_voice{};
  std::array<bool, kModSourceCount> bipolar{};
  std::array<bool, kModSourceCount> used{};
  std::array<bool, kDestPositions> dest_per_voice{};
  bool restart = false;
  std::array<std::uint8_t, kRoutePositions> route_scope{};  ///< 0 Sound, 1 voice, 2 newest voice
  /// Per route: whether a voice group's evaluation takes it in lanes (route_in_lanes), marked with
  /// voice_order and valid with it: a group reads it there, not through the route's destination.
  std::array<bool, kRoutePositions> route_lanes{};
  std::array<PlanStep, 256> voice_order{};                   ///< the plan steps a voice may act on this cell
  std::size_t voice_order_count = 0;                         ///< steps in voice_order
  bool voice_order_valid = false;                            ///< voice_order belongs to the plan in force
  std::array<PlanStep, 256> sound_order{};                   ///< the plan steps the Sound scope acts on this cell
  std::size_t sound_order_count = 0;                         ///< steps in sound_order
  bool sound_order_valid = false;                            ///< sound_order belongs to the plan in force
  std::uint64_t voice_ramps_all = ~0ULL;    ///< voice sources whose ramps every voice's routes read
  std::uint64_t voice_ramps_newest = 0;  ///< voice sources whose ramps only the newest voice's routes read
  bool marks_valid = false;                                  ///< the marks below match the plan in force
  std::uint64_t marked_per_voice = 0;  ///< scopes (bit s: per_voice[s]) and used sources (bit s:
  std::uint64_t marked_used = 0;       ///< used[s]) the shared reads and voice_order were last worked out from
  std::array<bool, kDestPositions> marked_dest_per_voice{};
  std::array<std::uint8_t, kRoutePositions> marked_route_scope{};
  bool scopes_settled = false;  ///< the last cell's scope rounds ended on a round that changed nothing
  std::uint64_t cell_serial = 0;                             ///< counts Sound-scope evaluations
  SharedSourceParams shared{};                               ///< voice source settings read once per cell
  /// [0] the Sound scope's, then one per voice of a phase-by-phase group; sized by mod_prepare.
  std::vector<EvalScratch> scratches;
  /// The plain sums: [0] the Sound scope's (lane 0), [1] a voice group's (a lane per voice).
  std::array<LaneSums, 2> lane_sums{};
  /// Each per-voice source's value for every voice of the group in progress, a lane per voice.
  alignas(64) std::array<std::array<float, kEvalVoices>, kModSourceCount> group_sources{};
  std::uint64_t group_source_rows = 0;  ///< bit per source whose row every voice of the group wrote
  EvalScratch* scratch = nullptr;       ///< the one the evaluation in progress gathers in
  std::vector<EvalVoice> pending;       ///< kEvalVoices entries, sized by mod_prepare
  std::size_t pending_count = 0;        ///< voices started and waiting for their steps
  std::vector<HeldPower> held_powers;   ///< kHeldPowers entries, sized by mod_prepare
  std::size_t held_count = 0;           ///< entries in use
  bool holding_voices = false;          ///< between mod_voices_begin and mod_voices_end
  /// A voice group's ramped LFOs between their places and their sines: kept here so that no group
  /// sets up 4 KB of work records it fills anyway.
  std::array<LfoRampWork, kEvalVoices> ramp_work{};
};

/// One voice's modulation state.
struct ModVoiceState {
  std::array<float, kCellSamples> amp_ramp{};  ///< the layer envelope's 16 values (when the caller wanted them)
  std::array<float, 4> voice_perf{};   ///< poly pressure, MPE pitch, slide, pressure; NaN: block's
  std::uint64_t last_position = 0;
  double vibrato_phase = 0.0;
  std::array<RandomState, 4> randoms{};
  std::array<LfoState, 8> lfos{};
  std::array<EnvelopeState, 6> envelopes{};
  std::uint32_t note_serial = 0;
  std::uint32_t start_number = 0;
  float note = 60.0f;
  float velocity = 1.0f;
  float alternate = 0.0f;
  float note_random = 0.0f;
  float release_velocity = 0.0f;
  std::array<float, kModSourceCount> source_values{};
  std::array<float, kRoutePositions> route_smoothing{};
  std::array<std::uint32_t, kRoutePositions> route_identities{};
  std::array<CombinerState, 4> combiners{};
  std::array<float, 8> lfo_ahead{};   ///< LFO values worked out ahead for the cell below
  std::uint64_t ahead_cell = 0;       ///< cell serial of lfo_ahead
  std::uint64_t ahead_position = 0;   ///< position of that cell
  std::uint8_t ahead_mask = 0;        ///< bit per LFO whose value is in lfo_ahead
  std::uint8_t envelopes_ahead = 0;   ///< bit per envelope already stepped for that cell
  std::uint8_t voice_index = 0;
  std::uint8_t layer = 0;
  std::uint8_t released_envelopes = 0;
  bool has_position = false;
  bool key_released = false;
};

/// CT: sizes state.scratches (the Sound scope's, then one per voice of a group), each with its lane.
void mod_scratches_new(ModState& state);
/// CT: builds a Sound's modulation state with a plan compiled from no routes.
std::unique_ptr<ModState> mod_prepare(std::uint32_t seed, const ParamSource& controls, float sample_rate);
/// RT: puts the state back as mod_prepare built it with its plan in force installed after: every
/// running value (LFOs, randoms, counters, smoothing, newest voice) starts over, the table's settings,
/// the plan and all storage stay. Allocates nothing.
void mod_state_reset(ModState& state) noexcept;
/// RT: swaps a new plan in and hands the old one back (free it off the audio thread when you can).
std::unique_ptr<ModPlan> mod_install_plan(ModState& state, std::unique_ptr<ModPlan> plan) noexcept;
/// RT: the Sound-scope evaluation of one cell starting at sample count position.
void mod_eval_block(ModState& state, std::uint64_t position, const ModBlockInput& input) noexcept;

/// Any: a voice record at its start values (fills fixed arrays; allocates nothing).
ModVoiceState mod_voice_state_new() noexcept;
/// RT: starts a voice's modulation for a new note.
void mod_voice_start(ModState& state, ModVoiceState& voice, const ModVoiceInput& input) noexcept;
/// RT: after mod_eval_block and before these voices' mod_eval_voice of the same cell (with the same
/// base and modulated values): runs ahead, for all of them together, the per-voice LFOs no step of a
/// voice's evaluation can move (settings no per-voice route moves, no point routes, no ramp), their
/// sines side by side, and steps the envelopes no step can move (settings no per-voice route moves,
/// no stage routes), their exponentials side by side. Each voice's evaluation then takes these
/// values; the bits are the same.
void mod_eval_voice_lfos(ModState& state, std::uint64_t position, std::span<ModVoiceState* const> voices,
                         const ModVoiceInput& input) noexcept;
/// RT: one voice's evaluation of the same cell, after mod_eval_block.
void mod_eval_voice(ModState& state, std::uint64_t position, ModVoiceState& voice, const ModVoiceInput& input,
                    ModOutput& output) noexcept;
/// RT: until mod_voices_end, each mod_eval_voice only starts its voice (in the order of the calls, so
/// that what a voice start between them moves is seen as before); mod_voices_end then runs the
/// started voices' steps phase by phase: each step of the plan for every voice before the next,
/// their exponentials and sines side by side. Each value is made by the same operations in the same
/// order as one voice at a time, so the bits are the same. The voices, their inputs' values and the
/// outputs must stay in place and unread until then.
void mod_voices_begin(ModState& state) noexcept;
/// RT: runs the voices started since mod_voices_begin and ends the grouping.
void mod_voices_end(ModState& state) noexcept;

}  // namespace vesk::helvix
