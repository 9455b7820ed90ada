// The DSP object on a keyboard design with parts that age and a step sequencer: the age and the
// pattern's length reach what renders. Linked with dsp_age_design_texts.cpp in place of the
// product's carried texts.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ageing/ageing.h"
#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "plugin/dsp_object.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

struct Blocks {
  PluginDsp dsp{48000};
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
  std::vector<float> all;
  void run(std::vector<ParamPoint> points, bool host_plays, std::vector<BlockMidiEvent> events = {}) {
    HostRecord host;
    DirectBlock block;
    block.out_left = left.data();
    block.out_right = right.data();
    block.frames = 256;
    block.params = points.data();
    block.param_count = points.size();
    block.events = events.data();
    block.event_count = events.size();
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

TEST(DspAgeDesign, TheStepsPerMeasureReachThePattern) {
  Blocks b;
  const auto steps = param_index("steps_per_measure");
  const auto pitch = param_index("seq.step1.pitch");
  ASSERT_TRUE(steps && pitch);
  b.run({{*steps, 7}, {*pitch, 13}}, false);  // published position 7 of 1..16: eight steps
  EXPECT_EQ(b.dsp.control_value(*steps), 8.0);
  b.run({}, true);
  ASSERT_TRUE(b.engine().pattern_run.has_value());
  EXPECT_EQ(b.engine().pattern_run->length, 8u);
  // Moved while the pattern plays, it reaches what plays.
  b.run({{*steps, 3}}, true);
  EXPECT_EQ(b.engine().pattern_run->length, 4u);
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
