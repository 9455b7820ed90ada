#pragma once
// The instance methods: the "plugin" methods of an instance whose document has its engine state
// half. They reach the half, the state-half methods and the state in parts; cable changes go to the
// plug-in methods and any name the table does not list goes to the half's instance.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/editor/plugin_handler.h"

namespace vesk::host::editor {

/// CT: runs one instance method (the method part after "plugin.") for a registered instance.
protocol::HandlerOutcome instance_method(const InstanceRegistry& registry, std::uint16_t port, std::size_t connections,
                                         const InstanceRegistry::Entry& instance, std::string_view method,
                                         const nlohmann::json& params);

/// CT: the hello of an instance with a state half, or one part of its state (`hello` and `state`).
HostResult<nlohmann::json> paged_hello(const InstanceRegistry::Entry& instance, const nlohmann::json& params);

}  // namespace vesk::host::editor
