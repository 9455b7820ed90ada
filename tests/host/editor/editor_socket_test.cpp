// The editor socket against real page clients (Python's websockets) on 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_run.h"
#include "env_switch.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "host/editor/file_picks.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/state_half_methods.h"
#include "host/editor/yoln_socket.h"
#include "host/log/host_log.h"
#include "host/protocol/router.h"
#include "page_load_client.h"
#include "test_half.h"
#include "test_plugin.h"

namespace vesk::host::editor {
namespace {

test::CommandRun run_client(const std::string& scenario, const YolnSocket& socket, const std::string& instance,
                            const std::string& script = VESK_EDITOR_CLIENT) {
  const std::string cmd = "VESK_SERVER_PID=" + std::to_string(::getpid()) + " " + test::shell_word(VESK_WS_PYTHON) + " " + test::shell_word(script) + " " + scenario + " " +
                          std::to_string(socket.port()) + " " + socket.token() + " " + instance;
  return test::run_command(cmd);
}

class EditorSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    options.discovery_file = false;
    start();
  }
  // A registered document keeps the socket's router alive through its publishing listener (and
  // the router the document through the registry) until the instance is released, as the format
  // layer does at terminate.
  void TearDown() override { stop(); }
  void stop() {
    if (socket && doc) socket->instance_release(doc->instance_id());
    socket.reset();
  }
  void start() {
    auto started = YolnSocket::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    socket = *started;
    doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
    socket->instance_register(doc);
  }
  void expect_client(const std::string& scenario) {
    const test::CommandRun run = run_client(scenario, *socket, doc->instance_id());
    EXPECT_EQ(run.status, 0) << run.output;
    if (std::getenv("VESK_EDITOR_VERBOSE") != nullptr) std::printf("%s", run.output.c_str());
  }
  SocketOptions options;
  std::shared_ptr<YolnSocket> socket;
  std::shared_ptr<HostDocument> doc;
};

TEST_F(EditorSocket, HandshakeRefusesWrongTokenOriginAndHostAndClosesAfterTheRefusal) { expect_client("refusals"); }

// The client is reached whatever the folder it lies in is called (a clone's path may hold spaces,
// quotes and other characters the shell reads).
TEST_F(EditorSocket, TheClientRunsFromAFolderWhoseNameTheShellWouldSplit) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vesk client's dir $HOME " + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(VESK_EDITOR_CLIENT, dir / "editor_client.py",
                             std::filesystem::copy_options::overwrite_existing);
  const test::CommandRun run = run_client("refusals", *socket, doc->instance_id(), (dir / "editor_client.py").string());
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(EditorSocket, SeventeenthPageGets503AndAFreedSlotAdmitsTheNext) { expect_client("cap"); }

TEST_F(EditorSocket, SessionEndToEndReachesTwoPages) {
  expect_client("session");
  EXPECT_EQ(doc->doc_state_snapshot().preset, "Warm");
}

TEST_F(EditorSocket, AGestureHeldByAPageThatGoesIsEnded) {
  expect_client("hold");
  // The release runs when the server sees the page go; give it a moment.
  for (int i = 0; i < 100 && doc->journal_rows() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(doc->journal_rows(), 1u);
  EXPECT_EQ(doc->doc_history().undo, 1u);
  EXPECT_EQ(doc->doc_state_snapshot().params.at("mix"), 0.9);
}

TEST_F(EditorSocket, MetersTransportAndScopeArePushedOnlyWhileAnEditorIsOpen) {
  expect_client("no_meters");
  doc->editor_opened();
  expect_client("meters");
  doc->editor_window_closed();
  EXPECT_EQ(doc->editors_open(), 0u);
}

// Frames that are no request (requests without params among them) and malformed commands: the
// page's answers, and one warning per reason with its exact text.
TEST_F(EditorSocket, BadFramesOversizedAndNestedMessages) {
  std::mutex mu;
  std::vector<std::string> warnings;
  set_host_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mu);
    if (level == LogLevel::Warn && target == "yoln_socket") warnings.emplace_back(message);
  });
  expect_client("frames");
  set_host_log_sink({});
  std::lock_guard lock(mu);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "yoln socket: handshake refused reason=unparseable frame origin= refused_since_last_log=1",
                          "yoln socket: handshake refused reason=malformed command origin= refused_since_last_log=1"}));
}

