// The journal of a document with a state half: each reversible row is marked with its payload's
// size so that bookmarks, branches and the byte budget can follow undo and redo; recording diverts
// groupable commands into an open group, settles an open browse run and compacts the journal when
// its rows or bytes run out.
#include <algorithm>

#include "host/document/document_impl.h"
#include "host/log/host_log.h"

namespace vesk::host {
namespace {

// Stops at zero instead of wrapping round: minus(3, 5) is 0, so a count or byte total that has
// drifted below what is taken from it never turns into a huge number.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

protocol::HostError too_costly(std::string_view type, std::uint64_t size, std::uint64_t cost, std::uint64_t budget) {
  return protocol::HostError::over_limit("a " + std::string(type) + " row of " + std::to_string(size) + " bytes costs " +
                                         std::to_string(cost) + " resident bytes, more than the " +
                                         std::to_string(budget) + " the journal can hold");
}

}  // namespace

HostResult<std::uint64_t> HostDocument::Impl::record_engine_locked(std::string_view type, bool reversible, Json payload,
                                                                   Source source) {
  // With a group open, a groupable command goes to the group and never reaches the store, so the
  // seq returned is the current one, unmoved.
  if (group && groupable_command_type(half, type)) {
    if (auto e = group_add_locked(type, payload)) return std::move(*e);
    return seq;
  }
  const EngineLimits l = limits();
  // Measured now because the payload is moved into the command at the dispatch below.
  const std::uint64_t size = json_text_len(payload);
  // A reversible row with a 1000-byte payload is charged 2000 bytes and a plain one 1000; the undo
  // mark keeps the undoubled size.
  const std::uint64_t cost = reversible ? size * 2 : size;
  // Refused before anything changes: an open browse run is settled only for a row that can be kept.
  if (cost > l.max_journal_bytes) return too_costly(type, size, cost, l.max_journal_bytes);
  if (browse)
    if (auto e = browse_settle_locked()) return std::move(*e);
  // Either limit triggers compaction. The bytes are checked again afterwards because the row that
  // replaces the journal holds the whole state, and together with the new row it may still not
  // fit.
  if (store.journal().size() >= l.max_journal_rows || stored_bytes_locked() + cost > l.max_journal_bytes) {
    if (!store.journal().empty()) journal_compact_engine_locked(cost);
    if (stored_bytes_locked() + cost > l.max_journal_bytes) return too_costly(type, size, cost, l.max_journal_bytes);
  }
  state::StoreOutcome outcome = store.dispatch(host_command(type, reversible, std::move(payload), source));
  if (auto* applied = std::get_if<state::Applied>(&outcome)) {
    seq = applied->sealed.seq;
    journal_bytes += cost;
    // A group can be open here only if the type was not groupable: the row changed the committed
    // state underneath the group's shadow, and the group has to know.
    if (group) group->committed_moved = true;
    if (reversible) {
      // A new reversible row ends what could be redone, so the branch is saved first, while the
      // redo marks still describe it.
      if (!redo_marks.empty()) branch_save_locked();
      undo_marks.push_back({seq, size});
      ++history.undo;
      history.redo = 0;
    }
    return seq;
  }
  if (auto* rejected = std::get_if<state::Rejected>(&outcome))
    return protocol::HostError::invalid_params_kind("rejected: " + journal_error_text(rejected->error));
  return protocol::HostError::invalid_params_kind("the command awaits confirmation");
}

// The byte budget covers saved branches and bookmarks as well as the journal: 5000 journal bytes,
// a 2000-byte branch and a 1000-byte bookmark make 8000.
std::uint64_t HostDocument::Impl::stored_bytes_locked() const {
  std::uint64_t total = journal_bytes;
  for (const Branch& b : branches) total += b.text.size();
  for (const Bookmark& b : bookmarks) total += b.text.size();
  return total;
}

// Replaces the journal's rows by one row holding the committed state. The reserve is the cost of a
// row about to be recorded, or 0 when none is waiting.
void HostDocument::Impl::journal_compact_engine_locked(std::uint64_t reserve) {
  const EngineLimits l = limits();
  // Must come before the marks and tip_state are cleared below, since nothing can be redone after
  // a compaction.
  branch_save_locked();
  state::Command row = state_replace_command(store.state());
  const std::uint64_t size = json_text_len(row.payload);
  // A refused compaction leaves counters, marks and byte total as they were; record_engine_locked
  // therefore measures again instead of relying on it.
  if (!store.compact(std::move(row))) return;
  history.undo = 0;
  history.redo = 0;
  history.compaction.reset();
  undo_marks.clear();
  redo_marks.clear();
  tip_state.reset();
  // The total restarts from the replacement row alone, counted once because that row is not
  // reversible.
  journal_bytes = size;
  compacted = true;
  // Makes room for the waiting row too: with a limit of 1000000 and a reserve of 200000, branches
  // and bookmarks are dropped until at most 800000 bytes are stored.
  journal_budget_enforce_locked(minus(l.max_journal_bytes, reserve));
  host_log(LogLevel::Info, "zintra_plugin_host::journal",
           "journal compacted instance=" + instance_id + " commands=" + std::to_string(l.max_journal_rows) +
               " bytes=" + std::to_string(l.max_journal_bytes));
}

// Branches go first, from the front, and bookmarks only once no branch is left. With a journal of
// 700 bytes, branches of 200 and 150, a bookmark of 100 and a budget of 900, the total falls from
// 1150 to 950 to 800 and the bookmark survives.
void HostDocument::Impl::journal_budget_enforce_locked(std::uint64_t budget) {
  while (stored_bytes_locked() > budget) {
    if (!branches.empty()) {
      branches.erase(branches.begin());
    } else if (!bookmarks.empty()) {
      // The lowest seq goes first; of equal seqs, the one set first.
      const auto it = std::min_element(bookmarks.begin(), bookmarks.end(),
                                       [](const Bookmark& a, const Bookmark& b) { return a.seq < b.seq; });
      bookmarks.erase(it);
    } else {
      // Only the journal's own bytes remain, which this method cannot shrink; without the break
      // the loop would never end.
      break;
    }
  }
}

History HostDocument::Impl::history_build_locked() const {
  History h = history;
  if (!engine) return h;
  const EngineLimits l = limits();
  const std::uint64_t n = store.journal().size();
  const std::uint64_t oldest = n == 0 ? 0 : store.journal().front().seq;
  bool at_risk = false;
  // Bookmarks count as at risk when 200 more rows would reach the row limit: with a limit of
  // 10000, from 9800 rows on.
  if (n + 200 >= l.max_journal_rows) {
    at_risk = true;
  } else if (n >= 2) {
    // Otherwise 200 more rows of average size are assumed: 100 rows holding 50000 bytes average
    // 500, so 150000 is compared with the limit, plus branches and bookmarks. Requiring two rows
    // also keeps the division away from zero.
    std::uint64_t held = journal_bytes + (journal_bytes / n) * 200;
    for (const Branch& b : branches) held += b.text.size();
    for (const Bookmark& b : bookmarks) held += b.text.size();
    at_risk = l.max_journal_bytes <= held;
  }
  History::Compaction c;
  c.compacted = compacted;
  c.oldest_seq = oldest;
  for (const Bookmark& b : bookmarks) {
    if (c.pinned_at_risk.size() == 16) break;
    // A bookmark older than the oldest journal row is listed even when no limit is near. The list
    // stops at 16.
    if (b.seq < oldest || at_risk) c.pinned_at_risk.push_back(b.seq);
  }
  h.compaction = std::move(c);
  return h;
}

// The binary search relies on rows being in ascending seq order. A seq that compaction has removed
// gives no entry.
std::optional<JournalEntry> HostDocument::Impl::journal_row_at(std::uint64_t at, bool undone) const {
  const auto& rows = store.journal();
  const auto it = std::lower_bound(rows.begin(), rows.end(), at,
                                   [](const state::SealedCommand& r, std::uint64_t s) { return r.seq < s; });
  if (it == rows.end() || it->seq != at) return std::nullopt;
  return JournalEntry{it->command.type, it->command.payload, it->seq, it->command.reversible, undone};
}

// ---- undo and redo -----------------------------------------------------------------------------

Status HostDocument::doc_undo() { return journal_step(true, 1); }
Status HostDocument::doc_redo() { return journal_step(false, 1); }

Status HostDocument::journal_step(bool undo, std::uint64_t steps) {
  // The host's queued values come first, so that the step starts from (and announces against) what
  // the host last set.
  host_changes_drain();
  if (!impl_->engine) return steps == 0 ? Status(fail("nothing to do")) : impl_->journal_step_doc(undo);
  return impl_->journal_step_engine(undo, steps);
}

Status HostDocument::Impl::journal_step_engine(bool undo, std::uint64_t steps) {
  if (self->group_is_open()) return fail("a group is open");
  // Cancelling a browse run is the whole undo: no journal row is stepped back, whatever the number
  // of steps.
  if (undo && self->browse_cancel()) return {};
  const EngineLimits l = limits();
  std::optional<ChangeRecord> rec;
  PluginState before, after;
  {
    std::unique_lock lock(mu);
    before = snapshot_locked();
    // Copied before stepping, to find out afterwards which committed values the steps changed.
    const std::map<std::string, double> committed = store.state().params;
    std::uint64_t done = 0;
    std::optional<std::string> first_error;
    const auto last_payload_len = [&] { return store.journal().empty() ? 0 : json_text_len(store.journal().back().command.payload); };
    for (std::uint64_t i = 0; i < steps; ++i) {
      if (undo) {
        // Taken only before the first undo of a chain, so it stays the state that redoing
        // everything leads back to; it is dropped once no redo mark is left.
        if (redo_marks.empty()) tip_state = store.state();
        if (Status s = store.step_back(); s) {
          history.undo = minus(history.undo, 1);
          ++history.redo;
          if (!undo_marks.empty()) {
            redo_marks.push_back(undo_marks.back());
            undo_marks.pop_back();
          }
          journal_bytes += last_payload_len();
        } else {
          // The marks follow the store when it had less to undo than they said.
          if (!undo_marks.empty()) {
            journal_bytes = minus(journal_bytes, undo_marks.back().bytes);
            undo_marks.pop_back();
          }
          history.undo = minus(history.undo, 1);
          // Also drops the tip taken just above when the very first undo failed.
          if (redo_marks.empty()) tip_state.reset();
          first_error = history_error_text(s.error());
          break;
        }
      } else {
        if (Status s = store.step_forward(); s) {
          history.redo = minus(history.redo, 1);
          ++history.undo;
          if (!redo_marks.empty()) {
            undo_marks.push_back(redo_marks.back());
            redo_marks.pop_back();
          }
          if (redo_marks.empty()) tip_state.reset();
          journal_bytes += last_payload_len();
        } else {
          if (!redo_marks.empty()) {
            journal_bytes = minus(journal_bytes, redo_marks.back().bytes);
            redo_marks.pop_back();
          }
          history.redo = minus(history.redo, 1);
          first_error = history_error_text(s.error());
          break;
        }
      }
      ++done;
    }
    if (steps == 0) return fail("nothing to do");
    // A partial run counts as success: if 5 steps are asked for and 3 succeed, the 3 are committed
    // and the error is not reported.
    if (done == 0) return fail(first_error.value_or("nothing to do"));
    // Live values lie over the store's in every snapshot, so one left on a stepped parameter would
    // hide the step. Parameters the steps did not touch keep theirs.
    for (const auto& [k, v] : store.state().params) {
      const auto it = committed.find(k);
      if (it == committed.end() || it->second != v) live_values.erase(k);
    }
    if (!undo && browse) {
      BrowseRun run = std::move(*browse);
      // The run must be closed before the base is taken: while it is open, snapshot_locked returns
      // the run's current state instead of the redone one.
      browse.reset();
      // The run is recorded on top of the redone state, so its undo gives that state back.
      BrowseRun recorded = run;
      recorded.base = snapshot_locked();
      auto r = browse_journal_locked(recorded);
      if (auto* e = std::get_if<protocol::HostError>(&r)) {
        // The untouched copy goes back, with its original base.
        browse = std::move(run);
        return fail(e->text());
      }
      live_values.clear();
      gesture_starts.clear();
      discard_pending_values_locked();
    }
    // Steps can lengthen the journal, so the row limit is checked here as well. Compacting clears
    // the undo and redo marks.
    if (store.journal().size() >= l.max_journal_rows) journal_compact_engine_locked(0);
    after = snapshot_locked();
    rec = commit_locked(undo ? Source::Undo : Source::Redo, std::nullopt);
  }
  // Delivered after the lock is released, because listeners may read the document, which takes the
  // lock again.
  deliver(*rec);
  self->host_params_announce(before, after);
  self->engine_notify_changes({EngineChangeNote{}});
  return {};
}

Json HostDocument::journal_list(std::uint64_t limit) const {
  const Impl& m = *impl_;
  if (limit > 200) limit = 200;
  Json out = Json::array();
  if (m.engine) {
    std::vector<JournalEntry> rows;
    {
      std::lock_guard lock(m.mu);
      std::uint64_t taken = 0;
      const auto take = [&](const JournalMark& mark, bool undone) {
        // Marks are counted, not rows found, so a mark whose row is gone still uses up part of the
        // limit.
        if (taken++ >= limit) return;
        if (auto row = m.journal_row_at(mark.seq, undone)) rows.push_back(std::move(*row));
      };
      // Both loops run newest first: after undoing rows 7 and 6 the redo marks are 7, 6, and the
      // undo marks read backwards continue with 5, 4.
      for (const JournalMark& mark : m.redo_marks) take(mark, true);
      for (auto it = m.undo_marks.rbegin(); it != m.undo_marks.rend(); ++it) take(*it, false);
    }
    const auto& instance = m.engine_instance.get();
    const auto handle = instance ? m.strong() : nullptr;
    if (!handle) return out;
    for (const JournalEntry& row : rows) {
      Json described = instance->describe(handle, row);
      // Keeps an entry for the row, and an object that "undone" can be set on.
      if (!described.is_object()) described = Json::object();
      described["undone"] = row.undone;
      out.push_back(std::move(described));
    }
    return out;
  }
  std::lock_guard lock(m.mu);
  const auto& rows = m.store.journal();
  for (auto it = rows.rbegin(); it != rows.rend() && out.size() < limit; ++it) {
    const state::Command& c = it->command;
    out.push_back(Json::object({{"seq", it->seq},
                                {"type", c.type},
                                {"ts", c.ts},
                                {"participant", Json::object({{"id", c.participant.id},
                                                              {"kind", state::participant_kind_text(c.participant.kind)}})},
                                {"reversible", c.reversible},
                                {"payload", c.payload}}));
  }
  return out;
}

// Reads the journal itself rather than the marks, so irreversible rows appear too and "undone" is
// always false. The limit is not capped here.
Json HostDocument::journal_rows_newest(std::uint64_t limit) {
  const Impl& m = *impl_;
  Json out = Json::array();
  if (!m.present()) return out;
  std::vector<JournalEntry> rows;
  {
    std::lock_guard lock(m.mu);
    const auto& journal = m.store.journal();
    for (auto it = journal.rbegin(); it != journal.rend() && rows.size() < limit; ++it)
      rows.push_back({it->command.type, it->command.payload, it->seq, it->command.reversible, false});
  }
  const auto handle = m.strong();
  if (!handle) return out;
  for (const JournalEntry& row : rows) {
    try {
      out.push_back(m.engine_instance.get()->describe(handle, row));
    } catch (const std::exception&) {
      // A row whose description throws becomes null, so the other rows keep their places.
      out.push_back(nullptr);
    }
  }
  return out;
}

}  // namespace vesk::host
