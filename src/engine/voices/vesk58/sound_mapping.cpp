/*
 * Translates between the panel's flat control names and a Sound's dotted keys, route records and
 * engine numbers. Control names use underscores and store choices as positions, whereas the Sound
 * uses dots, names and its own engine numbering, so most conversions come in pairs that must stay
 * inverse to each other. sound_view_from_controls joins them: it upgrades the document, then
 * replaces its routes with those from the controls and adds the parameters. The lookup tables are
 * built once, on first use, and only read afterwards.
 */
#include "engine/voices/vesk58/sound_mapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/scalar_math.h"
#include "base/text_hash.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/controls/vesk58_mirror_rows.h"
#include "engine/voices/vesk58/param_names.h"
#include "helvix/cmd/sound_command.h"
#include "helvix/sound/route_record.h"
#include "helvix/sound/sound_names.h"

namespace vesk::engine::vesk58 {
namespace {

using json = nlohmann::json;

// The set holds views, not copies, so the key text of the control rows must outlive it.
const std::unordered_set<std::string_view, TextHash, std::equal_to<>>& control_names() {
  static const auto built = [] {
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> set;
    for (const Vesk58Row& row : vesk58_control_rows()) set.insert(row.row.key);
    return set;
  }();
  return built;
}

// Destination values by their underscore form ("none" is 0).
const std::unordered_map<std::string_view, int, TextHash, std::equal_to<>>& destination_index() {
  // A destination's index in this list is the value its route control stores, so the order of the
  // keys is part of the meaning of saved control values.
  static const auto built = [] {
    std::unordered_map<std::string_view, int, TextHash, std::equal_to<>> map;
    const auto keys = vesk58_route_destination_keys();
    for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], static_cast<int>(i));
    return map;
  }();
  return built;
}

// Takes the source number as the control stores it, counted from 1, not the index into the source
// key list.
bool source_bipolar(int s) noexcept { return (s >= 7 && s <= 34) || s == 37 || s == 39 || s == 42 || s == 54; }

// A control's value as a whole number raised to at least 0 (absent or not a number: 0).
double whole_at_least_zero(const ControlValues& controls, const std::string& name) {
  const auto it = controls.find(name);
  if (it == controls.end() || !std::isfinite(it->second)) return 0.0;
  return std::max(0.0, round_half_away(it->second));
}

std::string route_name(int n, std::string_view field) {
  return "route_" + std::to_string(n) + "_" + std::string(field);
}

double held_position(double v, double hi) noexcept {
  return std::isfinite(v) ? std::clamp(round_half_away(v), 0.0, hi) : 0.0;
}

// Matches exactly "a.s1.engine" to "b.s3.engine", which are 11 characters long. The length test
// comes first so that the fixed positions can be read without running past the end.
bool is_slot_engine_key(std::string_view k) noexcept {
  return k.size() == 11 && (k[0] == 'a' || k[0] == 'b') && k.substr(1, 2) == ".s" && k[3] >= '1' && k[3] <= '3' &&
         k.substr(4) == ".engine";
}

}  // namespace

// Only the source, destination and curve controls count as route controls; any other name starting
// with "route_" is treated as an ordinary parameter.
bool is_route_control(std::string_view name) noexcept {
  return name.size() >= 6 && name.starts_with("route_") &&
         (name.ends_with("_src") || name.ends_with("_dst") || name.ends_with("_curve"));
}

bool is_engine_control(std::string_view name) noexcept { return name.size() > 6 && name.ends_with("_engine"); }

double sound_engine_of_position(double position) noexcept {
  // Positions 3, 4 and 5 map to 4, 5 and 3. The table in position_of_sound_engine is the inverse,
  // so both must change together or values would not survive the round trip.
  static constexpr double kSound[6] = {0, 1, 2, 4, 5, 3};
  return kSound[static_cast<int>(held_position(position, 5.0))];
}

double position_of_sound_engine(double value) noexcept {
  static constexpr double kPosition[6] = {0, 1, 2, 5, 3, 4};
  return kPosition[static_cast<int>(held_position(value, 5.0))];
}

std::string control_name_to_key(std::string_view name) {
  std::string key(name);
  if (!is_sound_mapped(name)) return key;
  int replaced = 0;
  // Only the first two underscores separate sections; later ones belong to the last section, so a
  // mapped "a_x_y_z" becomes "a.x.y_z".
  for (char& c : key)
    if (c == '_' && replaced < 2) {
      c = '.';
      ++replaced;
    }
  return key;
}

// Every dot becomes an underscore, which undoes control_name_to_key without knowing how many were
// replaced. The check against the known names rejects keys that have no control.
std::optional<std::string> key_to_control_name(std::string_view key) {
  std::string name(key);
  std::replace(name.begin(), name.end(), '.', '_');
  if (!control_names().contains(name)) return std::nullopt;
  return name;
}

std::optional<std::pair<std::string, double>> sound_param_to_control(std::string_view key, double value) {
  auto name = key_to_control_name(key);
  if (!name) return std::nullopt;
  if (is_engine_control(*name)) value = position_of_sound_engine(value);
  return std::pair{std::move(*name), value};
}

// Route controls are left out because they travel as route records, made by routes_from_controls.
std::vector<std::pair<std::string, double>> controls_to_sound_params(const ControlValues& controls) {
  std::vector<std::pair<std::string, double>> out;
  out.reserve(controls.size());
  for (const auto& [name, value] : controls) {
    if (is_route_control(name)) continue;
    out.emplace_back(control_name_to_key(name), is_engine_control(name) ? sound_engine_of_position(value) : value);
  }
  return out;
}

