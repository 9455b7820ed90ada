// Seeded random interleavings of what an editor and a host do to a document with an engine state
// half: parameter and cable edits, the half's own commands, command groups (ended, empty, abandoned),
// undo and redo one step and several, bookmarks set, jumped to and cleared, branches restored,
// browse runs stepped, kept, cancelled and settled by a later edit, plain Sound loads, refused
// operations of every kind, and saves with restores. A plain timeline of state texts goes beside:
// after every operation the document's text, undo status, bookmarks' and branches' states and the
// audio side's values and patch matrix are compared with it. A third sequence runs rows of large
// payloads under a small journal byte budget beside a model of its charge (compactions, refusals,
// Branches and Bookmarks dropped or kept, the state in parts). A second sequence drives MIDI learn
// and the editor session of a document without a half, with saves and restores, against a plain map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "host/document/host_document.h"
#include "host/document/midi_learn.h"
#include "host/document/patch_matrix.h"
#include "host/document/plugin_state.h"
#include "host/document/session_store.h"
#include "host/document/state_parts.h"
#include "test_half.h"
#include "probe_rounds.h"

namespace vesk::host::testing {
namespace {
namespace halfrandom {

using Json = nlohmann::json;
using protocol::HostError;

template <class T>
bool is_error(const HostResult<T>& r) {
  return std::holds_alternative<HostError>(r);
}

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool one_in(std::size_t n) { return pick(n) == 0; }
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

 private:
  std::mt19937_64 rng_;
};

// Everything a refused operation must leave as it was.
struct Observed {
  std::string text;
  History history;
  std::uint64_t seq = 0, revision = 0;
  std::size_t rows = 0;
  std::vector<BranchRow> branches;
  std::optional<std::pair<std::uint32_t, std::string>> browse;  // the run's count and name
  bool group = false;
  friend bool operator==(const Observed&, const Observed&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Observed& o) {
    return out << o.text << " undo " << o.history.undo << " redo " << o.history.redo << " seq " << o.seq << " revision "
               << o.revision << " rows " << o.rows << " branches " << o.branches.size() << " browse "
               << (o.browse ? o.browse->second : "-") << " group " << o.group;
  }
};

struct BookmarkModel {
  std::string text;
};

struct BranchModel {
  std::uint64_t id = 0;
  std::string text;
};

class HalfTimeline {
 public:
  // `row_limit`: the half's journal row limit (0 keeps the default, which these runs never reach).
  explicit HalfTimeline(std::uint64_t seed, std::uint64_t row_limit = 0)
      : d_(half_descriptor()), doc_(HostDocument::create(d_, PluginFormat::Vst3, test_presets())), dice_(seed) {
    if (row_limit > 0) {
      small_limit_ = true;
      EngineLimits l;
      l.max_journal_rows = row_limit;
      reg_.half->set_limits(l);
    }
    // The start holds a blob, so that the half's blob.set has something to change.
    PluginState start = reg_.half->initial_state();
    start.ext["blob"] = "";
    EXPECT_TRUE(doc_->state_restore(reg_.half->state_save(start)));
    texts_.push_back(text());
    seqs_.push_back(doc_->seq());
    oldest_ = oldest_seq();
  }

  void run(std::size_t ops) {
    for (op_ = 0; op_ < ops && !::testing::Test::HasFatalFailure(); ++op_) {
      one_op();
      if (::testing::Test::HasFatalFailure()) return;
      compaction_seen();
      check();
    }
    if (::testing::Test::HasFatalFailure()) return;
    finish_runs();
    // Undo and redo rows count too: at a small row limit the walk itself would compact.
    if (small_limit_) return;
    // Undoing every step gives the start back; redoing them all gives the end.
    for (std::size_t i = at_; i > 0; --i) ASSERT_TRUE(doc_->doc_undo()) << "undo " << i;
    EXPECT_FALSE(doc_->doc_undo());
    EXPECT_EQ(text(), texts_.front());
    for (std::size_t i = 0; i + 1 < texts_.size(); ++i) ASSERT_TRUE(doc_->doc_redo()) << "redo " << i;
    EXPECT_FALSE(doc_->doc_redo());
    EXPECT_EQ(text(), texts_.back());
    at_ = texts_.size() - 1;
    check();
  }

  std::size_t steps_seen() const { return steps_seen_; }
  std::size_t compactions() const { return compactions_; }
  std::size_t overflows() const { return overflows_; }
  std::size_t refusals() const { return refusals_; }
  std::size_t restores_along_bookmarks() const { return bookmark_restores_; }
  std::size_t branch_restores() const { return branch_restores_; }

 private:
  std::string text() { return state_text(doc_->doc_state_snapshot()); }

  Observed observe() {
    Observed o{text(), doc_->doc_history(), doc_->seq(), doc_->revision(), doc_->journal_rows(), doc_->branch_list(), {},
               doc_->group_is_open()};
    if (const auto b = doc_->browse_history()) o.browse.emplace(b->count, b->name);
    return o;
  }

  // A refusal leaves state, undo status, journal, branches, browse run and group as they were.
  template <class F>
  void refused(const char* what, F&& f) {
    const Observed before = observe();
    const std::uint64_t oldest_before = oldest_seq();
    const bool was_refused = f();
    ASSERT_TRUE(was_refused) << what << " at op " << op_;
    if (oldest_seq() != oldest_before) {
      // At the row limit the journal is compacted before a recording, also one then refused: the
      // undo status goes, the state stays.
      const Observed after = observe();
      ASSERT_EQ(after.text, before.text) << what << " at op " << op_;
      ASSERT_EQ(after.revision, before.revision) << what << " at op " << op_;
      ASSERT_EQ(after.history.undo + after.history.redo, 0u) << what << " at op " << op_;
    } else {
      ASSERT_EQ(observe(), before) << what << " at op " << op_;
    }
    ++refusals_;
  }

  // A new recorded step: the redo side becomes a branch (its tip is the last text) and goes.
  void push_step(const std::string& t, std::optional<std::uint64_t> row_seq = std::nullopt) {
    if (at_ + 1 < texts_.size()) {
      branches_.push_back({++branch_counter_, texts_.back()});
      if (branches_.size() > 8) branches_.erase(branches_.begin());
    }
    texts_.resize(at_ + 1);
    seqs_.resize(at_ + 1);
    texts_.push_back(t);
    seqs_.push_back(row_seq.value_or(doc_->seq()));
    ++at_;
    ++steps_seen_;
  }

  // The browse run is recorded before a recording that settles it: the run's Sound is one step,
  // the oldest of the rows the operation recorded.
  void settle_seen(bool browsing, const std::string& visible_before, std::uint64_t seq_before) {
    if (!browsing || doc_->browse_history()) return;
    std::optional<std::uint64_t> row;
    for (const Json& r : doc_->journal_list(2))
      if (!r.value("undone", true) && r.value("seq", std::uint64_t{0}) > seq_before) row = r.value("seq", std::uint64_t{0});
    ASSERT_TRUE(row) << "no row for the settled run at op " << op_;
    push_step(visible_before, row);
  }

  // The type of the newest undoable row when a row was recorded since `seq_before` (a compaction
  // on the way leaves the undo count no measure of that).
  std::optional<std::string> recorded_since(std::uint64_t seq_before) {
    if (doc_->seq() == seq_before) return std::nullopt;
    const Json rows = doc_->journal_list(1);
    if (rows.empty() || rows[0].value("undone", true)) return std::nullopt;
    return rows[0].value("type", std::string());
  }