TEST_F(EditorSocket, IdlePagesAreDroppedAndPagesAnsweringPingsStay) {
  stop();
  options.idle_limit = std::chrono::milliseconds(400);
  options.ping_interval = std::chrono::milliseconds(100);
  start();
  expect_client("idle");
}

// A handler that sleeps for the milliseconds it is given: a slow request, as a large pick can be.
class SlowHandler final : public protocol::Handler {
 public:
  std::string_view name_space() const override { return "slow"; }
  protocol::HandlerOutcome handle(protocol::ZintraCommand cmd, const std::shared_ptr<protocol::EventChannel>&) override {
    const int ms = cmd.params.is_object() ? cmd.params.value("ms", 0) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return nlohmann::json{{"slept", ms}};
  }
};

// The time a request's handler takes is no silence: a page whose request ran past the idle limit got
// its reply and was dropped at once (the limit's expiry, queued meanwhile, closed it).
TEST_F(EditorSocket, ARequestRunningPastTheIdleLimitKeepsItsPage) {
  stop();
  options.idle_limit = std::chrono::milliseconds(400);
  options.ping_interval = std::chrono::milliseconds(100);
  options.handlers = {std::make_shared<SlowHandler>()};
  start();
  expect_client("slow_request");
}

TEST_F(EditorSocket, ConnectionsBeyondTheTcpLimitAreClosedAtOnce) {
  stop();
  options.tcp_limit = 2;
  start();
  expect_client("tcp_limit");
}

TEST_F(EditorSocket, ARequestHeadThatTricklesInIsDroppedAtItsLimit) {
  stop();
  options.head_limit = std::chrono::milliseconds(300);
  start();
  expect_client("slow_head");
}

// The listener and the pages' connections belong to this process: a program the host starts holds
// neither (else the port would go on listening, and a page wait on a connection nobody serves, after
// the host has gone).
TEST_F(EditorSocket, AProgramTheHostStartsHoldsNoneOfItsDescriptors) {
  load::BlockingPage page({socket->port(), socket->token(), doc->instance_id()});
  ASSERT_TRUE(page.connected());
  // The socket's own descriptors are those on its port (the page's end has a port of its own).
  std::vector<std::string> own;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == socket->port())
      own.push_back(std::filesystem::read_symlink(entry.path()).string());  // "socket:[inode]"
  }
  ASSERT_EQ(own.size(), 2u) << "the listener and the page's connection";
  const test::CommandRun child = test::run_command("ls -l /proc/self/fd");
  ASSERT_EQ(child.status, 0) << child.output;
  for (const std::string& name : own) EXPECT_EQ(child.output.find(name), std::string::npos) << name << " reached the child";
}

// A process at its descriptor limit cannot give the socket's runtime its poller, wake-up and timer:
// the start says so with the system's reason, and throws nothing.
TEST(EditorSocketStart, WithoutDescriptorsForItsRuntimeSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers test memory they report on through a pipe: with no descriptor left they take a
  // good object for a bad one.
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  if (!filler.empty()) {
    ::close(filler.back());  // one left: the runtime needs more than one
    filler.pop_back();
  }
  std::string error;
  try {
    SocketOptions options;
    options.discovery_file = false;
    auto started = YolnSocket::start(options);
    error = started ? std::string("started") : started.error();
  } catch (const std::exception& e) {
    error = std::string("threw: ") + e.what();
  }
  for (const int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error.rfind("the runtime for the Yoln socket could not be built: ", 0), 0u) << error;
  EXPECT_NE(error.find("Too many open files"), std::string::npos) << error;
}

