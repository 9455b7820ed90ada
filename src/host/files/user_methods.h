#pragma once
// The page's services that need no sample library: about, preferences, editor sessions and MIDI
// learn (`session_command`), the patch store (`patch_command`) and the Live set offer. Each
// answers a JSON value, a failure text (an invalid-params error for the page) or "not mine".

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vesk::host {
class HostDocument;
struct PluginDescriptor;
}  // namespace vesk::host

namespace vesk::host::files {

/// A name of a family that its service does not know.
struct NotHandled {};
using ServiceOutcome = std::variant<nlohmann::json, std::string, NotHandled>;

/// CT: "about-get", "prefs-get", "prefs-set", "session-get", "session-set", "learn-start",
/// "learn-cancel" and "learn-clear" for the instance; any other name is not handled.
ServiceOutcome session_command(HostDocument& instance, std::string_view method, const nlohmann::json& params);
/// CT: the "patch-" methods of the product's patch store.
ServiceOutcome patch_command(std::string_view product_id, std::string_view method, const nlohmann::json& params);

/// The about provider: extra members laid over the about object. Set once per process.
using AboutProvider = std::function<nlohmann::json()>;
/// CT: installs the provider unless one is installed already.
void about_provider_install(AboutProvider provider);
/// CT: {"id", "name", "vendor", "version", "url"} with the provider's members laid over them.
nlohmann::json about_info(const PluginDescriptor& descriptor);

/// CT: the stored zoom (0.75..2; 1 when anything is wrong).
double prefs_read(const std::string& folder, std::string_view product_id);
/// CT: stores the zoom (clamped) and answers it, or a failure text.
std::variant<double, std::string> prefs_write(const std::string& folder, std::string_view product_id, double zoom);
/// CT: the session view: {"editor", "learn": [{"cc","key"}], "pending"}.
nlohmann::json session_view(std::string_view instance_id);

}  // namespace vesk::host::files
