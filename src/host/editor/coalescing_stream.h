#pragma once
// A TCP stream that gathers the frames written while earlier bytes are still being sent and
// sends them together: a page that is sent thousands of small events a second costs one system
// call per batch instead of one per event. Writes are taken into a bounded buffer; when it is
// full, a write waits until the bytes in flight are sent, so a page that stops reading still
// holds up its writer (and trips its write limit) as a plain stream would.
//
// Used only on one strand: every operation and completion runs there.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace vesk::host::editor {

class CoalescingStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  /// Bytes gathered before a write has to wait for the send in flight.
  static constexpr std::size_t kGatherLimit = 64 * 1024;

  explicit CoalescingStream(boost::asio::ip::tcp::socket&& socket)
      : st_(std::make_shared<State>(std::move(socket))) {}
  CoalescingStream(CoalescingStream&&) = default;
  CoalescingStream& operator=(CoalescingStream&&) = delete;
  ~CoalescingStream() {
    // A send still in flight would otherwise keep the connection open after its owner went.
    if (st_) {
      boost::beast::error_code ec;
      st_->next.socket().close(ec);
    }
  }

  executor_type get_executor() noexcept { return st_->next.get_executor(); }
  next_layer_type& next_layer() noexcept { return st_->next; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return st_->next.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [st = st_](auto h, const ConstBuffers& b) { State::write(st, std::move(h), b); }, handler, buffers);
  }

  /// Calls `done` with the socket once every byte taken so far has been sent (or sending failed).
  void after_sent(std::function<void(boost::asio::ip::tcp::socket&)> done) {
    State::after_sent(st_, [st = st_, done = std::move(done)] { done(st->next.socket()); });
  }

 private:
  struct State {
    explicit State(boost::asio::ip::tcp::socket&& socket) : next(std::move(socket)) {}
    next_layer_type next;
    std::string gathered;  // taken, waiting for the send in flight
    std::string sending;   // in flight
    bool in_flight = false;
    boost::beast::error_code failed;          // the first send error; later writes report it
    std::function<void()> waiting_write;      // a write waiting for room
    std::vector<std::function<void()>> idle;  // waiting for everything to be sent

    template <class Handler, class ConstBuffers>
    static void write(const std::shared_ptr<State>& st, Handler h, const ConstBuffers& buffers) {
      namespace net = boost::asio;
      const std::size_t n = boost::beast::buffer_bytes(buffers);
      if (st->failed) {
        net::post(st->next.get_executor(), boost::beast::bind_front_handler(std::move(h), st->failed, std::size_t{0}));
        return;
      }
      if (!st->in_flight) {
        // Nothing in flight: send these bytes now, as a plain stream would.
        st->gathered.clear();
        append(st->gathered, buffers);
        start(st);
        net::post(st->next.get_executor(), boost::beast::bind_front_handler(std::move(h), boost::beast::error_code{}, n));
        return;
      }
      if (st->gathered.size() + n <= kGatherLimit || st->gathered.empty()) {
        append(st->gathered, buffers);
        net::post(st->next.get_executor(), boost::beast::bind_front_handler(std::move(h), boost::beast::error_code{}, n));
        return;
      }
      // Full: wait for the send in flight, then try again (the buffers stay valid until then).
      auto held = std::make_shared<Handler>(std::move(h));
      st->waiting_write = [st, held, buffers] { write(st, std::move(*held), buffers); };
    }

    template <class ConstBuffers>
    static void append(std::string& out, const ConstBuffers& buffers) {
      for (const auto b : boost::beast::buffers_range_ref(buffers))
        out.append(static_cast<const char*>(b.data()), b.size());
    }

    static void start(const std::shared_ptr<State>& st) {
      std::swap(st->sending, st->gathered);
      st->gathered.clear();
      st->in_flight = true;
      boost::asio::async_write(st->next, boost::asio::buffer(st->sending),
                               [st](boost::beast::error_code ec, std::size_t) { sent(st, ec); });
    }

    static void sent(const std::shared_ptr<State>& st, boost::beast::error_code ec) {
      st->in_flight = false;
      st->sending.clear();
      if (ec && !st->failed) st->failed = ec;
      if (!st->failed && !st->gathered.empty()) start(st);
      if (st->waiting_write) std::exchange(st->waiting_write, nullptr)();
      if (!st->in_flight || st->failed) {
        auto idle = std::exchange(st->idle, {});
        for (auto& f : idle) f();
      }
    }

    static void after_sent(const std::shared_ptr<State>& st, std::function<void()> done) {
      if (!st->in_flight || st->failed) {
        boost::asio::post(st->next.get_executor(), std::move(done));
        return;
      }
      st->idle.push_back(std::move(done));
    }
  };

  std::shared_ptr<State> st_;
};

// The WebSocket closing handshake ends by shutting the TCP stream down: first send what was
// gathered (the closing frame among it), then shut down as the plain stream does.
inline void teardown(boost::beast::role_type role, CoalescingStream& stream, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer().socket(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, CoalescingStream& stream, TeardownHandler&& handler) {
  auto held = std::make_shared<std::decay_t<TeardownHandler>>(std::forward<TeardownHandler>(handler));
  stream.after_sent([role, held](boost::asio::ip::tcp::socket& socket) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, socket, std::move(*held));
  });
}

}  // namespace vesk::host::editor
