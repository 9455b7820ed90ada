/*
 * Turns a caught exception into one log line without letting a second failure escape.
 */
#include "host/log/boundary_guard.h"

#include <exception>

#include "host/log/host_log.h"

namespace vesk::host {

void log_boundary_panic(std::string_view label, std::string_view panic) noexcept {
  try {
    std::string fields = " what=";
    fields.append(label).append(" panic=").append(panic);
    host_log(LogLevel::Error, "zintra_plugin_host::editor", "panic caught at the host boundary" + fields);
  } catch (...) {
    // Out of memory while reporting: the entry still returns.
  }
}

std::string current_panic_text() noexcept {
  try {
    // Rethrows the current exception to learn its type; with none being handled, this ends the
    // process.
    throw;
  } catch (const std::exception& e) {
    // Building the string can throw too, which noexcept would turn into termination.
    try {
      return e.what();
    } catch (...) {
      return {};
    }
  } catch (...) {
    return {};
  }
}

}  // namespace vesk::host
