#pragma once
// Reading drawn curves: as a transfer curve over an interval (route curves, combiner Remap) or
// as one cycle of a periodic wave (drawn LFO shapes); and moving a value by knob positions.

#include <cstddef>
#include <cstdint>

#include "helvix/mod/mod_plan.h"

namespace vesk::helvix {

/// RT: the transfer curve at x; flat outside the end points; no points gives x.
float curve_eval(const ShapePoint* points, std::size_t count, float x) noexcept;
/// RT: one cycle of a periodic wave at x in 0..1; no points gives 0.
float shape_eval_periodic(const ShapePoint* points, std::size_t count, float x) noexcept;
/// RT: value moved by offset along its taper (positions 0..1), as f32.
float mod_offset_value(std::uint8_t taper, float value, float offset, float min, float max) noexcept;
/// RT: mod_offset_value of n values and offsets into out, their series side by side (same bits).
void mod_offset_values(std::uint8_t taper, const float* values, const float* offsets, float min, float max,
                       float* out, std::size_t n) noexcept;

}  // namespace vesk::helvix
