#pragma once
// The state pushes of an instance whose document has an engine state half: its changes are
// coalesced to at most one "plugin.state" per push interval (the latest always goes out, none
// twice), and a state too large for one message is pushed as its announcement in parts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "host/document/plugin_state.h"

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::editor {

struct InstanceLink;

/// The throttle of one instance's state pushes.
struct PushThrottle {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::optional<ChangeRecord> pending;
  Clock::duration period = std::chrono::milliseconds(33);
  std::optional<Clock::time_point> last;  ///< the last push
  bool timer_scheduled = false;
};

/// The highest revision a page was told of (hello replies and state pushes raise it).
struct AnnouncedRevision {
  std::mutex mu;
  std::uint64_t value = 0;
};

/// What the throttle decided for a record.
struct ThrottleAnswer {
  bool send_now = false;
  std::optional<PushThrottle::Clock::duration> delay;  ///< when holding: start a timer this late
};

/// CT: with the throttle's lock held: send the record now, or keep it as the pending one (a newer
/// record replaces an older) and say whether a timer must be started.
ThrottleAnswer keep_newer_timed(PushThrottle& slot, const ChangeRecord& record, PushThrottle::Clock::time_point now);
/// CT: the socket listener of a document with a state half: coalesces and pushes its changes.
void socket_state_changed(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& doc,
                          const ChangeRecord& record);
/// CT: publishes one "plugin.state" (in parts when the state is over the half's inline limit).
void state_push(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& doc,
                const ChangeRecord& record);

}  // namespace vesk::host::editor
