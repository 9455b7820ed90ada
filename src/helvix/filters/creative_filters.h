#pragma once
// Builders of the creative filters (types 12..17) at a place. In place (place.storage set) a builder
// allocates nothing and throws nothing, so a slot rebuilt on the audio thread may use it; on the heap
// (place.storage null) it allocates, which only a control thread does. See filter_core.h.

#include "helvix/filters/filter_core.h"

namespace vesk::helvix {

/// Any (CT on the heap): comb (12) or flanger (15); in place it uses the reserved line (at most its
/// length).
FilterCore* make_comb_filter(float rate, bool flanger, const FilterPlace& place);
/// Any (CT on the heap): formant (13).
FilterCore* make_formant_filter(float rate, const FilterPlace& place);
/// Any (CT on the heap): phaser (14).
FilterCore* make_phaser_filter(float rate, const FilterPlace& place);
/// Any (CT on the heap): resonator (17).
FilterCore* make_resonator_filter(float rate, const FilterPlace& place);
/// Any (CT on the heap) once filter_tables_prepare has built the shared FFT plan: drawn (16).
FilterCore* make_drawn_filter(float rate, const FilterPlace& place);

/// Any: comb delay-line length for a rate: floor(0.2 fs) + 4 (fs 48000 when not above 0).
std::size_t comb_line_length(float rate) noexcept;

}  // namespace vesk::helvix
