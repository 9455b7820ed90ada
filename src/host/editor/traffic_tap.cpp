#include "host/editor/traffic_tap.h"

#include <chrono>
#include <vector>

#include "base/ids.h"
#include "base/unicode.h"

namespace vesk::host::editor {
namespace {

constexpr std::string_view kSensitive[] = {"authorization", "cookie", "token", "secret", "password", "apikey",
                                           "jwt", "session", "signature", "sig", "credential"};
constexpr std::string_view kSchemes[] = {"basic", "bearer", "digest", "token", "jwt"};
constexpr std::string_view kTrailing = "),;]}";

bool key_sensitive(const std::string& key) {
  for (const auto k : kSensitive) {
    if (key == k) return true;
    for (std::size_t pos = key.find(k, 1); pos != std::string::npos; pos = key.find(k, pos + 1)) {
      const char before = key[pos - 1];
      if (before == ' ' || before == '-' || before == '.' || before == '[' || before == ']' || before == '_') return true;
    }
  }
  return false;
}

std::string_view strip_trailing(std::string_view s, std::string_view* tail = nullptr) {
  std::size_t n = s.size();
  while (n > 0 && kTrailing.find(s[n - 1]) != std::string_view::npos) --n;
  if (tail) *tail = s.substr(n);
  return s.substr(0, n);
}

bool is_scheme(std::string_view s) {
  const std::string w = to_lower(strip_trailing(s));
  for (const auto k : kSchemes)
    if (w == k) return true;
  return false;
}

}  // namespace

std::string tap_redact(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto blank = text.find(' ', start);
    pieces.push_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  std::string out;
  bool hide_next = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ' ';
    const std::string_view piece = pieces[i];
    if (hide_next) {
      out += "[redacted]";
      hide_next = is_scheme(piece);
      continue;
    }
    auto sep = piece.find('=');
    if (sep == std::string_view::npos) sep = piece.find(':');
    if (sep == std::string_view::npos) {
      out += piece;
      continue;
    }
    // Lower-cased by Unicode rules: a key spelt with a Kelvin sign still reads as "token".
    const std::string key = to_lower(piece.substr(0, sep));
    if (!key_sensitive(key)) {
      out += piece;
      continue;
    }
    const std::string_view value = piece.substr(sep + 1);
    if (value.empty() && piece[sep] == ':') {
      out += piece;
      hide_next = true;
      continue;
    }
    std::string_view tail;
    const std::string_view bare = strip_trailing(value, &tail);
    out += piece.substr(0, sep + 1);
    out += " [redacted]";
    out += tail;
    hide_next = is_scheme(bare);
  }
  // Trim white space at both ends and keep at most 4096 characters (UTF-8 sequences kept whole).
  out = std::string(trim_white_space(out));
  std::size_t chars = 0, i = 0;
  for (; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xc0) != 0x80) {
      if (chars == 4096) break;
      ++chars;
    }
  }
  out.resize(i);
  return out;
}

nlohmann::json tap_record(std::string_view method, std::string_view phase,
                          std::optional<std::pair<std::int32_t, std::string>> outcome, std::optional<double> duration_ms) {
  std::string url = "yoln://";
  for (const char c : method) url += c == '.' ? '/' : c;
  url += '/';
  url += phase;
  std::string summary = std::string(method) + " \u2192 " + std::string(phase);
  if (outcome) summary += " " + std::to_string(outcome->first) + ": " + tap_redact(outcome->second);
  nlohmann::json entry = {{"kind", "yoln"},  {"origin", "yoln"},  {"method", method},
                          {"url", url},      {"phase", phase},    {"summary", tap_redact(summary)}};
  if (duration_ms) entry["durationMs"] = *duration_ms;
  return entry;
}

NetTap::NetTap(std::string kind, std::size_t capacity) : kind_(std::move(kind)), capacity_(capacity) {}

void NetTap::set_enabled(bool on) {
  std::lock_guard lock(mu_);
  enabled_ = on;
}

std::optional<std::string> NetTap::push(nlohmann::json entry, std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  if (!enabled_ || !entry.is_object()) return std::nullopt;
  ++seq_;
  const std::string entry_id = id ? *id : ulid_text(new_ulid());
  entry["id"] = entry_id;
  entry["seq"] = seq_;
  if (!entry.contains("ts")) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    entry["ts"] = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  ring_.push_back(std::move(entry));
  while (ring_.size() > capacity_) {
    ring_.pop_front();
    ++dropped_;
  }
  return entry_id;
}

std::deque<nlohmann::json> NetTap::entries() const {
  std::lock_guard lock(mu_);
  return ring_;
}

std::uint64_t NetTap::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

std::optional<std::string> NetTap::pending(std::string_view method) {
  {
    std::lock_guard lock(mu_);
    if (!enabled_) return std::nullopt;  // off: built and dropped costs nothing more
  }
  return push(tap_record(method, "pending", std::nullopt, std::nullopt));
}

void NetTap::finished(std::string_view id, std::string_view method, std::string_view phase,
                      std::optional<std::int32_t> code, std::string_view text, double duration_ms) {
  std::optional<std::pair<std::int32_t, std::string>> outcome;
  if (code) outcome.emplace(*code, std::string(text));
  // Under the pending entry's id, given back by the router: it holds even when that entry has
  // left the ring or other connections pushed in between.
  (void)push(tap_record(method, phase, std::move(outcome), duration_ms), std::string(id));
}

}  // namespace vesk::host::editor
