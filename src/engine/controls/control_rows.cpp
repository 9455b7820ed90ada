/*
 * Builds control records from field sets or static rows, and reads texts and page numbers out of
 * JSON design data. Rows become fields first and then go through the same make_control as
 * hand-assembled fields, so a builder can step in between. The JSON readers skip entries of the
 * wrong shape instead of failing, so their results can be shorter than their input.
 */
#include "engine/controls/control_rows.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/intern.h"

namespace vesk::engine {

ControlSpec make_control(ControlFields f) {
  ControlSpec c;
  c.key = f.intern_key ? intern_key(f.key) : f.key;
  c.label = std::move(f.label);
  c.unit = std::move(f.unit);
  c.min = f.min;
  c.max = f.max;
  c.default_value = f.default_value;
  c.pages = std::move(f.pages);
  c.source = std::move(f.source);
  c.note = std::move(f.note);
  c.rangeFromManual = f.range_from_manual ? 1 : 0;
  c.valueFromManual = f.value_from_manual ? 1 : 0;
  return c;
}

ControlFields row_fields(const ControlRow& row, std::string_view provenance) {
  // The manual flags and pages keep their defaults here, which fits the source text: a row
  // labelled "Cutoff" says "no Cutoff found in the manual model".
  ControlFields f{.key = row.key, .label = std::string(row.label), .unit = std::string(row.unit), .min = row.min,
                  .max = row.max, .default_value = row.default_value};
  f.source = "no " + f.label + " found in the manual model";
  // The 2 covers the "; " separator, so the note is built in one allocation at most.
  f.note.reserve(provenance.size() + 2 + row.help.size());
  f.note.append(provenance).append("; ").append(row.help);
  return f;
}

ControlSpec make_control(const ControlRow& row, std::string_view provenance) {
  return make_control(row_fields(row, provenance));
}

std::vector<ControlSpec> make_controls(std::span<const ControlRow> rows, std::string_view provenance) {
  std::vector<ControlSpec> out;
  out.reserve(rows.size());
  for (const ControlRow& row : rows) out.push_back(make_control(row, provenance));
  return out;
}

const std::string* dispute_reading_string(const nlohmann::json& reading) {
  if (!reading.is_object()) return nullptr;
  // The order gives "reading" precedence, but a "reading" that is a number or null falls through
  // to "value".
  for (const char* key : {"reading", "value"}) {
    const auto it = reading.find(key);
    // The pointer refers to the string inside the JSON value, so it is valid only while that value
    // lives unchanged; reading_texts copies the text for this reason.
    if (it != reading.end() && it->is_string()) return &it->get_ref<const std::string&>();
  }
  return nullptr;
}

std::vector<std::string> reading_texts(std::span<const nlohmann::json> elements) {
  std::vector<std::string> out;
  for (const auto& e : elements)
    if (const std::string* t = dispute_reading_string(e)) out.push_back(*t);
  return out;
}

std::vector<std::uint32_t> json_pages(const nlohmann::json& pages) {
  std::vector<std::uint32_t> out;
  if (!pages.is_array()) return out;
  // The library stores whole numbers as signed or unsigned, and both are accepted; 12 passes,
  // while -1, 3.0, "12" and 4294967296 are dropped.
  for (const auto& p : pages)
    if ((p.is_number_unsigned() || (p.is_number_integer() && p.get<std::int64_t>() >= 0)) &&
        p.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      out.push_back(static_cast<std::uint32_t>(p.get<std::uint64_t>()));
  return out;
}

std::vector<std::uint32_t> json_page_numbers(std::span<const nlohmann::json> elements) {
  std::vector<std::uint32_t> out;
  for (const auto& e : elements) {
    if (!e.is_object()) continue;
    const auto it = e.find("pages");
    if (it == e.end()) continue;
    const std::vector<std::uint32_t> pages = json_pages(*it);
    // Repeats are kept: elements with pages [4, 9] and [9] give 4, 9, 9.
    out.insert(out.end(), pages.begin(), pages.end());
  }
  return out;
}

bool stated_name_contains_word(std::string_view name, std::string_view word) {
  return fold_ascii_alnum(name).find(fold_ascii_alnum(word)) != std::string::npos;
}

}  // namespace vesk::engine
