#pragma once
// The process-wide store of built materials: content id to shared material, the file each was read
// from with that file's stamp, and the analyses kept beside them, held within a byte budget by
// dropping the least recently used materials nobody else holds. One reader-writer lock guards it;
// a hit stamps its entry under the read lock. The audio thread never calls it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "helvix/material/material.h"

namespace vesk::helvix {

/// A file's length and modification time (nanoseconds since the epoch).
struct FileStamp {
  std::uint64_t length = 0;
  std::int64_t modified_s = 0;    ///< whole seconds
  std::uint32_t modified_ns = 0;  ///< and nanoseconds
  bool operator==(const FileStamp&) const = default;
};

/// CT: the stamp of a file (links followed); none when it cannot be read or predates the epoch.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

/// Any: the bytes an analysis counts: 160, 4 per spectrum value, 12 per partial.
std::uint64_t analysis_byte_size(const MaterialAnalysis& analysis) noexcept;

/// The cache of built materials.
class MaterialCache {
 public:
  /// CT: an empty cache with a byte budget.
  explicit MaterialCache(std::uint64_t limit);
  MaterialCache(const MaterialCache&) = delete;
  MaterialCache& operator=(const MaterialCache&) = delete;

  /// CT: the material with this id (stamped as used), or none.
  MaterialHandle get(const MaterialHash& hash) const;
  /// CT: the file the material was imported from, or none.
  std::optional<std::string> path(const MaterialHash& hash) const;
  /// CT: the analysis kept for the id, or none (not stamped).
  std::shared_ptr<const MaterialAnalysis> get_secondary(const MaterialHash& hash) const;
  /// CT: the Recording last imported from this file when the file is unchanged, or none.
  MaterialHandle lookup_file(const std::filesystem::path& path) const;
  /// CT: stores a material (or merges it into the entry of the same id) and gives the handle now in
  /// the cache; a zone set's members become entries of their own. With `read_as`, the file's stamp
  /// taken before it was read, a later import of the path is answered from the cache only when the
  /// file still carries that stamp (one replaced while it was read keeps no answer).
  MaterialHandle insert(Material material, const std::optional<std::filesystem::path>& path, bool keep,
                        const std::optional<FileStamp>& read_as = std::nullopt);
  /// CT: insert with a path, the file's stamp taken before it was read (none: not checked), and not kept.
  MaterialHandle insert_file(Material material, const std::filesystem::path& path,
                             const std::optional<FileStamp>& read_as);
  /// CT: keeps an analysis beside a cached id; false when the id is not cached.
  bool attach_analysis(const MaterialHash& hash, std::shared_ptr<const MaterialAnalysis> analysis);
  /// CT: runs eviction; the entries dropped.
  std::uint64_t trim();

  /// CT: bytes counted, entries and analyses together (under the cache's shared lock).
  std::uint64_t total_bytes() const;
  /// CT: bytes counted for the kept analyses (under the shared lock).
  std::uint64_t analysis_bytes() const;
  /// CT: the entries held (under the shared lock).
  std::size_t entry_count() const;
  /// Any: entries dropped by eviction so far.
  std::uint64_t evicted() const noexcept { return evicted_.load(std::memory_order_relaxed); }
  /// Any: the byte budget.
  std::uint64_t limit() const noexcept { return limit_; }
  /// CT: whether an entry is kept (never evicted), under the shared lock.
  bool kept(const MaterialHash& hash) const;

 private:
  struct Entry {
    std::optional<std::string> path;
    MaterialHandle material;
    std::uint64_t size = 0;
    mutable std::atomic<std::uint64_t> stamp{0};
    bool kept = false;
  };
  struct KeyedHash {
    std::uint64_t key;
    std::size_t operator()(const MaterialHash& h) const noexcept;
    std::size_t operator()(const std::string& s) const noexcept;
  };
  std::uint64_t next_stamp() const noexcept { return next_stamp_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t evict_locked();
  void add_entry_locked(MaterialHandle material, std::optional<std::string> path, bool keep);

  mutable std::shared_mutex lock_;
  std::unordered_map<MaterialHash, std::unique_ptr<Entry>, KeyedHash> entries_;
  std::unordered_map<MaterialHash, std::shared_ptr<const MaterialAnalysis>, KeyedHash> analyses_;
  std::unordered_map<std::string, std::pair<FileStamp, MaterialHash>, KeyedHash> files_;
  std::uint64_t analysis_bytes_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t limit_;
  mutable std::atomic<std::uint64_t> next_stamp_{1};
  std::atomic<std::uint64_t> evicted_{0};
};

/// CT: the process-wide cache (1 GiB), created on first use.
MaterialCache& material_cache();

}  // namespace vesk::helvix
