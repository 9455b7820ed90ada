#pragma once
// A transposed-direct-form biquad whose coefficients glide towards new targets; once settled it
// costs only the difference equation. Serves the tape echo's emphasis and the pedal's equaliser.

#include "engine/dsp/biquad_design.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

/// Current and target coefficients, the two states, the glide factor and the settled flag.
/// Whoever changes `target` clears `settled`.
struct GlidingBiquad {
  BiquadCoefs current{1.0, 0.0, 0.0, 0.0, 0.0};
  BiquadCoefs target{1.0, 0.0, 0.0, 0.0, 0.0};
  double s1 = 0.0;
  double s2 = 0.0;
  double glide = 1.0;
  bool settled = true;
};

/// CT/RT: a settled filter at these coefficients (current = target) with this glide factor.
GlidingBiquad gliding_biquad_at(const BiquadCoefs& c, double glide) noexcept;

/// RT: one sample; moves the coefficients by the glide factor first while not settled.
float engine_gliding_biquad_step(GlidingBiquad& f, float x) noexcept;
/// RT: the step's difference equation alone, with coefficients c and states s1, s2 (for a caller that
/// holds a settled filter's coefficients and states in locals).
[[gnu::always_inline]] inline float gliding_biquad_equation(const BiquadCoefs& c, double& s1, double& s2,
                                                            float x_in) noexcept {
  const double x = x_in;
  const double y = c.b0 * x + s1;
  s1 = dsp::flush_below(c.b1 * x - c.a1 * y + s2, 1e-200);
  s2 = dsp::flush_below(c.b2 * x - c.a2 * y, 1e-200);
  return static_cast<float>(y);
}
/// RT: the glide of one step alone (for a caller that runs the difference equation itself): moves the
/// coefficients by the glide factor, settling them on the targets once within 1e-12. Only while not
/// settled.
void gliding_biquad_glide(GlidingBiquad& f) noexcept;

}  // namespace vesk::engine
