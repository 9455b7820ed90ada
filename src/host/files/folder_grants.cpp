/*
 * Reduces chosen paths to a set of folders and passes each to one process-wide callback, under the
 * mutex that installing it takes too.
 */
#include "host/files/folder_grants.h"

#include <mutex>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace vesk::host::files {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

FolderGrantFn& hook() {
  static FolderGrantFn h;
  return h;
}

}  // namespace

void folder_grant_hook_install(FolderGrantFn h) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(h);
}

void folders_grant(const std::vector<std::string>& paths) {
  // A set, so "/a/x.wav" and "/a/y.wav" grant "/a" once.
  std::set<std::string> folders;
  for (const std::string& path : paths) {
    if (path.empty() || path.front() != '/') continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.insert(path);
    } else if (S_ISREG(st.st_mode)) {
      // A file straight under the root grants nothing: the whole file system is no chosen folder.
      const std::size_t slash = path.find_last_of('/');
      if (slash > 0) folders.insert(path.substr(0, slash));
    }
  }
  // The hook runs with this mutex held, so it must not call either function here: that would lock
  // it twice.
  std::lock_guard lock(hook_mutex());
  if (!hook()) return;
  for (const std::string& folder : folders) hook()(folder);
}

}  // namespace vesk::host::files
