#pragma once
// File tokens: what an editor page holds instead of a path. A path that the user picked in a
// panel or dropped on the editor is stored in the instance's token table under a fresh random
// token; the page receives only tokens and display names, and a method that takes a file gets
// the path back from its token just before it runs. The newest 64 tokens are kept per instance.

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

class HostDocument;

/// One instance's tokens, oldest first.
class TokenTable {
 public:
  static constexpr std::size_t kLimit = 64;
  /// CT: stores the path under a fresh token (the oldest beyond 64 are forgotten); none when the
  /// system's random source fails.
  std::optional<std::string> push(std::string path);
  /// CT: the path of a token, compared with every stored token in constant time; none when unknown.
  std::optional<std::string> lookup(std::string_view token) const;
  /// CT: how many tokens are kept.
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<std::string, std::string>> ring_;
};

/// CT: "tk_" and 32 lower-case hex digits of 16 bytes from the system's random source; none when it fails.
std::optional<std::string> token_text_new();
/// CT: the path's last component as text, cut to at most 128 bytes at a character boundary.
std::string token_display_name(std::string_view path);
/// CT: the "plugin.drop" payload: tokens for the first 64 paths, the position, and "more".
nlohmann::json token_issue(HostDocument& doc, const std::vector<std::string>& paths, double x, double y);
/// CT: the "plugin.picked" payload: tokens for the picked paths, or "cancelled".
nlohmann::json token_pick_result(HostDocument& doc, std::string_view request,
                                 const std::optional<std::vector<std::string>>& paths);
/// Any: true for the methods whose params may name a file by token.
bool token_method(std::string_view method) noexcept;
/// CT: for the methods that take a file ("tuning-set", "material-import", "preset-load",
/// "preset-save"), the params with "token" replaced by the file's "path"; a "path" given by the
/// page itself is refused. Other methods' params come back unchanged.
std::variant<nlohmann::json, protocol::HostError> token_resolve(const TokenTable& table, std::string_view method,
                                                                const nlohmann::json& params);
/// CT: the same rule for one object of arguments (a document command's "args").
std::variant<nlohmann::json, protocol::HostError> token_resolve_args(const TokenTable& table, const nlohmann::json& args);

}  // namespace vesk::host
