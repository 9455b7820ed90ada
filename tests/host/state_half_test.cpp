// The instance document with an engine state half registered: commits through the half, groups,
// bookmarks and branches, browse runs, the journal's budget and the state in parts.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hashes.h"
#include "host/document/host_document.h"
#include "host/document/host_reducers.h"
#include "host/document/plugin_state.h"
#include "host/document/state_parts.h"
#include "test_half.h"

namespace vesk::host::testing {
namespace {

using Json = nlohmann::json;
using protocol::HostError;

// Unwraps a successful result. On an error it adds a non-fatal failure carrying the error's kind
// and message and returns a default T, so the calling test runs on and T must be
// default-constructible.
template <class T>
T ok(HostResult<T> r) {
  if (auto* e = std::get_if<HostError>(&r)) {
    ADD_FAILURE() << e->kind << ": " << e->message;
    return T{};
  }
  return std::get<T>(std::move(r));
}

// The mirror of ok() for calls that must fail. The default argument is evaluated where err() is
// called, so a failure names the test's own line rather than this helper. The empty HostError
// returned then also fails the expect_error around it.
template <class T>
HostError err(HostResult<T> r, int line = __builtin_LINE()) {
  if (auto* e = std::get_if<HostError>(&r)) return *e;
  ADD_FAILURE() << "expected an error at line " << line;
  return {};
}

// The three fields are compared with non-fatal checks, so one mismatch does not hide the others.
void expect_error(const HostError& e, std::string_view kind, std::int32_t code, std::string_view message) {
  EXPECT_EQ(e.kind, kind);
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.message, message);
}

// Registers the half, builds a document on it and collects each change record the document sends.
// Most checks read the document through snapshots, so while a group is open they see the group's
// shadow rather than the committed state.
class HalfDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    doc = HostDocument::create(half_descriptor(), PluginFormat::Vst3, test_presets());
    // Records pile up from here on, so a test that counts them clears the vector just before the
    // step it looks at.
    doc->listen([this](const ChangeRecord& r) { records.push_back(r); });
  }
  // A key missing from the snapshot makes at() throw, which fails the test instead of reading as
  // zero.
  double param(const std::string& key) { return doc->doc_state_snapshot().params.at(key); }
  // ASSERT_TRUE returns from set() only: the failure is recorded, but the test that called it goes
  // on.
  void set(const std::string& key, double v) { ASSERT_TRUE(doc->param_set(key, v, Source::Ui)) << key; }
  // The journal as the half describes it, newest first.
  Json journal() { return doc->journal_list(200); }

  // Must stay declared before doc. Members are built in order and destroyed in reverse, so the
  // registration exists before SetUp creates the document and is still there when the document is
  // released.
  HalfRegistration reg;
  std::shared_ptr<HostDocument> doc;
  std::vector<ChangeRecord> records;
};

TEST(StateHalfRegistry, OnlyTheRegisteredIdGetsAHalf) {
  EXPECT_EQ(name_table_find("tonmarra-vesk58"), nullptr);
  const auto plain = HostDocument::create(test_descriptor(), PluginFormat::Vst3, {});
  EXPECT_FALSE(plain->state_half_present());
  EXPECT_EQ(plain->engine(), nullptr);
  // Without a half, the methods that return a result answer as unknown methods, while abandoning a
  // group returns false and releasing a hold does nothing.
  expect_error(err(plain->group_begin("x")), "UnknownMethod", -32601, "unknown method group-begin");
  expect_error(err(plain->bookmark_set(0, std::nullopt)), "UnknownMethod", -32601, "unknown method bookmark-set");
  expect_error(err(plain->browse_preset_load({})), "UnknownMethod", -32601, "unknown method preset-load");
  EXPECT_FALSE(plain->group_abandon());
  plain->hold_release("group");
  plain->hold_release("audition");
  EXPECT_EQ(plain->journal_rows(), 0u);
  {
    // The inner scope limits the registration's life: it ends at the closing brace, after doc, and
    // the lookup that follows must find nothing again.
    HalfRegistration reg;
    const auto doc = HostDocument::create(half_descriptor(), PluginFormat::Au, {});
    EXPECT_TRUE(doc->state_half_present());
    EXPECT_EQ(doc->doc_state_snapshot().ext.at("sound"), Json({{"layer", 0}}));  // the half's first state
  }
  EXPECT_EQ(name_table_find(kHalfId), nullptr);
}

