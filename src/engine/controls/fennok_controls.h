#pragma once
// The Fennok voice's 93 controls: twin voices, two oscillators with a sub and noise, two filters with
// four routings, two envelopes with a sustain time, three LFOs, a modulation matrix, chorus, delay
// and an arpeggiator. Five rows take their span from what the manual states, sixty its pages.

#include <span>

#include "engine/controls/control_table.h"
#include "engine/controls/stated_controls.h"

namespace vesk::engine {

/// CT: converts the 93 rows with the manual's spans and pages and merges them into the design's
/// list, replacing same-key controls.
void fennok_controls(StatedControls& design);
/// Any: the 93 rows in table order.
std::span<const TableRow> fennok_rows();

}  // namespace vesk::engine
