/*
 * Compares two sound records and describes the differences as one JSON object. sound_change_row
 * walks parameters, name, routes and ext entries in turn, and adds a section only when something
 * in it differs, so records without reported differences give an empty object. Parameters and ext
 * entries are matched by key, routes by slot number. The inputs are only read; the values that go
 * into the row are copied.
 */
#include "helvix/sound/change_rows.h"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

// A missing value and a non-finite one both become null, since JSON has no notation for NaN or
// infinity.
json float_or_null(const double* v) { return v != nullptr && std::isfinite(*v) ? json(*v) : json(nullptr); }

// The slot key of a route object: its whole slot from 1 to 64, else none (0).
int slot_key(const json& route) {
  if (!route.is_object()) return 0;
  const auto it = route.find("slot");
  if (it == route.end()) return 0;
  const auto n = sound_whole_number(*it);
  return n && *n >= 1 && *n <= 64 ? static_cast<int>(*n) : 0;
}

// Returns a reference either into the record, which must outlive its use, or to a shared empty
// array when routes are missing or not an array.
const json& routes_of(const SoundRecord& record) {
  static const json kEmpty = json::array();
  const auto it = record.ext.find("routes");
  return it != record.ext.end() && it->second.is_array() ? it->second : kEmpty;
}

// Routes of `from` that the first route with the same slot key in `to` does not equal.
json unmatched(const json& from, const json& to) {
  // Matching by slot makes the order of routes with distinct slots irrelevant. A route edited in
  // slot 2 is unmatched in both directions, so its old form appears under removed and its new form
  // under added.
  json out = json::array();
  for (const json& route : from) {
    const int key = slot_key(route);
    const json* match = nullptr;
    for (const json& other : to) {
      if (slot_key(other) == key) {
        match = &other;
        break;
      }
    }
    if (match == nullptr || !json_values_equal(route, *match)) out.push_back(route);
  }
  return out;
}

// For these keys an object is compared member by member, one level down, so a small edit does not
// report the whole object.
bool compared_inside(std::string_view key) {
  return key == "alg" || key == "meta" || key == "steps" || key == "curves" || key == "assign" || key == "macros";
}

json path(std::initializer_list<std::string> parts) { return json(std::vector<std::string>(parts)); }

}  // namespace

ChangeRow sound_change_row(const SoundRecord& before, const SoundRecord& after, bool keep_other) {
  ChangeRow row = json::object();
  json params = json::array();
  for (const std::string& key : sorted_key_union(before.params, after.params)) {
    const auto b = before.params.find(key);
    const auto a = after.params.find(key);
    const double* old_value = b != before.params.end() ? &b->second : nullptr;
    const double* new_value = a != after.params.end() ? &a->second : nullptr;
    // Only a key present on both sides can be skipped; one that exists on a single side is
    // reported with null for the other.
    if (old_value != nullptr && new_value != nullptr && same_bits(*old_value, *new_value)) continue;
    params.push_back(json{{"key", key}, {"old", float_or_null(old_value)}, {"new", float_or_null(new_value)}});
  }
  if (!params.empty()) row["params"] = std::move(params);
  if (before.name != after.name) row["name"] = json{{"old", before.name}, {"new", after.name}};

  json removed = unmatched(routes_of(before), routes_of(after));
  json added = unmatched(routes_of(after), routes_of(before));
  // Both lists are written when either has an entry, so one of them may be an empty array.
  if (!removed.empty() || !added.empty()) row["routes"] = json{{"removed", std::move(removed)}, {"added", std::move(added)}};

  json ext = json::array();
  for (const std::string& key : sorted_key_union(before.ext, after.ext)) {
    if (!change_row_key_filter(key, keep_other, after.ext)) continue;
    const auto b = before.ext.find(key);
    const auto a = after.ext.find(key);
    const json* old_value = b != before.ext.end() ? &b->second : nullptr;
    const json* new_value = a != after.ext.end() ? &a->second : nullptr;
    if (old_value != nullptr && new_value != nullptr && json_values_equal(*old_value, *new_value)) continue;
    if (old_value != nullptr && new_value != nullptr && old_value->is_object() && new_value->is_object() && compared_inside(key)) {
      // The set merges the member names of both sides, so each name is visited once and in sorted
      // order.
      std::set<std::string> inner;
      for (auto it = old_value->begin(); it != old_value->end(); ++it) inner.insert(it.key());
      for (auto it = new_value->begin(); it != new_value->end(); ++it) inner.insert(it.key());
      for (const std::string& k : inner) {
        const auto ob = old_value->find(k);
        const auto nb = new_value->find(k);
        const bool both = ob != old_value->end() && nb != new_value->end();
        if (both && json_values_equal(*ob, *nb)) continue;
        // Changing alg from {"osc":1,"zdf":2} to {"osc":1,"zdf":3} gives a single entry with path
        // ["alg","zdf"], old 2 and new 3.
        ext.push_back(json{{"p", path({key, k})},
                           {"old", ob != old_value->end() ? *ob : json(nullptr)},
                           {"new", nb != new_value->end() ? *nb : json(nullptr)}});
      }
      // The members have been reported one by one, so the entry for the whole value below must not
      // be added as well.
      continue;
    }
    // Reached when the key is missing on one side, is not compared inside, or holds something
    // other than an object on either side; the path then has one element.
    ext.push_back(json{{"p", path({key})},
                       {"old", old_value != nullptr ? *old_value : json(nullptr)},
                       {"new", new_value != nullptr ? *new_value : json(nullptr)}});
  }
  if (!ext.empty()) row["ext"] = std::move(ext);
  return row;
}

}  // namespace vesk::helvix