TEST_F(HalfDoc, TapersShapeValuesAndChangeNotesCarryTheFlag) {
  // Decibel: at or below -144 is silence even below min; above it the range clamps. Log-with-off: 0.
  // (Values at one position are one value: each case starts from a value elsewhere.)
  const struct {
    std::string key;
    double from, in, stored;
  } cases[] = {{"gain", 0, -200, -144}, {"gain", 0, -100, -60}, {"gain", 0, 50, 6}, {"cutoff", 1000, -3, 0},
               {"cutoff", 1000, 0.5, 20}};
  for (const auto& c : cases) {
    set(c.key, c.from);
    set(c.key, c.in);
    EXPECT_EQ(param(c.key), c.stored) << c.key << " " << c.in;
  }
  EXPECT_EQ(doc->param_text_to_value(0, "half"), 0.5);
  EXPECT_EQ(doc->param_value_to_text(1, -6), "#1=-6");
  EXPECT_EQ(doc->param_from_normalized(0, 0.0), 0.0);
  EXPECT_EQ(doc->param_from_normalized(1, 0.0), -60.0);  // min is above -144: the floor is min
  const auto& notes = half_instance(*doc).notes;
  // Fatal on purpose, since the checks after it index the first and last notes.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], (EngineChangeNote{"gain", 1}));
  EXPECT_EQ(notes.back(), (EngineChangeNote{"cutoff", 0}));
}

// An editor's document apply tells the host each value it set at the position the half's taper
// gives it, as every other edit does, not at its linear place on the range.
TEST_F(HalfDoc, ADocumentApplyTellsTheHostTaperedPositions) {
  std::vector<HostEditEvent> edits;
  // The pump gathers what the host would be told; the checks on it cover both the number of edits
  // and their order.
  doc->pump_attach([&](const HostEditEvent& e) { edits.push_back(e); });
  ASSERT_TRUE(doc->doc_apply({{"gain", -6.0}, {"cutoff", 500.0}}, nullptr, "", Source::Ui));
  ASSERT_EQ(edits.size(), 2u);
  for (const HostEditEvent& e : edits) {
    EXPECT_EQ(e.kind, HostEditEvent::Perform);
    // Id 1 is gain and the other edit is cutoff; the size check above makes two cases enough.
    const double value = e.id == 1 ? -6.0 : 500.0;
    EXPECT_EQ(e.value, doc->param_normalized(e.id, value)) << e.id;
    // The allowed error grows with the square of the value, which also keeps it positive for -6:
    // about 3.6e-8 for gain and 2.5e-4 for cutoff.
    EXPECT_NEAR(doc->param_from_normalized(e.id, e.value), value, 1e-9 * value * value) << e.id;
  }
  // Keys in order: cutoff (id 0), then gain (id 1), whose linear place would be 54 / 66.
  ASSERT_EQ(edits[1].id, 1u);
  // The linear place would be 54 / 66, about 0.818. Getting that number would mean the taper had
  // been passed over.
  EXPECT_NE(edits[1].value, (-6.0 - -60.0) / (6.0 - -60.0));
}

TEST_F(HalfDoc, AGroupOfEditsIsOneRowThatUndoesAsOne) {
  // The 100-character label is accepted, not refused; the recorded row below shows it cut to 64.
  EXPECT_TRUE(ok(doc->group_begin(std::string(100, 'L'))));
  // A second begin is answered with false rather than an error, and it does not rename the open
  // group: the row still carries the first label.
  EXPECT_FALSE(ok(doc->group_begin("second")));
  set("cutoff", 700);
  set("mix", 0.7);
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:gate", 1, Source::Ui));
  // The shadow is what everyone sees: the published value already, the journal nothing yet.
  EXPECT_EQ(doc->values().rt_param_value_at(4), 0.7);
  EXPECT_EQ(doc->journal_rows(), 0u);
  // Ending the group records its row, and the returned seq is the one the document now stands at.
  const SeqRevision end = ok(doc->group_end());
  EXPECT_EQ(end.seq, doc->seq());
  const Json rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["type"], "group");
  EXPECT_EQ(rows[0]["payload"]["label"], std::string(64, 'L'));
  EXPECT_EQ(rows[0]["payload"]["ops"].size(), 3u);
  EXPECT_EQ(doc->values().rt_param_value_at(4), 0.7);
  // One undo takes back all three ops, two values and a cable, because they share a single row.
  ASSERT_TRUE(doc->doc_undo());
  const PluginState s = doc->doc_state_snapshot();
  EXPECT_EQ(s.params.at("cutoff"), 1000);
  EXPECT_EQ(s.params.at("mix"), 0.5);
  EXPECT_TRUE(s.cables.empty());
  expect_error(err(doc->group_end()), "InvalidParams", -32602, "no group is open");
}

