/*
 * Checks how build_ir_index ties net members to component ports, and how component_net_names lists
 * the nets of one component. make_ir turns short literal shapes into an Ir, so a case states just
 * ids, port names and members. The table cases compare both halves of the index: the net chosen
 * for each port and the number of members resolved for each net.
 */
#include "engine/ir/ir_index.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

constexpr std::size_t kNone = IrIndex::kNoNet;

struct ComponentShape {
  const char* id;
  std::vector<const char*> ports;
};
struct NetShape {
  const char* name;
  std::vector<std::pair<const char*, const char*>> members;
};

// Fields other than ids, names, ports and members keep their defaults. Each reference from
// emplace_back is used within its own iteration, since a later emplace_back may move the elements.
Ir make_ir(const std::vector<ComponentShape>& components, const std::vector<NetShape>& nets) {
  Ir ir;
  for (const auto& c : components) {
    IrComponent& out = ir.components.emplace_back();
    out.id = c.id;
    for (const char* p : c.ports) out.ports.emplace_back().name = p;
  }
  for (const auto& n : nets) {
    IrNet& out = ir.nets.emplace_back();
    out.name = n.name;
    for (const auto& [component, port] : n.members) out.members.push_back({component, port});
  }
  return ir;
}

TEST(BuildIrIndex, ResolvesMembersToPortsByExactIdAndName) {
  struct Case {
    const char* what;
    std::vector<ComponentShape> components;
    std::vector<NetShape> nets;
    // The outer position is the component, the inner one the port, and the value is a net's index
    // or kNone. For the repeated id "DUP" this gives {{kNone}, {0}}: the earlier component's port
    // stays unconnected.
    std::vector<std::vector<std::size_t>> port_nets;
    std::vector<std::size_t> counts;
  } cases[] = {
      {"ports no net names stay none; a component without ports has an empty list",
       {{"A", {"OUT", "SPARE"}}, {"B", {"IN"}}, {"EMPTY", {}}},
       {{"N", {{"A", "OUT"}, {"B", "IN"}}}},
       {{0, kNone}, {0}, {}},
       {2}},
      {"a port named by two nets takes the later; both count it",
       {{"A", {"OUT"}}},
       {{"N0", {{"A", "OUT"}}}, {"N1", {{"A", "OUT"}}}},
       {{1}},
       {1, 1}},
      {"members naming no component or no port are not counted",
       {{"A", {"OUT"}}},
       {{"N", {{"GHOST", "OUT"}, {"A", "NOPE"}, {"A", "OUT"}}}},
       {{0}},
       {1}},
      {"a net naming one port twice counts it twice",
       {{"A", {"OUT"}}},
       {{"N", {{"A", "OUT"}, {"A", "OUT"}}}},
       {{0}},
       {2}},
      {"a repeated id resolves to the later component",
       {{"DUP", {"P"}}, {"DUP", {"P"}}},
       {{"N", {{"DUP", "P"}}}},
       {{kNone}, {0}},
       {1}},
      {"a repeated port name resolves to the first port",
       {{"A", {"P", "P"}}},
       {{"N", {{"A", "P"}}}},
       {{0, kNone}},
       {1}},
      {"matching is case-sensitive",
       {{"PANEL", {"MODE"}}},
       {{"N", {{"panel", "MODE"}, {"PANEL", "mode"}}}},
       {{kNone}},
       {0}},
      {"no nets at all", {{"A", {"P"}}}, {}, {{kNone}}, {}},
  };
  for (const Case& c : cases) {
    const Ir ir = make_ir(c.components, c.nets);
    const IrIndex index = build_ir_index(ir);
    EXPECT_EQ(index.port_nets, c.port_nets) << c.what;
    EXPECT_EQ(index.net_member_counts, c.counts) << c.what;
  }
}

// IN1 and IN2 are both on "Alpha", which is listed once, and FREE adds nothing. "zeta" is the
// earlier net, so the expected order comes from the names and not from net positions.
TEST(BuildIrIndex, ComponentNetNamesAreSortedWithoutRepeats) {
  const Ir ir = make_ir({{"A", {"IN1", "IN2", "OUT", "FREE"}}, {"B", {"X"}}},
                        {{"zeta", {{"A", "OUT"}}}, {"Alpha", {{"A", "IN1"}, {"A", "IN2"}}}, {"beta", {{"B", "X"}}}});
  const IrIndex index = build_ir_index(ir);
  EXPECT_EQ(component_net_names(ir, index, 0), (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_EQ(component_net_names(ir, index, 1), (std::vector<std::string>{"beta"}));
  // Index 2 is past the two components and gives an empty list.
  EXPECT_TRUE(component_net_names(ir, index, 2).empty());
}

}  // namespace
}  // namespace vesk::engine
