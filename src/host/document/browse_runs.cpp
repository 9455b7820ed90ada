// Browse runs: Sounds tried one after another are shown at once but not recorded; the run remembers
// the state before browsing began and ends by being kept (one `preset.load` whose prev is that
// state), folded into a following plain load, settled before any other recording, or cancelled.
#include "host/document/document_impl.h"

namespace vesk::host {
namespace {

using protocol::HostError;

// Used for both group checks, the early one before the engine loads the Sound and the later one
// under the lock.
constexpr std::string_view kGroupOpenForSound = "a group is open: close it before loading a Sound";

}  // namespace

// The engine loads the Sound while mu is not held, so the state can move meanwhile; browse_load
// therefore tests for an open group again under the lock before it changes anything.
HostResult<BrowseLoadResult> HostDocument::browse_preset_load(const BrowseRequest& request) {
  Impl& m = *impl_;
  if (!m.present()) return HostError::unknown_method("preset-load");
  const auto handle = m.strong();
  if (!handle) return HostError::invalid_params_kind("the engine is closing");
  if (group_is_open()) return HostError::invalid_params_kind(std::string(kGroupOpenForSound));
  auto loaded = m.engine_instance.get()->preset_browse_load(handle, request);
  if (auto* e = std::get_if<HostError>(&loaded)) return std::move(*e);
  return m.browse_load(std::move(std::get<LoadedSound>(loaded)), request.preview);
}

// A browse step only updates the run in memory, while a plain load writes a row. Every error
// return comes before the live values are cleared, so a refused load leaves the document showing
// what it showed.
HostResult<BrowseLoadResult> HostDocument::Impl::browse_load(LoadedSound loaded, bool browse_step) {
  PluginState state = std::move(loaded.state);
  state.preset = first_chars(loaded.name, kPresetNameChars);
  BrowseLoadResult out;
  out.browse = browse_step;
  std::optional<ChangeRecord> rec;
  PluginState before;
  {
    std::lock_guard lock(mu);
    state_normalise(state);
    const std::string name = state.preset;
    if (group) return HostError::invalid_params_kind(std::string(kGroupOpenForSound));
    // Taken before the run changes: it becomes the base of a new run, and later the "before" side
    // of the host announcement.
    before = snapshot_locked();
    if (!browse_step) {
      // A plain load ends the run by absorbing it. After three browse steps it records one row
      // with count 4, whose prev is the state from before the first step. Without a run the count
      // is 1 and prev is the state just shown.
      std::optional<BrowseRun> r = std::move(browse);
      browse.reset();
      BrowseRun x;
      x.base = r ? r->base : before;
      x.current = state;
      x.name = name;
      if (r) x.texts = r->texts;
      x.count = r ? r->count + 1 : 1;
      auto recorded = browse_journal_locked(x);
      if (auto* e = std::get_if<HostError>(&recorded)) {
        // A refused row puts the run back, so it can still be kept or cancelled.
        browse = std::move(r);
        return std::move(*e);
      }
      out.count = x.count;
    } else if (!browse) {
      browse = BrowseRun{before, state, name, loaded.texts, 1};
      out.count = 1;
    } else {
      // The base stays as the first step set it, however many Sounds follow; undo and cancel
      // depend on that.
      browse->current = state;
      browse->name = name;
      browse->count += 1;
      browse->texts = loaded.texts;
      out.count = browse->count;
    }
    // Live values lie over the stored state, so any left from before would cover those of the new
    // Sound.
    live_values.clear();
    gesture_starts.clear();
    discard_pending_values_locked();
    rec = commit_locked(Source::Preset, std::nullopt);
  }
  deliver(*rec);
  self->host_params_announce(before, state);
  self->engine_notify_changes({EngineChangeNote{}});
  out.texts = std::move(loaded.texts);
  out.seq = rec->seq;
  out.revision = rec->revision;
  return out;
}

// Builds the whole target state plus the base as prev, so one undo skips every Sound tried in
// between. The caller holds mu, and also empties `browse` beforehand and restores it on failure,
// as this method never touches it.
HostResult<std::uint64_t> HostDocument::Impl::browse_journal_locked(const BrowseRun& run) {
  Json params = Json::object();
  for (const auto& [k, v] : run.current.params) params[k] = v;
  Json ext = Json::object();
  for (const auto& [k, v] : run.current.ext) ext[k] = v;
  Json cables = Json::array();
  for (const Cable& c : run.current.cables) cables.push_back(cable_to_json(c));
  Json payload = Json::object({{"name", run.name},
                               {"params", std::move(params)},
                               {"ext", std::move(ext)},
                               {"cables", std::move(cables)},
                               {"prev", plugin_state_to_json(run.base)},
                               {"count", run.count}});
  if (engine) {
    auto r = record_engine_locked(kPresetLoad, true, std::move(payload), Source::Preset);
    // Only the message survives: whatever kind the recording reported, callers see invalid params.
    if (auto* e = std::get_if<HostError>(&r)) return HostError::invalid_params_kind(e->message);
    return r;
  }
  auto r = record_locked(kPresetLoad, true, std::move(payload), Source::Preset);
  if (!r) return HostError::invalid_params_kind(r.error());
  return *r;
}

// Gives nothing both when there was no run and when the row was written. It does not commit; the
// caller does that and delivers the record once mu is free.
std::optional<HostError> HostDocument::Impl::browse_settle_locked() {
  if (!browse) return std::nullopt;
  BrowseRun run = std::move(*browse);
  browse.reset();
  auto r = browse_journal_locked(run);
  if (auto* e = std::get_if<HostError>(&r)) {
    browse = std::move(run);
    return std::move(*e);
  }
  return std::nullopt;
}

// Without a run this returns a default KeepResult and commits nothing. If recording fails, the run
// stays open.
HostResult<KeepResult> HostDocument::browse_keep() {
  Impl& m = *impl_;
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    if (!m.browse) return KeepResult{};
    if (auto e = m.browse_settle_locked()) return std::move(*e);
    rec = m.commit_locked(Source::Preset, std::nullopt);
  }
  m.deliver(*rec);
  return KeepResult{true, rec->seq, rec->revision};
}

// Writes no journal row: the base is rebuilt from the store plus live values.
bool HostDocument::browse_cancel() {
  Impl& m = *impl_;
  if (!m.present()) return false;
  std::optional<ChangeRecord> rec;
  std::optional<BrowseRun> run;
  PluginState visible;
  {
    std::lock_guard lock(m.mu);
    if (!m.browse) return false;
    run = std::move(m.browse);
    m.browse.reset();
    // The store never changed during the run: the base's values that differ from it become live
    // values, and the document shows the base again.
    m.live_values.clear();
    const auto& committed = m.store.state().params;
    for (const auto& [k, v] : run->base.params) {
      const auto it = committed.find(k);
      // A value equal to the stored one needs no live entry. If the base has 0.3 and the store
      // 0.5, 0.3 becomes live; if both have 0.5, the key is skipped.
      if (it != committed.end() && it->second == v) continue;
      m.live_values.insert_or_assign(k, v);
    }
    visible = m.snapshot_locked();
    rec = m.commit_locked(Source::Undo, std::nullopt);
  }
  m.deliver(*rec);
  // The host last heard the values of the Sound being tried, so the change is announced from
  // those, not from the stored state.
  host_params_announce(run->current, visible);
  engine_notify_changes({EngineChangeNote{}});
  return true;
}

std::optional<BrowseHistory> HostDocument::browse_history() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->browse) return std::nullopt;
  return BrowseHistory{impl_->browse->count, impl_->browse->name};
}

}  // namespace vesk::host
