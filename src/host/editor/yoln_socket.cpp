// The socket's runtime: two worker threads, the acceptor, the HTTP phase with its admission test,
// every WebSocket connection with its writer, fan-out and pinger, and the 33 ms push pass.
#include "host/editor/yoln_socket.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json_writer.h"
#include "base/thread_name.h"
#include "host/document/host_document.h"
#include "host/files/user_folders.h"
#include "host/document/plugin_state.h"
#include "host/log/host_log.h"
#include "host/editor/coalescing_stream.h"
#include "host/editor/connection_holds.h"
#include "host/editor/discovery_file.h"
#include "host/editor/handshake.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/push_events.h"
#include "host/editor/state_half_methods.h"
#include "host/editor/state_pushes.h"
#include "host/editor/stream_table.h"
#include "host/editor/traffic_tap.h"
#include "host/protocol/router.h"

namespace vesk::host::editor {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::string_view kLog = "zintra_plugin_host::yoln";
// A request head's limit: 16 KiB, and room besides for the target's token, since a valid token from
// the environment may be long. The room is fixed, so that the limit tells nothing of the token.
constexpr std::size_t kTokenRoom = 64 * 1024;
constexpr std::size_t kHeadLimit = 16 * 1024 + kTokenRoom;
// The two workers' name, cut to the 15 characters a Linux thread name can hold.
constexpr const char* kThreadName = "zintra-plugin-yoln";

struct Shared {
  SocketOptions opt;
  std::string token;
  std::vector<std::string> origins;
  std::uint16_t port = 0;
  std::shared_ptr<protocol::Router> router;
  std::shared_ptr<InstanceRegistry> registry;
  std::shared_ptr<std::atomic<std::size_t>> open;  // open WebSocket connections
  std::atomic<std::size_t> tcp_in_use{0};
  RefusalLog refusals;
  std::atomic<std::uint64_t> events_queued{0}, events_lagged{0};

};

// One of the TCP permits of the HTTP phase, given back when that phase ends.
class Permit {
 public:
  explicit Permit(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Permit(Permit&& o) noexcept : s_(std::move(o.s_)) {}
  Permit& operator=(Permit&&) = delete;
  ~Permit() {
    if (s_) s_->tcp_in_use.fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  std::shared_ptr<Shared> s_;
};

// A counted WebSocket connection, given back once.
class Slot {
 public:
  explicit Slot(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Slot(Slot&& o) noexcept : s_(std::move(o.s_)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { release(); }
  void release() {
    if (s_) s_->open->fetch_sub(1, std::memory_order_acq_rel);
    s_.reset();
  }

 private:
  std::shared_ptr<Shared> s_;
};

// ---- one WebSocket connection ----------------------------------------------------------------

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, std::shared_ptr<Shared> shared, Slot slot)
      : ws_(std::move(socket)),
        strand_(ws_.get_executor()),
        shared_(std::move(shared)),
        slot_(std::move(slot)),
        idle_(strand_),
        ping_(strand_),
        write_timer_(strand_),
        drain_timer_(strand_) {}

  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    ws_.read_message_max(shared_->opt.message_limit);
    ws_.auto_fragment(false);
    websocket::stream_base::timeout t{};
    t.handshake_timeout = shared_->opt.head_limit;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    // Subscribed before the upgrade is answered: a page that has its 101 may act at once (or another
    // page may), and every event from then on must reach it. What comes before the handshake ends
    // waits in the channel for the first fan-out.
    rx_ = shared_->router->subscribe();
    ws_.async_accept(req_, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

 private:
  struct Out {
    bool ping = false;
    std::string text;                           // a reply
    std::shared_ptr<const std::string> shared;  // an event's text, shared by every page
    const std::string& body() const { return shared ? *shared : text; }
  };

  void on_accept(beast::error_code ec) {
    if (ec) return;  // the slot goes back when this session goes
    req_ = {};
    std::weak_ptr<WsSession> weak = weak_from_this();
    ws_.control_callback([weak](websocket::frame_type, beast::string_view) {
      if (auto self = weak.lock()) self->arm_idle();
    });
    // Runs under the channel's lock: only schedules the fan-out, and never holds the session
    // itself, so the session can never be destroyed (and its receiver unhooked) from here.
    rx_->set_notify([weak, posted = fanout_posted_, strand = strand_] {
      if (posted->exchange(true)) return;
      net::post(strand, [weak] {
        if (auto self = weak.lock()) self->fanout();
      });
    });
    fanout();  // the events published while the handshake was answered
    arm_ping();
    do_read();
  }

  // Each arming is numbered: an expiry already queued when a frame came (its handler ran past the
  // limit) belongs to an older arming and closes nothing; a handler's time is no silence.
  void arm_idle() {
    if (ended_) return;
    const std::uint64_t arming = ++idle_armings_;
    idle_.expires_after(shared_->opt.idle_limit);
    idle_.async_wait([self = shared_from_this(), arming](beast::error_code ec) {
      if (!ec && arming == self->idle_armings_) self->close_now();
    });
  }

  void arm_ping() {
    ping_.expires_after(shared_->opt.ping_interval);
    ping_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_ || self->writer_dead_) return;  // a dead writer's session is ending
      if (self->out_.size() < kQueueCap) {
        self->out_.push_back({true, {}, nullptr});
        self->kick_write();
      }
      self->arm_ping();
    });
  }

