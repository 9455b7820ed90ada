#pragma once
// The waveshaping units: Saturation (Tape, Console, Tube), Distortion (Soft, Hard, Fold, Rectify)
// and Lo-fi (sample-and-hold, quantiser, noise).

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// CT: the saturation of "sat1"/"sat2".
std::unique_ptr<FxUnit> sat_unit_build(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the distortion of "dist1"/"dist2".
std::unique_ptr<FxUnit> dist_unit_build(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the lo-fi unit "lofi1".
std::unique_ptr<FxUnit> lofi_unit_build(std::string_view instance, const ParamSource& params, float sample_rate);

}  // namespace vesk::helvix
