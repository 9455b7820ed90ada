#pragma once
// The Lindqar voice's 185 controls: twenty for each of its eight parts ("t{n}.{key}") and 25 for
// the whole instrument, each naming the manual block that states its function.

#include <span>
#include <vector>

#include "engine/controls/control_table.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// CT: builds the 185 rows with their blocks' pages and merges them into the design's list,
/// replacing same-key controls; parts first.
void lindqar_controls(std::vector<ControlSpec>& controls, std::span<const ModelBlock> blocks);
/// Any: the 20 part rows and the 25 whole-instrument rows, in table order.
std::span<const TableRow> lindqar_part_rows();
std::span<const TableRow> lindqar_global_rows();

}  // namespace vesk::engine