TEST_F(HalfDoc, GroupLimitsOverflowWithNothingKeptButExemptTypesPass) {
  ASSERT_TRUE(ok(doc->group_begin(std::nullopt)));
  // The values run from 100 to 163 on one key. They are not merged into one op: together they use
  // up the whole count of 64.
  for (int i = 0; i < 64; ++i) set("cutoff", 100 + i);
  // The 65th op: a count-exempt type still fits, an ordinary one overflows the group.
  auto* inst = &half_instance(*doc);
  // Goes through the half's own call instead of a document method, yet still lands in the open
  // group.
  auto copied = inst->call(doc, "layer-copy", Json{{"layer", 5}});
  ASSERT_TRUE(std::holds_alternative<Json>(copied)) << std::get<HostError>(copied).message;
  const auto over = doc->param_set("mix", 0.9, Source::Ui);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "-32021 OverLimit: a group holds at most 64 commands: nothing was kept");
  // Everything was thrown away: the document shows the committed state again.
  EXPECT_EQ(param("cutoff"), 1000);
  // The layer copy that was let in as the 65th op is discarded with the rest, so the layer is 0
  // and not 5.
  EXPECT_EQ(doc->doc_state_snapshot().ext.at("sound"), Json({{"layer", 0}}));
  // An overflowed group stays open in its failed state. Later edits get the same error instead of
  // being committed on their own, and group_end reports it once more while closing the group.
  EXPECT_EQ(doc->param_set("gain", -3, Source::Ui).error(),
            "-32021 OverLimit: a group holds at most 64 commands: nothing was kept");
  expect_error(err(doc->group_end()), "OverLimit", -32021, "a group holds at most 64 commands: nothing was kept");
  EXPECT_EQ(doc->journal_rows(), 0u);

  // This begin returns true only because the group_end above closed the overflowed group, although
  // it returned an error.
  ASSERT_TRUE(ok(doc->group_begin(std::nullopt)));
  // One command is enough to pass the byte limit: 1,100,000 bytes against 1,048,576, far below 64
  // commands.
  const auto big = inst->call(doc, "blob-fill", Json{{"bytes", 1100000}});
  ASSERT_TRUE(std::holds_alternative<HostError>(big));
  expect_error(std::get<HostError>(big), "OverLimit", -32021,
               "a group holds at most 1048576 bytes of commands: nothing was kept");
  // An empty group ends without a row; the commit reports the source undo.
  (void)doc->group_abandon();
  // The overflowed group had to be abandoned first; with it still open this begin would answer
  // false.
  ASSERT_TRUE(ok(doc->group_begin(std::nullopt)));
  records.clear();
  // Even with no ops the end is committed and heard by listeners, so one record arrives although
  // no row is written.
  const SeqRevision empty = ok(doc->group_end());
  EXPECT_EQ(empty.revision, doc->revision());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, Source::Undo);
  EXPECT_EQ(doc->journal_rows(), 0u);
}

TEST_F(HalfDoc, GroupRefusalsAndWholeStateCommandsWhileOpen) {
  ASSERT_TRUE(ok(doc->group_begin("g")));
  // A refused op leaves the group open and unchanged.
  EXPECT_EQ(doc->param_set("nope", 1, Source::Ui).error(), "unknown param nope");
  set("cutoff", 700);
  // Undo, a Bookmark jump and both ways of loading a Sound are each refused while the group is
  // open, as they would replace the state its ops are built on.
  EXPECT_EQ(doc->doc_undo().error(), "a group is open");
  expect_error(err(doc->bookmark_jump(0)), "InvalidParams", -32602, "a group is open");
  expect_error(err(doc->browse_preset_load({BrowseRequest::From::Name, "Bell", true})), "InvalidParams", -32602,
               "a group is open: close it before loading a Sound");
  // A preset load is recorded at once; the group's ops are replayed on it when the group ends.
  EXPECT_EQ(doc->preset_load("Dark").error(), "-32602 InvalidParams: a group is open: close it before loading a Sound");
  // The row is put together by hand from the resolved Sound, because preset_load itself is refused
  // here.
  const PluginState dark = *reg.half->preset_resolve("Dark");
  Json params = Json::object();
  for (const auto& [k, v] : dark.params) params[k] = v;
  // Unlike an ordinary edit, this command does not join the open group: it gets its own row, and
  // the group's row is added later.
  ok(doc->command_record("preset.load",
                         Json{{"name", "Dark"}, {"params", params}, {"prev", plugin_state_to_json(doc->doc_state_snapshot())}},
                         true, Source::Preset));
  EXPECT_EQ(param("cutoff"), 700);  // the shadow still shows
  ok(doc->group_end());
  EXPECT_EQ(param("cutoff"), 700);
  // Gain shows the loaded Sound underneath, while cutoff at 700 is the group's op replayed over
  // it.
  EXPECT_EQ(param("gain"), -12);
  EXPECT_EQ(doc->journal_rows(), 2u);
}