  // An edit that records when it changes something: a step when its row is the newest.
  void edit_done(bool browsing, const std::string& visible_before, std::uint64_t seq_before) {
    settle_seen(browsing, visible_before, seq_before);
    if (const auto type = recorded_since(seq_before); type && *type != "preset.load") push_step(text());
  }

  void param_edit() {
    const ParamSpec& row = d_->params[dice_.pick(d_->params.size())];
    const double v = row.min + (row.max - row.min) * dice_.unit();
    (void)doc_->param_set(row.key, v, Source::Ui);
  }

  void cable_edit() {
    static const char* to[] = {"vesk58:note", "vesk58:voct", "vesk58:gate"};
    const auto cables = doc_->doc_state_snapshot().cables;
    if (!cables.empty() && dice_.one_in(2)) {
      const Cable& c = cables[dice_.pick(cables.size())];
      (void)doc_->cable_disconnect(c.from, c.to, Source::Ui);
    } else {
      (void)doc_->cable_connect("vesk58:out", to[dice_.pick(3)], static_cast<std::uint8_t>(dice_.pick(16)), Source::Ui);
    }
  }

  void half_edit() {
    TestHalfInstance& inst = half_instance(*doc_);
    const PluginState s = doc_->doc_state_snapshot();
    // The half's blob.set puts its "prev" back on undo and cannot take the member away again, so
    // it runs only on a state that holds a blob (the Sounds and presets hold none).
    if (dice_.one_in(2) || !s.ext.contains("blob")) {
      (void)inst.call(doc_, "layer-copy", Json{{"layer", static_cast<int>(dice_.pick(9))}});
    } else {
      (void)doc_->command_record("blob.set", Json{{"text", "b" + std::to_string(dice_.pick(5))}, {"prev", s.ext.at("blob")}},
                                 true, Source::Ui);
    }
  }

  void any_edit() {
    switch (dice_.pick(3)) {
      case 0: param_edit(); break;
      case 1: cable_edit(); break;
      default: half_edit(); break;
    }
  }

  void one_op() {
    const bool browsing = doc_->browse_history().has_value();
    const std::string visible = text();
    const std::uint64_t seq_before = doc_->seq();
    const std::size_t roll = dice_.pick(100);
    trail_ += " " + std::to_string(roll);
    if (roll < 22) {
      any_edit();
      edit_done(browsing, visible, seq_before);
    } else if (roll < 32) {
      undo_some(browsing);
    } else if (roll < 38) {
      redo_some(browsing, visible);
    } else if (roll < 48) {
      group_op(browsing, visible);
    } else if (roll < 56) {
      bookmark_op();
    } else if (roll < 60) {
      branch_op(browsing, visible);
    } else if (roll < 72) {
      browse_op(browsing, visible);
    } else if (roll < 76) {
      static const char* names[] = {"Bright", "Dark"};
      // The half's preset is loaded plainly: an open run is folded into its one row.
      ASSERT_TRUE(doc_->preset_load(names[dice_.pick(2)])) << "op " << op_;
      push_step(text());
    } else if (roll < 80) {
      save_restore();
    } else {
      refusal_op(browsing);
    }
  }

  void undo_some(bool browsing) {
    if (browsing) {
      // Undo with a run open cancels the run: back to the text before it, the journal as it was.
      const Observed before = observe();
      ASSERT_TRUE(doc_->doc_undo());
      EXPECT_FALSE(doc_->browse_history());
      EXPECT_EQ(doc_->journal_rows(), before.rows);
      EXPECT_EQ(doc_->doc_history(), before.history);
      return;
    }
    const std::size_t n = 1 + dice_.pick(3);
    if (at_ == 0) {
      refused("undo at the start", [&] { return !doc_->journal_step(true, n); });
      return;
    }
    ASSERT_TRUE(doc_->journal_step(true, n)) << "op " << op_;
    at_ -= std::min(at_, n);
  }

  void redo_some(bool browsing, const std::string& visible) {
    const std::size_t n = browsing ? 1 : 1 + dice_.pick(3);
    if (at_ + 1 >= texts_.size()) {
      refused("redo at the end", [&] { return !doc_->journal_step(false, n); });
      return;
    }
    ASSERT_TRUE(doc_->journal_step(false, n)) << "op " << op_;
    at_ = std::min(texts_.size() - 1, at_ + n);
    // A run open across a redo is recorded on top of the redone state: its Sound is a new step.
    if (browsing) {
      EXPECT_FALSE(doc_->browse_history());
      push_step(visible);
      EXPECT_EQ(text(), visible);
    }
  }

  void group_op(bool browsing, const std::string& visible) {
    const std::uint64_t seq_at_begin = doc_->seq();
    ASSERT_TRUE(std::get<bool>(doc_->group_begin("g" + std::to_string(op_)))) << "op " << op_;
    settle_seen(browsing, visible, seq_at_begin);  // beginning a group settles the run
    const std::string committed = texts_[at_];
    ASSERT_EQ(text(), committed);
    const std::uint64_t rows = doc_->journal_rows();
    if (dice_.one_in(8)) {
      overflow_group(committed, rows);
      return;
    }
    const std::size_t n = dice_.pick(6);
    for (std::size_t i = 0; i < n; ++i) {
      any_edit();
      if (dice_.one_in(4)) refused("an unknown param in a group", [&] { return !doc_->param_set("zzz", 1, Source::Ui); });
      if (dice_.one_in(5)) refused("undo in a group", [&] { return !doc_->doc_undo(); });
      if (dice_.one_in(6))
        refused("a browse load in a group",
                [&] { return is_error(doc_->browse_preset_load({BrowseRequest::From::Name, "Bell", true})); });
    }
    // Nothing is journaled while the group is open; the document shows the shadow.
    ASSERT_EQ(doc_->journal_rows(), rows);
    const std::string shadow = text();
    if (dice_.one_in(4)) {
      ASSERT_TRUE(doc_->group_abandon());
      ASSERT_EQ(text(), committed) << "abandoned group at op " << op_;
      return;
    }
    const std::uint64_t seq_before = doc_->seq();
    ASSERT_FALSE(is_error(doc_->group_end())) << "op " << op_;
    if (recorded_since(seq_before) == "group") {
      // The group's row replayed on the committed state gives what the shadow showed.
      ASSERT_EQ(text(), shadow) << "group end at op " << op_;
      push_step(shadow);
    } else {
      ASSERT_EQ(shadow, committed) << "a group without a row changed the state at op " << op_;
    }
  }

  // A group past its 64 commands throws them all away: the committed state shows again, later
  // ops are refused, and its end records nothing and says so.
  void overflow_group(const std::string& committed, std::uint64_t rows) {
    // Every value differs from the one before it, so each set is an op of the group.
    Result<std::uint64_t> past = std::uint64_t{0};
    int accepted = 0;
    for (int i = 0; i < 80 && past; ++i)
      if ((past = doc_->param_set("cutoff", 100.0 + i, Source::Ui))) ++accepted;
    ASSERT_FALSE(past) << "op " << op_;
    EXPECT_GE(accepted, 64);
    EXPECT_EQ(past.error(), "-32021 OverLimit: a group holds at most 64 commands: nothing was kept");
    ASSERT_EQ(text(), committed) << "overflow at op " << op_;
    EXPECT_FALSE(doc_->cable_connect("vesk58:out", "vesk58:voct", 1, Source::Ui));
    ASSERT_EQ(text(), committed);
    const auto end = doc_->group_end();
    ASSERT_TRUE(is_error(end));
    EXPECT_EQ(std::get<HostError>(end).message, "a group holds at most 64 commands: nothing was kept");
    ASSERT_EQ(doc_->journal_rows(), rows);
    ++overflows_;
  }

