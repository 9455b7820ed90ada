#include "engine/voices/gorrin/gorrin_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/generic/generic_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

// The keys remembered while they are down.
constexpr std::size_t kMostHeldKeys = 128;

struct GorrinSlot final : ModelSlot {
  VoiceRecord voice;               ///< its buffers and Gorrin state made when the engine is prepared
  bool has_voice = false;          ///< the first key made the voice
  double rate = 0.0;               ///< the rate of the last key that gave a valid one
  std::vector<double> held;        ///< keys down, in the order struck, each once
  GorrinKeys keys;
  std::optional<GorrinControlSurface> surface;  ///< the pitch constants, taken when the engine is built
};

GorrinSlot& slot(Engine& e) noexcept { return model_slot<GorrinSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<GorrinSlot>();
  s->keys = gorrin_keys(e.instance);
  s->held.reserve(kMostHeldKeys);
  return s;
}

void prepare(Engine& e, double, std::size_t) {
  GorrinSlot& s = slot(e);
  if (!s.surface) s.surface = gorrin_control_surface(e.instance);
  if (!s.voice.model_state) s.voice.model_state = std::make_unique<GorrinVoiceState>();
  s.voice.chorus.buffer.reserve(voice_delay_line_size(192000.0));
}

GorrinVoiceState& voice_state(GorrinSlot& s) noexcept { return static_cast<GorrinVoiceState&>(*s.voice.model_state); }

// The key's pitch into the voice, without a new strike.
void move_to(Engine& e, GorrinSlot& s, const double* values, double key) noexcept {
  VoiceRecord& v = s.voice;
  v.note = key;
  v.target_hz = v.current_hz = gorrin_pitch(s.keys, voice_state(s).surface, values, key) *
                               std::exp2(e.sound.ageing.pitch_offset_cents / 1200.0);
  v.gliding = false;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  GorrinSlot& s = slot(e);
  if (!s.voice.model_state) return;  // never prepared
  const double* values = engine_control_values(e);
  if (rate > 0.0 && std::isfinite(rate)) {
    s.rate = rate;
    if (s.has_voice && std::fabs(s.voice.sample_rate - rate) > 0.5) s.has_voice = false;
  }
  VoiceRecord& v = s.voice;
  if (!s.has_voice) {
    reset_generic_voice(v, engine_generic_reads(e), note, s.rate > 0.0 ? s.rate : 44100.0);
    v.held = false;
    v.envelope = Envelope{};
    voice_state(s).surface = s.surface.value_or(GorrinControlSurface{-1.0, 0.0, 1.0, 2.0, -1.0, 0.0, 1.0});
    s.has_voice = true;
  }
  const bool key_was_held = !s.held.empty();
  s.held.erase(std::remove(s.held.begin(), s.held.end(), note), s.held.end());
  if (s.held.size() == s.held.capacity()) s.held.erase(s.held.begin());
  s.held.push_back(note);
  // GATE strikes when no key was down, G+T at every key, LFO never (the voice's LFO strikes it).
  const std::uint64_t trigger = read_position(values, s.keys.env_trigger, 0.0, 2.0);
  const bool strike = trigger == 1 || (trigger == 0 && !key_was_held);
  move_to(e, s, values, note);
  v.held = true;
  if (strike) v.envelope = gorrin_read_adsr(s.keys, values, e.sound.ageing.decay_time_scale, v.sample_rate);
}

void note_off(Engine& e, double note) noexcept {
  GorrinSlot& s = slot(e);
  const auto it = std::find(s.held.begin(), s.held.end(), note);
  if (it == s.held.end()) return;
  s.held.erase(it);
  if (!s.has_voice) return;
  // The voice returns to the key still held, or lets go.
  if (s.held.empty()) release_generic_voice(s.voice);
  else move_to(e, s, engine_control_values(e), s.held.back());
}

void all_notes_off(Engine& e) noexcept {
  GorrinSlot& s = slot(e);
  s.held.clear();
  if (s.has_voice) release_generic_voice(s.voice);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  GorrinSlot& s = slot(e);
  std::size_t done = 0;
  if (s.has_voice) {
    const double* values = engine_control_values(e);
    e.sound.ageing.trims = &e.sound.report.control_trims;  // the engine may have moved since the last call
    done = gorrin_voice_render(s.keys, values, e.sound.ageing, s.voice, b.left, false).samples;
  }
  std::fill(b.left.begin() + static_cast<std::ptrdiff_t>(done), b.left.end(), 0.0f);
  copy_left_to_right(b);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept {
  const GorrinSlot& s = model_slot<GorrinSlot>(e);
  if (!s.has_voice) return 0;
  return s.voice.held || s.voice.envelope.level > 0.0001 ? 1 : 0;
}

// The Gorrin's own status object belongs to its voice model; members it lacks read null.
std::string sequencer_status(Engine&) {
  nlohmann::json o = nlohmann::json::object();
  o["running"] = nullptr;
  o["step"] = nullptr;
  o["length"] = nullptr;
  o["sequencer"] = nullptr;
  o["tempo"] = nullptr;
  o["design"] = "the Gorrin's own sequencer, clocked by its LFO/CLK rate (tempo is steps a second here)";
  return write_compact(o);
}

Result<std::string> play_pattern(Engine& e) {
  if (engine_generic_reads(e).value(GenericKey::SeqRun) >= 0.5) return sequencer_status(e);
  return fail(std::string(kGorrinPatternRefusal));
}

}  // namespace

const VoiceModel& gorrin_voice_model() {
  static const VoiceModel row{
      .name = "gorrin",
      .matches = is_gorrin,
      .make_slot = make_slot,
      .prepare = prepare,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .reset = all_notes_off,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
      .sequencer_status = sequencer_status,
      .play_pattern = play_pattern,
  };
  return row;
}

const std::optional<GorrinControlSurface>& gorrin_surface(const Engine& e) noexcept {
  return model_slot<GorrinSlot>(e).surface;
}

const GorrinKeys& gorrin_engine_keys(const Engine& e) noexcept { return model_slot<GorrinSlot>(e).keys; }

const VoiceRecord* gorrin_voice(const Engine& e) noexcept {
  const GorrinSlot& s = model_slot<GorrinSlot>(e);
  return s.has_voice ? &s.voice : nullptr;
}

}  // namespace vesk::engine
