// The material cache.

#include "helvix/material/material_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "base/file_times.h"
#include "base/splitmix.h"

namespace vesk::helvix {
namespace {

// Keeps materials in three hash maps behind one lock: entries by content id, analyses by the same
// id, and file paths with the stamp and id they last gave. An import asks lookup_file, which goes
// from path to id to entry, and on a miss stores its result through insert. Both insert and
// attach_analysis add to the byte totals and then run evict_locked, which takes the same sizes off
// again as it drops entries. Methods ending in _locked need the caller to hold the lock
// exclusively. Each map hashes with a random key of its own, drawn at construction.
std::uint64_t random_key() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// Subtraction that stops at zero: 100 less 130 gives 0, where plain unsigned arithmetic would wrap
// to a huge total.
std::uint64_t take_off(std::uint64_t total, std::uint64_t amount) noexcept { return total > amount ? total - amount : 0; }

}  // namespace

std::size_t MaterialCache::KeyedHash::operator()(const MaterialHash& h) const noexcept {
  std::uint64_t a;
  // The id is itself a digest, so its first 8 bytes already differ well between materials; memcpy
  // reads them without needing the array to be aligned.
  std::memcpy(&a, h.data(), 8);
  return static_cast<std::size_t>(splitmix64(a ^ key));
}

std::size_t MaterialCache::KeyedHash::operator()(const std::string& s) const noexcept {
  std::uint64_t h = key ^ 0xcbf29ce484222325ULL;
  // The unsigned char matters: a signed one would sign-extend bytes above 127 and flip the high
  // bits of h.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return static_cast<std::size_t>(splitmix64(h));
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const FileTime modified = modified_time(st);
  // Without a stamp, lookup_file misses and insert records no answer for the path, so the file is
  // simply read again.
  if (modified.seconds < 0) return std::nullopt;
  FileStamp s;
  s.length = static_cast<std::uint64_t>(st.st_size);
  s.modified_s = modified.seconds;
  s.modified_ns = modified.nanoseconds;
  return s;
}

std::uint64_t analysis_byte_size(const MaterialAnalysis& analysis) noexcept {
  // For example, 10 partials and 2 spectra of 100 values count 160 + 120 + 800 = 1080 bytes.
  std::uint64_t bytes = 160 + 12 * static_cast<std::uint64_t>(analysis.partials.size());
  for (const auto& frame : analysis.spectra) bytes += 4 * static_cast<std::uint64_t>(frame.size());
  return bytes;
}

MaterialCache::MaterialCache(std::uint64_t limit)
    : entries_(16, KeyedHash{random_key()}),
      analyses_(16, KeyedHash{random_key()}),
      files_(16, KeyedHash{random_key()}),
      limit_(limit) {}

MaterialHandle MaterialCache::get(const MaterialHash& hash) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(hash);
  if (it == entries_.end()) return nullptr;
  // The entry is reached through a const map under the shared lock, which is why the stamp is
  // mutable and atomic. Stamps only grow, so a larger one means a later use.
  it->second->stamp.store(next_stamp(), std::memory_order_relaxed);
  return it->second->material;
}

std::optional<std::string> MaterialCache::path(const MaterialHash& hash) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(hash);
  if (it == entries_.end()) return std::nullopt;
  return it->second->path;
}

std::shared_ptr<const MaterialAnalysis> MaterialCache::get_secondary(const MaterialHash& hash) const {
  std::shared_lock guard(lock_);
  const auto it = analyses_.find(hash);
  // Holding the returned analysis does not pin its material, since eviction looks only at the
  // material's own use count.
  return it == analyses_.end() ? nullptr : it->second;
}

MaterialHandle MaterialCache::lookup_file(const std::filesystem::path& path) const {
  const std::optional<FileStamp> now = file_stamp(path);
  if (!now) return nullptr;
  MaterialHash hash;
  {
    std::shared_lock guard(lock_);
    const auto it = files_.find(path.string());
    if (it == files_.end() || !(it->second.first == *now)) return nullptr;
    // The id is copied out so that the shared lock is released before get takes it again; one
    // thread must not lock a shared_mutex twice.
    hash = it->second.second;
  }
  // Rows of files_ outlive evicted entries, so an unchanged file can still give null here.
  return get(hash);
}

void MaterialCache::add_entry_locked(MaterialHandle material, std::optional<std::string> path, bool keep) {
  auto entry = std::make_unique<Entry>();
  entry->size = material_byte_size(*material);
  entry->path = std::move(path);
  entry->kept = keep;
  entry->stamp.store(next_stamp(), std::memory_order_relaxed);
  // The id is copied before the handle is moved away. Callers first check that the id is absent,
  // or its bytes would be counted twice.
  const MaterialHash hash = material->hash;
  entry->material = std::move(material);
  total_bytes_ += entry->size;
  entries_[hash] = std::move(entry);
}

