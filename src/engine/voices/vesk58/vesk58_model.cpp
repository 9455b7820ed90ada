// The product voice as the engine drives it: the engine's entries hand it notes, the transport and
// blocks; the voice reads the engine's dense control values through the panel it resolved when the
// engine was built.
#include "engine/voices/vesk58/vesk58_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/vesk58/vesk58_voice.h"

namespace vesk::engine {
namespace {

struct Vesk58ModelSlot final : ModelSlot {
  vesk58::Vesk58Slot voice;
};

Vesk58ModelSlot& slot(Engine& e) noexcept { return model_slot<Vesk58ModelSlot>(e); }

vesk58::PanelValues panel_values(Engine& e) noexcept { return {engine_control_values(e), e.instance.controls.size()}; }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<Vesk58ModelSlot>();
  std::vector<std::string_view> ids;
  for (const IrComponent& c : e.instance.ir.components) ids.push_back(c.id);
  s->voice = vesk58::vesk58_slot_new(e.instance.controls, e.instance.switched_off, vesk58::vesk58_model_of(ids));
  return s;
}

// The voice's buffers and its effect chain, sized off the audio thread; again at each new rate, which
// builds the chain, the racks, the Helvix side and the matrix for it (else the racks and the Helvix
// side played on at the first rate, and the render rebuilt the chain on the audio thread).
void prepare(Engine& e, double rate, std::size_t max_frames) {
  vesk58::vesk58_prepare(*slot(e).voice.state, rate, max_frames);
}

void load_sound(Engine& e, std::string_view text) { vesk58::vesk58_load_sound(*slot(e).voice.state, text); }

void note_on(Engine& e, bool, double note, double rate) noexcept {
  Vesk58ModelSlot& s = slot(e);
  vesk58::vesk58_refresh(*s.voice.state, s.voice.panel, panel_values(e), note, rate);
}

void note_off(Engine& e, double note) noexcept {
  Vesk58ModelSlot& s = slot(e);
  vesk58::vesk58_apply_controls(*s.voice.state, s.voice.panel, panel_values(e), note);
}

void all_notes_off(Engine& e) noexcept { vesk58::vesk58_reset(*slot(e).voice.state); }

// The transport first (the host's when it gives one, else the engine's clock), then the block, then
// the engine clock moves on.
void render(Engine& e, const StereoBlock& b) noexcept {
  vesk58::Vesk58State& state = *slot(e).voice.state;
  if (e.host_transport) {
    const HostTransport& h = *e.host_transport;
    state.tempo_bpm = h.tempo;
    state.beat_position = h.playing ? h.position : std::nan("");
    state.transport_playing = h.playing ? 1 : 0;
  } else {
    state.tempo_bpm = b.tempo;
    state.beat_position = e.prepared ? e.beats_rendered : std::nan("");
    state.transport_playing = e.prepared ? 1 : 0;
  }
  const std::span<const float> l = vesk58::vesk58_render(state, slot(e).voice.panel, panel_values(e), b.left.size());
  const std::span<const float> r = vesk58::vesk58_right_channel(state);
  const std::size_t n = std::min({l.size(), r.size(), b.left.size()});
  std::copy_n(l.begin(), n, b.left.begin());
  std::copy_n(r.begin(), n, b.right.begin());
  // A block longer than the voice prepared for was cut to it; the rest is silence.
  std::fill(b.left.begin() + static_cast<std::ptrdiff_t>(n), b.left.end(), 0.0f);
  std::fill(b.right.begin() + static_cast<std::ptrdiff_t>(n), b.right.end(), 0.0f);
  advance_engine_clock(e, b.left.size(), b.beats_per_sample);
}

std::uint64_t voices_active(const Engine& e) noexcept {
  return model_slot<Vesk58ModelSlot>(e).voice.state->voice_count;
}

void set_velocity(Engine& e, double v) noexcept { slot(e).voice.state->next_velocity = v; }

}  // namespace

const VoiceModel& vesk58_voice_model() {
  static const VoiceModel row{
      .name = "vesk58",
      .matches = is_vesk58,
      .stereo = true,
      .make_slot = make_slot,
      .prepare = prepare,
      .load_sound = load_sound,
      .note_on = note_on,
      .note_off = note_off,
      .all_notes_off = all_notes_off,
      .render = render,
      .voices_active = voices_active,
      .set_velocity = set_velocity,
  };
  return row;
}

vesk58::Vesk58State* vesk58_state(Engine& e) noexcept {
  if (e.model != &vesk58_voice_model() || !e.slot) return nullptr;
  return slot(e).voice.state.get();
}

vesk58::Vesk58Slot* vesk58_slot(Engine& e) noexcept {
  if (e.model != &vesk58_voice_model() || !e.slot) return nullptr;
  return &slot(e).voice;
}

}  // namespace vesk::engine
