// The modular patch over small documents of its own: how a layout is built (nodes, jacks, aliases,
// cords that cannot be joined, the evaluation order with its one-frame feedback delays, the KR-20
// sections), how a frame runs (control inputs by unit, the default pitch, dropouts, clipping), and
// what each module kind computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "signals.h"
#include "engine/modular/modular_patch.h"

namespace vesk::engine {
namespace {

using vesk::test::zero_crossing_hz;

// A patch run outside the engine: its layout, node storage and one voice.
class Patch {
 public:
  explicit Patch(const std::string& modules, const std::string& cords = "[]", double note = 60.0, double rate = 48000.0,
                 const ControlValueMap& values = {}) {
    Result<DesignModules> d = parse_design_modules(R"({"study":"t","keyId":"p","kind":"modular","modules":[)" + modules +
                                                   R"(],"cords":)" + cords + "}");
    if (!d) throw std::runtime_error(d.error());
    design = std::move(*d);
    layout = modular_build_layout(design, design.cords, values);
    kr20_patch_from_design(layout, design, values, {});
    nodes.resize(layout.nodes.size());
    scratch.resize(std::max<std::size_t>(layout.most_controls, 1));
    modular_voice_start(voice, layout, nodes, note, rate);
  }
  Patch(const Patch&) = delete;

  std::vector<float> render(std::size_t frames) {
    std::vector<float> out(frames);
    modular_render(voice, layout, scratch, out);
    return out;
  }
  const NodeRun& node(std::string_view id) const { return nodes[layout.id_index.find(id)->second]; }
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (std::uint16_t k : layout.order) out.push_back(layout.nodes[k].id);
    return out;
  }

  DesignModules design;
  ModularLayout layout;
  std::vector<NodeRun> nodes;
  std::vector<double> scratch;
  ModularVoice voice;
};

std::string control(std::string_view module, std::string_view param, double min, double max, double value,
                    std::string_view unit = "") {
  std::string out = R"({"key":")" + std::string(module) + "." + std::string(param) + R"(","param":")" + std::string(param) +
                    R"(","min":)" + std::to_string(min) + R"(,"max":)" + std::to_string(max) + R"(,"default":)" +
                    std::to_string(value);
  if (!unit.empty()) out += R"(,"unit":")" + std::string(unit) + "\"";
  return out + "}";
}

std::string module(std::string_view id, std::string_view type, std::vector<std::string> controls = {}) {
  std::string list;
  for (const std::string& c : controls) list += (list.empty() ? "" : ",") + c;
  return R"({"id":")" + std::string(id) + R"(","type":")" + std::string(type) + R"(","controls":[)" + list + "]}";
}

std::string cords(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  std::string out;
  for (const auto& [from, to] : list)
    out += (out.empty() ? "" : ",") + std::string(R"({"from":"p:)") + std::string(from) + R"(","to":"p:)" + std::string(to) + "\"}";
  return "[" + out + "]";
}

double test_peak(const std::vector<float>& s) {
  double p = 0.0;
  for (float x : s) p = std::max(p, std::fabs(static_cast<double>(x)));
  return p;
}

double limiter(double y) {
  constexpr double r = 0.19999999999999996;
  return std::fabs(y) > 0.8 ? std::copysign(0.8 + r * std::tanh((std::fabs(y) - 0.8) / r), y) : y;
}

std::string kr20(bool with_out, bool with_kbd);

// --- building ---

