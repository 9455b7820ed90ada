#pragma once
// The four-lane exp and exp2 kernels behind exp_lanes and exp2_lanes, on registers, for a caller built
// for AVX2 and FMA that wants them inline in its own loop (a solver waiting on every exp pays for a
// call and for spilling its values around it). Each lane is bit for bit what the C library returns,
// but only where libm_lanes_wide() says so: a caller picks its inline form on that and nothing else.
// Everything here is force-inlined: a 32-byte vector never crosses a function boundary.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_LIBM_LANES_X86 1

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::detail {

extern const std::uint64_t kExp2Split[256];
extern const double kSinCos128[512];

namespace libm_x86 {

// The kernels do what the x86-64 GNU C library does for a double whose magnitude lies in
// [2^-54, 512): round x·128/ln 2 (or x·128) to an integer k, take the remainder r, evaluate a short
// polynomial in r and scale it by the table's 2^(k/128). Its exp runs with fused multiply-adds on
// processors that have them, its exp2 without, and each step below is the same operation in the same
// order. Smaller magnitudes give 1 + x, as the library does; larger ones, infinities and NaNs go to the
// library itself.
inline constexpr double kInvLn2N = 0x1.71547652b82fep+7;
inline constexpr double kNegLn2HiN = -0x1.62e42fefa0000p-8;
inline constexpr double kNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
inline constexpr double kExpShift = 0x1.8p+52;
inline constexpr double kExpC2 = 0x1.ffffffffffdbdp-2;
inline constexpr double kExpC3 = 0x1.555555555543cp-3;
inline constexpr double kExpC4 = 0x1.55555cf172b91p-5;
inline constexpr double kExpC5 = 0x1.1111167a4d017p-7;
inline constexpr double kExp2Shift = 0x1.8p+45;
inline constexpr double kExp2C1 = 0x1.62e42fefa39efp-1;
inline constexpr double kExp2C2 = 0x1.ebfbdff82c424p-3;
inline constexpr double kExp2C3 = 0x1.c6b08d70cf4b5p-5;
inline constexpr double kExp2C4 = 0x1.3b2abd24650ccp-7;
inline constexpr double kExp2C5 = 0x1.5d7e09b4e3a84p-10;
// Biased exponents bounding the polynomial's range: 2^-54 (0x3c9) up to, not including, 512.
inline constexpr std::int64_t kTopTiny = 0x3c9;
inline constexpr std::int64_t kTopSpan = 0x3f;

// All-ones lanes where x lies in the polynomial's range; `tiny` gets those below it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i classify(__m256d x, __m256i& tiny) noexcept {
  const __m256i top = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(x), 52), _mm256_set1_epi64x(0x7ff));
  const __m256i off = _mm256_sub_epi64(top, _mm256_set1_epi64x(kTopTiny));
  tiny = _mm256_cmpgt_epi64(_mm256_setzero_si256(), off);
  const __m256i high = _mm256_cmpgt_epi64(off, _mm256_set1_epi64x(kTopSpan - 1));
  return _mm256_andnot_si256(_mm256_or_si256(tiny, high), _mm256_set1_epi64x(-1));
}

// k's table entry: the tail, and the scale 2^(k/128) with k's whole part put into its exponent.
[[gnu::target("avx2"), gnu::always_inline]] inline void table(__m256i k, __m256d& tail, __m256d& scale) noexcept {
  const __m256i at = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(127)), 1);
  const auto* t = reinterpret_cast<const long long*>(kExp2Split);
  tail = _mm256_castsi256_pd(_mm256_i64gather_epi64(t, at, 8));
  const __m256i bits = _mm256_i64gather_epi64(t + 1, at, 8);
  scale = _mm256_castsi256_pd(_mm256_add_epi64(bits, _mm256_slli_epi64(k, 45)));
}

