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

/// CT: the basic conversion: source "no {label} found in the manual model", note "{provenance}; {help}".
ControlSpec make_control(const ControlRow& row, std::string_view provenance);
/// CT: converts a whole static table in row order.
std::vector<ControlSpec> make_controls(std::span<const ControlRow> rows, std::string_view provenance);
/// CT: the basic conversion of a row written without a minimum: min is 0.0.
ControlSpec make_control_from_zero(std::string_view key, std::string_view label, std::string_view unit, double max,
                                   double default_value, std::string_view help, std::string_view provenance);
/// CT: the basic conversion with the label, range and default given apart from the row.
ControlSpec make_control_with_label(const ControlRow& row, std::string_view label, double min, double max,
                                    double default_value, std::string_view provenance);
/// CT: a control whose key was formed at run time (interned for the life of the process); the builder
/// hands over the finished note.
ControlSpec make_control_with_owned_key(std::string_view key, std::string label, std::string_view unit, double min,
                                        double max, double default_value, std::string note);

/// Every field of a control a builder assembles itself.
struct AssembledControl {
  std::string_view key;
  std::string label;
  std::string_view unit;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;
  std::vector<std::uint32_t> pages;
  std::string source;
  std::string note;
  bool range_from_manual = false;
};
/// CT: a control from fields the builder made (key interned; valueFromManual 0).
ControlSpec assemble_control(AssembledControl fields);

/// CT: the text of each element's "value" member that is a JSON string, in list order.
std::vector<std::string> collect_value_texts(std::span<const nlohmann::json> elements);
/// CT: every non-negative integer entry of each element's "pages" array, as its low 32 bits, in order.
std::vector<std::uint32_t> json_page_numbers(std::span<const nlohmann::json> elements);
/// CT: true when the folded `name` contains the folded `word` (an empty folded word is in every name).
bool stated_name_contains_word(std::string_view name, std::string_view word);

}  // namespace vesk::engine
