// Names, kinds, tags, bindings, tapers, render plan, detection and inert controls on small designs.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/component_kinds.h"
#include "engine/instance/control_bindings.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/inert_controls.h"
#include "engine/instance/ir_instance.h"
#include "engine/instance/render_plan.h"

namespace vesk::engine {
namespace {

// Builds small designs in memory, without JSON, and checks what the engine derives from them.
// comp(), net() and manual_block() make the parts, and instance() sends them through
// instantiate_ir, after which the tests read the tags, render plan and controls of the result. The
// name, net search and taper tests call their functions directly on hand-set data. Ids matter
// throughout, because nets refer to components by id and comp() uses the same text for id and
// name.
IrComponent comp(std::string id, std::vector<std::string> stereotypes, std::string label = {}) {
  IrComponent c;
  c.id = c.name = std::move(id);
  c.kind = "primitive";
  c.label = std::move(label);
  c.stereotypes = std::move(stereotypes);
  return c;
}

// Each pair is a component id, then the port on it. The net search test passes no members, since
// the net's name alone decides there.
IrNet net(std::string name, std::vector<std::pair<std::string, std::string>> members) {
  IrNet n;
  n.name = std::move(name);
  for (auto& [c, p] : members) n.members.push_back({c, p});
  return n;
}

// Some detection rules below are met by block ids alone, others by names or aliases, so a case
// fills in only what its rule reads.
ModelBlock manual_block(std::string id, std::string name = {}, std::vector<std::string> aliases = {}) {
  ModelBlock b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.aliases = std::move(aliases);
  return b;
}

// Tests that index into tags or links hold references into the returned instance, so it has to be
// kept in a local.
IrInstance instance(std::vector<IrComponent> comps, std::vector<ModelBlock> blocks = {}, std::vector<IrNet> nets = {}) {
  Ir ir;
  ir.components = std::move(comps);
  ir.nets = std::move(nets);
  ManualModel m;
  m.blocks = std::move(blocks);
  return instantiate_ir(std::move(ir), std::move(m), std::nullopt, 0x140).value();
}

TEST(NameRules, WordsFoldAndRoles) {
  EXPECT_EQ(name_words("analogVoiceGenerator"), (std::vector<std::string>{"ANALOG", "VOICE", "GENERATOR"}));
  EXPECT_EQ(name_words("OSC_1_A"), (std::vector<std::string>{"OSC", "1", "A"}));
  // A digit stays attached to the letters before it, so Vco2 is one word, while a separator makes
  // the number a word of its own. The second-oscillator checks further down depend on this
  // difference.
  EXPECT_EQ(name_words("Vco2"), (std::vector<std::string>{"VCO2"}));
  EXPECT_EQ(name_words("env 2 attack"), (std::vector<std::string>{"ENV", "2", "ATTACK"}));
  EXPECT_EQ(fold_name("LEVEL-D/A"), "levelda");
  // VCO and FILTER point to different kinds, 0 and 1; name_role settles on the first, where
  // role_of below refuses a name whose words disagree.
  EXPECT_EQ(name_role("VCO_FILTER_MOD"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(name_role("MIXER OUT"), std::optional<std::uint8_t>(7));
  EXPECT_EQ(name_role("ADSR"), std::nullopt);
  const std::uint8_t vca[] = {6};
  // VCF says kind 1 and VCA says kind 6. The conflict gives no role, even though 6 is the one kind
  // allowed.
  EXPECT_EQ(role_of("VCF_VCA", vca), std::nullopt);
  // Every role word agrees: the kind stands, even where the allowed kinds (no stereotype) lack it.
  EXPECT_EQ(role_of("VCF_MAIN", {}), std::optional<std::uint8_t>(1));
  EXPECT_EQ(role_of("VCF_FILTER", vca), std::optional<std::uint8_t>(1));
  EXPECT_EQ(stereotype_kinds(std::vector<std::string>{"Block", "Oscillator", "VCA", "part"}), (std::vector<std::uint8_t>{0, 6}));
  // The result follows neither the order of the stereotypes nor that of the numbers: Envelope, VCA
  // comes back as 6, 2.
  EXPECT_EQ(stereotype_kinds(std::vector<std::string>{"Envelope", "VCA"}), (std::vector<std::uint8_t>{6, 2}));
  // The name outweighs the stereotype: a clock divider marked as a Filter still counts as
  // infrastructure.
  EXPECT_TRUE(is_infrastructure(comp("CLOCK_DIVIDER", {"Block", "Filter"})));
  EXPECT_TRUE(is_infrastructure(comp("SUB_OSC", {"Block"})));
}

TEST(NameRules, StatedWholeNumbersFitTheUnsignedRange) {
  const std::string_view words[] = {"voice"};
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"8 voices", 8},
      {"1", 1},
      {"9007199254740992", 9007199254740992u},
      {"0", std::nullopt},
      {"2.5", std::nullopt},
      {"-3", std::nullopt},
      {"many", std::nullopt},
      {"18446744073709551616", std::nullopt},       // 2^64: one past the range
      {"1000000000000000000000000", std::nullopt},  // 25 digits
  };
  // A leading number followed by words is accepted, but zero, fractions and negatives are refused.
  // 2^64 has to give nothing, since wrapping it into 64 bits would yield 0.
  for (const Case& c : cases) {
    ModelValue v;
    v.name = "Voices";
    v.value = std::string(c.text);
    EXPECT_EQ(stated_whole_number(words, v), c.expected) << c.text;
  }
  ModelValue other;
  other.name = "Keys";
  other.value = "8";
  EXPECT_EQ(stated_whole_number(words, other), std::nullopt);  // the name lacks the word
}

// Every row of the tag table yields its own tag at its place, the rows that repeat an earlier
// name included, then the two second-stage tags.
TEST(Detection, EveryRowOfTheTagTableGivesItsTag) {
  const IrInstance one = instance({comp("VCO", {"Oscillator"})});
  // These positions are not the stage kind numbers: amplifier stands at 2 here, while the VCA
  // stereotype gives kind 6. Tests that index tags directly rely on this order.
  const std::vector<std::string> expected = {
      "oscillator", "filter", "amplifier", "envelope", "lfo", "output", "sequencer", "suboscillator", "noise",
      "highpass", "chorus", "bitpath", "partials", "reverb", "pitchenvelope", "mosvar", "kelfin", "durvel",
      "yavrik", "tassik", "parsek", "tassik", "belvo", "varnik", "pelloran", "kestro", "fyrnelvault", "ulvet",
      "gorrin", "nalvi", "lindqar", "pelloran", "kestro", "fyrnelvault", "ulvet", "gorrin", "nalvi", "lindqar",
      "tobrin", "fennok", "vesk58", "hestel", "orlem", "oscillator2", "envelope2"};
  std::vector<std::string> names;
  for (const ModelTag& t : one.tags) names.push_back(t.name);
  EXPECT_EQ(names, expected);
  // The list has the same length for every design, since an absent stage keeps its entry with
  // present unset. The check also stops the test before the fixed indexes below are used.
  ASSERT_EQ(one.tags.size(), 45u);
  EXPECT_TRUE(one.tags[0].present);
  EXPECT_FALSE(one.tags[31].present);
  // A repeated row finds what its first row finds.
  const IrInstance both = instance({comp("VCO", {"Oscillator"}), comp("TASSIKVOICE", {"Block"}), comp("PELLORAN", {"Block"})});
  // Positions 19 and 21 are both tassik, 24 and 31 both pelloran.
  for (const auto& [first, again] : {std::pair{19, 21}, std::pair{24, 31}}) {
    EXPECT_TRUE(both.tags[first].present) << both.tags[first].name;
    EXPECT_TRUE(both.tags[again].present) << both.tags[again].name;
    EXPECT_EQ(both.tags[again].component, both.tags[first].component);
    EXPECT_EQ(both.tags[again].note, both.tags[first].note);
  }
  EXPECT_TRUE(is_pelloran(both));
}

TEST(Detection, OneRowPerRule) {
  struct Case {
    std::vector<ModelBlock> blocks;
    bool (*test)(const IrInstance&);
    bool expected;
  };
  // The rules compare folded text: "LEVEL DAC" becomes leveldac, but "LEVEL-D/A" becomes levelda
  // and misses, so the second row fails. One block whose name runs all the words together is
  // enough, and an alias counts like a name. In the rows that give ids only, each listed id is
  // needed: without key-assign the Cadrel is not recognised.
  const Case cases[] = {
      {{manual_block("a", "SOUND MEMORY"), manual_block("b", "LEVEL DAC"), manual_block("c", "DEMUX 8")}, is_gaskel, true},
      {{manual_block("a", "SOUND MEMORY"), manual_block("b", "LEVEL-D/A"), manual_block("c", "DEMUX")}, is_gaskel, false},
      {{manual_block("a", "soundmemoryleveldacdemux")}, is_gaskel, true},
      {{manual_block("a", "x", {"SOUND MEMORY"}), manual_block("b", "LEVEL DAC"), manual_block("c", "DEMUX")}, is_gaskel, true},
      {{manual_block("a", "analogvoicegenerator")}, is_tobrin, false},
      {{manual_block("a", "analogvoicegenerator")}, is_vintor, false},
      {{manual_block("a", "analogvoicegenerator"), manual_block("b", "digital voice generator")}, is_tobrin, true},
      {{manual_block("pattern-and-song-modes"), manual_block("sequence-memory"), manual_block("key-assign")}, is_cadrel, true},
      {{manual_block("pattern-and-song-modes"), manual_block("sequence-memory")}, is_cadrel, false},
      {{manual_block("tone-selectors"), manual_block("touch-response"), manual_block("ring-modulator"), manual_block("memory-banks")}, is_morvah, true},
      {{manual_block("oscillator-slop"), manual_block("poly-mod"), manual_block("arpeggiator")}, is_hollin, true},
      {{manual_block("raffle"), manual_block("tape-moves"), manual_block("synth-mode")}, is_ovrisk, true},
      {{manual_block("oscillator-bank"), manual_block("loudness-contour"), manual_block("modulation-mix")}, is_zelto, true},
  };
  // The single component X has no stereotype and no telling name, so the manual's blocks alone
  // decide each row.
  for (const Case& c : cases) EXPECT_EQ(c.test(instance({comp("X", {})}, c.blocks)), c.expected);
}

TEST(Detection, TagsAndGenericDesigns) {
  const IrInstance sub = instance({comp("VCO", {"Oscillator"}), comp("NOISE_GEN", {"Block"})});
  EXPECT_TRUE(has_tag(sub, "noise"));
  EXPECT_TRUE(is_generic_sub_oscillator(sub));
  EXPECT_FALSE(is_generic_second_oscillator(sub));
  // Adding VCO2 moves the design from one generic family to the other; the two tests must not both
  // hold for it.
  const IrInstance two = instance({comp("VCO1", {"Oscillator"}), comp("VCO2", {"Oscillator"}), comp("NOISE_GEN", {"Block"})});
  EXPECT_TRUE(has_tag(two, "oscillator2"));
  EXPECT_TRUE(is_generic_second_oscillator(two));
  EXPECT_FALSE(is_generic_sub_oscillator(two));
  const IrInstance osc = instance({comp("OSC_1_A", {"Oscillator"}), comp("OSC_2_A", {"Oscillator"})});
  EXPECT_TRUE(has_tag(osc, "oscillator"));
  EXPECT_EQ(osc.tags[0].component_name, std::optional<std::string>("OSC_1_A"));
  // OSC_2_A splits into OSC, 2 and A, so it does not count as a second oscillator the way the
  // single word VCO2 does.
  EXPECT_FALSE(has_tag(osc, "oscillator2"));
  const IrInstance caps = instance({comp("Gorrin", {"Oscillator"}), comp("gorrin2", {"Oscillator"})});
  EXPECT_TRUE(is_gorrin(caps));  // name words fold: Gorrin is GORRIN
  // Names match by whole words: GORRIN2 is one word and therefore not GORRIN. In the design above,
  // the component named Gorrin makes the match.
  const IrInstance none = instance({comp("GORRIN2", {"Oscillator"})});
  EXPECT_FALSE(is_gorrin(none));
  const ModelTag& absent = none.tags[1];
  EXPECT_EQ(absent.name, "filter");
  // An absent tag still explains itself, by quoting the names that were looked for.
  EXPECT_EQ(absent.note, "the design has no block for this stage; no component is named \"VCF\" or \"FILTER\" and no "
                         "component carries the matching stereotype");
  // A filter without a stereotype on the cutoff's net is found by the path, which its name's role gives.
  const IrInstance path = instance({comp("VCO", {"Oscillator"}), comp("VCF_MAIN", {})}, {},
                                   {net("CUTOFF", {{"VCF_MAIN", "cv"}})});
  ASSERT_TRUE(has_tag(path, "filter"));
  EXPECT_EQ(path.tags[1].component_name, std::optional<std::string>("VCF_MAIN"));
  EXPECT_EQ(path.tags[1].note, "the design's \"cutoff\" path (net \"CUTOFF\") reaches this block");
}

TEST(FindNet, ScoresAndTies) {
  const std::string_view cutoff[] = {"co freq", "cutoff"};
  // The found pointer refers to the local nets, so the name is copied out before they are
  // destroyed. A null result, when no net matches, becomes "none".
  const auto best = [&](std::vector<std::string> names) {
    std::vector<IrNet> nets;
    for (auto& n : names) nets.push_back(net(n, {}));
    const IrNet* found = find_net(nets, cutoff);
    return found ? found->name : std::string("none");
  };
  // An exact name beats one with an extra word, although it comes later in the list.
  EXPECT_EQ(best({"CUTOFF_CV", "CUTOFF"}), "CUTOFF");
  EXPECT_EQ(best({"MAIN_CUTOFF", "VCF_CUTOFF"}), "VCF_CUTOFF");
  // Cut-Off folds to exactly "cutoff", which beats a net that only contains "co freq", even though
  // "co freq" is listed first among the wanted names.
  EXPECT_EQ(best({"CO_FREQ_CV", "Cut-Off"}), "Cut-Off");
  EXPECT_EQ(best({"GND"}), "none");
}

TEST(Tapers, LawsAndTexts) {
  // At the midpoint the audio law gives (10^1 - 1) / 99 = 9/99, about 0.091; the reverse law
  // mirrors it to about 0.909.
  EXPECT_NEAR(apply_taper(kTaperAudio, 0.5), 9.0 / 99.0, 1e-15);
  EXPECT_NEAR(apply_taper(kTaperReverseAudio, 0.5), 1.0 - 9.0 / 99.0, 1e-15);
  EXPECT_EQ(apply_taper(kTaperLinear, 1.7), 1.0);
  // Infinity is not clamped to the top like 1.7 above: a position that is not finite counts as 0.
  EXPECT_EQ(apply_taper(kTaperAudio, INFINITY), 0.0);
  // The position is clamped to 0 first, and the reverse law then gives 1 - 99/99, which is exactly
  // 0.
  EXPECT_EQ(apply_taper(kTaperReverseAudio, -0.3), 0.0);

  Ir ir;
  ir.components = {comp("VR1", {"part"}), comp("VCF", {"Filter"})};
  // The net's name ties it to the control key cutoff, and its member VR1 leads to the manual's
  // part of that refdes, whose printed value carries the taper letter.
  ir.nets = {net("CUTOFF", {{"VR1", "w"}, {"VCF", "in"}})};
  ManualModel m;
  ModelComponent vr;
  vr.refdes = "VR1";
  vr.value = "50k (A)";
  vr.pages = {12, 14};
  m.components = {vr};
  ControlSpec c;
  c.key = "cutoff";
  c.unit = "0 to 1";
  ControlSpec hz;
  hz.key = "rate";
  hz.unit = "Hz";
  ControlSpec free;
  free.key = "free";
  free.unit = "0 to 1";
  // The rows come back in this order, one case each: a position with a net and a printed taper, a
  // control in a physical unit, and a position without a net.
  const std::vector<ControlSpec> controls = {c, hz, free};
  const auto rows = build_tapers(controls, build_bindings(ir), ir, m);
  EXPECT_EQ(rows[0].kind, kTaperAudio);
  EXPECT_EQ(rows[0].text, "audio taper, read from VR1 printed 50k (A) on page(s) 12, 14: the engine's approximation of an A "
                          "(audio) taper: (10^(2p) - 1) / 99, about a tenth of the travel at the midpoint");
  EXPECT_EQ(rows[1].text, "the control is in Hz, not a position; no taper applies");
  EXPECT_EQ(rows[2].text, "linear, the engine's own: the design has no net for this control");
  // The letter D is not read as a taper, so the law falls back to linear and the text quotes the
  // printed value.
  m.components[0].value = "50k (D)";
  EXPECT_EQ(build_tapers(controls, build_bindings(ir), ir, m)[0].text,
            "linear, the engine's own: the manual prints no taper for the part(s) on net CUTOFF (VR1 = 50k (D))");
}

TEST(RenderPlan, LinksAndAbsences) {
  const IrInstance bare = instance({comp("X", {})});
  // All seven stages are absent here; the chain below supplies five of them.
  EXPECT_EQ(bare.plan.absent.size(), 7u);
  EXPECT_TRUE(bare.plan.links.empty());
  EXPECT_FALSE(bare.plan.source);
  const IrInstance chain = instance({comp("VCO", {"Oscillator"}), comp("VCF", {"Filter"}), comp("VCA", {"VCA"}),
                                     comp("ENV", {"Envelope"}), comp("LFO", {"Lfo"})},
                                    {}, {net("AUDIO1", {{"VCO", "out"}, {"VCF", "in"}}), net("CV", {{"ENV", "o"}, {"VCA", "cv"}})});
  // Guards the indexing below. The first two links follow the audio chain, oscillator to filter
  // and filter to amplifier.
  ASSERT_GE(chain.plan.links.size(), 4u);
  EXPECT_EQ(chain.plan.links[0].basis, "net AUDIO1");
  EXPECT_EQ(chain.plan.links[0].note, "the IR joins a terminal of VCO and a terminal of VCF on net AUDIO1");
  // Net CV joins only ENV and VCA, so VCF and VCA share no net and the link rests on the order of
  // their roles.
  EXPECT_EQ(chain.plan.links[1].basis, "role order");
  EXPECT_EQ(chain.plan.links[1].note, "the design gives VCF and VCA no terminals on a shared net, so the engine joins them in "
                                      "the order a filter feeds a amplifier");
  EXPECT_EQ(chain.plan.source, std::optional<std::string>("oscillator"));
  // With no output stage in the design, the chain ends at the amplifier.
  EXPECT_EQ(chain.plan.last_stage, std::optional<std::string>("amplifier"));
  EXPECT_EQ(chain.plan.absent.size(), 2u);  // output, sequencer
}

TEST(InertControls, StageRolesAndEmptyTable) {
  const IrInstance bare = instance({comp("X", {})});
  // The stated controls all stand in the role table or stay live; a design with no stages lists them by role.
  for (const InertControl& c : inert_controls(bare)) {
    EXPECT_NE(c.cause, "voice");
    // 18 is the length of the compared prefix, trailing space included; changing the wording means
    // changing both.
    EXPECT_EQ(c.note.substr(0, 18), "the design has no ");
  }
  // The loop above would also pass on an empty list, so this requires that at least one control
  // was dropped.
  EXPECT_LT(live_controls(bare).size(), bare.controls.size());
}

}  // namespace
}  // namespace vesk::engine
