// The product voice's slot until its voice model is linked in: silence in both channels.
#include "engine/render/vesk58_slot.h"

#include "engine/core/engine.h"

namespace vesk::engine {

void vesk58_slot_refresh(Engine&, double, double) noexcept {}

void vesk58_slot_apply_controls(Engine&, double) noexcept {}

void vesk58_slot_reset(Engine&) noexcept {}

void vesk58_slot_transport(Engine& e, double tempo, double beat_position, bool playing) noexcept {
  e.vesk58.tempo = tempo;
  e.vesk58.beat_position = beat_position;
  e.vesk58.playing = playing;
}

void vesk58_slot_render(Engine& e, std::span<float> left) noexcept {
  for (float& s : left) s = 0.0f;
  // The right channel stays within the capacity reserved when the rate was set.
  const std::size_t n = std::min(left.size(), e.vesk58.right.capacity());
  e.vesk58.right.assign(n, 0.0f);
}

std::span<const float> vesk58_slot_right(const Engine& e) noexcept { return e.vesk58.right; }

}  // namespace vesk::engine
