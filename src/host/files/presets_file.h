#pragma once
// The instance's preset list: "presets.json" from the editor's sealed UI pack, or the plug-in's
// built-in presets when the pack has none that can be used.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/document/document_types.h"

namespace vesk::host::files {

/// Reads one entry of the UI pack in a folder (the editor window's pack reader).
using PackRead = std::function<std::optional<std::string>(const std::string& folder, std::string_view name)>;

/// CT: the presets of a presets document, in file order, or the reason it cannot be used.
std::variant<std::vector<Preset>, std::string> presets_parse(std::string_view text);
/// CT: the pack's presets, else (logged as a warning) the descriptor's built-in presets. Never fails.
std::vector<Preset> presets_load(const PluginDescriptor& descriptor, const std::optional<std::string>& ui_folder,
                                 const PackRead& pack_read);

}  // namespace vesk::host::files
