#pragma once
// How far the Gorrin's VCO RANGE stops and KEY TRANSPOSE positions move the pitch, read from the
// voltages its manual states (the CV output's volts per octave turn them into octaves), with the
// stop and position names and where each figure came from. A manual that states nothing gives the
// usual -1, 0, 1, 2 octaves for 16', 8', 4', 2' and -1, 0, 1 for L, M, H.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controls/stated_quantities.h"

namespace vesk::engine {

/// What the manual states about the Gorrin's pitch switches.
struct GorrinPitchFacts {
  std::vector<std::string> stops;       ///< the four VCO RANGE stop names, in switch order
  std::vector<std::string> positions;   ///< the three KEY TRANSPOSE position names
  std::vector<std::uint32_t> pages;     ///< pages of every quantity used, ascending, no repeats
  std::string data_note;                ///< "range data …; transpose CV data …", or empty
  std::array<double, 4> stop_octaves{};     ///< octaves each stop moves the pitch (8' is 0)
  std::array<double, 3> position_octaves{}; ///< octaves each position moves the pitch (M is 0)
  double sensitivity = 1.0;             ///< volts per octave of the CV output (> 0)
  bool range_from_manual = false;
  bool transpose_from_manual = false;
  bool sensitivity_from_manual = false;
};

/// CT: the foot number of a stop name ("16'" gives 16): trailing apostrophes dropped, white space
/// trimmed, one optional "+", then decimal digits that fit 32 bits; none for anything else.
std::optional<std::uint32_t> gorrin_foot_number(std::string_view stop);

/// CT: reads the stated quantities; never fails.
GorrinPitchFacts gorrin_stated_controls(std::span<const StatedQuantity> quantities);

}  // namespace vesk::engine
