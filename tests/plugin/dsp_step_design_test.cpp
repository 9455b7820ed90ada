// The DSP object on a design with a step sequencer and parts that age: the pattern the engine plays
// is the step list built from the published pattern parameters, at the length the host set, and the
// age reaches what renders. Linked with dsp_step_design_texts.cpp in place of the product's carried
// texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

#include "engine/ageing/ageing.h"
#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/ir_instance.h"
#include "dsp_design_blocks.h"
#include "plugin/dsp_object.h"
#include "plugin/published_params.h"

namespace vesk::engine {
// Readable failures: a step as (note, accent, slide, value).
inline void PrintTo(const StoredStep& s, std::ostream* os) {
  *os << "(" << s.note << ", " << s.accent << ", " << s.slide << ", " << s.value << ")";
}
}  // namespace vesk::engine

namespace vesk::plugin {
namespace {

// The steps the object reports to the host, as a host's sink keeps them.
struct StepSink final : HostSink {
  std::set<std::uint32_t> steps;
  void write(const float*, std::size_t) noexcept override {}
  void report_levels(float, float) noexcept override {}
  void report_value(std::uint32_t) noexcept override {}
  void report_step(std::uint32_t step) noexcept override { steps.insert(step); }
  void report_flag(std::uint8_t) noexcept override {}
};

struct Blocks {
  PluginDsp dsp{48000};
  StepSink sink;
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
  std::vector<float> all;  // every block's left channel
  void run(std::vector<ParamPoint> points, bool host_plays, std::vector<BlockMidiEvent> events = {}) {
    HostRecord host;
    host.sink = &sink;
    DirectBlock block = design_block(left, right, points, events);
    if (host_plays) {
      block.transport.tempo = 120;
      block.transport.beat = 0;
      block.transport.sample_rate = 48000;
      block.transport.valid = 1;
      block.transport.playing = 1;
    }
    dsp.process(host, block);
    all.insert(all.end(), left.begin(), left.end());
  }
  const engine::Engine& engine() const { return *dsp.engine().engine(); }
};

TEST(DspStepDesign, ThePatternPlaysTheStepsOfThePatternParameters) {
  Blocks b;
  const auto pitch = param_index("seq.step1.pitch");
  ASSERT_TRUE(pitch.has_value());
  ASSERT_TRUE(b.dsp.engine().has_sequencer());
  const double r = b.dsp.engine().reference_pitch();
  // Step 1: pitch 13 accented; step 2: pitch 37 with a slide; step 3: pitch 1; the rest are rests.
  b.run({{*pitch, 13}, {*pitch + 1, 1}, {*pitch + 3, 37}, {*pitch + 5, 1}, {*pitch + 6, 1}}, false);
  b.run({}, true);  // the host plays: the object prepares and starts the pattern
  ASSERT_TRUE(b.dsp.prepared());
  ASSERT_TRUE(b.engine().pattern_run.has_value());
  const std::vector<engine::StoredStep>& steps = b.engine().pattern_run->steps;
  ASSERT_GE(steps.size(), 16u);
  EXPECT_EQ(steps[0], (engine::StoredStep{r, true, false, 1}));
  EXPECT_EQ(steps[1], (engine::StoredStep{r + 24, false, true, 1}));
  EXPECT_EQ(steps[2], (engine::StoredStep{r - 12, false, false, 1}));
  for (std::size_t k = 3; k < 16; ++k) EXPECT_EQ(steps[k], (engine::StoredStep{r, false, false, 0})) << k;

  // A step changed while the pattern plays reaches what it plays.
  b.run({{*pitch + 9, 20}}, true);
  EXPECT_EQ(b.engine().pattern_run->steps[3], (engine::StoredStep{r + 7, false, false, 1}));
}

// The length the host sets reaches the pattern the engine renders (the render's store takes no
// commands: the clock read the store's default and played sixteen steps), and the journal records it.
TEST(DspStepLength, ThePatternPlaysTheLengthTheHostSet) {
  Blocks b;
  const auto length = param_index("steps_per_measure");
  const auto pitch = param_index("seq.step1.pitch");
  ASSERT_TRUE(length.has_value());
  ASSERT_TRUE(pitch.has_value());
  // Every step sounds; the length is four steps (published position 3 above the minimum 1).
  std::vector<ParamPoint> points;
  for (std::uint32_t k = 0; k < 16; ++k) points.push_back({*pitch + 3 * k, 13});
  points.push_back({*length, 3});
  b.run(points, false);
  ASSERT_EQ(b.dsp.control_value(*length), 4.0);
  // Two bars and more at 120 BPM (a step is 6000 samples at 48 kHz).
  for (int i = 0; i < 500; ++i) b.run({}, true);
  ASSERT_TRUE(b.engine().pattern_run.has_value());
  EXPECT_EQ(b.engine().pattern_run->length, 4u);
  EXPECT_EQ(b.sink.steps, (std::set<std::uint32_t>{0, 1, 2, 3}));
  // The journal records the same length.
  b.dsp.settle();
  b.dsp.engine().read_journal([](const engine::IrInstance& journal) {
    const auto& controls = journal.store.store.state().controls;
    const auto it = controls.find("steps_per_measure");
    ASSERT_NE(it, controls.end());
    EXPECT_EQ(it->second, 4.0);
  });
}

// A second of note 48 after the age is set and the journal has taken it.
std::vector<float> note_at_age(double age, engine::AgeingReport* journal, engine::AgeingReport* render) {
  Blocks b;
  b.run({{*param_index("service.age"), age}}, false);
  b.dsp.settle();
  BlockMidiEvent on{};
  on.kind = 0;
  on.data = 48;
  on.value = 90;
  b.run({}, false, {on});
  for (int k = 0; k < 200; ++k) b.run({}, false);
  *journal = b.dsp.engine().ageing_report();
  *render = b.engine().sound.report;
  return b.all;
}

TEST(DspAgeDesign, TheAgeReachesWhatRenders) {
  engine::AgeingReport journal, render;
  const std::vector<float> young = note_at_age(0, &journal, &render);
  EXPECT_FALSE(render.vintage.has_value());
  const std::vector<float> old = note_at_age(1, &journal, &render);
  ASSERT_TRUE(journal.vintage.has_value());
  ASSERT_NE(journal.pitch_offset_cents, 0.0);
  // The voices read the report of what the journal holds.
  ASSERT_TRUE(render.vintage.has_value());
  EXPECT_EQ(render.pitch_offset_cents, journal.pitch_offset_cents);
  EXPECT_EQ(render.decay_time_scale, journal.decay_time_scale);
  EXPECT_EQ(render.wander_depth_cents, journal.wander_depth_cents);
  ASSERT_EQ(young.size(), old.size());
  double moved = 0;
  for (std::size_t i = 0; i < young.size(); ++i) moved = std::fmax(moved, std::fabs(young[i] - old[i]));
  EXPECT_GT(moved, 0.01);
}


TEST(DspAgeDesign, AMonoDesignWritesItsLeftChannelToBoth) {
  Blocks b;
  BlockMidiEvent on{};
  on.kind = 0;
  on.data = 60;
  on.value = 90;
  b.run({}, false, {on});
  b.run({}, false);
  float peak = 0;
  for (std::size_t i = 0; i < b.left.size(); ++i) {
    peak = std::fmax(peak, std::fabs(b.left[i]));
    EXPECT_EQ(b.left[i], b.right[i]) << i;
  }
  EXPECT_GT(peak, 0.0f);
}

}  // namespace
}  // namespace vesk::plugin
