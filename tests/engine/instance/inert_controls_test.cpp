// The inert list on small hand-set instances: each rule's records, their order, and the keys the
// first rule to name a control decides.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/controls/keyboard_control_tables.h"
#include "engine/controls/voice_key_sets.h"
#include "engine/instance/inert_controls.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {
namespace {

// A bare netlist instantiated, then given exactly the controls, tags and blocks a case names: the
// inert list reads nothing else of it.
struct Design {
  IrInstance i;

  explicit Design(std::initializer_list<std::string_view> keys) {
    Ir ir;
    IrComponent c;
    c.id = c.name = "X";
    c.kind = "primitive";
    ir.components.push_back(std::move(c));
    i = instantiate_ir(std::move(ir), ManualModel{}, std::nullopt, 0x140).value();
    set_keys(keys);
  }
  Design& set_keys(std::initializer_list<std::string_view> keys) {
    std::vector<ControlSpec> specs;
    for (std::string_view k : keys) {
      ControlSpec c;
      c.key = k;
      specs.push_back(std::move(c));
    }
    i.controls = ControlTable(std::move(specs));
    return *this;
  }
  Design& tags(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      ModelTag t;
      t.present = true;
      t.name = std::string(n);
      i.tags.push_back(std::move(t));
    }
    return *this;
  }
  Design& blocks(std::initializer_list<std::string_view> ids) {
    for (std::string_view id : ids) {
      ModelBlock b;
      b.id = std::string(id);
      i.manual.blocks.push_back(std::move(b));
    }
    return *this;
  }
  Design& modules(std::string kind, std::initializer_list<std::string_view> types) {
    DesignModules d;
    d.kind = std::move(kind);
    for (std::string_view t : types) {
      DesignModule m;
      m.id = "m";
      m.type = std::string(t);
      d.modules.push_back(std::move(m));
    }
    i.design_modules = std::move(d);
    return *this;
  }

  // "key cause" of every record, in list order.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const InertControl& c : inert_controls(i)) out.push_back(c.key + " " + c.cause);
    return out;
  }
  std::vector<std::string_view> live() const {
    std::vector<std::string_view> out;
    for (const ControlSpec* c : live_controls(i)) out.push_back(c->key);
    return out;
  }
  std::string note_of(std::string_view key) const {
    for (const InertControl& c : inert_controls(i))
      if (c.key == key) return c.note;
    return "(live)";
  }
};

ModelStage orlem_envelope() {
  ModelStage s;
  s.component = "MODEL_ORLEM_ENVELOPE";
  return s;
}

StageLink link(std::string from, std::string to, std::string kind) {
  StageLink l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.kind = std::move(kind);
  return l;
}

using Records = std::vector<std::string>;
using Keys = std::vector<std::string_view>;

TEST(InertControls, AnEmptyTableListsOnlyTheSwitchedOffFeatures) {
  Design none({});
  none.tags({"vesk58", "mosvar", "orlem"}).blocks({"oscillator-slop", "poly-mod", "arpeggiator"});
  none.i.stages.push_back(orlem_envelope());
  EXPECT_EQ(none.records(), Records{});

  none.i.switched_off = {{"a_arp_mode", "arp"}, {"b_arp_mode", "arp"}};
  EXPECT_EQ(none.records(), (Records{"a_arp_mode feature", "b_arp_mode feature"}));
  EXPECT_EQ(none.note_of("a_arp_mode"),
            "switched off in this build of the Vesk58: the feature \"arp\" is off in docs/vesk58/features.json (its "
            "code and its tests stay, and the flag brings it back)");
  EXPECT_EQ(none.live(), Keys{});
}

TEST(InertControls, WithoutTagsEveryRoleKeyIsListedByItsRoleAndOtherKeysStayLive) {
  const Design bare({"cutoff", "mystery", "bend", "chorus_ii", "path_mix", "attack"});
  EXPECT_EQ(bare.records(),
            (Records{"cutoff filter", "bend oscillator", "chorus_ii chorus", "path_mix bitpath", "attack envelope"}));
  EXPECT_EQ(bare.note_of("chorus_ii"), "the design has no chorus block, so nothing would act on chorus_ii");
  EXPECT_EQ(bare.live(), Keys{"mystery"});

  Design filtered({"cutoff", "attack"});
  filtered.tags({"filter"});
  EXPECT_EQ(filtered.records(), Records{"attack envelope"});
}

