/*
 * Applies exp, exp2, tanh and sin to arrays, by vector kernels where a trial at load found the
 * library's exact bits, else by one library call per value. The trial's result is a constant set
 * during static initialization; until then it reads as false, so an earlier call takes the
 * per-value path. The public functions ask libm_lanes_wide() on every call, and tanh and sin then
 * choose between four and eight lanes. The vector loops finish a count that is not a multiple of
 * their width without touching memory past either array.
 */
#include "base/libm_lanes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/libm_lanes_x86.h"
#include "base/wide_kernels.h"

namespace vesk {
namespace {

#ifdef VESK_LIBM_LANES_X86

// Whole fours, then the last few padded with zeros (which take the 1 + x path).
#define VESK_LIBM_LANES_LOOP(four)                                                 \
  std::size_t i = 0;                                                              \
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, four(_mm256_loadu_pd(in + i))); \
  if (i == n) return;                                                             \
  double pad[4] = {0.0, 0.0, 0.0, 0.0};                                           \
  std::memcpy(pad, in + i, (n - i) * sizeof(double));                             \
  _mm256_storeu_pd(pad, four(_mm256_loadu_pd(pad)));                              \
  std::memcpy(out + i, pad, (n - i) * sizeof(double))

// The loops carry the kernels' targets so the kernels inline into them.
[[gnu::target("avx2,fma")]] void exp_wide(const double* in, double* out, std::size_t n) noexcept {
  // With n = 6, one whole four is done, then in[4] and in[5] pass through the padded array and
  // only two results are copied back. Each group is loaded before it is stored, which is what lets
  // in and out be the same array.
  VESK_LIBM_LANES_LOOP(detail::libm_x86::exp4);
}
[[gnu::target("avx2")]] void exp2_wide(const double* in, double* out, std::size_t n) noexcept {
  VESK_LIBM_LANES_LOOP(detail::libm_x86::exp2_4);
}
[[gnu::target("avx2,fma")]] void tanh_wide(const double* in, double* out, std::size_t n) noexcept {
  VESK_LIBM_LANES_LOOP(detail::libm_x86::tanh4);
}
[[gnu::target("avx2,fma")]] void sin_wide(const double* in, double* out, std::size_t n) noexcept {
  VESK_LIBM_LANES_LOOP(detail::libm_x86::sin4);
}
#undef VESK_LIBM_LANES_LOOP
// With AVX-512: eight lanes at a time, the last few loaded under a mask with zeros in the other
// lanes (as the four-lane loop pads them) and stored under it.
#define VESK_LIBM_LANES_LOOP8(eight_of)                             \
  std::size_t i = 0;                                                \
  __m512d z;                                                        \
  for (; i + 8 <= n; i += 8) {                                      \
    eight_of(z, _mm512_loadu_pd(in + i));                           \
    _mm512_storeu_pd(out + i, z);                                   \
  }                                                                 \
  if (i == n) return;                                               \
  const __mmask8 part = static_cast<__mmask8>((1u << (n - i)) - 1); \
  eight_of(z, _mm512_maskz_loadu_pd(part, in + i));                 \
  _mm512_mask_storeu_pd(out + i, part, z)

[[gnu::target("avx2,fma,avx512f,avx512vl")]] void tanh_wide32(const double* in, double* out, std::size_t n) noexcept {
  // With n = 11, one whole eight is done, then three values remain and the mask is (1 << 3) - 1 =
  // 7. Lanes outside the mask are neither read nor written, so the tail needs no copy.
  VESK_LIBM_LANES_LOOP8(detail::libm_x86::eight::tanh_of);
}
[[gnu::target("avx2,fma,avx512f,avx512vl")]] void sin_wide32(const double* in, double* out, std::size_t n) noexcept {
  VESK_LIBM_LANES_LOOP8(detail::libm_x86::eight::sin_of);
}
#undef VESK_LIBM_LANES_LOOP8

#endif  // VESK_LIBM_LANES_X86

template <class Scalar>
void run_scalar(Scalar scalar, const double* in, double* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = scalar(in[i]);
}

// The library names are overloaded, so these wrappers give each a single double form. They are
// noexcept because same_bits takes a pointer to a noexcept function.
double c_exp(double x) noexcept { return std::exp(x); }
double c_exp2(double x) noexcept { return std::exp2(x); }
double c_tanh(double x) noexcept { return std::tanh(x); }
double c_sin(double x) noexcept { return std::sin(x); }

// Compares bits because == would let -0.0 pass for 0.0 and would never match a NaN with itself.
bool same_bits(const double* got, const double* in, double (*library)(double) noexcept) noexcept {
  for (int l = 0; l < 4; ++l)
    if (std::bit_cast<std::uint64_t>(got[l]) != std::bit_cast<std::uint64_t>(library(in[l]))) return false;
  return true;
}

// Compares the kernels with the C library over a spread of arguments (a few thousand calls, once at
// load): another C library, or another build of this one, selects the per-value calls for good.
bool kernels_match_library() noexcept {
#ifdef VESK_LIBM_LANES_X86
  // This runs during static initialization, so the processor data is set up explicitly before it
  // is queried.
  __builtin_cpu_init();
  // Must come before the first kernel call: on a processor without these instructions the kernels
  // would fault.
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
  // A fixed seed tries the same arguments on every run. It must not be zero, since the shifts and
  // xors below would then yield zero forever.
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  double in[4], got[4];
  for (int i = 0; i < 1024; ++i) {
    for (double& v : in) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      // Dropping 11 bits leaves 53, which a double holds exactly, so unit cannot round up to 1.
      const double unit = static_cast<double>(seed >> 11) * 0x1p-53;  // [0, 1)
      // The four spans give arguments within ±700, ±60, ±4 and ±0.0005. The first goes past 512,
      // so exp and exp2 also try lanes handed to the library, while their results stay finite.
      const double span = (i % 4 == 0) ? 1400.0 : (i % 4 == 1) ? 120.0 : (i % 4 == 2) ? 8.0 : 1e-3;
      v = (unit - 0.5) * span;
    }
    exp_wide(in, got, 4);
    if (!same_bits(got, in, c_exp)) return false;
    exp2_wide(in, got, 4);
    if (!same_bits(got, in, c_exp2)) return false;
    sin_wide(in, got, 4);
    if (!same_bits(got, in, c_sin)) return false;
    // tanh's own ranges: its expm1 forms by k lie within |x| < 22.
    for (double& v : in) v *= (i % 4 == 0) ? 1.0 / 28.0 : (i % 4 == 1) ? 1.0 / 40.0 : 1.0;
    // The widest span is now ±25, just past the 22 where tanh becomes 1, and the second is ±1.5,
    // around the change of form at 1. The scaling overwrites in, so tanh has to come after the
    // other three.
    tanh_wide(in, got, 4);
    if (!same_bits(got, in, c_tanh)) return false;
  }
  return true;
#else
  return false;
#endif
}

