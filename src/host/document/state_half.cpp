// The process's table of registered state halves, the document's link to its half and the calls it
// makes into the half's instance.
#include "host/document/state_half.h"

#include <mutex>
#include <shared_mutex>

#include "host/document/document_impl.h"

namespace vesk::host {
namespace {

// Holds at most one entry per plug-in id, since engine_register replaces an entry it finds.
// Lookups walk the vector from the front; mu guards every access to it.
struct EngineTable {
  std::shared_mutex mu;
  std::vector<std::pair<std::string, std::shared_ptr<PluginEngine>>> entries;  // in insertion order
};

// The table is allocated once, on first use, and never deleted, so code that still runs during
// static destruction at process exit finds it intact.
EngineTable& engine_table() {
  static EngineTable* table = new EngineTable();  // lives for the process
  return *table;
}

}  // namespace

void engine_register(std::string plugin_id, std::shared_ptr<PluginEngine> engine) {
  EngineTable& t = engine_table();
  std::unique_lock lock(t.mu);
  for (auto& [id, e] : t.entries)
    if (id == plugin_id) {
      e = std::move(engine);
      return;
    }
  t.entries.emplace_back(std::move(plugin_id), std::move(engine));
}

bool engine_unregister(std::string_view plugin_id) {
  EngineTable& t = engine_table();
  std::unique_lock lock(t.mu);
  return std::erase_if(t.entries, [&](const auto& e) { return e.first == plugin_id; }) > 0;
}

// The shared_ptr is copied while the shared lock is held, so the caller's half stays alive even if
// it is unregistered or replaced right afterwards.
std::shared_ptr<PluginEngine> name_table_find(std::string_view plugin_id) {
  EngineTable& t = engine_table();
  std::shared_lock lock(t.mu);
  for (const auto& [id, e] : t.entries)
    if (id == plugin_id) return e;
  return nullptr;
}

PluginState initial_document_state(const PluginDescriptor& d) {
  if (const auto engine = name_table_find(d.id)) return engine->initial_state();
  return initial_plugin_state(d);
}

// ---- the document's link ---------------------------------------------------------------------

const std::shared_ptr<PluginEngine>& HostDocument::engine() const noexcept { return impl_->engine; }

std::shared_ptr<EngineInstance> HostDocument::engine_instance() const noexcept { return impl_->engine_instance.get(); }

bool HostDocument::state_half_present() const noexcept { return impl_->present(); }

EngineLimits HostDocument::engine_limits() const { return impl_->limits(); }

SharedStatus& HostDocument::shared_status() noexcept { return impl_->status; }

std::shared_ptr<HostDocument> HostDocument::Impl::strong() const {
  // Fails once the last outside handle is gone: the document is closing.
  return self->weak_from_this().lock();
}

EngineLimits HostDocument::Impl::limits() const { return engine ? engine->limits() : EngineLimits{}; }

// An id past the end of the taper table gives 0, and so does having no table entry at all. Only
// bit 0 gets through: flags of 3 give 1, flags of 2 give 0.
std::uint8_t HostDocument::Impl::note_flag(std::uint32_t id) const noexcept {
  const ParamTaper* t = taper_at(tapers, id);
  return t != nullptr ? static_cast<std::uint8_t>(t->flags & 1) : 0;
}

// One strong handle is taken for the whole batch, so the document cannot be destroyed between two
// notes. The notes reach the instance in the order of the vector.
void HostDocument::engine_notify_changes(const std::vector<EngineChangeNote>& notes) {
  if (notes.empty() || !impl_->present()) return;
  const auto handle = impl_->strong();
  if (!handle) return;
  const auto& instance = impl_->engine_instance.get();
  for (const EngineChangeNote& note : notes) instance->on_change(handle, note);
}

// Releasing "group" abandons the open group whether or not a half is present, which is why this
// comes before the presence check. A present half is told afterwards, for every name including
// "group".
void HostDocument::hold_release(std::string_view name) {
  if (name == "group") (void)group_abandon();
  if (!impl_->present()) return;
  if (const auto handle = impl_->strong()) impl_->engine_instance.get()->hold_released(handle, name);
}

HostResult<std::uint64_t> HostDocument::command_record(std::string_view type, nlohmann::json payload, bool reversible,
                                                       Source source) {
  Impl& m = *impl_;
  if (!m.engine) return protocol::HostError::unknown_method("record");
  std::optional<ChangeRecord> rec;
  std::optional<protocol::HostError> error;
  {
    // Recording and committing share one lock scope, so no other change can come between them.
    // Either rec or error is set on leaving it, never both, and the result is handed on only once
    // the lock is free.
    std::lock_guard lock(m.mu);
    auto r = m.record_engine_locked(type, reversible, std::move(payload), source);
    if (auto* e = std::get_if<protocol::HostError>(&r)) error = std::move(*e);
    else rec = m.commit_locked(source, std::nullopt);
  }
  if (rec) m.deliver(*rec);
  // An op that overflowed the open group left the group's records behind.
  group_pending_publish();
  // Past this return the record was committed, so rec holds a value and can be dereferenced.
  if (error) return std::move(*error);
  return rec->seq;
}

bool HostDocument::engine_event_take_rt(EngineNoteEvent& event) noexcept { return impl_->engine_queue.try_pop(event); }

}  // namespace vesk::host
