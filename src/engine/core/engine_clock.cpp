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
  return e.instance.store.store.state().sequence;
}

void set_played_steps(Engine& e, std::span<const StoredStep, 16> steps) noexcept {
  std::copy(steps.begin(), steps.end(), e.sound.played_steps.begin());
  e.sound.played_steps_set = true;
}

const SequencerClock& sequencer_clock(Engine& e) noexcept {
  const IrInstance& i = e.instance;
  const ControlTable& table = i.controls;
  const StateSnapshot& state = i.store.store.state();
  // What the voices play for a control the store does not hold: its default, or the value a panel
  // set gave it (the DSP object sets the render's controls; its store takes no commands).
  const double* values = engine_control_values(e);
  auto current_of = [&](std::string_view key) {
    const ControlIndex idx = table.index_of(key);
    return idx == table.no_control() ? 0.0 : values[idx.value];
  };
  double tempo = current_of("tempo");
  double steps = current_of("steps_per_measure");
  if (const auto it = state.controls.find(kTempo); it != state.controls.end()) tempo = it->second;
  if (const auto it = state.controls.find(kSteps); it != state.controls.end()) steps = it->second;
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
