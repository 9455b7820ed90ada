// Bookmarks and branches: the two ways back to a state that undo and redo alone cannot reach. A
// bookmark keeps the state at a journal row; a branch keeps the tip of a line of undone commands
// that a new command abandoned. Both keep their state as canonical compact text and count against
// the journal's byte budget.
#include <algorithm>

#include "host/document/document_impl.h"

namespace vesk::host {
namespace {

using protocol::HostError;

// Gives the failures of a rebuild one common wording that names the row asked for, not the row at
// which the replay stopped.
std::string rebuild_error(std::uint64_t s, std::string_view why) {
  return "cannot rebuild the state at row " + std::to_string(s) + ": " + std::string(why);
}

// A template because the callers pass different lists; elements need only a seq. The search is
// linear and returns a position, which the callers turn into a number of steps.
template <class Marks>
std::optional<std::size_t> mark_index(const Marks& marks, std::uint64_t s) {
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (marks[i].seq == s) return i;
  return std::nullopt;
}

}  // namespace

// Stores the state as it was just after row s, which need not be the current one. The document
// itself is not changed: the work happens on a copy, and a bookmark is added only if each replay
// succeeds.
HostResult<std::monostate> HostDocument::bookmark_set(std::uint64_t s, std::optional<std::string_view> name) {
  Impl& m = *impl_;
  if (!m.present()) return HostError::unknown_method("bookmark-set");
  std::lock_guard lock(m.mu);
  const std::string label = name ? first_chars(std::string(*name), kLabelChars) : std::string();
  for (Bookmark& b : m.bookmarks)
    if (b.seq == s) {
      // Setting a bookmark again on the same row only renames it, and an absent or empty name
      // keeps the old label. This comes before the limit check, so renaming still works when the
      // list is full.
      if (!label.empty()) b.label = label;
      return std::monostate{};
    }
  if (m.bookmarks.size() >= kBookmarkLimit)
    return HostError::over_limit(std::to_string(kBookmarkLimit) + " Bookmarks are set: clear one first");

  // The state at the row, rebuilt on a copy of the committed state by replaying marked rows.
  PluginState w = m.store.state();
  // Moves the copy w across one journal row in either direction. It fails if the journal no longer
  // holds the row, even though its mark is still there.
  const auto replay = [&](const JournalMark& mark, ReplayDirection dir) -> std::optional<HostError> {
    const auto row = m.journal_row_at(mark.seq, false);
    if (!row) return HostError::invalid_params_kind(rebuild_error(s, "a row left the journal"));
    if (Status r = command_replay(m.d, m.half, w, row->type, row->payload, dir); !r)
      return HostError::invalid_params_kind(rebuild_error(s, r.error()));
    return std::nullopt;
  };
  if (const auto k = mark_index(m.undo_marks, s)) {
    // Reverts what came after s, newest first, and leaves s itself applied. With marks 4, 5, 6 and
    // s = 4, it reverts 6 and then 5.
    for (std::size_t i = m.undo_marks.size(); i-- > *k + 1;)
      if (auto e = replay(m.undo_marks[i], ReplayDirection::Revert)) return std::move(*e);
  } else if (const auto j = mark_index(m.redo_marks, s)) {
    // The last redo mark is the next one to redo, so rows are applied from the back down to s
    // inclusive. With marks stored as 9, 8, 7 and s = 8, it applies 7 and then 8.
    for (std::size_t i = m.redo_marks.size(); i-- > *j;)
      if (auto e = replay(m.redo_marks[i], ReplayDirection::Apply)) return std::move(*e);
  } else if (s != m.seq) {
    const auto& journal = m.store.journal();
    // A row without a mark is accepted only as the oldest one in the journal. If s equals the
    // current seq, this branch is not entered and the committed state is used as it stands.
    if (journal.empty() || journal.front().seq != s)
      return HostError::invalid_params_kind("row " + std::to_string(s) + " is not in the History");
    for (std::size_t i = 1; i < journal.size(); ++i) {
      const std::uint64_t r = journal[i].seq;
      // Each later row must be in one of the two mark lists. One that is in neither could not be
      // reverted, and its effect would stay in the rebuilt state.
      if (!mark_index(m.undo_marks, r) && !mark_index(m.redo_marks, r))
        return HostError::invalid_params_kind(rebuild_error(s, "a row after it cannot be undone"));
    }
    for (std::size_t i = m.undo_marks.size(); i-- > 0;)
      if (m.undo_marks[i].seq > s)
        if (auto e = replay(m.undo_marks[i], ReplayDirection::Revert)) return std::move(*e);
  }
  std::string text;
  plugin_state_write(w, text);
  // The size is known only once the state has been written out, so this check comes last.
  if (text.size() > m.limits().max_state_bytes)
    return HostError::over_limit("that state is over the size limit for a Bookmark");
  m.bookmarks.push_back({label, std::move(text), s});
  return std::monostate{};
}

// Prefers walking the undo or redo list to the row, which adds no new row for the jump. Only when
// the row is in neither list is the stored text loaded as a new change.
HostResult<JumpResult> HostDocument::bookmark_jump(std::uint64_t s) {
  Impl& m = *impl_;
  if (!m.present()) return HostError::unknown_method("bookmark-jump");
  (void)browse_cancel();
  JumpResult out;
  std::string text, label;
  {
    std::lock_guard lock(m.mu);
    if (m.group) return HostError::invalid_params_kind("a group is open");
    const auto it = std::find_if(m.bookmarks.begin(), m.bookmarks.end(), [&](const Bookmark& b) { return b.seq == s; });
    if (it == m.bookmarks.end()) return HostError::not_found_kind("no Bookmark at " + std::to_string(s));
    if (const auto i = mark_index(m.undo_marks, s)) {
      out.kind = "undo";
      // Row s itself stays applied, hence the extra 1: with three marks and s at index 0, two
      // steps are undone.
      out.steps = m.undo_marks.size() - (*i + 1);
    } else if (const auto j = mark_index(m.redo_marks, s)) {
      out.kind = "redo";
      // Going forward, row s must be applied as well, so its own position counts: with three marks
      // and s at index 1, two steps are redone.
      out.steps = m.redo_marks.size() - *j;
    } else {
      out.kind = "restore";
      // Text and label are copied because the lock ends with this block and the bookmark could be
      // cleared before they are used.
      text = it->text;
      label = it->label;
    }
  }
  if (out.kind != "restore") {
    // Zero steps means the document is already at the row; the current seq and revision are then
    // reported without a journal step.
    if (out.steps > 0)
      if (Status r = journal_step(out.kind == "undo", out.steps); !r) return HostError::invalid_params_kind(r.error());
    out.seq = seq();
    out.revision = revision();
    return out;
  }
  auto state = plugin_state_from_text(text);
  if (!state) return HostError::invalid_params_kind("the Bookmark is unreadable: " + state.error());
  // The label and row go into the journal payload, so the new row shows which bookmark it came
  // from.
  auto r = m.restore_state(std::move(*state), Json::object({{"bookmark", label}, {"bookmark_seq", s}}));
  if (auto* e = std::get_if<HostError>(&r)) return std::move(*e);
  out.seq = std::get<SeqRevision>(r).seq;
  out.revision = std::get<SeqRevision>(r).revision;
  return out;
}

void HostDocument::bookmark_clear(std::uint64_t s) {
  std::lock_guard lock(impl_->mu);
  // Clearing a row that has no bookmark does nothing.
  std::erase_if(impl_->bookmarks, [&](const Bookmark& b) { return b.seq == s; });
}

std::vector<BranchRow> HostDocument::branch_list() const {
  std::lock_guard lock(impl_->mu);
  std::vector<BranchRow> out;
  // The last member is the size of the stored text in bytes; the text itself is not handed out.
  for (const Branch& b : impl_->branches) out.push_back({b.id, b.rows, b.label, b.at_seq, b.text.size()});
  return out;
}

// Loads the branch's tip as a new change and then drops the branch. If reading or restoring fails,
// the branch stays and can be tried again.
HostResult<SeqRevision> HostDocument::branch_restore(std::uint64_t id) {
  Impl& m = *impl_;
  const auto find = [&] {
    return std::find_if(m.branches.begin(), m.branches.end(), [&](const Branch& b) { return b.id == id; });
  };
  std::optional<PluginState> state;
  std::uint64_t rows = 0;
  {
    std::lock_guard lock(m.mu);
    const auto it = find();
    if (it == m.branches.end()) return HostError::not_found_kind("no Branch " + std::to_string(id));
    auto read = plugin_state_from_text(it->text);
    if (!read) return HostError::invalid_params_kind("Branch " + std::to_string(id) + " is unreadable: " + read.error());
    state = std::move(*read);
    rows = it->rows;
  }
  std::string label;
  {
    std::lock_guard lock(m.mu);
    if (const auto it = find(); it != m.branches.end()) label = it->label;
  }
  auto r = m.restore_state(std::move(*state),
                           Json::object({{"branch_id", id}, {"branch_rows", rows}, {"branch_label", label}}));
  if (std::holds_alternative<HostError>(r)) return r;
  std::lock_guard lock(m.mu);
  // Looked up again by id, because the lock was released during the restore and an iterator from
  // before might no longer be valid.
  if (const auto it = find(); it != m.branches.end()) m.branches.erase(it);
  return r;
}

// Replaces the whole state through one undoable journal row. The caller must not hold mu, which is
// taken here, and an open group is refused.
HostResult<SeqRevision> HostDocument::Impl::restore_state(PluginState state, const Json& extra) {
  if (!present()) return HostError::unknown_method("restore");
  std::optional<ChangeRecord> rec;
  PluginState prev, after;
  {
    std::lock_guard lock(mu);
    if (group) return HostError::invalid_params_kind("a group is open");
    // Settled before prev is taken, so that the state saved for undo is not one from the middle of
    // browsing.
    if (auto e = browse_settle_locked()) return std::move(*e);
    state_normalise(state);
    prev = snapshot_locked();
    Json params = Json::object();
    for (const auto& [k, v] : state.params) params[k] = v;
    Json ext = Json::object();
    for (const auto& [k, v] : state.ext) ext[k] = v;
    Json cables = Json::array();
    for (const Cable& c : state.cables) cables.push_back(cable_to_json(c));
    Json payload = Json::object({{"name", state.preset},
                                 {"params", std::move(params)},
                                 {"ext", std::move(ext)},
                                 {"cables", std::move(cables)},
                                 {"prev", plugin_state_to_json(prev)},
                                 {"count", 1}});
    if (extra.is_object())
      for (const auto& [k, v] : extra.items()) payload[k] = v;
    auto r = record_engine_locked(kPresetLoad, true, std::move(payload), Source::Preset);
    if (auto* e = std::get_if<HostError>(&r)) return std::move(*e);
    // Values still in flight belong to the replaced state. They are dropped only once the record
    // has succeeded, and before the snapshot that is announced as the new state.
    live_values.clear();
    gesture_starts.clear();
    discard_pending_values_locked();
    after = snapshot_locked();
    rec = commit_locked(Source::Preset, std::nullopt);
  }
  // Listeners and the host are told after the lock has been released, so a callback that comes
  // back into the document does not meet a held mutex.
  deliver(*rec);
  self->host_params_announce(prev, after);
  self->engine_notify_changes({EngineChangeNote{}});
  return SeqRevision{rec->seq, rec->revision};
}

// Ends the redo line and, if its tip state is known and not too large, keeps that tip as a branch.
// The caller must hold mu. The redo marks are gone afterwards whether or not a branch was saved.
void HostDocument::Impl::branch_save_locked() {
  std::vector<JournalMark> marks = std::move(redo_marks);
  // A moved-from vector has unspecified content and a moved-from optional still counts as holding
  // a value, so both members are emptied explicitly.
  redo_marks.clear();
  std::optional<PluginState> tip = std::move(tip_state);
  tip_state.reset();
  if (marks.empty()) return;
  // The counter is unsigned, so it stops at zero rather than wrapping to a huge number.
  for (const JournalMark& mark : marks) journal_bytes = journal_bytes > mark.bytes ? journal_bytes - mark.bytes : 0;
  if (!tip) return;
  std::string text;
  plugin_state_write(*tip, text);
  if (text.size() > kBranchTextLimit) return;
  // The last mark is the row that redo would have applied first, so it is where the abandoned line
  // begins.
  const std::uint64_t at_seq = marks.back().seq;
  const std::uint64_t rows = marks.size();
  std::string what = "an edit";
  if (auto row = journal_row_at(at_seq, true)) {
    // The row's type is the fallback wording; the engine's own description replaces it when there
    // is one with a text member.
    what = row->type;
    if (const auto& instance = engine_instance.get())
      if (const auto handle = strong()) {
        const Json described = instance->describe(handle, *row);
        if (described.is_object())
          if (const auto t = described.find("text"); t != described.end() && t->is_string()) what = t->get<std::string>();
      }
  }
  Branch b;
  // Gives, for example, "1 row undone at ..." or "3 rows undone at ...".
  b.label = std::to_string(rows) + " row" + (rows == 1 ? "" : "s") + " undone at " + what;
  b.text = std::move(text);
  b.id = ++branch_counter;
  b.rows = rows;
  b.at_seq = at_seq;
  branches.push_back(std::move(b));
  // Adds up the branch texts afresh on each pass of the loop below, which drops the oldest
  // branches first until both the number and the bytes fit.
  const auto total = [&] {
    std::uint64_t t = 0;
    for (const Branch& x : branches) t += x.text.size();
    return t;
  };
  while (branches.size() > kBranchLimit || total() > kBranchBytesLimit) branches.erase(branches.begin());
  // Comes last so that the budget is checked with the new branch in place and the abandoned redo
  // rows already subtracted.
  journal_budget_enforce_locked(limits().max_journal_bytes);
}

}  // namespace vesk::host
