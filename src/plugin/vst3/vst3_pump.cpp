/*
 * Polls for changes the host must hear of and delivers them on its main thread. A check compares
 * the shared latency and tail with the values last reported and asks the document for waiting
 * events; a tick turns differences into host events and hands everything over. A run loop timer
 * does both in one call, while the fallback thread only checks and queues ticks, which run when
 * vst3_pump_drain is called.
 */
#include "plugin/vst3/vst3_pump.h"

#include <utility>

#include "plugin/vst3/vst3_component.h"
#include "plugin/vst3/vst3_timer_handler.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

constexpr std::uint64_t kPumpTimerMs = 33;

// The host's run loop calls this on its main thread: a whole main-thread turn, then the pump's check.
void pump_on_timer(void* owner) noexcept {
  Vst3Instance& inst = *static_cast<Vst3Instance*>(owner);
  vst3_main_thread_turn(inst);
  // Checked after the turn, so changes the turn made can go out in this same call.
  if (host_pump_pending(*inst.pump)) host_pump_tick(inst);
}

}  // namespace

bool host_pump_pending(PumpShared& pump) noexcept {
  host::HostDocument& doc = *pump.document;
  const host::SharedStatus& s = doc.shared_status();
  // Relaxed loads are enough: the numbers guard no other data, and a stale one only delays the
  // report to a later check.
  if (s.latency.load(std::memory_order_relaxed) != pump.last_latency.load(std::memory_order_relaxed) ||
      s.tail.load(std::memory_order_relaxed) != pump.last_tail.load(std::memory_order_relaxed))
    return true;
  try {
    return doc.host_events_waiting();
  } catch (...) {
    return false;
  }
}

void host_pump_tick(Vst3Instance& inst) noexcept {
  PumpShared& pump = *inst.pump;
  host::HostDocument& doc = *inst.document;
  const host::SharedStatus& s = doc.shared_status();
  try {
    const std::uint32_t latency = s.latency.load(std::memory_order_relaxed);
    // The exchange makes one change one event: with 0 stored and a latency of 64 it posts 64, and
    // the next tick finds 64 and posts nothing.
    if (pump.last_latency.exchange(latency) != latency) doc.host_event_post({2, latency, 0});
    const std::uint32_t tail = s.tail.load(std::memory_order_relaxed);
    if (pump.last_tail.exchange(tail) != tail) doc.host_event_post({3, tail, 0});
  } catch (...) {
    // Out of memory for the queue: the host learns of the change at the next one.
  }
  // Outside the try, so events already waiting are still delivered when a post failed.
  vst3_deliver_host_events(inst);
}

void vst3_pump_start(Vst3Instance& inst, FUnknown* context) noexcept {
  if (inst.pump_loop != nullptr || inst.pump_thread.running()) return;
  inst.pump->instance.store(&inst, std::memory_order_release);
  if (context != nullptr) {
    void* raw = nullptr;
    if (context->vtbl->queryInterface(context, reinterpret_cast<const char*>(kIRunLoopIid.bytes), &raw) ==
            kResultOk &&
        raw != nullptr) {
      auto* loop = static_cast<IRunLoop*>(raw);
      ITimerHandler* timer = timer_handler_create(pump_on_timer, &inst);
      if (timer != nullptr && loop->vtbl->registerTimer(loop, timer, kPumpTimerMs) == kResultOk) {
        inst.pump_loop = loop;
        inst.pump_timer = timer;
        return;
      }
      // Reached when the handler could not be made (null) or the loop refused it; the reference
      // from queryInterface goes back and the thread takes over.
      timer_handler_detach(timer);
      loop->vtbl->release(loop);
    }
  }
  // The thread's jobs hold the shared state, not the instance, and look the instance up only when
  // a tick runs.
  std::shared_ptr<PumpShared> pump = inst.pump;
  (void)inst.pump_thread.start(
      "zintra-host-pump", [pump] { return host_pump_pending(*pump); },
      [pump] {
        (void)pump->queue.post_once(pump->tick_queued, [pump] {
          if (Vst3Instance* target = pump->instance.load(std::memory_order_acquire)) host_pump_tick(*target);
        });
      });
}

void vst3_pump_stop(Vst3Instance& inst) noexcept {
  if (inst.pump_loop != nullptr) {
    inst.pump_loop->vtbl->unregisterTimer(inst.pump_loop, inst.pump_timer);
    inst.pump_loop->vtbl->release(inst.pump_loop);
    inst.pump_loop = nullptr;
    timer_handler_detach(std::exchange(inst.pump_timer, nullptr));
  }
  // The thread stops before the queue is cleared; otherwise it could queue another tick behind the
  // clear.
  inst.pump_thread.stop();
  inst.pump->instance.store(nullptr, std::memory_order_release);
  try {
    inst.pump->queue.clear();
  } catch (...) {
  }
  inst.pump->tick_queued.store(false);
}

void vst3_pump_drain(Vst3Instance& inst) noexcept {
  try {
    inst.pump->queue.drain();
  } catch (...) {
  }
}

void vst3_pump_view(Vst3Instance& inst, IPlugView* view) noexcept {
  std::lock_guard lock(inst.pump->view_mutex);
  inst.pump->view = view;
}

}  // namespace vesk::plugin::vst3
