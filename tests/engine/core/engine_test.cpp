// The product's engine built from the documents the library carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/controls/build_features.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/core/engine.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/inert_controls.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

// The smallest netlist these tests build an engine from: one primitive, with no nets and no
// stereotypes. With the manual "{}" it gets the generic voice, which makes it the stand-by for
// tests that need an engine other than the Vesk58.
constexpr std::string_view kOneComponent =
    R"({"format":"quarnetix-netlist/1","design":"d","components":[{"id":"X","name":"X","kind":"primitive"}],"nets":[]})";
// Valid JSON in the right format, so it passes the parser and is refused only because its
// component list is empty.
constexpr std::string_view kNoComponents = R"({"format":"quarnetix-netlist/1","design":"d","components":[],"nets":[]})";

// Built on the first call and then shared, which is why it is handed out const: a test that
// changes an engine builds its own. A failed build throws, because ASSERT_TRUE cannot be used in a
// function that returns a value. The static then stays uninitialised, and the next call tries
// again.
const Engine& product() {
  static const Engine engine = [] {
    Result<Engine> e = engine_from_embedded_documents();
    if (!e) throw std::runtime_error(e.error());
    return std::move(*e);
  }();
  return engine;
}

TEST(EngineFromDocuments, ProductIsVesk58WithItsTenStages) {
  const IrInstance& i = product().instance;
  EXPECT_TRUE(is_vesk58(i));
  EXPECT_FALSE(is_generic_second_oscillator(i));
  EXPECT_FALSE(is_generic_sub_oscillator(i));
  // Must stop the test on failure, since stages[0] and stages[9] are read next.
  ASSERT_EQ(i.stages.size(), 10u);
  EXPECT_EQ(i.stages[0].component, "MODEL_VESK58");
  EXPECT_EQ(i.stages[9].component, "MODEL_VESK58_CONSOLE");
  // The stages are appended to the netlist's 58 components.
  ASSERT_EQ(i.ir.components.size(), 68u);
  // The netlist's own components hold indices 0 to 57, so the first stage lands at 58 and the ten
  // stages bring the total to 68.
  EXPECT_EQ(i.ir.components[58].id, "MODEL_VESK58");
  EXPECT_EQ(i.ir.components[58].stereotypes, (std::vector<std::string>{"Block", "Oscillator", "ManualModelStage"}));
  EXPECT_EQ(i.components.size(), 68u);
  // 0x140 is 0x100 + 0x40, so bits 8 and 6 are set. The next test passes the same mask as a
  // literal, and the two must change together.
  EXPECT_EQ(i.features, 0x140u);
}

// Derives the expected list from the static row table and the instance's switched_off keys, then
// compares it with what live_controls publishes.
TEST(EngineFromDocuments, LiveControlsAreTheVesk58RowsMinusSwitchedOffPages) {
  const IrInstance& i = product().instance;
  std::set<std::string_view> off;
  // Each switched-off key names the feature that removed it, and that feature must really be off
  // under the product's mask.
  for (const auto& [key, feature] : i.switched_off) {
    off.insert(key);
    EXPECT_FALSE(feature_switched_on(0x140, feature)) << key;
  }
  // Rows are taken in table order and compared as vectors, so the order of the live controls is
  // checked along with their keys.
  std::vector<std::string_view> expected;
  for (const Vesk58Row& r : vesk58_control_rows())
    if (!off.contains(r.row.key)) expected.push_back(r.row.key);
  std::vector<std::string_view> live;
  for (const ControlSpec* c : live_controls(i)) live.push_back(c->key);
  EXPECT_EQ(live, expected);
  // These two bounds keep the comparison from holding trivially: at least one row is live and at
  // least one is switched off.
  EXPECT_FALSE(expected.empty());
  EXPECT_LT(expected.size(), kVesk58RowCount);
  // The store knows exactly the live controls.
  EXPECT_EQ(i.store.controls.size(), std::set<std::string_view>(live.begin(), live.end()).size());
  // Equal sizes plus every live key being present means the store holds no further key.
  for (std::string_view k : live) EXPECT_TRUE(i.store.controls.contains(k)) << k;
}

