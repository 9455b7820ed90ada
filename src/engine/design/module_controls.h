#pragma once
// Which panel controls of a modular design become design controls, the engine's generic control a
// module's control stands for, and where a panel control starts.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "engine/design/design_modules.h"

namespace vesk::engine {

/// A panel control that gets a design control, with its module; both point into the document.
using ModuleControl = std::pair<const DesignModule*, const DesignControl*>;

/// Any: the key of the engine's generic control that a module's parameter stands for ("vcf" and
/// "cut" give "cutoff"), or none.
std::optional<std::string_view> module_engine_name(std::string_view module_id, std::string_view param);

/// CT: the panel controls that get a design control, modules and their controls in document order.
/// A control is left out without both ends of its range, when it is a keyboard, meter or lane, or
/// (outside a KR-20 design that does not draw its own controls) when it stands for a generic control
/// that `is_generic_in_use` accepts.
std::vector<ModuleControl> modular_control_candidates(const DesignModules& design,
                                                      FunctionRef<bool(std::string_view)> is_generic_in_use);

/// Any: a panel control's starting value, not yet clamped into its range.
double modular_control_value(const DesignControl& control, std::string_view module_id, std::string_view module_type);

/// Any: true when a module's type begins with "kr20-" and is longer than four characters.
bool is_kr20_design(const DesignModules& design);

}  // namespace vesk::engine
