#include "engine/voices/vesk58/vesk58_voice.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/material_library.h"

namespace vesk::engine::vesk58 {

Vesk58Slot vesk58_slot_new(const ControlTable& controls, std::span<const std::string_view> switched_off,
                           const Vesk58Model& model) {
  Vesk58Slot slot{vesk58_state_new(model), Vesk58Panel(controls, switched_off)};
  vesk58_setup_modulation(*slot.state, controls, switched_off);
  // The routing the controls start with is put in force here, before any block.
  mod_matrix_compile_entries(*slot.state->mod_matrix, mod_routing_entries(slot.panel, {}));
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

void vesk58_load_sound(Vesk58State& state, std::string_view document) {
  const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
  if (parsed.is_discarded()) return;  // an unreadable text keeps the Sound in force
  vesk58_load_sound(state, parsed);
}

void vesk58_load_sound(Vesk58State& state, const nlohmann::json& document) {
  auto load = std::make_shared<SoundLoad>(vesk58_load_patterns(document));
  const bool kept = document.is_object() && !document.empty();
  state.sound = kept ? SoundLoadRef(std::move(load)) : nullptr;
  const CurveSetRef curves = state.sound ? state.sound->curves : std::make_shared<const CurveSet>();
  if (state.mod_matrix) mod_matrix_set_sound(*state.mod_matrix, curves->shapes);
  // Engines restart when their curves change; a Sound whose part curves are the ones in force keeps
  // the sounding engines as they are.
  if (state.helvix && state.helvix->curves->curves != curves->curves) helvix_section_set_sound(*state.helvix, curves);
  // Pattern slots, velocity curves and the scale reach the audio side whole, with the Sound.
  state.sound_handoff->reclaim();
  state.sound_handoff->publish(std::make_unique<SoundTake>(SoundTake{state.sound}));
  vesk58_reload_materials(state);
  state.xy_sound_changed = true;  // the control side's next refresh morphs the new Sound's corners
  // Without a Sound the XY pad has nothing to morph.
  if (!state.sound && !state.xy_published.empty()) {
    state.xy_published.clear();
    state.xy_handoff->publish(std::make_unique<XyOverrides>());
  }
}

void vesk58_reload_materials(Vesk58State& state) {
  state.materials = vesk58_load_materials(state.sound ? state.sound->document.get() : nullptr);
  if (state.helvix) {
    helvix_section_set_materials(*state.helvix, 0, state.materials.a_materials);
    helvix_section_set_materials(*state.helvix, 1, state.materials.b_materials);
  }
  if (state.racks) vesk58_racks_set_convolution(*state.racks, state.materials.conv1);
}

bool vesk58_materials_refresh(Vesk58State& state) {
  state.sound_handoff->reclaim();
  if (!state.materials.has_assignments || state.materials.generation == material_generation()) return false;
  vesk58_reload_materials(state);
  return true;
}

void vesk58_control_refresh(Vesk58Slot& slot) {
  Vesk58State& state = *slot.state;
  vesk58_mod_refresh(state);
  // Materials that arrived since the Sound's sets were built reach the voices from here.
  vesk58_materials_refresh(state);
  vesk58_xy_refresh(state, slot.panel);
}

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