TEST(ModularLayout, NodesJacksAndTheEvaluationOrder) {
  // Without cords every node has in-degree 0 and the order is the document's.
  Patch plain(module("a", "mult") + "," + module("ui", "ui") + "," + module("b", "mult") + "," + module("x", "strange"));
  EXPECT_EQ(plain.order(), (std::vector<std::string>{"a", "b", "x"}));
  EXPECT_EQ(plain.layout.nodes[2].kind, ModuleKind::kInert);
  // A loop of two nodes comes after the loop-free ones, in index order; a self-cord is placed last.
  Patch loop(module("a", "mult") + "," + module("b", "mult") + "," + module("c", "mult") + "," + module("d", "mult"),
             cords({{"a.a1", "b.a0"}, {"b.a1", "a.a0"}, {"d.a1", "d.a0"}}));
  EXPECT_EQ(loop.order(), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_TRUE(loop.layout.cord_problems.empty());
}

TEST(ModularLayout, EndpointsAliasesAndCordsThatCannotBeJoined) {
  const std::string mods = module("osc1", "oscillator") + "," + module("env1", "envelope") + "," +
                           module("vcf", "filter", {control("vcf", "cut", 20, 20000, 1000, "Hz")}) + "," +
                           module("dup", "mult") + "," + module("dup", "mixer") + "," + module("kb", "keyboard");
  Patch p(mods, cords({{"osc.saw", "vcf.in1"},     // "osc" stands for "osc1"
                       {"kb.cv", "voct"},          // the built-in alias: osc1's cv
                       {"kb.gate", "gate"},        // env1's gate
                       {"env1.out", "vcf.cut.cv"}, // a control input of "cut"
                       {"env1.out", "vcf.emph.cv"},  // no "emph" control: set aside
                       {"osc1.cv", "vcf.in2"},     // an input is no source
                       {"nowhere.out", "vcf.in1"}, // no such module
                       {"dup.out", "vcf.in2"}}));  // "dup" names the later module (the mixer)
  const ModularLayout& l = p.layout;
  const auto sources_of = [&](std::string_view id, std::size_t jack) {
    const LayoutNode& n = l.nodes[l.id_index.find(id)->second];
    return n.inputs[jack + 1] - n.inputs[jack];
  };
  EXPECT_EQ(sources_of("vcf", 0), 1u);
  EXPECT_EQ(sources_of("osc1", 0), 1u);
  EXPECT_EQ(sources_of("env1", 1), 1u);
  EXPECT_EQ(sources_of("vcf", 1), 1u);
  const NodeControl& cut = l.controls[l.nodes[l.id_index.find("vcf")->second].controls_begin];
  EXPECT_EQ(cut.inputs_end - cut.inputs_begin, 1u);
  ASSERT_EQ(l.cord_problems.size(), 3u);
  EXPECT_NE(l.cord_problems[0].find("vcf.emph.cv"), std::string::npos);
  EXPECT_NE(l.cord_problems[1].find("not an output of osc1"), std::string::npos);
  EXPECT_NE(l.cord_problems[2].find("does not have: p:nowhere.out"), std::string::npos);
  EXPECT_EQ(l.nodes[l.id_index.find("dup")->second].type, "mixer");
  EXPECT_EQ(l.nodes.size(), 6u);  // both modules of the same id are nodes
  // A name without the prefix that is no jack key names nothing; the document's aliases come first.
  EXPECT_FALSE(modular_parse_endpoint(l, p.design, "osc1.saw"));
  DesignModules aliased = p.design;
  aliased.aliases = {{"voct", "p:vcf.in1"}};
  EXPECT_EQ(modular_io_alias(aliased, "p:voct"), "p:vcf.in1");
  EXPECT_EQ(modular_io_alias(p.design, "p:voct"), "p:osc1.cv");
  EXPECT_EQ(modular_io_alias(p.design, "q:voct"), std::nullopt);
}

// Cords past the bound a patch joins are set aside with a text; cords naming odd jacks are too.
TEST(ModularLayout, CordsPastTheBoundOrNamingNothingAreSetAside) {
  std::string list;
  for (int k = 0; k < 1100; ++k) list += (list.empty() ? "" : ",") + std::string(R"({"from":"p:kb.gate","to":"p:m.a0"})");
  list += R"(,{"from":"","to":"p:m.a0"},{"from":"p:kb.gate","to":"p:m."},{"from":"p:kb.","to":"p:m.b0"},{"from":"p:kb.gate","to":"p:m.a0.cv"})";
  Patch p(module("kb", "keyboard") + "," + module("m", "mult"), "[" + list + "]");
  const LayoutNode& m = p.layout.nodes[1];
  EXPECT_EQ(m.inputs[1] - m.inputs[0], kMaxPatchCords);
  EXPECT_EQ(p.layout.cord_problems.size(), 1100 - kMaxPatchCords + 4);
}

TEST(ModularLayout, JackKeysOfTheDocumentNameJacksDirectly) {
  Patch p(R"({"id":"m","type":"mult","jacks":[["p:left","a1","out"],["p:right","b0","in"]]})",
          R"([{"from":"p:left","to":"p:right"}])");
  const LayoutNode& n = p.layout.nodes[0];
  EXPECT_EQ(n.inputs[2] - n.inputs[1], 1u);  // b0 is fed from its own a1: a self-cord
  EXPECT_TRUE(p.layout.cord_problems.empty());
}

// --- one frame after another ---

// A node that feeds itself reads its own output of the previous frame; the output sample is held to
// ±1 while the clip counter and the block's peak see it unclamped.
TEST(ModularRender, FeedbackIsOneFrameLateAndOverloadsAreCounted) {
  Patch p(module("kb", "keyboard") + "," +
              module("mix", "mixer", {control("mix", "lvl1", 0, 1, 1), control("mix", "lvl2", 0, 1, 0.5),
                                      control("mix", "master", 0, 1, 1)}) +
              "," + module("out", "output"),
          cords({{"kb.trig", "mix.in1"}, {"mix.out", "mix.in2"}, {"mix.out", "out.l"}}));
  const std::vector<float> s = p.render(4);
  EXPECT_EQ(s, (std::vector<float>{1.0f, 1.0f, 0.75f, 0.375f}));
  EXPECT_EQ(p.voice.clips, 1u);
  EXPECT_EQ(p.voice.peak, 1.5);
  // Two nodes in a loop: the later reads the earlier's output of the same frame, the earlier the
  // later's of the frame before.
  Patch loop(module("kb", "keyboard") + "," +
                 module("a", "mixer", {control("a", "lvl1", 0, 1, 0.5), control("a", "lvl2", 0, 1, 0.5),
                                       control("a", "master", 0, 1, 1)}) +
                 "," + module("b", "mult") + "," + module("out", "output"),
             cords({{"kb.trig", "a.in1"}, {"b.a1", "a.in2"}, {"a.out", "b.a0"}, {"b.a2", "out.l"}}));
  EXPECT_EQ(loop.render(3), (std::vector<float>{0.5f, 0.75f, 0.375f}));
}

// A loop that doubles itself each frame overflows to infinity and then NaN (an output left on out.l
// and its inverse on out.r): such frames count as clips and play as silence, never as NaN.
TEST(ModularRender, ARunawayLoopPlaysSilenceNotNaN) {
  Patch p(module("osc1", "oscillator", {control("osc1", "freq", 0, 1000, 100)}) + "," +
              module("mix", "mixer", {control("mix", "lvl1", 0, 4, 1), control("mix", "lvl2", 0, 4, 2),
                                      control("mix", "master", 0, 4, 1)}) +
              "," + module("out", "output"),
          cords({{"osc1.sin", "mix.in1"}, {"mix.out", "mix.in2"}, {"mix.out", "out.l"}, {"mix.inv", "out.r"}}));
  const std::vector<float> s = p.render(2048);
  for (const float x : s) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << x;
  EXPECT_EQ(s.back(), 0.0f);
  EXPECT_GT(p.voice.clips, 1000u);
  EXPECT_TRUE(std::isfinite(p.voice.last_output));
}

// A control input moves its control by the control's unit, within its range, for the frame only.
TEST(ModularRender, ControlInputsMoveControlsByTheirUnit) {
  const struct {
    const char* unit;
    double max, moved;
  } cases[] = {{"Hz", 10, 2}, {"cents", 5000, 2400}, {"", 1, 0.4}, {"s", 10, 4}, {"Hz", 1, 1}};
  for (const auto& c : cases) {
    Patch p(module("kb", "keyboard") + "," +
                module("two", "mixer", {control("two", "lvl1", 0, 1, 1), control("two", "master", 0, 4, 2)}) + "," +
                module("m", "mixer", {control("m", "lvl1", 0, c.max, 0, c.unit), control("m", "master", 0, 1, 1)}),
            cords({{"kb.gate", "two.in1"}, {"two.out", "m.lvl1.cv"}, {"kb.gate", "m.in1"}}));
    p.render(2);
    EXPECT_NEAR(p.node("m").out[0], c.moved, 1e-12) << c.unit << " " << c.max;
    EXPECT_EQ(p.layout.controls[p.layout.nodes[2].controls_begin].value, 0.0);
  }
}

TEST(ModularRender, WithoutAKeyboardOscillatorsPlayTheNoteFromMiddleC) {
  Patch p(module("osc1", "oscillator", {control("osc1", "freq", 20, 2000, 261.6256, "Hz")}) + "," + module("out", "output"),
          cords({{"osc1.saw", "out.l"}}), 72.0);
  EXPECT_NEAR(zero_crossing_hz(p.render(48000), 48000.0), 523.2512, 0.05);
}

TEST(ModularRender, DropoutsSilenceTheOutputAndWobbleMovesThePitch) {
  const std::string mods = module("osc1", "oscillator", {control("osc1", "freq", 20, 2000, 1000, "Hz")}) + "," +
                           module("out", "output");
  Patch p(mods, cords({{"osc1.saw", "out.l"}}));
  p.voice.ageing.dropout_period_s = 2.0;
  p.voice.ageing.dropout_length_s = 0.1;
  const std::vector<float> s = p.render(2 * 48000 + 4800 + 100);
  const auto silent = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (s[i] != 0.0f) return false;
    return true;
  };
  EXPECT_TRUE(silent(0, 4800));
  EXPECT_FALSE(silent(4800, 4900));
  EXPECT_TRUE(silent(96000, 96000 + 4800));
  Patch drift(mods, cords({{"osc1.saw", "out.l"}}));
  drift.voice.ageing.pitch_offset_cents = 1200.0;
  EXPECT_NEAR(zero_crossing_hz(drift.render(48000), 48000.0), 2000.0, 0.5);
}

