#pragma once
// Each netlist component classified as the engine sees it: its kinds, nets, the manual block that
// documents it (or the documented stage it stands for) and the engine's notes on its kind.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ir/ir.h"
#include "engine/ir/ir_index.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

struct ModelStage;

/// A component as the engine sees it.
struct InstanceComponent {
  std::string id;
  std::string display_name;
  std::vector<std::uint8_t> kinds;      ///< stereotype kinds in kind order
  std::string kind;                     ///< the first kind's name, or "inert"
  std::string description;              ///< the kind's description
  std::vector<std::string> nets;        ///< names of the nets on its ports, sorted, once each
  std::vector<std::uint32_t> pages;     ///< manual pages documenting it
  std::vector<std::string> readings;    ///< stage entry, block role, aliases
  std::vector<std::string> notes;       ///< the engine's notes for its kind
  std::optional<std::string> block;     ///< id of the documenting manual block
  std::uint64_t index = 0;              ///< position in the netlist's components
  std::uint64_t port_count = 0;
};

/// CT: the classified record of component `index`.
InstanceComponent classify_component(const Ir& ir, const IrIndex& index, const ManualModel& manual,
                                     std::span<const ModelStage> stages, std::size_t component);

}  // namespace vesk::engine
