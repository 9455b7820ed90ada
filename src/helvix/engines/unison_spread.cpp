// Unison spread.

#include "helvix/engines/unison_spread.h"

#include <cmath>

namespace vesk::helvix {
namespace {

struct Chord {
  std::uint8_t length;
  std::int8_t intervals[5];
};
constexpr Chord kChords[12] = {
    {2, {0, 7}},          {3, {0, 4, 7}},      {3, {0, 3, 7}},      {3, {0, 2, 7}},
    {3, {0, 5, 7}},       {4, {0, 4, 7, 11}},  {4, {0, 3, 7, 10}},  {4, {0, 4, 7, 10}},
    {4, {0, 4, 7, 14}},   {5, {0, 3, 7, 10, 14}}, {3, {0, 3, 6}},   {3, {0, 4, 8}},
};
constexpr std::int32_t kOctaves[5] = {0, 12, -12, 24, -24};

float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }
int mod12(std::int64_t v) noexcept { return static_cast<int>(((v % 12) + 12) % 12); }

}  // namespace

std::int32_t chord_scale_snap(std::uint32_t note, std::int32_t e, std::uint8_t root, std::uint16_t mask) noexcept {
  if (mask == 0 || mod12(e) == 0) return e;
  const int pc = mod12(static_cast<std::int64_t>(note) + e - root);
  if (mask & (1u << pc)) return e;
  for (int k = 1; k <= 6; ++k) {
    if (mask & (1u << mod12(pc - k))) return e - k;
    if (mask & (1u << mod12(pc + k))) return e + k;
  }
  return e;
}

UnisonSpread unison_spread(const UnisonSettings& s, std::uint32_t note) noexcept {
  UnisonSpread out;
  const std::uint32_t count = s.voices < 1 ? 1 : s.voices > 8 ? 8 : s.voices;
  out.count = count;
  const Chord& chord = kChords[s.chord > 11 ? 11 : s.chord];
  const auto place = [&](std::uint32_t i) {
    const float w = count > 1 ? 2.0f * static_cast<float>(i) / static_cast<float>(count - 1) - 1.0f : 0.0f;
    float cents = finite_or_zero(s.detune * w + s.detune_mod * w);
    cents = cents < -2400.0f ? -2400.0f : cents > 2400.0f ? 2400.0f : cents;
    std::int32_t interval = 0;
    if (s.mode == 1) {
      const std::int32_t raw = chord.intervals[i % chord.length] + 12 * static_cast<std::int32_t>(i / chord.length);
      interval = chord_scale_snap(note, raw, s.key_root, s.scale_mask);
    } else if (s.mode >= 2) {
      interval = kOctaves[i % 5];
    }
    out.pitch[i] = cents * 0.01f + static_cast<float>(interval);
    out.spread[i] = finite_or_zero(s.spread * w + s.spread_mod * w);
    out.extra[i] = finite_or_zero(s.extra_mod * w);
    out.width[i] = count == 1 ? 0.0f : (s.width * w + s.width_mod * w) * 0.25f;
  };
  // Every place is written, those past the count as zero: the stack is not cleared first (its
  // clearing cost more than its work, once per slot and chunk).
  if (count == 1) {
    // The usual single voice: its place and seven zeros, without the loop's tests per place.
    place(0);
    for (std::uint32_t i = 1; i < 8; ++i) out.pitch[i] = out.spread[i] = out.extra[i] = out.width[i] = 0.0f;
    return out;
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    if (i >= count) {
      out.pitch[i] = out.spread[i] = out.extra[i] = out.width[i] = 0.0f;
      continue;
    }
    place(i);
  }
  return out;
}

}  // namespace vesk::helvix
