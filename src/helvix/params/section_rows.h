#pragma once
// The section builders of the parameter table, in the order the build calls them. Each sets the
// builder's group title before it pushes a group's rows. CT: all of them run once, when the table is built.

#include <cstdint>

#include "helvix/params/table_builder.h"

namespace vesk::helvix {

// Sound level, rows 0..250.
void sound_rows(TableBuilder& builder);
void zone_rows(TableBuilder& builder);
void envelope_rows(TableBuilder& builder);
void lfo_rows(TableBuilder& builder);
void random_rows(TableBuilder& builder);
void combiner_rows(TableBuilder& builder);
void route_depth_rows(TableBuilder& builder);
void macro_rows(TableBuilder& builder);
void quick_control_rows(TableBuilder& builder);
void xy_rows(TableBuilder& builder);
void voice_rows(TableBuilder& builder);
void tuning_rows(TableBuilder& builder);
void key_scale_rows(TableBuilder& builder);
void output_rows(TableBuilder& builder);
void rack_rows(TableBuilder& builder);

// One layer block of 218 rows; the builder's layer is already 0 (a) or 1 (b).
void layer_rows(TableBuilder& builder, std::uint8_t layer);
void analogue_rows(TableBuilder& builder);
void wavetable_rows(TableBuilder& builder);
void sample_rows(TableBuilder& builder);
void harmonic_rows(TableBuilder& builder);
void modal_rows(TableBuilder& builder);
void analogue_core_rows(TableBuilder& builder);
void filter_rows(TableBuilder& builder, int n);
void filter_blend_rows(TableBuilder& builder);
void amp_rows(TableBuilder& builder);
void amp_envelope_rows(TableBuilder& builder);

// The 25 effect-unit instances, rows 687..1122.
void unit_rows(TableBuilder& builder);

}  // namespace vesk::helvix
