#pragma once
// Reading and writing the user's files safely. Every write goes to a temporary file with a name
// of its own in the target's folder, is synced and renamed over the target, so a crash or two
// writers at once never leave a lost or half-written file. Reads open regular files only, never
// wait on a FIFO or device, and refuse files over a size cap before reading them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/file_times.h"
#include "base/result.h"

namespace vesk::host::files {

/// Why a replace or a create failed: while writing the temporary file, while renaming it into
/// place, or (a create) because a file took the name first.
struct WriteError {
  enum class Stage : std::uint8_t { Write, Rename, Exists };
  Stage stage = Stage::Write;
  std::string text;  ///< the system's description
};

/// CT: makes the folder and every missing parent (0777 before the umask); the system's text on failure.
Status folders_make(const std::string& path);
/// CT: replaces the file's content with `bytes` through a unique temporary file in its folder
/// (created exclusively, synced, renamed over the target, the folder synced). A failure removes
/// the temporary file and leaves the target as it was.
std::optional<WriteError> file_replace(const std::string& path, std::string_view bytes);
/// CT: writes a new file as file_replace does, but puts it in place only while nothing is at the
/// path (Exists when a file or a link took the name first, meanwhile too); nothing is replaced.
std::optional<WriteError> file_create(const std::string& path, std::string_view bytes);
/// CT: removes the temporary files of `path` that file_replace and file_create left behind when
/// their process died between the write and the rename (they only take up room: a large index
/// leaves a copy of its size each time). Only a caller that holds the file's FileEditLock, which
/// every writer of the file takes, may call it: a live writer's temporary file would go too.
/// Returns how many were removed.
std::size_t file_temporaries_remove(const std::string& path);
/// CT: moves a file that a reader did not take out of the way of a replace that would lose it:
/// "name.ext" becomes "name.refused-{ULID}.ext" in the same folder (a name no other file has).
/// Succeeds with nothing to do when nothing is at the path; the system's text on failure.
Status file_set_aside(const std::string& path);

/// What reading a file found.
struct ReadError {
  enum class Kind : std::uint8_t { Open, NotRegular, TooLarge, Read };
  Kind kind = Kind::Open;
  std::uint64_t size = 0;  ///< the file's size (TooLarge)
  std::string text;        ///< the system's description (Open, Read)
  /// CT: the description a message shows ("not a regular file", "{size} bytes", the system's text).
  std::string describe() const;
};

/// CT: the whole content of a regular file of at most `cap` bytes. A final symbolic link is
/// followed only when `follow_link`; FIFOs and devices are refused without blocking.
std::variant<std::string, ReadError> file_read_regular(const std::string& path, std::uint64_t cap,
                                                       bool follow_link = true);
/// CT: true when the path names an existing folder (links followed).
bool folder_exists(const std::string& path) noexcept;
/// CT: true when the path names an existing regular file (links followed).
bool regular_file_exists(const std::string& path) noexcept;
/// CT: the system's text for an errno value.
std::string errno_text(int err);

/// Any: true for a relative path whose "/"-separated components are all plain names: not empty,
/// not absolute, no empty, "." or ".." component. "\" is an ordinary character.
bool relative_path_valid(std::string_view rel) noexcept;

/// A read, edit and save of a file that other processes edit too (a host may run each instance
/// in a process of its own), held against theirs: an advisory lock on "<path>.lock" beside it.
/// The lock file stays: removing it would let two holders lock two different files. Readers need
/// none, since a replace is atomic.
class FileEditLock {
 public:
  /// CT: waits for the lock. An empty path, or a lock file that cannot be made (no folder, no
  /// space), leaves it not held: the edit then goes ahead unguarded across processes.
  explicit FileEditLock(const std::string& path);
  FileEditLock(const FileEditLock&) = delete;
  FileEditLock& operator=(const FileEditLock&) = delete;
  ~FileEditLock();
  /// Any: whether the lock is held.
  bool held() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// An open regular file under a root folder.
class RootedFile {
 public:
  RootedFile() = default;
  /// `stamp`: the file's size and times at the open, as `unchanged` compares them.
  explicit RootedFile(int fd, std::uint64_t size, FileStamp stamp = {}) noexcept
      : fd_(fd), size_(size), stamp_(stamp) {}
  RootedFile(RootedFile&& other) noexcept : fd_(other.fd_), size_(other.size_), stamp_(other.stamp_) { other.fd_ = -1; }
  RootedFile& operator=(RootedFile&& other) noexcept;
  RootedFile(const RootedFile&) = delete;
  RootedFile& operator=(const RootedFile&) = delete;
  ~RootedFile();
  /// Any: the size fstat gave when the file was opened.
  std::uint64_t size() const noexcept { return size_; }
  /// CT: up to `count` bytes from `offset` (fewer at the end); the system's text on failure.
  Result<std::string> read_at(std::uint64_t offset, std::size_t count) const;
  /// CT: whether the file still has the size and the times it had when it was opened.
  bool unchanged() const noexcept;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileStamp stamp_{};
};

/// CT: the folder `rel` below `root` ("" for the root itself, which may be reached through a link),
/// opened for listing one name at a time without following a link below the root, so that a folder
/// whose whole path is longer than one system call takes is opened too; -1 with errno set (ELOOP
/// for a link on the way) when a name cannot be opened as a folder.
int folder_open_below(const std::string& root, std::string_view rel) noexcept;

/// CT: opens root/rel for reading when rel is a valid relative path, every folder on the way is
/// a real folder (no symbolic link is followed below the root), the file itself is a regular file
/// (not a link, FIFO or device) and its size is at most `cap`. Error texts: "not a plain relative
/// path", "not a regular file", "{size} bytes, more than {cap}" or the system's text.
Result<RootedFile> rooted_open(const std::string& root, std::string_view rel, std::uint64_t cap);

}  // namespace vesk::host::files
