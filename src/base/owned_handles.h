#pragma once
// A file descriptor and a folder stream closed when their owner goes out of scope, on every way out
// (an exception's too).

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace vesk {

struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) noexcept : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  /// Any: the descriptor, no longer closed here.
  int release() noexcept { return std::exchange(fd, -1); }
};

struct FolderStreamClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
/// An open folder stream (opendir, fdopendir), closed with it.
using OwnedDir = std::unique_ptr<DIR, FolderStreamClose>;

}  // namespace vesk
