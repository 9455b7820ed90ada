// The library's exported entry points; every other symbol of the module is hidden.
#if defined(__APPLE__)
#include <dlfcn.h>
#endif

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/float_mode.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/yoln_socket.h"
#include "host/files/file_pickers.h"
#include "host/files/user_folders.h"
#include "plugin/au/au_instance.h"
#include "plugin/au/au_view_hooks.h"
#include "plugin/descriptor.h"
#include "plugin/process_log.h"
#include "plugin/vst3/vst3_component.h"

#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The editor link's document commands reach a plug-in's command callback through the registry: the
// host area cannot call into the plug-in, so the plug-in installs the lookup.
vesk::host::editor::DocCommandFn doc_command_of(std::string_view plugin_id) {
  const auto callback = vesk::plugin::find_plugin(plugin_id);
  if (!callback) return {};
  return [cb = *callback](const std::map<std::string, double>&, const nlohmann::json&, std::string_view command,
                          const nlohmann::json& args) -> std::variant<vesk::host::editor::DocCommandOutcome, std::string> {
    const vesk::Result<std::string> reply = cb(command, args.dump());
    if (!reply) return reply.error();
    vesk::host::editor::DocCommandOutcome done;
    done.label = std::string(command);
    done.reply = nlohmann::json::parse(*reply, nullptr, false);
    if (done.reply.is_discarded()) done.reply = *reply;
    return done;
  };
}

void register_product() noexcept {
  try {
    vesk::plugin::register_plugin(vesk::plugin::descriptor(), &vesk::plugin::plugin_command_callback);
    vesk::host::editor::doc_command_lookup_install(&doc_command_of);
  } catch (...) {
    // Registration only serves editor lookups; the plug-in works without it.
  }
}

/// The completion of a panel a host application asked for: (context, paths, count); (context,
/// null, 0) when nothing was chosen. The array and its texts live only during the call.
using PickCompletionFn = void (*)(void* context, const char* const* paths, std::size_t count);

// Calls a host's completion once with the chosen paths.
vesk::host::files::PathsDone completion_of(PickCompletionFn done, void* context) {
  return [done, context](std::optional<std::vector<std::string>> paths) {
    if (done == nullptr) return;
    if (!paths || paths->empty()) {
      done(context, nullptr, 0);
      return;
    }
    std::vector<const char*> texts;
    texts.reserve(paths->size());
    for (const std::string& p : *paths) texts.push_back(p.c_str());
    done(context, texts.data(), texts.size());
  };
}

std::string c_text(const char* text) { return text == nullptr ? std::string() : vesk::host::files::path_text(text); }

}  // namespace

/// CT: registers the product and returns a new factory object.
VESK_EXPORT vesk::platform::vst3::IPluginFactory* GetPluginFactory() {
  const vesk::ControlFloatMode float_mode;  // the tables built on first use read in our mode
  register_product();
  try {
    return vesk::plugin::vst3::vst3_get_plugin_factory(vesk::plugin::descriptor());
  } catch (...) {
    return nullptr;
  }
}

/// CT: the Audio Unit factory: registers the product and returns a new instance's component record,
/// or null when the description is not this product's (type, subtype and manufacturer).
VESK_EXPORT vesk::platform::au::PlugInInterface* QorvelVesk58AUFactory(
    const vesk::platform::au::ComponentDescription* description) {
  const vesk::ControlFloatMode float_mode;  // the tables built on first use read in our mode
  register_product();
  try {
    return vesk::plugin::au::au_factory(vesk::plugin::descriptor(), description);
  } catch (...) {
    return nullptr;
  }
}

/// Any: the table of the six Audio Unit view hooks.
VESK_EXPORT const vesk::plugin::au::AuViewHooks* zintra_au_hooks() { return vesk::plugin::au::au_view_hooks(); }

#if defined(__APPLE__)
namespace {
// The Apple linker has no option that keeps a library mapped once its host closes it: the module
// takes a reference of its own as it loads and never gives it back, so threads that outlive the
// host's unload (the log writer) never run in unmapped code.
const char g_module_mark = 0;
[[maybe_unused]] const bool g_module_pinned = [] {
  Dl_info info{};
  return ::dladdr(&g_module_mark, &info) != 0 && info.dli_fname != nullptr &&
         ::dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}();
}  // namespace

/// CT: the bundle entry of macOS hosts.
VESK_EXPORT bool bundleEntry(void* /*bundle*/) {
  register_product();
  return vesk::plugin::vst3::vst3_module_entry();
}
/// Any: does nothing; the library stays loaded.
VESK_EXPORT bool bundleExit() { return true; }
#else
/// CT: the module entry of Linux hosts (the library handle is not needed).
VESK_EXPORT bool ModuleEntry(void* /*library*/) {
  const vesk::ControlFloatMode float_mode;  // the tables built on first use read in our mode
  register_product();
  return vesk::plugin::vst3::vst3_module_entry();
}
/// Any: does nothing; the library is pinned in memory and keeps its process-wide state.
VESK_EXPORT bool ModuleExit() { return true; }
#endif

/// CT: the editor socket's port, starting the socket when none runs; 0 when it cannot start.
// The socket may start here before either format's entry ran: the process log is set up first, as
// those entries do.
VESK_EXPORT std::uint16_t zintra_plugin_yoln_port() {
  try {
    (void)vesk::plugin::open_host_log();
  } catch (...) {
  }
  return vesk::host::editor::editor_socket_port();
}

/// CT: queues the desktop's open panel for a host application ("wav,flac" style types, null or
/// empty for all; folders instead of files when asked) and returns at once; the completion runs
/// later, once, on the picker thread.
VESK_EXPORT void zintra_pick_open(const char* types, bool multiple, bool folders, PickCompletionFn done, void* context) {
  try {
    vesk::host::files::pick_open(c_text(types), multiple, folders, completion_of(done, context));
  } catch (...) {
    if (done != nullptr) done(context, nullptr, 0);
  }
}

/// CT: queues the desktop's save panel proposing the name, for the extension, and returns at once.
VESK_EXPORT void zintra_pick_save(const char* default_name, const char* extension, PickCompletionFn done, void* context) {
  try {
    vesk::host::files::pick_save(c_text(default_name), c_text(extension), completion_of(done, context));
  } catch (...) {
    if (done != nullptr) done(context, nullptr, 0);
  }
}
