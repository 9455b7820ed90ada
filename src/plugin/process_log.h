#pragma once
// The process log: one file per user, rotated at set-up when large, capped per process, written by a
// background thread so that no caller waits for the disk. Set up once per process.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/log/host_log.h"

namespace vesk::plugin {

using host::LogLevel;

inline constexpr std::uint64_t kLogRotateBytes = 5242880;  // 5 MiB, checked at set-up
inline constexpr std::uint64_t kLogBudgetBytes = 8388608;  // 8 MiB of text per process
inline constexpr std::string_view kLogCapNotice =
    "\n[zintra-plugin: this process's log reached its size cap; later lines are dropped]\n";
inline constexpr std::string_view kDefaultLogFilter = "info,zintra_yoln=off";

/// CT: renames `folder`/`name` to `name`.1 (replacing it) when the file is larger than `limit`;
/// whether it did. Links are not followed.
bool rotate_log(const std::string& folder, std::string_view name, std::uint64_t limit);
/// CT: opens `folder`/`name` for appending (made private to the user when new), rotated first as
/// rotate_log does, under a lock on the folder that other processes take too; the descriptor, or -1
/// (also for anything but a regular file of this user's, a FIFO included, which never waits).
int open_rotated_log(const std::string& folder, std::string_view name, std::uint64_t limit);
/// CT: sets the log up once per process (later calls do nothing); whether a log is open.
bool open_host_log();
/// Any: whether lines of this level and target pass the filter.
bool log_enabled(LogLevel level, std::string_view target);
/// Room for a log_time_stamp_chars text, its NUL included.
inline constexpr std::size_t kLogStampChars = 40;
/// Any: writes the UTC time stamp a log line starts with, "YYYY-MM-DDTHH:MM:SS.ffffffZ" (microseconds),
/// into buf, NUL-terminated, by arithmetic alone (no allocation, and none of the C library's time-zone
/// lock); gives its length.
std::size_t log_time_stamp_chars(std::chrono::system_clock::time_point when, char (&buf)[kLogStampChars]) noexcept;
/// CT: the same as a text.
std::string log_time_stamp(std::chrono::system_clock::time_point when);
/// CT: queues one line ("fields" already formatted as " key=value ..."); never waits for the disk.
void log_line(LogLevel level, std::string_view target, std::string_view message, std::string_view fields = {});
/// Any: writes one line straight to the file, after the lines still queued when the queue is free, and
/// never waits: for a process that is ending (a panic hook), whose writer thread may be gone (a forked
/// child), stuck, or the failing thread itself. The size cap does not count it.
void log_line_ending(LogLevel level, std::string_view target, std::string_view message,
                     std::string_view fields = {}) noexcept;
/// CT: waits until every queued line is written (for tests and orderly shutdown).
void flush_host_log();

/// The filter from a directive text ("info,target=off"); none when it does not parse.
struct LogFilter {
  LogLevel default_level = LogLevel::Info;
  std::string targets;  // "target=level" pairs joined by ","
  /// Any: the level that applies to a target.
  LogLevel level_for(std::string_view target) const;
};
std::optional<LogFilter> parse_log_filter(std::string_view directives);

/// The capped writer over an open file descriptor: counts the budget, writes the notice once.
class CappedWriter {
 public:
  CappedWriter(int fd, std::uint64_t budget) noexcept : fd_(fd), budget_left_(budget) {}
  /// CT: writes all of `bytes` within the budget; false on a write error other than interruption.
  bool write(std::string_view bytes) noexcept;
  std::uint64_t budget_left() const noexcept { return budget_left_; }

 private:
  int fd_;
  std::uint64_t budget_left_;
  bool notice_written_ = false;
};

}  // namespace vesk::plugin
