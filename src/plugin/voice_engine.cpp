#include "plugin/voice_engine.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/control_values.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

constexpr std::string_view kOutputPort = "vesk58:out";
constexpr std::string_view kInputPorts[3] = {"vesk58:note", "vesk58:voct", "vesk58:gate"};

void apply(engine::Engine& e, std::string_view type, nlohmann::json payload, const state::Participant& who) {
  engine::CommandRequest request;
  request.type = std::string(type);
  request.payload = std::move(payload);
  request.participant = who;
  // A refusal (a control the build switched off) leaves the voices as the sets left them.
  (void)engine::apply_command(e.instance, std::move(request));
}

}  // namespace

VoiceEngine::VoiceEngine(double rate) {
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  lost_params_.assign((published_parameters().size() + 63) / 64, 0);
  Result<engine::Engine> built = engine::engine_from_embedded_documents();
  if (!built) return;  // the carried documents are checked by the engine's tests; silence otherwise
  engine_ = std::make_unique<engine::Engine>(std::move(*built));
  engine::Engine& e = *engine_;
  // The voice's buffers and effect chain at the DSP object's rate, sized here where allocating is
  // fine; the engine's clock waits for the DSP object's prepare, as its block process asks.
  e.sample_rate = rate_;
  engine::prepare_engine_sound(e);
  // The store's values and the ageing report (which allocates) are taken off the audio thread.
  engine::refresh_engine_controls(e);
}

VoiceEngine::~VoiceEngine() = default;

engine::ControlIndex VoiceEngine::control_index(std::string_view key) const noexcept {
  return engine_ ? engine::engine_control_index(*engine_, key) : engine::ControlIndex{};
}

void VoiceEngine::apply_initial(std::string_view key, double value) {
  if (!engine_) return;
  apply(*engine_, "panel.set", nlohmann::json{{"key", key}, {"value", value}},
        state::Participant{state::ParticipantKind::User, "export"});
  engine::refresh_engine_controls(*engine_);  // the store moved: its values and report, taken here
}

void VoiceEngine::set_sample_rate(double rate) noexcept {
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  // For this design the engine's rate entry only restarts its clock (no voice is built there).
  if (engine_) engine::set_sample_rate(*engine_, rate_);
}

void VoiceEngine::hand_over(JournalEntry entry) noexcept {
  waiting_.store(true, std::memory_order_release);
  if (journal_.try_push(entry)) return;
  ++overflows_;
  switch (entry.type) {
    case Change::PanelSet:
      if (entry.index / 64 < lost_params_.size()) lost_params_[entry.index / 64] |= std::uint64_t{1} << (entry.index % 64);
      break;
    case Change::VintageSet: lost_vintage_ = true; break;
    case Change::PatchConnect:
    case Change::PatchDisconnect: lost_cables_ = true; break;
    case Change::SequenceSet: lost_sequence_ = true; break;
  }
}

void VoiceEngine::panel_set(std::uint32_t param, engine::ControlIndex control, double value) noexcept {
  // A published parameter without an engine control sets nothing and records nothing.
  if (!engine_ || control == engine_->instance.controls.no_control()) return;
  engine::engine_control_set(*engine_, control, value);
  hand_over({Change::PanelSet, param, value});
}

void VoiceEngine::vintage_set(double years) noexcept {
  years_ = years;
  hand_over({Change::VintageSet, 0, years});
}

void VoiceEngine::patch(bool connect, std::uint8_t input) noexcept {
  if (input >= 3) return;
  cables_ = static_cast<std::uint8_t>(connect ? cables_ | (1u << input) : cables_ & ~(1u << input));
  hand_over({connect ? Change::PatchConnect : Change::PatchDisconnect, input, 0});
}

void VoiceEngine::sequence_set(const std::array<PatternStep, kPatternSteps>& steps) noexcept {
  steps_ = steps;
  hand_over({Change::SequenceSet, 0, 0});
}

