#pragma once
// The "plugin" namespace: the process's registry of instances with an editor link, the handler
// that finds the instance a request names and runs its method, and the release of the holds of
// a page that went away.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/document/state_parts.h"
#include "host/editor/connection_holds.h"
#include "host/editor/state_pushes.h"
#include "host/editor/stream_table.h"
#include "host/protocol/router.h"

namespace vesk::host {
class HostDocument;
}

namespace vesk::host::editor {

/// What the socket keeps per registered instance besides its document.
struct InstanceLink {
  std::shared_ptr<protocol::Router> router;
  /// Runs a task on the socket's runtime, after every task handed over before it (none: runs it at once).
  std::function<void(std::function<void()>)> spawn;
  /// Runs a task on the socket's runtime after a delay (none: on a thread of its own).
  std::function<void(std::chrono::steady_clock::duration, std::function<void()>)> spawn_after;
  // Used only when the document has an engine state half:
  StreamTable streams;
  PushThrottle throttle;
  StateBytesCache state_cache;
  AnnouncedRevision announced;
};

/// Instance id -> (document, link), for the life of the socket.
class InstanceRegistry {
 public:
  using Entry = std::pair<std::shared_ptr<HostDocument>, std::shared_ptr<InstanceLink>>;
  /// CT: enters (or replaces) the instance.
  void insert(const std::string& id, Entry entry);
  /// CT: removes it; true when it was there.
  bool remove(std::string_view id);
  /// CT: the entry, or none.
  std::optional<Entry> find(std::string_view id) const;
  /// CT: a copy of every entry.
  std::vector<Entry> entries() const;
  /// CT: how many instances are registered.
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
};

/// The hooks of the plug-in's own document commands, installed by the plug-in (none: no document).
struct DocCommandOutcome {
  std::string label;
  nlohmann::json reply;
  std::optional<nlohmann::json> doc;    ///< a new "doc" value to apply, if any
  std::map<std::string, double> set;    ///< parameter values to set with it
};
using DocCommandFn = std::function<std::variant<DocCommandOutcome, std::string>(
    const std::map<std::string, double>& values, const nlohmann::json& doc, std::string_view command,
    const nlohmann::json& args)>;
/// CT: installs the lookup of a plug-in's command callback by plug-in id (the plug-in registry).
void doc_command_lookup_install(std::function<DocCommandFn(std::string_view plugin_id)> lookup);

/// The "plugin" handler.
class PluginHandler final : public protocol::Handler {
 public:
  PluginHandler(std::shared_ptr<InstanceRegistry> registry, std::shared_ptr<std::atomic<std::size_t>> connections,
                std::uint16_t port);
  std::string_view name_space() const override { return "plugin"; }
  protocol::HandlerOutcome handle(protocol::ZintraCommand command,
                                  const std::shared_ptr<protocol::EventChannel>& events) override;

 private:
  std::shared_ptr<InstanceRegistry> registry_;
  std::shared_ptr<std::atomic<std::size_t>> connections_;
  std::uint16_t port_;
};

/// CT: runs one plug-in method (the method part after "plugin.") for the request's params.
protocol::HandlerOutcome plugin_method(const InstanceRegistry& registry, std::uint16_t port,
                                       std::size_t connections, std::string_view method,
                                       const nlohmann::json& params);

/// CT: closes each hold on its instance, skipping instances no longer registered.
void hold_release(const InstanceRegistry& registry, const std::vector<Hold>& holds);

}  // namespace vesk::host::editor