// A patch goes once released, older than 4095 frames, and silent or, with KR-20 sections, past its
// envelopes; the free-running patch stays.
TEST(ModularRender, TheDropRule) {
  Patch general(module("o", "oscillator", {control("o", "freq", 0, 2000, 1000)}) + "," + module("out", "output"),
                cords({{"o.saw", "out.l"}}));
  Patch kr(kr20(true, false));
  const auto kept = [](const ModularLayout& l, ModularVoice v) {
    std::vector<ModularVoice> list{v};
    modular_retain_voices(list, l);
    return !list.empty();
  };
  const struct {
    bool resident, gate;
    std::uint64_t frames;
    double peak;
    bool kept;
  } cases[] = {{true, false, 10000, 0.0, true},  {false, true, 10000, 0.0, true}, {false, false, 4095, 0.0, true},
               {false, false, 4096, 0.0, false}, {false, false, 4096, 0.5, true}, {false, false, 4096, 1e-4, false}};
  for (const auto& c : cases) {
    ModularVoice v = general.voice;
    v.free_running = c.resident;
    v.gate = c.gate;
    v.frames = c.frames;
    v.peak = c.peak;
    EXPECT_EQ(kept(general.layout, v), c.kept) << c.resident << c.gate << c.frames << c.peak;
  }
  // A sounding KR-20 patch whose envelopes are idle and released has finished; one still releasing has not.
  kr.render(4800);
  kr.voice.gate = false;
  kr.render(2);
  EXPECT_TRUE(kept(kr.layout, kr.voice));
  kr.render(48000);
  kr.voice.peak = 0.5;
  EXPECT_FALSE(kept(kr.layout, kr.voice));
}

// --- module kinds ---

TEST(ModularKinds, OscillatorsPutTheSelectedWaveOnTheirSawJack) {
  const struct {
    std::vector<std::string> controls;
    double saw_after_first;  ///< the saw jack after one frame at 1200 Hz (phase 0.025)
  } cases[] = {
      {{control("o", "freq", 0, 2000, 1200)}, std::sin(2 * 3.14159265358979323846 * 0.025)},
      {{control("o", "freq", 0, 2000, 1200), control("o", "wave", 0, 4, 2)}, 2 * 0.025 - 1},
      {{control("o", "freq", 0, 2000, 1200), control("o", "wave", 0, 4, 4), control("o", "pw", 0, 1, 0)}, 1.0},
      {{control("o", "freq", 0, 2000, 1200), control("o", "wave", 0, 4, 1)}, 4 * std::fabs(0.025 - 0.5) - 1},
      {{control("o", "freq", 0, 2000, 1200), control("o", "wave", 0, 9, 7)}, 2 * 0.025 - 1},
  };
  for (const auto& c : cases) {
    Patch p(module("o", "oscillator", c.controls));
    p.render(1);
    EXPECT_NEAR(p.node("o").out[2], c.saw_after_first, 1e-12) << c.controls.size();
  }
  // At "freq" 0 the phase stays at 0: sine 0, triangle 1, square 1, and a saw of −1.
  Patch still(module("o", "oscillator", {control("o", "freq", 0, 2000, 0), control("o", "wave", 0, 4, 2)}));
  still.render(10);
  const auto& out = still.node("o").out;
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], -1.0);
  EXPECT_EQ(out[3], 1.0);
}

