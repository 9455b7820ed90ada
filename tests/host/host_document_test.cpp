// Scenarios of an instance document: parameter sets inside and outside gestures, host automation,
// undo and redo, presets, cables, doc.apply and compaction of the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "doc_fixture.h"
#include "host/log/host_log.h"

namespace vesk::host::testing {
namespace {

using Json = nlohmann::json;

TEST(HostDocumentNew, StartsFromDefaultsWithFreshIdsAndTheInitialMatrix) {
  auto a = HostDocument::create(test_descriptor(false), PluginFormat::Au, {});
  auto b = HostDocument::create(test_descriptor(), PluginFormat::Vst3, {});
  EXPECT_EQ(a->instance_id().size(), 26u);
  EXPECT_NE(a->instance_id(), b->instance_id());
  for (char c : a->instance_id()) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  const PluginState s = a->doc_state_snapshot();
  EXPECT_EQ(s.preset, "Init");
  EXPECT_EQ(s.params.at("cutoff"), 1000.0);
  EXPECT_EQ(a->seq(), 0u);
  EXPECT_EQ(a->revision(), 0u);
  EXPECT_EQ(a->values().rt_param_value_at(0), 1000.0);
  EXPECT_EQ(a->values().rt_param_value_at(99), 0.0);
  // The matrix is always sent once; no doc value without ext "doc".
  RtBlockInput in = a->pending_take_rt({}, 0);
  EXPECT_TRUE(in.matrix_arrived);
  EXPECT_EQ(in.doc_value, nullptr);
  EXPECT_FALSE(a->pending_take_rt({}, 0).matrix_arrived);
}

using ParamSet = DocFixture;

TEST_F(ParamSet, EditorSetOutsideAGestureRecordsOneUndoableStep) {
  auto seq = doc->param_set("cutoff", 500.0, Source::Ui);
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, 0u);  // the first recorded command has seq 0
  EXPECT_EQ(doc->revision(), 1u);
  EXPECT_EQ(doc->values().rt_param_value_at(0), 500.0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].changed, "cutoff");
  EXPECT_EQ(records[0].history, (History{1, 0, {}}));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].kind, HostEditEvent::Perform);
  EXPECT_DOUBLE_EQ(edits[0].value, (500.0 - 20.0) / (20000.0 - 20.0));
  const Json rows = doc->journal_list(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["payload"], (Json{{"key", "cutoff"}, {"prev", 1000.0}, {"value", 500.0}}));
  EXPECT_EQ(rows[0]["participant"], (Json{{"id", "ui"}, {"kind", "User"}}));
}

TEST_F(ParamSet, SameValueOrSamePositionChangesNothing) {
  ASSERT_TRUE(doc->param_set("cutoff", 1000.0, Source::Ui));
  ASSERT_TRUE(doc->param_set("cutoff", 1000.0 + 1e-9, Source::Ui));
  EXPECT_EQ(doc->revision(), 0u);
  EXPECT_TRUE(edits.empty());
  EXPECT_EQ(doc->journal_rows(), 0u);
}

TEST_F(ParamSet, ValuesAreMadeLegalBeforeTheyAreCompared) {
  struct Case { const char* key; double in; double stored; } cases[] = {
      {"gain", -200.0, -60.0}, {"gain", 1e9, 6.0}, {"mode", 2.5, 3.0}, {"mode", 7.6, 7.0},
      {"bypass", 0.5, 1.0}, {"bypass", -3.0, 0.0}, {"mix", std::nan(""), 0.5}};
  for (const Case& c : cases) {
    (void)doc->param_set(c.key, c.in, Source::Ui);
    EXPECT_EQ(param(c.key), c.stored) << c.key << " " << c.in;
  }
}

