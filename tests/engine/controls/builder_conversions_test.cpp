// The builders' shared helpers and the converters that read the manual model: page and item texts,
// quantities found by words, table templates, kept keys, and each converter's readings.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/intern.h"
#include "engine/controls/builder_helpers.h"
#include "engine/controls/control_table.h"
#include "engine/controls/drum_kit_controls.h"
#include "engine/controls/kestro_controls.h"
#include "engine/controls/keyboard_controls.h"
#include "engine/controls/manual_conversions.h"

namespace vesk::engine {
namespace {

// Members not set here keep their defaults. A test that checks pages has to pass its own, or each
// quantity claims page 3.
StatedQuantity quantity(std::string name, std::string value, std::vector<std::uint32_t> pages = {3}) {
  StatedQuantity q;
  q.name = std::move(name);
  q.value = std::move(value);
  q.pages = std::move(pages);
  q.origin = "stated value";
  return q;
}

TEST(BuilderHelpers, PageAndItemTexts) {
  using Pages = std::vector<std::uint32_t>;
  // The phrase changes form with the number of pages: none, one, two joined by "and", then commas
  // with "and" before the last. pages_list_text joins with commas only and gives an empty text for
  // no pages.
  EXPECT_EQ(pages_phrase(Pages{}), "no page");
  EXPECT_EQ(pages_phrase(Pages{16}), "page 16");
  EXPECT_EQ(pages_phrase(Pages{4, 9}), "pages 4 and 9");
  EXPECT_EQ(pages_phrase(Pages{2, 10, 11}), "pages 2, 10 and 11");
  EXPECT_EQ(pages_list_text(Pages{}), "");
  EXPECT_EQ(pages_list_text(Pages{2, 10, 11}), "2, 10, 11");
  struct Case {
    std::string_view text;
    std::size_t items;
  };
  // A slash separates items only where the text has no comma. "1/2/3" is therefore three items,
  // while "up, , down, up/down" is also three: up, down and up/down, with the blank piece between
  // commas not counted. Splitting at both signs would give four there and make a three-position
  // control disagree with its manual.
  const Case cases[] = {{"up, , down, up/down", 3}, {"1/2/3", 3}, {"", 0}, {"   ", 0}, {"one", 1},
                        {"a/b, c", 2},               {" , ,", 0}};
  for (const Case& c : cases) EXPECT_EQ(list_item_count(c.text), c.items) << c.text;
}

TEST(BuilderHelpers, QuantitiesFoundByFoldedWords) {
  const std::vector<StatedQuantity> q = {quantity("Keyboard key count (keys)", "61"), quantity("Noise level", "-20"),
                                         quantity("noise LEVEL", "-20"), quantity("Noise level", "-30"),
                                         quantity("Noise level", "-20")};
  // The words may stand anywhere in the name and case is ignored, so "key count" finds "Keyboard
  // key count (keys)". Empty words are contained in every name and give the first quantity. The
  // result points into q, which is why addresses are compared.
  EXPECT_EQ(first_stated_named(q, "key count"), &q[0]);
  EXPECT_EQ(first_stated_named(q, ""), &q[0]);
  EXPECT_EQ(first_stated_named(q, "tempo"), nullptr);
  const std::string_view two[] = {"noise level", "key count"};
  // Results come word by word in the order asked, not in the order of q, so q[0] is last. q[4]
  // repeats q[1] exactly and is dropped; q[2] stays because its name differs in case, and q[3]
  // because its value differs.
  EXPECT_EQ(quantities_for_words(q, two), (QuantityRefs{&q[1], &q[2], &q[3], &q[0]}));
  const std::string_view missing[] = {"noise level", "tempo"};
  // One word without a match empties the whole result, even though "noise level" alone would find
  // three quantities. A caller never gets a partial set.
  EXPECT_TRUE(quantities_for_words(q, missing).empty());
  EXPECT_EQ(find_stated_quantity(q, "noise level"), &q[1]);
  // By default only the quantity's name is folded and the asked name is taken as written, so one
  // with capitals finds nothing. Passing true folds the asked name as well.
  EXPECT_EQ(find_stated_quantity(q, "Noise Level"), nullptr);
  EXPECT_EQ(find_stated_quantity(q, "Noise Level", true), &q[1]);

  ManualModel m;
  m.behaviours.push_back({"b", "keys", "k", {}, {{"Filter Slope", "24", std::string("dB"), {5}}}, {}, ""});
  m.values.push_back({"filter slope x", "12", {}, {}, {}, ""});
  // Case and the hyphen are folded, but the whole name must be equal: "filter slope x" is passed
  // over although it begins with the asked words, and "slope" alone finds nothing. With no stated
  // value equal, the behaviour's parameter answers and the scope is the behaviour's "keys".
  const std::optional<StatedEntry> e = stated_entry_named(m, "filter-slope");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, "24");
  EXPECT_EQ(e->scope, "keys");
  EXPECT_FALSE(stated_entry_named(m, "slope"));
}

TEST(BuilderHelpers, StatedEntryPrefersAStatedValueOverABehaviourParameterOfTheSameName) {
  ManualModel m;
  m.behaviours.push_back({"b", "keys", "k", {}, {{"Filter Slope", "24", std::string("dB"), {5}}}, {}, ""});
  m.values.push_back({"Filter slope x", "6", {}, std::string("other"), {2}, ""});
  m.values.push_back({"FILTER-SLOPE", "12", std::string("dB/oct"), std::string("vcf"), {9, 4}, ""});
  m.values.push_back({"filter slope", "18", {}, {}, {1}, ""});
  // Stated values are tried before behaviour parameters, whatever order they were added in. Of the
  // three values here the first has a longer name and is passed over, and the second and third are
  // both equal once folded, so the earlier one, 12, wins over 18. Its pages come back as stated, 9
  // before 4, not sorted.
  const std::optional<StatedEntry> e = stated_entry_named(m, "filter slope");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "FILTER-SLOPE");  // the first equal value, although the behaviour came first
  EXPECT_EQ(e->value, "12");
  EXPECT_EQ(e->pages, (std::vector<std::uint32_t>{9, 4}));
  EXPECT_EQ(e->unit, "dB/oct");
  EXPECT_EQ(e->scope, "vcf");

