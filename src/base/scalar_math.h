#pragma once
// Small numeric helpers every area shares: rounding half away from zero, clamping, finite or else,
// and a range-checked conversion to a whole number.
// Header-only so they inline into the per-sample code that calls them.

#include <cmath>
#include <cstdint>

namespace vesk {

/// Any: rounds half away from zero (2.5 gives 3, -2.5 gives -3); NaN stays NaN.
inline double round_half_away(double v) noexcept { return std::round(v); }
/// Any: the f32 form of round_half_away.
inline float round_half_away(float v) noexcept { return std::round(v); }

/// Any: v limited to 0..1; NaN gives 0 (and -0 stays -0).
inline double clamp01(double v) noexcept { return v >= 0.0 ? (v <= 1.0 ? v : 1.0) : 0.0; }
/// Any: the f32 form of clamp01.
inline float clamp01(float v) noexcept { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }
/// Any: v limited to 0..1 when it is finite; NaN and both infinities give 0 (a value from outside
/// that is no number at all counts as none, where clamp01 takes +inf as 1).
inline double finite_unit(double v) noexcept { return std::isfinite(v) ? (v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v)) : 0.0; }
/// Any: the f32 form of finite_unit.
inline float finite_unit(float v) noexcept { return std::isfinite(v) ? (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) : 0.0f; }
/// Any: v limited to lo..hi; NaN passes through.
inline float clampf(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }
/// Any: v when it is finite, else the fallback.
inline float finite_or(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }
/// Any: v truncated toward zero when it lies inside the int64 range, else the fallback: NaN, the
/// infinities and values past the range (whose conversion would be undefined) count as none.
inline std::int64_t int64_or(double v, std::int64_t fallback) noexcept {
  return v > -9.2e18 && v < 9.2e18 ? static_cast<std::int64_t>(v) : fallback;
}

}  // namespace vesk