TEST_F(ParamSet, UnknownKeyFailsBeforeAnythingChanges) {
  auto r = doc->param_set("nope", 1.0, Source::Ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown param nope");
  EXPECT_EQ(doc->param_begin("nope").error(), "unknown param nope");
  EXPECT_EQ(doc->param_end("nope").error(), "unknown param nope");
  EXPECT_TRUE(edits.empty());
}

TEST_F(ParamSet, AGestureOfTenMovesRecordsOneStepFromStartToLast) {
  ASSERT_TRUE(*doc->param_begin("mix"));
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(doc->param_set("mix", 0.5 + i * 0.04, Source::Ui));
  ASSERT_TRUE(doc->param_end("mix"));
  EXPECT_EQ(doc->revision(), 11u);
  EXPECT_EQ(records.size(), 11u);
  EXPECT_EQ(kinds(HostEditEvent::Begin), 1u);
  EXPECT_EQ(kinds(HostEditEvent::Perform), 10u);
  EXPECT_EQ(kinds(HostEditEvent::End), 1u);
  EXPECT_EQ(edits.front().kind, HostEditEvent::Begin);
  EXPECT_EQ(edits.back().kind, HostEditEvent::End);
  const Json rows = doc->journal_list(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["payload"]["prev"], 0.5);
  EXPECT_DOUBLE_EQ(rows[0]["payload"]["value"].get<double>(), 0.9);
  EXPECT_EQ(doc->doc_history(), (History{1, 0, {}}));
  // Moves inside the gesture leave seq alone; the end's record carries the recorded seq.
  EXPECT_EQ(records.back().seq, 0u);
  EXPECT_EQ(records.back().changed, "mix");
}

TEST_F(ParamSet, AGestureEndingWhereItBeganRecordsNothingButStillEnds) {
  ASSERT_TRUE(*doc->param_begin("mix"));
  EXPECT_FALSE(*doc->param_begin("mix"));  // a second begin keeps the first start
  ASSERT_TRUE(doc->param_set("mix", 0.8, Source::Ui));
  ASSERT_TRUE(doc->param_set("mix", 0.5, Source::Ui));
  ASSERT_TRUE(doc->param_end("mix"));
  EXPECT_EQ(doc->journal_rows(), 0u);
  EXPECT_EQ(kinds(HostEditEvent::Begin), 2u);
  EXPECT_EQ(kinds(HostEditEvent::End), 1u);
  ASSERT_TRUE(doc->param_end("mix"));  // no gesture open: still an end-edit
  EXPECT_EQ(kinds(HostEditEvent::End), 2u);
}

TEST_F(ParamSet, HostAutomationStaysLiveAndLosesToAnOpenGesture) {
  ASSERT_TRUE(doc->param_set("gain", -12.0, Source::Host));
  EXPECT_EQ(doc->revision(), 1u);
  EXPECT_EQ(doc->journal_rows(), 0u);
  EXPECT_TRUE(edits.empty());
  EXPECT_EQ(param("gain"), -12.0);
  ASSERT_TRUE(*doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_set("mix", 0.9, Source::Host));
  EXPECT_EQ(param("mix"), 0.5);
  EXPECT_EQ(doc->revision(), 1u);
  // An editor move records the host's live value as its prev.
  ASSERT_TRUE(doc->param_set("gain", -3.0, Source::Ui));
  EXPECT_EQ(doc->journal_list(1)[0]["payload"]["prev"], -12.0);
}

// Host automation an open gesture refuses sits in the parameter's slot until the document takes it
// back; a host that read it meanwhile (an Audio Unit listener reading the value it was told of, a
// VST3 host reading every value at a restart) hears the editor's value again at the gesture's end.
// The gesture wins however it ends: moved, moved back to where it began, or never moved (nothing is
// recorded then), and whether the document's drain met the host's value during it or after it.
TEST_F(ParamSet, AHostValueTheEditorsGestureRefusedIsReplacedForTheHostToo) {
  const std::uint32_t cutoff = 0;
  struct Case {
    std::vector<double> moves;  // the page's values inside the gesture (it begins at 1000)
    bool drain_inside;          // the document's drain runs before the gesture ends
  };
  for (const Case& c : {Case{{3000.0}, false}, Case{{3000.0}, true}, Case{{3000.0, 1000.0}, false},
                        Case{{3000.0, 1000.0}, true}, Case{{}, false}, Case{{}, true}}) {
    SetUp();  // a fresh document for each case
    edits.clear();
    const double end = c.moves.empty() ? 1000.0 : c.moves.back();
    const std::string label = std::to_string(c.moves.size()) + " moves to " + std::to_string(end) +
                              (c.drain_inside ? ", drained inside" : ", drained after");
    ASSERT_EQ(param("cutoff"), 1000.0) << label;
    ASSERT_TRUE(*doc->param_begin("cutoff"));
    for (double v : c.moves) ASSERT_TRUE(doc->param_set("cutoff", v, Source::Ui));
    const std::size_t before = edits.size();
    const double host = doc->param_set_host(cutoff, 0.9);  // the host's automation, refused by the gesture
    // What the host reads now, as a host does after a notice of the parameter.
    std::optional<double> heard = doc->param_normalized(cutoff, doc->values().rt_param_value_at(cutoff));
    EXPECT_EQ(doc->values().rt_param_value_at(cutoff), host) << label;
    if (c.drain_inside) doc->host_changes_drain();
    ASSERT_TRUE(doc->param_end("cutoff"));
    for (std::size_t i = before; i < edits.size(); ++i)
      if (edits[i].kind == HostEditEvent::Perform && edits[i].id == cutoff) heard = edits[i].value;
    doc->host_changes_drain();
    EXPECT_EQ(param("cutoff"), end) << label;  // the gesture won
    EXPECT_EQ(doc->values().rt_param_value_at(cutoff), end) << label;
    EXPECT_NEAR(*heard, doc->param_normalized(cutoff, end), 1e-9)
        << label << ": the host holds " << doc->param_from_normalized(cutoff, *heard) << ", the plug-in plays " << end;
  }
}

// A preset load ends an open gesture without its end: a host value that gesture refused is the
// load's to replace, also when the load leaves the parameter where it was. A later gesture of the
// key refused nothing, and its end sends the end-edit alone.
TEST_F(ParamSet, ARefusalOfAGestureAPresetLoadEndedIsNotAnsweredByALaterGesture) {
  const std::uint32_t cutoff = 0;
  for (const bool drain_inside : {true, false}) {
    SetUp();  // a fresh document for each case
    const char* label = drain_inside ? "drained inside the gesture" : "drained by the load";
    ASSERT_TRUE(*doc->param_begin("cutoff"));
    (void)doc->param_set_host(cutoff, 0.9);  // refused by the gesture
    if (drain_inside) doc->host_changes_drain();
    ASSERT_TRUE(doc->preset_load("Patched"));  // ends the gesture; the cutoff stays at 1000
    ASSERT_EQ(param("cutoff"), 1000.0) << label;
    ASSERT_EQ(doc->values().rt_param_value_at(cutoff), 1000.0) << label;
    edits.clear();
    ASSERT_TRUE(*doc->param_begin("cutoff"));
    ASSERT_TRUE(doc->param_end("cutoff"));
    const std::vector<HostEditEvent> want = {{HostEditEvent::Begin, cutoff, 0.0}, {HostEditEvent::End, cutoff, 0.0}};
    EXPECT_EQ(edits, want) << label;
    doc->host_changes_drain();
    EXPECT_EQ(param("cutoff"), 1000.0) << label;
    EXPECT_EQ(doc->values().rt_param_value_at(cutoff), 1000.0) << label;
  }
}

// A host value waits in the document's queue until the next drain, but its slot already holds it.
// A change of the document made after it is the newer word; one that leaves the parameter alone
// (a cable) must neither put the older value back into the slot nor lose the host's.
TEST_F(ParamSet, TheNewestOfAHostValueAndADocumentChangeWinsInTheSlotAndTheDocument) {
  const std::uint32_t cutoff = 0;
  struct Case {
    const char* name;
    std::function<void(HostDocument&)> change;  // after the host stored 0.25 of the cutoff's travel
    double slot_after_change;                   // what the DSP object reads at once
    double after_drain;                         // the document (and the slot) once the queue was taken
  };
  const double host = param_denormalize(test_descriptor()->params[cutoff], 0.25);
  const Case cases[] = {
      {"a cable leaves the cutoff alone", [](HostDocument& d) { ASSERT_TRUE(d.cable_connect("vesk58:out", "vesk58:gate", 0, Source::Ui)); },
       host, host},
      {"a preset sets it later", [](HostDocument& d) { ASSERT_TRUE(d.preset_load("Warm")); }, 500.0, 500.0},
      {"a page sets it later", [](HostDocument& d) { ASSERT_TRUE(d.param_set("cutoff", 700.0, Source::Ui)); }, 700.0, 700.0},
      {"an undo takes it back later",
       [](HostDocument& d) {
         ASSERT_TRUE(d.doc_undo());  // of the page's 3000 set before the host moved
       },
       1000.0, 1000.0},
      // The host's value came first: the gesture starts from it rather than refusing it.
      {"a gesture begins after it", [](HostDocument& d) { ASSERT_TRUE(d.param_begin("cutoff")); }, host, host},
      // The host's own later word, through the main thread, also stands over its queued one.
      {"the host sets it straight later", [](HostDocument& d) { ASSERT_TRUE(d.param_set("cutoff", 700.0, Source::Host)); },
       700.0, 700.0},
      {"a host-side batch sets it later",
       [](HostDocument& d) { ASSERT_TRUE(d.doc_apply({{"cutoff", 700.0}}, nullptr, "", Source::Host)); }, 700.0, 700.0},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_TRUE(doc->param_set("cutoff", 3000.0, Source::Ui));
    RtValues& slots = *doc->pending_take_rt({}, 0).values;
    (void)slots.take_changed(0);
    EXPECT_EQ(doc->param_set_host(cutoff, 0.25), host) << c.name;
    EXPECT_EQ(slots.rt_param_value_at(cutoff), host) << c.name;
    (void)slots.take_changed(0);  // the DSP object took it
    c.change(*doc);
    EXPECT_EQ(slots.rt_param_value_at(cutoff), c.slot_after_change) << c.name;
    doc->host_changes_drain();
    EXPECT_EQ(param("cutoff"), c.after_drain) << c.name;
    EXPECT_EQ(slots.rt_param_value_at(cutoff), c.after_drain) << c.name;
    // A host value stored after the change is the newer one again.
    if (c.name != std::string("a gesture begins after it")) {
      (void)doc->param_set_host(cutoff, 0.5);
      doc->host_changes_drain();
      EXPECT_EQ(param("cutoff"), param_denormalize(test_descriptor()->params[cutoff], 0.5)) << c.name;
    }
  }
}

TEST_F(ParamSet, EditorClosedEndsEveryGestureInKeyOrder) {
  ASSERT_TRUE(doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_begin("gain"));
  ASSERT_TRUE(doc->param_set("mix", 0.1, Source::Ui));
  ASSERT_TRUE(doc->param_set("gain", -1.0, Source::Ui));
  edits.clear();
  doc->editor_closed();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0], (HostEditEvent{HostEditEvent::End, 1, 0.0}));  // gain before mix
  EXPECT_EQ(edits[1], (HostEditEvent{HostEditEvent::End, 4, 0.0}));
  EXPECT_EQ(doc->journal_rows(), 2u);
}

