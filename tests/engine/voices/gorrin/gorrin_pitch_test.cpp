/*
 * Checks how voltages stated in a manual become octave offsets for range stops and transpose
 * positions, and which defaults stand in when a figure can't be used. Most tests pass a list of
 * quantities straight to gorrin_stated_controls, with full_manual as the baseline that they vary
 * by sensitivity, erase from or append to. The last test takes the longer path, from JSON
 * documents through engine_from_documents to the control surface of the built engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/controls/gorrin_stated_controls.h"
#include "engine/core/engine.h"
#include "engine/voices/gorrin/gorrin_model.h"

namespace vesk::engine {
namespace {

StatedQuantity stated(std::string name, std::string value, std::vector<std::uint32_t> pages) {
  StatedQuantity q;
  q.name = std::move(name);
  q.value = std::move(value);
  q.pages = std::move(pages);
  q.origin = "stated value";
  return q;
}

// Order matters here: a later test erases the 4-foot entry by its index, 3. The 2-foot value has
// no unit, yet the note is expected to read "5.5 V", and the last entry cites the lowest page, so
// a sorted page list can't come from input order alone.
std::vector<StatedQuantity> full_manual(std::string sensitivity) {
  return {stated("CV output sensitivity", sensitivity, {4}),
          stated("16-foot range data", "2.5 V", {7}), stated("8-foot range data", "3.5 V", {7}),
          stated("4-foot range data", "4.5 V", {8}), stated("2-foot range data", "5.5", {7}),
          stated("lowest F key CV data with L transpose", "1 V", {9}),
          stated("lowest F key CV data with M transpose", "2 V", {9}),
          stated("lowest F key CV data with H transpose", "3 V", {3})};
}

// Even an empty list must give a complete result, with 8' and M at zero and the flags false to
// mark the values as defaults.
TEST(GorrinPitchFacts, ANameWithoutFiguresGivesTheUsualOctaves) {
  const GorrinPitchFacts f = gorrin_stated_controls({});
  EXPECT_EQ(f.stops, (std::vector<std::string>{"16'", "8'", "4'", "2'"}));
  EXPECT_EQ(f.positions, (std::vector<std::string>{"L", "M", "H"}));
  EXPECT_EQ(f.stop_octaves, (std::array<double, 4>{-1.0, 0.0, 1.0, 2.0}));
  EXPECT_EQ(f.position_octaves, (std::array<double, 3>{-1.0, 0.0, 1.0}));
  EXPECT_EQ(f.sensitivity, 1.0);
  EXPECT_FALSE(f.range_from_manual || f.transpose_from_manual || f.sensitivity_from_manual);
  EXPECT_TRUE(f.pages.empty());
  EXPECT_EQ(f.data_note, "");
}

TEST(GorrinPitchFacts, StatedVoltagesBecomeOctavesThroughTheSensitivity) {
  // Each offset is the voltage minus the reference voltage (8' or M), divided by the sensitivity.
  // At 0.5 V/oct, 16' gives (2.5 - 3.5) / 0.5 = -2 and H gives (3 - 2) / 0.5 = 2.
  const struct {
    const char* sensitivity;
    std::array<double, 4> stops;
    std::array<double, 3> positions;
    bool from_manual;
  } cases[] = {
      {"1 V/oct", {-1.0, 0.0, 1.0, 2.0}, {-1.0, 0.0, 1.0}, true},
      {"0.5 V/oct", {-2.0, 0.0, 2.0, 4.0}, {-2.0, 0.0, 2.0}, true},
      {"0 V/oct", {-1.0, 0.0, 1.0, 2.0}, {-1.0, 0.0, 1.0}, false},  // not above 0: taken as 1
  };
  for (const auto& c : cases) {
    const GorrinPitchFacts f = gorrin_stated_controls(full_manual(c.sensitivity));
    // Exact comparison of doubles works because these voltages, sensitivities and quotients are
    // all exact in binary.
    EXPECT_EQ(f.stop_octaves, c.stops) << c.sensitivity;
    EXPECT_EQ(f.position_octaves, c.positions) << c.sensitivity;
    EXPECT_EQ(f.sensitivity_from_manual, c.from_manual);
    EXPECT_TRUE(f.range_from_manual && f.transpose_from_manual);
    EXPECT_EQ(f.data_note, "range data 16' 2.5 V, 8' 3.5 V, 4' 4.5 V, 2' 5.5 V; transpose CV data L 1 V, M 2 V, H 3 V");
    // Pages come out sorted and without repeats. Page 4 is cited by the sensitivity alone, so it
    // drops out when that value is rejected.
    EXPECT_EQ(f.pages, c.from_manual ? (std::vector<std::uint32_t>{3, 4, 7, 8, 9})
                                     : (std::vector<std::uint32_t>{3, 7, 8, 9}));
  }
}

TEST(GorrinPitchFacts, AMissingFigureOrReferenceKeepsThatSwitchsUsualOctaves) {
  std::vector<StatedQuantity> q = full_manual("1 V");
  q.erase(q.begin() + 3);  // no 4-foot figure
  GorrinPitchFacts f = gorrin_stated_controls(q);
  // One missing figure discards the whole range set but leaves transpose alone. At 1 V per octave
  // the defaults equal the stated result, so the flag and the note are what tell them apart.
  EXPECT_FALSE(f.range_from_manual);
  EXPECT_EQ(f.stop_octaves, (std::array<double, 4>{-1.0, 0.0, 1.0, 2.0}));
  EXPECT_TRUE(f.transpose_from_manual);
  EXPECT_EQ(f.data_note, "transpose CV data L 1 V, M 2 V, H 3 V");

  // Stops named by the manual: 32' to 4', with 8' as the reference in third place.
  q = full_manual("1 V");
  q.push_back(stated("VCO range", "32' / 16' / 8' / 4'", {2}));
  // Measured from 8' at 3.5 V, this gives (1.5 - 3.5) / 1 = -2 octaves for the 32' stop.
  q.push_back(stated("32-foot range data", "1.5", {7}));
  q.push_back(stated("transpose positions", "LOW, MID, HIGH", {2}));
  f = gorrin_stated_controls(q);
  EXPECT_EQ(f.stops, (std::vector<std::string>{"32'", "16'", "8'", "4'"}));
  EXPECT_EQ(f.stop_octaves, (std::array<double, 4>{-2.0, -1.0, 0.0, 1.0}));
  EXPECT_EQ(f.positions, (std::vector<std::string>{"LOW", "MID", "HIGH"}));
  EXPECT_FALSE(f.transpose_from_manual);  // no position is "M"
  EXPECT_EQ(f.position_octaves, (std::array<double, 3>{-1.0, 0.0, 1.0}));
}

TEST(GorrinPitchFacts, FootNumbersAreDigitsAfterAnOptionalPlus) {
  // 4294967295 is the largest 32-bit unsigned value; one more must give no number rather than wrap
  // to 0. Spaces and closing foot marks are accepted, but a sign other than a single plus, or
  // trailing letters, is not.
  const struct {
    const char* stop;
    std::optional<std::uint32_t> foot;
  } cases[] = {{"16'", 16},        {"+8''", 8},   {" 4 '", 4},         {"2", 2},
               {"4294967295'", 4294967295u},      {"4294967296'", std::nullopt},
               {"-2'", std::nullopt}, {"'", std::nullopt}, {"+", std::nullopt}, {"8 ft", std::nullopt},
               {"++8'", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(gorrin_foot_number(c.stop), c.foot) << c.stop;
}

TEST(GorrinPitchFacts, TheEngineKeepsTheSevenNumbersOfAGorrinDesign) {
  const char* ir = R"({"format":"quarnetix-netlist/1","design":"g","components":[
    {"id":"GORRIN","name":"GORRIN","kind":"primitive","stereotypes":["Block","Oscillator"]}],"nets":[]})";
  const char* manual = R"({"values":[
    {"name":"CV output sensitivity","value":"0.5","unit":"V/oct","pages":[4],"status":"stated"},
    {"name":"lowest F key CV data with L transpose","value":"1.5","unit":"V","pages":[9],"status":"stated"},
    {"name":"lowest F key CV data with M transpose","value":"2","unit":"V","pages":[9],"status":"stated"},
    {"name":"lowest F key CV data with H transpose","value":"2.25","unit":"V","pages":[9],"status":"stated"}]})";
  Result<Engine> e = engine_from_documents(ir, manual, "null");
  // The fatal assertion stops the test before a failed result is dereferenced below.
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->model->name, "gorrin");
  ASSERT_TRUE(gorrin_surface(*e));
  // The four stops come first, then the three positions. Without range data the stops keep their
  // defaults, while L is (1.5 - 2) / 0.5 = -1 and H is (2.25 - 2) / 0.5 = 0.5. H differs from its
  // default of 1, which shows that the manual's figures reached the engine.
  EXPECT_EQ(*gorrin_surface(*e), (GorrinControlSurface{-1.0, 0.0, 1.0, 2.0, -1.0, 0.0, 0.5}));
  EXPECT_EQ(gorrin_control_surface(e->instance), *gorrin_surface(*e));
}

}  // namespace
}  // namespace vesk::engine
