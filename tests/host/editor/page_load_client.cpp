/*
 * Drives parameter sets over loopback WebSockets in three ways: lock-step requests timed on one
 * thread per connection, timed senders sharing one I/O thread, and single blocking calls made by
 * the caller. The first two use the same request builder and prefix matching, which recognises
 * messages without parsing JSON. In the fan-out run, pages connect synchronously and queue their
 * first work before the I/O thread starts. From then on that thread alone touches their sockets,
 * and their figures are read after it is joined.
 */
#include "page_load_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace vesk::host::editor::load {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

using Ws = websocket::stream<beast::tcp_stream>;

// Connects and upgrades synchronously (the io_context need not run for that).
bool page_connect(Ws& ws, const PageTarget& target) {
  beast::error_code ec;
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), target.port), ec);
  if (ec) return false;
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  ws.handshake("127.0.0.1:" + std::to_string(target.port), "/zintra?token=" + target.token, ec);
  return !ec;
}

// The strings are pasted in unescaped, so pass only text that needs no JSON escaping. The value
// gets six decimals: 0.25 becomes 0.250000.
std::string param_set_text(std::string_view id, const std::string& instance, std::string_view key, double value) {
  std::string out = R"({"id":")";
  out += id;
  out += R"(","method":"plugin.param-set","params":{"instance":")";
  out += instance;
  out += R"(","key":")";
  out += key;
  out += R"(","value":)";
  out += std::to_string(value);
  out += "}}";
  return out;
}

// Compares raw bytes, so a match depends on the sender's member order and spacing. The length
// check comes first so that a short message is never read past its end.
bool starts_with(const beast::flat_buffer& buf, std::string_view prefix) {
  const auto data = buf.cdata();
  return data.size() >= prefix.size() &&
         std::string_view(static_cast<const char*>(data.data()), prefix.size()) == prefix;
}

// Sorts the caller's vector in place. With 4 samples, p = 50 picks index 2; p = 100 would give
// index 4, which is clamped to 3.
double percentile_ms(std::vector<double>& seconds, double p) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  const auto i = std::min(seconds.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(seconds.size())));
  return seconds[i] * 1000.0;
}

// One fan-out page: a timer sends its sets at a steady rate, a read loop counts what arrives.
class Page : public std::enable_shared_from_this<Page> {
 public:
  // The products are widened to 64 bits before multiplying. With 4 pages, rate 10 and 5 seconds, a
  // page sends 50 sets and expects 200 states, since it also reads the other pages' events.
  Page(net::io_context& ioc, const PageTarget& target, unsigned index, unsigned pages, unsigned rate, unsigned seconds)
      : ws_(ioc), tick_(ioc), target_(target), index_(index), pages_(pages), rate_(rate),
        to_send_(std::uint64_t{rate} * seconds), expect_states_(std::uint64_t{pages} * rate * seconds) {}

  // Connected, and subscribed to the events: the server reads requests only once the page is
  // subscribed, so a reply proves it.
  bool connect() {
    result.connected = false;
    if (!page_connect(ws_, target_)) return false;
    beast::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(std::string_view(R"({"id":"ready","method":"plugin.instances","params":null})")), ec);
    while (!ec) {
      buf_.consume(buf_.size());
      ws_.read(buf_, ec);
      if (!ec && starts_with(buf_, R"({"id":"ready")")) {
        // Reads append to the buffer, so it must be empty before the asynchronous loop takes it
        // over.
        buf_.consume(buf_.size());
        return result.connected = true;
      }
    }
    return false;
  }

  // Call before the I/O thread runs. The first set is queued at once and t0 only anchors the later
  // ones: at rate 50 the second is due at t0 + 20 ms.
  void start(Clock::time_point t0) {
    next_ = t0;
    read();
    send_next();
  }

  // Closing makes the pending read fail, which leads to finish() and lets the io_context run out
  // of work.
  void stop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  bool done() const { return done_.load(std::memory_order_acquire); }

  FanOutPage result;

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      if (starts_with(self->buf_, R"({"event":"plugin.state")")) self->count_state();
      else if (starts_with(self->buf_, R"({"id":)")) ++self->result.replies;
      self->buf_.consume(self->buf_.size());
      if (self->result.states >= self->expect_states_ && self->result.replies >= self->to_send_) return self->finish();
      self->read();
    });
  }

  void count_state() {
    const std::string text = beast::buffers_to_string(buf_.data());
    const auto at = text.find(R"("revision":)");
    if (at == std::string::npos) return;
    // The offset 11 is the length of the searched key with its quotes and colon; parsing stops at
    // the first non-digit. The set keeps a repeated revision from counting twice.
    if (revisions_.insert(std::strtoull(text.c_str() + at + 11, nullptr, 10)).second) ++result.states;
  }

  void send_next() {
    if (sent_ >= to_send_) return;
    // Interleaves the pages so that neighbouring sets differ, because an unchanged value would
    // produce no state event. With 16 pages, page 3's set number 2 gives 3 + 32 = 35, so 28.75.
    // The modulo keeps values between 20 and 19769.75.
    const double value = 20.0 + static_cast<double>((index_ + std::uint64_t{pages_} * sent_) % 79000) * 0.25;
    out_.push_back(param_set_text(std::to_string(index_) + "-" + std::to_string(sent_), target_.instance, "cutoff", value));
    ++sent_;
    write();
    // Advances from the previous due time, not from now, so a late timer catches up instead of
    // lowering the rate. A zero rate never gets here, as nothing is left to send.
    next_ += std::chrono::nanoseconds(1'000'000'000 / rate_);
    tick_.expires_at(next_);
    tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->send_next();
    });
  }

  void write() {
    // Beast allows one outstanding write per stream, so further texts wait in the queue. The text
    // being written stays at the front until completion, and appending to a deque does not move
    // it.
    if (writing_ || out_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return;
      self->out_.pop_front();
      self->write();
    });
  }

  void finish() {
    tick_.cancel();
    // Pairs with the acquire load in done(), which fanout_run polls from another thread.
    done_.store(true, std::memory_order_release);
  }

  Ws ws_;
  net::steady_timer tick_;
  PageTarget target_;
  unsigned index_, pages_, rate_;
  std::uint64_t to_send_, expect_states_, sent_ = 0;
  Clock::time_point next_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  std::set<std::uint64_t> revisions_;
  bool writing_ = false;
  std::atomic<bool> done_{false};
};

}  // namespace

