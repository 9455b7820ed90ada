#pragma once
// Two small records the editor link keeps per instance: the fields that announce a large state sent
// in parts instead of inline (its part count, size, CRC-32 and SHA-256; the document's
// `StatePartsInfo` holds them with the text, kept for the part requests), and the registry of the
// streams a page has opened.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/document/state_parts.h"
#include "host/protocol/envelopes.h"

namespace vesk::host::editor {

/// CT: sets "parts", "bytes", "crc32" and "hash" in an object (replacing those members); any other
/// value is left as it is.
void state_summary_fields(const StatePartsInfo& summary, nlohmann::json& target);

/// One open stream of a page.
struct StreamRecord {
  std::vector<std::string> keys;
  std::chrono::steady_clock::time_point opened;
  bool detail = false;
};

/// The open streams of one instance, by name; at most kStreamLimit.
using StreamRegistry = std::map<std::string, StreamRecord>;
inline constexpr std::size_t kStreamLimit = 8;

/// CT (the registry's mutex held): opens or renews a stream; a new ninth name fails with the
/// HostError "streams: 8 are already open" (kind "limit", -32021) and changes nothing.
std::optional<protocol::HostError> stream_register(StreamRegistry& registry, const std::string& name,
                                                   std::vector<std::string> keys, bool detail,
                                                   std::chrono::steady_clock::time_point opened);

}  // namespace vesk::host::editor
