// The modular patch voice through the engine's entries: a patch per note in the engine's voice rules,
// the layout made on the control side (the state's cords after the design's, plain control values
// folded into the module controls, refreshes that keep the voices' state), the free-running voice,
// allocation counts and golden renders.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals.h"
#include "alloc_counter.h"
#include "engine/core/engine_readers.h"
#include "engine/core/modular_entry.h"
#include "engine/instance/inert_controls.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "kit_harness.h"
#include "render_golden.h"

namespace vesk::engine {
namespace {

using vesk::test::zero_crossing_hz;

constexpr const char* kNetlist = R"({"format":"quarnetix-netlist/1","design":"patch","components":[
    {"id":"P","name":"PATCH","kind":"primitive","stereotypes":["Block"]},
    {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]}],"nets":[]})";

// A keyboard, an oscillator through a filter and a VCA opened by an envelope, an output.
std::string design(bool own_controls, const std::string& extra_modules = "") {
  return std::string(R"({"study":"t","keyId":"p","kind":"modular","ownControls":)") + (own_controls ? "true" : "false") +
         R"(,"modules":[
    {"id":"kb","type":"keyboard","controls":[{"key":"kb.glide","param":"glide","min":0,"max":1,"default":0,"unit":"s"}]},
    {"id":"osc1","type":"oscillator","controls":[
       {"key":"osc1.freq","param":"freq","min":20,"max":2000,"default":261.6256,"unit":"Hz"},
       {"key":"osc1.wave","param":"wave","min":0,"max":4,"default":2,"unit":"positions"}]},
    {"id":"env1","type":"envelope","controls":[
       {"key":"env1.att","param":"att","min":0,"max":2,"default":0.002,"unit":"s"},
       {"key":"env1.dec","param":"dec","min":0,"max":2,"default":0.3,"unit":"s"},
       {"key":"env1.sus","param":"sus","min":0,"max":1,"default":0.6},
       {"key":"env1.rel","param":"rel","min":0,"max":2,"default":0.05,"unit":"s"}]},
    {"id":"vcf","type":"filter","controls":[
       {"key":"vcf.cut","param":"cut","min":20,"max":20000,"default":3000,"unit":"Hz"},
       {"key":"vcf.emph","param":"emph","min":0,"max":1,"default":0.2}]},
    {"id":"vca","type":"vca","controls":[{"key":"vca.cv1","param":"cv1","min":0,"max":1,"default":1}]},
    {"id":"out","type":"output","controls":[]})" +
         extra_modules + R"(],
  "cords":[{"from":"p:kb.cv","to":"p:voct"},{"from":"p:osc.saw","to":"p:vcf.in1"},{"from":"p:kb.gate","to":"p:gate"},
           {"from":"p:env1.out","to":"p:vca.cv"},{"from":"p:vcf.out","to":"p:vca.in"},{"from":"p:vca.out","to":"p:out.l"}]})";
}

// A manual that states a polyphonic keyboard gives the design a voice count.
constexpr const char* kPolyphonic = R"({"values":[{"name":"keyboard","value":"polyphonic","pages":[1],"status":"stated"}]})";

Engine modular(const std::string& doc, const char* manual = "{}", double rate = 48000.0) {
  Result<Engine> e = engine_from_documents(kNetlist, manual, doc);
  if (!e) throw std::runtime_error(e.error());
  set_sample_rate(*e, rate);
  return std::move(*e);
}

const ModularLayout& layout(const Engine& e) { return e.sound.modular; }

double node_control(const Engine& e, std::string_view node, std::string_view key) {
  const ModularLayout& l = layout(e);
  const LayoutNode& n = l.nodes[l.id_index.find(node)->second];
  for (std::uint32_t c = n.controls_begin; c < n.controls_end; ++c)
    if (l.controls[c].key == key) return l.controls[c].value;
  return std::nan("");
}

