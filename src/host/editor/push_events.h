#pragma once
// What the socket pushes to the pages on its own: every 33 ms, each instance takes the host's
// queued automation into its document and, while an editor of it is open, sends its meter,
// transport and scope readings; and files dropped on an editor, as tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host::protocol {
class Router;
}

namespace vesk::host::editor {

class InstanceRegistry;

/// The number of scope samples pushed per pass.
inline constexpr std::size_t kScopePushSamples = 600;

/// CT: one pass over every registered instance.
void push_pass(const InstanceRegistry& registry, protocol::Router& router);

/// CT: files dropped on an instance's editor: publishes "plugin.drop" at once with the instance's
/// tokens for them (the first 64) and the drop position; false, the paths dropped, when the
/// instance is not registered.
bool push_drop(const InstanceRegistry& registry, protocol::Router& router, std::string_view instance,
               const std::vector<std::string>& paths, double x, double y);

}  // namespace vesk::host::editor
