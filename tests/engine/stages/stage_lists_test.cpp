// Stage lists on small synthetic manual models, and the shared stage helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/controls/control_rows.h"
#include "engine/stages/model_stage.h"
#include "engine/stages/stage_lists.h"
#include "engine/stages/stage_notes.h"

namespace vesk::engine {
namespace {

// Only the id is required. A test that leaves out the pages gets an empty list, and the notes then
// print empty brackets where page numbers would stand.
ModelBlock block(std::string id, std::string name = {}, std::vector<std::uint32_t> pages = {}, std::string role = {}) {
  ModelBlock b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.pages = std::move(pages);
  b.role = std::move(role);
  return b;
}

// Fills in the blocks and nothing else, so a test that depends on the instrument's name has to set
// it on the returned model, as the sampler test does.
ManualModel manual(std::vector<ModelBlock> blocks) {
  ManualModel m;
  m.blocks = std::move(blocks);
  return m;
}

// Keeps the order of the stages, so comparing the result with a list checks order and length as
// well as the names.
std::vector<std::string> components_of(const std::vector<ModelStage>& s) {
  std::vector<std::string> out;
  for (const ModelStage& st : s) out.push_back(st.component);
  return out;
}

// The helpers write parts of notes that other tests here compare word for word, so a change of
// wording in one of them also shows up in the stage list tests.
TEST(StageHelpers, PhrasesAndFinders) {
  const ModelBlock one = block("a", "A", {4});
  const ModelBlock two = block("a", "A", {4, 25});
  const ModelBlock four = block("a", "A", {4, 25, 37, 47});
  // The last page is joined with "and" and the earlier ones with commas; a single page takes the
  // singular word. A null block is allowed and gives "no page".
  EXPECT_EQ(pages_phrase(&one), "page 4");
  EXPECT_EQ(pages_phrase(&two), "pages 4 and 25");
  EXPECT_EQ(pages_phrase(&four), "pages 4, 25, 37 and 47");
  EXPECT_EQ(pages_phrase(nullptr), "no page");
  const ModelBlock three = block("a", "A", {3, 4, 7});
  // Unlike the phrase above, this form uses commas throughout, also before the last page.
  EXPECT_EQ(pages_list(&three), "pages 3, 4, 7");
  // A missing count and a count without pages are different cases: the first gives "no count of",
  // the second still prints its number, followed by brackets with no page in them.
  EXPECT_EQ(count_phrase(StatedCount{6, {3, 4}}, "operators"), "6 operators (pages 3, 4)");
  EXPECT_EQ(count_phrase(std::nullopt, "algorithms"), "no count of algorithms");
  EXPECT_EQ(count_phrase(StatedCount{2, {}}, "x"), "2 x (pages )");
  const std::vector<std::string> names = {"TVA_Envelope", "Amp"};
  // The phrase brings its own leading semicolon so that it can be appended straight to a note.
  // When no drawn name matches it is empty, and appending it changes nothing.
  EXPECT_EQ(drawn_as_phrase(names, "TVA"), "; the compiled IR draws it as the block TVA_Envelope, and the stage block stands for it");
  EXPECT_EQ(drawn_as_phrase(names, "TVF"), "");
  const std::vector<ModelBlock> blocks = {block("x", "WHAT"), block("hh", "HI HAT")};
  const std::string_view hat[] = {"hi-hat", "hihat", "hi hat", "hat"};
  // The order of the blocks decides, not the order of the words: "HI HAT" fits the earlier words
  // in the list, but "WHAT" stands first among the blocks and fits the last word.
  EXPECT_EQ(find_block_by_words(blocks, hat)->id, "x");  // "what" holds the letters hat
  const std::string_view punct[] = {"--"};
  // A word with no letters or digits in it still finds a block, and it is the first one.
  EXPECT_EQ(find_block_by_words(blocks, punct)->id, "x");
  // Distinct numbers are counted, not mentions: OSC 1 appears twice and OSC 2 once, which makes 2.
  // The word must match in case and be separated from its number, so "OSC1" and "osc 1" count
  // nothing.
  EXPECT_EQ(count_numbered_kinds("OSC 1, OSC 2 and OSC 1 again", {"OSC"}), 2u);
  EXPECT_EQ(count_numbered_kinds("OSC1", {"OSC"}), 0u);
  EXPECT_EQ(count_numbered_kinds("osc 1", {"OSC"}), 0u);
  std::vector<ModelStage> s;
  // This helper is given no netlist, so a stage that is not modelled goes into the list without
  // adding a component.
  push_not_modelled_stage(std::vector<ModelBlock>{block("cm", "CM", {9})}, s, "cross-mod", "CROSS MOD", "cm", "n");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].component, "NOT_MODELLED_CROSS_MOD");
  EXPECT_EQ(s[0].from, "manual model, not modelled");
}