// Everything the server sends for `request` until it closes or completes an upgrade (or 5 s pass).
std::string http_exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return "no connection";
  }
  for (std::size_t done = 0; done < request.size();) {
    const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.starts_with("HTTP/1.1 101") && answer.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  return answer;
}

// A well-formed key: 16 bytes in base64.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string upgrade_request(std::uint16_t port, const std::string& token, const std::string& key = kKey) {
  return "GET /zintra?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The first line of the server's answer to an upgrade request carrying `token` and `key`, or a note
// that the connection was closed without one.
std::string upgrade_status(std::uint16_t port, const std::string& token, const std::string& key = kKey) {
  const std::string answer = http_exchange(port, upgrade_request(port, token, key));
  if (answer.empty()) return "closed without an answer";
  return answer.substr(0, answer.find("\r\n"));
}

// A key that is not 16 bytes in base64 is the WebSocket layer's own refusal, before the admission
// test: it is no token refusal to count or log, and it takes no connection slot.
TEST_F(EditorSocket, AMalformedKeyIsRefusedAsABadRequestBeforeTheTokenIsLookedAt) {
  for (const char* key : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // longer than any 16-byte key
                          "dGhlIHNhbXBsZSBub25jZQ==x",       // a valid key with one character more
                          "!!!!",                            // not base64
                          "dGhlIHNhbXBsZQ=="}) {             // base64 of 10 bytes
    EXPECT_EQ(upgrade_status(socket->port(), "wrong", key), "HTTP/1.1 400 Bad Request") << key;
    EXPECT_EQ(upgrade_status(socket->port(), socket->token(), key), "HTTP/1.1 400 Bad Request") << key;
  }
  EXPECT_EQ(upgrade_status(socket->port(), socket->token()), "HTTP/1.1 101 Switching Protocols");
}

