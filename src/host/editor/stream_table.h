#pragma once
// The stream subscriptions of an instance whose document has an engine state half: at most 8
// named streams, each with its key list, told to the half's instance when opened and closed.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/document/state_half.h"
#include "host/editor/state_parts.h"
#include "host/editor/stream_keys.h"

namespace vesk::host::editor {

/// The subscriptions of one instance, under their own mutex.
struct StreamTable {
  std::mutex mu;
  StreamRegistry entries;
};

/// CT: `stream-open`: checks the name and keys, enters the subscription (a known name is replaced)
/// and tells the half; {"ok": true}.
HostResult<nlohmann::json> stream_open(const std::shared_ptr<HostDocument>& doc, StreamTable& table,
                                       const nlohmann::json& params);
/// CT: `stream-close`: removes the subscription and tells the half when one was open; {"ok": true}.
HostResult<nlohmann::json> stream_close(const std::shared_ptr<HostDocument>& doc, StreamTable& table,
                                        const nlohmann::json& params);
/// CT: closes, and tells the half of, every subscription opened more than `age` before `now`
/// (every subscription when `age` is negative).
void streams_close_older(const std::shared_ptr<HostDocument>& doc, StreamTable& table,
                         std::chrono::steady_clock::time_point now, std::chrono::milliseconds age);

}  // namespace vesk::host::editor
