/*
 * Holds the unit types and the shared instance ids as compile-time tables, hands them out as
 * views, and splits an instance id into type and number by searching the type table.
 */
#include "helvix/params/unit_types.h"

#include <array>

#include "base/ascii_text.h"

namespace vesk::helvix {
namespace {

constexpr std::array<UnitType, 17> kUnitTypes = {{
    {"eq", "EQ"},
    {"comp", "Compressor"},
    {"mb", "Multiband"},
    {"lim", "Limiter"},
    {"sat", "Saturation"},
    {"verb", "Reverb"},
    {"delay", "Delay"},
    {"dist", "Distortion"},
    {"lofi", "Lo-fi"},
    {"chor", "Chorus"},
    {"ens", "Ensemble"},
    {"phas", "Phaser"},
    {"flng", "Flanger"},
    {"shift", "Frequency shifter"},
    {"filt", "Filter"},
    {"conv", "Convolve"},
    {"util", "Utility"},
}};

constexpr std::array<std::string_view, 25> kInstances = {
    "eq1",   "eq2",   "comp1", "comp2",  "mb1",    "lim1",  "sat1",  "sat2",  "verb1",
    "verb2", "delay1", "delay2", "dist1", "dist2", "lofi1", "chor1", "ens1",  "phas1",
    "flng1", "shift1", "filt1", "filt2", "conv1", "util1", "util2"};


}  // namespace

std::span<const UnitType> unit_types() noexcept { return kUnitTypes; }

std::span<const std::string_view> unit_instance_ids() noexcept { return kInstances; }

std::optional<UnitTypeName> unit_type_name(std::string_view instance_id) noexcept {
  // Scanning back from the end finds where the trailing digits start: for "delay2" it stops at 5,
  // leaving "delay" and "2".
  std::size_t digits_at = instance_id.size();
  while (digits_at > 0 && is_ascii_digit(instance_id[digits_at - 1])) --digits_at;
  // Rejects an empty id, one without trailing digits and one made only of digits.
  if (digits_at == instance_id.size() || digits_at == 0) return std::nullopt;
  const std::string_view type_id = instance_id.substr(0, digits_at);
  // The id need not be listed in kInstances: "eq99" gives type "eq" and number 99.
  for (const UnitType& type : kUnitTypes) {
    if (type.id != type_id) continue;
    std::uint64_t number = 0;
    for (char c : instance_id.substr(digits_at)) {
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      // Testing after each digit keeps the 64-bit sum from wrapping, however long the id is. "eq0"
      // also yields 0, so 0 alone does not prove an overflow.
      if (number > 0xffffffffULL) {
        number = 0;
        break;
      }
    }
    return UnitTypeName{type.id, type.display_name, static_cast<std::uint32_t>(number)};
  }
  return std::nullopt;
}

}  // namespace vesk::helvix
