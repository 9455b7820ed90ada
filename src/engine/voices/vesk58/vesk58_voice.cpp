#include "engine/voices/vesk58/vesk58_voice.h"

#include <algorithm>

namespace vesk::engine::vesk58 {

Vesk58Slot vesk58_slot_new(const ControlTable& controls, std::span<const std::string_view> switched_off,
                           const Vesk58Model& model) {
  return Vesk58Slot{vesk58_state_new(model), Vesk58Panel(controls, switched_off)};
}

void vesk58_load_sound(Vesk58State& state, std::string_view /*document*/) { state.sound_loaded = false; }

std::span<const float> vesk58_render(Vesk58State& state, const Vesk58Panel& panel, PanelValues values,
                                     std::size_t frames) noexcept {
  if (frames > state.max_frames) {
    ++state.oversized_blocks;
    frames = state.max_frames;
  }
  vesk58_render_block(state, panel, values, frames, state.left_channel.data(), state.right_channel.data());
  state.right_frames = frames;
  return {state.left_channel.data(), frames};
}

std::span<const float> vesk58_right_channel(const Vesk58State& state) noexcept {
  return {state.right_channel.data(), state.right_frames};
}

}  // namespace vesk::engine::vesk58
