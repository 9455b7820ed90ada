#pragma once
// The traffic tap: a bounded ring of the most recent routed requests, each described by a
// one-line summary with sensitive values hidden. It starts switched off; nothing in the plug-in
// switches it on, so entries are built and dropped.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/protocol/router.h"

namespace vesk::host::editor {

/// CT: the text with the values of sensitive keys ("token=…", "Authorization: Bearer …")
/// replaced by "[redacted]", trimmed and cut to 4096 characters.
std::string tap_redact(std::string_view text);
/// CT: the entry of one phase ("pending", "done", "error") of a request.
nlohmann::json tap_record(std::string_view method, std::string_view phase,
                          std::optional<std::pair<std::int32_t, std::string>> outcome, std::optional<double> duration_ms);

class NetTap final : public protocol::TrafficTap {
 public:
  static constexpr std::size_t kCapacity = 500;
  NetTap(std::string kind, std::size_t capacity);

  /// CT: switches recording on or off.
  void set_enabled(bool on);
  /// CT: keeps the entry when on and an object; its id (the given one or a new ULID), or none.
  std::optional<std::string> push(nlohmann::json entry, std::optional<std::string> id = std::nullopt);
  /// CT: a copy of the ring, oldest first.
  std::deque<nlohmann::json> entries() const;
  /// CT: entries pushed out of the ring.
  std::uint64_t dropped() const;

  std::optional<std::string> pending(std::string_view method) override;
  void finished(std::string_view id, std::string_view method, std::string_view phase, std::optional<std::int32_t> code,
                std::string_view text, double duration_ms) override;

 private:
  std::string kind_;
  mutable std::mutex mu_;
  std::deque<nlohmann::json> ring_;
  std::size_t capacity_;
  std::uint64_t seq_ = 0;
  std::uint64_t dropped_ = 0;
  bool enabled_ = false;
};

}  // namespace vesk::host::editor
