/*
 * Pins the netlist text built into the program at three depths: its raw bytes, the records
 * parse_ir makes of it, and the wiring build_ir_index resolves from those records. The two parsing
 * tests each read the text afresh and stop at a failed parse, since the checks after it
 * dereference the result. The figures depend on one another: 123 inputs and 84 outputs make the
 * 207 ports of the last test, and each of the 84 nets has one output.
 */
#include "engine/ir/embedded_netlist.h"

#include <map>
#include <numeric>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/hashes.h"
#include "engine/ir/ir.h"
#include "engine/ir/ir_index.h"

namespace vesk::engine {
namespace {

// The netlist has no generator: it is the product's document as delivered, and every byte of it
// is guarded here. A deliberate change to the file updates this digest in the same commit.
TEST(EmbeddedNetlist, IsTheProductsDocumentByteForByte) {
  EXPECT_EQ(embedded_netlist_text.size(), 88210u);
  EXPECT_EQ(sha256_hex(embedded_netlist_text), "304304dc8cd9b766135691c245f5c3e7ec4523cafe34cd2280520cfae23e3bcb");
}

TEST(EmbeddedNetlist, ReadsAsTheProductsInstrument) {
  const auto ir = parse_ir(embedded_netlist_text);
  ASSERT_TRUE(ir) << ir.error();
  EXPECT_EQ(ir->format, "quarnetix-netlist/1");
  EXPECT_EQ(ir->design, "vesk58");
  EXPECT_EQ(ir->components.size(), 58u);
  EXPECT_EQ(ir->nets.size(), 84u);
  EXPECT_TRUE(ir->stackup->empty());
  EXPECT_TRUE(ir->constraints->empty());
  EXPECT_TRUE(ir->clocks.empty());
  EXPECT_TRUE(ir->elaboration->empty());

  std::map<std::string, int> stereotypes;
  std::size_t inputs = 0, outputs = 0;
  for (const IrComponent& c : ir->components) {
    EXPECT_EQ(c.name, c.id);
    EXPECT_EQ(c.label, c.id);
    EXPECT_FALSE(c.parent);
    EXPECT_EQ(c.kind, "primitive");
    // A wrong count ends the test here, because the next lines read elements 0 and 1.
    ASSERT_EQ(c.stereotypes.size(), 2u) << c.id;
    EXPECT_EQ(c.stereotypes[0], "Block");
    ++stereotypes[c.stereotypes[1]];
    bool seen_output = false;
    for (const IrPort& p : c.ports) {
      const bool out = p.dir == "out";
      EXPECT_TRUE(out || p.dir == "in") << c.id << "." << p.name;
      EXPECT_EQ(p.side, out ? "right" : "left") << c.id << "." << p.name;
      // Once an output has been seen, a later input on the same component fails. The flag starts
      // afresh for each component.
      EXPECT_FALSE(seen_output && !out) << "inputs come first: " << c.id << "." << p.name;
      seen_output = seen_output || out;
      EXPECT_EQ(p.width, 1u);
      EXPECT_EQ(p.type, "Signal");
      EXPECT_EQ(p.visibility, "public");
      ++(out ? outputs : inputs);
    }
  }
  EXPECT_EQ(inputs, 123u);
  EXPECT_EQ(outputs, 84u);
  // The thirteen counts add up to 58, the number of components.
  const std::map<std::string, int> expected_stereotypes = {
      {"Oscillator", 14}, {"Filter", 10}, {"Effect", 6},    {"Mixer", 5},     {"Envelope", 5},
      {"Lfo", 4},         {"Input", 3},   {"Router", 3},    {"Amplifier", 2}, {"Sequencer", 2},
      {"Output", 2},      {"Synthesizer", 1}, {"Delay", 1}};
  EXPECT_EQ(stereotypes, expected_stereotypes);
  for (const IrNet& n : ir->nets) {
    EXPECT_EQ(n.classes, (std::vector<std::string>{"Signal"})) << n.name;
    EXPECT_GE(n.members.size(), 2u) << n.name;
    EXPECT_LE(n.members.size(), 11u) << n.name;
  }
}

TEST(EmbeddedNetlist, EveryPortIsOnExactlyOneNetDrivenByOneOutput) {
  const auto ir = parse_ir(embedded_netlist_text);
  ASSERT_TRUE(ir) << ir.error();
  const IrIndex index = build_ir_index(*ir);
  std::size_t ports = 0;
  for (std::size_t c = 0; c < ir->components.size(); ++c)
    for (std::size_t p = 0; p < index.port_nets[c].size(); ++p, ++ports)
      EXPECT_NE(index.port_nets[c][p], IrIndex::kNoNet)
          << ir->components[c].id << "." << ir->components[c].ports[p].name;
  EXPECT_EQ(ports, 207u);
  // The loop above shows that each port is on some net. A port named twice would be counted twice,
  // so a total equal to the port count leaves exactly one membership per port.
  EXPECT_EQ(std::accumulate(index.net_member_counts.begin(), index.net_member_counts.end(), std::size_t{0}), 207u);

  // Each net's first member is its one driving output; the rest are inputs.
  std::map<std::pair<std::string, std::string>, std::string> dir_of;
  for (const IrComponent& c : ir->components)
    for (const IrPort& p : c.ports) dir_of[{c.id, p.name}] = p.dir;
  // A member naming an unknown port makes operator[] insert an empty string, which matches neither
  // direction, so the check fails.
  for (const IrNet& n : ir->nets)
    for (std::size_t m = 0; m < n.members.size(); ++m)
      EXPECT_EQ(dir_of[std::pair(n.members[m].component, n.members[m].port)], m == 0 ? "out" : "in")
          << n.name << " member " << m;
}

}  // namespace
}  // namespace vesk::engine