// The stream is built on the io_context, so that must be declared first and destroyed last. It is
// never run, as the page uses only synchronous calls.
struct BlockingPage::Impl {
  net::io_context ioc;
  Ws ws{ioc};
  beast::flat_buffer buf;
  bool connected = false;
};

BlockingPage::BlockingPage(const PageTarget& target, int receive_buffer) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  auto& sock = beast::get_lowest_layer(impl_->ws).socket();
  sock.open(tcp::v4(), ec);
  // Set before connecting, because TCP settles its window scaling during the connection handshake.
  if (receive_buffer > 0) sock.set_option(net::socket_base::receive_buffer_size(receive_buffer), ec);
  impl_->connected = !ec && page_connect(impl_->ws, target);
}

BlockingPage::~BlockingPage() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

bool BlockingPage::connected() const { return impl_->connected; }

bool BlockingPage::send(std::string_view text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text), ec);
  return !ec;
}

// Shuts down without closing, so the descriptor stays valid for a thread still blocked on it.
void BlockingPage::shut() { ::shutdown(beast::get_lowest_layer(impl_->ws).socket().native_handle(), SHUT_RDWR); }

// An empty text message also returns an empty string, so the result alone does not prove that the
// connection ended.
std::string BlockingPage::read() {
  beast::error_code ec;
  impl_->buf.consume(impl_->buf.size());
  impl_->ws.read(impl_->buf, ec);
  return ec ? std::string() : beast::buffers_to_string(impl_->buf.data());
}

LatencyFigures latency_run(const PageTarget& target, unsigned connections, double seconds) {
  std::mutex mu;
  std::vector<double> all;
  std::atomic<std::uint64_t> errors{0};
  const auto stop = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < connections; ++c) {
    // Each thread owns its socket and samples; only the error count and the final merge are
    // shared. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, c] {
      net::io_context ioc;
      Ws ws(ioc);
      if (!page_connect(ws, target)) {
        errors.fetch_add(1);
        return;
      }
      std::vector<double> mine;
      beast::flat_buffer buf;
      beast::error_code ec;
      for (std::uint64_t i = 0; Clock::now() < stop; ++i) {
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        const auto text = param_set_text(id, target.instance, "mix", static_cast<double>(i % 100) / 100.0);
        const auto start = Clock::now();
        ws.text(true);
        ws.write(net::buffer(text), ec);
        if (ec) break;
        // The closing quote keeps id 0-1 from matching the reply to 0-10.
        const std::string reply_start = R"({"id":")" + id + R"(",)";
        while (true) {  // events of every connection's sets arrive too
          buf.consume(buf.size());
          ws.read(buf, ec);
          if (ec || starts_with(buf, reply_start)) break;
        }
        if (ec) break;
        mine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // An error reply is counted here but its time is still a sample. A failed connection or a
        // broken stream adds one error without a sample.
        if (!starts_with(buf, reply_start + R"("result")")) errors.fetch_add(1);
      }
      if (ec) errors.fetch_add(1);
      beast::get_lowest_layer(ws).socket().close(ec);
      std::lock_guard lock(mu);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  LatencyFigures f;
  f.requests_per_second = static_cast<double>(all.size()) / elapsed;
  f.p50_ms = percentile_ms(all, 50);
  f.p99_ms = percentile_ms(all, 99);
  f.errors = errors.load();
  return f;
}

std::vector<FanOutPage> fanout_run(const PageTarget& target, unsigned pages, unsigned rate, unsigned seconds,
                                   double grace) {
  net::io_context ioc;
  std::vector<std::shared_ptr<Page>> all;
  for (unsigned i = 0; i < pages; ++i) {
    all.push_back(std::make_shared<Page>(ioc, target, i, pages, rate, seconds));
    all.back()->connect();
  }
  // Every page is connected and subscribed before the first set is sent.
  const auto t0 = Clock::now() + std::chrono::milliseconds(20);
  for (auto& p : all)
    if (p->result.connected) p->start(t0);
  // Started after the pages have queued their reads, since run() returns at once when there is no
  // work.
  std::thread runner([&ioc] { ioc.run(); });
  const auto deadline = t0 + std::chrono::seconds(seconds) +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(grace));
  while (Clock::now() < deadline &&
         !std::all_of(all.begin(), all.end(), [](const auto& p) { return !p->result.connected || p->done(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Posted so that the sockets are closed on the thread that uses them. The join then makes the
  // results final before they are copied.
  net::post(ioc, [&all] {
    for (auto& p : all) p->stop();
  });
  runner.join();
  std::vector<FanOutPage> out;
  for (const auto& p : all) out.push_back(p->result);
  return out;
}

}  // namespace vesk::host::editor::load