// The product's manual states no pitch reference, so the stated control's own default (110 Hz, A2) holds.
TEST(EngineFromDocuments, ReferencePitchIsTheStatedControlsDefault) {
  // The result is a MIDI note number, not a frequency: 69 + 12 * log2(110 / 440) = 69 - 24 = 45.
  EXPECT_DOUBLE_EQ(engine_reference_pitch(product()), 45.0);
}

TEST(EngineFromDocuments, FailuresGiveTheirTexts) {
  // Folds success and failure into one string, so an unexpected build shows up as "built" in the
  // failed comparison.
  const auto err = [](std::string_view ir, std::string_view manual, std::optional<std::string_view> modules) {
    Result<Engine> e = engine_from_documents(ir, manual, modules);
    return e ? std::string("built") : e.error();
  };
  // Both documents are broken here and the IR's message comes back, so the IR's failure takes
  // precedence. Only the start is compared, because the JSON parser's own text follows it.
  EXPECT_TRUE(err("{", "{", "null").starts_with("the IR is not valid JSON: "));
  EXPECT_TRUE(err(embedded_netlist_text, "[1", "null").starts_with("the manual model is not valid JSON: "));
  EXPECT_EQ(err(kNoComponents, "{}", std::nullopt), "the IR has no components; there is nothing to instantiate");
  // The word null counts as no modules only in lower case and with nothing but white space around
  // it; "Null" and "nullx" go to the parser and fail there.
  EXPECT_TRUE(err(embedded_netlist_text, "{}", "Null").starts_with("the design modules file does not parse: "));
  EXPECT_TRUE(err(embedded_netlist_text, "{}", "nullx").starts_with("the design modules file does not parse: "));
  // Five ways to say that there are no design modules: null, null within white space, empty text,
  // blank text and no text at all.
  for (std::optional<std::string_view> none : {std::optional<std::string_view>("null"), std::optional<std::string_view>(" null\n"),
                                               std::optional<std::string_view>(""), std::optional<std::string_view>("  "),
                                               std::optional<std::string_view>()})
    EXPECT_EQ(err(embedded_netlist_text, "{}", none), "built");
}

// A stage list returns nullopt for a design that is not its own. This guards against one of these
// fifteen claiming the Vesk58.
TEST(EngineFromDocuments, NoKeyboardVoiceListAnswersForTheProduct) {
  using List = std::optional<std::vector<ModelStage>> (*)(Ir&, const ManualModel&);
  const List lists[] = {yavrik_stage_list, zelto_stage_list,   fyrnel_stage_list, durvel_stage_list,
                        mosvar_stage_list, parsek_stage_list,  nalvi_stage_list,  tassik_stage_list,
                        belvo_stage_list,  gorrin_stage_list,  ulvet_stage_list,  fennok_stage_list,
                        kestro_stage_list, lindqar_stage_list, pelloran_stage_list};
  // The lists take the IR by mutable reference, so they get a copy and the shared product stays as
  // it was.
  Ir ir = product().instance.ir;
  const std::size_t before = ir.components.size();
  for (List list : lists) EXPECT_FALSE(list(ir, product().instance.manual));
  // A list that declines must not leave components behind, or the next list would see a changed
  // design.
  EXPECT_EQ(ir.components.size(), before);
}

