#include "host/editor/discovery_file.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ids.h"
#include "base/json_writer.h"
#include "base/owned_handles.h"
#include "host/files/user_folders.h"

namespace vesk::host::editor {
namespace {

// Creates each missing folder of the path with mode 0700 (existing ones are left as they are).
bool make_folders(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Opens the folder without following a link and makes sure it is ours and private.
int open_private_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sweep_stale(int dir_fd) {
  const int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);  // a program the host starts meanwhile gets none
  if (dup_fd < 0) return;
  const OwnedDir dir(::fdopendir(dup_fd));
  if (dir == nullptr) {
    ::close(dup_fd);
    return;
  }
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name(e->d_name);
    // A process that died between writing its file and renaming it into place left the hidden
    // temporary file ".yoln-{pid}-{ULID}.tmp": it goes with the process's files.
    const bool temporary = name.starts_with(".yoln-") && name.ends_with(".tmp");
    if (!name.starts_with("yoln-") && !temporary) continue;
    std::string_view rest = name.substr(temporary ? 6 : 5);
    rest = rest.substr(0, rest.find('-'));
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    std::int32_t pid = 0;
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc{} || p != rest.data() + rest.size()) continue;
    // kill() with 0 or a negative id addresses process groups: only a real process id is probed.
    if (pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;
    if (name.ends_with(".json") || temporary) ::unlinkat(dir_fd, e->d_name, 0);
  }
}

}  // namespace

std::string discovery_text(const std::vector<std::string>& origins, std::int64_t pid, std::uint16_t port,
                           const std::string& token) {
  std::string out = "{\"origins\":[";
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, origins[i]);
  }
  out += "],\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(port) + ",\"token\":";
  append_json_string(out, token);
  out += ",\"url\":";
  append_json_string(out, "ws://127.0.0.1:" + std::to_string(port) + "/zintra?token=" + token);
  out += '}';
  return out;
}

std::optional<std::string> discovery_write(const std::string& folder, const std::vector<std::string>& origins,
                                           std::uint16_t port, const std::string& token) {
  if (!make_folders(folder)) return std::nullopt;
  const int dir_fd = open_private_folder(folder);
  if (dir_fd < 0) return std::nullopt;
  sweep_stale(dir_fd);
  const auto pid = static_cast<std::int64_t>(::getpid());
  const std::string name = "yoln-" + std::to_string(pid) + "-" + std::to_string(port) + ".json";
  const std::string temp = ".yoln-" + std::to_string(pid) + "-" + ulid_text(new_ulid()) + ".tmp";
  const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::close(dir_fd);
    return std::nullopt;
  }
  const std::string text = discovery_text(origins, pid, port, token);
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) ok = false;
    else done += static_cast<std::size_t>(w);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0;
  if (!ok) ::unlinkat(dir_fd, temp.c_str(), 0);
  ::close(dir_fd);
  if (!ok) return std::nullopt;
  return folder + "/" + name;
}

}  // namespace vesk::host::editor
