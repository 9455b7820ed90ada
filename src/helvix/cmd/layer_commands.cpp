// layer.init, layer.copy and section.paste, and the section copy the last two share.

#include <fmt/format.h>

#include "helvix/cmd/command_support.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::cmd {

namespace {

// Matches whole dotted parts. From "a.s1" to "b.s1", "a.s1.engine" becomes "b.s1.engine" and
// "a.s1" becomes "b.s1", but "a.s10.engine" gives nullopt because the character after the prefix
// is not a dot.
std::optional<std::string> map_section_key(std::string_view from, std::string_view to, std::string_view key) {
  if (key == from) return std::string(to);
  if (key.size() > from.size() && key.substr(0, from.size()) == from && key[from.size()] == '.')
    return std::string(to) + std::string(key.substr(from.size()));
  return std::nullopt;
}

// Gives 'a' or 'b' when the part before the first dot is exactly that letter, otherwise 0, which
// tells swap_layer_source to leave sources alone.
char layer_letter(std::string_view section) {
  const std::string_view first = section.substr(0, section.find('.'));
  return first == "a" || first == "b" ? first[0] : 0;
}

// These four ids exist once per layer, so a copied route must follow its own layer: from a to b,
// "a.aenv" becomes "b.aenv". An id of the other layer, or one outside the four, stays as it is.
std::string swap_layer_source(const std::string& id, char from, char to) {
  if (from == 0 || to == 0 || from == to) return id;
  if (id != "a.aenv" && id != "b.aenv" && id != "a.pat" && id != "b.pat") return id;
  if (id[0] != from) return id;
  return std::string(1, to) + id.substr(1);
}

bool dst_belongs(const json& route, std::string_view prefix) {
  const json* dst = member(route, "dst");
  return dst != nullptr && dst->is_string() && key_has_prefix(dst->get_ref<const std::string&>(), prefix);
}

// Removes every route into a prefix, freeing its slot; an emptied "curves" goes too.
void clear_routes_into(SoundRecord& copy, std::string_view prefix, const ParamSource& source) {
  // The list is rebuilt instead of erased from while it is walked. Routes with a missing or
  // non-text dst belong to no prefix and are kept in order.
  json kept = json::array();
  for (const json& route : routes_list(copy)) {
    if (dst_belongs(route, prefix)) {
      release_route_slot(copy, route_slot_of(route), source);
    } else {
      kept.push_back(route);
    }
  }
  store_routes(copy, std::move(kept));
  if (const json* curves = sound_member(copy, "curves"); curves != nullptr && curves->is_object() && curves->empty())
    copy.ext.erase("curves");
}

void remove_entries_under(SoundRecord& copy, std::string_view m, std::string_view prefix) {
  const json* object = sound_member(copy, m);
  if (object == nullptr || !object->is_object()) return;
  // The loop runs over a gathered list of keys, so deleting entries does not disturb it.
  for (const std::string& key : keys_under_prefix(*object, prefix)) set_member_entry(copy, m, key, std::nullopt);
}

// Copies section `from` onto section `to`: parameters, keyed entries and, with routes, the routes.
CommandResult<std::size_t> copy_layer_into(SoundRecord& copy, const std::string& from, const std::string& to,
                                           bool with_routes, const ParamSource& source, std::string_view label) {
  // Both checks come before the first write. Nested sections are refused because the same keys
  // would be read as source and overwritten as target.
  if (from == to) return invalid(fmt::format("{}: from and to are the same section", label));
  if (key_has_prefix(to, from) || key_has_prefix(from, to)) return invalid(fmt::format("{}: {} and {} overlap", label, from, to));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < source.count(); ++i) {
    const std::string_view key = source.key(static_cast<std::uint16_t>(i));
    auto mapped = map_section_key(from, to, key);
    if (!mapped) continue;
    // Each target key is checked before a value is written, so sections of different kinds are
    // refused whole. The check runs one way: a target control without a counterpart in the source
    // section keeps its value.
    if (!sound_find_control(source, *mapped)) {
      return invalid(fmt::format("{}: {} and {} are not sections of the same kind ({} does not exist)", label, from, to, *mapped));
    }
    pairs.emplace_back(std::string(key), std::move(*mapped));
  }
  if (pairs.empty()) return invalid(fmt::format("{}: {} is not a section", label, from));
  for (const auto& [key, mapped] : pairs) copy.params[mapped] = sound_param_value(copy, source, key);
  for (const char* m : {"curves", "steps", "assign"}) {
    const json* object = sound_member(copy, m);
    if (object == nullptr || !object->is_object()) continue;
    // A copy is needed because the removal and the writes below change the very object that the
    // pointer refers to.
    const json snapshot = *object;
    // Clearing the target first means an entry that the source lacks does not survive there.
    remove_entries_under(copy, m, to);
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
      if (it.key() == "mod") continue;
      if (auto mapped = map_section_key(from, to, it.key())) set_member_entry(copy, m, *mapped, *it);
    }
  }
  // Without routes, those already leading into the target stay in place, and the count is 0.
  if (!with_routes) return std::size_t{0};
  const char from_letter = layer_letter(from);
  const char to_letter = layer_letter(to);
  // Read before the clearing below. The vector is not changed afterwards, so the pointers gathered
  // from it stay valid while the routes are written.
  const std::vector<Route> records = sound_route_records(copy);
  clear_routes_into(copy, to, source);
  std::vector<const Route*> sources;
  for (const Route& r : records) {
    if (key_has_prefix(r.dst, from)) sources.push_back(&r);
  }
  // Counted after the target's routes are gone, so their slots are available again: three source
  // routes fit when one slot was free and two led into the target. A refusal here leaves the copy
  // partly edited; both callers then discard it.
  const std::vector<int> free = route_slot_free(copy, source);
  if (free.size() < sources.size()) {
    return CommandError::limit(fmt::format("{} needs {} route slots and {} {} free", label, sources.size(), free.size(),
                                           free.size() == 1 ? "is" : "are"));
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Route& old = *sources[i];
    const int slot = free[i];
    Route next = old;
    next.slot = static_cast<std::uint8_t>(slot);
    // The dereference relies on key_has_prefix having accepted the same keys that map_section_key
    // maps.
    next.dst = *map_section_key(from, to, old.dst);
    next.src = swap_layer_source(old.src, from_letter, to_letter);
    if (next.src_b) next.src_b = swap_layer_source(*next.src_b, from_letter, to_letter);
    if (next.via) next.via = swap_layer_source(*next.via, from_letter, to_letter);
    // A route's depth is a parameter keyed by slot, not part of the route record, so it has to be
    // carried from the old slot to the new one separately.
    const double amount = sound_param_value(copy, source, depth_key(old.slot));
    json routes = routes_list(copy);
    routes.push_back(route_to_json(next));
    store_routes(copy, std::move(routes));
    copy.params[depth_key(slot)] = amount;
    // A drawn curve is also stored by slot, under "mod.{slot}". Without this step the new route
    // would ask for a drawn shape that its slot does not have.
    if (next.curve == route_curve::kDrawn) {
      const json* curves = sound_member(copy, "curves");
      if (const json* drawn = curves != nullptr ? member(*curves, fmt::format("mod.{}", old.slot)) : nullptr)
        set_member_entry(copy, "curves", fmt::format("mod.{}", slot), json(*drawn));
    }
  }
  return sources.size();
}

