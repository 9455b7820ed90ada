// The DSP object on a design with a step sequencer: the pattern the engine plays is the step list
// built from the published pattern parameters. Linked with dsp_step_design_texts.cpp in place of
// the product's carried texts.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/core/engine.h"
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

struct Blocks {
  PluginDsp dsp{48000};
  std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
  void run(std::vector<ParamPoint> points, bool host_plays) {
    HostRecord host;
    DirectBlock block;
    block.out_left = left.data();
    block.out_right = right.data();
    block.frames = 256;
    block.params = points.data();
    block.param_count = points.size();
    if (host_plays) {
      block.transport.tempo = 120;
      block.transport.beat = 0;
      block.transport.sample_rate = 48000;
      block.transport.valid = 1;
      block.transport.playing = 1;
    }
    dsp.process(host, block);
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

}  // namespace
}  // namespace vesk::plugin
