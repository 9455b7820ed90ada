#pragma once
// The controls builders of the nine drum machines and rhythm boxes: each converts its static rows,
// adds its generated part, step or arrangement controls, removes the design's controls of the same
// keys and appends its own in order.

#include <span>
#include <vector>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// CT: each builder merges its controls into the design's list (112, 54, 29, 58, 324, 10, 46, 11 and
/// 254 controls).
void gaskel_controls(std::vector<ControlSpec>& controls);
void tolvik_controls(std::vector<ControlSpec>& controls);
void welmo_controls(std::vector<ControlSpec>& controls);
void cadrel_controls(std::vector<ControlSpec>& controls);
void tobrin_controls(std::vector<ControlSpec>& controls);
void vintor_controls(std::vector<ControlSpec>& controls);
void ostrel_controls(std::vector<ControlSpec>& controls);
void pellik_controls(std::vector<ControlSpec>& controls);
void merrant_controls(std::vector<ControlSpec>& controls);

/// Any: the static rows the key sets read (Welmo 29, Vintor 10, Pellik 8 then 3).
std::span<const ControlRow> welmo_rows();
std::span<const ControlRow> vintor_rows();
std::span<const ControlRow> pellik_band_rows();
std::span<const ControlRow> pellik_pulse_rows();

}  // namespace vesk::engine
