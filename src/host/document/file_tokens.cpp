#include "host/document/file_tokens.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/hashes.h"
#include "base/ids.h"
#include "base/unicode.h"

namespace vesk::host {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kNameBytes = 128;

Json file_entries(FileTokens& tokens, const std::vector<std::string>& paths, Json& out) {
  Json list = Json::array();
  const std::size_t n = std::min(paths.size(), FileTokens::kLimit);
  for (std::size_t i = 0; i < n; ++i)
    list.push_back(Json{{"name", token_display_name(paths[i])}, {"token", tokens.issue(paths[i])}});
  if (paths.size() > FileTokens::kLimit) out["more"] = paths.size() - FileTokens::kLimit;
  return list;
}

}  // namespace

std::string token_text() {
  std::array<std::uint8_t, 16> bytes{};
  if (random_bytes(bytes)) return "tk_" + hex_lower(bytes.data(), bytes.size());
  return "tk_" + ulid_text(new_ulid());
}

std::string path_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) append_utf8(out, next_char(path, pos));
  return out;
}

std::string token_display_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string name = path_text(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // The longest prefix of at most 128 bytes that ends between characters.
  std::size_t cut = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t next = pos;
    (void)next_char(name, next);
    if (next > kNameBytes) break;
    cut = pos = next;
  }
  return name.substr(0, cut);
}

std::string FileTokens::issue(std::string path) {
  std::string token = token_text();
  std::lock_guard lock(mu_);
  pairs_.emplace_back(token, std::move(path));
  while (pairs_.size() > kLimit) pairs_.pop_front();
  return token;
}

std::optional<std::string> FileTokens::lookup(std::string_view token) const {
  std::lock_guard lock(mu_);
  for (const auto& [t, path] : pairs_)
    if (t == token) return path;
  return std::nullopt;
}

Json token_issue(FileTokens& tokens, std::string_view instance, const std::vector<std::string>& paths, double x,
                 double y) {
  Json out = Json::object();
  out["instance"] = instance;
  out["tokens"] = file_entries(tokens, paths, out);
  out["x"] = x;
  out["y"] = y;
  return out;
}

Json token_pick_result(FileTokens& tokens, std::string_view instance, std::string_view request,
                       const std::optional<std::vector<std::string>>& paths) {
  Json out = Json::object();
  out["instance"] = instance;
  out["request"] = request;
  if (!paths || paths->empty()) {
    out["cancelled"] = true;
    return out;
  }
  out["tokens"] = file_entries(tokens, *paths, out);
  return out;
}

std::variant<Json, protocol::HostError> token_resolve(const FileTokens& tokens, std::string_view method,
                                                      const Json& params) {
  const bool takes_files =
      method == "tuning-set" || method == "material-import" || method == "preset-load" || method == "preset-save";
  if (!takes_files || !params.is_object() || !params.contains("token")) return params;
  const Json& token = params.at("token");
  if (!token.is_string()) return protocol::HostError::invalid("token: expected a string");
  const auto path = tokens.lookup(token.get_ref<const std::string&>());
  if (!path) return protocol::HostError::not_found("token: unknown or forgotten (pick or drop the file again)");
  Json out = params;
  out.erase("token");
  out["path"] = path_text(*path);
  return out;
}

}  // namespace vesk::host
