/*
 * Computes second-order filter coefficients and evaluates their response. Each biquad designer
 * runs biquad_angle, biquad_cookbook and biquad_normalise in that order; peak and shelves also
 * derive A and its root through shelf_a and sqrt_f64. svf_design takes a separate path with its
 * own frequency limits and a tangent prewarp. Out-of-range and NaN frequency, Q and gain are
 * replaced before they reach the formulas, and nothing is remembered between calls.
 */
#include "helvix/dsp/biquad.h"

#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// Gain of the gain designers: clamped to -60..60 dB (NaN counts as 0), as 10^(gain/40).
double shelf_a(float gain_db) noexcept {
  float g = gain_db != gain_db ? 0.0f : gain_db;
  if (g < -60.0f) g = -60.0f;
  if (g > 60.0f) g = 60.0f;
  // Halving the dB figure yields the square root of the full gain: 12 dB gives A of about 1.995,
  // and A squared is about 3.98.
  return static_cast<double>(db_to_gain(g / 2.0f));
}

double sqrt_f64(double x) noexcept {
  // Newton iterations from a bit-level first guess; x > 0 here (A is a positive gain).
  if (!(x > 0.0)) return 0.0;
  // The larger of x and 1 is never below the root, so the iterates descend towards it: 4 goes 4,
  // 2.5, 2.05 and on to 2.
  double y = x > 1.0 ? x : 1.0;
  // The cap ends the loop if rounding makes the iterates alternate between neighbouring values and
  // never repeat.
  for (int i = 0; i < 64; ++i) {
    const double next = 0.5 * (y + x / y);
    if (next == y) break;
    y = next;
  }
  return y;
}

}  // namespace

BiquadRaw biquad_cookbook(BiquadShape shape, double c, double al, double a, double sqrt_a) noexcept {
  switch (shape) {
    case BiquadShape::lowpass:
      return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al};
    case BiquadShape::highpass:
      return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al};
    case BiquadShape::bandpass:
      return {al, 0, -al, 1 + al, -2 * c, 1 - al};
    case BiquadShape::notch:
      return {1, -2 * c, 1, 1 + al, -2 * c, 1 - al};
    case BiquadShape::allpass:
      // The numerator is the denominator reversed, which keeps the magnitude at 1 and changes
      // phase only.
      return {1 - al, -2 * c, 1 + al, 1 + al, -2 * c, 1 - al};
    case BiquadShape::peak:
      // With a = 1 (0 dB) the numerator equals the denominator and the filter passes its input
      // unchanged.
      return {1 + al * a, -2 * c, 1 - al * a, 1 + al / a, -2 * c, 1 - al / a};
    case BiquadShape::low_shelf: {
      const double sa = 2 * sqrt_a * al;
      return {a * ((a + 1) - (a - 1) * c + sa), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - sa),
              (a + 1) + (a - 1) * c + sa,       -2 * ((a - 1) + (a + 1) * c),    (a + 1) + (a - 1) * c - sa};
    }
    // Sharing the default label means a shape value outside the enum also yields a high shelf.
    case BiquadShape::high_shelf:
    default: {
      const double sa = 2 * sqrt_a * al;
      return {a * ((a + 1) + (a - 1) * c + sa), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - sa),
              (a + 1) - (a - 1) * c + sa,       2 * ((a - 1) - (a + 1) * c),      (a + 1) - (a - 1) * c - sa};
    }
  }
}

// a0 is divided by unchecked. Angles from biquad_angle keep alpha above 0, so a0 is 1 + al, above
// 1, for the shapes without gain.
BiquadCoefs biquad_normalise(const BiquadRaw& r) noexcept {
  return {r.b0 / r.a0, r.b1 / r.a0, r.b2 / r.a0, r.a1 / r.a0, r.a2 / r.a0};
}

std::pair<double, double> biquad_angle(float frequency, float q, float rate) noexcept {
  // A NaN rate, or one not above 1, counts as 1 so the division below stays finite for finite
  // frequencies.
  const double r_rate = rate != rate ? 1.0 : (rate > 1.0f ? static_cast<double>(rate) : 1.0);
  double r = frequency != frequency ? 0.00002 : static_cast<double>(frequency) / r_rate;
  if (r < 0.00002) r = 0.00002;
  // r is in cycles per sample. Staying under 0.5 keeps the sine, and so alpha, above 0; at 48000
  // Hz the limits are 0.96 Hz and 23976 Hz.
  if (r > 0.4995) r = 0.4995;
  const auto [s, c] = sin_cos_turns(r);
  double alpha;
  if (q != q) {
    alpha = s / 1.4142;
  } else {
    // The floor also catches zero and negative Q, which would give an infinite or negative alpha.
    const double qq = q > 0.02f ? static_cast<double>(q) : 0.02;
    alpha = s / (2.0 * qq);
  }
  return {c, alpha};
}

