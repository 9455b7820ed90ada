#pragma once
// The eight-band mid/side equaliser with dynamic bell and shelf bands.

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// CT: the EQ of "eq1"/"eq2".
std::unique_ptr<FxUnit> eq_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);

}  // namespace vesk::helvix
