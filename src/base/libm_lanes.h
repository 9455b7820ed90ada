#pragma once
// The exponentials (and tanh and sin) a render loop needs many of per block, four at a time (tanh and
// sin eight with AVX-512), each bit for bit what the C library returns for it: the voices' cutoffs and
// the diode solvers call exp and exp2 tens of thousands of times a block, the send effects' saturations
// tanh, the tape's wow and flutter sin, and the recorded renders pin the C library's results.

#include <cstddef>

namespace vesk {

/// RT: out[i] = std::exp(in[i]) for i < n; in and out may be the same array.
void exp_lanes(const double* in, double* out, std::size_t n) noexcept;
/// RT: out[i] = std::exp2(in[i]) for i < n; in and out may be the same array.
void exp2_lanes(const double* in, double* out, std::size_t n) noexcept;
/// RT: out[i] = std::tanh(in[i]) for i < n; in and out may be the same array.
void tanh_lanes(const double* in, double* out, std::size_t n) noexcept;
/// RT: out[i] = std::sin(in[i]) for i < n; in and out may be the same array.
void sin_lanes(const double* in, double* out, std::size_t n) noexcept;
/// Any: whether the lane forms run four values at a time. They do where the wide kernels are in use and
/// the C library here gives exactly the lane kernel's results (checked once, when the library loads);
/// elsewhere they call the C library once per value. The results are the same either way.
bool libm_lanes_wide() noexcept;

}  // namespace vesk
