#pragma once
// Test signals and their measures, shared by every test program: a sine to feed a unit, and the
// peak, energy, RMS and pitch of what comes out.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace vesk::test {

/// The values a hostile table feeds in.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

/// The next state of a 32-bit xorshift generator (shifts 13, 17, 5): a repeatable noise source.
inline std::uint32_t xorshift32(std::uint32_t& state) noexcept {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

/// A sine of `freq` Hz and amplitude `amp`, n samples at `rate`, computed in f32.
std::vector<float> sine(float freq, float amp, std::size_t n, float rate = 48000.0f);

/// The largest |x[i]| for i in [from, to) (to clipped to the size); 0 for an empty range.
float peak(std::span<const float> x, std::size_t from = 0, std::size_t to = SIZE_MAX);
/// The sum of x[i]² for i in [from, to), in f64.
double energy(std::span<const float> x, std::size_t from = 0, std::size_t to = SIZE_MAX);
/// The root mean square over [from, to); 0 for an empty range.
double rms(std::span<const float> x, std::size_t from = 0, std::size_t to = SIZE_MAX);
/// True when every sample is finite.
bool all_finite(std::span<const float> x);

/// Frequency from the upward zero crossings (x[i-1] < 0 <= x[i]) of x: crossings − 1 periods between
/// the first and the last; 0 with fewer than two crossings.
double zero_crossing_hz(std::span<const float> x, double rate);
/// Period in samples by normalised autocorrelation from `from` on, searched within 0.8 to 1.25
/// times the expected period and refined by a parabola through the best lag.
double measure_period(std::span<const float> x, std::size_t from, double expected);
/// Cents between a measured and an expected frequency.
double cents(double measured, double expected);
/// The complex amplitude of a sine of `freq` Hz in x[from..] (a whole number of cycles long) at `rate`.
std::complex<double> tone_of(std::span<const float> x, double freq, std::size_t from, double rate);

}  // namespace vesk::test
