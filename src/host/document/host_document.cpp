#include "host/document/host_document.h"

#include <algorithm>

#include "base/ascii_text.h"
#include "base/ids.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "host/document/document_impl.h"
#include "host/log/host_log.h"
#include "host/document/patch_matrix.h"
#include "host/document/session_store.h"

namespace vesk::host {
namespace {

std::vector<double> defaults_of(const PluginDescriptor& d) {
  std::vector<double> v;
  v.reserve(d.params.size());
  for (const ParamSpec& row : d.params) v.push_back(row.default_value);
  return v;
}

// The documents the current thread is delivering for, so that a listener's own change is queued.
std::vector<const void*>& delivering() {
  thread_local std::vector<const void*> stack;
  return stack;
}

// The store takes its first state from the descriptor in this thread's building slot.
DocumentStore make_store(const PluginDescriptor& d) {
  building_descriptor_slot() = &d;
  DocumentStore store;
  building_descriptor_slot() = nullptr;
  return store;
}

}  // namespace

std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)next_char(text, pos);
  return text.substr(0, pos);
}

state::Command host_command(std::string_view type, bool reversible, Json payload, Source source) {
  state::Command c;
  c.id = state::new_entry_id();
  c.type = std::string(type);
  c.participant = {state::ParticipantKind::User, std::string(source_participant(source))};
  c.ts = unix_millis_now();
  c.reversible = reversible;
  c.payload = std::move(payload);
  return c;
}

state::Command state_replace_command(const PluginState& s) {
  state::Command c;
  c.id = state::new_entry_id();
  c.type = std::string(kStateReplace);
  c.participant = {state::ParticipantKind::User, "host"};
  c.ts = unix_millis_now();
  c.reversible = false;
  c.payload = Json::object({{"state", plugin_state_to_json(s)}});
  return c;
}

HostDocument::Impl::Impl(std::shared_ptr<const PluginDescriptor> desc, PluginFormat f, std::vector<Preset> p)
    : descriptor(std::move(desc)),
      d(*descriptor),
      format(f),
      presets(std::move(p)),
      instance_id(ascii_lower(ulid_text(new_ulid()))),
      values(defaults_of(*descriptor)),
      engine(name_table_find(descriptor->id)),
      half(half_tables_of(engine.get())),
      tapers(half.tapers),
      store(make_store(*descriptor)),
      published(defaults_of(*descriptor)) {
  const std::size_t n = d.params.size();
  const std::size_t words = (n + 63) / 64;
  changed_bits.reset(new std::atomic<std::uint64_t>[words == 0 ? 1 : words]);
  for (std::size_t w = 0; w < words; ++w) changed_bits[w].store(0, std::memory_order_relaxed);
  host_latest.reset(new std::atomic<double>[n == 0 ? 1 : n]);
  for (std::size_t i = 0; i < n; ++i) host_latest[i].store(d.params[i].default_value, std::memory_order_relaxed);
  host_stamp.reset(new std::atomic<std::uint64_t>[n == 0 ? 1 : n]);
  for (std::size_t i = 0; i < n; ++i) host_stamp[i].store(0, std::memory_order_relaxed);
  doc_stamp.assign(n, 0);
  host_words = (n + 63) / 64;
  host_overflow.reset(new std::atomic<std::uint64_t>[host_words == 0 ? 1 : host_words]);
  for (std::size_t w = 0; w < host_words; ++w) host_overflow[w].store(0, std::memory_order_relaxed);
  // The last good copy starts as the initial state's (sanitised) values.
  last_good.resize(n);
  const PluginState& first = store.state();
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = first.params.find(d.params[i].key);
    last_good[i] = static_cast<float>(param_sanitize(d.params[i], it == first.params.end() ? d.params[i].default_value : it->second));
  }
}

std::shared_ptr<HostDocument> HostDocument::create(std::shared_ptr<const PluginDescriptor> descriptor,
                                                   PluginFormat format, std::vector<Preset> presets) {
  std::shared_ptr<HostDocument> doc(new HostDocument());
  doc->impl_ = std::make_unique<Impl>(std::move(descriptor), format, std::move(presets));
  Impl& m = *doc->impl_;
  m.self = doc.get();
  register_host_commands(m.store, m.d, m.half);
  const PluginState& first = m.store.state();
  m.last_matrix = patch_matrix_build(m.d.outputs, m.d.inputs, first.cables);
  send_newest(m.matrix_q, m.last_matrix);
  if (const auto it = first.ext.find("doc"); it != first.ext.end()) {
    m.last_doc_value = std::make_shared<const Json>(it->second);
    m.doc_keep.push_back(m.last_doc_value);
    send_newest(m.doc_q, m.last_doc_value);
  }
  // The half's instance is made last, from the finished document.
  if (m.engine) m.engine_instance.set_once(m.engine->instance_new(doc));
  return doc;
}

