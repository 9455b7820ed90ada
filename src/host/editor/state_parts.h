#pragma once
// Two small records the editor link keeps per instance: the summary of a large state that is sent
// in parts instead of inline (its part count, size, CRC-32 and SHA-256, and the text itself, kept
// for the part requests), and the registry of the streams a page has opened.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/protocol/envelopes.h"

namespace vesk::host::editor {

/// A large state text that travels in parts.
struct StateSummary {
  std::uint64_t parts = 1;
  std::uint64_t bytes = 0;
  std::uint32_t crc32 = 0;
  std::string hash;  ///< SHA-256, 64 lower-case hex digits
  std::shared_ptr<const std::string> data;
};

/// Any: the number of parts of a text: bytes / part size rounded up, at least 1 (a part size of 0 counts as 1).
std::uint64_t state_part_count(std::uint64_t bytes, std::uint64_t part_size) noexcept;
/// CT: the summary of a state text for a part size.
StateSummary state_summary_make(std::shared_ptr<const std::string> text, std::uint64_t part_size);
/// CT: sets "parts", "bytes", "crc32" and "hash" in an object (replacing those members); any other
/// value is left as it is.
void state_summary_fields(const StateSummary& summary, nlohmann::json& target);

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
