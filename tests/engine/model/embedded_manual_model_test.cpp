// The product's own manual model as the engine reads it: its records, its stated values and the
// controls and quantities made from them.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/controls/stated_controls.h"
#include "engine/controls/stated_quantities.h"
#include "engine/model/embedded_manual_model.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {
namespace {

// Parses the text on the first call and shares the one result among the tests here. A failed parse
// is reported by the test that called first and yields an empty model, so later tests fail on its
// counts.
const ManualModel& product_model() {
  static const ManualModel model = [] {
    auto read = parse_manual_model(embedded_manual_model_text);
    // The lambda returns a value, which rules out ASSERT_TRUE. The streamed read.error() is
    // evaluated just when the check fails, so it is not called on a successful read.
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? std::move(read).value() : ManualModel{};
  }();
  return model;
}

// What a stated value's text states: a range, a list of positions, or a count of stops.
std::string_view value_kind(std::string_view value) {
  const std::size_t stops = value.find(" stops: ");
  // For "21 stops: LP, BP, HP ... Resonator" both positions are 2, which means that nothing but
  // digits stands before " stops: ". The npos test matters for a plain count: in "16" neither
  // search finds anything, so both give npos and would compare equal.
  if (stops != std::string_view::npos && value.find_first_not_of("0123456789") == stops) return "stops";
  // Tested before " to ", so a list stays a list even if one of its positions contains that text.
  if (value.find(" / ") != std::string_view::npos) return "list";
  if (value.find(" to ") != std::string_view::npos) return "range";
  return "other";
}

TEST(EmbeddedManualModel, ReadsWithEveryRecordTheProductStates) {
  const ManualModel& model = product_model();
  EXPECT_EQ(model.blocks.size(), 36u);
  EXPECT_EQ(model.values.size(), 1401u);
  ASSERT_EQ(model.behaviours.size(), 13u);
  std::size_t parameters = 0;
  for (const ModelBehaviour& behaviour : model.behaviours) parameters += behaviour.parameters.size();
  // Together with the 1401 values these 30 parameters make the 1431 quantities expected further
  // down.
  EXPECT_EQ(parameters, 30u);
  EXPECT_EQ(model.unknowns->size(), 5u);
  EXPECT_TRUE(model.disputes->empty());
  EXPECT_TRUE(model.components.empty());
  EXPECT_TRUE(model.nets.empty());
  EXPECT_TRUE(model.power->empty());
  EXPECT_FALSE(model.notes.has_value());
  EXPECT_EQ(model.instrument.name, "Qorvel Vesk58");
  EXPECT_EQ(model.instrument.manual, "Qorvel Vesk58 design specification");
  EXPECT_EQ(model.blocks.front().id, "keyboard");
  EXPECT_EQ(model.blocks.back().id, "helvix-voices");
  EXPECT_EQ(model.behaviours.front().id, "voice-allocation");
  EXPECT_EQ(model.behaviours.back().id, "envelope-start");
}

TEST(EmbeddedManualModel, StatesEveryValueOnOnePageOfASection) {
  std::map<std::string_view, int> kinds;
  std::map<std::uint32_t, int> pages;
  for (const ModelValue& value : product_model().values) {
    EXPECT_TRUE(value.applies_to.has_value() && !value.applies_to->empty()) << value.name;
    // A wrong count ends the test, because pages[0] is read below.
    ASSERT_EQ(value.pages.size(), 1u) << value.name;
    EXPECT_EQ(value.status, "stated");
    ++kinds[value_kind(value.value)];
    ++pages[value.pages[0]];
  }
  // The counts in each of the two maps add up to 1401. The two "other" values are the plain counts
  // "voices" (16) and "supersaw saws" (12), which are also the single values of pages 1 and 2.
  EXPECT_EQ(kinds, (std::map<std::string_view, int>{{"range", 847}, {"list", 382}, {"stops", 170}, {"other", 2}}));
  EXPECT_EQ(pages, (std::map<std::uint32_t, int>{{1, 1}, {2, 1}, {6, 463}, {7, 440}, {8, 496}}));
}

TEST(EmbeddedManualModel, WritesTheTellingValuesAsTheProductStatesThem) {
  struct Case {
    // The text of a range includes its unit, and the unit field states it again: "-24 to 24 st"
    // goes with "st".
    std::string_view name, value, unit, applies_to;
    std::uint32_t page;
  };
  const Case cases[] = {
      {"OSC1 WAVE (part A)", "SAW / PULSE / SQUARE / TRIANGLE / SINE / NOISE / SUPERSAW", "", "OSC 1", 6},
      {"OSC1 COARSE (part A)", "-24 to 24 st", "st", "OSC 1", 6},
      {"FILTER TYPE (part A)", "21 stops: LP, BP, HP ... Resonator", "", "FILTER LEFT", 6},
      {"SPLIT POINT", "36 to 96 note", "note", "MODE ROUTER", 7},
      {"A SOURCE 1 LEVEL (part A)", "0.0 to 1.0 %", "%", "HELVIX SOURCES", 6},
      {"A ANALOGUE CORE HIGH-PASS (part A)", "0 to 2000.0 Hz", "Hz", "HELVIX CORE", 6},
      {"COMBINER 4 INPUT B", "56 stops: None, Amp A, Amp B ... Note random", "", "HELVIX MODULATORS", 7},
      {"ROUTE 64 CURVE", "Linear / Exponential / Logarithmic / S-curve / Inverse S / 4 steps / 8 steps / Drawn", "",
       "HELVIX MATRIX", 7},
      {"voices", "16", "voices", "VOICE POOL", 1},
      {"supersaw saws", "12", "saws", "OSC 1", 2},
  };
  const std::vector<ModelValue>& values = product_model().values;
  for (const Case& c : cases) {
    const auto found = std::find_if(values.begin(), values.end(), [&](const ModelValue& v) { return v.name == c.name; });
    // Ends the test when a name is missing, since found is dereferenced next.
    ASSERT_NE(found, values.end()) << c.name;
    EXPECT_EQ(found->value, c.value) << c.name;
    EXPECT_EQ(found->unit, c.unit) << c.name;
    EXPECT_EQ(found->applies_to, c.applies_to) << c.name;
    EXPECT_EQ(found->pages, std::vector<std::uint32_t>{c.page}) << c.name;
  }
  EXPECT_EQ(values[values.size() - 2].name, "voices");
  EXPECT_EQ(values.back().name, "supersaw saws");
}

TEST(EmbeddedManualModel, GivesBehaviourParametersThenValuesAsStatedQuantities) {
  const std::vector<StatedQuantity> quantities = stated_quantities(product_model());
  // The exact size is asserted first because fixed positions are read below.
  ASSERT_EQ(quantities.size(), 1431u);
  EXPECT_EQ(quantities.front().name, "voices");
  EXPECT_EQ(quantities.front().behaviour_id, "voice-allocation");
  // The value is followed by a blank and then the unit. There is no unit text here, which leaves
  // the blank before the comma.
  EXPECT_EQ(stated_source_text(quantities.front()),
            "manual-model/model.json \u2014 behaviour \"voice-allocation\" (block \"voice-pool\") parameter \"voices\" "
            "= 16 , page(s) 1");
  // The 30 parameters fill positions 0 to 29, so this is the last parameter and the next line
  // reads the first value.
  EXPECT_EQ(quantities[29].name, "initial level");
  EXPECT_EQ(quantities[30].name, "OSC1 WAVE (part A)");
  EXPECT_EQ(quantities.back().name, "supersaw saws");
}

TEST(EmbeddedManualModel, StatedControlsFollowWhatTheProductStates) {
  struct Case {
    std::string_view key;
    double min, max, default_value;
    // The two flags are separate: decay takes its range from the manual (1) but not its default
    // (0). For lfo_rate the default is the geometric mean of the stated ends, the square root of
    // 0.05 * 30, about 1.22.
    int range_from_manual, value_from_manual;
    // Pages can be listed without a range being taken from the manual: lfo_depth has page 6 with
    // range_from_manual 0.
    std::vector<std::uint32_t> pages;
  };
  // Nothing names a tempo in quarter notes (the eight LFO TEMPO SYNC values have no unit), a
  // tuning in cents, a pitch reference, a gate width or a step count, so those fall back; the
  // envelope times of both parts, the MOD envelopes and the master filter give the time spans,
  // and the part LFO's rate the modulation rate.
  const Case cases[] = {
      {"tempo", 40, 300, 170, 0, 0, {}},
      {"tuning", -700, 700, 0, 0, 0, {}},
      {"reference_pitch", 20, 2000, 110, 0, 0, {}},
      {"gate_pulse_width", 0.001, 200, 9, 0, 0, {}},
      {"decay", 0, 20, 20, 1, 0, {6, 7, 8}},
      {"attack", 0, 20, 0, 1, 0, {6, 7, 8}},
      {"release", 0, 20, 1, 1, 0, {6, 7, 8}},
      {"lfo_rate", 0.05, 30, std::sqrt(0.05 * 30), 1, 0, {6}},
      {"lfo_depth", 0, 1, 0, 0, 0, {6}},
      {"steps_per_measure", 1, 16, 16, 0, 0, {}},
      {"cutoff", 0, 1, 0.5, 1, 0, {6, 8}},
      {"resonance", 0, 1, 0, 1, 0, {6, 8}},
      {"env_mod", 0, 1, 0, 0, 0, {}},
      {"accent", 0, 1, 0, 0, 0, {}},
      {"volume", 0, 1, 1, 0, 0, {}},
      {"width", 0, 1, 0.5, 1, 0, {6, 8}},
      {"waveform_position", 0, 2, 0, 0, 0, {}},
  };
  const StatedControls stated = manual_stated_controls(product_model());
  EXPECT_EQ(stated.quantities.size(), 1431u);
  // Cases and controls are matched by position, so the order of the table is checked too, and
  // unequal sizes must end the test before the loop indexes both.
  ASSERT_EQ(stated.controls.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ControlSpec& control = stated.controls[i];
    EXPECT_EQ(control.key, c.key);
    EXPECT_DOUBLE_EQ(control.min, c.min) << c.key;
    EXPECT_DOUBLE_EQ(control.max, c.max) << c.key;
    EXPECT_DOUBLE_EQ(control.default_value, c.default_value) << c.key;
    EXPECT_EQ(control.rangeFromManual, c.range_from_manual) << c.key;
    EXPECT_EQ(control.valueFromManual, c.value_from_manual) << c.key;
    EXPECT_EQ(control.pages, c.pages) << c.key;
  }
  EXPECT_EQ(stated.controls[0].source, "no tempo range found in the manual model");
  // Position 7 is lfo_rate. The doubled "Hz Hz" is expected: the value's text already ends in its
  // unit, and the unit is written again after it.
  EXPECT_TRUE(stated.controls[7].source.find("parameter \"LFO RATE (part A)\" = 0.05 to 30 Hz Hz, page(s) 6") !=
              std::string::npos)
      << stated.controls[7].source;
}

}  // namespace
}  // namespace vesk::engine
