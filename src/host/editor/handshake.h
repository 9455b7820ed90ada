#pragma once
// What the socket decides before a page is admitted: the connection token, the allowed page
// origins, the admission test of an upgrade request and the rate-limited log of refusals.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host::editor {

/// CT: two lower-case hexadecimal digits per byte, most significant nibble first.
std::string hex_text(std::span<const std::uint8_t> bytes);
/// Any: true for at least 16 bytes of ASCII letters, digits, '-' and '_'.
bool token_text_valid(std::string_view token) noexcept;
/// CT: the token from the environment's value when valid, else 64 hex digits of 32 random
/// bytes; none when the random source fails.
std::optional<std::string> token_choose(const char* env_value);
/// CT: the allowed origins: the editor's own scheme first, then the UI address's origin and the
/// extra origins. Extra origins that are neither loopback nor the editor's scheme are left out
/// unless `force` is set.
std::vector<std::string> origins_build(const char* ui_url, const char* allow_origins, bool force);
/// Any: true for an origin a page on this machine may have ("scheme://127.0.0.1[:port]",
/// "scheme://localhost[:port]", "scheme://[::1][:port]") or the editor's own scheme.
bool origin_is_local(std::string_view origin) noexcept;
/// Any: compares the two tokens in time independent of where they first differ.
bool token_equal(std::string_view given, std::string_view expected) noexcept;
/// CT: the decoded value of the query parameter `name` in a request target, or none.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

/// Why an upgrade is refused.
enum class Admission { Accepted, HostWrong, OriginWrong, TokenWrong };
/// CT: the admission test, in the order host, origin, token.
Admission handshake_check(std::string_view host_header, std::optional<std::string_view> origin_header,
                          std::optional<std::string_view> token, std::uint16_t port,
                          std::span<const std::string> origins, std::string_view expected_token);
/// Any: true when every byte is visible ASCII (0x21..0x7e).
bool visible_ascii(std::string_view text) noexcept;

/// Counts refusals per reason and warns at most once a minute per reason.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  /// CT: counts one refusal; writes the warning when one is due. Returns true when it wrote.
  bool note(std::string_view reason, std::string_view detail, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    Clock::time_point last;
    std::uint64_t count = 0;
  };
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vesk::host::editor
