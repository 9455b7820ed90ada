/*
 * Decides whether a socket upgrade is admitted. token_choose and origins_build turn configuration
 * text into the expected token and a list of exact origin strings; query_param decodes a value
 * such as the token from the request target, and handshake_check compares the request with them.
 * Origins are matched as whole strings, so the form in which they enter the list matters. Only
 * RefusalLog keeps state, guarded by its mutex; the functions depend on their arguments and, for a
 * fresh token, on the random source.
 */
#include "host/editor/handshake.h"

#include <array>

#include "base/hashes.h"
#include "base/ids.h"
#include "base/unicode.h"
#include "host/log/host_log.h"

namespace vesk::host::editor {
namespace {

constexpr std::string_view kEditorOrigin = "dezizovazodi://ui";

// These characters need no escaping in a query, so a token made of them can be placed in a URL as
// it is and comes back from percent_decode unchanged.
bool url_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "a%2Bb+c" gives "a+b c" and "%2541" gives "%41", not "A". A '%' without
// two hexadecimal digits after it is kept as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

}  // namespace

std::string hex_text(std::span<const std::uint8_t> bytes) { return hex_lower(bytes.data(), bytes.size()); }

bool token_text_valid(std::string_view token) noexcept {
  if (token.size() < 16) return false;
  for (const char c : token)
    if (!url_safe(c)) return false;
  return true;
}

std::optional<std::string> token_choose(const char* env_value) {
  // An unset, short or badly formed value is not an error: it falls through to a random token,
  // without a message.
  if (env_value != nullptr && token_text_valid(env_value)) return std::string(env_value);
  std::array<std::uint8_t, 32> bytes{};
  if (!random_bytes(bytes)) return std::nullopt;
  return hex_text(bytes);
}

bool origin_is_local(std::string_view origin) noexcept {
  if (origin == kEditorOrigin) return true;
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view authority = origin.substr(sep + 3);
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  std::string_view host = authority;
  // A bracketed IPv6 host contains colons itself, so it is cut at ']' first: "[::1]:5173" gives
  // the host "[::1]" and leaves ":5173" for the port test below.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    authority = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (!authority.empty()) {
    if (authority[0] != ':' || authority.size() == 1) return false;
    for (const char c : authority.substr(1))
      if (c < '0' || c > '9') return false;
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::vector<std::string> origins_build(const char* ui_url, const char* allow_origins, bool force) {
  std::vector<std::string> out{std::string(kEditorOrigin)};
  const auto admit = [&](std::string origin) {
    // An origin that is not on this machine would let a remote page take the token and drive
    // every instance: only added when explicitly forced.
    if (force || origin_is_local(origin)) {
      out.push_back(std::move(origin));
    } else {
      host_log(LogLevel::Warn, "zintra_plugin_host::yoln",
               "an allowed origin that is not loopback is ignored (set ZINTRA_PLUGIN_ALLOW_REMOTE_ORIGINS=1 to force it)");
    }
  };
  // A variable whose text is no UTF-8 is left out whole.
  if (ui_url != nullptr && utf8_valid(ui_url)) {
    const std::string_view url(ui_url);
    const auto sep = url.find("://");
    if (sep != std::string_view::npos) {
      const std::string_view scheme = url.substr(0, sep);
      std::string_view rest = url.substr(sep + 3);
      rest = rest.substr(0, rest.find_first_of("/?#"));
      if (!scheme.empty() && !rest.empty()) admit(std::string(scheme) + "://" + std::string(rest));
    }
  }
  if (allow_origins != nullptr && utf8_valid(allow_origins)) {
    std::string_view all(allow_origins);
    while (true) {
      const auto comma = all.find(',');
      const std::string_view piece = trim_white_space(all.substr(0, comma));
      if (!piece.empty()) admit(std::string(piece));
      if (comma == std::string_view::npos) break;
      all.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool token_equal(std::string_view given, std::string_view expected) noexcept {
  return bytes_equal_constant_time(given, expected);
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string key = percent_decode(pair.substr(0, eq));
    // The first matching name wins. "?token" without '=' gives an empty string, which differs from
    // none, the answer when the name is absent.
    if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool visible_ascii(std::string_view text) noexcept {
  for (const char c : text)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

Admission handshake_check(std::string_view host_header, std::optional<std::string_view> origin_header,
                          std::optional<std::string_view> token, std::uint16_t port,
                          std::span<const std::string> origins, std::string_view expected_token) {
  const std::string port_text = std::to_string(port);
  const std::string_view host = visible_ascii(host_header) ? host_header : std::string_view{};
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) return Admission::HostWrong;
  // A request without an Origin header skips this test and is decided by the token.
  if (origin_header) {
    bool allowed = false;
    if (visible_ascii(*origin_header))
      for (const auto& o : origins) allowed = allowed || o == *origin_header;
    if (!allowed) return Admission::OriginWrong;
  }
  if (!token || !token_equal(*token, expected_token)) return Admission::TokenWrong;
  return Admission::Accepted;
}

bool RefusalLog::note(std::string_view reason, std::string_view detail, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(reason);
  // A new reason starts an hour back, so its first refusal is logged at once. With refusals at 0,
  // 10, 20, 30 and 70 seconds, the first logs a count of 1, the next three are only counted, and
  // the last logs 4.
  if (it == entries_.end()) it = entries_.emplace(std::string(reason), Entry{now - std::chrono::hours(1), 0}).first;
  Entry& e = it->second;
  ++e.count;
  if (now - e.last < std::chrono::seconds(60)) return false;
  std::string origin;
  for (const char c : detail) {
    // Dropping control bytes keeps the detail on one log line; they do not count towards the 64
    // bytes kept.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (origin.size() >= 64) break;
    origin += c;
  }
  host_log(LogLevel::Warn, "yoln_socket",
           "yoln socket: handshake refused reason=" + std::string(reason) + " origin=" + origin +
               " refused_since_last_log=" + std::to_string(e.count));
  e.last = now;
  e.count = 0;
  return true;
}

}  // namespace vesk::host::editor
