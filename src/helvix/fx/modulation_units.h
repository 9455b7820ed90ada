#pragma once
// The modulated units: Chorus, Ensemble, Phaser and Flanger. Their sweeps are phasor rotations,
// so no trigonometry runs per sample.

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// CT: the chorus "chor1".
std::unique_ptr<FxUnit> chorus_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the ensemble "ens1".
std::unique_ptr<FxUnit> ensemble_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the phaser "phas1".
std::unique_ptr<FxUnit> phaser_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// CT: the flanger "flng1".
std::unique_ptr<FxUnit> flanger_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);

}  // namespace vesk::helvix
