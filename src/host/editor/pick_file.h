#pragma once
// `pick-file` of an instance with an engine state half: the method answers at once with a request
// id; the host's file picker shows its panel later, and its answer reaches the pages as
// "plugin.picked" (file tokens, never paths).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/document/state_half.h"

namespace vesk::host::editor {

struct InstanceLink;

/// CT: checks the kind, the flag and the suggested name, asks the document's file picker (none:
/// answered as cancelled) and answers {"request": "rq-N"}.
HostResult<nlohmann::json> pick_file(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link,
                                     const nlohmann::json& params);
/// CT: the end of a file pick: publishes "plugin.picked" 2 ms later, unless the instance is gone.
void file_pick_done(const std::shared_ptr<InstanceLink>& link, const std::string& request,
                    const std::weak_ptr<HostDocument>& doc, std::optional<std::vector<std::string>> paths);

}  // namespace vesk::host::editor
