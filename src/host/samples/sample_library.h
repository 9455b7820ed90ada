#pragma once
// The sample library of one root folder: its entries (one per indexed sample file), kits and user
// tags, and the two files it is kept in between sessions (a pretty library file with the kits and
// tags, a compact index file with the entries), named after a hash of the root's path text.
// The library has no lock of its own: its owner holds it exclusively.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace vesk::host::samples {

/// One indexed sample file.
struct Entry {
  std::string id;      ///< 16 lower-case hex digits: the hash of rel
  std::string rel;     ///< the path below the root, "/"-separated
  std::string name;    ///< the file name without its last extension
  std::string folder;  ///< rel without its last component; empty in the root
  std::uint64_t bytes = 0;
  std::uint64_t mtime = 0;  ///< whole seconds since 1970; 0 when unknown
  std::uint32_t rate = 0;   ///< 0: the audio details are not known
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint64_t frames = 0;
  double secs = 0.0;
  std::vector<float> peaks;

  friend bool operator==(const Entry&, const Entry&) = default;
};

/// A named, tagged row of slots, each naming a sample id or nothing.
struct Kit {
  std::string id;  ///< "k" and a decimal number
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::optional<std::string>> slots;

  friend bool operator==(const Kit&, const Kit&) = default;
};

/// Sample id -> its user tags.
using UserTags = std::map<std::string, std::set<std::string>>;

struct SampleLibrary {
  std::string root;
  std::optional<std::string> store;  ///< where the two files live; none: nothing is read or written
  std::vector<Entry> entries;
  std::vector<Kit> kits;
  UserTags tags;
  std::uint64_t next_kit = 1;
  std::vector<std::string> unsupported;  ///< set aside by the last scan; never saved
  /// The store held a library file that could not be read or was refused: its kits and tags are
  /// kept under another name before a save writes this library's over it.
  bool file_refused = false;
  /// The FNV-1a hash of the library file as this library last read or wrote it: another writer's
  /// file (another instance's, on the same root) differs from it.
  std::optional<std::uint64_t> file_hash;
};

/// CT: the 64-bit FNV-1a hash of the bytes as 16 lower-case hex digits.
std::string fnv1a_hex(std::string_view bytes);
/// CT: the key the root's two files are named after (the hash of its text, lossy UTF-8).
std::string root_key(std::string_view root);
/// CT: opens the library of a root; files that are missing, unreadable or malformed are ignored.
SampleLibrary library_open(const std::string& root, std::optional<std::string> store);
/// CT: takes the kits, tags and next kit number of a library file that another writer has changed
/// since this library last read or wrote it (marking it refused when it is not taken); true when
/// they were taken. An edit made after this keeps what another instance saved.
bool library_refresh(SampleLibrary& library);
/// CT: writes the library file and then the index file (each replaced whole through a temporary
/// file); nothing without a store. A refused library file is first set aside (`file_set_aside`),
/// once. The system's text on failure.
Status library_save(SampleLibrary& library);
/// CT: the two files' paths, or none without a store.
std::optional<std::string> library_file_path(const SampleLibrary& library);
std::optional<std::string> index_file_path(const SampleLibrary& library);
/// Any: the first entry or kit with exactly this id, or null.
const Entry* find_entry(const SampleLibrary& library, std::string_view id) noexcept;

/// Finds many ids in one walk over the entries, each as find_entry finds it: a request over a list of
/// ids (a selection to tag, every kit's slots) costs the list plus the library, not their product.
/// The ids' texts must outlive the lookup; its answers hold while the entries are unchanged.
class EntryLookup {
 public:
  /// CT: a lookup that has run over these ids.
  static EntryLookup of(const SampleLibrary& library, std::span<const std::string> ids);
  /// CT: notes an id to find.
  void want(std::string_view id) { wanted_.emplace(id, nullptr); }
  /// CT: finds every id noted so far.
  void run(const SampleLibrary& library);
  /// CT: the entry found for a noted id, or null.
  const Entry* find(std::string_view id) const noexcept;

 private:
  std::unordered_map<std::string_view, const Entry*> wanted_;
};
Kit* find_kit(SampleLibrary& library, std::string_view id) noexcept;
const Kit* find_kit(const SampleLibrary& library, std::string_view id) noexcept;
/// CT: the relative path of the entry with this id, or none.
std::optional<std::string> sample_rel(const SampleLibrary& library, std::string_view id);
/// CT: root + "/" + rel of the entry with this id (only for showing; files are opened through
/// rooted_open), or none.
std::optional<std::string> sample_path(const SampleLibrary& library, std::string_view id);

/// CT: the library file's text (pretty, two-space indent) and the index file's text (compact).
std::string library_file_text(const SampleLibrary& library);
std::string index_file_text(const std::vector<Entry>& entries);
/// CT: reads the two texts into a library (the same rules as library_open); false when refused.
bool library_file_read(std::string_view text, SampleLibrary& library);
bool index_file_read(std::string_view text, std::vector<Entry>& entries);

}  // namespace vesk::host::samples
