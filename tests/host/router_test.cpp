// The namespace router, its event channel and the publishing listener of a document.
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "doc_fixture.h"
#include "host/log/host_log.h"
#include "host/protocol/router.h"

namespace vesk::host::protocol {
namespace {

using Json = nlohmann::json;

// Checks how a request travels through the Router to the handler of its namespace and back as one
// reply, and how events travel from a publisher to receivers. The handlers here fail or throw on
// demand, and a recording tap notes what the router reports about each request. The event tests
// then use the channel alone, and the last one connects a HostDocument to a router and reads its
// commits as events. A receiver gets just what is published after it subscribed, so each test
// subscribes before it sends what it wants to read.
class EchoHandler final : public Handler {
 public:
  std::string_view name_space() const override { return "plugin"; }
  HandlerOutcome handle(ZintraCommand command, const std::shared_ptr<EventChannel>&) override {
    // A view into the command's own string, valid until handle returns; the Json reply below
    // copies the text.
    const std::string_view method = method_part(command.method);
    if (method == "fail") return RouterError::invalid_params("bad");
    if (method == "throw") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return Json{{"method", method}};
  }
};

class RecordingTap final : public TrafficTap {
 public:
  // The id returned here is what the router passes back to finished. It counts from 1 and is
  // separate from the request's id.
  std::optional<std::string> pending(std::string_view method) override {
    entries.push_back(std::string(method) + " pending");
    return std::to_string(++next);
  }
  // A missing code is recorded as 0 and an empty text leaves a trailing space, hence "1 plugin
  // done 0 " for a success.
  void finished(std::string_view id, std::string_view method, std::string_view phase, std::optional<std::int32_t> code,
                std::string_view text, double) override {
    entries.push_back(std::string(id) + " " + std::string(method) + " " + std::string(phase) + " " +
                      std::to_string(code.value_or(0)) + " " + std::string(text));
  }
  std::vector<std::string> entries;
  std::uint64_t next = 0;
};

TEST(Router, RoutesByNamespaceAndRecordsInTheTap) {
  auto tap = std::make_shared<RecordingTap>();
  Router router(tap);
  router.register_handler(std::make_shared<EchoHandler>());
  // A method without a dot is all namespace, so the handler sees an empty method part.
  ZintraReply ok = router.route({"1", "plugin", std::nullopt, nullptr});
  EXPECT_EQ(std::get<Json>(ok.outcome), (Json{{"method", ""}}));
  ZintraReply bad = router.route({"2", "plugin.fail", std::nullopt, nullptr});
  EXPECT_EQ(std::get<RouterError>(bad.outcome).code(), -32602);
  ZintraReply none = router.route({"3", "chan.subscribe", std::nullopt, nullptr});
  EXPECT_EQ(std::get<RouterError>(none.outcome).display(), "unknown namespace: chan");
  EXPECT_EQ(none.id, "3");
  // A handler that throws (no thread to start, no memory) still answers once, under the request's id.
  ZintraReply thrown = router.route({"4", "plugin.throw", std::nullopt, nullptr});
  EXPECT_EQ(thrown.id, "4");
  EXPECT_EQ(std::get<RouterError>(thrown.outcome).code(), -32010);
  // The request for chan has no entry, as no handler took it. That is why request 4 appears under
  // tap id 3. The thrown exception is recorded with a general text, not its own.
  EXPECT_EQ(tap->entries, (std::vector<std::string>{"plugin pending", "1 plugin done 0 ", "plugin.fail pending",
                                                     "2 plugin.fail error -32602 invalid params: bad",
                                                     "plugin.throw pending",
                                                     "3 plugin.throw error -32010 yoln error: the request failed inside the plug-in"}));
}

// What a page wrote reaches the router's log lines with its control characters escaped, so no page
// can end a line early or forge one.
TEST(Router, LogLinesEscapeWhatAPageWrote) {
  class EchoErrors final : public Handler {
   public:
    std::string_view name_space() const override { return "leak"; }
    HandlerOutcome handle(ZintraCommand command, const std::shared_ptr<EventChannel>&) override {
      return RouterError::invalid_params(std::string(method_part(command.method)));
    }
  };
  Router router(nullptr);
  router.register_handler(std::make_shared<EchoErrors>());
  std::vector<std::string> lines;
  // The sink holds a reference to lines and gets views, so it copies each message. It is taken out
  // again before lines goes out of scope; left in place, a later log call would write to a
  // destroyed vector.
  set_host_log_sink([&](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  (void)router.route({"1", "a\nforged line\x1b[2J.x", std::nullopt, nullptr});
  (void)router.route({"2", "leak.b\r\nforged\x7f", std::nullopt, nullptr});
  set_host_log_sink({});
  // The first request's namespace is everything up to the dot, line feed and escape character
  // included. In the second the delete character 0x7f is escaped too, although it lies above the
  // range below 0x20.
  EXPECT_EQ(lines, (std::vector<std::string>{"no handler registered namespace=a\\u000aforged line\\u001b[2J",
                                             "handler error error=invalid params: b\\u000d\\u000aforged\\u007f"}));
}

TEST(EventChannel, ReceiversGetEventsSentAfterSubscribingAndLaggardsSkip) {
  auto channel = std::make_shared<EventChannel>(4);
  EXPECT_FALSE(channel->publish({"lost", std::nullopt, nullptr}));  // nobody listens
  auto rx = EventChannel::subscribe(channel);
  ZintraEvent e;
  EXPECT_EQ(rx->try_recv(e), EventChannel::Receiver::Status::Empty);
  // The channel keeps 4 events, so after six sends e0 and e1 are gone and e2 to e5 remain.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(channel->publish({"e" + std::to_string(i), std::nullopt, i}));
  std::uint64_t missed = 0;
  // A Lagged result hands over no event; it reports the 2 missed and moves the receiver on to the
  // oldest kept, so the next call returns e2.
  EXPECT_EQ(rx->try_recv(e, &missed), EventChannel::Receiver::Status::Lagged);
  EXPECT_EQ(missed, 2u);
  ASSERT_EQ(rx->try_recv(e), EventChannel::Receiver::Status::Event);
  EXPECT_EQ(e.event, "e2");
  // Subscribed before the thread starts, so the event cannot be sent too early. The events rx has
  // yet to read are not given to late.
  auto late = EventChannel::subscribe(channel);
  std::thread sender([&] { channel->publish({"later", std::nullopt, nullptr}); });
  EXPECT_EQ(late->recv_for(e, std::chrono::seconds(5)), EventChannel::Receiver::Status::Event);
  EXPECT_EQ(e.event, "later");
  sender.join();
  late.reset();
  EXPECT_EQ(channel->receivers(), 1u);
}

TEST(EventChannel, TheLastReceiverGoingLetsTheKeptEventsGo) {
  auto channel = std::make_shared<EventChannel>(8);
  auto first = EventChannel::subscribe(channel);
  auto second = EventChannel::subscribe(channel);
  ASSERT_TRUE(channel->publish({"state", std::nullopt, 1}));
  std::shared_ptr<const std::string> text;
  ASSERT_EQ(first->try_recv_text(text), EventChannel::Receiver::Status::Event);
  // Watches the text without owning it. Once the test's own pointer is reset, only the channel's
  // side can keep it alive.
  const std::weak_ptr<const std::string> kept = text;
  text.reset();
  first.reset();
  EXPECT_FALSE(kept.expired()) << "a page still connected may yet read it";
  // The channel itself lives on here, so the text expires because no receiver is left to read it,
  // not because its keeper was destroyed.
  second.reset();
  EXPECT_TRUE(kept.expired());
  // The next page starts with what is sent after it, as before.
  auto next = EventChannel::subscribe(channel);
  ZintraEvent e;
  EXPECT_EQ(next->try_recv(e), EventChannel::Receiver::Status::Empty);
  ASSERT_TRUE(channel->publish({"after", std::nullopt, 2}));
  ASSERT_EQ(next->try_recv(e), EventChannel::Receiver::Status::Event);
  EXPECT_EQ(e.event, "after");
}

TEST(PublishListener, EachCommitIsOnePluginStateEventAndRegisteringTwiceAddsNoSecondPublisher) {
  auto router = std::make_shared<Router>();
  auto doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, {});
  EXPECT_TRUE(doc->listen_publish(router));
  EXPECT_FALSE(doc->listen_publish(router));  // a second registration after a release
  EXPECT_EQ(doc->state_listener_count(), 1u);
  // Must come before param_set, or the commit's event would have no receiver.
  auto rx = router->subscribe();
  ASSERT_TRUE(doc->param_set("mix", 0.25, Source::Ui));
  ZintraEvent e;
  ASSERT_EQ(rx->try_recv(e), EventChannel::Receiver::Status::Event);
  EXPECT_EQ(e.event, "plugin.state");
  EXPECT_EQ(e.target, doc->instance_id());
  EXPECT_EQ(e.payload["changed"], "mix");
  // The first commit has revision 1 while its event has seq 0: the two numbers start apart.
  EXPECT_EQ(e.payload["revision"], 1);
  EXPECT_EQ(e.payload["seq"], 0);
  EXPECT_EQ(e.payload["source"], "ui");
  EXPECT_EQ(e.payload["history"], (Json{{"redo", 0}, {"undo", 1}}));
  EXPECT_EQ(e.payload["state"]["params"]["mix"], 0.25);
  // A second publisher would have sent the same commit again, and it would be waiting here.
  EXPECT_EQ(rx->try_recv(e), EventChannel::Receiver::Status::Empty);
}

}  // namespace
}  // namespace vesk::host::protocol
