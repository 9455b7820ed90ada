#include "plugin/dsp_object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/invariant.h"
#include "base/json_writer.h"
#include "base/scalar_math.h"
#include "engine/dsp/dsp_math.h"
#include "host/document/rt_document.h"
#include "host/files/user_methods.h"
#include "plugin/export_documents.h"
#include "plugin/published_params.h"

namespace vesk::plugin {

namespace {

constexpr const char* kSummaryBroken = "fervane/data/engine/summary.json is what the export wrote (checked by a unit test)";

// What the about reply adds to the plug-in's identity: the build the carried documents were exported in.
nlohmann::json about_fields() {
  const auto summary = read_summary(export_summary_text());
  if (!summary) broken_invariant(kSummaryBroken);
  return nlohmann::json{{"build", summary->exported}};
}

}  // namespace

std::unique_ptr<PluginDsp> create_dsp(double rate) {
  host::files::about_provider_install(about_fields);  // the first DSP object's provider stays
  return std::make_unique<PluginDsp>(rate);
}

PluginDsp::PluginDsp(double rate, DspBuild build) : engine_(rate, build.features) {
  // The initial state's controls, in ascending key order, as the "export" participant.
  if (const auto state = read_exported_state(initial_state_text())) {
    for (const auto& [key, value] : state->controls) engine_.apply_initial(key, value);
  }
  const auto list = published_parameters();
  values_ = initial_param_values();
  const auto find = [&](std::string_view key) { return param_index(key); };
  // The first parameter named either way, in the list's order.
  for (std::uint32_t i = 0; i < list.size() && !tempo_param_; ++i) {
    if (list[i].key == "host_tempo" || list[i].key == "tempo") {
      tempo_param_ = i;
      tempo_is_host_ = list[i].key == "host_tempo";
    }
  }
  bool has_sequencer = false;
  for (const Control& c : document_controls()) {
    has_sequencer = has_sequencer || c.stage == "sequencer";
    note_commands_ = note_commands_ || c.name == "seq_load";
  }
  std::optional<std::uint32_t> reference_param;
  if (!list.empty()) {
    if (design_has_no_modules() && has_sequencer) step_param_ = find("seq.step1.pitch");
    run_param_ = find("seq.run");
    reference_param = find("reference_pitch");
  }
  // The one map from a published index to what its value moves, made here once.
  static constexpr std::pair<std::string_view, Role> kServiceRoles[] = {
      {"service.midi", Role::Midi},       {"service.clock", Role::Clock}, {"service.trim", Role::Trim},
      {"service.release", Role::Release}, {"service.age", Role::Age}};
  routes_.resize(list.size());
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    Route& r = routes_[i];
    r.control = engine_.control_index(list[i].key);
    r.step_base = engine_step_base(i);
    for (const auto& [key, role] : kServiceRoles) {
      if (list[i].key == key) r.role = role;
    }
    if (step_param_ && i >= *step_param_) r.role = run_param_ && i == *run_param_ ? Role::Run : Role::Step;
    r.marks_sequence = reference_param && i == *reference_param;
  }
  // Each switch starts from its parameter's default (the first parameter of that key).
  const auto default_of = [&](std::string_view key, double none) {
    const auto i = find(key);
    return i ? list[*i].default_value : none;
  };
  midi_on_ = default_of("service.midi", 1) >= 0.5;
  clock_on_ = default_of("service.clock", 1) >= 0.5;
  release_on_ = default_of("service.release", 1) >= 0.5;
  trim_ = default_of("service.trim", 1);
  has_sequencer_ = engine_.has_sequencer();
  sound_on_ = engine_.feature_on("sound");
  reference_note_ = engine_.reference_pitch();
  if (!read_summary(export_summary_text())) {
    broken_invariant(kSummaryBroken);
  }
  rate_ = rate > 0 ? rate : 44100;
  // Started last, once nothing above can stop the construction. Without a thread the object
  // works on and hands no Sound on.
  material_sender_.emplace(std::move(build.material_request));
  if (!material_sender_->running()) material_sender_.reset();
}

double PluginDsp::control_value(std::uint32_t index) const noexcept {
  return index < routes_.size() ? engine_.control_value(routes_[index].control) : 0.0;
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
  // Disconnections first, then connections, each in port order.
  for (std::uint8_t i = 0; i < 3; ++i) {
    if ((cables_ >> i & 1) && !(next >> i & 1)) engine_.patch(false, i);
  }
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (!(cables_ >> i & 1) && (next >> i & 1)) engine_.patch(true, i);
  }
  cables_ = next;
}

