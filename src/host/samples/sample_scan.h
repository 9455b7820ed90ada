#pragma once
// Filling a library from its root folder: a depth-first walk that looks only at folder listings
// and file metadata (never a file's content), keeps the unchanged entries of the previous index
// whole, and reports its progress at most every 100 ms.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::host::samples {

struct SampleLibrary;

struct ScanProgress {
  enum class Phase : std::uint8_t { Walking, Reading };
  std::string current;  ///< always empty
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t to_read = 0;
  std::uint64_t done = 0;
  Phase phase = Phase::Walking;
};

struct ScanReport {
  std::vector<std::string> unsupported;
  std::uint64_t found = 0;
  std::uint64_t added = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
  bool truncated = false;
  bool stopped = false;  ///< the walk was stopped: nothing else in the report or the library holds
};

/// The most sample files one scan accepts.
inline constexpr std::uint64_t kScanFileCap = 200000;

/// CT: rescans the library's root: replaces its entries and unsupported list (kits, tags and the
/// files on disk are untouched) and calls `progress` from inside the walk. A `stop` that becomes
/// true ends the walk at the next file; the library is then left without entries.
ScanReport library_scan(SampleLibrary& library, const std::function<void(const ScanProgress&)>& progress,
                        const std::atomic<bool>* stop = nullptr);

/// CT: the lower-cased extension after the last "." of a file name, or empty.
std::string file_extension(std::string_view name);
/// Any: the name without its last extension.
std::string_view file_stem(std::string_view name) noexcept;

}  // namespace vesk::host::samples
