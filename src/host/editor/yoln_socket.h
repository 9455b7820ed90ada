#pragma once
// The process's local editor socket: a WebSocket server on 127.0.0.1 at a port the system
// chooses, admitting only connections that name the right host, come from an allowed page origin
// (or from no page) and carry the connection token. It runs on two worker threads of its own,
// routes every request to the "plugin" handler and pushes each instance's changes, meters,
// transport and scope to the pages. The process-wide socket starts once and is never stopped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::host {
class HostDocument;
namespace protocol {
class Router;
class Handler;
}
}  // namespace vesk::host

namespace vesk::host::editor {

class InstanceRegistry;

/// Limits and timings of one socket (the process's socket uses the defaults).
struct SocketOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  ///< 0: the system chooses
  std::chrono::milliseconds head_limit{5000};
  std::chrono::milliseconds idle_limit{75000};
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds write_limit{10000};
  std::chrono::milliseconds push_interval{33};
  std::size_t connection_cap = 16;
  std::size_t message_limit = 65536;
  std::size_t tcp_limit = 64;
  bool discovery_file = true;  ///< write the discovery file for local tools
  /// Further request handlers (tests, tools), registered with the socket's own before it serves.
  std::vector<std::shared_ptr<protocol::Handler>> handlers;
};

/// What became of the events offered to the pages, summed over every connection.
struct EventCounts {
  std::uint64_t queued = 0;  ///< put into a page's outgoing queue
  std::uint64_t lagged = 0;  ///< overwritten in the broadcast channel before the page took them
};

class YolnSocket {
 public:
  /// CT: the process's socket, started on first use; null when it cannot be started (after
  /// three failed starts no further attempt is made).
  static std::shared_ptr<YolnSocket> ensure();
  /// Any: the process's socket if it already runs, without starting it.
  static std::shared_ptr<YolnSocket> running();
  /// CT: starts a socket of its own (tests, tools); stopped when the last reference goes.
  static Result<std::shared_ptr<YolnSocket>> start(const SocketOptions& options);
  ~YolnSocket();
  YolnSocket(const YolnSocket&) = delete;
  YolnSocket& operator=(const YolnSocket&) = delete;

  /// Any: the bound port.
  std::uint16_t port() const noexcept;
  /// Any: the connection token.
  const std::string& token() const noexcept;
  /// Any: the allowed page origins.
  const std::vector<std::string>& origins() const noexcept;
  /// CT: "ws://127.0.0.1:{port}/zintra?token={token}".
  std::string url() const;
  /// Any: the event counts so far.
  EventCounts event_counts() const noexcept;
  /// Any: open WebSocket connections.
  std::size_t connections() const noexcept;
  /// Any: the router (its event channel reaches every page).
  const std::shared_ptr<protocol::Router>& router() const noexcept;
  /// Any: the registry of instances.
  InstanceRegistry& registry() noexcept;

  /// CT: enters an instance (replacing one of the same id) and makes its changes reach the pages.
  void instance_register(const std::shared_ptr<HostDocument>& doc);
  /// CT: removes an instance; logs either way.
  void instance_release(std::string_view instance_id);
  /// CT: the registered document of that id, or null.
  std::shared_ptr<HostDocument> instance_find(std::string_view instance_id) const;

  struct Impl;

 private:
  explicit YolnSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// CT: the process socket's port, starting it when needed; 0 when there is no socket. The
/// plug-in's exported port query answers with this.
std::uint16_t editor_socket_port() noexcept;

}  // namespace vesk::host::editor
