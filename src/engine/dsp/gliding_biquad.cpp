/*
 * Moves a biquad's coefficients a fixed fraction towards their targets before each sample, until
 * they land and only the difference equation remains.
 */
#include "engine/dsp/gliding_biquad.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

GlidingBiquad gliding_biquad_at(const BiquadCoefs& c, double glide) noexcept {
  GlidingBiquad f;
  f.current = c;
  f.target = c;
  f.glide = glide;
  f.settled = true;
  return f;
}

void gliding_biquad_glide(GlidingBiquad& f) noexcept {
  BiquadCoefs& c = f.current;
  const BiquadCoefs& t = f.target;
  double d = std::fabs(t.b0 - c.b0);
  d = std::fmax(d, std::fabs(t.b1 - c.b1));
  d = std::fmax(d, std::fabs(t.b2 - c.b2));
  d = std::fmax(d, std::fabs(t.a1 - c.a1));
  d = std::fmax(d, std::fabs(t.a2 - c.a2));
  c.b0 += f.glide * (t.b0 - c.b0);
  c.b1 += f.glide * (t.b1 - c.b1);
  c.b2 += f.glide * (t.b2 - c.b2);
  c.a1 += f.glide * (t.a1 - c.a1);
  c.a2 += f.glide * (t.a2 - c.a2);
  // Fractional steps need not land exactly, so the targets are copied: with glide 0.5 a gap of 1
  // is under 1e-12 after 40 calls, and call 41 settles.
  if (d < 1e-12) {
    c = t;
    f.settled = true;
  }
}

float engine_gliding_biquad_step(GlidingBiquad& f, float x_in) noexcept {
  if (!f.settled) gliding_biquad_glide(f);
  return gliding_biquad_equation(f.current, f.s1, f.s2, x_in);
}

}  // namespace vesk::engine
