#pragma once
// The Tobrin's sixteen part synths, by the row of its table they sound (the Cadrel plays some of
// them for its own drums).

#include <span>

#include "engine/voices/kits/kit_machinery.h"

namespace vesk::engine {

/// Any: the synths of the Tobrin's table, in table order (bd, sd, lt, ht, cl, ch, oh, lc, hc, rs, ri,
/// cr, rv, cb, tb, hp).
std::span<const PartSynth> tobrin_part_synths();

}  // namespace vesk::engine
