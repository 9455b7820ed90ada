#pragma once
// The Gorrin voice's 38 controls: its source mixer, VCO range and key transpose switches, LFO and
// clock, filters, envelope, portamento, arpeggiator and step sequencer. Spans the manual states and
// unknowns it lists give pages and sources; the pitch switches read the stated voltages.

#include <span>
#include <vector>

#include "engine/controls/control_table.h"
#include "engine/controls/stated_controls.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// CT: builds the 38 rows (37 when the list holds no reference_pitch to re-note) and merges them into
/// the design's list, replacing same-key controls.
void gorrin_controls(StatedControls& stated, const ManualModel& model);
/// Any: the rows in table order (reference_pitch stands for the re-noted stated control).
std::span<const TableRow> gorrin_rows();

}  // namespace vesk::engine