TEST(ModularKinds, VcaMixerNoiseAndLowPassGate) {
  // A VCA without a cv cord passes in × gain × (1 + bleed); with one and "cv1" 0, only the bleed.
  Patch vca(module("kb", "keyboard") + "," + module("a", "vca", {control("a", "gain", -60, 0, -6)}) + "," +
                module("b", "vca", {control("b", "cv1", 0, 1, 0)}),
            cords({{"kb.gate", "a.in"}, {"kb.gate", "b.in"}, {"kb.gate", "b.cv"}}));
  vca.voice.ageing.vca_bleed = 0.1;
  vca.render(2);
  EXPECT_NEAR(vca.node("a").out[0], std::pow(10.0, -6.0 / 20.0) * 1.1, 1e-12);
  EXPECT_NEAR(vca.node("b").out[0], 0.1, 1e-12);
  // A mixer without level controls outputs 0; noises with ids of one length make the same noise.
  Patch noise(module("kb", "keyboard") + "," + module("mix", "mixer") + "," +
                  module("n1", "noise", {control("n1", "level", 0, 1, 1)}) + "," +
                  module("n2", "noise", {control("n2", "level", 0, 1, 1)}),
              cords({{"kb.gate", "mix.in1"}}));
  for (int k = 0; k < 5; ++k) {
    noise.render(1);
    EXPECT_EQ(noise.node("mix").out[0], 0.0);
    EXPECT_EQ(noise.node("n1").out[0], noise.node("n2").out[0]);
  }
  // A low-pass gate in mode 0 falls from 1 to 0 over "resp": to about 37 % in 0.5 s.
  Patch lpg(module("kb", "keyboard") + "," +
                module("g", "plate-lpg", {control("g", "cv", 0, 1, 1), control("g", "resp", 0, 2, 0.5)}),
            cords({{"kb.gate", "g.cv"}, {"kb.gate", "g.in"}}));
  lpg.render(100);
  lpg.voice.gate = false;
  lpg.render(24000);
  EXPECT_NEAR(lpg.nodes[1].state.level, std::exp(-1.0), 0.01);
}

TEST(ModularKinds, SequencerStepsSkipsAndManualModes) {
  const std::string clocked = module("kb", "keyboard") + "," +
                              module("seq", "sequencer", {control("seq", "len", 1, 8, 3), control("seq", "sw2", 0, 1, 1),
                                                          control("seq", "a1", 0, 1, 0.1), control("seq", "a3", 0, 1, 0.3)});
  // Clocked by the keyboard's trigger: a rising edge every time the trigger restarts.
  Patch p(clocked, cords({{"kb.trig", "seq.clk"}}));
  std::vector<std::uint32_t> steps;
  for (int k = 0; k < 4; ++k) {
    p.voice.frames = 0;  // the keyboard triggers again as on a new patch's first frame
    p.render(3);
    steps.push_back(*p.voice.sequencer_step);
  }
  EXPECT_EQ(steps, (std::vector<std::uint32_t>{2, 0, 2, 0}));
  EXPECT_NEAR(p.node("seq").out[0], 0.2, 1e-12);
  // Without a clock cord, a stopped transport holds the position with the gate low; a running one
  // steps twice a beat.
  Patch free(clocked);
  free.render(10);
  EXPECT_EQ(*free.voice.sequencer_step, 0u);
  EXPECT_EQ(free.node("seq").out[3], 0.0);
  free.voice.clock_running = true;
  free.voice.beat_position = 0.5;  // the second half beat: the played list's second entry
  free.render(1);
  EXPECT_EQ(*free.voice.sequencer_step, 2u);
  EXPECT_EQ(free.node("seq").out[3], 1.0);
}

TEST(ModularKinds, SequencerNextAndResetKeys) {
  for (const double mode : {0.0, 2.0}) {
    Patch p(module("seq", "sequencer", {control("seq", "mode", 0, 2, mode), control("seq", "next", 0, 1, 0),
                                        control("seq", "rstkey", 0, 1, 0)}));
    p.render(1);
    NodeControl& next = p.layout.controls[p.layout.nodes[0].controls_begin + 1];
    next.value = 1;  // pressed: a change moves the position (unless in mode 2)
    p.render(1);
    next.value = 0;  // released: a change again
    p.render(1);
    EXPECT_EQ(*p.voice.sequencer_step, mode == 2.0 ? 0u : 2u) << mode;
    p.layout.controls[p.layout.nodes[0].controls_begin + 2].value = 1;
    p.render(1);
    EXPECT_EQ(*p.voice.sequencer_step, 0u);
  }
}

