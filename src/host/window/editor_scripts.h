#pragma once
// The one script injected at the start of every editor page (the bootstrap, a newline, the guard)
// and the resize notice. Every inserted text is written as a JSON string literal with every
// non-ASCII and control character escaped, and the port as an integer, so no value can end a
// literal or the script early.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::host {

/// The values the bootstrap carries.
struct BootstrapValues {
  std::string instance;
  std::uint16_t port = 0;
  std::string token;
  std::string format;  ///< "vst3", "au" or "clap"
  std::string host;    ///< the host application's name
  std::string name;
  std::string product;
  std::string kind;  ///< "effect", "instrument" or "musiceffect"
};

/// CT: a JavaScript string literal for a text (quotes included); malformed UTF-8 is replaced.
std::string js_string_literal(std::string_view text);
/// CT: the bootstrap: the page's socket client and globals; does nothing on pages outside the
/// editor's own scheme, so a page navigated elsewhere never learns the token.
std::string bootstrap_script(const BootstrapValues& values);
/// CT: the guard with DEV set as given (no text selection, image drags or context menu outside
/// editable elements).
std::string guard_script(bool dev);
/// CT: bootstrap, a newline, guard (DEV off).
std::string editor_init_script(const BootstrapValues& values);
/// CT: the script telling the page its new size ("zintra-plugin-resize").
std::string resize_script(std::uint32_t width, std::uint32_t height);

}  // namespace vesk::host
