#pragma once
// Test signals and their measures, shared by every test program: a sine to feed a unit, and the
// peak, energy, RMS and pitch of what comes out.

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace vesk::test {

/// The values a hostile table feeds in.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

/// A number a careless host may put anywhere, drawn with `rng` (a generator of 32-bit words): NaN,
/// an infinity, an end of the double range, 1e-300, `lo`, `hi`, or a point between them.
template <class Rng>
double wild_number(Rng& rng, double lo, double hi) {
  const double wild[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e-300, lo, hi};
  const auto pick = static_cast<std::size_t>(rng() % 10);
  return pick < std::size(wild) ? wild[pick] : lo + (hi - lo) * static_cast<double>(rng() % 10001) / 10000.0;
}

/// The next state of a 32-bit xorshift generator (shifts 13, 17, 5): a repeatable noise source.
inline std::uint32_t xorshift32(std::uint32_t& state) noexcept {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

/// A reference discrete Fourier transform in double precision, in place, of a power-of-two length
/// (iterative radix 2, each twiddle from the standard cosine and sine); the inverse divides by n.
void reference_fft(std::vector<std::complex<double>>& a, bool inverse = false);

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
/// The first sample whose bits differ ("sample 1234: 0.25 vs 0.250001"), "lengths differ", or empty
/// when every bit matches.
std::string first_bits_difference(std::span<const float> a, std::span<const float> b);
/// The largest |a[i] − b[i]| in f64; infinity when the lengths differ.
double largest_difference(std::span<const float> a, std::span<const float> b);
/// How far apart the product voice's renders with a part's pattern on may be wherever a host ends its
/// calls: the pattern lets voices go while keys are held, and a voice whose release has fallen below
/// its liveliness floor ends at a call's end, with the little it had left.
inline constexpr double kPatternEndsWithin = 1e-3;

/// Frequency from the upward zero crossings (x[i-1] < 0 <= x[i]) of x: crossings − 1 periods between
/// the first and the last; 0 with fewer than two crossings.
double zero_crossing_hz(std::span<const float> x, double rate);
/// The upward zero crossings of x in [from, to), each placed by linear interpolation between its two
/// samples: their count, the first and the last (in samples), the frequency over their span and the
/// span's middle in seconds (both 0 with fewer than two crossings).
struct Crossings {
  double hz = 0.0, middle_s = 0.0;
  double first = -1.0, last = -1.0;
  long count = 0;
};
Crossings crossings_in(std::span<const float> x, double rate, std::size_t from = 0, std::size_t to = SIZE_MAX);
/// Period in samples by normalised autocorrelation from `from` on, searched within 0.8 to 1.25
/// times the expected period and refined by a parabola through the best lag.
double measure_period(std::span<const float> x, std::size_t from, double expected);
/// The stages of an envelope heard in magnitude, in samples: `attack` counts through the first sample
/// of `rise` at full level (1); `decay` the samples from there until the level has closed 90% of its
/// way to `sustain`; `release` counts through the first sample of `tail` (its release, begun at
/// `start`) that is not above a tenth of `start`.
struct EnvelopeStages {
  double attack = 0.0, decay = 0.0, release = 0.0;
};
EnvelopeStages envelope_stages(std::span<const float> rise, double sustain, std::span<const float> tail, double start);
/// Cents between a measured and an expected frequency.
double cents(double measured, double expected);
/// The complex amplitude of a sine of `freq` Hz in x[from..] (a whole number of cycles long) at `rate`.
std::complex<double> tone_of(std::span<const float> x, double freq, std::size_t from, double rate);

/// The complex amplitude of a sine of `freq` Hz in x[from, from + length) at `rate` through a Hann
/// window, its phase counted from frame 0: 2 Σ w x e^(−2πi f n / rate) / Σ w. A line a·sin(2πfn/rate + φ)
/// under a slow envelope g gives a·ḡ·e^(i(φ − π/2)), ḡ the window's mean of g (hann_mean); a line Δ Hz
/// away leaks in by the window's side lobe Δ·length/rate bins out (under −70 dB from eight bins on).
std::complex<double> hann_tone(std::span<const float> x, double freq, std::size_t from, std::size_t length, double rate);
/// The mean of g(t) (t = n / rate) over frames [from, from + length) weighted by the Hann window of
/// hann_tone: the factor a line's envelope g puts on its measured amplitude.
std::complex<double> hann_mean(const std::function<std::complex<double>(double)>& g, std::size_t from,
                               std::size_t length, double rate);

/// The complex amplitude of harmonic k of a wave of period 1 (`wave` takes the phase in turns), by a
/// 65,536-point midpoint sum, 2/N sum wave(t) e^(-2 pi i k t): the midpoints keep a wave's jumps off
/// the points.
std::complex<double> fourier_coefficient(const std::function<double(double)>& wave, int k);

/// The complex response of a per-sample filter (`step`: double in, double out) to a sine of `hz` Hz,
/// a whole number of hertz: its output's tone over its input's over one second, after half a second
/// of settling; both carried in f32.
template <typename Step>
std::complex<double> sine_response(Step step, double hz, double rate) {
  const std::size_t settle = static_cast<std::size_t>(rate / 2), n = settle + static_cast<std::size_t>(rate);
  std::vector<float> in(n), out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate);
    in[i] = static_cast<float>(x);
    out[i] = static_cast<float>(step(x));
  }
  return tone_of(out, hz, settle, rate) / tone_of(in, hz, settle, rate);
}

/// The outputs of the second-order prototype 1 / (s² + k·s + 1) taken to the sample domain by the
/// bilinear transform with its cutoff fc prewarped, at f: s = jΩ, Ω = tan(πf/rate) / tan(π·fc/rate).
struct SecondOrder {
  std::complex<double> low, band, high, notch;  ///< 1, k·s (0 dB peak), s², s² + 1 over s² + k·s + 1
};
SecondOrder second_order_bilinear(double f, double fc, double k, double rate);

/// The one-pole low-pass 1 / (s + 1) by the same transform, at f: a ladder's stage v = G (x − s),
/// y = s + v, s = y + v with G = g / (1 + g), g = tan(π·fc/rate).
std::complex<double> one_pole_bilinear(double f, double fc, double rate);

/// The band-limiting step of a jump at phase 0 for a wave at phase p (in [0, 1)) stepping dt a
/// sample: 2t − t² − 1 just after it (t = p / dt), t² + 2t + 1 just before it (t = (p − 1) / dt),
/// else 0.
double blep_step(double p, double dt);

/// The voices' white noise as their laws write it: the state steps s × 1664525 + 1013904223 and a
/// state s draws 2 (s >> 8) / 2^24 − 1, uniform on [−1, 1).
struct WhiteNoise {
  std::uint32_t state;
  std::uint32_t step() { return state = state * 1664525u + 1013904223u; }
  static double draw(std::uint32_t s) { return 2.0 * static_cast<double>(s >> 8) / 16777216.0 - 1.0; }
  /// Steps, then draws the new state.
  double next() { return draw(step()); }
};

}  // namespace vesk::test
