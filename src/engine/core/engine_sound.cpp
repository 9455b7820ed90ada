#include "engine/core/engine_sound.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/modular_entry.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/control_bindings.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/inert_controls.h"

namespace vesk::engine {

namespace {

const std::string& kHold = *new std::string("hold");  // made at load; lives for the process, as the clock's keys

// The pool holds the largest voice count the design allows, the new voice and the sequencer's.
std::size_t voice_pool_size(const IrInstance& i) {
  const ControlSpec* voices = i.controls.find("voices");
  if (voices == nullptr) return 3;
  const double most = std::fmax(voices->max, voices->default_value);
  const std::uint64_t n = dsp::round_count(most);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, 256)) + 2;
}

}  // namespace

void prepare_engine_sound(Engine& e) {
  const IrInstance& i = e.instance;
  EngineSound& s = e.sound;
  GenericTags tags;
  tags.oscillator = has_tag(i, "oscillator");
  tags.filter = has_tag(i, "filter");
  tags.envelope = has_tag(i, "envelope");
  tags.amplifier = has_tag(i, "amplifier");
  tags.lfo = has_tag(i, "lfo");
  tags.sequencer = has_tag(i, "sequencer");
  tags.varnik = is_varnik(i);
  tags.mosvar = is_mosvar(i);
  tags.morvah = is_morvah(i);
  tags.amp_on_envelope2 = is_generic_second_oscillator(i) && envelope_control_name(i, "amplifier") == "envelope2";
  s.generic = GenericDesign(i.controls, tags, [&](std::string_view key) -> std::uint8_t {
    const TaperRow* row = taper_row(i.tapers, key);
    return row == nullptr ? static_cast<std::uint8_t>(kTaperNone) : row->kind;
  });
  const ControlTable& table = i.controls;
  s.tempo_index = table.index_of("tempo");
  s.tempo_stated = false;
  for (const ControlSpec* c : live_controls(i)) s.tempo_stated = s.tempo_stated || c->key == "tempo";
  e.tempo_source_cache = s.tempo_stated ? 1 : 0;
  s.has_seq_tempo = false;
  s.seq_tempo_index = table.no_control();
  for (std::size_t k = 0; k < table.size(); ++k)
    if (table.controls()[k].key.ends_with(".seq.tempo")) {
      s.seq_tempo_index = ControlIndex{static_cast<std::uint32_t>(k)};
      s.has_seq_tempo = true;
      break;
    }
  s.host_tempo_index = table.index_of("host_tempo");
  s.hold_index = table.index_of("hold");
  s.steps_index = table.index_of("steps_per_measure");
  s.tempo_set_by_index = s.steps_set_by_index = false;
  s.reference_note = reference_pitch(i);
  s.hold_stored = s.hold_set_by_index = false;
  s.values.assign(i.controls.size() + 1, 0.0);
  s.values_before.assign(i.controls.size() + 1, 0.0);
  s.values_valid = false;
  // Values set by index start over at the store's.
  s.panel = std::make_unique<PublishedControls>(i.controls);
  s.panel_staged = false;
  const double rate = e.sample_rate > 0.0 ? e.sample_rate : 44100.0;
  const std::size_t pool = std::max(voice_pool_size(i), e.model != nullptr ? e.model->voice_pool : std::size_t{0});
  e.voices.prepare(pool, rate, s.max_frames, e.model != nullptr ? e.model->voice_state : nullptr);
  // The step sequencer's lists hold the longest measure the design's range allows, so no stored value
  // grows them on the audio thread.
  const ControlSpec* steps = i.controls.find("steps_per_measure");
  const double most_steps = steps == nullptr ? 1.0 : std::fmax(std::fmax(steps->max, steps->min), steps->default_value);
  s.clock.steps.reserve(static_cast<std::size_t>(std::clamp<std::uint64_t>(dsp::round_count(most_steps), 256, 65536)));
  s.scratch.assign(s.max_frames, 0.0f);
  s.right.assign(s.max_frames, 0.0f);
  s.right_frames = 0;
  // The modular voices: the design's voice bound, the new voice and the free-running one.
  e.modular_voices.reserve(voice_pool_size(i) + 1);
  s.modular_slots = voice_pool_size(i) + 1;
  s.modular_changes = ~std::uint64_t{0};
  if (e.model != nullptr && e.model->prepare != nullptr) e.model->prepare(e, rate, s.max_frames);
}