  void do_read() {
    arm_idle();
    ws_.async_read(rbuf_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    ++idle_armings_;  // a frame came: the silence the idle limit counts is over
    if (ec) return end_reading();
    if (!ws_.got_text()) {
      rbuf_.consume(rbuf_.size());
      return do_read();
    }
    std::string text = beast::buffers_to_string(rbuf_.data());
    rbuf_.consume(rbuf_.size());
    bool go_on = false;
    try {
      go_on = handle_text(text);
    } catch (const std::exception&) {
      go_on = false;
    }
    if (!go_on) return end_reading();
    if (out_.size() >= kQueueCap) {
      read_paused_ = true;  // the reply waits for room: read on once the writer catches up
      idle_.cancel();
      return;
    }
    do_read();
  }

  // Handles one text frame; false to leave the read loop.
  bool handle_text(const std::string& text) {
    auto cmd = protocol::command_read(text);
    if (!cmd) {
      ++bad_frames_;
      shared_->refusals.note("unparseable frame", {});
      return bad_frames_ < kBadFrameLimit;
    }
    if (!protocol::command_check(*cmd)) {
      ++bad_frames_;
      shared_->refusals.note("malformed command", {});
      if (bad_frames_ >= kBadFrameLimit) return false;
      if (cmd->id.size() <= 64) {
        // The check's own text, not a handler's "invalid params: ...".
        std::string out = "{\"id\":";
        append_json_string(out, cmd->id);
        out += ",\"error\":{\"code\":-32602,\"message\":\"invalid command\"}}";
        return queue_reply(std::move(out));
      }
      return true;
    }
    bad_frames_ = 0;
    const auto intent = connection_holds(*cmd);
    protocol::ZintraReply reply;
    reply.id = cmd->id;  // kept for the reply should the route itself fail
    try {
      reply = shared_->router->route(std::move(*cmd));
    } catch (const std::exception&) {
      reply.outcome = protocol::RouterError::yoln("the request failed inside the plug-in");
    }
    if (intent) {
      // The methods that take holds answer with a value; a result written as text is a success.
      const auto* result = std::get_if<nlohmann::json>(&reply.outcome);
      const bool success = !std::holds_alternative<protocol::RouterError>(reply.outcome);
      auto registry = shared_->registry;
      holds_.apply(*intent, success, result,
                   [registry](const std::vector<Hold>& h) { hold_release(*registry, h); });
    }
    std::string out;
    protocol::reply_to_json(reply, out);
    return queue_reply(std::move(out));
  }

  bool queue_reply(std::string text) {
    if (writer_dead_) return false;
    out_.push_back({false, std::move(text), nullptr});
    kick_write();
    return true;
  }

  // Moves events from the channel into the page's queue while it has room. While the queue is
  // full the events wait in the channel, which keeps the newest ones for every page anyway: a
  // worker that was not scheduled for a moment costs a reading page nothing, and a page that
  // stays behind skips what the channel no longer holds.
  void fanout() {
    fanout_posted_->store(false);
    fanout_waiting_ = false;
    if (!rx_ || ended_ || writer_dead_) return;
    std::shared_ptr<const std::string> text;
    while (true) {
      if (out_.size() >= kQueueCap) {
        fanout_waiting_ = true;
        break;
      }
      std::uint64_t missed = 0;
      const auto status = rx_->try_recv_text(text, &missed);
      if (status == protocol::EventChannel::Receiver::Status::Empty) break;
      if (status == protocol::EventChannel::Receiver::Status::Lagged) {
        shared_->events_lagged.fetch_add(missed, std::memory_order_relaxed);
        continue;
      }
      shared_->events_queued.fetch_add(1, std::memory_order_relaxed);
      out_.push_back({false, {}, std::move(text)});
    }
    kick_write();
  }

  void kick_write() {
    if (writing_ || out_.empty() || writer_dead_) return;
    writing_ = true;
    send_started_ = std::chrono::steady_clock::now();
    arm_write_watch(send_started_ + shared_->opt.write_limit);
    Out& m = out_.front();
    if (m.ping) {
      ws_.async_ping({}, [self = shared_from_this()](beast::error_code ec) { self->on_write(ec); });
    } else {
      ws_.text(true);
      ws_.async_write(net::buffer(m.body()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }
  }

  // One watch for every send: it is armed once and looks again when it fires, rather than being
  // set and cancelled for each of the thousands of messages a busy page is sent per second.
  void arm_write_watch(std::chrono::steady_clock::time_point when) {
    if (watch_armed_) return;
    watch_armed_ = true;
    write_timer_.expires_at(when);
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->watch_armed_ = false;
      if (ec || self->finished_ || !self->writing_) return;
      const auto deadline = self->send_started_ + self->shared_->opt.write_limit;
      if (std::chrono::steady_clock::now() < deadline) return self->arm_write_watch(deadline);
      self->writer_dead_ = true;  // a send that takes too long ends the writer and the connection
      self->close_now();
    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      writer_dead_ = true;
      out_.clear();
      close_now();
      if (ended_) return finish();
      // A read that waits fails on the close and ends the session; a paused one never would, and
      // the session would keep its slot and its holds for good.
      if (read_paused_) {
        read_paused_ = false;
        end_reading();
      }
      return;
    }
    out_.pop_front();
    if (read_paused_ && out_.size() < kQueueCap && !ended_) {
      read_paused_ = false;
      do_read();
    }
    if (fanout_waiting_ && out_.size() < kQueueCap) fanout();
    if (ended_ && out_.empty()) return finish_when_sent();
    kick_write();
  }

  void end_reading() {
    if (ended_) return;
    ended_ = true;
    rx_.reset();
    ping_.cancel();
    idle_.cancel();
    if (writer_dead_) return finish();
    // Give the writer a moment to send what is queued, gathered bytes included.
    drain_timer_.expires_after(kDrainLimit);
    drain_timer_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (e) return;
      self->close_now();
      self->finish();
    });
    if (!writing_ && out_.empty()) finish_when_sent();
  }

