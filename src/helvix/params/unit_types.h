#pragma once
// The 17 effect-unit types and the 25 instances the four racks share, in slot order.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk::helvix {

/// One unit type: its id (the key prefix without the number) and display name.
struct UnitType {
  std::string_view id;            ///< "eq"
  std::string_view display_name;  ///< "EQ"
};

/// What an instance id names.
struct UnitTypeName {
  std::string_view type_id;       ///< "delay"
  std::string_view display_name;  ///< "Delay"
  std::uint32_t number = 0;       ///< 2 for "delay2"; 0 when the digits do not fit 32 bits
};

/// Any: the 17 unit types in catalogue order.
std::span<const UnitType> unit_types() noexcept;
/// Any: the 25 instance ids in slot order ("eq1" .. "util2"); slot value k names entry k - 1.
std::span<const std::string_view> unit_instance_ids() noexcept;
/// Any: the type of an instance id, which must be a type id followed by at least one digit.
std::optional<UnitTypeName> unit_type_name(std::string_view instance_id) noexcept;

}  // namespace vesk::helvix
