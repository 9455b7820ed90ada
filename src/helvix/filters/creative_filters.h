#pragma once
// Builders of the creative filters (types 12..17) at a place; see filter_core.h.

#include "helvix/filters/filter_core.h"

namespace vesk::helvix {

/// CT: comb (12) or flanger (15); in place it uses the reserved line (at most its length).
FilterCore* make_comb_filter(float rate, bool flanger, const FilterPlace& place);
/// CT: formant (13).
FilterCore* make_formant_filter(float rate, const FilterPlace& place);
/// CT: phaser (14).
FilterCore* make_phaser_filter(float rate, const FilterPlace& place);
/// CT: resonator (17).
FilterCore* make_resonator_filter(float rate, const FilterPlace& place);
/// CT: drawn (16); the first call builds the shared FFT plan (see filter_tables_prepare).
FilterCore* make_drawn_filter(float rate, const FilterPlace& place);

/// Any: comb delay-line length for a rate: floor(0.2 fs) + 4 (fs 48000 when not above 0).
std::size_t comb_line_length(float rate) noexcept;

}  // namespace vesk::helvix
