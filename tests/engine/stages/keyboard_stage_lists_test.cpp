// The keyboard voices' stage lists on small synthetic manual models carrying their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "engine/controls/pelloran_counts.h"
#include "engine/stages/keyboard_stage_table.h"
#include "engine/stages/model_stage.h"
#include "engine/stages/stage_lists.h"

namespace vesk::engine {
namespace {

using StageList = std::function<std::optional<std::vector<ModelStage>>(Ir&, const ManualModel&)>;

ModelBlock keyboard_block(std::string id, std::vector<std::uint32_t> pages = {}) {
  ModelBlock b;
  b.id = std::move(id);
  b.name = b.id;
  b.pages = std::move(pages);
  return b;
}

// A manual model holding every id, the n-th on page 100 + n so that each record shows whose pages it took.
ManualModel manual_of(const std::vector<std::string_view>& ids) {
  ManualModel m;
  // Counting starts at 0: the first id is on page 100 and the seventh on page 106. Page numbers
  // expected in the notes further down therefore depend on the order of the table's detection ids.
  for (std::size_t i = 0; i < ids.size(); ++i) m.blocks.push_back(keyboard_block(std::string(ids[i]), {static_cast<std::uint32_t>(100 + i)}));
  return m;
}

// Takes the model by value, so the caller's copy keeps its blocks. The extra blocks go to the end
// and are not checked against ids already present.
ManualModel with_extra(ManualModel m, std::vector<ModelBlock> extra) {
  for (ModelBlock& b : extra) m.blocks.push_back(std::move(b));
  return m;
}

// Compares the whole id, and returns the model unchanged when no block has it.
ManualModel without(ManualModel m, std::string_view id) {
  std::erase_if(m.blocks, [&](const ModelBlock& b) { return b.id == id; });
  return m;
}

// The name repeats the id while the label stays empty unless given; the Lindqar and Pelloran tests
// use this to tell a match on the label from one on the id.
IrComponent drawn(std::string id, std::string label = {}, std::vector<std::string> stereotypes = {}) {
  IrComponent c;
  c.id = std::move(id);
  c.name = c.id;
  c.label = std::move(label);
  c.stereotypes = std::move(stereotypes);
  return c;
}

Ir ir_with(std::vector<IrComponent> components) {
  Ir ir;
  ir.components = std::move(components);
  return ir;
}

// Looks a stage up by label, so a test need not know its index. A miss is recorded as a failure
// without stopping the test, and the first stage is returned to keep the reference valid; the list
// must therefore not be empty, and must outlive the result.
const ModelStage& stage_labelled(const std::vector<ModelStage>& s, std::string_view label) {
  for (const ModelStage& st : s)
    if (st.label == label) return st;
  ADD_FAILURE() << "no stage " << label;
  return s.front();
}

// One keyboard voice: the function under test, the table it is checked against, and the few
// results the table alone does not give.
struct ListCase {
  const char* name;
  StageList list;
  const KeyboardStageTable* table;
  std::size_t records;           // stages pushed, plus records without a netlist component
  std::string_view first;        // the first record's component
  std::string_view no_stage_id;  // a detection id that no stage takes: without it the list answers none
};

// The order matters: FixedFromAndBlocklessStages picks its voices from this array by index, so a
// new entry belongs at the end unless those indices are changed too.
const ListCase kCases[] = {
    {"yavrik", yavrik_stage_list, &kYavrikStages, 10, "MODEL_YAVRIK", "oscillator-2"},
    {"zelto", zelto_stage_list, &kZeltoStages, 8, "MODEL_KELFIN", "modulation-wheel"},
    {"fyrnel", fyrnel_stage_list, &kFyrnelStages, 8, "MODEL_FYRNEL_BANK", "dco-3"},
    {"durvel", durvel_stage_list, &kDurvelStages, 13, "MODEL_DURVEL", "module-controller"},
    {"mosvar", mosvar_stage_list, &kMosvarStages, 4, "MODEL_MOSVAR", "b-ladder"},
    {"parsek", parsek_stage_list, &kParsekStages, 8, "MODEL_PARSEK", "lowpass-filter"},
    {"nalvi", nalvi_stage_list, &kNalviStages, 12, "MODEL_NALVI", "chorus"},
    {"tassik", tassik_stage_list, &kTassikStages, 14, "MODEL_TASSIK", "control-wheels"},
    {"belvo", belvo_stage_list, &kBelvoStages, 12, "MODEL_BELVO", "ribbon-controller"},
    {"gorrin", gorrin_stage_list, &kGorrinStages, 13, "MODEL_GORRIN", "noise-generator"},
    {"ulvet", ulvet_stage_list, &kUlvetStages, 11, "MODEL_ULVET", "analog-panel"},
    {"fennok", fennok_stage_list, &kFennokStages, 15, "MODEL_FENNOK", "lfo-2"},
    {"kestro", kestro_stage_list, &kKestroStages, 13, "MODEL_KESTRO", "filter-controls"},  // + UNISON, CROSS MOD
    {"lindqar", lindqar_stage_list, &kLindqarStages, 17, "MODEL_LINDQAR", "quantization"},
    {"pelloran", pelloran_stage_list, &kPelloranStages, 12, "MODEL_PELLORAN", "sample-and-hold"},
};

TEST(KeyboardStageLists, EachListOnItsDetectionBlocks) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ManualModel m = manual_of(c.table->detection);
    // One component is already drawn, which shows that the list appends to the netlist and does
    // not replace it. The stage components then start at index 1.
    Ir ir = ir_with({drawn("U1", "VCO 1")});
    const auto s = c.list(ir, m);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), c.records);
    EXPECT_EQ(s->front().component, c.first);
    // One netlist component per pushed stage, after the drawn one and in the same order.
    ASSERT_EQ(ir.components.size(), 1 + c.table->rows.size());
    // Table row, stage record and netlist component run in parallel. Records without a netlist
    // component come after the rows, so this loop does not reach them; Kestro has two, giving 13
    // records for 11 components.
    for (std::size_t i = 0; i < c.table->rows.size(); ++i) {
      const KeyboardStageRow& row = c.table->rows[i];
      const ModelStage& st = (*s)[i];
      const IrComponent& comp = ir.components[1 + i];
      EXPECT_EQ(comp.id, st.component);
      EXPECT_EQ(comp.label, st.label);
      EXPECT_EQ(comp.stereotypes, (std::vector<std::string>{"Block", std::string(row.kind), "ManualModelStage"}));
      // The netlist component repeats the stage's note as its source attribute.
      EXPECT_EQ(comp.attrs.at("source"), nlohmann::json(st.note));
      EXPECT_EQ(st.from, row.from);
      EXPECT_TRUE(st.from == "manual model" || st.from == "the engine's own") << st.from;
      // A "{}" left in the text would be a placeholder of the note that was never filled in.
      EXPECT_EQ(st.note.find("{}"), std::string::npos) << st.component;
      // The record carries its row's block whenever the manual has it.
      const ModelBlock* b = find_block_by_id(m.blocks, row.block.empty() ? "\x01" : row.block);
      // The second choice counts only when the first block is absent, as with Gorrin's vco and
      // sub-oscillator.
      if (!b && !row.block_else.empty()) b = find_block_by_id(m.blocks, row.block_else);
      EXPECT_EQ(st.model_block.has_value(), b != nullptr) << st.component;
      // Kestro's records are left out because they can join the pages of several blocks;
      // KestroMergesPagesAndListsWhatItDoesNotModel checks those.
      if (b && st.component.rfind("MODEL_KESTRO", 0) != 0) {
        EXPECT_EQ(*st.model_block, b->id);
        EXPECT_EQ(st.pages, b->pages);
      }
    }
    // Detection: a block no stage takes is still required; ids match whole and exactly.
    Ir untouched = ir_with({drawn("U1", "VCO 1")});
    EXPECT_FALSE(c.list(untouched, without(m, c.no_stage_id)));
    // The missing block comes back in upper case, for example OSCILLATOR-2 for oscillator-2, and
    // must not count as the same id.
    ManualModel upper = without(m, c.no_stage_id);
    std::string shouted(c.no_stage_id);
    for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.blocks.push_back(keyboard_block(shouted));
    EXPECT_FALSE(c.list(untouched, upper));
    EXPECT_FALSE(c.list(untouched, ManualModel{}));
    // The same netlist went through all three refused calls, so a list that answers none must
    // decide that before it appends anything.
    EXPECT_EQ(untouched.components.size(), 1u);
  }
}

