#pragma once
// Choice label lists that more than one group of rows (or more than one subsystem) shares.

#include <span>
#include <string_view>

namespace vesk::helvix {

/// Any: the 18 filter types of the layer filters and the Filter unit, circuit models first.
std::span<const std::string_view> filter_type_labels() noexcept;
/// Any: the 26 rack slot labels: "Empty", then the 25 effect-unit instances in slot order.
std::span<const std::string_view> rack_slot_labels() noexcept;
/// Any: the 59 combiner inputs: "None", the 55 modulation sources, "Layer A", "Layer B",
/// "Sidechain". Input B offers only the first 56.
std::span<const std::string_view> combiner_input_labels() noexcept;
/// Any: the three channel choices of the EQ, "Stereo", "Mid", "Side".
std::span<const std::string_view> stereo_mid_side_labels() noexcept;

}  // namespace vesk::helvix
