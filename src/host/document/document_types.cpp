/*
 * Turns enum values into fixed words and finds parameter rows in a descriptor. The words are views
 * of string literals, while the row pointers point into params and last only as long as that
 * vector is unchanged.
 */
#include "host/document/document_types.h"

namespace vesk::host {

std::string_view plugin_kind_text(PluginKind kind) noexcept {
  switch (kind) {
    case PluginKind::Effect: return "effect";
    case PluginKind::Instrument: return "instrument";
    case PluginKind::MusicEffect: return "musiceffect";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "effect";
}

std::string_view format_name(PluginFormat format) noexcept {
  switch (format) {
    case PluginFormat::Vst3: return "vst3";
    case PluginFormat::Au: return "au";
    case PluginFormat::Clap: return "clap";
  }
  return "vst3";
}

std::string_view source_text(Source source) noexcept {
  switch (source) {
    case Source::Ui: return "ui";
    case Source::Host: return "host";
    case Source::Preset: return "preset";
    case Source::Restore: return "restore";
    case Source::Undo: return "undo";
    case Source::Redo: return "redo";
  }
  return "ui";
}

std::string_view source_participant(Source source) noexcept {
  switch (source) {
    case Source::Host: case Source::Restore: return "host";
    case Source::Preset: return "preset";
    // Undo and Redo land here with Ui, so the participant id cannot tell them apart.
    default: return "ui";
  }
}

const ParamSpec* PluginDescriptor::find_param(std::string_view key) const noexcept {
  for (const ParamSpec& row : params)
    if (row.key == key) return &row;
  return nullptr;
}

const ParamSpec* PluginDescriptor::bypass_param() const noexcept {
  for (const ParamSpec& row : params)
    if (row.bypass) return &row;
  return nullptr;
}

const ParamSpec* PluginDescriptor::param_at(std::uint32_t param_id) const noexcept {
  // The id doubles as the index: with 3 rows, id 3 stops at the size test before params[3] is
  // read.
  if (param_id >= params.size() || params[param_id].id != param_id) return nullptr;
  return &params[param_id];
}

}  // namespace vesk::host
