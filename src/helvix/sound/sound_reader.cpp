/*
 * Builds a SoundState from a JSON document. convert_sound starts from init_sound and passes the
 * document's members one after another to readers that check a value, then store, adjust or refuse
 * it. Much of what is refused goes into a JSON bag that ends up in state.unknown, and LoadNotes
 * records what was adjusted, set aside or found missing. In State mode the bag starts from the
 * document's own "unknown" member; in Document mode it starts empty and also collects unrecognised
 * top-level members. Order matters: assignments are read after materials, and clean_bag runs last,
 * because both look up what earlier readers stored.
 */
#include "helvix/sound/sound_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/json_value_record.h"
#include "base/json_writer.h"
#include "base/number_text.h"
#include "base/unicode.h"
#include "helvix/params/param_row.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {

using nlohmann::json;
using vesk::json::value_member;

namespace {

void note(LoadNotes& notes, LoadNoteKind kind, std::string text) { notes.push_back({kind, std::move(text)}); }

// Decides whether settling changed a number. Comparing bits reports even the smallest rounding and
// lets a NaN equal itself, while the first test keeps 0.0 and -0.0 from counting as a change.
bool same_value_bits(double a, double b) noexcept {
  if (a == 0.0 && b == 0.0) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Copies the members that the predicate picks out. The result is an object even when nothing
// matches, so callers can test it with empty().
json extra_fields(const json& object, bool (*is_extra)(std::string_view)) {
  json fields = json::object();
  for (const auto& [key, value] : object.items()) {
    if (is_extra(key)) fields[key] = value;
  }
  return fields;
}

// Values land in state.params by row number. A row that is skipped here keeps what init_sound gave
// it, so a bad entry never leaves a hole.
void read_params(const json& params, const ParamSource& source, const SoundKeyIndex& keys, ReadMode mode,
                 SoundState& state, json& bag, LoadNotes& notes) {
  for (const auto& [key, value] : params.items()) {
    const ParamIndex found = keys.find(key);
    if (!found) {
      // Unknown "ui." keys are dropped without a note; other unknown keys are kept in the bag so
      // their values are not lost.
      if (key.rfind("ui.", 0) == 0) continue;
      set_aside_entry(bag, "params", key, value);
      note(notes, LoadNoteKind::SetAside, key);
      continue;
    }
    const std::uint16_t row = found.index;
    const std::uint16_t flags = source.flags(row);
    // In Document mode a PROJECT control keeps its initial value, whatever the document says, and
    // no note is made.
    if (mode == ReadMode::Document && (flags & ParamFlag::PROJECT)) continue;
    if (!value.is_number()) {
      note(notes, LoadNoteKind::Adjusted, key);
      continue;
    }
    const double x = value.get<double>();
    if (flags & ParamFlag::CHOICE) {
      const double choices = source.choice_count(row);
      // This test comes before rounding, so -0.3 becomes choice 0 with a note instead of being
      // rounded to it quietly.
      if (x < 0.0) {
        state.params[row] = 0.0;
        note(notes, LoadNoteKind::Adjusted, key);
        continue;
      }
      // With 5 choices the valid values are 0 to 4. 4.4 rounds to 4 and is stored; 4.6 rounds to 5
      // and is out of range. State mode then stores the last choice, 4, without a note. Document
      // mode stores the control's default, puts the original 4.6 in the bag under "choices" and
      // notes "key = 5".
      const double r = std::round(x);
      if (r < choices) {
        state.params[row] = r;
      } else if (mode == ReadMode::State) {
        // The lower bound keeps the result at 0 for a control that reports no choices.
        state.params[row] = std::max(choices - 1.0, 0.0);
      } else {
        state.params[row] = control_default(source, row);
        set_aside_entry(bag, "choices", key, value);
        note(notes, LoadNoteKind::SetAside, fmt::format("{} = {}", key, number_text(r)));
      }
      continue;
    }
    const double settled = settle_control_value(source, row, x);
    state.params[row] = settled;
    // The settled value is stored either way; the note appears only if it differs from what was
    // read.
    if (!same_value_bits(settled, x)) note(notes, LoadNoteKind::Adjusted, key);
  }
}

// Clamps the seed to 0..999999, so 1000000 becomes 999999 with a note. A value that is not a whole
// number leaves the initial seed in place.
void read_seed(const json& value, SoundState& state, LoadNotes& notes) {
  const auto whole = sound_whole_number(value);
  if (!whole) {
    note(notes, LoadNoteKind::Adjusted, "seed");
    return;
  }
  if (*whole < 0) {
    state.seed = 0;
    note(notes, LoadNoteKind::Adjusted, "seed");
  } else if (*whole > 999999) {
    state.seed = 999999;
    note(notes, LoadNoteKind::Adjusted, "seed");
  } else {
    state.seed = static_cast<std::uint32_t>(*whole);
  }
}

void read_routes(const json& routes, const ParamSource& source, SoundState& state, json& bag, LoadNotes& notes) {
  // Indexed directly by slot number, so a route that reaches this point must have a slot of at
  // most 64.
  std::array<bool, 65> taken{};
  for (const json& element : routes) {
    std::optional<Route> route = read_route(element);
    if (route) route = check_route_ends(std::move(*route), source, notes);
    // The first usable route for a slot wins. A later one with the same slot is treated like an
    // unreadable route and goes whole into the bag.
    if (route && !taken[route->slot]) {
      taken[route->slot] = true;
      const json fields = extra_fields(element, is_route_extra_key);
      if (!fields.empty()) {
        note(notes, LoadNoteKind::SetAside, fmt::format("route {} fields", route->slot));
        // The source and destination are stored beside the extra fields so that stale_route_field
        // can later tell whether the slot still holds the same route. This must happen before the
        // route is moved into the state below.
        set_aside_entry(bag, "route_fields", std::to_string(route->slot),
                        json{{"src", route->src}, {"dst", route->dst}, {"fields", fields}});
      }
      state.routes.push_back(std::move(*route));
      continue;
    }
    std::string slot_text;
    if (element.is_object()) {
      if (const json* slot = value_member(element, "slot")) slot_text = write_compact(*slot);
    }
    note(notes, LoadNoteKind::SetAside, fmt::format("route {}", slot_text));
    set_aside_push(bag, "routes", element);
  }
  std::stable_sort(state.routes.begin(), state.routes.end(), [](const Route& a, const Route& b) { return a.slot < b.slot; });
}

// An empty result means the entry passed; a text means it was refused. The name alone decides the
// kind, so the same value can pass under one name and fail under another.
CheckResult check_curve_entry(const std::string& name, const json& value) {
  const std::uint8_t kind = parse_drawn_key(name);
  if (kind == drawn_kind::kEnvelope) return check_envelope(value);
  if (kind == drawn_kind::kSpectrum) return check_spectrum(value);
  if (kind == drawn_kind::kNone) return fmt::format("{} owns no drawn curve", name);
  return check_curve(kind, value);
}

// Handles two members of the same form: curves are checked according to their name, while steps
// accept just the keys "a.pat" and "b.pat". A refused entry is stored in the bag under the member
// it came from.
void read_curves_or_steps(const json& object, bool curves, SoundState& state, json& bag, LoadNotes& notes) {
  const char* member_name = curves ? "curves" : "steps";
  auto& target = curves ? state.curves : state.steps;
  for (const auto& [key, value] : object.items()) {
    CheckResult failure;
    if (curves) {
      failure = check_curve_entry(key, value);
    } else if (key != "a.pat" && key != "b.pat") {
      failure = std::string("not a Pattern owner");
    } else {
      failure = check_pattern(value);
    }
    if (!failure) {
      target.emplace(key, value);
      continue;
    }
    note(notes, LoadNoteKind::SetAside, fmt::format("{} {}", member_name, key));
    set_aside_entry(bag, member_name, key, value);
  }
}

void read_materials(const json& list, SoundState& state, json& bag, LoadNotes& notes) {
  for (const json& element : list) {
    std::optional<MaterialRef> ref = read_material_ref(element);
    // Ids must be unique in state.materials because assignments refer to materials by id. The
    // first one wins and a repeat goes whole into the bag.
    const bool duplicate = ref && std::any_of(state.materials.begin(), state.materials.end(),
                                              [&](const MaterialRef& m) { return m.id == ref->id; });
    if (ref && !duplicate) {
      const json fields = extra_fields(element, is_material_extra_key);
      if (!fields.empty()) {
        note(notes, LoadNoteKind::SetAside, fmt::format("material {} fields", ref->id));
        // The hash goes with the extra fields because an id alone does not say which content they
        // were written for. The reference is moved just below, so this has to come first.
        set_aside_entry(bag, "material_fields", ref->id, json{{"hash", ref->hash}, {"fields", fields}});
      }
      state.materials.push_back(std::move(*ref));
      continue;
    }
    const json* id = element.is_object() ? value_member(element, "id") : nullptr;
    note(notes, LoadNoteKind::SetAside,
         fmt::format("material {}", id != nullptr && id->is_string() ? id->get<std::string>() : std::string("?")));
    set_aside_push(bag, "materials", element);
  }
}

// Needs state.materials to be filled already, since it looks the ids up there.
void read_assign(const json& object, SoundState& state, json& bag, LoadNotes& notes) {
  for (const auto& [key, value] : object.items()) {
    if (value.is_string() && parse_source_target(key).kind != 255) {
      const std::string& id = value.get_ref<const std::string&>();
      const bool listed = std::any_of(state.materials.begin(), state.materials.end(),
                                      [&](const MaterialRef& m) { return m.id == id; });
      // An id with no listed material is still assigned. The note carries the material id, not the
      // target key, and two targets using the same missing id produce two notes.
      if (!listed) note(notes, LoadNoteKind::MissingMaterial, id);
      state.assign.emplace(key, id);
      continue;
    }
    note(notes, LoadNoteKind::SetAside, fmt::format("assign {}", key));
    set_aside_entry(bag, "assign", key, value);
  }
}

// One Variation: the checked copy, or nothing when it is not taken.
std::optional<json> read_variation(const json& element, const SoundState& state, const ParamSource& source,
                                   const SoundKeyIndex& keys, LoadNotes& notes) {
  // Refusing any part refuses the whole Variation, and the caller then stores the untouched
  // element in the bag. Adjustments are therefore made on a copy.
  const json* n_member = element.is_object() ? value_member(element, "n") : nullptr;
  const auto n = n_member != nullptr ? sound_whole_number(*n_member) : std::nullopt;
  if (!n || *n < 1 || *n > 8) return std::nullopt;
  for (const json& taken : state.variations) {
    // Reading "n" through a const object requires the member to exist. Entries added by
    // read_variations meet this, because they passed the number check above.
    if (sound_whole_number(taken["n"]) == n) return std::nullopt;
  }
  if (state.variations.size() > 7) return std::nullopt;
  json copy = element;
  if (const auto name = copy.find("name"); name != copy.end()) {
    if (!name->is_string()) return std::nullopt;
    const std::string& text = name->get_ref<const std::string&>();
    // The limit of 12 counts characters, not bytes, so a name with multi-byte characters may be
    // longer than 12 bytes.
    if (char_count(text) > 12) {
      *name = cut_to_chars(text, 12);
      note(notes, LoadNoteKind::Adjusted, fmt::format("variation {} name", *n));
    }
  }
  if (const auto params = copy.find("params"); params != copy.end()) {
    if (!params->is_object()) return std::nullopt;
    for (auto& [key, value] : params->items()) {
      const ParamIndex found = keys.find(key);
      // An unknown control or a non-number refuses the Variation here, unlike read_params, which
      // passes over the single entry.
      if (!found || !value.is_number()) return std::nullopt;
      const double x = value.get<double>();
      if (!sound_check_number(source, found.index, x)) continue;
      const std::uint16_t flags = source.flags(found.index);
      // A number that fails its check can be settled for a continuous control, but a toggle or
      // choice is not replaced by a neighbouring value: the Variation is refused.
      if (flags & (ParamFlag::TOGGLE | ParamFlag::CHOICE)) return std::nullopt;
      // Writes through the iterator into the copy, so the settled number is what gets stored.
      value = settle_control_value(source, found.index, x);
      note(notes, LoadNoteKind::Adjusted, fmt::format("variation {} {}", *n, key));
    }
  }
  // Measured last, so the size is that of the copy after its name was cut and its numbers were
  // settled.
  if (check_variation_size(copy)) return std::nullopt;
  return copy;
}

void read_variations(const json& list, const ParamSource& source, const SoundKeyIndex& keys, SoundState& state,
                     json& bag, LoadNotes& notes) {
  for (const json& element : list) {
    // Entries already taken are visible to read_variation through state, which is how a repeated
    // number is noticed. Of two Variations numbered 3, the first acceptable one stays and the
    // other is set aside.
    if (std::optional<json> taken = read_variation(element, state, source, keys, notes)) {
      state.variations.push_back(std::move(*taken));
      continue;
    }
    std::string n_text;
    if (element.is_object()) {
      if (const json* n = value_member(element, "n")) n_text = write_compact(*n);
    }
    note(notes, LoadNoteKind::SetAside, fmt::format("variation {}", n_text));
    set_aside_push(bag, "variations", element);
  }
  std::stable_sort(state.variations.begin(), state.variations.end(), [](const json& a, const json& b) {
    return sound_whole_number(a["n"]).value_or(0) < sound_whole_number(b["n"]).value_or(0);
  });
}

// Takes all four corners or none. They are collected in a local array first, so [0, 3, 8, 9] fails
// on the 9 and leaves the earlier corners untouched, with one note.
void read_corners(const json& list, SoundState& state, LoadNotes& notes) {
  bool ok = list.size() == 4;
  std::array<std::uint8_t, 4> corners{};
  for (std::size_t i = 0; ok && i < 4; ++i) {
    const auto v = sound_whole_number(list[i]);
    ok = v && *v >= 0 && *v <= 8;
    if (ok) corners[i] = static_cast<std::uint8_t>(*v);
  }
  if (ok) {
    state.corners = corners;
  } else {
    note(notes, LoadNoteKind::Adjusted, "corners");
  }
}

void read_macros(const json& object, SoundState& state, json& bag, LoadNotes& notes) {
  for (const auto& [key, value] : object.items()) {
    // check_macros must pass before the value is fetched as a string, because get throws on
    // another JSON type.
    if (is_named_control(key) && !check_macros(value)) {
      state.macros.emplace(key, value.get<std::string>());
      continue;
    }
    note(notes, LoadNoteKind::SetAside, fmt::format("macros {}", key));
    set_aside_entry(bag, "macros", key, value);
  }
}

// Accepts whole numbers from 1 to 4294967295, the largest value that fits the 32-bit target. A
// refused entry is noted but not put in the bag.
void read_alg(const json& object, SoundState& state, LoadNotes& notes) {
  for (const auto& [key, value] : object.items()) {
    const auto v = sound_whole_number(value);
    if (v && *v >= 1 && *v <= 4294967295LL) {
      state.alg.emplace(key, static_cast<std::uint32_t>(*v));
    } else {
      note(notes, LoadNoteKind::Adjusted, fmt::format("alg {}", key));
    }
  }
}

// Removes set-aside fields whose route or material is no longer the one they were stored for. This
// matters in State mode, where the bag may carry entries from an earlier load while the routes
// have changed since.
void clean_bag(SoundState& state) {
  json& bag = state.unknown;
  if (const auto fields = bag.find("route_fields"); fields != bag.end() && fields->is_object()) {
    // Keys are collected first, because erasing a member while iterating over the same object
    // would invalidate the iterator.
    std::vector<std::string> stale;
    for (const auto& [key, entry] : fields->items()) {
      if (stale_route_field(key, entry, state.routes)) stale.push_back(key);
    }
    for (const std::string& key : stale) fields->erase(key);
    // An emptied group is removed too, so the bag keeps no empty objects from this step.
    if (fields->empty()) bag.erase(fields);
  }
  if (const auto fields = bag.find("material_fields"); fields != bag.end() && fields->is_object()) {
    for (const std::string& key : stale_material_fields(*fields, state.materials)) fields->erase(key);
    if (fields->empty()) bag.erase(fields);
  }
}

}  // namespace

// A member that is absent or has the wrong container type is passed over without a note and leaves
// the initial value in place. The mode also decides how out-of-range choices and PROJECT controls
// are treated.
ReadSound convert_sound(const json& document, std::string_view name, const ParamSource& source,
                        const SoundKeyIndex& keys, ReadMode mode) {
  ReadSound out{init_sound(source), {}};
  SoundState& state = out.state;
  LoadNotes& notes = out.notes;
  json bag = json::object();

  state.name = cut_to_chars(name, 64);
  // The cut counts characters, but comparing byte sizes is enough to see whether anything was
  // removed.
  if (state.name.size() != name.size()) note(notes, LoadNoteKind::Adjusted, "name");
  if (!document.is_object()) {
    state.unknown = std::move(bag);
    return out;
  }
  // Loaded before any reader runs, so newly refused values are added to those set aside earlier.
  // An entry with the same member and key is overwritten, while list elements are appended.
  if (mode == ReadMode::State) {
    if (const json* unknown = value_member(document, "unknown"); unknown != nullptr && unknown->is_object())
      bag = *unknown;
  }
  if (const json* params = value_member(document, "params"); params != nullptr && params->is_object())
    read_params(*params, source, keys, mode, state, bag, notes);
  if (const json* seed = value_member(document, "seed")) read_seed(*seed, state, notes);
  if (const json* routes = value_member(document, "routes"); routes != nullptr && routes->is_array())
    read_routes(*routes, source, state, bag, notes);
  if (const json* curves = value_member(document, "curves"); curves != nullptr && curves->is_object())
    read_curves_or_steps(*curves, true, state, bag, notes);
  if (const json* steps = value_member(document, "steps"); steps != nullptr && steps->is_object())
    read_curves_or_steps(*steps, false, state, bag, notes);
  if (const json* materials = value_member(document, "materials"); materials != nullptr && materials->is_array())
    read_materials(*materials, state, bag, notes);
  if (const json* assign = value_member(document, "assign"); assign != nullptr && assign->is_object())
    read_assign(*assign, state, bag, notes);
  if (const json* variations = value_member(document, "variations"); variations != nullptr && variations->is_array())
    read_variations(*variations, source, keys, state, bag, notes);
  if (const json* corners = value_member(document, "corners"); corners != nullptr && corners->is_array())
    read_corners(*corners, state, notes);
  if (const json* macros = value_member(document, "macros"); macros != nullptr && macros->is_object())
    read_macros(*macros, state, bag, notes);
  if (const json* tuning = value_member(document, "tuning"); tuning != nullptr && !tuning->is_null()) {
    // A set result from check_tuning means failure, whereas check_scale below returns the flags on
    // success. The two conditions therefore read in opposite directions.
    if (!check_tuning(*tuning)) {
      state.tuning = *tuning;
    } else {
      note(notes, LoadNoteKind::Adjusted, "tuning");
    }
  }
  // An explicit null counts as absent, here and for the tuning, so it causes no note.
  if (const json* scale = value_member(document, "scale"); scale != nullptr && !scale->is_null()) {
    if (auto flags = check_scale(*scale)) {
      state.scale = *flags;
    } else {
      note(notes, LoadNoteKind::Adjusted, "scale");
    }
  }
  if (const json* alg = value_member(document, "alg"); alg != nullptr && alg->is_object()) read_alg(*alg, state, notes);
  if (const json* meta = value_member(document, "meta")) {
    // The document is const, so the parts are checked on a copy. There is no type test first,
    // unlike for most other members.
    json copy = *meta;
    check_meta_parts(copy, notes);
    state.meta = std::move(copy);
  }
  // State mode skips this step, so unrecognised top-level members are neither stored nor noted
  // there.
  if (mode == ReadMode::Document) {
    for (const auto& [key, value] : document.items()) {
      if (is_known_document_key(key)) continue;
      set_aside_entry(bag, "members", key, value);
      note(notes, LoadNoteKind::SetAside, fmt::format("member {}", key));
    }
  }
  // The bag has to be moved into the state before clean_bag, which works on state.unknown.
  state.unknown = std::move(bag);
  clean_bag(state);
  return out;
}

// Reassembles the record into the document form that convert_sound reads, so both routes share the
// same checks. The name is passed separately and is not part of that document.
ReadSound sound_to_state(const SoundRecord& record, const ParamSource& source) {
  json document = json::object();
  json& params = document["params"];
  params = json::object();
  // A JSON value built from NaN or infinity would still count as a number. Turning it into null
  // sends it down the non-number path of read_params, where a known control keeps its initial
  // value and gets a note.
  for (const auto& [key, value] : record.params) params[key] = std::isfinite(value) ? json(value) : json(nullptr);
  for (const auto& [key, value] : record.ext) {
    if (is_sound_key(key)) document[key] = value;
  }
  const SoundKeyIndex keys(source);
  return convert_sound(document, record.name, source, keys, ReadMode::State);
}

// Returns nothing unless id, hash and kind are all valid. Name and path are optional: a missing or
// non-string one is left empty and does not refuse the reference.
std::optional<MaterialRef> read_material_ref(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* id = value_member(value, "id");
  const json* hash = value_member(value, "hash");
  const json* kind = value_member(value, "kind");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string& id_text = id->get_ref<const std::string&>();
  // The limit is 1 to 64 bytes, not characters.
  if (id_text.empty() || id_text.size() > 64) return std::nullopt;
  if (hash == nullptr || !hash->is_string()) return std::nullopt;
  const std::string& hash_text = hash->get_ref<const std::string&>();
  // The prefix is 7 characters long and something must follow it: "sha256:" alone is refused,
  // while a text of 8 characters with that prefix passes.
  if (hash_text.size() <= 7 || hash_text.compare(0, 7, "sha256:") != 0) return std::nullopt;
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  const std::string& kind_text = kind->get_ref<const std::string&>();
  if (kind_text != "recording" && kind_text != "zoneset" && kind_text != "table") return std::nullopt;
  MaterialRef ref{id_text, kind_text, hash_text, {}, {}};
  if (const json* name = value_member(value, "name"); name != nullptr && name->is_string()) ref.name = name->get<std::string>();
  if (const json* path = value_member(value, "path"); path != nullptr && path->is_string()) ref.path = path->get<std::string>();
  return ref;
}

// The bag must be an object, because indexing by name throws on other types except null. Indexing
// creates a missing member as null, which then becomes an object. A second value under the same
// key replaces the first.
void set_aside_entry(json& bag, std::string_view member_name, std::string_view key, json value) {
  json& slot = bag[std::string(member_name)];
  if (slot.is_null()) slot = json::object();
  // A bag loaded from a document may hold another type under this name. That content is left as it
  // is and the new value is not stored.
  if (!slot.is_object()) return;
  slot[std::string(key)] = std::move(value);
}

// The list counterpart of set_aside_entry, for refused elements that have no dependable key.
// Repeats are kept, in the order they arrive.
void set_aside_push(json& bag, std::string_view member_name, json value) {
  json& slot = bag[std::string(member_name)];
  if (slot.is_null()) slot = json::array();
  if (!slot.is_array()) return;
  slot.push_back(std::move(value));
}

// Fields stay current only while the route in their slot has the same source and destination as
// when they were stored. If slot 4 now leads elsewhere, or no route uses it, the entry is stale.
bool stale_route_field(std::string_view key, const json& entry, const std::vector<Route>& routes) {
  std::string_view digits = key;
  // One leading plus sign is accepted, so "+4" and "4" both mean slot 4.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // Leading zeros are allowed ("0004" is slot 4); a value past 64 bits reads as nothing, so it is
  // stale like any other above 255.
  const std::optional<std::uint64_t> slot = ascii_digits_value(digits);
  if (!slot || *slot > 255 || !entry.is_object()) return true;
  const json* src = value_member(entry, "src");
  const json* dst = value_member(entry, "dst");
  if (src == nullptr || dst == nullptr || !src->is_string() || !dst->is_string()) return true;
  for (const Route& route : routes) {
    // The first route with this slot settles the answer; later routes are not examined.
    if (route.slot == *slot) return !(route.src == src->get_ref<const std::string&>() && route.dst == dst->get_ref<const std::string&>());
  }
  return true;
}

bool json_values_equal(const json& a, const json& b) noexcept {
  // A whole number is the same number whether it was read as signed or unsigned (both write the
  // same text); only integers and floats stay apart.
  if (a.is_number_integer() && b.is_number_integer() && a.type() != b.type()) {
    // The library counts unsigned values as integers too, so with differing types exactly one side
    // is unsigned and the other is signed.
    const json& u = a.is_number_unsigned() ? a : b;
    const json& i = a.is_number_unsigned() ? b : a;
    // The sign is tested before the cast. Without that, -1 would turn into 18446744073709551615
    // and equal that unsigned number.
    return i.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(i.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  // From here on, different types are unequal, so the integer 1 does not equal the float 1.0.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::null: return true;
    case json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case json::value_t::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case json::value_t::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    // Ordinary floating-point comparison: 0.0 equals -0.0, and NaN does not equal itself, unlike
    // in same_value_bits.
    case json::value_t::number_float: return a.get<double>() == b.get<double>();
    case json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_values_equal(a[i], b[i])) return false;
      }
      return true;
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Walking both objects in step works because this JSON type keeps its members sorted by key,
      // so equal objects list the same keys in the same order whatever order they were written in.
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_values_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Returns false for "routes" in all cases and true for keys other than "routes" and "other".
// "other" is let through when flag is false; when flag is true, new_ext must contain it.
bool change_row_key_filter(std::string_view key, bool flag, const std::map<std::string, json>& new_ext) {
  if (key == "routes") return false;
  if (key == "other") return !flag || new_ext.count("other") != 0;
  return true;
}

}  // namespace vesk::helvix
