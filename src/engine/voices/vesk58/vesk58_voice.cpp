#include "engine/voices/vesk58/vesk58_voice.h"

#include <algorithm>
#include <vector>

namespace vesk::engine::vesk58 {

Vesk58Slot vesk58_slot_new(const ControlTable& controls, std::span<const std::string_view> switched_off,
                           const Vesk58Model& model) {
  Vesk58Slot slot{vesk58_state_new(model), Vesk58Panel(controls, switched_off)};
  vesk58_setup_modulation(*slot.state, controls, switched_off);
  // The routing the controls start with is compiled here, so the first full block compiles nothing.
  mod_matrix_compile(*slot.state->mod_matrix, slot.panel, {});
  mod_matrix_reclaim(*slot.state->mod_matrix);
  return slot;
}

Vesk58Slot vesk58_slot_new(const ControlTable& controls,
                           std::span<const std::pair<std::string_view, std::string_view>> switched_off,
                           const Vesk58Model& model) {
  std::vector<std::string_view> keys;
  keys.reserve(switched_off.size());
  for (const auto& [key, feature] : switched_off) keys.push_back(key);
  return vesk58_slot_new(controls, keys, model);
}

Vesk58Model vesk58_model_of(std::span<const std::string_view> ids) {
  auto has = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  return Vesk58Model{has("MODEL_VESK58_CONSOLE"), has("MODEL_VESK58_HELVIX"), has("MODEL_VESK58_MODULATION"),
                     has("MODEL_VESK58_EFFECTS")};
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
