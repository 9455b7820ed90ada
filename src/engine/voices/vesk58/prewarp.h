#pragma once
// The bilinear prewarp tan(pi f / rate) of the voice's state-variable filters, from plain arithmetic
// (Taylor series of sine and cosine over an eighth of a turn), so it costs little per sample and gives
// the same bits on every machine.

namespace vesk::engine::vesk58 {

/// Any: tan(x) for x in [0, pi/2); relative error below 1e-15.
double tan_quarter(double x) noexcept;
/// Any: tan(pi f / rate) for 0 <= f < rate / 2.
inline double prewarp(double f, double rate) noexcept { return tan_quarter(3.141592653589793 * f / rate); }

}  // namespace vesk::engine::vesk58
