#include "plugin/process_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/owned_handles.h"
#include "host/files/user_folders.h"

namespace vesk::plugin {
namespace {

constexpr std::size_t kQueueLimit = 4096;  // lines waiting for the writer; more are dropped

std::optional<LogLevel> parse_level(std::string_view s) {
  if (s == "trace") return LogLevel::Trace;
  if (s == "debug") return LogLevel::Debug;
  if (s == "info") return LogLevel::Info;
  if (s == "warn") return LogLevel::Warn;
  if (s == "error") return LogLevel::Error;
  if (s == "off") return LogLevel::Off;
  return std::nullopt;
}

std::string_view level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Off: break;
  }
  return "";
}

// Makes each missing folder of `path` with mode 0700 and checks the last one: a real folder (not a
// link), owned by this user, closed to others. Returns an open descriptor of it, or -1.
int open_private_folder(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Log {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<std::string> queue;
  bool writing = false;
  LogFilter filter;
  int fd = -1;
  std::optional<CappedWriter> writer;

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return !queue.empty(); });
      std::string line = std::move(queue.front());
      queue.pop_front();
      writing = true;
      lock.unlock();
      writer->write(line);  // a failed line is dropped
      lock.lock();
      writing = false;
      if (queue.empty()) drained.notify_all();
    }
  }
};

Log* g_log = nullptr;  // set once by open_host_log; lives for the process
std::once_flag g_once;

bool set_up() {
  const auto folder = host::files::logs_folder();
  if (!folder) return false;
  const int fd = open_rotated_log(*folder, "host.log", kLogRotateBytes);
  if (fd < 0) return false;
  // The descriptor is closed on every way out until the running writer owns it.
  std::unique_ptr<Log> log;
  try {
    log = std::make_unique<Log>();
    log->fd = fd;
    log->writer.emplace(fd, kLogBudgetBytes);
    const char* env = std::getenv("ZINTRA_PLUGIN_LOG");
    auto filter = env != nullptr ? parse_log_filter(env) : std::nullopt;
    log->filter = filter ? *filter : *parse_log_filter(kDefaultLogFilter);
    std::thread([raw = log.get()] { raw->run(); }).detach();
  } catch (...) {
    ::close(fd);
    return false;
  }
  g_log = log.release();
  // Every line of the library goes to the file, the host area's too.
  host::set_host_log_file([](LogLevel level, std::string_view target, std::string_view message) {
    log_line(level, target, message);
  });
  log_line(LogLevel::Info, "zintra_plugin_host::log", "zintra-plugin host log opened",
           " pid=" + std::to_string(::getpid()));
  return true;
}

}  // namespace

LogLevel LogFilter::level_for(std::string_view target) const {
  LogLevel level = default_level;
  std::size_t best = 0;
  std::string_view rest = targets;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    // A directive names a target or a module path prefix of it; the longest match wins.
    if (target.substr(0, name.size()) == name && (target.size() == name.size() || target[name.size()] == ':') &&
        name.size() >= best) {
      best = name.size();
      level = *parse_level(item.substr(eq + 1));
    }
  }
  return level;
}

std::optional<LogFilter> parse_log_filter(std::string_view directives) {
  LogFilter filter;
  std::string_view rest = directives;
  if (rest.empty()) return std::nullopt;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        const auto level = parse_level(item);
        if (!level) return std::nullopt;
        filter.default_level = *level;
      } else {
        const std::string_view name = item.substr(0, eq);
        if (name.empty() || !parse_level(item.substr(eq + 1))) return std::nullopt;
        if (!filter.targets.empty()) filter.targets += ',';
        filter.targets += item;
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return filter;
}

bool CappedWriter::write(std::string_view bytes) noexcept {
  if (bytes.empty() || budget_left_ == 0) return true;
  const std::size_t n = bytes.size() < budget_left_ ? bytes.size() : static_cast<std::size_t>(budget_left_);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, bytes.data() + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;  // a write that moves nothing would otherwise be retried for ever
    done += static_cast<std::size_t>(w);
  }
  budget_left_ -= n;
  if (budget_left_ == 0 && !notice_written_) {
    notice_written_ = true;
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, kLogCapNotice.data(), kLogCapNotice.size());
  }
  return true;
}

namespace {

// The rotation by names inside the open folder, as the log itself is opened: a folder whose path
// leaves no room for "/host.log.1" within a path's limit still has its large log set aside.
bool rotate_log_in(int dir, std::string_view name, std::uint64_t limit) {
  const std::string file(name);
  struct stat st {};
  if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) <= limit) return false;
  const std::string previous = file + ".1";
  ::unlinkat(dir, previous.c_str(), 0);
  return ::renameat(dir, file.c_str(), dir, previous.c_str()) == 0;
}

}  // namespace

bool rotate_log(const std::string& folder, std::string_view name, std::uint64_t limit) {
  const OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return false;
  return rotate_log_in(dir.fd, name, limit);
}

