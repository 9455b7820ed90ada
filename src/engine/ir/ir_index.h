#pragma once
// Connectivity of a netlist: for every port of every component, the net it is on, and for every net
// how many of its members name a real port. Positions follow the Ir the index was built from; the
// index holds no texts and stays valid as long as the Ir's lists keep their order.

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "engine/ir/ir.h"

namespace vesk::engine {

/// The port-to-net table and the resolved member count of each net.
struct IrIndex {
  /// Entry of a port that is on no net.
  static constexpr std::size_t kNoNet = std::numeric_limits<std::size_t>::max();

  /// Per component (order of Ir.components), per port (order of its ports): position in Ir.nets, or kNoNet.
  std::vector<std::vector<std::size_t>> port_nets;
  /// Per net (order of Ir.nets): how many members were resolved to a port.
  std::vector<std::size_t> net_member_counts;
};

/// CT: resolves every net member to its component and port; never fails, reports nothing.
IrIndex build_ir_index(const Ir& ir);

/// CT: names of the nets on a component's ports, sorted byte-wise, without repeats.
std::vector<std::string> component_net_names(const Ir& ir, const IrIndex& index, std::size_t component);

}  // namespace vesk::engine
