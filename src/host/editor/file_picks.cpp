#include "host/editor/file_picks.h"

#include <atomic>
#include <exception>

#include <nlohmann/json.hpp>

#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/files/folder_grants.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/yoln_socket.h"
#include "host/log/host_log.h"
#include "host/protocol/router.h"
#include "host/samples/samples_commands.h"

namespace vesk::host::editor {
namespace {

std::atomic<std::uint64_t> g_samples_seq{0};

}  // namespace

std::uint64_t samples_seq_peek() noexcept { return g_samples_seq.load(std::memory_order_relaxed) + 1; }

void runtime_spawn(const std::shared_ptr<InstanceLink>& link, const std::string& instance, nlohmann::json payload) {
  if (!link || !link->router) return;
  // Numbered as it is published, on the runtime's one samples strand: a scan's last progress and its
  // result, handed over back to back, reach the pages in that order and in the order of their numbers.
  auto publish = [router = link->router, instance, payload = std::move(payload)]() mutable {
    payload["seq"] = g_samples_seq.fetch_add(1, std::memory_order_relaxed) + 1;
    router->publish(protocol::ZintraEvent{"plugin.samples", instance, std::move(payload)});
  };
  if (link->spawn) link->spawn(std::move(publish));
  else publish();
}

nlohmann::json samples_pick_start(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link) {
  const std::string instance = doc->instance_id();
  auto samples = samples::instance_samples(*doc);
  samples::SamplesPublish publish = [link, instance](nlohmann::json body) { runtime_spawn(link, instance, std::move(body)); };
  const auto picker = doc->file_picker_get();
  if (!picker) {
    samples->pick_done(std::nullopt, std::move(publish));
    return {{"picking", true}};
  }
  // The completion holds the samples state, never the document: a pick that outlives its
  // instance scans into a state no page shows, and nothing else happens.
  PickRequest request;
  request.kind = PickRequest::Kind::Folder;
  picker->pick(request, [samples, publish](std::optional<std::vector<std::string>> paths) {
    try {
      samples->pick_done(std::move(paths), publish);
    } catch (const std::exception&) {
    }
  });
  return {{"picking", true}};
}

bool push_drop(YolnSocket& socket, std::string_view instance, const std::vector<std::string>& paths, double x, double y) {
  const auto doc = socket.instance_find(instance);
  if (!doc) return false;
  files::folders_grant(paths);
  socket.router()->publish(protocol::ZintraEvent{"plugin.drop", std::string(instance), token_issue(*doc, paths, x, y)});
  return true;
}

void drop_route(const std::string& instance, std::vector<std::string> paths, double x, double y) {
  const auto socket = YolnSocket::running();
  if (!socket || !push_drop(*socket, instance, paths, x, y))
    host_log(LogLevel::Warn, "zintra_plugin_host::editor::drops",
             "a file drop arrived for an instance the Yoln socket does not know instance=" + instance);
}

}  // namespace vesk::host::editor
