// The engine's readings of the Fyrnel design: its stage kinds described, and what the manual states
// and disputes about its crystal clock attached to the clock components.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/instance/component_readings.h"
#include "engine/instance/ir_instance.h"
#include "engine/ir/ir.h"
#include "engine/model/manual_model.h"
#include "engine/stages/stage_notes.h"

namespace vesk::engine {
namespace {

// Runs small JSON designs through the parsers and instantiate_ir, then checks what the manual's
// values and disputes add to the clock components. fyrnel() pastes each test's values and disputes
// into a fixed netlist and manual, and component() picks one part out of the resulting instance by
// id, throwing if there is none. It returns a reference into the instance, so the instance has to
// stay alive in the test. The last test calls the naming and text helpers directly, with no
// instance.
const InstanceComponent& component(const IrInstance& i, std::string_view id) {
  for (const InstanceComponent& c : i.components)
    if (c.id == id) return c;
  throw std::runtime_error("no component " + std::string(id));
}

// Both arguments are the inside of a JSON array, objects joined by commas without the brackets,
// because they are pasted between brackets below.
IrInstance fyrnel(std::string_view values, std::string_view disputes) {
  const std::string ir = R"({"format":"quarnetix-netlist/1","design":"f","components":[
      {"id":"FYRNELVAULT","name":"FYRNELVAULT","kind":"primitive","stereotypes":["Block","Oscillator"]},
      {"id":"XTAL","name":"XTAL","kind":"primitive","stereotypes":["Block","Clock"],
       "ports":[{"name":"out","dir":"out"},{"name":"rst","dir":"in"}]},
      {"id":"XTAL2","name":"XTAL2","kind":"primitive","stereotypes":["Block","Clock"],"ports":[{"name":"out","dir":"out"}]},
      {"id":"ENV","name":"ENV","kind":"primitive","stereotypes":["Block","Envelope"]}],
    "nets":[{"name":"master_clock","members":[{"component":"XTAL","port":"out"}]},
            {"name":"RESET","members":[{"component":"XTAL","port":"rst"}]},
            {"name":"CLOCK_B","members":[{"component":"XTAL2","port":"out"}]}]})";
  const std::string manual = R"({"blocks":[{"id":"cpu","name":"CPU BOARD","aliases":[],"role":"","pages":[2]},
      {"id":"xtal-block","name":"X1000","aliases":[],"role":"","pages":[7]}],"values":[)" +
                             std::string(values) + R"(],"disputes":[)" + std::string(disputes) + "]}";
  Result<Ir> i = parse_ir(ir);
  Result<ManualModel> m = parse_manual_model(manual);
  // A failed parse throws here, before either result is dereferenced; if both fail, the IR's error
  // is the one reported.
  if (!i || !m) throw std::runtime_error(i ? m.error() : i.error());
  return instantiate_ir(std::move(*i), std::move(*m), std::nullopt, 0x140).value();
}

