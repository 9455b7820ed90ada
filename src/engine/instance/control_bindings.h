#pragma once
// Control bindings and tapers: well-known control keys tied to nets of the netlist, and for every
// control the potentiometer law the manual prints for the parts on its net, with the engine's reason.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/dsp/control_laws.h"
#include "engine/ir/ir.h"
#include "engine/model/manual_model.h"
#include "engine/parts/parts.h"

namespace vesk::engine {

/// One well-known key and the net chosen for it.
struct ControlBinding {
  std::string key;
  std::string net;
  std::vector<std::string> members;  ///< "component.port" per member of the net
};

/// The law of one control and where it came from.
struct TaperRow {
  std::string key;
  std::vector<PartByDesignator> parts;
  std::string text;
  std::optional<std::string> net;
  std::uint8_t kind = kTaperNone;
};

/// A well-known control key and the names searched for it, in priority order.
struct BindingKey {
  std::string_view key;
  std::span<const std::string_view> synonyms;
};
/// Any: the 27 well-known keys in table order.
std::span<const BindingKey> binding_keys();

/// CT: the best-matching net for the synonyms (score, then synonym order, then shorter name, then
/// netlist order), or null.
const IrNet* find_net(std::span<const IrNet> nets, std::span<const std::string_view> synonyms);
/// CT: one binding per well-known key whose net was found, in table order.
std::vector<ControlBinding> build_bindings(const Ir& ir);
/// CT: one taper row per control, in table order.
std::vector<TaperRow> build_tapers(std::span<const ControlSpec> controls, std::span<const ControlBinding> bindings,
                                   const Ir& ir, const ManualModel& manual);
/// Any: the first row with exactly this key, or null.
const TaperRow* taper_row(std::span<const TaperRow> rows, std::string_view key) noexcept;

}  // namespace vesk::engine