TEST_F(ParamSet, ARestoreClosesOpenGesturesAndTheirEndStillReachesTheHost) {
  ASSERT_TRUE(doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_set("mix", 0.2, Source::Ui));
  ASSERT_TRUE(doc->state_restore(doc->state_save()));
  edits.clear();
  ASSERT_TRUE(doc->param_end("mix"));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].kind, HostEditEvent::End);
}

using UndoRedo = DocFixture;

TEST_F(UndoRedo, StepsAcrossGesturesAndSingleSets) {
  ASSERT_TRUE(doc->param_set("cutoff", 400.0, Source::Ui));
  ASSERT_TRUE(doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_set("mix", 0.7, Source::Ui));
  ASSERT_TRUE(doc->param_set("mix", 0.8, Source::Ui));
  ASSERT_TRUE(doc->param_end("mix"));
  EXPECT_EQ(doc->doc_history(), (History{2, 0, {}}));

  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(param("mix"), 0.5);
  EXPECT_EQ(param("cutoff"), 400.0);
  EXPECT_EQ(records.back().source, Source::Undo);
  EXPECT_EQ(records.back().history, (History{1, 1, {}}));
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(param("cutoff"), 1000.0);
  auto none = doc->doc_undo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no command in undo stack");
  ASSERT_TRUE(doc->doc_redo());
  ASSERT_TRUE(doc->doc_redo());
  EXPECT_EQ(param("mix"), 0.8);
  EXPECT_EQ(records.back().source, Source::Redo);
  EXPECT_EQ(doc->doc_redo().error(), "no command in redo stack");
  EXPECT_EQ(doc->doc_history(), (History{2, 0, {}}));
  // The journal lists the undo and redo rows too, newest first.
  const Json rows = doc->journal_list(1000);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["type"], "param.set#redo");
  EXPECT_EQ(rows[5]["type"], "param.set");
}

