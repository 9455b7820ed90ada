/*
 * Pins the Vesk58's table of control rows, the gate table that ties rows to features, and the
 * control list that vesk58_controls builds from the rows. Positions are checked as well as keys,
 * because vesk58_is_mirror_row is asked by index and the built list follows the table's order.
 * Features are passed as a bit mask, which decides the gated rows reported as off and how many
 * filter types a control accepts. Counts are exact, so adding or moving a row means updating them
 * together.
 */
#include "engine/controls/vesk58_controls.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/controls/vesk58_mirror_rows.h"
#include "helvix/params/param_table.h"

namespace vesk::engine {
namespace {

// Returns the address of a row inside the table, so it relies on the table outliving the call. An
// unknown key gives null.
const ControlRow* row_of(std::string_view key) {
  for (const Vesk58Row& r : vesk58_control_rows())
    if (r.row.key == key) return &r.row;
  return nullptr;
}

// An unknown key gives the row count, 1400, which is no valid index and so fails the comparison
// with an expected place.
std::size_t index_of(std::string_view key) {
  const auto rows = vesk58_control_rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].row.key == key) return i;
  return rows.size();
}

TEST(Vesk58Table, HoldsFourteenHundredUniqueRowsAtTheirPlaces) {
  const auto rows = vesk58_control_rows();
  ASSERT_EQ(rows.size(), 1400u);
  std::set<std::string_view> keys;
  for (const auto& r : rows) keys.insert(r.row.key);
  EXPECT_EQ(keys.size(), 1400u);
  // The places follow from the group sizes. 64 routes with a source and a destination each start
  // at 640, so route 64's destination is at 640 + 2 * 63 + 1 = 767 and ui_view follows at 768. The
  // 64 curves start at 1251, which puts a_smp1_mode at 1315.
  struct Case { std::string_view key; std::size_t index; } cases[] = {
      {"a_osc1_wave", 0},    {"b_osc1_wave", 44},   {"mode", 88},          {"g_f_type", 93},
      {"fx_dist_drive", 105}, {"out_quality", 114}, {"a_s1_engine", 115},  {"a_sub_on", 229},
      {"a_f1_fm", 258},      {"b_s1_engine", 259},  {"a_page", 403},       {"env_1_a", 405},
      {"lfo_1_rate", 425},   {"rnd_1_type", 505},   {"cmb_1_op", 525},     {"mod_1_amount", 541},
      {"mac_m1", 605},       {"qc_tone", 613},      {"xy_x", 617},         {"vox_mode", 620},
      {"tun_a4", 630},       {"a_amp_mode", 634},   {"route_1_src", 640},  {"route_1_dst", 641},
      {"route_64_dst", 767}, {"ui_view", 768},      {"mod_lfo_sel", 769},  {"fx_edit", 773},
      {"snd_part", 775},     {"fxa_on", 778},       {"eq1_on", 795},       {"util2_mono", 1230},
      {"a_lay_send", 1231},  {"b_pat_slot", 1250},  {"route_1_curve", 1251}, {"a_smp1_mode", 1315},
      {"b_smp3_smorph", 1398}, {"voices_active", 1399},
  };
  for (const auto& c : cases) EXPECT_EQ(index_of(c.key), c.index) << c.key;
  std::size_t mirrors = 0;
  // A true result adds one, so the sum is the number of mirror rows.
  for (std::size_t i = 0; i < rows.size(); ++i) mirrors += vesk58_is_mirror_row(i);
  EXPECT_EQ(mirrors, 1081u);
}

TEST(Vesk58Table, GateTableCountsMatchTheFeatures) {
  std::map<std::string_view, int> counts;
  for (const Vesk58Gate& g : vesk58_gate_table()) ++counts[vesk58_feature_name(g.feature)];
  EXPECT_EQ(vesk58_gate_table().size(), 1293u);
  // The counts add up to the 1293 gates. A row moved from one feature to another keeps that total
  // and is caught only here.
  const std::map<std::string_view, int> expected = {
      {"racks", 457}, {"modulation", 358}, {"sources", 312}, {"sound", 72}, {"core", 66}, {"arp", 10},
      {"ears", 8},    {"arp_timing", 4},   {"pages", 2},     {"voice_modes", 2}, {"quality", 1}, {"views", 1}};
  EXPECT_EQ(counts, expected);
}

