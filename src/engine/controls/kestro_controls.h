#pragma once
// The Kestro voice's 60 controls: four oscillators mixed by a joystick that a five-point vector
// envelope moves, a low-pass with its envelope, an LFO, an amplifier envelope and a chorus. A row
// whose key names a panel section of the manual takes that block's pages.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/controls/control_table.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// A Kestro control's panel section (a block id of the manual) and the caption the panel prints.
struct PanelGroup {
  std::string_view group;
  std::string_view caption;
};

/// CT: the panel section of a Kestro key, or none.
std::optional<PanelGroup> kestro_panel_group(std::string_view key);

/// CT: builds the 60 rows with their blocks' pages and merges them into the design's list,
/// replacing same-key controls.
void kestro_controls(std::vector<ControlSpec>& controls, std::span<const ModelBlock> blocks);
/// Any: the voice's table, section after section.
std::span<const TableSection> kestro_sections();

}  // namespace vesk::engine
