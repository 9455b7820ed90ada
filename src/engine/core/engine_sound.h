#pragma once
// What the engine's note and render entries resolve once, off the audio path: the generic voice's
// control indices, the resolved control values (folded again only when the state store changed),
// the ageing report and the modular patch's layout (rebuilt on the control side after commands) and
// the scratch the render uses.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/ageing/ageing.h"
#include "engine/controls/control_reads.h"
#include "engine/generic/generic_controls.h"
#include "engine/modular/modular_patch.h"
#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

struct Engine;

/// The render path's resolved state.
struct EngineSound {
  GenericDesign generic;
  std::vector<double> values;               ///< the store's resolved values by dense index (+ the 0.0 slot)
  std::vector<double> values_before;        ///< the same before their last rebuild
  std::uint64_t values_changes = ~std::uint64_t{0};  ///< the store's change count they were built at
  bool values_valid = false;
  /// The values the voices read: the store's, with the values set by index (control_set.h) laid over
  /// them until the store changes that control. Built over the engine's table (followed when moved).
  std::unique_ptr<PublishedControls> panel;
  bool panel_staged = false;                ///< a value was staged since the last publish
  VoiceAgeing ageing;                       ///< the voices' view of `report`
  AgeingReport report;                      ///< classify_modules, rebuilt by refresh_engine_controls
  std::uint64_t report_commands = ~std::uint64_t{0};  ///< the store's command and change count it was built at
  bool hold_stored = false;                 ///< "hold" is among the stored values, or was set by index
  bool hold_set_by_index = false;           ///< "hold" was set by index (control_set.h)
  SequencerClock clock;                     ///< the generic sequencer's clock, its steps reserved once
  /// The steps an owner that keeps its command journal in another instance (the plug-in's DSP
  /// object) set for this render: once set, they stand for the store's sequence, which this side's
  /// store never takes. Fixed in size, so setting them allocates nothing.
  std::array<StoredStep, 16> played_steps{};
  bool played_steps_set = false;
  /// The owner's journal's stored sequence as it last handed it over (the owner keeps the steps alive
  /// until it hands the next): below set steps, it stands for the store's too.
  std::span<const StoredStep> journal_steps;
  bool journal_steps_set = false;
  double reference_note = 69.0;             ///< the design's reference note (reference_pitch)
  std::size_t max_frames = 4096;            ///< the longest block the pools are sized for
  std::vector<float> scratch;               ///< one block of samples for the voice models
  std::vector<float> right;                 ///< the right channel a mono render_block kept
  std::size_t right_frames = 0;             ///< its length after the last mono render_block
  // Where the tempo comes from and the reference tone's switches, resolved once.
  bool tempo_stated = false;                ///< a live control keyed "tempo"
  ControlIndex tempo_index, seq_tempo_index, host_tempo_index, hold_index, steps_index;
  bool has_seq_tempo = false;
  /// "tempo" and "steps_per_measure" were set by index (control_set.h): the sequencer's clock reads
  /// them from the values then, where it reads the store's value or the default otherwise.
  bool tempo_set_by_index = false, steps_set_by_index = false;
  ModularLayout modular;                    ///< the modular patch's layout (modular designs), built on the control side
  std::uint64_t modular_changes = ~std::uint64_t{0};  ///< the store's change count it was built at
  std::uint64_t modular_generation = 0;     ///< moves on with every new layout or ageing report
  std::vector<NodeRun> modular_nodes;       ///< the voices' node storage: slot after slot of one node per layout node
  std::size_t modular_slots = 0;            ///< voices the storage holds
  std::vector<double> modular_scratch;      ///< one node's control values for a frame
};

/// OFF: resolves the generic controls, sizes the voice pool, the buffers and the voice model for
/// the engine's rate (44100 before one is set); every value is folded anew at the next read.
void prepare_engine_sound(Engine& engine);

/// OFF: what follows commands on the control side: the ageing report (rebuilt when a command or a
/// change reached the store since), the store's values folded and published, and the modular
/// patch's layout (rebuilt when the state changed). The voices play what it last took: call it after
/// applying commands and before the next block.
void refresh_engine_controls(Engine& engine);

/// RT: makes `report` the one the voices read (an owner that keeps its command journal in another
/// instance classifies that instance on the control side and hands the report over); `report` is
/// left holding the former one, for the caller to free off the audio thread. Swaps, allocates nothing.
void adopt_ageing_report(Engine& engine, AgeingReport& report) noexcept;

/// RT: the resolved control values (stored panel values with the vintage's trims, else defaults,
/// under the values set by index), folded again when the store's change count moved. Allocation-free.
/// size()+1 values, the last 0.0.
const double* engine_control_values(Engine& engine) noexcept;

/// RT: folds a change of the store into the values the voices read (a control whose stored value
/// moved takes it; the others keep what was set by index). Allocation-free.
void sync_stored_control_values(Engine& engine) noexcept;

/// RT: the generic controls read over the current values.
GenericReads engine_generic_reads(Engine& engine) noexcept;

}  // namespace vesk::engine
