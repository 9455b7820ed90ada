#pragma once
// The offer to copy the bundle's Live set into the user's Live User Library, once per product:
// the shipped set, the library folder, the remembered answer and the copy.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace vesk::host::files {

/// CT: the first file with the extension "als" in the "live" folder beside the UI folder, or none.
std::optional<std::string> bundle_set_find(const std::string& ui_folder);
/// CT: "installed", "dismissed" or "pending".
std::string set_state_read(std::string_view plugin_id);
/// CT: records an answer; a failure text.
std::optional<std::string> set_state_write(std::string_view plugin_id, std::string_view answer);
/// CT: copies the set into the library (reusing an identical copy, else the first free "stem N.als")
/// and records "installed"; the installed path or a failure text.
std::variant<std::string, std::string> set_install(std::string_view plugin_id, const std::string& set_file,
                                                   const std::string& library);
/// CT: the three methods: "set-offer", "set-offer-install", "set-offer-dismiss".
std::variant<nlohmann::json, std::string> set_offer_method(std::string_view method, std::string_view plugin_id,
                                                           const std::string& ui_folder);

}  // namespace vesk::host::files
