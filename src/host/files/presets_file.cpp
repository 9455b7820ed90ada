/*
 * Turns the text of a presets.json into a list of presets, or falls back to the ones built into
 * the plug-in's descriptor. Two field tables drive the JSON reader, one for the file and one for
 * each preset, and presets_parse() then checks what the reader cannot. A file is taken whole or
 * not at all: one bad preset rejects the rest too, and presets_load() logs the reason.
 */
#include "host/files/presets_file.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "host/document/plugin_state.h"
#include "host/log/host_log.h"

namespace vesk::host::files {
namespace {

using json::FieldTable;
using json::Reader;

std::vector<Cable> read_cables(Reader& r) {
  std::vector<Cable> out;
  // Read from the text itself, as a state's cables are: a key given twice fails the file.
  json::read_list(r, [&] { out.push_back(cable_read(r)); });
  return out;
}

const FieldTable<Preset> kPreset{"struct Preset", {
    {{"name", true}, [](Reader& r, Preset& p) { p.name = r.read_string(); }},
    {{"params", true},
     [](Reader& r, Preset& p) { p.params = json::read_map<double>(r, [](Reader& v) { return v.read_f64(); }); }},
    {{"cables", false}, [](Reader& r, Preset& p) { p.cables = read_cables(r); }},
}};

struct PresetFile {
  std::vector<Preset> presets;
};

const FieldTable<PresetFile> kPresetFile{"struct PresetFile", {
    {{"presets", true}, [](Reader& r, PresetFile& f) {
       f.presets.clear();
       json::read_records(r, kPreset, f.presets);
     }},
}};

}  // namespace

// Index 0 holds the presets, index 1 the error text; building by index makes plain which one is
// meant.
std::variant<std::vector<Preset>, std::string> presets_parse(std::string_view text) {
  using R = std::variant<std::vector<Preset>, std::string>;
  PresetFile file;
  if (auto err = json::read_document(text, [&](Reader& r) { json::read_fields(r, kPresetFile, file); }))
    return R(std::in_place_index<1>, std::move(*err));
  if (file.presets.empty()) return R(std::in_place_index<1>, "presets.json lists no presets");
  for (Preset& p : file.presets) {
    // An absent cable list stays absent: the preset sets none.
    if (trim_white_space(p.name).empty()) return R(std::in_place_index<1>, "a preset has an empty name");
  }
  return R(std::in_place_index<0>, std::move(file.presets));
}

std::vector<Preset> presets_load(const PluginDescriptor& descriptor, const std::optional<std::string>& ui_folder,
                                 const PackRead& pack_read) {
  // Having no folder is a normal case, so the built-in presets are returned without a warning.
  if (!ui_folder) return descriptor.builtin_presets;
  std::string error;
  // An empty pack_read is treated like a file that was not found, since calling an empty
  // std::function would throw.
  const auto bytes = pack_read ? pack_read(*ui_folder, "presets.json") : std::nullopt;
  if (!bytes) {
    error = "not found";
  } else if (!utf8_valid(*bytes)) {
    error = "presets.json is not UTF-8";
  } else {
    auto parsed = presets_parse(*bytes);
    if (auto* list = std::get_if<std::vector<Preset>>(&parsed)) return std::move(*list);
    error = std::get<std::string>(parsed);
  }
  host_log(LogLevel::Warn, "zintra_plugin_host::presets",
           "presets.json unusable, using built-in presets path=" + *ui_folder + "/presets.json error=" + error);
  return descriptor.builtin_presets;
}

}  // namespace vesk::host::files
