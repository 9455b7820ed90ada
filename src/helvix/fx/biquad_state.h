#pragma once
// A biquad's running state in transposed direct form II (f64), shared by the units that filter
// with the cookbook designers.

#include <cmath>

#include "helvix/dsp/biquad.h"

namespace vesk::helvix {

/// Two f64 states of a transposed direct form II biquad.
struct BiquadState {
  double s1 = 0.0;
  double s2 = 0.0;
};

/// RT: an f64 state with NaN, infinities and magnitudes below 1e-200 written as 0.
inline double flush_state(double s) noexcept {
  const double m = std::fabs(s);
  // Both tests always run (no branch between them): kept where 1e-200 <= m <= max, NaN fails both.
  return (static_cast<int>(m >= 1e-200) & static_cast<int>(m <= 1.7976931348623157e308)) != 0 ? s : 0.0;
}

/// RT: one sample through the biquad.
inline double biquad_tick(const BiquadCoefs& c, BiquadState& s, double x) noexcept {
  const double y = c.b0 * x + s.s1;
  s.s1 = flush_state(s.s2 + c.b1 * x - c.a1 * y);
  s.s2 = flush_state(c.b2 * x - c.a2 * y);
  return y;
}

}  // namespace vesk::helvix
