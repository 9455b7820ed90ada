#include "host/editor/push_events.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/editor/plugin_handler.h"
#include "host/protocol/router.h"

namespace vesk::host::editor {

namespace {

// A subscription not reopened for this long is closed: a page keeps its streams open by reopening.
constexpr std::chrono::milliseconds kStreamAge{2500};

// The engine state half's share of a pass: stale streams closed, then its tick while anyone looks.
void half_pass(const std::shared_ptr<HostDocument>& doc, InstanceLink& link, protocol::Router& router) {
  streams_close_older(doc, link.streams, std::chrono::steady_clock::now(), kStreamAge);
  bool streams_open = false;
  {
    std::lock_guard lock(link.streams.mu);
    streams_open = !link.streams.entries.empty();
  }
  if (doc->editors_open() == 0 && !streams_open) return;
  const std::string& id = doc->instance_id();
  doc->engine_instance()->tick(doc, id, [&router, &id](std::string_view name, nlohmann::json payload) {
    if (payload.is_object()) payload["instance"] = id;
    router.publish({"plugin." + std::string(name), id, std::move(payload)});
  });
}

}  // namespace

void push_pass(const InstanceRegistry& registry, protocol::Router& router) {
  for (const auto& [doc, link] : registry.entries()) {
    doc->host_changes_drain();
    const bool half = doc->state_half_present();
    if (half) half_pass(doc, *link, router);
    if (doc->editors_open() == 0) continue;
    const std::string& id = doc->instance_id();
    nlohmann::json meter = doc->meter_snapshot();
    meter["instance"] = id;
    if (half) {
      // The meter names the newest state a page was told of, and goes out in order with it.
      std::lock_guard lock(link->announced.mu);
      meter["revision"] = link->announced.value;
      router.publish({"plugin.meter", id, std::move(meter)});
    } else {
      router.publish({"plugin.meter", id, std::move(meter)});
    }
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
