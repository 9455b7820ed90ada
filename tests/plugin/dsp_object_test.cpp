#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"
#include "engine/core/engine.h"
#include "plugin/dsp_object.h"
#include "plugin/instance_document.h"
#include "plugin/published_params.h"
#include "signals.h"

namespace vesk::plugin {
namespace {

struct Rig {
  std::shared_ptr<host::HostDocument> doc = new_instance_document();
  DocumentSink sink;
  PluginDsp dsp{48000};
  std::vector<float> left = std::vector<float>(4096), right = std::vector<float>(4096);
  std::vector<BlockMidiEvent> events;

  void run(std::size_t frames) {
    DirectBlock block;
    block.out_left = left.data();
    block.out_right = right.data();
    block.frames = frames;
    block.events = events.data();
    block.event_count = events.size();
    dsp.process(sink.take(*doc, block.transport), block);
    events.clear();
  }
  void note(std::uint8_t kind, std::uint8_t key, std::uint16_t velocity = 100, std::uint32_t offset = 0) {
    events.push_back(BlockMidiEvent{kind, key, velocity, offset});
  }
  void set(std::string_view key, double value) { ASSERT_TRUE(doc->param_set(key, value, host::Source::Ui)); }
  float peak(std::size_t from, std::size_t to) const { return vesk::test::peak(left, from, to); }
};

TEST(DspObject, ConstructionAndRates) {
  PluginDsp dsp(0);
  EXPECT_EQ(dsp.rate(), 44100);
  ASSERT_EQ(dsp.engine().command_count(), 1u);  // the initial state: "voices_active" as "export"
  EXPECT_EQ(dsp.engine().command(0).key, "voices_active");
  EXPECT_TRUE(dsp.engine().command(0).from_export);
  dsp.set_sample_rate(-5);
  dsp.set_sample_rate(44100 + 1e-10);
  EXPECT_EQ(dsp.rate(), 44100);
  dsp.set_sample_rate(96000);
  EXPECT_EQ(dsp.rate(), 96000);
  EXPECT_FALSE(dsp.prepared());
}

TEST(DspObject, ChangedParametersBecomePanelSets) {
  Rig r;
  r.run(16);
  const auto before = r.dsp.engine().command_count();
  const std::uint32_t cutoff = *param_index("a_f_cutoff");
  r.doc->param_set_host(cutoff, 0.5);
  r.run(16);
  ASSERT_EQ(r.dsp.engine().command_count(), before + 1);
  EXPECT_EQ(r.dsp.engine().command(0).key, "a_f_cutoff");
  EXPECT_FALSE(r.dsp.engine().command(0).from_export);
  r.doc->param_set_host(cutoff, 0.5);  // unchanged
  r.run(16);
  EXPECT_EQ(r.dsp.engine().command_count(), before + 1);
  // A stepped parameter reaches the engine on the control's own scale.
  r.set("a_pat_oct", 3);
  r.set("voices_active", 4);
  r.run(16);
  EXPECT_EQ(r.dsp.engine().command(0).key, "voices_active");
  EXPECT_EQ(r.dsp.engine().command(0).value, 4);
  // Age is sent as years.
  r.set("service.age", 0.5);
  r.run(16);
  EXPECT_EQ(r.dsp.engine().command(0).type, CommandType::VintageSet);
  EXPECT_EQ(r.dsp.engine().command(0).value, 25);

  // The blocks set the engine's controls by index; once no block runs, the engine's state and
  // journal take them as commands: the initial state as "export", the host's changes as "host".
  const engine::Engine* e = r.dsp.engine().engine();
  ASSERT_NE(e, nullptr);
  const auto journal_rows = [&] { return e->instance.store.store.journal().size(); };
  ASSERT_EQ(journal_rows(), 1u);
  EXPECT_EQ(e->instance.store.store.journal().front().command.participant.id, "export");
  r.dsp.settle();
  const auto& state = e->instance.store.store.state();
  EXPECT_EQ(state.controls.at("voices_active"), 4);
  ASSERT_EQ(state.controls.count("a_f_cutoff"), 1u);
  EXPECT_EQ(state.controls.at("a_f_cutoff"), r.dsp.engine().control_value(cutoff));
  ASSERT_TRUE(state.vintage.has_value());
  EXPECT_EQ(state.vintage->years, 25);
  ASSERT_EQ(journal_rows(), 5u);  // cutoff, octave, voices, age
  for (std::size_t i = 1; i < journal_rows(); ++i)
    EXPECT_EQ(e->instance.store.store.journal()[i].command.participant.id, "host");
  r.dsp.settle();  // nothing new
  EXPECT_EQ(journal_rows(), 5u);
  // Blocks after the fold allocate nothing (the store's values were taken by the fold).
  r.doc->param_set_host(cutoff, 0.25);
  r.run(16);
  vesk::test::AllocationScope scope;
  r.doc->param_set_host(cutoff, 0.75);
  r.run(16);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(DspObject, NotesSplitTheRenderAndTrimScales) {
  Rig r;
  r.note(0, 60, 100, 10);
  r.run(256);
  EXPECT_EQ(r.peak(0, 10), 0.0f);
  EXPECT_GT(r.peak(10, 256), 0.0f);
  EXPECT_EQ(r.dsp.engine().voices_active(), 2u);  // the default DUAL mode plays both parts
  EXPECT_EQ(r.doc->rt().voices_field(), 3u);      // count + 1
  // Velocity 0 releases; the voice ends.
  r.note(0, 60, 0);
  for (int i = 0; i < 100; ++i) r.run(512);
  EXPECT_EQ(r.dsp.engine().voices_active(), 0u);
  // With MIDI off note-ons do nothing, note-offs and all-notes-off still act.
  r.note(0, 62);
  r.run(64);
  r.set("service.midi", 0);
  r.note(0, 64);
  r.run(64);
  EXPECT_EQ(r.dsp.engine().voices_active(), 2u);
  r.note(1, 62);
  r.run(64);
  for (int i = 0; i < 100; ++i) r.run(512);
  EXPECT_EQ(r.dsp.engine().voices_active(), 0u);
}

TEST(DspObject, TrimHalvesTheOutput) {
  Rig a, b;
  b.set("service.trim", 0.5);
  a.note(0, 57);
  b.note(0, 57);
  a.run(512);
  b.run(512);
  for (std::size_t i = 0; i < 512; ++i) EXPECT_NEAR(b.left[i], a.left[i] * 0.5f, 1e-6f);
  b.set("service.trim", 3);
  b.run(16);  // 3 is taken as 1
  EXPECT_EQ(b.doc->values().rt_param_value_at(*param_index("service.trim")), 1);
}

TEST(DspObject, ZeroFrameBlocksStillApplyNoteEndings) {
  Rig r;
  r.note(0, 60);
  r.run(64);
  ASSERT_EQ(r.dsp.engine().voices_active(), 2u);
  r.note(1, 60);
  r.run(0);  // no frames: the note-off is applied anyway
  for (int i = 0; i < 100; ++i) r.run(512);
  EXPECT_EQ(r.dsp.engine().voices_active(), 0u);
  EXPECT_EQ(r.dsp.block_count(), 102u);
}

TEST(DspObject, ProcessAllocatesNothingAfterWarmUp) {
  Rig r;
  r.events.reserve(64);
  r.run(512);
  test::AllocationScope scope;
  for (int n = 0; n < 64; ++n) {
    for (std::uint32_t i = 0; i < 124; ++i) r.doc->param_set_host(i, (n % 7) / 7.0);
    for (int k = 0; k < 16; ++k) {
      r.events.push_back(BlockMidiEvent{0, static_cast<std::uint8_t>(40 + k), 90, static_cast<std::uint32_t>(k * 8)});
      r.events.push_back(BlockMidiEvent{1, static_cast<std::uint8_t>(40 + k), 0, static_cast<std::uint32_t>(k * 8 + 4)});
    }
    DirectBlock block;
    block.out_left = r.left.data();
    block.out_right = r.right.data();
    block.frames = 512;
    block.events = r.events.data();
    block.event_count = r.events.size();
    r.dsp.process(r.sink.take(*r.doc, block.transport), block);
    r.events.resize(0);
  }
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace vesk::plugin
