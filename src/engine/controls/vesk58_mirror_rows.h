#pragma once
// The Vesk58 rows that publish Helvix parameters: each takes its key, label and help sentence from
// its Helvix row, and its unit, range, starting value and positions from the Vesk58's own families.

#include <span>
#include <string>
#include <string_view>

#include "engine/controls/control_spec.h"
#include "engine/controls/vesk58_mirror_layout.h"

namespace vesk::engine {

/// A mirror row with the texts made for it.
struct MirrorRowTexts {
  ControlRow row;  ///< range and default; its texts are the fields below
  std::string key;
  std::string label;
  std::string unit;
  std::string help;
};

/// CT: the mirror row for a slot of the layout.
MirrorRowTexts mirror_row(const MirrorSlot& slot);

/// CT: the position names of a selector, by control key (own or mirror); empty when the key has none
/// in the shared lists (the route destinations and the sound view's route list are made elsewhere).
std::span<const std::string_view> vesk58_position_names(std::string_view key);

/// CT: the 747 route destinations: control keys, "none" first.
std::span<const std::string_view> vesk58_route_destination_keys();
/// CT: the 747 route destinations as the selector names them ("None", "A Osc1 Coarse", ...).
std::span<const std::string_view> vesk58_route_destination_names();

/// CT: "positions (0, SAW; 1, PULSE)" for a list of names.
std::string positions_help(std::span<const std::string_view> names);

}  // namespace vesk::engine