HostDocument::HostDocument() = default;
// The instance's editor session goes with it: its id is never made again, and a saved state carries
// the session to the instance that restores it.
HostDocument::~HostDocument() {
  if (impl_) session_forget(impl_->instance_id);
}

const std::string& HostDocument::instance_id() const noexcept { return impl_->instance_id; }
PluginFormat HostDocument::format() const noexcept { return impl_->format; }
const PluginDescriptor& HostDocument::descriptor() const noexcept { return impl_->d; }
const std::vector<Preset>& HostDocument::presets() const noexcept { return impl_->presets; }
std::uint64_t HostDocument::revision() const noexcept { return impl_->revision.load(std::memory_order_relaxed); }
const RtValues& HostDocument::values() const noexcept { return impl_->values; }
RtDocument& HostDocument::rt() noexcept { return impl_->rt; }

std::uint64_t HostDocument::seq() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seq;
}

History HostDocument::doc_history() const {
  std::lock_guard lock(impl_->mu);
  return impl_->history_build_locked();
}

std::size_t HostDocument::journal_rows() const {
  std::lock_guard lock(impl_->mu);
  return impl_->store.journal().size();
}

PluginState HostDocument::doc_state_snapshot() {
  host_changes_drain();
  std::lock_guard lock(impl_->mu);
  return impl_->snapshot_locked();
}

std::shared_ptr<const std::string> HostDocument::Impl::text_cached(std::uint64_t rev) {
  std::lock_guard lock(state_text_mu);
  return state_text && state_text_revision == rev ? state_text : nullptr;
}

std::shared_ptr<const std::string> HostDocument::Impl::text_write(const PluginState& state, std::uint64_t rev) {
  auto written = std::make_shared<std::string>();
  plugin_state_object_write(state, *written);
  std::shared_ptr<const std::string> out = std::move(written);
  std::lock_guard lock(state_text_mu);
  if (!state_text || rev >= state_text_revision) {
    state_text = out;
    state_text_revision = rev;
  }
  return out;
}

std::shared_ptr<const std::string> HostDocument::state_text(const ChangeRecord& record) {
  if (auto cached = impl_->text_cached(record.revision)) return cached;
  return impl_->text_write(record.state, record.revision);
}

std::shared_ptr<const std::string> HostDocument::state_text_now() {
  host_changes_drain();
  PluginState snap;
  std::uint64_t rev = 0;
  {
    // The revision moves only under the lock, with every change of the state: read together,
    // they name the same state.
    std::lock_guard lock(impl_->mu);
    rev = impl_->revision.load(std::memory_order_relaxed);
    if (auto cached = impl_->text_cached(rev)) return cached;
    snap = impl_->snapshot_locked();
  }
  return impl_->text_write(snap, rev);
}

// ---- state reads and the commit path ---------------------------------------------------------

const PluginState& HostDocument::Impl::visible_locked() const {
  if (group) return group->shadow;
  if (browse) return browse->current;
  return store.state();
}

PluginState HostDocument::Impl::snapshot_locked() const {
  PluginState s = visible_locked();
  for (const auto& [k, v] : live_values) s.params[k] = v;
  return s;
}

double HostDocument::Impl::current_value_locked(const ParamSpec& row) const {
  if (const auto it = live_values.find(row.key); it != live_values.end()) return it->second;
  const auto& params = visible_locked().params;
  if (const auto it = params.find(row.key); it != params.end()) return it->second;
  return row.default_value;
}

Result<std::uint64_t> HostDocument::Impl::record_locked(std::string_view type, bool reversible, Json payload,
                                                        Source source) {
  if (engine) {
    auto r = record_engine_locked(type, reversible, std::move(payload), source);
    if (auto* e = std::get_if<protocol::HostError>(&r)) return fail(e->text());
    return std::get<std::uint64_t>(r);
  }
  if (store.journal().size() >= kJournalRowLimit) compact_locked();
  state::StoreOutcome outcome = store.dispatch(host_command(type, reversible, std::move(payload), source));
  if (auto* applied = std::get_if<state::Applied>(&outcome)) {
    seq = applied->sealed.seq;
    if (reversible) {
      ++history.undo;
      history.redo = 0;
    }
    return seq;
  }
  if (auto* rejected = std::get_if<state::Rejected>(&outcome))
    return fail("rejected: " + journal_error_text(rejected->error));
  return fail("command awaits confirmation");
}

