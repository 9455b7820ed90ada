#pragma once
// The host-side services an Audio Unit calls: property reads and writes on a unit, and the
// parameter and event listener notifications. On macOS they come from the system's audio toolbox;
// where there is none (Linux) they are looked up among the functions the host process exports
// under the same names, and a host that exports none gets answers of "no such property" and
// notifications that go nowhere.

#include <cstdint>

#include "platform/au_abi.h"

namespace vesk::platform::au {

/// CT: the host's property read of a unit.
OSStatus unit_get_property(Unit unit, PropertyId id, Scope scope, Element element, void* data,
                           std::uint32_t* size) noexcept;
/// CT: the host's property write of a unit.
OSStatus unit_set_property(Unit unit, PropertyId id, Scope scope, Element element, const void* data,
                           std::uint32_t size) noexcept;
/// CT: tells the host's parameter listeners that a parameter's value changed.
OSStatus parameter_listener_notify(void* listener, void* object, const Parameter& parameter) noexcept;
/// CT: tells the host's event listeners of a gesture or property change.
OSStatus event_listener_notify(void* listener, void* object, const Event& event) noexcept;

}  // namespace vesk::platform::au
