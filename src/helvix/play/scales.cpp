/*
 * Packs a root and a set of intervals into one 32-bit word, and finds the whole note nearest to a
 * pitch that the word admits. scale_mask builds the word; the other functions only unpack it, and
 * no state is kept between calls. Bit 24 picks the path: when it is clear, snapping is plain
 * rounding and the absolute mask is full.
 */
#include "helvix/play/scales.h"

#include <array>
#include <climits>
#include <cmath>
#include <initializer_list>

namespace vesk::helvix {
namespace {

// Intervals of the 16 built-in scales, as 12-bit masks, in the order of the key.scale choices.
constexpr std::array<std::uint16_t, 16> kScaleBits = {0xab5, 0x6ad, 0x5ab, 0xad5, 0x6b5, 0x5ad, 0x56b, 0x9ad,
                                                      0xaad, 0x295, 0x4a9, 0x4e9, 0x555, 0xb6d, 0x5b3, 0x9cd};

bool in_mask(ScaleMask mask, std::int64_t note) noexcept {
  const std::int64_t root = (mask >> 16) & 0xff;
  // The second modulo keeps notes below the root within 0..11: note -1 with root 0 gives 11.
  const std::int64_t interval = ((note - root) % 12 + 12) % 12;
  return (mask >> interval) & 1u;
}

}  // namespace

ScaleMask scale_mask(std::uint32_t root, std::uint32_t index, std::uint32_t custom) noexcept {
  const std::uint32_t r = (root & 0xff) % 12;
  if (index == 0) return kNoScale;
  // An empty custom mask turns into kNoScale, so an active mask built here holds at least one note
  // and both searches in scale_snap end on one. Root 14 with index 1 gives 0x1020ab5.
  std::uint32_t bits = index <= 16 ? kScaleBits[index - 1] : (custom & 0xfff);
  if (bits == 0) return kNoScale;
  return 0x1000000u + r * 0x10000u + bits;
}

float scale_snap(ScaleMask mask, float pitch) noexcept {
  if (std::isnan(pitch)) pitch = 0.0f;
  // The bounds also keep infinities out of the integer casts below.
  if (pitch < -1000.0f) pitch = -1000.0f;
  if (pitch > 1000.0f) pitch = 1000.0f;
  const float f = std::floor(pitch);
  const float c = std::ceil(pitch);
  if (!((mask >> 24) & 1u)) return (c - pitch < pitch - f) ? c : f;
  std::int64_t d = static_cast<std::int64_t>(f);
  for (int i = 0; i < 12 && !in_mask(mask, d); ++i) d = d > INT_MIN ? d - 1 : d;
  std::int64_t u = static_cast<std::int64_t>(c);
  for (int i = 0; i < 12 && !in_mask(mask, u); ++i) u = u < INT_MAX ? u + 1 : u;
  const float df = static_cast<float>(d), uf = static_cast<float>(u);
  return (uf - pitch < pitch - df) ? uf : df;
}

float scale_snap_offset(ScaleMask mask, float pitch, float offset) noexcept {
  if (offset == 0.0f) return 0.0f;
  return scale_snap(mask, pitch + offset) - pitch;
}

std::uint16_t scale_absolute_mask(ScaleMask mask) noexcept {
  if (!((mask >> 24) & 1u)) return 0xfff;
  const std::uint32_t bits = mask & 0xfff;
  const std::uint32_t root = ((mask >> 16) & 0xff) % 12;
  if (root == 0) return static_cast<std::uint16_t>(bits);
  // Rotates within 12 bits: 0xab5 at root 2 becomes 0xad6.
  return static_cast<std::uint16_t>(((bits << root) | (bits >> (12 - root))) & 0xfff);
}

}  // namespace vesk::helvix
