// The library's exported entry points; every other symbol of the module is hidden.
#include <cstdint>

#include "host/editor/yoln_socket.h"
#include "plugin/descriptor.h"
#include "plugin/vst3/vst3_component.h"

#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void register_product() noexcept {
  try {
    vesk::plugin::register_plugin(vesk::plugin::descriptor(), &vesk::plugin::plugin_command_callback);
  } catch (...) {
    // Registration only serves editor lookups; the plug-in works without it.
  }
}

}  // namespace

/// Any: registers the product and returns a new factory object.
VESK_EXPORT vesk::platform::vst3::IPluginFactory* GetPluginFactory() {
  register_product();
  try {
    return vesk::plugin::vst3::vst3_get_plugin_factory(vesk::plugin::descriptor());
  } catch (...) {
    return nullptr;
  }
}

#if defined(__APPLE__)
/// Any: the bundle entry of macOS hosts.
VESK_EXPORT bool bundleEntry(void* /*bundle*/) {
  register_product();
  return vesk::plugin::vst3::vst3_module_entry();
}
/// Any: does nothing; the library stays loaded.
VESK_EXPORT bool bundleExit() { return true; }
#else
/// Any: the module entry of Linux hosts (the library handle is not needed).
VESK_EXPORT bool ModuleEntry(void* /*library*/) {
  register_product();
  return vesk::plugin::vst3::vst3_module_entry();
}
/// Any: does nothing; the library is pinned in memory and keeps its process-wide state.
VESK_EXPORT bool ModuleExit() { return true; }
#endif

/// Any: the editor socket's port; 0 while the socket is not running.
VESK_EXPORT std::uint16_t zintra_plugin_yoln_port() { return vesk::host::editor::editor_socket_port(); }
