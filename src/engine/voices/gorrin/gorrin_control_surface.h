#pragma once
// The Gorrin's pitch constants: the octave offsets of its four VCO RANGE stops, then of its three
// KEY TRANSPOSE positions, from what its manual states.

#include <array>

namespace vesk::engine {

struct IrInstance;

/// The seven pitch constants: stops 16', 8', 4', 2' (or the manual's), then positions L, M, H.
using GorrinControlSurface = std::array<double, 7>;

/// CT: the design's Gorrin pitch constants, read from its stated quantities (never fails).
GorrinControlSurface gorrin_control_surface(const IrInstance& instance);

}  // namespace vesk::engine