  // A value without a block still wins; its scope stays empty rather than borrowing the behaviour's.
  ManualModel loose;
  loose.behaviours.push_back({"b", "keys", "k", {}, {{"Voices", "8", {}, {3}}}, {}, ""});
  loose.values.push_back({"voices", "16", {}, {}, {6}, ""});
  const std::optional<StatedEntry> v = stated_entry_named(loose, "VOICES");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->value, "16");
  EXPECT_EQ(v->pages, (std::vector<std::uint32_t>{6}));
  EXPECT_FALSE(v->scope);
}

// For an oscillator key the text between "osc_" and the next "_" is skipped, and what follows must
// be exactly wave, coarse or fine. "osc__fine" passes with nothing in between; "osc_wave" has no
// second "_" and fails; "osc_a_b_wave" leaves "b_wave" and fails. The other panel keys are matched
// whole.
TEST(KestroPanelGroups, EachPanelKeyHasItsSectionAndCaptionAndOtherKeysHaveNone) {
  struct Case {
    std::string_view key;
    std::optional<PanelGroup> expected;
  };
  const PanelGroup osc_wave{"oscillator-waveform-controls", "WAVE"};
  const PanelGroup osc_coarse{"oscillator-waveform-controls", "COARSE FREQ"};
  const PanelGroup osc_fine{"oscillator-waveform-controls", "FINE FREQ"};
  const PanelGroup joystick{"performance-controls", "JOYSTICK"};
  const Case cases[] = {
      {"osc_a_wave", osc_wave},
      {"osc_b_coarse", osc_coarse},
      {"osc_d_fine", osc_fine},
      // Only the text after the oscillator's "_" is read: the letter itself is not checked.
      {"osc_z_wave", osc_wave},
      {"osc_ab_coarse", osc_coarse},
      {"osc__fine", osc_fine},
      {"tuning", PanelGroup{"oscillator-waveform-controls", "MASTER TUNE"}},
      {"mod", PanelGroup{"performance-controls", "MOD WHEEL"}},
      {"bend", PanelGroup{"performance-controls", "PITCH WHEEL"}},
      {"vec_x", joystick},
      {"vec_y", joystick},
      {"vcf_cut", PanelGroup{"filter-controls", "CUTOFF"}},
      {"vcf_res", PanelGroup{"filter-controls", "RES"}},
      {"lfo_rate", PanelGroup{"lfo-modulation-controls", "LFO RATE"}},
      {"venv_rate", PanelGroup{"envelope-controls", "ENV RATE"}},
      {"venv_depth", PanelGroup{"envelope-controls", "ENV AMT"}},
      {"venv_loop", PanelGroup{"programming-step-controls", "LOOP"}},
      {"chorus_on", PanelGroup{"left-chorus", "LEFT CHORUS ON and RIGHT CHORUS ON"}},
      // The oscillator suffixes name nothing on their own, nor without the oscillator's "_".
      {"wave", std::nullopt},
      {"coarse", std::nullopt},
      {"fine", std::nullopt},
      {"osc_wave", std::nullopt},
      {"osc_", std::nullopt},
      {"osc_a_", std::nullopt},
      {"osc_a_wave_2", std::nullopt},
      {"osc_a_b_wave", std::nullopt},
      {"x_osc_a_wave", std::nullopt},
      // Whole keys stay whole: after "osc_{x}_" they are not panel keys.
      {"osc_a_tuning", std::nullopt},
      {"osc_a_mod", std::nullopt},
      {"osc_a_vec_x", std::nullopt},
      // Kestro keys with no panel caption, and near misses compared exactly.
      {"osc_a_level", std::nullopt},
      {"vec_z", std::nullopt},
      {"venv_x1", std::nullopt},
      {"lfo_depth", std::nullopt},
      {"aeg_a", std::nullopt},
      {"chorus", std::nullopt},
      {"Tuning", std::nullopt},
      {"bend ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::optional<PanelGroup> got = kestro_panel_group(c.key);
    // After this check both sides hold a group or neither does, so the continue below is enough to
    // keep the empty cases from being dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->group, c.expected->group);
    EXPECT_EQ(got->caption, c.expected->caption);
  }
}

TEST(ControlTable, TemplatesFillPerMemberAndKeysAreKeptOnce) {
  const GroupMember member{"upper", "UPPER", "the lower group"};
  // A placeholder that fill_member does not know, such as {x}, stays in the text as written. The
  // number is the caller's and takes the place of {n}.
  EXPECT_EQ(fill_member("{key}.{n}: {LABEL} {text} {x}", member, 7), "upper.7: UPPER the lower group {x}");
  // The row's default list is read by member: upper starts at 0.5 and lower at 0.25. The key,
  // label and help are templates filled anew for each member.
  const TableRow rows[] = {{"o{n}_level", "OSC {n}", "0 to 1", 0, 1, {0.5, 0.25}, "oscillator {n} in the {key} part"}};
  const GroupMember members[] = {{"upper", "UPPER"}, {"lower", "LOWER"}};
  // After the members and rows come the section's own templates: a prefix for the key, a prefix
  // for the label, and the texts put before and after the row's help. So lower, the second member,
  // gets "lower." + "o2_level".
  const TableSection sections[] = {{members, rows, "{key}.", "{LABEL} ", "head: ", "; tail"}};
  const std::vector<ControlSpec> first = table_controls(sections, "prov");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].key, "lower.o2_level");  // "{n}" counts the members
  EXPECT_EQ(first[1].label, "LOWER OSC 2");
  EXPECT_EQ(first[1].default_value, 0.25);
  EXPECT_EQ(first[1].note, "prov; head: oscillator 2 in the lower part; tail");
  EXPECT_EQ(first[1].source, "no LOWER OSC 2 found in the manual model");
  // Counted after the first build, so the checks below show that a second build adds no text and
  // hands out the same stored keys. The data pointers are compared because equal text alone would
  // not prove that.
  const std::size_t kept = interned_count();
  const std::vector<ControlSpec> again = table_controls(sections, "prov");
  EXPECT_EQ(again[1].key.data(), first[1].key.data());
  EXPECT_EQ(interned_count(), kept);
  EXPECT_TRUE(table_has_key(sections, "upper.o1_level"));
  // {n} is tied to the member's place, not crossed with it: upper is member 1, so only o1 exists
  // under it and o2 belongs to lower.
  EXPECT_FALSE(table_has_key(sections, "upper.o2_level"));
}

