#pragma once
// Block values over the Helvix table with settable rows, and a runner, for driving units and racks.

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helvix/fx/fx_unit.h"
#include "helvix/params/block_values.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix::testing {

/// The rate the unit tests run at.
inline constexpr float kRate = 48000.0f;

struct TableValues {
  std::vector<float> base;
  std::vector<float> modulated;
  TableValues() {
    const HelvixParamTable& table = helvix_param_table();
    for (const HelvixParamRow& row : table.rows()) base.push_back(static_cast<float>(row.default_value));
    modulated.assign(base.size(), NAN);
  }
  void set(std::string_view key, float v) {
    const ParamIndex found = helvix_param_table().index_of(key);
    if (!found) throw std::invalid_argument(std::string(key) + " is not a row");
    base[found.index] = v;
  }
  BlockValues values() const { return BlockValues{base, modulated}; }
};

/// Runs a unit over l in chunks (its right channel a copy of l) and returns the left channel.
inline std::vector<float> run(FxUnit& unit, const TableValues& t, std::vector<float> l, UnitContext ctx = {},
                              std::size_t chunk = 16) {
  std::vector<float> r = l;
  for (std::size_t i = 0; i < l.size(); i += chunk) {
    const std::size_t m = std::min(chunk, l.size() - i);
    unit.process(t.values(), ctx, std::span(l).subspan(i, m), std::span(r).subspan(i, m));
  }
  return l;
}

}  // namespace vesk::helvix::testing
