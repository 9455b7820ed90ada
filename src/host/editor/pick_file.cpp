/*
 * Starts a file pick and later publishes its result as an event. pick_file checks the request,
 * takes an id and answers with it at once; the picker's completion then calls file_pick_done with
 * the same id, which is how a page matches the event to its request. Without a picker the same
 * function is called directly with no paths. The document is held weakly in between, so it can
 * close while the panel is open.
 */
#include "host/editor/pick_file.h"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/editor/method_helpers.h"
#include "host/editor/plugin_handler.h"
#include "host/files/folder_grants.h"
#include "host/log/host_log.h"

namespace vesk::host::editor {
namespace {

using Json = nlohmann::json;
using protocol::HostError;

// Shared by the instances of the process, so two of them do not get the same id. fetch_add returns
// the old value, hence the + 1 where the id is made: the first is rq-1.
std::atomic<std::uint64_t> g_pick_ids{0};

struct KindName {
  std::string_view name;
  PickRequest::Kind kind;
};
constexpr std::array<KindName, 6> kKinds = {{{"sound", PickRequest::Kind::Sound},
                                             {"material", PickRequest::Kind::Material},
                                             {"tuning", PickRequest::Kind::Tuning},
                                             {"folder", PickRequest::Kind::Folder},
                                             {"save-sound", PickRequest::Kind::SaveSound},
                                             {"save-material", PickRequest::Kind::SaveMaterial}}};

}  // namespace

// Every check comes before the id is taken and the picker is asked, so a refused request opens no
// panel and uses up no number.
HostResult<Json> pick_file(const std::shared_ptr<HostDocument>& doc, const std::shared_ptr<InstanceLink>& link,
                           const Json& params) {
  const Json kind_json = params.is_object() && params.contains("kind") ? params.at("kind") : Json();
  const KindName* kind = nullptr;
  if (kind_json.is_string())
    for (const KindName& k : kKinds)
      if (k.name == kind_json.get_ref<const std::string&>()) kind = &k;
  if (!kind) return HostError::invalid("kind: expected sound, material, tuning, folder, save-sound or save-material");
  PickRequest request;
  // The test for multiple compares the number of the enum value, so reordering PickRequest::Kind
  // would change which kinds accept several files.
  request.kind = kind->kind;
  // Several files for the open kinds only: a folder pick and the save panels choose one.
  request.multiple = static_cast<std::uint8_t>(kind->kind) <= 2 && param_flag(params, "multiple");
  if (params.is_object())
    if (const auto it = params.find("name"); it != params.end() && !it->is_null()) {
      // size() counts bytes, not characters, so a name in UTF-8 reaches the limit sooner if it has
      // accented letters. A null name counts as no name.
      if (!it->is_string() || it->get_ref<const std::string&>().size() > 128)
        return HostError::invalid("name: expected a string of at most 128 bytes");
      request.name = it->get<std::string>();
    }
  const std::string id = "rq-" + std::to_string(g_pick_ids.fetch_add(1, std::memory_order_relaxed) + 1);
  // The completion holds the document weakly: a pick that outlives its instance publishes nothing.
  const std::weak_ptr<HostDocument> weak = doc;
  if (const auto picker = doc->file_picker_get()) {
    // link and id are captured by value because the completion may run after pick_file has
    // returned. An exception ends here instead of passing into the picker's code.
    picker->pick(request, [link, id, weak](std::optional<std::vector<std::string>> paths) {
      try {
        file_pick_done(link, id, weak, std::move(paths));
      } catch (const std::exception&) {
      }
    });
  } else {
    host_log(LogLevel::Warn, "zintra_plugin_host::yoln",
             "plugin.pick-file: no file picker is installed in this host; answering `cancelled` instance=" +
                 doc->instance_id());
    file_pick_done(link, id, weak, std::nullopt);
  }
  return Json::object({{"request", id}});
}

void file_pick_done(const std::shared_ptr<InstanceLink>& link, const std::string& request,
                    const std::weak_ptr<HostDocument>& weak, std::optional<std::vector<std::string>> paths) {
  const auto doc = weak.lock();
  if (!doc || !link || !link->router) return;
  // The grant comes before the paths are handed over to be turned into the payload. A cancelled
  // pick grants nothing but still publishes its event, so a waiting page gets an answer.
  if (paths) files::folders_grant(*paths);
  Json payload = token_pick_result(*doc, request, paths);
  // The closure takes the router, the instance id and the finished payload but not the document,
  // which may therefore go away during the delay. The payload is moved out on publishing, so the
  // closure is good for one call.
  auto publish = [router = link->router, instance = doc->instance_id(), payload = std::move(payload)]() mutable {
    router->publish({"plugin.picked", instance, std::move(payload)});
  };
  const auto delay = std::chrono::milliseconds(2);
  if (link->spawn_after) {
    link->spawn_after(delay, std::move(publish));
  } else {
    // Nobody joins this thread. It owns the closure and its data, so it needs nothing from this
    // stack frame.
    std::thread([delay, publish = std::move(publish)]() mutable {
      std::this_thread::sleep_for(delay);
      publish();
    }).detach();
  }
}

}  // namespace vesk::host::editor
