#pragma once
// File picks started by a page: the file pick of an instance and its "plugin.picked" answer, the
// samples folder pick and its numbered "plugin.samples" events. The page never names a path: files
// come from the user's choice in the editor window's panel and reach the page as file tokens, and
// without a window a pick answers cancelled.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/protocol/envelopes.h"

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::editor {

struct InstanceLink;

/// How long after a file pick ends its answer is published.
inline constexpr std::chrono::milliseconds kPickedDelay{2};

/// CT: sets `seq` in the payload to the next samples number (process-wide, shared by every
/// instance, first 1) and publishes it as "plugin.samples" for the instance from a task on the
/// socket's runtime.
void runtime_spawn(const std::shared_ptr<InstanceLink>& link, const std::string& instance, nlohmann::json payload);

/// CT: the end of a samples folder pick: nothing picked publishes {"cancelled": true}; a picked
/// folder (the first path) publishes {"scanning": true, "folder": ...} and then the outcome of its
/// scan. This build has no sample library, so the outcome is the closed library's state view with
/// an empty "scan" report and the "error" saying why: the page never stays at "scanning".
void folder_pick_done(const std::shared_ptr<InstanceLink>& link, const std::string& instance,
                      std::optional<std::vector<std::string>> paths);

/// CT: starts the samples folder pick of an instance through its document's file picker (none:
/// cancelled at once) and answers {"picking": true} without waiting for the panel.
nlohmann::json samples_pick_start(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link);

/// CT: the end of a file pick: unless the instance is gone, its result (tokens for the picked
/// files, or cancelled) is published as "plugin.picked" kPickedDelay later from the socket's runtime.
void file_pick_done(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& doc,
                    const std::string& request, std::optional<std::vector<std::string>> paths);

/// CT: the pick-file method of an instance: checks `kind` (sound, material, tuning, folder,
/// save-sound, save-material), `multiple` (the first three kinds only) and `name` (at most 128
/// bytes), asks the document's file picker (none: logged and answered cancelled) and answers
/// {"request": "rq-N"} at once.
std::variant<nlohmann::json, protocol::HostError> pick_file(const std::shared_ptr<HostDocument>& doc,
                                                            const std::shared_ptr<InstanceLink>& link,
                                                            const nlohmann::json& params);

/// Any: the samples number the next event will carry.
std::uint64_t samples_seq_peek() noexcept;

}  // namespace vesk::host::editor