TEST_F(HalfDoc, AGroupRefusesACableBetweenUnknownJacksAsTheJournalDoes) {
  // The same cable is first refused with no group open, which sets the behaviour the group has to
  // match.
  EXPECT_FALSE(doc->cable_connect("vesk58:out", "vesk58:nope", 0, Source::Ui));
  ASSERT_TRUE(ok(doc->group_begin("g")));
  // Kept as text so that the whole shadow, not just its cables, can be compared after the refusal.
  const std::string shadow = state_text(doc->doc_state_snapshot());
  const auto refused = doc->cable_connect("vesk58:out", "vesk58:nope", 0, Source::Ui);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "-32602 InvalidParams: no such jacks: vesk58:out -> vesk58:nope");
  EXPECT_EQ(state_text(doc->doc_state_snapshot()), shadow);
  set("cutoff", 700);
  ok(doc->group_end());
  EXPECT_TRUE(doc->doc_state_snapshot().cables.empty());
  // What is saved loads back as the same document.
  const std::string before = state_text(doc->doc_state_snapshot());
  // Saving and restoring runs the state through the restore checks, so a bad cable that had
  // slipped in would show as a difference.
  ASSERT_TRUE(doc->state_restore(doc->state_save()));
  EXPECT_EQ(state_text(doc->doc_state_snapshot()), before);
}

TEST_F(HalfDoc, AbandoningAGroupRestoresTheLiveValuesAndTheCommittedState) {
  // Writes mix by its id, 4. The stored value reaches the document's state when the changes are
  // drained.
  doc->param_value_store(4, 0.25);
  doc->host_changes_drain();
  ASSERT_TRUE(ok(doc->group_begin(std::nullopt)));
  set("cutoff", 700);
  doc->param_value_store(1, -20);  // automation during the group
  doc->host_changes_drain();
  records.clear();
  doc->hold_release("group");  // the page that held the group went away
  EXPECT_FALSE(doc->group_is_open());
  // Dropping the group is one commit with source undo, not one for each op thrown away.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, Source::Undo);
  EXPECT_EQ(param("cutoff"), 1000);
  // Mix at 0.25 and gain at -20 came in through the realtime path before and during the group, so
  // they outlive it. Only cutoff, set by a group op, goes back to 1000.
  EXPECT_EQ(param("mix"), 0.25);
  EXPECT_EQ(param("gain"), -20);
  EXPECT_EQ(doc->journal_rows(), 0u);
  EXPECT_EQ(doc->host_events_take(), (std::vector<HostEvent>{{0, 0, 0}}));
  EXPECT_EQ(half_instance(*doc).released, std::vector<std::string>{"group"});
}

TEST_F(HalfDoc, RealtimeChangesBecomeLiveValuesUnlessAGestureOwnsTheKey) {
  ASSERT_TRUE(doc->param_begin("mix"));
  // Dropped, not delayed: mix still reads 0.5 after the drain, while cutoff, which no gesture
  // holds, takes its new value.
  doc->param_value_store(4, 0.9);  // the gesture owns mix: dropped
  doc->param_value_store(0, 440);
  doc->host_changes_drain();
  EXPECT_EQ(param("mix"), 0.5);
  EXPECT_EQ(param("cutoff"), 440);
  // Live values change the state without a row, so undo has nothing to take back for them.
  EXPECT_EQ(doc->journal_rows(), 0u);
  const auto rev = doc->revision();
  doc->param_value_store(0, 440);  // the same value: nothing to take
  doc->host_changes_drain();
  EXPECT_EQ(doc->revision(), rev);
}

