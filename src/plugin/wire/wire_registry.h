#pragma once
// The registry inside a wire session: its members (plug-in instances with their ports), the links
// from every output port to the matching input ports of the other members, one ring of four frames
// per link, and each member's routing (where it sends, where it receives), handed to the member's
// audio thread through a lock-free handoff. Registry changes run on control threads under the
// session's lock; sending and receiving run on audio threads without locks or allocation.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helvix/rt/handoff.h"
#include "plugin/wire/wire_frame.h"
#include "plugin/wire_layout.h"

namespace vesk::plugin::wire {

/// A single-producer, single-consumer queue of four frames. Indices only grow; a frame's slot is its
/// index modulo 4; full when write - read = 4. The two indices sit on lines of their own.
struct WireRing {
  static constexpr std::uint64_t kSlots = 4;
  alignas(128) std::atomic<std::uint64_t> read{0};   ///< written only by the receiver
  alignas(128) std::atomic<std::uint64_t> write{0};  ///< written only by the sender
  alignas(128) WireFrame slots[kSlots];
};

using SharedCounter64 = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedCounter32 = std::shared_ptr<std::atomic<std::uint32_t>>;

/// One link from an output port to an input port.
struct WireLink {
  std::string signal, from_member, from_port, to_member, to_port;
  std::shared_ptr<WireRing> ring;
  SharedCounter64 drops;
  std::uint64_t serial = 0;
  std::uint8_t type = kPortAudio;
};

/// Where a member sends one signal: the rings of its subscriber links, in link order.
struct WireOutlet {
  std::string name;  ///< the signal
  std::vector<std::uint64_t> serials;
  std::vector<std::shared_ptr<WireRing>> rings;
  std::vector<SharedCounter64> drops;
  std::unique_ptr<WireFrame> scratch;  ///< the sender's own frame, zero when made
  SharedCounter32 counter;             ///< frame numbers, shared across rebuilds
  std::uint8_t type = kPortAudio;
};

/// Where a member receives: one per link ending at it.
struct WireInlet {
  std::string name;  ///< the signal
  std::uint8_t type = kPortAudio;
  std::string from_member, from_port;
  std::shared_ptr<WireRing> ring;
  std::uint64_t serial = 0;
};

/// What one member sees.
struct WireRouting {
  std::vector<WireOutlet> outlets;
  std::vector<WireInlet> inlets;
};

/// What joining gives a member: its name and the audio side of its routing handoff. The current
/// routing is absent until the audio side first takes one (an empty routing).
struct WireHandle {
  std::string name;
  helvix::HandoffAudio<WireRouting> routing;
};

/// Retired routings a member's handoff keeps before the control side frees them.
inline constexpr std::uint64_t kRoutingRetireRing = 8;

class WireRegistry {
 public:
  /// CT (session lock held): registers a member and returns its handle; its routing already waits
  /// in the handoff. A name registered by another owner is refused (no handle); the same owner's
  /// earlier member of that name is replaced.
  std::optional<WireHandle> join(std::string name, std::vector<WirePort> ports, bool hub, const void* owner);
  /// CT (session lock held): removes the member when `owner` registered it; rebuilds either way.
  void leave(std::string_view name, const void* owner);
  /// CT (session lock held): relinks every member and publishes every routing.
  void dispatch();

  /// CT: the links made by the last rebuild.
  const std::vector<WireLink>& links() const noexcept { return links_; }
  /// CT: the hub's name, if any.
  const std::optional<std::string>& hub() const noexcept { return hub_; }
  /// CT: whether a member of that name is registered.
  bool has_member(std::string_view name) const { return members_.find(name) != members_.end(); }
  /// CT: the routings the handoff of a member replaced before its audio side took them.
  std::uint64_t replaced_routings(std::string_view name) const;

 private:
  struct Member {
    std::vector<WirePort> ports;
    helvix::HandoffControl<WireRouting> control;
    const void* owner = nullptr;
  };
  void link(const std::string& x, const Member& mx, const std::string& y, const Member& my);
  SharedCounter32 counter_for(const std::string& member, const std::string& signal);

  std::vector<WireLink> links_;
  std::optional<std::string> hub_;
  std::map<std::string, Member, std::less<>> members_;
  std::uint64_t serial_ = 0;
  std::map<std::pair<std::string, std::string>, SharedCounter32> counters_;
  bool self_link_ = false;  // nothing sets it: a member's outputs never reach its own inputs
};

/// CT: the signal of the first port with that name.
std::optional<std::string> wire_port_signal(const std::vector<WirePort>& ports, std::string_view name);
/// CT: the distinct non-empty signals of the ports, first occurrence kept.
std::vector<std::string> wire_find(const std::vector<WirePort>& ports);
/// RT: the first outlet of that signal, or null.
WireOutlet* wire_outlet_find(WireRouting& routing, std::string_view signal) noexcept;
/// RT: takes the next waiting frame of that signal into `frame` (inlets in order); false when none.
bool wire_receive(WireRouting& routing, std::string_view signal, WireFrame& frame) noexcept;
/// RT: builds an event frame in the outlet's frame and hands it to every subscriber.
std::uint8_t wire_send_events(WireOutlet& outlet, const WireEntry* entries, std::size_t count, std::uint64_t time,
                              float value) noexcept;
/// RT: fills the outlet's frame with `channels` x `frames` interleaved samples and hands it on.
std::uint8_t wire_send_samples(WireOutlet& outlet, const float* samples, std::uint32_t channels, std::uint32_t frames,
                               std::uint64_t time, float value) noexcept;

}  // namespace vesk::plugin::wire
