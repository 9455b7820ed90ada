/*
 * Passes property reads, property writes and listener notifications on to functions found by name
 * in the running process. Each wrapper keeps its function pointer in a static local filled on its
 * first call, so the name search runs once and later calls only test the pointer. Where no
 * function is found, the property calls answer an error and the notifications answer success.
 */
#include "platform/au_host.h"

#if !defined(__APPLE__)
#include <dlfcn.h>
#endif

namespace vesk::platform::au {
namespace {

using GetPropertyHostFn = OSStatus (*)(Unit, PropertyId, Scope, Element, void*, std::uint32_t*);
using SetPropertyHostFn = OSStatus (*)(Unit, PropertyId, Scope, Element, const void*, std::uint32_t);
using ParameterNotifyFn = OSStatus (*)(void*, void*, const Parameter*);
using EventNotifyFn = OSStatus (*)(void*, void*, const Event*);

// The process's function of that name, looked up once per call site; null when the host has none.
template <class Fn>
Fn host_function(const char* name) noexcept {
#if defined(__APPLE__)
  (void)name;
  return nullptr;  // linked from the system's audio toolbox in a macOS build
#else
  // RTLD_DEFAULT searches the global symbol scope, so a library opened with RTLD_LOCAL does not
  // provide the function.
  return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
#endif
}

}  // namespace

OSStatus unit_get_property(Unit unit, PropertyId id, Scope scope, Element element, void* data,
                           std::uint32_t* size) noexcept {
  // A null result is kept too: a function that becomes available after this first call is not
  // picked up.
  static const auto fn = host_function<GetPropertyHostFn>("AudioUnitGetProperty");
  return fn != nullptr && unit != nullptr ? fn(unit, id, scope, element, data, size) : kErrInvalidProperty;
}

OSStatus unit_set_property(Unit unit, PropertyId id, Scope scope, Element element, const void* data,
                           std::uint32_t size) noexcept {
  static const auto fn = host_function<SetPropertyHostFn>("AudioUnitSetProperty");
  return fn != nullptr && unit != nullptr ? fn(unit, id, scope, element, data, size) : kErrInvalidProperty;
}

OSStatus parameter_listener_notify(void* listener, void* object, const Parameter& parameter) noexcept {
  static const auto fn = host_function<ParameterNotifyFn>("AUParameterListenerNotify");
  // A missing function counts as success, because a notification nobody hears leaves the caller
  // nothing to handle.
  return fn != nullptr ? fn(listener, object, &parameter) : kNoErr;
}

OSStatus event_listener_notify(void* listener, void* object, const Event& event) noexcept {
  static const auto fn = host_function<EventNotifyFn>("AUEventListenerNotify");
  return fn != nullptr ? fn(listener, object, &event) : kNoErr;
}

}  // namespace vesk::platform::au
