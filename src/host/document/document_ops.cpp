// Preset, cable and document operations, undo and redo, and the state saved through the host.
#include <limits>

#include "base/json_reader.h"
#include "base/unicode.h"
#include "host/document/document_impl.h"
#include "host/log/host_log.h"
#include "host/document/patch_matrix.h"
#include "host/document/session_store.h"

namespace vesk::host {
namespace {

Json cables_json(const std::vector<Cable>& cables) {
  Json out = Json::array();
  for (const Cable& c : cables) out.push_back(cable_to_json(c));
  return out;
}

std::string limit_text(std::size_t bytes, std::uint64_t limit = kSavedStateLimit) {
  return std::to_string(bytes) + " bytes, more than the " + std::to_string(limit) + " byte limit";
}

}  // namespace

Result<std::uint64_t> HostDocument::preset_load(std::string_view name) {
  Impl& m = *impl_;
  // Values the host set before the load are part of the state it replaces: its undo returns to
  // them, and the host hears every parameter the load moves away from them. A name no preset
  // carries changes nothing, so they are taken only once the preset is found.
  if (m.engine) {
    // The half knows its own presets; the one it resolves is loaded plainly, folding an open
    // browse run into the same row.
    auto resolved = m.engine->preset_resolve(name);
    if (!resolved) return fail("no preset named " + std::string(name));
    host_changes_drain();
    auto r = m.browse_load(LoadedSound{std::string(name), std::move(*resolved), {}}, false);
    if (auto* e = std::get_if<protocol::HostError>(&r)) return fail(e->text());
    return std::get<BrowseLoadResult>(r).seq;
  }
  const Preset* preset = nullptr;
  for (const Preset& p : m.presets)
    if (p.name == name) {
      preset = &p;
      break;
    }
  if (!preset) return fail("no preset named " + std::string(name));
  host_changes_drain();
  std::optional<ChangeRecord> rec;
  std::map<std::string, double> before;
  {
    std::lock_guard lock(m.mu);
    PluginState prev = m.snapshot_locked();
    Json params = Json::object();
    for (const auto& [k, v] : preset->params) params[k] = v;
    Json payload = Json::object({{"name", preset->name},
                                 {"params", std::move(params)},
                                 {"cables", preset->cables ? cables_json(*preset->cables) : Json(nullptr)},
                                 {"prev", plugin_state_to_json(prev)}});
    auto r = m.record_locked(kPresetLoad, true, std::move(payload), Source::Preset);
    if (!r) return fail(r.error());
    // The load ends the open gestures without their ends: a host value one of them refused (still
    // counted, for the gesture's end to answer) is the load's to replace, also when the load leaves
    // the parameter where it was, and no later gesture of the key answers it.
    for (const auto& [key, start] : m.gesture_starts)
      if (const ParamSpec* row = m.d.find_param(key); row && row->id < m.doc_stamp.size() &&
          m.host_stamp[row->id].load(std::memory_order_acquire) != m.doc_stamp[row->id])
        m.published[row->id] = std::numeric_limits<double>::quiet_NaN();  // the commit publishes it
    m.live_values.clear();
    m.gesture_starts.clear();
    rec = m.commit_locked(Source::Preset, std::nullopt);
    before = std::move(prev.params);
  }
  m.deliver(*rec);
  m.host_params_resync(before);
  return rec->seq;
}

Result<std::uint64_t> HostDocument::cable_connect(std::string_view from, std::string_view to, std::uint8_t c,
                                                  Source source) {
  Impl& m = *impl_;
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    auto r = m.record_locked(kCableConnect, true, Json::object({{"from", from}, {"to", to}, {"c", c}}), source);
    if (!r) return fail(r.error());
    rec = m.commit_locked(source, std::nullopt);
  }
  m.deliver(*rec);
  return rec->seq;
}

Result<std::uint64_t> HostDocument::cable_disconnect(std::string_view from, std::string_view to, Source source) {
  Impl& m = *impl_;
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    const PluginState snap = m.snapshot_locked();
    std::size_t index = 0;
    while (index < snap.cables.size() && !(snap.cables[index].from == from && snap.cables[index].to == to)) ++index;
    if (index == snap.cables.size()) return fail(std::string(from) + " -> " + std::string(to) + " is not patched");
    auto r = m.record_locked(
        kCableDisconnect, true,
        Json::object({{"from", from}, {"to", to}, {"c", snap.cables[index].c}, {"index", index}}), source);
    if (!r) return fail(r.error());
    rec = m.commit_locked(source, std::nullopt);
  }
  m.deliver(*rec);
  return rec->seq;
}

