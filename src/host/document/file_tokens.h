#pragma once
// File tokens: a page never sees a file path. Each file the user picks in a panel or drops on the
// editor is stored in its instance's token table under a fresh random token, and the page receives
// only the token and a display name; a method the page sends with a token gets the path back before
// it runs. Tokens live in memory only, the newest 64 per instance.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/protocol/envelopes.h"

namespace vesk::host {

/// One instance's tokens, oldest first.
class FileTokens {
 public:
  static constexpr std::size_t kLimit = 64;

  /// CT: stores the path under a fresh token (the oldest pair goes past kLimit) and returns it.
  std::string issue(std::string path);
  /// CT: the path stored under exactly this token, if it is still kept.
  std::optional<std::string> lookup(std::string_view token) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<std::string, std::string>> pairs_;
};

/// CT: "tk_" and 32 lower-case hex digits of 16 random bytes; "tk_" and a ULID when the random
/// source fails.
std::string token_text();
/// CT: a path as a page may see text: malformed UTF-8 bytes become U+FFFD.
std::string path_text(std::string_view path);
/// CT: the last component of a path as text, cut to at most 128 bytes between characters; empty
/// when the path has none.
std::string token_display_name(std::string_view path);

/// CT: tokens for the first 64 paths: {"instance", "tokens": [{"name", "token"}...], "x", "y"}, and
/// "more" (the count past 64) when there were more. The payload of "plugin.drop".
nlohmann::json token_issue(FileTokens& tokens, std::string_view instance, const std::vector<std::string>& paths,
                           double x, double y);
/// CT: {"instance", "request", "tokens" (as above), "more"} for picked paths, or {"cancelled": true,
/// "instance", "request"} for none. The payload of "plugin.picked".
nlohmann::json token_pick_result(FileTokens& tokens, std::string_view instance, std::string_view request,
                                 const std::optional<std::vector<std::string>>& paths);
/// CT: for "tuning-set", "material-import", "preset-load" and "preset-save", a copy of the params with
/// "token" replaced by "path" (the file it stands for); other methods' params as they are. Failures:
/// "token: expected a string" (invalid), "token: unknown or forgotten (pick or drop the file again)"
/// (not-found).
std::variant<nlohmann::json, protocol::HostError> token_resolve(const FileTokens& tokens, std::string_view method,
                                                                const nlohmann::json& params);

}  // namespace vesk::host
