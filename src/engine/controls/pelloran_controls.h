#pragma once
// The Pelloran voice's 138 controls: 18 for each of its six operators ("op{n}_{suffix}") and 30 for
// the whole instrument. The algorithm control stops at the number of algorithms the manual states,
// never past the 32 of the engine's table.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "engine/controls/stated_controls.h"

namespace vesk::engine {

/// One row of the operator table.
struct OperatorRow {
  std::string_view suffix;
  std::string_view caption;
  std::string_view unit;
  std::initializer_list<std::uint32_t> pages;
  double min;
  double max;
  std::initializer_list<double> defaults;  ///< operators 1 to 6
  std::string_view help;
};

/// One row of the whole-instrument table.
struct PerformanceRow {
  std::string_view key;
  std::string_view label;
  std::string_view unit;
  std::initializer_list<std::uint32_t> pages;
  double min;
  double max;  ///< the algorithm row's is the engine's table, 32; the builder sets the limit
  double default_value;
  std::string_view help;
};

/// Any: the 18 operator rows and the 30 performance rows in table order.
std::span<const OperatorRow> pelloran_operator_rows();
std::span<const PerformanceRow> pelloran_performance_rows();

/// CT: builds the 138 controls, the algorithm's range from the stated algorithm count, and merges
/// them into the design's list, replacing same-key controls.
void pelloran_controls(StatedControls& design);

}  // namespace vesk::engine