Result<std::uint64_t> HostDocument::doc_apply(const std::map<std::string, double>& set, const Json& doc,
                                              std::string_view label, Source source) {
  Impl& m = *impl_;
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    PluginState probe = m.snapshot_locked();
    Json set_json = Json::object(), prev_json = Json::object();
    for (const auto& [k, v] : set) {
      const ParamSpec* row = m.d.find_param(k);
      if (!row) return fail("unknown param " + k);
      set_json[k] = v;
      const auto it = probe.params.find(k);
      prev_json[k] = it == probe.params.end() ? row->default_value : it->second;
    }
    const auto old = probe.ext.find("doc");
    Json prev_doc = old == probe.ext.end() ? Json(nullptr) : old->second;
    // A document too large to be saved and restored again is refused here, not lost later.
    if (doc.is_null()) probe.ext.erase("doc");
    else probe.ext["doc"] = doc;
    if (const std::uint64_t size = plugin_state_encoded_len(probe); size > kSavedStateLimit)
      return fail("doc.apply: the saved state would be " + limit_text(size));
    Json payload = Json::object({{"set", std::move(set_json)},
                                 {"prev", std::move(prev_json)},
                                 {"doc", doc},
                                 {"prevDoc", std::move(prev_doc)},
                                 {"label", label}});
    auto r = m.record_locked(kDocApply, true, std::move(payload), source);
    if (!r) return fail(r.error());
    for (const auto& [k, v] : set)
      if (const auto it = m.live_values.find(k); it != m.live_values.end()) m.live_values.erase(it);
    rec = m.commit_locked(source, std::nullopt);
  }
  m.deliver(*rec);
  if (source == Source::Ui)
    for (const auto& [k, v] : set) {
      const ParamSpec* row = m.d.find_param(k);
      m.hook_send({HostEditEvent::Perform, row->id, param_normalized(row->id, v)}, rec->revision);  // the half's taper, if any
    }
  return rec->seq;
}

Json HostDocument::doc_get() {
  std::lock_guard lock(impl_->mu);
  const auto& ext = impl_->visible_locked().ext;
  const auto it = ext.find("doc");
  return it == ext.end() ? Json(nullptr) : it->second;
}

std::map<std::string, double> HostDocument::param_values_by_key() {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  std::map<std::string, double> out;
  for (const ParamSpec& row : m.d.params) out[row.key] = m.current_value_locked(row);
  return out;
}

// ---- undo and redo ---------------------------------------------------------------------------

Status HostDocument::Impl::journal_step_doc(bool undo) {
  std::optional<ChangeRecord> rec;
  std::map<std::string, double> before;
  {
    std::lock_guard lock(mu);
    PluginState p = snapshot_locked();
    const std::map<std::string, double> committed = store.state().params;
    Status s = undo ? store.step_back() : store.step_forward();
    if (!s) return fail(history_error_text(s.error()));
    std::uint64_t& down = undo ? history.undo : history.redo;
    std::uint64_t& up = undo ? history.redo : history.undo;
    down = down == 0 ? 0 : down - 1;
    ++up;
    for (const auto& [k, v] : store.state().params) {
      const auto it = committed.find(k);
      if (it == committed.end() || it->second != v)
        if (const auto lv = live_values.find(k); lv != live_values.end()) live_values.erase(lv);
    }
    if (store.journal().size() >= kJournalRowLimit) compact_locked();
    rec = commit_locked(undo ? Source::Undo : Source::Redo, std::nullopt);
    before = std::move(p.params);
  }
  deliver(*rec);
  host_params_resync(before);
  return {};
}

// ---- host state save and restore -------------------------------------------------------------

std::string HostDocument::state_save() { return state_save(doc_state_snapshot()); }