const bool g_kernels_match = kernels_match_library();

}  // namespace

bool libm_lanes_wide() noexcept { return g_kernels_match && wide_kernels_in_use(); }

void exp_lanes(const double* in, double* out, std::size_t n) noexcept {
#ifdef VESK_LIBM_LANES_X86
  if (libm_lanes_wide()) return exp_wide(in, out, n);
#endif
  run_scalar(c_exp, in, out, n);
}

void exp2_lanes(const double* in, double* out, std::size_t n) noexcept {
#ifdef VESK_LIBM_LANES_X86
  if (libm_lanes_wide()) return exp2_wide(in, out, n);
#endif
  run_scalar(c_exp2, in, out, n);
}

void tanh_lanes(const double* in, double* out, std::size_t n) noexcept {
#ifdef VESK_LIBM_LANES_X86
  // Eight lanes are considered only once the four-lane condition holds.
  if (libm_lanes_wide()) return wide_registers_in_use() ? tanh_wide32(in, out, n) : tanh_wide(in, out, n);
#endif
  run_scalar(c_tanh, in, out, n);
}

void sin_lanes(const double* in, double* out, std::size_t n) noexcept {
#ifdef VESK_LIBM_LANES_X86
  if (libm_lanes_wide()) return wide_registers_in_use() ? sin_wide32(in, out, n) : sin_wide(in, out, n);
#endif
  run_scalar(c_sin, in, out, n);
}

}  // namespace vesk
