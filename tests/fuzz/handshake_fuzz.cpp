// A WebSocket upgrade's admission with hostile header texts. The input's lines are the request
// target, the Host header, the Origin header (absent when there is no third line), the expected
// token, and the origin settings' texts. Admitted means the token given is the expected one and the
// Host header names this machine.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/editor/handshake.h"

namespace {
namespace handshake_fuzz {

using namespace vesk::host::editor;

void check(bool ok) {
  if (!ok) std::abort();
}

void run(std::string_view input) {
  std::vector<std::string> lines;
  while (!input.empty() && lines.size() < 6) {
    const std::size_t end = input.find('\n');
    lines.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  lines.resize(6);
  const std::string& target = lines[0];
  const std::string& host = lines[1];
  const std::optional<std::string_view> origin =
      lines[2].empty() ? std::nullopt : std::optional<std::string_view>(lines[2]);
  const std::string& expected = lines[3];

  const auto token = query_param(target, "token");
  (void)query_param(target, lines[4]);
  (void)token_text_valid(target);
  (void)token_text_valid(expected);
  (void)visible_ascii(host);
  if (origin) (void)origin_is_local(*origin);
  (void)token_choose(expected.c_str());
  for (const bool force : {false, true}) {
    const std::vector<std::string> origins = origins_build(lines[4].c_str(), lines[5].c_str(), force);
    // Only loopback origins and the editor's scheme are allowed unless forced.
    if (!force)
      for (const std::string& o : origins) check(origin_is_local(o));
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;
    const Admission a = handshake_check(host, origin, token_view, 4000, origins, expected);
    if (a == Admission::Accepted) {
      check(token && *token == expected);
      check(host.starts_with("127.0.0.1:") || host.starts_with("localhost:") || host.starts_with("[::1]:"));
    }
  }
}

}  // namespace handshake_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = vesk::fuzz::log_quiet();
  (void)quiet;
  vesk::fuzz::on_host_stack([&] { handshake_fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size)); });
  return 0;
}
