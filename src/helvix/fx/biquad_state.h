#pragma once
// A biquad's running state in transposed direct form II (f64), shared by the units that filter
// with the cookbook designers, and both channels' states in lanes.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/deferred_flushes.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/fx/fx_unit.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Two f64 lanes (left, right) and their f32 images: each lane does exactly the scalar operations
// (IEEE per lane, no contraction), so the bits are those of one channel at a time.
using PairLanes = double __attribute__((vector_size(16)));
using PairFloats = float __attribute__((vector_size(8)));
using PairMask = std::int64_t __attribute__((vector_size(16)));
using PairBits = std::uint64_t __attribute__((vector_size(16)));
using PairFloatMask = std::int32_t __attribute__((vector_size(8)));
using PairFloatBits = std::uint32_t __attribute__((vector_size(8)));

/// Any: both lanes as f64 (exact). One conversion: the compiler's own takes each lane alone.
[[gnu::always_inline]] inline PairLanes pair_widen(PairFloats x) noexcept {
#if defined(__SSE2__)
  return PairLanes(_mm_cvtps_pd(__m128(__builtin_shufflevector(x, x, 0, 1, -1, -1))));
#else
  return __builtin_convertvector(x, PairLanes);
#endif
}

/// Any: both lanes rounded to f32, in one conversion.
[[gnu::always_inline]] inline PairFloats pair_narrow(PairLanes x) noexcept {
#if defined(__SSE2__)
  using Four = float __attribute__((vector_size(16)));
  const Four v = Four(_mm_cvtpd_ps(__m128d(x)));
  return __builtin_shufflevector(v, v, 0, 1);
#else
  return __builtin_convertvector(x, PairFloats);
#endif
}

namespace state_detail {
// On the magnitude's bits the order of doubles is that of integers, with infinities and NaNs above
// the largest finite value; adding 2^52 carries exactly those into the sign bit, so one signed
// comparison against 1e-200's bits (plus 2^52) keeps the range.
inline constexpr std::uint64_t kCarry = std::uint64_t{1} << 52;
inline constexpr std::int64_t kKeptFrom = std::bit_cast<std::int64_t>(1e-200) + static_cast<std::int64_t>(kCarry);
static_assert(std::bit_cast<std::int64_t>(1.7976931348623157e308) + static_cast<std::int64_t>(kCarry) ==
              0x7fffffffffffffffLL);
}  // namespace state_detail

/// Any: flush_state lane by lane for a vector V of f64 lanes (M its lane masks, U its unsigned lanes):
/// kept where 1e-200 <= |s| <= the largest finite f64, else +0 (NaN and infinities too).
template <class V, class M, class U>
[[gnu::always_inline]] inline V flush_state_lanes(V s) noexcept {
  const M bits = reinterpret_cast<M>(s);
  const M shifted = reinterpret_cast<M>(reinterpret_cast<U>(bits & 0x7fffffffffffffffLL) + state_detail::kCarry);
  return reinterpret_cast<V>(bits & (shifted >= state_detail::kKeptFrom));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
/// Any: the lanes flush_state_lanes keeps of eight f64 lanes, as a lane mask (only functions built for
/// the 32-register kernels, which inline it, run it).
[[gnu::target("avx512f")]] inline __mmask8 state_kept8(__m512d s) noexcept {
  const __m512i magnitude = _mm512_and_si512(_mm512_castpd_si512(s), _mm512_set1_epi64(0x7fffffffffffffffLL));
  const __m512i shifted = _mm512_add_epi64(magnitude, _mm512_set1_epi64(static_cast<std::int64_t>(state_detail::kCarry)));
  return _mm512_cmpge_epi64_mask(shifted, _mm512_set1_epi64(state_detail::kKeptFrom));
}
#endif

/// RT: flush_sample per lane: kept where 1e-30 <= |x| <= the largest finite f32, else +0 (keep_lanes'
/// comparison on the magnitude's bits).
inline PairFloats pair_flush_sample(PairFloats x) noexcept {
  return lanes_detail::keep<PairFloats, PairFloatMask, PairFloatBits>(x);
}

/// RT: flush_state per lane: kept where 1e-200 <= |s| <= the largest finite f64, else +0.
inline PairLanes pair_flush_state(PairLanes s) noexcept { return flush_state_lanes<PairLanes, PairMask, PairBits>(s); }

/// Both channels' states of one chain of sections, held in lanes over a run.
template <std::size_t N>
struct PairSections {
  std::array<PairLanes, N> s1, s2;
  /// RT: the states of both channels (st[channel][section]).
  [[gnu::always_inline]] void load(const std::array<std::array<BiquadState, N>, 2>& st) noexcept {
    for (std::size_t k = 0; k < N; ++k) {
      s1[k] = PairLanes{st[0][k].s1, st[1][k].s1};
      s2[k] = PairLanes{st[0][k].s2, st[1][k].s2};
    }
  }
  /// RT: the states back where load took them.
  void store(std::array<std::array<BiquadState, N>, 2>& st) const noexcept {
    for (std::size_t k = 0; k < N; ++k) {
      for (std::size_t ch = 0; ch < 2; ++ch) st[ch][k] = BiquadState{s1[k][ch], s2[k][ch]};
    }
  }
  /// RT: run_sections on both channels: each output taken as f32 and flushed.
  // Always inline: its states stay in the caller's registers over a run.
  [[gnu::always_inline]] PairFloats run(const std::array<BiquadCoefs, N>& c, PairFloats x) noexcept {
    PairFloats sig = x;
    for (std::size_t k = 0; k < N; ++k) {
      const PairLanes in = pair_widen(sig);
      const PairLanes y = c[k].b0 * in + s1[k];
      s1[k] = pair_flush_state(s2[k] + c[k].b1 * in - c[k].a1 * y);
      s2[k] = pair_flush_state(c[k].b2 * in - c[k].a2 * y);
      sig = pair_flush_sample(pair_narrow(y));
    }
    return sig;
  }
  /// RT: run with no flush: made[0, 4N) gets each section's states as made (s1, s2, each of both lanes)
  /// and outs[0, 2N) its output as f32 (both lanes). Where flushes_keep finds nothing to change in
  /// them, every value is run's.
  // Each flush's test took the vector units' slots every sample; flushes_keep tests a run's values four
  // at a time after it.
  [[gnu::always_inline]] PairFloats run_kept(const std::array<BiquadCoefs, N>& c, PairFloats x, double* made,
                                             float* outs) noexcept {
    PairFloats sig = x;
    for (std::size_t k = 0; k < N; ++k) {
      const PairLanes in = pair_widen(sig);
      const PairLanes y = c[k].b0 * in + s1[k];
      s1[k] = s2[k] + c[k].b1 * in - c[k].a1 * y;
      s2[k] = c[k].b2 * in - c[k].a2 * y;
      std::memcpy(made + 4 * k, &s1[k], sizeof s1[k]);
      std::memcpy(made + 4 * k + 2, &s2[k], sizeof s2[k]);
      sig = pair_narrow(y);
      std::memcpy(outs + 2 * k, &sig, sizeof sig);
    }
    return sig;
  }
};

/// RT: whether flush_state leaves each of n states and flush_sample each of m samples as they are, bit
/// for bit (run_kept's values: then they are run's).
[[gnu::always_inline]] inline bool flushes_keep(const double* states, std::size_t n, const float* samples,
                                                std::size_t m) noexcept {
  return flush_keeps(states, n, flush_state) && flush_keeps(samples, m, flush_sample);
}

}  // namespace vesk::helvix
