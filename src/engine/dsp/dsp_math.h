#pragma once
// Small numeric helpers shared by the engine's DSP circuits: a clamp that survives crossed bounds
// (very low sample rates push an upper bound below its lower one), denormal flushing, the 32-bit
// xorshift noise step, the voices' 32-bit linear congruential generator, rounding half away from zero and
// the one-pole smoothed value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::engine::dsp {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

/// Any: min(max(x, lo), hi). Unlike std::clamp it is defined when hi < lo (the upper bound wins,
/// which keeps frequencies below Nyquist); NaN passes through.
inline double clamp_tolerant(double x, double lo, double hi) noexcept {
  const double a = x < lo ? lo : x;
  return hi < a ? hi : a;
}
/// Any: the f32 form of clamp_tolerant.
inline float clamp_tolerant(float x, float lo, float hi) noexcept {
  const float a = x < lo ? lo : x;
  return hi < a ? hi : a;
}

/// Any: 0 when |x| is below the threshold, else x.
inline double flush_below(double x, double threshold) noexcept { return std::fabs(x) < threshold ? 0.0 : x; }
/// Any: a subnormal becomes the zero of its sign; every other value passes unchanged.
inline float flush_subnormal(float x) noexcept {
  return std::fabs(x) < 1.17549435e-38f ? std::copysign(0.0f, x) : x;
}

/// Any: p, or the largest |x| of n samples above it (NaN skipped), taken one after another.
inline float running_peak(float p, const float* x, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::abs(x[i]);
    p = a > p ? a : p;
  }
  return p;
}

/// Any: the largest |x| of n samples (NaN skipped; 0 for none), in eight running maxima: the largest
/// of a set is the same whatever the order it is taken in. The portable form of peak_magnitude.
inline float peak_magnitude_portable(const float* x, std::size_t n) noexcept {
  constexpr std::size_t kLanes = 8;
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float a = std::abs(x[i + k]);
      lanes[k] = a > lanes[k] ? a : lanes[k];
    }
  }
  // The lanes hold magnitudes: running over them again takes each as it is.
  return running_peak(running_peak(0.0f, x + i, n - i), lanes, kLanes);
}

/// Any: peak_magnitude_portable's value, in eight running maxima of four SSE lanes each where the
/// processor has them (the compiler keeps the portable form's lanes in scalar compares and moves).
inline float peak_magnitude(const float* x, std::size_t n) noexcept {
#if defined(__SSE2__)
  // MAXPS(a, m) is a > m ? a : m in each lane: a NaN sample keeps the lane's maximum, as above.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const auto step = [&](std::size_t at, __m128 m) {
    return _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + at), magnitude), m);
  };
  __m128 m0 = _mm_setzero_ps(), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0, m7 = m0;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    m0 = step(i, m0);
    m1 = step(i + 4, m1);
    m2 = step(i + 8, m2);
    m3 = step(i + 12, m3);
    m4 = step(i + 16, m4);
    m5 = step(i + 20, m5);
    m6 = step(i + 24, m6);
    m7 = step(i + 28, m7);
  }
  for (; i + 4 <= n; i += 4) m0 = step(i, m0);
  float lanes[4];
  _mm_storeu_ps(lanes, _mm_max_ps(_mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3)),
                                  _mm_max_ps(_mm_max_ps(m4, m5), _mm_max_ps(m6, m7))));
  return running_peak(running_peak(0.0f, x + i, n - i), lanes, 4);
#else
  return peak_magnitude_portable(x, n);
#endif
}

/// Any: one step of the 32-bit xorshift generator (13 left, 17 right, 5 left); returns the new state.
inline std::uint32_t xorshift32(std::uint32_t& s) noexcept {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
/// Any: a 32-bit state as a value in -1..1 (state × 2^-32 × 2 − 1).
inline double unit_noise(std::uint32_t s) noexcept { return static_cast<double>(s) * (1.0 / 4294967296.0) * 2.0 - 1.0; }

/// RT: one step of the voices' 32-bit generator: state × 1664525 + 1013904223, wrapping.
inline std::uint32_t lcg_next(std::uint32_t& state) noexcept {
  state = state * 1664525u + 1013904223u;
  return state;
}
/// Any: a state as a draw in 0..1: (state >> 8) / 2^24.
inline double lcg_unit(std::uint32_t state) noexcept { return static_cast<double>(state >> 8) / 16777216.0; }
/// Any: a state as a white sample in −1..1: (state >> 8) / 2^24 × 2 − 1.
inline double lcg_white(std::uint32_t state) noexcept { return lcg_unit(state) * 2.0 - 1.0; }

/// Any: x − trunc(x), plus 1 when negative: a phase in cycles wrapped into [0, 1).
inline double wrap_phase(double x) noexcept {
  double p = x - std::trunc(x);
  if (p < 0.0) p += 1.0;
  return p;
}

/// Any: the fractional part of a phase after advancing (keeps [0, 1) for small steps).
inline double frac(double x) noexcept { return x - std::floor(x); }

/// Any: the whole number nearest to x when x lies within `tolerance` of it, else x unchanged. A
/// sample position worked out in floating point lands a rounding away from the sample it names.
inline double snap_to_whole(double x, double tolerance) noexcept {
  const double r = std::round(x);
  return std::fabs(x - r) < tolerance ? r : x;
}

/// Any: rounds half away from zero to an unsigned count; negative values and NaN give 0.
inline std::uint64_t round_count(double x) noexcept {
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  return r >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<std::uint64_t>(r);
}

/// Any: truncates toward zero to an unsigned count; negative values and NaN give 0, and a value past
/// what 64 bits hold (or +∞) gives the largest count rather than an undefined conversion.
inline std::uint64_t truncate_count(double x) noexcept {
  if (!(x > 0.0)) return 0;
  return x >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<std::uint64_t>(x);
}

/// Any: the soft clipper of the keyboard and kit outputs: |x| up to `knee` passes unchanged; above it
/// the sample becomes sign(x) × (knee + span × tanh((|x| − knee) / span)), so it never passes
/// knee + span. NaN passes through.
inline double soft_knee(double x, double knee, double span) noexcept {
  const double m = std::fabs(x);
  if (!(m > knee)) return x;
  return std::copysign(knee + span * std::tanh((m - knee) / span), x);
}

/// Any: 1 − e^(−2π × hz / rate), the per-sample coefficient of a one-pole low-pass at `hz`.
inline double one_pole_coefficient(double hz, double rate) noexcept { return 1.0 - std::exp(-kTwoPi * hz / rate); }

/// Any: 10^(db/20), or 0 at or below `floor_db` (a volume control's bottom end is silence).
inline double db_gain_above(double db, double floor_db) noexcept {
  return db <= floor_db ? 0.0 : std::pow(10.0, db / 20.0);
}

/// Any: the equal-tempered pitch law: 440 × 2^((note − 69)/12) Hz.
inline double note_to_hz(double note) noexcept { return 440.0 * std::exp2((note - 69.0) / 12.0); }

/// Any: 1 − e^(−1/(seconds × rate)), the per-sample coefficient of a smoothing time.
inline double smoothing_coefficient(double seconds, double rate) noexcept {
  return 1.0 - std::exp(-1.0 / (seconds * rate));
}

/// A value gliding to its target by a one-pole per-sample coefficient (a smoothed knob or gain).
struct SmoothedValue {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 0.0;
  /// RT: one step towards the target.
  double step() noexcept { return current += coefficient * (target - current); }
};

}  // namespace vesk::engine::dsp
