#include "plugin/export_documents.h"

#include <cstdio>
#include <cstdlib>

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
using json::RecordShape;

constexpr FieldKey kSummaryFields[] = {
    {"engine", true}, {"instrument", true}, {"study", true}, {"keyId", true}, {"exported", false}};
constexpr RecordShape kSummary{"struct Summary", kSummaryFields};

constexpr FieldKey kStateFields[] = {{"controls", false}, {"patches", false}};
constexpr RecordShape kState{"struct ExportedState", kStateFields};

constexpr FieldKey kManifestFields[] = {{"keys", false}};
constexpr RecordShape kManifest{"struct IdManifest", kManifestFields};

constexpr FieldKey kPublishedFields[] = {{"parameters", true}};
constexpr RecordShape kPublished{"struct Published", kPublishedFields};

constexpr FieldKey kControlFields[] = {{"name", true},  {"label", false},           {"min", true},
                                       {"max", true},   {"default", true},          {"unit", false},
                                       {"pages", false}, {"note", false},           {"rangeFromManual", false},
                                       {"stage", false}};
constexpr RecordShape kControl{"struct Control", kControlFields};

void read_control_record(Reader& r, Control& c) {
  json::read_record(r, kControl, [&](std::size_t field) {
    switch (field) {
      case 0: c.name = r.read_string(); break;
      case 1: c.label = r.read_string(); break;
      case 2: c.min = r.read_f64(); break;
      case 3: c.max = r.read_f64(); break;
      case 4: c.default_value = r.read_f64(); break;
      case 5: c.unit = r.read_string(); break;
      case 6: c.pages = json::read_u32_list(r); break;
      case 7: c.note = r.read_string(); break;
      case 8: c.range_from_manual = r.read_bool(); break;
      case 9: c.stage = r.take_null() ? std::string() : r.read_string(); break;
    }
  });
}

template <class T, class ReadRoot>
Result<T> read_text(std::string_view text, ReadRoot read_root) {
  T value{};
  if (auto error = json::read_document(text, [&](Reader& r) { read_root(r, value); })) return fail(*error);
  return value;
}

}  // namespace

Result<Summary> read_summary(std::string_view text) {
  return read_text<Summary>(text, [](Reader& r, Summary& s) {
    json::read_record(r, kSummary, [&](std::size_t field) {
      switch (field) {
        case 0: s.engine = r.read_string(); break;
        case 1: s.instrument = r.read_string(); break;
        case 2: s.study = r.read_string(); break;
        case 3: s.key_id = r.read_string(); break;
        case 4: s.exported = r.read_string(); break;
      }
    });
  });
}

Result<ExportedState> read_exported_state(std::string_view text) {
  return read_text<ExportedState>(text, [](Reader& r, ExportedState& s) {
    json::read_record(r, kState, [&](std::size_t field) {
      if (field == 0) {
        r.begin_object();
        std::string key;
        while (r.next_key(key)) {
          if (s.controls.contains(key)) r.fail("duplicate field `" + key + "`");
          s.controls[key] = r.read_f64();
        }
      } else {
        json::read_list(r, [&] {
          std::vector<std::string> pair = json::read_text_list(r);
          if (pair.size() != 2) r.fail("invalid length " + std::to_string(pair.size()) + ", expected a pair of texts");
          s.patches.emplace_back(std::move(pair[0]), std::move(pair[1]));
        });
      }
    });
  });
}

Result<IdManifest> read_id_manifest(std::string_view text) {
  return read_text<IdManifest>(text, [](Reader& r, IdManifest& m) {
    json::read_record(r, kManifest, [&](std::size_t) { m.keys = json::read_text_list(r); });
  });
}

Result<Published> read_published(std::string_view text) {
  return read_text<Published>(text, [](Reader& r, Published& p) {
    json::read_record(r, kPublished, [&](std::size_t) {
      json::read_list(r, [&] { read_control_record(r, p.parameters.emplace_back()); });
    });
  });
}

Result<Control> read_control(std::string_view text) {
  return read_text<Control>(text, [](Reader& r, Control& c) { read_control_record(r, c); });
}

const std::vector<Control>& document_controls() {
  static const std::vector<Control>* controls = [] {
    auto published = read_published(parameters_text());
    if (!published) {
      std::fprintf(stderr, "fervane/data/engine/parameters.json is the API's answer (checked by a unit test): %s\n",
                   published.error().c_str());
      std::abort();
    }
    return new std::vector<Control>(std::move(published->parameters));  // lives for the process
  }();
  return *controls;
}

bool design_has_no_modules() noexcept { return vesk::trim_white_space(design_modules_text()) == "null"; }

}  // namespace vesk::plugin
