#pragma once
// Small pieces several units share: the tilt tone pair, the units' noise source, one-pole
// fractions, stepping a ramp towards a target and remembering the last result of a costly function.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "helvix/dsp/biquad.h"
#include "helvix/dsp/series_math.h"
#include "helvix/fx/biquad_state.h"
#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// A silence count that holds a unit asleep (half the counter's range).
inline constexpr std::uint32_t kHeldSilence = 2147483647;
/// The largest count: a tail that never ends.
inline constexpr std::uint32_t kAllOnes = 4294967295U;
/// 2^-150, below every f32: a smoothed value at or under it is zero.
inline constexpr double kTiny = 7.006492321624085e-46;

/// Any: the rate a unit is built for: the given one when above 1000 Hz, else 48000.
inline float unit_rate(float rate) noexcept { return rate > 1000.0f ? rate : 48000.0f; }

/// Any: x clamped to lo..hi, NaN giving lo (std::clamp passes NaN on, and a NaN cast to an index is
/// undefined).
inline float clamp_nan_low(float x, float lo, float hi) noexcept { return x > lo ? (x < hi ? x : hi) : lo; }

/// Any: a choice rounded half away from zero into lo..hi, NaN giving lo, as an index.
inline int choice_index(float x, int lo, int hi) noexcept {
  return static_cast<int>(clamp_nan_low(std::round(x), static_cast<float>(lo), static_cast<float>(hi)));
}

/// RT: an input sample, 0 when not finite.
inline float clean_sample(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

/// RT: counts consecutive silent input samples (both below 1e-6), saturating; a loud one restarts it.
inline void count_silence(std::uint32_t& count, float l, float r) noexcept {
  if (std::fabs(l) < 1e-6f && std::fabs(r) < 1e-6f) {
    if (count < 4294967295U) ++count;
  } else {
    count = 0;
  }
}

/// RT: count_silence of (l[i], r[i]) for each i below n in turn (the same count): the quiet samples
/// after the last loud one or, with none loud, the count grown by n (saturating).
inline void count_silence_run(std::uint32_t& count, const float* l, const float* r, std::size_t n) noexcept {
  std::size_t quiet = 0;
  while (quiet < n && std::fabs(l[n - 1 - quiet]) < 1e-6f && std::fabs(r[n - 1 - quiet]) < 1e-6f) ++quiet;
  const std::uint64_t grown = std::uint64_t{count} + n;
  count = quiet < n ? static_cast<std::uint32_t>(quiet)
                    : static_cast<std::uint32_t>(grown < 4294967295U ? grown : 4294967295U);
}

/// RT: a ducking envelope after a sample, from the larger of its two inputs' magnitudes: towards it
/// by the attack's fraction when above, else by the release's, flushed.
[[gnu::always_inline]] inline void duck_envelope(float l, float r, float attack, float release, float& env) noexcept {
  const float peak = std::max(std::fabs(l), std::fabs(r));
  env = flush_sample(env + (peak - env) * (peak > env ? attack : release));
}

/// RT: a sample's duck gain from the envelope after it: 1 - duck x min(4 env, 1).
[[gnu::always_inline]] inline float duck_gain_of(float duck, float env) noexcept {
  return 1.0f - duck * std::min(4.0f * env, 1.0f);
}

/// Any: the tilt pair around 1200 Hz: a high shelf of +3T dB then a low shelf of -3T dB.
inline std::array<BiquadCoefs, 2> tilt_pair(float tilt, float rate) noexcept {
  return {biquad_high_shelf(1200.0f, 0.7071068f, 3.0f * tilt, rate), biquad_low_shelf(1200.0f, 0.7071068f, -3.0f * tilt, rate)};
}

/// RT: a sample through a chain of sections, each output taken as f32 and flushed (the input may be
/// an f64 signal: the first section takes it as it is).
template <std::size_t N>
inline float run_sections(const std::array<BiquadCoefs, N>& coefs, std::array<BiquadState, N>& states, double x) noexcept {
  double sig = x;
  for (std::size_t i = 0; i < N; ++i) sig = flush_sample(static_cast<float>(biquad_tick(coefs[i], states[i], sig)));
  return static_cast<float>(sig);
}

/// Any: the noise seed of an instance: (byte length × 68719477171) XOR 11400714819323198485.
inline std::uint64_t unit_noise_seed(std::string_view instance) noexcept {
  return (static_cast<std::uint64_t>(instance.size()) * 68719477171ULL) ^ 11400714819323198485ULL;
}

/// RT: one uniform draw in [0, 1) from an xorshift64* state.
inline float unit_noise_draw(std::uint64_t& state) noexcept {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<float>((state * 2685821657736338717ULL) >> 40) * (1.0f / 16777216.0f);
}

/// Any: 1 - e^(-1 / samples), through the portable exponential.
inline double one_pole_fraction(double samples) noexcept { return 1.0 - helvix_exp2_clamped(-1.4426950408889634 / samples); }

/// The last argument and result of a costly pure function, so that an argument that stays the same
/// over a block (a smoother at rest) is worked out once. Arguments compare bit for bit.
template <class In, class Out>
struct LastResult {
  In arg{};
  Out result{};
  bool valid = false;
  /// RT: f(x), from the record when x is the last argument.
  template <class F>
  Out get(In x, F f) noexcept {
    if (!valid || std::memcmp(&x, &arg, sizeof x) != 0) {
      arg = x;
      result = f(x);
      valid = true;
    }
    return result;
  }
};

/// RT: value moved towards target by at most step.
inline float step_towards(float value, float target, float step) noexcept {
  return target > value ? (value + step < target ? value + step : target) : (value - step > target ? value - step : target);
}

}  // namespace vesk::helvix