TEST(KeyboardStageLists, ModelStagesTriesThemInOrder) {
  // Mosvar comes before Durvel: a manual holding both gets the Mosvar's four stages only.
  ManualModel both = manual_of(kDurvelStages.detection);
  for (std::string_view id : kMosvarStages.detection)
    if (!find_block_by_id(both.blocks, id)) both.blocks.push_back(keyboard_block(std::string(id)));
  Ir ir;
  const std::vector<ModelStage> s = model_stages(ir, both);
  // Four is Mosvar's count; Durvel alone would give 13. The netlist also ends with four
  // components, so nothing of a second list is left in it.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].component, "MODEL_MOSVAR");
  EXPECT_EQ(ir.components.size(), 4u);
  // Each list is reached through model_stages when its own blocks are all there is.
  for (const ListCase& c : kCases) {
    Ir one;
    // No earlier list may claim this manual: each detection set has to lead to its own voice,
    // which the first record's component shows.
    const std::vector<ModelStage> got = model_stages(one, manual_of(c.table->detection));
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got[0].component, c.first) << c.name;
  }
}

TEST(KeyboardStageLists, FixedFromAndBlocklessStages) {
  // What one labelled stage must show. The kind is the one its netlist component carries, not a
  // field read from the record.
  struct Row {
    const ListCase* list;
    std::string_view label;
    std::string_view from;
    bool has_block;
    std::string_view kind;
  };
  // These names stand for positions in kCases and have to follow it if its order changes.
  const ListCase& yav = kCases[0];
  const ListCase& zel = kCases[1];
  const ListCase& fyr = kCases[2];
  const ListCase& mos = kCases[4];
  const ListCase& par = kCases[5];
  const ListCase& nal = kCases[6];
  const ListCase& tas = kCases[7];
  const ListCase& bel = kCases[8];
  const ListCase& gor = kCases[9];
  const ListCase& ulv = kCases[10];
  const ListCase& lin = kCases[13];
  const ListCase& pel = kCases[14];
  const Row rows[] = {
      {&yav, "YAVRIK", "manual model", true, "Oscillator"},
      {&zel, "ENVELOPE 2", "manual model", true, "Envelope"},
      {&fyr, "FYRNEL TABLE", "the engine's own", true, "ModelStage"},
      {&fyr, "ENVELOPE 1", "the engine's own", false, "Envelope"},
      {&fyr, "LFO", "the engine's own", false, "Lfo"},
      {&mos, "ENVELOPE 2", "the engine's own", false, "Envelope"},
      {&mos, "AMPLIFIER", "the engine's own", false, "Amplifier"},  // no block audio-output
      {&par, "ENVELOPE 1", "manual model", true, "Envelope"},
      {&nal, "NALVI KEY MODES", "the engine's own", true, "ModelStage"},
      {&nal, "NALVI DIGITAL", "the engine's own", false, "ModelStage"},
      {&tas, "TASSIKVOICE", "manual model", true, "Oscillator"},
      {&tas, "TASSIK OUTPUT", "manual model", false, "ModelStage"},  // output-section is not a detection block
      {&tas, "TASSIK KEYS", "the engine's own", false, "ModelStage"},
      {&bel, "BELVO SAW STACK", "the engine's own", true, "ModelStage"},
      {&bel, "BELVO ENVELOPES", "the engine's own", true, "Envelope"},
      {&gor, "GORRIN ADSR", "manual model", true, "ModelStage"},
      {&ulv, "ULVET OSCILLATORS", "manual model", false, "ModelStage"},  // no block memory
      {&ulv, "ULVET LFO", "the engine's own", true, "Lfo"},
      {&lin, "STEREO PAIR", "manual model", false, "ModelStage"},
      {&lin, "VIBRATO LFO", "the engine's own", false, "Lfo"},
      {&pel, "PELLORAN PITCH ENVELOPE", "the engine's own", true, "ModelStage"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.list->name) + " " + std::string(r.label));
    Ir ir;
    // The manual holds the detection blocks and nothing else. A stage whose block is not among
    // them must still be listed, only without a block or pages, as TASSIK OUTPUT is.
    const auto s = r.list->list(ir, manual_of(r.list->table->detection));
    ASSERT_TRUE(s);
    const ModelStage& st = stage_labelled(*s, r.label);
    EXPECT_EQ(st.from, r.from);
    EXPECT_EQ(st.model_block.has_value(), r.has_block);
    // manual_of gives every block one page, so here a record has pages exactly when it has a
    // block.
    EXPECT_EQ(st.pages.empty(), !r.has_block);
    const auto comp = std::find_if(ir.components.begin(), ir.components.end(),
                                   [&](const IrComponent& c) { return c.id == st.component; });
    // Has to stop the test, since the next line reads through the iterator.
    ASSERT_NE(comp, ir.components.end());
    // The kind sits between "Block" and "ManualModelStage".
    EXPECT_EQ(comp->stereotypes[1], r.kind);
  }
  // Mosvar's amplifier takes audio-output when the manual has it, and stays the engine's own.
  Ir ir;
  const auto s = mosvar_stage_list(ir, with_extra(manual_of(kMosvarStages.detection), {keyboard_block("audio-output", {12, 13})}));
  EXPECT_EQ(s->back().pages, (std::vector<std::uint32_t>{12, 13}));
  EXPECT_EQ(s->back().model_block, "audio-output");
  // Finding the block adds its id and pages but does not change where the stage is said to come
  // from.
  EXPECT_EQ(s->back().from, "the engine's own");
  // Gorrin's first stage takes vco when there is one, else sub-oscillator.
  Ir g1, g2;
  EXPECT_EQ(gorrin_stage_list(g1, manual_of(kGorrinStages.detection))->front().model_block, "sub-oscillator");
  EXPECT_EQ(gorrin_stage_list(g2, with_extra(manual_of(kGorrinStages.detection), {keyboard_block("vco", {2})}))->front().model_block,
            "vco");
}