TEST(DrumParts, KeysKeptOnceAcrossBuildsAndThreads) {
  std::vector<ControlSpec> a, b;
  gaskel_controls(a);
  // The first build finishes before the count is taken and before the thread starts. The two later
  // builds then run at the same time and must find each key already stored, so any growth of the
  // count is a key made twice.
  const std::size_t kept = interned_count();
  std::thread other([&] { gaskel_controls(b); });
  std::vector<ControlSpec> c;
  gaskel_controls(c);
  // The join has to come before b and the count are read, since the other thread writes both b and
  // possibly the shared store until it ends.
  other.join();
  EXPECT_EQ(interned_count(), kept);
  ASSERT_EQ(a.size(), 112u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].key.data(), b[i].key.data());
    EXPECT_EQ(a[i].key.data(), c[i].key.data());
  }
}

// The row comes first and each number is padded to two digits, so row 13 and column 15 give
// "pm1315" and the keys all have one length. The equal data pointers show that a second call
// returns the stored text instead of building another.
TEST(OrlemPinKeys, TwoDigitsEachRowMajorAndMadeOnce) {
  EXPECT_EQ(orlem_pin_key(0, 2), "pm0002");
  EXPECT_EQ(orlem_pin_key(13, 15), "pm1315");
  EXPECT_EQ(orlem_pin_key(0, 2).data(), orlem_pin_key(0, 2).data());
}