void HostDocument::Impl::compact_locked() {
  if (engine) return journal_compact_engine_locked(0);
  auto r = store.compact(state_replace_command(store.state()));
  if (!r) return;
  history.undo = 0;
  history.redo = 0;
  history.compaction.reset();
  host_log(LogLevel::Info, "zintra_plugin_host::engine",
           "journal compacted at " + std::to_string(kJournalRowLimit) + " commands instance=" + instance_id);
}

ChangeRecord HostDocument::Impl::commit_locked(Source source, std::optional<std::string> key, Publish publish) {
  if (engine) {
    const bool refresh_all = !key;
    return commit_engine_locked(source, std::move(key), refresh_all);
  }
  PluginState snap = snapshot_locked();
  const auto value_of = [&](const ParamSpec& row) {
    const auto it = snap.params.find(row.key);
    return it == snap.params.end() ? row.default_value : it->second;
  };
  const auto publish_row = [&](const ParamSpec& row, bool always) {
    if (row.id >= published.size()) return;
    const double v = value_of(row);
    if (!always && v == published[row.id]) return;
    published[row.id] = v;
    if (publish == Publish::Held) return;
    // The count first: a host value stored after this read is newer than the change and is taken
    // at the next drain; one stored before it was already in the slot and is overwritten here, also
    // by a change from the host's own side (its main thread), so it must not be taken later: the
    // take leaves the slot alone and the document would hold another value than the audio thread.
    const std::uint64_t stamp = host_stamp[row.id].load(std::memory_order_acquire);
    values.store(row.id, v);
    doc_stamp[row.id] = stamp;
  };
  if (key) {
    if (const ParamSpec* row = d.find_param(*key)) publish_row(*row, true);
  } else {
    values.begin_rewrite();
    for (const ParamSpec& row : d.params) publish_row(row, publish == Publish::All);
    values.end_rewrite();
  }

  const PatchMatrix m = patch_matrix_build(d.outputs, d.inputs, snap.cables);
  if (m != last_matrix) {
    last_matrix = m;
    send_newest(matrix_q, m);
  }

  const auto doc_it = snap.ext.find("doc");
  const bool present = doc_it != snap.ext.end();
  const bool unchanged = present ? (last_doc_value && json_same(*last_doc_value, doc_it->second)) : !last_doc_value;
  if (!unchanged) {
    // Values the audio thread no longer holds are freed here, on the control side.
    std::erase_if(doc_keep, [](const std::shared_ptr<const Json>& v) { return v.use_count() == 1; });
    auto sent = std::make_shared<const Json>(present ? doc_it->second : Json(nullptr));
    last_doc_value = present ? sent : nullptr;
    doc_keep.push_back(sent);
    send_newest(doc_q, std::move(sent));
  }

  ChangeRecord rec;
  rec.revision = revision.fetch_add(1, std::memory_order_relaxed) + 1;
  rec.instance = instance_id;
  rec.seq = seq;
  rec.source = source;
  rec.changed = std::move(key);
  rec.state = std::move(snap);
  rec.history = history;
  rec.deliver_to_all = true;
  return rec;
}

void HostDocument::Impl::deliver(const ChangeRecord& record) {
  auto& stack = delivering();
  if (std::find(stack.begin(), stack.end(), this) != stack.end()) {
    std::lock_guard lock(pending_mu);
    pending.push_back(record);
    return;
  }
  stack.push_back(this);
  notify(record);
  for (;;) {
    std::vector<ChangeRecord> taken;
    {
      std::lock_guard lock(pending_mu);
      taken.swap(pending);
    }
    if (taken.empty()) break;
    for (const ChangeRecord& r : taken) notify(r);
  }
  stack.erase(std::find(stack.begin(), stack.end(), this));
}

void HostDocument::Impl::notify(const ChangeRecord& record) {
  std::lock_guard delivery(delivery_mu);
  // Records are delivered after the document lock is released, so a change committed later on
  // another thread can reach the listeners first; each record is still delivered once, and a
  // reader keeps the one with the highest revision.
  notify_listeners(record);
}

