#include "host/editor/file_picks.h"

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/editor/method_helpers.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/yoln_socket.h"
#include "host/log/host_log.h"
#include "host/protocol/router.h"
#include "host/samples/samples_commands.h"

namespace vesk::host::editor {
namespace {

std::atomic<std::uint64_t> g_samples_seq{0};
std::atomic<std::uint64_t> g_pick_requests{0};

void spawn(const std::shared_ptr<InstanceLink>& link, std::chrono::milliseconds delay, std::function<void()> task) {
  if (link->spawn) link->spawn(delay, std::move(task));
  else task();
}

std::optional<PickRequest::Kind> pick_kind(std::string_view text) {
  static constexpr std::pair<std::string_view, PickRequest::Kind> kKinds[] = {
      {"sound", PickRequest::Kind::Sound},         {"material", PickRequest::Kind::Material},
      {"tuning", PickRequest::Kind::Tuning},       {"folder", PickRequest::Kind::Folder},
      {"save-sound", PickRequest::Kind::SaveSound}, {"save-material", PickRequest::Kind::SaveMaterial}};
  for (const auto& [name, kind] : kKinds)
    if (name == text) return kind;
  return std::nullopt;
}

}  // namespace

std::uint64_t samples_seq_peek() noexcept { return g_samples_seq.load(std::memory_order_relaxed) + 1; }

void runtime_spawn(const std::shared_ptr<InstanceLink>& link, const std::string& instance, nlohmann::json payload) {
  if (!link || !link->router) return;
  payload["seq"] = g_samples_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  auto publish = [router = link->router, instance, payload = std::move(payload)]() mutable {
    router->publish(protocol::ZintraEvent{"plugin.samples", instance, std::move(payload)});
  };
  spawn(link, std::chrono::milliseconds{0}, std::move(publish));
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

void file_pick_done(const std::shared_ptr<InstanceLink>& link, const std::weak_ptr<HostDocument>& doc,
                    const std::string& request, std::optional<std::vector<std::string>> paths) {
  const auto alive = doc.lock();
  if (!alive || !link || !link->router) return;
  nlohmann::json payload = token_pick_result(*alive, request, paths);
  spawn(link, kPickedDelay, [router = link->router, instance = alive->instance_id(), payload = std::move(payload)]() mutable {
    router->publish(protocol::ZintraEvent{"plugin.picked", instance, std::move(payload)});
  });
}

std::variant<nlohmann::json, protocol::HostError> pick_file(const std::shared_ptr<HostDocument>& doc,
                                                            const std::shared_ptr<InstanceLink>& link,
                                                            const nlohmann::json& params) {
  const nlohmann::json* kind_member = params.is_object() && params.contains("kind") ? &params.at("kind") : nullptr;
  const std::optional<PickRequest::Kind> kind =
      kind_member && kind_member->is_string() ? pick_kind(kind_member->get_ref<const std::string&>()) : std::nullopt;
  if (!kind) return protocol::HostError::invalid("kind: expected sound, material, tuning, folder, save-sound or save-material");
  PickRequest request;
  request.kind = *kind;
  request.multiple = static_cast<int>(*kind) <= static_cast<int>(PickRequest::Kind::Tuning) && param_flag(params, "multiple");
  if (params.is_object() && params.contains("name") && !params.at("name").is_null()) {
    const nlohmann::json& name = params.at("name");
    if (!name.is_string() || name.get_ref<const std::string&>().size() > 128)
      return protocol::HostError::invalid("name: expected a string of at most 128 bytes");
    request.name = name.get<std::string>();
  }
  const std::string id = "rq-" + std::to_string(g_pick_requests.fetch_add(1, std::memory_order_relaxed) + 1);
  const std::weak_ptr<HostDocument> weak = doc;
  if (const auto picker = doc->file_picker_get()) {
    picker->pick(request, [link, weak, id](std::optional<std::vector<std::string>> paths) {
      try {
        file_pick_done(link, weak, id, std::move(paths));
      } catch (const std::exception&) {
      }
    });
  } else {
    host_log(LogLevel::Warn, "zintra_plugin_host::yoln",
             "plugin.pick-file: no file picker is installed in this host; answering `cancelled` instance=" +
                 doc->instance_id());
    file_pick_done(link, weak, id, std::nullopt);
  }
  return nlohmann::json{{"request", id}};
}

bool push_drop(YolnSocket& socket, std::string_view instance, const std::vector<std::string>& paths, double x, double y) {
  const auto doc = socket.instance_find(instance);
  if (!doc) return false;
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
