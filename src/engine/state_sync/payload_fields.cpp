/*
 * Finds a text field in a payload and a jack's direction by name, each failing with a message that
 * names what was sought.
 */
#include "engine/state_sync/payload_fields.h"

#include <nlohmann/json.hpp>

namespace vesk::engine {

Result<std::string> payload_text_field(const nlohmann::json& payload, std::string_view key) {
  if (payload.is_object()) {
    const auto it = payload.find(key);
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  // A payload that is no object, a missing key and a non-string value all end here.
  return fail("patch.connect needs a " + std::string(key));
}

Result<JackDirection> jack_direction(const JackMap& jacks, std::string_view name) {
  const auto it = jacks.find(name);
  if (it == jacks.end()) return fail("the instrument has no jack " + std::string(name) + " to patch");
  return it->second;
}

}  // namespace vesk::engine
