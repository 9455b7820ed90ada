#pragma once
// Builders of the six analogue cores, each at the place given. In place (place.storage set) a
// builder allocates nothing and throws nothing, so a slot rebuilt on the audio thread may use it; on
// the heap (place.storage null) it allocates, which only a control thread does. Used by the factory;
// see filter_core.h.

#include "helvix/filters/filter_core.h"

namespace vesk::helvix {

/// Any (CT on the heap): type 0, the four-pole transistor ladder.
FilterCore* make_ladder_core(float rate, const FilterPlace& place);
/// Any (CT on the heap): type 1, four one-pole stages behind an input saturator.
FilterCore* make_cascade_core(float rate, const FilterPlace& place);
/// Any (CT on the heap): type 2, the diode ladder.
FilterCore* make_diode_core(float rate, const FilterPlace& place);
/// Any (CT on the heap): type 3, the Sallen-Key core.
FilterCore* make_sallen_key_core(float rate, const FilterPlace& place);
/// Any (CT on the heap): type 4, the morphing state-variable core.
FilterCore* make_morph_svf_core(float rate, const FilterPlace& place);
/// Any (CT on the heap): type 5, the transconductance core.
FilterCore* make_ota_core(float rate, const FilterPlace& place);

}  // namespace vesk::helvix
