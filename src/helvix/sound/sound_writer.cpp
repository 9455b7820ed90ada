/*
 * Turns a checked state back into a document or an edit record, both built on state_member_values
 * so that they agree on which empty members are left out. state_to_sound writes the typed values
 * first and then lets the set-aside bag fill gaps: its lists are appended, and its keyed entries
 * are added only where the document has no such key. The exception is a kept choice, which
 * replaces the value of a parameter still at its default. state_members_value keeps the values raw
 * and stores the bag whole.
 */
#include "helvix/sound/sound_writer.h"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_reader.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

// The written value of a row (choices whole and in range, toggles 0/1, numbers as floats).
json row_value(const ParamSource& source, std::uint16_t row, double v) {
  const std::uint16_t flags = source.flags(row);
  if (flags & ParamFlag::CHOICE) {
    const std::uint16_t c = source.choice_count(row);
    // The highest valid choice: a count of 4 gives 3, and a count of 0 or 1 leaves only choice 0.
    const double m = c >= 2 ? c - 1 : 0;
    // NaN becomes 0 and infinities fall to the clamp on the next line. Both must come before the
    // cast, which is undefined for a double outside the integer's range. With 4 choices, 1.5 is
    // written as 2 and 5.2 as 3.
    double r = std::isnan(v) ? 0.0 : std::round(v);
    r = r < 0.0 ? 0.0 : (r > m ? m : r);
    return json(static_cast<std::uint64_t>(r));
  }
  if (flags & ParamFlag::TOGGLE) return json(static_cast<std::uint64_t>(v >= 0.5 ? 1 : 0));
  // JSON has no NaN or infinity, so such a value falls back to the row's default, and to null if
  // that is not finite either.
  if (std::isfinite(v)) return json(v);
  const double d = control_default(source, row);
  return std::isfinite(d) ? json(d) : json(nullptr);
}

// The key of a list element for a fields merge: a text as it is, any other value as JSON.
std::string element_key(const json& value) { return value.is_string() ? value.get<std::string>() : write_compact(value); }

// A member absent on both sides counts as equal; one absent on a single side does not.
bool member_equal(const json& a, const json& b, const char* key) {
  const auto ia = a.find(key);
  const auto ib = b.find(key);
  if (ia == a.end() && ib == b.end()) return true;
  if (ia == a.end() || ib == b.end()) return false;
  return json_values_equal(*ia, *ib);
}

// Gives each list element the extra fields kept for it in the bag. The entry is found by the
// element's key_member, and the match members must agree too, so fields kept for one route do not
// land on another that has since taken the same slot.
void merge_fields(json& list, const json& bag_fields, const char* key_member, std::initializer_list<const char*> match) {
  if (!list.is_array() || !bag_fields.is_object()) return;
  for (json& element : list) {
    if (!element.is_object()) continue;
    const auto key = element.find(key_member);
    if (key == element.end()) continue;
    const auto entry = bag_fields.find(element_key(*key));
    if (entry == bag_fields.end() || !entry->is_object()) continue;
    bool applies = true;
    for (const char* m : match) applies = applies && member_equal(*entry, element, m);
    if (!applies) continue;
    const auto fields = entry->find("fields");
    if (fields == entry->end() || !fields->is_object()) continue;
    for (const auto& [k, v] : fields->items()) {
      // A field the element already has keeps its value; the bag only adds.
      if (!element.contains(k)) element[k] = v;
    }
  }
}

// Missing, wrongly typed and empty members all give null, so callers neither check the type nor
// create empty lists or objects in the document. The pointer leads into the bag.
const json* bag_member(const json& bag, const char* key, json::value_t type) {
  const auto it = bag.find(key);
  if (it == bag.end() || it->type() != type || it->empty()) return nullptr;
  return &*it;
}

void append_list(json& document, const char* key, const json& items) {
  json& list = document[key];
  // Indexing an absent key creates a null, which becomes an array here before anything is pushed.
  if (!list.is_array()) list = json::array();
  for (const json& item : items) list.push_back(item);
}

}  // namespace

json material_entry_value(const MaterialRef& m) {
  return json{{"id", m.id}, {"kind", m.kind}, {"hash", m.hash}, {"name", m.name}, {"path", m.path}};
}

// The seed is present in every result; the other members appear only when they hold something,
// with all-zero corners counting as empty.
std::vector<std::pair<std::string, json>> state_member_values(const SoundState& state) {
  std::vector<std::pair<std::string, json>> out;
  out.emplace_back("seed", static_cast<std::uint64_t>(state.seed));
  if (!state.routes.empty()) {
    json routes = json::array();
    for (const Route& route : state.routes) routes.push_back(route_to_json(route));
    out.emplace_back("routes", std::move(routes));
  }
  if (!state.curves.empty()) out.emplace_back("curves", json(state.curves));
  if (!state.steps.empty()) out.emplace_back("steps", json(state.steps));
  if (!state.materials.empty()) {
    json materials = json::array();
    for (const MaterialRef& m : state.materials) materials.push_back(material_entry_value(m));
    out.emplace_back("materials", std::move(materials));
  }
  if (!state.assign.empty()) out.emplace_back("assign", json(state.assign));
  if (!state.variations.empty()) out.emplace_back("variations", json(state.variations));
  if (state.corners != std::array<std::uint8_t, 4>{}) {
    json corners = json::array();
    for (const std::uint8_t c : state.corners) corners.push_back(static_cast<std::uint64_t>(c));
    out.emplace_back("corners", std::move(corners));
  }
  if (!state.macros.empty()) out.emplace_back("macros", json(state.macros));
  if (state.tuning) out.emplace_back("tuning", *state.tuning);
  // Presence depends on the optional, not on the flags: flags 0, 2 and 4 give [0,2,4], and a scale
  // with no flag set is still written, as an empty list.
  if (state.scale) {
    json scale = json::array();
    for (std::size_t n = 0; n < 12; ++n) {
      if ((*state.scale)[n]) scale.push_back(static_cast<std::uint64_t>(n));
    }
    out.emplace_back("scale", std::move(scale));
  }
  if (!state.alg.empty()) {
    json alg = json::object();
    for (const auto& [k, v] : state.alg) alg[k] = static_cast<std::uint64_t>(v);
    out.emplace_back("alg", std::move(alg));
  }
  if (!state.meta.is_null()) out.emplace_back("meta", state.meta);
  return out;
}

