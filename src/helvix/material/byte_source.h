#pragma once
// Where the material code reads bytes from, and how it reaches files and folders safely. Only
// regular files are opened (a link in the last place, a FIFO or a device is refused, and opening
// never waits); folder listings leave out links and hidden names' handling to their callers, so
// walks cannot loop; paths that come from documents are checked to stay inside allowed roots.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesk::helvix {

/// Bytes a reader takes: an open regular file read through a 64 KiB buffer, or bytes held in
/// memory (tests and fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Any: the length in bytes.
  virtual std::uint64_t size() const noexcept = 0;
  /// Any: the position of the next byte read.
  virtual std::uint64_t tell() const noexcept = 0;
  /// CT: moves to a position (at most the length); discards what the buffer holds. A file seeks.
  virtual Status seek(std::uint64_t position) = 0;
  /// CT: up to n bytes, 0 at the end; a failure gives the system's error text. A file reads.
  virtual Result<std::size_t> read_some(void* out, std::size_t n) = 0;
  /// CT: whether the bytes are still those there were when the source was opened (a file: the
  /// same length and modification and change times); bytes in memory never change.
  virtual bool unchanged() const { return true; }
};

/// CT: reads until n bytes are in or the end is met; the count read.
Result<std::size_t> read_full(ByteSource& source, void* out, std::size_t n);
/// CT: exactly n bytes, else the failure "unexpected end of file" (or the system's text).
Status read_exact(ByteSource& source, void* out, std::size_t n);

/// CT: a regular file opened for reading (not following a link in its last place, never waiting on
/// a FIFO or device); failures read "{path}: {reason}".
Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path);
/// CT: bytes held in memory. Allocates.
std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes);

/// What a folder listing found.
struct FolderEntry {
  std::filesystem::path path;  ///< folder / name
  bool is_folder = false;      ///< a real folder (links are never listed)
};
/// CT: the entries of a folder sorted by name in byte order, without symbolic links (so no walk can
/// loop) and without entries that cannot be examined; failures read "{path}: {reason}".
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);
/// CT: whether a path names a regular file (links not followed).
bool is_regular_file_path(const std::filesystem::path& path);
/// CT: whether a path names a folder (links not followed).
bool is_folder_path(const std::filesystem::path& path);
/// CT: whether a path, made absolute and with its links resolved, lies inside one of the roots
/// (also resolved); a path that does not exist is judged by its existing ancestor plus the rest.
bool path_within_roots(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);
/// CT: the folder-walk identity of a folder (device and inode), or 0 when it cannot be examined.
std::pair<std::uint64_t, std::uint64_t> folder_identity(const std::filesystem::path& folder);

}  // namespace vesk::helvix
