// preset.load: replaces the Sound with another one (from text, a document or the built-in Init),
// keeping what the locks protect and the members that belong to the instance (the load merge).

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "base/json_writer.h"
#include "base/unicode.h"
#include "helvix/cmd/command_support.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix::cmd {

namespace {

// Replaces a Sound's state with one read from JSON text, a JSON document or a built-in, and packs
// the result into a change row. preset_load_apply reads the source, checks the other params, then
// has load_merge combine the new Sound with the current one. The row holds the complete state
// after the load and the one to go back to, so redo and undo write a stored state over the body
// without merging again. Inside load_merge the order matters: routes are placed before curves are
// merged, and assignments are merged before the Material list is built.
constexpr int kDocumentDepth = 128;  // the Sound reader's nesting cap

// One route of the result with the depth that belongs to its slot. kept is true when it came from
// the current Sound and false when it came from the loaded one.
struct RouteItem {
  json route;
  double amount = 0.0;
  bool kept = false;
};

// Merges one object member key by key over the union of both sides. Outside route curves, the lock
// on a key picks the side and the other side is no fallback: a locked key that the current Sound
// lacks stays out of the result even if the loaded Sound has it. A member that is not an object
// counts as missing.
json keyed_member(const SoundRecord& current, const SoundRecord& loaded, std::string_view m, const LockSet& locks,
                  const std::vector<RouteItem>& items) {
  const json* cur = sound_member(current, m);
  const json* ld = sound_member(loaded, m);
  if (cur != nullptr && !cur->is_object()) cur = nullptr;
  if (ld != nullptr && !ld->is_object()) ld = nullptr;
  std::set<std::string> keys;
  for (const json* side : {cur, ld}) {
    if (side == nullptr) continue;
    for (auto it = side->begin(); it != side->end(); ++it) keys.insert(it.key());
  }
  json out = json::object();
  for (const std::string& key : keys) {
    const json* from = nullptr;
    if (m == "curves" && parse_drawn_key(key) == drawn_kind::kRoute) {
      // A route's curve travels with the route that ended up in its slot.
      const int slot = std::stoi(key.substr(4));
      const auto item = std::find_if(items.begin(), items.end(), [&](const RouteItem& i) { return route_slot_of(i.route) == slot; });
      if (item == items.end()) continue;
      from = item->kept ? cur : ld;
    } else {
      from = locks_keep(locks, key) ? cur : ld;
    }
    if (from == nullptr) continue;
    if (const json* entry = member(*from, key)) out[key] = *entry;
  }
  return out;
}

std::vector<MaterialRef> readable_materials(const json* list) {
  std::vector<MaterialRef> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const json& entry : *list) {
    if (auto m = read_material_ref(entry)) out.push_back(std::move(*m));
  }
  return out;
}

