/*
 * Reads loosely typed JSON requests and Sound members into checked values, and builds and replays
 * the rows that record an edit. Commands such as ab_copy_apply change an edited_copy and hand it
 * with the untouched body to difference_row; play_change_row later applies the new or the old side
 * of a row to a Sound. The route helpers identify a route by its slot, 1 to 64, with 0 for a route
 * that has none. No state is kept between calls, as everything lives in the SoundRecord or the row
 * passed in.
 */
#include "helvix/cmd/command_support.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/ascii_text.h"
#include "base/json_value_record.h"
#include "base/unicode.h"
#include "helvix/sound/change_rows.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::cmd {

CommandError invalid(std::string message) { return CommandError::invalid_params(std::move(message)); }

CommandError malformed(std::string_view what) {
  return invalid(fmt::format("the row's payload is malformed ({})", what));
}

CommandError params_not_object() { return invalid("the parameters are an object"); }

const json* member(const json& object, std::string_view key) noexcept { return vesk::json::value_member(object, key); }

const json* field(const json& params, std::string_view key) noexcept { return member(params, key); }

// Absent or null text is a valid "none", but a text of white space only is refused. Trimming
// serves just that test; the sentence is returned with its outer spaces.
CommandResult<std::optional<std::string>> check_sentence(const json& params) {
  const json* text = field(params, "text");
  if (text == nullptr || text->is_null()) return std::optional<std::string>{};
  if (text->is_string()) {
    const std::string& s = text->get_ref<const std::string&>();
    if (char_count(s) <= 128 && !trim_white_space(s).empty()) return std::optional<std::string>{s};
  }
  return invalid("text is a sentence of up to 128 characters");
}

CommandResult<double> required_number(const json& params, std::string_view key) {
  const json* v = field(params, key);
  if (v != nullptr && v->is_number()) {
    const double x = v->get<double>();
    if (std::isfinite(x)) return x;
  }
  return invalid(fmt::format("{} is required (a number)", key));
}

CommandResult<std::string> required_text(const json& params, std::string_view key) {
  const json* v = field(params, key);
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return invalid(fmt::format("{} is required (text)", key));
}

