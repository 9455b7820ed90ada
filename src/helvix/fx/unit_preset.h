#pragma once
// The preset document a unit writes of its current settings: the Sound's envelope with a product
// id per unit type, a display name and the preset parameters under the instance prefix.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/block_values.h"

namespace vesk::helvix {

/// One preset parameter: its key within the unit and its binding.
struct PresetParam {
  std::string_view key;  ///< "mix", "tube.bias"
  ParamRef ref;          ///< the bound row or constant
};

/// CT: the preset document of a unit instance from a block's values.
nlohmann::json fx_unit_state_json(std::string_view product, std::string_view instance,
                                  std::span<const PresetParam> params, const BlockValues& values);
/// CT: the default display name of an instance ("verb2": "Reverb 2").
std::string unit_display_name(std::string_view instance);
/// CT: a typed writer: fx_unit_state_json with the type name ("EQ", "Compressor") in "name".
nlohmann::json typed_state_json(std::string_view product, std::string_view type_name, std::string_view instance,
                                std::span<const PresetParam> params, const BlockValues& values);

}  // namespace vesk::helvix