  void bookmark_op() {  // a jump cancels an open run first
    const std::size_t roll = dice_.pick(4);
    if (roll == 0 && !bookmarks_.empty()) {
      auto it = bookmarks_.begin();
      std::advance(it, static_cast<long>(dice_.pick(bookmarks_.size())));
      doc_->bookmark_clear(it->first);
      bookmarks_.erase(it);
      return;
    }
    if (roll == 1 && !bookmarks_.empty()) {
      auto it = bookmarks_.begin();
      std::advance(it, static_cast<long>(dice_.pick(bookmarks_.size())));
      const std::uint64_t s = it->first;
      const std::string want = it->second.text;
      const auto r = doc_->bookmark_jump(s);
      ASSERT_FALSE(is_error(r)) << "jump to " << s << " at op " << op_ << ": " << std::get<HostError>(r).message;
      const JumpResult& j = std::get<JumpResult>(r);
      std::optional<std::size_t> k;
      for (std::size_t i = 1; i < seqs_.size(); ++i)
        if (seqs_[i] == s) k = i;
      if (k) {
        EXPECT_EQ(j.kind, *k <= at_ ? "undo" : "redo") << "op " << op_;
        EXPECT_EQ(j.steps, *k <= at_ ? at_ - *k : *k - at_) << "op " << op_;
        at_ = *k;
        ASSERT_EQ(text(), texts_[at_]) << "jump at op " << op_;
      } else {
        EXPECT_EQ(j.kind, "restore") << "op " << op_;
        push_step(text());
        ++bookmark_restores_;
      }
      ASSERT_EQ(text(), want) << "bookmark " << s << " at op " << op_ << " (" << j.kind << ")";
      return;
    }
    // A bookmark at a step of the timeline keeps that step's state, wherever undo stands.
    if (texts_.size() < 2) return;
    const std::size_t k = 1 + dice_.pick(texts_.size() - 1);
    const std::uint64_t s = seqs_[k];
    const bool known = bookmarks_.contains(s);
    if (!known && bookmarks_.size() >= 16) {
      refused("a 17th bookmark", [&] { return is_error(doc_->bookmark_set(s, "full")); });
      return;
    }
    const auto r = doc_->bookmark_set(s, "b" + std::to_string(k));
    ASSERT_FALSE(is_error(r)) << "bookmark at " << s << " op " << op_ << ": " << std::get<HostError>(r).message;
    if (!known) bookmarks_[s] = {texts_[k]};
  }

  void branch_op(bool browsing, const std::string& visible) {
    const auto listed = doc_->branch_list();
    ASSERT_EQ(listed.size(), branches_.size()) << "op " << op_;
    for (std::size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(listed[i].id, branches_[i].id) << "op " << op_;
    if (branches_.empty()) {
      refused("an unknown branch", [&] { return is_error(doc_->branch_restore(branch_counter_ + 5)); });
      return;
    }
    const std::size_t i = dice_.pick(branches_.size());
    const BranchModel b = branches_[i];
    const std::uint64_t seq_before = doc_->seq();
    ASSERT_FALSE(is_error(doc_->branch_restore(b.id))) << "op " << op_;
    settle_seen(browsing, visible, seq_before);
    ASSERT_EQ(text(), b.text) << "branch " << b.id << " at op " << op_;
    push_step(b.text);
    std::erase_if(branches_, [&](const BranchModel& x) { return x.id == b.id; });
    ++branch_restores_;
  }

  void browse_op(bool browsing, const std::string& visible) {
    static const char* sounds[] = {"Bell", "Brass", "Choir"};
    const std::size_t roll = dice_.pick(6);
    if (roll < 3) {
      const auto r = doc_->browse_preset_load({BrowseRequest::From::Name, sounds[dice_.pick(3)], true});
      ASSERT_FALSE(is_error(r)) << "op " << op_;
      ASSERT_EQ(doc_->doc_history().undo, at_) << "a browse step recorded at op " << op_;
    } else if (roll == 3) {
      const auto r = doc_->browse_keep();
      ASSERT_FALSE(is_error(r));
      ASSERT_EQ(std::get<KeepResult>(r).kept, browsing);
      if (browsing) push_step(visible);
      ASSERT_EQ(text(), visible);
    } else if (roll == 4) {
      ASSERT_EQ(doc_->browse_cancel(), browsing);
      ASSERT_EQ(text(), texts_[at_]) << "cancel at op " << op_;
    } else {
      // A plain load folds an open run into one row.
      ASSERT_FALSE(is_error(doc_->browse_preset_load({BrowseRequest::From::Name, sounds[dice_.pick(3)], false})));
      push_step(text());
    }
  }

  void save_restore() {
    const std::string before = text();
    const std::string saved = doc_->state_save();
    ASSERT_TRUE(doc_->state_restore(saved)) << "op " << op_;
    EXPECT_EQ(doc_->state_save(), saved) << "op " << op_;
    ASSERT_EQ(text(), before) << "restore at op " << op_;
    EXPECT_EQ(doc_->doc_history().undo + doc_->doc_history().redo, 0u);
    EXPECT_FALSE(doc_->group_is_open());
    EXPECT_FALSE(doc_->browse_history());
    EXPECT_TRUE(doc_->branch_list().empty());
    texts_ = {before};
    seqs_ = {doc_->seq()};
    oldest_ = oldest_seq();
    at_ = 0;
    bookmarks_.clear();
    branches_.clear();
  }

  void refusal_op(bool browsing) {
    const std::uint64_t far = seqs_.back() + 1000;
    switch (dice_.pick(9)) {
      case 0: refused("an unknown param", [&] { return !doc_->param_set("zzz", 1, Source::Ui); }); break;
      case 1:
        // The half's reducer refuses a payload without its field.
        if (!browsing)
          refused("blob.set without text",
                  [&] { return is_error(doc_->command_record("blob.set", Json{{"prev", ""}}, true, Source::Ui)); });
        break;
      case 2:
        if (!browsing)
          refused("an undeclared type", [&] { return is_error(doc_->command_record("no.such", Json::object(), true, Source::Ui)); });
        break;
      case 3: refused("a bookmark off the journal", [&] { return is_error(doc_->bookmark_set(far, "x")); }); break;
      case 4:
        if (!browsing) refused("a jump to no bookmark", [&] { return is_error(doc_->bookmark_jump(far)); });
        break;
      case 5: refused("an unknown Sound", [&] {
          return is_error(doc_->browse_preset_load({BrowseRequest::From::Name, "Nope", dice_.one_in(2)}));
        });
        break;
      case 6: refused("an unknown preset", [&] { return !doc_->preset_load("Nope"); }); break;
      case 7: refused("unreadable saved bytes", [&] { return !doc_->state_restore("{\"not\":\"half\"}"); }); break;
      default: refused("an end without a group", [&] { return is_error(doc_->group_end()); }); break;
    }
  }

  std::uint64_t oldest_seq() const {
    const History h = doc_->doc_history();
    return h.compaction ? h.compaction->oldest_seq : 0;
  }

  // A compaction (its one row is the journal's oldest now) keeps the current state as the start:
  // only the steps recorded after it can be undone, and an undone line becomes a branch.
  void compaction_seen() {
    const std::uint64_t oldest = oldest_seq();
    if (oldest == oldest_) return;
    oldest_ = oldest;
    ++compactions_;
    const History h = doc_->doc_history();
    ASSERT_EQ(h.redo, 0u) << "op " << op_;
    ASSERT_LE(h.undo, at_) << "op " << op_;
    if (at_ + 1 < texts_.size()) {
      branches_.push_back({++branch_counter_, texts_.back()});
      if (branches_.size() > 8) branches_.erase(branches_.begin());
    }
    const std::size_t from = at_ - h.undo;
    texts_ = std::vector<std::string>(texts_.begin() + static_cast<long>(from), texts_.begin() + static_cast<long>(at_) + 1);
    seqs_ = std::vector<std::uint64_t>(seqs_.begin() + static_cast<long>(from), seqs_.begin() + static_cast<long>(at_) + 1);
    seqs_[0] = oldest;
    at_ = h.undo;
  }

  // Ends an open run so that the final walk sees only recorded steps.
  void finish_runs() {
    if (doc_->browse_history()) {
      const std::string visible = text();
      ASSERT_FALSE(is_error(doc_->browse_keep()));
      push_step(visible);
      // At a small row limit the keep's recording can compact the journal, as any op's can.
      compaction_seen();
    }
    check();
  }

  void check() {
    const PluginState s = doc_->doc_state_snapshot();
    // (A browse run shows its Sound, which no step holds yet.)
    if (!doc_->browse_history()) {
      ASSERT_EQ(state_text(s), texts_[at_]) << "op " << op_ << " after" << trail_;
    }
    ASSERT_EQ(doc_->doc_history().undo, at_) << "op " << op_;
    ASSERT_EQ(doc_->doc_history().redo, texts_.size() - 1 - at_) << "op " << op_;
    ASSERT_EQ(doc_->branch_list().size(), branches_.size()) << "op " << op_;
    // The audio side: every slot holds the document's value, and the newest matrix sent is the
    // document's cables.
    for (const ParamSpec& row : d_->params)
      ASSERT_EQ(doc_->values().rt_param_value_at(row.id), s.params.at(row.key)) << row.key << " at op " << op_;
    const RtBlockInput in = doc_->pending_take_rt(TransportRecord{}, 0);
    if (in.matrix_arrived) rt_matrix_ = in.matrix;
    ASSERT_EQ(rt_matrix_, patch_matrix_build(d_->outputs, d_->inputs, s.cables)) << "op " << op_;
  }

  HalfRegistration reg_;
  std::shared_ptr<const PluginDescriptor> d_;
  std::shared_ptr<HostDocument> doc_;
  Dice dice_;
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> seqs_;  // the seq of each step's row (the start: the doc's seq then)
  std::size_t at_ = 0;
  std::map<std::uint64_t, BookmarkModel> bookmarks_;
  std::vector<BranchModel> branches_;
  std::uint64_t branch_counter_ = 0;
  bool small_limit_ = false;
  std::uint64_t oldest_ = 0;  // the journal's oldest seq: it moves only with a compaction or a restore
  PatchMatrix rt_matrix_{};
  std::string trail_;  // the rolls so far, for a failure's message
  std::size_t op_ = 0, steps_seen_ = 0, refusals_ = 0, bookmark_restores_ = 0, branch_restores_ = 0, compactions_ = 0, overflows_ = 0;
};

// ---- MIDI learn and the editor session --------------------------------------------------------

class LearnProbe {
 public:
  explicit LearnProbe(std::uint64_t seed)
      : d_(test_descriptor()), doc_(HostDocument::create(d_, PluginFormat::Vst3, test_presets())), dice_(seed) {
    learn_ = session_midi_learn(doc_->instance_id(), d_);
  }