TEST(KeyboardStageLists, FyrnelCountsItsOscillatorBlocks) {
  struct Case {
    std::vector<ModelBlock> extra;
    std::string_view begins;
  };
  // The detection set gives three channels. Any further id beginning with "dco-" adds one, even
  // dco-tone, while "dco" without the hyphen, the upper-case DCO-1 and xdco-1 add none. Pages 4
  // and 7 are part of the note's wording: the blocks here are on pages from 100 up.
  const Case cases[] = {
      {{}, "the model names 3 digitally controlled oscillator channels (DC01, DC02, DC03; pages 4 and 7)"},
      {{keyboard_block("dco-4")}, "the model names 4 digitally"},
      {{keyboard_block("dco-tone")}, "the model names 4 digitally"},
      {{keyboard_block("dco"), keyboard_block("DCO-1"), keyboard_block("xdco-1")}, "the model names 3 digitally"},
  };
  for (const Case& c : cases) {
    Ir ir;
    const auto s = fyrnel_stage_list(ir, with_extra(manual_of(kFyrnelStages.detection), c.extra));
    ASSERT_TRUE(s);
    // Compares only the beginning, so a case can stop at the count.
    EXPECT_EQ(s->front().note.substr(0, c.begins.size()), c.begins);
  }
}

// Sets the pages so that the notes have to print each form: one page, two pages, and none at all
// for waveform-synthesis.
ManualModel nalvi_manual(std::vector<nlohmann::json> disputes = {}) {
  ManualModel m = manual_of(kNalviStages.detection);
  for (ModelBlock& b : m.blocks) {
    if (b.id == "dco-tone-generators") b.pages = {29};
    if (b.id == "waveform-synthesis") b.pages = {};
    if (b.id == "modulation-generator") b.pages = {12, 13};
    if (b.id == "joystick") b.pages = {20};
  }
  m.disputes = std::move(disputes);
  return m;
}