// A two-part voice's row as the walk gives it, with its range source.
ExpandedRow tassik_row(const TableRow& row) {
  // The row is expanded first and its help replaced afterwards, because the expansion sets the
  // help from the row, which the cases below leave empty.
  ExpandedRow e = expand_row(row);
  e.help = "a control of the lower sound: help";
  return e;
}

TEST(ManualConversions, TassikRangeSourcesReadTheStatedQuantities) {
  // Each quantity has a page of its own, so a page in a note or a control tells which quantity was
  // read.
  const std::vector<StatedQuantity> q = {
      quantity("VCF tracking span", "5~1", {2}),   quantity("Tuning range", "-3", {3}),
      quantity("Bend sensitivity", "1300", {4}),   quantity("Attenuator range", "-10~10", {5}),
      quantity("Attenuator count 8", "8", {6}),    quantity("Attenuator count 1", "1", {7}),
      quantity("Arp modes three", "up, down, up/down", {8}), quantity("Arp modes four", "a, b, c, d", {9}),
      quantity("Assign mode", "poly or unison", {10}), quantity("Tracking words", "wide", {11})};
  // The expected range, default, from_manual flag and a part of the note for one row. The note is
  // searched for in_note, so most cases give only the words that tell their outcome apart from the
  // others.
  struct Case {
    TableRow row;
    double min, max, default_value;
    std::uint8_t from_manual;
    std::string_view in_note;
  };
  // The span "5~1" is put in order as 1 to 5. "-3" with factor 2 gives -6 to 6, the sign being
  // dropped. "1300" times 0.01 gives a greatest of 13, which pulls the default of 20 down to 13.
  // Positions count only when they agree with the row: 0 to 2 is three positions, so three listed
  // modes are accepted and four are not. A count of 1, or the word "wide" where a number is
  // needed, leaves the row's own range and a flag of 0.
  const Case cases[] = {
      {{"k", "K", "u", 0, 9, {3}, "", {Lookup::kStatedSpan, "vcf tracking span", {}, 1}}, 1, 5, 3, 1,
       "the manual says VCF tracking span is 5~1 (page 2); its range is the manual's; the starting value is the "
       "engine's own; a control of the lower sound: help"},
      {{"k", "K", "u", 0, 9, {3}, "", {Lookup::kStatedSymmetric, "tuning range", {}, 2}}, -6, 6, 3, 1,
       "its range is the manual's"},
      {{"k", "K", "u", 0, 99, {20}, "", {Lookup::kStatedGreatest, "bend sensitivity", {}, 0.01}}, 0, 13, 13, 1,
       "its greatest is the manual's and its least the engine's own"},
      {{"k", "K", "u", -5, 5, {0}, "", {Lookup::kStatedSteps, "attenuator range", "attenuator count 8"}}, -3, 3, 0, 1,
       "its range is the manual's, 8 steps (Attenuator count 8 on page 6)"},
      {{"k", "K", "u", -5, 5, {0}, "", {Lookup::kStatedSteps, "attenuator range", "attenuator count 1"}}, -5, 5, 0, 0,
       "the engine's own: the service manual lists"},
      {{"k", "K", "positions", 0, 2, {0}, "", {Lookup::kStatedPositions, "arp modes three"}}, 0, 2, 0, 1,
       "the positions are the manual's"},
      {{"k", "K", "positions", 0, 2, {0}, "", {Lookup::kStatedPositions, "arp modes four"}}, 0, 2, 0, 0,
       "the manual's positions are not the ones the engine realises, so the range is the engine's own"},
      {{"k", "K", "positions", 0, 1, {0}, "", {Lookup::kStatedSwitch, "assign mode"}}, 0, 1, 0, 0,
       "the manual names what the control switches and no range for it"},
      {{"k", "K", "u", 0, 9, {3}, "", {Lookup::kStatedSymmetric, "tracking words"}}, 0, 9, 3, 0,
       "the engine's own: the service manual lists"},
      {{"k", "K", "u", 0, 9, {3}, "", {Lookup::kStudyOnly}}, 0, 9, 3, 0, "the engine's own: the study draws"},
  };
  for (const Case& c : cases) {
    // The third argument is the note for a row that only the study backs, the fourth for a row
    // whose quantity gives no usable range. The two texts differ so that the cases can tell which
    // one was chosen.
    const ControlSpec s = tassik_part_control(tassik_row(c.row), q, "the engine's own: the study draws it",
                                              "the engine's own: the service manual lists it");
    SCOPED_TRACE(c.in_note);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.default_value, c.default_value);
    EXPECT_EQ(s.rangeFromManual, c.from_manual);
    EXPECT_NE(s.note.find(c.in_note), std::string::npos) << s.note;
  }
  // The count's pages join the range's.
  const TableRow steps{"k", "K", "u", -5, 5, {0}, "", {Lookup::kStatedSteps, "attenuator range", "attenuator count 8"}};
  // The range quantity's page 5 comes first and the count's page 6 is added after it.
  EXPECT_EQ(tassik_part_control(tassik_row(steps), q, "s", "u").pages, (std::vector<std::uint32_t>{5, 6}));
}

