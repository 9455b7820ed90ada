#pragma once
// What the socket pushes to the pages on its own: every 33 ms, each instance takes the host's
// queued automation into its document and, while an editor of it is open, sends its meter,
// transport and scope readings.

#include <cstddef>

namespace vesk::host::protocol {
class Router;
}

namespace vesk::host::editor {

class InstanceRegistry;

/// The number of scope samples pushed per pass.
inline constexpr std::size_t kScopePushSamples = 600;

/// CT: one pass over every registered instance.
void push_pass(const InstanceRegistry& registry, protocol::Router& router);

}  // namespace vesk::host::editor
