#include "engine/dsp/biquad_design.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

void engine_biquad_design(BiquadCoefficients& out, std::uint64_t mode, double frequency, double q,
                          double sample_rate) noexcept {
  const double fmax = 0.45 * sample_rate;
  const double f = clamp_tolerant(frequency, 1.0, fmax);
  const double qq = clamp_tolerant(q, 0.5, 8.0);
  const double w = dsp::kTwoPi * f / sample_rate;
  const double alpha = std::sin(w) / (2.0 * qq);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  const double a1 = -2.0 * c;
  const double a2 = 1.0 - alpha;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  switch (mode % 3) {
    case 0: {
      b0 = (1.0 - c) / 2.0;
      b1 = 1.0 - c;
      b2 = (1.0 - c) / 2.0;
      // Divide out rounding so the DC gain is exactly one.
      const double g = (b0 + b1 + b2) / (a0 + a1 + a2);
      if (std::fabs(g) > 1e-12) {
        b0 /= g;
        b1 /= g;
        b2 /= g;
      }
      break;
    }
    case 1:
      b0 = alpha;
      b1 = 0.0;
      b2 = -alpha;
      break;
    default: {
      b0 = (1.0 + c) / 2.0;
      b1 = -(1.0 + c);
      b2 = (1.0 + c) / 2.0;
      const double g = (b0 - b1 + b2) / (a0 - a1 + a2);  // gain at Nyquist
      if (std::fabs(g) > 1e-12) {
        b0 /= g;
        b1 /= g;
        b2 /= g;
      }
      break;
    }
  }
  out.b0 = b0 / a0;
  out.b1 = b1 / a0;
  out.b2 = b2 / a0;
  out.a1 = a1 / a0;
  out.a2 = a2 / a0;
}

BiquadCoefficients engine_biquad_coefficients(std::uint8_t type, float sample_rate, float frequency, float q,
                                              float gain_db) noexcept {
  const double sr = sample_rate;
  const double f = std::fmin(0.49 * sr, std::fmax(static_cast<double>(frequency), 1.0));
  const double A = std::pow(10.0, static_cast<double>(gain_db) / 40.0);
  const double qq = std::fmax(static_cast<double>(q), 0.05);
  const double w = dsp::kTwoPi * f / sr;
  const double alpha = std::sin(w) / (2.0 * qq);
  const double c = std::cos(w);
  double b0, b1, b2, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
  switch (type) {
    case 0:
      b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, b2 = (1.0 - c) / 2.0;
      break;
    case 1:
      b0 = (1.0 + c) / 2.0, b1 = -(1.0 + c), b2 = (1.0 + c) / 2.0;
      break;
    case 2:
      b0 = alpha, b1 = 0.0, b2 = -alpha;
      break;
    case 3:
      b0 = 1.0, b1 = -2.0 * c, b2 = 1.0;
      break;
    case 4:
      b0 = 1.0 - alpha, b1 = -2.0 * c, b2 = 1.0 + alpha;
      break;
    case 5:
      b0 = 1.0 + alpha * A, b1 = -2.0 * c, b2 = 1.0 - alpha * A;
      a0 = 1.0 + alpha / A, a1 = -2.0 * c, a2 = 1.0 - alpha / A;
      break;
    case 6: {
      const double beta = 2.0 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1.0) - (A - 1.0) * c + beta);
      b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
      b2 = A * ((A + 1.0) - (A - 1.0) * c - beta);
      a0 = (A + 1.0) + (A - 1.0) * c + beta;
      a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
      a2 = (A + 1.0) + (A - 1.0) * c - beta;
      break;
    }
    default: {
      const double beta = 2.0 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1.0) + (A - 1.0) * c + beta);
      b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
      b2 = A * ((A + 1.0) + (A - 1.0) * c - beta);
      a0 = (A + 1.0) - (A - 1.0) * c + beta;
      a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
      a2 = (A + 1.0) - (A - 1.0) * c - beta;
      break;
    }
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double biquad_magnitude_db(const BiquadCoefficients& c, double frequency, double sample_rate) noexcept {
  const double w = dsp::kTwoPi * frequency / sample_rate;
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
  const double nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = -(c.b1 * s1 + c.b2 * s2);
  const double dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = -(c.a1 * s1 + c.a2 * s2);
  const double mag2 = (nr * nr + ni * ni) / (dr * dr + di * di);
  return 10.0 * std::log10(mag2);
}

}  // namespace vesk::engine