CommandResult<std::optional<bool>> optional_bool(const json& params, std::string_view key) {
  const json* v = field(params, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (v->is_boolean()) return std::optional<bool>{v->get<bool>()};
  return invalid(fmt::format("{} is true or false", key));
}

std::optional<std::int64_t> whole_in(const json& value, std::int64_t lo, std::int64_t hi) noexcept {
  const auto n = sound_whole_number(value);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

// The "other" member is a whole second Sound, so it is left out here; a command that changes that
// slot sets the member on the copy itself.
SoundRecord edited_copy(const SoundRecord& body) {
  SoundRecord copy;
  copy.name = body.name;
  copy.params = body.params;
  for (const auto& [key, value] : body.ext) {
    if (key != "other") copy.ext.emplace(key, value);
  }
  return copy;
}

// The command's own keys go in last and replace a key of the same name from the comparison. An own
// value that is no object adds nothing.
ChangeRow difference_row(const SoundRecord& body, const SoundRecord& copy, bool keep_other, json own) {
  ChangeRow row = sound_change_row(body, copy, keep_other);
  if (own.is_object()) {
    for (auto& [key, value] : own.items()) row[key] = std::move(value);
  }
  return row;
}

// The pointer leads into body.ext and is valid only while that entry exists, so read what you need
// from it before erasing the member.
const json* sound_member(const SoundRecord& body, std::string_view key) {
  const auto it = body.ext.find(std::string(key));
  return it == body.ext.end() ? nullptr : &it->second;
}

double key_default(const ParamSource& source, std::string_view key) {
  const ParamIndex found = sound_find_control(source, key);
  return found ? control_default(source, found.index) : 0.0;
}

double sound_param_value(const SoundRecord& body, const ParamSource& source, std::string_view key) {
  if (const auto it = body.params.find(std::string(key)); it != body.params.end()) return it->second;
  return key_default(source, key);
}

bool layer_b_on(const SoundRecord& body, const ParamSource& source) {
  // The switch is stored as a number, so it is cut at the middle: 0.5 is on, 0.49 is off.
  return sound_param_value(body, source, "b.lay.on") >= 0.5;
}

bool key_is_locked(const json* locks, std::string_view key) { return locks_keep(parse_locks(locks), key); }

// Entries that do not read as a route are skipped, so an index in the result may differ from the
// index in the "routes" member.
std::vector<Route> sound_route_records(const SoundRecord& body) {
  std::vector<Route> out;
  const json* routes = sound_member(body, "routes");
  if (routes == nullptr || !routes->is_array()) return out;
  for (const json& r : *routes) {
    if (auto route = read_route(r)) out.push_back(std::move(*route));
  }
  return out;
}

// Setting an entry creates the member when it is missing and replaces it when it is no object.
// Removing an entry leaves a member of another type alone.
void set_member_entry(SoundRecord& body, std::string_view member_key, std::string_view key, std::optional<json> value) {
  const std::string m(member_key);
  const auto it = body.ext.find(m);
  if (value) {
    if (it != body.ext.end() && it->second.is_object()) {
      it->second[std::string(key)] = std::move(*value);
    } else {
      json object = json::object();
      object[std::string(key)] = std::move(*value);
      body.ext[m] = std::move(object);
    }
    return;
  }
  if (it == body.ext.end() || !it->second.is_object()) return;
  it->second.erase(std::string(key));
  // Removing the last entry removes the member too, so clearing the only curve leaves no empty
  // "curves" object in the Sound.
  if (it->second.empty()) body.ext.erase(it);
}

// A slot that is missing, not whole or out of range, such as 65, gives 0, so callers can use the
// result as an index into 65 flags without a further check.
int route_slot_of(const json& route) noexcept {
  const json* slot = member(route, "slot");
  if (slot == nullptr) return 0;
  const auto n = whole_in(*slot, 1, 64);
  return n ? static_cast<int>(*n) : 0;
}

void store_routes(SoundRecord& body, json routes) {
  if (!routes.is_array() || routes.empty()) {
    body.ext.erase("routes");
    return;
  }
  // Slots 3, 1, none, 1 are stored as none, 1, 1, 3. The stable sort keeps routes with equal slots
  // in the order they came in.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const json& a, const json& b) { return route_slot_of(a) < route_slot_of(b); });
  body.ext["routes"] = std::move(routes);
}

json routes_list(const SoundRecord& body) {
  const json* routes = sound_member(body, "routes");
  return routes != nullptr && routes->is_array() ? *routes : json::array();
}

// There are 65 flags so that a slot number is its own index. Flag 0 collects the routes without a
// slot and is cleared before returning.
std::array<bool, 65> used_route_slots(const SoundRecord& body) {
  std::array<bool, 65> used{};
  const auto mark = [&](const json* list) {
    if (list == nullptr || !list->is_array()) return;
    for (const json& route : *list) used[static_cast<std::size_t>(route_slot_of(route))] = true;
  };
  mark(sound_member(body, "routes"));
  // Routes kept under "unknown" hold their slots as well; without this line a new route could be
  // given a number that one of them already uses.
  if (const json* unknown = sound_member(body, "unknown")) mark(member(*unknown, "routes"));
  used[0] = false;
  return used;
}

std::string depth_key(int slot) { return fmt::format("mod.{}.amount", slot); }

std::optional<int> route_depth_slot(std::string_view key) noexcept {
  constexpr std::string_view kHead = "mod.";
  constexpr std::string_view kTail = ".amount";
  // The key must be longer than head and tail together, so that at least one character is left for
  // the number. "mod.12.amount" leaves "12" and gives 12, while "mod..amount" leaves nothing and
  // gives none.
  if (key.size() <= kHead.size() + kTail.size() || key.substr(0, kHead.size()) != kHead ||
      key.substr(key.size() - kTail.size()) != kTail)
    return std::nullopt;
  const auto n = parse_key_index(key.substr(kHead.size(), key.size() - kHead.size() - kTail.size()), 64);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

// Slots whose depth is still at its default come first, and free slots with another stored depth
// go to the end. With slot 1 in use and a changed depth on slot 2 the order is 3, 4 and so on to
// 64, then 2. The list is empty when all 64 are in use.
std::vector<int> route_slot_free(const SoundRecord& body, const ParamSource& source) {
  const std::array<bool, 65> used = used_route_slots(body);
  std::vector<int> unmarked;
  std::vector<int> marked;
  for (int n = 1; n <= 64; ++n) {
    if (used[static_cast<std::size_t>(n)]) continue;
    const std::string key = depth_key(n);
    const auto it = body.params.find(key);
    const bool clean = it == body.params.end() || it->second == key_default(source, key);
    (clean ? unmarked : marked).push_back(n);
  }
  unmarked.insert(unmarked.end(), marked.begin(), marked.end());
  return unmarked;
}

json routes_without_slots(const json& routes, const std::set<int>& slots) {
  json out = json::array();
  if (!routes.is_array()) return out;
  for (const json& route : routes) {
    const int slot = route_slot_of(route);
    // A route without a slot cannot be named by the set, so it is kept even if the set contains 0.
    if (slot == 0 || slots.count(slot) == 0) out.push_back(route);
  }
  return out;
}

// Cleans up from the inside out: first the slot's entry in "route_fields", then that object if it
// is now empty, then "unknown" if nothing else is in it. Other data under "unknown" stays.
void drop_route_side_data(SoundRecord& copy, int slot) {
  set_member_entry(copy, "curves", fmt::format("mod.{}", slot), std::nullopt);
  const auto unknown = copy.ext.find("unknown");
  if (unknown == copy.ext.end() || !unknown->second.is_object()) return;
  const auto fields = unknown->second.find("route_fields");
  if (fields == unknown->second.end() || !fields->is_object()) return;
  fields->erase(std::to_string(slot));
  if (fields->empty()) unknown->second.erase(fields);
  if (unknown->second.empty()) copy.ext.erase(unknown);
}

void release_route_slot(SoundRecord& copy, int slot, const ParamSource& source) {
  if (slot < 1 || slot > 64) return;
  const std::string key = depth_key(slot);
  // The default is written rather than the key erased. route_slot_free compares for exact equality
  // with the same default, so the slot is then offered among the preferred ones.
  copy.params[key] = key_default(source, key);
  drop_route_side_data(copy, slot);
}

CommandResult<char> read_layer_param(const json& params, std::string_view key) {
  const json* v = field(params, key);
  if (v == nullptr || !v->is_string()) return invalid(fmt::format("{} is required (text)", key));
  std::string text = ascii_lower(v->get_ref<const std::string&>());
  // The prefix is cut once and only at the start, after lower-casing: "Layer B" becomes "b", while
  // "layer layer b" is refused.
  if (text.rfind("layer ", 0) == 0) text.erase(0, 6);
  if (text == "a") return 'a';
  if (text == "b") return 'b';
  return invalid(fmt::format("{} is A or B", key));
}

namespace {

// The side of one change: null when absent.
const json* change_side(const json& change, bool forward) {
  const json* v = member(change, forward ? "new" : "old");
  return v != nullptr && !v->is_null() ? v : nullptr;
}

std::string path_text(const json& element) {
  return element.is_string() ? element.get<std::string>() : std::string();
}

}  // namespace

// Plays the name, parameters, routes and members in turn, and skips a part that the row lacks.
// Changes go straight into body, so when a malformed entry ends the call, the entries before it
// have already been applied.
PlayResult play_change_row(SoundRecord& body, const ChangeRow& row, bool forward) {
  if (const json* name = member(row, "name")) {
    const json* side = member(*name, forward ? "new" : "old");
    if (side == nullptr || !side->is_string()) return malformed("name");
    body.name = side->get<std::string>();
  }
  if (const json* params = member(row, "params"); params != nullptr && params->is_array()) {
    for (const json& entry : *params) {
      const json* key = member(entry, "key");
      if (key == nullptr || !key->is_string()) return malformed("param key");
      const json* side = member(entry, forward ? "new" : "old");
      if (side != nullptr && side->is_number()) {
        body.params[key->get<std::string>()] = side->get<double>();
      } else {
        // A side without a number means that the parameter had no stored value there, so the key
        // is erased and reads fall back to the default.
        body.params.erase(key->get<std::string>());
      }
    }
  }
  // Routes are matched by slot and not by content. The slots of both lists are cleared before the
  // wanted side is added, so a route changed in slot 5, which is in both lists, is replaced and
  // not doubled.
  if (const json* routes = member(row, "routes")) {
    const json* drop = member(*routes, forward ? "removed" : "added");
    const json* put = member(*routes, forward ? "added" : "removed");
    std::set<int> slots;
    for (const json* list : {drop, put}) {
      if (list == nullptr || !list->is_array()) continue;
      for (const json& route : *list) {
        if (const int slot = route_slot_of(route)) slots.insert(slot);
      }
    }
    json next = routes_without_slots(routes_list(body), slots);
    if (put != nullptr && put->is_array()) {
      for (const json& route : *put) next.push_back(route);
    }
    // The added routes were appended at the end; store_routes puts them back in slot order and
    // drops the member when no route is left.
    store_routes(body, std::move(next));
  }
  if (const json* ext = member(row, "ext"); ext != nullptr && ext->is_array()) {
    const std::size_t count = ext->size();
    for (std::size_t n = 0; n < count; ++n) {
      // Undo walks the entries from last to first, so that when two of them touch the same member,
      // the later change is taken back before the earlier one.
      const json& entry = (*ext)[forward ? n : count - 1 - n];
      const json* path = member(entry, "p");
      // A path is either a member alone or a member and one key inside it; a deeper path is
      // refused.
      if (path == nullptr || !path->is_array() || path->empty() || path->size() > 2) return malformed("ext path");
      const json* side = change_side(entry, forward);
      const std::string m = path_text((*path)[0]);
      if (path->size() == 1) {
        if (side != nullptr) {
          body.ext[m] = *side;
        } else {
          body.ext.erase(m);
        }
        continue;
      }
      const std::string k = path_text((*path)[1]);
      const auto it = body.ext.find(m);
      if (side != nullptr) {
        if (it == body.ext.end() || !it->second.is_object()) {
          // The parent may be missing or of another type at this point, so it is made anew with
          // just this key.
          body.ext[m] = json::object({{k, *side}});
        } else {
          it->second[k] = *side;
        }
      } else if (it != body.ext.end() && it->second.is_object()) {
        // An object emptied here stays in place, unlike in set_member_entry; removing the member
        // itself takes an entry whose path has one element.
        it->second.erase(k);
      }
    }
  }
  return std::nullopt;
}

PlayResult default_row_redo(SoundRecord& body, const ChangeRow& row, const ParamSource&) {
  return play_change_row(body, row, true);
}

PlayResult default_row_undo(SoundRecord& body, const ChangeRow& row, const ParamSource&) {
  return play_change_row(body, row, false);
}

}  // namespace vesk::helvix::cmd