json state_to_sound(const SoundState& state, const ParamSource& source) {
  json document = json::object();
  document["format"] = "qorvel.state";
  document["schema"] = static_cast<std::uint64_t>(kCurrentSchema);
  document["kind"] = "preset";
  document["product"] = "qorvel-helvix";
  document["product_version"] = "1.0.0";
  document["name"] = state.name;

  const json& bag = state.unknown;
  const json* choices = bag.is_object() ? bag_member(bag, "choices", json::value_t::object) : nullptr;
  json params = json::object();
  for (std::size_t i = 0; i < source.count(); ++i) {
    const auto row = static_cast<std::uint16_t>(i);
    // PROJECT rows stay out of the document, though state_members_value does put them in the
    // record.
    if (source.flags(row) & ParamFlag::PROJECT) continue;
    const double v = i < state.params.size() ? state.params[i] : control_default(source, row);
    const std::string key(source.key(row));
    json written = row_value(source, row, v);
    // The kept choice is written only while the row holds its default bit for bit; once the value
    // has changed, the new value is written and the kept one is passed over.
    if (choices != nullptr && same_bits(v, control_default(source, row))) {
      if (const auto kept = choices->find(key); kept != choices->end()) written = *kept;
    }
    params[key] = std::move(written);
  }
  if (bag.is_object()) {
    if (const json* extra = bag_member(bag, "params", json::value_t::object)) {
      for (const auto& [k, v] : extra->items()) {
        // Rows written above win; the bag supplies only keys that are not there yet.
        if (!params.contains(k)) params[k] = v;
      }
    }
  }
  document["params"] = std::move(params);
  for (auto& [key, value] : state_member_values(state)) document[key] = std::move(value);

  if (!bag.is_object()) return document;
  if (const json* routes = bag_member(bag, "routes", json::value_t::array)) append_list(document, "routes", *routes);
  if (const json* fields = bag_member(bag, "route_fields", json::value_t::object)) {
    if (document.contains("routes")) merge_fields(document["routes"], *fields, "slot", {"src", "dst"});
  }
  // Runs before the set-aside Materials are appended, so those are written just as the bag holds
  // them.
  if (const json* fields = bag_member(bag, "material_fields", json::value_t::object)) {
    if (document.contains("materials")) merge_fields(document["materials"], *fields, "id", {"hash"});
  }
  if (const json* materials = bag_member(bag, "materials", json::value_t::array)) append_list(document, "materials", *materials);
  if (const json* variations = bag_member(bag, "variations", json::value_t::array)) append_list(document, "variations", *variations);
  for (const char* key : {"curves", "steps", "macros", "assign"}) {
    const json* entries = bag_member(bag, key, json::value_t::object);
    if (entries == nullptr) continue;
    json& target = document[key];
    if (!target.is_object()) target = json::object();
    for (const auto& [k, v] : entries->items()) {
      if (!target.contains(k)) target[k] = v;
    }
  }
  // Comes last, so a kept top-level member cannot replace anything written before it, such as
  // "format" or "params".
  if (const json* members = bag_member(bag, "members", json::value_t::object)) {
    for (const auto& [k, v] : members->items()) {
      if (!document.contains(k)) document[k] = v;
    }
  }
  return document;
}

// Values go in for every row without rounding or clamping, and a row beyond the end of params
// takes its default.
SoundRecord state_members_value(const SoundState& state, const ParamSource& source) {
  SoundRecord record;
  record.name = state.name;
  for (std::size_t i = 0; i < source.count(); ++i) {
    const auto row = static_cast<std::uint16_t>(i);
    record.params[std::string(source.key(row))] = i < state.params.size() ? state.params[i] : control_default(source, row);
  }
  for (auto& [key, value] : state_member_values(state)) record.ext[key] = std::move(value);
  if (state.unknown.is_object() && !state.unknown.empty()) record.ext["unknown"] = state.unknown;
  return record;
}

// Reading the record and writing it again gives the document form; the load notes made on the way
// are dropped.
json normalise_sound(const SoundRecord& record, const ParamSource& source) {
  return state_to_sound(sound_to_state(record, source).state, source);
}

// Creates an entry with an empty "slots" list for an owner that has none and returns an existing
// entry untouched. The reference leads into steps, so edits through it change steps itself.
json& slots_rows_value(json& steps, std::string_view owner) {
  const std::string key(owner);
  if (!steps.contains(key)) steps[key] = json{{"slots", json::array()}};
  return steps[key];
}

}  // namespace vesk::helvix
