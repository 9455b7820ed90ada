/*
 * Sends each editor request to the handler of its namespace and fans pushed events out to the
 * receivers. A request passes through route: handler lookup, a pending tap entry, the handler,
 * then the final entry and the reply. Events carry running sequence numbers: the deque's front has
 * number first_seq_ and each receiver keeps the number it reads next, so a slow reader never holds
 * up publish. The channel's mutex guards the deque, the counts, the watchers and the receivers'
 * positions, while JSON is written and parsed outside it.
 */
#include "host/protocol/router.h"

#include <cstdlib>

#include "base/invariant.h"
#include "host/log/host_log.h"

namespace vesk::host::protocol {
namespace {

constexpr std::string_view kLogTarget = "zintra_yoln::router";

// Error texts carry what a page wrote: control characters are escaped so a page cannot forge or
// break log lines.
std::string log_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

EventChannel::EventChannel(std::size_t capacity) : capacity_(capacity) {}

bool EventChannel::publish(ZintraEvent event) {
  {
    std::lock_guard lock(mu_);
    // Spares writing the JSON when nobody listens.
    if (receivers_ == 0) return false;
  }
  // Every page is sent the same text: written once here, outside the lock, and shared.
  auto published = std::make_shared<Published>();
  try {
    published->text.reserve(128);
    event_to_json(event, published->text);
  } catch (const std::exception&) {
    return false;  // an event that cannot be written is dropped
  }
  published->event = std::move(event);
  {
    std::lock_guard lock(mu_);
    // Asked again because the last receiver may have left while the text was being written without
    // the lock.
    if (receivers_ == 0) return false;
    events_.push_back(std::move(published));
    if (events_.size() > capacity_) {
      events_.pop_front();
      // Keeps first_seq_ the number of the new front. Receivers still waiting for the dropped
      // event notice the gap by comparing it with next_.
      ++first_seq_;
    }
    // The raw pointers are valid here because a receiver takes itself off the list under this same
    // lock before it dies.
    for (Receiver* w : watchers_) w->notify_();
  }
  cv_.notify_all();
  return true;
}

std::unique_ptr<EventChannel::Receiver> EventChannel::subscribe(const std::shared_ptr<EventChannel>& channel) {
  std::lock_guard lock(channel->mu_);
  ++channel->receivers_;
  // One past the newest kept event: with first_seq_ 5 and three events kept, the receiver starts
  // at 8. Plain new is used because the constructor is private, out of reach of make_unique.
  return std::unique_ptr<Receiver>(new Receiver(channel, channel->first_seq_ + channel->events_.size()));
}

std::size_t EventChannel::receivers() const {
  std::lock_guard lock(mu_);
  return receivers_;
}

EventChannel::Receiver::~Receiver() {
  std::deque<std::shared_ptr<const Published>> unread;
  {
    std::lock_guard lock(channel_->mu_);
    EventChannel& ch = *channel_;
    --ch.receivers_;
    if (notify_) std::erase(ch.watchers_, this);
    // With the last page gone nobody can read what the channel keeps (a new receiver starts after
    // it), and each event holds a whole state text: let them go, outside the lock.
    if (ch.receivers_ == 0) {
      // The numbering goes on past the discarded events, so first_seq_ never runs backwards and a
      // later receiver starts where publish continues.
      ch.first_seq_ += ch.events_.size();
      unread.swap(ch.events_);
    }
  }
}

void EventChannel::Receiver::set_notify(std::function<void()> notify) {
  std::lock_guard lock(channel_->mu_);
  // Removed first, so changing the callback leaves the receiver listed once and an empty function
  // unlists it. Events already waiting trigger no call; the callback runs for later publishes.
  if (notify_) std::erase(channel_->watchers_, this);
  notify_ = std::move(notify);
  if (notify_) channel_->watchers_.push_back(this);
}

// The caller must hold the channel's mutex. A receiver at 3 when the front is 10 gets Lagged with
// missed set to 7 and moves to 10; out is untouched, and the next call delivers event 10.
EventChannel::Receiver::Status EventChannel::Receiver::take_locked(ZintraEvent& out, std::uint64_t* missed) {
  EventChannel& ch = *channel_;
  if (next_ < ch.first_seq_) {
    if (missed) *missed = ch.first_seq_ - next_;
    next_ = ch.first_seq_;
    return Status::Lagged;
  }
  const std::uint64_t end = ch.first_seq_ + ch.events_.size();
  if (next_ >= end) return Status::Empty;
  out = ch.events_[static_cast<std::size_t>(next_ - ch.first_seq_)]->event;
  ++next_;
  return Status::Event;
}

EventChannel::Receiver::Status EventChannel::Receiver::try_recv_text(std::shared_ptr<const std::string>& out,
                                                                    std::uint64_t* missed) {
  std::lock_guard lock(channel_->mu_);
  EventChannel& ch = *channel_;
  if (next_ < ch.first_seq_) {
    if (missed) *missed = ch.first_seq_ - next_;
    next_ = ch.first_seq_;
    return Status::Lagged;
  }
  if (next_ >= ch.first_seq_ + ch.events_.size()) return Status::Empty;
  const auto& published = ch.events_[static_cast<std::size_t>(next_ - ch.first_seq_)];
  // Points at the text but shares ownership of the whole Published record, so the text outlives
  // its removal from the deque without being copied.
  out = std::shared_ptr<const std::string>(published, &published->text);
  ++next_;
  return Status::Event;
}

namespace {

void read_payload_text(ZintraEvent& event) {
  if (!event.payload_text || !event.payload.is_null()) return;
  // Exceptions are turned off for this parse: malformed text yields a discarded JSON value instead
  // of a throw.
  event.payload = nlohmann::json::parse(*event.payload_text, nullptr, false);
}

}  // namespace

EventChannel::Receiver::Status EventChannel::Receiver::try_recv(ZintraEvent& out, std::uint64_t* missed) {
  Status s;
  {
    std::lock_guard lock(channel_->mu_);
    s = take_locked(out, missed);
  }
  if (s == Status::Event) read_payload_text(out);
  return s;
}

EventChannel::Receiver::Status EventChannel::Receiver::recv_for(ZintraEvent& out, std::chrono::milliseconds timeout,
                                                                std::uint64_t* missed) {
  Status s;
  {
    std::unique_lock lock(channel_->mu_);
    s = take_locked(out, missed);
    if (s == Status::Empty) {
      // The predicate itself takes the event, so a spurious wake-up just finds Empty and waits on.
      // After a timeout s is still Empty.
      channel_->cv_.wait_for(lock, timeout, [&] {
        s = take_locked(out, missed);
        return s != Status::Empty;
      });
    }
  }
  if (s == Status::Event) read_payload_text(out);
  return s;
}

Router::Router(std::shared_ptr<TrafficTap> tap)
    : events_(std::make_shared<EventChannel>(kEventCapacity)), tap_(std::move(tap)) {}

// The handler map has no lock, so registration must not run at the same time as route on another
// thread.
void Router::register_handler(std::shared_ptr<Handler> handler) {
  std::string ns(handler->name_space());
  if (handlers_.contains(ns)) {
    broken_invariant("namespace already registered", ns);
  }
  host_log(LogLevel::Info, kLogTarget, "registered handler namespace=" + ns);
  handlers_.emplace(std::move(ns), std::move(handler));
}

void Router::publish(ZintraEvent event) { (void)events_->publish(std::move(event)); }

std::unique_ptr<EventChannel::Receiver> Router::subscribe() { return EventChannel::subscribe(events_); }

ZintraReply Router::route(ZintraCommand command) {
  ZintraReply reply;
  reply.id = command.id;
  const std::string ns(namespace_part(command.method));
  const auto it = handlers_.find(ns);
  if (it == handlers_.end()) {
    host_log(LogLevel::Warn, kLogTarget, "no handler registered namespace=" + log_escaped(ns));
    reply.outcome = RouterError::unknown_namespace(ns);
    return reply;
  }
  // Copied because the command is moved into the handler, while the final tap entry still needs
  // the method.
  const std::string method = command.method;
  // The final entry is recorded under the id the pending one got, so the two of one request pair up.
  const std::optional<std::string> tap_id = tap_ ? tap_->pending(method) : std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  HandlerOutcome outcome;
  try {
    outcome = it->second->handle(std::move(command), events_);
  } catch (const std::exception&) {
    // A handler short of a thread or memory: the request still gets its one reply, under its id,
    // and the tap and the log see the failure.
    outcome = RouterError::yoln("the request failed inside the plug-in");
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The pointer looks into outcome, so the error must be reported before outcome is moved into the
  // reply. With no pending id the tap gets no final entry, even if it was switched on meanwhile.
  if (const auto* error = std::get_if<RouterError>(&outcome)) {
    const std::string text = error->display();
    if (tap_id) tap_->finished(*tap_id, method, "error", error->code(), text, ms);
    host_log(LogLevel::Error, kLogTarget, "handler error error=" + log_escaped(text));
  } else if (tap_id) {
    tap_->finished(*tap_id, method, "done", std::nullopt, {}, ms);
  }
  reply.outcome = std::move(outcome);
  return reply;
}

}  // namespace vesk::host::protocol