TEST(ModularEngine, EachNotePlaysItsOwnPatchNextToTheFreeRunningOne) {
  Engine e = modular(design(false));
  ASSERT_EQ(e.model->name, "modular");
  set_sample_rate(e, 48000.0);
  ASSERT_EQ(e.modular_voices.size(), 1u);  // the free-running voice, added once, at note 60 with its gate off
  EXPECT_TRUE(e.modular_voices[0].free_running);
  EXPECT_FALSE(e.modular_voices[0].gate);
  EXPECT_NE(sequencer_status_json(e).find(R"("patchUp":true)"), std::string::npos);
  {
    // The step the plug-in reports is the status's step, read without writing the text.
    const std::int32_t step = sequencer_step(e);
    const std::string member = step < 0 ? std::string(R"("step":null)") : R"("step":)" + std::to_string(step) + ",";
    EXPECT_NE(sequencer_status_json(e).find(member), std::string::npos) << sequencer_status_json(e);
  }
  note_on_entry(e, false, 69.0, 48000.0);
  ASSERT_EQ(e.modular_voices.size(), 2u);
  EXPECT_TRUE(e.modular_voices[1].gate);
  EXPECT_TRUE(layout(e).cord_problems.empty());
  const std::vector<float> sound = test::render_frames(e, 24000, 480);
  EXPECT_NEAR(zero_crossing_hz(std::vector<float>(sound.begin() + 4800, sound.end()), 48000.0), 440.0, 1.0);
  EXPECT_EQ(voices_active(e), 1u);
  // Without a voice count every note takes the place of the last; the free-running voice stays.
  note_on_entry(e, false, 72.0, 48000.0);
  ASSERT_EQ(e.modular_voices.size(), 2u);
  EXPECT_EQ(e.modular_voices[1].note, 72.0);
  // A released patch plays its release, then goes once silent and older than 4095 frames.
  note_off(e, 72.0);
  test::render_frames(e, 480, 480);
  EXPECT_EQ(voices_active(e), 1u);
  test::render_frames(e, 24000, 480);
  EXPECT_EQ(voices_active(e), 0u);
  EXPECT_EQ(e.modular_voices.size(), 1u);
}

TEST(ModularEngine, ThePatchIsBuiltFromTheDesignsCordsThenTheStates) {
  Engine e = modular(design(false));
  ASSERT_EQ(layout(e).cords.size(), 6u);  // with no cords in the state, the design's own
  EXPECT_EQ(layout(e).cords[0].to, "p:voct");
  test::command(e, R"({"type":"patch.connect","payload":{"from":"p:kb.trig","to":"p:vcf.cut.cv"}})");
  ASSERT_EQ(layout(e).cords.size(), 7u);
  EXPECT_EQ(layout(e).cords.back().from, "p:kb.trig");
  const LayoutNode& vcf = layout(e).nodes[layout(e).id_index.find("vcf")->second];
  EXPECT_TRUE(vcf.controls_moved);
}

// The generic controls of the design (keys without "." or ":", inert ones left out) stand for the
// module controls they name: "cutoff" moves the filter's "cut" in a design that does not draw its
// own controls; in one that does, "cutoff" is inert and the module's own control holds.
TEST(ModularEngine, PlainGenericControlsFoldIntoTheModuleControls) {
  Engine folded = modular(design(false));
  ASSERT_NE(folded.instance.controls.find("cutoff"), nullptr);
  test::panel(folded, "cutoff", 0.0);
  EXPECT_DOUBLE_EQ(node_control(folded, "vcf", "cut"), 20.0);
  test::panel(folded, "cutoff", 1.0);
  EXPECT_DOUBLE_EQ(node_control(folded, "vcf", "cut"), 20000.0);
  Engine own = modular(design(true));
  ASSERT_NE(own.instance.controls.find("cutoff"), nullptr);  // in the table, but inert
  EXPECT_DOUBLE_EQ(node_control(own, "vcf", "cut"), 3000.0);
  test::panel(own, "vcf.cut", 500.0);
  EXPECT_DOUBLE_EQ(node_control(own, "vcf", "cut"), 500.0);
  const auto plain = plain_control_values(live_controls(own.instance), own.instance, {});
  EXPECT_FALSE(plain.contains("cutoff"));
  EXPECT_FALSE(plain.contains("vcf.cut"));
}

