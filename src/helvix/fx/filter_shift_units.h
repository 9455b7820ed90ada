#pragma once
// The filter unit (any of the 18 layer filter types over the stereo signal, with crossfaded type
// changes) and the frequency shifter.

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// CT: the filter unit of "filt1"/"filt2" (builds all 36 cores).
std::unique_ptr<FxUnit> filter_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// Any: samples a filter of a type may ring after silence (at least 12000).
std::uint32_t filter_ring_estimate(int type, float cut, float res, double rate) noexcept;
/// CT: the frequency shifter "shift1".
std::unique_ptr<FxUnit> shifter_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);

}  // namespace vesk::helvix
