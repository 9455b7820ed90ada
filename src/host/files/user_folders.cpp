#include "host/files/user_folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "base/home_folders.h"
#include "base/unicode.h"

namespace vesk::host::files {
namespace {

const char* env(const char* name) noexcept { return std::getenv(name); }

std::string product_base_or(std::string fallback) {
  const char* base = env("TONMARRA_PATCH_BASE");
  if (base != nullptr && base[0] != '\0') return base;
  return fallback;
}

}  // namespace

std::optional<std::string> logs_folder() {
  const auto home = own_home_folder();
  if (!home) return std::nullopt;
  return *home + "/Library/Logs/DezizoVazodi";
}

std::string user_files_folder() { return product_base_or(xdg_data_folder() + "/Tonmarra"); }

std::string preferences_folder() { return product_base_or(xdg_config_folder() + "/Tonmarra"); }

std::string set_state_folder() {
  // An empty value names no folder (the state file would land at the file system's root): unset.
  if (const char* v = env("ZINTRA_SET_STATE_DIR"); v != nullptr && v[0] != '\0') return v;
  return xdg_config_folder() + "/Tonmarra";
}

std::string set_library_folder() {
  if (const char* v = env("ZINTRA_SET_LIBRARY_DIR"); v != nullptr) return v;
  return home_folder() + "/Music/Ableton/User Library";
}

std::optional<std::string> bundle_folder() {
  // The loader keeps the name the host loaded the library by, which may be relative: a host that
  // then changes its working folder would move the bundle's files away from us. The path is made
  // absolute once, while the library loads (below), when the loading folder is still current. It is
  // made once and never freed: exit() has nothing of it to destroy, so the editor socket's threads,
  // which still answer a page while a host quits, keep finding the bundle's files.
  static const std::optional<std::string>* const path = new std::optional<std::string>([]() -> std::optional<std::string> {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&bundle_folder), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
      return std::nullopt;
    std::string name(info.dli_fname);
    if (name.front() != '/') {
      char here[PATH_MAX];
      if (::getcwd(here, sizeof here) != nullptr) name = std::string(here) + "/" + name;
    }
    return name;
  }());
  return *path;
}

namespace {
[[maybe_unused]] const bool g_bundle_found_at_load = bundle_folder().has_value();
}  // namespace

std::string ui_folder_find() {
  const auto lib = bundle_folder();
  if (!lib) return "ui";
  std::string path = *lib;
  for (int up = 0; up < 2; ++up) {  // the binary's folder, then the bundle's Contents folder
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "ui";
    path.resize(slash);
  }
  return path + "/Resources/ui";
}

bool product_slug_valid(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string path_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) append_utf8(out, next_char(path, pos));
  return out;
}

std::string_view path_last_component(std::string_view path) noexcept {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return {};
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace vesk::host::files