// A knob or a cord changed while a note sounds reaches its patch at the next block; the patch keeps
// its running state (no restart), and refreshing twice without a change leaves it as it was.
TEST(ModularEngine, RefreshesKeepThePatchsStateAndAreIdempotent) {
  Engine e = modular(design(true));
  note_on_entry(e, false, 60.0, 48000.0);
  test::render_frames(e, 960, 480);
  ModularVoice& v = e.modular_voices.back();
  const NodeRun osc = v.nodes[1];
  const std::uint64_t generation = e.sound.modular_generation;
  refresh_modular_voice(e, v);
  refresh_modular_voice(e, v);
  EXPECT_EQ(v.prepared_changes, generation);
  EXPECT_EQ(v.nodes[1].state.phase, osc.state.phase);
  test::panel(e, "osc1.freq", 523.2512);
  EXPECT_NE(e.sound.modular_generation, generation);
  EXPECT_EQ(e.modular_voices.back().nodes[1].state.phase, osc.state.phase);  // not restarted
  const std::vector<float> s = test::render_frames(e, 24000, 480);
  EXPECT_NEAR(zero_crossing_hz(std::vector<float>(s.begin() + 2400, s.end()), 48000.0), 523.25, 1.0);
  EXPECT_EQ(e.modular_voices.back().prepared_changes, e.sound.modular_generation);
}

// A knob and a cord sent as command text reach a sounding patch at the next block, with no refresh
// of the engine's controls between.
TEST(ModularEngine, CommandTextReachesASoundingPatchAtTheNextBlock) {
  Engine e = modular(design(true));
  note_on_entry(e, false, 60.0, 48000.0);
  test::render_frames(e, 960, 480);
  auto send = [&](const char* text) {
    const Result<std::string> out = apply_command_json(e, text, host_participant());
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->find("rejected"), std::string::npos) << *out;
  };
  send(R"({"type":"panel.set","payload":{"key":"osc1.freq","value":523.2512}})");
  EXPECT_DOUBLE_EQ(node_control(e, "osc1", "freq"), 523.2512);
  const std::vector<float> s = test::render_frames(e, 24000, 480);
  EXPECT_NEAR(zero_crossing_hz(std::vector<float>(s.begin() + 2400, s.end()), 48000.0), 523.25, 1.0);
  send(R"({"type":"patch.connect","payload":{"from":"p:kb.trig","to":"p:vcf.cut.cv"}})");
  EXPECT_EQ(layout(e).cords.size(), 7u);
}

TEST(ModularEngine, NotesBlocksAndStateChangesAllocateNothingOnTheAudioPath) {
  Engine e = modular(design(false));
  std::vector<float> left(256), right(256);
  note_on_entry(e, false, 60.0, 48000.0);
  render_block(e, left, right);
  for (int round = 0; round < 3; ++round) {
    {
      vesk::test::AllocationScope scope;
      for (int b = 0; b < 40; ++b) {
        if (b % 10 == 0) note_on_entry(e, false, 60.0 + b, 48000.0);
        if (b % 10 == 5) note_off(e, 60.0 + b - 5);
        render_block(e, left, right);
      }
      EXPECT_EQ(scope.count(), 0u) << round;
    }
    test::panel(e, "cutoff", 0.2 * round);  // the control side rebuilds the layout between blocks
  }
}

// A netlist with an amplifier, so that the hold pedal is a live control, and a design that draws it.
constexpr const char* kNetlistWithAmplifier = R"({"format":"quarnetix-netlist/1","design":"patch","components":[
    {"id":"P","name":"PATCH","kind":"primitive","stereotypes":["Block"]},
    {"id":"VCF","name":"VCF","kind":"primitive","stereotypes":["Block","Filter"]},
    {"id":"VCA","name":"VCA","kind":"primitive","stereotypes":["Block","Amplifier"]}],"nets":[]})";

// A key let go under the hold pedal and struck again is held by its key, not by the pedal: lifting
// the pedal while the key is still down leaves its patch gated and sounding. A key that stays up is
// released when the pedal comes up.
TEST(ModularEngine, AKeyStruckAgainUnderTheHoldPedalKeepsSoundingWhenThePedalComesUp) {
  const std::string pedal =
      R"(,{"id":"pedal","type":"ui","controls":[{"key":"hold","param":"hold","min":0,"max":1,"default":0}]})";
  for (const char* manual : {"{}", kPolyphonic}) {
    Result<Engine> made = engine_from_documents(kNetlistWithAmplifier, manual, design(false, pedal));
    ASSERT_TRUE(made) << made.error();
    Engine e = std::move(*made);
    set_sample_rate(e, 48000.0);
    test::panel(e, "hold", 1.0);
    note_on_entry(e, false, 60.0, 48000.0);
    note_on_entry(e, false, 64.0, 48000.0);
    test::render_frames(e, 960, 480);
    note_off(e, 60.0);  // kept by the pedal
    if (std::string(manual) != "{}") note_off(e, 64.0);  // kept by the pedal, and its key stays up
    test::render_frames(e, 960, 480);
    note_on_entry(e, false, 60.0, 48000.0);  // the key goes down again and stays down
    test::render_frames(e, 960, 480);
    test::panel(e, "hold", 0.0);
    test::render_frames(e, 480, 480);
    ASSERT_FALSE(e.modular_voices.empty());
    const ModularVoice& held = e.modular_voices.back();
    EXPECT_EQ(held.note, 60.0) << manual;
    EXPECT_TRUE(held.gate) << manual;
    for (const ModularVoice& v : e.modular_voices) {
      if (!v.free_running && v.note == 64.0) {
        EXPECT_FALSE(v.gate) << manual;  // its key is up: the pedal let it go
      }
    }
    const std::vector<float> later = test::render_frames(e, 24000, 480);
    EXPECT_GT(test::peak_of(std::vector<float>(later.end() - 4800, later.end())), 0.1) << manual;
  }
}