  void run(std::size_t ops) {
    for (op_ = 0; op_ < ops && !::testing::Test::HasFatalFailure(); ++op_) {
      one_op();
      check();
    }
  }

  std::size_t learned() const { return learned_; }

 private:
  const std::string& id() const { return doc_->instance_id(); }

  void one_op() {
    static const char* keys[] = {"cutoff", "gain", "mode", "mix", "zzz"};
    switch (dice_.pick(8)) {
      case 0:
      case 1: {
        const std::string k = keys[dice_.pick(5)];
        session_update(id(), [&](SessionEntry& e) { e.pending = k; }, true);
        pending_ = k;
        break;
      }
      case 2:
      case 3: controller(); break;
      case 4: {
        const bool by_cc = dice_.one_in(2);
        const auto cc = static_cast<std::uint8_t>(1 + dice_.pick(12));
        const std::string k = keys[dice_.pick(5)];
        session_update(id(), [&](SessionEntry& e) {
          e.pending.reset();
          std::erase_if(e.learn, [&](const auto& b) { return by_cc ? b.first == cc : b.second == k; });
        }, true);
        pending_.reset();
        std::erase_if(map_, [&](const auto& b) { return by_cc ? b.first == cc : b.second == k; });
        break;
      }
      case 5: {
        Json editor = dice_.one_in(3) ? Json::object() : Json{{"tab", static_cast<int>(dice_.pick(4))}};
        session_update(id(), [&](SessionEntry& e) { e.editor = editor; }, false);
        editor_ = editor;
        break;
      }
      case 6: {
        const ParamSpec& row = d_->params[dice_.pick(d_->params.size())];
        (void)doc_->param_set(row.key, row.min + (row.max - row.min) * dice_.unit(), Source::Ui);
        break;
      }
      default: save_restore(); break;
    }
  }

  // A controller arrives on the audio thread: it is learned by the waiting parameter, else it
  // moves the parameter bound to it, else it is passed on.
  void controller() {
    const auto cc = static_cast<std::uint8_t>(dice_.one_in(6) ? 64 + dice_.pick(64) : 1 + dice_.pick(12));
    const auto value = static_cast<std::uint16_t>(dice_.pick(200));
    const auto change = learn_->apply(3, cc, value);
    const double x = std::min<double>(value, 127) / 127.0;
    std::optional<std::string> moved;
    if (learn_controller_learnable(cc)) {
      if (pending_ && d_->find_param(*pending_)) {
        std::erase_if(map_, [&](const auto& b) { return b.second == *pending_; });
        map_[cc] = *pending_;
        moved = *pending_;
        ++learned_;
      } else if (const auto it = map_.find(cc); it != map_.end() && d_->find_param(it->second)) {
        moved = it->second;
      }
      pending_.reset();
    }
    ASSERT_EQ(change.has_value(), moved.has_value()) << "cc " << int(cc) << " at op " << op_;
    if (change) {
      EXPECT_EQ(change->id, d_->find_param(*moved)->id) << "op " << op_;
      EXPECT_EQ(change->position, x) << "op " << op_;
    }
  }

