// The commit of a document with a state half: it publishes the visible state (an open group's
// shadow or a browse run's Sound win over the journal's), takes over the values the realtime side
// moved, and leaves the ext value "doc" to the half. Also the fitting of a whole state before a
// restore or a load records it.
#include <algorithm>
#include <cmath>

#include "host/document/document_impl.h"
#include "host/document/patch_matrix.h"

namespace vesk::host {

ChangeRecord HostDocument::Impl::commit_engine_locked(Source source, std::optional<std::string> key, bool refresh_all) {
  if (!key && refresh_all) {
    (void)realtime_changes_take_locked();
    values.begin_rewrite();
    for (const ParamSpec& row : d.params) values.store(row.id, current_value_locked(row));
    values.end_rewrite();
  } else if (key) {
    if (const ParamSpec* row = d.find_param(*key)) values.store(row->id, current_value_locked(*row));
  }

  const PatchMatrix m = patch_matrix_build(d.outputs, d.inputs, visible_locked().cables);
  if (m != last_matrix) {
    last_matrix = m;
    send_newest(matrix_q, m);
  }

  // The whole state is copied only when a listener will read it.
  const bool to_all = state_listeners.load(std::memory_order_acquire) > 0;
  ChangeRecord rec;
  rec.instance = instance_id;
  if (to_all) rec.state = snapshot_locked();
  rec.seq = seq;
  rec.revision = revision.fetch_add(1, std::memory_order_relaxed) + 1;
  rec.source = source;
  rec.changed = std::move(key);
  rec.history = history_build_locked();
  if (browse) rec.browse = BrowseHistory{browse->count, browse->name};
  rec.deliver_to_all = to_all;
  return rec;
}

std::vector<std::pair<std::string, std::uint8_t>> HostDocument::Impl::realtime_changes_take_locked() {
  std::vector<std::pair<std::string, std::uint8_t>> out;
  for (std::size_t w = 0; w < host_words; ++w) {
    std::uint64_t bits = changed_bits[w].exchange(0, std::memory_order_acq_rel);
    while (bits != 0) {
      const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      const auto id = static_cast<std::uint32_t>(w * 64 + bit);
      const ParamSpec* row = d.param_at(id);
      if (row == nullptr || gesture_starts.contains(row->key)) continue;  // an editor gesture owns it
      const double now = values.rt_param_value_at(id);
      if (same_param_value(*row, now, current_value_locked(*row), tapers)) continue;
      live_values.insert_or_assign(row->key, now);
      if (group) group->received_values.insert_or_assign(row->key, now);
      out.emplace_back(row->key, note_flag(id));
    }
  }
  return out;
}

void HostDocument::Impl::state_normalise(PluginState& state) const {
  const std::vector<std::string>& owned = engine->owned_ext_keys();
  std::erase_if(state.ext, [&](const auto& e) { return std::find(owned.begin(), owned.end(), e.first) == owned.end(); });
  state.params = params_from_loaded(d, state.params, tapers);
  state.preset = first_chars(state.preset, kPresetNameChars);
  state.cables = cables_sanitize(d, state.cables);
  // Values at a taper's floor (silence, Off) stay there whatever the half's own fitting does.
  std::vector<std::pair<std::string, double>> floors;
  for (const ParamSpec& row : d.params) {
    const ParamTaper* t = taper_at(tapers, row.id);
    const auto it = state.params.find(row.key);
    if (t == nullptr || it == state.params.end()) continue;
    const double v = it->second;
    if ((t->kind >= 3 && std::isfinite(v) && v <= 0.0) || (t->kind == 2 && std::isfinite(v) && v <= -144.0))
      floors.emplace_back(row.key, v);
  }
  engine->state_normalize(state);
  for (auto& [k, v] : floors) state.params[k] = v;
}

}  // namespace vesk::host