TEST(ComponentReadings, CrystalValuesAndDisputesReachEveryClock) {
  // The divider and the tempo dispute do not name a crystal clock, so neither leaves a trace: page
  // 5 and page 1 appear nowhere below. In the dispute's second reading the blank unit vanishes,
  // and -1 and 2.5 are dropped as pages, which leaves "4.19 on page 9".
  const IrInstance i = fyrnel(
      R"({"name":"crystal","value":"4","unit":"MHz","appliesTo":"X1000, X1001","pages":[7],"status":"stated"},
         {"name":"clock divider","value":"16","pages":[5],"status":"stated"},
         {"name":"Clock frequency","value":"8","unit":"MHz","appliesTo":"CPU BOARD","pages":[7,3],"status":"inferred"})",
      R"({"name":"crystal","readings":[{"value":4,"unit":"MHz","pages":[7]},{"value":"4.19","unit":" ","pages":[-1,9,2.5]}]},
         {"name":"tempo","readings":[{"value":1,"unit":"","pages":[1]}]})");
  const std::vector<std::string> readings = {
      "crystal: 4 MHz (page 7, stated in the manual's model)",
      "Clock frequency: 8 MHz (pages 7, 3, inferred in the manual's model)",
      "crystal is listed among the model's disputes: 4 MHz on page 7 against 4.19 on page 9"};
  const InstanceComponent& clock = component(i, "XTAL");
  EXPECT_EQ(clock.description, "crystal clock (structural)");
  std::vector<std::string> expected = readings;
  // XTAL also sits on net RESET through its rst port, yet only the net on its out port gets a
  // line.
  expected.push_back("the design's own net for it is master_clock");
  EXPECT_EQ(clock.readings, expected);
  // Pages are merged over the values, sorted and without repeats: 7, then 7 and 3, give 3, 7. The
  // reading's own text keeps the order the manual gave.
  EXPECT_EQ(clock.pages, (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(clock.block, std::optional<std::string>("xtal-block"));  // the first value that finds a block decides
  // Both front() and begin() + 1 below need at least one note, so an empty list must stop the test
  // here.
  ASSERT_FALSE(clock.notes.empty());
  // The composed note stands ahead of the stage kind's own notes. It quotes Clock frequency at 8
  // MHz, although the crystal at 4 MHz comes first in the values.
  EXPECT_EQ(clock.notes.front(),
            "the manual's model states it: Clock frequency is 8 MHz on pages 7, 3, and lists the reading among its "
            "disputes (4 MHz on page 7 against 4.19 on page 9); the engine reads the stated figure out of the model "
            "and does not use it, since it has no processor to clock");
  const std::vector<std::string> clock_notes = *stage_kind_notes(11);
  EXPECT_EQ(std::vector<std::string>(clock.notes.begin() + 1, clock.notes.end()), clock_notes);
  // A second clock gets the same readings, pages and block, and its own net lines.
  const InstanceComponent& other = component(i, "XTAL2");
  expected = readings;
  expected.push_back("the design's own net for it is CLOCK_B");
  EXPECT_EQ(other.readings, expected);
  EXPECT_EQ(other.pages, clock.pages);
  EXPECT_EQ(other.block, clock.block);
  EXPECT_EQ(component(i, "FYRNELVAULT").description, "wavetable oscillator");
  // Exact equality shows that the crystal note goes to the clocks and not to the oscillator.
  EXPECT_EQ(component(i, "FYRNELVAULT").notes, *stage_kind_notes(0));
  EXPECT_EQ(component(i, "ENV").description, "ADSR envelope");
}

TEST(ComponentReadings, WithoutCrystalValuesTheClockKeepsItsNotesAndGetsItsNetLines) {
  const IrInstance i = fyrnel(R"({"name":"clock divider","value":"16","pages":[5],"status":"stated"})", "");
  const InstanceComponent& clock = component(i, "XTAL");
  EXPECT_EQ(clock.notes, *stage_kind_notes(11));
  EXPECT_EQ(clock.readings, std::vector<std::string>{"the design's own net for it is master_clock"});
  EXPECT_TRUE(clock.pages.empty());
  EXPECT_FALSE(clock.block.has_value());
}

TEST(ComponentReadings, TextHelpers) {
  EXPECT_TRUE(crystal_clock_name("Crystal oscillator"));
  EXPECT_TRUE(crystal_clock_name("Clock frequency"));
  EXPECT_FALSE(crystal_clock_name("clock divider"));
  EXPECT_EQ(pages_text(std::vector<std::uint32_t>{7}), "page 7");
  EXPECT_EQ(pages_text(std::vector<std::uint32_t>{3, 7}), "pages 3, 7");
  // An empty list takes the plural and keeps the trailing space, which the dispute texts below
  // inherit.
  EXPECT_EQ(pages_text({}), "pages ");
  const struct {
    const char* reading;
    const char* text;
  } cases[] = {
      {R"({"value":4,"unit":"MHz","pages":[7]})", "4 MHz on page 7"},
      {R"({"value":4.0,"unit":"","pages":[7]})", "4 on page 7"},
      {R"({"value":"4.19 ","pages":"7"})", "4.19 on pages "},
      {R"({"value":true,"unit":"Hz","pages":[1,2]})", "Hz on pages 1, 2"},
      {R"({"value":4,"unit":"MHz","pages":[4294967297,4294967295]})", "4 MHz on page 4294967295"},
      {R"(5)", " on pages "},
  };
  // A number prints without a needless fraction (4.0 gives 4) and a string is trimmed, while a
  // boolean value is left out. Pages that are not an array count as none. 4294967297 is 2^32 + 1
  // and is dropped instead of wrapping to page 1, while 4294967295, the largest 32-bit page,
  // stays. A reading that is no object yields just the joining words.
  for (const auto& c : cases) EXPECT_EQ(dispute_reading_text(nlohmann::json::parse(c.reading)), c.text) << c.reading;
}

}  // namespace
}  // namespace vesk::engine
