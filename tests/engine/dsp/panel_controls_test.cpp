/*
 * Checks how text describing a panel becomes usable controls: labels turn into lookup keys,
 * free-form kind words into kinds, and a model's list into controls with a range, default and
 * source. A panel then holds a position for each control as a fraction of its range, and reading
 * by key scales that back to a value.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine/dsp/panel_controls.h"

namespace vesk::engine {
namespace {

// A run of other characters, including the bytes of ö and ß together, becomes one underscore, and
// none is left at either end; a label without letters or digits gives an empty key.
TEST(PanelControls, KeysFromLabels) {
  struct Case {
    const char* label;
    const char* key;
  } cases[] = {
      {"COLOR MIX H", "color_mix_h"},       {"LEVEL (input 1)", "level_input_1"},
      {"(output level)", "output_level"},   {"ECHO / SOUND ON SOUND", "echo_sound_on_sound"},
      {"  --  ", ""},                       {"S. ON S.", "s_on_s"},
      {"Größe 2", "gr_e_2"},
  };
  for (const Case& c : cases) EXPECT_EQ(control_key_from_label(c.label), c.key) << c.label;
}

// Case is ignored and the more specific word wins: "Rotary Switch" is a selector, "footswitch" is
// no switch. Listed positions turn a toggle into a selector but leave a trimmer alone.
TEST(PanelControls, KindsFromKindWords) {
  struct Case {
    const char* word;
    bool positions;
    std::uint8_t kind;
  } cases[] = {
      {"footswitch", false, kPanelOther},
      {"slide switch", false, kPanelSwitch},
      {"rotary selector", false, kPanelSelector},
      {"toggle switch", false, kPanelSwitch},
      {"horizontal slider on the tape deck", false, kPanelContinuous},
      {"push button (cream)", false, kPanelOther},
      {"small toggle switch", true, kPanelSelector},
      {"Trimmer pot", true, kPanelTrimmer},
      {"3 keys", false, kPanelGroup},
      {"key cluster", false, kPanelGroup},
      {"Rotary Switch", false, kPanelSelector},
      {"knob", false, kPanelContinuous},
      {"rocker", false, kPanelSwitch},
      {"lamp", false, kPanelOther},
  };
  for (const Case& c : cases) EXPECT_EQ(control_kind_of(c.word, c.positions), c.kind) << c.word;
}

TEST(PanelControls, ModelPanelKeysSourcesAndValues) {
  const PanelModelSpec model{"x", "X", "photo",
                             {{"!!", "knob", {}, std::nullopt},
                              {"??", "knob", {}, "manual"},
                              {"MODE", "slide switch", {"A", "B", "C"}, "recalled"},
                              {"TRIM", "trimmer", {}, std::nullopt},
                              {"ON", "push button", {}, std::nullopt}}};
  const std::vector<PanelControl> controls = panel_from_model(model);
  ASSERT_EQ(controls.size(), 5u);
  EXPECT_EQ(controls[0].key, "");
  // Both symbol-only labels reduce to an empty key, so the second takes a suffix to stay distinct.
  EXPECT_EQ(controls[1].key, "_2");
  EXPECT_EQ(controls[0].source, 1);
  EXPECT_EQ(controls[1].source, 0);
  EXPECT_EQ(controls[2].source, 2);
  EXPECT_EQ(controls[2].kind, kPanelSelector);
  // Three positions are indexed 0 to 2.
  EXPECT_EQ(controls[2].max, 2.0f);
  EXPECT_EQ(controls[0].default_value, 0.5f);
  EXPECT_EQ(controls[3].default_value, 0.5f);
  EXPECT_EQ(controls[4].default_value, 0.0f);
  Panel panel = panel_positions_new(controls);
  EXPECT_EQ(panel.positions[0], 0.5f);
  EXPECT_EQ(panel.positions[2], 0.0f);
  panel.positions[2] = 0.5f;
  EXPECT_EQ(panel_value(panel, "mode"), 1.0);  // three positions at 0.5 read as index 1
  panel.positions[0] = 0.3f;
  EXPECT_NEAR(panel_value(panel, ""), 0.3, 1e-7);
  EXPECT_EQ(panel_value(panel, "absent"), 0.0);
  const std::string_view names[] = {"ON", "OFF"};
  const PanelControl sel = panel_selector_new("POWER", names, 1);
  EXPECT_EQ(sel.max, 1.0f);
  EXPECT_EQ(sel.default_value, 1.0f);
  // An empty name list still gets a range of 1.
  EXPECT_EQ(panel_selector_new("P", {}, 0).max, 1.0f);
  // With all three numbers equal the range has no width; dividing by it would give NaN, not 0.
  EXPECT_EQ(panel_positions_new({panel_control_new("Z", kPanelContinuous, 2.0f, 2.0f, 2.0f)}).positions[0], 0.0f);
}

TEST(PanelControls, KindWordsLongerThanAnyBufferKeepTheirKind) {
  // The deciding word starts after 300 blanks, so matching only a shorter prefix would miss it.
  const std::string pad(300, ' ');
  const struct {
    std::string word;
    bool positions;
    std::uint8_t kind;
  } kCases[] = {{pad + "knob", false, kPanelContinuous}, {pad + "TRIMMER", true, kPanelTrimmer},
                {pad + "slide switch", false, kPanelSwitch}, {pad + "footswitch", false, kPanelOther},
                {pad + "rotary selector", false, kPanelSelector}, {pad + "bank of keys", false, kPanelGroup}};
  for (const auto& c : kCases) EXPECT_EQ(control_kind_of(c.word, c.positions), c.kind) << c.word.substr(300);
}

}  // namespace
}  // namespace vesk::engine
