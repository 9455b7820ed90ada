#pragma once
// The Vesk58 voice's control table: 1,400 rows in one fixed order (319 own rows and 1,081 rows that
// mirror Helvix parameters), the build features that gate them, and the controls builder.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/controls/vesk58_own_rows.h"

namespace vesk::engine {

/// Number of rows in the Vesk58 control table.
inline constexpr std::size_t kVesk58RowCount = 1400;

/// One entry of the gate table: a gated control and the feature that switches it on.
struct Vesk58Gate {
  std::string_view key;
  Vesk58Feature feature;
};

/// CT: the 1,400 rows in table order, each with its gate; built once per process, never torn down.
std::span<const Vesk58Row> vesk58_control_rows();
/// CT: the gated rows in table order (1,293 entries).
std::span<const Vesk58Gate> vesk58_gate_table();
/// CT: the 119 rows the plug-in publishes as parameters, in table order.
std::span<const Vesk58Row* const> vesk58_published_rows();
/// CT: true when the row at `index` (0..1399) mirrors a Helvix parameter.
bool vesk58_is_mirror_row(std::size_t index);
/// Any: the name a feature is asked for by ("ears", "quality", ..., "pages", "views").
std::string_view vesk58_feature_name(Vesk58Feature feature);

/// CT: converts the table with the product's texts and merges it into the design's list: same-key
/// controls are removed and the 1,400 appended in table order. Without the filter_types feature the
/// part filter types are narrowed to their first three positions.
void vesk58_controls(std::vector<ControlSpec>& controls, std::uint32_t features);
/// CT: the (key, feature name) pairs of the gated rows whose feature the build leaves off.
std::vector<std::pair<std::string_view, std::string_view>> vesk58_control_pages(std::span<const Vesk58Gate> gates,
                                                                                std::uint32_t features);

}  // namespace vesk::engine