std::string HostDocument::state_save(PluginState state) {
  if (impl_->engine) return impl_->engine->state_save(state);
  std::string bytes = session_save_into_state(impl_->instance_id, state);
  if (bytes.size() <= kSavedStateLimit) return bytes;
  // A save that could not be restored would lose everything; the editor session goes first.
  host_log(LogLevel::Warn, "zintra_plugin_host::engine",
           "saved state without the editor session: with it the state is " + limit_text(bytes.size()));
  bytes.clear();
  plugin_state_write(state, bytes);
  return bytes;
}

Result<std::uint64_t> HostDocument::state_restore(std::string_view bytes) {
  if (const auto& engine = impl_->engine) {
    const std::uint64_t limit = engine->limits().max_state_bytes;
    if (bytes.size() > limit) return fail("saved state is " + limit_text(bytes.size(), limit));
    auto loaded = engine->state_load(bytes);
    if (!loaded) return fail(loaded.error());
    return impl_->state_replace_host(std::move(*loaded));
  }
  if (bytes.size() > kSavedStateLimit) return fail("saved state is " + limit_text(bytes.size()));
  auto state = plugin_state_from_text(bytes);
  if (!state) return fail("saved state unreadable: " + state.error());
  // The session is kept apart from the document. It is in place before the state is applied, so
  // that the restore's change record meets the restored bindings and no controller moves a restored
  // value by the replaced state's; a restore that fails puts the earlier session back. A restored
  // state without a session clears the instance's session.
  std::optional<Json> session;
  if (const auto it = state->ext.find("session"); it != state->ext.end()) {
    session = std::move(it->second);
    state->ext.erase(it);
  }
  SessionEntry earlier = session_entry(impl_->instance_id);
  session_load_saved(impl_->instance_id, session ? &*session : nullptr);
  auto seq = impl_->state_replace_host(std::move(*state));
  if (!seq) session_update(impl_->instance_id, [&](SessionEntry& entry) { entry = std::move(earlier); }, true);
  return seq;
}

Result<std::uint64_t> HostDocument::Impl::state_replace_host(PluginState restored) {
  PluginState rebuilt;
  rebuilt.params = params_from_loaded(d, restored.params, tapers);
  rebuilt.preset = first_chars(restored.preset, kPresetNameChars);
  rebuilt.cables = cables_sanitize(d, restored.cables);
  rebuilt.ext = std::move(restored.ext);
  if (engine) state_normalise(rebuilt);
  std::optional<ChangeRecord> rec;
  std::uint64_t recorded = 0;
  {
    std::lock_guard lock(mu);
    // A restore replaces everything: an open group or browse run goes without being committed.
    group.reset();
    browse.reset();
    auto r = record_locked(kStateReplace, false, Json::object({{"state", plugin_state_to_json(rebuilt)}}), Source::Restore);
    if (!r) return fail(r.error());
    recorded = *r;
    state::Command row = state_replace_command(rebuilt);
    const std::uint64_t row_size = json_text_len(row.payload);
    if (auto c = store.compact(std::move(row)); !c) return fail(c.error());
    history = History{};
    if (engine) {
      undo_marks.clear();
      redo_marks.clear();
      tip_state.reset();
      branches.clear();
      bookmarks.clear();
      journal_bytes = row_size;
      compacted = false;
      discard_pending_values_locked();
    }
    // Nothing from before the restore stays in effect: live values, open gestures and host values
    // still queued all belong to the replaced state.
    live_values.clear();
    gesture_starts.clear();
    drop_host_values_locked();
    rec = commit_locked(Source::Restore, std::nullopt, Publish::All);
  }
  deliver(*rec);
  self->engine_notify_changes({EngineChangeNote{}});
  return recorded;
}

Result<std::uint64_t> HostDocument::preset_name_host(std::string_view raw) {
  Impl& m = *impl_;
  // A host's text may hold bytes that are no UTF-8, or be of any length; kept as it came, the saved
  // state would not read back (or pass its size limit).
  const std::string name = first_chars(utf8_lossy(raw), kPresetNameChars);
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    const std::string current = m.visible_locked().preset;
    if (current == name) return m.seq;
    auto r = m.record_locked(kPresetName, true, Json::object({{"name", name}, {"prev", current}}), Source::Host);
    if (!r) return fail(r.error());
    rec = m.commit_locked(Source::Host, std::nullopt);
  }
  m.deliver(*rec);
  return rec->seq;
}

}  // namespace vesk::host