// The engine picks its voice model once, as the first row of the table whose test holds; the
// generic voice, last, takes any design.
TEST(EngineFromDocuments, EachDesignPlaysTheFirstModelOfTheTable) {
  const auto ir = [](std::string_view components) {
    return R"({"format":"quarnetix-netlist/1","design":"d","components":[)" + std::string(components) + R"(],"nets":[]})";
  };
  // An oscillator block that the tagged designs below all carry, so what differs between them is
  // the tag or the manual.
  constexpr std::string_view kVco = R"({"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]})";
  constexpr std::string_view kTobrinBlocks = R"({"blocks":[
      {"id":"a","name":"ANALOG VOICE GENERATOR","aliases":[],"role":"","pages":[1]},
      {"id":"d","name":"DIGITAL VOICE GENERATOR","aliases":[],"role":"","pages":[2]}]})";
  // The last two rows share one netlist and differ only in the manual, which moves the choice from
  // vesk58 to tobrin.
  const struct {
    std::string ir;
    std::string_view manual;
    std::string_view model;
  } cases[] = {
      {std::string(kOneComponent), "{}", "generic"},
      {ir(std::string(kVco) + R"(,{"id":"VARNIK","name":"VARNIK","kind":"primitive","stereotypes":["Block"]})"), "{}", "varnik"},
      {ir(std::string(kVco) + R"(,{"id":"VESK58","name":"VESK58","kind":"primitive","stereotypes":["Block"]})"), "{}", "vesk58"},
      // A drum machine's blocks win over a model tag.
      {ir(std::string(kVco) + R"(,{"id":"VESK58","name":"VESK58","kind":"primitive","stereotypes":["Block"]})"),
       kTobrinBlocks, "tobrin"},
  };
  for (const auto& c : cases) {
    const Result<Engine> e = engine_from_documents(c.ir, c.manual, std::nullopt);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->model->name, c.model) << c.ir;
    // Compares addresses: the engine must hold the very table entry that choosing again from its
    // instance returns.
    EXPECT_EQ(&choose_voice_model(e->instance), e->model);
  }
  EXPECT_EQ(product().model->name, "vesk58");
  EXPECT_TRUE(product().model->stereo);
  const std::span<const VoiceModel* const> table = voice_models();
  // back() on an empty span is undefined, so an empty table has to end the test here.
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back()->name, "generic");
  std::set<std::string_view> names;
  // insert reports false for a name already seen. Names must be unique because the cases above
  // tell models apart by name alone.
  for (const VoiceModel* m : table) EXPECT_TRUE(names.insert(m->name).second) << m->name;
}

TEST(SetSampleRate, BadRatesBecome44100) {
  Result<Engine> built = engine_from_documents(kOneComponent, "{}", std::nullopt);
  ASSERT_TRUE(built) << built.error();
  Engine e = std::move(built).value();
  // Covers what a plain "greater than zero" test could miss: NaN, which compares false with
  // everything, and positive infinity, beside both zeros and negative rates.
  for (double r : {std::nan(""), double(INFINITY), -double(INFINITY), 0.0, -0.0, -48000.0}) {
    set_sample_rate(e, r);
    EXPECT_EQ(e.sample_rate, 44100.0);
    EXPECT_TRUE(e.prepared);
  }
  // The smallest positive double. It is kept as given, so there is no lower limit above zero.
  set_sample_rate(e, 5e-324);
  EXPECT_EQ(e.sample_rate, 5e-324);
  set_sample_rate(e, 48000.0);
  EXPECT_EQ(e.sample_rate, 48000.0);
}

