#pragma once
// What a rack slot's value names: the one reading of the slot rows, for the racks that play the
// units and for the Sound's usage that the randomiser and the dice consult.

#include <cmath>
#include <cstddef>

namespace vesk::helvix {

/// The effect units a slot can name.
inline constexpr std::size_t kRackUnits = 25;

/// Any: the unit (1..25) a slot value names, or 0 for none: the value rounded half away from zero.
/// The rows offer 32 choices but only 25 units exist: 26..31 (and anything above) stand for the last
/// unit, which is also the label the row shows for them. NaN and values below one name none.
inline int rack_slot_unit(double value) noexcept {
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0;
  return rounded > static_cast<double>(kRackUnits) ? static_cast<int>(kRackUnits) : static_cast<int>(rounded);
}

}  // namespace vesk::helvix
