#pragma once
// The controls builders of two small keyboard voices: the Varnik (an additive keyboard with a
// recording sequencer) and the Ovrisk (a small synthesizer with a tape loop). Each makes its rows,
// removes the design's controls of the same keys and appends its own in order.

#include <vector>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// CT: the Varnik's 26 panel and sequencer rows, then a level and a phase row for each of its 24
/// partials (74 controls).
void varnik_controls(std::vector<ControlSpec>& controls);
/// CT: the Ovrisk's 19 rows, each starting at 0.
void ovrisk_controls(std::vector<ControlSpec>& controls);

}  // namespace vesk::engine
