#include "helvix/fx/param_rows.h"

#include <algorithm>
#include <limits>

#include "base/invariant.h"
#include "base/wide_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace vesk::helvix {

namespace {

// One reference, as param_ref_read takes it.
[[gnu::always_inline]] inline float row_read(std::int32_t row, float constant, const BlockValues& values) noexcept {
  return row < 0 ? constant : values.read(static_cast<std::size_t>(row));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight references at a time: the modulated value where a lane's row has one that is not NaN, else the
// base value, the constant where there is no row. Both gathers are masked by the rows alone, so neither
// waits for the other (the base values are often out of the near caches by now). Only loads and
// selections: the same values.
[[gnu::target("avx2")]] void param_rows_read_wide(const std::int32_t* row, const float* constant, std::size_t n,
                                                  const BlockValues& values, float* out) noexcept {
  // Rows are below 65536 (a reference's index), so the counts compare as int32 once capped.
  constexpr std::size_t kCap = std::numeric_limits<std::int32_t>::max();
  const __m256i base_n = _mm256_set1_epi32(static_cast<std::int32_t>(std::min(values.base.size(), kCap)));
  const __m256i mod_n = _mm256_set1_epi32(static_cast<std::int32_t>(std::min(values.modulated.size(), kCap)));
  const __m256i none = _mm256_set1_epi32(-1);
  const float* base = values.base.data();
  const float* modulated = values.modulated.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i by_row = _mm256_cmpgt_epi32(r, none);
    const __m256i beyond = _mm256_andnot_si256(_mm256_cmpgt_epi32(base_n, r), by_row);
    if (_mm256_movemask_epi8(beyond) != 0) broken_invariant("a row beyond the block's base values");
    const __m256 in_mod = _mm256_castsi256_ps(_mm256_and_si256(by_row, _mm256_cmpgt_epi32(mod_n, r)));
    const __m256 m = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), modulated, r, in_mod, 4);
    const __m256 b = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, r, _mm256_castsi256_ps(by_row), 4);
    const __m256 take_mod = _mm256_and_ps(in_mod, _mm256_cmp_ps(m, m, _CMP_ORD_Q));
    const __m256 from_row = _mm256_blendv_ps(b, m, take_mod);
    const __m256 v = _mm256_blendv_ps(_mm256_loadu_ps(constant + i), from_row, _mm256_castsi256_ps(by_row));
    _mm256_storeu_ps(out + i, v);
  }
  for (; i < n; ++i) out[i] = row_read(row[i], constant[i], values);
}
#endif

}  // namespace

void param_rows_read(const std::int32_t* row, const float* constant, std::size_t n, const BlockValues& values,
                     float* out) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return param_rows_read_wide(row, constant, n, values, out);
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = row_read(row[i], constant[i], values);
}

}  // namespace vesk::helvix