// The same entry by four loads, one per lane, each taking a tail and its scale at once: a gather's
// latency is most of the table step's, and a solver that waits on every exp waits on it.
[[gnu::target("avx2"), gnu::always_inline]] inline void table_by_loads(__m256i k, __m256d& tail,
                                                                      __m256d& scale) noexcept {
  // Each lane's entry as a byte offset (an entry is 16 bytes, past the addressing's largest scale),
  // made once in the vector rather than by a shift of each lane taken out: k's low seven bits moved to
  // the top and back down to bit 4, by two shifts where a shift and a mask would hold a constant.
  const __m256i at = _mm256_srli_epi64(_mm256_slli_epi64(k, 57), 53);
  // (The high half named first: the compiler then extracts it into a register of its own rather than
  // copying the low half away first.)
  const __m128i high = _mm256_extracti128_si256(at, 1), low = _mm256_castsi256_si128(at);
  const auto* t = reinterpret_cast<const char*>(kExp2Split);
  const __m128d p0 = _mm_loadu_pd(reinterpret_cast<const double*>(t + _mm_cvtsi128_si64(low)));
  const __m128d p1 = _mm_loadu_pd(reinterpret_cast<const double*>(t + _mm_extract_epi64(low, 1)));
  const __m128d p2 = _mm_loadu_pd(reinterpret_cast<const double*>(t + _mm_cvtsi128_si64(high)));
  const __m128d p3 = _mm_loadu_pd(reinterpret_cast<const double*>(t + _mm_extract_epi64(high, 1)));
  const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1);  // tail, scale of lanes 0, 2
  const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1);   // of lanes 1, 3
  tail = _mm256_unpacklo_pd(even, odd);
  const __m256i bits = _mm256_castpd_si256(_mm256_unpackhi_pd(even, odd));
  scale = _mm256_castsi256_pd(_mm256_add_epi64(bits, _mm256_slli_epi64(k, 45)));
}

// Lanes outside the polynomial's range: 1 + x below it, the C library above it (rare: one branch).
template <class Scalar>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d finish(__m256d y, __m256d x, __m256i fast, __m256i tiny,
                                                                  Scalar scalar) noexcept {
  y = _mm256_blendv_pd(y, _mm256_add_pd(_mm256_set1_pd(1.0), x), _mm256_castsi256_pd(tiny));
  const int slow = ~(_mm256_movemask_pd(_mm256_castsi256_pd(fast)) | _mm256_movemask_pd(_mm256_castsi256_pd(tiny)));
  if ((slow & 15) == 0) [[likely]] return y;
  alignas(32) double xs[4], ys[4];
  _mm256_store_pd(xs, x);
  _mm256_store_pd(ys, y);
  for (int l = 0; l < 4; ++l)
    if ((slow >> l) & 1) ys[l] = scalar(xs[l]);
  return _mm256_load_pd(ys);
}

/// RT: the exp kernel's first step: x·128/ln 2 rounded to an integer k, held as k + kExpShift.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d exp4_rounded(__m256d x) noexcept {
  return _mm256_fmadd_pd(x, _mm256_set1_pd(kInvLn2N), _mm256_set1_pd(kExpShift));
}

/// The exp kernel's constants, each in four lanes. A caller whose registers are all in use can keep
/// them in memory of its own, out of the compiler's sight, so that each use takes its operand from
/// there instead of broadcasting the constant into a register again.
struct ExpTerms {
  __m256d shift, neg_ln2_hi, neg_ln2_lo, c2, c3, c4, c5;
};
/// Any: the terms as the kernel takes them.
[[gnu::target("avx2"), gnu::always_inline]] inline ExpTerms exp_terms() noexcept {
  return {_mm256_set1_pd(kExpShift), _mm256_set1_pd(kNegLn2HiN), _mm256_set1_pd(kNegLn2LoN), _mm256_set1_pd(kExpC2),
          _mm256_set1_pd(kExpC3),    _mm256_set1_pd(kExpC4),     _mm256_set1_pd(kExpC5)};
}

