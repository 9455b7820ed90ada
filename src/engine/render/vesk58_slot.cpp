// The product voice's slot: the engine's entries hand it notes, the transport and blocks; the voice
// reads the engine's dense control values through the panel it resolved when the engine was built.
#include "engine/render/vesk58_slot.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/voices/vesk58/vesk58_voice.h"

namespace vesk::engine {
namespace {

vesk58::PanelValues panel_values(Engine& e) noexcept {
  return {engine_control_values(e), e.instance.controls.size()};
}

}  // namespace

void vesk58_slot_refresh(Engine& e, double note, double rate) noexcept {
  if (!e.vesk58.state) return;
  vesk58::vesk58_refresh(*e.vesk58.state, e.vesk58.panel, panel_values(e), note, rate);
}

void vesk58_slot_apply_controls(Engine& e, double note) noexcept {
  if (!e.vesk58.state) return;
  vesk58::vesk58_apply_controls(*e.vesk58.state, e.vesk58.panel, panel_values(e), note);
}

void vesk58_slot_reset(Engine& e) noexcept {
  if (e.vesk58.state) vesk58::vesk58_reset(*e.vesk58.state);
}

void vesk58_slot_transport(Engine& e, double tempo, double beat_position, bool playing) noexcept {
  if (!e.vesk58.state) return;
  e.vesk58.state->tempo_bpm = tempo;
  e.vesk58.state->beat_position = beat_position;
  e.vesk58.state->transport_playing = playing ? 1 : 0;
}

void vesk58_slot_render(Engine& e, std::span<float> left) noexcept {
  if (!e.vesk58.state) {
    std::fill(left.begin(), left.end(), 0.0f);
    return;
  }
  const std::span<const float> l = vesk58::vesk58_render(*e.vesk58.state, e.vesk58.panel, panel_values(e), left.size());
  std::copy(l.begin(), l.end(), left.begin());
  // A block longer than the prepared length was cut to it; the rest is silence.
  std::fill(left.begin() + static_cast<std::ptrdiff_t>(l.size()), left.end(), 0.0f);
}

std::span<const float> vesk58_slot_right(const Engine& e) noexcept {
  if (!e.vesk58.state) return {};
  return vesk58::vesk58_right_channel(*e.vesk58.state);
}

}  // namespace vesk::engine
