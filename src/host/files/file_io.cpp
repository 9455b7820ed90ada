#include "host/files/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/hashes.h"
#include "base/ids.h"
#include "base/owned_handles.h"

namespace vesk::host::files {
namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // a write that moves nothing would otherwise be retried for ever
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The target's own name in its folder (the rest of its path is folder_of's).
std::string name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part of a temporary file's name before its random digits: the target's name hidden.
std::string temporary_stem(const std::string& path) {
  std::string name = name_of(path);
  // The hiding dot and the random part add 22 bytes: a target whose name is near the file system's
  // 255-byte limit still gets a temporary name that fits (cut between characters).
  constexpr std::size_t kNameMax = 255 - 22;
  if (name.size() > kNameMax) {
    std::size_t cut = kNameMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + ".";
}

constexpr std::size_t kTemporaryDigits = 16;

// A temporary name no other writer uses: the target's name hidden, with 16 random hex digits. It is
// a name in the target's folder, opened through that folder: the folder's path and the name each
// fit where the target's do, whatever room the whole path leaves.
std::string temporary_name(const std::string& path) {
  std::uint8_t r[kTemporaryDigits / 2] = {};
  if (!random_bytes(r)) {
    const auto u = new_ulid();  // only a name: uniqueness, not secrecy, is what matters here
    std::memcpy(r, &u.lo, sizeof r);
  }
  return temporary_stem(path) + hex_lower(r, sizeof r) + ".tmp";
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

Status folders_make(const std::string& path) {
  if (path.empty()) return fail("an empty folder name");
  std::string at;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const auto slash = path.find('/', pos);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    at = path.substr(0, end);
    pos = end + 1;
    if (at.empty()) continue;  // the leading "/"
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_text(errno));
    // In a folder every user may write to (the shared temporary folder), another user may have
    // made the name first, as a folder of theirs or a link: only a real folder of ours is used.
    struct stat parent {};
    const std::string up = folder_of(at);
    if (::stat(up.c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) != 0) {
      struct stat own {};
      if (::lstat(at.c_str(), &own) != 0) return fail(errno_text(errno));
      if (!S_ISDIR(own.st_mode) || own.st_uid != ::geteuid())
        // No path in the text: it reaches the editor page, which never sees one.
        return fail("a folder on the way is not a folder of this user in a folder that others may write to");
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(errno_text(ENOTDIR));
  return {};
}

namespace {

// The target's folder, opened for the names inside it; -1 with errno set.
int open_folder_of(const std::string& path) {
  return ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Writes `bytes` to a new temporary file in the folder `dir` beside `path`, synced; its name in the
// folder, or the failure. With `keep`, the file gets those permission bits (the ones of the file it
// replaces) before any byte.
std::variant<std::string, WriteError> write_temporary(int dir, const std::string& path, std::string_view bytes,
                                                      std::optional<mode_t> keep = std::nullopt) {
  std::string tmp = temporary_name(path);
  const int raw = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, keep ? 0600 : 0666);
  if (raw < 0) return WriteError{WriteError::Stage::Write, errno_text(errno)};
  OwnedFd fd(raw);
  if ((keep && ::fchmod(fd.fd, *keep) != 0) || !write_all(fd.fd, bytes) || ::fsync(fd.fd) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return WriteError{WriteError::Stage::Write, errno_text(err)};
  }
  if (::close(fd.release()) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return WriteError{WriteError::Stage::Write, errno_text(err)};
  }
  return tmp;
}

}  // namespace

std::optional<WriteError> file_replace(const std::string& path, std::string_view bytes) {
  // The file that is replaced keeps the permissions its owner gave it; a new one gets the usual
  // ones (0666 before the process's file-creation mask).
  const OwnedFd dir(open_folder_of(path));
  if (dir.fd < 0) return WriteError{WriteError::Stage::Write, errno_text(errno)};
  const std::string name = name_of(path);
  std::optional<mode_t> keep;
  struct stat st {};
  if (::fstatat(dir.fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) keep = st.st_mode & 0777;
  auto written = write_temporary(dir.fd, path, bytes, keep);
  if (auto* err = std::get_if<WriteError>(&written)) return std::move(*err);
  const std::string& tmp = std::get<std::string>(written);
  if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    return WriteError{WriteError::Stage::Rename, errno_text(err)};
  }
  ::fsync(dir.fd);  // the rename survives a crash only once its folder is synced
  return std::nullopt;
}

std::optional<WriteError> file_create(const std::string& path, std::string_view bytes) {
  const OwnedFd dir(open_folder_of(path));
  if (dir.fd < 0) return WriteError{WriteError::Stage::Write, errno_text(errno)};
  const std::string name = name_of(path);
  auto written = write_temporary(dir.fd, path, bytes);
  if (auto* err = std::get_if<WriteError>(&written)) return std::move(*err);
  const std::string& tmp = std::get<std::string>(written);
  // A hard link puts the file in place only while the name is free; a file system without hard
  // links gets the check and the rename, which leave a moment between them.
  int placed = ::linkat(dir.fd, tmp.c_str(), dir.fd, name.c_str(), 0);
  int err = placed == 0 ? 0 : errno;
  if (placed != 0 && (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK)) {
    struct stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) err = EEXIST;
    else if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) == 0) placed = 0, err = 0;
    else err = errno;
  }
  ::unlinkat(dir.fd, tmp.c_str(), 0);  // a link leaves the temporary name behind; after a rename it is gone
  if (placed != 0)
    return WriteError{err == EEXIST ? WriteError::Stage::Exists : WriteError::Stage::Rename, errno_text(err)};
  ::fsync(dir.fd);  // the new name survives a crash only once its folder is synced
  return std::nullopt;
}

