/*
 * Turns control positions into the values voices use, and holds two rule tests on plain settings.
 * A cutoff position passes through its taper, then its wear correction, then the exponential law.
 * Nothing here keeps state, so calls may come in any order.
 */
#include "engine/dsp/control_laws.h"

#include <algorithm>
#include <cmath>

#include "base/scalar_math.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

// Every kind other than 0 and 1 takes the reverse curve, 255 included, so callers must filter out
// kTaperNone first. At 0.5 audio gives 9/99, about 0.091, and reverse audio about 0.909.
double apply_taper(std::uint8_t kind, double value) noexcept {
  double p = finite_unit(value);
  if (kind == kTaperLinear) return p;
  if (kind == kTaperAudio) return (std::pow(10.0, 2.0 * p) - 1.0) / 99.0;
  return 1.0 - (std::pow(10.0, 2.0 * (1.0 - p)) - 1.0) / 99.0;
}

double apply_control_taper(std::uint8_t taper, double x) noexcept {
  return taper == kTaperNone ? x : apply_taper(taper, x);
}

double apply_correction(const ControlCorrection& c, double v) noexcept {
  return clamp_tolerant((v * c.scale + c.offset) * c.health, 0.0, 1.0);
}

double cutoff_law_hz(double x, std::uint8_t taper, const ControlCorrection* correction) noexcept {
  if (taper != kTaperNone) x = apply_control_taper(taper, x);
  if (correction != nullptr) x = apply_correction(*correction, x);
  // This clamp matters when neither taper nor correction has bounded x; 0.5 gives about 566 Hz.
  return 20.0 * std::pow(800.0, clamp_tolerant(x, 0.0, 1.0));
}

float engine_exp_curve(float x) noexcept {
  const float t = std::isnan(x) ? 0.0f : clamp_tolerant(x, 0.0f, 1.0f);
  return (std::exp(3.47f * t) - 1.0f) / 31.136742f;
}

bool engine_sweep_bypassed(const SweepSettings& s, double sample_rate) noexcept {
  const double top = std::fmin(0.45 * sample_rate, 20000.0);
  if (s.count != 0) return false;
  const double upper = clamp_tolerant(s.centre_hz * std::exp2(s.span_octaves), 20.0, top);
  const double lower = clamp_tolerant(s.centre_hz * std::exp2(-s.span_octaves), 20.0, top);
  const double e = std::fmax(std::fmin(upper, lower), 1.0);
  const double t = clamp_tolerant(std::log2(18000.0 / e), 0.0, 1.0);
  // The smoothstep is 0 only when t is 0, so the lower edge must reach 18 kHz. At a 32 kHz rate,
  // top is 14.4 kHz and the bypass never happens.
  if (t * t * (3.0 - 2.0 * t) != 0.0) return false;
  return s.amount_a == 0.0 && s.amount_b == 0.0;
}

LayerList durvel_layer_assignment(const LayerAssignmentSettings& s, double note) noexcept {
  const bool below = note < s.split_point;
  const bool layers_on = (s.layer_switch & 1) != 0;
  auto one = [](std::uint8_t a) { return LayerList{{a, 0}, 1}; };
  auto two = [](std::uint8_t a, std::uint8_t b) { return LayerList{{a, b}, 2}; };
  if (s.mode == 2) {
    if (s.key_mode == 1) return below ? one(1) : one(0);
    if (s.key_mode == 2) return two(0, 1);
    return one(0);
  }
  // Here the layers switch affects only notes below the split: with it on and a split at 60, note
  // 59 sounds layers 1 and 0, note 60 only layer 0.
  if ((s.mode & 1) != 0) {
    if (!below) return one(0);
    return layers_on ? two(1, 0) : one(1);
  }
  return layers_on ? two(1, 0) : one(1);
}

}  // namespace vesk::engine