TEST_F(HalfDoc, NormalisingKeepsOwnedExtTaperFloorsAndAShortName) {
  // The hook moves every parameter to 555, which makes visible what the restore puts back or
  // corrects after the half's own fitting.
  reg.half->normalize_hook = [](PluginState& s) {
    for (auto& [k, v] : s.params) v = 555;  // the half's own fitting moves everything
  };
  PluginState restored = TestHalf::sound_state({{"cutoff", 0}, {"gain", -200}}, 3);
  restored.ext["foreign"] = 1;
  restored.preset = std::string(300, 'p');
  ASSERT_TRUE(doc->state_restore(reg.half->state_save(restored)));
  const PluginState s = doc->doc_state_snapshot();
  EXPECT_EQ(s.preset.size(), 256u);
  EXPECT_FALSE(s.ext.contains("foreign"));
  EXPECT_EQ(s.ext.at("sound"), Json({{"layer", 3}}));
  // Cutoff 0 and gain -144 are the silent values of their tapers, below the normal ranges. They
  // win over the hook's 555, whereas mix has no such floor and ends clamped to 1.
  EXPECT_EQ(s.params.at("cutoff"), 0);
  EXPECT_EQ(s.params.at("gain"), -144);
  EXPECT_EQ(s.params.at("mix"), 1);  // the half's fitting, made legal again by the restore
  // One byte over the limit. The error is about size, not content, though the text is only spaces.
  EXPECT_EQ(doc->state_restore(std::string(1048577, ' ')).error(),
            "saved state is 1048577 bytes, more than the 1048576 byte limit");
  EXPECT_EQ(doc->state_restore("{}").error(), "not a half state");
}

TEST_F(HalfDoc, BookmarksRebuildTheStateAtTheirRowAndJumpAlongTheJournal) {
  set("cutoff", 100);
  const std::uint64_t first = doc->seq();
  set("cutoff", 200);
  set("cutoff", 300);
  const std::uint64_t last = doc->seq();
  ok(doc->bookmark_set(first, "a"));
  ok(doc->bookmark_set(first, "b"));
  ok(doc->bookmark_set(last, std::nullopt));
  // The journal still holds the row, so the jump is made of undos: from the third cutoff row back
  // to the first is two steps.
  const JumpResult back = ok(doc->bookmark_jump(first));
  EXPECT_EQ(back.kind, "undo");
  EXPECT_EQ(back.steps, 2u);
  EXPECT_EQ(param("cutoff"), 100);
  const JumpResult fwd = ok(doc->bookmark_jump(last));
  EXPECT_EQ(fwd.kind, "redo");
  EXPECT_EQ(fwd.steps, 2u);
  EXPECT_EQ(param("cutoff"), 300);
  const auto rev = doc->revision();
  // Jumping to where the document already stands succeeds as an undo of zero steps and must not
  // raise the revision.
  const JumpResult here = ok(doc->bookmark_jump(last));
  EXPECT_EQ(here.kind, "undo");
  EXPECT_EQ(here.steps, 0u);
  EXPECT_EQ(doc->revision(), rev);

  // Jumping and setting fail differently on the same seq: one misses a Bookmark, the other a row.
  expect_error(err(doc->bookmark_jump(77)), "NotFound", -32023, "no Bookmark at 77");
  expect_error(err(doc->bookmark_set(77, std::nullopt)), "InvalidParams", -32602, "row 77 is not in the History");
  for (std::uint64_t i = 0; i < 14; ++i) ok(doc->bookmark_set(last, "again"));  // a known seq is relabelled
  set("gain", -3);
  set("gain", -4);
  // Two rows are marked already, so these fourteen bring the total to the limit of 16.
  for (int i = 0; i < 14; ++i) {
    set("mode", i % 7 + 1);
    ok(doc->bookmark_set(doc->seq(), std::nullopt));
  }
  expect_error(err(doc->bookmark_set(doc->seq() - 16, std::nullopt)), "OverLimit", -32021,
               "16 Bookmarks are set: clear one first");
  doc->bookmark_clear(first);
  ok(doc->bookmark_set(doc->seq() - 15, std::nullopt));  // the first gain change
}