/// RT: the rest of exp4_in_range from its first step's value (exp4_rounded(x), or the same value
/// found another way), with the kernel's terms.
template <bool kByLoads = false>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d exp4_in_range_from(__m256d x, __m256d kd,
                                                                                 const ExpTerms& c) noexcept {
  const __m256i k = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, c.shift);
  __m256d r = _mm256_fmadd_pd(kd, c.neg_ln2_hi, x);
  r = _mm256_fmadd_pd(kd, c.neg_ln2_lo, r);
  __m256d tail, scale;
  if constexpr (kByLoads) table_by_loads(k, tail, scale);
  else table(k, tail, scale);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d a = _mm256_fmadd_pd(r, c.c3, c.c2);
  const __m256d b = _mm256_fmadd_pd(r, c.c5, c.c4);
  __m256d tmp = _mm256_fmadd_pd(a, r2, _mm256_add_pd(r, tail));
  tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), b, tmp);
  return _mm256_fmadd_pd(scale, tmp, scale);
}
/// RT: the same with the terms as constants.
template <bool kByLoads = false>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d exp4_in_range_from(__m256d x, __m256d kd) noexcept {
  return exp4_in_range_from<kByLoads>(x, kd, exp_terms());
}

/// RT: the polynomial's exp of each lane, for lanes whose magnitude lies in its range, [2^-54, 512) (what
/// exp4 gives them; other lanes get values nobody should keep); kByLoads reads the table by
/// table_by_loads (the same values, a shorter wait).
template <bool kByLoads = false>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d exp4_in_range(__m256d x) noexcept {
  return exp4_in_range_from<kByLoads>(x, exp4_rounded(x));
}

/// RT: std::exp of each lane (where libm_lanes_wide()); kByLoads as above.
template <bool kByLoads = false>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d exp4(__m256d x) noexcept {
  __m256i tiny;
  const __m256i fast = classify(x, tiny);
  return finish(exp4_in_range<kByLoads>(x), x, fast, tiny, [](double v) { return std::exp(v); });
}

/// RT: std::exp2 of each lane (where libm_lanes_wide()); its table read by table_by_loads (in a loop of
/// them, as the voices' cutoffs run it, four loads keep up better than two gathers).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d exp2_4(__m256d x) noexcept {
  __m256i tiny;
  const __m256i fast = classify(x, tiny);
  const __m256d shift = _mm256_set1_pd(kExp2Shift);
  __m256d kd = _mm256_add_pd(x, shift);
  const __m256i k = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  const __m256d r = _mm256_sub_pd(x, kd);
  __m256d tail, scale;
  table_by_loads(k, tail, scale);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d lin = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kExp2C1)), tail);
  const __m256d a = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kExp2C3)), _mm256_set1_pd(kExp2C2));
  const __m256d b = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kExp2C5)), _mm256_set1_pd(kExp2C4));
  __m256d tmp = _mm256_add_pd(_mm256_mul_pd(a, r2), lin);
  tmp = _mm256_add_pd(tmp, _mm256_mul_pd(b, _mm256_mul_pd(r2, r2)));
  return finish(_mm256_add_pd(scale, _mm256_mul_pd(scale, tmp)), x, fast, tiny,
                [](double v) { return std::exp2(v); });
}

// The C library's tanh here is the classic one: for |x| in [2^-55, 22) it takes t = expm1(2|x|) and
// 1 - 2/(t + 2) at |x| >= 1, else t = expm1(-2|x|) and -t/(t + 2), the sign put back last; below that
// x(1 + x), 0 for 0 and 1 beyond (1 - 1e-300 rounds to 1). Its expm1 is the classic one built with
// fused multiply-adds where the compiler contracted them: k = trunc(x/ln 2 +- 1/2) (0 below 0.5 ln 2,
// +-1 below 1.5 ln 2), the remainder's rational form, then a finishing form by k. Each step
// below is the same operation in the same order.
inline constexpr double kM1InvLn2 = 0x1.71547652b82fep+0;
inline constexpr double kM1Ln2Hi = 0x1.62e42fee00000p-1;
inline constexpr double kM1Ln2Lo = 0x1.a39ef35793c76p-33;
inline constexpr double kM1Q1 = -0x1.11111111110f4p-5;
inline constexpr double kM1Q2 = 0x1.a01a019fe5585p-10;
inline constexpr double kM1Q3 = -0x1.4ce199eaadbb7p-14;
inline constexpr double kM1Q4 = 0x1.0cfca86e65239p-18;
inline constexpr double kM1Q5 = -0x1.afdb76e09c32dp-23;
// High words of |x|: k is 0 up to 0.5 ln 2, +-1 up to 1.5 ln 2.
inline constexpr std::int64_t kM1TopK0 = 0x3fd62e42;
inline constexpr std::int64_t kM1TopK1 = 0x3ff0a2b1;

