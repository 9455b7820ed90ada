// Byte sources, safe file opening, folder listings and root checks.

#include "helvix/material/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/file_times.h"

namespace vesk::helvix {
namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// An open regular file read through a 65,536-byte buffer.
class FileSource final : public ByteSource {
 public:
  // The size is fixed at opening, so later growth does not move the limit that seek uses;
  // unchanged compares against the stamp taken here.
  FileSource(int fd, const struct stat& opened)
      : fd_(fd), size_(static_cast<std::uint64_t>(opened.st_size)), opened_(file_stamp(opened)), buffer_(65536) {}
  ~FileSource() override { ::close(fd_); }
  // A copy would close the same descriptor twice.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const noexcept override { return size_; }
  std::uint64_t tell() const noexcept override { return position_; }

  bool unchanged() const override { return file_unchanged(fd_, opened_); }

  Status seek(std::uint64_t position) override {
    if (position > size_) position = size_;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return fail(system_text(errno));
    position_ = position;
    // Dropping the buffer makes the next read fetch from the new position; kept bytes would belong
    // to the old one.
    filled_ = at_ = 0;
    return {};
  }

  // May give fewer bytes than asked for: with 100 left in the buffer, a request for 200 returns
  // 100. A result of 0 for a nonzero n means the end, and read_full does the looping.
  Result<std::size_t> read_some(void* out, std::size_t n) override {
    if (n == 0) return std::size_t{0};
    if (at_ == filled_) {
      // Large reads skip the extra copy. This is tried only with the buffer used up, as going
      // direct earlier would jump over the bytes still in it.
      if (n >= buffer_.size()) return direct(out, n);
      ssize_t got;
      do got = ::read(fd_, buffer_.data(), buffer_.size());
      while (got < 0 && errno == EINTR);
      if (got < 0) return fail(system_text(errno));
      filled_ = static_cast<std::size_t>(got);
      at_ = 0;
      if (filled_ == 0) return std::size_t{0};
    }
    const std::size_t k = std::min(n, filled_ - at_);
    std::memcpy(out, buffer_.data() + at_, k);
    at_ += k;
    position_ += k;
    return k;
  }

 private:
  Result<std::size_t> direct(void* out, std::size_t n) {
    ssize_t got;
    // A signal can interrupt the call before any byte arrives; that is no failure, so it is tried
    // again.
    do got = ::read(fd_, out, n);
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail(system_text(errno));
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  int fd_;
  std::uint64_t size_;
  FileStamp opened_;  // the file as it was opened
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t filled_ = 0, at_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const noexcept override { return bytes_.size(); }
  std::uint64_t tell() const noexcept override { return at_; }
  Status seek(std::uint64_t position) override {
    at_ = std::min<std::uint64_t>(position, bytes_.size());
    return {};
  }
  Result<std::size_t> read_some(void* out, std::size_t n) override {
    // seek and this method keep at_ within the size, so the subtraction cannot wrap.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - at_));
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (k > 0) std::memcpy(out, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

// The path with "." and ".." taken out lexically after its existing part is resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  // Failure gives an empty path, which path_within_roots takes as "no match", for the path as well
  // as for a root.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::filesystem::path out = std::filesystem::weakly_canonical(abs, ec);
  if (ec) return {};
  return out.lexically_normal();
}

}  // namespace

// Repeats read_some until n bytes are there or the source ends, so a count below n means the end.
// After an error the bytes already read are not reported.
Result<std::size_t> read_full(ByteSource& source, void* out, std::size_t n) {
  std::size_t done = 0;
  auto* bytes = static_cast<std::uint8_t*>(out);
  while (done < n) {
    Result<std::size_t> got = source.read_some(bytes + done, n - done);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Status read_exact(ByteSource& source, void* out, std::size_t n) {
  Result<std::size_t> got = read_full(source, out, n);
  if (!got) return fail(got.error());
  // Turns the short count that read_full allows into a failure, for callers that need a whole
  // field.
  if (*got < n) return fail("unexpected end of file");
  return {};
}

Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the fstat below refuses it anyway.
  int fd;
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link; links in the
  // folders above it are still followed.
  do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(path.string() + ": " + system_text(errno));
  struct stat st {};
  // Asking the descriptor rather than the path means that the type, size and stamp belong to the
  // very file that was opened, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail(path.string() + ": " + system_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.string() + ": not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag was needed for the opening alone; reads go back to blocking mode.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The source owns the descriptor only once it is built: a failed allocation closes it here.
  try {
    return std::unique_ptr<ByteSource>(new FileSource(fd, st));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());
  std::vector<FolderEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const std::filesystem::file_status st = it->symlink_status(sec);
    // Symbolic links are left out rather than followed, and so are entries whose type cannot be
    // read.
    if (sec || std::filesystem::is_symlink(st)) continue;
    entries.push_back({it->path(), std::filesystem::is_directory(st)});
  }
  // The directory gives its entries in no set order; sorting by the native path makes the list
  // repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.path.native() < b.path.native(); });
  return entries;
}

bool is_regular_file_path(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a regular file gives false, as does a path
  // that cannot be examined.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

bool is_folder_path(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

// Compares whole components, not text: /music/a lies within /music, but /musicbox does not. A root
// lies within itself.
bool path_within_roots(const std::filesystem::path& path, std::span<const std::filesystem::path> roots) {
  const auto parts = [](const std::filesystem::path& x) {
    std::vector<std::filesystem::path> out;
    // A trailing slash yields an empty last component, which would keep "/music/" from matching as
    // a root.
    for (const auto& c : x)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  const std::filesystem::path p = resolved(path);
  if (p.empty()) return false;
  const std::vector<std::filesystem::path> pp = parts(p);
  for (const std::filesystem::path& root : roots) {
    const std::filesystem::path r = resolved(root);
    if (r.empty()) continue;
    const std::vector<std::filesystem::path> rp = parts(r);
    // The size test comes first because std::equal reads as many parts of pp as rp has.
    if (rp.size() <= pp.size() && std::equal(rp.begin(), rp.end(), pp.begin())) return true;
  }
  return false;
}

// Device and inode together name a folder whatever path leads to it. A link is identified as
// itself, and {0, 0} stands for a failed lookup.
std::pair<std::uint64_t, std::uint64_t> folder_identity(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return {0, 0};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace vesk::helvix