TEST(ProductFeature, OnlyForVesk58Designs) {
  EXPECT_TRUE(product_feature_on(product(), "arp"));
  EXPECT_TRUE(product_feature_on(product(), "voice_modes"));
  // "Arp" and "arps" show that a name must match in case and in length.
  for (std::string_view off : {"sound", "views", "pages", "ears", "Arp", "arps"}) EXPECT_FALSE(product_feature_on(product(), off));
  // All 32 bits of the last argument are set, yet "arp" stays off: the design decides before any
  // flag can.
  Engine other = engine_from_documents(kOneComponent, "{}", std::nullopt, 0xFFFFFFFF).value();
  EXPECT_FALSE(product_feature_on(other, "arp"));
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

TEST(EngineFromDocuments, InertRecordsSayWhy) {
  const IrInstance& i = product().instance;
  const std::vector<InertControl> inert = inert_controls(i);
  // Matches on key and cause together, so a record with the right key but another reason is not
  // accepted. The pointer refers into inert, which must outlive it.
  const auto find = [&](std::string_view key, std::string_view cause) -> const InertControl* {
    for (const InertControl& c : inert)
      if (c.key == key && c.cause == cause) return &c;
    return nullptr;
  };
  const InertControl* tuning = find("tuning", "voice");
  ASSERT_TRUE(tuning);
  EXPECT_EQ(tuning->note,
            "the Vesk58 voice (src/engine/vesk58) has no use for tuning: its own controls are the ones published");
  // front() needs an entry, and the test takes whichever control comes first instead of naming
  // one.
  ASSERT_FALSE(i.switched_off.empty());
  const auto& [key, feature] = i.switched_off.front();
  const InertControl* off = find(key, "feature");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->note, "switched off in this build of the Vesk58: the feature \"" + std::string(feature) +
                           "\" is off in docs/vesk58/features.json (its code and its tests stay, and the flag brings it back)");
}

TEST(EngineFromDocuments, StagesMatchTheirTable) {
  const std::vector<ModelStage>& s = product().instance.stages;
  // Row k belongs to stage k, so this table must stay as long as the stage list. The order is the
  // stages' own, not the pages': the last stage cites page 5 after page 8.
  const std::vector<std::vector<std::uint32_t>> pages = {{1}, {1}, {2}, {3}, {4}, {4}, {6}, {7}, {8}, {5}};
  for (std::size_t k = 0; k < s.size(); ++k) {
    EXPECT_EQ(s[k].pages, pages[k]) << s[k].component;
    EXPECT_EQ(s[k].from, "manual model");
    EXPECT_TRUE(s[k].model_block.has_value());
  }
  // The bracketed number in a note is the page cited, and it agrees with the table above: page 1
  // for stage 1, page 4 for stage 5.
  EXPECT_EQ(s[1].note, "the model names the single, dual and split modes ([1]); the engine routes each key to part A, to "
                       "both parts or to the part its side of the split names");
  EXPECT_EQ(s[5].note, "the model names an LFO to the pitch, the filter and the amplifier ([4])");
}

}  // namespace
}  // namespace vesk::engine

#include "engine/commands/command_entry.h"

namespace vesk::engine {
namespace {

// The audio path reads the same values as a snapshot, by index, from the published array.
TEST(ControlSnapshot, PublishedValuesEqualTheSnapshotWithTrims) {
  // The commands change the engine, so this test builds its own instead of using product().
  Engine e = engine_from_embedded_documents().value();
  (void)apply_command_json(e, R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":2}})", host_participant());
  (void)apply_command_json(
      e, R"({"type":"vintage.set","payload":{"years":1,"trims":{"a_osc1_wave":{"scale":0.5,"offset":0.25}}}})",
      host_participant());
  const ControlSnapshot snap = control_values(e.instance);
  // Range 0..6 at 2: position 1/3 becomes 1/3 * 0.5 + 0.25 = 5/12, so 2.5.
  EXPECT_DOUBLE_EQ(snap.find("a_osc1_wave")->second, 2.5);
  // The snapshot and the published array are both taken after the two commands, with nothing
  // changed in between; otherwise they could differ rightly.
  PublishedControls published(e.instance.controls);
  publish_control_values(e.instance, published);
  const ControlView view = published.acquire();
  EXPECT_DOUBLE_EQ(view[e.instance.controls.index_of("a_osc1_wave")], 2.5);
  // A control that neither command names, checked against the lookup by key on the same snapshot.
  EXPECT_DOUBLE_EQ(view[e.instance.controls.index_of("a_osc2_wave")],
                   control_value(e.instance.controls, "a_osc2_wave", snap));
}

}  // namespace
}  // namespace vesk::engine
