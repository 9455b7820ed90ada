/*
 * Decides whether a state's JSON text is small enough to go inline, and otherwise announces it
 * with its checksums and serves it in slices. The announcement and the cutting both count parts
 * through parts_count, so they agree only when given the same part size. Between them, the text
 * for a revision is fetched through a cache that the caller owns, and a request for a revision
 * that is no longer current ends in a conflict.
 */
#include "host/document/state_parts.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/hashes.h"
#include "host/document/document_impl.h"
#include "host/document/host_document.h"

namespace vesk::host {
namespace {

std::string stale_text(std::uint64_t asked, std::uint64_t current) {
  return "stale revision: asked for " + std::to_string(asked) + ", the engine is at " + std::to_string(current);
}

std::shared_ptr<const std::string> state_text(const PluginState& state) {
  auto text = std::make_shared<std::string>();
  text->reserve(128);
  plugin_state_write(state, *text);
  return text;
}

}  // namespace

std::pair<std::uint64_t, PluginState> HostDocument::consistent_snapshot() {
  host_changes_drain();
  // The revision moves only under the lock, with every change of the state: read together, they
  // name the same state.
  std::lock_guard lock(impl_->mu);
  // A relaxed load is enough here because the mutex already orders it with the changes.
  return {impl_->revision.load(std::memory_order_relaxed), impl_->snapshot_locked()};
}

// Rounds up without adding to bytes first, which could overflow: 100000 bytes at 45000 give 2 + 1
// = 3 parts, 90000 give 2, and 0 still give 1.
std::uint64_t parts_count(std::uint64_t bytes, std::uint64_t part_size) noexcept {
  const std::uint64_t p = part_size == 0 ? 1 : part_size;
  const std::uint64_t n = bytes / p + (bytes % p != 0 ? 1 : 0);
  return n == 0 ? 1 : n;
}

StatePartsInfo parts_info(std::shared_ptr<const std::string> text, std::uint64_t part_size) {
  StatePartsInfo info;
  info.bytes = text->size();
  info.crc32 = crc32(*text);
  info.hash = sha256_hex(*text);
  info.parts = parts_count(info.bytes, part_size);
  info.data = std::move(text);
  return info;
}

// The length is computed first, so the text is written only when parts are needed. A length equal
// to inline_max still goes inline.
std::variant<InlineState, StatePartsInfo> parts_snapshot(const PluginState& state, std::uint64_t inline_max,
                                                         std::uint64_t part_size) {
  const std::uint64_t size = plugin_state_encoded_len(state);
  if (size <= inline_max) return InlineState{size};
  return parts_info(state_text(state), part_size);
}

HostResult<std::shared_ptr<const std::string>> state_bytes_at_revision(HostDocument& doc, StateBytesCache& cache,
                                                                       std::uint64_t r) {
  if (const std::uint64_t now = doc.revision(); now != r) return protocol::HostError::conflict(stale_text(r, now));
  {
    std::lock_guard lock(cache.mu);
    if (cache.data && cache.revision == r) return cache.data;
  }
  auto text = state_text(doc.doc_state_snapshot());
  // The snapshot was taken without naming its revision, so the revision is checked again: a change
  // since the first check gives a conflict and leaves the cache untouched.
  if (const std::uint64_t now = doc.revision(); now != r) return protocol::HostError::conflict(stale_text(r, now));
  // Declared outside the lock scope so that the replaced text, if this was its last owner, is
  // freed after the mutex is released.
  std::shared_ptr<const std::string> old;
  {
    std::lock_guard lock(cache.mu);
    old = std::exchange(cache.data, text);
    cache.revision = r;
  }
  return text;
}

HostResult<nlohmann::json> parts_read(std::uint64_t r, const std::string& bytes, std::uint64_t i, std::uint64_t part_size) {
  const std::uint64_t p = part_size == 0 ? 1 : part_size;
  const std::uint64_t parts = parts_count(bytes.size(), p);
  if (i >= parts)
    return protocol::HostError::invalid("part: " + std::to_string(i) + " is past the last of " + std::to_string(parts));
  // The range check above keeps this product within the text. With 100000 bytes at 45000, part 2
  // runs from 90000 to 100000; an empty text has one empty part.
  const std::uint64_t start = i * p;
  const std::uint64_t end = std::min<std::uint64_t>(start + p, bytes.size());
  return nlohmann::json::object({{"revision", r},
                                 {"part", i},
                                 {"parts", parts},
                                 {"data", base64_encode(std::string_view(bytes).substr(start, end - start))}});
}

}  // namespace vesk::host