TEST(KeyboardStageLists, NalviPagesAndTheChipDispute) {
  const std::string settled =
      "; the model carries a dispute on this chip, \"VCAs of IC1\" (pages 21, 22): two levels / three levels; the "
      "engine does not settle it, it realises the three amplifiers of the first reading \xE2\x80\x94 the two levels of "
      "the groups and the noise's";
  // Deliberately mixed data: only the pages 21 and 22 and the readings that are objects with a
  // text survive. -1, 2.5, "x", the reading 3 and the bare "loose" are dropped without losing the
  // rest of the dispute.
  const nlohmann::json vcas = {{"name", "VCAs of IC1"},
                               {"pages", {21, 22, -1, 2.5, "x"}},
                               {"readings", {{{"reading", "two levels"}}, {{"reading", 3}}, "loose", {{"reading", "three levels"}}}}};
  struct Case {
    std::vector<nlohmann::json> disputes;
    std::string ending;  // what note 6 holds after "(p.21)"
  };
  // In turn: no dispute; a name that does not match; entries with a numeric or missing name, which
  // are passed over; two disputes, of which the first supplies the text; and pages and readings
  // that are not arrays, which leave gaps in the clause but do not suppress it.
  const Case cases[] = {
      {{}, ""},
      {{{{"name", "Output VCA"}, {"pages", {1}}}}, ""},
      {{{{"name", 5}}, {{"pages", {1}}}, vcas}, settled},
      {{vcas, {{"name", "vcas again"}, {"pages", {9}}, {"readings", {{{"reading", "other"}}}}}}, settled},
      {{{{"name", "VCAs"}, {"pages", 21}, {"readings", "none"}}},
       "; the model carries a dispute on this chip, \"VCAs\" (pages ): ; the engine does not settle it, it realises the "
       "three amplifiers of the first reading \xE2\x80\x94 the two levels of the groups and the noise's"},
  };
  for (const Case& c : cases) {
    Ir ir;
    const auto s = nalvi_stage_list(ir, nalvi_manual(c.disputes));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 12u);
    const std::string& filter = (*s)[5].note;
    const std::size_t at = filter.find("(p.21)");
    ASSERT_NE(at, std::string::npos);
    // "(p.21)" is six characters long, so the rest of the note is compared whole, and an empty
    // ending means that nothing may follow it.
    EXPECT_EQ(filter.substr(at + 6), c.ending);
  }
  Ir ir;
  const auto s = nalvi_stage_list(ir, nalvi_manual());
  EXPECT_NE((*s)[0].note.find("2' (page 29); the engine realises"), std::string::npos);
  EXPECT_NE((*s)[1].note.find("1=1/2=1/4=1/8 (no page); the engine"), std::string::npos);
  EXPECT_NE((*s)[6].note.find("(pages 12 and 13; the joystick page 20)"), std::string::npos);
  EXPECT_EQ((*s)[0].pages, std::vector<std::uint32_t>{29});
}

