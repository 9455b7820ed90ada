#include "host/editor/push_events.h"

#include <nlohmann/json.hpp>

#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/editor/plugin_handler.h"
#include "host/protocol/router.h"

namespace vesk::host::editor {

void push_pass(const InstanceRegistry& registry, protocol::Router& router) {
  for (const auto& [doc, link] : registry.entries()) {
    doc->host_changes_drain();
    if (doc->editors_open() == 0) continue;
    const std::string& id = doc->instance_id();
    nlohmann::json meter = doc->meter_snapshot();
    meter["instance"] = id;
    router.publish({"plugin.meter", id, std::move(meter)});
    nlohmann::json transport = doc->transport_snapshot();
    transport["instance"] = id;
    router.publish({"plugin.transport", id, std::move(transport)});
    if (doc->descriptor().feeds_scope) {
      const std::uint32_t step = doc->rt().step();
      nlohmann::json samples = nlohmann::json::array();
      for (const float s : doc->scope_snapshot(kScopePushSamples)) samples.push_back(s);
      router.publish({"plugin.scope", id,
                      {{"instance", id},
                       {"step", step == 0xFFFFFFFFu ? std::int64_t{-1} : static_cast<std::int64_t>(static_cast<std::int32_t>(step))},
                       {"samples", std::move(samples)}}});
    }
  }
}

bool push_drop(const InstanceRegistry& registry, protocol::Router& router, std::string_view instance,
               const std::vector<std::string>& paths, double x, double y) {
  const auto entry = registry.find(instance);
  if (!entry) return false;
  HostDocument& doc = *entry->first;
  router.publish({"plugin.drop", doc.instance_id(), token_issue(doc.file_tokens(), doc.instance_id(), paths, x, y)});
  return true;
}

}  // namespace vesk::host::editor
