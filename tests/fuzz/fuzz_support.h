#pragma once
// What the harnesses share: a quiet process log (the refusals they provoke by the million would only
// fill the output), and a private home: HOME and the XDG folders point into a fresh temporary folder
// for the process, so the user files a harness reads and writes are its own, and `home_clear` empties
// it between inputs so that every input starts from the same files.

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "host/log/host_log.h"

namespace vesk::fuzz {

/// The stack a host may give the thread that calls the plug-in: 512 KiB, a secondary thread's on
/// macOS (here the main thread has 8 MiB). AddressSanitizer's frames are larger, so its builds get more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kHostStackBytes = 2048 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kHostStackBytes = 2048 * 1024;
#else
inline constexpr std::size_t kHostStackBytes = 512 * 1024;
#endif
#else
inline constexpr std::size_t kHostStackBytes = 512 * 1024;
#endif

/// CT: runs one input on a thread with a host's stack, so an input nested deep enough to run such a
/// thread out of stack fails here too.
template <class F>
void on_host_stack(F&& body) {
  struct Call {
    F* body;
    static void* run(void* self) {
      (*static_cast<Call*>(self)->body)();
      return nullptr;
    }
  } call{&body};
  pthread_attr_t attr;
  pthread_t thread;
  if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, kHostStackBytes) != 0 ||
      ::pthread_create(&thread, &attr, &Call::run, &call) != 0)
    std::abort();
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attr);
}

/// CT: drops the process log's lines; call once before the first input.
inline bool log_quiet() {
  vesk::host::set_host_log_sink([](vesk::host::LogLevel, std::string_view, std::string_view) {});
  return true;
}

/// CT: the private home, made (and the environment pointed at it) on the first call.
inline const std::string& home_path() {
  static const std::string path = [] {
    log_quiet();
    std::string t = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    ::setenv("HOME", t.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (t + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (t + "/config").c_str(), 1);
    for (const char* name : {"TONMARRA_PATCH_BASE", "ZINTRA_SET_STATE_DIR", "ZINTRA_SET_LIBRARY_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "ZINTRA_PLUGIN_YOLN_TOKEN"})
      ::unsetenv(name);
    // The folder goes when the process ends normally.
    static struct Remove {
      std::string p;
      ~Remove() {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
      }
    } remove{t};
    return t;
  }();
  return path;
}

/// CT: removes everything under the private home.
inline void home_clear() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home_path(), ec)) std::filesystem::remove_all(e.path(), ec);
}

/// CT: writes `bytes` to home/rel, making its folders.
inline void home_write(const std::string& rel, std::string_view bytes) {
  const std::filesystem::path p = std::filesystem::path(home_path()) / rel;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (FILE* f = std::fopen(p.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

/// Every regular file under the private home, by its path below the home.
using HomeFiles = std::vector<std::pair<std::string, std::string>>;

/// CT: the files now under the private home.
inline HomeFiles home_snapshot() {
  HomeFiles out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_path(), ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::filesystem::relative(e.path(), home_path()).string(),
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  return out;
}

/// CT: empties the private home and writes the files back (plain writes: no sync, which the
/// harnesses' throughput cannot afford on every input).
inline void home_restore(const HomeFiles& files) {
  home_clear();
  for (const auto& [rel, bytes] : files) home_write(rel, bytes);
}

}  // namespace vesk::fuzz
