#pragma once
// The instrument's electronic parts as the manual prints them: parsed values (ohm, henry, farad,
// with multipliers and taper letters), the class a designator gives, the parts of one module, the
// engine's nominal stand-ins, and the lookup of one part for the control tapers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/manual_model.h"

namespace vesk::engine {

/// A parsed printed value.
struct PartValue {
  std::string unit;            ///< "ohm", "henry", "farad" or empty
  std::string text;            ///< the trimmed text as printed
  double value = 0.0;          ///< in base units
  std::optional<char> taper;   ///< A, B or C as printed

  friend bool operator==(const PartValue&, const PartValue&) = default;
};

/// Part classes.
enum PartClass : std::uint8_t {
  kElectrolytic = 0, kFilmCeramic = 1, kCarbonResistor = 2, kCarbonTrack = 3, kTransistor = 4,
  kSwitch = 5, kOtherPart = 6, kClassFromDesignator = 255,
};

/// One part of one module.
struct Part {
  std::string designator;
  std::string block;
  std::vector<std::uint32_t> pages;
  std::optional<std::string> stated;
  std::optional<PartValue> value;
  std::string kind;
  std::uint8_t part_class = kClassFromDesignator;
};

/// A part found by designator, for the control tapers.
struct PartByDesignator {
  std::string designator;
  std::vector<std::uint32_t> pages;
  std::string block;
  std::optional<std::string> stated;
  std::optional<PartValue> value;
};

/// CT: the printed value of a part, or none.
std::optional<PartValue> parse_part_value(std::string_view designator, std::string_view text);
/// CT: the class from the designator's letters, the value and the stated text.
std::uint8_t part_class(std::string_view designator, const std::optional<PartValue>& value,
                        const std::optional<std::string>& stated);
/// CT: dry/arid 0.6, damp/humid 1.4, tropical 1.8, else 1.0.
double climate_factor(std::string_view climate);
/// Any: the per-part factor in [0.5, 1.5) from the designator and the seed.
double part_spread(std::string_view designator, std::uint64_t seed) noexcept;
/// CT: the part with that designator (trimmed, ASCII upper-cased), preferring one with a usable value.
std::optional<PartByDesignator> part_by_designator(const ManualModel& manual, std::string_view designator);
/// CT: the manual's parts of a module (block equal to the label), sorted by designator.
std::vector<Part> parts_of_module(const ManualModel& manual, std::string_view kind, std::string_view label);
/// CT: the engine's nominal parts of a module kind (filter, amplifier, oscillator, envelope).
std::vector<Part> nominal_parts(std::string_view kind, std::string_view label);

}  // namespace vesk::engine