TEST(KeyboardStageLists, UlvetCountsTheDrawnChips) {
  Ir empty;
  const auto s = ulvet_stage_list(empty, manual_of(kUlvetStages.detection));
  ASSERT_TRUE(s);
  // The counts describe drawn chips only: they stay at zero although the list appends its own
  // stage components to the same netlist. Two notes carry this text, and the sixth repeats the VCA
  // count alone.
  const std::string zeros =
      "the compiled IR draws 0 digital dual oscillators, 0 SSM 2044 filters, 0 CEM 3360 double VCAs, 0 AD7545 voice "
      "D/A converters and 0 AD558 envelope D/A converters";
  EXPECT_NE((*s)[0].note.find("(page 100); " + zeros + "; the engine realises"), std::string::npos);
  EXPECT_NE((*s)[4].note.find(zeros), std::string::npos);
  EXPECT_TRUE((*s)[5].note.ends_with("(the IR draws 0 double VCAs)"));
  EXPECT_NE((*s)[1].note.find("sound-bank RAM (no page) and prints no wave data; "), std::string::npos);

  // A chip counts when both its kind and its id fit, whatever the case, spaces or hyphens:
  // "digital oscillator" equals DigitalOscillator, and cem-3360-b is a CEM 3360. CEM3360_X is
  // drawn as a filter, so the VCA count is 2 and not 3, and its id keeps it out of the SSM 2044
  // filters.
  Ir drawn_chips = ir_with({drawn("OSC_A", "", {"Block", "DigitalOscillator"}), drawn("OSC_B", "", {"digital oscillator"}),
                            drawn("IC_SSM2044_1", "", {"Filter"}), drawn("IC_CEM3360", "", {"Block", "VCA"}),
                            drawn("cem-3360-b", "", {"VCA"}), drawn("U_AD7545", "", {"DAConverter"}),
                            drawn("U_AD558", "", {"DAConverter"}), drawn("CEM3360_X", "", {"Filter"})});
  const auto t = ulvet_stage_list(drawn_chips, with_extra(manual_of(kUlvetStages.detection), {keyboard_block("memory", {5, 9})}));
  EXPECT_NE((*t)[0].note.find("draws 2 digital dual oscillators, 1 SSM 2044 filters, 2 CEM 3360 double VCAs, 1 AD7545 "
                              "voice D/A converters and 1 AD558 envelope"),
            std::string::npos);
  EXPECT_TRUE((*t)[5].note.ends_with("(the IR draws 2 double VCAs)"));
  EXPECT_NE((*t)[1].note.find("sound-bank RAM (pages 5 and 9) and prints no wave data; "), std::string::npos);
  // Pages 106 and 107 belong to the seventh and eighth detection ids.
  EXPECT_NE((*t)[10].note.find("(page 106 and page 107)"), std::string::npos);
  // By now the netlist also holds the stages appended by the call above, and they do not raise the
  // number of VCAs.
  EXPECT_EQ(count_components_of_kind(drawn_chips.components, "vca", ""), 2u);
}

