#include "base/home_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vesk {
namespace {

const char* env(const char* name) noexcept { return std::getenv(name); }

bool absolute(const char* path) noexcept { return path != nullptr && path[0] == '/'; }

}  // namespace

std::optional<std::string> own_home_folder() {
  if (const char* home = env("HOME"); absolute(home)) return home;
  // No usable HOME: the account's own home folder.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      absolute(found->pw_dir))
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::string home_folder() {
  // A folder other users can write to only when the system knows no home of this user.
  return own_home_folder().value_or("/tmp");
}

#if defined(__APPLE__)
// macOS keeps an application's user data and settings in the home's Library/Application Support.
std::string xdg_data_folder() { return home_folder() + "/Library/Application Support"; }

std::string xdg_config_folder() { return home_folder() + "/Library/Application Support"; }
#else
std::string xdg_data_folder() {
  // Relative XDG values are invalid by the XDG rules and ignored.
  if (const char* v = env("XDG_DATA_HOME"); absolute(v)) return v;
  return home_folder() + "/.local/share";
}

std::string xdg_config_folder() {
  if (const char* v = env("XDG_CONFIG_HOME"); absolute(v)) return v;
  return home_folder() + "/.config";
}
#endif

std::string samples_folder() { return xdg_data_folder() + "/Tonmarra/samples"; }

}  // namespace vesk
