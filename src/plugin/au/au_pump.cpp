// The Audio Unit's host notifications, always made on the host's main thread (the thread that opened
// the instance): the document's edit gestures and values for the host's parameter and event
// listeners, its bulk changes, latency and tail changes from the pump of an instance with a core, and
// editor resize requests. Other threads post jobs into the instance's main-thread queue; on Linux,
// where there is no main dispatch queue, the queue runs at the host's next call of the instance on
// its main thread. Each job holds the instance's shared record weakly (the record holds the queue)
// and does nothing once Close cleared the unit.
#include <optional>
#include <string>

#include "host/document/param_spec.h"
#include "host/document/plugin_state.h"
#include "platform/au_host.h"
#include "plugin/au/au_instance.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;

void notify_parameter(const AuShared& shared, ParameterId id) noexcept {
  const Unit unit = shared.unit.load(std::memory_order_acquire);
  if (unit == nullptr) return;
  (void)parameter_listener_notify(nullptr, nullptr, Parameter{unit, id, kScopeGlobal, 0});
}

void notify_gesture(const AuShared& shared, std::uint32_t type, ParameterId id) noexcept {
  const Unit unit = shared.unit.load(std::memory_order_acquire);
  if (unit == nullptr) return;
  Event e{};
  e.type = type;
  e.argument.parameter = Parameter{unit, id, kScopeGlobal, 0};
  (void)event_listener_notify(nullptr, nullptr, e);
}

// Every value may have moved: the saved state's listeners, the count, and "any parameter".
void announce_all(AuShared& shared) noexcept {
  au_notify_property_listeners(shared, kPropClassInfo);
  shared.state_changes.fetch_add(1, std::memory_order_relaxed);
  notify_parameter(shared, kAnyParameter);
}

// One edit of the document as a main-thread job: begin and end as gestures, a value as a change.
void post_edit(const std::shared_ptr<AuShared>& shared, const host::HostEditEvent& e) {
  if (e.kind == host::HostEditEvent::End) {
    std::lock_guard lock(shared->lost_gestures_mu);
    if (shared->lost_begins.erase(e.id) > 0) return;  // the host never heard this gesture begin
  }
  const bool queued = shared->queue.post([weak = std::weak_ptr<AuShared>(shared), e] {
    const std::shared_ptr<AuShared> live = weak.lock();
    if (!live || live->unit.load(std::memory_order_acquire) == nullptr) return;
    switch (e.kind) {
      case host::HostEditEvent::Begin: notify_gesture(*live, kEventBeginGesture, e.id); break;
      case host::HostEditEvent::Perform: notify_parameter(*live, e.id); break;
      case host::HostEditEvent::End: notify_gesture(*live, kEventEndGesture, e.id); break;
      default: break;
    }
  });
  if (queued) return;
  shared->edits_lost.store(true, std::memory_order_release);
  // A gesture the host heard begin must hear its end: a lost end goes after the announcement of
  // every value; a lost begin takes its end with it.
  std::lock_guard lock(shared->lost_gestures_mu);
  if (e.kind == host::HostEditEvent::Begin) shared->lost_begins.insert(e.id);
  if (e.kind == host::HostEditEvent::End) shared->lost_ends.insert(e.id);
}

void post_property(const std::shared_ptr<AuShared>& shared, PropertyId id) {
  const bool queued = shared->queue.post([weak = std::weak_ptr<AuShared>(shared), id] {
    const std::shared_ptr<AuShared> live = weak.lock();
    if (live && live->unit.load(std::memory_order_acquire) != nullptr) au_notify_property_listeners(*live, id);
  });
  if (!queued) shared->edits_lost.store(true, std::memory_order_release);
}

// Hands the document's waiting host events to the host: bulk value changes, latency and tail, and the
// last editor resize request.
void deliver_host_events(AuShared& shared) noexcept {
  if (shared.delivering) return;
  shared.delivering = true;
  bool values = false, latency = false, tail = false, resize = false;
  std::uint32_t width = 0, height = 0;
  try {
    if (shared.document->host_events_waiting()) {
      for (const host::HostEvent& e : shared.document->host_events_take()) {
        if (e.kind == 0) values = true;
        if (e.kind == 2) latency = true;
        if (e.kind == 3) tail = true;
        if (e.kind == 1) resize = true, width = e.a, height = e.b;
      }
    }
  } catch (...) {
    // Out of memory while taking them: the host still reads values when it asks.
  }
  if (shared.edits_lost.exchange(false, std::memory_order_acq_rel)) values = true;
  if (values) announce_all(shared);
  std::set<ParameterId> ends;
  {
    std::lock_guard lock(shared.lost_gestures_mu);
    ends.swap(shared.lost_ends);
  }
  for (const ParameterId id : ends) notify_gesture(shared, kEventEndGesture, id);
  if (latency) au_notify_property_listeners(shared, kPropLatency);
  if (tail) au_notify_property_listeners(shared, kPropTailTime);
  if (resize) (void)au_view_resize_known(shared.host_view.load(), width, height);
  shared.delivering = false;
}

}  // namespace