TEST(ManualConversions, BlocksGiveKestroAndLindqarRowsTheirPages) {
  // Two blocks share the id "right-chorus" and only the first block has a name. This lets the
  // checks below tell apart reading each matching block from reading the first, and a name from
  // the id used in its place.
  std::vector<ModelBlock> blocks(3);
  blocks[0].id = "left-chorus";
  blocks[0].name = "LEFT CHORUS";
  blocks[0].pages = {7, 8};
  blocks[1].id = "right-chorus";
  blocks[1].pages = {8, 9};
  blocks[2].id = "right-chorus";
  blocks[2].pages = {12};
  const ControlSpec chorus = kestro_block_control(ControlFields{.key = "chorus_on", .label = "CHORUS ON"}, blocks);
  // The chorus switch stands for both sides, so the pages of the left block and of both right
  // blocks are strung together in block order. They are neither sorted nor made unique: 8 appears
  // twice because two blocks give it.
  EXPECT_EQ(chorus.pages, (std::vector<std::uint32_t>{7, 8, 8, 9, 12}));
  EXPECT_EQ(chorus.source, "the model's block LEFT CHORUS names LEFT CHORUS ON and RIGHT CHORUS ON (pages 7, 8, 8, 9, "
                           "12); it states no range for it");
  EXPECT_EQ(kestro_block_control(ControlFields{.key = "chorus_on", .label = "CHORUS ON"}, {}).source,
            "no CHORUS ON found in the manual model");
  // A block id that is asked for but not among the blocks gives the "found" wording, while an
  // empty id, for a row with no block at all, gives the wording that names the engine. Both put
  // the label in lower case.
  EXPECT_EQ(lindqar_block_control(ControlFields{.key = "k", .label = "PART 1 WAVE 1"}, "waveform-memory", {}).source,
            "no part 1 wave 1 found in the manual model");
  EXPECT_EQ(lindqar_block_control(ControlFields{.key = "k", .label = "PART 1 WAVE 2 MIX"}, "", {}).source,
            "the model names no part 1 wave 2 mix among its blocks; the function and its range are the engine's own");
  // Here only the first block with the id is read, so page 12 of the second does not appear, and
  // the id stands in for the empty name.
  EXPECT_EQ(lindqar_block_control(ControlFields{.key = "k", .label = "X"}, "right-chorus", blocks).source,
            "the model's block right-chorus names the function (page 8, 9); it states no range for it");
}

