/*
 * Solves the filter's feedback loop directly for each sample, then blends the outputs by morph.
 * Coefficients are recomputed on every call, so cutoff and q may change per sample, while the two
 * integrator states carry over between calls.
 */
#include "engine/dsp/two_pole_filter.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

TwoPoleOutputs engine_two_pole_outputs(TwoPoleState& s, double x, double cutoff_hz, double q,
                                       double sample_rate) noexcept {
  const double fc = dsp::clamp_tolerant(cutoff_hz, 5.0, 0.45 * sample_rate);
  const double k = 1.0 / dsp::clamp_tolerant(q, 0.5, 10.0);
  // The cutoff ceiling keeps the tangent's argument at or below 0.45π, short of its pole at π/2.
  const double g = std::tan(dsp::kPi * fc / sample_rate);
  const double a1 = 1.0 / (g * (g + k) + 1.0);
  const double a2 = g * a1;
  const double a3 = g * a2;
  const double d = x - s.ic2;
  const double band = a1 * s.ic1 + a2 * d;
  const double low = s.ic2 + a2 * s.ic1 + a3 * d;
  s.ic1 = 2.0 * band - s.ic1;
  s.ic2 = 2.0 * low - s.ic2;
  const double high = x - k * band - low;
  return {low, band, high, low + high};
}

double engine_two_pole_step(TwoPoleState& s, double x, double cutoff_hz, double q, double morph,
                            double sample_rate) noexcept {
  // Runs before the morph check, so the states advance whatever morph holds.
  const TwoPoleOutputs o = engine_two_pole_outputs(s, x, cutoff_hz, q, sample_rate);
  if (!std::isfinite(morph)) return o.low;
  const double t = dsp::clamp_tolerant(morph, 0.0, 1.0);
  // A morph of 0.25 gives half low and half notch; both branches give pure notch at 0.5.
  if (t < 0.5) return o.low * (1.0 - 2.0 * t) + o.notch * (2.0 * t);
  const double u = 2.0 * t - 1.0;
  return o.notch * (1.0 - u) + o.high * u;
}

}  // namespace vesk::engine
