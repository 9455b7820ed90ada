#include "engine/core/engine_clock.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/engine.h"

namespace vesk::engine {
namespace {

// Keys made once, when the library loads: the stored map takes std::string keys, and a long
// temporary would allocate per block. They live for the process: a quitting host may still render
// while the exit handlers run.
const std::string& kTempo = *new std::string("tempo");
const std::string& kSteps = *new std::string("steps_per_measure");

}  // namespace

TempoSource tempo_source(Engine& e) noexcept {
  const EngineSound& s = e.sound;
  const double* values = engine_control_values(e);
  if (e.model != nullptr && e.model->tempo_from_host_control) return {values[s.host_tempo_index.value], kTempoBelvo};
  if (s.tempo_stated) return {values[s.tempo_index.value], kTempoManual};
  if (s.has_seq_tempo) return {values[s.seq_tempo_index.value], kTempoSequencer};
  return {120.0, kTempoOwn};
}

std::span<const StoredStep> played_sequence(const Engine& e) noexcept {
  if (e.sound.played_steps_set) return e.sound.played_steps;
  if (e.sound.journal_steps_set) return e.sound.journal_steps;
  return e.instance.store.store.state().sequence;
}

void set_played_steps(Engine& e, std::span<const StoredStep, 16> steps) noexcept {
  std::copy(steps.begin(), steps.end(), e.sound.played_steps.begin());
  e.sound.played_steps_set = true;
}

void adopt_journal_sequence(Engine& e, std::span<const StoredStep> steps) noexcept {
  e.sound.journal_steps = steps;
  e.sound.journal_steps_set = true;
}

const SequencerClock& sequencer_clock(Engine& e) noexcept {
  const IrInstance& i = e.instance;
  const ControlTable& table = i.controls;
  const StateSnapshot& state = i.store.store.state();
  // The default, else the stored value as it stands (no vintage trim), else a value set by index,
  // which stands above the store as it does for the voices (the DSP object sets the render's
  // controls; its store takes no commands).
  const EngineSound& s = e.sound;
  const double* values = (s.tempo_set_by_index || s.steps_set_by_index) ? engine_control_values(e) : nullptr;
  auto value_of = [&](const std::string& key, ControlIndex idx, bool set_by_index) {
    if (idx == table.no_control()) return 0.0;
    if (set_by_index) return values[idx.value];
    if (const auto it = state.controls.find(key); it != state.controls.end()) return it->second;
    return table.bounds(idx).default_value;
  };
  const double tempo = value_of(kTempo, s.tempo_index, s.tempo_set_by_index);
  const double steps = value_of(kSteps, s.steps_index, s.steps_set_by_index);
  fill_sequencer_clock(e.sound.clock, tempo, steps, played_sequence(e), e.sound.reference_note);
  return e.sound.clock;
}

TransportControls sequencer_transport_controls(Engine& e) noexcept {
  return read_transport_controls(engine_generic_reads(e));
}

void advance_engine_clock(Engine& e, std::uint64_t frames, double beats_per_sample) noexcept {
  if (!e.prepared) return;
  e.frames_rendered += frames;
  e.beats_rendered += beats_per_sample * static_cast<double>(frames);
}

void restart_engine_clock(Engine& e, double rate) noexcept {
  e.frames_rendered = 0;
  e.beats_rendered = 0.0;
  e.sample_rate = std::isfinite(rate) && rate > 0.0 ? rate : 44100.0;
  e.prepared = true;
}

}  // namespace vesk::engine
