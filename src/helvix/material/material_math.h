#pragma once
// The material code's own numeric functions (table building, sample-rate reading, root notes):
// a radix-2 complex FFT, the natural logarithm, a power function and the normalised sinc, built
// from the four arithmetic operations, square roots and floor so every platform gets the same
// bits.

#include <cstddef>
#include <span>

#include "helvix/dsp/fft.h"

namespace vesk::helvix {

/// Any: sin(2 pi t) by a fourteen-term series; NaN for a phase that is not finite.
double material_sine_turns(double t) noexcept;
/// CT: the plan of an n-point transform; n must be a power of two of at least 2 (else the program
/// stops). Allocates.
FftPlan64 material_fft_plan_new(std::size_t n);
/// Any: forward (kernel e^(-2 pi i k m / n)) or inverse transform in place, unscaled either way;
/// both arrays must hold exactly n values (else the program stops).
void material_fft(const FftPlan64& plan, std::span<double> re, std::span<double> im, bool inverse) noexcept;
/// Any: natural logarithm; NaN below 0, -inf at 0.
double material_ln(double x) noexcept;
/// Any: x to the power y.
double material_pow(double x, double y) noexcept;
/// Any: sin(pi x) / (pi x), 1 near 0.
double material_sinc(double x) noexcept;
/// Any: the Kaiser window I0(beta sqrt(1 - v^2)) / I0(beta) for |v| < 1, else 0 (i0_beta is
/// material_bessel_i0(beta)).
double material_kaiser(double v, double beta, double i0_beta) noexcept;
/// Any: the modified Bessel function I0 by its power series (until a term is below 1e-17 of the sum,
/// at most 500 terms).
double material_bessel_i0(double x) noexcept;

}  // namespace vesk::helvix
