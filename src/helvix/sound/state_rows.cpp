/*
 * Reads Sounds into snapshots that hold a value for each covered parameter, and converts those
 * snapshots to and from JSON. The list of covered rows comes from the published control list or,
 * until there is one, from the built-in table. Readers walk it in key order beside the record's
 * own sorted map and fill gaps with defaults, so two snapshots can be compared key by key. Routes
 * and assignments go through the same two helpers from a record or from JSON, which drop what they
 * cannot read.
 */
#include "helvix/sound/state_rows.h"

#include <algorithm>
#include <cmath>

#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

// Rows flagged PROJECT are no part of a snapshot.
bool covered(const HelvixParamRow& row) noexcept { return !row.has_flag(ParamFlag::PROJECT); }

// A route object's slot when it is a whole number from 1 to 64.
std::optional<std::uint8_t> route_slot(const json& route) {
  if (!route.is_object()) return std::nullopt;
  const auto slot = route.find("slot");
  if (slot == route.end()) return std::nullopt;
  const auto n = sound_whole_number(*slot);
  if (!n || *n < 1 || *n > 64) return std::nullopt;
  return static_cast<std::uint8_t>(*n);
}

}  // namespace

// The result still contains PROJECT rows, so callers have to filter them, as state_delta and
// covered_by_key do.
std::span<const HelvixParamRow> snapshot_rows() noexcept {
  if (const auto* list = published_control_list()) return *list;
  return helvix_param_table().rows();
}

const HelvixParamRow* snapshot_row(std::string_view key) noexcept {
  // The table wins over a published row with the same key. PROJECT rows are returned too, so
  // callers that must not touch them test the flag themselves.
  if (const HelvixParamRow* row = helvix_param_table().find(key)) return row;
  const auto rows = snapshot_rows();
  // Only published rows past the table's count are scanned, which relies on the list starting with
  // the table's own rows. With no published list the loop does not run.
  for (std::size_t i = helvix_param_table().count(); i < rows.size(); ++i) {
    if (rows[i].key == key) return &rows[i];
  }
  return nullptr;
}

namespace {

std::vector<const HelvixParamRow*> covered_by_key(std::span<const HelvixParamRow> rows) {
  std::vector<const HelvixParamRow*> out;
  for (const HelvixParamRow& row : rows) {
    // Stores the row that snapshot_row finds, not the one being visited, so a walk and a lookup by
    // key agree on default and range.
    if (covered(row)) out.push_back(snapshot_row(row.key));
  }
  std::stable_sort(out.begin(), out.end(), [](const HelvixParamRow* a, const HelvixParamRow* b) { return a->key < b->key; });
  // std::unique drops only neighbours that are equal, so it depends on the sort before it.
  out.erase(std::unique(out.begin(), out.end(), [](const HelvixParamRow* a, const HelvixParamRow* b) { return a->key == b->key; }),
            out.end());
  return out;
}

}  // namespace

std::span<const HelvixParamRow* const> snapshot_rows_by_key() {
  // Two lists at most: the table's, and the published list's once it is set (it never changes).
  if (const auto* published = published_control_list()) {
    // Built on the first call that finds a published list and kept until the program ends, so the
    // returned span stays valid.
    static const std::vector<const HelvixParamRow*> list = covered_by_key(*published);
    return list;
  }
  static const std::vector<const HelvixParamRow*> table = covered_by_key(helvix_param_table().rows());
  return table;
}

SoundSnapshot default_snapshot() {
  SoundSnapshot snapshot;
  // Keys come in order, so each goes in at the end without a search.
  for (const HelvixParamRow* row : snapshot_rows_by_key()) snapshot.params.emplace_hint(snapshot.params.end(), row->key, row->default_value);
  return snapshot;
}

// Walks the rows and the record's params side by side, both in key order. With rows a, b, c and
// stored keys a, c, the iterator waits at c while b takes its default. Stored keys without a
// covered row are left out.
SoundSnapshot sound_state_snapshot(const SoundRecord& record) {
  SoundSnapshot snapshot;
  auto it = record.params.begin();
  for (const HelvixParamRow* row : snapshot_rows_by_key()) {
    while (it != record.params.end() && it->first < row->key) ++it;
    // A stored NaN or infinity is treated as not stored, so the default takes its place.
    const bool stored = it != record.params.end() && it->first == row->key && std::isfinite(it->second);
    snapshot.params.emplace_hint(snapshot.params.end(), row->key, param_row_clamp(*row, stored ? it->second : row->default_value));
  }
  if (const auto routes = record.ext.find("routes"); routes != record.ext.end()) snapshot.routes = routes_by_slot(routes->second);
  if (const auto assign = record.ext.find("assign"); assign != record.ext.end()) snapshot.assign = assign_entries(assign->second);
  return snapshot;
}

SoundSnapshot read_state_row(const json& value) {
  // Starting from the defaults makes a partial or malformed row still give a complete snapshot.
  SoundSnapshot snapshot = default_snapshot();
  if (!value.is_object()) return snapshot;
  if (const auto params = value.find("params"); params != value.end() && params->is_object()) {
    for (const auto& [key, v] : params->items()) {
      const HelvixParamRow* row = snapshot_row(key);
      if (row == nullptr || !covered(*row) || !v.is_number() || !std::isfinite(v.get<double>())) continue;
      snapshot.params[key] = param_row_clamp(*row, v.get<double>());
    }
  }
  if (const auto routes = value.find("routes"); routes != value.end()) snapshot.routes = routes_by_slot(*routes);
  if (const auto assign = value.find("assign"); assign != value.end()) snapshot.assign = assign_entries(*assign);
  return snapshot;
}

json state_to_json(const SoundSnapshot& snapshot) {
  json params = json::object();
  for (const auto& [key, v] : snapshot.params) params[key] = std::isfinite(v) ? json(v) : json(nullptr);
  json routes = json::array();
  // The slot number is not written separately, since each route object carries its own. The map
  // yields them in ascending slot order.
  for (const auto& [slot, route] : snapshot.routes) routes.push_back(route);
  return json{{"params", std::move(params)}, {"routes", std::move(routes)}, {"assign", json(snapshot.assign)}};
}

double sound_control_default(const std::map<std::string, double>& params, std::string_view key) {
  // The map's default comparison takes only std::string keys, so the view has to be copied for the
  // lookup.
  if (const auto it = params.find(std::string(key)); it != params.end()) return it->second;
  if (const HelvixParamRow* row = snapshot_row(key)) return row->default_value;
  return 0.0;
}

void xy_state(std::map<std::string, double>& target, const std::map<std::string, double>& source) {
  for (const char* key : {"xy.x", "xy.y", "xy.mode"}) {
    // A key the source lacks leaves the target's value as it is; it is not reset to a default.
    if (const auto it = source.find(key); it != source.end()) target[key] = it->second;
  }
}

std::map<std::uint8_t, json> routes_by_slot(const json& value) {
  std::map<std::uint8_t, json> routes;
  if (!value.is_array()) return routes;
  for (const json& element : value) {
    const auto slot = route_slot(element);
    if (!slot || element.size() == 1) continue;  // {"slot": n} marks an emptied slot
    // When two routes claim the same slot, the later one in the array wins.
    routes[*slot] = element;
  }
  return routes;
}

std::map<std::string, std::string> assign_entries(const json& value) {
  std::map<std::string, std::string> assign;
  if (!value.is_object()) return assign;
  for (const auto& [owner, id] : value.items()) {
    if (id.is_string()) assign.emplace(owner, id.get<std::string>());
  }
  return assign;
}

}  // namespace vesk::helvix