void HostDocument::Impl::notify_listeners(const ChangeRecord& record) {
  std::vector<ListenerEntry> copy;
  {
    std::lock_guard lock(listener_mu);
    copy = listeners;
  }
  for (const ListenerEntry& e : copy) {
    if (!record.deliver_to_all && !e.all_records) continue;
    try {
      (*e.fn)(record);
    } catch (const std::exception& ex) {
      host_log(LogLevel::Error, "zintra_plugin_host::engine", std::string("listener failed: ") + ex.what());
    }
  }
}

void HostDocument::Impl::hook_send(const HostEditEvent& event, std::uint64_t made_at) {
  std::lock_guard lock(hook_mu);
  if (event.kind == HostEditEvent::Perform && made_at != 0 && event.id < d.params.size()) {
    if (perform_revisions.size() < d.params.size()) perform_revisions.resize(d.params.size(), 0);
    if (made_at < perform_revisions[event.id]) return;
    perform_revisions[event.id] = made_at;
  }
  if (hook) hook(event);
}

std::vector<std::uint32_t> HostDocument::Impl::host_ids_take() {
  const std::size_t n = d.params.size();
  std::vector<std::uint64_t> marked(host_words, 0);
  HostValue msg;
  while (host_q.try_pop(msg))
    if (msg.id < n) marked[msg.id / 64] |= std::uint64_t{1} << (msg.id % 64);
  for (std::size_t w = 0; w < host_words; ++w) marked[w] |= host_overflow[w].exchange(0, std::memory_order_acquire);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < n; ++id)
    if (marked[id / 64] >> (id % 64) & 1) ids.push_back(id);
  return ids;
}

std::optional<ChangeRecord> HostDocument::Impl::host_value_take(const ParamSpec& row) {
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(mu);
    if (row.id >= doc_stamp.size()) return rec;
    // A change of the document after the host's value published its own: the newer word stands.
    if (host_stamp[row.id].load(std::memory_order_acquire) == doc_stamp[row.id]) return rec;
    if (gesture_starts.contains(row.key)) {
      // The editor's gesture wins over automation: its value goes back into the slot.
      values.store(row.id, current_value_locked(row));
      return rec;
    }
    // The newest value the host stored, whichever message carried it; its slot holds it, unless a
    // commit's write of the slot fell between the host's write and its count (a commit reads the
    // count first): then the slot holds what that commit published, and is put right here. The
    // host may store a newer value meanwhile (the audio thread takes no lock): that one stays, and
    // its own count and message bring it to the document at the next drain.
    const std::uint64_t seen = host_stamp[row.id].load(std::memory_order_acquire);
    double v = host_latest[row.id].load(std::memory_order_acquire);
    const double committed = published[row.id];  // one per parameter, as doc_stamp
    // A slot that holds neither is another host store's: one not counted yet, or one of two host
    // threads storing at once (an Audio Unit host may set a parameter from several), whose slot
    // writes and newest values can land in opposite orders. With no store counted since, the
    // document takes what the slot holds, the value the DSP object plays; the slot is left alone.
    if (const double slot = values.rt_param_value_at(row.id);
        slot != v && slot != committed && host_stamp[row.id].load(std::memory_order_acquire) == seen)
      v = slot;
    // The stores counted so far are the document's now, taken or the same as it: only one a gesture
    // refuses stays counted, for the gesture's end to answer.
    doc_stamp[row.id] = seen;
    if (same_param_value(row, v, current_value_locked(row))) return rec;
    live_values.insert_or_assign(row.key, v);
    rec = commit_locked(Source::Host, row.key, Publish::Held);
    if (values.rt_param_value_at(row.id) != v) (void)values.replace(row.id, committed, v);
  }
  return rec;
}

void HostDocument::Impl::drop_host_values_locked() noexcept {
  HostValue v;
  while (host_q.try_pop(v)) {
  }
  for (std::size_t w = 0; w < host_words; ++w) host_overflow[w].store(0, std::memory_order_relaxed);
}

void HostDocument::Impl::discard_pending_values_locked() noexcept {
  for (std::size_t w = 0; w < host_words; ++w) changed_bits[w].store(0, std::memory_order_release);
  drop_host_values_locked();
}

// ---- listeners, hook, names, events, picker ---------------------------------------------------

namespace {

template <class Impl>
void count_state_listeners(Impl& m) {
  const auto clear = std::count_if(m.listeners.begin(), m.listeners.end(), [](const ListenerEntry& e) { return !e.all_records; });
  m.state_listeners.store(static_cast<std::uint32_t>(clear), std::memory_order_release);
}

}  // namespace

