// Parameter changes and gestures, and the host's access to parameters.
#include <algorithm>
#include <cmath>

#include "helvix/params/value_taper.h"

#include "base/number_text.h"
#include "base/scalar_math.h"
#include "host/document/document_impl.h"
#include "host/document/patch_matrix.h"

namespace vesk::host {

Result<std::uint64_t> HostDocument::param_set(std::string_view key, double value, Source source) {
  Impl& m = *impl_;
  const ParamSpec* row = m.d.find_param(key);
  if (!row) return fail("unknown param " + std::string(key));
  // Values the host's blocks stored before this call are older than it: taken first, they are what
  // this value is compared with and what its undo returns to, whenever the push pass last ran.
  if (!m.engine) host_changes_drain();
  const double v = host_param_value(*row, value, m.tapers);
  std::optional<ChangeRecord> rec;
  std::optional<std::string> error;
  std::uint64_t unchanged_seq = 0;
  {
    std::lock_guard lock(m.mu);
    const double prev = m.current_value_locked(*row);
    const bool gesture_open = m.gesture_starts.contains(key);
    const bool records = source != Source::Host && !(source == Source::Ui && gesture_open);
    if (same_param_value(*row, v, prev, m.tapers) || (source == Source::Host && gesture_open)) {
      // Nothing changes: the same value, or automation while the editor's gesture wins.
      unchanged_seq = m.seq;
    } else if (records) {
      auto r = m.record_locked(kParamSet, true, Json::object({{"key", row->key}, {"value", v}, {"prev", prev}}), source);
      if (r) {
        m.live_values.erase(row->key);
        rec = m.commit_locked(source, row->key);
      } else {
        error = r.error();
      }
    } else {
      m.live_values.insert_or_assign(row->key, v);
      rec = m.commit_locked(source, row->key);
    }
  }
  if (m.engine) group_pending_publish();
  if (error) return fail(std::move(*error));
  if (!rec) return unchanged_seq;
  m.deliver(*rec);
  if (source == Source::Ui) m.hook_send({HostEditEvent::Perform, row->id, param_normalized(row->id, v)}, rec->revision);
  engine_notify_changes({EngineChangeNote{row->key, m.note_flag(row->id)}});
  return rec->seq;
}

Result<bool> HostDocument::param_begin(std::string_view key) {
  Impl& m = *impl_;
  const ParamSpec* row = m.d.find_param(key);
  if (!row) return fail("unknown param " + std::string(key));
  // A host value stored before the gesture begins is where the gesture starts, not one it refuses.
  if (!m.engine) host_changes_drain();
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
  bool refused = false;  // a host value the gesture refused waits in the slot: the commit replaces it
  double position = 0.0;
  {
    std::lock_guard lock(m.mu);
    if (const auto it = m.gesture_starts.find(key); it != m.gesture_starts.end()) {
      const double start = it->second;
      m.gesture_starts.erase(it);
      const double current = m.current_value_locked(*row);
      refused = row->id < m.doc_stamp.size() &&
                m.host_stamp[row->id].load(std::memory_order_acquire) != m.doc_stamp[row->id];
      position = param_normalized(row->id, current);
      if (!same_param_value(*row, current, start, m.tapers)) {
        auto r = m.record_locked(kParamSet, true,
                                 Json::object({{"key", row->key}, {"value", current}, {"prev", start}}), Source::Ui);
        if (r) {
          if (const auto lv = m.live_values.find(key); lv != m.live_values.end()) m.live_values.erase(lv);
          rec = m.commit_locked(Source::Ui, row->key);
        } else {
          error = r.error();
        }
      } else if (refused && !m.engine) {
        // Nothing is recorded, yet the gesture refused the host's value: it is not taken later, and
        // the slot plays the editor's value again, as a commit would have published it.
        m.doc_stamp[row->id] = m.host_stamp[row->id].load(std::memory_order_acquire);
        m.values.store(row->id, current);
      }
    }
  }
  if (m.engine) group_pending_publish();
  if (rec) {
    m.deliver(*rec);
    engine_notify_changes({EngineChangeNote{row->key, m.note_flag(row->id)}});
  }
  // The host may have read its refused value from the slot: it hears the editor's again.
  if (refused && !m.engine && !error) m.hook_send({HostEditEvent::Perform, row->id, position}, rec ? rec->revision : 0);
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
  if (impl_->present()) return impl_->engine->text_to_value(id, text);
  const ParamSpec* row = impl_->d.param_at(id);
  if (!row) return std::nullopt;
  std::optional<double> v;
  if (row->from_text) {
    v = row->from_text(text);
  } else {
    v = read_decimal_text(text);  // what number_text writes, whatever the host's locale
  }
  if (!v) return std::nullopt;
  return param_sanitize(*row, *v);
}

std::string HostDocument::param_value_to_text(std::uint32_t id, double value) const {
  if (impl_->present()) return impl_->engine->value_to_text(id, value);
  const ParamSpec* row = impl_->d.param_at(id);
  if (!row) return {};
  const double v = param_sanitize(*row, value);
  return row->to_text ? row->to_text(v) : number_text(v);
}

double HostDocument::param_normalized(std::uint32_t id, double value) const noexcept {
  const Impl& m = *impl_;
  const ParamSpec* row = m.d.param_at(id);
  if (!row) return 0.0;
  if (const ParamTaper* t = m.present() ? taper_at(m.tapers, id) : nullptr)
    return helvix::taper_normalize(static_cast<helvix::TaperKind>(t->kind), host_param_value(*row, value, m.tapers),
                                   row->min, row->max);
  return param_normalize(*row, value);
}

double HostDocument::param_from_normalized(std::uint32_t id, double position) const noexcept {
  const Impl& m = *impl_;
  const ParamSpec* row = m.d.param_at(id);
  if (!row) return 0.0;
  if (const ParamTaper* t = m.present() ? taper_at(m.tapers, id) : nullptr) {
    const double p = finite_unit(position);
    const double v = helvix::taper_denormalize(static_cast<helvix::TaperKind>(t->kind), p, row->min, row->max);
    if (t->kind == 2 && p <= 0.0 && row->min < -144.0) return -144.0;
    if (t->kind >= 3 && p <= 0.0) return 0.0;
    return param_sanitize(*row, v);
  }
  return param_denormalize(*row, position);
}

void HostDocument::Impl::host_value_store(std::uint32_t id, double value) noexcept {
  values.store(id, value);
  if (engine) {
    // With a half the realtime side's moves are taken from `values` by the next commit or drain.
    changed_bits[id / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_release);
    return;
  }
  host_latest[id].store(value, std::memory_order_release);
  host_stamp[id].fetch_add(1, std::memory_order_acq_rel);
  HostValue msg{id, value};
  if (!host_q.try_push(msg))
    host_overflow[id / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_release);
}

void HostDocument::param_value_store(std::uint32_t id, double value) noexcept {
  if (const ParamSpec* row = impl_->d.param_at(id))
    impl_->host_value_store(id, host_param_value(*row, value, impl_->tapers));
}

double HostDocument::param_set_host(std::uint32_t id, double position) noexcept {
  const ParamSpec* row = impl_->d.param_at(id);
  if (!row) return std::nan("");
  const double v = impl_->engine ? param_from_normalized(id, position) : param_denormalize(*row, position);
  param_value_store(id, v);
  return host_param_value(*row, v, impl_->tapers);
}

void HostDocument::host_changes_drain() {
  Impl& m = *impl_;
  // Taking and committing run one drain at a time; the changes are delivered after, so a listener
  // that reads the state (and drains) meets no held lock.
  std::unique_lock drain(m.drain_mu);
  if (m.engine) {
    HostValue msg;
    while (m.host_q.try_pop(msg))
      if (msg.id < m.d.params.size()) m.changed_bits[msg.id / 64].fetch_or(std::uint64_t{1} << (msg.id % 64), std::memory_order_release);
    bool any = false;
    for (std::size_t w = 0; w < m.host_words && !any; ++w) any = m.changed_bits[w].load(std::memory_order_acquire) != 0;
    if (!any) return;
    std::optional<ChangeRecord> rec;
    std::vector<std::pair<std::string, std::uint8_t>> taken;
    {
      std::lock_guard lock(m.mu);
      taken = m.realtime_changes_take_locked();
      if (!taken.empty()) rec = m.commit_engine_locked(Source::Host, std::nullopt, false);
    }
    drain.unlock();
    if (!rec) return;
    m.deliver(*rec);
    std::vector<EngineChangeNote> notes;
    for (auto& [key, flag] : taken)
      if (flag == 1) notes.push_back({std::move(key), 1});
    engine_notify_changes(notes);
    return;
  }
  std::vector<ChangeRecord> made;
  for (const std::uint32_t id : m.host_ids_take())
    if (const ParamSpec* row = m.d.param_at(id))
      if (auto rec = m.host_value_take(*row)) made.push_back(std::move(*rec));
  drain.unlock();
  for (const ChangeRecord& rec : made) m.deliver(rec);
}

void HostDocument::host_params_announce(const PluginState& before, const PluginState& after) {
  Impl& m = *impl_;
  const std::vector<std::uint32_t> moved = changed_param_indices(m.d, before.params, after.params, m.tapers);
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
  if (impl_->engine && impl_->d.kind == PluginKind::Instrument) {
    EngineNoteEvent e{static_cast<std::uint8_t>(on ? 0 : 1), note, -2 - static_cast<std::int32_t>(note),
                      on ? static_cast<float>(velocity) / 127.0f : 0.0f};
    (void)impl_->engine_queue.try_push(e);
    return;
  }
  std::uint32_t word = (on ? 0u : 1u) | (std::uint32_t{note} << 8) | (std::uint32_t{velocity} << 16);
  (void)impl_->note_q.try_push(word);
}

void HostDocument::Impl::host_params_resync(const std::map<std::string, double>& before) {
  // Read before the state: the values sent are at least as new as the revision they carry.
  const std::uint64_t as_of = revision.load(std::memory_order_acquire);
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
    hook_send({HostEditEvent::Perform, id, position}, as_of);
    hook_send({HostEditEvent::End, id, 0.0});
  }
}

}  // namespace vesk::host