namespace {
// A designer without gain: the angle, then the cookbook.
BiquadCoefs design_plain(BiquadShape shape, float frequency, float q, float rate) noexcept {
  // The two 1.0 gains are fillers that the shapes without gain never read.
  const auto [c, al] = biquad_angle(frequency, q, rate);
  return biquad_normalise(biquad_cookbook(shape, c, al, 1.0, 1.0));
}
// A designer with gain: the angle and the clamped gain, then the cookbook.
BiquadCoefs design_gain(BiquadShape shape, float frequency, float q, float gain_db, float rate) noexcept {
  const auto [c, al] = biquad_angle(frequency, q, rate);
  const double a = shelf_a(gain_db);
  return biquad_normalise(biquad_cookbook(shape, c, al, a, sqrt_f64(a)));
}
}  // namespace

BiquadCoefs biquad_lowpass(float frequency, float q, float rate) noexcept {
  return design_plain(BiquadShape::lowpass, frequency, q, rate);
}

BiquadCoefs biquad_highpass(float frequency, float q, float rate) noexcept {
  return design_plain(BiquadShape::highpass, frequency, q, rate);
}

BiquadCoefs biquad_bandpass(float frequency, float q, float rate) noexcept {
  return design_plain(BiquadShape::bandpass, frequency, q, rate);
}

BiquadCoefs biquad_notch(float frequency, float q, float rate) noexcept {
  return design_plain(BiquadShape::notch, frequency, q, rate);
}

BiquadCoefs biquad_allpass(float frequency, float q, float rate) noexcept {
  return design_plain(BiquadShape::allpass, frequency, q, rate);
}

BiquadCoefs biquad_peak(float frequency, float q, float gain_db, float rate) noexcept {
  return design_gain(BiquadShape::peak, frequency, q, gain_db, rate);
}

BiquadCoefs biquad_low_shelf(float frequency, float q, float gain_db, float rate) noexcept {
  return design_gain(BiquadShape::low_shelf, frequency, q, gain_db, rate);
}

BiquadCoefs biquad_high_shelf(float frequency, float q, float gain_db, float rate) noexcept {
  return design_gain(BiquadShape::high_shelf, frequency, q, gain_db, rate);
}

std::pair<float, float> biquad_response(const BiquadCoefs& c, float frequency, float rate) noexcept {
  // A rate not above 0 falls back to t = 0, the response at DC.
  const double t = rate > 0.0f ? static_cast<double>(frequency) / static_cast<double>(rate) : 0.0;
  const auto [s1, c1] = sin_cos_turns(t);
  const auto [s2, c2] = sin_cos_turns(2.0 * t);
  // e1 = (c1, -s1), e2 = (c2, -s2)
  const double nr = c.b0 + c.b1 * c1 + c.b2 * c2;
  const double ni = -c.b1 * s1 - c.b2 * s2;
  const double dr = 1.0 + c.a1 * c1 + c.a2 * c2;
  const double di = -c.a1 * s1 - c.a2 * s2;
  const double mag = dr * dr + di * di;
  if (mag == 0.0) return {0.0f, 0.0f};
  // Complex division: numerator times the conjugate of the denominator, over the denominator's
  // squared magnitude.
  return {static_cast<float>((nr * dr + ni * di) / mag), static_cast<float>((ni * dr - nr * di) / mag)};
}

float biquad_response_db(const BiquadCoefs& c, float frequency, float rate) noexcept {
  const auto [re, im] = biquad_response(c, frequency, rate);
  const double m2 = static_cast<double>(re) * re + static_cast<double>(im) * im;
  return gain_to_db(static_cast<float>(sqrt_f64(m2)));
}

void svf_design(Svf& svf, float frequency, float q, float rate) noexcept {
  double half;
  if (frequency != frequency) {
    // Half of the 0.00002 floor below, so NaN designs the same filter as the lowest frequency.
    half = 0.00001;
  } else {
    double r = static_cast<double>(frequency) / (rate > 1.0f ? static_cast<double>(rate) : 1.0);
    if (r < 0.00002) r = 0.00002;
    if (r > 0.4999) r = 0.4999;
    // Half of w0 in turns, since g is tan(w0 / 2). The 0.4999 limit keeps it short of a quarter
    // turn, where the cosine reaches 0.
    half = r / 2.0;
  }
  const auto [s, c] = sin_cos_turns(half);
  const float g = static_cast<float>(s / c);
  const float k = q != q ? 1.4142271f : 1.0f / (q > 0.02f ? q : 0.02f);
  // Widening the already rounded g keeps a1, a2 and a3 consistent with one float value. At 12000
  // Hz, rate 48000 and Q 0.5, g is 1 and k is 2, so all three come to about 0.25.
  const double gd = g;
  const double a1 = 1.0 / (1.0 + gd * (gd + static_cast<double>(k)));
  svf.a1 = static_cast<float>(a1);
  svf.a2 = static_cast<float>(gd * a1);
  svf.a3 = static_cast<float>(gd * gd * a1);
  svf.k = k;
}

Svf svf_default() noexcept {
  Svf svf;
  svf_design(svf, 1000.0f, 0.7071068f, 48000.0f);
  return svf;
}

}  // namespace vesk::helvix
