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