TEST_F(HalfDoc, ABookmarkWhoseRowLeftTheJournalIsRestoredAsOneLoad) {
  set("cutoff", 100);
  ok(doc->bookmark_set(doc->seq(), "early"));
  EngineLimits l;
  l.max_journal_rows = 4;
  // The limits are lowered after the document exists, and the sets that follow are already held to
  // them.
  reg.half->set_limits(l);
  for (int i = 0; i < 4; ++i) set("mix", 0.1 * (i + 1));  // compacts the journal
  const History h = doc->doc_history();
  ASSERT_TRUE(h.compaction);
  EXPECT_TRUE(h.compaction->compacted);
  // The compaction reports seq 0 because a Bookmark sits on it and its row is no longer there to
  // undo to.
  EXPECT_EQ(h.compaction->pinned_at_risk, std::vector<std::uint64_t>{0});
  // With the row gone there is nothing to step through, so the state at the Bookmark is loaded as
  // a new row. Mix returns to 0.5, its value before the four later edits.
  const JumpResult j = ok(doc->bookmark_jump(0));
  EXPECT_EQ(j.kind, "restore");
  EXPECT_EQ(param("cutoff"), 100);
  EXPECT_EQ(param("mix"), 0.5);
  const Json row = journal()[0];
  EXPECT_EQ(row["type"], "preset.load");
  EXPECT_EQ(row["payload"]["bookmark"], "early");
  EXPECT_EQ(row["payload"]["bookmark_seq"], 0);
  ASSERT_TRUE(doc->doc_undo());  // the restore itself can be undone
  EXPECT_EQ(param("cutoff"), 100);
  EXPECT_EQ(param("mix"), 0.4);
}

TEST_F(HalfDoc, UndoneRowsAbandonedByANewCommandBecomeABranch) {
  for (double v : {100.0, 200.0, 300.0}) set("cutoff", v);
  // Undoing alone makes no branch, as the rows could still be redone. The gain edit that follows
  // is what cuts them off.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc->doc_undo());
  set("gain", -6);
  const auto branches = doc->branch_list();
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(branches[0].id, 1u);
  EXPECT_EQ(branches[0].rows, 3u);
  EXPECT_EQ(branches[0].label, "3 rows undone at Set cutoff");
  const SeqRevision r = ok(doc->branch_restore(1));
  EXPECT_EQ(r.seq, doc->seq());
  EXPECT_EQ(param("cutoff"), 300);
  EXPECT_EQ(param("gain"), 0);  // the branch's tip, before the gain change
  // Restoring uses the branch up: it leaves the list, and asking for id 1 again is NotFound.
  EXPECT_TRUE(doc->branch_list().empty());
  const Json row = journal()[0];
  EXPECT_EQ(row["payload"]["branch_id"], 1);
  EXPECT_EQ(row["payload"]["branch_rows"], 3);
  EXPECT_EQ(row["payload"]["branch_label"], "3 rows undone at Set cutoff");
  expect_error(err(doc->branch_restore(1)), "NotFound", -32023, "no Branch 1");

  // The ninth branch pushes the first out; ids keep counting.
  for (int i = 0; i < 9; ++i) {
    set("mode", i % 7 + 1);
    ASSERT_TRUE(doc->doc_undo());
    set("mix", 0.01 * (i + 1));
  }
  const auto nine = doc->branch_list();
  // Each turn leaves one undone mode row behind. The nine turns take ids 2 to 10, and with room
  // for 8 the list runs from 3 to 10.
  ASSERT_EQ(nine.size(), 8u);
  EXPECT_EQ(nine.front().id, 3u);
  EXPECT_EQ(nine.back().id, 10u);
  EXPECT_EQ(nine.back().label, "1 row undone at Set mode");
}

