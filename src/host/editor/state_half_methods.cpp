/*
 * Turns the params of a request into calls on the instance's document and the results back into
 * JSON replies, and keeps the name table through which these methods are reached. Start-up enters
 * the functions with state_half_methods_register_all; a lookup then hands out a function pointer
 * for the caller to run with the document and the params. The methods keep nothing between calls:
 * the one shared object is the table, guarded by its mutex.
 */
#include "host/editor/state_half_methods.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/document/host_document.h"
#include "host/editor/method_helpers.h"

namespace vesk::host::editor {
namespace {

using Json = nlohmann::json;
using protocol::HostError;

// Lookups share the lock and registration takes it alone. The transparent comparison lets a lookup
// search with a string_view without building a string.
struct MethodTable {
  std::shared_mutex mu;
  std::map<std::string, StateHalfMethod, std::less<>> methods;  // byte-wise order
};

// Never destroyed, so a lookup made while the process shuts down still finds a live table.
MethodTable& table() {
  static MethodTable* t = new MethodTable();  // lives for the process
  return *t;
}

// Parameters of the wrong type count as absent: these readers never fail.
std::optional<std::string> text_of(const Json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number that cannot be read becomes the fallback instead of an error, so a branch-restore
// without an id asks for id 0.
std::uint64_t whole_of(const Json& params, std::string_view key, std::uint64_t fallback) {
  return param_unsigned(params, key).value_or(fallback);
}

Json seq_revision(const SeqRevision& r) { return seq_revision_json(r.seq, r.revision); }

// Passes a HostError through unchanged and gives any other result to f, whose JSON becomes the
// reply; f never runs on a failure.
template <class T, class F>
HostResult<Json> map_ok(HostResult<T> r, F&& f) {
  if (auto* e = std::get_if<HostError>(&r)) return std::move(*e);
  return f(std::get<T>(r));
}

// A run that was not kept answers with an empty object, not with an error.
HostResult<Json> browse_keep(const std::shared_ptr<HostDocument>& doc, const Json&) {
  return map_ok(doc->browse_keep(), [](const KeepResult& k) {
    return k.kept ? seq_revision_json(k.seq, k.revision) : Json::object();
  });
}

// A name wins over a path, and either wins over the end flag: name "A" with path "B" and end set
// loads by name A. With neither, the end flag does the same as browse-keep; with none of the three
// the request is invalid.
HostResult<Json> preset_load(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  const bool preview = param_flag(params, "preview");
  const auto name = text_of(params, "name");
  const auto path = text_of(params, "path");
  if (name || path) {
    BrowseRequest request{name ? BrowseRequest::From::Name : BrowseRequest::From::Path, name ? *name : *path, preview};
    return map_ok(doc->browse_preset_load(request),
                  [](const BrowseLoadResult& r) { return seq_revision_json(r.seq, r.revision); });
  }
  if (param_flag(params, "end")) return browse_keep(doc, params);
  return HostError::invalid("preset-load: a name, a path or a token");
}

HostResult<Json> group_begin(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  const auto label = text_of(params, "label");
  // The view points into label, which therefore has to outlive the call. Without a label the
  // document gets no value rather than an empty text.
  std::optional<std::string_view> view;
  if (label) view = *label;
  return map_ok(doc->group_begin(view), [](bool opened) { return Json::object({{"opened", opened}}); });
}

HostResult<Json> group_end(const std::shared_ptr<HostDocument>& doc, const Json&) {
  return map_ok(doc->group_end(), seq_revision);
}

HostResult<Json> branch_list(const std::shared_ptr<HostDocument>& doc, const Json&) {
  Json rows = Json::array();
  for (const BranchRow& row : doc->branch_list()) rows.push_back(branch_row_to_json(row));
  return rows;
}

HostResult<Json> branch_restore(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  return map_ok(doc->branch_restore(whole_of(params, "id", 0)), seq_revision);
}

HostResult<Json> bookmark_set(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  const auto name = text_of(params, "name");
  std::optional<std::string_view> view;
  if (name) view = *name;
  return map_ok(doc->bookmark_set(whole_of(params, "seq", 0), view),
                [](std::monostate) { return Json::object({{"ok", true}}); });
}

HostResult<Json> journal(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  return doc->journal_list(whole_of(params, "limit", 50));
}

HostResult<Json> bookmark_clear(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  doc->bookmark_clear(whole_of(params, "seq", 0));
  return Json::object({{"ok", true}});
}

HostResult<Json> bookmark_jump(const std::shared_ptr<HostDocument>& doc, const Json& params) {
  return map_ok(doc->bookmark_jump(whole_of(params, "seq", 0)), [](const JumpResult& j) {
    return Json::object({{"kind", j.kind}, {"steps", j.steps}, {"seq", j.seq}, {"revision", j.revision}});
  });
}

}  // namespace

void state_half_method_register(std::string_view name, StateHalfMethod method) {
  MethodTable& t = table();
  std::unique_lock lock(t.mu);
  // A null method is stored like any other; it is the lookup that treats it as absent.
  t.methods.insert_or_assign(std::string(name), method);
}

std::optional<StateHalfMethod> state_half_method_find(std::string_view name) {
  MethodTable& t = table();
  std::shared_lock lock(t.mu);
  const auto it = t.methods.find(name);
  if (it == t.methods.end() || it->second == nullptr) return std::nullopt;
  // The pointer is copied out, so the method runs after the lock is released.
  return it->second;
}

// Each entry takes the lock on its own, so a lookup made midway finds only the names entered so
// far.
void state_half_methods_register_all() {
  state_half_method_register("preset-load", preset_load);
  state_half_method_register("browse-keep", browse_keep);
  state_half_method_register("group-begin", group_begin);
  state_half_method_register("group-end", group_end);
  state_half_method_register("branch-list", branch_list);
  state_half_method_register("branch-restore", branch_restore);
  state_half_method_register("bookmark-set", bookmark_set);
  state_half_method_register("journal", journal);
  state_half_method_register("bookmark-clear", bookmark_clear);
  state_half_method_register("bookmark-jump", bookmark_jump);
}

}  // namespace vesk::host::editor
