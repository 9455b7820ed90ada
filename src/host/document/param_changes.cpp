// Parameter changes and gestures, and the host's access to parameters.
#include <cmath>

#include "base/number_text.h"
#include "host/document/document_impl.h"
#include "host/document/patch_matrix.h"

namespace vesk::host {

Result<std::uint64_t> HostDocument::param_set(std::string_view key, double value, Source source) {
  Impl& m = *impl_;
  const ParamSpec* row = m.d.find_param(key);
  if (!row) return fail("unknown param " + std::string(key));
  const double v = param_sanitize(*row, value);
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    const double prev = m.current_value_locked(*row);
    if (same_param_value(*row, v, prev)) return m.seq;
    const bool gesture_open = m.gesture_starts.contains(key);
    const bool records = source != Source::Host && !(source == Source::Ui && gesture_open);
    if (records) {
      auto r = m.record_locked(kParamSet, true, Json::object({{"key", row->key}, {"value", v}, {"prev", prev}}), source);
      if (!r) return fail(r.error());
      if (const auto it = m.live_values.find(key); it != m.live_values.end()) m.live_values.erase(it);
    } else if (source == Source::Host && gesture_open) {
      return m.seq;  // the editor's gesture wins over automation
    } else {
      m.live_values.insert_or_assign(row->key, v);
    }
    rec = m.commit_locked(source, row->key);
  }
  m.deliver(*rec);
  if (source == Source::Ui) m.hook_send({HostEditEvent::Perform, row->id, param_normalized(row->id, v)});
  return rec->seq;
}

Result<bool> HostDocument::param_begin(std::string_view key) {
  Impl& m = *impl_;
  const ParamSpec* row = m.d.find_param(key);
  if (!row) return fail("unknown param " + std::string(key));
  bool opened = false;
  {
    std::lock_guard lock(m.mu);
    if (!m.gesture_starts.contains(key)) {
      m.gesture_starts.emplace(row->key, m.current_value_locked(*row));
      opened = true;
    }
  }
  m.hook_send({HostEditEvent::Begin, row->id, 0.0});
  return opened;
}

Status HostDocument::param_end(std::string_view key) {
  Impl& m = *impl_;
  const ParamSpec* row = m.d.find_param(key);
  if (!row) return fail("unknown param " + std::string(key));
  std::optional<ChangeRecord> rec;
  std::optional<std::string> error;
  {
    std::lock_guard lock(m.mu);
    if (const auto it = m.gesture_starts.find(key); it != m.gesture_starts.end()) {
      const double start = it->second;
      m.gesture_starts.erase(it);
      const double current = m.current_value_locked(*row);
      if (!same_param_value(*row, current, start)) {
        auto r = m.record_locked(kParamSet, true,
                                 Json::object({{"key", row->key}, {"value", current}, {"prev", start}}), Source::Ui);
        if (r) {
          if (const auto lv = m.live_values.find(key); lv != m.live_values.end()) m.live_values.erase(lv);
          rec = m.commit_locked(Source::Ui, row->key);
        } else {
          error = r.error();
        }
      }
    }
  }
  if (rec) m.deliver(*rec);
  // The host saw a begin-edit; it always gets the end-edit, also when recording failed.
  m.hook_send({HostEditEvent::End, row->id, 0.0});
  if (error) return fail(std::move(*error));
  return {};
}

void HostDocument::editor_closed() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& [k, v] : impl_->gesture_starts) keys.push_back(k);
  }
  for (const std::string& k : keys) (void)param_end(k);
}

// ---- host parameter access -------------------------------------------------------------------

std::optional<double> HostDocument::param_text_to_value(std::uint32_t id, std::string_view text) const {
  const ParamSpec* row = impl_->d.param_at(id);
  if (!row) return std::nullopt;
  std::optional<double> v;
  if (row->from_text) {
    v = row->from_text(text);
  } else {
    std::string t(text);
    char* end = nullptr;
    const double x = std::strtod(t.c_str(), &end);
    if (end != t.c_str() && *end == '\0') v = x;
  }
  if (!v) return std::nullopt;
  return param_sanitize(*row, *v);
}

std::string HostDocument::param_value_to_text(std::uint32_t id, double value) const {
  const ParamSpec* row = impl_->d.param_at(id);
  if (!row) return {};
  const double v = param_sanitize(*row, value);
  return row->to_text ? row->to_text(v) : number_text(v);
}

