// The DSP object on a modular design: its engine plays the carried patch, and a knob the host moves
// reaches the patch as the engine's own command entry takes it there. Linked with
// dsp_modular_design_texts.cpp in place of the product's carried texts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/core/voice_model.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"
#include "plugin/dsp_object.h"
#include "plugin/export_documents.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

// Forty blocks of 256 frames give 10240 samples, about 213 ms at 48 kHz. Both helpers below loop
// by this count, so the vectors they return have equal length and can be compared whole.
constexpr int kBlocks = 40;

// Plays one note through the plug-in object and returns its left channel. The knob travels as a
// parameter point, the route a host's automation takes.
std::vector<float> dsp_note(double cut) {
  PluginDsp dsp{48000};
  std::vector<float> l(256), r(256), all;
  HostRecord host;
  DirectBlock b;
  b.out_left = l.data();
  b.out_right = r.data();
  b.frames = 256;
  ParamPoint p{*param_index("vcf.cut"), cut};
  b.params = &p;
  b.param_count = 1;
  // The cutoff gets a block of its own before the note, and that block's output is not collected.
  // engine_note renders no such block, so the equality in the test also needs this idle block to
  // leave no trace in the note.
  dsp.process(host, b);
  dsp.settle();
  b.param_count = 0;
  BlockMidiEvent on{};
  on.kind = 0;
  on.data = 48;
  on.value = 90;
  b.events = &on;
  b.event_count = 1;
  for (int k = 0; k < kBlocks; ++k) {
    dsp.process(host, b);
    // The note-on goes out with the first pass only; left in place, it would strike key 48 again
    // in each of the 40 blocks.
    b.event_count = 0;
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

// The reference for dsp_note: the same carried texts, key and block size, but rendered by a bare
// engine with no plug-in object around it.
std::vector<float> engine_note(double cut) {
  auto built = engine::engine_from_documents(engine::embedded_netlist_text, engine::embedded_manual_model_text,
                                             design_modules_text(), engine::kProductBuildFeatures);
  EXPECT_TRUE(built) << built.error();
  engine::Engine& e = *built;
  engine::set_sample_rate(e, 48000);
  // std::to_string writes six decimals, so 3000 and 40 arrive exactly. A cutoff needing more
  // digits would be rounded here but not in dsp_note, and the exact comparison could fail.
  const std::string cmd = R"({"type":"panel.set","payload":{"key":"vcf.cut","value":)" + std::to_string(cut) + "}}";
  EXPECT_TRUE(engine::apply_command_json(e, cmd, engine::host_participant()));
  std::vector<float> l(256), r(256), all;
  engine::note_on_entry(e, false, 48, 48000);
  for (int k = 0; k < kBlocks; ++k) {
    engine::render_block(e, std::span<float>(l), std::span<float>(r));
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

TEST(DspModularDesign, TheEnginePlaysTheCarriedPatch) {
  ASSERT_FALSE(design_has_no_modules());
  PluginDsp dsp{48000};
  const engine::Engine& e = *dsp.engine().engine();
  EXPECT_TRUE(e.instance.design_modules.has_value());
  EXPECT_EQ(std::string(e.model->name), "modular");
  // index_of answers no_control() for a key it lacks, so this shows the cutoff exists as an engine
  // control.
  EXPECT_NE(e.instance.controls.index_of("vcf.cut"), e.instance.controls.no_control());
}

TEST(DspModularDesign, AKnobReachesThePatch) {
  // 3000 is also the carried default, so the open case would match even if the knob were ignored.
  // The move to 40 and the final inequality are what prove that it acts.
  const std::vector<float> open = dsp_note(3000), closed = dsp_note(40);
  EXPECT_EQ(open, engine_note(3000));
  EXPECT_EQ(closed, engine_note(40));
  EXPECT_NE(open, closed);
}

}  // namespace
}  // namespace vesk::plugin