// The Hollin's blocks exempt its own keys from the role rule; its voice rule, which runs late,
// refuses the rest but leaves the first cause of a key the role rule listed.
TEST(InertControls, AControlKeepsTheFirstRulesCause) {
  Design hollin({"cutoff", "chorus_i", "mystery"});
  hollin.blocks({"oscillator-slop", "poly-mod", "arpeggiator"});
  EXPECT_EQ(hollin.records(), (Records{"chorus_i chorus", "mystery voice"}));
  EXPECT_EQ(hollin.note_of("mystery"),
            "the Hollin voice (src/engine/hollin) has no use for mystery: its own controls are the ones published");
  EXPECT_EQ(hollin.live(), Keys{"cutoff"});
}

// A key of the voice's own tables that the Durvel's tables lack.
std::string own_key_durvel_refuses(bool (*reads)(std::string_view), std::span<const TableRow> part_rows,
                                   std::span<const TableRow> rows) {
  std::vector<std::string> keys;
  for (const TableRow& r : part_rows) keys.push_back("upper." + std::string(r.key));
  for (const TableRow& r : rows) keys.emplace_back(r.key);
  for (const std::string& k : keys)
    if (reads(k) && !durvel_keys(k)) return k;
  return {};
}

// The Durvel family's rules: the first of Parsek, Yavrik, Tassik present speaks, and the Durvel rule
// runs only when none of them is, so the speaking voice's own keys stay live.
TEST(InertControls, TheDurvelFamilysRulesSpeakOnce) {
  Design durvel({"mystery"});
  durvel.tags({"durvel"});
  EXPECT_EQ(durvel.note_of("mystery"), "the Durvel voice (src/engine/durvel) has no use for mystery: its own "
                                       "controls, one set for each patch, are the ones published");

  const struct {
    std::initializer_list<std::string_view> tags;
    std::string own;
    std::string_view note;
  } cases[] = {
      {{"durvel", "tassik"}, own_key_durvel_refuses(tassik_keys, tassik_part_rows(), tassik_instrument_rows()),
       "the Tassik voice (src/engine/tassik) has no use for mystery: its own controls, one set for each sound, are "
       "the ones published"},
      {{"durvel", "tassik", "yavrik"},
       own_key_durvel_refuses(yavrik_keys, yavrik_part_rows(), yavrik_instrument_rows()),
       "the Yavrik voice (src/engine/yavrik) has no use for mystery: its own controls, one set for each part, are "
       "the ones published"},
      {{"durvel", "yavrik", "parsek"}, own_key_durvel_refuses(parsek_keys, {}, parsek_rows()),
       "the Parsek voice (src/engine/parsek) has no use for mystery: its own controls are the ones published"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.own.empty()) << c.note;
    Design d({"mystery", c.own});
    d.tags(c.tags);
    EXPECT_EQ(d.note_of("mystery"), c.note);
    EXPECT_EQ(d.records(), Records{"mystery voice"}) << c.note;
    EXPECT_EQ(d.live(), Keys{c.own}) << c.note;
  }
}

// A switched-off control the product's voice also refuses is listed by both rules; the live list
// drops it once.
TEST(InertControls, ASwitchedOffKeyTheVoiceRefusesIsListedTwice) {
  Design product({"a_osc1_wave", "mystery"});
  product.tags({"vesk58"});
  product.i.switched_off = {{"mystery", "arp"}};
  EXPECT_EQ(product.records(), (Records{"mystery voice", "mystery feature"}));
  EXPECT_EQ(product.live(), Keys{"a_osc1_wave"});
}

// Under the Orlem's documented envelope the gate record follows the attack control alone, and
// names a key the table may not hold.
TEST(InertControls, TheOrlemEnvelopeListsTheGateWidthAndTheAccent) {
  Design orlem({"attack", "accent"});
  orlem.tags({"envelope", "amplifier"});
  orlem.i.stages.push_back(orlem_envelope());
  EXPECT_EQ(orlem.records(), (Records{"gate_pulse_width voice", "accent voice"}));
  EXPECT_EQ(orlem.note_of("gate_pulse_width"), "this voice takes its attack from the envelope's own attack control, "
                                               "so the gate's pulse width would turn nothing");
  EXPECT_EQ(orlem.note_of("accent"), "this voice has no accent path, so nothing would act on accent");
  EXPECT_EQ(orlem.live(), Keys{"attack"});

  orlem.set_keys({"accent"});
  EXPECT_EQ(orlem.records(), Records{"accent voice"});
}