  void save_restore() {
    const std::string saved = doc_->state_save();
    const std::string text = state_text(doc_->doc_state_snapshot());
    ASSERT_TRUE(doc_->state_restore(saved)) << "op " << op_;
    EXPECT_EQ(doc_->state_save(), saved) << "op " << op_;
    EXPECT_EQ(state_text(doc_->doc_state_snapshot()), text) << "op " << op_;
    // The restore replaces the entry with the saved session: the waiting key goes; an editor
    // that was empty with nothing learned is not saved and comes back as nothing.
    pending_.reset();
    const bool editor = editor_.is_object() && !editor_.empty();
    if (!editor && map_.empty()) editor_ = nullptr;
    else if (!editor) editor_ = Json::object();
  }

  void check() {
    const SessionEntry e = session_entry(id());
    ASSERT_EQ(e.learn, map_) << "op " << op_;
    ASSERT_EQ(e.pending, pending_) << "op " << op_;
    ASSERT_EQ(e.editor, editor_) << "op " << op_;
  }

  std::shared_ptr<const PluginDescriptor> d_;
  std::shared_ptr<HostDocument> doc_;
  std::shared_ptr<MidiLearn> learn_;
  Dice dice_;
  std::map<std::uint8_t, std::string> map_;
  std::optional<std::string> pending_;
  Json editor_;
  std::size_t op_ = 0, learned_ = 0;
};

// ---- the byte budget ------------------------------------------------------------------------------

enum class Outcome { Refused, RefusedAfterCompaction, Applied };

// A small budget against rows whose payloads are large, so that bytes rather than rows run out: a
// model of the journal's charge goes beside (a row costs twice its payload, an undo or redo step
// the size of the row it adds, a compaction leaves the size of its own row; Branch and Bookmark
// texts count too) and says when a recording compacts or is refused and which Branches and
// Bookmarks the budget drops. The row limit is at most 200, so every Bookmark is listed at risk
// and the History shows the whole Bookmark list.
class BudgetTimeline {
 public:
  static constexpr std::uint64_t kRows = 200;

  BudgetTimeline(std::uint64_t seed, std::uint64_t budget, bool small_rows = false)
      : d_(half_descriptor()),
        doc_(HostDocument::create(d_, PluginFormat::Vst3, test_presets())),
        dice_(seed),
        budget_(budget),
        small_rows_(small_rows) {
    EngineLimits l;
    l.max_journal_bytes = budget;
    l.max_journal_rows = kRows;
    reg_.half->set_limits(l);
    PluginState start = reg_.half->initial_state();
    start.ext["blob"] = "";
    EXPECT_TRUE(doc_->state_restore(reg_.half->state_save(start)));
    // A host restore leaves the journal one state row.
    jb_ = compaction_size(doc_->doc_state_snapshot());
    texts_ = {text()};
    sizes_ = {0};
    seqs_ = {oldest_seq()};
    oldest_ = seqs_[0];
  }

  void run(std::size_t ops) {
    for (op_ = 0; op_ < ops && !::testing::Test::HasFatalFailure(); ++op_) {
      compacted_now_ = false;
      one_op();
      if (::testing::Test::HasFatalFailure()) return;
      check();
    }
    if (::testing::Test::HasFatalFailure()) return;
    // Undo back to the oldest step still kept gives its text.
    compacted_now_ = false;
    if (at_ > 0) step(true, at_);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(at_, 0u);
    check();
    EXPECT_EQ(text(), texts_.front());
  }

  std::size_t compactions() const { return compactions_; }
  std::size_t row_compactions() const { return row_compactions_; }
  std::size_t refused_whole() const { return refused_whole_; }
  std::size_t refused_after() const { return refused_after_; }
  std::size_t branches_dropped() const { return branches_dropped_; }
  std::size_t bookmarks_dropped() const { return bookmarks_dropped_; }
  std::size_t restores() const { return restores_; }

 private:
  struct Mark {
    std::uint64_t seq;
    std::string text;
  };
  struct Kept {
    std::uint64_t id;
    std::string text;
  };

  std::string text() { return state_text(doc_->doc_state_snapshot()); }

  static std::uint64_t compaction_size(const PluginState& s) {
    return json_text_len(Json::object({{"state", plugin_state_to_json(s)}}));
  }

  std::uint64_t oldest_seq() const {
    const History h = doc_->doc_history();
    return h.compaction ? h.compaction->oldest_seq : 0;
  }

  std::uint64_t stored() const {
    std::uint64_t t = jb_;
    for (const Kept& b : branches_) t += b.text.size();
    for (const Mark& b : bookmarks_) t += b.text.size();
    return t;
  }

  Observed observe() {
    return Observed{text(), doc_->doc_history(), doc_->seq(), doc_->revision(), doc_->journal_rows(), doc_->branch_list(), {},
                    doc_->group_is_open()};
  }

  // ---- the model of the charge

  void enforce(std::uint64_t budget) {
    while (stored() > budget) {
      if (!branches_.empty()) {
        branches_.erase(branches_.begin());
        ++branches_dropped_;
      } else if (!bookmarks_.empty()) {
        bookmarks_.erase(std::min_element(bookmarks_.begin(), bookmarks_.end(),
                                          [](const Mark& a, const Mark& b) { return a.seq < b.seq; }));
        ++bookmarks_dropped_;
      } else {
        break;
      }
    }
  }

  // The undone line is abandoned: its rows' sizes leave the charge and its tip becomes a Branch.
  void branch_save() {
    if (at_ + 1 >= texts_.size()) return;
    for (std::size_t k = at_ + 1; k < sizes_.size(); ++k) jb_ = jb_ > sizes_[k] ? jb_ - sizes_[k] : 0;
    branches_.push_back({++branch_counter_, texts_.back()});
    const auto total = [&] {
      std::uint64_t t = 0;
      for (const Kept& b : branches_) t += b.text.size();
      return t;
    };
    while (branches_.size() > 8 || total() > 8388608u) branches_.erase(branches_.begin());
    texts_.resize(at_ + 1);
    sizes_.resize(at_ + 1);
    seqs_.resize(at_ + 1);
    enforce(budget_);
  }

  void compact(std::uint64_t reserve, const PluginState& state) {
    branch_save();
    texts_ = {texts_[at_]};
    sizes_ = {0};
    seqs_ = {0};  // the compaction row's seq, read after the operation
    at_ = 0;
    jb_ = compaction_size(state);
    enforce(budget_ > reserve ? budget_ - reserve : 0);
    compacted_now_ = true;
  }

  // A reversible row of `size` payload bytes, recorded on `committed` with `rows` in the journal.
  Outcome record(std::uint64_t size, std::size_t rows, const PluginState& committed) {
    const std::uint64_t cost = size * 2;
    if (cost > budget_) return Outcome::Refused;
    if (rows >= kRows || stored() + cost > budget_) {
      if (rows >= kRows) ++row_compactions_;
      if (rows > 0) compact(cost, committed);
      if (stored() + cost > budget_) return Outcome::RefusedAfterCompaction;
    }
    jb_ += cost;
    branch_save();
    return Outcome::Applied;
  }

  void push_step(std::uint64_t size) {
    texts_.push_back(text());
    sizes_.push_back(size);
    seqs_.push_back(doc_->seq());
    ++at_;
    // A recording leaves the stored bytes within the budget.
    ASSERT_LE(stored(), budget_) << "op " << op_;
  }

