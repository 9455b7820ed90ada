#pragma once
// The Mosvar voice's 65 controls: three oscillators, a low-pass and a spaced high-pass, two
// envelopes, an LFO and a modulation bus with its touch pad.

#include <span>
#include <vector>

#include "engine/controls/control_table.h"

namespace vesk::engine {

/// CT: converts the 65 rows and merges them into the design's list, replacing same-key controls.
void mosvar_controls(std::vector<ControlSpec>& controls);

}  // namespace vesk::engine