  void finish_when_sent() {
    ws_.next_layer().after_sent([self = shared_from_this()](tcp::socket&) { self->finish(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    drain_timer_.cancel();
    write_timer_.cancel();
    close_now();
    if (holds_.size() != 0) {
      try {
        hold_release(*shared_->registry, holds_.take_all());
      } catch (const std::exception&) {
      }
    }
    slot_.release();
  }

  void close_now() {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  static constexpr std::size_t kQueueCap = 256;
  static constexpr unsigned kBadFrameLimit = 10;
  static constexpr std::chrono::seconds kDrainLimit{2};

  websocket::stream<CoalescingStream> ws_;
  net::any_io_executor strand_;
  std::shared_ptr<Shared> shared_;
  Slot slot_;
  http::request<http::string_body> req_;
  beast::flat_buffer rbuf_;
  std::deque<Out> out_;
  std::unique_ptr<protocol::EventChannel::Receiver> rx_;
  std::shared_ptr<std::atomic<bool>> fanout_posted_ = std::make_shared<std::atomic<bool>>(false);
  net::steady_timer idle_, ping_, write_timer_, drain_timer_;
  HoldSet holds_;
  unsigned bad_frames_ = 0;
  std::chrono::steady_clock::time_point send_started_{};
  bool watch_armed_ = false;
  bool fanout_waiting_ = false;  // events wait in the channel for room in the queue
  bool writing_ = false, writer_dead_ = false, read_paused_ = false, ended_ = false, finished_ = false;
  std::uint64_t idle_armings_ = 0;
};

// ---- the HTTP phase ------------------------------------------------------------------------

// A WebSocket key is 16 bytes in base64: 22 characters of its alphabet and "==".
bool ws_key_well_formed(std::string_view key) noexcept {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (const char c : key.substr(0, 22))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return false;
  return true;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<Shared> shared, Permit permit)
      : stream_(std::move(socket)), shared_(std::move(shared)), permit_(std::move(permit)) {
    // Replies are small and answered at once: do not hold them back waiting for more to send.
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(4096);
    stream_.expires_after(shared_->opt.head_limit);
    http::async_read(stream_, buf_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return close();  // a slow, broken or silent head: dropped without an answer
    http::request<http::string_body> req = parser_->release();
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/zintra") return respond(req, http::status::not_found, "not found");
    if (req.method() != http::verb::get) return respond(req, http::status::method_not_allowed, "method not allowed");
    if (!websocket::is_upgrade(req)) return respond(req, http::status::upgrade_required, "expected a WebSocket upgrade");
    // The rest of the WebSocket layer's own checks, before ours: a request it would refuse is no
    // admission to count or log.
    if (req[http::field::sec_websocket_version] != "13")
      return respond(req, http::status::upgrade_required, "expected WebSocket version 13", true);
    const auto key = req[http::field::sec_websocket_key];
    if (!ws_key_well_formed(std::string_view(key.data(), key.size())))
      return respond(req, http::status::bad_request, "expected a WebSocket key");
    // The request target carries the token: it is never logged.
    const auto token = query_param(target, "token");
    const auto host_it = req.find(http::field::host);
    const std::string_view host = host_it == req.end() ? std::string_view{} : std::string_view(host_it->value().data(), host_it->value().size());
    const auto origin_it = req.find(http::field::origin);
    std::optional<std::string_view> origin;
    if (origin_it != req.end()) origin = std::string_view(origin_it->value().data(), origin_it->value().size());
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;
    const Admission admission =
        handshake_check(host, origin, token_view, shared_->port, shared_->origins, shared_->token);
    if (admission != Admission::Accepted) {
      const char* reason = admission == Admission::HostWrong ? "host header"
                           : admission == Admission::OriginWrong ? "origin"
                                                                 : "token";
      const std::string shown = origin && visible_ascii(*origin) ? std::string(*origin) : "(none)";
      shared_->refusals.note(reason, shown);
      return respond(req, http::status::forbidden, "forbidden");
    }
    if (shared_->open->fetch_add(1, std::memory_order_acq_rel) + 1 > shared_->opt.connection_cap) {
      shared_->open->fetch_sub(1, std::memory_order_acq_rel);
      shared_->refusals.note("too many connections", {});
      return respond(req, http::status::service_unavailable, "too many connections");
    }
    Slot slot(shared_);
    stream_.expires_never();
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), shared_, std::move(slot));
    ws->start(std::move(req));
  }

  void respond(const http::request<http::string_body>& req, http::status status, std::string_view body,
               bool name_version = false) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    if (name_version) res->set(http::field::sec_websocket_version, "13");  // the version this server speaks
    // Every refusal ends the connection: nothing more is read from a refused client.
    res->keep_alive(false);
    // An answer to HEAD names the length of its body and sends none.
    if (req.method() == http::verb::head) {
      res->content_length(body.size());
    } else {
      res->body() = std::string(body);
      res->prepare_payload();
    }
    stream_.expires_after(shared_->opt.write_limit);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, std::size_t) { self->close(); });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Shared> shared_;
  Permit permit_;
};

// ---- the acceptor and the push pass ----------------------------------------------------------

// The listener and the pages' connections belong to this process alone: a program the host starts
// must not keep the port listening, or a page's connection open, after the host has gone. Where the
// system can, a descriptor is close-on-exec from its creation (no window for a host thread's fork);
// elsewhere it is marked at once, and kept from raising SIGPIPE as the socket library's own are.
#if defined(__linux__)
int owned_stream_socket(int family) noexcept { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }
int owned_accept(int listener) noexcept { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
#else
int owned_descriptor(int fd) noexcept {
  if (fd >= 0) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  }
  return fd;
}
int owned_stream_socket(int family) noexcept { return owned_descriptor(::socket(family, SOCK_STREAM, IPPROTO_TCP)); }
int owned_accept(int listener) noexcept { return owned_descriptor(::accept(listener, nullptr, nullptr)); }
#endif

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, tcp::acceptor acceptor, tcp protocol, std::shared_ptr<Shared> shared)
      : ioc_(ioc), acceptor_(std::move(acceptor)), protocol_(protocol), shared_(std::move(shared)),
        pause_(acceptor_.get_executor()) {}

  void run() { do_accept(); }
  void stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor_.close(ec);
      self->pause_.cancel();
    });
  }

 private:
  // The socket library's accept makes descriptors programs the host starts inherit: the listener
  // waits for a connection, and it is taken here.
  void do_accept() {
    acceptor_.async_wait(tcp::acceptor::wait_read, beast::bind_front_handler(&Listener::on_ready, shared_from_this()));
  }

  void on_ready(beast::error_code ec) {
    if (!acceptor_.is_open()) return;
    tcp::socket socket(net::make_strand(ioc_));
    if (!ec) {
      const int fd = owned_accept(acceptor_.native_handle());
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) {
        do_accept();  // the connection went before it was taken
        return;
      }
      if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
      } else {
        socket.assign(protocol_, fd, ec);
        if (ec) ::close(fd);
      }
    }
    on_accept(ec, std::move(socket));
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open()) return;
    if (ec) {
      shared_->refusals.note("accept failed", ec.message());
      pause_.expires_after(std::chrono::milliseconds(50));
      pause_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->do_accept();
      });
      return;
    }
    if (shared_->tcp_in_use.fetch_add(1, std::memory_order_acq_rel) >= shared_->opt.tcp_limit) {
      shared_->tcp_in_use.fetch_sub(1, std::memory_order_acq_rel);
      shared_->refusals.note("too many tcp connections", {});
      beast::error_code e;
      socket.close(e);
    } else {
      std::make_shared<HttpSession>(std::move(socket), shared_, Permit(shared_))->run();
    }
    do_accept();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  tcp protocol_;
  std::shared_ptr<Shared> shared_;
  net::steady_timer pause_;
};