// The Sound a load gives: the loaded Sound, keeping what the current Sound's locks protect, the
// output rows, and the members that belong to the instance.
SoundRecord load_merge(const SoundRecord& current, const SoundState& loaded_sound, const std::string& name,
                       const ParamSource& source) {
  SoundRecord loaded = state_members_value(loaded_sound, source);
  const LockSet locks = sound_locks(current);
  // The result starts as the current Sound without its Sound members (those come from the merge
  // below; copying them first would only copy them to throw them away).
  SoundRecord result;
  result.name = name;
  result.params = current.params;
  for (const auto& [key, value] : current.ext) {
    if (!is_sound_key(key)) result.ext.emplace(key, value);
  }
  // Loaded values are laid over the current ones, so a control the loaded record does not list
  // keeps its present value, apart from route depths, which are set again below. A lock holds only
  // where the current Sound has a value to protect; otherwise the loaded value is taken.
  for (const auto& [key, value] : loaded.params) {
    const ParamIndex found = sound_find_control(source, key);
    if (found && (source.flags(found.index) & ParamFlag::PROJECT)) continue;
    if (locks_keep(locks, key) && current.params.count(key) != 0) continue;
    result.params[key] = value;
  }

  // Slots run from 1 to 64, so index 0 is spare. marked holds the slots that a moved route may not
  // take.
  std::array<bool, 65> marked{};
  std::vector<RouteItem> items;
  const std::vector<Route> current_routes = sound_route_records(current);
  for (const Route& route : current_routes) {
    if (!locks.routes && !locks_keep(locks, route.dst)) continue;
    marked[route.slot] = true;
    items.push_back({route_to_json(route), sound_param_value(current, source, depth_key(route.slot)), true});
  }
  // Marks slots that a Sound uses but that none of its route records holds, so that a loaded route
  // looking for a new slot does not land on them.
  const auto reserve = [&](const SoundRecord& body, const auto& occupied) {
    const std::array<bool, 65> used = used_route_slots(body);
    for (int n = 1; n <= 64; ++n) {
      if (used[static_cast<std::size_t>(n)] && !occupied(n)) marked[static_cast<std::size_t>(n)] = true;
    }
  };
  reserve(current, [&](int n) {
    return std::any_of(current_routes.begin(), current_routes.end(), [n](const Route& r) { return r.slot == n; });
  });
  reserve(loaded, [&](int n) {
    return std::any_of(loaded_sound.routes.begin(), loaded_sound.routes.end(), [n](const Route& r) { return r.slot == n; });
  });
  if (!locks.routes) {
    for (const Route& route : loaded_sound.routes) {
      if (locks_keep(locks, route.dst)) continue;
      int slot = route.slot;
      const bool taken = std::any_of(items.begin(), items.end(), [&](const RouteItem& i) { return route_slot_of(i.route) == slot; });
      // A loaded route keeps its slot unless an item already holds it, and otherwise takes the
      // lowest unmarked one. With kept routes in 1 and 3 and nothing else marked, a loaded route
      // from 3 moves to 2, and a loaded route from 2 that follows then moves to 4.
      if (marked[static_cast<std::size_t>(slot)] && taken) {
        slot = 0;
        for (int n = 1; n <= 64 && slot == 0; ++n) {
          if (!marked[static_cast<std::size_t>(n)]) slot = n;
        }
        // No slot is free, so this route is dropped and the load goes on.
        if (slot == 0) continue;
      }
      // The depth is looked up under the slot the route had in the loaded Sound, not the one it
      // moves to.
      const auto amount = loaded.params.find(depth_key(route.slot));
      Route moved = route;
      moved.slot = static_cast<std::uint8_t>(slot);
      marked[static_cast<std::size_t>(slot)] = true;
      items.push_back({route_to_json(moved), amount != loaded.params.end() ? amount->second : 0.0, false});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const RouteItem& a, const RouteItem& b) { return route_slot_of(a.route) < route_slot_of(b.route); });
  // Every depth is set again because the param copy above went by slot number and knew nothing of
  // moves. If a route went from 3 to 2, slot 2 gets its depth and slot 3 that of the route now
  // there; a slot without a route goes back to its default.
  for (int n = 1; n <= 64; ++n) {
    const auto item = std::find_if(items.begin(), items.end(), [n](const RouteItem& i) { return route_slot_of(i.route) == n; });
    result.params[depth_key(n)] = item != items.end() ? item->amount : key_default(source, depth_key(n));
  }

  json routes = json::array();
  for (const RouteItem& item : items) routes.push_back(item.route);
  store_routes(result, std::move(routes));
  const auto take = [&](const SoundRecord& from, const char* key) {
    if (const json* v = sound_member(from, key)) result.ext[key] = *v;
  };
  // The loaded Sound is a scratch record: its members move over rather than copy.
  const auto take_loaded = [&](const char* key) {
    // Moving empties the entry in loaded, so a key taken here must not be read from loaded again.
    // The members that keyed_member reads below are not among these.
    if (const auto it = loaded.ext.find(key); it != loaded.ext.end()) result.ext[key] = std::move(it->second);
  };
  for (const char* key : {"seed", "alg", "meta", "variations", "corners", "unknown"}) take_loaded(key);
  if (locks.tuning) {
    take(current, "tuning");
  } else {
    take_loaded("tuning");
  }
  if (locks_keep(locks, "key.scale")) {
    take(current, "scale");
  } else {
    take_loaded("scale");
  }
  for (const char* m : {"curves", "steps", "macros", "assign"}) {
    json merged = keyed_member(current, loaded, m, locks, items);
    if (!merged.empty()) result.ext[m] = std::move(merged);
  }

  const std::vector<MaterialRef> current_materials = readable_materials(sound_member(current, "materials"));
  std::vector<std::string> locked_ids;
  // assign is already merged, so its locked keys hold the current Sound's ids. The Materials
  // behind those ids are listed first and keep their ids; in a clash the loaded one is renamed.
  if (const json* assign = sound_member(result, "assign")) {
    for (auto it = assign->begin(); it != assign->end(); ++it) {
      if (locks_keep(locks, it.key()) && it->is_string()) locked_ids.push_back(it->get<std::string>());
    }
  }
  std::vector<MaterialRef> list;
  const auto listed = [&](std::string_view id) {
    return std::find_if(list.begin(), list.end(), [&](const MaterialRef& m) { return m.id == id; });
  };
  for (const std::string& id : locked_ids) {
    if (listed(id) != list.end()) continue;
    const auto m = std::find_if(current_materials.begin(), current_materials.end(), [&](const MaterialRef& c) { return c.id == id; });
    if (m != current_materials.end()) list.push_back(*m);
  }
  std::vector<std::pair<std::string, std::string>> renamed;
  for (MaterialRef m : loaded_sound.materials) {
    const auto same = listed(m.id);
    if (same != list.end()) {
      if (same->hash == m.hash) continue;
      std::string id;
      // Finds the first free id in the series m1, m2, m3. The loaded ids count as used too,
      // including those not yet listed. If a locked target keeps m1 and the loaded Sound has a
      // different m1 and an m2, the loaded m1 becomes m3.
      for (std::uint64_t n = 1; id.empty(); ++n) {
        std::string candidate = fmt::format("m{}", n);
        const bool used =
            listed(candidate) != list.end() ||
            std::any_of(loaded_sound.materials.begin(), loaded_sound.materials.end(), [&](const MaterialRef& l) { return l.id == candidate; }) ||
            std::find(locked_ids.begin(), locked_ids.end(), candidate) != locked_ids.end();
        if (!used) id = std::move(candidate);
      }
      renamed.emplace_back(m.id, id);
      m.id = std::move(id);
    }
    list.push_back(std::move(m));
  }
  if (!renamed.empty()) {
    if (auto assign = result.ext.find("assign"); assign != result.ext.end() && assign->second.is_object()) {
      for (auto it = assign->second.begin(); it != assign->second.end(); ++it) {
        // Locked targets mean the current Sound's Material and keep the old id; the others came
        // from the loaded Sound and follow the rename. A new id is never one of the loaded ids, so
        // one rename cannot set off another.
        if (locks_keep(locks, it.key()) || !it->is_string()) continue;
        for (const auto& [old_id, new_id] : renamed) {
          if (it->get_ref<const std::string&>() == old_id) *it = new_id;
        }
      }
    }
  }
  if (!list.empty()) {
    json materials = json::array();
    for (const MaterialRef& m : list) materials.push_back(material_entry_value(m));
    result.ext["materials"] = std::move(materials);
  }
  // These four follow the current Sound even when it lacks them, in which case they are removed.
  // The locks thus stay in force for the next load.
  for (const char* key : {"slot", "other", "locks", "maps"}) {
    if (const json* v = sound_member(current, key)) {
      result.ext[key] = *v;
    } else {
      result.ext.erase(key);
    }
  }
  return result;
}

