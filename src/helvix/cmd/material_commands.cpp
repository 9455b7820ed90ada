// material.assign and layer.print: the two commands that take Material records. A record's path
// is kept as a hint for the user's files and never opened here; only its content id names it.

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "helvix/cmd/command_support.h"
#include "helvix/cmd/material_target.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_checks.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix {

// Words for a target in labels and messages. Kind 0 with layer 1 and index 2 gives "Layer B S2";
// layer A is not named, and Convolve has no layer part. A target of another kind is returned as it
// was written.
std::string material_target_label(std::string_view target) {
  const SourceTarget t = parse_source_target(target);
  const std::string_view layer = t.layer == 1 ? "Layer B " : "";
  switch (t.kind) {
    case 0: return fmt::format("{}S{}", layer, t.index);
    case 1: return fmt::format("{}Harmonic {} spectrum B", layer, t.index);
    case 2: return fmt::format("{}Noise", layer);
    case 3: return fmt::format("Convolve {}", t.index);
    default: return std::string(target);
  }
}

namespace cmd {

namespace {

constexpr std::size_t kMaxMaterials = 64;
constexpr std::size_t kMaxMaterialName = 128;
constexpr std::size_t kMaxMaterialPath = 512;

// Entries that do not read as a Material are skipped, so this list can be shorter than the stored
// array. Commands that add a Material extend the stored array, not this list, and so keep the
// skipped entries.
std::vector<MaterialRef> sound_materials(const SoundRecord& body) {
  std::vector<MaterialRef> out;
  const json* list = sound_member(body, "materials");
  if (list == nullptr || !list->is_array()) return out;
  for (const json& entry : *list) {
    if (auto m = read_material_ref(entry)) out.push_back(std::move(*m));
  }
  return out;
}

// The pointer leads into the given list, which must outlive it and stay unchanged.
const MaterialRef* with_id(const std::vector<MaterialRef>& list, std::string_view id) {
  for (const MaterialRef& m : list) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// When several Materials share a hash, the first one listed is chosen.
const MaterialRef* with_hash(const std::vector<MaterialRef>& list, std::string_view hash) {
  for (const MaterialRef& m : list) {
    if (m.hash == hash) return &m;
  }
  return nullptr;
}

// The smallest "m{n}" that no listed Material and no set-aside Material entry uses.
std::string next_material_id(const std::vector<MaterialRef>& list, const SoundRecord& body) {
  std::vector<std::string> used;
  for (const MaterialRef& m : list) used.push_back(m.id);
  // Set-aside entries still own their ids. With m1 and m3 listed and m2 set aside, the next id is
  // m4. The search ends because the used ids are finite.
  if (const json* unknown = sound_member(body, "unknown")) {
    if (const json* kept = member(*unknown, "materials"); kept != nullptr && kept->is_array()) {
      for (const json& entry : *kept) {
        if (const json* id = member(entry, "id"); id != nullptr && id->is_string()) used.push_back(id->get<std::string>());
      }
    }
  }
  for (std::uint64_t n = 1;; ++n) {
    std::string id = fmt::format("m{}", n);
    if (std::find(used.begin(), used.end(), id) == used.end()) return id;
  }
}

// The limits a Material added to a Sound must keep: at most 64 Materials, a name of at most 128
// characters and a path of at most 512 bytes.
std::optional<CommandError> check_new_material(const std::vector<MaterialRef>& list, const MaterialRef& m) {
  // The list does not yet hold the new Material, so 63 listed leaves room for one more and 64
  // refuses.
  if (list.size() >= kMaxMaterials) return CommandError::limit(fmt::format("a Sound lists at most {} Materials", kMaxMaterials));
  if (char_count(m.name) > kMaxMaterialName || m.path.size() > kMaxMaterialPath) {
    return invalid(fmt::format("a Material's name is at most {} characters and its path {}", kMaxMaterialName,
                               kMaxMaterialPath));
  }
  return std::nullopt;
}

// A Material record of a request: the listed Material with its id (same hash) or a new one. Both
// commands that add Materials (assign and print) keep the same limits and skip the set-aside
// Materials' ids: a printed layer would otherwise take an id a kept entry holds, or grow the list
// past what a Sound may list.
struct PickedMaterial {
  MaterialRef material;
  // True means the caller must append the Material to the Sound's own list when it assigns it;
  // false means the Sound already lists it.
  bool is_new = false;
};

// Turns a request's record into a listed Material or a new one without touching the Sound.
// reuse_by_hash lets a record without an id stand for a listed Material with the same content;
// without it, such a record gets a fresh id even if its hash is already listed.
CommandResult<PickedMaterial> take_record(const json& record, const std::vector<MaterialRef>& list,
                                          const SoundRecord& body, bool reuse_by_hash, std::string_view refusal) {
  json r = record;
  // The id is filled in on a copy before the record is read as a Material. A record that is not an
  // object skips this and goes on to the reader as it is.
  if (r.is_object() && !r.contains("id")) {
    const json* hash = member(r, "hash");
    const MaterialRef* same = reuse_by_hash && hash != nullptr && hash->is_string()
                                  ? with_hash(list, hash->get_ref<const std::string&>())
                                  : nullptr;
    r["id"] = same != nullptr ? same->id : next_material_id(list, body);
  }
  auto m = read_material_ref(r);
  if (!m) return invalid(std::string(refusal));
  if (const MaterialRef* listed = with_id(list, m->id)) {
    // An id stands for one content. The same id with another hash is refused, since accepting it
    // would change what existing assignments refer to.
    if (listed->hash != m->hash) return CommandError::taken(fmt::format("Material id {} names another Material", m->id));
    // The listed Material is returned, so a different name or path in the request has no effect on
    // it.
    return PickedMaterial{*listed, false};
  }
  // Limits apply to new Materials alone: a Sound with a full list can still reassign what it
  // lists.
  if (auto failure = check_new_material(list, *m)) return std::move(*failure);
  return PickedMaterial{std::move(*m), true};
}

std::string slot_label(const SourceTarget& t) { return fmt::format("{}S{}", t.layer == 1 ? "Layer B " : "", t.index); }

// The choice labels of a choice parameter, when the source's row is the table's row.
std::span<const std::string_view> choice_labels(const ParamSource& source, std::string_view key) {
  // Labels come from the built-in table, but the index comes from the source. Comparing the keys
  // at that index keeps a source with other rows from borrowing the labels of an unrelated
  // control; it gets an empty span.
  const ParamIndex found = sound_find_control(source, key);
  const HelvixParamTable& table = helvix_param_table();
  if (!found || found.index >= table.count() || table.row(found.index).key != source.key(found.index)) return {};
  return table.row(found.index).choices;
}

// Gives the Material kinds a target can read in the Sound's present state. Fixed targets have one
// answer, while an S slot depends on the engine it is set to, so the same slot may take a table
// now and a recording after an engine change.
CommandResult<std::vector<std::string>> material_target_kinds(const SoundRecord& body, const ParamSource& source,
                                                              std::string_view target) {
  const SourceTarget t = parse_source_target(target);
  if (t.kind == 2 || t.kind == 3) return std::vector<std::string>{"recording"};
  if (t.kind == 1) return std::vector<std::string>{"table"};
  const std::string key = fmt::format("{}.s{}.engine", t.layer == 1 ? 'b' : 'a', t.index);
  const auto labels = choice_labels(source, key);
  std::string_view engine = "nothing";
  if (!labels.empty()) {
    double v = std::round(sound_param_value(body, source, key));
    // Written as a negated comparison so that NaN also becomes 0, not just negative values;
    // casting either to an index would be undefined. With five labels, 2.6 rounds to entry 3, -1
    // gives entry 0, and 7 is past the end and stays "nothing".
    if (!(v >= 0.0)) v = 0.0;
    if (v < static_cast<double>(labels.size())) engine = labels[static_cast<std::size_t>(v)];
  }
  if (engine == "Sample") return std::vector<std::string>{"recording", "zoneset"};
  if (engine == "Wavetable") return std::vector<std::string>{"table"};
  return CommandError::wrong_kind(fmt::format("{} is on {}, which reads no Material", slot_label(t), engine));
}

json entry_or_null(const MaterialRef* m) { return m != nullptr ? material_entry_value(*m) : json(nullptr); }

// Joins without commas: two words give "recording or zoneset", and one stands alone.
std::string join_or(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " or ") + w;
  return out;
}

}  // namespace

// Points a target at a Material, or clears it. The target is checked first, then the clear request
// is handled, and only then is a Material picked and its kind compared with what the target reads.
// Edits start on a copy after the last check.
ApplyResult material_assign_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  const json* target_v = field(params, "target");
  if (target_v == nullptr || !target_v->is_string()) return invalid("target is required (text)");
  const std::string target = target_v->get<std::string>();
  if (parse_source_target(target).kind == 255) return invalid(fmt::format("{} reads no Material", target));
  const std::string words = material_target_label(target);
  const std::vector<MaterialRef> list = sound_materials(body);
  // Holds the id even if no listed Material has it. Such an assignment can still be cleared; its
  // "old" entry is then null.
  std::optional<std::string> assigned;
  if (const json* assign = sound_member(body, "assign")) {
    if (const json* id = member(*assign, target); id != nullptr && id->is_string()) assigned = id->get<std::string>();
  }
  const json old = entry_or_null(assigned ? with_id(list, *assigned) : nullptr);
  auto note = check_sentence(params);
  if (!note) return std::move(note).error();
  const json note_value = *note ? json(**note) : json(nullptr);
  const json* material_v = field(params, "material");
  const json* clear_v = field(params, "clear");
  // A null material or a true clear wins over a record, id or hash sent along with it. Clearing
  // removes the assignment alone and leaves the Material in the Sound's list; a target with
  // nothing assigned is refused.
  if ((material_v != nullptr && material_v->is_null()) || (clear_v != nullptr && clear_v->is_boolean() && clear_v->get<bool>())) {
    if (!assigned) return CommandError::not_found(fmt::format("{} reads no Material", words));
    SoundRecord copy = edited_copy(body);
    set_member_entry(copy, "assign", target, std::nullopt);
    json what{{"target", target}, {"words", words}, {"cleared", true}, {"old", old}, {"note", note_value}};
    return difference_row(body, copy, true, json{{"what", std::move(what)}});
  }
  PickedMaterial picked;
  // Precedence is record, then id, then hash. An id that is not text is passed over in favour of
  // the hash, but a text id that is not listed ends the request.
  if (const json* record = field(params, "record")) {
    auto taken = take_record(*record, list, body, true,
                             "record is {id?, hash: sha256:..., name, kind: table | recording | zoneset, path}");
    if (!taken) return std::move(taken).error();
    picked = std::move(*taken);
  } else if (const json* id = field(params, "id"); id != nullptr && id->is_string()) {
    const MaterialRef* m = with_id(list, id->get_ref<const std::string&>());
    if (m == nullptr) return CommandError::not_found(fmt::format("no Material {} in this Sound", id->get_ref<const std::string&>()));
    picked.material = *m;
  } else if (const json* hash = field(params, "hash"); hash != nullptr && hash->is_string()) {
    const MaterialRef* m = with_hash(list, hash->get_ref<const std::string&>());
    if (m == nullptr) return CommandError::not_found("no Material with that hash in this Sound");
    picked.material = *m;
  } else {
    return invalid("id, hash or record is required");
  }
  // Judged on the body as it is: assigning does not switch the engine, so a slot has to be on a
  // matching engine beforehand.
  auto kinds = material_target_kinds(body, source, target);
  if (!kinds) return std::move(kinds).error();
  // A reference into picked, which therefore must not be moved from or reassigned below.
  const MaterialRef& m = picked.material;
  if (std::find(kinds->begin(), kinds->end(), m.kind) == kinds->end())
    return CommandError::wrong_kind(fmt::format("{} reads a {}, not a {}", words, join_or(*kinds), m.kind));
  SoundRecord copy = edited_copy(body);
  if (picked.is_new) {
    const json* materials = sound_member(body, "materials");
    // Starts from the stored JSON array, so entries that could not be read are carried along.
    // Without the append, the assignment below would name an id the Sound does not list.
    json next = materials != nullptr && materials->is_array() ? *materials : json::array();
    next.push_back(material_entry_value(m));
    copy.ext["materials"] = std::move(next);
  }
  set_member_entry(copy, "assign", target, json(m.id));
  // The row keeps the full old and new entries beside the words, so a reader of it does not depend
  // on the Sound's later list.
  json what{{"target", target}, {"words", words}, {"cleared", false}, {"name", m.name}, {"kind", m.kind},
            {"id", m.id},       {"old", old},     {"new", material_entry_value(m)},     {"note", note_value}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

std::string material_assign_describe(const ChangeRow& row, const ParamSource&) {
  const json* what = member(row, "what");
  const json w = what != nullptr ? *what : json(nullptr);
  // The caller's note replaces the built wording entirely, for a clear as well as for an
  // assignment.
  if (const json* note = member(w, "note"); note != nullptr && note->is_string()) return note->get<std::string>();
  const auto text = [&](const char* key) {
    const json* v = member(w, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string("?");
  };
  const json* cleared = member(w, "cleared");
  if (cleared != nullptr && cleared->is_boolean() && cleared->get<bool>()) return fmt::format("{} now reads nothing", text("words"));
  return fmt::format("{} now reads \"{}\"", text("words"), text("name"));
}

namespace {

constexpr std::string_view kPrintSources[] = {"s1", "s2", "s3", "sub", "noi"};

// Lists the sections that make up one source: "s2" on layer a gives a.s2, a.an2, a.wt2, a.smp2,
// a.hm2 and a.md2, while "sub" gives just a.sub. Other names must have a second character, which
// the check of the source list ensures.
std::vector<std::string> print_source_prefixes(std::string_view name, char layer) {
  if (name == "sub" || name == "noi") return {fmt::format("{}.{}", layer, name)};
  const char n = name[1];
  std::vector<std::string> out;
  for (const char* part : {"s", "an", "wt", "smp", "hm", "md"}) out.push_back(fmt::format("{}.{}{}", layer, part, n));
  return out;
}

// Finds a choice by its label and returns its position as the control's value, so callers do not
// depend on the order of the choices. A control without labels has no match and is refused.
CommandResult<double> choice_index(const ParamSource& source, const std::string& key, std::string_view label) {
  if (!sound_find_control(source, key)) return invalid(fmt::format("{} is not a control", key));
  const auto labels = choice_labels(source, key);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == label) return static_cast<double>(i);
  }
  return invalid(fmt::format("{} has no choice {}", key, label));
}

}  // namespace

// Replaces chosen sources of a layer with one Zone set played from an S slot. The request is
// checked against the body first; then a copy is edited in a fixed order: sources off, playing
// slot set up, curves dropped, the caller's rows written, routes removed. Later steps overwrite
// earlier ones, so the order carries meaning.
ApplyResult layer_print_apply(const SoundRecord& body, const json& params, const ParamSource& source) {
  if (!params.is_object()) return params_not_object();
  auto layer_r = read_layer_param(params, "layer");
  if (!layer_r) return std::move(layer_r).error();
  const char layer = *layer_r;
  const std::vector<MaterialRef> list = sound_materials(body);
  const json* material_v = field(params, "material");
  if (material_v == nullptr) return invalid("material is required");
  PickedMaterial picked;
  if (material_v->is_string()) {
    const std::string& text = material_v->get_ref<const std::string&>();
    // One text is tried as id and as hash alike, and the first listed Material matching either is
    // taken.
    const auto it = std::find_if(list.begin(), list.end(), [&](const MaterialRef& m) { return m.id == text || m.hash == text; });
    if (it == list.end()) return CommandError::not_found(fmt::format("no Material {} in this Sound", text));
    picked.material = *it;
  } else if (material_v->is_object()) {
    // Passes false for reuse by hash, so a record without an id becomes a Material of its own even
    // when its content is already listed.
    auto taken = take_record(*material_v, list, body, false, "material is {id?, hash, name, kind: zoneset, path}");
    if (!taken) return std::move(taken).error();
    picked = std::move(*taken);
  } else {
    return invalid("material is an id or a record");
  }
  const MaterialRef& m = picked.material;
  if (m.kind != "zoneset") return CommandError::wrong_kind(fmt::format("Print layer plays a Zone set, not a {}", m.kind));
  std::vector<std::string> sources;
  const json* sources_v = field(params, "sources");
  // Missing or null means all five sources, whereas an empty list is refused.
  if (sources_v == nullptr || sources_v->is_null()) {
    sources.assign(std::begin(kPrintSources), std::end(kPrintSources));
  } else {
    if (!sources_v->is_array()) return invalid("sources is a list");
    if (sources_v->empty()) return invalid("sources lists at least one source");
    for (const json& s : *sources_v) {
      const bool known = s.is_string() && std::find(std::begin(kPrintSources), std::end(kPrintSources),
                                                    s.get_ref<const std::string&>()) != std::end(kPrintSources);
      if (!known) return invalid("sources lists s1, s2, s3, sub or noi");
      sources.push_back(s.get<std::string>());
    }
  }
  // The first S source in the request's order plays the print: ["noi", "s3", "s2"] gives S3. With
  // only sub or noi listed, S1 plays it.
  char digit = '1';
  for (const std::string& s : sources) {
    if (s.size() == 2 && s[0] == 's') {
      digit = s[1];
      break;
    }
  }
  std::vector<std::pair<std::string, double>> rows;
  if (const json* rows_v = field(params, "params")) {
    if (!rows_v->is_object()) return invalid("params is an object of rows");
    const std::string head = fmt::format("{}.", layer);
    for (auto it = rows_v->begin(); it != rows_v->end(); ++it) {
      // Keys may come with or without the layer: on layer a, "smp1.mode" and "a.smp1.mode" are the
      // same row. A key with another head gets this layer's put in front, so rows cannot reach the
      // other layer.
      const std::string key = it.key().rfind(head, 0) == 0 ? it.key() : head + it.key();
      const ParamIndex found = sound_find_control(source, key);
      if (!found) return invalid(fmt::format("{} is not a control", key));
      if (!it->is_number()) return invalid(fmt::format("{} is a number", key));
      const double x = it->get<double>();
      // Values are refused here instead of adjusted, before the copy exists.
      if (auto failure = sound_check_number(source, found.index, x)) return invalid(*failure);
      rows.emplace_back(key, x);
    }
  }
  std::set<int> removed_slots;
  if (const json* removed_v = field(params, "removed_routes"); removed_v != nullptr && !removed_v->is_null()) {
    if (!removed_v->is_array()) return invalid("removed_routes is a list of slots");
    // A slot is an integer (signed or unsigned, the same number); a float is no slot.
    const auto slot_number = [](const json& v) -> int {
      // 0 serves as "no slot", which is possible because valid slots run from 1 to 64.
      if (!v.is_number_integer()) return 0;
      const auto n = whole_in(v, 1, 64);
      return n ? static_cast<int>(*n) : 0;
    };
    std::vector<int> listed;
    for (const json& e : *removed_v) {
      // An entry may be a bare number or an object with a "slot", so 5 and {"slot": 5} mean the
      // same.
      int slot = slot_number(e);
      if (slot == 0 && e.is_object()) {
        if (const json* s = member(e, "slot")) slot = slot_number(*s);
      }
      if (slot == 0) return invalid("removed_routes lists route slots");
      listed.push_back(slot);
    }
    const std::vector<Route> records = sound_route_records(body);
    for (const int slot : listed) {
      // Each listed slot must hold a route in the body, and the first empty one refuses the print.
      // Repeats are harmless, as the set keeps one of each.
      const bool held = std::any_of(records.begin(), records.end(), [&](const Route& r) { return r.slot == slot; });
      if (!held) return CommandError::not_found(fmt::format("route slot {} is empty", slot));
      removed_slots.insert(slot);
    }
  }
  std::vector<std::string> prefixes;
  for (const std::string& s : sources) {
    for (std::string& p : print_source_prefixes(s, layer)) prefixes.push_back(std::move(p));
  }

  SoundRecord copy = edited_copy(body);
  // Turns the printed sources off and drops their assignments. This must come before the playing
  // slot is set up, because that slot is normally among these sources and would otherwise have its
  // engine reset and its new Material removed.
  for (const std::string& s : sources) {
    if (s == "sub" || s == "noi") {
      copy.params[fmt::format("{}.{}.on", layer, s)] = 0.0;
      if (s == "noi") set_member_entry(copy, "assign", fmt::format("{}.noi", layer), std::nullopt);
    } else {
      copy.params[fmt::format("{}.{}.engine", layer, s)] = 0.0;
      set_member_entry(copy, "assign", fmt::format("{}.{}", layer, s), std::nullopt);
    }
  }
  const std::string engine_key = fmt::format("{}.s{}.engine", layer, digit);
  // A missing control or choice still refuses the print at this point; only the local copy has
  // been edited, and it is dropped.
  auto sample = choice_index(source, engine_key, "Sample");
  if (!sample) return std::move(sample).error();
  copy.params[engine_key] = *sample;
  const std::string mode_key = fmt::format("{}.smp{}.mode", layer, digit);
  auto play = choice_index(source, mode_key, "Play");
  if (!play) return std::move(play).error();
  copy.params[mode_key] = *play;
  if (picked.is_new) {
    const json* materials = sound_member(body, "materials");
    json next = materials != nullptr && materials->is_array() ? *materials : json::array();
    next.push_back(material_entry_value(m));
    copy.ext["materials"] = std::move(next);
  }
  set_member_entry(copy, "assign", fmt::format("{}.s{}", layer, digit), json(m.id));
  if (const json* curves = sound_member(copy, "curves"); curves != nullptr && curves->is_object()) {
    // Keys are gathered first and removed afterwards, since each removal changes the object that
    // curves points to.
    std::vector<std::string> doomed;
    for (const std::string& p : prefixes) {
      for (std::string& key : keys_under_prefix(*curves, p)) doomed.push_back(std::move(key));
    }
    for (const std::string& key : doomed) set_member_entry(copy, "curves", key, std::nullopt);
  }
  // Written after the set-up above, so the caller's values win: a row for the playing slot's mode
  // replaces the "Play" just set.
  for (const auto& [key, value] : rows) copy.params[key] = value;
  std::size_t removed = 0;
  json kept = json::array();
  for (const json& route : routes_list(copy)) {
    // A route goes if its slot was listed or if it leads into a printed section; one that meets
    // both conditions is counted once. Slot 0 is kept from matching the list.
    const int slot = route_slot_of(route);
    const json* dst = member(route, "dst");
    const bool into = dst != nullptr && dst->is_string() &&
                      std::any_of(prefixes.begin(), prefixes.end(),
                                  [&](const std::string& p) { return key_has_prefix(dst->get_ref<const std::string&>(), p); });
    if ((slot != 0 && removed_slots.count(slot) != 0) || into) {
      ++removed;
      release_route_slot(copy, slot, source);
    } else {
      kept.push_back(route);
    }
  }
  // The kept routes replace the list in one step after the loop, in their former order.
  store_routes(copy, std::move(kept));
  if (const json* curves = sound_member(copy, "curves"); curves != nullptr && curves->is_object() && curves->empty())
    copy.ext.erase("curves");
  // The removed count covers listed routes and those that led into printed sections, so it can
  // exceed the number of slots requested.
  json what{{"layer", std::string(1, upper(layer))},
            {"material", m.name},
            {"id", m.id},
            {"removed_routes", removed},
            {"source", fmt::format("S{}", digit)}};
  return difference_row(body, copy, true, json{{"what", std::move(what)}});
}

// Reads just the layer letter from the row, giving for example "Printed Layer A", or "?" when the
// letter is missing or not text.
std::string layer_print_describe(const ChangeRow& row, const ParamSource&) {
  const json* what = member(row, "what");
  const json* layer = what != nullptr ? member(*what, "layer") : nullptr;
  return fmt::format("Printed Layer {}", layer != nullptr && layer->is_string() ? layer->get<std::string>() : "?");
}

}  // namespace cmd

}  // namespace vesk::helvix