// Some kinds share their notes, and some have none. Asking for the stage notes of kind 4 or 10
// gives an empty result, which has to be tested before it is dereferenced.
TEST(StageNotes, KindsAndWhitespace) {
  EXPECT_EQ(component_kind_note(0).size(), 3u);
  EXPECT_EQ(component_kind_note(5), component_kind_note(6));
  EXPECT_EQ(component_kind_note(7), component_kind_note(255));
  EXPECT_FALSE(stage_kind_notes(4));
  EXPECT_FALSE(stage_kind_notes(10));
  EXPECT_EQ(*stage_kind_notes(6), *stage_kind_notes(5));
  // The line break and the two spaces after it become one space, and the space at the end goes, so
  // "a\n  b " becomes "a b".
  EXPECT_EQ(collapse_whitespace(std::vector<std::string>{"a\n  b "}), std::vector<std::string>{"a b"});
  // The inner double braces make each entry an object with one key. The number 4 under "reading"
  // and the bare string "s" are passed over without an error, and the remaining texts keep their
  // order.
  const std::vector<nlohmann::json> values = {{{"reading", "x"}}, {{"reading", 4}}, "s", {{"reading", "y"}}};
  EXPECT_EQ(reading_texts(values), (std::vector<std::string>{"x", "y"}));
}

// Calls the list function directly, so an unrecognised model shows as an empty optional, where
// model_stages would give an empty list.
TEST(Vesk58Stages, GroupsAndDetection) {
  std::vector<ModelBlock> blocks = {block("voice-pool", "", {4, 5}), block("filter-left"), block("filter-right"),
                                    block("helvix-racks"), block("helvix-effects")};
  Ir ir;
  auto s = vesk58_stage_list(ir, blocks);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 6u);  // no helvix-arp, no effects stage
  // The first 70 characters end exactly at the semicolon, so the rest of the note can be reworded
  // without breaking this check.
  EXPECT_EQ((*s)[0].note.substr(0, 70), "the model names a pool of sixteen voices shared by two parts ([4, 5]);");
  // No block here describes the modes, so the brackets in the note stay empty and model_block is
  // not set, but the stage is still in the list.
  EXPECT_EQ((*s)[1].note, "the model names the single, dual and split modes (); the engine routes each key to part A, to "
                          "both parts or to the part its side of the split names");
  EXPECT_FALSE((*s)[1].model_block);
  EXPECT_EQ(ir.components.size(), 6u);
  // Index 2 is filter-right. With only one of the two filters left the model is no longer
  // recognised, and the netlist must stay empty: recognition has to be settled before the first
  // component is added.
  blocks.erase(blocks.begin() + 2);
  Ir untouched;
  EXPECT_FALSE(vesk58_stage_list(untouched, blocks));
  EXPECT_TRUE(untouched.components.empty());
}

// Five blocks, known by their ids, give five stages in a fixed order.
TEST(VarnikStages, FiveStagesOfTheEnginesOwn) {
  Ir ir;
  const ManualModel m = manual({block("additive-bank", "", {2}), block("keyboard", "", {3}), block("voice-envelope"),
                                block("output-section"), block("sequencer")});
  const std::vector<ModelStage> s = model_stages(ir, m);
  EXPECT_EQ(components_of(s), (std::vector<std::string>{"MODEL_VARNIK", "MODEL_VARNIK_TOUCH", "MODEL_VARNIK_TILT",
                                                        "MODEL_VARNIK_OUTPUT", "MODEL_VARNIK_SEQUENCER"}));
  // The origin text and the link to a block are independent: these stages are called the engine's
  // own and still each point at a block of the manual.
  for (const ModelStage& st : s) {
    EXPECT_EQ(st.from, "the engine's own");
    EXPECT_TRUE(st.model_block);
  }
  EXPECT_EQ(ir.components[0].stereotypes, (std::vector<std::string>{"Block", "Oscillator", "ManualModelStage"}));
  // Only the keyboard's id differs from the model above, and that is enough to yield no stages at
  // all rather than the other four.
  Ir other;
  EXPECT_TRUE(model_stages(other, manual({block("additive-bank"), block("keyboard-2"), block("voice-envelope"),
                                          block("output-section"), block("sequencer")}))
                  .empty());
}

