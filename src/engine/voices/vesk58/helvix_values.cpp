/*
 * Turns a block's control values into a vector with one float per Helvix row. The constructor does
 * the name lookups and folds rows that cannot change into the defaults, leaving one entry per live
 * row. A block then costs one copy of the defaults and one indexed write per live entry. fill only
 * reads the map, and slot engine positions go through the same choice table whether settled early
 * or read live.
 */
#include "engine/voices/vesk58/helvix_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/invariant.h"
#include "engine/voices/vesk58/param_names.h"
#include "helvix/params/param_table.h"

namespace vesk::engine::vesk58 {
namespace {

std::vector<float> row_defaults() {
  const auto& table = helvix::helvix_param_table();
  std::vector<float> out(table.count());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = table.default_value(static_cast<std::uint16_t>(i));
  return out;
}

}  // namespace

HelvixValueMap::HelvixValueMap() : defaults_(row_defaults()) {}

HelvixValueMap::HelvixValueMap(const ControlTable& table, std::span<const std::string_view> switched_off)
    : defaults_(row_defaults()) {
  const auto map = control_row_map();
  entries_.reserve(map.size());
  for (const ControlRowEntry& e : map) {
    // The row later indexes seen, defaults_ and the output with no further check, so the bound is
    // tested here.
    if (e.row >= defaults_.size()) broken_invariant("a mapped row beyond the Helvix table");
    Entry entry;
    entry.row = e.row;
    entry.engine_choice = e.name.ends_with("_engine");
    entry.control = Vesk58Panel::index_of(table, e.name);
    if (entry.control >= 0) {
      const ControlSpec& spec = table.controls()[static_cast<std::size_t>(entry.control)];
      entry.min = spec.min;
      entry.max = spec.max;
      entry.default_value = spec.default_value;
      // Written as a negation so that a NaN bound counts as a bad range too; std::clamp in fill
      // needs min <= max.
      entry.fixed_default = !(spec.min <= spec.max) ||
                            std::find(switched_off.begin(), switched_off.end(), e.name) != switched_off.end();
    }
    entries_.push_back(entry);
  }
  // A row written twice keeps the later write, and a row whose control is missing or switched off
  // always gets the same value: both are settled here, so a block reads only the live controls.
  std::vector<bool> seen(defaults_.size(), false);
  std::vector<Entry> live;
  // Walking backwards meets the last write of a row first, so earlier entries for that row are
  // skipped.
  for (std::size_t k = entries_.size(); k-- > 0;) {
    const Entry& e = entries_[k];
    if (seen[e.row]) continue;
    seen[e.row] = true;
    if (e.control >= 0 && !e.fixed_default) {
      live.push_back(e);
    } else {
      // A missing control settles its row at 0, replacing the table's own default.
      const double v = e.control >= 0 ? e.default_value : 0.0;
      defaults_[e.row] = e.engine_choice ? vesk58_engine_choice(v) : static_cast<float>(v);
    }
  }
  std::reverse(live.begin(), live.end());
  entries_ = std::move(live);
}

void HelvixValueMap::fill(PanelValues values, std::span<float> out) const noexcept {
  if (out.size() < defaults_.size()) broken_invariant("the value array is shorter than the Helvix table");
  std::copy(defaults_.begin(), defaults_.end(), out.begin());
  for (const Entry& e : entries_) {
    // The control's current value, read as control_value reads it.
    const auto c = static_cast<std::size_t>(e.control);
    // A missing or non-finite value takes the default as it stands, without clamping.
    const double v = (c >= values.size() || !std::isfinite(values[c])) ? e.default_value
                                                                        : std::clamp(values[c], e.min, e.max);
    out[e.row] = e.engine_choice ? vesk58_engine_choice(v) : static_cast<float>(v);
  }
}

float vesk58_engine_choice(double position) noexcept {
  static constexpr float kHelvixChoice[6] = {0, 1, 2, 4, 5, 3};
  // The finite test comes first because clamp passes NaN through and the cast to an index would be
  // undefined. Position 2.5 rounds to 3 and gives 4; 7 is held to 5 and gives 3.
  const double p = std::isfinite(position) ? std::clamp(std::round(position), 0.0, 5.0) : 0.0;
  return kHelvixChoice[static_cast<int>(p)];
}

std::vector<float> vesk58_helvix_values(const ControlTable& table, PanelValues values) {
  const HelvixValueMap map(table, {});
  std::vector<float> out(map.size());
  map.fill(values, out);
  return out;
}

}  // namespace vesk::engine::vesk58
