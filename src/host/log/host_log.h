#pragma once
// The host area's log lines: a level, a target and a message with its fields already written in.
// A sink may be installed (a test's collector, the editor window's pipe); without one, lines go to
// the process log once the plug-in has set it up, and before that warnings and errors go to the
// standard error stream and the rest is dropped.

#include <cstdint>
#include <functional>
#include <string_view>

namespace vesk::host {

/// Log levels of every log line of the library, lowest first; Off only in filters.
enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

using LogSinkFn = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

/// CT: installs the sink (an empty function restores the default).
void set_host_log_sink(LogSinkFn sink);
/// CT: installs the process log's writer, which takes the lines while no sink is installed (an
/// empty function leaves the standard error stream).
void set_host_log_file(LogSinkFn file);
/// CT: writes one line.
void host_log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace vesk::host
