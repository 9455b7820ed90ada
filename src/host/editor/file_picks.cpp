#include "host/editor/file_picks.h"

#include <atomic>
#include <exception>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "host/document/host_document.h"
#include "host/log/host_log.h"
#include "host/editor/plugin_handler.h"
#include "host/protocol/router.h"

namespace vesk::host::editor {
namespace {

constexpr std::string_view kLog = "zintra_plugin_host::yoln";

std::atomic<std::uint64_t> g_samples_seq{0};

// A path as text for a page: bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) append_utf8(out, next_char(path, pos));
  return out;
}

}  // namespace

std::uint64_t samples_seq_peek() noexcept { return g_samples_seq.load(std::memory_order_relaxed) + 1; }

void runtime_spawn(const std::shared_ptr<InstanceLink>& link, const std::string& instance, nlohmann::json payload) {
  if (!link || !link->router) return;
  payload["seq"] = g_samples_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  auto publish = [router = link->router, instance, payload = std::move(payload)]() mutable {
    router->publish(protocol::ZintraEvent{"plugin.samples", instance, std::move(payload)});
  };
  if (link->spawn) link->spawn(std::move(publish));
  else publish();
}

void folder_pick_done(const std::shared_ptr<InstanceLink>& link, const std::string& instance,
                      std::optional<std::vector<std::string>> paths) {
  if (!paths || paths->empty()) {
    runtime_spawn(link, instance, nlohmann::json{{"cancelled", true}});
    return;
  }
  runtime_spawn(link, instance, nlohmann::json{{"scanning", true}, {"folder", path_text(paths->front())}});
  // The scan's outcome would follow from the sample library; a scan that cannot run publishes
  // nothing, so it is only logged.
  host_log(LogLevel::Warn, kLog, "plugin.samples-pick: this build has no sample library; the folder is not scanned instance=" + instance);
}

nlohmann::json samples_pick_start(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link) {
  const std::string instance = doc->instance_id();
  const auto picker = doc->file_picker_get();
  if (!picker) {
    folder_pick_done(link, instance, std::nullopt);
    return {{"picking", true}};
  }
  // The completion holds no document: a pick that outlives its instance publishes for an
  // instance no page shows, and nothing else happens.
  PickRequest request;
  request.kind = PickRequest::Kind::Folder;
  picker->pick(request, [link, instance](std::optional<std::vector<std::string>> paths) {
    try {
      folder_pick_done(link, instance, std::move(paths));
    } catch (const std::exception&) {
    }
  });
  return {{"picking", true}};
}

}  // namespace vesk::host::editor