// An answer to HEAD names its body's length and sends none.
TEST_F(EditorSocket, AnAnswerToHeadEndsWithItsHeaders) {
  for (const char* target : {"/zintra", "/", "/vst.html"}) {
    const std::string answer =
        http_exchange(socket->port(), std::string("HEAD ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << target;
    EXPECT_EQ(answer.size(), end + 4) << target << ": " << answer;
    EXPECT_NE(answer.find("Content-Length: "), std::string::npos) << target << ": " << answer;
  }
}

// The socket's token variable, set while it lives.
class TokenVariable {
 public:
  explicit TokenVariable(const std::string& value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    ::setenv(kName, value.c_str(), 1);
  }
  ~TokenVariable() {
    if (saved_) {
      ::setenv(kName, saved_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "ZINTRA_PLUGIN_YOLN_TOKEN";
  std::optional<std::string> saved_;
};

// A valid token from the environment is used as it is, whatever its length, and a page that sends
// it is admitted (a request head longer than the head limit was dropped without an answer).
TEST(EditorSocketToken, ALongTokenFromTheEnvironmentAdmitsThePageThatSendsIt) {
  for (const std::size_t length : {16u, 16000u, 20000u, 65536u}) {
    const std::string token(length, 'k');
    TokenVariable variable(token);
    SocketOptions options;
    options.discovery_file = false;
    auto started = YolnSocket::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto& socket = *started;
    ASSERT_EQ(socket->token(), token) << "a valid token from the environment is used unchanged";
    EXPECT_EQ(upgrade_status(socket->port(), token), "HTTP/1.1 101 Switching Protocols") << "token of " << length << " bytes";
    EXPECT_EQ(upgrade_status(socket->port(), std::string(length, 'x')), "HTTP/1.1 403 Forbidden")
        << "a wrong token of " << length << " bytes";
  }
}

TEST_F(EditorSocket, ReleasedInstancesAreNotFound) {
  EXPECT_EQ(socket->instance_find(doc->instance_id()), doc);
  socket->instance_release(doc->instance_id());
  socket->instance_release(doc->instance_id());
  EXPECT_EQ(socket->instance_find(doc->instance_id()), nullptr);
}

// The samples events a scan hands over back to back (its last progress, then its result) reach the
// pages in that order, numbered as they arrive, though the runtime has two threads.
TEST_F(EditorSocket, SamplesEventsArriveInTheOrderTheyWereHandedOver) {
  const auto entry = socket->registry().find(doc->instance_id());
  ASSERT_TRUE(entry.has_value());
  auto rx = socket->router()->subscribe();
  constexpr int kEvents = 800;
  for (int i = 0; i < kEvents; ++i) runtime_spawn(entry->second, doc->instance_id(), nlohmann::json{{"i", i}});
  std::uint64_t last_seq = 0;
  for (int i = 0; i < kEvents; ++i) {
    protocol::ZintraEvent ev;
    ASSERT_EQ(rx->recv_for(ev, std::chrono::seconds(10)), protocol::EventChannel::Receiver::Status::Event);
    ASSERT_EQ(ev.event, "plugin.samples");
    ASSERT_EQ(ev.payload.value("i", -1), i);
    const auto seq = ev.payload.value("seq", std::uint64_t{0});
    if (i > 0) {
      ASSERT_EQ(seq, last_seq + 1);
    }
    last_seq = seq;
  }
}

// An instance whose document has an engine state half, driven by pages through the socket.
class HalfSocket : public EditorSocket {
 protected:
  void SetUp() override {
    options.discovery_file = false;
    auto started = YolnSocket::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    socket = *started;
    doc = HostDocument::create(testing::half_descriptor(), PluginFormat::Vst3, testing::test_presets());
    ASSERT_TRUE(doc->state_half_present());
    socket->instance_register(doc);
  }
  testing::TestHalfInstance& half() { return testing::half_instance(*doc); }
  template <class Pred>
  static bool eventually(Pred pred) {
    for (int i = 0; i < 200 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pred();
  }
  testing::HalfRegistration reg;
};

TEST_F(HalfSocket, AGroupOfEditsIsUndoneAsOneAndAGroupLeftOpenIsAbandoned) {
  expect_client("half_group");
  EXPECT_TRUE(eventually([&] { return !doc->group_is_open(); }));
  EXPECT_EQ(doc->doc_state_snapshot().params.at("cutoff"), 700);  // the abandoned group's edit is gone
  std::lock_guard lock(half().mu);
  EXPECT_EQ(half().released, std::vector<std::string>{"group"});
}

TEST_F(HalfSocket, ABookmarkRecallsItsStateByteForByte) { expect_client("half_bookmark"); }

TEST_F(HalfSocket, ABranchSwitchAndBackRestoresBothLines) { expect_client("half_branch"); }

TEST_F(HalfSocket, BrowseRunsStepKeepAndCancel) { expect_client("half_browse"); }

TEST_F(HalfSocket, ALargeStateTravelsInPartsWithItsChecksums) { expect_client("half_parts"); }

TEST_F(HalfSocket, ThePagedHelloReassemblesToThePlainHello) { expect_client("half_paged_hello"); }

TEST_F(HalfSocket, EveryRefusalCarriesItsCodeAndText) { expect_client("half_refusals"); }

// A state-half method the table has no entry for answers the NotBuilt text through the socket.
TEST_F(HalfSocket, AMethodMissingFromTheTableAnswersNotBuilt) {
  state_half_method_register("branch-list", nullptr);
  state_half_method_register("preset-load", nullptr);
  expect_client("half_not_built");
  state_half_methods_register_all();
  EXPECT_TRUE(state_half_method_find("branch-list").has_value());
}

TEST_F(HalfSocket, StatePushesAreCoalescedAndStreamsTickAndExpire) {
  expect_client("half_pushes");
  // A stream not reopened is closed after 2.5 s; the half is told both times.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(half().mu);
    return half().streams.size() == 2;
  }));
  std::lock_guard lock(half().mu);
  EXPECT_EQ(half().streams, (std::vector<std::string>{"+cpu:2", "-cpu:2"}));
}

// An instance released and registered again (a host's initialize and terminate, an editor opening)
// keeps one state listener on its document, and its changes reach the pages through its new link.
TEST_F(HalfSocket, RegisteredAgainTheInstanceKeepsOneStateListenerAndPushesThroughItsNewLink) {
  const std::uint32_t listeners = doc->state_listener_count();
  for (int i = 0; i < 50; ++i) {
    socket->instance_release(doc->instance_id());
    socket->instance_register(doc);
  }
  EXPECT_EQ(doc->state_listener_count(), listeners);
  expect_client("half_pushes");
}

// Every page reads the state event of every set of every page while all of them send.
void expect_fanout(const YolnSocket& socket, const std::string& instance, unsigned pages, unsigned rate,
                   unsigned seconds) {
  const load::PageTarget target{socket.port(), socket.token(), instance};
  const auto before = socket.event_counts();
  const auto run = load::fanout_run(target, pages, rate, seconds);
  const auto after = socket.event_counts();
  const std::uint64_t sets = std::uint64_t{pages} * rate * seconds;
  std::uint64_t least = sets, most = 0;
  for (const auto& page : run) {
    EXPECT_TRUE(page.connected);
    EXPECT_EQ(page.states, sets);
    EXPECT_EQ(page.replies, std::uint64_t{rate} * seconds);
    least = std::min(least, page.states);
    most = std::max(most, page.states);
  }
  std::printf("fan-out: %u pages x %u sets/s x %u s: %llu sets, each page read %llu..%llu state events; "
              "server queued %llu, skipped %llu (lagged)\n",
              pages, rate, seconds, static_cast<unsigned long long>(sets), static_cast<unsigned long long>(least),
              static_cast<unsigned long long>(most), static_cast<unsigned long long>(after.queued - before.queued),
              static_cast<unsigned long long>(after.lagged - before.lagged));
}

unsigned env_unsigned(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// A page that stops reading costs itself only: the reading page gets every event, and the
// stalled page is dropped once a send to it takes longer than the write limit.
TEST_F(EditorSocket, APageThatStopsReadingIsDroppedWhileAReadingPageGetsEveryEvent) {
  stop();
  options.write_limit = std::chrono::milliseconds(300);
  start();
  const load::PageTarget target{socket->port(), socket->token(), doc->instance_id()};
  load::BlockingPage reading(target), stalled(target, 4096);
  ASSERT_TRUE(reading.connected());
  ASSERT_TRUE(stalled.connected());
  // Both are subscribed once each has been answered.
  for (auto* page : {&reading, &stalled}) {
    ASSERT_TRUE(page->send(R"({"id":"1","method":"plugin.instances","params":null})"));
    EXPECT_TRUE(page->read().starts_with(R"({"id":"1","result")"));
  }
  // 400 events of 40 kB: far more than the stalled page's socket buffers and queue hold.
  constexpr int kEvents = 400;
  std::thread reader([&] {
    int got = 0;
    while (got < kEvents) {
      const std::string m = reading.read();
      if (m.empty()) break;
      if (m.starts_with(R"({"event":"test.big")")) ++got;
    }
    EXPECT_EQ(got, kEvents);
  });
  const std::string filler(40000, 'x');
  for (int i = 0; i < kEvents; ++i) {
    socket->router()->publish(protocol::ZintraEvent{"test.big", std::nullopt, nlohmann::json{{"i", i}, {"x", filler}}});
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  for (int i = 0; i < 200 && socket->connections() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(socket->connections(), 1u);
}

// A page that sends without reading: once its replies back up, its reading pauses, so no read is
// left to fail when the send that takes too long ends the writer. The session must still end, its
// slot and the gesture it held with it (else 16 such pages keep every page out for good).
TEST_F(EditorSocket, APageThatSendsWithoutReadingIsDroppedWithItsSlotAndHolds) {
  stop();
  options.write_limit = std::chrono::milliseconds(300);
  start();
  load::BlockingPage page({socket->port(), socket->token(), doc->instance_id()}, 4096);
  ASSERT_TRUE(page.connected());
  const std::string instance = doc->instance_id();
  ASSERT_TRUE(page.send(R"({"id":"1","method":"plugin.param-begin","params":{"instance":")" + instance + R"(","key":"mix"}})"));
  EXPECT_TRUE(page.read().starts_with(R"({"id":"1","result")"));
  ASSERT_TRUE(page.send(R"({"id":"2","method":"plugin.param-set","params":{"instance":")" + instance + R"(","key":"mix","value":0.9}})"));
  EXPECT_TRUE(page.read().starts_with(R"({"id":"2","result")"));
  std::thread flood([&] {
    const std::string request = R"({"id":"3","method":"plugin.instances","params":null})";
    while (page.send(request)) {
    }
  });
  for (int i = 0; i < 500 && socket->connections() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(socket->connections(), 0u);
  EXPECT_EQ(doc->journal_rows(), 1u);  // the gesture was ended
  page.shut();
  flood.join();
}

// The short form of the load run: 16 pages at 50 sets/s each for one second. Its 800 events fit the
// broadcast channel's 1,024, so a page that a busy test machine leaves unscheduled for a while still
// reads every one; the full run (VESK_EDITOR_LOAD=1) holds the 100 sets/s target for 30 s.
TEST_F(EditorSocket, SixteenPagesSendingTogetherEachReadEveryStateEvent) {
  expect_fanout(*socket, doc->instance_id(), 16, 50, 1);
}

// Load: request rate and latency on 1, 4 and 16 connections, fan-out to 16 reading pages at
// 100 sets/s each, hostile connections. Short by default; VESK_EDITOR_LOAD_SECONDS=30 and
// VESK_EDITOR_HOSTILE=1000 run the full load.
TEST_F(EditorSocket, LoadFanOutAndHostileConnections) {
  if (!test::env_switch_on("VESK_EDITOR_LOAD")) GTEST_SKIP() << "set VESK_EDITOR_LOAD=1 to run the load test";
  const unsigned seconds = env_unsigned("VESK_EDITOR_LOAD_SECONDS", 2);
  const load::PageTarget target{socket->port(), socket->token(), doc->instance_id()};
  for (const unsigned n : {1u, 4u, 16u}) {
    const auto f = load::latency_run(target, n, seconds);
    std::printf("param-set on %u connections: %.0f requests/s, p50 %.2f ms, p99 %.2f ms\n", n,
                f.requests_per_second, f.p50_ms, f.p99_ms);
    EXPECT_EQ(f.errors, 0u);
  }
  expect_fanout(*socket, doc->instance_id(), env_unsigned("VESK_EDITOR_PAGES", 16), 100, seconds);

  const auto fds = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const auto rss_kb = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  for (int i = 0; i < 100 && socket->connections() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::size_t fds_before = fds();
  const long rss_before = rss_kb();
  const test::CommandRun run = run_client("hostile", *socket, doc->instance_id());
  std::printf("%s", run.output.c_str());
  EXPECT_EQ(run.status, 0) << run.output;
  for (int i = 0; i < 100 && (fds() > fds_before || socket->connections() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("hostile phase: file descriptors %zu -> %zu, resident memory %ld kB -> %ld kB\n", fds_before, fds(),
              rss_before, rss_kb());
  EXPECT_LE(fds(), fds_before);
  EXPECT_EQ(socket->connections(), 0u);
}

}  // namespace
}  // namespace vesk::host::editor