TEST_F(HalfDoc, BrowseRunsStepKeepFoldAndCancel) {
  // Taken before the first step, since undoing a kept run must lead here and not to the Sound
  // heard just before the last one.
  const PluginState before = doc->doc_state_snapshot();
  for (const char* name : {"Bell", "Brass", "Choir"}) {
    const BrowseLoadResult r = ok(doc->browse_preset_load({BrowseRequest::From::Name, name, true}));
    EXPECT_TRUE(r.browse);
  }
  EXPECT_EQ(doc->journal_rows(), 0u);
  EXPECT_EQ(param("cutoff"), 600);
  EXPECT_EQ(records.back().browse->count, 3u);
  EXPECT_EQ(doc->hello_build()["browse"], Json({{"count", 3}, {"name", "Choir"}}));
  // Keeping turns the three steps into one row whose count is 3 and whose prev is the state before
  // Bell.
  const KeepResult kept = ok(doc->browse_keep());
  EXPECT_TRUE(kept.kept);
  Json row = journal()[0];
  EXPECT_EQ(row["type"], "preset.load");
  EXPECT_EQ(row["payload"]["count"], 3);
  EXPECT_EQ(row["payload"]["prev"], plugin_state_to_json(before));
  // With no run open, keep reports false instead of failing, and adds no row.
  EXPECT_FALSE(ok(doc->browse_keep()).kept);
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(doc->doc_state_snapshot(), before);

  // Two steps and a plain load: one row of count 3 whose prev is the state before browsing.
  ok(doc->browse_preset_load({BrowseRequest::From::Name, "Bell", true}));
  ok(doc->browse_preset_load({BrowseRequest::From::Name, "Brass", true}));
  // The plain load closes the open run and counts as its last step: two browsed plus this one make
  // 3.
  ASSERT_TRUE(doc->preset_load("Bright"));
  row = journal()[0];
  EXPECT_EQ(row["payload"]["count"], 3);
  EXPECT_EQ(row["payload"]["prev"], plugin_state_to_json(before));
  EXPECT_EQ(param("cutoff"), 8000);

  // A step then undo: no row, the state before, committed with source undo.
  const PluginState now = doc->doc_state_snapshot();
  const auto rows = doc->journal_rows();
  ok(doc->browse_preset_load({BrowseRequest::From::Name, std::string(300, 'n'), true}));
  EXPECT_EQ(doc->browse_history()->name.size(), 256u);
  // With a run open, undo cancels the run and leaves the journal's rows alone, so the Bright load
  // stays in place.
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(records.back().source, Source::Undo);
  EXPECT_EQ(doc->journal_rows(), rows);
  EXPECT_EQ(doc->doc_state_snapshot(), now);
  expect_error(err(doc->browse_preset_load({BrowseRequest::From::Name, "Nope", true})), "NotFound", -32023,
               "no Sound named Nope");
  EXPECT_EQ(doc->preset_load("Nope").error(), "no preset named Nope");
}

// A run open across a redo is recorded on top of the redone state: one undo of its row gives that
// state back (the next undo takes the redone load back), and a Bookmark at the redone row keeps it.
TEST_F(HalfDoc, ABrowseRunOpenAcrossARedoUndoesToTheRedoneState) {
  ASSERT_TRUE(doc->preset_load("Bright"));
  const PluginState bright = doc->doc_state_snapshot();
  // The false flag makes this a recorded load, not a browse step, so it has a row that can be
  // undone and redone.
  ok(doc->browse_preset_load({BrowseRequest::From::Name, "Choir", false}));
  const std::uint64_t choir_seq = doc->seq();
  const PluginState choir = doc->doc_state_snapshot();
  ASSERT_TRUE(doc->doc_undo());
  ok(doc->browse_preset_load({BrowseRequest::From::Name, "Bell", true}));
  const PluginState bell = doc->doc_state_snapshot();
  // The redo brings the Choir row back and closes the open run as a row above it. The journal is
  // then Bright, Choir, Bell, and the document still sounds as Bell.
  ASSERT_TRUE(doc->doc_redo());
  ASSERT_FALSE(doc->browse_history().has_value());
  EXPECT_EQ(doc->doc_state_snapshot(), bell);

  ok(doc->bookmark_set(choir_seq, "at choir"));
  EXPECT_EQ(ok(doc->bookmark_jump(choir_seq)).kind, "undo");
  EXPECT_EQ(doc->doc_state_snapshot(), choir);
  const History h = doc->doc_history();
  // Standing at the Choir row, Bright and Choir can be undone and Bell can be redone.
  EXPECT_EQ(h.undo, 2u);
  EXPECT_EQ(h.redo, 1u);
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(doc->doc_state_snapshot(), bright);
}

TEST_F(HalfDoc, TheJournalRefusesARowOverItsBudgetAndCompactsAtItsRowLimit) {
  // The cost is twice the text's length, so 8,388,608 bytes would come to exactly 16,777,216. This
  // text is one byte longer and costs 2 more than the journal can hold.
  const std::string text(8388609 - 2, 'x');  // a JSON text of 8,388,609 bytes with its quotes
  const auto r = doc->command_record("mark.log", Json(text), true, Source::Ui);
  expect_error(err(r), "OverLimit", -32021,
               "a mark.log row of 8388609 bytes costs 16777218 resident bytes, more than the 16777216 the journal can hold");
  EXPECT_EQ(doc->journal_rows(), 0u);
  EngineLimits l;
  l.max_journal_rows = 5;
  reg.half->set_limits(l);
  for (int i = 0; i < 6; ++i) set("cutoff", 100 + i);
  // Two rows remain after six edits, of which only one can still be undone.
  EXPECT_EQ(doc->journal_rows(), 2u);
  const History h = doc->doc_history();
  EXPECT_EQ(h.undo, 1u);
  EXPECT_EQ(h.redo, 0u);
  EXPECT_TRUE(h.compaction->compacted);
}