  std::string over_text(std::string_view type, std::uint64_t size) const {
    return "a " + std::string(type) + " row of " + std::to_string(size) + " bytes costs " + std::to_string(size * 2) +
           " resident bytes, more than the " + std::to_string(budget_) + " the journal can hold";
  }

  // The size of a recording's payload: the newest row's when it was recorded, else the one its
  // refusal names.
  template <class T>
  std::uint64_t size_seen(const HostResult<T>& r, std::string_view type) {
    if (!is_error(r)) {
      const Json rows = doc_->journal_rows_newest(1);
      EXPECT_EQ(rows.at(0).value("type", std::string()), type) << "op " << op_;
      return json_text_len(rows.at(0).at("payload"));
    }
    const std::string& m = std::get<HostError>(r).message;
    const std::string head = "a " + std::string(type) + " row of ";
    EXPECT_EQ(m.substr(0, head.size()), head) << "op " << op_;
    return std::stoull(m.substr(head.size()));
  }

  // One recording, model beside: the outcome, the refusal's text, and a refusal costlier than the
  // whole budget leaves everything as it was.
  template <class F>
  Outcome recording(std::string_view type, std::optional<std::uint64_t> known_size, F&& f) {
    const Observed before = observe();
    const PluginState committed = doc_->doc_state_snapshot();
    const auto r = f();
    const std::uint64_t size = known_size ? *known_size : size_seen(r, type);
    if (known_size && !is_error(r)) {
      EXPECT_EQ(size_seen(r, type), *known_size) << "op " << op_;
    }
    const Outcome want = record(size, before.rows, committed);
    if (want == Outcome::Applied) {
      EXPECT_FALSE(is_error(r)) << type << " of " << size << " at op " << op_ << ": " << std::get<HostError>(r).message;
      if (!is_error(r)) push_step(size);
      return want;
    }
    EXPECT_TRUE(is_error(r)) << type << " of " << size << " recorded at op " << op_;
    if (!is_error(r)) return want;
    const HostError& e = std::get<HostError>(r);
    EXPECT_EQ(e.code, -32021);
    EXPECT_EQ(e.message, over_text(type, size)) << "op " << op_;
    if (want == Outcome::Refused) {
      EXPECT_EQ(observe(), before) << "refused at op " << op_;
      ++refused_whole_;
    } else {
      ++refused_after_;
    }
    return want;
  }

  // Undo or redo `n` steps: each adds a row whose size is charged; a full journal compacts after.
  void step(bool undo, std::size_t n) {
    step_by(undo, n, [&] { return doc_->journal_step(undo, n); });
  }

  template <class F>
  void step_by(bool undo, std::size_t n, F&& f) {
    const std::size_t can = undo ? at_ : texts_.size() - 1 - at_;
    const Observed before = observe();
    const Status s = f();
    if (can == 0) {
      ASSERT_FALSE(s) << "op " << op_;
      ASSERT_EQ(observe(), before) << "a refused step at op " << op_;
      return;
    }
    ASSERT_TRUE(s) << "op " << op_ << ": " << s.error();
    const std::size_t done = std::min(n, can);
    at_ = undo ? at_ - done : at_ + done;
    if (before.rows + done >= kRows) {
      ++row_compactions_;
      compact(0, doc_->doc_state_snapshot());
      return;
    }
    ASSERT_EQ(doc_->journal_rows(), before.rows + done) << "op " << op_;
    for (const Json& row : doc_->journal_rows_newest(done)) jb_ += json_text_len(row.at("payload"));
  }

  // ---- the operations

  void blob_edit() {
    const PluginState s = doc_->doc_state_snapshot();
    // Mostly rows well within the budget, some that need room made, a few costlier than all of it.
    // With small rows the row limit comes first, bar the odd row costlier than the whole budget.
    const std::size_t roll = dice_.pick(20);
    std::uint64_t lo = roll < 11 ? 20 : roll < 16 ? budget_ / 12 : roll < 18 ? budget_ / 4 : budget_ / 2;
    std::uint64_t hi = roll < 11 ? budget_ / 12 : roll < 16 ? budget_ / 4 : roll < 18 ? budget_ * 3 / 5 : budget_;
    if (small_rows_) {
      lo = roll < 19 ? 20 : budget_ / 2;
      hi = roll < 19 ? 120 : budget_;
    }
    std::string t = "v" + std::to_string(op_) + "-";
    t.resize(lo + dice_.pick(hi - lo), static_cast<char>('a' + dice_.pick(26)));
    Json payload{{"text", std::move(t)}, {"prev", s.ext.at("blob")}};
    const std::uint64_t size = json_text_len(payload);
    recording("blob.set", size, [&] { return doc_->command_record("blob.set", payload, true, Source::Ui); });
  }

  void layer_edit() {
    const PluginState s = doc_->doc_state_snapshot();
    Json payload{{"value", {{"layer", static_cast<int>(dice_.pick(9))}}}, {"prev", s.ext.at("sound")}};
    const std::uint64_t size = json_text_len(payload);
    recording("layer.copy", size, [&] { return doc_->command_record("layer.copy", payload, true, Source::Ui); });
  }

  void bookmark_set() {
    if (texts_.size() < 2) return;
    const std::size_t k = 1 + dice_.pick(texts_.size() - 1);
    const std::uint64_t s = seqs_[k];
    const bool known = std::any_of(bookmarks_.begin(), bookmarks_.end(), [&](const Mark& b) { return b.seq == s; });
    const Observed before = observe();
    const auto r = doc_->bookmark_set(s, "b");
    if (!known && bookmarks_.size() >= 16) {
      ASSERT_TRUE(is_error(r));
      EXPECT_EQ(std::get<HostError>(r).message, "16 Bookmarks are set: clear one first");
      ASSERT_EQ(observe(), before);
      return;
    }
    ASSERT_FALSE(is_error(r)) << "op " << op_ << ": " << std::get<HostError>(r).message;
    // Setting one is not checked against the budget: the next recording compacts if need be.
    if (!known) bookmarks_.push_back({s, texts_[k]});
  }

  void bookmark_jump() {
    if (bookmarks_.empty()) return;
    const Mark b = bookmarks_[dice_.pick(bookmarks_.size())];
    std::optional<std::size_t> k;
    for (std::size_t i = 1; i < seqs_.size(); ++i)
      if (seqs_[i] == b.seq) k = i;
    // Along the line it undoes or redoes; off it (its row left the journal) it records its text
    // as one load, which the budget may refuse.
    const std::string kind = !k ? "restore" : *k <= at_ ? "undo" : "redo";
    const std::size_t steps = !k ? 0 : *k <= at_ ? at_ - *k : *k - at_;
    std::optional<JumpResult> jumped;
    const auto jump = [&] {
      const auto r = doc_->bookmark_jump(b.seq);
      if (!is_error(r)) jumped = std::get<JumpResult>(r);
      return r;
    };
    bool restored = true;
    if (!k) {
      restored = recording("preset.load", std::nullopt, jump) == Outcome::Applied;
      ++restores_;
    } else if (steps == 0) {
      const Observed before = observe();
      ASSERT_FALSE(is_error(jump()));
      ASSERT_EQ(observe(), before) << "op " << op_;
    } else {
      step_by(kind == "undo", steps, [&]() -> Status {
        const auto r = jump();
        if (is_error(r)) return fail(std::get<HostError>(r).message);
        return {};
      });
    }
    if (::testing::Test::HasFatalFailure()) return;
    if (!restored) return;
    ASSERT_TRUE(jumped) << "op " << op_;
    EXPECT_EQ(jumped->kind, kind) << "op " << op_;
    EXPECT_EQ(jumped->steps, steps) << "op " << op_;
    // A kept Bookmark gives back its own text.
    ASSERT_EQ(text(), b.text) << "bookmark " << b.seq << " at op " << op_;
  }

