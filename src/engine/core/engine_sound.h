#pragma once
// What the engine's note and render entries resolve once, off the audio path: the design tests'
// answers (a design never changes, so each entry walks its fixed order over stored answers instead of
// folding block names per call), the generic voice's control indices, the resolved control values
// (rebuilt only when the state store changed) and the scratch the render uses.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ageing/ageing.h"
#include "engine/controls/control_reads.h"
#include "engine/generic/generic_controls.h"
#include "engine/modular/modular_voice.h"
#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

struct Engine;

/// The design tests, answered once.
struct DesignAnswers {
  bool tobrin = false, cadrel = false, ostrel = false, tolvik = false, merrant = false, welmo = false,
       gaskel = false, vintor = false, pellik = false, pelloran = false, kestro = false, hestel = false,
       belvo = false, lindqar = false, nalvi = false, ulvet = false, gorrin = false, fennok = false,
       vesk58 = false, durvel = false, modular = false, varnik = false, ovrisk = false, zelto = false,
       mosvar = false, morvah = false, orlem = false, hollin = false, fyrnel = false, partials = false,
       second_oscillator = false, sub_oscillator = false, sequencer = false;
};

/// The render path's resolved state.
struct EngineSound {
  DesignAnswers answers;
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
  AgeingReport report;                      ///< classify_modules, rebuilt when the state or journal moved
  std::uint64_t report_commands = ~std::uint64_t{0};  ///< the store's command count it was built at
  SequencerClock clock;                     ///< the generic sequencer's clock, its steps reserved once
  std::size_t max_frames = 4096;            ///< the longest block the pools are sized for
  std::vector<float> scratch;               ///< one block of samples for the voice models
  // Where the tempo comes from and the reference tone's switches, resolved once.
  bool tempo_stated = false;                ///< a live control keyed "tempo"
  ControlIndex tempo_index, seq_tempo_index, host_tempo_index, a440_index, main_on_index;
  bool has_seq_tempo = false, has_a440 = false, has_main_on = false;
  ModularLayout modular;                    ///< the modular patch's shape (modular designs)
  std::uint64_t modular_changes = ~std::uint64_t{0};  ///< the store's change count it was built at
  std::vector<std::string> modular_problems;          ///< cords the last layout could not join
};

/// CT: answers the design tests, resolves the generic controls, sizes the voice pool and buffers for
/// the engine's rate (44100 before one is set). engine_from_documents and set_sample_rate call it.
void prepare_engine_sound(Engine& engine);

/// RT: the resolved control values (stored panel values with the vintage's trims, else defaults,
/// under the values set by index), rebuilt when the store's change count moved (allocation-free),
/// and the ageing report, rebuilt when a command was applied since (that rebuild allocates: it
/// follows a command, never a block). size()+1 values, the last 0.0.
const double* engine_control_values(Engine& engine) noexcept;

/// RT: folds a change of the store into the values the voices read (a control whose stored value
/// moved takes it; the others keep what was set by index). Allocation-free.
void sync_stored_control_values(Engine& engine) noexcept;

/// RT: the generic controls read over the current values.
GenericReads engine_generic_reads(Engine& engine) noexcept;

}  // namespace vesk::engine
