#pragma once
// The process-wide store of editor sessions, one per instance id, and how a session travels
// inside the state saved through the host (the ext member "session").

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/document/plugin_state.h"

namespace vesk::host {

/// CT: the session kept for the key; an empty object when there is none.
nlohmann::json session_get(std::string_view key);
/// CT: keeps a session under the key.
void session_put(std::string_view key, nlohmann::json session);
/// CT: the state's canonical text with the key's session under ext "session".
std::string session_save_into_state(std::string_view key, PluginState state);
/// CT: keeps the state's ext "session", when present, under the key.
void session_load_saved(std::string_view key, const PluginState& state);

}  // namespace vesk::host
