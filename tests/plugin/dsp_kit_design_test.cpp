// The DSP object on a kit design (the Merrant): its voice knobs edit the part its selector picks,
// in what renders as in what the journal records. Linked with dsp_kit_design_texts.cpp in place of
// the product's carried texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/instance/ir_instance.h"
#include "dsp_design_blocks.h"
#include "plugin/dsp_object.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

// The peak of two blocks of setup (the points in the first) and a second after one note.
float peak_after(const std::vector<ParamPoint>& points, std::uint8_t note,
                 std::map<std::string, double>* journal = nullptr) {
  PluginDsp dsp(48000);
  std::vector<float> left(256), right(256);
  float peak = 0;
  for (int b = 0; b < 190; ++b) {
    HostRecord host;
    const BlockMidiEvent on{0, note, 100, 0};
    const std::span<const ParamPoint> set = b == 0 ? std::span<const ParamPoint>(points) : std::span<const ParamPoint>();
    const std::span<const BlockMidiEvent> played = b == 2 ? std::span(&on, 1) : std::span<const BlockMidiEvent>();
    DirectBlock block = design_block(left, right, set, played);
    dsp.process(host, block);
    for (float x : left) peak = std::fmax(peak, std::fabs(x));
  }
  dsp.settle();
  if (journal)
    dsp.engine().read_journal([&](const engine::IrInstance& j) { *journal = j.store.store.state().controls; });
  return peak;
}

TEST(DspKitDesign, TheLevelKnobReachesTheSelectedPartThatRenders) {
  const std::uint32_t level = *param_index("voice_level");
  const std::uint32_t voice = *param_index("voice");
  const float full = peak_after({}, 38);  // the snare (the part selected by default)
  ASSERT_GT(full, 0.1f);
  std::map<std::string, double> journal;
  // The journal stores the knob under the snare's own key; the snare that renders is silent too.
  EXPECT_EQ(peak_after({{level, 0.0}}, 38, &journal), 0.0f);
  EXPECT_EQ(journal.at("snare_level"), 0.0);
  EXPECT_EQ(journal.count("voice_level"), 0u);
  // A low level: a quieter snare, not a silent one.
  const float low = peak_after({{level, 0.2}}, 38);
  EXPECT_GT(low, 0.0f);
  EXPECT_LT(low, 0.5f * full);
  // With the third tom selected (voice 5, published position 4), the knob leaves the snare alone.
  EXPECT_EQ(peak_after({{voice, 4.0}, {level, 0.0}}, 38), full);
}

TEST(DspKitDesign, AKnobTurnedInABlockAllocatesNothing) {
  PluginDsp dsp(48000);
  std::vector<float> left(256), right(256);
  const std::uint32_t level = *param_index("voice_level");
  const auto run = [&](double value) {
    const ParamPoint point{level, value};
    HostRecord host;
    DirectBlock block = design_block(left, right, std::span<const ParamPoint>(&point, 1));
    dsp.process(host, block);
  };
  run(0.5);
  vesk::test::AllocationScope scope;
  for (int n = 0; n < 16; ++n) run(n / 16.0);
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace vesk::plugin