TEST(ModularKinds, EnvelopesAttackDecayReleaseAndRetrigger) {
  // "att" 0 jumps to 1 on the attack's first frame, then decays towards "sus".
  Patch fast(module("e", "envelope", {control("e", "att", 0, 1, 0), control("e", "dec", 0, 1, 0.01),
                                      control("e", "sus", 0, 1, 0.5), control("e", "rel", 0, 1, 0.1)}));
  fast.render(1);
  EXPECT_EQ(fast.node("e").out[0], 1.0);
  fast.render(4800);
  EXPECT_NEAR(fast.node("e").out[0], 0.5, 1e-6);
  // A gate that falls during the attack releases from the level reached.
  Patch slow(module("e", "envelope", {control("e", "att", 0, 1, 0.1), control("e", "rel", 0, 1, 0.1)}));
  slow.render(2400);
  const double reached = slow.node("e").out[0];
  EXPECT_NEAR(reached, 0.5, 1e-3);
  slow.voice.gate = false;
  slow.render(1);
  EXPECT_NEAR(slow.node("e").out[0], reached * std::exp(-1.0 / (0.1 * 48000.0 / std::log(10.0))), 1e-9);
  // Every rising edge of the trigger restarts the attack while the gate stays high: the edge after a
  // falling one is not missed.
  Patch trig(module("kb", "keyboard") + "," +
                 module("e", "envelope", {control("e", "att", 0, 1, 0.01), control("e", "dec", 0, 1, 0.01),
                                          control("e", "sus", 0, 1, 0.2)}),
             cords({{"kb.trig", "e.trig"}, {"kb.gate", "e.gate"}}));
  trig.render(4800);
  EXPECT_NEAR(trig.node("e").out[0], 0.2, 1e-3);
  trig.voice.frames = 0;  // the keyboard's trigger again
  trig.render(3);
  EXPECT_NEAR(trig.node("e").out[0], 3.0 / 480.0, 1e-12);  // three frames into a new attack
}

TEST(ModularKinds, KeyboardGlideAndPlatePads) {
  // With "glide" 0.1 s at 48000 Hz a step is at most (1 + distance, capped at 4) / 4800 octaves.
  Patch kb(module("kb", "keyboard", {control("kb", "glide", 0, 1, 0.1)}), "[]", 60.0);
  kb.render(1);
  kb.voice.note = 84.0;  // two octaves away
  kb.render(1);
  EXPECT_NEAR(kb.node("kb").out[0], 3.0 / 4800.0, 1e-15);
  EXPECT_EQ(kb.node("kb").out[2], 1.0);
  // A plate receiving note 61 while gated presses pad 2; note 59 presses pad 6.
  for (const auto& [note, pad] : {std::pair{61.0, 1}, std::pair{59.0, 5}}) {
    std::vector<std::string> values;
    for (int k = 1; k <= 6; ++k) values.push_back(control("pl", "v" + std::to_string(k), 0, 1, 0.1 * k));
    Patch plate(module("pl", "plate-touch", values), "[]", note);
    plate.render(2);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(plate.node("pl").out[k], k == pad ? 0.2 * (k + 1) : 0.0, 1e-12) << note;
    EXPECT_EQ(plate.node("pl").out[8], 1.0);
    EXPECT_EQ(plate.node("pl").out[9], 1.0);  // the touch's 5 ms pulse
  }
}

// Runs a patch frame by frame and keeps one output of one node for each frame.
std::vector<float> node_trace(Patch& p, std::string_view id, std::size_t jack, std::size_t frames) {
  std::vector<float> out(frames);
  for (float& s : out) {
    p.render(1);
    s = static_cast<float>(p.node(id).out[jack]);
  }
  return out;
}

// An oscillator sounds at pitch factor × "freq" × 2^(cv + "range" + "fine" / 1200 + shift), the
// shift (round("prange") − 1) × 2 octaves when it has "prange", the cv the patch's default pitch
// (note − 60) / 12 without a pitch node, the pitch factor the ageing's offset in cents; held below
// 0.45 × the rate.
TEST(ModularKinds, OscillatorPitchFollowsItsControlsAndTheNote) {
  constexpr double kNone = -99;
  struct Case {
    double note, freq, range, fine, prange, offset_cents, rate, hz;
  } cases[] = {
      {60, 440, 0, 0, kNone, 0, 48000, 440.0},
      {72, 440, 0, 0, kNone, 0, 48000, 880.0},
      {60, 300, -1, 25, kNone, 0, 44100, 150.0 * std::exp2(25.0 / 1200.0)},
      {60, 200, 0, 0, 2, 0, 48000, 800.0},
      {60, 200, 0.5, 0, 0.4, 0, 48000, 50.0 * std::sqrt(2.0)},  // prange rounds to 0
      {48, 1000, 0, -100, kNone, 30, 96000, 500.0 * std::exp2(-70.0 / 1200.0)},
      {60, 30000, 0, 0, kNone, 0, 48000, 21600.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> controls = {control("o", "freq", 0, 40000, c.freq), control("o", "range", -4, 4, c.range),
                                         control("o", "fine", -100, 100, c.fine)};
    if (c.prange != kNone) controls.push_back(control("o", "prange", 0, 4, c.prange));
    Patch p(module("o", "oscillator", controls), "[]", c.note, c.rate);
    p.voice.ageing.pitch_offset_cents = c.offset_cents;
    const std::size_t n = static_cast<std::size_t>(c.rate);
    const std::vector<float> sine = node_trace(p, "o", 0, n);
    // Each end of the crossing span is off by under a sample.
    const double span = static_cast<double>(n) - 2 * c.rate / c.hz;
    EXPECT_LT(std::abs(vesk::test::cents(zero_crossing_hz(sine, c.rate), c.hz)), 1200 * std::log2(1 + 2 / span))
        << "case " << &c - cases;
    EXPECT_NEAR(vesk::test::rms(sine), std::sqrt(0.5), 1e-3) << "case " << &c - cases;  // a sine of amplitude 1
  }
}

// The filter is two identical three-mode biquads in series at "cut" × 2^("range" + "key" × key input),
// held to 10 Hz .. 0.45 × the rate, with Q = 0.7071 × 5.6569^((1 − resonance wear) × "emph") and the
// mode round("mode") modulo 3: fed an oscillator's sine, its output over that sine is the cascade's
// response at the sine's frequency.
TEST(ModularKinds, FilterIsTheBiquadCascadeAtItsCutoffLaw) {
  struct Case {
    double hz, cut, range, key, oct, emph, mode, skew;
  } cases[] = {
      {500, 1000, 0, 0, 0, 0, 0, 0},      {2000, 1000, 0, 0, 0, 0.5, 0, 0},  {1000, 1000, 0, 0, 0, 1, 1, 0},
      {600, 1000, 0, 0, 0, 1, 1, 0},      {300, 500, 1, 0, 0, 0.7, 2, 0},    {2000, 500, -1, 0, 0, 0.2, 2, 0},
      {800, 400, 0, 1, 1, 0.6, 0, 0},     // the key input raises the cutoff an octave
      {1200, 300, 0.5, 0.5, 1, 1, 4, 0.5},  // mode 4 is a band-pass
      {3000, 100000, 0, 0, 0, 0, 0, 0},   // held at 0.45 × the rate
      {50, 1, 0, 0, 0, 0, 2, 0},          // held at 10 Hz
  };
  const double rate = 48000;
  for (const Case& c : cases) {
    const double freq = c.hz / std::exp2(c.oct);  // the keyboard's octave is the oscillator's default pitch too
    Patch p(module("kb", "keyboard", {control("kb", "oct", -2, 2, c.oct)}) + "," +
                module("o", "oscillator", {control("o", "freq", 0, 20000, freq)}) + "," +
                module("f", "filter",
                       {control("f", "cut", 0, 200000, c.cut), control("f", "range", -4, 4, c.range),
                        control("f", "key", 0, 1, c.key), control("f", "emph", 0, 1, c.emph),
                        control("f", "mode", 0, 4, c.mode)}),
            cords({{"o.sin", "f.in1"}, {"kb.cv", "f.key"}}), 60.0, rate);
    p.voice.ageing.resonance_skew = c.skew;
    const std::size_t settle = 24000, n = settle + 48000;
    std::vector<float> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) {
      p.render(1);
      in[i] = static_cast<float>(p.node("o").out[0]);
      out[i] = static_cast<float>(p.node("f").out[0]);
    }
    const double fc = std::clamp(c.cut * std::exp2(c.range + c.key * c.oct), 10.0, 0.45 * rate);
    const double q = 0.70710678 * std::pow(5.65685425898476, std::clamp((1 - c.skew) * c.emph, 0.0, 1.0));
    // The three-mode biquad design is the prototype's bilinear transform, Q held to 0.5 .. 8.
    const vesk::test::SecondOrder s = vesk::test::second_order_bilinear(c.hz, fc, 1 / std::clamp(q, 0.5, 8.0), rate);
    const int mode = static_cast<int>(c.mode) % 3;
    const std::complex<double> h = mode == 0 ? s.low : mode == 1 ? s.band : s.high, want = h * h;
    const std::complex<double> got = vesk::test::tone_of(out, c.hz, settle, rate) / vesk::test::tone_of(in, c.hz, settle, rate);
    // Input and output are carried in f32 (2^-24 relative a sample), summed over a second.
    EXPECT_LT(std::abs(got - want), 1e-5 * std::fmax(std::abs(want), 1.0))
        << "case " << &c - cases << " got " << std::abs(got) << " want " << std::abs(want);
  }
}

