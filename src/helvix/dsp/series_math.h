#pragma once
// Transcendental helpers built from the four arithmetic operations only, so that every platform
// computes the same bits. Series lengths are fixed: 21 terms for the exponential, 15 odd powers
// for the logarithm, 11 terms for the sine.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vesk::helvix {

/// pi in double.
inline constexpr double kPi = 3.141592653589793;

/// Any: |x| by clearing the sign bit (no maths-library call).
inline double abs_f64(double x) noexcept {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0x7fffffffffffffffULL);
}
/// Any: 2^x in double; NaN gives 0, x is limited to -1022..1023 first.
double helvix_exp2_clamped(double x) noexcept;
/// Any: helvix_exp2_clamped of each of n values into out (which may be x), several series side by
/// side so that their divisions overlap; the same bits as one at a time.
void helvix_exp2_clamped_many(const double* x, double* out, std::size_t n) noexcept;
/// Any: log2(x) in double; x <= 0 or NaN gives -1074, +inf gives 1024.
double helvix_log2_checked(double x) noexcept;
/// Any: helvix_log2_checked of each of n values into out (which may be x), their series side by
/// side; the same bits as one at a time.
void helvix_log2_checked_many(const double* x, double* out, std::size_t n) noexcept;
/// Any: log10(x) as helvix_log2_checked(x) times log10(2).
double helvix_log10_checked(double x) noexcept;

/// Any: for a positive finite x = m 2^e with m in [sqrt(2)/2, sqrt(2)): e, and ln(m) as 2 atanh(s) with
/// s = (m - 1) / (m + 1) by fifteen odd powers (the logarithms' common series).
double log_series(double x, std::int64_t& exponent) noexcept;

/// Any: 2^x for an f32, computed in double.
float helvix_exp2(float x) noexcept;
/// Any: log2(x) for an f32, computed in double (x <= 0 gives -1074).
float helvix_log2(float x) noexcept;
/// Any: hyperbolic tangent of an f32; NaN gives 0.
float helvix_tanh(float x) noexcept;
/// Any: helvix_tanh of each of n values into out (which may be x), as helvix_exp2_clamped_many does.
void helvix_tanh_many(const float* x, float* out, std::size_t n) noexcept;

/// Any: sin(2 pi x) for a phase in turns; 0 for NaN or |x| >= 4e15.
double sin_turns_f64(double x) noexcept;
/// Any: sin_turns_f64 of each of n values into out (which may be x), several series side by side so
/// that their divisions overlap (on processors with fused multiply-add sixteen of them, or 32 with 32
/// vector registers, dividing by fused-corrected reciprocals, which round as the division does); the
/// same bits as one at a time.
void sin_turns_f64_many(const double* x, double* out, std::size_t n) noexcept;
/// Any: sin(2 pi x) as f32; 0 for a non-finite phase.
float sin_turns(float x) noexcept;
/// Any: sin_turns of each of n values into out (which may be x), several series side by side so
/// that their divisions overlap; the same bits as one at a time.
void sin_turns_many(const float* x, float* out, std::size_t n) noexcept;
/// Any: cos(2 pi x) as f32; 1 for a non-finite phase.
float cos_turns(float x) noexcept;
/// Any: cos_turns of each of n values into out (which may be x), their series side by side; the same
/// bits as one at a time.
void cos_turns_many(const float* x, float* out, std::size_t n) noexcept;
/// Any: (sin, cos) of a phase in turns; a NaN, infinite or huge phase gives (0, 1).
std::pair<double, double> sin_cos_turns(double x) noexcept;
/// Any: (sin(q pi/2), cos(q pi/2)) for q in [0, 0.5]; q = 0 gives exactly (0, 1).
std::pair<double, double> quarter_sin_cos(double q) noexcept;

}  // namespace vesk::helvix
