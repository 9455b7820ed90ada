#pragma once
// Load clients for the editor socket: many pages in one process on one thread, cheap enough that
// the socket, not the pages, is what a load run measures.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host::editor::load {

/// Where the pages connect and which instance they address.
struct PageTarget {
  std::uint16_t port = 0;
  std::string token;
  std::string instance;
};

/// Parameter sets answered one at a time on each connection.
struct LatencyFigures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::uint64_t errors = 0;  ///< replies without a result
};

/// CT: `connections` pages each send parameter sets one after the other for `seconds`.
LatencyFigures latency_run(const PageTarget& target, unsigned connections, double seconds);

/// What each page of a fan-out run read.
struct FanOutPage {
  std::uint64_t states = 0;   ///< "plugin.state" events read, one per revision (they may arrive out of revision order)
  std::uint64_t replies = 0;  ///< replies read
  bool connected = false;
};

/// CT: `pages` pages each send `rate` parameter sets per second for `seconds` and read everything
/// until each has read the state event of every set of every page (or `grace` seconds pass
/// after the sending ends).
std::vector<FanOutPage> fanout_run(const PageTarget& target, unsigned pages, unsigned rate, unsigned seconds,
                                   double grace = 10.0);

/// One page driven step by step from the test's thread.
class BlockingPage {
 public:
  /// CT: connects and upgrades; `receive_buffer` > 0 shrinks the page's socket buffer, so that a
  /// page that does not read is noticed soon.
  explicit BlockingPage(const PageTarget& target, int receive_buffer = 0);
  ~BlockingPage();
  /// Any: whether the upgrade succeeded.
  bool connected() const;
  /// CT: sends one text message; false on a failure.
  bool send(std::string_view text);
  /// CT: the next text message, waiting for it; empty when the connection ended.
  std::string read();
  /// Any: shuts the connection down both ways, so that a send or a read waiting on another thread fails.
  void shut();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::host::editor::load
