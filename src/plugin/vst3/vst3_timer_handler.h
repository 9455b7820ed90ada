#pragma once
// A timer handler handed to the host's run loop. It is an object of its own with its own count: a
// run loop may keep its reference past unregisterTimer, or past the object that registered it, and
// drop it at its next turn. Once its maker has detached it, the loop's turns do nothing.

#include "platform/vst3_abi.h"

namespace vesk::plugin::vst3 {

/// CT: a handler whose turns call turn(owner) on the run loop's thread; the caller holds its one
/// reference. Null when out of memory.
vesk::platform::vst3::ITimerHandler* timer_handler_create(void (*turn)(void* owner) noexcept, void* owner) noexcept;

/// CT: the maker's end of a handler (null is allowed): later turns do nothing, and the maker's
/// reference is dropped.
void timer_handler_detach(vesk::platform::vst3::ITimerHandler* handler) noexcept;

}  // namespace vesk::plugin::vst3
