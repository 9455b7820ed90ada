// A file's modification time from its stat record. Linux's record names the field st_mtim,
// macOS's st_mtimespec; both hold seconds and nanoseconds since the Unix epoch.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vesk {

/// Seconds and nanoseconds (0 to 999999999) since the Unix epoch.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

/// Any: the modification time the record holds.
inline FileTime modified_time(const struct stat& st) noexcept {
#if defined(__APPLE__)
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

}  // namespace vesk
