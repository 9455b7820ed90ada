#pragma once
// The XY pad's morph: four corner Variations blended by the pad position into one state, with the
// corner weights, whole-number percentages and the held controls a morph does not move.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "helvix/sound/state_rows.h"

namespace vesk::helvix {

struct SoundRecord;

/// The Variation number on each corner (0 = none): bottom left, bottom right, top left, top right.
using Corners = std::array<std::uint8_t, 4>;

/// What a morph gives.
struct MorphResult {
  std::vector<std::string> held_keys;  ///< held controls a corner would move, in table order
  SoundSnapshot state;                 ///< the morphed state
  std::array<double, 4> weights{};     ///< one per corner
  std::array<bool, 4> held{};          ///< whether a corner would move a held control
  std::array<int, 4> percent{};        ///< whole numbers adding up to 100
  Corners corners{};                   ///< the corners used
};

/// CT: the Sound's corners: its "corners" member read as four numbers 0..8, else 1, 2, 3, 4.
Corners xy_corners(const SoundRecord& body);
/// CT: the state of one corner: its Variation applied to the base, else the base.
SoundSnapshot corner_state(const SoundSnapshot& base, const nlohmann::json& variations, const Corners& corners, int corner);
/// CT: the blend of the four corners at pad position (x, y) (each held to 0..1; NaN is 0.5).
MorphResult xy_morph(const SoundSnapshot& current, const SoundSnapshot& base, const nlohmann::json& variations,
                     const Corners& corners, double x, double y);
/// CT: per corner, whether its state moves a held control away from the present value.
std::array<bool, 4> corner_held_mask(const SoundSnapshot& current, const SoundSnapshot& base,
                                     const nlohmann::json& variations, const Corners& corners);
/// CT: four whole percentages adding up to 100 (largest remainders first).
std::array<int, 4> morph_percentages(const std::array<double, 4>& weights) noexcept;

}  // namespace vesk::helvix