json routes_from_controls(const ControlValues& controls) {
  const auto sources = helvix::mod_source_keys();
  const auto destinations = vesk58_route_destination_keys();
  json routes = json::array();
  for (int n = 1; n <= kRouteSlots; ++n) {
    const double s = whole_at_least_zero(controls, route_name(n, "src"));
    const double d = whole_at_least_zero(controls, route_name(n, "dst"));
    const double c = std::min(whole_at_least_zero(controls, route_name(n, "curve")), 7.0);
    // Sources count from 1 with 0 for none, so the last number is allowed and the list is read at
    // s - 1. Destinations include "none" at index 0, so the bound is exclusive and the list is
    // read at d. A slot with either end unset gives no record.
    if (s < 1 || s > kRouteSourceCount || d < 1 || d >= static_cast<double>(destinations.size())) continue;
    const int si = static_cast<int>(s);
    routes.push_back(json{{"slot", n},
                          {"src", sources[static_cast<std::size_t>(si - 1)]},
                          {"dst", control_name_to_key(destinations[static_cast<std::size_t>(d)])},
                          {"pol", source_bipolar(si) ? "bi" : "uni"},
                          {"curve", helvix::curve_name(static_cast<std::uint8_t>(c))},
                          {"smooth", json::array({0.0, 0.0})},
                          {"mode", "add"}});
  }
  return routes;
}

// The inverse of routes_from_controls. The result holds src, dst and curve for every slot, so
// applying it also clears slots that no valid record uses. If two valid records name the same
// slot, the later one wins.
ControlValues route_controls_from_routes(const json& routes) {
  const auto sources = helvix::mod_source_keys();
  std::array<bool, kRouteSlots + 1> marked{};
  ControlValues out;
  if (routes.is_array()) {
    for (const json& r : routes) {
      if (!r.is_object()) continue;
      const auto slot = r.find("slot");
      if (slot == r.end() || !slot->is_number_integer()) continue;
      const std::int64_t n = slot->get<std::int64_t>();
      if (n < 1 || n > kRouteSlots) continue;
      int s = 0;
      if (const auto src = r.find("src"); src != r.end() && src->is_string()) {
        const auto it = std::find(sources.begin(), sources.end(), src->get_ref<const std::string&>());
        if (it != sources.end()) s = static_cast<int>(it - sources.begin()) + 1;
      }
      int d = -1;
      if (const auto dst = r.find("dst"); dst != r.end() && dst->is_string()) {
        std::string name = dst->get<std::string>();
        std::replace(name.begin(), name.end(), '.', '_');
        if (const auto it = destination_index().find(name); it != destination_index().end()) d = it->second;
      }
      // An unknown source or destination drops the whole record and its slot is zeroed below,
      // whereas an unknown curve only falls back to curve 0.
      if (s == 0 || d < 0) continue;
      int c = 0;
      if (const auto curve = r.find("curve"); curve != r.end() && curve->is_string()) {
        const std::uint8_t v = helvix::curve_from_name(curve->get_ref<const std::string&>());
        c = v < 8 ? v : 0;
      }
      const int slot_n = static_cast<int>(n);
      out[route_name(slot_n, "src")] = s;
      out[route_name(slot_n, "dst")] = d;
      out[route_name(slot_n, "curve")] = c;
      marked[static_cast<std::size_t>(slot_n)] = true;
    }
  }
  for (int n = 1; n <= kRouteSlots; ++n) {
    if (marked[static_cast<std::size_t>(n)]) continue;
    for (std::string_view f : {"src", "dst", "curve"}) out[route_name(n, f)] = 0.0;
  }
  return out;
}

// Walks nested arrays and objects and renumbers slot engines from a five-entry scheme, where 3
// becomes 4 and 4 becomes 5. It must run only once on a document: a second pass would turn that 4
// into 5.
void engine_numbers_upgrade(json& value) {
  static constexpr double kNew[5] = {0, 1, 2, 4, 5};
  if (value.is_array()) {
    for (json& v : value) engine_numbers_upgrade(v);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_slot_engine_key(it.key()) && it->is_number()) {
        *it = kNew[static_cast<int>(held_position(it->get<double>(), 4.0))];
      } else {
        engine_numbers_upgrade(*it);
      }
    }
  }
}

json vesk58_doc_upgrade(const json& sound) {
  json copy = sound;
  if (!copy.is_object()) return copy;
  // The marker records that the renumbering was done, so passing an upgraded document through
  // again returns it unchanged.
  if (const auto v = copy.find("vesk58v"); v != copy.end() && v->is_number_integer() && v->get<std::int64_t>() == 2)
    return copy;
  for (auto it = copy.begin(); it != copy.end(); ++it) {
    const std::string& k = it.key();
    // These four sections are left exactly as they are, even if a key inside them looks like a
    // slot engine.
    if (k == "steps" || k == "curves" || k == "assign" || k == "materials") continue;
    engine_numbers_upgrade(*it);
  }
  copy["vesk58v"] = 2;
  return copy;
}

SoundView sound_view_from_controls(const ControlValues& controls, const json& sound) {
  SoundView view;
  json upgraded = vesk58_doc_upgrade(sound);
  if (upgraded.is_object())
    for (auto it = upgraded.begin(); it != upgraded.end(); ++it) view.ext[it.key()] = std::move(*it);
  // Set after the document's entries are copied so that the routes from the live controls replace
  // the stored ones. A Sound that is not an object leaves this as the only entry in ext.
  view.ext["routes"] = routes_from_controls(controls);
  // The map orders the keys; a key two controls share keeps the later name's value.
  for (auto& [key, value] : controls_to_sound_params(controls)) view.params[std::move(key)] = value;
  return view;
}

json variation_base(const SoundView& view) { return helvix::variation_base_param(view); }

}  // namespace vesk::engine::vesk58
