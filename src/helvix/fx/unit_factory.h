#pragma once
// The unit of each rack slot, built by slot index.

#include <memory>

#include "helvix/fx/fx_unit.h"
#include "helvix/fx/rack_slot.h"

namespace vesk::helvix {

struct ImpulseResponse;

/// CT: the unit of a slot (only conv1 takes the impulse); an index above 24 gives a pass-through.
std::unique_ptr<FxUnit> fx_unit_new(std::size_t slot, const ParamSource& params,
                                    std::shared_ptr<const ImpulseResponse> impulse, float sample_rate);

}  // namespace vesk::helvix
