#pragma once
// The clipping-stage solver's test of whether |v| lies in a stage's fast exp range, on v's bits: one
// integer comparison where the two floating-point comparisons and their and took three. Here so the
// solver and its tests run the same code; nothing else needs it.

#include "base/libm_lanes_x86.h"

#ifdef VESK_LIBM_LANES_X86
#include <limits>

namespace vesk::engine::analog_stage_detail {

// For magnitudes the bits' order is the values' (NaNs above infinity), so a size lies in [low, high]
// just where its bits less low's, taken unsigned, are at most high's less low's; both sides biased by
// 2^63 make the unsigned comparison a signed one. The bits are taken doubled, which shifts the sign
// out and keeps the order: |y|'s then need no mask (a constant every test would load). An empty
// range (not low <= high: a stage not built has one) takes an odd low, which no doubled size less it
// meets, and the least span. Bounds are magnitudes: neither is negative.

/// Any: the bits of |y| doubled (y's doubled: the sign shifts out).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i twice(__m256d y) noexcept {
  const __m256i b = _mm256_castpd_si256(y);
  return _mm256_add_epi64(b, b);
}

/// RT: the biased low bound and span of [low, high] in each lane, for outside.
[[gnu::target("avx2"), gnu::always_inline]] inline void range_bits(__m256d low, __m256d high, __m256i& biased_low,
                                                                   __m256i& biased_span) noexcept {
  const __m256i sign = _mm256_set1_epi64x(std::numeric_limits<long long>::min());
  const __m256i empty = _mm256_castpd_si256(_mm256_cmp_pd(low, high, _CMP_NLE_UQ));  // not low <= high
  const __m256i l = twice(low), h = twice(high);
  biased_low = _mm256_blendv_epi8(_mm256_xor_si256(l, sign), _mm256_set1_epi64x(1), empty);
  biased_span = _mm256_blendv_epi8(_mm256_xor_si256(_mm256_sub_epi64(h, l), sign), sign, empty);
}

/// RT: all-ones lanes where |y| lies outside a range (NaN does), from its biased low and span.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d outside(__m256d y, __m256i biased_low,
                                                                   __m256i biased_span) noexcept {
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_sub_epi64(twice(y), biased_low), biased_span));
}

}  // namespace vesk::engine::analog_stage_detail
#endif
