#pragma once
// Cables as the patch matrix the audio thread receives: pure and allocation-free.

#include <span>
#include <string>

#include "host/document/document_types.h"

namespace vesk::host {

/// CT: bit o of row r set when a cable runs from outputs[o] to inputs[r]; unknown names set
/// nothing. More than 64 jacks a side is a broken invariant.
PatchMatrix patch_matrix_build(std::span<const std::string> outputs, std::span<const std::string> inputs,
                               std::span<const Cable> cables) noexcept;

}  // namespace vesk::host
