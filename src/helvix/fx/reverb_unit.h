#pragma once
// The reverb unit: predelay, four allpass diffusers per channel, early reflections in the Room and
// Hall modes, an eight-line feedback delay network with a Householder matrix, modulated lengths
// and per-line decay filters fitted to six decay bands, then freeze, ducking, width and mix.

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// CT: the reverb of an instance ("verb1", "verb2").
std::unique_ptr<FxUnit> reverb_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);

}  // namespace vesk::helvix
