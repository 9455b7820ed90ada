#pragma once
// File picks and drops as the editor link sees them: the samples folder pick and its
// completion, the numbered "plugin.samples" events, and files dropped on an instance's editor.
// The page never names a path: folders and files come from the user's choice in a panel or a
// drop, and dropped files reach the page only as file tokens.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::editor {

struct InstanceLink;
class YolnSocket;

/// CT: publishes the payload as "plugin.samples" for the instance from a task on the socket's runtime,
/// with `seq` set to the next samples number (process-wide, shared by every instance, first 1) as it
/// is published. The tasks run one at a time, in the order they were handed over.
void runtime_spawn(const std::shared_ptr<InstanceLink>& link, const std::string& instance, nlohmann::json payload);

/// CT: starts the samples folder pick of an instance through its document's file picker (none:
/// cancelled at once) and answers {"picking": true} without waiting for the panel; a picked folder
/// is opened and scanned by the instance's samples worker.
nlohmann::json samples_pick_start(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link);

/// Any: the samples number the next event will carry.
std::uint64_t samples_seq_peek() noexcept;

/// CT: publishes "plugin.drop" (tokens for the paths, the position) for a registered instance;
/// false, and the paths dropped, when the socket does not know the instance.
bool push_drop(YolnSocket& socket, std::string_view instance, const std::vector<std::string>& paths, double x, double y);
/// CT: the editor window's drop route: push_drop on the process's socket, or a warning and
/// nothing when there is no socket or it does not know the instance.
void drop_route(const std::string& instance, std::vector<std::string> paths, double x, double y);

}  // namespace vesk::host::editor
