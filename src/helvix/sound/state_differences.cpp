/*
 * Turns the gap between two Sound states into JSON and plays it back, in two forms. A change row
 * holds both sides of each change: state_delta builds one from a record to a snapshot, and
 * play_state_row applies it forward or backward on a copy that replaces the record only on
 * success. A patch holds the target side alone: state_delta_b builds it and apply_state lays it
 * over a snapshot, with no way back. Rows may also carry Pattern steps, which state_delta does not
 * write but play_state_row plays. Slots and owners are the keys for matching, so the order of
 * routes in a record does not count as a change.
 */
#include "helvix/sound/state_differences.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_value_record.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_state.h"

namespace vesk::helvix {

using nlohmann::json;
using vesk::json::value_member;

namespace {

// The three XY keys stay out of patches on both sides: state_delta_b does not write them and
// apply_state skips them. state_delta makes no such exception, so change rows do carry them.
constexpr bool is_xy_key(std::string_view key) noexcept { return key == "xy.x" || key == "xy.y" || key == "xy.mode"; }

// JSON has no number for NaN or infinity, so such a value is written as null.
json float_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Zero stands for "no usable slot": a non-object, a missing member, a fraction or a number outside
// 1 to 64. Callers must test for it before they use the result as a key.
std::uint8_t slot_of(const json& route) {
  if (!route.is_object()) return 0;
  const auto it = route.find("slot");
  if (it == route.end()) return 0;
  const auto n = sound_whole_number(*it);
  return n && *n >= 1 && *n <= 64 ? static_cast<std::uint8_t>(*n) : 0;
}

// The side value of an entry; null when absent.
const json* side(const json& entry, PlayDirection direction) {
  // An explicit JSON null counts the same as a missing member. Both tell the play functions that
  // the thing did not exist on that side, so they erase it.
  const json* v = value_member(entry, direction == PlayDirection::Forward ? "new" : "old");
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// The play functions report malformed entries through this one error kind, and play_state_row
// hands it on unchanged.
CommandError bad(const char* message) { return CommandError::invalid_params(message); }

// Sets or erases stored parameters. Entries before a malformed one have already been applied when
// the error returns, which is harmless only because play_state_row passes in a working copy.
std::optional<CommandError> play_params(SoundRecord& record, const json& params, PlayDirection direction) {
  for (const json& entry : params) {
    const json* key = value_member(entry, "key");
    if (key == nullptr || !key->is_string()) return bad("a params entry lacks its key");
    const json* value = side(entry, direction);
    if (value == nullptr) {
      // No value on this side means the record did not store the key, so it is erased and the
      // row's default applies again. Writing the default as a number instead would leave a member
      // that was not there before.
      record.params.erase(key->get<std::string>());
      continue;
    }
    if (!value->is_number() || !std::isfinite(value->get<double>())) return bad("a params entry is not a number");
    record.params[key->get<std::string>()] = value->get<double>();
  }
  return std::nullopt;
}

// Takes out the routes of one side by slot, then puts in those of the other. Backward swaps the
// two lists: "added" is removed and "removed" is put back. It returns no error, since entries
// without a usable slot are passed over on removal.
void play_routes(SoundRecord& record, const json& routes, PlayDirection direction) {
  const bool forward = direction == PlayDirection::Forward;
  const json* out = value_member(routes, forward ? "removed" : "added");
  const json* in = value_member(routes, forward ? "added" : "removed");
  json list = json::array();
  // A "routes" member that is not an array is treated as an empty list and is replaced or erased
  // below.
  if (const auto it = record.ext.find("routes"); it != record.ext.end() && it->second.is_array()) list = it->second;
  const auto by_slot = [](const json& a, const json& b) { return slot_of(a) < slot_of(b); };
  std::stable_sort(list.begin(), list.end(), by_slot);
  if (out != nullptr && out->is_array()) {
    for (const json& gone : *out) {
      const std::uint8_t slot = slot_of(gone);
      // Routes without a usable slot also read as 0, so without this test one bad entry would
      // erase all of them together.
      if (slot == 0) continue;
      // Matching is by slot alone, not by content, so a route edited since the row was made still
      // goes, as do duplicates in the same slot.
      list.erase(std::remove_if(list.begin(), list.end(), [&](const json& r) { return slot_of(r) == slot; }), list.end());
    }
  }
  if (in != nullptr && in->is_array()) {
    for (const json& added : *in) list.push_back(added);
  }
  // Puts the new routes in slot order. The stable sort keeps routes of equal slot in their
  // existing order, and those with no usable slot come first, as slot 0.
  std::stable_sort(list.begin(), list.end(), by_slot);
  // An emptied list removes the member, as every other edit of the routes does, so that undoing a
  // later route edit gives the same text back; backward, a member that was there empty comes back
  // empty.
  const json* absent = value_member(routes, "absent");
  const bool was_absent = absent != nullptr && absent->is_boolean() && absent->get<bool>();
  if (list.empty() && (forward || was_absent)) {
    record.ext.erase("routes");
  } else {
    record.ext["routes"] = std::move(list);
  }
}

// Takes the whole row rather than the entry list, because "assign_absent" sits beside "assign" and
// decides whether an emptied object goes.
std::optional<CommandError> play_assign(SoundRecord& record, const json& row, PlayDirection direction) {
  json assign = json::object();
  if (const auto it = record.ext.find("assign"); it != record.ext.end() && it->second.is_object()) assign = it->second;
  for (const json& entry : row["assign"]) {
    const json* owner = value_member(entry, "owner");
    if (owner == nullptr || !owner->is_string()) return bad("an assign entry lacks its owner");
    const json* value = side(entry, direction);
    // Only text counts as a Material id here. Null, a missing side or another type unassigns the
    // owner.
    if (value != nullptr && value->is_string()) {
      assign[owner->get<std::string>()] = *value;
    } else {
      assign.erase(owner->get<std::string>());
    }
  }
  const json* absent = value_member(row, "assign_absent");
  // Going back, the member disappears only when it did not exist before the change. If it was
  // there as an empty object, it comes back as one; forward play also leaves an empty object in
  // place.
  if (direction == PlayDirection::Backward && assign.empty() && absent != nullptr && absent->is_boolean() && absent->get<bool>()) {
    record.ext.erase("assign");
  } else {
    record.ext["assign"] = std::move(assign);
  }
  return std::nullopt;
}

// Writes single lanes of Pattern slots, creating owners and slots as needed. Going back, it then
// undoes that growth with "steps_meta" and "steps_absent", which the entries themselves cannot
// express.
std::optional<CommandError> play_steps(SoundRecord& record, const json& row, PlayDirection direction) {
  const json& steps = row["steps"];
  std::vector<const json*> entries;
  for (const json& e : steps) entries.push_back(&e);
  // Entries may touch the same lane twice, so undoing has to run from the last to the first. With
  // changes 1 to 2 and then 2 to 3, reverse order yields 2 and then 1; in forward order it would
  // end at 2.
  if (direction == PlayDirection::Backward) std::reverse(entries.begin(), entries.end());
  for (const json* entry : entries) {
    const json* owner = value_member(*entry, "owner");
    if (owner == nullptr || !owner->is_string()) return bad("a steps entry lacks its owner");
    const json* slot_member = value_member(*entry, "slot");
    const auto slot = slot_member != nullptr ? sound_whole_number(*slot_member) : std::nullopt;
    // Pattern slots are numbered 1 to 8, unlike route slots, which go up to 64. The bound also
    // caps how far the padding below can grow the list.
    if (!slot || *slot < 1 || *slot > 8) return bad("a steps entry lacks its slot");
    const json* lane = value_member(*entry, "lane");
    if (lane == nullptr || !lane->is_string()) return bad("a steps entry lacks its lane");
    json& slots = owner_step_slots(record, owner->get<std::string>());
    while (slots.size() < static_cast<std::size_t>(*slot)) slots.push_back(json::object());
    // Slot 3 on an empty list first pads it to three objects and then writes at index 2. The
    // reference is taken after the padding because push_back may move the elements.
    json& element = slots[static_cast<std::size_t>(*slot - 1)];
    if (!element.is_object()) element = json::object();
    if (const json* value = side(*entry, direction)) {
      element[lane->get<std::string>()] = *value;
    } else {
      element.erase(lane->get<std::string>());
    }
  }
  // Forward play keeps the slots and owners it created; the trimming below belongs to undo alone.
  if (direction == PlayDirection::Forward) return std::nullopt;
  if (const json* meta = value_member(row, "steps_meta"); meta != nullptr && meta->is_array()) {
    for (const json& entry : *meta) {
      const json* owner = value_member(entry, "owner");
      if (owner == nullptr || !owner->is_string()) continue;
      const json* before = value_member(entry, "slots_before");
      const auto count = before != nullptr ? sound_whole_number(*before) : std::nullopt;
      // With a count, the owner existed before and its list is cut to the former length: a list
      // padded from 2 to 5 slots goes back to 2. Without one, the owner is taken as created by the
      // change and is removed altogether.
      if (count) {
        json& slots = owner_step_slots(record, owner->get<std::string>());
        const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(*count, 0));
        if (slots.size() > keep) slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(keep), slots.end());
      } else if (const auto it = record.ext.find("steps"); it != record.ext.end() && it->second.is_object()) {
        it->second.erase(owner->get<std::string>());
      }
    }
  }
  const json* absent = value_member(row, "steps_absent");
  if (absent != nullptr && absent->is_boolean() && absent->get<bool>()) {
    // Runs after the owners have been removed, so the object can be empty by now. If another owner
    // remains, the member stays even though the change had created it.
    if (const auto it = record.ext.find("steps"); it != record.ext.end() && it->second.is_object() && it->second.empty())
      record.ext.erase(it);
  }
  return std::nullopt;
}

}  // namespace

