// A seeded random probe of the editor socket's protocol: several real pages (Boost.Beast clients
// in this process) on one socket with a few instances, sending random mixes of good and bad
// handshakes, requests of every shape, frames that are no request, and closing or dropping their
// connections, while instances are registered, released and changed from the host side. After
// every step the pages' replies and events are checked against a small model of the link's rules:
// admission, the envelope checks, routing, the instance lookup, the plug-in methods' answers, the
// bad-frame limit, the holds a page leaves behind and the state events every page reads in order.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/editor/yoln_socket.h"
#include "host/log/host_log.h"
#include "host/protocol/router.h"
#include "test_plugin.h"

namespace vesk::host::editor {
namespace {
namespace socket_probe {

using Json = nlohmann::json;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// ---- a page: one WebSocket client, driven from the test's thread, served by one I/O thread ----

class Page : public std::enable_shared_from_this<Page> {
 public:
  // `receive_buffer` > 0 shrinks the page's socket buffer, so that a page that stops reading
  // soon fills the socket's queue for it.
  explicit Page(net::io_context& ioc, int receive_buffer = 0) : ws_(net::make_strand(ioc)) {
    if (receive_buffer <= 0) return;
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.open(tcp::v4(), ec);
    sock.set_option(net::socket_base::receive_buffer_size(receive_buffer), ec);
  }

  // Connects and upgrades with exactly these Host and Origin headers and this target; empty
  // `why` when the page is open.
  std::string open(std::uint16_t port, const std::string& host, const std::string& target,
                   const std::optional<std::string>& origin) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto fut = done->get_future();
    net::post(ws_.get_executor(), [self = shared_from_this(), done, port, host, target, origin] {
      auto& lowest = beast::get_lowest_layer(self->ws_);
      lowest.expires_after(3s);
      lowest.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                           [self, done, host, target, origin](beast::error_code ec) {
        if (ec) return done->set_value("connect: " + ec.message());
        beast::get_lowest_layer(self->ws_).expires_never();
        // A frame that gets no reply must not hold back the next one.
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
        websocket::stream_base::timeout t{};
        t.handshake_timeout = 3s;
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        self->ws_.set_option(t);
        self->ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
          if (origin) req.set(http::field::origin, *origin);
        }));
        self->ws_.read_message_max(4 << 20);
        self->ws_.async_handshake(self->res_, host, target, [self, done](beast::error_code e) {
          if (e) return done->set_value("handshake: " + e.message() + " (status " +
                                        std::to_string(self->res_.result_int()) + ")");
          done->set_value({});
          self->read();
        });
      });
    });
    if (fut.wait_for(5s) != std::future_status::ready) return "no answer to the upgrade";
    return fut.get();
  }

  void send(std::string text, bool binary = false) { queue({binary ? Kind::Binary : Kind::Text, std::move(text)}); }
  void ping() { queue({Kind::Ping, {}}); }
  void close() { queue({Kind::Close, {}}); }
  void drop() { queue({Kind::Drop, {}}); }
  // Stops taking messages off the connection, and takes them again.
  void pause() {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->paused_ = true; });
  }
  void resume() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->paused_ = false;
      if (!self->reading_ && !self->read_ended_) self->read();
    });
  }

  // The next message, or none when `wait` passes or the connection has ended.
  std::optional<std::string> next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return !got_.empty() || ended_; });
    if (got_.empty()) return std::nullopt;
    std::string m = std::move(got_.front());
    got_.pop_front();
    return m;
  }
  // True once the connection has ended and everything it read has been taken.
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_ && got_.empty();
  }

 private:
  enum class Kind { Text, Binary, Ping, Close, Drop };
  struct Out {
    Kind kind;
    std::string text;
  };

  void queue(Out o) {
    net::post(ws_.get_executor(), [self = shared_from_this(), o = std::move(o)]() mutable {
      self->out_.push_back(std::move(o));
      self->pump();
    });
  }

  void pump() {
    if (writing_ || out_.empty()) return;
    Out& o = out_.front();
    if (o.kind == Kind::Drop) {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).socket().close(ec);
      out_.clear();
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    if (o.kind == Kind::Ping) {
      ws_.async_ping({}, [self](beast::error_code ec) { self->sent(ec); });
    } else if (o.kind == Kind::Close) {
      ws_.async_close(websocket::close_code::normal, [self](beast::error_code ec) { self->sent(ec); });
    } else {
      ws_.text(o.kind == Kind::Text);
      ws_.async_write(net::buffer(o.text), [self](beast::error_code ec, std::size_t) { self->sent(ec); });
    }
  }

  void sent(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      out_.clear();
      return;
    }
    out_.pop_front();
    pump();
  }

  void read() {
    reading_ = true;
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->reading_ = false;
      {
        std::lock_guard lock(self->mu_);
        if (ec) self->ended_ = true;
        else self->got_.push_back(beast::buffers_to_string(self->buf_.data()));
      }
      self->cv_.notify_all();
      self->buf_.consume(self->buf_.size());
      if (ec) self->read_ended_ = true;
      else if (!self->paused_) self->read();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type res_;
  beast::flat_buffer buf_;
  std::deque<Out> out_;
  bool writing_ = false;
  bool paused_ = false, reading_ = false, read_ended_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> got_;
  bool ended_ = false;
};

// An upgrade request that the socket should refuse, sent as plain HTTP so that the answer's status
// and body can be read: the status (0 when none came), the body and the content type.
struct HttpAnswer {
  unsigned status = 0;
  std::string body, type;
};

HttpAnswer refused_upgrade(net::io_context& ioc, std::uint16_t port, const std::optional<std::string>& host,
                           const std::string& target, const std::optional<std::string>& origin) {
  struct Call {
    explicit Call(net::io_context& c) : stream(net::make_strand(c)) {}
    beast::tcp_stream stream;
    http::request<http::empty_body> req;
    http::response<http::string_body> res;
    beast::flat_buffer buf;
    std::promise<HttpAnswer> done;
  };
  auto call = std::make_shared<Call>(ioc);
  call->req = {http::verb::get, target, 11};
  if (host) call->req.set(http::field::host, *host);
  call->req.set(http::field::upgrade, "websocket");
  call->req.set(http::field::connection, "Upgrade");
  call->req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  call->req.set(http::field::sec_websocket_version, "13");
  if (origin) call->req.set(http::field::origin, *origin);
  auto fut = call->done.get_future();
  net::post(call->stream.get_executor(), [call, port] {
    call->stream.expires_after(3s);
    call->stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [call](beast::error_code ec) {
      if (ec) return call->done.set_value({});
      http::async_write(call->stream, call->req, [call](beast::error_code e, std::size_t) {
        if (e) return call->done.set_value({});
        http::async_read(call->stream, call->buf, call->res, [call](beast::error_code r, std::size_t) {
          HttpAnswer a;
          if (!r || call->res.result_int() == 101) {
            a.status = call->res.result_int();
            a.body = call->res.body();
            a.type = std::string(call->res[http::field::content_type]);
          }
          beast::error_code ignored;
          call->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          call->stream.close();
          call->done.set_value(std::move(a));
        });
      });
    });
  });
  if (fut.wait_for(5s) != std::future_status::ready) return {};
  return fut.get();
}