TEST(Vesk58Table, PublishesTheUngatedRowsAndTwelveMore) {
  const auto published = vesk58_published_rows();
  // 1400 rows less 1293 gates leaves 107, and the twelve more make 119.
  ASSERT_EQ(published.size(), 119u);
  std::set<std::string_view> keys;
  for (const Vesk58Row* r : published) keys.insert(r->row.key);
  for (auto k : {"vox_mode", "vox_glide", "a_pat_on", "a_pat_rate", "a_pat_order", "a_pat_oct", "a_pat_latch",
                 "b_pat_on", "b_pat_rate", "b_pat_order", "b_pat_oct", "b_pat_latch", "voices_active", "a_osc1_wave"})
    EXPECT_TRUE(keys.count(k)) << k;
  for (auto k : {"a_pat_swing", "a_f_l_cut", "vox_count"}) EXPECT_FALSE(keys.count(k)) << k;
}

TEST(Vesk58Table, MirrorRowsTakeTheirTextsFromHelvixAndTheirRangesFromTheFamilies) {
  const ControlRow* e = row_of("a_s1_engine");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->label, "PART A A SOURCE 1 ENGINE");
  EXPECT_EQ(e->unit, "positions");
  EXPECT_EQ(e->min, 0);
  EXPECT_EQ(e->max, 5);
  EXPECT_EQ(e->default_value, 0);
  // The help is built in a fixed order: the positions, the Helvix key in its dotted form, then the
  // Helvix row's own help.
  EXPECT_TRUE(e->help.starts_with("positions (0, Off; 1, Analogue; 2, Wavetable; 3, Harmonic; 4, Modal; 5, Sample); "
                                  "Qorvel Helvix's own row a.s1.engine (ported in Phase 1 of the Helvix port, "
                                  "decoded by Helvix's own decoder): A Source 1 engine; "))
      << e->help;
  const ControlRow* attack = row_of("env_1_a");
  EXPECT_TRUE(attack->label.starts_with("MOD 1 ")) << attack->label;  // no part prefix
  // The first and last slots stand for the series: mod_1_amount is at 541 and mac_m1 at 605, which
  // leaves 64 places.
  for (int n : {1, 64}) {
    const ControlRow* m = row_of("mod_" + std::to_string(n) + "_amount");
    EXPECT_EQ(m->unit, "%");
    EXPECT_EQ(m->min, -1);
    EXPECT_EQ(m->max, 1);
  }
  EXPECT_EQ(row_of("a_hp_cut")->max, 2000);
  EXPECT_EQ(row_of("a_hp_cut")->min, 0);
  EXPECT_EQ(row_of("mb1_xover2_freq")->default_value, 1200);
  EXPECT_EQ(row_of("verb2_rate6_gain")->default_value, -4);
  const ControlRow* q = row_of("out_quality");
  EXPECT_EQ(q->help,
            "positions (0, Draft; 1, Standard; 2, Render); Qorvel Helvix's own row out.quality (ported in Phase 1 of "
            "the Helvix port, decoded by Helvix's own decoder): Output quality; Draft is light, Standard is the "
            "default, Render is for bounces; it stays with your project, not the Sound");
}

TEST(Vesk58Table, EverySelectorListsAllItsPositions) {
  for (const Vesk58Row& r : vesk58_control_rows()) {
    if (r.row.unit != "positions") continue;
    const std::string_view h = r.row.help;
    ASSERT_TRUE(h.starts_with("positions (0, ")) << r.row.key;
    // For a row with max 2 the help must contain "; 2, " and must not contain "; 3, ". The leading
    // semicolon keeps "; 2, " from matching inside "; 12, ".
    const std::string last = "; " + std::to_string(static_cast<int>(r.row.max)) + ", ";
    EXPECT_NE(h.find(last), std::string_view::npos) << r.row.key;
    EXPECT_EQ(h.find("; " + std::to_string(static_cast<int>(r.row.max) + 1) + ", "), std::string_view::npos) << r.row.key;
    const auto shared = vesk58_position_names(r.row.key);
    if (!shared.empty()) {
      // Positions count from 0, so a row with max 2 has three names.
      EXPECT_EQ(shared.size(), static_cast<std::size_t>(r.row.max) + 1) << r.row.key;
      EXPECT_TRUE(h.starts_with(positions_help(shared) + ";")) << r.row.key;
    }
  }
}

TEST(Vesk58Table, RouteDestinationsNameTheContinuousControls) {
  const auto keys = vesk58_route_destination_keys();
  const auto names = vesk58_route_destination_names();
  // Keys and names are parallel, and place 0 means no destination. Part A fills 1 to 31 and part B
  // 32 to 62, so the source controls start at 63.
  ASSERT_EQ(keys.size(), 747u);
  ASSERT_EQ(names.size(), 747u);
  EXPECT_EQ(names[0], "None");
  EXPECT_EQ(keys[1], "a_osc1_coarse");
  EXPECT_EQ(names[1], "A Osc1 Coarse");
  EXPECT_EQ(keys[31], "a_lfo_amp");
  EXPECT_EQ(names[62], "B Lfo To Amp");
  EXPECT_EQ(keys[63], "a_s1_lvl");
  EXPECT_EQ(names[63], "A Source 1 level");
  EXPECT_EQ(keys[746], "b_smp3_smorph");
  EXPECT_EQ(names[746], "B Sample 3 spectral morph");
}