class PushTimer : public std::enable_shared_from_this<PushTimer> {
 public:
  PushTimer(net::io_context& ioc, std::shared_ptr<Shared> shared) : timer_(net::make_strand(ioc)), shared_(std::move(shared)) {}
  void run() { pass(); }
  void stop() {
    net::post(timer_.get_executor(), [self = shared_from_this()] {
      self->stopped_ = true;
      self->timer_.cancel();
    });
  }

 private:
  void pass() {
    if (stopped_) return;
    try {
      push_pass(*shared_->registry, *shared_->router);
    } catch (const std::exception&) {
    }
    // On a fixed schedule from the first pass, so the passes' own time does not stretch the period;
    // a pass longer than a period starts the schedule again rather than running a burst to catch up.
    const auto now = std::chrono::steady_clock::now();
    next_ = scheduled_ ? next_ + shared_->opt.push_interval : now + shared_->opt.push_interval;
    scheduled_ = true;
    if (next_ < now) next_ = now + shared_->opt.push_interval;
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->pass();
    });
  }
  std::chrono::steady_clock::time_point next_{};
  bool scheduled_ = false;

  net::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  bool stopped_ = false;
};

std::string origins_text(const std::vector<std::string>& origins) {
  std::string out = "[";
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (i) out += ", ";
    out += '"' + origins[i] + '"';
  }
  return out + "]";
}