// ---- the model ---------------------------------------------------------------------------------

// The test plug-in's parameters (tests/host/test_plugin.h) and how a value is made legal.
enum class Kind { Continuous, Choice, Toggle };
struct Row {
  const char* key;
  double min, max, def;
  Kind kind;
};
constexpr Row kRows[] = {{"cutoff", 20, 20000, 1000, Kind::Continuous},
                         {"gain", -60, 6, 0, Kind::Continuous},
                         {"mode", 0, 7, 0, Kind::Choice},
                         {"bypass", 0, 1, 0, Kind::Toggle},
                         {"mix", 0, 1, 0.5, Kind::Continuous}};

const Row* row_of(const std::string& key) {
  for (const Row& r : kRows)
    if (key == r.key) return &r;
  return nullptr;
}

double sanitize(const Row& r, double x) {
  if (r.kind == Kind::Toggle) return x >= 0.5 ? 1.0 : 0.0;
  if (r.kind == Kind::Choice) x = std::round(x);  // halves away from zero
  if (x < r.min) x = r.min;
  if (x > r.max) x = r.max;
  return x;
}

// Two values are the same when their places on the range agree as 32-bit floats.
bool same_value(const Row& r, double a, double b) {
  const auto place = [&](double v) {
    return r.min >= r.max ? 0.0f : static_cast<float>((v - r.min) / (r.max - r.min));
  };
  return place(a) == place(b);
}

struct JournalRow {
  std::uint64_t seq;
  std::string key;
  double value, prev;
};

struct ModelDoc {
  std::shared_ptr<HostDocument> doc;
  std::string id;
  bool registered = false;
  bool publishing = false;  // registered once: its changes reach the pages from then on
  std::map<std::string, double> values;    // the visible values, live ones laid over
  std::map<std::string, double> gestures;  // open gestures and their start values
  std::uint64_t revision = 0, undo = 0;
  std::vector<JournalRow> journal;

  std::uint64_t seq() const { return journal.empty() ? 0 : journal.back().seq; }
  Json state() const {
    Json params = Json::object();
    for (const auto& [k, v] : values) params[k] = v;
    return Json{{"cables", Json::array()}, {"params", params}, {"preset", "Init"}};
  }
  Json history() const { return Json{{"redo", 0}, {"undo", undo}}; }
};

// One event a page should read: the instance it targets and its payload. Events of one group
// may arrive in any order among themselves as long as each instance's own stay in order.
struct ExpectedEvent {
  std::string instance;  // empty: no target
  Json payload;
  unsigned group = 0;
  bool seen = false;
  std::string name = "plugin.state";
};

// What a request's reply must be: an exact error, or a result the check accepts (its text empty).
struct ExpectedReply {
  std::string id;
  bool error = false;
  int code = 0;
  std::string message;
  std::function<std::string(const Json&)> check;
};

struct ModelPage {
  std::shared_ptr<Page> wire;
  int name = 0;
  bool alive = true;
  unsigned bad = 0;
  std::set<std::pair<std::string, std::string>> holds;  // (instance, parameter key)
  std::vector<ExpectedEvent> events;
  std::size_t cursor = 0;  // events before it have all been read
  std::vector<std::string> log;  // what this page sent, for the failure messages
  std::deque<ExpectedReply> pending;  // replies still to come, in order
  bool unsynced = false;  // frames were sent since the last reply: a drop could lose them
  bool small = false;     // a small socket buffer: it soon stops taking what the socket sends
  std::size_t lossy_until = 0;  // events before it may be missing: the page did not read for a while
  std::map<unsigned, std::vector<std::string>> observed;  // per group, the events in the order read
};

std::string dump(const Json& j) { return j.dump(); }

// ---- the probe -----------------------------------------------------------------------------------

class Probe {
 public:
  explicit Probe(unsigned seed) : rng_(seed), seed_(seed) {}

  void run(int steps) {
    SocketOptions options;
    options.discovery_file = false;
    // A slow page stops reading for as long as its requests and the other pages' take, which on a
    // sanitizer build under load can pass the 10 s a send may take before the server ends the page
    // (a rule the socket's own test holds; this model has none of it).
    options.write_limit = std::chrono::minutes(5);
    auto started = YolnSocket::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    socket_ = *started;
    port_ = socket_->port();
    token_ = socket_->token();
    work_.emplace(ioc_.get_executor());
    io_ = std::thread([this] { ioc_.run(); });
    add_doc();
    add_doc();
    for (int i = 0; i < 3; ++i) open_page();
    for (step_ = 0; step_ < steps && !::testing::Test::HasFailure(); ++step_) one_step();
    if (!::testing::Test::HasFailure()) settle();
    finish();
  }

 private:
  // ---- random choices ----
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <class T>
  const T& one_of(const std::vector<T>& v) { return v[pick(static_cast<unsigned>(v.size()))]; }