// The numbered names in a block's role, such as "OSC 1 and OSC 2", decide whether a second
// oscillator stage is pushed. The LFO's role says "two lfos" with no numbers, and it gets a single
// stage.
TEST(GenericStages, CountsDecideTheSecondStages) {
  Ir ir;
  const ManualModel both = manual({block("o", "OSCILLATORS", {}, "OSC 1 and OSC 2"), block("f", "FILTER", {}, "a filter"),
                                   block("e", "ENVELOPES", {}, "ENV 1, ENV 2"), block("l", "LFOS", {}, "two lfos")});
  EXPECT_EQ(components_of(model_stages(ir, both)),
            (std::vector<std::string>{"MODEL_OSCILLATOR_1", "MODEL_OSCILLATOR_2", "MODEL_FILTER", "MODEL_ENVELOPE_1",
                                      "MODEL_ENVELOPE_2", "MODEL_LFO"}));
  // With only OSC 1 in the role there is no second oscillator stage, and without an LFO block
  // there is no LFO stage.
  Ir ir2;
  const ManualModel one = manual({block("o", "OSCILLATORS", {}, "OSC 1"), block("f", "FILTER", {}, "a filter"),
                                  block("e", "ENVELOPES", {}, "ENV 1, ENV 2")});
  const std::vector<ModelStage> s = model_stages(ir2, one);
  EXPECT_EQ(components_of(s), (std::vector<std::string>{"MODEL_OSCILLATOR_1", "MODEL_FILTER", "MODEL_ENVELOPE_1"}));
  EXPECT_EQ(s[2].note, "the model names 2 envelopes (\"ENV 1, ENV 2\"); the engine realises the first two");
  // A drawn oscillator leaves the stages to the netlist.
  Ir drawn;
  IrComponent vco;
  vco.id = "x";
  vco.label = "VCO 1";
  drawn.components.push_back(vco);
  // The same model gave six stages above, so the drawn "VCO 1" alone makes the difference. The
  // netlist must also come back with just that one component.
  EXPECT_TRUE(model_stages(drawn, both).empty());
  EXPECT_EQ(drawn.components.size(), 1u);
}

// The drawn component has an id but no label, so its name in the note can only come from the id.
TEST(PartialsStages, LastWord) {
  Ir ir;
  IrComponent tva;
  tva.id = "TVA_ENV";
  ir.components.push_back(tva);
  const ManualModel m = manual({block("s", "SYNTHE", {}, "LA32"), block("f", "TVF ENV", {}, "tvf"), block("a", "TVA ENV", {}, "tva"),
                                block("l", "LFO", {}, "lfo")});
  const std::vector<ModelStage> s = model_stages(ir, m);
  // Six fixed stages and the one for the LFO block make seven. Their order does not follow the
  // blocks: TVF comes before TVA in the manual, yet the TVA envelope is at index 3 and the TVF
  // envelope at index 4.
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[3].note, "the TVA envelope: the model names \"tva\"; the compiled IR draws it as the block TVA_ENV, and the "
                       "stage block stands for it");
  EXPECT_EQ(s[4].note, "the TVF envelope: the model names \"tvf\"");
  // Without a TVA ENV block the model is not taken for this kind, and no shortened list is built.
  Ir none;
  EXPECT_TRUE(model_stages(none, manual({block("s", "SYNTHE"), block("f", "TVF ENV")})).empty());
}

