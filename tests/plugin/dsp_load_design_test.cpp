// The DSP object on a design whose sequencer loads played notes (the Gorrin, its parameters having
// "seq_load"): the notes the host plays become "note.on" and "note.off" commands, so the journal
// stores them as steps. Linked with dsp_load_design_texts.cpp in place of the product's carried
// texts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/instance/ir_instance.h"
#include "dsp_design_blocks.h"
#include "plugin/dsp_object.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

// Blocks of 256 frames through a DSP object; each returns the block's peak.
struct Blocks {
  PluginDsp dsp{48000};
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
  float run(std::vector<ParamPoint> points, std::vector<BlockMidiEvent> events = {}) {
    HostRecord host;
    DirectBlock block = design_block(left, right, points, events);
    dsp.process(host, block);
    float peak = 0;
    for (float x : left) peak = std::fmax(peak, std::fabs(x));
    return peak;
  }
};

// The peak of two seconds of RUN over what `b` stored (load_two_notes's steps, or none).
float peak_of_run(Blocks& b) {
  b.dsp.settle();
  (void)b.run({{*param_index("seq_load"), 0}, {*param_index("seq_run"), 1}});
  b.dsp.settle();
  float peak = 0;
  for (int k = 0; k < 375; ++k) peak = std::fmax(peak, b.run({}));
  return peak;
}

void load_two_notes(Blocks& b) {
  (void)b.run({{*param_index("seq_load"), 1}});
  (void)b.run({}, {BlockMidiEvent{0, 60, 127, 0}});
  (void)b.run({}, {BlockMidiEvent{1, 60, 0, 0}});
  (void)b.run({}, {BlockMidiEvent{0, 64, 127, 0}});
  (void)b.run({}, {BlockMidiEvent{0, 64, 0, 10}});  // a note-on of velocity 0 ends the note
  // The notes' own sound dies away before RUN starts.
  for (int k = 0; k < 1500; ++k) (void)b.run({});
}

TEST(DspLoadDesign, NotesPlayedWhileLoadIsOnBecomeStoredSteps) {
  Blocks b;
  load_two_notes(b);
  PluginDsp& dsp = b.dsp;
  dsp.settle();
  dsp.engine().read_journal([](const engine::IrInstance& journal) {
    std::vector<std::string> types;
    for (const auto& row : journal.store.store.journal()) {
      if (row.command.type.rfind("note.", 0) != 0) continue;
      types.push_back(row.command.type);
      EXPECT_EQ(row.command.participant.id, "host");
    }
    EXPECT_EQ(types, (std::vector<std::string>{"note.on", "note.off", "note.on", "note.off"}));
    const auto& steps = journal.store.store.state().sequence;
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0].note, 60);
    EXPECT_EQ(steps[1].note, 64);
  });
}

// All notes off ends the notes played in the journal too: it kept them held for good.
TEST(DspLoadDesign, AllNotesOffEndsTheJournalsNotes) {
  Blocks b;
  (void)b.run({{*param_index("seq_load"), 1}});
  (void)b.run({}, {BlockMidiEvent{0, 60, 127, 0}, BlockMidiEvent{0, 64, 127, 0}});
  (void)b.run({}, {BlockMidiEvent{2, 0, 0, 0}});
  b.dsp.settle();
  b.dsp.engine().read_journal([](const engine::IrInstance& journal) {
    EXPECT_TRUE(journal.store.store.state().held.empty());
    EXPECT_GE(journal.store.store.state().sequence.size(), 2u) << "the steps stay stored";
  });
}

// The steps the journal stored are the steps RUN plays: the render's own store takes no commands.
TEST(DspLoadDesign, RunPlaysTheStepsTheNotesStored) {
  Blocks loaded;
  load_two_notes(loaded);
  Blocks empty;
  for (int k = 0; k < 1500; ++k) (void)empty.run({});
  EXPECT_EQ(peak_of_run(empty), 0.0f) << "nothing stored, nothing plays";
  EXPECT_GT(peak_of_run(loaded), 0.05f);
}

}  // namespace
}  // namespace vesk::plugin