  std::string where() const { return "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + ": "; }

  std::vector<ModelPage*> alive_pages() {
    std::vector<ModelPage*> out;
    for (auto& p : pages_)
      if (p->alive) out.push_back(p.get());
    return out;
  }

  void one_step() {
    const auto alive = alive_pages();
    const unsigned r = pick(100);
    if (alive.empty() || (r < 8 && alive.size() < 16)) return open_page();
    if (r < 8 && alive.size() >= 16) return refused_by_cap();
    if (r < 13) return bad_handshake();
    if (r < 17) return close_page(*alive[pick(static_cast<unsigned>(alive.size()))], chance(0.5));
    if (r < 18) return bad_burst(*alive[pick(static_cast<unsigned>(alive.size()))]);
    if (r < 22) return instance_change();
    if (r < 26) return host_change();
    if (r < 28) return settle();
    if (r < 36) return pipeline(*alive[pick(static_cast<unsigned>(alive.size()))]);
    if (r < 38) return big_frame(*alive[pick(static_cast<unsigned>(alive.size()))]);
    if (r < 40 && pick(5) == 0) return stop_reading(*alive[pick(static_cast<unsigned>(alive.size()))]);
    if (r >= 40 && r < 43) return concurrent();
    ModelPage& page = *alive[pick(static_cast<unsigned>(alive.size()))];
    send_frame(page);
  }

  // ---- documents ----
  void add_doc() {
    auto d = std::make_unique<ModelDoc>();
    d->doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
    d->id = d->doc->instance_id();
    for (const Row& r : kRows) d->values[r.key] = r.def;
    socket_->instance_register(d->doc);
    d->registered = true;
    d->publishing = true;
    docs_.push_back(std::move(d));
  }

  ModelDoc* find_doc(const std::string& id) {
    for (auto& d : docs_)
      if (d->id == id) return d.get();
    return nullptr;
  }
  ModelDoc* registered(const std::string& id) {
    ModelDoc* d = find_doc(id);
    return d && d->registered ? d : nullptr;
  }

  void instance_change() {
    const unsigned r = pick(3);
    if (r == 0 && docs_.size() < 4) return add_doc();
    ++counts.instance_changes;
    ModelDoc& d = *docs_[pick(static_cast<unsigned>(docs_.size()))];
    if (d.registered) {
      socket_->instance_release(d.id);
      d.registered = false;
    } else {
      socket_->instance_register(d.doc);
      d.registered = true;
    }
    EXPECT_EQ(socket_->instance_find(d.id), d.registered ? d.doc : nullptr) << where() << "registry after a change";
  }

  // Host automation, straight on a document (registered or not): a live value outside a gesture.
  void host_change() { host_change(*docs_[pick(static_cast<unsigned>(docs_.size()))]); }
  void host_change(ModelDoc& d) {
    const Row& row = kRows[pick(5)];
    const double v = value_of(row);
    const auto got = d.doc->param_set(row.key, v, Source::Host);
    ASSERT_TRUE(got.has_value()) << where() << got.error();
    ++counts.host_changes;
    const double x = sanitize(row, v);
    if (!same_value(row, d.values[row.key], x) && !d.gestures.contains(row.key)) {
      d.values[row.key] = x;
      commit(d, row.key, "host");
    }
    EXPECT_EQ(*got, d.seq()) << where() << "seq of a host change";
    EXPECT_EQ(d.doc->revision(), d.revision) << where() << "revision after a host change";
  }

  double value_of(const Row& r) {
    static const std::vector<double> cutoff{20, 440, 1000, 5000, 20000, 30000, 5};
    static const std::vector<double> gain{-60, -6, 0, 3.5, 6, -100};
    static const std::vector<double> mode{0, 1, 2.5, 3, 6.6, 7, 9, -2};
    static const std::vector<double> toggle{0, 1, 0.49, 0.5, 7, -3};
    static const std::vector<double> mix{0, 0.25, 0.5, 0.75, 1, 1.5};
    const std::string key = r.key;
    if (key == "cutoff") return one_of(cutoff);
    if (key == "gain") return one_of(gain);
    if (key == "mode") return one_of(mode);
    if (key == "bypass") return one_of(toggle);
    return one_of(mix);
  }

  // A commit of the document: one state event for every page that reads events.
  void commit(ModelDoc& d, const std::string& key, const std::string& source, unsigned group = 0) {
    if (group == 0) group = current_group_;
    ++d.revision;
    if (!d.publishing) return;
    const Json payload{{"changed", key},        {"history", d.history()}, {"instance", d.id},
                       {"revision", d.revision}, {"seq", d.seq()},         {"source", source},
                       {"state", d.state()}};
    for (auto& p : pages_)
      if (p->alive) p->events.push_back({d.id, payload, group});
  }

  void record(ModelDoc& d, const std::string& key, double value, double prev) {
    d.journal.push_back({d.journal.size(), key, value, prev});
    ++d.undo;
  }

  std::uint64_t model_param_set(ModelDoc& d, const Row& row, double v) {
    const double x = sanitize(row, v);
    const double prev = d.values[row.key];
    if (same_value(row, prev, x)) return d.seq();
    if (!d.gestures.contains(row.key)) record(d, row.key, x, prev);
    d.values[row.key] = x;
    commit(d, row.key, "ui");
    return d.seq();
  }

  bool model_param_begin(ModelDoc& d, const std::string& key) {
    if (d.gestures.contains(key)) return false;
    d.gestures[key] = d.values[key];
    return true;
  }

  // True when the end records and commits.
  bool model_param_end(ModelDoc& d, const std::string& key, unsigned group = 0) {
    const auto it = d.gestures.find(key);
    if (it == d.gestures.end()) return false;
    const double start = it->second;
    d.gestures.erase(it);
    const double now = d.values[key];
    if (same_value(*row_of(key), now, start)) return false;
    record(d, key, now, start);
    commit(d, key, "ui", group);
    return true;
  }

  // ---- handshakes ----
  std::string host_ok() { return (chance(0.5) ? "127.0.0.1:" : "localhost:") + std::to_string(port_); }

  void open_page() {
    if (alive_pages().size() >= 16) return refused_by_cap();
    wait_connections();
    auto page = std::make_unique<ModelPage>();
    page->name = next_page_++;
    page->small = chance(0.3);
    page->wire = std::make_shared<Page>(ioc_, page->small ? 4096 : 0);
    const std::optional<std::string> origin =
        chance(0.5) ? std::optional<std::string>("dezizovazodi://ui") : std::nullopt;
    const std::string extra = chance(0.2) ? "&page=" + std::to_string(page->name) : "";
    ModelPage& p = *page;
    pages_.push_back(std::move(page));
    const std::string why = p.wire->open(port_, host_ok(), "/zintra?token=" + token_ + extra, origin);
    p.alive = why.empty();
    ASSERT_EQ(why, "") << where() << "a page with the right host, origin and token is admitted";
    ++open_;
    // Its first reply proves the page reads the events from here on.
    const std::string id = "hello-" + std::to_string(p.name);
    request(p, Json{{"id", id}, {"method", "plugin.instances"}, {"params", nullptr}}.dump(), instances_reply(id));
  }

  void bad_handshake() {
    wait_connections();
    const std::string right_host = host_ok();
    std::optional<std::string> host = right_host;
    std::optional<std::string> origin;
    std::string token = token_;
    bool host_bad = false, origin_bad = false, token_bad = false;
    const unsigned faults = 1 + pick(7);  // a mask of what is wrong
    if (faults & 1) {
      static const std::vector<std::string> hosts{"127.0.0.1", "localhost", "LOCALHOST:", "[::1]:", "127.0.0.2:", ""};
      const std::string h = one_of(hosts);
      if (h.empty()) host.reset();
      else host = h.back() == ':' ? h + std::to_string(port_) : h;
      if (chance(0.3)) host = "127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
      host_bad = true;
    }
    if (faults & 2) {
      static const std::vector<std::string> origins{"Dezizovazodi://ui", "DEZIZOVAZODI://UI", "http://evil.example",
                                                    "dezizovazodi://ui/", "null", "dezizovazodi://u"};
      origin = one_of(origins);
      origin_bad = true;
    } else if (chance(0.5)) {
      origin = "dezizovazodi://ui";
    }
    std::string target = "/zintra";
    if (faults & 4) {
      token_bad = true;
      switch (pick(5)) {
        case 0: token.back() = token.back() == '0' ? '1' : '0'; break;
        case 1: token.pop_back(); break;
        case 2: token += "a"; break;
        case 3: token.clear(); break;
        default: token = "-"; break;
      }
      if (token == "-") target += "?tok=" + token_;
      else if (!token.empty() || chance(0.5)) target += "?token=" + token;
    } else {
      target += "?token=" + token;
    }
    const HttpAnswer a = refused_upgrade(ioc_, port_, host, target, origin);
    refusal(host_bad ? "host header" : origin_bad ? "origin" : "token", origin ? *origin : "(none)");
    ++counts.refused;
    EXPECT_EQ(a.status, 403u) << where() << "upgrade with a wrong " << (host_bad ? "host " : "")
                              << (origin_bad ? "origin " : "") << (token_bad ? "token" : "");
    EXPECT_EQ(a.body, "forbidden") << where();
    EXPECT_TRUE(a.type.starts_with("text/plain")) << where() << a.type;
    check_connections("after a refused upgrade");
  }

  void refused_by_cap() {
    wait_connections();
    const HttpAnswer a = refused_upgrade(ioc_, port_, host_ok(), "/zintra?token=" + token_, std::nullopt);
    refusal("too many connections", "");
    ++counts.capped;
    EXPECT_EQ(a.status, 503u) << where() << "the 17th page";
    EXPECT_EQ(a.body, "too many connections") << where();
    check_connections("after the 17th page");
  }

  // The server's count of open pages reaches the model's once the pages that went are gone.
  void wait_connections() {
    for (int i = 0; i < 2000 && socket_->connections() != open_; ++i) std::this_thread::sleep_for(1ms);
  }
  void check_connections(const char* what) {
    wait_connections();
    EXPECT_EQ(socket_->connections(), open_) << where() << "open connections " << what;
  }

  // ---- closing ----
  // The page goes (a close frame, or the TCP connection dropped): its open gestures are ended.
  void close_page(ModelPage& p, bool frame) {
    if (p.unsynced) frame = true;  // a close frame comes after every frame sent before it
    p.log.push_back(frame ? "<close>" : "<drop>");
    if (frame) p.wire->close();
    else p.wire->drop();
    page_gone(p);
  }

  // The page's connection ends (by itself or by the server): read what it still had, then its
  // holds are released. Their order is free, so the documents' journals say which came first.
  void page_gone(ModelPage& p) {
    // Replies to the frames before the end are still sent, unless the page itself went first.
    if (!closing_with_replies_) await_replies(p);
    p.alive = false;
    --open_;
    ++counts.pages_gone;
    for (int i = 0; i < 3000 && !p.wire->ended(); ++i) {
      if (auto m = p.wire->next(1ms)) {
        if (const auto reply = drain_one(p, *m)) {
          if (p.pending.empty()) {
            ADD_FAILURE() << where() << "page " << p.name << " read an unexpected reply " << *reply << recent(p);
          } else {
            check_reply(p, *reply, p.pending.front());
            p.pending.pop_front();
          }
        }
      }
    }
    p.pending.clear();
    EXPECT_TRUE(p.wire->ended()) << where() << "page " << p.name << " still open";
    std::map<ModelDoc*, std::vector<std::string>> ending;  // per document, the keys that will record
    for (const auto& [inst, key] : p.holds) {
      ModelDoc* d = registered(inst);
      if (!d) continue;
      const auto g = d->gestures.find(key);
      if (g == d->gestures.end()) continue;
      if (same_value(*row_of(key), d->values[key], g->second)) d->gestures.erase(g);
      else ending[d].push_back(key);
    }
    p.holds.clear();
    check_connections("after a page went");
    if (ending.empty()) return;
    const unsigned group = ++groups_;
    for (auto& [d, keys] : ending) {
      const std::uint64_t want = d->revision + keys.size();
      for (int i = 0; i < 2000 && d->doc->revision() != want; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(d->doc->revision(), want) << where() << "each held gesture that moved is ended once";
      const Json rows = d->doc->journal_list(keys.size());
      ASSERT_EQ(rows.size(), keys.size()) << where();
      std::vector<std::string> order;
      for (auto it = rows.rbegin(); it != rows.rend(); ++it) order.push_back((*it)["payload"].value("key", ""));
      std::vector<std::string> a = order, b = keys;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << where() << "the gestures ended at the page's end";
      for (const auto& key : order) model_param_end(*d, key, group);
      counts.hold_ends += static_cast<unsigned>(order.size());
    }
  }

  // ---- frames ----
  // A message read from a page: an event is checked against the page's expected events; a reply
  // is returned.
  std::optional<std::string> drain_one(ModelPage& p, const std::string& m) {
    if (!m.starts_with("{\"event\":")) return m;
    // The large events are known by their text; reading each back would cost more than the run.
    const bool big = m.starts_with("{\"event\":\"test.big\",\"target\":null,\"payload\":{\"i\":");
    const Json j = big ? Json{{"event", "test.big"},
                              {"target", nullptr},
                              {"payload", {{"i", std::atoi(m.c_str() + 49)}, {"x", big_filler_}}}}
                       : Json::parse(m, nullptr, false);
    if (big) {
      const std::string text = "{\"event\":\"test.big\",\"target\":null,\"payload\":" + j["payload"].dump() + "}";
      EXPECT_TRUE(m == text) << where() << "large event " << m.substr(0, 80);
    }
    if (j.is_discarded() || !j.contains("target") || !j.contains("payload")) {
      ADD_FAILURE() << where() << "unreadable event " << m;
      return std::nullopt;
    }
    const std::string name = j.value("event", "");
    const std::string prefix = "{\"event\":" + dump(Json(name)) + ",\"target\":" + dump(j["target"]) + ",\"payload\":";
    EXPECT_TRUE(m.starts_with(prefix)) << where() << "event envelope " << m.substr(0, 120);
    const std::string target = j["target"].is_string() ? j["target"].get<std::string>() : "";
    // The next expected event of this instance within the current group.
    std::size_t i = p.cursor;
    while (i < p.events.size() && p.events[i].seen) ++i;
    const unsigned group = i < p.events.size() ? p.events[i].group : 0;
    std::size_t match = p.events.size();
    for (std::size_t k = i; k < p.events.size(); ++k) {
      if (p.events[k].seen) continue;
      if (k != i && (group == 0 || p.events[k].group != group)) break;
      if (p.events[k].instance == target) {
        match = k;
        break;
      }
    }
    // A page that stopped reading may have lost events of that time; the rest keep their order.
    while (match == p.events.size() && i < p.lossy_until && i < p.events.size()) {
      p.events[i].seen = true;
      ++counts.events_lost;
      while (p.cursor < p.events.size() && p.events[p.cursor].seen) ++p.cursor;
      i = p.cursor;
      if (i < p.events.size() && p.events[i].instance == target && p.events[i].group == 0) match = i;
    }
    if (match == p.events.size()) {
      ADD_FAILURE() << where() << "page " << p.name << " read an event it should not have (or out of order): "
                    << m.substr(0, 300)
                    << (i < p.events.size() ? "\n  next expected: " + p.events[i].payload.dump().substr(0, 300) : "");
      return std::nullopt;
    }
    ExpectedEvent& e = p.events[match];
    e.seen = true;
    if (e.group != 0) p.observed[e.group].push_back(target + "@" + e.payload.value("revision", Json()).dump());
    ++counts.events;
    EXPECT_EQ(name, e.name) << where() << "page " << p.name << " event name";
    EXPECT_TRUE(j["payload"] == e.payload) << where() << "page " << p.name << " event payload "
                                           << j["payload"].dump().substr(0, 300) << "\n  expected "
                                           << e.payload.dump().substr(0, 300);
    while (p.cursor < p.events.size() && p.events[p.cursor].seen) ++p.cursor;
    return std::nullopt;
  }

  // The next reply of a page, reading its events meanwhile; none when it does not come.
  std::optional<std::string> next_reply(ModelPage& p, std::chrono::milliseconds wait = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto m = p.wire->next(10ms);
      if (!m) {
        if (p.wire->ended()) return std::nullopt;
        continue;
      }
      if (auto reply = drain_one(p, *m)) return reply;
    }
    return std::nullopt;
  }

  std::string recent(const ModelPage& p) const {
    std::string out;
    const std::size_t from = p.log.size() > 12 ? p.log.size() - 12 : 0;
    for (std::size_t i = from; i < p.log.size(); ++i) out += "\n    sent " + p.log[i].substr(0, 200);
    return out;
  }

  // Sends a request that is routed (or refused with an id); its reply is checked at once, or, while
  // a page sends several frames before it reads, once they have all been sent.
  void request(ModelPage& p, const std::string& text, const ExpectedReply& want) {
    p.log.push_back(text);
    p.wire->send(text);
    p.pending.push_back(want);
    if (!pipelining_) await_replies(p);
  }

  // Reads the page's outstanding replies, which come in the order of its requests.
  void await_replies(ModelPage& p) {
    while (!p.pending.empty()) {
      const auto reply = next_reply(p);
      ASSERT_TRUE(reply.has_value()) << where() << "page " << p.name << " got no reply" << recent(p);
      const ExpectedReply want = std::move(p.pending.front());
      p.pending.pop_front();
      p.unsynced = false;
      check_reply(p, *reply, want);
    }
  }

  void check_reply(ModelPage& p, const std::string& reply, const ExpectedReply& want) {
    const std::string head = "{\"id\":" + dump(Json(want.id)) + ",";
    ++counts.replies;
    if (want.error) {
      ++counts.errors;
      const std::string exact = head + "\"error\":{\"code\":" + std::to_string(want.code) +
                                ",\"message\":" + dump(Json(want.message)) + "}}";
      EXPECT_EQ(reply, exact) << where() << "page " << p.name << recent(p);
      return;
    }
    ASSERT_TRUE(reply.starts_with(head + "\"result\":")) << where() << reply << recent(p);
    const Json j = Json::parse(reply, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << where() << reply;
    const std::string bad = want.check(j["result"]);
    EXPECT_EQ(bad, "") << where() << "page " << p.name << " result " << reply.substr(0, 400) << recent(p);
  }

  // Several frames sent back to back before any reply is read; now and then the page closes
  // right after them, when its frames are still being answered.
  void pipeline(ModelPage& p) {
    const unsigned n = 2 + pick(7);
    pipelining_ = true;
    for (unsigned i = 0; i < n && p.alive && !::testing::Test::HasFailure(); ++i) send_frame(p);
    pipelining_ = false;
    if (!p.alive || ::testing::Test::HasFailure()) return;
    if (chance(0.25)) {
      // Every frame before the close is still handled; the replies may be cut short.
      closing_with_replies_ = true;
      close_page(p, true);
      closing_with_replies_ = false;
      return;
    }
    await_replies(p);
  }

  // A frame that gets no reply; the next reply read shows whether one came after all.
  void silent(ModelPage& p, const std::string& text, bool binary = false) {
    p.log.push_back((binary ? "<binary> " : "") + text);
    p.unsynced = true;
    ++counts.silent;
    p.wire->send(text, binary);
  }

  void bad_frame(ModelPage& p) {
    if (++p.bad >= 10) {
      // The tenth bad frame in a row ends the connection, without a reply.
      ++counts.ended_by_server;
      page_gone(p);
    }
  }

  static ExpectedReply error(std::string id, int code, std::string message) {
    return {std::move(id), true, code, std::move(message), {}};
  }

  ExpectedReply instances_reply(const std::string& id) {
    Json rows = Json::array();
    std::vector<std::string> ids;
    for (auto& d : docs_)
      if (d->registered) ids.push_back(d->id);
    std::sort(ids.begin(), ids.end());
    for (const auto& i : ids)
      rows.push_back({{"editorOpen", false}, {"format", "vst3"}, {"host", ""}, {"instance", i}});
    const Json want{{"connections", open_}, {"instances", rows}, {"yolnPort", port_}};
    ExpectedReply r{id, false, 0, {}, {}};
    r.check = [want](const Json& got) -> std::string {
      Json g = got;
      if (g.contains("instances") && g["instances"].is_array())
        std::sort(g["instances"].begin(), g["instances"].end(),
                  [](const Json& a, const Json& b) { return a.value("instance", "") < b.value("instance", ""); });
      return g == want ? "" : "expected " + want.dump();
    };
    return r;
  }

  static ExpectedReply exact_result(std::string id, Json want) {
    ExpectedReply r{std::move(id), false, 0, {}, {}};
    r.check = [want = std::move(want)](const Json& got) -> std::string {
      return got == want ? "" : "expected " + want.dump().substr(0, 600);
    };
    return r;
  }

  std::string random_id(ModelPage& p) {
    switch (pick(12)) {
      case 0: return "";
      case 1: return std::string(64, 'i');
      case 2: return "q\"uo\\te";
      case 3: return "\xc3\xa9t\xc3\xa9-" + std::to_string(pick(100));  // two-byte letters
      default: return std::to_string(p.name) + "-" + std::to_string(++ids_);
    }
  }

  // The members of a request object in a random order, with the odd extra key; or its array form.
  std::string frame_text(const std::string& id, const std::string& method, const Json& params) {
    std::optional<Json> target;
    const unsigned t = pick(4);
    if (t == 1) target = nullptr;
    if (t == 2) target = "panel-" + std::to_string(pick(3));
    if (chance(0.15)) {
      return Json::array({id, method, target ? *target : Json(nullptr), params}).dump();
    }
    std::vector<std::pair<std::string, std::string>> members{
        {"id", Json(id).dump()}, {"method", Json(method).dump()}, {"params", params.dump()}};
    if (target) members.push_back({"target", target->dump()});
    if (chance(0.15)) members.push_back({"jsonrpc", "\"2.0\""});
    if (chance(0.1)) members.push_back({"extra", R"({"deep":[1,2,{"x":null}]})"});
    std::shuffle(members.begin(), members.end(), rng_);
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ",";
      out += Json(members[i].first).dump() + ":" + members[i].second;
    }
    return out + "}";
  }

  // The instance member of a request: a registered, a released or an unknown instance, or none.
  // The expected lookup error (empty: found), with the document found.
  ModelDoc* instance_member(Json& params, ExpectedReply& err, const std::string& id) {
    const unsigned r = pick(20);
    if (r < 13) {
      ModelDoc& d = *docs_[pick(static_cast<unsigned>(docs_.size()))];
      params["instance"] = d.id;
      if (d.registered) return &d;
      err = error(id, -32001, "panel not found: no plug-in instance `" + d.id + "` in this process");
      return nullptr;
    }
    if (r < 15) {
      std::string unknown = r == 13 ? std::string(26, 'z') : std::string(128, 'y');
      if (chance(0.3)) unknown = "";
      params["instance"] = unknown;
      err = error(id, -32001, "panel not found: no plug-in instance `" + unknown + "` in this process");
      return nullptr;
    }
    if (r == 15) params["instance"] = 5;
    if (r == 16) params["instance"] = nullptr;
    if (r == 17) params["instance"] = Json::array({docs_[0]->id});
    err = error(id, -32602, "invalid params: missing string param `instance`");
    return nullptr;
  }

  void send_frame(ModelPage& p) {
    const unsigned r = pick(100);
    if (r < 45) return plugin_request(p);
    if (r < 52) return unknown_method(p);
    if (r < 58) return unknown_namespace(p);
    if (r < 72) return invalid_command(p);
    if (r < 88) return unparseable(p);
    if (r < 94) {
      // Data frames that are not text and pings are passed over: no reply, no count.
      silent(p, frame_text(random_id(p), "plugin.instances", nullptr), true);
      return;
    }
    p.log.push_back("<ping>");
    p.wire->ping();
  }

  void unknown_method(ModelPage& p) {
    static const std::vector<std::string> names{
        "frobnicate", "", "a.b", "group-begin", "group-end", "stream-open", "stream-close", "pick-file",
        "Instances", "HELLO", "samples-nope", "param_set", "bookmark-jump", "branch-list", "solo", "browse-keep",
        "hello2", "instances.x", std::string(57, 'm')};
    const std::string id = random_id(p);
    const std::string name = one_of(names);
    const bool bare = name.empty() && chance(0.5);  // "plugin" alone: the method part is empty
    Json params = Json::object();
    ExpectedReply unused;
    if (chance(0.5)) (void)instance_member(params, unused, id);
    if (chance(0.2)) params = nullptr;
    const std::string method = bare ? "plugin" : "plugin." + name;
    bad_reset(p);
    request(p, frame_text(id, method, params), error(id, -32005, "unknown method: plugin." + name));
  }

  void unknown_namespace(ModelPage& p) {
    static const std::vector<std::string> methods{"chan.subscribe", "chan.dispatch", "chan", "Plugin.instances",
                                                  "plugins.hello", "x-y_z.q.r", "PLUGIN.hello", "_.instances",
                                                  "9.9"};
    const std::string id = random_id(p);
    const std::string method = one_of(methods);
    const std::string ns = method.substr(0, method.find('.'));
    bad_reset(p);
    request(p, frame_text(id, method, chance(0.5) ? Json(nullptr) : Json::object()),
            error(id, -32004, "unknown namespace: " + ns));
  }

  void bad_reset(ModelPage& p) { p.bad = 0; }

  void invalid_command(ModelPage& p) {
    const bool long_id = chance(0.2);
    const std::string id = long_id ? std::string(65, 'L') : random_id(p);
    std::string method = "plugin.instances";
    Json params = nullptr;
    switch (pick(9)) {
      case 0: method = "plugin. hello"; break;
      case 1: method = "plugin/hello"; break;
      case 2: method = "plugin.h\xc3\xa9llo"; break;
      case 3: method = "plugin." + std::string(58, 'x'); break;  // 65 bytes
      case 4: params = Json::array(); break;
      case 5: params = chance(0.5) ? Json("x") : Json(1.5); break;
      case 6: params = chance(0.5); break;
      case 7: params = Json{{"instance", docs_[0]->id}, {chance(0.5) ? "key" : "note", std::string(129, 's')}}; break;
      default:
        if (!long_id) return invalid_command(p);  // a long id alone
        break;
    }
    const std::string text = frame_text(id, method, params);
    refusal("malformed command", "");
    ++p.bad;
    if (p.bad >= 10) {
      silent(p, text);
      return bad_frame(p);
    }
    if (long_id) return silent(p, text);
    request(p, text, error(id, -32602, "invalid command"));
  }

  void unparseable(ModelPage& p) {
    static const std::vector<std::string> frames{
        "not json", "", "{", "{\"id\":\"a\"", "[]", "null", "42", "\"text\"", "true",
        R"({"id":"a","method":"plugin.instances"})",
        R"({"method":"plugin.instances","params":null})",
        R"({"id":"a","params":null})",
        R"({"id":1,"method":"plugin.instances","params":null})",
        R"({"id":"a","method":7,"params":null})",
        R"({"id":"a","id":"b","method":"plugin.instances","params":null})",
        R"({"id":"a","method":"plugin.instances","params":null,"params":{}})",
        R"(["a","plugin.instances",null])",
        R"(["a","plugin.instances",null,null,null])",
        R"([1,"plugin.instances",null,null])",
        R"([{"id":"a","method":"plugin.instances","params":null},)"
        R"({"id":"b","method":"plugin.instances","params":null}])",
        R"({"id":"a","method":"plugin.instances","target":5,"params":null})",
        R"({"id":"a","method":"plugin.instances","target":{"panel":1},"params":null})",
        R"({"id":"a","method":"plugin.instances","params":null} x)",
        R"({"id":"a","method":"plugin.instances","params":null}{"id":"b"})",
        R"({"id":"a","method":"plugin.param-set","params":{"instance":"x","key":"cutoff","value":1})"};
    silent(p, one_of(frames));
    refusal("unparseable frame", "");
    ++p.bad;
    if (p.bad >= 10) bad_frame(p);
  }

  // A request padded to exactly the largest message the socket takes, or one byte more, which
  // ends the connection without a reply.
  void big_frame(ModelPage& p) {
    const std::string id = random_id(p);
    const bool over = chance(0.4);
    std::string head = "{\"id\":" + Json(id).dump() + ",\"method\":\"plugin.instances\",\"params\":null,\"pad\":\"";
    const std::size_t size = 65536 + (over ? 1 : 0);
    std::string text = head + std::string(size - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(text.size(), size);
    if (!over) {
      bad_reset(p);
      return request(p, text, instances_reply(id));
    }
    silent(p, text);
    page_gone(p);
  }

  // The page stops reading and sends hundreds of requests, while the host changes the instances
  // and other pages go on; then it reads again. Its replies all come, in order; it may have lost
  // events of that time (only it), and the other pages have lost none.
  void stop_reading(ModelPage& p) {
    if (!p.small) return;
    ++counts.paused;
    p.wire->pause();
    // Large events first: more than its socket buffers take, so that the requests that follow
    // fill its queue and their replies wait for room.
    for (int i = 0; i < 110; ++i) {
      const Json payload{{"i", i}, {"x", big_filler_}};
      socket_->router()->publish(protocol::ZintraEvent{"test.big", std::nullopt, payload});
      for (auto* q : alive_pages()) q->events.push_back({"", payload, 0, false, "test.big"});
    }
    const unsigned n = 200 + pick(400);
    // The host changes one instance meanwhile; the requests ask about the others, whose answers
    // do not depend on when the socket gets round to them.
    const std::size_t changing = pick(static_cast<unsigned>(docs_.size()));
    pipelining_ = true;
    for (unsigned i = 0; i < n && !::testing::Test::HasFailure(); ++i) {
      std::size_t which = pick(static_cast<unsigned>(docs_.size() - 1));
      if (which >= changing) ++which;
      ModelDoc& d = *docs_[which];
      const std::string id = "slow-" + std::to_string(++ids_);
      Json params{{"instance", d.id}};
      if (d.registered) {
        const std::string text = frame_text(id, "plugin.hello", params);
        const Json fields{{"instance", d.id}, {"seq", d.seq()}, {"revision", d.revision}, {"state", d.state()}};
        ExpectedReply want{id, false, 0, {}, {}};
        want.check = [fields](const Json& got) -> std::string {
          for (const auto& [k, v] : fields.items())
            if (!got.contains(k) || got[k] != v) return k + " should be " + v.dump();
          return "";
        };
        request(p, text, want);
      } else {
        request(p, frame_text(id, "plugin.hello", params),
                error(id, -32001, "panel not found: no plug-in instance `" + d.id + "` in this process"));
      }
      if (i % 40 == 39) host_change(*docs_[changing]);
    }
    pipelining_ = false;
    bad_reset(p);
    for (auto* other : alive_pages())
      if (other != &p && !::testing::Test::HasFailure()) {
        const std::string id = "meanwhile-" + std::to_string(++ids_);
        bad_reset(*other);
        const Json text{{"id", id}, {"method", "plugin.instances"}, {"params", nullptr}};
        request(*other, text.dump(), instances_reply(id));
      }
    p.lossy_until = p.events.size();
    p.wire->resume();
    await_replies(p);
  }

  // Two pages send parameter sets for two instances at once, so that two workers commit and
  // publish together: each instance's events keep their order, and every page reads the same
  // interleaving of the two.
  void concurrent() {
    auto alive = alive_pages();
    std::vector<ModelDoc*> docs;
    for (auto& d : docs_)
      if (d->registered) docs.push_back(d.get());
    if (alive.size() < 2 || docs.size() < 2) return;
    std::shuffle(alive.begin(), alive.end(), rng_);
    std::shuffle(docs.begin(), docs.end(), rng_);
    ModelPage* pages[2] = {alive[0], alive[1]};
    current_group_ = ++groups_;
    pipelining_ = true;
    const unsigned n = 5 + pick(20);
    for (unsigned i = 0; i < 2 * n; ++i) {
      ModelPage& p = *pages[i % 2];
      ModelDoc& d = *docs[i % 2];
      const Row& row = kRows[pick(5)];
      const double v = value_of(row);
      const std::string id = "both-" + std::to_string(++ids_);
      bad_reset(p);
      const std::uint64_t seq = model_param_set(d, row, v);
      request(p, frame_text(id, "plugin.param-set", Json{{"instance", d.id}, {"key", row.key}, {"value", v}}),
              exact_result(id, Json{{"revision", d.revision}, {"seq", seq}, {"state", d.state()}}));
    }
    pipelining_ = false;
    current_group_ = 0;
    await_replies(*pages[0]);
    await_replies(*pages[1]);
  }

  void bad_burst(ModelPage& p) {
    const unsigned n = 2 + pick(9);
    for (unsigned i = 0; i < n && p.alive && !::testing::Test::HasFailure(); ++i) {
      if (chance(0.6)) unparseable(p);
      else invalid_command(p);
    }
  }

  void plugin_request(ModelPage& p) {
    const std::string id = random_id(p);
    static const std::vector<std::string> methods{"param-set", "param-set", "param-set", "param-begin", "param-end",
                                                  "hello",     "state",     "doc-get",   "journal",     "note",
                                                  "instances", "param-begin", "param-end"};
    std::string method = one_of(methods);
    Json params = Json::object();
    bad_reset(p);
    // Moves inside a gesture this page holds, so that its end has something to record.
    std::optional<std::pair<std::string, std::string>> held;
    if (!p.holds.empty() && chance(0.4)) {
      auto it = p.holds.begin();
      std::advance(it, pick(static_cast<unsigned>(p.holds.size())));
      held = *it;
      method = chance(0.8) ? "param-set" : "param-end";
    }
    if (method == "instances") {
      if (chance(0.5)) params = nullptr;
      else if (chance(0.5)) params["instance"] = "ignored";
      return request(p, frame_text(id, "plugin.instances", params), instances_reply(id));
    }
    ExpectedReply err;
    ModelDoc* doc = nullptr;
    if (held) {
      params["instance"] = held->first;
      doc = registered(held->first);
      if (!doc) err = error(id, -32001, "panel not found: no plug-in instance `" + held->first + "` in this process");
    } else {
      doc = instance_member(params, err, id);
    }
    const std::string full = "plugin." + method;
    if (method == "param-set" || method == "param-begin" || method == "param-end") {
      // The key: one of the table's, an unknown one, or none of the right type.
      std::optional<std::string> key;
      const unsigned k = pick(12);
      if (held) key = held->second;
      else if (k < 9) key = kRows[pick(5)].key;
      else if (k == 9) key = "bogus";
      if (key) params["key"] = *key;
      else if (k == 10) params["key"] = 3;
      std::optional<double> value;
      if (method == "param-set") {
        const unsigned v = pick(10);
        const Row* row = key ? row_of(*key) : nullptr;
        if (v < 7) {
          value = value_of(row ? *row : kRows[pick(5)]);
          params["value"] = *value;
        } else if (v == 7) {
          const bool b = chance(0.5);
          params["value"] = b;
          value = b ? 1.0 : 0.0;
        } else if (v == 8) {
          params["value"] = "0.5";
        }
      }
      // The connection's hold intent: a text instance and a text key.
      const bool intent = params.contains("instance") && params["instance"].is_string() && key.has_value();
      const std::pair<std::string, std::string> hold =
          intent ? std::make_pair(params["instance"].get<std::string>(), *key)
                 : std::make_pair(std::string(), std::string());
      ExpectedReply want;
      bool opened = false;
      if (!doc) {
        want = err;
      } else if (!key) {
        want = error(id, -32602, "invalid params: missing string param `key`");
      } else if (method == "param-set" && !value) {
        want = error(id, -32602, "invalid params: missing numeric param `value`");
      } else if (!row_of(*key)) {
        want = error(id, -32602, "invalid params: unknown param " + *key);
      } else if (method == "param-set") {
        const std::uint64_t seq = model_param_set(*doc, *row_of(*key), *value);
        want = exact_result(id, Json{{"revision", doc->revision}, {"seq", seq}, {"state", doc->state()}});
      } else if (method == "param-begin") {
        opened = model_param_begin(*doc, *key);
        want = exact_result(id, Json{{"ok", true}, {"opened", opened}});
      } else {
        model_param_end(*doc, *key);
        want = exact_result(id, Json{{"ok", true}});
      }
      if (intent && method == "param-begin" && opened) {
        p.holds.insert(hold);
        ++counts.holds_taken;
      }
      if (intent && method == "param-end") p.holds.erase(hold);
      return request(p, frame_text(id, full, params), want);
    }
    if (method == "note") {
      const unsigned n = pick(8);
      bool good = true;
      if (n < 4) params["note"] = pick(128);
      else if (n == 4) params["note"] = 128, good = false;
      else if (n == 5) params["note"] = -1, good = false;
      else if (n == 6) params["note"] = 60.0, good = false;
      else good = false;
      if (chance(0.5)) params["on"] = chance(0.5);
      if (chance(0.5)) params["velocity"] = pick(200);
      ExpectedReply want = !doc   ? err
                           : good ? exact_result(id, Json{{"ok", true}})
                                  : error(id, -32602, "invalid params: note needs a note number 0 to 127");
      return request(p, frame_text(id, full, params), want);
    }
    if (!doc) return request(p, frame_text(id, full, params), err);
    ModelDoc& d = *doc;
    if (method == "doc-get")
      return request(p, frame_text(id, full, params),
                     exact_result(id, Json{{"doc", nullptr}, {"revision", d.revision}}));
    if (method == "journal") {
      std::uint64_t limit = 50;
      switch (pick(7)) {
        case 0: params["limit"] = 1, limit = 1; break;
        case 1: params["limit"] = 2, limit = 2; break;
        case 2: params["limit"] = 1000, limit = 200; break;
        case 3: params["limit"] = 2.5; break;
        case 4: params["limit"] = -1; break;
        case 5: params["limit"] = "3"; break;
        default: break;
      }
      std::vector<JournalRow> rows;
      for (auto it = d.journal.rbegin(); it != d.journal.rend() && rows.size() < limit; ++it) rows.push_back(*it);
      ExpectedReply want{id, false, 0, {}, {}};
      want.check = [rows, d_id = d.id, seq = d.seq()](const Json& got) -> std::string {
        if (got.value("instance", "") != d_id) return "instance";
        if (got.value("seq", std::uint64_t{99999}) != seq) return "seq " + std::to_string(seq);
        const Json& e = got["entries"];
        if (!e.is_array() || e.size() != rows.size()) return "entries: " + std::to_string(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const Json want_payload{{"key", rows[i].key}, {"prev", rows[i].prev}, {"value", rows[i].value}};
          if (e[i].value("seq", std::uint64_t{99999}) != rows[i].seq || e[i].value("type", "") != "param.set" ||
              e[i].value("reversible", false) != true || e[i]["payload"] != want_payload)
            return "entry " + std::to_string(i) + " should be seq " + std::to_string(rows[i].seq) + " " +
                   want_payload.dump();
        }
        return "";
      };
      return request(p, frame_text(id, full, params), want);
    }
    // hello and state
    ExpectedReply want{id, false, 0, {}, {}};
    const Json want_fields{{"instance", d.id},       {"format", "vst3"},   {"product", "tonmarra-vesk58"},
                           {"name", "Vesk58"},       {"yolnPort", port_},  {"seq", d.seq()},
                           {"revision", d.revision}, {"state", d.state()}, {"history", d.history()},
                           {"editorSize", {1984, 1174}}};
    want.check = [want_fields](const Json& got) -> std::string {
      for (const auto& [k, v] : want_fields.items())
        if (!got.contains(k) || got[k] != v) return k + " should be " + v.dump();
      if (!got["params"].is_array() || got["params"].size() != 5) return "params";
      return "";
    };
    return request(p, frame_text(id, full, params), want);
  }

  // Every page answers a last request, and has read every event it should by then.
  void settle() {
    for (auto* p : alive_pages()) {
      const std::string id = "settle-" + std::to_string(++ids_);
      bad_reset(*p);
      request(*p, Json{{"id", id}, {"method", "plugin.instances"}, {"params", nullptr}}.dump(), instances_reply(id));
      if (::testing::Test::HasFailure()) return;
    }
    for (auto* p : alive_pages()) {
      for (int i = 0; i < 300 && p->cursor < p->events.size(); ++i)
        if (auto m = p->wire->next(10ms)) {
          if (auto reply = drain_one(*p, *m)) ADD_FAILURE() << where() << "stray reply " << *reply;
        }
      EXPECT_EQ(p->cursor, p->events.size())
          << where() << "page " << p->name << " did not read every event"
          << (p->cursor < p->events.size() ? ": missing " + p->events[p->cursor].payload.dump().substr(0, 300) : "");
    }
    for (auto& d : docs_) EXPECT_EQ(d->doc->revision(), d->revision) << where() << "revision of " << d->id;
    // Every page read each group's events in the same order.
    std::map<unsigned, const ModelPage*> first;
    for (const auto* p : alive_pages()) {
      for (const auto& [g, order] : p->observed) {
        const auto [it, fresh] = first.emplace(g, p);
        if (!fresh) {
          EXPECT_EQ(order, it->second->observed.at(g))
              << where() << "pages " << p->name << " and " << it->second->name << " read group " << g;
        }
      }
    }
  }

  void finish() {
    for (auto& p : pages_) p->wire->drop();
    for (auto& d : docs_)
      if (d->registered) socket_->instance_release(d->id);
    work_.reset();
    io_.join();
    pages_.clear();
    socket_.reset();
    docs_.clear();
  }

  std::mt19937 rng_;
  unsigned seed_;
  int step_ = 0;
  net::io_context ioc_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread io_;
  std::shared_ptr<YolnSocket> socket_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::vector<std::unique_ptr<ModelDoc>> docs_;
  std::vector<std::unique_ptr<ModelPage>> pages_;
  std::size_t open_ = 0;
  int next_page_ = 0;
  unsigned ids_ = 0, groups_ = 0;
  bool pipelining_ = false, closing_with_replies_ = false;
  unsigned current_group_ = 0;  // commits made now land in this group of events
  const std::string big_filler_ = std::string(48000, 'x');

  // The refusals of a run: each reason's first one is logged (a run is far shorter than the
  // minute between two warnings of one reason), with the count 1 and the origin as shown.
  void refusal(const std::string& reason, const std::string& origin) {
    for (const auto& w : warnings_expected_)
      if (w.find("reason=" + reason + " origin=") != std::string::npos) return;
    warnings_expected_.push_back("yoln socket: handshake refused reason=" + reason + " origin=" + origin +
                                 " refused_since_last_log=1");
  }

 public:
  std::vector<std::string> warnings_expected_;

 public:
  // What a run went through, so that a probe that stopped reaching a case shows it.
  struct Counts {
    unsigned replies = 0, errors = 0, events = 0, refused = 0, capped = 0, silent = 0, ended_by_server = 0,
             pages_gone = 0, hold_ends = 0, holds_taken = 0, paused = 0, events_lost = 0, instance_changes = 0,
             host_changes = 0;
  } counts;
};

class SocketProbe : public ::testing::TestWithParam<unsigned> {};

TEST_P(SocketProbe, RepliesAndEventsOfManyPagesFollowTheLinkRules) {
  std::mutex mu;
  std::vector<std::string> warnings;
  set_host_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mu);
    if (level == LogLevel::Warn && target == "yoln_socket") warnings.emplace_back(message);
  });
  Probe probe(GetParam());
  probe.run(1500);
  set_host_log_sink({});
  // Frames of different pages are handled in no fixed order: compare the warnings as a set.
  std::vector<std::string> want = probe.warnings_expected_;
  std::sort(want.begin(), want.end());
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, want) << "the refusal warnings";
  const auto& c = probe.counts;
  std::printf("seed %u: %u replies (%u errors), %u events, %u silent frames, %u refused and %u capped upgrades, "
              "%u pages gone (%u ended by the server), %u gestures held, %u ended at the end, %u instance and "
              "%u host changes, %u pages stopped reading (%u events lost)\n",
              GetParam(), c.replies, c.errors, c.events, c.silent, c.refused, c.capped, c.pages_gone,
              c.ended_by_server, c.holds_taken, c.hold_ends, c.instance_changes, c.host_changes, c.paused,
              c.events_lost);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SocketProbe, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace socket_probe
}  // namespace
}  // namespace vesk::host::editor
