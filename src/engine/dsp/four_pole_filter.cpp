/*
 * Redesigns one biquad for each sample and shares its coefficients with a second stage, which
 * keeps its own history.
 */
#include "engine/dsp/four_pole_filter.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

double resonance_law_q(double r) noexcept {
  // Tested before the clamp, which lets NaN through; infinities get the lowest Q too.
  if (!std::isfinite(r)) return 0.70710678;
  // r = 0.5 gives 0.7071 × 2.378, about 1.68.
  return 0.70710678 * std::pow(5.65685425898476, dsp::clamp_tolerant(r, 0.0, 1.0));
}

double engine_resonance_law(FourPoleFilter& f, double x, double cutoff_hz, double resonance,
                            double sample_rate) noexcept {
  const double q = resonance_law_q(resonance);
  engine_biquad_design(f.stage[0].c, f.mode, cutoff_hz, q, sample_rate);
  f.stage[1].c = f.stage[0].c;
  return biquad_stage_step(f.stage[1], biquad_stage_step(f.stage[0], x));
}

}  // namespace vesk::engine
