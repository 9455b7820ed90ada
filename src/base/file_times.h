// A file's times from its stat record. Linux's record names the fields st_mtim and st_ctim, macOS's
// st_mtimespec and st_ctimespec; both hold seconds and nanoseconds since the Unix epoch.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vesk {

/// Seconds and nanoseconds (0 to 999999999) since the Unix epoch.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

/// Any: a time of the record as a FileTime.
inline FileTime file_time(const struct timespec& t) noexcept {
  return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

/// Any: the modification time the record holds.
inline FileTime modified_time(const struct stat& st) noexcept {
#if defined(__APPLE__)
  return file_time(st.st_mtimespec);
#else
  return file_time(st.st_mtim);
#endif
}

/// Any: the time of the record's last change of status (a write, a truncation, a change of mode).
inline FileTime changed_time(const struct stat& st) noexcept {
#if defined(__APPLE__)
  return file_time(st.st_ctimespec);
#else
  return file_time(st.st_ctim);
#endif
}

/// What tells an open file's bytes from those a writer put there later: its size and times.
struct FileStamp {
  std::int64_t size = 0;
  FileTime modified, changed;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// Any: the stamp of a stat record.
inline FileStamp file_stamp(const struct stat& st) noexcept {
  return {static_cast<std::int64_t>(st.st_size), modified_time(st), changed_time(st)};
}

/// CT: whether the open file still has the stamp (false when it cannot be asked): a system call.
inline bool file_unchanged(int fd, const FileStamp& stamp) noexcept {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && file_stamp(now) == stamp;
}

}  // namespace vesk