TEST_F(UndoRedo, AnUndoAnnouncesMovedParametersAndClearsTheirLiveValues) {
  ASSERT_TRUE(doc->param_set("cutoff", 400.0, Source::Ui));
  ASSERT_TRUE(doc->param_set("gain", -20.0, Source::Host));  // live, survives the undo
  edits.clear();
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(param("gain"), -20.0);
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0], (HostEditEvent{HostEditEvent::Begin, 0, 0.0}));
  EXPECT_EQ(edits[1].kind, HostEditEvent::Perform);
  EXPECT_EQ(edits[2].kind, HostEditEvent::End);
}

TEST_F(UndoRedo, AnnouncingFourMovesSendsTwelveEditsAndFiveOneHostEvent) {
  PluginState before = doc->doc_state_snapshot();
  PluginState after = before;
  after.params["cutoff"] = 30.0;
  after.params["gain"] = -1.0;
  after.params["mode"] = 4.0;
  after.params["mix"] = 0.0;
  doc->host_params_announce(before, after);
  EXPECT_EQ(edits.size(), 12u);
  EXPECT_TRUE(doc->host_events_take().empty());
  after.params["bypass"] = 1.0;
  edits.clear();
  doc->host_params_announce(before, after);
  EXPECT_TRUE(edits.empty());
  EXPECT_EQ(doc->host_events_take(), (std::vector<HostEvent>{{0, 0, 0}}));
}

using Presets = DocFixture;