TEST(ModularEngine, AKr20KeyboardGlidesFromThePreviousNotesPitch) {
  const std::string kr20 = R"({"study":"t","keyId":"k","kind":"modular","modules":[
    {"id":"kbd","type":"kr20-keyboard","controls":[{"key":"kbd.porta","param":"porta","min":0,"max":2,"default":0.5,"unit":"s"}]},
    {"id":"vco1","type":"kr20-vco","controls":[{"key":"vco1.freq","param":"freq","min":20,"max":2000,"default":262,"unit":"Hz"},
                                               {"key":"vco1.wave","param":"wave","min":0,"max":3,"default":1}]},
    {"id":"mix","type":"kr20-mixer","controls":[{"key":"mix.vco1","param":"vco1","min":0,"max":1,"default":0.8}]},
    {"id":"vcf","type":"kr20-filters","controls":[{"key":"vcf.lpcut","param":"lpcut","min":50,"max":15000,"default":3000,"unit":"Hz"},
                                                  {"key":"vcf.hpcut","param":"hpcut","min":20,"max":5000,"default":30,"unit":"Hz"}]},
    {"id":"eg2","type":"kr20-eg2","controls":[{"key":"eg2.attack","param":"attack","min":0,"max":2,"default":0.005,"unit":"s"},
                                              {"key":"eg2.sustain","param":"sustain","min":0,"max":1,"default":0.7},
                                              {"key":"eg2.release","param":"release","min":0,"max":2,"default":0.1,"unit":"s"}]},
    {"id":"vca","type":"kr20-vca","controls":[{"key":"vca.egmod","param":"egmod","min":0,"max":1,"default":1}]},
    {"id":"out","type":"kr20-output","controls":[{"key":"out.vol","param":"vol","min":-60,"max":6,"default":-3,"unit":"dB"}]}]})";
  Engine e = modular(kr20, kPolyphonic);
  ASSERT_TRUE(layout(e).kr20);
  ASSERT_NE(e.instance.controls.find("voices"), nullptr);
  note_on_entry(e, false, 48.0, 48000.0);
  test::render_frames(e, 48000, 480);
  const double before = e.modular_voices.back().nodes[0].out[0];
  EXPECT_NEAR(before, -1.0, 1e-6);
  note_on_entry(e, false, 72.0, 48000.0);
  EXPECT_EQ(e.modular_voices.back().nodes[0].state.kv[0], before);  // it glides from the last pitch
  test::render_frames(e, 480, 480);
  const double moving = e.modular_voices.back().nodes[0].out[0];
  EXPECT_GT(moving, before);
  EXPECT_LT(moving, 1.0);
  std::vector<float> out;
  note_on_entry(e, false, 60.0, 48000.0);
  const std::vector<float> phrase = test::render_frames(e, 24000, 480);
  note_off(e, 60.0);
  const std::vector<float> tail = test::render_frames(e, 9600, 480);
  out = phrase;
  out.insert(out.end(), tail.begin(), tail.end());
  test::expect_render(VESK_KIT_TEST_DATA "/kit_renders.tsv", "modular kr20", out);
}