// The last four rows are optional: a block of the manual adds each one, and the LFO, chorus and reverb rows
// give way to a name the netlist already draws, so a drawn unit is not documented twice. A drawn name counts
// when its letters and digits, lower-cased, begin with the row's word; parts do not count, and a label hides
// the id behind it. A drawn pitch envelope keeps its row and is named in the note instead.
TEST(PartialsStages, OptionalRowsFollowBlocksAndGiveWayToDrawnNames) {
  // The label comes first so that {"LFO 1"} sets it alone. The default id "u1" begins with none of
  // the row words, so it cannot hide a row by accident.
  struct Drawn {
    std::string label;
    std::string id = "u1";
    std::vector<std::string> stereotypes = {};
  };
  struct Case {
    const char* what;
    std::vector<Drawn> drawn;
    std::vector<std::string> blocks;    // optional blocks, by name
    std::vector<std::string> optional;  // rows expected after the six fixed ones
    std::string pitch_note_end = {};    // checked when not empty
  };
  const std::string pitch = "MODEL_PITCH_ENVELOPE", lfo = "MODEL_LFO", chorus = "MODEL_CHORUS", reverb = "MODEL_REVERB";
  // Each of these block names turns on one optional row, so a row missing from a case that uses
  // the full list was held back by a drawn name.
  const std::vector<std::string> every = {"PITCH ENV", "LFO", "CHORUS", "REVERB"};
  // "CHORUS IC-2" is read as chorusic2 and removes the chorus row, while a plain "Chorus" lacks
  // the "ic" and leaves it. "Main LFO" becomes mainlfo, which does not begin with lfo. Block names
  // must match in full instead: "PITCH ENVELOPE" is not PITCH ENV, but "re verb" is REVERB.
  const Case cases[] = {
      {"nothing drawn", {}, every, {pitch, lfo, chorus, reverb}, "within the stated range"},
      {"LFO 1", {{"LFO 1"}}, every, {pitch, chorus, reverb}},
      {"an id read when the label is empty", {{"", "lfo_2"}}, every, {pitch, chorus, reverb}},
      {"a label hides its id", {{"Amp", "LFO"}}, every, {pitch, lfo, chorus, reverb}},
      {"lfo inside a name, not at its start", {{"Main LFO"}}, every, {pitch, lfo, chorus, reverb}},
      {"a part", {{"LFO 1", "u1", {"Block", "PART"}}}, every, {pitch, lfo, chorus, reverb}},
      {"parts is not part", {{"LFO 1", "u1", {"Parts"}}}, every, {pitch, chorus, reverb}},
      {"Chorus_IC", {{"Chorus_IC"}}, every, {pitch, lfo, reverb}},
      {"chorus ic spelt apart", {{"CHORUS IC-2"}}, every, {pitch, lfo, reverb}},
      {"a plain chorus", {{"Chorus"}}, every, {pitch, lfo, chorus, reverb}},
      {"Reverb Tank", {{"Reverb Tank"}}, every, {pitch, lfo, chorus}},
      {"all three drawn", {{"Amp"}, {"reverb"}, {"lfo"}, {"chorus_ic"}}, every, {pitch}},
      {"a drawn pitch envelope", {{"PITCH_ENV"}}, every, {pitch, lfo, chorus, reverb},
       "the compiled IR draws it as the block PITCH_ENV, and the stage block stands for it"},
      {"no pitch env block", {}, {"LFO", "CHORUS", "REVERB"}, {lfo, chorus, reverb}},
      {"a pitch block under a longer name", {}, {"PITCH ENVELOPE", "LFO", "CHORUS", "REVERB"}, {lfo, chorus, reverb}},
      {"no reverb block", {}, {"PITCH ENV", "LFO", "CHORUS"}, {pitch, lfo, chorus}},
      {"block names compared letters only", {}, {"Pitch-Env", "l.f.o", "Chorus", "re verb"}, {pitch, lfo, chorus, reverb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ir ir;
    // The drawn components go in before the list is built, because the list reads them. This also
    // puts them at the front, which the check on added components below relies on.
    for (const Drawn& d : c.drawn) {
      IrComponent comp;
      comp.id = d.id;
      comp.label = d.label;
      comp.stereotypes = d.stereotypes;
      ir.components.push_back(comp);
    }
    std::vector<ModelBlock> blocks = {block("s", "SYNTHE", {}, "LA32"), block("f", "TVF ENV", {}, "tvf"),
                                      block("a", "TVA ENV", {}, "tva")};
    for (const std::string& name : c.blocks) blocks.push_back(block(name, name, {}, name));
    // Calls the list function itself and not model_stages, so a failure here concerns the rows and
    // not the choice between kinds of model.
    const std::vector<ModelStage> s = partials_stage_list(ir, manual(blocks));
    std::vector<std::string> expected = {"MODEL_OSCILLATOR", "MODEL_PARTIALS", "MODEL_FILTER", "MODEL_ENVELOPE_1",
                                         "MODEL_ENVELOPE_2", "MODEL_AMPLIFIER"};
    expected.insert(expected.end(), c.optional.begin(), c.optional.end());
    EXPECT_EQ(components_of(s), expected);
    // Only pushed rows add a component to the netlist, after the drawn ones.
    std::vector<std::string> added;
    for (std::size_t i = c.drawn.size(); i < ir.components.size(); ++i) added.push_back(ir.components[i].id);
    EXPECT_EQ(added, expected);
    if (!c.pitch_note_end.empty()) {
      // Index 6 is the first place after the six fixed rows. The cases that give a note ending all
      // expect the pitch envelope there, and the size is asserted first so that a short list fails
      // without being read past its end.
      ASSERT_GE(s.size(), 7u);
      EXPECT_TRUE(s[6].note.ends_with(c.pitch_note_end)) << s[6].note;
    }
  }
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// The first stage sums up the kit and the voices follow. Three drum blocks besides the two
// generators are enough for the full list of 19 stages.
TEST(TobrinStages, VoiceRuleFoundAndNotFound) {
  Ir ir;
  const ManualModel m = manual({block("avg", "ANALOG VOICE GENERATOR"), block("dvg", "DIGITAL VOICE GENERATOR"),
                                block("bd", "BASS DRUM", {4}, "bridged-T"), block("sd", "SNARE", {5}, "noise"),
                                block("cl", "CLAP", {6}, "bursts")});
  const std::vector<ModelStage> s = model_stages(ir, m);
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s[0].note.substr(0, 36), "the model names 3 of the kit's instr");
  // The summary stage points at the first voice found, the bass drum, not at either generator
  // block.
  EXPECT_EQ(s[0].model_block, std::optional<std::string>("bd"));
  EXPECT_EQ(s[1].component, "MODEL_TOBRIN_BD");
  EXPECT_EQ(s[1].stage, "voice-bd");
  EXPECT_EQ(s[1].from, "manual model");
  EXPECT_TRUE(s[1].note.starts_with("the model names BASS DRUM (\"bridged-T\"); the engine realises it as a sine swept"));
  // The manual has no block for this voice, but it keeps its place in the list. Its origin and its
  // note say that the engine supplies it.
  EXPECT_EQ(s[13].component, "MODEL_TOBRIN_RV");
  EXPECT_EQ(s[13].from, "the engine's own");
  EXPECT_EQ(s[13].note, "the model names no rev cym; the drawing gives the kit one and the engine realises it as the "
                        "crash run backwards: it swells to the decay time and stops");
  EXPECT_EQ(ir.components[1].stereotypes, (std::vector<std::string>{"Block", "ModelStage", "ManualModelStage"}));
  Ir two;
  // With the bass drum as the only voice block, the two generator blocks do not suffice and the
  // list is empty.
  EXPECT_TRUE(model_stages(two, manual({block("avg", "ANALOG VOICE GENERATOR"), block("dvg", "DIGITAL VOICE GENERATOR"),
                                        block("bd", "BASS DRUM")}))
                  .empty());
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// The length of these lists does not follow the voices a manual names: CYMBAL is the only voice
// block in the first model, yet 21 stages come back. Voices left out of the manual, and voices
// that are named but not played, keep a stage whose note explains their standing.
TEST(OstrelAndTolvikStages, CountsAndNotes) {
  Ir ir;
  const std::vector<ModelStage> o =
      model_stages(ir, manual({block("ct", "COMMON TRIGGER"), block("vtg", "VOICE TRIGGER GATES"), block("cy", "CYMBAL", {}, "r")}));
  ASSERT_EQ(o.size(), 21u);
  EXPECT_TRUE(o[13].note.starts_with("the model names no ELECTRIC PIANO; the drawing gives the panel one"));
  EXPECT_EQ(o[17].note, "the model names CYMBAL (\"r\"); the machine's voice is real but the panel gives it no key, so the "
                        "engine names it and plays it not");
  Ir ir2;
  const std::vector<ModelStage> t = model_stages(
      ir2, manual({block("d", "DRUM SOUND GENERATOR"), block("m", "MUX DRUMS"), block("x", "BOARD 7", {}, "the cabasa voice")}));
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[15].component, "MODEL_TOLVIK_CABASA");
  EXPECT_EQ(t[15].model_block, std::optional<std::string>("x"));  // found through the role
  EXPECT_EQ(t[12].component, "MODEL_TOLVIK_TOM_MID");
  EXPECT_EQ(t[16].note, "the model names no CLICK; the machine's own output is real but the kit's fifteen voices are the "
                        "drums, so the engine names it and plays it not");
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

TEST(BoardKitStages, CountsAndFallbacks) {
  // Each call starts with a netlist of its own, since building a list adds components and drawn
  // components can change what the next call returns.
  const auto count = [](std::vector<ModelBlock> blocks) {
    Ir ir;
    return model_stages(ir, manual(std::move(blocks))).size();
  };
  EXPECT_EQ(count({block("vc", "VOICE CARDS", {3}, "cards"), block("k", "KEYPAD, DISPLAY AND FRONT-PANEL CONTROLS")}), 15u);
  EXPECT_EQ(count({block("m", "PDM5/MODULE CCT"), block("r", "PDM-V RIG PCB")}), 10u);
  // A single block with a telling name is enough to pick this list, and also the next one.
  EXPECT_EQ(count({block("w", "WAVEFORM GENERATOR BOARD")}), 8u);
  EXPECT_EQ(count({block("d", "MAIN DAC")}), 9u);
  Ir ir;
  const std::vector<ModelStage> p = model_stages(ir, manual({block("w", "WAVEFORM GENERATOR BOARD")}));
  // The origin can read "manual model" when no block is linked, so neither field may be worked out
  // from the other. Stage 3 has the same origin while its note says the model names no such port.
  EXPECT_EQ(p[0].from, "manual model");
  EXPECT_FALSE(p[0].model_block);
  EXPECT_EQ(p[1].model_block, std::optional<std::string>("w"));
  EXPECT_EQ(p[3].from, "manual model");
  EXPECT_TRUE(p[3].note.ends_with(", at 60 Hz"));
  EXPECT_TRUE(p[3].note.starts_with("the model names no kinesthetic input port; the engine realises it as "));
  EXPECT_EQ(p[6].from, "the engine's own");
  Ir ir2;
  const std::vector<ModelStage> g = model_stages(ir2, manual({block("d", "MAIN DAC")}));
  EXPECT_EQ(g[0].from, "manual model");
  EXPECT_EQ(g[1].from, "the engine's own");
  EXPECT_EQ(g[2].model_block, std::optional<std::string>("d"));
  Ir ir3;
  const std::vector<ModelStage> m =
      model_stages(ir3, manual({block("vc", "VOICE CARDS", {3}, "cards"), block("k", "KEYPAD, DISPLAY AND FRONT-PANEL CONTROLS")}));
  EXPECT_TRUE(m[1].note.starts_with("the model names VOICE CARDS (\"cards\"); the engine realises it as the machine's own"));
  // Only the voice cards block was given a page, so the 3 shows that this stage takes its pages
  // from that block and not from the keypad's.
  EXPECT_EQ(m[12].pages, std::vector<std::uint32_t>{3});
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// Three short lists whose length is fixed, each picked by a different trait: the sampler by its
// instrument name and blocks, the other two by block ids.
TEST(FixedStages, HestelAcidOrlem) {
  ManualModel sampler = manual({block("v", "VOICE PCB"), block("d", "DAC")});
  sampler.instrument.name = "Digital SAMPLER";
  Ir ir;
  const std::vector<ModelStage> h = model_stages(ir, sampler);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].model_block, std::optional<std::string>("v"));
  EXPECT_EQ(h[1].from, "the engine's own");
  // One oscillator block is enough to take the model out of the three-stage list. What it gets
  // instead is left open here; only the length 3 is ruled out.
  sampler.blocks.push_back(block("o", "OSCILLATOR 1"));
  Ir ir2;
  EXPECT_NE(model_stages(ir2, sampler).size(), 3u);
  Ir ir3;
  const std::vector<ModelStage> a = model_stages(
      ir3, manual({block("microprocessor"), block("pattern-memory"), block("track-memory"), block("tempo-control"),
                   block("sequencer", "", {2})}));
  // All five blocks serve to recognise the machine, but they lead to one stage, linked to the
  // sequencer block.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].model_block, std::optional<std::string>("sequencer"));
  EXPECT_EQ(ir3.components[0].stereotypes, (std::vector<std::string>{"Block", "Sequencer", "ManualModelStage"}));
  Ir ir4;
  const std::vector<ModelStage> o = model_stages(
      ir4, manual({block("envelope-shaper", "", {25}), block("filter-oscillator"), block("ring-modulator"), block("patchboard")}));
  // Four blocks give three stages, and the first of them is linked to none of the blocks even
  // though its origin is the manual.
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].from, "manual model");
  EXPECT_FALSE(o[0].model_block);
  EXPECT_EQ(o[1].component, "MODEL_ORLEM_ENVELOPE");
  EXPECT_EQ(o[2].component, "MODEL_AMPLIFIER");
}

}  // namespace
}  // namespace vesk::engine
