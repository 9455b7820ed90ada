#include "engine/controls/control_rows.h"

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/intern.h"

namespace vesk::engine {
namespace {

std::string join_note(std::string_view provenance, std::string_view help) {
  std::string note;
  note.reserve(provenance.size() + 2 + help.size());
  note.append(provenance).append("; ").append(help);
  return note;
}

ControlSpec basic(std::string_view key, std::string_view label, std::string_view unit, double min, double max,
                  double default_value, std::string_view help, std::string_view provenance) {
  ControlSpec c;
  c.key = key;
  c.label = std::string(label);
  c.unit = std::string(unit);
  c.min = min;
  c.max = max;
  c.default_value = default_value;
  c.source = "no " + std::string(label) + " found in the manual model";
  c.note = join_note(provenance, help);
  return c;
}

}  // namespace

ControlSpec make_control(const ControlRow& row, std::string_view provenance) {
  return basic(row.key, row.label, row.unit, row.min, row.max, row.default_value, row.help, provenance);
}

std::vector<ControlSpec> make_controls(std::span<const ControlRow> rows, std::string_view provenance) {
  std::vector<ControlSpec> out;
  out.reserve(rows.size());
  for (const ControlRow& row : rows) out.push_back(make_control(row, provenance));
  return out;
}

ControlSpec make_control_from_zero(std::string_view key, std::string_view label, std::string_view unit, double max,
                                   double default_value, std::string_view help, std::string_view provenance) {
  return basic(key, label, unit, 0.0, max, default_value, help, provenance);
}

ControlSpec make_control_with_label(const ControlRow& row, std::string_view label, double min, double max,
                                    double default_value, std::string_view provenance) {
  return basic(row.key, label, row.unit, min, max, default_value, row.help, provenance);
}

ControlSpec make_control_with_owned_key(std::string_view key, std::string label, std::string_view unit, double min,
                                        double max, double default_value, std::string note) {
  ControlSpec c;
  c.key = intern_key(key);
  c.label = std::move(label);
  c.unit = std::string(unit);
  c.min = min;
  c.max = max;
  c.default_value = default_value;
  c.source = "no " + c.label + " found in the manual model";
  c.note = std::move(note);
  return c;
}

ControlSpec assemble_control(AssembledControl f) {
  ControlSpec c;
  c.key = intern_key(f.key);
  c.label = std::move(f.label);
  c.unit = std::string(f.unit);
  c.min = f.min;
  c.max = f.max;
  c.default_value = f.default_value;
  c.pages = std::move(f.pages);
  c.source = std::move(f.source);
  c.note = std::move(f.note);
  c.rangeFromManual = f.range_from_manual ? 1 : 0;
  return c;
}

std::vector<std::string> collect_value_texts(std::span<const nlohmann::json> elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) {
    if (!e.is_object()) continue;
    const auto it = e.find("value");
    if (it != e.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

std::vector<std::uint32_t> json_page_numbers(std::span<const nlohmann::json> elements) {
  std::vector<std::uint32_t> out;
  for (const auto& e : elements) {
    if (!e.is_object()) continue;
    const auto it = e.find("pages");
    if (it == e.end() || !it->is_array()) continue;
    for (const auto& p : *it) {
      if (p.is_number_unsigned()) out.push_back(static_cast<std::uint32_t>(p.get<std::uint64_t>()));
      else if (p.is_number_integer() && p.get<std::int64_t>() >= 0)
        out.push_back(static_cast<std::uint32_t>(p.get<std::int64_t>()));
    }
  }
  return out;
}

bool stated_name_contains_word(std::string_view name, std::string_view word) {
  return fold_ascii_alnum(name).find(fold_ascii_alnum(word)) != std::string::npos;
}

}  // namespace vesk::engine