TEST(ModularEngine, APatchOfEveryKindKeepsItsBits) {
  const std::string extra = R"(,
    {"id":"lfo","type":"oscillator","controls":[{"key":"lfo.freq","param":"freq","min":0.1,"max":20,"default":5,"unit":"Hz"},
                                                {"key":"lfo.wave","param":"wave","min":0,"max":4,"default":1}]},
    {"id":"nz","type":"noise","controls":[{"key":"nz.colour","param":"colour","min":0,"max":1,"default":0.5},
                                          {"key":"nz.level","param":"level","min":0,"max":1,"default":0.2}]},
    {"id":"sh","type":"sample-hold","controls":[{"key":"sh.rate","param":"rate","min":0.1,"max":50,"default":8,"unit":"Hz"}]},
    {"id":"bank","type":"filter-bank","controls":[{"key":"bank.b4","param":"b4","min":0,"max":1,"default":1}]},
    {"id":"ring","type":"ring","controls":[{"key":"ring.x","param":"x","min":0,"max":1,"default":1},
                                           {"key":"ring.y","param":"y","min":0,"max":1,"default":1},
                                           {"key":"ring.bal","param":"bal","min":0,"max":1,"default":0.3}]},
    {"id":"seq","type":"sequencer","controls":[{"key":"seq.a1","param":"a1","min":0,"max":1,"default":0.1},
                                               {"key":"seq.a2","param":"a2","min":0,"max":1,"default":0.3}]},
    {"id":"plate","type":"plate-touch","controls":[{"key":"plate.v1","param":"v1","min":0,"max":1,"default":0.5}]},
    {"id":"lpg","type":"plate-lpg","controls":[{"key":"lpg.cv","param":"cv","min":0,"max":1,"default":1},
                                               {"key":"lpg.mode","param":"mode","min":0,"max":2,"default":1},
                                               {"key":"lpg.cut","param":"cut","min":20,"max":20000,"default":800,"unit":"Hz"}]},
    {"id":"mx","type":"mixer","controls":[{"key":"mx.lvl1","param":"lvl1","min":0,"max":1,"default":0.5},
                                          {"key":"mx.lvl2","param":"lvl2","min":0,"max":1,"default":0.5},
                                          {"key":"mx.master","param":"master","min":0,"max":1,"default":1}]})";
  std::string doc = design(true, extra);
  const std::string more = R"(,{"from":"p:nz.out","to":"p:sh.in"},{"from":"p:sh.out","to":"p:osc1.fm"},
    {"from":"p:lfo.saw","to":"p:ring.yin"},{"from":"p:vca.out","to":"p:ring.xin"},{"from":"p:ring.out","to":"p:bank.in"},
    {"from":"p:bank.out","to":"p:mx.in1"},{"from":"p:seq.a","to":"p:vcf.cut.cv"},{"from":"p:mx.out","to":"p:lpg.in"},
    {"from":"p:plate.gat","to":"p:lpg.cv"},{"from":"p:lpg.out","to":"p:mx.in2"},{"from":"p:mx.inv","to":"p:out.r"}])";
  doc.replace(doc.rfind("]}"), 2, more + "}");
  Engine e = modular(doc);
  ASSERT_TRUE(layout(e).cord_problems.empty()) << layout(e).cord_problems.front();
  std::vector<float> out;
  for (double note : {48.0, 55.0, 61.0}) {
    note_on_entry(e, false, note, 48000.0);
    const std::vector<float> part = test::render_frames(e, 9600, 480);
    out.insert(out.end(), part.begin(), part.end());
    note_off(e, note);
  }
  EXPECT_GT(test::peak_of(out), 0.01);
  test::expect_render(VESK_KIT_TEST_DATA "/kit_renders.tsv", "modular every kind", out);
}

// Connecting a cord the design already has changes nothing: the cord is joined once, so the sound
// stays as it was (it was joined a second time and its source summed twice, +6 dB).
TEST(ModularEngine, ConnectingACordTheDesignHoldsJoinsItOnce) {
  Engine e = modular(design(false));
  note_on_entry(e, false, 60.0, 48000.0);
  test::render_frames(e, 4800, 480);
  test::command(e, R"({"type":"patch.connect","payload":{"from":"p:osc.saw","to":"p:vcf.in1"}})");
  const LayoutNode& vcf = layout(e).nodes[layout(e).id_index.find("vcf")->second];
  EXPECT_EQ(vcf.inputs[1] - vcf.inputs[0], 1u);  // in1 has one source
  EXPECT_EQ(layout(e).cords.size(), 6u);
  Engine reference = modular(design(false));
  note_on_entry(reference, false, 60.0, 48000.0);
  test::render_frames(reference, 4800, 480);
  EXPECT_EQ(test::render_frames(e, 4800, 480), test::render_frames(reference, 4800, 480));
}

}  // namespace
}  // namespace vesk::engine
