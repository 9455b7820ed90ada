/*
 * Carries a document change to the pages as a "plugin.state" event. socket_state_changed asks the
 * throttle, under its lock, whether the record goes out now or waits as the pending one; a waiting
 * record is sent later by timer_fired, run by the link's delayed runner or by a thread. Both ways
 * end in state_push, which is called without the throttle's lock, builds the payload and publishes
 * it under the lock of the announced revision.
 */
#include "host/editor/state_pushes.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/document/state_parts.h"
#include "host/editor/method_helpers.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/state_parts.h"
#include "host/protocol/router.h"

namespace vesk::host::editor {
namespace {

using Clock = PushThrottle::Clock;
// The shortest timer delay: a rest of 0.2 ms is raised to 1 ms.
constexpr Clock::duration kLeast = std::chrono::milliseconds(1);

void run_after(const std::shared_ptr<InstanceLink>& link, Clock::duration delay, std::function<void()> task) {
  if (link->spawn_after) {
    link->spawn_after(delay, std::move(task));
    return;
  }
  std::thread([delay, task = std::move(task)] {
    std::this_thread::sleep_for(delay);
    task();
  }).detach();
}

// The timer shares ownership of the link but holds the document weakly, so a waiting push does not
// prolong the document's life.
void timer_fired(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& doc) {
  std::optional<ChangeRecord> record;
  {
    PushThrottle& slot = link->throttle;
    std::lock_guard lock(slot.mu);
    if (!slot.pending) {
      slot.timer_scheduled = false;
      return;
    }
    const Clock::time_point now = Clock::now();
    if (slot.last && now - *slot.last < slot.period) {
      // Still inside the period of the last push: check again when it ends.
      const Clock::duration rest = std::max(kLeast, slot.period - (now - *slot.last));
      // timer_scheduled stays true here, so records that arrive meanwhile only replace the pending
      // one and start no second timer.
      run_after(link, rest, [link, doc] { timer_fired(link, doc); });
      return;
    }
    slot.timer_scheduled = false;
    slot.last = now;
    record = std::move(slot.pending);
    slot.pending.reset();
  }
  state_push(link, doc, *record);
}

}  // namespace

// With a period of 33 ms and a push at 0, a record at 10 ms is kept and asks for a timer in 23 ms;
// one at 20 ms replaces it without a second timer, and only that later one goes out at about 33
// ms. When a record is still pending after the period has passed, a new one takes its place
// instead of overtaking it.
ThrottleAnswer keep_newer_timed(PushThrottle& slot, const ChangeRecord& record, Clock::time_point now) {
  const bool period_passed = !slot.last || now - *slot.last >= slot.period;
  if (!slot.pending && period_passed) {
    slot.last = now;
    return {true, std::nullopt};
  }
  slot.pending = record;
  if (slot.timer_scheduled) return {false, std::nullopt};
  slot.timer_scheduled = true;
  Clock::duration delay = kLeast;
  if (!period_passed) delay = std::max(kLeast, slot.period - (now - *slot.last));
  return {false, delay};
}

void socket_state_changed(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& doc,
                          const ChangeRecord& record) {
  const Clock::time_point now = Clock::now();
  ThrottleAnswer answer;
  {
    std::lock_guard lock(link->throttle.mu);
    answer = keep_newer_timed(link->throttle, record, now);
  }
  if (answer.send_now) state_push(link, doc, record);
  else if (answer.delay) run_after(link, *answer.delay, [link, doc] { timer_fired(link, doc); });
}

void state_push(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& weak,
                const ChangeRecord& record) {
  const auto doc = weak.lock();
  if (!doc || !link->router) return;
  const EngineLimits limits = doc->engine_limits();
  nlohmann::json payload;
  try {
    payload = change_record_to_json(record);
  } catch (const std::exception&) {
    // A record that cannot be converted is still published, with a null payload, and still counts
    // for the announced revision.
    payload = nullptr;
  }
  if (payload.is_object()) {
    payload["history"] = history_json(record.history);
    const std::uint64_t size = plugin_state_encoded_len(record.state);
    if (size <= limits.max_message_bytes) {
      payload["bytes"] = size;
      payload["parts"] = parts_count(size, limits.part_bytes < 2 ? 1 : limits.part_bytes);
    } else {
      auto text = std::make_shared<std::string>();
      plugin_state_write(record.state, *text);
      StatePartsInfo info = parts_info(std::move(text), limits.part_bytes);
      payload["state"] = nullptr;
      state_summary_fields(info, payload);
      // With the state itself left out, the value of the changed parameter is sent along if the
      // state has it.
      if (record.changed)
        if (const auto it = record.state.params.find(*record.changed); it != record.state.params.end())
          payload["value"] = it->second;
      // Declared outside the lock's scope, so the previous text, if this was its last owner, is
      // freed after the cache is unlocked.
      std::shared_ptr<const std::string> old;
      {
        std::lock_guard lock(link->state_cache.mu);
        old = std::exchange(link->state_cache.data, info.data);
        link->state_cache.revision = record.revision;
      }
    }
  }
  // The lock covers both the raise and the publish because push_pass reads the revision and
  // publishes its meter under the same lock: no meter can slip in between and name this revision
  // ahead of its state event. The max keeps a late, older record from lowering the value.
  std::lock_guard lock(link->announced.mu);
  link->announced.value = std::max(link->announced.value, record.revision);
  link->router->publish({"plugin.state", record.instance, std::move(payload)});
}

}  // namespace vesk::host::editor