// Outside the plain generic voice the gate and accent records need the keys themselves.
TEST(InertControls, OutsideThePlainGenericVoiceTheGateWidthAndAccentAreInert) {
  const struct {
    std::initializer_list<std::string_view> tags;
    bool listed;
  } cases[] = {
      {{"partials"}, true},
      {{"oscillator", "suboscillator"}, true},  // a generic sub-oscillator design
      {{"oscillator"}, false},                  // the plain generic voice
  };
  for (const auto& c : cases) {
    Design d({"gate_pulse_width", "accent", "attack"});
    d.tags({"envelope", "amplifier"}).tags(c.tags);
    const Records expected = c.listed ? Records{"gate_pulse_width voice", "accent voice"} : Records{};
    EXPECT_EQ(d.records(), expected) << *c.tags.begin();
    EXPECT_EQ(d.live().back(), "attack");
  }
}

TEST(InertControls, DrawnModularControlsStayLive) {
  Design kr20({"vco.freq", "cutoff", "mystery"});
  kr20.tags({"filter"}).modules("modular", {"kr20-vco"});
  EXPECT_EQ(kr20.records(), (Records{"cutoff voice", "mystery voice"}));
  EXPECT_EQ(kr20.note_of("cutoff"), "the Vorlask's modules (src/modular_kr20) take their controls from the drawing, "
                                    "so the manual's cutoff would turn nothing: the drawn controls are the ones "
                                    "published");
  EXPECT_EQ(kr20.live(), Keys{"vco.freq"});

  Design own({"cutoff"});
  own.tags({"filter"}).modules("modular", {"vco"});
  own.i.design_modules->own_controls = true;
  EXPECT_EQ(own.records(), Records{"cutoff voice"});

  Design folded({"cutoff"});
  folded.tags({"filter"}).modules("modular", {"vco"});
  EXPECT_EQ(folded.records(), Records{});
}

TEST(InertControls, TheReferencePitchIsInertUnlessTheDesignReadsIt) {
  const auto reference_listed = [](Design& d) {
    d.tags({"oscillator"});  // the role rule leaves the key to the pitch rule
    return d.note_of("reference_pitch") != "(live)";
  };
  Design plain({"reference_pitch"});
  EXPECT_TRUE(reference_listed(plain));
  EXPECT_FALSE(reference_listed((Design({"reference_pitch"}).tags({"gorrin"}))));
  EXPECT_FALSE(reference_listed((Design({"reference_pitch"}).tags({"ulvet"}))));
  Design cabinet({"reference_pitch"});
  cabinet.i.ir.design = "qorvel_cabinet";
  EXPECT_FALSE(reference_listed(cabinet));
  EXPECT_FALSE(reference_listed((Design({"reference_pitch"}).modules("modular", {"vco"}))));
  // Not modular for this rule: an empty module list, another kind, or KR-20 modules (listed by the
  // drawn-controls rule instead, with its own note).
  EXPECT_TRUE(reference_listed((Design({"reference_pitch"}).modules("modular", {}))));
  EXPECT_TRUE(reference_listed((Design({"reference_pitch"}).modules("study", {"vco"}))));
  Design kr20({"reference_pitch"});
  kr20.tags({"oscillator"}).modules("modular", {"kr20-vco"});
  EXPECT_TRUE(kr20.note_of("reference_pitch").starts_with("the Vorlask's modules"));

  Design stated({"reference_pitch"});
  stated.tags({"oscillator"});
  EXPECT_EQ(stated.records(), Records{"reference_pitch oscillator"});
  EXPECT_EQ(stated.note_of("reference_pitch"),
            "the engine's note numbers are MIDI numbers on the standard pitch scale (A4 = 440 Hz), so the manual's "
            "stated reference pitch is carried in the report and mapped by reference_note: the knob would turn "
            "nothing");
}

// A generic second-oscillator design's filter modulation amount counts only where the plan links
// the modulation to the filter.
TEST(InertControls, TheFilterModulationAmountNeedsALinkToTheFilter) {
  Design generic({"filter_lfo"});
  generic.tags({"oscillator", "oscillator2", "filter", "lfo"});
  EXPECT_EQ(generic.records(), Records{"filter_lfo filter"});
  EXPECT_EQ(generic.note_of("filter_lfo"), "the netlist joins the modulation to no signal net of the filter, so the "
                                           "modulation moves the pitch alone and the filter's modulation amount "
                                           "would turn nothing");
  generic.i.plan.links.push_back(link("lfo", "filter", "signal"));
  EXPECT_EQ(generic.records(), Records{"filter_lfo filter"});
  generic.i.plan.links.push_back(link("lfo", "filter", "control"));
  EXPECT_EQ(generic.records(), Records{});
}

}  // namespace
}  // namespace vesk::engine
