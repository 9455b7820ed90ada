// Command groups: while a group is open, commands of groupable types are replayed on the group's
// shadow instead of the journal, and the document shows the shadow; ending the group records one
// `group` row that undoes and redoes as a whole. A group is bounded in commands and bytes; one that
// overflows throws its commands away and accepts nothing more until it is ended.
#include "host/document/document_impl.h"
#include "host/log/host_log.h"

namespace vesk::host {
namespace {

using protocol::HostError;

std::string commands_limit_text(std::uint64_t n) {
  return "a group holds at most " + std::to_string(n) + " commands: nothing was kept";
}

bool params_equal(const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
    if (ia->first != ib->first || !(ia->second == ib->second)) return false;
  return true;
}

bool ext_equal(const std::map<std::string, Json>& a, const std::map<std::string, Json>& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
    if (ia->first != ib->first || !json_same(ia->second, ib->second)) return false;
  return true;
}

}  // namespace

HostResult<bool> HostDocument::group_begin(std::optional<std::string_view> label) {
  Impl& m = *impl_;
  if (!m.present()) return HostError::unknown_method("group-begin");
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    if (m.group) return false;
    if (m.browse) {
      if (auto e = m.browse_settle_locked()) return std::move(*e);
      rec = m.commit_locked(Source::Preset, std::nullopt);
    }
    OpenGroup g;
    g.label = label ? first_chars(std::string(*label), kLabelChars) : std::string();
    g.shadow = m.store.state();
    g.live_values_at_begin = m.live_values;
    m.group = std::move(g);
  }
  if (rec) m.deliver(*rec);
  return true;
}

std::optional<HostError> HostDocument::Impl::group_add_locked(std::string_view type, const Json& payload) {
  const EngineLimits l = limits();
  const std::uint64_t cost = json_text_len(payload) + type.size() + 20;
  OpenGroup& g = *group;
  if (g.over) return HostError::over_limit(commands_limit_text(l.max_group_commands));
  // A patch already made is refused as the journal's reducer refuses it: replayed, it would change
  // nothing, but its revert would take the earlier cable away with the group's undo.
  if (type == kCableConnect)
    if (auto cable = cable_from_payload(payload)) {
      // Only pairs of known jacks, as the reducer has them: the replay makes no jack check.
      if (!cable_jacks_known(d, *cable))
        return HostError::invalid_params_kind("no such jacks: " + cable->from + " -> " + cable->to);
      if (cables_have_patch(g.shadow.cables, cable->from, cable->to))
        return HostError::invalid_params_kind(cable_patched_text(*cable));
    }
  const bool too_many_bytes = g.bytes + cost > l.max_state_bytes;
  const bool accept = g.ops.size() < l.max_group_commands ? !too_many_bytes
                                                          : !too_many_bytes && group_count_exempt(type, payload);
  if (accept) {
    PluginState w = g.shadow;
    if (Status s = command_replay(d, half, w, type, payload, ReplayDirection::Apply); !s)
      return HostError::invalid_params_kind(s.error());
    g.shadow = std::move(w);
    g.ops.push_back(Json::object({{"type", type}, {"payload", payload}}));
    g.bytes += cost;
    return std::nullopt;
  }
  // Overflow: every op of the group is thrown away and the document shows the committed state
  // again; the record waits, since the recording that got here holds the lock inside another call.
  g.over = true;
  g.ops.clear();
  g.bytes = 0;
  g.shadow = store.state();
  group_pending_records.push_back(commit_engine_locked(Source::Undo, std::nullopt, true));
  const std::string what = too_many_bytes ? "a group holds at most " + std::to_string(l.max_state_bytes) + " bytes of commands"
                                          : "a group holds at most " + std::to_string(l.max_group_commands) + " commands";
  return HostError::over_limit(what + ": nothing was kept");
}