std::size_t PluginDsp::build_steps(std::array<engine::StoredStep, VoiceEngine::kPatternSteps>& steps) const noexcept {
  std::size_t sounding = 0;
  pattern_steps_from_params(values_, *step_param_, 0, reference_note_, steps, sounding);
  return sounding;
}

void PluginDsp::prepare() noexcept {
  std::array<engine::StoredStep, VoiceEngine::kPatternSteps> steps;
  if (step_param_ && has_sequencer_ && build_steps(steps) > 0) {
    engine_.play_pattern(rate_);
    pattern_playing_ = true;
  } else {
    engine_.set_sample_rate(rate_);
    pattern_playing_ = false;
  }
  prepared_ = true;
}

void PluginDsp::sync_sequence() noexcept {
  if (!step_param_) return;
  std::array<engine::StoredStep, VoiceEngine::kPatternSteps> steps;
  const std::size_t sounding = build_steps(steps);
  engine_.sequence_set(steps);
  if (sounding > 0 && prepared_ && !pattern_playing_) {
    prepare();
  } else if (sounding == 0 && prepared_ && pattern_playing_) {
    engine_.reset_voices();
    engine_.set_sample_rate(rate_);
    pattern_playing_ = false;
  }
}

void PluginDsp::apply_param(std::uint32_t i, double v, bool& sequence_changed) noexcept {
  if (i >= values_.size() || std::fabs(v - values_[i]) <= 1e-9) return;
  values_[i] = v;
  const Route& r = routes_[i];
  if (r.marks_sequence) sequence_changed = true;
  switch (r.role) {
    case Role::Panel:
      // A stepped control's published position counts from its minimum.
      engine_.panel_set(i, r.control, std::isnan(r.step_base) ? v : v + r.step_base);
      break;
    case Role::Midi: midi_on_ = v >= 0.5; break;
    case Role::Clock: clock_on_ = v >= 0.5; break;
    case Role::Release: release_on_ = v >= 0.5; break;
    // Both are 0..1 whoever calls: a direct caller's block need not come through the host's sanitising.
    case Role::Trim: trim_ = clamp01(v); break;
    case Role::Age: engine_.vintage_set(clamp01(v) * 50); break;
    case Role::Step: sequence_changed = true; break;
    case Role::Run: break;
  }
}

void PluginDsp::set_segment_clock(const TransportSnapshot& t, std::size_t p) noexcept {
  if (clock_on_ && t.valid) {
    const double tempo = std::fmax(t.tempo, 0.0);
    double position = std::numeric_limits<double>::quiet_NaN();  // not playing
    if (t.playing) {
      bool has_base = true;
      double base = 0;
      if (std::isfinite(t.beat)) {
        base = t.beat;
      } else if (t.sample_rate > 0 && tempo > 0) {
        base = tempo * (static_cast<double>(t.position) / t.sample_rate) / 60.0;
      } else {
        has_base = false;
      }
      if (has_base) position = base + tempo * static_cast<double>(p) / 60.0 / rate_;
    }
    engine_.set_host_clock(tempo, position);
  } else {
    engine_.set_host_clock(0, std::numeric_limits<double>::quiet_NaN());
  }
}

void PluginDsp::apply_event(const BlockMidiEvent& e) noexcept {
  switch (e.kind) {
    case 0: {
      const unsigned velocity = e.value & 0xFFu;
      // A note-on of velocity 0 is a note-off, and note-offs act with MIDI off too: a key struck
      // before MIDI was switched off still ends when a keyboard sends its release this way.
      if (velocity == 0) {
        engine_.note_off(e.data);
        if (note_commands_) engine_.note_command(false, e.data, 0);
        break;
      }
      if (!midi_on_) break;
      engine_.set_note_velocity(velocity / 127.0);
      engine_.note_on(velocity > 100, e.data, rate_);
      // A design whose sequencer loads played notes ("seq_load") records them as commands.
      if (note_commands_) engine_.note_command(true, e.data, velocity / 127.0);
      break;
    }
    case 1:
      engine_.note_off(e.data);
      if (note_commands_) engine_.note_command(false, e.data, 0);
      break;
    case 2:
      engine_.all_notes_off();
      if (note_commands_) engine_.note_commands_all_off();
      break;
    default: break;
  }
}

void PluginDsp::hand_on_sound() noexcept {
  if (!pending_sound_) return;
  // Full: the older document still waits, this one stays for a later block. Closed or no thread:
  // nobody will take it.
  using Sent = engine::vesk58::MaterialRequestSender::Sent;
  if (!material_sender_ || material_sender_->try_send(pending_sound_) == Sent::Closed) pending_sound_.reset();
}