TEST(ManualConversions, GorrinRowsKeepTheirDefaultAndNameUnknowns) {
  // The fields are the pages, the least, the greatest and the text. The default of 50 below lies
  // under the stated least of 100 on purpose.
  const StatedRange range{{3}, 100, 5000, "stated"};
  const ControlSpec c = gorrin_range_control(
      ControlFields{.key = "vcf_cut", .label = "VCF CUTOFF", .min = 10, .max = 20000, .default_value = 50}, "help",
      "cutoff frequency", range);
  EXPECT_EQ(c.min, 100);
  EXPECT_EQ(c.default_value, 50);  // kept outside the stated range, as the drawing's patch
  EXPECT_EQ(c.note, "help; the range is the manual's (page(s) 3); the manual states no starting value, so the engine "
                    "starts it at 50, the patch the drawing prints");
  // Without a stated range the row's own 10 to 20000 stays, and the note names the words that were
  // looked for.
  const ControlSpec own = gorrin_range_control(
      ControlFields{.key = "vcf_cut", .label = "VCF CUTOFF", .min = 10, .max = 20000, .default_value = 700}, "help",
      "cutoff frequency", std::nullopt);
  EXPECT_EQ(own.note, "help; the engine's own range (10 to 20000) and starting value: no cutoff frequency was found in "
                      "the manual model");
  ManualModel m;
  // The pages hold a negative number and a string between valid ones. Both are skipped and 4 and 6
  // are still reported, so one bad entry does not lose the rest.
  m.unknowns = nlohmann::json::array({nlohmann::json{{"name", "Bender depth"}, {"pages", {4, -1, "x", 6}}}});
  // "bender" finds "Bender depth" by a part of the name without regard to case, and the texts
  // quote the model's spelling.
  const ControlSpec u = gorrin_unknown_control(ControlFields{.key = "bend", .label = "BENDER"}, "help", "bender", m);
  EXPECT_EQ(u.source, "the model lists \"Bender depth\" among its unknowns, page(s) 4, 6");
  EXPECT_EQ(u.note, "help; the engine's own: the service notes list this span among their unknowns (\"Bender depth\")");
  // With no words to look for, the unknowns are not matched at all and the note falls back on the
  // control's label.
  EXPECT_EQ(gorrin_unknown_control(ControlFields{.key = "hold", .label = "HOLD"}, "help", "", m).note,
            "help; the engine's own: the service notes state no HOLD; the range and the starting value are modelled");
}

TEST(ManualConversions, NalviReadsResolutionsAndFigures) {
  const TableRow mg{"mg_vcf", "MODULATION TO FILTER", "steps", 0, 15, {0}, "help"};
  struct Case {
    std::string_view value;
    double max;
  };
  // The figure is a number of bits and the top is 2^bits - 1: "7" gives 127, and "4.5" counts as 5
  // bits and gives 31. "9" and "0.6" leave the top at 15, yet the range still counts as the
  // manual's and keeps its pages.
  for (const Case c : {Case{"7", 127}, Case{"9", 15}, Case{"0.6", 15}, Case{"4.5", 31}}) {
    const std::vector<StatedQuantity> q = {quantity("Modulation resolution", std::string(c.value), {18, 13, 18})};
    const ControlSpec s = nalvi_control_row(expand_row(mg), q);
    EXPECT_EQ(s.max, c.max) << c.value;
    EXPECT_EQ(s.rangeFromManual, 1);
    // The pages 18, 13, 18 come out sorted and without the repeat, unlike those of the Kestro
    // blocks.
    EXPECT_EQ(s.pages, (std::vector<std::uint32_t>{13, 18}));
  }
  const ControlSpec none = nalvi_control_row(expand_row(mg), {});
  // With no quantity the row's own top stays and the source says what was looked for.
  EXPECT_EQ(none.max, 15);
  EXPECT_EQ(none.source, "the manual model states no modulation resolution among its values or behaviours, so the span "
                         "of MODULATION TO FILTER is the engine's own");
  const TableRow fx{"fx_mix", "EFFECT MIX", "0 to 1", 0, 1, {0.5}, "help"};
  EXPECT_TRUE(nalvi_control_row(expand_row(fx), {}).note.starts_with("the design's own: the service manual states no such stage"));
  const TableRow split{"split_point", "SPLIT POINT", "note", 36, 96, {60}, "help"};
  const std::vector<StatedQuantity> keys = {quantity("Keyboard key count", "61", {2, 2})};
  const ControlSpec s = nalvi_control_row(expand_row(split), keys);
  // The key count is quoted as something the control is made with, not as its range, so the flag
  // below stays 0. Its page, given twice, is printed once.
  EXPECT_EQ(s.source, "the engine's own range; the manual model states Keyboard key count = 61 (page(s) 2), which this "
                      "control is made with");
  EXPECT_EQ(s.rangeFromManual, 0);
}

}  // namespace
}  // namespace vesk::engine
