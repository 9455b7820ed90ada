/*
 * Turns the engine's state into JSON text and reads its member records back from parsed JSON
 * values. Writing appends straight to one string, with the commas between members fixed in the
 * literals. Reading goes through constant field tables, which pair each field name with a setter
 * and mark the fields that must be present. The last functions build JSON values for single
 * records, and repeated_step_field covers what a parsed value can't show, a key given twice in the
 * text.
 */
#include "engine/state_sync/state_snapshot.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/ascii_text.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/number_text.h"
#include "base/json_value_record.h"

namespace vesk::engine {
namespace {

using nlohmann::json;
using vesk::json::value_bool;
using vesk::json::value_f64;
using vesk::json::value_fail_invalid_type;
using vesk::json::value_string;
using vesk::json::value_u64;

using StepFields = vesk::json::FieldTable<StoredStep, const json>;
// A `true` beside the name makes the field required. The others keep the struct's defaults when
// absent, so a step giving just note 60 reads as unaccented, not slid, with value 1.0.
const StepFields kStep{"struct StoredStep", {
    {{"note", true}, [](const json& v, StoredStep& step) { step.note = value_f64(v); }},
    {{"accent"}, [](const json& v, StoredStep& step) { step.accent = value_bool(v); }},
    {{"slide"}, [](const json& v, StoredStep& step) { step.slide = value_bool(v); }},
    {{"value"}, [](const json& v, StoredStep& step) { step.value = value_f64(v); }},
}};

// Both fields are required, so a trim giving just its scale is refused instead of getting offset
// 0.0. The table stands before kVintage because the "trims" setter there reads each entry with it.
const vesk::json::FieldTable<Trim, const json> kTrim{"struct Trim", {
    {{"scale", true}, [](const json& v, Trim& trim) { trim.scale = value_f64(v); }},
    {{"offset", true}, [](const json& v, Trim& trim) { trim.offset = value_f64(v); }},
}};

const vesk::json::FieldTable<Vintage, const json> kVintage{"struct Vintage", {
    {{"years", true}, [](const json& v, Vintage& vintage) { vintage.years = value_f64(v); }},
    {{"hours"}, [](const json& v, Vintage& vintage) { vintage.hours = value_f64(v); }},
    {{"climate"}, [](const json& v, Vintage& vintage) { vintage.climate = value_string(v); }},
    {{"seed"}, [](const json& v, Vintage& vintage) { vintage.seed = value_u64(v); }},
    {{"trims"}, [](const json& v, Vintage& vintage) {
       // items() also walks arrays, with the indices as keys, so without this check a list of
       // trims would be stored under "0", "1" and so on. A null is refused here too.
       if (!v.is_object()) value_fail_invalid_type(v, "a map");
       for (const auto& [key, t] : v.items()) vintage.trims[key] = vesk::json::value_fields(t, kTrim);
     }},
}};

// Controls, velocities, steps and the vintage all write their doubles through here, so the
// snapshot has one number form.
void append_float(std::string& out, double v) { out += json_float_text(v); }

void append_step(std::string& out, const StoredStep& step) {
  out += "{\"note\":";
  append_float(out, step.note);
  out += step.accent ? ",\"accent\":true" : ",\"accent\":false";
  out += step.slide ? ",\"slide\":true" : ",\"slide\":false";
  out += ",\"value\":";
  append_float(out, step.value);
  out += '}';
}

void append_vintage(std::string& out, const Vintage& v) {
  out += "{\"years\":";
  append_float(out, v.years);
  out += ",\"hours\":";
  append_float(out, v.hours);
  out += ",\"climate\":";
  append_json_string(out, v.climate);
  out += ",\"seed\":";
  out += std::to_string(v.seed);
  // An empty trims map leaves the member out; vintage_to_value keeps the same rule.
  if (!v.trims.empty()) {
    out += ",\"trims\":{";
    append_json_members(out, v.trims, [&](const Trim& trim) {
      out += "{\"scale\":";
      append_float(out, trim.scale);
      out += ",\"offset\":";
      append_float(out, trim.offset);
      out += '}';
    });
    out += '}';
  }
  out += '}';
}

}  // namespace

// Appends without clearing `out`, so the caller may have text in it already. The maps and the set
// are walked in their sorted order, so equal states give the same text whatever order their
// entries were added in.
void serialize_state_snapshot(const StateSnapshot& s, std::string& out) {
  const auto number = [&](double v) { append_float(out, v); };
  out += "{\"controls\":{";
  append_json_members(out, s.controls, number);
  out += "},\"patches\":[";
  append_joined(out, s.patches, [&](const auto& patch) {
    out += '[';
    append_json_string(out, patch.first);
    out += ',';
    append_json_string(out, patch.second);
    out += ']';
  });
  out += "],\"held\":{";
  append_joined(out, s.held, [&](const auto& held) {
    // JSON keys must be strings, so the note number is quoted; its digits need no escaping. The
    // order is numeric: note 9 comes before note 10.
    out += '"';
    out += std::to_string(held.first);
    out += "\":";
    append_float(out, held.second);
  });
  out += "},\"sequence\":[";
  append_joined(out, s.sequence, [&](const StoredStep& step) { append_step(out, step); });
  out += "],\"vintage\":";
  // The member is written even for a new instrument, as null, so the snapshot keeps the same set
  // of top-level members.
  if (s.vintage) append_vintage(out, *s.vintage);
  else out += "null";
  out += ",\"changes\":";
  out += std::to_string(s.changes);
  out += '}';
}

Result<StoredStep> read_stored_step(const json& value) { return vesk::json::read_value_record(value, kStep); }

Result<Vintage> read_vintage(const json& value) { return vesk::json::read_value_record(value, kVintage); }

Result<Trim> read_trim(const json& value) { return vesk::json::read_value_record(value, kTrim); }

Result<std::vector<StoredStep>> read_stored_steps(const json& value) {
  if (!value.is_array()) {
    // value_fail_invalid_type reports by throwing; the error is caught here so that callers get a
    // failed Result, as they do for a bad element.
    try {
      value_fail_invalid_type(value, "a sequence");
    } catch (const vesk::json::ReadError& e) {
      return fail(e.message());
    }
  }
  std::vector<StoredStep> steps;
  steps.reserve(value.size());
  for (const json& element : value) {
    Result<StoredStep> step = read_stored_step(element);
    // The first bad element ends the read and the steps gathered so far are dropped. An empty
    // array gives an empty sequence, not an error.
    if (!step) return fail(step.error());
    steps.push_back(*step);
  }
  return steps;
}

std::optional<std::string> repeated_step_field(const std::vector<RepeatedKey>& repeats, std::string_view steps) {
  for (const RepeatedKey& r : repeats) {
    const std::string_view object = r.object;
    // The size test comes first so that the character after the prefix exists and an index follows
    // it. For "/steps", the object "/steps/3" passes with index "3", while "/steps/" is too short
    // and "/stepsize/0" has no slash at that place.
    if (!object.starts_with(steps) || object.size() <= steps.size() + 1 || object[steps.size()] != '/') continue;
    const std::string_view index = object.substr(steps.size() + 1);
    // Keeps to the steps themselves: "/steps/3/x" leaves "3/x", whose slash is no digit, so an
    // object nested in a step is passed over.
    if (!std::all_of(index.begin(), index.end(), is_ascii_digit)) continue;
    if (r.key == "note" || r.key == "accent" || r.key == "slide" || r.key == "value")
      return "duplicate field `" + r.key + "`";
  }
  return std::nullopt;
}

json stored_step_to_value(const StoredStep& step) {
  return json::object({{"accent", step.accent}, {"note", step.note}, {"slide", step.slide}, {"value", step.value}});
}

json trim_to_value(const Trim& trim) {
  return json::object({{"offset", trim.offset}, {"scale", trim.scale}});
}

json vintage_to_value(const Vintage& v) {
  json out = json::object({{"climate", v.climate}, {"hours", v.hours}, {"seed", v.seed}, {"years", v.years}});
  if (!v.trims.empty()) {
    json trims = json::object();
    for (const auto& [key, trim] : v.trims) trims[key] = trim_to_value(trim);
    // The default JSON object sorts its keys, so "trims" lands between "seed" and "years" although
    // it is added last.
    out["trims"] = std::move(trims);
  }
  return out;
}

}  // namespace vesk::engine