  void bookmark_clear() {
    if (bookmarks_.empty()) return;
    const std::size_t i = dice_.pick(bookmarks_.size());
    doc_->bookmark_clear(bookmarks_[i].seq);
    bookmarks_.erase(bookmarks_.begin() + static_cast<long>(i));
  }

  void branch_restore() {
    if (branches_.empty()) {
      const Observed before = observe();
      ASSERT_TRUE(is_error(doc_->branch_restore(branch_counter_ + 5)));
      ASSERT_EQ(observe(), before);
      return;
    }
    const Kept b = branches_[dice_.pick(branches_.size())];
    ++restores_;
    // Restored (even when its own recording's compaction dropped it): its own text, and it is gone.
    if (recording("preset.load", std::nullopt, [&] { return doc_->branch_restore(b.id); }) != Outcome::Applied) return;
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(text(), b.text) << "branch " << b.id << " at op " << op_;
    std::erase_if(branches_, [&](const Kept& x) { return x.id == b.id; });
  }

  void one_op() {
    const std::size_t roll = dice_.pick(100);
    if (roll < 34) blob_edit();
    else if (roll < 44) layer_edit();
    else if (roll < 58) step(true, 1 + dice_.pick(3));
    else if (roll < 66) step(false, 1 + dice_.pick(3));
    else if (roll < 78) bookmark_set();
    else if (roll < 86) bookmark_jump();
    else if (roll < 90) bookmark_clear();
    else branch_restore();
  }

  // A state too large for one message goes in parts; the parts of the current revision are the
  // text's slices, and an older revision is refused as stale.
  void parts_check(const std::string& t) {
    const std::uint64_t inline_max = budget_ / 8, part = 257;
    const auto snap = parts_snapshot(doc_->doc_state_snapshot(), inline_max, part);
    if (t.size() <= inline_max) {
      ASSERT_TRUE(std::holds_alternative<InlineState>(snap)) << "op " << op_;
      EXPECT_EQ(std::get<InlineState>(snap).size, t.size());
      return;
    }
    ASSERT_TRUE(std::holds_alternative<StatePartsInfo>(snap)) << "op " << op_;
    const StatePartsInfo& info = std::get<StatePartsInfo>(snap);
    EXPECT_EQ(info.bytes, t.size());
    EXPECT_EQ(*info.data, t);
    EXPECT_EQ(info.parts, (t.size() + part - 1) / part);
    const std::uint64_t r = doc_->revision();
    const auto bytes = state_bytes_at_revision(*doc_, cache_, r);
    ASSERT_FALSE(is_error(bytes)) << "op " << op_;
    ASSERT_EQ(*std::get<std::shared_ptr<const std::string>>(bytes), t) << "revision " << r << " at op " << op_;
    if (r > 0) {
      const auto stale = state_bytes_at_revision(*doc_, cache_, r - 1);
      ASSERT_TRUE(is_error(stale));
      EXPECT_EQ(std::get<HostError>(stale).message,
                "stale revision: asked for " + std::to_string(r - 1) + ", the engine is at " + std::to_string(r));
    }
    const std::uint64_t last = info.parts - 1;
    const auto p = parts_read(r, t, last, part);
    ASSERT_FALSE(is_error(p));
    EXPECT_EQ(std::get<Json>(p).at("data"), base64_encode(std::string_view(t).substr(last * part)));
    const auto past = parts_read(r, t, info.parts, part);
    ASSERT_TRUE(is_error(past));
    EXPECT_EQ(std::get<HostError>(past).message,
              "part: " + std::to_string(info.parts) + " is past the last of " + std::to_string(info.parts));
  }

  void check() {
    const std::uint64_t oldest = oldest_seq();
    if (compacted_now_) {
      // The compaction row takes the seq of the newest row it replaces: a journal that was one
      // compaction row already keeps its seq.
      ASSERT_GE(oldest, oldest_) << "op " << op_;
      ASSERT_LE(doc_->journal_rows(), 2u) << "no compaction at op " << op_;
      seqs_[0] = oldest;
      ++compactions_;
      EXPECT_TRUE(doc_->doc_history().compaction->compacted);
    } else {
      ASSERT_EQ(oldest, oldest_) << "a compaction the budget did not call for at op " << op_;
    }
    oldest_ = oldest;
    const std::string t = text();
    ASSERT_EQ(t, texts_[at_]) << "op " << op_;
    const History h = doc_->doc_history();
    ASSERT_EQ(h.undo, at_) << "op " << op_;
    ASSERT_EQ(h.redo, texts_.size() - 1 - at_) << "op " << op_;
    const auto listed = doc_->branch_list();
    ASSERT_EQ(listed.size(), branches_.size()) << "op " << op_;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      ASSERT_EQ(listed[i].id, branches_[i].id) << "op " << op_;
      ASSERT_EQ(listed[i].bytes, branches_[i].text.size()) << "op " << op_;
    }
    std::vector<std::uint64_t> marks;
    for (const Mark& b : bookmarks_) marks.push_back(b.seq);
    ASSERT_EQ(h.compaction->pinned_at_risk, marks) << "bookmarks at op " << op_;
    parts_check(t);
  }

