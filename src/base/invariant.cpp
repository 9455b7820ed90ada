#include "base/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace vesk {

namespace {
// The source path from the project's own folders on (src/...), not the build machine's.
std::string_view project_path(std::string_view file) noexcept {
  const std::size_t at = file.rfind("/src/");
  return at == std::string_view::npos ? file : file.substr(at + 1);
}
}  // namespace

void broken_invariant(std::string_view what, std::string_view detail, std::source_location where) noexcept {
  std::fprintf(stderr, "Vesk58: broken invariant: %.*s", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, ": %.*s", static_cast<int>(detail.size()), detail.data());
  const std::string_view file = project_path(where.file_name());
  std::fprintf(stderr, " (%.*s:%u)\n", static_cast<int>(file.size()), file.data(), static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  std::abort();
}

}  // namespace vesk
