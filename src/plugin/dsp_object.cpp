#include "plugin/dsp_object.h"

#include <cmath>
#include <cstdlib>

#include "base/invariant.h"
#include "plugin/export_documents.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

constexpr std::string_view kInputPorts[3] = {"vesk58:note", "vesk58:voct", "vesk58:gate"};
// Stands for a key outside the published list: the command is recorded and reaches no control.
constexpr std::uint32_t kNoParam = ~std::uint32_t{0};

}  // namespace

std::unique_ptr<PluginDsp> create_dsp(double rate) { return std::make_unique<PluginDsp>(rate); }

PluginDsp::PluginDsp(double rate) : engine_(rate) {
  // The initial state's controls, in ascending key order, as the "export" participant.
  const auto state = read_exported_state(initial_state_text());
  if (state) {
    for (const auto& [key, value] : state->controls) {
      const auto index = param_index(key);
      // Keys live as long as the process in the published list; others are not engine controls here.
      if (index) engine_.panel_set_param(*index, published_parameters()[*index].key, value, true);
      else engine_.panel_set_param(kNoParam, "?", value, true);
    }
  }
  engine_.journal_sets();  // the initial state as the export participant's commands
  const auto list = published_parameters();
  values_ = initial_param_values();
  tempo_param_ = param_index("host_tempo");
  if (!tempo_param_) tempo_param_ = param_index("tempo");
  midi_param_ = param_index("service.midi");
  clock_param_ = param_index("service.clock");
  trim_param_ = param_index("service.trim");
  release_param_ = param_index("service.release");
  age_param_ = param_index("service.age");
  midi_on_ = midi_param_ ? list[*midi_param_].default_value >= 0.5 : true;
  clock_on_ = clock_param_ ? list[*clock_param_].default_value >= 0.5 : true;
  release_on_ = release_param_ ? list[*release_param_].default_value >= 0.5 : true;
  trim_ = trim_param_ ? list[*trim_param_].default_value : 1.0;
  bool has_sequencer = false;
  for (const Control& c : document_controls()) has_sequencer = has_sequencer || c.stage == "sequencer";
  if (!list.empty()) {
    if (design_has_no_modules() && has_sequencer) step_param_ = param_index("seq.step1.pitch");
    run_param_ = param_index("seq.run");
    reference_param_ = param_index("reference_pitch");
  }
  if (!read_summary(export_summary_text())) {
    broken_invariant("fervane/data/engine/summary.json is what the export wrote (checked by a unit test)");
  }
  rate_ = rate > 0 ? rate : 44100;
}

void PluginDsp::set_sample_rate(double rate) noexcept {
  if (!(rate > 0) || std::fabs(rate - rate_) <= 1e-9) return;
  rate_ = rate;
  if (prepared_) prepare();
}

void PluginDsp::reset() noexcept { engine_.all_notes_off(); }

void PluginDsp::handle_message(const std::uint32_t (&cable_flags)[3]) noexcept {
  std::uint8_t next = 0;
  for (int i = 0; i < 3; ++i) next |= static_cast<std::uint8_t>((cable_flags[i] & 1u) << i);
  apply_cables(next);
}

void PluginDsp::apply_cables(std::uint8_t next) noexcept {
  for (int i = 0; i < 3; ++i) {
    if ((cables_ >> i & 1) && !(next >> i & 1)) engine_.patch(false, kInputPorts[i]);
  }
  for (int i = 0; i < 3; ++i) {
    if (!(cables_ >> i & 1) && (next >> i & 1)) engine_.patch(true, kInputPorts[i]);
  }
  cables_ = next;
}

void PluginDsp::prepare() noexcept {
  // Without step parameters (this design has none) the pattern is never started.
  engine_.set_sample_rate(rate_);
  pattern_playing_ = false;
  prepared_ = true;
}

void PluginDsp::sync_sequence() noexcept {
  if (!step_param_) return;
  // A design with step parameters would send its 16 steps here; this one publishes none.
}

void PluginDsp::panel_set_param(std::uint32_t index, double published) noexcept {
  engine_.panel_set_param(index, published_parameters()[index].key, param_to_engine_value(index, published));
}

void PluginDsp::set_segment_clock(const Transport& t, std::size_t p) noexcept {
  if (clock_on_ && t.valid) {
    const double tempo = std::fmax(t.tempo, 0.0);
    double position = -1;
    if (t.playing) {
      bool has_base = true;
      double base = 0;
      if (std::isfinite(t.beat)) {
        base = t.beat;
      } else if (t.rate > 0 && tempo > 0) {
        base = tempo * (static_cast<double>(t.sample_pos) / t.rate) / 60.0;
      } else {
        has_base = false;
      }
      if (has_base) position = base + tempo * static_cast<double>(p) / 60.0 / rate_;
    }
    engine_.set_host_clock(tempo, position);
  } else {
    engine_.set_host_clock(0, -1);
  }
}

