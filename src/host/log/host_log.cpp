/*
 * Sends a log line to at most one place: the sink, else the file writer, else standard error. One
 * mutex covers both slots and the calls through them, so lines do not mix, and a sink or writer
 * must not call back into these functions, or it would deadlock.
 */
#include "host/log/host_log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace vesk::host {
namespace {

// Built on first use, so logging also works while other static objects are being initialised.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSinkFn& sink() {
  static LogSinkFn s;
  return s;
}

LogSinkFn& file() {
  static LogSinkFn f;
  return f;
}

}  // namespace

void set_host_log_sink(LogSinkFn s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void set_host_log_file(LogSinkFn f) {
  std::lock_guard lock(sink_mutex());
  file() = std::move(f);
}

void host_log(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(level, target, message);
    return;
  }
  if (file()) {
    file()(level, target, message);
    return;
  }
  if (level < LogLevel::Warn) return;
  const std::string line = std::string(level == LogLevel::Warn ? "WARN " : "ERROR ") + std::string(target) + ": " +
                           std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace vesk::host