// The C library's sin here is its fused multiply-add build, for |x| below 105414350 in four ways by
// x's high word: x itself below 2^-26; a series in x below 0.126, else the table of sin and cos at
// k/128 with short polynomials for the remainder, below 0.855469; cos(pi/2 - |x|) by the table below
// 2.426265; beyond that x less its nearest multiple of pi/2 (in four parts), then sin or cos of the
// remainder by the series or the table as that quarter asks. The kernel works out the forms its lanes
// take (only that one when all take one) and keeps each lane's own; larger arguments, infinities and
// NaNs go to the library.
inline constexpr double kSinSn3 = -0x1.5555555555515p-3;
inline constexpr double kSinSn5 = 0x1.11110e829872fp-7;
inline constexpr double kSinCs2 = 0x1.0000000000000p-1;
inline constexpr double kSinCs4 = -0x1.5555555555535p-5;
inline constexpr double kSinCs6 = 0x1.6c16bedd9e239p-10;
inline constexpr double kSinS1 = -0x1.5555555555555p-3;
inline constexpr double kSinS2 = 0x1.1111111110ecep-7;
inline constexpr double kSinS3 = -0x1.a01a019db08b8p-13;
inline constexpr double kSinS4 = 0x1.71de27b9a7ed9p-19;
inline constexpr double kSinS5 = -0x1.addffc2fcdf59p-26;
inline constexpr double kSinBig = 0x1.8p45;  // its last bit is 1/128
inline constexpr double kSinHalfPiHi = 0x1.921fb54442d18p0;
inline constexpr double kSinHalfPiLo = 0x1.1a62633145c07p-54;
inline constexpr double kSinHalfPi1 = 0x1.921fb58000000p0;
inline constexpr double kSinHalfPi2 = -0x1.dde973c000000p-27;
inline constexpr double kSinHalfPi3 = -0x1.cb3b398000000p-55;
inline constexpr double kSinHalfPi4 = -0x1.d747f23e32ed7p-83;
inline constexpr double kSinInvHalfPi = 0x1.45f306dc9c883p-1;
inline constexpr double kSinToInt = 0x1.8p52;
// High words of |x| where the forms change: 2^-26, 0.855469, 2.426265, 105414350.
inline constexpr long long kSinTopTiny = 0x3e500000;
inline constexpr long long kSinTopDirect = 0x3feb6000;
inline constexpr long long kSinTopMiddle = 0x400368fd;
inline constexpr long long kSinTopReduced = 0x419921fb;

// The tanh and sin kernels, each built from one source for four lanes with AVX2 and for eight with
// AVX-512 (where a 512-bit operation costs about what a 256-bit one does): each copy in its own target,
// so that the compiler keeps its vector operations whole rather than splitting what the default target
// lacks.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace four {
#include "base/libm_tanh_kernel.inc"
#include "base/libm_sin_kernel.inc"
}  // namespace four
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
#endif
namespace eight {
#include "base/libm_tanh_kernel.inc"
#include "base/libm_sin_kernel.inc"
}  // namespace eight
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

/// RT: std::tanh of each of four lanes (where libm_lanes_wide()).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d tanh4(__m256d x) noexcept {
  __m256d z;
  four::tanh_of(z, x);
  return z;
}

/// RT: std::sin of each of four lanes (where libm_lanes_wide()).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d sin4(__m256d x) noexcept {
  __m256d z;
  four::sin_of(z, x);
  return z;
}

}  // namespace libm_x86
}  // namespace vesk::detail

#endif
