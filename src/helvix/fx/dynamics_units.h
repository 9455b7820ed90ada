#pragma once
// The dynamics units: Compressor, Multiband and Limiter, and the gain computer they share.

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// Any: the soft-knee gain computer: output level (dB) for an input level, threshold, ratio, knee.
double dyn_gain_computer(double in, double threshold, double ratio, double knee) noexcept;
/// CT: the compressor of "comp1"/"comp2".
std::unique_ptr<FxUnit> compressor_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the multiband compressor "mb1".
std::unique_ptr<FxUnit> multiband_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the limiter "lim1".
std::unique_ptr<FxUnit> limiter_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);

}  // namespace vesk::helvix
