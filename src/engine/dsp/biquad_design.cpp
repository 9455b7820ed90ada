/*
 * Turns filter settings into normalised biquad coefficients and evaluates the response of such a
 * set. Both designs limit frequency and Q first, derive the cosine and alpha terms, and pass them
 * to the shared cookbook. The three-mode path also corrects the raw gain before normalising, while
 * the eight-type path feeds in a gain term.
 */
#include "engine/dsp/biquad_design.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

void engine_biquad_design(BiquadCoefs& out, std::uint64_t mode, double frequency, double q,
                          double sample_rate) noexcept {
  const double fmax = 0.45 * sample_rate;
  const double f = clamp_tolerant(frequency, 1.0, fmax);
  const double qq = clamp_tolerant(q, 0.5, 8.0);
  const double w = dsp::kTwoPi * f / sample_rate;
  const double alpha = std::sin(w) / (2.0 * qq);
  const double c = std::cos(w);
  // The table is needed because the modes put band-pass before high-pass, unlike the numbering
  // that the eight-type design casts directly.
  static constexpr helvix::BiquadShape kShapes[3] = {helvix::BiquadShape::lowpass, helvix::BiquadShape::bandpass,
                                                     helvix::BiquadShape::highpass};
  helvix::BiquadRaw r = helvix::biquad_cookbook(kShapes[mode % 3], c, alpha, 1.0, 1.0);
  // Band-pass has nulls at both DC and Nyquist, so neither point offers a gain to divide by.
  if (mode % 3 != 1) {
    // Divide out rounding so the gain is exactly one at DC (low-pass) or at Nyquist (high-pass).
    const double g = mode % 3 == 0 ? (r.b0 + r.b1 + r.b2) / (r.a0 + r.a1 + r.a2)
                                   : (r.b0 - r.b1 + r.b2) / (r.a0 - r.a1 + r.a2);
    if (std::fabs(g) > 1e-12) {
      r.b0 /= g;
      r.b1 /= g;
      r.b2 /= g;
    }
  }
  out = helvix::biquad_normalise(r);
}

BiquadCoefs engine_biquad_coefficients(std::uint8_t type, float sample_rate, float frequency, float q,
                                       float gain_db) noexcept {
  const double sr = sample_rate;
  // A NaN frequency becomes 1 Hz here, as fmax returns its other operand.
  const double f = std::fmin(0.49 * sr, std::fmax(static_cast<double>(frequency), 1.0));
  // Dividing by 40 makes A the square root of the linear gain: 20 dB gives about 3.16, whose
  // square is 10.
  const double A = std::pow(10.0, static_cast<double>(gain_db) / 40.0);
  const double qq = std::fmax(static_cast<double>(q), 0.05);
  const double w = dsp::kTwoPi * f / sr;
  const double alpha = std::sin(w) / (2.0 * qq);
  const double c = std::cos(w);
  const auto shape = static_cast<helvix::BiquadShape>(type < 7 ? type : 7);
  return helvix::biquad_normalise(helvix::biquad_cookbook(shape, c, alpha, A, std::sqrt(A)));
}

double biquad_magnitude_db(const BiquadCoefs& c, double frequency, double sample_rate) noexcept {
  const double w = dsp::kTwoPi * frequency / sample_rate;
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
  // Evaluates both polynomials on the unit circle; the leading 1.0 in the denominator requires
  // coefficients already divided by a0.
  const double nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = -(c.b1 * s1 + c.b2 * s2);
  const double dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = -(c.a1 * s1 + c.a2 * s2);
  const double mag2 = (nr * nr + ni * ni) / (dr * dr + di * di);
  return 10.0 * std::log10(mag2);
}

}  // namespace vesk::engine
