#pragma once
// Four-pole filter: two identical cascaded biquads, redesigned every sample from the cutoff and a
// resonance law that maps 0..1 to Q 1/√2..4.

#include <cstdint>

#include "engine/dsp/biquad_design.h"

namespace vesk::engine {

/// One biquad stage with its history (previous two inputs and outputs).
struct BiquadStage {
  BiquadCoefs c{0.0, 0.0, 0.0, 0.0, 0.0};
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

/// RT: one sample through a stage: y = b0 x + b1 x1 + b2 x2 − a1 y1 − a2 y2, then the history moves on.
inline double biquad_stage_step(BiquadStage& s, double x) noexcept {
  const double y = s.c.b0 * x + s.c.b1 * s.x1 + s.c.b2 * s.x2 - s.c.a1 * s.y1 - s.c.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

/// Two stages and the mode (modulo 3: 0 low-pass, 1 band-pass, 2 high-pass); all zero when new.
struct FourPoleFilter {
  BiquadStage stage[2];
  std::uint64_t mode = 0;
};

/// Any: the resonance law: Q = 0.70710678 × 5.65685425898476^clamp(r, 0, 1); non-finite r gives
/// 0.70710678.
double resonance_law_q(double r) noexcept;

/// RT: one sample through both stages with fresh coefficients for this cutoff and resonance.
double engine_resonance_law(FourPoleFilter& filter, double x, double cutoff_hz, double resonance,
                            double sample_rate) noexcept;

}  // namespace vesk::engine