namespace {

// The module classifier's report, taken again only after a command reached the store.
void refresh_ageing(Engine& e) {
  EngineSound& s = e.sound;
  const std::uint64_t commands = e.instance.store.command_count + e.instance.store.store.state().changes;
  if (s.report_commands == commands) return;
  s.report = classify_modules(e.instance);
  s.report_commands = commands;
  const AgeingReport& r = s.report;
  s.ageing = VoiceAgeing{static_cast<const AgeingFigures&>(r), &r.control_trims};
  ++s.modular_generation;  // modular voices take the new figures at their next block
}

}  // namespace

void adopt_ageing_report(Engine& e, AgeingReport& report) noexcept {
  EngineSound& s = e.sound;
  std::swap(s.report, report);
  s.ageing = VoiceAgeing{static_cast<const AgeingFigures&>(s.report), &s.report.control_trims};
  ++s.modular_generation;  // modular voices take the new figures at their next block
}

void sync_stored_control_values(Engine& e) noexcept {
  EngineSound& s = e.sound;
  const IrInstance& i = e.instance;
  const StateSnapshot& state = i.store.store.state();
  if (s.values_valid && s.values_changes == state.changes) return;
  const ControlTable& table = i.controls;
  const std::size_t n = table.size();
  if (s.values.size() != n + 1 || s.values_before.size() != n + 1) return;  // never prepared
  const bool had_values = s.values_valid;
  s.values.swap(s.values_before);
  for (std::size_t k = 0; k < n; ++k) s.values[k] = table.bounds(ControlIndex{static_cast<std::uint32_t>(k)}).default_value;
  s.values[n] = 0.0;
  // Stored panel values, then the vintage's trims on the controls' positions.
  auto stored = [&](ControlIndex idx, double v) { s.values[idx.value] = resolve_control_value(table.bounds(idx), v); };
  for (const auto& [key, value] : state.controls) {
    const ControlIndex idx = table.index_of(key);
    if (idx != table.no_control()) stored(idx, value);
  }
  if (state.vintage) {
    for (const auto& [key, trim] : state.vintage->trims) {
      const ControlIndex idx = table.index_of(key);
      if (idx == table.no_control()) continue;
      const ControlBounds& b = table.bounds(idx);
      const auto it = state.controls.find(key);
      double v = it != state.controls.end() ? it->second : b.default_value;
      const double span = b.max - b.min;
      if (std::isfinite(v) && span > 0.0) {
        double p = std::clamp((v - b.min) / span, 0.0, 1.0);
        p = std::clamp(p * trim.scale + trim.offset, 0.0, 1.0);
        v = b.min + span * p;
      }
      stored(idx, v);
    }
  }
  // The hold pedal counts as down only when its key is among the values (stored, or trimmed, which
  // puts it among them); a default alone does not press it.
  s.hold_stored = s.hold_set_by_index || state.controls.contains(kHold) ||
                  (state.vintage && state.vintage->trims.contains(kHold));
  s.values_changes = state.changes;
  s.values_valid = true;
  // The voices read the stored values, except where a value set by index stands: a control the
  // store moved takes the store's value (the newer word); the others keep theirs.
  if (!s.panel) return;
  s.panel->follow(table);
  for (std::size_t k = 0; k < n; ++k) {
    if (had_values && s.values[k] == s.values_before[k]) continue;
    const ControlIndex idx{static_cast<std::uint32_t>(k)};
    s.panel->set(idx, s.values[k]);
    // The store's word is the newer one: the clock reads the store's value again, untrimmed.
    if (idx == s.tempo_index) s.tempo_set_by_index = false;
    if (idx == s.steps_index) s.steps_set_by_index = false;
  }
  s.panel_staged = true;
}

void refresh_engine_controls(Engine& e) {
  refresh_ageing(e);
  if (is_modular_design(e.instance)) ensure_modular_layout(e);
  engine_control_values(e);
}

const double* engine_control_values(Engine& e) noexcept {
  sync_stored_control_values(e);
  EngineSound& s = e.sound;
  if (!s.panel) return s.values.data();
  s.panel->follow(e.instance.controls);  // the engine may have moved since the last call
  if (s.panel_staged) {
    s.panel->publish();
    s.panel_staged = false;
  }
  return s.panel->acquire().data();
}

GenericReads engine_generic_reads(Engine& e) noexcept {
  const double* values = engine_control_values(e);
  e.sound.ageing.trims = &e.sound.report.control_trims;  // the engine may have moved since the last call
  return GenericReads(e.sound.generic, values, e.sound.ageing);
}

}  // namespace vesk::engine