HostResult<SeqRevision> HostDocument::group_end() {
  Impl& m = *impl_;
  if (!m.present()) return HostError::unknown_method("group-end");
  std::optional<ChangeRecord> rec;
  std::optional<HostError> error;
  {
    std::lock_guard lock(m.mu);
    std::optional<OpenGroup> g = std::move(m.group);
    m.group.reset();
    if (!g) return HostError::invalid_params_kind("no group is open");
    // Only a load recorded meanwhile can make an op moot: the ops were checked against the shadow.
    if (!g->over && g->committed_moved) g->ops = m.cable_ops_that_move_locked(std::move(g->ops));
    if (g->over) {
      rec = m.commit_locked(Source::Undo, std::nullopt);
      error = HostError::over_limit(commands_limit_text(m.limits().max_group_commands));
    } else if (g->ops.empty()) {
      rec = m.commit_locked(Source::Undo, std::nullopt);
    } else {
      Json payload = Json::object({{"label", g->label}, {"ops", std::move(g->ops)}});
      auto r = m.record_engine_locked(kGroup, true, std::move(payload), Source::Ui);
      if (auto* e = std::get_if<HostError>(&r)) return std::move(*e);
      const PluginState& committed = m.store.state();
      if (!params_equal(committed.params, g->shadow.params) || committed.preset != g->shadow.preset ||
          committed.cables != g->shadow.cables || !ext_equal(committed.ext, g->shadow.ext))
        host_log(LogLevel::Warn, "zintra_plugin_host::groups",
                 "a group's replay differs from its shadow; the committed state wins instance=" + m.instance_id);
      rec = m.commit_locked(Source::Ui, std::nullopt);
    }
  }
  m.deliver(*rec);
  if (error) return std::move(*error);
  return SeqRevision{rec->seq, rec->revision};
}

std::vector<Json> HostDocument::Impl::cable_ops_that_move_locked(std::vector<Json> ops) const {
  // A whole-state load recorded while the group was open may have made a cable op moot on the
  // committed state (its patch is there already, or gone). Replayed it would change nothing, but
  // its revert would take away or put back a cable of the load's, so it stays out of the row.
  PluginState w = store.state();
  std::vector<Json> kept;
  for (Json& op : ops) {
    const Json& type = payload_member(op, "type");
    const Json& payload = payload_member(op, "payload");
    const bool connect = type == kCableConnect, disconnect = type == kCableDisconnect;
    if (connect || disconnect)
      if (auto cable = cable_from_payload(payload); cable && cables_have_patch(w.cables, cable->from, cable->to) == connect)
        continue;
    // A refused op is kept as it is: the group's own replay then reports it.
    if (type.is_string()) {
      PluginState next = w;
      if (command_replay(d, half, next, type.get_ref<const std::string&>(), payload, ReplayDirection::Apply)) w = std::move(next);
    }
    kept.push_back(std::move(op));
  }
  return kept;
}

bool HostDocument::group_is_open() const {
  std::lock_guard lock(impl_->mu);
  return impl_->group.has_value();
}

bool HostDocument::group_abandon() {
  Impl& m = *impl_;
  std::optional<ChangeRecord> rec;
  {
    std::lock_guard lock(m.mu);
    if (!m.group) return false;
    OpenGroup g = std::move(*m.group);
    m.group.reset();
    m.live_values = std::move(g.live_values_at_begin);
    for (auto& [k, v] : g.received_values) m.live_values.insert_or_assign(k, v);
    m.gesture_starts.clear();
    rec = m.commit_locked(Source::Undo, std::nullopt);
  }
  m.deliver(*rec);
  engine_notify_changes({EngineChangeNote{}});
  host_event_post({0, 0, 0});
  return true;
}

void HostDocument::group_pending_publish() {
  std::vector<ChangeRecord> taken;
  {
    std::lock_guard lock(impl_->mu);
    taken.swap(impl_->group_pending_records);
  }
  for (const ChangeRecord& r : taken) impl_->deliver(r);
}

}  // namespace vesk::host
