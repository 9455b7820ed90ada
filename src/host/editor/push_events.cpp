#include "host/editor/push_events.h"

#include <nlohmann/json.hpp>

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

}  // namespace vesk::host::editor