void PluginDsp::apply_event(const BlockMidiEvent& e) noexcept {
  switch (e.kind) {
    case 0: {
      const unsigned velocity = e.value & 0xFFu;
      if (velocity == 0) {
        engine_.note_off(e.data);
        break;
      }
      if (!midi_on_) break;
      engine_.set_note_velocity(velocity / 127.0);
      engine_.note_on(velocity > 100, e.data, rate_);
      break;  // no "seq_load" control: played notes send no note commands
    }
    case 1: engine_.note_off(e.data); break;
    case 2: engine_.all_notes_off(); break;
    default: break;
  }
}

void PluginDsp::process(const HostRecord& host, const DirectBlock& block) noexcept {
  const auto list = published_parameters();
  // 1, 2: the Sound is switched off in this build (no "sound" feature): nothing to load or hand on.
  // 3. Cables.
  if (host.has_snapshot) handle_message(host.cable_flags);

  // 4. Parameters that moved by more than 1e-9.
  bool sequence_changed = false;
  for (std::uint32_t i = 0; i < values_.size(); ++i) {
    const double v = host.sink != nullptr ? host.sink->param(list[i].id) : 0.0;
    if (std::fabs(v - values_[i]) <= 1e-9) continue;
    values_[i] = v;
    if (step_param_ && i >= *step_param_) {
      if (!sequence_changed && !(run_param_ && i == *run_param_)) sequence_changed = true;
      continue;
    }
    if (reference_param_ && i == *reference_param_) sequence_changed = true;
    if (midi_param_ && i == *midi_param_) midi_on_ = v >= 0.5;
    else if (clock_param_ && i == *clock_param_) clock_on_ = v >= 0.5;
    else if (release_param_ && i == *release_param_) release_on_ = v >= 0.5;
    else if (trim_param_ && i == *trim_param_) trim_ = v < 0 ? 0 : v > 1 ? 1 : v;
    else if (age_param_ && i == *age_param_) engine_.vintage_set((v < 0 ? 0 : v > 1 ? 1 : v) * 50);
    else panel_set_param(i, v);
  }
  // 5.
  if (sequence_changed) {
    sync_sequence();
    sync_sequence();
  }

  // 6. Host clock and pattern.
  const Transport& t = block.transport;
  const int run = run_param_ ? static_cast<int>(values_[*run_param_]) : 1;
  const bool clock_sync = clock_on_ && t.valid && t.playing;
  const bool start = (run == 1 && clock_sync) || run == 2;
  if ((start && !prepared_) || (clock_sync && !was_clock_sync_ && prepared_)) {
    prepare();
  } else if (!start && prepared_) {
    engine_.reset_voices();
    pattern_playing_ = false;
    prepared_ = false;
    if (was_clock_sync_ && release_on_) engine_.all_notes_off();
  }
  was_clock_sync_ = clock_sync;

  // 7. Host tempo parameter.
  if (clock_on_ && tempo_param_ && t.tempo > 0 && t.valid &&
      (prepared_ || list[*tempo_param_].key == "host_tempo") && std::fabs(t.tempo - last_host_tempo_) > 1e-6) {
    last_host_tempo_ = t.tempo;
    engine_.panel_set_param(*tempo_param_, list[*tempo_param_].key, param_sanitize(list[*tempo_param_], t.tempo));
  }

  // 8. Render in segments between events. A 0-frame block still applies its events, so that no
  // note-off is ever lost.
  const std::size_t frames = block.frames;
  float peak = 0;
  std::size_t next = 0;
  if (frames == 0) {
    for (; next < block.event_count; ++next) apply_event(block.events[next]);
  }
  std::size_t p = 0;
  while (p < frames) {
    const std::size_t e = next < block.event_count
                              ? (block.events[next].offset < frames ? block.events[next].offset : frames)
                              : frames;
    if (e > p) {
      set_segment_clock(t, p);
      float* left = block.out_left + p;
      float* right = block.out_right + p;
      engine_.render(left, right, e - p);
      for (std::size_t k = 0; k < e - p; ++k) {
        left[k] = static_cast<float>(left[k] * trim_);
        right[k] = static_cast<float>(right[k] * trim_);
        const float a = std::fabs(left[k]);
        const float b = std::fabs(right[k]);
        if (a > peak) peak = a;
        if (b > peak) peak = b;
      }
    }
    while (next < block.event_count &&
           (block.events[next].offset < frames ? block.events[next].offset : frames) <= e) {
      apply_event(block.events[next++]);
    }
    p = e;
  }

  // 9 to 11.
  ++block_count_;
  if (host.sink != nullptr) {
    host.sink->report_levels(0.0f, peak);
    host.sink->report_value(engine_.voices_active());
    host.sink->write(block.out_left, frames);
    if (block_count_ % 4 == 0) {
      last_step_ = -1;  // no sequencer in this design
      host.sink->report_step(static_cast<std::uint32_t>(last_step_));
      host.sink->report_flag(prepared_ ? 1 : 0);
    }
  }
}

}  // namespace vesk::plugin
