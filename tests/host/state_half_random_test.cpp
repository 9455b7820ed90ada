// Seeded random interleavings of what an editor and a host do to a document with an engine state
// half: parameter and cable edits, the half's own commands, command groups (ended, empty, abandoned),
// undo and redo one step and several, bookmarks set, jumped to and cleared, branches restored,
// browse runs stepped, kept, cancelled and settled by a later edit, plain Sound loads, refused
// operations of every kind, and saves with restores. A plain timeline of state texts goes beside:
// after every operation the document's text, undo status, bookmarks' and branches' states and the
// audio side's values and patch matrix are compared with it. A second sequence drives MIDI learn and
// the editor session of a document without a half, with saves and restores, against a plain map.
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

#include "host/document/host_document.h"
#include "host/document/midi_learn.h"
#include "host/document/patch_matrix.h"
#include "host/document/plugin_state.h"
#include "host/document/session_store.h"
#include "test_half.h"

namespace vesk::host::testing {
namespace {
namespace halfrandom {

using Json = nlohmann::json;
using protocol::HostError;

std::string text_of(const PluginState& s) {
  std::string out;
  plugin_state_write(s, out);
  return out;
}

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
  std::string text() { return text_of(doc_->doc_state_snapshot()); }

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
    }
    check();
  }

  void check() {
    const PluginState s = doc_->doc_state_snapshot();
    // (A browse run shows its Sound, which no step holds yet.)
    if (!doc_->browse_history()) {
      ASSERT_EQ(text_of(s), texts_[at_]) << "op " << op_ << " after" << trail_;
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
    const std::string text = text_of(doc_->doc_state_snapshot());
    ASSERT_TRUE(doc_->state_restore(saved)) << "op " << op_;
    EXPECT_EQ(doc_->state_save(), saved) << "op " << op_;
    EXPECT_EQ(text_of(doc_->doc_state_snapshot()), text) << "op " << op_;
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

}  // namespace halfrandom

TEST(StateHalfRandom, InterleavedHalfOperationsFollowTheTimelineAndUndoBackToTheStart) {
  std::size_t steps = 0, refusals = 0, bookmark_restores = 0, branch_restores = 0, overflows = 0;
  for (const std::uint64_t seed : {21u, 22u, 23u, 0xba1fu}) {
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
  for (const std::uint64_t seed : {41u, 42u, 43u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    halfrandom::HalfTimeline timeline(seed, 12);
    timeline.run(400);
    compactions += timeline.compactions();
    bookmark_restores += timeline.restores_along_bookmarks();
  }
  EXPECT_GT(compactions, 10u);
  EXPECT_GT(bookmark_restores, 1u);
}

TEST(StateHalfRandom, MidiLearnAndTheEditorSessionFollowAPlainMapAcrossSavesAndRestores) {
  std::size_t learned = 0;
  for (const std::uint64_t seed : {31u, 32u, 33u}) {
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
  const std::string before = halfrandom::text_of(doc->doc_state_snapshot());
  ASSERT_TRUE(std::get<bool>(doc->group_begin("g")));
  ASSERT_TRUE(doc->param_set("mix", 0.9, Source::Ui));
  const auto again = doc->cable_connect("vesk58:out", "vesk58:note", 5, Source::Ui);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "-32602 InvalidParams: vesk58:out -> vesk58:note is already patched");
  ASSERT_FALSE(halfrandom::is_error(doc->group_end()));
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(halfrandom::text_of(doc->doc_state_snapshot()), before);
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
