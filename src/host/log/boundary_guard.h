#pragma once
// Where a host or the system calls into the library (a plug view's entry, an Audio Unit view hook, a
// file panel's job, a drop), a failure stops at the entry with one log line of one form: the entry's
// label and the failure's text.

#include <string>
#include <string_view>

namespace vesk::host {

/// CT: logs "panic caught at the host boundary" (target zintra_plugin_host::editor) with the fields
/// what (the entry's label) and panic (the failure's text, empty when it carried none).
void log_boundary_panic(std::string_view label, std::string_view panic) noexcept;

/// CT: the text of the exception being handled, empty when it is not a std::exception. Call it only
/// inside a catch block.
std::string current_panic_text() noexcept;

/// CT: runs body; a throw is logged under label (which formats and writes) and answered false.
template <class F>
bool run_at_boundary(std::string_view label, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    log_boundary_panic(label, current_panic_text());
    return false;
  }
}

}  // namespace vesk::host
