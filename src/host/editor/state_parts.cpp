/*
 * Writes the announcement fields of a state sent in parts into a JSON object, and opens or renews
 * streams in a map that the caller has locked.
 */
#include "host/editor/state_parts.h"

#include <nlohmann/json.hpp>


namespace vesk::host::editor {

void state_summary_fields(const StatePartsInfo& summary, nlohmann::json& target) {
  // Indexing by key would turn a null value into an object and throw for other types, hence the
  // check first.
  if (!target.is_object()) return;
  target["parts"] = summary.parts;
  target["bytes"] = summary.bytes;
  target["crc32"] = summary.crc32;
  target["hash"] = summary.hash;
}

std::optional<protocol::HostError> stream_register(StreamRegistry& registry, const std::string& name,
                                                   std::vector<std::string> keys, bool detail,
                                                   std::chrono::steady_clock::time_point opened) {
  const auto it = registry.find(name);
  // A renewal replaces the keys, the detail flag and the time. It comes before the limit check, so
  // a known name is renewed even with 8 streams open.
  if (it != registry.end()) {
    it->second = StreamRecord{std::move(keys), opened, detail};
    return std::nullopt;
  }
  if (registry.size() >= kStreamLimit)
    return protocol::HostError::limit("streams: " + std::to_string(kStreamLimit) + " are already open");
  registry.emplace(name, StreamRecord{std::move(keys), opened, detail});
  return std::nullopt;
}

}  // namespace vesk::host::editor