void PluginDsp::process(const HostRecord& host, const DirectBlock& block) noexcept {
  // The newest Sound replaces one still waiting for the material thread. Without the "sound"
  // feature (this product's build) a carried Sound is left alone and nothing is ever pending.
  // Dropping a handle here never frees a Sound: the document still holds each one it queued.
  if (host.sound && sound_on_) unloaded_sound_ = host.sound;
  // Loaded when the journal thread is not refreshing the voice; else offered again next block.
  if (unloaded_sound_ && engine_.load_sound(write_compact(*unloaded_sound_))) pending_sound_ = std::move(unloaded_sound_);
  hand_on_sound();
  if (host.has_snapshot) handle_message(host.cable_flags);

  // Parameters that moved by more than 1e-9: the host's points of this block, then what the
  // document changed since the last block (a page, a preset, undo, a restored state).
  bool sequence_changed = false;
  for (std::size_t k = 0; k < block.param_count; ++k)
    apply_param(block.params[k].index, block.params[k].value, sequence_changed);
  if (host.values != nullptr) {
    host::RtValues& document = *host.values;
    for (std::size_t w = 0; w < document.change_words(); ++w) {
      std::uint64_t marked = document.take_changed(w);
      if (scan_all_) marked = ~std::uint64_t{0};
      for (; marked != 0; marked &= marked - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(marked));
        if (i >= document.size()) break;
        apply_param(static_cast<std::uint32_t>(i), document.rt_param_value_at(i), sequence_changed);
      }
    }
    scan_all_ = false;
  }
  if (sequence_changed) {
    // Twice: the second sync meets the pattern state the first one left (a pattern started or
    // stopped by it) and sends the steps again from there.
    sync_sequence();
    sync_sequence();
  }

  // Host clock and pattern.
  const TransportSnapshot& t = block.transport;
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

  // The host tempo parameter follows the host's tempo.
  if (clock_on_ && tempo_param_ && t.tempo > 0 && t.valid && (prepared_ || tempo_is_host_) &&
      std::fabs(t.tempo - last_host_tempo_) > 1e-6) {
    last_host_tempo_ = t.tempo;
    const std::uint32_t i = *tempo_param_;
    engine_.panel_set(i, routes_[i].control, param_sanitize(published_parameters()[i], t.tempo));
  }

  // Render in segments between events. A 0-frame block still applies its events, so that no
  // note-off is ever lost.
  const std::size_t frames = block.frames;
  float peak = 0;
  std::size_t next = 0;
  if (frames == 0) {
    for (; next < block.event_count; ++next) apply_event(block.events[next]);
  }
  // Events that act on nothing (controllers, bends, pressure: the voice reads none of them) end no
  // segment: the render is the same bits in one piece (it runs on its own grid), without the fixed
  // cost of a render call for each of a dense stream of them.
  const auto skip_inert = [&] {
    while (next < block.event_count && block.events[next].kind > 2) ++next;
  };
  std::size_t p = 0;
  while (p < frames) {
    skip_inert();
    const std::size_t e = next < block.event_count
                              ? (block.events[next].offset < frames ? block.events[next].offset : frames)
                              : frames;
    if (e > p) {
      set_segment_clock(t, p);
      float* left = block.out_left + p;
      float* right = block.out_right + p;
      engine_.render(left, right, e - p);
      // A trim of exactly 1 leaves every sample as it is: the usual case costs no pass.
      if (trim_ != 1.0) {
        for (std::size_t k = 0; k < e - p; ++k) left[k] = static_cast<float>(left[k] * trim_);
        // A host may give both channels one buffer: it is trimmed once.
        if (right != left)
          for (std::size_t k = 0; k < e - p; ++k) right[k] = static_cast<float>(right[k] * trim_);
      }
      const float segment =
          std::max(engine::dsp::peak_magnitude(left, e - p), engine::dsp::peak_magnitude(right, e - p));
      if (segment > peak) peak = segment;
    }
    while (next < block.event_count &&
           (block.events[next].offset < frames ? block.events[next].offset : frames) <= e) {
      apply_event(block.events[next++]);
      skip_inert();
    }
    p = e;
  }

  // Reports: levels, voices and scope every block, the step and the prepared flag every fourth.
  ++block_count_;
  if (host.sink != nullptr) {
    host.sink->report_levels(0.0f, peak);
    host.sink->report_value(engine_.voices_active());
    host.sink->write(block.out_left, frames);
    if (block_count_ % 4 == 0) {
      last_step_ = engine_.sequencer_step();
      host.sink->report_step(static_cast<std::uint32_t>(last_step_));
      host.sink->report_flag(prepared_ ? 1 : 0);
    }
  }
}

}  // namespace vesk::plugin
