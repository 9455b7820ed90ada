#pragma once
// Block values over the Helvix table with settable rows, for driving units and racks.

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helvix/params/block_values.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix::testing {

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

}  // namespace vesk::helvix::testing