TEST_F(Presets, LoadReplacesParamsKeepsCablesAndAnnouncesMovedParameters) {
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:note", 0, Source::Ui));
  ASSERT_TRUE(doc->param_begin("mix"));
  ASSERT_TRUE(doc->param_set("mix", 0.9, Source::Ui));
  edits.clear();
  auto seq = doc->preset_load("Warm");
  ASSERT_TRUE(seq);
  const PluginState s = doc->doc_state_snapshot();
  EXPECT_EQ(s.preset, "Warm");
  EXPECT_EQ(s.params.at("cutoff"), 500.0);  // the first of two presets named Warm
  EXPECT_EQ(s.params.at("mix"), 0.5);       // missing from the preset: default; gesture gone
  EXPECT_FALSE(s.params.contains("bogus"));
  EXPECT_EQ(s.cables.size(), 1u);
  EXPECT_EQ(records.back().source, Source::Preset);
  EXPECT_FALSE(records.back().changed.has_value());
  EXPECT_EQ(doc->journal_list(1)[0]["payload"]["cables"], nullptr);
  // cutoff, gain and mix moved: three begin/perform/end triples.
  EXPECT_EQ(edits.size(), 9u);
  edits.clear();
  ASSERT_TRUE(doc->preset_load("Warm"));  // loading it again records and announces nothing moved
  EXPECT_TRUE(edits.empty());
  // A name no preset carries changes nothing: a value the host queued stays queued, uncommitted.
  (void)doc->param_set_host(4, 0.9);
  records.clear();
  EXPECT_EQ(doc->preset_load("Cold").error(), "no preset named Cold");
  EXPECT_TRUE(records.empty());
}

// A value the host set just before a preset load, an undo or a redo (still queued, only its slot
// holds it) is taken first: the operation replaces it, its undo returns to it, and the host hears
// the parameters the operation moved away from it.
TEST_F(Presets, LoadUndoAndRedoTakeTheHostsQueuedValuesFirst) {
  const std::uint32_t mix = 4;  // the Warm preset leaves it at its default 0.5
  struct Case {
    const char* name;
    std::function<void(HostDocument&)> op;
    Source source;
  };
  const Case cases[] = {
      {"preset load", [](HostDocument& d) { ASSERT_TRUE(d.preset_load("Warm")); }, Source::Preset},
      {"undo", [](HostDocument& d) { ASSERT_TRUE(d.doc_undo()); }, Source::Undo},
      {"redo",
       [](HostDocument& d) {
         ASSERT_TRUE(d.doc_undo());
         ASSERT_TRUE(d.doc_redo());
       },
       Source::Redo},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_TRUE(doc->param_set("cutoff", 3000.0, Source::Ui));
    RtValues& slots = *doc->pending_take_rt({}, 0).values;
    (void)doc->param_set_host(mix, 0.9);
    edits.clear();
    records.clear();
    c.op(*doc);
    ASSERT_GE(records.size(), 2u) << c.name;
    EXPECT_EQ(records.front().source, Source::Host) << c.name << ": the host's value is committed first";
    EXPECT_EQ(records.back().source, c.source) << c.name;
    doc->host_changes_drain();
    if (c.source == Source::Preset) {
      EXPECT_EQ(param("mix"), 0.5) << c.name;
      EXPECT_EQ(slots.rt_param_value_at(mix), 0.5) << c.name;
      bool told = false;
      for (const HostEditEvent& e : edits) told |= e.kind == HostEditEvent::Perform && e.id == mix;
      EXPECT_TRUE(told) << c.name << ": the host hears the preset move the mix back";
      ASSERT_TRUE(doc->doc_undo());
    }
    EXPECT_DOUBLE_EQ(param("mix"), 0.9) << c.name;  // the host's value, live or restored by the undo
    EXPECT_DOUBLE_EQ(slots.rt_param_value_at(mix), 0.9) << c.name;
  }
  // A restore replaces everything: a host value queued before it is dropped, never applied after it.
  SetUp();
  const std::string saved = doc->state_save();
  RtValues& slots = *doc->pending_take_rt({}, 0).values;
  (void)doc->param_set_host(mix, 0.9);
  records.clear();
  ASSERT_TRUE(doc->state_restore(saved));
  doc->host_changes_drain();
  EXPECT_EQ(param("mix"), 0.5);
  EXPECT_EQ(slots.rt_param_value_at(mix), 0.5);
  for (const ChangeRecord& r : records) EXPECT_NE(r.source, Source::Host);
}

TEST_F(Presets, PatchedPresetSetsCablesAndUndoBringsTheStateBack) {
  const PluginState before = doc->doc_state_snapshot();
  ASSERT_TRUE(doc->preset_load("Patched"));
  EXPECT_EQ(doc->doc_state_snapshot().cables, (std::vector<Cable>{{"vesk58:out", "vesk58:gate", 2}}));
  EXPECT_EQ(doc->pending_take_rt({}, 0).matrix[2], 1u);
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(doc->doc_state_snapshot(), before);
}