int open_rotated_log(const std::string& folder, std::string_view name, std::uint64_t limit) {
  const std::string file(name);
  const int opened = open_private_folder(folder);
  if (opened < 0) return -1;
  // Closed on every way out, an exception's too: a descriptor left open would keep the folder's
  // lock, and every later set-up, in this process or another, would wait for it for ever.
  const OwnedFd held(opened);
  const int dir = held.fd;
  // Processes starting together (a host scanning in parallel) each rotated: the second's removal
  // took the log the first had just set aside, and its rename the first's new one. Under the
  // folder's lock the check, the rotation and the open are one step, and the second finds the new
  // log small. Closing the folder lets the lock go.
  while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
  }
  rotate_log_in(dir, name, limit);
  // Without a reader a FIFO in the log's place would hold the open, and the host's loading thread
  // with it: it fails at once instead, and anything but a regular file of ours is refused.
  const int fd = ::openat(dir, file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool open_host_log() {
  // Once per process whatever becomes of it: a set-up that ran out of memory leaves the process
  // without a log, as one that failed does, and is not tried again.
  std::call_once(g_once, [] {
    try {
      set_up();
    } catch (...) {
    }
    // A process without a log writes no lines anywhere: the host area's would otherwise go on to the
    // standard error stream for the life of the process, past the filter and the size cap.
    if (g_log == nullptr) host::set_host_log_file([](LogLevel, std::string_view, std::string_view) {});
  });
  return g_log != nullptr;
}

bool log_enabled(LogLevel level, std::string_view target) {
  return g_log != nullptr && level != LogLevel::Off && level >= g_log->filter.level_for(target);
}

std::size_t log_time_stamp_chars(std::chrono::system_clock::time_point when, char (&buf)[kLogStampChars]) noexcept {
  // Whole seconds rounded down, so that a time before 1970 keeps its second and a fraction in 0..999999.
  // The calendar date by arithmetic: gmtime_r takes the C library's time-zone lock, which another thread
  // (or, in a forked child, a thread that is gone) may hold.
  const auto whole = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(whole);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{whole - day};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when - whole).count();
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06ldZ", static_cast<int>(date.year()),
                              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                              static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count()), static_cast<long>(micros));
  return n > 0 ? std::min(static_cast<std::size_t>(n), sizeof buf - 1) : 0;  // what the buffer holds
}

std::string log_time_stamp(std::chrono::system_clock::time_point when) {
  char stamp[kLogStampChars];
  return std::string(stamp, log_time_stamp_chars(when, stamp));
}

namespace {

// `text` with its control characters written as escapes (\n, \r, \t, \xNN): a line feed in a
// file's name or a host's text cannot end its record early or start a line that looks like another.
void append_escaped(std::string& line, std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[u >> 4];
      line += kHex[u & 15];
    }
  }
}

// One line as the file holds it: "<UTC time> <LEVEL> <target>: <message><fields>\n".
std::string format_line(LogLevel level, std::string_view target, std::string_view message, std::string_view fields) {
  char stamp[kLogStampChars];
  const std::size_t stamp_size = log_time_stamp_chars(std::chrono::system_clock::now(), stamp);
  std::string line;
  line.reserve(64 + target.size() + message.size() + fields.size());
  line.append(stamp, stamp_size).append(" ").append(level_name(level)).append(" ").append(target).append(": ");
  append_escaped(line, message);
  append_escaped(line, fields);
  line.append("\n");
  return line;
}

void write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

}  // namespace

void log_line(LogLevel level, std::string_view target, std::string_view message, std::string_view fields) {
  if (!log_enabled(level, target)) return;
  std::string line = format_line(level, target, message, fields);
  std::lock_guard lock(g_log->mutex);
  if (g_log->queue.size() >= kQueueLimit) return;
  g_log->queue.push_back(std::move(line));
  g_log->wake.notify_one();
}

void log_line_ending(LogLevel level, std::string_view target, std::string_view message,
                     std::string_view fields) noexcept {
  try {
    if (!log_enabled(level, target)) return;
    const std::string line = format_line(level, target, message, fields);
    // The lines still queued go first, in order, when the queue is free; never wait for it.
    std::unique_lock lock(g_log->mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      for (const std::string& queued : g_log->queue) write_all(g_log->fd, queued);
      g_log->queue.clear();
      if (!g_log->writing) g_log->drained.notify_all();  // a flush waiting for the queue is done
    }
    write_all(g_log->fd, line);
  } catch (...) {
    // Out of memory for the line: the process ends without it.
  }
}

void flush_host_log() {
  if (g_log == nullptr) return;
  std::unique_lock lock(g_log->mutex);
  g_log->drained.wait(lock, [] { return g_log->queue.empty() && !g_log->writing; });
}

}  // namespace vesk::plugin