TEST(KeyboardStageLists, FennokPagesOfNamedBlocks) {
  Ir ir;
  // The arpeggiator and the clock are optional blocks: their pages go into a note when the manual
  // has them, and the list is made without them too.
  const auto s = fennok_stage_list(
      ir, with_extra(manual_of(kFennokStages.detection), {keyboard_block("arpeggiator", {2}), keyboard_block("clock-generator", {3, 9})}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 15u);
  // A stage can come from the manual model and still name no block; the note then says "(no page)"
  // and the record keeps no pages.
  const ModelStage& twin = stage_labelled(*s, "FENNOK DOUBLING");
  EXPECT_NE(twin.note.find("for each note (no page); the engine"), std::string::npos);
  EXPECT_FALSE(twin.model_block);
  EXPECT_TRUE(twin.pages.empty());
  EXPECT_EQ(twin.from, "manual model");
  EXPECT_NE(stage_labelled(*s, "FENNOK ARPEGGIATOR").note.find("(page 2; the clock pages 3 and 9)"), std::string::npos);
  // Pages 111 to 113 are those of the twelfth to fourteenth detection ids, each named separately
  // in the note.
  EXPECT_NE(stage_labelled(*s, "FENNOK LFOS").note.find("(page 111; LFO 2 page 112; LFO 3 page 113)"), std::string::npos);
}

TEST(KeyboardStageLists, KestroMergesPagesAndListsWhatItDoesNotModel) {
  ManualModel m = manual_of(kKestroStages.detection);
  // The page lists overlap and are out of order on purpose: {7, 9}, {8} and {9} must merge to 7,
  // 8, 9, and {12} with {11, 12} to 11, 12, sorted and without repeats.
  for (ModelBlock& b : m.blocks) {
    if (b.id == "wave-generation-a-b") b.pages = {7, 9};
    if (b.id == "wave-generation-c-d") b.pages = {8};
    if (b.id == "main-filters") b.pages = {9};
    if (b.id == "left-chorus") b.pages = {12};
    if (b.id == "right-chorus") b.pages = {11, 12};
  }
  Ir ir;
  const auto s = kestro_stage_list(ir, m);
  ASSERT_TRUE(s);
  const std::vector<std::uint32_t> merged = {7, 8, 9};
  EXPECT_EQ(stage_labelled(*s, "KESTRO").pages, merged);
  EXPECT_EQ(stage_labelled(*s, "KESTRO MIXER").pages, merged);
  EXPECT_EQ(stage_labelled(*s, "KESTRO WAVES").pages, merged);
  EXPECT_EQ(stage_labelled(*s, "KESTRO CHORUS").pages, (std::vector<std::uint32_t>{11, 12}));
  // Pages are merged from several blocks, but the record still names a single block.
  EXPECT_EQ(stage_labelled(*s, "KESTRO CHORUS").model_block, "right-chorus");
  EXPECT_EQ(stage_labelled(*s, "KESTRO WAVES").model_block, "wave-generation-c-d");
  // Always present: the unison and cross-mod records, whose blocks are detection blocks.
  ASSERT_EQ(s->size(), 13u);
  EXPECT_EQ((*s)[11].component, "NOT_MODELLED_UNISON");
  EXPECT_EQ((*s)[12].component, "NOT_MODELLED_CROSS_MOD");
  EXPECT_EQ((*s)[12].from, "manual model, not modelled");
  EXPECT_EQ((*s)[12].model_block, "lfo-modulation-controls");

  Ir all;
  const auto f = kestro_stage_list(
      all, with_extra(m, {keyboard_block("arpeggiator-control", {1, 2}), keyboard_block("programming-step-controls", {1, 2})}));
  // The two optional blocks bring two more records, 11 + 4 = 15. The netlist stays at 11
  // components, because what is not modelled gets a record but no stage component.
  ASSERT_EQ(f->size(), 15u);
  EXPECT_EQ(all.components.size(), 11u);
  // The optional records come directly after the eleven stages, which moves the unison and
  // cross-mod records back by two. Code that needs one of them should look for its label, not its
  // index.
  EXPECT_EQ((*f)[11].component, "NOT_MODELLED_ARPEGGIATOR");
  EXPECT_EQ((*f)[12].component, "NOT_MODELLED_STEP_CONTROLS");
  for (const NotModelledRow& row : kKestroStages.not_modelled) {
    const ModelStage& st = stage_labelled(*f, row.label);
    EXPECT_EQ(st.component, row.component);
    EXPECT_EQ(st.note, row.note);
  }
  Ir none;
  // left-chorus is required although the chorus record names right-chorus.
  EXPECT_FALSE(kestro_stage_list(none, without(m, "left-chorus")));
}

TEST(KeyboardStageLists, LindqarNamesTheDrawnBlocksExactly) {
  struct Case {
    std::vector<IrComponent> components;
    std::string_view label;
    std::string_view holds;  // empty: the note carries no clause
  };
  // Includes the start of the sentence that follows, so the clause must sit in the middle of the
  // note with its full stop.
  const std::string_view pair =
      "; the compiled IR draws the pair as the blocks VDF_I and VDF_II, and the stage block stands for them. The 24 dB/OCT";
  // The pair needs both filters drawn; VDF_I alone adds no clause. An empty label lets the id
  // count, so drawn("DAC") matches, but a label that is given takes precedence: "converter" hides
  // the id DAC. Case matters as well, so "dac" does not match.
  const Case cases[] = {
      {{drawn("a", "VDF_I"), drawn("b", "VDF_II")}, "VDF PAIR", pair},
      {{drawn("a", "VDF_I")}, "VDF PAIR", ""},
      {{drawn("DAC")}, "DAC STAGE", "; the compiled IR draws it as the block DAC, and the stage block stands for it"},
      {{drawn("x", "dac")}, "DAC STAGE", ""},
      {{drawn("DAC", "converter")}, "DAC STAGE", ""},
      {{drawn("t", "TG_I")}, "TONE GENERATORS", "linear interpolation; the compiled IR draws it as the block TG_I, and"},
      {{drawn("o", "OUTPUT_SECTION")}, "STEREO PAIR", "paths; the compiled IR draws it as the block OUTPUT_SECTION"},
  };
  for (const Case& c : cases) {
    Ir ir = ir_with(c.components);
    const auto s = lindqar_stage_list(ir, manual_of(kLindqarStages.detection));
    ASSERT_TRUE(s);
    const std::string& note = stage_labelled(*s, c.label).note;
    // Without a match the note must drop the whole clause, not print it with an empty name.
    if (c.holds.empty()) {
      EXPECT_EQ(note.find("the compiled IR draws"), std::string::npos) << note;
    } else {
      EXPECT_NE(note.find(c.holds), std::string::npos) << note;
    }
  }
}

TEST(KeyboardStageLists, PelloranCountsPagesAndDrawnBlocks) {
  ManualModel m = manual_of(kPelloranStages.detection);
  for (ModelBlock& b : m.blocks) {
    if (b.id == "ops") b.pages = {14, 16};
    if (b.id == "keyboard") b.pages = {2};
  }
  // Only whole numbers count: "6" gives six operators and "32 different" gives 32, but "6.5" is
  // refused, and its page 9 must not show up in the note either.
  ModelValue ops_count{"operator count", "6", {}, {}, {2}, {}};
  ModelValue algos{"algorithm combinations", "32 different", {}, {}, {14, 2}, {}};
  ModelValue half{"operator count (again)", "6.5", {}, {}, {9}, {}};
  m.values = {ops_count, half, algos};
  std::vector<IrComponent> ops;
  // The operators are found by their labels, since the ids c1 to c6 say nothing; ALGORITHM_ROM has
  // no label and is found by its id.
  for (int i = 1; i <= 6; ++i) ops.push_back(drawn("c" + std::to_string(i), "OP" + std::to_string(i)));
  ops.push_back(drawn("ALGORITHM_ROM"));
  Ir ir = ir_with(ops);
  const auto s = pelloran_stage_list(ir, m);
  ASSERT_TRUE(s);
  // The count's pages {14, 2} are printed sorted as 2, 14. No value states the simultaneous
  // sounds, so the note says there is no count and does not assume one.
  EXPECT_NE((*s)[0].note.find("algorithms (pages 14, 16), and the keyboard of 61 keys (page 2); the engine realises the "
                              "voice as 6 operators (page 2) and 32 algorithms (pages 2, 14) and no count of "
                              "simultaneous sounds: a board"),
            std::string::npos);
  EXPECT_TRUE((*s)[1].note.ends_with(
      "; the compiled IR draws the blocks (OP1, OP2, OP3, OP4, OP5, OP6), and the stage record stands for them"));
  // This page list keeps its repeated 16, unlike the merged pages of a stated count.
  EXPECT_NE((*s)[2].note.find("(pages 14, 16, 16)"), std::string::npos);
  // One drawn block takes the singular, "block" and "it", where the six operators above take
  // "blocks" and "them".
  EXPECT_TRUE((*s)[2].note.ends_with("; the compiled IR draws the block (ALGORITHM_ROM), and the stage record stands for it"));
  EXPECT_TRUE((*s)[3].note.ends_with("(the model lists it among its unknowns)"));
  EXPECT_NE((*s)[10].note.find("(page 102, page 103, page 104) and states"), std::string::npos);
}

TEST(PelloranCounts, EveryWordMustBeNamedAndTheNumberWhole) {
  auto q = [](std::string name, std::string value, std::vector<std::uint32_t> pages) {
    StatedQuantity s;
    s.name = std::move(name);
    s.value = std::move(value);
    s.pages = std::move(pages);
    return s;
  };
  // "Operator" lacks the word "count" and "0" is no usable number, so pages 1 and 2 are left out.
  // "Operator-Count" matches despite its hyphen and capitals, and "6 ops" reads as 6. "3.5" must
  // not be cut down to 3 algorithms.
  const std::vector<StatedQuantity> qs = {q("Operator", "6", {1}),            q("operator count", "0", {2}),
                                          q("Operator-Count", "6 ops", {5, 3}), q("operator count", "4", {3, 8}),
                                          q("Algorithm count", "3.5", {4}),    q("algorithm combinations", "32", {16}),
                                          q("simultaneous sounds", "16", {})};
  const PelloranCounts c = pelloran_stated_counts(qs);
  ASSERT_TRUE(c.operators);
  // The first usable value wins: the later 4 does not replace 6, yet its pages are still
  // collected, so {5, 3} and {3, 8} give 3, 5, 8.
  EXPECT_EQ(c.operators->count, 6u);
  EXPECT_EQ(c.operators->pages, (std::vector<std::uint32_t>{3, 5, 8}));
  ASSERT_TRUE(c.algorithms);
  EXPECT_EQ(c.algorithms->count, 32u);
  ASSERT_TRUE(c.sounds);
  EXPECT_EQ(c.sounds->count, 16u);
  // A count without pages is still a count.
  EXPECT_TRUE(c.sounds->pages.empty());
  // A word that no quantity names gives no result, not a count of zero.
  EXPECT_FALSE(stated_count(qs, {"polyphony"}));
}

}  // namespace
}  // namespace vesk::engine