void au_main_thread_turn(AuInstance& inst) noexcept {
  AuShared& shared = *inst.shared;
  if (shared.main_thread.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
  try {
    shared.queue.drain();
  } catch (...) {
  }
  deliver_host_events(shared);
  // The engine's store takes the changes the blocks handed over, beside the blocks: the slot stays
  // free, so no block is silenced for it.
  if (!inst.core) direct_dsp_settle(inst);
}

void au_listen_document(AuInstance& inst) {
  // The record holds the document, so the document's hook and listener hold the record weakly:
  // held strongly, the document's listener would keep both alive after Close.
  const std::weak_ptr<AuShared> weak = inst.shared;
  inst.document->pump_attach([weak](const host::HostEditEvent& e) {
    const std::shared_ptr<AuShared> shared = weak.lock();
    if (!shared) return;
    try {
      post_edit(shared, e);
    } catch (...) {
      shared->edits_lost.store(true, std::memory_order_release);
    }
  });
  // The host hears of the bypass parameter's own changes (the bypass property) and of what replaces
  // more than one value: a preset, a restore, an undo or a redo (the present preset, read again).
  // Editor and host changes of other values are not announced: their own edits notice them.
  std::optional<std::string> bypass_key;
  if (const host::ParamSpec* b = inst.document->descriptor().bypass_param()) bypass_key = b->key;
  inst.document->listen([weak, bypass_key](const host::ChangeRecord& record) {
    const std::shared_ptr<AuShared> shared = weak.lock();
    if (!shared || shared->unit.load(std::memory_order_acquire) == nullptr) return;
    const bool matches = bypass_key && record.changed && *record.changed == *bypass_key;
    if ((record.source == host::Source::Ui || record.source == host::Source::Host) && !matches) return;
    post_property(shared, matches ? kPropBypassEffect : kPropPresentPreset);
  });
}

bool au_pump_pending(AuShared& shared) noexcept {
  if (!shared.has_core || shared.unit.load(std::memory_order_acquire) == nullptr) return false;
  const host::SharedStatus& s = shared.document->shared_status();
  if (s.latency.load(std::memory_order_relaxed) != shared.last_latency.load(std::memory_order_relaxed) ||
      s.tail.load(std::memory_order_relaxed) != shared.last_tail.load(std::memory_order_relaxed))
    return true;
  try {
    return shared.document->host_events_waiting();
  } catch (...) {
    return false;
  }
}

void au_pump_tick(AuShared& shared) noexcept {
  if (!shared.has_core || shared.unit.load(std::memory_order_acquire) == nullptr) return;
  const host::SharedStatus& s = shared.document->shared_status();
  try {
    const std::uint32_t latency = s.latency.load(std::memory_order_relaxed);
    if (shared.last_latency.exchange(latency) != latency) shared.document->host_event_post({2, latency, 0});
    const std::uint32_t tail = s.tail.load(std::memory_order_relaxed);
    if (shared.last_tail.exchange(tail) != tail) shared.document->host_event_post({3, tail, 0});
  } catch (...) {
    // Out of memory for the queue: the host learns of the change at the next one.
  }
  deliver_host_events(shared);
}

void au_pump_start(AuInstance& inst) noexcept {
  std::shared_ptr<AuShared> shared = inst.shared;
  (void)inst.pump.start(
      "zintra-au-pump", [shared] { return au_pump_pending(*shared); },
      [shared] { (void)shared->queue.post_once(shared->tick_queued, [shared] { au_pump_tick(*shared); }); });
}

void au_pump_stop(AuInstance& inst) noexcept {
  inst.pump.stop();
  inst.shared->tick_queued.store(false);
}

}  // namespace vesk::plugin::au
