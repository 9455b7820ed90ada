#pragma once
// File picks started by a page: the samples folder pick and its completion, and the numbered
// "plugin.samples" events that report it. The page never names a path: the folder comes from the
// user's choice in the editor window's panel, and without a window the pick answers cancelled.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::editor {

struct InstanceLink;

/// Any: sets `seq` in the payload to the next samples number (process-wide, shared by every
/// instance, first 1) and publishes it as "plugin.samples" for the instance from a task on the
/// socket's runtime.
void runtime_spawn(const std::shared_ptr<InstanceLink>& link, const std::string& instance, nlohmann::json payload);

/// Any: the end of a samples folder pick: nothing picked publishes {"cancelled": true}; a picked
/// folder (the first path) publishes {"scanning": true, "folder": ...} and hands the folder to
/// the sample library's scan, which this build does not have.
void folder_pick_done(const std::shared_ptr<InstanceLink>& link, const std::string& instance,
                      std::optional<std::vector<std::string>> paths);

/// CT: starts the samples folder pick of an instance through its document's file picker (none:
/// cancelled at once) and answers {"picking": true} without waiting for the panel.
nlohmann::json samples_pick_start(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link);

/// Any: the samples number the next event will carry.
std::uint64_t samples_seq_peek() noexcept;

}  // namespace vesk::host::editor