double HostDocument::param_normalized(std::uint32_t id, double value) const noexcept {
  const ParamSpec* row = impl_->d.param_at(id);
  return row ? param_normalize(*row, value) : 0.0;
}

double HostDocument::param_from_normalized(std::uint32_t id, double position) const noexcept {
  const ParamSpec* row = impl_->d.param_at(id);
  return row ? param_denormalize(*row, position) : 0.0;
}

void HostDocument::Impl::host_value_store(std::uint32_t id, double value) noexcept {
  values.store(id, value);
  host_latest[id].store(value, std::memory_order_relaxed);
  HostValue msg{id, value};
  if (!host_q.try_push(msg))
    host_overflow[id / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_release);
}

void HostDocument::param_value_store(std::uint32_t id, double value) noexcept {
  if (const ParamSpec* row = impl_->d.param_at(id)) impl_->host_value_store(id, param_sanitize(*row, value));
}

double HostDocument::param_set_host(std::uint32_t id, double position) noexcept {
  const ParamSpec* row = impl_->d.param_at(id);
  if (!row) return std::nan("");
  const double v = param_denormalize(*row, position);
  impl_->host_value_store(id, v);
  return v;
}

void HostDocument::host_changes_drain() {
  Impl& m = *impl_;
  const std::size_t n = m.d.params.size();
  std::vector<std::uint64_t> marked(m.host_words, 0);
  bool any = false;
  HostValue msg;
  while (m.host_q.try_pop(msg)) {
    if (msg.id >= n) continue;
    marked[msg.id / 64] |= std::uint64_t{1} << (msg.id % 64);
    any = true;
  }
  for (std::size_t w = 0; w < m.host_words; ++w) {
    const std::uint64_t bits = m.host_overflow[w].exchange(0, std::memory_order_acquire);
    marked[w] |= bits;
    any = any || bits != 0;
  }
  if (!any) return;
  for (std::uint32_t id = 0; id < n; ++id) {
    if (!(marked[id / 64] >> (id % 64) & 1)) continue;
    const ParamSpec* row = m.d.param_at(id);
    if (!row) continue;
    // The newest value the host stored for the parameter, whichever message carried it.
    (void)param_set(row->key, m.host_latest[id].load(std::memory_order_relaxed), Source::Host);
  }
}

void HostDocument::host_params_announce(const PluginState& before, const PluginState& after) {
  Impl& m = *impl_;
  const std::vector<std::uint32_t> moved = changed_param_indices(m.d, before.params, after.params);
  if (moved.size() > 4) {
    host_event_post({0, 0, 0});
    return;
  }
  for (const std::uint32_t id : moved) {
    const ParamSpec& row = m.d.params[id];
    const auto it = after.params.find(row.key);
    const double position = param_normalized(id, it == after.params.end() ? row.default_value : it->second);
    m.hook_send({HostEditEvent::Begin, id, 0.0});
    m.hook_send({HostEditEvent::Perform, id, position});
    m.hook_send({HostEditEvent::End, id, 0.0});
  }
}

void HostDocument::note_event(std::uint8_t note, bool on, std::uint8_t velocity) noexcept {
  std::uint32_t word = (on ? 0u : 1u) | (std::uint32_t{note} << 8) | (std::uint32_t{velocity} << 16);
  (void)impl_->note_q.try_push(word);
}

void HostDocument::Impl::host_params_resync(const std::map<std::string, double>& before) {
  const PluginState now = self->doc_state_snapshot();
  std::vector<std::pair<std::uint32_t, double>> moved;
  for (const ParamSpec& row : d.params) {
    const auto b = before.find(row.key);
    const auto a = now.params.find(row.key);
    const auto was = static_cast<float>(param_normalize(row, b == before.end() ? row.default_value : b->second));
    const double is = param_normalize(row, a == now.params.end() ? row.default_value : a->second);
    if (static_cast<float>(is) != was) moved.emplace_back(row.id, is);
  }
  // Many at once (a preset, an undo of one): the host re-reads every value on one notice instead of
  // hearing three edits per parameter.
  if (moved.size() > 4) {
    self->host_event_post({0, 0, 0});
    return;
  }
  for (const auto& [id, position] : moved) {
    hook_send({HostEditEvent::Begin, id, 0.0});
    hook_send({HostEditEvent::Perform, id, position});
    hook_send({HostEditEvent::End, id, 0.0});
  }
}

}  // namespace vesk::host
