#pragma once
// Turning rows into controls: the basic conversion and its variants, and three small readers of
// design data that builders use while converting.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// Every field of a control, as a builder assembles it. Name the fields you set (designated
/// initialisers); the rest keep these defaults.
struct ControlFields {
  std::string_view key{};          ///< static text, or a text the builder made (set intern_key)
  bool intern_key = false;         ///< keep a process-long copy of a key formed at run time
  std::string label{};
  std::string unit{};
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;
  std::vector<std::uint32_t> pages{};
  std::string source{};
  std::string note{};
  bool range_from_manual = false;
  bool value_from_manual = false;
};

/// CT: the one way a ControlSpec is made: from its fields (the key interned when asked).
ControlSpec make_control(ControlFields fields);
/// CT: the fields of a static row: source "no {label} found in the manual model", note
/// "{provenance}; {help}". Change any before make_control.
ControlFields row_fields(const ControlRow& row, std::string_view provenance);
/// CT: make_control(row_fields(row, provenance)).
ControlSpec make_control(const ControlRow& row, std::string_view provenance);
/// CT: converts a whole static table in row order.
std::vector<ControlSpec> make_controls(std::span<const ControlRow> rows, std::string_view provenance);

/// CT: the text of one dispute reading: its "reading" member when that is a JSON string, else its
/// "value" member when that is one (the readers of the design documents have named it both ways, so
/// a reading written either way reads the same everywhere); none otherwise.
const std::string* dispute_reading_string(const nlohmann::json& reading);
/// CT: dispute_reading_string of each element that has one, in list order.
std::vector<std::string> reading_texts(std::span<const nlohmann::json> elements);
/// CT: the pages of a "pages" array, in order: each entry that is a 32-bit whole number (a larger
/// one is no page: cut down, it would name another); nothing when `pages` is no array.
std::vector<std::uint32_t> json_pages(const nlohmann::json& pages);
/// CT: json_pages of each element's "pages" member, in element order.
std::vector<std::uint32_t> json_page_numbers(std::span<const nlohmann::json> elements);
/// CT: true when the folded `name` contains the folded `word` (an empty folded word is in every name).
bool stated_name_contains_word(std::string_view name, std::string_view word);

}  // namespace vesk::engine