json load_state_value(SoundRecord body) {
  json params = json::object();
  for (const auto& [key, value] : body.params) params[key] = value;
  json ext = json::object();
  for (auto& [key, value] : body.ext) ext[key] = std::move(value);
  return json{{"preset", std::move(body.name)}, {"params", std::move(params)}, {"ext", std::move(ext)}};
}

// Plays the three parts of a state object (any may be missing) onto a body, each change made as
// soon as its part reads.
PlayResult load_state_parts(SoundRecord& body, const json* preset, const json* params, const json* ext) {
  const CommandError malformed = invalid("the row's payload is malformed (state)");
  if (preset == nullptr || !preset->is_string()) return malformed;
  body.name = preset->get<std::string>();
  if (params == nullptr || !params->is_object()) return malformed;
  body.params.clear();
  // A param that is not a number becomes 0.0 and does not fail the read.
  for (auto it = params->begin(); it != params->end(); ++it) body.params[it.key()] = it->is_number() ? it->get<double>() : 0.0;
  if (ext == nullptr || !ext->is_object()) return malformed;
  body.ext.clear();
  for (auto it = ext->begin(); it != ext->end(); ++it) body.ext.emplace(it.key(), *it);
  return std::nullopt;
}

// A state object keeps the name under "preset" while a row keeps it under "name", which is why
// load_state_parts takes the parts and not the object.
PlayResult load_state_read(SoundRecord& body, const json& state) {
  return load_state_parts(body, member(state, "preset"), member(state, "params"), member(state, "ext"));
}

