#pragma once
// The names of the places that play a Material, as the editor and the journal show them.

#include <string>
#include <string_view>

namespace vesk::helvix {

/// CT: "S2", "Layer B S1", "Harmonic 3 spectrum B", "Noise", "Convolve 1"...; a text that names
/// no Material target comes back unchanged.
std::string material_target_label(std::string_view target);

}  // namespace vesk::helvix
