#pragma once
// Which section of the instrument (and which page of the design specification) states each Vesk58 control.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::manual_model {

/// The section a stated value applies to and the page that states it.
struct ValueSection {
  std::string_view applies_to;  ///< the section's name as the values write it ("OSC 1", "HELVIX CORE")
  std::uint32_t page;
};

/// Any: the section of a control key, or none for a key outside the Vesk58 table's families.
std::optional<ValueSection> value_section_of(std::string_view key);

}  // namespace vesk::manual_model
