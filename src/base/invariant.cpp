#include "base/invariant.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace vesk {

namespace {
// The source path from the project's own folders on (src/...), not the build machine's.
std::string_view project_path(std::string_view file) noexcept {
  const std::size_t at = file.rfind("/src/");
  return at == std::string_view::npos ? file : file.substr(at + 1);
}

// The first broken invariant's texts, written once (by the thread that claims them) before the
// terminate handler runs; fixed buffers, as the process may be out of memory.
std::atomic<bool> g_claimed{false};
std::atomic<bool> g_recorded{false};
char g_what[512];
char g_at[256];
}  // namespace

void broken_invariant(std::string_view what, std::string_view detail, std::source_location where) noexcept {
  std::fprintf(stderr, "Vesk58: broken invariant: %.*s", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, ": %.*s", static_cast<int>(detail.size()), detail.data());
  const std::string_view file = project_path(where.file_name());
  std::fprintf(stderr, " (%.*s:%u)\n", static_cast<int>(file.size()), file.data(), static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  if (!g_claimed.exchange(true)) {
    std::snprintf(g_what, sizeof g_what, "%.*s%s%.*s", static_cast<int>(what.size()), what.empty() ? "" : what.data(),
                  detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.empty() ? "" : detail.data());
    std::snprintf(g_at, sizeof g_at, "%.*s:%u", static_cast<int>(file.size()), file.data(),
                  static_cast<unsigned>(where.line()));
    g_recorded.store(true, std::memory_order_release);
  }
  std::terminate();
}

BrokenInvariantRecord broken_invariant_record() noexcept {
  if (!g_recorded.load(std::memory_order_acquire)) return {};
  return {g_what, g_at};
}

}  // namespace vesk
