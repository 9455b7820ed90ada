/*
 * Answers a page's method calls on an instance that has a state half. instance_method looks the
 * name up: names missing from the table go to the engine instance, a few go to plugin_method, and
 * the rest run here on the document or through a state-half function. Failures from the layers
 * below come as HostError or an error text and leave as RouterError. paged_hello also updates the
 * instance's link, whose announced revision and state cache are shared and locked separately.
 */
#include "host/editor/instance_methods.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "host/document/file_tokens.h"
#include "host/document/host_document.h"
#include "host/editor/pick_file.h"
#include "host/editor/method_helpers.h"
#include "host/editor/state_half_methods.h"
#include "host/editor/state_parts.h"
#include "host/editor/stream_keys.h"

namespace vesk::host::editor {
namespace {

using Json = nlohmann::json;
using protocol::HandlerOutcome;
using protocol::HostError;
using protocol::RouterError;

constexpr std::size_t kJournalBudget = 60000;
constexpr std::uint64_t kJournalMost = 200;

// The methods an instance with a state half answers itself; any other name goes to its instance.
enum class HalfMethod {
  Note, Undo, Redo, Hello, Journal, ParamSet, ParamBegin, ParamEnd, PickFile, StreamOpen, StreamClose,
  GroupBegin, GroupEnd, BrowseKeep, BranchList, BranchRestore, BookmarkSet, BookmarkClear, BookmarkJump,
  PresetLoad, Cable,
};

std::optional<HalfMethod> half_method_find(std::string_view name) {
  // The count must match the rows. A larger one would compile and leave rows with an empty name
  // and the first enumerator, so an empty method name would be answered as Note.
  static constexpr std::array<std::pair<std::string_view, HalfMethod>, 23> kTable = {{
      {"note", HalfMethod::Note},
      {"undo", HalfMethod::Undo},
      {"redo", HalfMethod::Redo},
      {"hello", HalfMethod::Hello},
      {"state", HalfMethod::Hello},
      {"journal", HalfMethod::Journal},
      {"param-set", HalfMethod::ParamSet},
      {"param-begin", HalfMethod::ParamBegin},
      {"param-end", HalfMethod::ParamEnd},
      {"pick-file", HalfMethod::PickFile},
      {"stream-open", HalfMethod::StreamOpen},
      {"stream-close", HalfMethod::StreamClose},
      {"group-begin", HalfMethod::GroupBegin},
      {"group-end", HalfMethod::GroupEnd},
      {"browse-keep", HalfMethod::BrowseKeep},
      {"branch-list", HalfMethod::BranchList},
      {"branch-restore", HalfMethod::BranchRestore},
      {"bookmark-set", HalfMethod::BookmarkSet},
      {"bookmark-clear", HalfMethod::BookmarkClear},
      {"bookmark-jump", HalfMethod::BookmarkJump},
      {"preset-load", HalfMethod::PresetLoad},
      {"cable-connect", HalfMethod::Cable},
      {"cable-disconnect", HalfMethod::Cable},
  }};
  for (const auto& [n, m] : kTable)
    if (n == name) return m;
  return std::nullopt;
}

RouterError converted(const HostError& e, std::string_view method) { return protocol::host_error_to_router(e, method); }

// Null means success. The pointer points into the result passed in, so call this on a named result
// that outlives its use, not on a temporary.
template <class T>
const HostError* error_of(const HostResult<T>& r) {
  return std::get_if<HostError>(&r);
}

// Checks made before a state-half method runs: `id` or `seq` whole numbers, a bookmark's name.
std::optional<RouterError> half_checks(HalfMethod m, std::string_view method, const Json& params) {
  std::string_view whole;
  if (m == HalfMethod::BranchRestore) whole = "id";
  if (m == HalfMethod::BookmarkSet || m == HalfMethod::BookmarkClear || m == HalfMethod::BookmarkJump) whole = "seq";
  if (!whole.empty())
    if (auto r = param_whole(params, whole); std::holds_alternative<RouterError>(r)) return std::get<RouterError>(r);
  if (m == HalfMethod::BookmarkSet || m == HalfMethod::BookmarkClear) {
    const auto it = params.is_object() ? params.find("name") : params.end();
    // A missing or null name passes; only a present one is checked. The limit counts bytes, not
    // characters: 64 two-byte UTF-8 letters just fit.
    if (params.is_object() && it != params.end() && !it->is_null() &&
        !(it->is_string() && it->get_ref<const std::string&>().size() <= 128))
      return converted(HostError::invalid("name: expected a string of at most 128 bytes"), method);
  }
  return std::nullopt;
}

HandlerOutcome state_half_call(const std::shared_ptr<HostDocument>& doc, HalfMethod m, std::string_view method,
                               const Json& params) {
  // Parameters are checked before the function is looked up, so a malformed request gets its
  // parameter error even where the state half lacks the method.
  if (auto e = half_checks(m, method, params)) return std::move(*e);
  const auto fn = state_half_method_find(method);
  if (!fn) return converted(HostError::not_built(std::string(method) + " (the engine's state half)"), method);
  HostResult<Json> r = (*fn)(doc, params);
  if (const HostError* e = error_of(r)) return converted(*e, method);
  Json value = std::move(std::get<Json>(r));
  switch (m) {
    case HalfMethod::GroupBegin: return reply_normalise(method, std::move(value));
    case HalfMethod::BranchList:
      // A bare array is wrapped so that the page gets an object, {"branches": [...]}; any other
      // value passes through as it came.
      if (value.is_array()) return Json::object({{"branches", std::move(value)}});
      return value;
    case HalfMethod::BookmarkSet:
    case HalfMethod::BookmarkClear:
      // A bookmark function may answer something other than an object, null for instance; the page
      // then gets {"ok": true}.
      if (value.is_object()) return value;
      return Json::object({{"ok", true}});
    default: return reply_fill_position(*doc, std::move(value), false);
  }
}

HandlerOutcome half_journal(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  // With no usable limit 50 rows are asked for, and a limit of 500 becomes 200.
  const std::uint64_t limit = std::min(param_unsigned(params, "limit").value_or(50), kJournalMost);
  Json rows;
  if (const auto fn = state_half_method_find("journal")) {
    HostResult<Json> r = (*fn)(doc, Json::object({{"limit", limit}}));
    if (const HostError* e = error_of(r)) return converted(*e, "journal");
    rows = std::move(std::get<Json>(r));
    if (rows.is_null()) return RouterError::yoln("plugin.journal: the engine answered null instead of rows");
    if (!rows.is_array()) return RouterError::yoln("plugin.journal: the engine answered a non-list instead of rows");
  } else {
    rows = doc->journal_rows_newest(limit);
  }
  std::vector<Json> list(rows.begin(), rows.end());
  // The engine's function is asked for the limit but not relied on to keep it: surplus rows at the
  // end are cut before the list is trimmed to the budget.
  if (list.size() > limit) list.resize(limit);
  json_list_trim(list, kJournalBudget);
  return Json::object({{"rows", Json(std::move(list))}});
}

HandlerOutcome half_preset_load(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  // A page names files only by the token of a pick or a drop, never by a path of its own.
  auto resolved = token_resolve(doc->file_tokens(), "preset-load", params);
  if (const HostError* e = error_of(resolved)) return converted(*e, "preset-load");
  // A reference into resolved, which therefore has to stay alive until the function returns.
  const Json& p = std::get<Json>(resolved);
  if (const auto fn = state_half_method_find("preset-load")) {
    HostResult<Json> r = (*fn)(doc, p);
    if (const HostError* e = error_of(r)) return converted(*e, "preset-load");
    return reply_fill_position(*doc, std::move(std::get<Json>(r)), true);
  }
  const bool has_path = p.is_object() && p.contains("path");
  // Without a state-half function only a plain load by name can be served by the document. A
  // request that carries a path, or sets preview or end, gets the not-built answer instead of
  // being treated as an ordinary load.
  if (p.is_object() && p.contains("name") && p.at("name").is_string() && !has_path && !param_flag(p, "preview") &&
      !param_flag(p, "end")) {
    const auto seq = doc->preset_load(p.at("name").get_ref<const std::string&>());
    if (!seq) return RouterError::invalid_params(seq.error());
    return reply_fill_position(*doc, Json::object({{"seq", *seq}}), true);
  }
  return preset_load_not_built();
}

HandlerOutcome other_method(const std::shared_ptr<HostDocument>& doc, std::string_view method, const Json& params) {
  const auto instance = doc->engine_instance();
  // Without an engine instance nobody can know the name, so the answer is the same as for a method
  // the instance declines.
  if (!instance) return RouterError::unknown_method("plugin." + std::string(method));
  auto resolved = token_resolve(doc->file_tokens(), method, params);
  if (const HostError* e = error_of(resolved)) return converted(*e, method);
  CallOutcome out;
  try {
    // A standard exception from the product's handler is turned into CallFailed and answered as an
    // error, so it does not travel on into the caller.
    out = instance->call(doc, method, std::get<Json>(resolved));
  } catch (const std::exception&) {
    out = CallFailed{};
  }
  if (auto* v = std::get_if<Json>(&out)) return reply_normalise(method, std::move(*v));
  if (std::holds_alternative<CallNotHandled>(out)) return RouterError::unknown_method("plugin." + std::string(method));
  if (std::holds_alternative<CallFailed>(out))
    return RouterError::yoln("plugin." + std::string(method) + ": the product's handler panicked");
  // HostError is what remains once the three cases above are ruled out. A further alternative in
  // CallOutcome needs its own test before this line, or std::get throws.
  return converted(std::get<HostError>(out), method);
}

}  // namespace

HandlerOutcome instance_method(const InstanceRegistry& registry, std::uint16_t port, std::size_t connections,
                               const InstanceRegistry::Entry& entry, std::string_view method, const Json& params) {
  const std::shared_ptr<HostDocument>& doc = entry.first;
  const std::shared_ptr<InstanceLink>& link = entry.second;
  const auto which = half_method_find(method);
  if (!which) return other_method(doc, method, params);
  switch (*which) {
    case HalfMethod::Note:
    case HalfMethod::ParamBegin:
    case HalfMethod::Cable:
      // Answered exactly as the plug-in methods answer them.
      return plugin_method(registry, port, connections, method, params);
    case HalfMethod::Undo:
    case HalfMethod::Redo: {
      // Both directions share the reply; a refusal by the document carries its own text to the
      // page.
      const Status s = *which == HalfMethod::Undo ? doc->doc_undo() : doc->doc_redo();
      if (!s) return RouterError::yoln(s.error());
      return reply_fill_position(*doc, Json::object(), true);
    }
    case HalfMethod::Hello: {
      auto r = paged_hello(entry, params);
      if (const HostError* e = error_of(r)) return converted(*e, method);
      return std::move(std::get<Json>(r));
    }
    case HalfMethod::Journal: return half_journal(doc, params);
    case HalfMethod::ParamSet: {
      // The key is checked before the value, so a request with both wrong reports the key. Nothing
      // reaches the document until both have been read.
      auto key = param_string(params, "key");
      if (auto* e = std::get_if<RouterError>(&key)) return std::move(*e);
      auto value = param_value(params);
      if (auto* e = std::get_if<RouterError>(&value)) return std::move(*e);
      const auto seq = doc->param_set(std::get<std::string>(key), std::get<double>(value), Source::Ui);
      if (!seq) return RouterError::invalid_params(seq.error());
      return seq_revision_json(*seq, doc->revision());
    }
    case HalfMethod::ParamEnd: {
      auto key = param_string(params, "key");
      if (auto* e = std::get_if<RouterError>(&key)) return std::move(*e);
      if (const Status s = doc->param_end(std::get<std::string>(key)); !s) return RouterError::invalid_params(s.error());
      return reply_fill_position(*doc, Json::object(), false);
    }
    case HalfMethod::PickFile: {
      auto r = pick_file(doc, link, params);
      if (const HostError* e = error_of(r)) return converted(*e, method);
      return std::move(std::get<Json>(r));
    }
    case HalfMethod::StreamOpen:
    case HalfMethod::StreamClose: {
      // Opening and closing work on the same stream table in the instance's link, which is how a
      // close can find what an earlier call opened.
      auto r = *which == HalfMethod::StreamOpen ? stream_open(doc, link->streams, params)
                                            : stream_close(doc, link->streams, params);
      if (const HostError* e = error_of(r)) return converted(*e, method);
      return std::move(std::get<Json>(r));
    }
    case HalfMethod::PresetLoad: return half_preset_load(doc, params);
    // Reached by the group, browse, branch and bookmark methods. A new HalfMethod without a case
    // of its own also lands here and is looked up by name among the state-half functions.
    default: return state_half_call(doc, *which, method, params);
  }
}

HostResult<Json> paged_hello(const InstanceRegistry::Entry& entry, const Json& params) {
  HostDocument& doc = *entry.first;
  InstanceLink& link = *entry.second;
  if (!doc.state_half_present()) return HostError::internal("no ext");
  const EngineLimits limits = doc.engine_limits();
  const auto part_it = params.is_object() ? params.find("part") : params.end();
  // With a part the request reads one piece of a state already announced; without one, or with
  // "part": null, it is a full hello.
  if (params.is_object() && part_it != params.end() && !part_it->is_null()) {
    const auto part = param_unsigned(params, "part");
    if (!part) return HostError::invalid("part: expected a whole number");
    const auto rev = param_unsigned(params, "revision");
    // The revision is required because the state may have moved on between two part requests, and
    // pieces of different revisions would not join into one text.
    if (!rev) return HostError::invalid("revision: a part is read for a revision");
    auto bytes = state_bytes_at_revision(doc, link.state_cache, *rev);
    if (const HostError* e = error_of(bytes)) return *e;
    // The part size is the one used for the split and the part count below. The two must stay
    // equal, or the page's part numbers would point at other bytes.
    return parts_read(*rev, *std::get<std::shared_ptr<const std::string>>(bytes), *part, limits.part_bytes);
  }

  // Revision and state are taken in one call, so the number sent describes exactly the state sent
  // with it, even if an edit follows at once.
  auto [revision, state] = doc.consistent_snapshot();
  {
    std::lock_guard lock(link.announced.mu);
    // The announced revision never goes down here: if 12 is already recorded, a hello that took
    // its snapshot at 10 leaves 12 in place.
    link.announced.value = std::max(link.announced.value, revision);
  }
  Json out = doc.hello_common();
  out["revision"] = revision;
  out["tableHash"] = doc.engine()->table_hash();
  out["history"] = history_json(doc.doc_history());
  auto parted = parts_snapshot(state, limits.max_message_bytes, limits.part_bytes);
  // A small state travels inside the reply. Otherwise "state" is null and the summary fields are
  // sent in its place, leaving the page to ask for the parts with this revision.
  if (auto* in = std::get_if<InlineState>(&parted)) {
    out["state"] = plugin_state_to_json(state);
    out["bytes"] = in->size;
    out["parts"] = parts_count(in->size, limits.part_bytes);
  } else {
    StatePartsInfo& info = std::get<StatePartsInfo>(parted);
    out["state"] = nullptr;
    state_summary_fields(info, out);
    // Declared before the lock so that it is destroyed after the lock is released: freeing a large
    // old state then does not keep others waiting on the mutex.
    std::shared_ptr<const std::string> old;
    std::lock_guard lock(link.state_cache.mu);
    // The cache holds one state, so this replaces the previous one. Data and revision change under
    // the same lock, or a reader could pair the new bytes with the old number.
    old = std::exchange(link.state_cache.data, info.data);
    link.state_cache.revision = revision;
  }
  if (const auto& instance = doc.engine_instance()) {
    Json extra = instance->hello_extra(entry.first);
    // A null answer means the instance has nothing to add, and the field is then absent rather
    // than null.
    if (!extra.is_null()) out["hello_extra"] = std::move(extra);
  }
  return out;
}

}  // namespace vesk::host::editor