void HostDocument::listen(DocListenerFn listener, bool all_records) {
  Impl& m = *impl_;
  std::lock_guard lock(m.listener_mu);
  m.listeners.push_back({std::make_shared<DocListenerFn>(std::move(listener)), all_records});
  count_state_listeners(m);
}

bool HostDocument::listen_for(const std::shared_ptr<const void>& owner, DocListenerFn listener) {
  Impl& m = *impl_;
  std::lock_guard lock(m.listener_mu);
  std::erase_if(m.listeners, [](const ListenerEntry& e) { return e.owned && e.owner.expired(); });
  const bool present = std::any_of(m.listeners.begin(), m.listeners.end(), [&](const ListenerEntry& e) {
    return e.owned && !e.owner.owner_before(owner) && !owner.owner_before(e.owner);
  });
  if (!present) m.listeners.push_back({std::make_shared<DocListenerFn>(std::move(listener)), false, true, owner});
  count_state_listeners(m);
  return !present;
}

std::uint32_t HostDocument::state_listener_count() const noexcept {
  return impl_->state_listeners.load(std::memory_order_acquire);
}

void HostDocument::pump_attach(HostHookFn hook) {
  std::lock_guard lock(impl_->hook_mu);
  impl_->hook = std::move(hook);
}

void HostDocument::doc_close() {
  std::lock_guard lock(impl_->hook_mu);
  impl_->hook = nullptr;
}

void HostDocument::host_name_set(std::string_view name) {
  std::string copy = utf8_lossy(name);  // it reaches the pages' replies, which must be UTF-8
  std::lock_guard lock(impl_->name_mu);
  impl_->host_name = std::move(copy);
}

std::string HostDocument::doc_host_name() const {
  std::lock_guard lock(impl_->name_mu);
  return impl_->host_name;
}

PatchMatrix HostDocument::last_matrix_copy() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_matrix;
}

void HostDocument::host_event_post(const HostEvent& event) {
  std::lock_guard lock(impl_->events_mu);
  // One per kind; a later one replaces the earlier (two resizes between takes: the last size counts).
  for (HostEvent& e : impl_->events)
    if (e.kind == event.kind) {
      e = event;
      return;
    }
  impl_->events.push_back(event);
}

bool HostDocument::host_events_waiting() const {
  std::lock_guard lock(impl_->events_mu);
  return !impl_->events.empty();
}

std::vector<HostEvent> HostDocument::host_events_take() {
  std::vector<HostEvent> out;
  std::lock_guard lock(impl_->events_mu);
  out.swap(impl_->events);
  return out;
}

void FilePicker::pick(const PickRequest&, PickCompletion done) {
  if (done) done(std::nullopt);
}

void HostDocument::file_picker_install(std::shared_ptr<FilePicker> picker) {
  std::shared_ptr<FilePicker> old;
  std::lock_guard lock(impl_->picker_mu);
  old = std::exchange(impl_->picker, std::move(picker));
}

std::shared_ptr<FilePicker> HostDocument::file_picker_get() const {
  std::lock_guard lock(impl_->picker_mu);
  return impl_->picker;
}

TokenTable& HostDocument::file_tokens() const noexcept { return impl_->tokens; }

std::shared_ptr<samples::InstanceSamples> HostDocument::samples_state(
    const std::function<std::shared_ptr<samples::InstanceSamples>()>& make) {
  std::lock_guard lock(impl_->samples_mu);
  if (!impl_->samples) impl_->samples = make();
  return impl_->samples;
}

void HostDocument::set_yoln_port(std::uint16_t port) noexcept { impl_->yoln_port.store(port, std::memory_order_relaxed); }

std::uint16_t HostDocument::yoln_port() const noexcept { return impl_->yoln_port.load(std::memory_order_relaxed); }

std::uint32_t HostDocument::editors_open() const noexcept { return impl_->editors_open.load(std::memory_order_acquire); }

void HostDocument::editor_opened() noexcept { impl_->editors_open.fetch_add(1, std::memory_order_acq_rel); }

void HostDocument::editor_window_closed() {
  std::uint32_t n = impl_->editors_open.load(std::memory_order_acquire);
  while (n > 0 && !impl_->editors_open.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
  // Gestures end with the last editor only: a second editor of the instance may still be moving one.
  if (n <= 1) editor_closed();
}

}  // namespace vesk::host
