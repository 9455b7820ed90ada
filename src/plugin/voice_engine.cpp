#include "plugin/voice_engine.h"

#include <cmath>
#include <limits>
#include <vector>

#include "engine/controls/vesk58_controls.h"
#include "engine/voices/vesk58/vesk58_voice.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

namespace v58 = vesk::engine::vesk58;

// The product's build features: "voice_modes" and "arp".
constexpr std::uint32_t kProductFeatures = (1u << 6) | (1u << 8);
// Blocks are rendered in pieces of at most this many frames.
constexpr std::size_t kPreparedFrames = 512;

struct Table {
  engine::ControlTable controls;
  std::vector<std::string_view> switched_off;
  std::vector<std::int32_t> published_control;  // control index of each published parameter, or -1
};

const Table& table() {
  static const Table* t = [] {
    std::vector<engine::ControlSpec> controls;
    engine::vesk58_controls(controls, kProductFeatures);
    auto* out = new Table{engine::ControlTable(std::move(controls)), {}, {}};  // lives for the process
    for (const auto& [key, feature] : engine::vesk58_control_pages(engine::vesk58_gate_table(), kProductFeatures)) {
      out->switched_off.push_back(key);
    }
    for (const ParamSpec& p : published_parameters()) {
      out->published_control.push_back(v58::Vesk58Panel::index_of(out->controls, p.key));
    }
    return out;
  }();
  return *t;
}

}  // namespace

struct VoiceEngine::Voice {
  v58::Vesk58Slot slot;
  std::vector<double> values;  // dense control values; NaN is "not set"
  double next_velocity = 1.0;
};

VoiceEngine::VoiceEngine(double rate) : voice_(std::make_unique<Voice>()) {
  const Table& t = table();
  voice_->slot = v58::vesk58_slot_new(t.controls, t.switched_off);
  voice_->values.assign(t.controls.size(), std::numeric_limits<double>::quiet_NaN());
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  v58::vesk58_prepare(*voice_->slot.state, rate_, kPreparedFrames);
}

VoiceEngine::~VoiceEngine() = default;

void VoiceEngine::record(CommandType type, std::string_view key, double value, bool from_export) noexcept {
  commands_[command_count_ % kCommandRing] = CommandRecord{type, key, value, from_export};
  ++command_count_;
}

const CommandRecord& VoiceEngine::command(std::size_t newest_index) const noexcept {
  return commands_[(command_count_ - 1 - newest_index) % kCommandRing];
}

void VoiceEngine::set_sample_rate(double rate) noexcept {
  // The voice takes its rate with every note start; its effect chain stays at the prepared rate,
  // which is the DSP object's (a new rate comes with a new DSP object from setupProcessing).
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
}

void VoiceEngine::set_control(std::int32_t control, double value) noexcept {
  if (control >= 0 && std::isfinite(value)) voice_->values[static_cast<std::size_t>(control)] = value;
}

void VoiceEngine::panel_set(std::string_view key, double value, bool from_export) noexcept {
  record(CommandType::PanelSet, key, value, from_export);
  const Table& t = table();
  const auto params = published_parameters();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].key == key) {
      set_control(t.published_control[i], value);
      return;
    }
  }
}

void VoiceEngine::panel_set_param(std::uint32_t index, std::string_view key, double value) noexcept {
  record(CommandType::PanelSet, key, value);
  const Table& t = table();
  if (index < t.published_control.size()) set_control(t.published_control[index], value);
}

void VoiceEngine::vintage_set(double years) noexcept {
  record(CommandType::VintageSet, "years", years);
  years_ = years;
}

void VoiceEngine::patch(bool connect, std::string_view port) noexcept {
  record(connect ? CommandType::PatchConnect : CommandType::PatchDisconnect, port, 0);
}

void VoiceEngine::set_note_velocity(double velocity) noexcept {
  voice_->next_velocity = std::isfinite(velocity) ? std::fmin(std::fmax(velocity, 0.0), 1.0) : 1.0;
}

void VoiceEngine::note_on(bool /*accent*/, double note, double rate) noexcept {
  if (std::isfinite(rate) && rate > 0) rate_ = rate;
  voice_->slot.state->next_velocity = voice_->next_velocity;
  v58::vesk58_refresh(*voice_->slot.state, voice_->slot.panel, voice_->values, note, rate_);
}

void VoiceEngine::note_off(double note) noexcept {
  v58::vesk58_apply_controls(*voice_->slot.state, voice_->slot.panel, voice_->values, note);
}

void VoiceEngine::all_notes_off() noexcept { v58::vesk58_reset(*voice_->slot.state); }

void VoiceEngine::reset_voices() noexcept {
  v58::vesk58_reset(*voice_->slot.state);
  voice_->slot.state->voice_count = 0;
}

void VoiceEngine::set_host_clock(double tempo, double position) noexcept {
  engine::vesk58::Vesk58State& s = *voice_->slot.state;
  s.tempo_bpm = tempo > 0 ? tempo : 120.0;
  s.beat_position = position >= 0 ? position : std::numeric_limits<double>::quiet_NaN();
  s.transport_playing = position >= 0 ? 1 : 0;
}

void VoiceEngine::render(float* left, float* right, std::size_t n) noexcept {
  v58::vesk58_render_block(*voice_->slot.state, voice_->slot.panel, voice_->values, n, left, right);
}

std::uint32_t VoiceEngine::voices_active() const noexcept {
  return static_cast<std::uint32_t>(v58::vesk58_voices_active(*voice_->slot.state));
}

}  // namespace vesk::plugin