std::string text_or(const json& what, const char* key, std::string_view fallback) {
  const json* v = member(what, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// The reference leads into the row, or to a static null that outlives the call, so the row must
// live as long as the result is used.
const json& what_of(const ChangeRow& row) {
  static const json kNull;
  const json* what = member(row, "what");
  return what != nullptr ? *what : kNull;
}

}  // namespace

ApplyResult layer_init_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  auto layer = read_layer_param(params, "layer");
  if (!layer) return std::move(layer).error();
  const std::string letter(1, *layer);
  // Taken from the body before the reset below, since it decides the wording: a layer that was off
  // (0) is "Added", one at 0.5 or above is "Initialised".
  const double on = sound_param_value(body, source, letter + ".lay.on");
  SoundRecord copy = edited_copy(body);
  for (std::size_t i = 0; i < source.count(); ++i) {
    const auto row = static_cast<std::uint16_t>(i);
    const std::string_view key = source.key(row);
    if (key_has_prefix(key, letter)) copy.params[std::string(key)] = control_default(source, row);
  }
  // Must follow the loop, which has just put this switch at its default along with the layer's
  // other controls.
  copy.params[letter + ".lay.on"] = 1.0;
  for (const char* m : {"curves", "steps", "assign"}) remove_entries_under(copy, m, letter);
  // Looks at destinations only: a route that starts from this layer's sources but leads elsewhere
  // is kept.
  clear_routes_into(copy, letter, source);
  json what{{"verb", on < 0.5 ? "Added" : "Initialised"}, {"layer", std::string(1, upper(*layer))}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string layer_init_describe(const ChangeRow& row, const ParamSource&) {
  const json& what = what_of(row);
  return fmt::format("{} Layer {}", text_or(what, "verb", "?"), text_or(what, "layer", "?"));
}

// Copies one whole layer onto the other, always with its routes. A refusal returns before a row is
// built, so a partly edited copy goes no further.
ApplyResult layer_copy_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  auto from = read_layer_param(params, "from");
  if (!from) return std::move(from).error();
  auto to = read_layer_param(params, "to");
  if (!to) return std::move(to).error();
  if (*from == *to) return invalid("from and to are the same layer");
  SoundRecord copy = edited_copy(body);
  auto count = copy_layer_into(copy, std::string(1, *from), std::string(1, *to), true, source, "Copy layer");
  if (!count) return std::move(count).error();
  json what{{"from", std::string(1, upper(*from))}, {"to", std::string(1, upper(*to))}, {"routes", *count}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string layer_copy_describe(const ChangeRow& row, const ParamSource&) {
  const json& what = what_of(row);
  return fmt::format("Copied Layer {} → {}", text_or(what, "from", "?"), text_or(what, "to", "?"));
}

ApplyResult section_paste_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto from = required_text(params, "from");
  if (!from) return std::move(from).error();
  auto to = required_text(params, "to");
  if (!to) return std::move(to).error();
  // Each id must cover at least one control. Whether the two sections overlap or differ in kind is
  // left to copy_layer_into.
  for (const std::string* id : {&*from, &*to}) {
    bool found = false;
    for (std::size_t i = 0; i < source.count() && !found; ++i) found = key_has_prefix(source.key(static_cast<std::uint16_t>(i)), *id);
    if (!found) return invalid(fmt::format("no such section: {}", *id));
  }
  auto with_routes = optional_bool(params, "with_routes");
  if (!with_routes) return std::move(with_routes).error();
  const bool routes = with_routes->value_or(false);
  // Read from the body, so the row records the layering as it was before the paste, which may
  // itself change layer B's controls.
  const bool layered = layer_b_on(body, source);
  SoundRecord copy = edited_copy(body);
  auto count = copy_layer_into(copy, *from, *to, routes, source, "Paste");
  if (!count) return std::move(count).error();
  std::string section = section_display_name(*from);
  // Drops the eight characters of the layer name, so "Layer A X" becomes "X". The length test
  // keeps a name that is nothing but the layer from becoming empty.
  if (section.size() > 8 && (section.rfind("Layer A ", 0) == 0 || section.rfind("Layer B ", 0) == 0)) section.erase(0, 8);
  json what{{"from", *from}, {"to", *to}, {"with_routes", routes}, {"routes", *count}, {"section", section},
            {"layered", layered}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string section_paste_describe(const ChangeRow& row, const ParamSource&) {
  const json& what = what_of(row);
  const json* with_routes = member(what, "with_routes");
  const bool routes = with_routes != nullptr && with_routes->is_boolean() && with_routes->get<bool>();
  return fmt::format("Pasted {}{}", text_or(what, "section", "section"), routes ? " with routes" : "");
}

}  // namespace vesk::helvix::cmd
