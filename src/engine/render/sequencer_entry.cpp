#include "engine/render/sequencer_entry.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {

const SequencerClock& sequencer_clock(Engine& e) noexcept {
  const IrInstance& i = e.instance;
  const ControlTable& table = i.controls;
  auto default_of = [&](std::string_view key) {
    const ControlIndex idx = table.index_of(key);
    return idx == table.no_control() ? 0.0 : table.bounds(idx).default_value;
  };
  const StateSnapshot& state = i.store.store.state();
  double tempo = default_of("tempo");
  double steps = default_of("steps_per_measure");
  // Keys made once: the stored map takes std::string keys, and a long temporary would allocate per block.
  static const std::string kTempo = "tempo";
  static const std::string kSteps = "steps_per_measure";
  if (const auto it = state.controls.find(kTempo); it != state.controls.end()) tempo = it->second;
  if (const auto it = state.controls.find(kSteps); it != state.controls.end()) steps = it->second;
  fill_sequencer_clock(e.sound.clock, tempo, steps, state.sequence, reference_pitch(i));
  return e.sound.clock;
}

TempoSource tempo_source(Engine& e) noexcept {
  const EngineSound& s = e.sound;
  const double* values = engine_control_values(e);
  if (s.answers.belvo) return {values[s.host_tempo_index.value], kTempoBelvo};
  if (s.tempo_stated) return {values[s.tempo_index.value], kTempoManual};
  if (s.has_seq_tempo) return {values[s.seq_tempo_index.value], kTempoSequencer};
  return {120.0, kTempoOwn};
}

TransportControls sequencer_transport_controls(Engine& e) noexcept {
  return read_transport_controls(engine_generic_reads(e));
}

namespace {

nlohmann::json kit_status(Engine& e, const KitSlot& kit, bool running_flag, std::uint64_t length, std::string_view design) {
  const TempoSource t = tempo_source(e);
  nlohmann::json o = nlohmann::json::object();
  o["running"] = e.prepared && running_flag;
  o["beats"] = e.beats_rendered;
  o["step"] = kit.step_current && kit.running ? nlohmann::json(kit.step % 16) : nlohmann::json(nullptr);
  o["tempo"] = t.tempo;
  o["tempoIs"] = t.text;
  o["length"] = length;
  o["design"] = design;
  o["lanes"] = running_flag;
  return o;
}

}  // namespace

std::string sequencer_status_json(Engine& e) {
  const DesignAnswers& a = e.sound.answers;
  if (a.tobrin) return write_compact(kit_status(e, e.tobrin, e.tobrin.running, 16, "the Tobrin's four lanes on the master clock"));
  if (a.merrant)
    return write_compact(kit_status(e, e.merrant, e.merrant.running, 16, "the Merrant's twelve lanes on the master clock"));
  if (a.cadrel) {
    const TempoSource t = tempo_source(e);
    nlohmann::json o = nlohmann::json::object();
    o["running"] = e.prepared && e.cadrel.running;
    o["beats"] = e.beats_rendered;
    o["step"] = e.cadrel.step ? nlohmann::json(((*e.cadrel.step % 11) + 11) % 11) : nlohmann::json(nullptr);
    o["tempo"] = t.tempo;
    o["tempoIs"] = t.text;
    o["length"] = 11;
    o["design"] = "the Cadrel's four lanes on the master clock";
    o["lanes"] = e.cadrel.running;
    return write_compact(o);
  }
  if (a.gorrin) {
    // The Gorrin's own status object belongs to its voice model; members it lacks read null.
    nlohmann::json o = nlohmann::json::object();
    o["running"] = nullptr;
    o["step"] = nullptr;
    o["length"] = nullptr;
    o["sequencer"] = nullptr;
    o["tempo"] = nullptr;
    o["design"] = "the Gorrin's own sequencer, clocked by its LFO/CLK rate (tempo is steps a second here)";
    return write_compact(o);
  }
  if (a.modular) {
    nlohmann::json o = nlohmann::json::object();
    o["running"] = e.prepared;
    o["beats"] = e.beats_rendered;
    nlohmann::json step = nullptr;
    bool patch_up = false;
    if (!e.modular_voices.empty()) {
      const ModularVoice& v = e.modular_voices.front();
      const ModularLayout& layout = e.sound.modular;
      for (std::size_t k = 0; k < layout.count; ++k)
        if (layout.modules[k].kind == ModuleKind::Sequencer) {
          patch_up = true;
          if (v.modules[k].step) step = *v.modules[k].step;
          break;
        }
      if (!patch_up && layout.count > 0 && v.modules[layout.count - 1].step) step = *v.modules[layout.count - 1].step;
    }
    o["step"] = step;
    o["patchUp"] = patch_up;
    o["tempo"] = tempo_source(e).tempo;
    o["length"] = 8;
    o["design"] = "the design's own sequencer module";
    return write_compact(o);
  }
  if (a.lindqar) return write_compact(nlohmann::json(nullptr));  // the Lindqar's own status is its model's
  if (e.pattern_run) return generic_sequencer_status_json(e.prepared, e.beats_rendered, *e.pattern_run);
  return idle_sequencer_status_json();
}

Result<std::string> play_pattern(Engine& e, double sample_rate) {
  set_sample_rate(e, sample_rate);
  const DesignAnswers& a = e.sound.answers;
  if (a.tobrin) {
    e.tobrin.running = true;
    return sequencer_status_json(e);
  }
  if (a.merrant) {
    e.merrant.running = true;
    return sequencer_status_json(e);
  }
  if (a.cadrel) {
    e.cadrel.running = true;
    return sequencer_status_json(e);
  }
  if (a.gorrin) {
    const GenericReads r = engine_generic_reads(e);
    if (r.value(GenericKey::SeqRun) >= 0.5) return sequencer_status_json(e);
    return fail(std::string(kGorrinPatternRefusal));
  }
  if (a.modular) return sequencer_status_json(e);
  if (!a.sequencer) return fail(std::string(kNoSequencerRefusal));
  if (a.lindqar) return sequencer_status_json(e);  // its sequencer restarts in its own model
  const SequencerClock& clock = sequencer_clock(e);
  const double rate = (sample_rate > 0.0 && std::isfinite(sample_rate)) ? sample_rate : 44100.0;
  e.pattern_run = start_pattern(clock, rate);
  const GenericReads r = engine_generic_reads(e);
  if (!e.pattern_run->steps.empty()) play_step_mono(e.voices, r, &*e.pattern_run, e.pattern_run->steps[0]);
  return sequencer_status_json(e);
}

}  // namespace vesk::engine