TEST(Vesk58Controls, BuildsAfterEarlierControlsAndNarrowsFilterTypesWithoutTheFeature) {
  ControlSpec earlier;
  earlier.key = "a_osc1_wave";
  earlier.max = 99;
  ControlSpec other;
  other.key = "tempo";
  std::vector<ControlSpec> list = {earlier, other};
  // The earlier a_osc1_wave, with its max of 99, is dropped and the table's row comes after tempo.
  // That gives 1 + 1400 controls, each one place later than in the table, so b_osc1_wave moves
  // from 44 to 45.
  vesk58_controls(list, 0);
  ASSERT_EQ(list.size(), 1401u);
  EXPECT_EQ(list[0].key, "tempo");
  EXPECT_EQ(list[1].key, "a_osc1_wave");
  EXPECT_EQ(list[1].max, 6);
  EXPECT_EQ(list.back().key, "voices_active");
  const ControlSpec& wave = list[1];
  EXPECT_EQ(wave.source, "no PART A OSC1 WAVE found in a manual: the Vesk58 has none");
  EXPECT_EQ(wave.note,
            "the engine's own: the Vesk58 is an original design with no service manual, so this control's range and "
            "starting value are modelled; positions (0, SAW; 1, PULSE; 2, SQUARE; 3, TRIANGLE; 4, SINE; 5, NOISE; "
            "6, SUPERSAW); oscillator 1 of the part, seven waves in order");
  EXPECT_EQ(wave.default_value, 6);
  EXPECT_EQ(list[45].key, "b_osc1_wave");
  EXPECT_EQ(list[45].default_value, 0);

  ControlValueMap values{{"a_f_type", 7}};
  // The stored 7 is past the three types available without the feature and is limited to 2. With
  // bit 4 set the same value is accepted as it is.
  EXPECT_EQ(control_value(std::span<const ControlSpec>(list), "a_f_type", values), 2);
  std::vector<ControlSpec> full;
  vesk58_controls(full, 1u << 4);
  EXPECT_EQ(control_value(std::span<const ControlSpec>(full), "a_f_type", values), 7);
  EXPECT_TRUE(list[15].note.ends_with("; positions (0, LP; 1, BP; 2, HP); the filter sections' response: low-pass "
                                      "(0), band-pass (1) or high-pass (2)"));
}

TEST(Vesk58Controls, EveryControlAnswersThroughTheIndexWithItsDefault) {
  std::vector<ControlSpec> list;
  vesk58_controls(list, 0x7FF);
  const ControlTable table(list);
  // No stored values, so control_value has to fall back to the default of each control.
  const ControlValueMap none;
  for (const Vesk58Row& r : vesk58_control_rows()) {
    const ControlSpec* c = table.find(r.row.key);
    ASSERT_TRUE(c) << r.row.key;
    EXPECT_EQ(control_value(table, r.row.key, none), r.row.default_value) << r.row.key;
    EXPECT_LE(c->min, c->default_value) << r.row.key;
    EXPECT_LE(c->default_value, c->max) << r.row.key;
    EXPECT_TRUE(c->pages.empty());
    // The sum covers both flags in one check: no range and no value may claim to come from a
    // manual.
    EXPECT_EQ(c->rangeFromManual + c->valueFromManual, 0);
  }
}

TEST(Vesk58Controls, PagesListTheGatedRowsWhoseFeatureIsOff) {
  const auto all_off = vesk58_control_pages(vesk58_gate_table(), 0);
  EXPECT_EQ(all_off.size(), 1293u);
  EXPECT_TRUE(vesk58_control_pages(vesk58_gate_table(), 0x7FF).empty());
  // With bit 3 alone on, a_page and b_page leave the list, while ui_view stays because its feature
  // "views" is still off.
  const auto core_only = vesk58_control_pages(vesk58_gate_table(), 1u << 3);
  bool ui_view = false, pages = false;
  for (const auto& [key, feature] : core_only) {
    ui_view = ui_view || (key == "ui_view" && feature == "views");
    pages = pages || key == "a_page" || key == "b_page";
  }
  EXPECT_TRUE(ui_view);
  EXPECT_FALSE(pages);
}

}  // namespace
}  // namespace vesk::engine
