#include "plugin/voice_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/control_values.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "plugin/published_params.h"

namespace vesk::plugin {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
}  // namespace

VoiceEngine::VoiceEngine(double rate) : unjournaled_years_(kNone) {
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  unjournaled_.assign(published_parameters().size(), kNone);
  unjournaled_export_.assign(published_parameters().size(), 0);
  Result<engine::Engine> built = engine::engine_from_embedded_documents();
  if (!built) return;  // the carried documents are checked by the engine's tests; silence otherwise
  engine_ = std::make_unique<engine::Engine>(std::move(*built));
  engine::Engine& e = *engine_;
  // The voice's buffers and effect chain at the DSP object's rate, sized here where allocating is
  // fine; the engine's clock waits for the DSP object's prepare, as its block process asks.
  e.sample_rate = rate_;
  engine::prepare_engine_sound(e);
  // The first read resolves the store's values and the ageing report (which allocates) off the
  // audio thread.
  engine::engine_control_values(e);
  for (const ParamSpec& p : published_parameters()) published_control_.push_back(engine::engine_control_index(e, p.key));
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
  rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100;
  // For this design the engine's rate entry only restarts its clock (no voice is built there).
  if (engine_) engine::set_sample_rate(*engine_, rate_);
}

void VoiceEngine::set_control(engine::ControlIndex control, double value) noexcept {
  // A value that is not finite leaves the control as it was.
  if (engine_ && std::isfinite(value)) engine::engine_control_set(*engine_, control, value);
}

void VoiceEngine::panel_set_param(std::uint32_t index, std::string_view key, double value, bool from_export) noexcept {
  record(CommandType::PanelSet, key, value, from_export);
  if (index >= published_control_.size()) return;
  set_control(published_control_[index], value);
  if (std::isfinite(value)) {
    unjournaled_[index] = value;
    unjournaled_export_[index] = from_export ? 1 : 0;
  }
}

void VoiceEngine::journal_sets() {
  if (!engine_) return;
  engine::Engine& e = *engine_;
  const auto params = published_parameters();
  const state::Participant host = engine::host_participant();
  const state::Participant exporter{state::ParticipantKind::User, "export"};
  for (std::size_t i = 0; i < unjournaled_.size(); ++i) {
    if (std::isnan(unjournaled_[i])) continue;
    if (published_control_[i] != e.instance.controls.no_control()) {
      engine::CommandRequest request;
      request.type = "panel.set";
      request.payload = nlohmann::json{{"key", params[i].key}, {"value", unjournaled_[i]}};
      request.participant = unjournaled_export_[i] ? exporter : host;
      // A refusal (a control the build switched off) leaves the voices as the set left them.
      (void)engine::apply_command(e.instance, std::move(request));
    }
    unjournaled_[i] = kNone;
  }
  if (!std::isnan(unjournaled_years_)) {
    engine::CommandRequest request;
    request.type = "vintage.set";
    request.payload = nlohmann::json{{"years", unjournaled_years_}};
    request.participant = host;
    (void)engine::apply_command(e.instance, std::move(request));
    unjournaled_years_ = kNone;
  }
  // The store moved: its values and the ageing report are taken here, where allocating is fine.
  engine::engine_control_values(e);
}

double VoiceEngine::control_value(std::uint32_t index) const noexcept {
  if (!engine_ || index >= published_control_.size()) return 0.0;
  return engine::engine_control_read(*engine_, published_control_[index]);
}

void VoiceEngine::vintage_set(double years) noexcept {
  record(CommandType::VintageSet, "years", years);
  years_ = years;
  if (std::isfinite(years)) unjournaled_years_ = years;
}

void VoiceEngine::patch(bool connect, std::string_view port) noexcept {
  record(connect ? CommandType::PatchConnect : CommandType::PatchDisconnect, port, 0);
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
  engine::Engine& e = *engine_;
  const std::size_t piece = std::max<std::size_t>(e.sound.max_frames, 1);
  for (std::size_t done = 0; done < n;) {
    const std::size_t len = std::min(piece, n - done);
    engine::render_block(e, std::span<float>(left + done, len));
    const std::span<const float> r = engine::take_right_channel(e);
    const std::size_t kept = std::min(len, r.size());
    std::copy_n(r.data(), kept, right + done);
    std::fill(right + done + kept, right + done + len, 0.0f);
    done += len;
  }
}

std::uint32_t VoiceEngine::voices_active() const noexcept {
  if (!engine_ || !engine_->vesk58.state) return 0;
  return static_cast<std::uint32_t>(engine::vesk58::vesk58_voices_active(*engine_->vesk58.state));
}

}  // namespace vesk::plugin
