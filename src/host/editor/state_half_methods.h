#pragma once
// The process-wide table of state-half methods: editor methods on the parts of a document that
// exist only with an engine state half (browse runs, groups, branches, bookmarks, the journal as
// the half keeps it). The socket start-up fills it before the server accepts connections; the
// instance methods look names up in it.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/document/state_half.h"

namespace vesk::host::editor {

/// One state-half method: the instance's document and the request's params.
using StateHalfMethod = HostResult<nlohmann::json> (*)(const std::shared_ptr<HostDocument>& doc,
                                                       const nlohmann::json& params);

/// CT: enters a method under a name, replacing the method of an existing name (a null method
/// leaves the name without one).
void state_half_method_register(std::string_view name, StateHalfMethod method);
/// CT: the method registered under the name, or none (also for a null method).
std::optional<StateHalfMethod> state_half_method_find(std::string_view name);
/// CT: registers the ten methods, in the start-up's order (a repeated call changes nothing).
void state_half_methods_register_all();

}  // namespace vesk::host::editor