// The sources are tried in the order json, doc, builtin and the first usable one decides. A json
// that is not text is passed over, but text that fails to read is an error and doc is not tried.
CommandResult<SoundState> loaded_sound(const json& params, const ParamSource& source) {
  const auto unreadable = [](SoundResult<ReadSound>& read) -> CommandResult<SoundState> {
    if (auto* message = std::get_if<std::string>(&read)) return CommandError::unreadable(std::move(*message));
    return std::move(std::get<ReadSound>(read).state);
  };
  if (const json* text = field(params, "json"); text != nullptr && text->is_string()) {
    auto read = read_sound_text(text->get_ref<const std::string&>(), source);
    return unreadable(read);
  }
  if (const json* doc = field(params, "doc")) {
    // The document meets the reader's caps as a text would: its nesting first (so that nothing
    // below recurses too deep), then its size as compact JSON.
    if (json_nests_deeper_than(*doc, kDocumentDepth))
      return CommandError::unreadable("Not opened: this is not valid JSON (recursion limit exceeded)");
    auto read = read_sound_file(*doc, compact_size(*doc), source, kCurrentSchema, {});
    return unreadable(read);
  }
  if (const json* builtin = field(params, "builtin"); builtin != nullptr && builtin->is_string()) {
    if (builtin->get_ref<const std::string&>() == "Init") return init_sound(source);
    return CommandError::not_found(fmt::format("no built-in Sound called {}", builtin->get_ref<const std::string&>()));
  }
  return invalid("json, doc or builtin is required");
}

}  // namespace

ApplyResult preset_load_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto loaded = loaded_sound(params, source);
  if (!loaded) return std::move(loaded).error();
  std::string name = loaded->name;
  if (const json* n = field(params, "name"); n != nullptr && !n->is_null()) {
    if (!n->is_string() || n->get_ref<const std::string&>().empty() || char_count(n->get_ref<const std::string&>()) > 64)
      return invalid("name is text of up to 64 characters");
    name = n->get<std::string>();
  }
  std::uint64_t count = 1;
  if (const json* c = field(params, "count"); c != nullptr && !c->is_null()) {
    if (!c->is_number()) return invalid("count is a number");
    const double x = c->get<double>();
    // The range is checked on the double before the cast, so 2.5, NaN and infinity are refused and
    // the cast always fits.
    if (!(std::trunc(x) == x && x >= 1.0 && x <= 1000000.0)) return invalid("count is a whole number from 1");
    count = static_cast<std::uint64_t>(x);
  }
  SoundRecord merged = load_merge(body, *loaded, name, source);
  json prev;
  // A caller can supply the state to go back to. With count 5 and the state from before the first
  // of five loads, one undo steps back over all five. The state is tried on a scratch record
  // first, so a malformed one fails now and not at undo.
  if (const json* p = field(params, "prev"); p != nullptr && !p->is_null()) {
    SoundRecord scratch;
    if (auto failure = load_state_read(scratch, *p)) return std::move(*failure);
    prev = *p;
  } else {
    prev = load_state_value(body);
  }
  json next = load_state_value(std::move(merged));
  auto label = check_sentence(params);
  if (!label) return std::move(label).error();
  return ChangeRow{{"name", name},
                   {"count", count},
                   {"params", std::move(next["params"])},
                   {"ext", std::move(next["ext"])},
                   {"prev", std::move(prev)},
                   {"what", json{{"name", name}, {"count", count}, {"text", *label ? json(**label) : json(nullptr)}}}};
}

PlayResult preset_load_redo(SoundRecord& body, const ChangeRow& row, const ParamSource&) {
  // The row's own "name", "params" and "ext" are the state after the load.
  return load_state_parts(body, member(row, "name"), member(row, "params"), member(row, "ext"));
}

PlayResult preset_load_undo(SoundRecord& body, const ChangeRow& row, const ParamSource&) {
  const json* prev = member(row, "prev");
  if (prev == nullptr) return invalid("the row's payload is malformed (prev)");
  return load_state_read(body, *prev);
}

std::string preset_load_describe(const ChangeRow& row, const ParamSource&) {
  const json* w = member(row, "what");
  const json what = w != nullptr ? *w : json(nullptr);
  if (const json* text = member(what, "text"); text != nullptr && text->is_string()) return text->get<std::string>();
  const json* n = member(what, "name");
  const std::string name = n != nullptr && n->is_string() ? n->get<std::string>() : "?";
  const json* c = member(what, "count");
  std::uint64_t count = 1;
  if (c != nullptr && c->is_number_unsigned()) count = c->get<std::uint64_t>();
  // is_number_integer is true for unsigned values as well, so this test singles out the signed
  // ones. A negative or fractional count leaves 1, which reads as Loaded.
  if (c != nullptr && c->is_number_integer() && !c->is_number_unsigned() && c->get<std::int64_t>() >= 0) count = c->get<std::uint64_t>();
  if (count > 1) return fmt::format("Browsed {} Sounds → {}", count, name);
  return fmt::format("Loaded {}", name);
}

}  // namespace vesk::helvix::cmd
