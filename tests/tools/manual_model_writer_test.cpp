// The manual model generator over a small table of rows shaped like the Vesk58's.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/model/manual_model.h"
#include "manual_model/stated_value.h"
#include "manual_model/value_sections.h"
#include "manual_model/vesk58_manual_model_writer.h"

namespace vesk::manual_model {
namespace {

using engine::ControlRow;
using engine::Vesk58Row;

constexpr std::string_view kSourceHelp =
    "Qorvel Helvix's own row a.s1.lvl (ported in Phase 1 of the Helvix port, decoded by Helvix's own decoder): "
    "A Source 1 level; the source's level into its route";

// The tests address these rows by position, so a row added in the middle shifts their indices: row
// 7 of the first test and values[7] of the reader test both mean lfo_1_phase. voices_active has to
// stay last, since the writer leaves it out and value i is compared with row i.
const std::vector<Vesk58Row>& small_table() {
  static const std::vector<Vesk58Row> rows = {
      {{"a_osc1_wave", "PART A OSC1 WAVE", "positions", 0, 6, 6,
        "positions (0, SAW; 1, PULSE; 2, SQUARE; 3, TRIANGLE; 4, SINE; 5, NOISE; 6, SUPERSAW); oscillator 1"}},
      {{"a_osc1_coarse", "PART A OSC1 COARSE", "st", -24, 24, 0, "pitch in semitones"}},
      {{"a_osc1_pw", "PART A OSC1 PULSE WIDTH", "", 0.05, 0.95, 0.5, "duty cycle"}},
      {{"b_f_type", "PART B FILTER TYPE", "positions", 0, 20, 0,
        "positions (0, LP; 1, BP; 2, HP; 3, Ladder; 4, Cascade; 5, Diode; 6, Sallen-Key; 7, Morph SVF; 8, OTA; "
        "9, Low-pass; 10, High-pass; 11, Band-pass; 12, Notch; 13, Peak; 14, All-pass; 15, Comb; 16, Formant; "
        "17, Phaser; 18, Flanger; 19, Drawn; 20, Resonator); the response"}},
      {{"split", "SPLIT POINT", "note", 36, 96, 60, "the first key of part B"}},
      {{"a_s1_lvl", "PART A A SOURCE 1 LEVEL", "%", 0, 1, 0.75, kSourceHelp}, engine::Vesk58Feature::None, true},
      {{"a_hp_cut", "PART A A ANALOGUE CORE HIGH-PASS", "Hz", 0, 2000, 0,
        "Qorvel Helvix's own row a.hp.cut (ported in Phase 1 of the Helvix port, decoded by Helvix's own "
        "decoder): A Analogue core high-pass; cuts below"}, engine::Vesk58Feature::None, true},
      {{"lfo_1_phase", "LFO 1 PHASE", "\u00b0", 0, 360, 0,
        "Qorvel Helvix's own row lfo.1.phase (ported in Phase 2 of the Helvix port, decoded by Helvix's own "
        "decoder): LFO 1 phase; where the cycle starts"}, engine::Vesk58Feature::None, true},
      {{"route_64_curve", "ROUTE 64 CURVE", "positions", 0, 7, 0,
        "positions (0, Linear; 1, Exponential; 2, Logarithmic; 3, S-curve; 4, Inverse S; 5, 4 steps; 6, 8 "
        "steps; 7, Drawn); the route's curve"}},
      {{"voices_active", "VOICES ACTIVE", "voices", 0, 16, 0, "read-only report"}},
  };
  return rows;
}

std::string written_small_table() {
  auto text = write_vesk58_manual_model(small_table());
  EXPECT_TRUE(text.has_value()) << text.error();
  return text ? std::move(text).value() : std::string();
}

// The part moves from the front of the label to its end, and only once: "PART A A SOURCE 1 LEVEL"
// becomes "A SOURCE 1 LEVEL (part A)". Ranges keep the row's own numbers, so a level of 0 to 1
// with unit % reads "0.0 to 1.0 %", not 0 to 100. Rows in positions list their names instead and
// state an empty unit.
TEST(StatedValue, RestatesRowsAsTheirSectionStatesThem) {
  struct Case {
    std::size_t row;
    std::string_view name, value, unit, applies_to;
    std::uint32_t page;
  };
  // Lists of seven and eight names are written in full, while the 21 of b_f_type shrink to a
  // count, the first three names and the last. The split row prints whole numbers as they are, but
  // rows built with the trailing true get a decimal, apart from the bare zero of a_hp_cut.
  const Case cases[] = {
      {0, "OSC1 WAVE (part A)", "SAW / PULSE / SQUARE / TRIANGLE / SINE / NOISE / SUPERSAW", "", "OSC 1", 6},
      {1, "OSC1 COARSE (part A)", "-24 to 24 st", "st", "OSC 1", 6},
      {2, "OSC1 PULSE WIDTH (part A)", "0.05 to 0.95", "", "OSC 1", 6},
      {3, "FILTER TYPE (part B)", "21 stops: LP, BP, HP ... Resonator", "", "FILTER LEFT", 6},
      {4, "SPLIT POINT", "36 to 96 note", "note", "MODE ROUTER", 7},
      {5, "A SOURCE 1 LEVEL (part A)", "0.0 to 1.0 %", "%", "HELVIX SOURCES", 6},
      {6, "A ANALOGUE CORE HIGH-PASS (part A)", "0 to 2000.0 Hz", "Hz", "HELVIX CORE", 6},
      {7, "LFO 1 PHASE", "0.0 to 360.0 \u00b0", "\u00b0", "HELVIX MODULATORS", 7},
      {8, "ROUTE 64 CURVE", "Linear / Exponential / Logarithmic / S-curve / Inverse S / 4 steps / 8 steps / Drawn", "",
       "HELVIX MATRIX", 7},
  };
  for (const Case& c : cases) {
    const ControlRow& row = small_table()[c.row].row;
    auto stated = stated_value_of(small_table()[c.row]);
    ASSERT_TRUE(stated.has_value()) << row.key << ": " << stated.error();
    EXPECT_EQ(stated->name, c.name) << row.key;
    EXPECT_EQ(stated->value, c.value) << row.key;
    EXPECT_EQ(stated->unit, c.unit) << row.key;
    EXPECT_EQ(stated->section.applies_to, c.applies_to) << row.key;
    EXPECT_EQ(stated->section.page, c.page) << row.key;
    EXPECT_EQ(stated->control, row.key);
  }
}

// A whole number gains ".0" and a fraction keeps its digits: 200 becomes "200.0", -18 becomes
// "-18.0" and 0.0001 stays "0.0001". The exception is a lower end of zero in certain families,
// written as a bare "0". The unit is not what decides it, since util2_mono has none and is still
// bare.
TEST(StatedValue, HelvixRowsWriteEveryNumberWithADecimal) {
  struct Case {
    ControlRow row;
    std::string_view value;
  };
  const std::string help = std::string(kSourceHelp);
  const Case cases[] = {
      {{"vox_count", "VOICE COUNT", "notes", 1, 32, 16, help}, "1.0 to 32.0 notes"},
      {{"eq1_out_gain", "EQ 1 OUTPUT GAIN", "", -18, 18, 0, help}, "-18.0 to 18.0"},
      {{"eq1_band1_attack", "EQ 1 BAND 1 ATTACK", "", 0.0001, 1, 0.01, help}, "0.0001 to 1.0"},
      {{"env_2_d", "MOD 2 DECAY", "s", 0, 20, 0.5, help}, "0 to 20.0 s"},
      {{"env_2_s", "MOD 2 SUSTAIN", "%", 0, 1, 0, help}, "0.0 to 1.0 %"},
      {{"lfo_8_smooth", "LFO 8 SMOOTHING", "s", 0, 1, 0, help}, "0 to 1.0 s"},
      {{"b_smp3_gspray", "PART B B SAMPLE 3 GRAIN SPRAY", "s", 0, 1, 0, help}, "0 to 1.0 s"},
      {{"util2_mono", "UTILITY 2 MONO BELOW", "", 0, 500, 0, help}, "0 to 500.0"},
      {{"b_pat_strum", "PART B B ARP STRUM", "s", 0, 0.1, 0, help}, "0 to 0.1 s"},
      {{"vox_glide", "GLIDE TIME", "s", 0, 10, 0, help}, "0 to 10.0 s"},
      {{"lofi1_rate", "LO-FI 1 RATE", "", 200, 48000, 12000, help}, "200.0 to 48000.0"},
  };
  for (const Case& c : cases) {
    auto stated = stated_value_of(Vesk58Row{c.row, engine::Vesk58Feature::None, true});
    ASSERT_TRUE(stated.has_value()) << c.row.key << ": " << stated.error();
    EXPECT_EQ(stated->value, c.value) << c.row.key;
  }
}

// Neither the ending nor the family alone decides. lfo_7_smooth is bare but rnd_1_smooth is not,
// and env_1_a is bare but a_fenv_a is not; within one family, env_4_r is bare while env_3_s and
// env_3_curve are not.
TEST(StatedValue, OnlyTheNamedFamiliesKeepABareLowerEnd) {
  struct Case {
    std::string_view key;
    bool bare;
  };
  const Case cases[] = {
      {"env_1_a", true},       {"env_4_r", true},        {"env_3_s", false},       {"env_3_curve", false},
      {"lfo_7_fade", true},    {"lfo_7_smooth", true},   {"lfo_7_phase", false},   {"a_smp1_gspray", true},
      {"b_smp3_gspray", true}, {"a_smp1_gsize", false},  {"vox_glide", true},      {"a_hp_cut", true},
      {"b_hp_cut", true},      {"util1_mono", true},     {"util2_mono", true},     {"util1_width", false},
      {"a_pat_strum", true},   {"a_pat_swing", false},   {"rnd_1_smooth", false},  {"a_fenv_a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_end_written_bare(c.key), c.bare) << c.key;
}

// Keys that look alike can belong apart: a_aenv_r goes to AMP ENVELOPE on page 6 but a_aenv_curve
// to HELVIX VOICES on page 7, and mod_64_amount to the matrix but mod_page to PANEL. A rule
// widened for one key can take in its neighbour without any error, and such pairs show it.
TEST(ValueSection, PlacesEachFamilyInItsSection) {
  struct Case {
    std::string_view key, applies_to;
    std::uint32_t page;
  };
  // The section name does not fix the page: PANEL stands on page 6, 7 or 8 depending on the key.
  const Case cases[] = {
      {"b_osc2_link", "OSC 2", 6},           {"a_mix_noise", "MIXER", 6},
      {"a_f_l_res", "FILTER LEFT", 6},       {"b_f_res", "FILTER RIGHT", 6},
      {"a_f_r_cut", "FILTER RIGHT", 6},      {"b_fenv_s", "FILTER ENVELOPE", 6},
      {"a_aenv_r", "AMP ENVELOPE", 6},       {"a_aenv_curve", "HELVIX VOICES", 7},
      {"b_lfo_amp", "LFO", 6},               {"a_pan", "PART A", 6},
      {"b_level", "PART B", 6},              {"b_send_delay", "STRIP B", 6},
      {"a_mute", "STRIP A", 6},              {"mode", "MODE ROUTER", 7},
      {"master", "OUTPUT", 7},               {"part_detune", "VOICE POOL", 7},
      {"g_f_spread", "MASTER FILTER LEFT", 8}, {"g_fenv_amt", "MASTER FILTER ENVELOPE", 8},
      {"g_lfo_wave", "MASTER FILTER LFO", 8},  {"fx_dist_tone", "DISTORTION", 8},
      {"fx_spring_pressure", "SPRING TANK", 8}, {"fx_delay_feedback", "DELAY", 8},
      {"out_quality", "HELVIX CORE", 6},     {"b_ana_onset", "HELVIX CORE", 6},
      {"a_fb_tone", "HELVIX CORE", 6},       {"a_s3_sh2src", "HELVIX SOURCES", 6},
      {"b_an2_mdetune", "HELVIX SOURCES", 6}, {"a_wt1_interp", "HELVIX SOURCES", 6},
      {"b_md3_damp", "HELVIX SOURCES", 6},   {"a_sub_route", "HELVIX SUB NOISE", 6},
      {"b_noi_lvl", "HELVIX SUB NOISE", 6},  {"a_flt_blend", "HELVIX FILTERS", 6},
      {"b_f2_lvl", "HELVIX FILTERS", 6},     {"a_f1_fm", "HELVIX FILTERS", 6},
      {"a_page", "PANEL", 6},                {"b_smp2_smorph", "PANEL", 6},
      {"ui_view", "PANEL", 7},               {"mod_page", "PANEL", 7},
      {"snd_route", "PANEL", 7},             {"fx_band", "PANEL", 8},
      {"env_4_curve", "HELVIX MODULATORS", 7}, {"lfo_8_div", "HELVIX MODULATORS", 7},
      {"cmb_2_srca", "HELVIX MODULATORS", 7},  {"mod_64_amount", "HELVIX MATRIX", 7},
      {"route_12_dst", "HELVIX MATRIX", 7},  {"xy_mode", "HELVIX PERFORMANCE", 7},
      {"mac_m8", "HELVIX PERFORMANCE", 7},   {"tun_a4", "HELVIX VOICES", 7},
      {"key_snap", "HELVIX VOICES", 7},      {"b_amp_vel", "HELVIX VOICES", 7},
      {"fxx_ret", "HELVIX RACKS", 8},        {"a_lay_send", "HELVIX RACKS", 8},
      {"delay2_tap6_level", "HELVIX EFFECTS", 8}, {"mb1_xover3_freq", "HELVIX EFFECTS", 8},
      {"util2_mono", "HELVIX EFFECTS", 8},   {"b_pat_slot", "HELVIX ARP", 8},
  };
  for (const Case& c : cases) {
    const auto section = value_section_of(c.key);
    ASSERT_TRUE(section.has_value()) << c.key;
    EXPECT_EQ(section->applies_to, c.applies_to) << c.key;
    EXPECT_EQ(section->page, c.page) << c.key;
  }
  // A known prefix is not enough: a_bogus, fx_reverb_mix and lfo_x_rate, with a letter where the
  // number belongs, have no section. Nor has voices_active, so the writer must pass over that row,
  // or the document would fail as it does for a_bogus.
  for (std::string_view key : {"voices_active", "a_bogus", "lfo_x_rate", "fx_reverb_mix", "eq_on", ""})
    EXPECT_FALSE(value_section_of(key).has_value()) << key;
}

// Names may hold brackets, slashes and minus signs, so the list cannot end at the first closing
// bracket. In "1, Minor (Aeolian)); a last name in brackets" the first one belongs to the name and
// the second closes the list; stopping early would give "Minor (Aeolian".
TEST(PositionNames, ReadsNamesThatHoldPunctuation) {
  struct Case {
    std::string_view help;
    std::size_t count;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {"positions (0, OFF; 1, ON)", 2, {"OFF", "ON"}},
      {"positions (0, -2; 1, -1); the sub's octave", 2, {"-2", "-1"}},
      {"positions (0, Major; 1, Minor (Aeolian); 2, Custom); the scale", 3, {"Major", "Minor (Aeolian)", "Custom"}},
      {"positions (0, Plain; 1, Minor (Aeolian)); a last name in brackets", 2, {"Plain", "Minor (Aeolian)"}},
      {"positions (0, 1/8; 1, 1/8D; 2, 1 bar T); the rate", 3, {"1/8", "1/8D", "1 bar T"}},
  };
  for (const Case& c : cases) {
    auto names = position_names(c.help, c.count);
    ASSERT_TRUE(names.has_value()) << c.help << ": " << names.error();
    EXPECT_EQ(names.value(), c.names) << c.help;
  }
}

// The help has to agree with the count and number its names from 0 without a gap. In turn the
// cases have no list, two names where three are asked for, a jump from 0 to 2, no closing bracket,
// and a list that starts at 1.
TEST(PositionNames, FailsOnHelpThatDoesNotListItsPositions) {
  struct Case {
    std::string_view help;
    std::size_t count;
  };
  const Case cases[] = {
      {"oscillator 1's wave", 2},
      {"positions (0, OFF; 1, ON)", 3},
      {"positions (0, OFF; 2, ON)", 2},
      {"positions (0, OFF; 1, ON", 2},
      {"positions (1, OFF; 2, ON)", 2},
  };
  for (const Case& c : cases) EXPECT_FALSE(position_names(c.help, c.count).has_value()) << c.help;
}

// One bad row fails the whole document, and the error gives its key in backquotes. a_bogus fits no
// section; a_osc2_wave runs from 0 to 4, which is five positions, but its help names two; mode
// runs from 1 to 2 while its help numbers three names from 0.
TEST(ManualModelWriter, FailsOnARowItCannotRestate) {
  struct Case {
    Vesk58Row row;
    std::string_view mentioned;
  };
  const Case cases[] = {
      {{{"a_bogus", "PART A BOGUS", "", 0, 1, 0, "nothing"}}, "`a_bogus`"},
      {{{"a_osc2_wave", "PART A OSC2 WAVE", "positions", 0, 4, 0, "positions (0, SAW; 1, SQUARE)"}}, "`a_osc2_wave`"},
      {{{"mode", "MODE", "positions", 1, 2, 1, "positions (0, SINGLE; 1, DUAL; 2, SPLIT)"}}, "`mode`"},
  };
  for (const Case& c : cases) {
    auto text = write_vesk58_manual_model(std::span(&c.row, 1));
    ASSERT_FALSE(text.has_value()) << c.row.row.key;
    EXPECT_NE(text.error().find(c.mentioned), std::string::npos) << text.error();
  }
}

// The text itself is pinned here, not just its JSON meaning, because the carried copy is compared
// with the generator's output byte for byte. A change of indents, escapes or the closing newline
// would make an equal document fail there.
TEST(ManualModelWriter, LaysOutOneElementALineInAsciiWithOneSpaceIndents) {
  const std::string text = written_small_table();
  EXPECT_TRUE(text.starts_with("{\n \"instrument\": {\n  \"name\": \"Qorvel Vesk58\",\n"));
  EXPECT_NE(text.find("\n  {\n   \"id\": \"keyboard\",\n   \"name\": \"KEYBOARD\",\n   \"pages\": [\n    1\n   ],\n"
                      "   \"role\": \"the key input: note and velocity\",\n   \"status\": \"stated\"\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("   \"unit\": \"\\u00b0\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n \"disputes\": []\n}\n"));
  // Where char is signed, a byte such as 0xC2 is negative and would pass a plain comparison with
  // 0x80, hence the cast.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // Every line is indented by the depth of nesting it sits at.
  std::size_t depth = 0;
  // The walk relies on the newline that ends the text: find then has a hit for each line, and
  // after the last one end + 1 equals text.size().
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line(text.data() + start, end - start);
    const std::size_t indent = line.find_first_not_of(' ');
    ASSERT_NE(indent, std::string_view::npos) << "blank line at " << start;
    // A closing bracket sits at its parent's depth, so the depth drops before the comparison,
    // while an opening one raises it only afterwards. The line "disputes": [] changes nothing,
    // since it neither starts with a closing bracket nor ends with an opening one. An unmatched
    // closing bracket would wrap the unsigned depth to a huge number.
    if (line[indent] == '}' || line[indent] == ']') --depth;
    EXPECT_EQ(indent, depth) << line;
    if (line.ends_with('{') || line.ends_with('[')) ++depth;
    start = end + 1;
  }
  EXPECT_EQ(depth, 0u);
}

TEST(ManualModelWriter, KeepsTheRootAndValueKeysInTheirOrder) {
  // ordered_json keeps the keys as they stand in the text; plain nlohmann::json sorts them by
  // name, which would hide the order.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(written_small_table());
  std::vector<std::string> root_keys;
  for (const auto& item : doc.items()) root_keys.push_back(item.key());
  EXPECT_EQ(root_keys, (std::vector<std::string>{"instrument", "blocks", "values", "behaviours", "unknowns", "disputes"}));
  std::vector<std::string> value_keys;
  for (const auto& item : doc["values"][0].items()) value_keys.push_back(item.key());
  EXPECT_EQ(value_keys, (std::vector<std::string>{"name", "value", "unit", "appliesTo", "pages", "status", "control"}));
  std::vector<std::string> source_keys;
  for (const auto& item : doc["instrument"]["source"].items()) source_keys.push_back(item.key());
  EXPECT_EQ(source_keys, (std::vector<std::string>{"fervane", "manual", "note"}));
}

TEST(ManualModelWriter, SkipsTheVoiceReportAndEndsWithTheTwoFacts) {
  const nlohmann::json doc = nlohmann::json::parse(written_small_table());
  const nlohmann::json& values = doc["values"];
  // Ten rows give eleven values: nine restated rows and two facts that no row holds.
  ASSERT_EQ(values.size(), small_table().size() - 1 + 2);
  // Adding 2 to i avoids subtracting from an unsigned size. Value i matches row i only because the
  // one skipped row is the last.
  for (std::size_t i = 0; i + 2 < values.size(); ++i) EXPECT_EQ(values[i]["control"], small_table()[i].row.key);
  const nlohmann::json& voices = values[values.size() - 2];
  const nlohmann::json& saws = values[values.size() - 1];
  // Whole objects are compared, so a stray "control" key on either fact fails too; the test of the
  // carried model counts on exactly two values without one. Key order does not matter here.
  EXPECT_EQ(voices, (nlohmann::json{{"name", "voices"}, {"value", "16"}, {"unit", "voices"}, {"appliesTo", "VOICE POOL"},
                                     {"pages", {1}}, {"status", "stated"}}));
  EXPECT_EQ(saws, (nlohmann::json{{"name", "supersaw saws"}, {"value", "12"}, {"unit", "saws"}, {"appliesTo", "OSC 1"},
                                   {"pages", {2}}, {"status", "stated"}}));
}

TEST(ManualModelWriter, WritesADocumentTheReaderTakes) {
  auto model = engine::parse_manual_model(written_small_table());
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->instrument.name, "Qorvel Vesk58");
  EXPECT_EQ(model->instrument.manual, "Qorvel Vesk58 design specification");
  ASSERT_TRUE(model->instrument.source.has_value());
  EXPECT_EQ((**model->instrument.source)["fervane"], "frv-vesk58-3c7a91e0b4d2");
  EXPECT_EQ((**model->instrument.source)["manual"], "fervane/frv-vesk58-3c7a91e0b4d2/manual.pdf");
  EXPECT_EQ(model->blocks.size(), 36u);
  EXPECT_EQ(model->behaviours.size(), 13u);
  EXPECT_EQ(model->unknowns->size(), 5u);
  EXPECT_EQ(model->values.size(), small_table().size() + 1);
  // Value 7 is lfo_1_phase; its unit was written as an ASCII escape and has to come back as the
  // UTF-8 degree sign.
  EXPECT_EQ(model->values[7].unit, "\u00b0");
}

}  // namespace
}  // namespace vesk::manual_model
