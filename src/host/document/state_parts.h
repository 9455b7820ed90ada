#pragma once
// A state too large for one message travels in parts: it is announced by its size, number of parts,
// CRC-32 and SHA-256, and the page fetches its compact JSON text part by part, each part a slice in
// Base64, all of one revision. This is the document's side: the decision between inline and parts,
// the bytes of the state at a revision (kept in a one-entry cache) and the cutting of one part.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "host/document/state_half.h"

namespace vesk::host {

/// The announcement of a state sent in parts.
struct StatePartsInfo {
  std::string hash;        ///< SHA-256 of the text, 64 lower-case hex digits
  std::uint64_t parts = 1;
  std::uint64_t bytes = 0;  ///< the length of the text
  std::uint32_t crc32 = 0;
  std::shared_ptr<const std::string> data;  ///< the text itself
};

/// The state goes inline: its text's length.
struct InlineState {
  std::uint64_t size = 0;
};

/// The bytes of the last revision served, one per editor link of an instance.
struct StateBytesCache {
  std::mutex mu;
  std::uint64_t revision = 0;
  std::shared_ptr<const std::string> data;  ///< none while empty
};

/// Any: the number of parts of `bytes` at a part size (0 counts as 1); at least 1.
std::uint64_t parts_count(std::uint64_t bytes, std::uint64_t part_size) noexcept;
/// CT: inline when the text is at most `inline_max` bytes, else the announcement with the text.
std::variant<InlineState, StatePartsInfo> parts_snapshot(const PluginState& state, std::uint64_t inline_max,
                                                         std::uint64_t part_size);
/// CT: the announcement of a text already written.
StatePartsInfo parts_info(std::shared_ptr<const std::string> text, std::uint64_t part_size);
/// CT: the document's state text at revision r, from the cache or written now (the cache then holds
/// it); conflict "stale revision: asked for {r}, the engine is at {current}" when r is not current.
HostResult<std::shared_ptr<const std::string>> state_bytes_at_revision(HostDocument& doc, StateBytesCache& cache,
                                                                       std::uint64_t revision);
/// CT: {"data","part","parts","revision"} of part i; invalid "part: {i} is past the last of {parts}".
HostResult<nlohmann::json> parts_read(std::uint64_t revision, const std::string& bytes, std::uint64_t part,
                                      std::uint64_t part_size);

}  // namespace vesk::host
