#pragma once
// Panels of modelled hardware: each knob, switch and selector as printed on the device, with a key
// derived from its label, a kind derived from a descriptive word, a range, a default and where the
// setting came from, plus one normalised position per control that the owner moves.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

/// Kinds of panel controls.
inline constexpr std::uint8_t kPanelContinuous = 0;
inline constexpr std::uint8_t kPanelSwitch = 1;
inline constexpr std::uint8_t kPanelSelector = 2;
inline constexpr std::uint8_t kPanelOther = 3;
inline constexpr std::uint8_t kPanelTrimmer = 4;
inline constexpr std::uint8_t kPanelGroup = 5;

/// One control of a device's panel.
struct PanelControl {
  std::string key;                     ///< unique within the panel
  std::string label;                   ///< as printed
  std::vector<std::string> positions;  ///< a selector's position names
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;
  std::uint8_t source = 1;  ///< 0 "manual", 1 any other text, 2 "recalled"
  std::uint8_t kind = kPanelOther;
};

/// The controls and one position (0..1) per control, in the same order.
struct Panel {
  std::vector<PanelControl> controls;
  std::vector<float> positions;
};

/// One row of a panel description table.
struct PanelSpec {
  std::string_view label;
  std::string_view kind_word;
  std::vector<std::string_view> position_names;
  std::optional<std::string_view> source;
};

/// One described device.
struct PanelModelSpec {
  std::string_view id;
  std::string_view name;
  std::string_view default_source;
  std::vector<PanelSpec> rows;
};

/// CT: lower-case key: ASCII letters and digits kept, runs of anything else become one "_"
/// between kept characters ("COLOR MIX H" → "color_mix_h").
std::string control_key_from_label(std::string_view label);
/// Any: the kind of a row from its kind word and whether it has position names.
std::uint8_t control_kind_of(std::string_view kind_word, bool has_positions) noexcept;
/// CT: a control with no positions and source 1.
PanelControl panel_control_new(std::string_view label, std::uint8_t kind, float min, float max, float default_value);
/// CT: a selector with these position names (max = count − 1, or 1 with none) and source 1.
PanelControl panel_selector_new(std::string_view label, std::span<const std::string_view> names,
                                std::size_t default_index);
/// CT: the controls of a described device, keys made unique with "_2", "_3", ...
std::vector<PanelControl> panel_from_model(const PanelModelSpec& model);
/// CT: a panel at the controls' default positions.
Panel panel_positions_new(std::vector<PanelControl> controls);

/// RT: the control's index in the panel, or -1.
int panel_index_of(const Panel& panel, std::string_view key) noexcept;
/// RT: the value of a control at a position: min + (max − min) × clamp(position, 0, 1), rounded
/// half away from zero for switches, selectors and other controls.
double panel_control_value(const PanelControl& control, float position) noexcept;
/// RT: the value of the control keyed `key`, or 0 when the panel has none.
double panel_value(const Panel& panel, std::string_view key) noexcept;

}  // namespace vesk::engine
