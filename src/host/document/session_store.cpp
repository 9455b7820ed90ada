#include "host/document/session_store.h"

#include <map>
#include <mutex>

namespace vesk::host {
namespace {

struct Sessions {
  std::mutex mu;
  std::map<std::string, nlohmann::json, std::less<>> by_key;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

}  // namespace

nlohmann::json session_get(std::string_view key) {
  Sessions& s = sessions();
  std::lock_guard lock(s.mu);
  const auto it = s.by_key.find(key);
  return it == s.by_key.end() ? nlohmann::json::object() : it->second;
}

void session_put(std::string_view key, nlohmann::json session) {
  Sessions& s = sessions();
  std::lock_guard lock(s.mu);
  s.by_key.insert_or_assign(std::string(key), std::move(session));
}

std::string session_save_into_state(std::string_view key, PluginState state) {
  state.ext["session"] = session_get(key);
  std::string out;
  plugin_state_write(state, out);
  return out;
}

void session_load_saved(std::string_view key, const PluginState& state) {
  const auto it = state.ext.find("session");
  if (it != state.ext.end()) session_put(key, it->second);
}

}  // namespace vesk::host
