#pragma once
// The namespace router: one handler per namespace, each request handed to the handler of its
// namespace and its outcome turned into the reply, every routed request offered to the traffic
// tap, and the broadcast channel on which pushed events reach every connected page. A receiver
// that falls more than the channel's capacity behind skips the events it missed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "host/protocol/envelopes.h"

namespace vesk::host::protocol {

/// A broadcast channel of events: publishing never waits; each receiver reads every event sent
/// after it subscribed, unless it fell more than `capacity` events behind.
class EventChannel {
 public:
  /// CT: a channel keeping the newest `capacity` events.
  explicit EventChannel(std::size_t capacity);

  /// One receiving end.
  class Receiver {
   public:
    /// What a receive found.
    enum class Status { Event, Empty, Lagged };
    /// CT: the next event without waiting; Lagged (with `missed` set) when events were skipped. A
    /// payload written beforehand is read back into `payload` (the pages take the text instead).
    Status try_recv(ZintraEvent& out, std::uint64_t* missed = nullptr);
    /// CT: like try_recv, sharing the event's envelope text, written once for every receiver.
    Status try_recv_text(std::shared_ptr<const std::string>& out, std::uint64_t* missed = nullptr);
    /// CT: like try_recv, waiting up to `timeout` for an event.
    Status recv_for(ZintraEvent& out, std::chrono::milliseconds timeout, std::uint64_t* missed = nullptr);
    /// CT: calls `notify` after every publish (under the channel's lock: it must only schedule
    /// work, never receive), so an asynchronous reader needs no waiting thread.
    void set_notify(std::function<void()> notify);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

   private:
    friend class EventChannel;
    Receiver(std::shared_ptr<EventChannel> channel, std::uint64_t next) : channel_(std::move(channel)), next_(next) {}
    Status take_locked(ZintraEvent& out, std::uint64_t* missed);
    std::shared_ptr<EventChannel> channel_;
    std::uint64_t next_;
    std::function<void()> notify_;
  };

  /// CT: sends to every receiver; false (the event dropped) when there is none.
  bool publish(ZintraEvent event);
  /// CT: a receiver starting with the next event sent.
  static std::unique_ptr<Receiver> subscribe(const std::shared_ptr<EventChannel>& channel);
  /// CT: the number of receivers.
  std::size_t receivers() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t capacity_;
  // An event with its envelope text, written once when it is published.
  struct Published {
    ZintraEvent event;
    std::string text;
  };
  std::deque<std::shared_ptr<const Published>> events_;
  std::uint64_t first_seq_ = 0;  // the sequence number of events_.front()
  std::size_t receivers_ = 0;
  std::vector<Receiver*> watchers_;  // receivers with a notify function
};

/// The outcome of handling one request.
using HandlerOutcome = std::variant<nlohmann::json, RouterError, ResultText>;

/// A namespace handler.
class Handler {
 public:
  virtual ~Handler() = default;
  /// Any: the namespace it answers, such as "plugin".
  virtual std::string_view name_space() const = 0;
  /// CT: handles one request; `events` is the router's event channel.
  virtual HandlerOutcome handle(ZintraCommand command, const std::shared_ptr<EventChannel>& events) = 0;
};

/// Where routed requests are recorded (the traffic tap); an id per request while recording.
class TrafficTap {
 public:
  virtual ~TrafficTap() = default;
  /// CT: records a pending request; its entry id, or none while the tap is off.
  virtual std::optional<std::string> pending(std::string_view method) = 0;
  /// CT: records the end of a request under the id its pending entry got: phase "done" or "error"
  /// with code and text.
  virtual void finished(std::string_view id, std::string_view method, std::string_view phase,
                        std::optional<std::int32_t> code, std::string_view text, double duration_ms) = 0;
};

class Router {
 public:
  static constexpr std::size_t kEventCapacity = 1024;

  /// CT: no handlers, a new event channel, the given tap (none: nothing recorded).
  explicit Router(std::shared_ptr<TrafficTap> tap = nullptr);

  /// CT: registers a handler under its namespace; a second one for a namespace is a broken invariant.
  void register_handler(std::shared_ptr<Handler> handler);
  /// CT: publishes an event; dropped silently when no page listens.
  void publish(ZintraEvent event);
  /// CT: a new receiver of the events.
  std::unique_ptr<EventChannel::Receiver> subscribe();
  /// Any: the event channel.
  const std::shared_ptr<EventChannel>& events() const noexcept { return events_; }
  /// CT: routes one request to its handler and returns the reply.
  ZintraReply route(ZintraCommand command);

 private:
  std::unordered_map<std::string, std::shared_ptr<Handler>> handlers_;
  std::shared_ptr<EventChannel> events_;
  std::shared_ptr<TrafficTap> tap_;
};

}  // namespace vesk::host::protocol
