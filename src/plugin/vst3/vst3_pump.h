#pragma once
// The VST3 instance's pump: it tells the host about latency and tail changes, parameter values the
// document changed in bulk and editor resize requests, always on the host's main thread. Where the
// host offers a run loop (IRunLoop, from the context of initialize) the pump is a 33 ms timer on it;
// otherwise a thread of our own ("zintra-host-pump") checks every 33 ms and queues the tick for the
// main thread, which runs it at the host's next call of the instance (or on a plug view's timer).
// Only an instance whose document carries an engine state half has a pump.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/document/host_document.h"
#include "platform/vst3_abi.h"
#include "plugin/pump/main_queue.h"

namespace vesk::plugin::vst3 {

struct Vst3Instance;

/// What the instance shares with its pump thread and its views.
struct PumpShared {
  std::shared_ptr<host::HostDocument> document;
  std::atomic<Vst3Instance*> instance{nullptr};  ///< cleared by terminate: a late tick does nothing
  MainQueue queue;                               ///< ticks for the main thread
  std::atomic<bool> tick_queued{false};
  std::atomic<std::uint32_t> last_latency{0};
  std::atomic<std::uint32_t> last_tail{0};
  std::mutex view_mutex;
  platform::vst3::IPlugView* view = nullptr;  ///< the latest plug view created, under view_mutex
};

/// CT (pump thread or main thread): whether the pump has something to tell: latency or tail moved,
/// or host events wait (asked under the document's events lock).
bool host_pump_pending(PumpShared& pump) noexcept;
/// CT (main thread): queues latency and tail changes as host events, then hands every waiting host
/// event to the host (restartComponent, resizeView).
void host_pump_tick(Vst3Instance& inst) noexcept;
/// CT: starts the pump (the host's run loop when the context offers one, else the thread); at most one.
void vst3_pump_start(Vst3Instance& inst, platform::vst3::FUnknown* context) noexcept;
/// CT: stops the pump (timer unregistered, thread joined); nothing when none runs.
void vst3_pump_stop(Vst3Instance& inst) noexcept;
/// CT (main thread): runs the ticks the pump thread queued.
void vst3_pump_drain(Vst3Instance& inst) noexcept;
/// CT: the plug view resize requests go to (the latest one created; null: none), through its frame.
void vst3_pump_view(Vst3Instance& inst, platform::vst3::IPlugView* view) noexcept;

}  // namespace vesk::plugin::vst3