// Compares recursively, so a number counts by value at any depth: {"slot": 1} equals {"slot":
// 1.0}. Array order matters and object key order does not.
bool sound_json_equal(const json& a, const json& b) noexcept {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sound_json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // Object keys are unique, so equal sizes plus finding each key of a in b prove that b holds no
    // extra key.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !sound_json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Replaces whatever has the wrong type on the way down: the steps member, the owner's entry and
// its slots. Even a call meant only to read therefore changes the record. The reference points
// into record.ext and must not be kept once that part is changed.
json& owner_step_slots(SoundRecord& record, const std::string& owner) {
  json& steps = record.ext["steps"];
  if (!steps.is_object()) steps = json::object();
  json& entry = steps[owner];
  if (!entry.is_object()) entry = json{{"slots", json::array()}};
  json& slots = entry["slots"];
  if (!slots.is_array()) slots = json::array();
  return slots;
}

// Covers parameters, routes and assignments, and leaves out a section with no difference, so equal
// states give an empty object.
ChangeRow state_delta(const SoundRecord& record, const SoundSnapshot& snapshot) {
  ChangeRow row = json::object();
  json params = json::array();
  for (const HelvixParamRow& r : snapshot_rows()) {
    if (r.has_flag(ParamFlag::PROJECT)) continue;
    const auto cur = record.params.find(r.key);
    const bool present = cur != record.params.end();
    const bool finite = present && std::isfinite(cur->second);
    // Both sides are compared by effective value: an unstored key counts as its default. A record
    // without a key whose default is 0.5, against a snapshot holding 0.8, gives old null and new
    // 0.8; playing it back erases the key again.
    const double here = param_row_clamp(r, finite ? cur->second : r.default_value);
    const double there = sound_control_default(snapshot.params, r.key);
    // A stored NaN or infinity gets an entry even when the default it reads as equals the target,
    // so forward play replaces it with a real number. Its old side is null, so undo drops the key.
    if ((present && !finite) || here != there) {
      params.push_back(json{{"key", r.key}, {"old", finite ? json(cur->second) : json(nullptr)}, {"new", float_or_null(there)}});
    }
  }
  if (!params.empty()) row["params"] = std::move(params);

  const auto routes_member = record.ext.find("routes");
  // Routes without a usable slot and bare {"slot": n} markers are not in this map, so they give no
  // change.
  const auto mine = routes_member == record.ext.end() ? std::map<std::uint8_t, json>{} : routes_by_slot(routes_member->second);
  json removed = json::array();
  json added = json::array();
  for (std::uint8_t slot = 1; slot <= 64; ++slot) {
    const auto a = mine.find(slot);
    const auto b = snapshot.routes.find(slot);
    // A slot used on both sides with different content appears in both lists, which makes the
    // change playable in either direction.
    if (a != mine.end() && b != snapshot.routes.end()) {
      if (!sound_json_equal(a->second, b->second)) {
        removed.push_back(a->second);
        added.push_back(b->second);
      }
    } else if (a != mine.end()) {
      removed.push_back(a->second);
    } else if (b != snapshot.routes.end()) {
      added.push_back(b->second);
    }
  }
  if (!removed.empty() || !added.empty()) {
    // "absent" records that the member did not exist, so that backward play can tell a missing
    // list from an empty one.
    row["routes"] = json{{"removed", std::move(removed)}, {"added", std::move(added)}, {"absent", routes_member == record.ext.end()}};
  }

  const auto assign_member = record.ext.find("assign");
  const auto assign = assign_member == record.ext.end() ? std::map<std::string, std::string>{} : assign_entries(assign_member->second);
  json entries = json::array();
  for (const std::string& owner : sorted_key_union(assign, snapshot.assign)) {
    const auto a = assign.find(owner);
    const auto b = snapshot.assign.find(owner);
    if (a != assign.end() && b != snapshot.assign.end() && a->second == b->second) continue;
    // Null on one side stands for an owner with no assignment there, which play_assign turns into
    // an erase.
    entries.push_back(json{{"owner", owner},
                           {"old", a != assign.end() ? json(a->second) : json(nullptr)},
                           {"new", b != snapshot.assign.end() ? json(b->second) : json(nullptr)}});
  }
  if (!entries.empty()) {
    row["assign"] = std::move(entries);
    row["assign_absent"] = assign_member == record.ext.end();
  }
  return row;
}

// Sections missing from the row are left alone, so an empty row succeeds and changes nothing.
std::optional<CommandError> play_state_row(SoundRecord& record, const ChangeRow& row, PlayDirection direction) {
  // Played on a copy so that a malformed entry leaves the Sound exactly as it was.
  SoundRecord work = record;
  if (const json* params = value_member(row, "params"); params != nullptr && params->is_array()) {
    if (auto error = play_params(work, *params, direction)) return error;
  }
  if (const json* routes = value_member(row, "routes")) play_routes(work, *routes, direction);
  if (const json* assign = value_member(row, "assign"); assign != nullptr && assign->is_array()) {
    if (auto error = play_assign(work, row, direction)) return error;
  }
  if (const json* steps = value_member(row, "steps"); steps != nullptr && steps->is_array()) {
    if (auto error = play_steps(work, row, direction)) return error;
  }
  record = std::move(work);
  return std::nullopt;
}

// Builds what apply_state needs to get from a to b, leaving out equal parts. Removal has its own
// marks: a bare {"slot": n} for a route and null for an assignment.
json state_delta_b(const SoundSnapshot& a, const SoundSnapshot& b) {
  json patch = json::object();
  json params = json::object();
  // One walk along the rows in key order and both params maps, which keep their keys in the same
  // order: no lookup per row.
  auto ia = a.params.begin();
  auto ib = b.params.begin();
  const auto value = [](const std::map<std::string, double>& map, std::map<std::string, double>::const_iterator& it,
                        const HelvixParamRow& r) {
    while (it != map.end() && it->first < r.key) ++it;
    return it != map.end() && it->first == r.key ? it->second : r.default_value;
  };
  for (const HelvixParamRow* row : snapshot_rows_by_key()) {
    const HelvixParamRow& r = *row;
    // A key missing from a snapshot counts as the row's default, so a missing key and a stored
    // default are no difference.
    const double va = value(a.params, ia, r);
    const double vb = value(b.params, ib, r);
    if (is_xy_key(r.key) || va == vb) continue;
    if (!std::isfinite(vb)) {
      params[r.key] = nullptr;
    } else if (r.has_flag(ParamFlag::TOGGLE) || r.has_flag(ParamFlag::CHOICE)) {
      // Toggles and choices are written as whole numbers, so 1.0 becomes 1. Negative values take
      // the signed type because converting a negative double to an unsigned integer is undefined.
      const double rounded = std::round(vb);
      params[r.key] = rounded < 0 ? json(static_cast<std::int64_t>(rounded)) : json(static_cast<std::uint64_t>(rounded));
    } else {
      params[r.key] = vb;
    }
  }
  if (!params.empty()) patch["params"] = std::move(params);
  json routes = json::array();
  for (std::uint8_t slot = 1; slot <= 64; ++slot) {
    const auto ra = a.routes.find(slot);
    const auto rb = b.routes.find(slot);
    if (rb != b.routes.end() && (ra == a.routes.end() || !sound_json_equal(ra->second, rb->second))) {
      routes.push_back(rb->second);
    } else if (ra != a.routes.end() && rb == b.routes.end()) {
      // The slot is in use in a but free in b, so only its number is written. apply_state
      // recognises this form by its single member.
      routes.push_back(json{{"slot", static_cast<std::uint64_t>(slot)}});
    }
  }
  if (!routes.empty()) patch["routes"] = std::move(routes);
  json assign = json::object();
  for (const std::string& owner : sorted_key_union(a.assign, b.assign)) {
    const auto oa = a.assign.find(owner);
    const auto ob = b.assign.find(owner);
    if (oa != a.assign.end() && ob != b.assign.end() && oa->second == ob->second) continue;
    assign[owner] = ob != b.assign.end() ? json(ob->second) : json(nullptr);
  }
  if (!assign.empty()) patch["assign"] = std::move(assign);
  return patch;
}

// The patch may come from a different snapshot than the one given: whatever it does not mention
// keeps the value it has here. Malformed entries are passed over rather than reported.
SoundSnapshot apply_state(const SoundSnapshot& snapshot, const json& patch) {
  SoundSnapshot out = snapshot;
  if (const json* params = value_member(patch, "params"); params != nullptr && params->is_object()) {
    for (const auto& [key, value] : params->items()) {
      const HelvixParamRow* row = snapshot_row(key);
      // Skips keys with no row, project rows and the XY keys, so a patch cannot bring them into a
      // snapshot.
      if (row == nullptr || row->has_flag(ParamFlag::PROJECT) || is_xy_key(key)) continue;
      if (!value.is_number() || !std::isfinite(value.get<double>())) continue;
      out.params[key] = param_row_clamp(*row, value.get<double>());
    }
  }
  if (const json* routes = value_member(patch, "routes"); routes != nullptr && routes->is_array()) {
    for (const json& element : *routes) {
      const std::uint8_t slot = slot_of(element);
      if (slot == 0) continue;
      // slot_of has already found a slot, so a size of 1 means there is nothing else in the object
      // and the route is to be cleared.
      if (element.size() == 1) {
        out.routes.erase(slot);
      } else {
        out.routes[slot] = element;
      }
    }
  }
  if (const json* assign = value_member(patch, "assign"); assign != nullptr && assign->is_object()) {
    for (const auto& [owner, id] : assign->items()) {
      if (id.is_string()) {
        out.assign[owner] = id.get<std::string>();
      } else {
        out.assign.erase(owner);
      }
    }
  }
  return out;
}

}  // namespace vesk::helvix
