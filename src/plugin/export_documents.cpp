/*
 * Turns the JSON texts embedded in the program into typed records. For each record type a field
 * table pairs a JSON key with a small function that reads its value into the struct, and the
 * public readers run such a table over a text through read_text, which yields either the filled
 * record or the error. The tables are function-local statics, built on first use and then shared
 * by later calls. Bad text comes back as a failed Result, except in document_controls, which
 * treats it as a broken invariant.
 */
#include "plugin/export_documents.h"

#include "base/invariant.h"
#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/unicode.h"

namespace vesk::plugin {

// The carried texts (embedded at build time, bytes kept exactly).
extern const std::string_view embedded_summary;
extern const std::string_view embedded_initial_state;
extern const std::string_view embedded_parameters;
extern const std::string_view embedded_id_manifest;
extern const std::string_view embedded_design_modules;

std::string_view export_summary_text() noexcept { return embedded_summary; }
std::string_view initial_state_text() noexcept { return embedded_initial_state; }
std::string_view parameters_text() noexcept { return embedded_parameters; }
std::string_view id_manifest_text() noexcept { return embedded_id_manifest; }
std::string_view design_modules_text() noexcept { return embedded_design_modules; }

namespace {

using json::FieldKey;
using json::Reader;

const json::FieldTable<Summary>& summary_fields() {
  static const json::FieldTable<Summary> table{"struct Summary", {
      {{"engine", true}, [](Reader& r, Summary& s) { s.engine = r.read_string(); }},
      {{"instrument", true}, [](Reader& r, Summary& s) { s.instrument = r.read_string(); }},
      {{"study", true}, [](Reader& r, Summary& s) { s.study = r.read_string(); }},
      {{"keyId", true}, [](Reader& r, Summary& s) { s.key_id = r.read_string(); }},
      {{"exported", false}, [](Reader& r, Summary& s) { s.exported = r.read_string(); }},
  }};
  return table;
}

const json::FieldTable<ExportedState>& state_fields() {
  static const json::FieldTable<ExportedState> table{"struct ExportedState", {
      {{"controls", false}, [](Reader& r, ExportedState& s) {
         // The keys of this object are control names rather than a fixed set, so they are walked
         // by hand instead of through a field table.
         r.begin_object();
         std::string key;
         while (r.next_key(key)) {
           // Checked before the assignment below, which would otherwise let a repeated key
           // silently overwrite the first: {"a":1,"a":2} would end as a = 2.
           if (s.controls.contains(key)) r.fail("duplicate field `" + key + "`");
           s.controls[key] = r.read_f64();
         }
       }},
      {{"patches", false}, [](Reader& r, ExportedState& s) {
         json::read_list(r, [&] {
           std::vector<std::string> pair = json::read_text_list(r);
           // The length is tested before elements 0 and 1 are moved out. A three-text entry fails
           // with "invalid length 3, expected a pair of texts".
           if (pair.size() != 2) r.fail("invalid length " + std::to_string(pair.size()) + ", expected a pair of texts");
           s.patches.emplace_back(std::move(pair[0]), std::move(pair[1]));
         });
       }},
  }};
  return table;
}

const json::FieldTable<IdManifest>& manifest_fields() {
  static const json::FieldTable<IdManifest> table{"struct IdManifest", {
      {{"keys", false}, [](Reader& r, IdManifest& m) { m.keys = json::read_text_list(r); }},
  }};
  return table;
}

// A null "stage" is consumed by take_null and stored as empty text, so code that compares the
// stage, as PluginDsp does with "sequencer", sees no match.
const json::FieldTable<Control>& control_fields() {
  static const json::FieldTable<Control> table{"struct Control", {
      {{"name", true}, [](Reader& r, Control& c) { c.name = r.read_string(); }},
      {{"label", false}, [](Reader& r, Control& c) { c.label = r.read_string(); }},
      {{"min", true}, [](Reader& r, Control& c) { c.min = r.read_f64(); }},
      {{"max", true}, [](Reader& r, Control& c) { c.max = r.read_f64(); }},
      {{"default", true}, [](Reader& r, Control& c) { c.default_value = r.read_f64(); }},
      {{"unit", false}, [](Reader& r, Control& c) { c.unit = r.read_string(); }},
      {{"pages", false}, [](Reader& r, Control& c) { c.pages = json::read_u32_list(r); }},
      {{"note", false}, [](Reader& r, Control& c) { c.note = r.read_string(); }},
      {{"rangeFromManual", false}, [](Reader& r, Control& c) { c.range_from_manual = r.read_bool(); }},
      {{"stage", false}, [](Reader& r, Control& c) { c.stage = r.take_null() ? std::string() : r.read_string(); }},
  }};
  return table;
}

const json::FieldTable<Published>& published_fields() {
  static const json::FieldTable<Published> table{"struct Published", {
      {{"parameters", true}, [](Reader& r, Published& p) {
         // Each element is appended first and then filled in place. The reference from
         // emplace_back is used only for that element, since the next append may move the vector's
         // storage.
         json::read_list(r, [&] { json::read_fields(r, control_fields(), p.parameters.emplace_back()); });
       }},
  }};
  return table;
}

template <class T, class ReadRoot>
Result<T> read_text(std::string_view text, ReadRoot read_root) {
  // Value-initialised, so a field the text doesn't set keeps its default. On an error the partly
  // filled value is dropped and only the error is returned.
  T value{};
  if (auto error = json::read_document(text, [&](Reader& r) { read_root(r, value); })) return fail(*error);
  return value;
}

}  // namespace

Result<Summary> read_summary(std::string_view text) {
  return read_text<Summary>(text, [](Reader& r, Summary& s) { json::read_fields(r, summary_fields(), s); });
}

// PluginDsp's constructor applies no initial controls when this fails, whereas a failed summary is
// a broken invariant there.
Result<ExportedState> read_exported_state(std::string_view text) {
  return read_text<ExportedState>(text, [](Reader& r, ExportedState& s) { json::read_fields(r, state_fields(), s); });
}

Result<IdManifest> read_id_manifest(std::string_view text) {
  return read_text<IdManifest>(text, [](Reader& r, IdManifest& m) { json::read_fields(r, manifest_fields(), m); });
}

Result<Published> read_published(std::string_view text) {
  return read_text<Published>(text, [](Reader& r, Published& p) { json::read_fields(r, published_fields(), p); });
}

// Reads one control object on its own, with the same table that read_published applies to each
// list element.
Result<Control> read_control(std::string_view text) {
  return read_text<Control>(text, [](Reader& r, Control& c) { json::read_fields(r, control_fields(), c); });
}

// Parses the parameters text once, on the first call, and hands out the same vector afterwards. It
// is allocated with new and never deleted, so references to it stay valid even while other statics
// are destroyed at exit.
const std::vector<Control>& document_controls() {
  static const std::vector<Control>* controls = [] {
    auto published = read_published(parameters_text());
    if (!published) {
      broken_invariant("fervane/data/engine/parameters.json is the API's answer (checked by a unit test)",
                       published.error());
    }
    return new std::vector<Control>(std::move(published->parameters));  // lives for the process
  }();
  return *controls;
}

// Compares the text itself without parsing it: "null" with white space around it gives true, while
// "{}", "[]" or an empty text gives false. PluginDsp looks for its step parameters only when this
// is true.
bool design_has_no_modules() noexcept { return vesk::trim_white_space(design_modules_text()) == "null"; }

}  // namespace vesk::plugin
