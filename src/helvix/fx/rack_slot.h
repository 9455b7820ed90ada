#pragma once
// What a rack slot's value names: the one reading of the slot rows, for the racks that play the
// units and for the Sound's usage that the randomiser and the dice consult.

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace vesk::helvix {

/// The effect units a slot can name.
inline constexpr std::size_t kRackUnits = 25;
/// Their ids in slot-index order (slot value n names unit n - 1), which their rows' keys begin with.
inline constexpr std::array<std::string_view, kRackUnits> kRackUnitIds = {
    "eq1",  "eq2",  "comp1", "comp2", "mb1",   "lim1",   "sat1",  "sat2",  "verb1", "verb2", "delay1", "delay2", "dist1",
    "dist2", "lofi1", "chor1", "ens1", "phas1", "flng1", "shift1", "filt1", "filt2", "conv1", "util1", "util2"};

/// Any: the unit (1..25) a slot value names, or 0 for none: the value rounded half away from zero.
/// The rows offer 32 choices but only 25 units exist: 26..31 (and anything above) stand for the last
/// unit, which is also the label the row shows for them. NaN and values below one name none.
inline int rack_slot_unit(double value) noexcept {
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0;
  return rounded > static_cast<double>(kRackUnits) ? static_cast<int>(kRackUnits) : static_cast<int>(rounded);
}

}  // namespace vesk::helvix
