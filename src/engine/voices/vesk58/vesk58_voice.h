#pragma once
// The product voice as the engine holds it in its Vesk58 slot, and the six entries the engine calls:
// state construction, Sound load, note on (refresh), note off (apply controls), reset and render.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "engine/controls/control_spec.h"
#include "engine/voices/vesk58/block_render.h"
#include "engine/voices/vesk58/note_events.h"
#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// The engine's Vesk58 slot: the voice's state and its panel resolved against the engine's controls.
struct Vesk58Slot {
  std::unique_ptr<Vesk58State> state;
  Vesk58Panel panel;
};

/// CT: the slot for an engine: the state in its starting form and every panel key resolved once.
/// `switched_off` lists the controls whose build feature is off.
Vesk58Slot vesk58_slot_new(const ControlTable& controls, std::span<const std::string_view> switched_off,
                           const Vesk58Model& model = {});

/// CT: the same from the engine's list of switched-off (key, feature) pairs.
Vesk58Slot vesk58_slot_new(const ControlTable& controls,
                           std::span<const std::pair<std::string_view, std::string_view>> switched_off,
                           const Vesk58Model& model);
/// CT: which sections a design models, from its component ids (MODEL_VESK58_CONSOLE, ..._HELVIX,
/// ..._MODULATION, ..._EFFECTS).
Vesk58Model vesk58_model_of(std::span<const std::string_view> component_ids);

/// CT: installs a Sound document (JSON text): its Pattern slots, curves, scale and materials reach the
/// audio side through lock-free handoffs (sounding voices keep playing). A text that is no JSON keeps
/// the Sound in force; one that is not a JSON object with at least one entry leaves no Sound installed.
void vesk58_load_sound(Vesk58State& state, std::string_view document);
/// CT: the same for a parsed document.
void vesk58_load_sound(Vesk58State& state, const nlohmann::json& document);
/// CT: rebuilds the loaded Sound's materials (none without a Sound) and hands them to the Helvix side
/// and the convolution unit.
void vesk58_reload_materials(Vesk58State& state);
/// CT: reloads the materials when the loaded Sound assigns any and the material library's generation
/// moved since they were built; returns whether it did.
bool vesk58_materials_refresh(Vesk58State& state);

/// CT: what the control side owes the voice after controls moved, beside the render: the routing the
/// audio side asked for, materials that arrived since the Sound's were built, and the XY morph for
/// the values the audio side played last. One control-side caller at a time.
void vesk58_control_refresh(Vesk58Slot& slot);

/// RT: renders a block, returns its left channel and keeps the right one (vesk58_right_channel).
/// A block longer than the prepared length renders the prepared length (and counts it).
std::span<const float> vesk58_render(Vesk58State& state, const Vesk58Panel& panel, PanelValues values,
                                     std::size_t frames) noexcept;
/// RT: the right channel of the last vesk58_render.
std::span<const float> vesk58_right_channel(const Vesk58State& state) noexcept;
/// Any: the sounding voices.
inline std::size_t vesk58_voices_active(const Vesk58State& state) noexcept { return state.voice_count; }

}  // namespace vesk::engine::vesk58
