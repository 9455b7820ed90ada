#pragma once
// Making any offered number a legal parameter value, and turning cables into the patch matrix the
// audio thread receives. Both are pure and allocation-free.

#include <span>
#include <string>

#include "host/document/document_types.h"

namespace vesk::host {

/// Any: non-finite to the default; a toggle is 1 at or above 0.5, else 0 (never clamped); a choice
/// is rounded half away from zero; then clamped to min..max.
double param_sanitize(const ParamDescriptor& row, double x) noexcept;

/// Any: the row's linear 0..1 position of the sanitised value (0 when max <= min).
double param_position_linear(const ParamDescriptor& row, double x) noexcept;

/// CT: bit o of row r set when a cable runs from outputs[o] to inputs[r]; unknown names set
/// nothing. More than 64 jacks a side is a broken invariant.
PatchMatrix patch_matrix_build(std::span<const std::string> outputs, std::span<const std::string> inputs,
                               std::span<const Cable> cables) noexcept;

}  // namespace vesk::host
