/*
 * Wraps a function pointer and its owner in a reference-counted object that the host calls through
 * a C-style function table. The count decides when the memory goes, while the owner pointer
 * decides whether a turn still does anything, so the object can outlive its maker. Detaching
 * clears the owner first and then gives up the maker's reference.
 */
#include "plugin/vst3/vst3_timer_handler.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "base/float_mode.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

struct TimerHandler {
  // Must stay the first member: the host finds the table at the object's start, and handler_of
  // casts the same address back.
  const ITimerHandlerVtbl* vtbl;
  std::atomic<std::int64_t> strong{1};
  void (*turn)(void*) noexcept;
  void* owner;  // the run loop's thread only; null once detached
};

TimerHandler* handler_of(ITimerHandler* self) noexcept { return reinterpret_cast<TimerHandler*>(self); }

std::uint32_t th_add_ref(ITimerHandler* self) noexcept {
  return static_cast<std::uint32_t>(count_reference(handler_of(self)->strong));
}
std::uint32_t th_release(ITimerHandler* self) noexcept {
  TimerHandler* t = handler_of(self);
  const std::int64_t left = drop_reference(t->strong);
  // With a reference held by the loop the count is 2; detach leaves 1, and the loop's own release
  // reaches 0 and deletes.
  if (left == 0) delete t;
  return static_cast<std::uint32_t>(left);
}
tresult th_query_interface(ITimerHandler* self, const char* iid, void** obj) noexcept {
  if (obj == nullptr) return kNoInterface;
  if (!iid_equal(iid, kFUnknownIid) && !iid_equal(iid, kITimerHandlerIid)) {
    *obj = nullptr;
    return kNoInterface;
  }
  count_reference(handler_of(self)->strong);
  *obj = self;
  return kResultOk;
}
void th_on_timer(ITimerHandler* self) noexcept {
  const TimerHandler* t = handler_of(self);
  const ControlFloatMode float_mode;  // the turn's jobs compute in our mode
  if (t->owner != nullptr) t->turn(t->owner);
}
const ITimerHandlerVtbl kTimerHandlerVtbl = {th_query_interface, th_add_ref, th_release, th_on_timer};

}  // namespace

ITimerHandler* timer_handler_create(void (*turn)(void* owner) noexcept, void* owner) noexcept {
  auto* t = new (std::nothrow) TimerHandler{&kTimerHandlerVtbl, {1}, turn, owner};
  return reinterpret_cast<ITimerHandler*>(t);
}

void timer_handler_detach(ITimerHandler* handler) noexcept {
  if (handler == nullptr) return;
  // The owner is a plain pointer, so this must run on the thread that runs the timer turns.
  handler_of(handler)->owner = nullptr;
  th_release(handler);
}

}  // namespace vesk::plugin::vst3