// The envelope's attack reaches 1 in round("att" × rate) frames (one at least), its decay closes 90%
// of the way to "sus" in "dec" × the wear's decay scale, and its release falls to a tenth of where it
// began in "rel": each a time constant of its time / ln 10.
TEST(ModularKinds, EnvelopeSegmentsTakeTheirTimes) {
  struct Case {
    double att, dec, sus, rel, decay_scale, rate;
  } cases[] = {
      {0.01, 0.2, 0.5, 0.1, 1.0, 48000}, {0.0, 0.05, 0.0, 0.3, 1.0, 44100},
      {0.1, 0.5, 0.8, 0.02, 1.0, 96000}, {0.005, 0.1, 0.3, 0.5, 0.5, 48000},
  };
  for (const Case& c : cases) {
    Patch p(module("e", "envelope", {control("e", "att", 0, 1, c.att), control("e", "dec", 0, 1, c.dec),
                                     control("e", "sus", 0, 1, c.sus), control("e", "rel", 0, 1, c.rel)}),
            "[]", 60.0, c.rate);
    p.voice.ageing.decay_time_scale = c.decay_scale;
    const double decay_frames = c.dec * c.decay_scale * c.rate;
    const std::vector<float> rise = node_trace(p, "e", 0, static_cast<std::size_t>(c.att * c.rate + 3 * decay_frames) + 1);
    const double start = p.node("e").out[0];
    p.voice.gate = false;
    const std::vector<float> tail = node_trace(p, "e", 0, static_cast<std::size_t>(3 * c.rel * c.rate));
    const vesk::test::EnvelopeStages got = vesk::test::envelope_stages(rise, c.sus, tail, start);
    EXPECT_EQ(got.attack, std::max(std::round(c.att * c.rate), 1.0)) << "case " << &c - cases;
    // The level crosses between whole frames, and the f32 trace may tip the crossing by one.
    EXPECT_NEAR(got.decay, decay_frames, 1.5) << "case " << &c - cases;
    EXPECT_NEAR(got.release, c.rel * c.rate, 1.5) << "case " << &c - cases;
  }
}

// --- KR-20 ---

std::string kr20(bool with_out, bool with_kbd) {
  std::string m = module("vco1", "kr20-vco", {control("vco1", "freq", 20, 2000, 262, "Hz"), control("vco1", "wave", 0, 3, 1)}) +
                  "," + module("mix", "kr20-mixer", {control("mix", "vco1", 0, 1, 1)}) + "," +
                  module("vcf", "kr20-filters", {control("vcf", "hpcut", 10, 5000, 10, "Hz"), control("vcf", "lpcut", 10, 20000, 20000, "Hz")}) +
                  "," + module("eg1", "kr20-eg1", {control("eg1", "attack", 0, 1, 0.01)}) + "," +
                  module("eg2", "kr20-eg2", {control("eg2", "attack", 0, 1, 0.01), control("eg2", "hold", 0, 1, 0.01),
                                             control("eg2", "decay", 0, 1, 0.05), control("eg2", "sustain", 0, 1, 0.5)}) +
                  "," + module("vca", "kr20-vca", {control("vca", "gain", 0, 1, 1)});
  if (with_out) m += "," + module("out", "kr20-output", {control("out", "vol", -60, 6, 0, "dB")});
  if (with_kbd) m += "," + module("kbd", "kr20-keyboard");
  return m;
}

