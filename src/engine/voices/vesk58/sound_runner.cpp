/*
 * Takes a command name with JSON parameters and works out the next Sound document, the controls
 * that must move with it and a change row, or else a refusal text. run_sound_command first merges
 * the controls and the stored Sound into one view, answers a few names itself and hands the others
 * to edit_command. That function translates the name where needed, computes a change, replays it
 * on a copy of the view and compares the two. Changed parameter and route values leave as
 * controls, and the other entries leave as the document, stamped vesk58v 2.
 */
#include "engine/voices/vesk58/sound_runner.h"

#include <optional>

#include "engine/voices/vesk58/doc_commands.h"
#include "engine/voices/vesk58/material_library.h"
#include "engine/voices/vesk58/param_names.h"
#include "helvix/cmd/sound_command.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_writer.h"
#include "helvix/sound/state_differences.h"
#include "helvix/sound/state_rows.h"

namespace vesk::engine::vesk58 {
namespace {

using json = nlohmann::json;
using Outcome = std::variant<SoundCommandResult, std::string>;

// An empty map still gives an empty object, not null.
json object_of(std::map<std::string, json> entries) {
  json out = json::object();
  for (auto& [key, value] : entries) out[key] = std::move(value);
  return out;
}

// Edits the stored document rather than the view, so it reports no controls and no change row.
// Every record with the id gets the new path; the label quotes the name of the last one, or an
// empty name where it has none. If the upgraded Sound is not an object or has no materials array,
// the search finds nothing and ends in the not-found refusal.
Outcome relink(const json& sound, const json& params) {
  const std::string* id = text_param(params, "id");
  if (id == nullptr) return std::string("material.relink: the record's id");
  const std::string* path = text_param(params, "path");
  if (path == nullptr) return std::string("material.relink: the file's path");
  json doc = vesk58_doc_upgrade(sound);
  bool matched = false;
  std::string name;
  if (doc.is_object()) {
    if (auto list = doc.find("materials"); list != doc.end() && list->is_array()) {
      for (json& record : *list) {
        if (!record.is_object()) continue;
        const auto rid = record.find("id");
        // The type test must come before get_ref, which throws when the value is not a string.
        if (rid == record.end() || !rid->is_string() || rid->get_ref<const std::string&>() != *id) continue;
        // Only the recorded hint changes; the file is opened by the material requests, inside the
        // library's allowed folders.
        record["path"] = *path;
        const auto n = record.find("name");
        name = n != record.end() && n->is_string() ? n->get<std::string>() : std::string();
        matched = true;
      }
    }
  }
  if (!matched) return "not-found (-32023): the Sound lists no Material " + *id;
  doc["vesk58v"] = 2;
  return SoundCommandResult{"Located \"" + name + "\"", nullptr, std::move(doc), {}};
}

// A whole-valued float (3.0) as the integer it stands for; anything else unchanged.
void write_whole(json& v) {
  if (!v.is_number_float()) return;
  if (const std::optional<std::int64_t> n = helvix::sound_whole_number(v)) v = *n;
}

// The Sound takes a float with no fraction as a whole number and keeps it as written; the Pattern
// loader and the curve reader take only integers in their whole-number places (the gate, octave,
// vel and ratchet cells, lane lengths, locked steps; an envelope's peak, sustain and loop), so the
// stored Sound holds those as integers.
void whole_places_as_integers(std::map<std::string, json>& ext) {
  if (auto steps = ext.find("steps"); steps != ext.end() && steps->second.is_object()) {
    for (auto& [owner, pattern] : steps->second.items()) {
      // contains comes first because indexing a mutable object with a missing key would add a null
      // "slots" entry to the pattern.
      if (!pattern.is_object() || !pattern.contains("slots") || !pattern["slots"].is_array()) continue;
      for (json& slot : pattern["slots"]) {
        if (!slot.is_object()) continue;
        for (const char* lane : {"gate", "octave", "vel", "ratchet"})
          if (auto it = slot.find(lane); it != slot.end() && it->is_array())
            for (json& cell : *it) write_whole(cell);
        if (auto len = slot.find("len"); len != slot.end() && len->is_object())
          for (auto& [k, n] : len->items()) write_whole(n);
        // lock holds a list under each key, so it is walked one level deeper than len, whose
        // entries are the numbers themselves.
        if (auto lock = slot.find("lock"); lock != slot.end() && lock->is_object())
          for (auto& [k, list] : lock->items())
            if (list.is_array())
              for (json& step : list) write_whole(step);
      }
    }
  }
  if (auto curves = ext.find("curves"); curves != ext.end() && curves->second.is_object()) {
    for (auto& [name, curve] : curves->second.items()) {
      if (!curve.is_object()) continue;
      for (const char* key : {"pk", "sus"})
        if (auto it = curve.find(key); it != curve.end()) write_whole(*it);
      if (auto loop = curve.find("loop"); loop != curve.end() && loop->is_array())
        for (json& i : *loop) write_whole(i);
    }
  }
}

// A document command is first rewritten as a Sound command; a name that needs no translation keeps
// its own parameters. The command table's row then computes the change with apply, and redo
// carries it out on a copy, so the new document comes from the same change row that the result
// hands back.
Outcome edit_command(const ControlValues& controls, const SoundView& view, std::string_view name, const json& params) {
  std::string command(name);
  json args = params;
  std::optional<std::pair<std::string, std::int64_t>> counter;
  DocCommand translated = doc_command_translate(view, controls, name, params);
  if (auto* failed = std::get_if<DocFailed>(&translated)) return failed->message;
  if (auto* t = std::get_if<DocTranslated>(&translated)) {
    command = std::move(t->name);
    args = std::move(t->params);
    counter = std::move(t->counter);
  }
  const helvix::SoundCommand* row = helvix::find_sound_command(command);
  if (row == nullptr) return "no document command " + command;

  SoundView before = view;
  if (command.starts_with("var.")) {
    // The Variations' base: the Sound's, else its present state; a base the caller sent is kept.
    const json base = variation_base(before);
    // Put into before, ahead of the copy into after, so that the base also reaches the returned
    // document when the Sound had none.
    if (!before.ext.contains("base")) before.ext["base"] = base;
    if (args.is_object() && !args.contains("base")) args["base"] = base;
  }
  const helvix::HelvixParamTable& table = helvix::helvix_param_table();
  helvix::ApplyResult change = row->apply(before, args, table);
  if (!change) return change.error().text();
  SoundView after = before;
  if (auto failed = row->redo(after, *change, table)) return failed->text();

  SoundCommandResult result;
  // The text is made before the change is moved into the result, since describe reads it. An empty
  // text falls back to the command's name after translation.
  result.label = row->describe(*change, table);
  if (result.label.empty()) result.label = command;
  result.row = std::move(*change);
  for (const auto& [key, value] : after.params) {
    const auto old = before.params.find(key);
    // Only parameters the edit added or altered become controls, by exact comparison. For example,
    // a.s1.engine going from 0 to 3 gives a_s1_engine 5, because Sample is 3 in the Sound and
    // position 5 on the panel.
    if (old != before.params.end() && old->second == value) continue;
    if (auto pair = sound_param_to_control(key, value)) result.controls.insert_or_assign(pair->first, pair->second);
  }
  // The counter comes from the translation, apart from the change row, and is written after redo
  // so that the edit cannot overwrite it.
  if (counter) after.ext[counter->first] = counter->second;

  // Routes are kept in the controls, from which the next view rebuilds them, so the array is taken
  // out of the document to be stored. A missing array counts as an empty one, which sets the slots
  // to 0.
  json routes = json::array();
  if (auto it = after.ext.find("routes"); it != after.ext.end()) {
    routes = std::move(it->second);
    after.ext.erase(it);
  }
  const auto old_routes = before.ext.find("routes");
  if (old_routes == before.ext.end() || !helvix::sound_json_equal(routes, old_routes->second)) {
    for (const auto& [control, value] : route_controls_from_routes(routes)) {
      // The comparison is with the voice's own controls, an absent one counting as 0. If a slot
      // held source 4 and is now empty, its source control is reported as 0, while a slot that was
      // empty and stays so adds nothing.
      const auto now = controls.find(control);
      if ((now == controls.end() ? 0.0 : now->second) != value) result.controls.insert_or_assign(control, value);
    }
  }
  after.ext["vesk58v"] = 2;
  // Runs after the last edit to the entries, so that floats brought in by the command's parameters
  // are converted too.
  whole_places_as_integers(after.ext);
  result.document = object_of(std::move(after.ext));
  return result;
}

}  // namespace

Outcome run_sound_command(const ControlValues& controls, const json& sound, std::string_view name, const json& params) {
  published_param_list();
  const SoundView view = sound_view_from_controls(controls, sound);

  // This reading and doc.read answer from the Sound as it was passed, not from the view, and leave
  // the document unset so that the caller has nothing to store.
  if (name == "material.status") return SoundCommandResult{{}, json::parse(material_status(sound)), std::nullopt, {}};
  if (name == "material.relink") return relink(sound, params);
  if (name == "material.pick") {
    const std::string* target = text_param(params, "target");
    if (target == nullptr) return std::string("material.pick: a target (a.s1 .. b.s3, a.hm1.b, a.noi, b.noi or conv1)");
    const std::string* path = text_param(params, "path");
    if (path == nullptr) return std::string("material.pick: the file's path");
    auto picked = material_pick(controls, *target, *path);
    if (auto* refused = std::get_if<std::string>(&picked)) return std::move(*refused);
    const json args{{"target", *target}, {"record", helvix::material_entry_value(std::get<PickedMaterial>(picked).record)}};
    // The picked record is assigned by a second pass through this function. It goes only one level
    // deep: material.assign matches none of the names handled here and reaches edit_command, whose
    // label and change row are returned.
    return run_sound_command(controls, sound, "material.assign", args);
  }
  if (name == "doc.read") return SoundCommandResult{{}, sound, std::nullopt, {}};
  if (name == "doc.base") {
    std::map<std::string, json> entries = view.ext;
    // Unlike variation_base, this takes the present state even when the Sound already has a base,
    // which is replaced.
    entries["base"] = helvix::state_to_json(helvix::sound_state_snapshot(view));
    entries["vesk58v"] = 2;
    return SoundCommandResult{"Set the base of the Variations", nullptr, object_of(std::move(entries)), {}};
  }
  // A name that neither the translation nor the command table knows is refused there.
  return edit_command(controls, view, name, params);
}

}  // namespace vesk::engine::vesk58