TEST_F(HalfDoc, ARowRefusedForItsCostLeavesAnOpenBrowseRunOpenAndTheJournalAlone) {
  ok(doc->browse_preset_load({BrowseRequest::From::Name, "Bell", true}));
  const std::string text(8388609 - 2, 'x');  // 8,388,609 bytes with its quotes
  expect_error(err(doc->command_record("mark.log", Json(text), true, Source::Ui)), "OverLimit", -32021,
               "a mark.log row of 8388609 bytes costs 16777218 resident bytes, more than the 16777216 the journal can hold");
  // The open run was not written either: the cost is checked before the run would be closed into a
  // row.
  EXPECT_EQ(doc->journal_rows(), 0u);
  EXPECT_EQ(doc->doc_history().undo, 0u);
  ASSERT_TRUE(doc->browse_history().has_value());
  // Cancel returns true because the run is still there to be cancelled.
  EXPECT_TRUE(doc->browse_cancel());
}

TEST(StateParts, InlineOrPartsAndPartsCutAtTheLimits) {
  const PluginState s = TestHalf::sound_state({}, 1);
  const std::uint64_t size = plugin_state_encoded_len(s);
  // The inline limit is inclusive: a state of exactly that size is still sent whole, and one byte
  // less room turns it into parts.
  EXPECT_TRUE(std::holds_alternative<InlineState>(parts_snapshot(s, size, 45000)));
  const auto parted = parts_snapshot(s, size - 1, 10);
  const StatePartsInfo& info = std::get<StatePartsInfo>(parted);
  EXPECT_EQ(info.bytes, size);
  // Rounds up, so a partly filled last part counts: 21 bytes in parts of 10 would make 3.
  EXPECT_EQ(info.parts, (size + 9) / 10);
  // The hash covers the whole text, not a single part, so it can be checked once the parts are
  // joined.
  EXPECT_EQ(info.hash, sha256_hex(*info.data));

  const std::string text(100001, 'q');
  const Json p2 = std::get<Json>(parts_read(7, text, 2, 45000));
  EXPECT_EQ(p2["parts"], 3);
  // Part numbers start at 0, so part 2 is the last and holds 100001 - 90000 = 10001 bytes. Base64
  // writes 4 characters for each 3 bytes or fewer: 3334 * 4 = 13336.
  EXPECT_EQ(p2["data"].get<std::string>().size(), 13336u);
  expect_error(std::get<HostError>(parts_read(7, text, 3, 45000)), "invalid", -32602, "part: 3 is past the last of 3");
  // Empty text still counts as one part, and a part size of 0 does not break the division.
  EXPECT_EQ(std::get<Json>(parts_read(7, "", 0, 0))["parts"], 1);

  // Inputs of one, two and three bytes cover both lengths of padding and the case without any.
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("abc"), "YWJj");
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(sha256_hex("").size(), 64u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST_F(HalfDoc, StateBytesAreCachedPerRevisionAndStaleRevisionsRefused) {
  StateBytesCache cache;
  // Revision and state are taken in one call so that they belong together; the text written from
  // this state is compared with the bytes for this revision.
  const auto [rev, state] = doc->consistent_snapshot();
  const auto a = ok(state_bytes_at_revision(*doc, cache, rev));
  const auto b = ok(state_bytes_at_revision(*doc, cache, rev));
  // Compares the pointers, not the contents: a second request at the same revision must return the
  // same buffer.
  EXPECT_EQ(a.get(), b.get());  // shared, not written again
  std::string text;
  plugin_state_write(state, text);
  EXPECT_EQ(*a, text);
  set("cutoff", 123);
  // The cache was filled for this revision, yet the request is refused once the document has moved
  // on, so a caller cannot take old bytes for the current state.
  expect_error(err(state_bytes_at_revision(*doc, cache, rev)), "conflict", -32022,
               "stale revision: asked for " + std::to_string(rev) + ", the engine is at " + std::to_string(doc->revision()));
}

}  // namespace
}  // namespace vesk::host::testing