TEST(ModularKr20, SectionsFoundByIdPlayWithoutCords) {
  Patch none(kr20(false, false));
  EXPECT_FALSE(none.layout.kr20);
  EXPECT_EQ(test_peak(none.render(4800)), 0.0);
  Patch p(kr20(true, false));
  ASSERT_TRUE(p.layout.kr20);
  // The fixed edges put the sections in signal order.
  EXPECT_EQ(p.order(), (std::vector<std::string>{"eg1", "eg2", "vco1", "mix", "vcf", "vca", "out"}));
  // The first VCO at "freq" 262 plays 261.6256 Hz at note 60 (the envelopes follow the patch gate).
  const std::vector<float> s = p.render(48000);
  EXPECT_NEAR(zero_crossing_hz(std::vector<float>(s.begin() + 4800, s.end()), 48000.0), 261.6256, 0.1);
  // EG1 without a delay goes straight to its attack and stays at 1; EG2 settles on its sustain.
  EXPECT_EQ(p.node("eg1").out[0], 1.0);
  EXPECT_EQ(p.node("eg2").out[0], 0.5);
}

TEST(ModularKr20, TheOutputSectionLimitsAndTheFilterInputReplacesTheMixer) {
  // A cord into the filters' input takes the mixer out of the filter path.
  Patch own(kr20(true, true));
  Patch corded(kr20(true, true), cords({{"kbd.gate", "vcf.in"}}));
  for (Patch* p : {&own, &corded}) p->layout.controls[p->layout.nodes[1].controls_begin].value = 0.0;  // mixer silent
  own.render(480);
  corded.render(480);
  EXPECT_LT(std::fabs(own.node("vcf").out[0]), 1e-3);
  EXPECT_GT(std::fabs(corded.node("vcf").out[0]), 0.1);
  // The output limits its level above 0.8: 1.0 comes out as 0.8 + 0.2 tanh(1) ≈ 0.952.
  for (int k = 0; k < 20; ++k) {
    corded.render(7);
    EXPECT_NEAR(corded.node("out").out[0], limiter(corded.node("vca").out[0]), 1e-15);
  }
  EXPECT_NEAR(limiter(1.0), 0.952, 0.001);
  // A note's keyboard section glides from a pitch it is given.
  modular_set_key_value(corded.voice, corded.layout, 0.5);
  EXPECT_EQ(*modular_key_value(corded.voice, corded.layout), 0.5);
  EXPECT_EQ(corded.node("kbd").state.kv[0], 0.5);
  EXPECT_FALSE(modular_key_value(own.voice, Patch(kr20(true, false)).layout));
}

// The signal processor with "ext" on and no input listens to the patch's own previous output.
// The sections a KR-20 patch needs (the first VCO, the filters, the VCA and the output) around the
// section under test.
std::string kr20_around(const std::string& sections, bool with_vco1 = true, bool with_out = true) {
  std::string m = sections;
  if (with_vco1) m += "," + module("vco1", "kr20-vco");
  m += "," + module("vcf", "kr20-filters") + "," + module("vca", "kr20-vca");
  if (with_out) m += "," + module("out", "kr20-output");
  return m;
}

// The modulation generator runs at "rate" Hz, held to 0.01 .. 200, and its selected wave (0 saw,
// 1 triangle, 2 square) swings between −1 and 1: a saw or triangle at 1/√3 RMS, a square at 1.
TEST(ModularKr20, ModulationGeneratorRunsAtItsRate) {
  struct Case {
    double rate, wave, hz, rms;
  } cases[] = {
      {5, 0, 5, 1 / std::sqrt(3.0)},    {2.5, 1, 2.5, 1 / std::sqrt(3.0)}, {13, 2, 13, 1},
      {77.7, 1, 77.7, 1 / std::sqrt(3.0)}, {500, 0, 200, 1 / std::sqrt(3.0)},
  };
  const double rate = 48000;
  for (const Case& c : cases) {
    Patch p(kr20_around(
        module("mg", "kr20-mg", {control("mg", "rate", 0, 1000, c.rate, "Hz"), control("mg", "wave", 0, 3, c.wave)})));
    const std::size_t n = 2 * static_cast<std::size_t>(rate);
    const std::vector<float> sel = node_trace(p, "mg", 2, n);
    const double period = rate / c.hz;
    // Each end of the crossing span is off by under a frame.
    EXPECT_LT(std::abs(vesk::test::cents(zero_crossing_hz(sel, rate), c.hz)),
              1200 * std::log2(1 + 2 / (static_cast<double>(n) - 2 * period)))
        << "case " << &c - cases;
    // The frames fall within one step of any point of a cycle, and the last cycle is partial.
    EXPECT_NEAR(vesk::test::rms(sel) / c.rms, 1.0, 2 / period + period / static_cast<double>(n)) << "case " << &c - cases;
  }
}

