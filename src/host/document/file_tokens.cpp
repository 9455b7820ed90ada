#include "host/document/file_tokens.h"

#include <sys/random.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/hashes.h"
#include "base/unicode.h"
#include "host/document/host_document.h"

namespace vesk::host {
namespace {

using Json = nlohmann::json;
constexpr std::size_t kNameBytes = 128;

// The tokens of the first 64 paths; a path whose token could not be made counts with "more".
void add_tokens(HostDocument& doc, const std::vector<std::string>& paths, Json& payload) {
  Json tokens = Json::array();
  std::size_t more = paths.size() > TokenTable::kLimit ? paths.size() - TokenTable::kLimit : 0;
  for (std::size_t i = 0; i < paths.size() && i < TokenTable::kLimit; ++i) {
    const auto token = doc.file_tokens().push(paths[i]);
    if (!token) {
      ++more;
      continue;
    }
    tokens.push_back(Json{{"name", token_display_name(paths[i])}, {"token", *token}});
  }
  payload["tokens"] = std::move(tokens);
  if (more > 0) payload["more"] = more;
}

}  // namespace

std::optional<std::string> token_text_new() {
  std::uint8_t bytes[16];
  // getentropy (Linux and macOS) fills up to 256 bytes at once from the system's random source.
  if (::getentropy(bytes, sizeof bytes) != 0) return std::nullopt;
  return "tk_" + hex_lower(bytes, sizeof bytes);
}

std::optional<std::string> TokenTable::push(std::string path) {
  auto token = token_text_new();
  if (!token) return std::nullopt;
  std::lock_guard lock(mu_);
  ring_.emplace_back(*token, std::move(path));
  while (ring_.size() > kLimit) ring_.pop_front();
  return token;
}

std::optional<std::string> TokenTable::lookup(std::string_view token) const {
  std::lock_guard lock(mu_);
  // Every stored token is compared, so the time does not tell which one (or which prefix) matched.
  const std::pair<std::string, std::string>* found = nullptr;
  for (const auto& entry : ring_)
    if (bytes_equal_constant_time(entry.first, token) && found == nullptr) found = &entry;
  if (found == nullptr) return std::nullopt;
  return found->second;
}

std::size_t TokenTable::size() const {
  std::lock_guard lock(mu_);
  return ring_.size();
}

std::string token_display_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "/" || last == "." || last == "..") return {};
  std::string out;
  for (std::size_t pos = 0; pos < last.size();) {
    std::string one;
    append_utf8(one, next_char(last, pos));
    if (out.size() + one.size() > kNameBytes) break;
    out += one;
  }
  return out;
}

Json token_issue(HostDocument& doc, const std::vector<std::string>& paths, double x, double y) {
  Json payload{{"instance", doc.instance_id()}, {"x", x}, {"y", y}};
  add_tokens(doc, paths, payload);
  return payload;
}

Json token_pick_result(HostDocument& doc, std::string_view request, const std::optional<std::vector<std::string>>& paths) {
  Json payload{{"instance", doc.instance_id()}, {"request", std::string(request)}};
  if (!paths || paths->empty()) {
    payload["cancelled"] = true;
    return payload;
  }
  add_tokens(doc, *paths, payload);
  return payload;
}

bool token_method(std::string_view method) noexcept {
  return method == "tuning-set" || method == "material-import" || method == "preset-load" || method == "preset-save";
}

std::variant<Json, protocol::HostError> token_resolve_args(const TokenTable& table, const Json& args) {
  if (!args.is_object()) return args;
  // A page never names a file by its path: the only paths are those the user chose. With a token,
  // the token's path takes the place of any path the page gave.
  const auto it = args.find("token");
  if (it == args.end()) {
    if (args.contains("path")) return protocol::HostError::invalid("path: files are given by file token, never by path");
    return args;
  }
  if (!it->is_string()) return protocol::HostError::invalid("token: expected a string");
  const auto path = table.lookup(it->get<std::string>());
  if (!path) return protocol::HostError::not_found("token: unknown or forgotten (pick or drop the file again)");
  Json out = args;
  out.erase("token");
  std::string text;
  for (std::size_t pos = 0; pos < path->size();) append_utf8(text, next_char(*path, pos));
  out["path"] = std::move(text);
  return out;
}

std::variant<Json, protocol::HostError> token_resolve(const TokenTable& table, std::string_view method, const Json& params) {
  if (!token_method(method)) return params;
  return token_resolve_args(table, params);
}

}  // namespace vesk::host
