/*
 * Resolves the names in net members to positions, then answers name queries from those positions.
 * build_ir_index maps component ids to positions, marks every port as unconnected, and walks the
 * nets to fill in the matches. component_net_names needs the same Ir again, because the index
 * holds numbers only.
 */
#include "engine/ir/ir_index.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace vesk::engine {

IrIndex build_ir_index(const Ir& ir) {
  // A later component with the same id replaces the earlier one here, so members reach the later.
  std::unordered_map<std::string_view, std::size_t> component_at;
  component_at.reserve(ir.components.size());
  for (std::size_t i = 0; i < ir.components.size(); ++i) component_at[ir.components[i].id] = i;

  IrIndex index;
  index.port_nets.reserve(ir.components.size());
  // Every port gets a slot up front, so the writes below stay in range and untouched ports read as
  // kNoNet.
  for (const IrComponent& c : ir.components) index.port_nets.emplace_back(c.ports.size(), IrIndex::kNoNet);
  index.net_member_counts.assign(ir.nets.size(), 0);

  for (std::size_t net = 0; net < ir.nets.size(); ++net) {
    for (const IrNetMember& member : ir.nets[net].members) {
      const auto found = component_at.find(member.component);
      if (found == component_at.end()) continue;
      const std::vector<IrPort>& ports = ir.components[found->second].ports;
      const auto port = std::find_if(ports.begin(), ports.end(),
                                     [&](const IrPort& p) { return p.name == member.port; });
      if (port == ports.end()) continue;
      // A port listed on nets 2 and 5 ends up with 5, the later one, yet both nets count it.
      index.port_nets[found->second][static_cast<std::size_t>(port - ports.begin())] = net;
      ++index.net_member_counts[net];
    }
  }
  return index;
}

std::vector<std::string> component_net_names(const Ir& ir, const IrIndex& index, std::size_t component) {
  std::vector<std::string> names;
  if (component >= index.port_nets.size()) return names;
  for (std::size_t net : index.port_nets[component])
    if (net != IrIndex::kNoNet && net < ir.nets.size()) names.push_back(ir.nets[net].name);
  // unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace vesk::engine
