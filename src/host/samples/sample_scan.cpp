#include "host/samples/sample_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "base/file_times.h"
#include "base/owned_handles.h"
#include "base/unicode.h"
#include "host/files/file_io.h"
#include "host/files/user_folders.h"
#include "host/samples/sample_library.h"
#include "host/samples/wav_reader.h"

namespace vesk::host::samples {
namespace {

using Clock = std::chrono::steady_clock;

enum class Class : std::uint8_t { Candidate, Unsupported, Ignored };

Class classify(std::string_view extension) noexcept {
  static constexpr std::string_view kSamples[] = {"wav", "wave", "aif", "aiff", "aifc", "flac", "sfz"};
  static constexpr std::string_view kUnsupported[] = {"mp3", "ogg", "m4a"};
  for (const auto e : kSamples)
    if (extension == e) return Class::Candidate;
  for (const auto e : kUnsupported)
    if (extension == e) return Class::Unsupported;
  return Class::Ignored;
}

struct Accepted {
  std::string rel;
  std::string name;  // the file name (lossy text)
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

struct Item {
  std::string raw;   // the name's bytes, for opening
  std::string text;  // the name as text
};

// The names in a folder, sorted by their bytes; unlistable folders and failing items give none.
std::vector<Item> list_folder(int dirfd) {
  std::vector<Item> items;
  const OwnedDir dir(::fdopendir(dirfd));  // closed on every way out, an allocation's failure too
  if (dir == nullptr) {
    ::close(dirfd);
    return items;
  }
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    items.push_back({std::string(name), files::path_text(name)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.raw < b.raw; });
  return items;
}

}  // namespace

std::string file_extension(std::string_view name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return to_lower(name.substr(dot + 1));
}

std::string_view file_stem(std::string_view name) noexcept {
  const auto dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

ScanReport library_scan(SampleLibrary& library, const std::function<void(const ScanProgress&)>& progress,
                        const std::atomic<bool>* stop) {
  std::map<std::string, Entry> previous;
  for (Entry& e : library.entries) previous.insert_or_assign(e.rel, std::move(e));
  library.entries.clear();

  ScanProgress p;
  auto last_report = Clock::now() - std::chrono::seconds(1);
  std::vector<Accepted> accepted;
  std::vector<std::string> unsupported;
  bool truncated = false;

  // Folders still to walk, last added first: the relative path's bytes, to open it (a name that
  // is not UTF-8 is still walked), its text, for the entries' relative paths, and the identity it
  // had when its parent was listed.
  struct Folder {
    std::string raw, text;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<Folder> todo{Folder{}};
  while (!todo.empty() && !truncated) {
    const Folder folder = std::move(todo.back());
    todo.pop_back();
    const std::string& rel_folder = folder.text;
    const int fd = files::folder_open_below(library.root, folder.raw);
    if (fd < 0) continue;
    // Every name on the way is opened without following a link; a folder swapped for another since
    // its parent was listed is not the one listed.
    struct stat opened {};
    if (!folder.raw.empty() && (::fstat(fd, &opened) != 0 || opened.st_dev != folder.dev || opened.st_ino != folder.ino)) {
      ::close(fd);
      continue;
    }
    const int stat_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // a program the host starts meanwhile gets none
    const OwnedFd stat_held(stat_fd);  // closed on every way out of this folder's walk
    const std::vector<Item> items = list_folder(fd);
    for (const Item& item : items) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        truncated = true;  // ends the walk; the report says it was stopped
        break;
      }
      if (item.text.front() == '.') continue;  // hidden files and folders are never looked at
      struct stat st {};
      if (stat_fd < 0 || ::fstatat(stat_fd, item.raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Relative paths are built from the names themselves: a "\" in a name stays a character.
      const std::string rel = rel_folder.empty() ? item.text : rel_folder + "/" + item.text;
      if (S_ISDIR(st.st_mode)) {
        todo.push_back({folder.raw.empty() ? item.raw : folder.raw + "/" + item.raw, rel, st.st_dev, st.st_ino});
        continue;
      }
      Class c = classify(file_extension(item.text));
      if (c == Class::Ignored) continue;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (c == Class::Candidate && size > kSampleFileCap) c = Class::Unsupported;
#if defined(__APPLE__) && defined(SF_DATALESS)
      // A file kept only in the cloud would be fetched by the first read: not taken.
      if (c == Class::Candidate && (st.st_flags & SF_DATALESS) != 0) c = Class::Unsupported;
#endif
      if (c == Class::Unsupported) {
        unsupported.push_back(rel);
        continue;
      }
      if (accepted.size() >= kScanFileCap) {
        truncated = true;
        break;
      }
      const std::int64_t modified = modified_time(st).seconds;
      accepted.push_back({rel, item.text, size, modified > 0 ? static_cast<std::uint64_t>(modified) : 0});
      p.files += 1;
      p.bytes += size;
      const auto now = Clock::now();
      if (now - last_report >= std::chrono::milliseconds(100)) {
        if (progress) progress(p);
        last_report = now;
      }
    }
  }

  ScanReport report;
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
    report.stopped = true;
    return report;
  }
  std::vector<Entry> entries;
  entries.reserve(accepted.size());
  for (Accepted& a : accepted) {
    const auto it = previous.find(a.rel);
    if (it != previous.end() && it->second.bytes == a.size && it->second.mtime == a.mtime) {
      entries.push_back(it->second);
      continue;
    }
    if (it == previous.end()) report.added += 1;
    else report.changed += 1;
    Entry e;
    e.id = fnv1a_hex(a.rel);
    e.name = std::string(file_stem(a.name));
    const auto slash = a.rel.find_last_of('/');
    e.folder = slash == std::string::npos ? std::string() : a.rel.substr(0, slash);
    e.rel = std::move(a.rel);
    e.bytes = a.size;
    e.mtime = a.mtime;
    entries.push_back(std::move(e));
  }

  p.phase = ScanProgress::Phase::Reading;
  p.files_done = entries.size();
  p.to_read = 0;
  if (progress) progress(p);

  // Sorted by the lower-cased path; the sort is stable, so paths equal but for case keep their walk order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(to_lower(entries[i].rel), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [key, i] : keys) sorted.push_back(std::move(entries[i]));

  // Counted by key: two files whose names read as one text (bytes that are no UTF-8) are one key.
  std::set<std::string_view> now;
  for (const Entry& e : sorted) now.insert(e.rel);
  report.removed = 0;
  for (const auto& [rel, e] : previous) report.removed += now.contains(rel) ? 0 : 1;
  report.found = sorted.size();
  report.truncated = truncated;
  report.unsupported = unsupported;
  library.entries = std::move(sorted);
  library.unsupported = std::move(unsupported);
  return report;
}

}  // namespace vesk::host::samples
