#pragma once
// The Sound's key and scale as a pitch-class set, and snapping pitches to it.

#include <cstdint>

namespace vesk::helvix {

/// Bits 0-11 intervals above the root, bits 16-19 the root, bit 24 "a scale is active".
using ScaleMask = std::uint32_t;
/// Every note, no scale.
inline constexpr ScaleMask kNoScale = 4095;

/// Any: the set of a built-in scale (index 1..16), a custom mask (index 17 and up) or none (0).
ScaleMask scale_mask(std::uint32_t root, std::uint32_t index, std::uint32_t custom) noexcept;
/// Any: the nearest note of the set as a whole number; ties go down.
float scale_snap(ScaleMask mask, float pitch) noexcept;
/// Any: the change that brings pitch + offset onto the set; 0 for an offset of 0.
float scale_snap_offset(ScaleMask mask, float pitch, float offset) noexcept;
/// Any: the 12-bit mask by absolute pitch class (rotated by the root), or 4095 without a scale.
std::uint16_t scale_absolute_mask(ScaleMask mask) noexcept;

}  // namespace vesk::helvix