// A host's texts whose bytes are no UTF-8 are kept with replacement characters: the saved state and
// the pages' replies carry them.
TEST_F(Presets, HostTextsThatAreNoUtf8AreKeptWithReplacements) {
  ASSERT_TRUE(doc->preset_name_host("Pad \xc3"));
  EXPECT_EQ(doc->doc_state_snapshot().preset, "Pad \uFFFD");
  doc->host_name_set("Host \xc0\xaf");
  EXPECT_EQ(doc->doc_host_name(), "Host \uFFFD\uFFFD");
  // A name of any length is kept to the 256 characters a restore keeps: one of a megabyte made a
  // saved state past its limit, which no restore then read.
  std::string long_name;
  for (int i = 0; i < 300000; ++i) long_name += "\u00e9";
  ASSERT_TRUE(doc->preset_name_host(long_name));
  EXPECT_EQ(doc->doc_state_snapshot().preset, long_name.substr(0, 512));
  auto other = HostDocument::create(test_descriptor(), PluginFormat::Vst3, test_presets());
  ASSERT_TRUE(other->state_restore(doc->state_save()));
  EXPECT_EQ(other->doc_state_snapshot().preset, long_name.substr(0, 512));
}

TEST_F(Presets, HostRenameRecordsOnlyARealChange) {
  auto same = doc->preset_name_host("Init");
  ASSERT_TRUE(same);
  EXPECT_EQ(doc->journal_rows(), 0u);
  ASSERT_TRUE(doc->preset_name_host("Mine"));
  EXPECT_EQ(doc->doc_state_snapshot().preset, "Mine");
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(doc->doc_state_snapshot().preset, "Init");
}

using Cables = DocFixture;

TEST_F(Cables, ConnectDisconnectWithRefusalsAndTheMatrix) {
  (void)doc->pending_take_rt({}, 0);
  ASSERT_TRUE(doc->cable_connect("vesk58:out", "vesk58:gate", 7, Source::Ui));
  RtBlockInput in = doc->pending_take_rt({}, 0);
  ASSERT_TRUE(in.matrix_arrived);
  EXPECT_EQ(in.matrix[2], 1u);
  EXPECT_EQ(in.matrix[0], 0u);
  EXPECT_EQ(doc->cable_connect("vesk58:out", "vesk58:gate", 0, Source::Ui).error(),
            "rejected: ReducerRefused { type_: CommandType(\"cable.connect\"), reason: \"vesk58:out -> vesk58:gate is already patched\" }");
  EXPECT_EQ(doc->cable_connect("vesk58:out", "vesk58:nope", 0, Source::Ui).error(),
            "rejected: ReducerRefused { type_: CommandType(\"cable.connect\"), reason: \"no such jacks: vesk58:out -> vesk58:nope\" }");
  EXPECT_EQ(doc->cable_disconnect("vesk58:gate", "vesk58:out", Source::Ui).error(), "vesk58:gate -> vesk58:out is not patched");
  // A commit that leaves the cables alone sends no matrix.
  ASSERT_TRUE(doc->param_set("mix", 0.1, Source::Ui));
  EXPECT_FALSE(doc->pending_take_rt({}, 0).matrix_arrived);
  ASSERT_TRUE(doc->cable_disconnect("vesk58:out", "vesk58:gate", Source::Ui));
  EXPECT_TRUE(doc->doc_state_snapshot().cables.empty());
  EXPECT_EQ(doc->journal_list(1)[0]["payload"], (Json{{"c", 7}, {"from", "vesk58:out"}, {"index", 0}, {"to", "vesk58:gate"}}));
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(doc->doc_state_snapshot().cables, (std::vector<Cable>{{"vesk58:out", "vesk58:gate", 7}}));
}

using DocApply = DocFixture;

TEST_F(DocApply, SetsParamsAndDocAsOneStepAndSendsTheDocToTheAudioThread) {
  (void)doc->pending_take_rt({}, 0);
  const Json editor_doc = {{"layers", Json::array({1, 2.0})}};
  auto seq = doc->doc_apply({{"cutoff", 300.0}, {"mode", 2.4}}, editor_doc, "tweak", Source::Ui);
  ASSERT_TRUE(seq);
  EXPECT_EQ(param("cutoff"), 300.0);
  EXPECT_EQ(param("mode"), 2.0);
  EXPECT_TRUE(json_same(doc->doc_get(), editor_doc));
  RtBlockInput in = doc->pending_take_rt({}, 0);
  ASSERT_NE(in.doc_value, nullptr);
  EXPECT_TRUE(json_same(*in.doc_value, editor_doc));
  EXPECT_EQ(kinds(HostEditEvent::Perform), 2u);
  EXPECT_EQ(kinds(HostEditEvent::Begin), 0u);
  const Json payload = doc->journal_list(1)[0]["payload"];
  EXPECT_EQ(payload["label"], "tweak");
  EXPECT_EQ(payload["prevDoc"], nullptr);
  EXPECT_EQ(payload["prev"], (Json{{"cutoff", 1000.0}, {"mode", 0.0}}));

  // The same doc again (same representation) sends nothing; 2 in place of 2.0 is a new value.
  ASSERT_TRUE(doc->doc_apply({}, editor_doc, "", Source::Host));
  EXPECT_EQ(doc->pending_take_rt({}, 0).doc_value, nullptr);
  ASSERT_TRUE(doc->doc_apply({}, Json{{"layers", Json::array({1, 2})}}, "", Source::Host));
  EXPECT_NE(doc->pending_take_rt({}, 0).doc_value, nullptr);
  // Removing the doc sends one null, then nothing.
  ASSERT_TRUE(doc->doc_apply({}, nullptr, "", Source::Host));
  in = doc->pending_take_rt({}, 0);
  ASSERT_NE(in.doc_value, nullptr);
  EXPECT_TRUE(in.doc_value->is_null());
  ASSERT_TRUE(doc->doc_apply({}, nullptr, "", Source::Host));
  EXPECT_EQ(doc->pending_take_rt({}, 0).doc_value, nullptr);
  EXPECT_EQ(doc->doc_get(), nullptr);

  ASSERT_TRUE(doc->doc_undo());
  ASSERT_TRUE(doc->doc_undo());
  ASSERT_TRUE(doc->doc_undo());
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_TRUE(json_same(doc->doc_get(), editor_doc));
}