  HalfRegistration reg_;
  std::shared_ptr<const PluginDescriptor> d_;
  std::shared_ptr<HostDocument> doc_;
  Dice dice_;
  std::uint64_t budget_;
  bool small_rows_;
  std::uint64_t jb_ = 0;  // the journal's own charge
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> sizes_;  // each step's payload size (the start: 0)
  std::vector<std::uint64_t> seqs_;
  std::size_t at_ = 0;
  std::vector<Mark> bookmarks_;  // in the order set
  std::vector<Kept> branches_;   // oldest first
  std::uint64_t branch_counter_ = 0;
  std::uint64_t oldest_ = 0;
  bool compacted_now_ = false;
  StateBytesCache cache_;
  std::size_t op_ = 0, compactions_ = 0, row_compactions_ = 0, refused_whole_ = 0, refused_after_ = 0, branches_dropped_ = 0,
              bookmarks_dropped_ = 0, restores_ = 0;
};

}  // namespace halfrandom

TEST(StateHalfRandom, InterleavedHalfOperationsFollowTheTimelineAndUndoBackToTheStart) {
  std::size_t steps = 0, refusals = 0, bookmark_restores = 0, branch_restores = 0, overflows = 0;
  for (const std::uint64_t seed : vesk::test::probe_seeds({21u, 22u, 23u, 0xba1fu})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    halfrandom::HalfTimeline timeline(seed);
    timeline.run(400);
    steps += timeline.steps_seen();
    refusals += timeline.refusals();
    bookmark_restores += timeline.restores_along_bookmarks();
    branch_restores += timeline.branch_restores();
    overflows += timeline.overflows();
  }
  // The sequences reach what they are meant to.
  EXPECT_GT(steps, 200u);
  EXPECT_GT(refusals, 60u);
  EXPECT_GT(branch_restores, 3u);
  EXPECT_GT(bookmark_restores, 0u);
  EXPECT_GT(overflows, 1u);
}

// With a small row limit the journal is compacted again and again (before recordings, refused
// ones too, and after undo and redo): the state stays, only what came after can be undone, older
// bookmarks come back as loads, and the undone line becomes a branch.
TEST(StateHalfRandom, CompactionsAtASmallRowLimitKeepTheStateAndTheTimelineAfterThem) {
  std::size_t compactions = 0, bookmark_restores = 0;
  for (const std::uint64_t seed : vesk::test::probe_seeds({41u, 42u, 43u})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    halfrandom::HalfTimeline timeline(seed, 12);
    timeline.run(400);
    compactions += timeline.compactions();
    bookmark_restores += timeline.restores_along_bookmarks();
  }
  EXPECT_GT(compactions, 10u);
  EXPECT_GT(bookmark_restores, 1u);
}

// Under a small byte budget, rows of large payloads run it out long before the row limit: each
// recording compacts, is refused or goes in exactly as the charge says (a row costlier than the
// whole budget changes nothing), Branches go before Bookmarks and Bookmarks lowest row first, the
// kept ones give back their own text, and undo reaches the oldest kept step.
TEST(StateHalfRandom, ASmallByteBudgetCompactsRefusesAndDropsAsTheChargeSays) {
  std::size_t compactions = 0, whole = 0, after = 0, branches = 0, bookmarks = 0, restores = 0;
  for (const std::uint64_t budget : {6000u, 20000u}) {
    for (const std::uint64_t seed : vesk::test::probe_seeds({51u, 52u, 53u})) {
      SCOPED_TRACE("budget " + std::to_string(budget) + " seed " + std::to_string(seed));
      halfrandom::BudgetTimeline timeline(seed, budget);
      timeline.run(300);
      compactions += timeline.compactions();
      whole += timeline.refused_whole();
      after += timeline.refused_after();
      branches += timeline.branches_dropped();
      bookmarks += timeline.bookmarks_dropped();
      restores += timeline.restores();
    }
  }
  EXPECT_GT(compactions, 30u);
  EXPECT_GT(whole, 10u);
  EXPECT_GT(branches, 5u);
  EXPECT_GT(after, 0u);
  EXPECT_GT(bookmarks, 5u);
  EXPECT_GT(restores, 10u);
}

// With small rows under a roomy budget the row limit compacts first, also right after undo and
// redo; the charge still decides the odd row costlier than the whole budget and the drops.
TEST(StateHalfRandom, SmallRowsUnderARoomyBudgetCompactAtTheRowLimitAndKeepTheCharge) {
  std::size_t rows = 0, whole = 0;
  for (const std::uint64_t seed : vesk::test::probe_seeds({61u, 62u})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    halfrandom::BudgetTimeline timeline(seed, 100000, true);
    timeline.run(400);
    rows += timeline.row_compactions();
    whole += timeline.refused_whole();
  }
  EXPECT_GT(rows, 3u);
  EXPECT_GT(whole, 3u);
}

TEST(StateHalfRandom, MidiLearnAndTheEditorSessionFollowAPlainMapAcrossSavesAndRestores) {
  std::size_t learned = 0;
  for (const std::uint64_t seed : vesk::test::probe_seeds({31u, 32u, 33u})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    halfrandom::LearnProbe probe(seed);
    probe.run(300);
    learned += probe.learned();
  }
  EXPECT_GT(learned, 20u);
}

// A patch made again inside a group is refused as it is outside one: kept as an op that changed
// nothing, its revert would take away the cable that was there before the group, so the group's
// undo would not give back the state it began from.
TEST(StateHalfRandom, AGroupRefusesAPatchAlreadyMadeSoItsUndoKeepsTheCable) {
  HalfRegistration reg;
  const auto doc = HostDocument::create(half_descriptor(), PluginFormat::Vst3, test_presets());
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:note", 3, Source::Ui));
  const std::string before = state_text(doc->doc_state_snapshot());
  ASSERT_TRUE(std::get<bool>(doc->group_begin("g")));
  ASSERT_TRUE(doc->param_set("mix", 0.9, Source::Ui));
  const auto again = doc->cable_connect("vesk58:out", "vesk58:note", 5, Source::Ui);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "-32602 InvalidParams: vesk58:out -> vesk58:note is already patched");
  ASSERT_FALSE(halfrandom::is_error(doc->group_end()));
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(state_text(doc->doc_state_snapshot()), before);
  ASSERT_TRUE(doc->doc_redo());
  EXPECT_EQ(doc->doc_state_snapshot().cables.size(), 1u);
  EXPECT_EQ(doc->doc_state_snapshot().params.at("mix"), 0.9);
}

// A whole-state load recorded while a group is open can make one of the group's cable ops change
// nothing on the state the group is replayed on (the load patched the cable the group connects, or
// took away the one it disconnects). Kept in the group's row, such an op's revert would take away
// (or put back) a cable the load left, so undoing the group would not give the load's state back.
TEST(StateHalfRandom, AGroupEndedOnALoadThatMadeItsCableOpsMootUndoesToTheLoadsState) {
  const auto load = [](HostDocument& doc, const Json& cables) {
    Json params = Json::object();
    for (const auto& [k, v] : doc.doc_state_snapshot().params) params[k] = v;
    return doc.command_record("preset.load", Json{{"name", "P"}, {"params", params}, {"cables", cables}, {"prev", Json::object()}},
                              true, Source::Preset);
  };
  const Json gate = Json::array({Json{{"from", "vesk58:out"}, {"to", "vesk58:gate"}, {"c", 2u}}});
  for (const bool connect : {true, false}) {
    SCOPED_TRACE(connect ? "connect" : "disconnect");
    HalfRegistration reg;
    const auto doc = HostDocument::create(half_descriptor(), PluginFormat::Vst3, test_presets());
    if (!connect) {
      ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:gate", 1, Source::Ui));
    }
    ASSERT_TRUE(std::get<bool>(doc->group_begin("g")));
    ASSERT_TRUE(doc->param_set("mix", 0.9, Source::Ui));
    if (connect) {
      ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:gate", 1, Source::Ui));
    } else {
      ASSERT_TRUE(doc->cable_disconnect("vesk58:out", "vesk58:gate", Source::Ui));
    }
    ASSERT_FALSE(halfrandom::is_error(load(*doc, connect ? gate : Json::array())));
    ASSERT_FALSE(halfrandom::is_error(doc->group_end()));
    ASSERT_TRUE(doc->doc_undo());
    // Back to the load's state: its cables, and the mix it kept from before the group.
    PluginState s = doc->doc_state_snapshot();
    const std::vector<Cable> loaded_cables = connect ? std::vector<Cable>{{"vesk58:out", "vesk58:gate", 2}} : std::vector<Cable>{};
    EXPECT_EQ(s.cables, loaded_cables);
    EXPECT_EQ(s.params.at("mix"), 0.5);
    ASSERT_TRUE(doc->doc_redo());
    s = doc->doc_state_snapshot();
    EXPECT_EQ(s.params.at("mix"), 0.9);
    EXPECT_EQ(s.cables.size(), connect ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vesk::host::testing
