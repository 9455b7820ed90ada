#pragma once
// Builders of the six analogue cores and the other filter families, each at the place given
// (heap when place.storage is null). Used by the factory; see filter_core.h.

#include "helvix/filters/filter_core.h"

namespace vesk::helvix {

/// CT: type 0, the four-pole transistor ladder.
FilterCore* make_ladder_core(float rate, const FilterPlace& place);
/// CT: type 1, four one-pole stages behind an input saturator.
FilterCore* make_cascade_core(float rate, const FilterPlace& place);
/// CT: type 2, the diode ladder.
FilterCore* make_diode_core(float rate, const FilterPlace& place);
/// CT: type 3, the Sallen-Key core.
FilterCore* make_sallen_key_core(float rate, const FilterPlace& place);
/// CT: type 4, the morphing state-variable core.
FilterCore* make_morph_svf_core(float rate, const FilterPlace& place);
/// CT: type 5, the transconductance core.
FilterCore* make_ota_core(float rate, const FilterPlace& place);

}  // namespace vesk::helvix
