#pragma once
// The controls builders of the first group of keyboard voices. Each makes its rows from its table
// (keyboard_control_tables.h), removes the design's controls of the same keys and appends its own in
// order; a few read the manual model's stated quantities or blocks for pages, sources and spans.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/controls/stated_controls.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// Any: the key of the Orlem matrix pin where source `row` meets destination `column` (each 0 to
/// 15): "pm" and the two numbers in two digits each ("pm0002"). Made once per process.
std::string_view orlem_pin_key(std::uint32_t row, std::uint32_t column);

/// CT: the builders, each merging its controls into the design's list (292, 74, 50, 41, 61, 81 and
/// 19 controls).
void orlem_controls(std::vector<ControlSpec>& controls);
void varnik_controls(std::vector<ControlSpec>& controls);
void hestel_controls(std::vector<ControlSpec>& controls);
void zelto_controls(std::vector<ControlSpec>& controls);
void hollin_controls(std::vector<ControlSpec>& controls);
void morvah_controls(std::vector<ControlSpec>& controls);
void ovrisk_controls(std::vector<ControlSpec>& controls);
/// CT: the two-part voices: upper then lower part rows, then the instrument's (73 and 137).
void yavrik_controls(std::vector<ControlSpec>& controls);
void durvel_controls(std::vector<ControlSpec>& controls);
/// CT: lower then upper sound rows, then the instrument's (84), ranges read where the manual states them.
void tassik_controls(StatedControls& design);
/// CT: 118 and 50 controls.
void belvo_controls(std::vector<ControlSpec>& controls);
void parsek_controls(std::vector<ControlSpec>& controls);
/// CT: 54 controls, pages, sources and two maxima from the stated quantities.
void nalvi_controls(StatedControls& design);
/// CT: 37 controls, three stated entries of the model giving pages, sources and a flag.
void fyrnel_controls(std::vector<ControlSpec>& controls, const ManualModel& model);

}  // namespace vesk::engine