std::size_t file_temporaries_remove(const std::string& path) {
  const std::string stem = temporary_stem(path);
  constexpr std::string_view kTail = ".tmp";
  const OwnedDir dir(::opendir(folder_of(path).c_str()));
  if (dir == nullptr) return 0;
  std::size_t removed = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view n(d->d_name);
    if (n.size() != stem.size() + kTemporaryDigits + kTail.size() || !n.starts_with(stem) || !n.ends_with(kTail)) continue;
    if (n.substr(stem.size(), kTemporaryDigits).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    if (::unlinkat(::dirfd(dir.get()), d->d_name, 0) == 0) ++removed;
  }
  return removed;
}

Status file_set_aside(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name_at) dot = path.size();
  const std::string kept = path.substr(0, dot) + ".refused-" + ulid_text(new_ulid()) + path.substr(dot);
  if (::rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  return {};
}

std::string ReadError::describe() const {
  switch (kind) {
    case Kind::NotRegular: return "not a regular file";
    case Kind::TooLarge: return std::to_string(size) + " bytes";
    case Kind::Open:
    case Kind::Read: return text;
  }
  return text;
}

namespace {

// Reads a whole opened regular file from its start, held to the cap; `changed` tells whether the
// file was not the same from the first byte to the last.
std::variant<std::string, ReadError> read_whole(int fd, std::uint64_t cap, bool& changed) {
  struct stat before {};
  if (::fstat(fd, &before) != 0) return ReadError{ReadError::Kind::Read, 0, errno_text(errno)};
  const auto size = static_cast<std::uint64_t>(before.st_size);
  if (size > cap) return ReadError{ReadError::Kind::TooLarge, size, {}};
  if (::lseek(fd, 0, SEEK_SET) < 0) return ReadError{ReadError::Kind::Read, 0, errno_text(errno)};
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError{ReadError::Kind::Read, 0, errno_text(errno)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is still held to the cap.
    if (out.size() > cap) return ReadError{ReadError::Kind::TooLarge, out.size(), {}};
  }
  // Whole only when as long as the file was and neither its size nor its times moved meanwhile.
  changed = static_cast<std::uint64_t>(before.st_size) != out.size() || !file_unchanged(fd, file_stamp(before));
  return out;
}

// Reads of a file that another writer keeps changing in place: after this many the read fails.
constexpr int kReadAttempts = 3;

}  // namespace

std::variant<std::string, ReadError> file_read_regular(const std::string& path, std::uint64_t cap, bool follow_link) {
  // Non-blocking open: a FIFO would otherwise wait for a writer.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW);
  OwnedFd fd(::open(path.c_str(), flags));
  if (fd.fd < 0) return ReadError{ReadError::Kind::Open, 0, errno_text(errno)};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return ReadError{ReadError::Kind::Read, 0, errno_text(errno)};
  if (!S_ISREG(st.st_mode)) return ReadError{ReadError::Kind::NotRegular, 0, {}};
  // A file cut, grown or rewritten in place while it was read is read again from its start: what
  // is answered is the file as it stood from one end to the other, never a mix or a cut piece.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    bool changed = false;
    auto got = read_whole(fd.fd, cap, changed);
    if (!changed || std::holds_alternative<ReadError>(got)) return got;
  }
  return ReadError{ReadError::Kind::Read, 0, "the file changed while it was read"};
}

bool folder_exists(const std::string& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool regular_file_exists(const std::string& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool relative_path_valid(std::string_view rel) noexcept {
  if (rel.empty() || rel.front() == '/') return false;
  std::size_t pos = 0;
  for (;;) {
    const auto slash = rel.find('/', pos);
    const std::string_view part = rel.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

FileEditLock::FileEditLock(const std::string& path) {
  if (path.empty()) return;
  fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  int locked;
  while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileEditLock::~FileEditLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open file releases the lock
}

RootedFile& RootedFile::operator=(RootedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    stamp_ = other.stamp_;
  }
  return *this;
}

RootedFile::~RootedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RootedFile::unchanged() const noexcept { return file_unchanged(fd_, stamp_); }

Result<std::string> RootedFile::read_at(std::uint64_t offset, std::size_t count) const {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

int folder_open_below(const std::string& root, std::string_view rel) noexcept {
  // The root is the folder the user chose (it may itself be reached through a link); below it
  // every name is opened without following links.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t pos = 0; fd >= 0 && pos < rel.size();) {
    const auto slash = rel.find('/', pos);
    const auto end = slash == std::string_view::npos ? rel.size() : slash;
    int next = -1;
    int err = ENOMEM;
    try {
      const std::string part(rel.substr(pos, end - pos));
      next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      err = errno;
      // A link refused by O_NOFOLLOW reads ELOOP on some systems and ENOTDIR on others: say which.
      struct stat st {};
      if (next < 0 && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    } catch (...) {
    }
    ::close(fd);
    errno = err;
    fd = next;
    pos = end + 1;
  }
  return fd;
}

Result<RootedFile> rooted_open(const std::string& root, std::string_view rel, std::uint64_t cap) {
  if (!relative_path_valid(rel)) return fail("not a plain relative path");
  const auto slash = rel.rfind('/');
  OwnedFd dir(folder_open_below(root, slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash)));
  if (dir.fd < 0) return fail(errno == ELOOP ? std::string("a folder on the way is a link") : errno_text(errno));
  const std::string name(rel.substr(slash == std::string_view::npos ? 0 : slash + 1));
  const int raw = ::openat(dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return fail(errno == ELOOP ? std::string("not a regular file") : errno_text(errno));
  OwnedFd file(raw);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) return fail(std::to_string(size) + " bytes, more than " + std::to_string(cap));
  return RootedFile(file.release(), size, file_stamp(st));
}

}  // namespace vesk::host::files