using Strand = net::strand<net::io_context::executor_type>;

}  // namespace

struct YolnSocket::Impl {
  std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(2);
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Listener> listener;
  std::shared_ptr<PushTimer> push;
  std::shared_ptr<Strand> tasks = std::make_shared<Strand>(net::make_strand(*ioc));

  ~Impl() {
    if (listener) listener->stop();
    if (push) push->stop();
    work.reset();
    ioc->stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

YolnSocket::YolnSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
YolnSocket::~YolnSocket() = default;

Result<std::shared_ptr<YolnSocket>> YolnSocket::start(const SocketOptions& options) {
  // Before anything can fail: the methods stay registered whatever becomes of this start.
  state_half_methods_register_all();
  // The runtime's socket I/O and timers come with its first socket object, and their descriptors (the
  // poller, its wake-up and its timer) may be refused to a process at its descriptor limit: that is
  // this step's failure, with the system's reason.
  std::unique_ptr<Impl> impl;
  std::optional<tcp::acceptor> made;
  try {
    impl = std::make_unique<Impl>();
    // On a strand of its own: its accepts, the pause after a failed one and the close at stop run on
    // the two workers, never at once.
    made.emplace(net::make_strand(*impl->ioc));
  } catch (const std::exception& e) {
    return fail(std::string("the runtime for the Yoln socket could not be built: ") + e.what());
  }
  tcp::acceptor acceptor = std::move(*made);
  auto shared = std::make_shared<Shared>();
  shared->opt = options;
  const std::string where = options.host + ":" + std::to_string(options.port);
  beast::error_code ec;
  const auto address = net::ip::make_address(options.host, ec);
  if (ec) return fail("bind the Yoln socket on " + where + ": " + ec.message());
  const tcp::endpoint endpoint(address, options.port);
  if (const int fd = owned_stream_socket(endpoint.protocol().family()); fd < 0) {
    ec.assign(errno, boost::system::system_category());
  } else {
    acceptor.assign(endpoint.protocol(), fd, ec);
    if (ec) ::close(fd);
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("bind the Yoln socket on " + where + ": " + ec.message());
  acceptor.non_blocking(true, ec);
  if (ec) return fail("non-blocking Yoln listener: " + ec.message());
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return fail("Yoln listener address: " + ec.message());
  shared->port = local.port();

  auto token = token_choose(std::getenv("ZINTRA_PLUGIN_YOLN_TOKEN"));
  if (!token) return fail("the system random generator is not available");
  shared->token = std::move(*token);
  const char* force = std::getenv("ZINTRA_PLUGIN_ALLOW_REMOTE_ORIGINS");
  shared->origins = origins_build(std::getenv("ZINTRA_PLUGIN_UI_URL"), std::getenv("ZINTRA_PLUGIN_ALLOW_ORIGINS"),
                                  force != nullptr && std::string_view(force) == "1");

  shared->registry = std::make_shared<InstanceRegistry>();
  shared->router = std::make_shared<protocol::Router>(std::make_shared<NetTap>("yoln", NetTap::kCapacity));
  shared->open = std::make_shared<std::atomic<std::size_t>>(0);
  shared->router->register_handler(std::make_shared<PluginHandler>(shared->registry, shared->open, shared->port));
  for (const auto& handler : options.handlers) shared->router->register_handler(handler);

  impl->shared = shared;
  impl->listener = std::make_shared<Listener>(*impl->ioc, std::move(acceptor), endpoint.protocol(), shared);
  impl->push = std::make_shared<PushTimer>(*impl->ioc, shared);
  impl->listener->run();
  impl->push->run();
  impl->work.emplace(impl->ioc->get_executor());
  try {
    for (int i = 0; i < 2; ++i) {
      impl->threads.emplace_back([ioc = impl->ioc.get()] {
        name_this_thread(kThreadName);
        while (true) {
          try {
            ioc->run();
            return;
          } catch (const std::exception&) {
            // A handler that threw must not take the worker down with it.
          }
        }
      });
    }
  } catch (const std::exception& e) {
    return fail(std::string("the runtime for the Yoln socket could not be built: ") + e.what());
  }

  if (options.discovery_file) {
    if (const auto folder = files::logs_folder()) (void)discovery_write(*folder, shared->origins, shared->port, shared->token);
  }
  if (shared->token.size() > kTokenRoom)
    host_log(LogLevel::Warn, kLog,
             "the token from ZINTRA_PLUGIN_YOLN_TOKEN is longer than a request may carry (" +
                 std::to_string(kTokenRoom) + " bytes): no page can connect");
  host_log(LogLevel::Info, kLog,
           "zintra-plugin Yoln socket listening on ws://127.0.0.1:" + std::to_string(shared->port) +
               "/zintra (token required; origins " + origins_text(shared->origins) + ") port=" +
               std::to_string(shared->port));
  return std::shared_ptr<YolnSocket>(new YolnSocket(std::move(impl)));
}

namespace {

std::mutex g_start_mu;
std::atomic<bool> g_set{false};
std::shared_ptr<YolnSocket>* g_socket = nullptr;  // never freed: the socket lives for the process
unsigned g_failures = 0;

}  // namespace

std::shared_ptr<YolnSocket> YolnSocket::running() {
  if (g_set.load(std::memory_order_acquire)) return *g_socket;
  return nullptr;
}

std::shared_ptr<YolnSocket> YolnSocket::ensure() {
  if (g_set.load(std::memory_order_acquire)) return *g_socket;
  std::lock_guard lock(g_start_mu);
  if (g_set.load(std::memory_order_acquire)) return *g_socket;
  if (g_failures >= 3) return nullptr;
  std::string error;
  try {
    auto started = start(SocketOptions{});
    if (started) {
      g_socket = new std::shared_ptr<YolnSocket>(std::move(*started));
      g_set.store(true, std::memory_order_release);
      return *g_socket;
    }
    error = started.error();
  } catch (const std::exception&) {
    error = "starting the Yoln runtime panicked";
  }
  ++g_failures;
  host_log(LogLevel::Error, kLog,
           "the plug-in's Yoln socket could not be started; there will be no editor error=" + error +
               " attempt=" + std::to_string(g_failures));
  return nullptr;
}

std::uint16_t editor_socket_port() noexcept {
  try {
    const auto socket = YolnSocket::ensure();
    return socket ? socket->port() : 0;
  } catch (...) {
    return 0;
  }
}

std::uint16_t YolnSocket::port() const noexcept { return impl_->shared->port; }
const std::string& YolnSocket::token() const noexcept { return impl_->shared->token; }
const std::vector<std::string>& YolnSocket::origins() const noexcept { return impl_->shared->origins; }
std::string YolnSocket::url() const {
  return "ws://127.0.0.1:" + std::to_string(port()) + "/zintra?token=" + token();
}
EventCounts YolnSocket::event_counts() const noexcept {
  const Shared& s = *impl_->shared;
  return {s.events_queued.load(std::memory_order_relaxed), s.events_lagged.load(std::memory_order_relaxed)};
}
std::size_t YolnSocket::connections() const noexcept { return impl_->shared->open->load(std::memory_order_acquire); }
const std::shared_ptr<protocol::Router>& YolnSocket::router() const noexcept { return impl_->shared->router; }
InstanceRegistry& YolnSocket::registry() noexcept { return *impl_->shared->registry; }

void YolnSocket::instance_register(const std::shared_ptr<HostDocument>& doc) {
  doc->set_yoln_port(port());
  auto link = std::make_shared<InstanceLink>();
  link->router = impl_->shared->router;
  // A task handed over after the socket has gone is dropped.
  // One strand for every instance's tasks: the runtime's two threads would otherwise run two tasks
  // handed over back to back in either order.
  // Both held weakly: a strand must go before its runtime, and a link may outlive the socket.
  link->spawn = [ioc = std::weak_ptr<net::io_context>(impl_->ioc),
                 tasks = std::weak_ptr<Strand>(impl_->tasks)](std::function<void()> task) {
    const auto alive = ioc.lock();
    if (!alive) return;
    if (const auto strand = tasks.lock()) net::post(*strand, std::move(task));
  };
  link->spawn_after = [ioc = std::weak_ptr<net::io_context>(impl_->ioc)](std::chrono::steady_clock::duration delay,
                                                                         std::function<void()> task) {
    const auto alive = ioc.lock();
    if (!alive) return;
    auto timer = std::make_shared<net::steady_timer>(*alive, delay);
    timer->async_wait([timer, task = std::move(task)](beast::error_code ec) {
      if (!ec) task();
    });
  };
  if (doc->state_half_present()) {
    // The half's changes are coalesced to one push per interval. One listener for the document,
    // however often it registers here, pushes through the instance's link of the moment: an
    // instance released stops pushing, and one registered again pushes through its new link.
    link->throttle.period = std::chrono::milliseconds(doc->engine_limits().push_interval_ms);
    const std::shared_ptr<InstanceRegistry>& registry = impl_->shared->registry;
    doc->listen_for(registry, [weak_registry = std::weak_ptr<InstanceRegistry>(registry), id = doc->instance_id(),
                               weak_doc = std::weak_ptr<HostDocument>(doc)](const ChangeRecord& record) {
      const auto live = weak_registry.lock();
      if (!live) return;
      if (const auto entry = live->find(id)) socket_state_changed(entry->second, weak_doc, record);
    });
  } else {
    doc->listen_publish(impl_->shared->router);
  }
  impl_->shared->registry->insert(doc->instance_id(), {doc, std::move(link)});
  host_log(LogLevel::Info, kLog,
           "plug-in instance registered instance=" + doc->instance_id() + " format=" +
               std::string(format_name(doc->format())));
}

void YolnSocket::instance_release(std::string_view instance_id) {
  const auto entry = impl_->shared->registry->find(instance_id);
  if (impl_->shared->registry->remove(instance_id) && entry && entry->first->state_half_present())
    streams_close_older(entry->first, entry->second->streams, std::chrono::steady_clock::now(),
                        std::chrono::milliseconds(-1));
  host_log(LogLevel::Info, kLog, "plug-in instance released instance=" + std::string(instance_id));
}

std::shared_ptr<HostDocument> YolnSocket::instance_find(std::string_view instance_id) const {
  const auto entry = impl_->shared->registry->find(instance_id);
  return entry ? entry->first : nullptr;
}

}  // namespace vesk::host::editor