// The first VCO plays "freq" × 0.99857 (262 gives middle C's 261.6256 Hz), the second 261.6256 ×
// 2^("pitch" / 12), each times 2^(keyboard cv + master tune / 1200), the keyboard cv being
// (note − 60) / 12 without a keyboard section.
TEST(ModularKr20, VcosPlayTheirPitchAtTheNote) {
  struct Case {
    const char* id;
    double freq, pitch, wave, note, tune, hz;
  } cases[] = {
      {"vco1", 262, 0, 1, 60, 0, 261.6256},
      {"vco1", 440, 0, 0, 72, 0, 440 * 0.9985709923664123 * 2},
      {"vco1", 262, 0, 2, 48, 50, 261.6256 / 2 * std::exp2(50.0 / 1200.0)},
      {"vco2", 262, 7, 1, 60, 0, 261.6256 * std::exp2(7.0 / 12.0)},
      {"vco2", 262, -12, 0, 67, -30, 261.6256 / 2 * std::exp2((700.0 - 30.0) / 1200.0)},
  };
  const double rate = 48000;
  for (const Case& c : cases) {
    const std::string modules =
        module("vco1", "kr20-vco", {control("vco1", "freq", 20, 2000, c.freq, "Hz"), control("vco1", "wave", 0, 3, c.wave),
                                    control("vco1", "pw", 0, 1, 0.3)}) +
        "," + module("vco2", "kr20-vco", {control("vco2", "pitch", -24, 24, c.pitch), control("vco2", "wave", 0, 3, c.wave)}) +
        "," + module("out", "kr20-output", {control("out", "tune", -100, 100, c.tune, "cents")});
    Patch p(kr20_around(modules, false, false), "[]", c.note, rate);
    const std::size_t n = static_cast<std::size_t>(rate);
    const std::vector<float> wave = node_trace(p, c.id, 0, n);
    const double span = static_cast<double>(n) - 2 * rate / c.hz;
    EXPECT_LT(std::abs(vesk::test::cents(zero_crossing_hz(wave, rate), c.hz)), 1200 * std::log2(1 + 2 / span))
        << "case " << &c - cases;
  }
}

// EG1 waits its "delay", then both generators climb 1 / ("attack" × rate) a frame; EG2 holds for
// "hold", then closes its gap to "sustain" by e^-6.9078 (60 dB) in "decay" × the wear's decay scale,
// and the release falls by 60 dB in "release".
TEST(ModularKr20, EnvelopeGeneratorsTakeTheirTimes) {
  struct Case {
    const char* id;
    double delay, attack, hold, decay, sustain, release, decay_scale;
  } cases[] = {
      {"eg2", 0, 0.01, 0.02, 0.2, 0.5, 0.1, 1.0},  {"eg2", 0, 0.1, 0.0, 0.05, 0.2, 0.3, 1.0},
      {"eg2", 0, 0.003, 0.05, 0.5, 0.7, 0.02, 0.6}, {"eg1", 0.05, 0.02, 0, 0, 0, 0.1, 1.0},
      {"eg1", 0, 0.2, 0, 0, 0, 0.5, 1.0},
  };
  const double rate = 48000;
  for (const Case& c : cases) {
    const std::string id = c.id;
    Patch p(kr20_around(module(id, "kr20-" + id,
                               {control(id, "delay", 0, 2, c.delay, "s"), control(id, "attack", 0, 2, c.attack, "s"),
                                control(id, "hold", 0, 2, c.hold, "s"), control(id, "decay", 0, 2, c.decay, "s"),
                                control(id, "sustain", 0, 1, c.sustain), control(id, "release", 0, 2, c.release, "s")})),
            "[]", 60.0, rate);
    p.voice.ageing.decay_time_scale = c.decay_scale;
    const bool eg2 = id == "eg2";
    const double to_top = (c.delay + c.attack) * rate, decay_frames = c.decay * c.decay_scale * rate;
    const std::vector<float> rise =
        node_trace(p, id, 0, static_cast<std::size_t>(to_top + c.hold * rate + 2 * decay_frames) + 10);
    std::size_t top = 0;
    while (top < rise.size() && rise[top] < 1.0f) ++top;
    // Counting frames: the stage steps of dt may fall a rounding short, and a stage changes on the
    // frame after its timer runs out.
    EXPECT_NEAR(static_cast<double>(top + 1), to_top, 2.0) << "case " << &c - cases;
    double start = 1.0;
    if (eg2) {
      std::size_t settle = top;
      while (settle < rise.size() && (rise[settle] - c.sustain) / (1 - c.sustain) > 1e-3) ++settle;
      EXPECT_NEAR(static_cast<double>(settle - top), c.hold * rate + decay_frames, 2.0) << "case " << &c - cases;
      start = c.sustain;
    }
    EXPECT_NEAR(p.node(id).out[0], start, 1e-4) << "case " << &c - cases;
    start = p.node(id).out[0];
    p.voice.gate = false;
    const std::vector<float> tail = node_trace(p, id, 0, static_cast<std::size_t>(2 * c.release * rate));
    std::size_t fall = 0;
    while (fall < tail.size() && tail[fall] > 1e-3 * start) ++fall;
    EXPECT_NEAR(static_cast<double>(fall + 1), c.release * rate, 1.0) << "case " << &c - cases;
  }
}

TEST(ModularKr20, TheSignalProcessorCanListenToTheOutput) {
  for (const double ext : {0.0, 1.0}) {
    Patch p(kr20(true, false) + "," +
            module("esp", "kr20-esp", {control("esp", "ext", 0, 1, ext), control("esp", "level", -60, 20, 0, "dB"),
                                       control("esp", "freq", 50, 12000, 262, "Hz"), control("esp", "thresh", -60, 0, -60, "dB")}));
    p.render(4800);
    if (ext == 0.0) {
      EXPECT_EQ(p.node("esp").out[0], 0.0);
    } else {
      EXPECT_GT(p.node("esp").out[0], 0.01);
      EXPECT_EQ(p.node("esp").out[2], 1.0);  // its gate is open above a threshold of nothing
    }
  }
}

}  // namespace
}  // namespace vesk::engine