void VoiceEngine::journal_drain() {
  if (!engine_) return;
  engine::Engine& e = *engine_;
  const auto params = published_parameters();
  const state::Participant host = engine::host_participant();
  const auto panel_set = [&](std::uint32_t i, double value) {
    if (i < params.size()) apply(e, "panel.set", nlohmann::json{{"key", params[i].key}, {"value", value}}, host);
  };
  const auto patch_command = [&](bool connect, std::uint32_t input) {
    apply(e, connect ? "patch.connect" : "patch.disconnect",
          nlohmann::json{{"from", kOutputPort}, {"to", kInputPorts[input % 3]}}, host);
  };
  const auto sequence_command = [&] {
    nlohmann::json steps = nlohmann::json::array();
    for (const PatternStep& s : steps_)
      steps.push_back({{"note", s.note}, {"accent", s.accent}, {"slide", s.slide}, {"value", s.value}});
    apply(e, "sequence.set", nlohmann::json{{"steps", std::move(steps)}}, host);
  };
  waiting_.store(false, std::memory_order_release);
  // The values the voices read now for what a full queue lost, before the queued commands move the
  // store (whose values the voices take over at their next read).
  std::vector<std::pair<std::uint32_t, double>> newest;
  for (std::size_t w = 0; w < lost_params_.size(); ++w) {
    for (std::uint64_t bits = lost_params_[w]; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      if (i < params.size()) newest.emplace_back(i, control_value(control_index(params[i].key)));
    }
    lost_params_[w] = 0;
  }
  bool moved = !newest.empty();
  JournalEntry entry;
  while (journal_.try_pop(entry)) {
    moved = true;
    switch (entry.type) {
      case Change::PanelSet: panel_set(entry.index, entry.value); break;
      case Change::VintageSet: apply(e, "vintage.set", nlohmann::json{{"years", entry.value}}, host); break;
      case Change::PatchConnect: patch_command(true, entry.index); break;
      case Change::PatchDisconnect: patch_command(false, entry.index); break;
      case Change::SequenceSet: sequence_command(); break;
    }
  }
  // Changes a full queue lost: the newest value of each, so the store ends where the voices are.
  for (const auto& [i, value] : newest) panel_set(i, value);
  if (lost_vintage_) apply(e, "vintage.set", nlohmann::json{{"years", years_}}, host);
  if (lost_cables_) {
    for (std::uint32_t i = 0; i < 3; ++i) patch_command((cables_ >> i & 1u) != 0, i);
  }
  if (lost_sequence_) sequence_command();
  moved = moved || lost_vintage_ || lost_cables_ || lost_sequence_;
  lost_vintage_ = lost_cables_ = lost_sequence_ = false;
  // The store moved: its values and the ageing report are taken here, where allocating is fine.
  if (moved) engine::refresh_engine_controls(e);
}

double VoiceEngine::control_value(engine::ControlIndex control) const noexcept {
  return engine_ ? engine::engine_control_read(*engine_, control) : 0.0;
}

void VoiceEngine::set_note_velocity(double velocity) noexcept {
  if (engine_) engine::set_note_velocity(*engine_, velocity);
}

void VoiceEngine::note_on(bool accent, double note, double rate) noexcept {
  if (std::isfinite(rate) && rate > 0) rate_ = rate;
  if (engine_) engine::note_on_entry(*engine_, accent, note, rate_);
}

void VoiceEngine::note_off(double note) noexcept {
  if (engine_) engine::note_off(*engine_, note);
}

void VoiceEngine::all_notes_off() noexcept {
  if (engine_) engine::all_notes_off(*engine_);
}

void VoiceEngine::reset_voices() noexcept {
  if (engine_) engine::reset_voices_entry(*engine_);
}

bool VoiceEngine::has_sequencer() const { return engine_ && engine::has_sequencer(*engine_); }

double VoiceEngine::reference_pitch() const noexcept {
  return engine_ ? engine::engine_reference_pitch(*engine_) : 69.0;
}

void VoiceEngine::play_pattern(double rate) {
  if (std::isfinite(rate) && rate > 0) rate_ = rate;
  if (engine_) (void)engine::play_pattern(*engine_, rate_);  // its status text is not needed
}

void VoiceEngine::set_host_clock(double tempo, double position) noexcept {
  if (!engine_) return;
  if (tempo > 0) {
    engine_->host_transport = engine::HostTransport{tempo, position >= 0, position >= 0 ? position : 0.0};
  } else {
    engine_->host_transport.reset();  // the engine's own clock
  }
}

void VoiceEngine::render(float* left, float* right, std::size_t n) noexcept {
  if (!engine_) {
    std::fill_n(left, n, 0.0f);
    std::fill_n(right, n, 0.0f);
    return;
  }
  engine::render_block(*engine_, std::span<float>(left, n), std::span<float>(right, n));
}

std::uint32_t VoiceEngine::voices_active() const noexcept {
  if (!engine_) return 0;
  return static_cast<std::uint32_t>(engine::voices_active(*engine_));
}

}  // namespace vesk::plugin
