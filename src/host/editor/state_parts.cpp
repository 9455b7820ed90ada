#include "host/editor/state_parts.h"

#include <nlohmann/json.hpp>

#include "base/hashes.h"

namespace vesk::host::editor {

std::uint64_t state_part_count(std::uint64_t bytes, std::uint64_t part_size) noexcept {
  const std::uint64_t size = part_size == 0 ? 1 : part_size;
  const std::uint64_t parts = bytes / size + (bytes % size != 0 ? 1 : 0);
  return parts == 0 ? 1 : parts;
}

StateSummary state_summary_make(std::shared_ptr<const std::string> text, std::uint64_t part_size) {
  StateSummary s;
  const std::string& t = text ? *text : std::string();
  s.bytes = t.size();
  s.parts = state_part_count(s.bytes, part_size);
  s.crc32 = crc32(t);
  s.hash = sha256_hex(t);
  s.data = std::move(text);
  return s;
}

void state_summary_fields(const StateSummary& summary, nlohmann::json& target) {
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