TEST_F(DocApply, UnknownKeyRefusesTheWholeBatch) {
  auto r = doc->doc_apply({{"cutoff", 300.0}, {"zzz", 1.0}}, Json{{"a", 1}}, "x", Source::Ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown param zzz");
  EXPECT_EQ(param("cutoff"), 1000.0);
  EXPECT_EQ(doc->doc_get(), nullptr);
  EXPECT_EQ(doc->revision(), 0u);
}

TEST_F(DocApply, ADocTooLargeToSaveIsRefused) {
  auto r = doc->doc_apply({}, Json(std::string(kSavedStateLimit, 'x')), "big", Source::Ui);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("more than the 1048576 byte limit"), std::string::npos);
  EXPECT_EQ(doc->journal_rows(), 0u);
}

TEST_F(DocApply, AnEmptyBatchStillRecordsAndTheHostSendsNoEdits) {
  ASSERT_TRUE(doc->doc_apply({}, nullptr, "nothing", Source::Ui));
  EXPECT_EQ(doc->journal_list(1)[0]["payload"]["set"], Json::object());
  EXPECT_EQ(doc->journal_list(1)[0]["payload"]["prev"], Json::object());
  EXPECT_EQ(doc->revision(), 1u);
  ASSERT_TRUE(doc->doc_apply({{"gain", -3.0}}, nullptr, "", Source::Host));
  EXPECT_TRUE(edits.empty());
  const auto values = doc->param_values_by_key();
  EXPECT_EQ(values.size(), 5u);
  EXPECT_EQ(values.at("gain"), -3.0);
}

using Compaction = DocFixture;

TEST_F(Compaction, TheJournalIsCompactedAtItsRowBudgetAndTheUndoStatusSaysSo) {
  std::vector<std::string> lines;
  set_host_log_sink([&](LogLevel, std::string_view target, std::string_view m) {
    lines.push_back(std::string(target) + " " + std::string(m));
  });
  for (std::size_t i = 0; i < kJournalRowLimit - 1; ++i)
    ASSERT_TRUE(doc->param_set("mix", (i % 2) ? 0.25 : 0.75, Source::Ui));
  EXPECT_EQ(doc->journal_rows(), kJournalRowLimit - 1);
  ASSERT_TRUE(doc->param_set("mix", 0.1, Source::Ui));  // 3999 rows: no compaction first
  EXPECT_EQ(doc->journal_rows(), kJournalRowLimit);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(doc->doc_history(), (History{kJournalRowLimit, 0, {}}));
  ASSERT_TRUE(doc->param_set("mix", 0.2, Source::Ui));  // 4000 rows: compaction, then the row
  set_host_log_sink({});
  EXPECT_EQ(doc->journal_rows(), 2u);
  EXPECT_EQ(records.back().history, (History{1, 0, {}}));
  const Json rows = doc->journal_list(5);
  EXPECT_EQ(rows[1]["type"], "state.replace");
  EXPECT_EQ(rows[1]["participant"]["id"], "host");
  EXPECT_DOUBLE_EQ(rows[1]["payload"]["state"]["params"]["mix"].get<double>(), 0.1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("zintra_plugin_host::engine journal compacted at 4000 commands", 0), 0u);
  ASSERT_TRUE(doc->doc_undo());
  EXPECT_EQ(doc->doc_undo().error(), "no command in undo stack");  // nothing before the compaction
  EXPECT_DOUBLE_EQ(param("mix"), 0.1);
}

using Listeners = DocFixture;

TEST_F(Listeners, AChangeMadeByAListenerIsDeliveredAfterTheCurrentOne) {
  std::vector<std::uint64_t> seen;
  bool once = false;
  doc->listen([&](const ChangeRecord& r) {
    seen.push_back(r.revision);
    if (!once) {
      once = true;
      ASSERT_TRUE(doc->param_set("gain", -1.0, Source::Ui));
      seen.push_back(0);  // marks the return of the listener's own change
    }
  });
  ASSERT_TRUE(doc->param_set("mix", 0.3, Source::Ui));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_EQ(doc->state_listener_count(), 2u);
}

