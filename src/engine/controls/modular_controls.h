#pragma once
// A modular design's controls: one for every ranged panel control of its modules, with the manual's
// range notes for KR-20 designs.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "engine/controls/control_spec.h"
#include "engine/design/design_modules.h"

namespace vesk::engine {

/// The manual's note on a KR-20 control, with its pages.
struct RangeNote {
  std::initializer_list<std::uint32_t> pages;
  std::string_view note;
};

/// Any: the note for a key, looked up by what follows its first "." (the whole key without one).
std::optional<RangeNote> design_range_note(std::string_view key);

/// CT: appends a control for every candidate panel control, in document order. `is_generic_in_use`
/// tells whether a generic control key is among the design's live controls. A key the list already
/// holds is replaced, so a key appears once; a key too long to keep, or past the process's allowance
/// of document keys, gets no control.
void modular_controls(std::vector<ControlSpec>& controls, const DesignModules& design,
                      FunctionRef<bool(std::string_view)> is_generic_in_use);

}  // namespace vesk::engine
