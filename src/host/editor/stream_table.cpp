/*
 * Opens, closes and expires the streams of one instance in its StreamTable and tells the
 * document's engine instance about it. The three functions change the table under its lock, then
 * call tell with records they hold themselves, after the lock is released. A page keeps a stream
 * by opening it again, which renews its time; push_pass has those closed that were not renewed in
 * time.
 */
#include "host/editor/stream_table.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/editor/method_helpers.h"

namespace vesk::host::editor {
namespace {

using Json = nlohmann::json;
using protocol::HostError;

// A missing name, one that is not a string and an ill-formed one all end as no value, and so in
// the same error.
std::optional<std::string> stream_name(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find("stream");
  if (it == params.end() || !it->is_string() || !stream_name_valid(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

HostError bad_name() { return HostError::invalid("stream: expected a name such as `modvalues` or `cpu`"); }

void tell(const std::shared_ptr<HostDocument>& doc, std::string_view name, const StreamRecord& rec, bool open) {
  // Without an engine instance there is nobody to tell, and the table change stands alone.
  if (const auto& instance = doc->engine_instance())
    instance->stream(doc, name, stream_key_list(StreamSubscription{rec.keys, rec.detail}), open);
}

}  // namespace

HostResult<Json> stream_open(const std::shared_ptr<HostDocument>& doc, StreamTable& table, const Json& params) {
  if (!doc->state_half_present()) return HostError::internal("no ext");
  const auto name = stream_name(params);
  if (!name) return bad_name();
  // Null stands for a missing member and gives an empty key list; otherwise this points into
  // params, which outlives its use.
  const Json* keys_member = nullptr;
  if (params.is_object())
    if (const auto it = params.find("keys"); it != params.end()) keys_member = &*it;
  auto keys = stream_keys_parse(keys_member);
  if (auto* e = std::get_if<HostError>(&keys)) return std::move(*e);
  StreamRecord rec{std::move(std::get<std::vector<std::string>>(keys)), std::chrono::steady_clock::now(),
                   param_flag(params, "detail")};
  {
    std::lock_guard lock(table.mu);
    // The keys are copied because tell needs rec afterwards. At the limit the function leaves
    // here, and the engine instance hears nothing of the request.
    if (auto e = stream_register(table.entries, *name, rec.keys, rec.detail, rec.opened)) return std::move(*e);
  }
  // The half is told without the table's lock, so it may call back into the link.
  tell(doc, *name, rec, true);
  return Json::object({{"ok", true}});
}

HostResult<Json> stream_close(const std::shared_ptr<HostDocument>& doc, StreamTable& table, const Json& params) {
  if (!doc->state_half_present()) return HostError::internal("no ext");
  const auto name = stream_name(params);
  if (!name) return bad_name();
  std::optional<StreamRecord> removed;
  {
    std::lock_guard lock(table.mu);
    if (const auto it = table.entries.find(*name); it != table.entries.end()) {
      removed = std::move(it->second);
      table.entries.erase(it);
    }
  }
  // Closing a name that is not open still answers ok, but the engine instance is not told.
  if (removed) tell(doc, *name, *removed, false);
  return Json::object({{"ok", true}});
}

void streams_close_older(const std::shared_ptr<HostDocument>& doc, StreamTable& table,
                         std::chrono::steady_clock::time_point now, std::chrono::milliseconds age) {
  std::vector<std::pair<std::string, StreamRecord>> taken;
  {
    std::lock_guard lock(table.mu);
    for (auto it = table.entries.begin(); it != table.entries.end();) {
      // The comparison is strict: with an age of 2500 ms, a stream opened exactly 2500 ms ago
      // stays. A negative age takes every stream.
      if (age.count() < 0 || now - it->second.opened > age) {
        taken.emplace_back(it->first, std::move(it->second));
        it = table.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [name, rec] : taken) tell(doc, name, rec, false);
}

}  // namespace vesk::host::editor