MaterialHandle MaterialCache::insert(Material material, const std::optional<std::filesystem::path>& path, bool keep,
                                     const std::optional<FileStamp>& read_as) {
  // The file is examined before the lock is taken, so a slow disk does not hold up other users of
  // the cache.
  std::optional<FileStamp> stamp = path ? file_stamp(*path) : std::nullopt;
  if (read_as && stamp != read_as) stamp.reset();
  std::unique_lock guard(lock_);
  const std::optional<std::string> path_text = path ? std::optional<std::string>(path->string()) : std::nullopt;
  // What importing a file gives is its Recording: a Table made from the file keeps the file as its
  // path but does not stand for it, or a later import of the file would answer the Table.
  if (path_text && stamp && material.kind() == MaterialKind::Recording) files_[*path_text] = {*stamp, material.hash};
  const auto it = entries_.find(material.hash);
  if (it != entries_.end()) {
    Entry& e = *it->second;
    e.stamp.store(next_stamp(), std::memory_order_relaxed);
    // A request to keep has no effect on an unkept entry that already has a path. A pathless kept
    // entry that now gains a path stops being kept and becomes evictable.
    if (keep && (e.kept || !e.path)) e.kept = true;
    if (path_text && !e.path) {
      e.path = path_text;
      e.kept = false;
    }
    return e.material;
  }
  // Members already cached stay as they are. New ones share the set's own handles, so their use
  // count stays above 1 and they cannot be evicted while the set is alive.
  if (const auto* set = std::get_if<ZoneSet>(&material.payload)) {
    for (const MaterialHandle& member : set->members)
      if (member && entries_.find(member->hash) == entries_.end()) add_entry_locked(member, std::nullopt, false);
  }
  auto handle = std::make_shared<const Material>(std::move(material));
  add_entry_locked(handle, path_text, keep);
  // The local handle makes the new entry's use count 2, so its own insertion cannot evict it.
  evict_locked();
  return handle;
}

MaterialHandle MaterialCache::insert_file(Material material, const std::filesystem::path& path,
                                          const std::optional<FileStamp>& read_as) {
  return insert(std::move(material), path, false, read_as);
}

bool MaterialCache::attach_analysis(const MaterialHash& hash, std::shared_ptr<const MaterialAnalysis> analysis) {
  std::unique_lock guard(lock_);
  if (entries_.find(hash) == entries_.end() || !analysis) return false;
  // A new id gives an empty slot; a filled one has its old size taken off first, so replacing an
  // analysis counts only the new one.
  auto& slot = analyses_[hash];
  if (slot) {
    const std::uint64_t old = analysis_byte_size(*slot);
    analysis_bytes_ = take_off(analysis_bytes_, old);
    total_bytes_ = take_off(total_bytes_, old);
  }
  const std::uint64_t size = analysis_byte_size(*analysis);
  slot = std::move(analysis);
  analysis_bytes_ += size;
  total_bytes_ += size;
  evict_locked();
  return true;
}

std::uint64_t MaterialCache::trim() {
  std::unique_lock guard(lock_);
  return evict_locked();
}

std::uint64_t MaterialCache::evict_locked() {
  std::uint64_t dropped = 0;
  // Dropping a zone set can release the last outside handle on its members, which become
  // candidates only in the next pass. Hence the list is rebuilt until the total fits or a pass
  // drops nothing.
  while (total_bytes_ > limit_) {
    struct Candidate {
      std::uint64_t stamp;
      MaterialHash hash;
    };
    std::vector<Candidate> candidates;
    for (const auto& [hash, e] : entries_)
      if (!e->kept && e->material.use_count() == 1)
        candidates.push_back({e->stamp.load(std::memory_order_relaxed), hash});
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.stamp != b.stamp ? a.stamp < b.stamp : a.hash < b.hash;
    });
    std::uint64_t pass = 0;
    for (const Candidate& c : candidates) {
      if (total_bytes_ <= limit_) break;
      const auto it = entries_.find(c.hash);
      total_bytes_ = take_off(total_bytes_, it->second->size);
      if (const auto a = analyses_.find(c.hash); a != analyses_.end()) {
        const std::uint64_t size = analysis_byte_size(*a->second);
        analysis_bytes_ = take_off(analysis_bytes_, size);
        total_bytes_ = take_off(total_bytes_, size);
        analyses_.erase(a);
      }
      entries_.erase(it);
      evicted_.fetch_add(1, std::memory_order_relaxed);
      ++pass;
    }
    dropped += pass;
    if (pass == 0) break;  // everything left is held or kept
  }
  return dropped;
}

std::uint64_t MaterialCache::total_bytes() const {
  std::shared_lock guard(lock_);
  return total_bytes_;
}
std::uint64_t MaterialCache::analysis_bytes() const {
  std::shared_lock guard(lock_);
  return analysis_bytes_;
}
std::size_t MaterialCache::entry_count() const {
  std::shared_lock guard(lock_);
  return entries_.size();
}
bool MaterialCache::kept(const MaterialHash& hash) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(hash);
  return it != entries_.end() && it->second->kept;
}

MaterialCache& material_cache() {
  static MaterialCache* cache = new MaterialCache(std::uint64_t{1} << 30);  // lives as long as the process
  return *cache;
}

}  // namespace vesk::helvix
