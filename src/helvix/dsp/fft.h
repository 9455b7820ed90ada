#pragma once
// Radix-2 complex FFTs on split real/imaginary arrays, in double and single precision. Plans are
// built once (they allocate) and reused; the transforms themselves allocate nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::helvix {

/// Bit-reversal and twiddle tables for one transform size (a power of two).
template <typename Real>
struct FftPlan {
  std::size_t size = 1;                 ///< transform size n
  std::vector<std::uint32_t> reversal;  ///< entry i is i with its log2(n) low bits reversed
  std::vector<Real> cosine;             ///< cos(2 pi i / n), max(n / 2, 1) entries
  std::vector<Real> sine;               ///< sin(2 pi i / n), max(n / 2, 1) entries
};
using FftPlan64 = FftPlan<double>;
using FftPlan32 = FftPlan<float>;

/// CT: plan for the size rounded up to a power of two (0 and 1 give 1). Allocates.
FftPlan64 fft_plan_new(std::size_t size);
/// CT: a plan of size n (a power of two, at least 2) whose twiddles come from a sine of turns:
/// cosine[k] = sine(k / n + 0.25), sine[k] = sine(k / n). Allocates.
FftPlan64 fft_plan_from_sine(std::size_t n, double (*sine_of_turns)(double) noexcept);
/// CT: single-precision plan; its tables are computed in double and rounded. Allocates.
FftPlan32 fft32_plan_new(std::size_t size);

/// RT: forward transform in place (kernel e^(-2 pi j k m / n), unscaled); does nothing when
/// either array is shorter than the plan.
void fft_forward(const FftPlan64& plan, std::span<double> re, std::span<double> im) noexcept;
/// RT: inverse transform in place, scaled by 1/n (the forward one on swapped parts).
void fft_inverse(const FftPlan64& plan, std::span<double> re, std::span<double> im) noexcept;
/// RT: forward transform of f32 arrays.
void fft32_forward(const FftPlan32& plan, std::span<float> re, std::span<float> im) noexcept;
/// RT: inverse transform of f32 arrays, scaled by 1/n.
void fft32_inverse(const FftPlan32& plan, std::span<float> re, std::span<float> im) noexcept;

}  // namespace vesk::helvix