// Changes are delivered after the document lock is released, so a change committed later on
// another thread can reach the listeners and the host's hook first. Here the first change's
// listener has a second thread commit 0.2 (which then waits to deliver) and commits 0.3 itself
// after it: every record is heard once, the record of the highest revision holds 0.3, and the
// last value the host is sent is 0.3.
TEST_F(Listeners, AChangeOvertakenOnItsWayOutIsHeardOnceAndTheNewestRevisionHoldsTheLastValue) {
  std::vector<std::pair<std::uint64_t, double>> heard;
  std::thread second;
  bool once = false;
  doc->listen([&](const ChangeRecord& r) {
    heard.emplace_back(r.revision, r.state.params.at("mix"));
    if (std::exchange(once, true)) return;
    const std::uint64_t before = doc->revision();
    second = std::thread([&] { (void)doc->param_set("mix", 0.2, Source::Ui); });
    while (doc->revision() == before) std::this_thread::yield();
    ASSERT_TRUE(doc->param_set("mix", 0.3, Source::Ui));
  });
  ASSERT_TRUE(doc->param_set("mix", 0.1, Source::Ui));
  second.join();
  ASSERT_EQ(param("mix"), 0.3);
  ASSERT_EQ(heard.size(), 3u);
  ASSERT_EQ(doc->revision(), 3u);
  std::vector<std::uint64_t> revisions;
  for (const auto& [revision, mix] : heard) revisions.push_back(revision);
  std::sort(revisions.begin(), revisions.end());
  EXPECT_EQ(revisions, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(std::max_element(heard.begin(), heard.end())->second, 0.3);
  std::optional<HostEditEvent> performed;
  for (const HostEditEvent& e : edits)
    if (e.kind == HostEditEvent::Perform) performed = e;
  ASSERT_TRUE(performed);
  EXPECT_EQ(performed->value, doc->param_normalized(performed->id, 0.3));
}

// A listener's own change is delivered after the record at hand; a change another thread commits
// meanwhile waits for the delivery lock. Whichever of the two goes first, every record is
// delivered once.
TEST_F(Listeners, RecordsWhoseDeliveriesCrossAreEachDeliveredOnce) {
  std::mutex mu;
  std::map<std::uint64_t, int> seen;
  std::uint64_t trigger = 0;  // the revision whose delivery makes the two further changes
  int round = 0;
  std::vector<std::thread> others;
  doc->listen([&](const ChangeRecord& r) {
    bool go = false;
    {
      std::lock_guard lock(mu);
      ++seen[r.revision];
      go = r.revision == trigger;
    }
    if (!go) return;
    const std::uint64_t before = doc->revision();
    others.emplace_back([this, round] { (void)doc->param_set("gain", -50.0 + (round % 50), Source::Ui); });
    while (doc->revision() == before) std::this_thread::yield();  // committed; waits to be delivered
    (void)doc->param_set("mix", (round % 90) / 100.0 + 0.05, Source::Ui);  // queued behind this record
  });
  for (round = 0; round < 200; ++round) {
    {
      std::lock_guard lock(mu);
      trigger = doc->revision() + 1;
    }
    ASSERT_TRUE(doc->param_set("cutoff", 20.0 + round * 10.0, Source::Ui).has_value());
    for (std::thread& t : others) t.join();
    others.clear();
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.size(), doc->revision());
  for (const auto& [revision, times] : seen) EXPECT_EQ(times, 1) << "revision " << revision;
}

TEST_F(Listeners, HostEventsQueueOncePerKind) {
  doc->host_event_post({0, 0, 0});
  doc->host_event_post({0, 0, 0});
  doc->host_event_post({2, 0, 0});
  doc->host_event_post({0, 0, 0});
  EXPECT_EQ(doc->host_events_take(), (std::vector<HostEvent>{{0, 0, 0}, {2, 0, 0}}));
  EXPECT_TRUE(doc->host_events_take().empty());
  // Two editor resize requests between takes: the pumps apply one, and it must be the last size.
  doc->host_event_post({1, 800, 600});
  doc->host_event_post({0, 0, 0});
  doc->host_event_post({1, 1024, 768});
  EXPECT_EQ(doc->host_events_take(), (std::vector<HostEvent>{{1, 1024, 768}, {0, 0, 0}}));
  EXPECT_EQ(doc->file_picker_get(), nullptr);
  auto first = std::make_shared<FilePicker>();
  doc->file_picker_install(first);
  doc->file_picker_install(std::make_shared<FilePicker>());
  EXPECT_EQ(first.use_count(), 1);
}

}  // namespace
}  // namespace vesk::host::testing
