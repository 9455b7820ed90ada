#include "base/libm_lanes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/wide_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VESK_LIBM_LANES_X86 1
#endif

namespace vesk {
namespace detail {
extern const std::uint64_t kExp2Split[256];
}  // namespace detail

namespace {

// The lane kernels do what the x86-64 GNU C library does for a double whose magnitude lies in
// [2^-54, 512): round x·128/ln 2 (or x·128) to an integer k, take the remainder r, evaluate a short
// polynomial in r and scale it by the table's 2^(k/128). Its exp runs with fused multiply-adds on
// processors that have them, its exp2 without, and each step below is the same operation in the same
// order. Smaller magnitudes give 1 + x, as the library does; larger ones, infinities and NaNs go to the
// library itself.
constexpr double kInvLn2N = 0x1.71547652b82fep+7;
constexpr double kNegLn2HiN = -0x1.62e42fefa0000p-8;
constexpr double kNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
constexpr double kExpShift = 0x1.8p+52;
constexpr double kExpC2 = 0x1.ffffffffffdbdp-2;
constexpr double kExpC3 = 0x1.555555555543cp-3;
constexpr double kExpC4 = 0x1.55555cf172b91p-5;
constexpr double kExpC5 = 0x1.1111167a4d017p-7;
constexpr double kExp2Shift = 0x1.8p+45;
constexpr double kExp2C1 = 0x1.62e42fefa39efp-1;
constexpr double kExp2C2 = 0x1.ebfbdff82c424p-3;
constexpr double kExp2C3 = 0x1.c6b08d70cf4b5p-5;
constexpr double kExp2C4 = 0x1.3b2abd24650ccp-7;
constexpr double kExp2C5 = 0x1.5d7e09b4e3a84p-10;
// Biased exponents bounding the polynomial's range: 2^-54 (0x3c9) up to, not including, 512.
constexpr std::int64_t kTopTiny = 0x3c9;
constexpr std::int64_t kTopSpan = 0x3f;

#ifdef VESK_LIBM_LANES_X86

struct Lanes {
  __m256d x, r, tail, scale;
  __m256i fast, tiny;  // all-ones lanes: polynomial range; below it
};

[[gnu::target("avx2")]] inline __m256i classify(__m256d x, __m256i& tiny) noexcept {
  const __m256i top = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(x), 52), _mm256_set1_epi64x(0x7ff));
  const __m256i off = _mm256_sub_epi64(top, _mm256_set1_epi64x(kTopTiny));
  tiny = _mm256_cmpgt_epi64(_mm256_setzero_si256(), off);
  const __m256i high = _mm256_cmpgt_epi64(off, _mm256_set1_epi64x(kTopSpan - 1));
  return _mm256_andnot_si256(_mm256_or_si256(tiny, high), _mm256_set1_epi64x(-1));
}

// k's table entry: the tail, and the scale 2^(k/128) with k's whole part put into its exponent.
[[gnu::target("avx2")]] inline void table(__m256i k, __m256d& tail, __m256d& scale) noexcept {
  const __m256i at = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(127)), 1);
  const auto* t = reinterpret_cast<const long long*>(detail::kExp2Split);
  tail = _mm256_castsi256_pd(_mm256_i64gather_epi64(t, at, 8));
  const __m256i bits = _mm256_i64gather_epi64(t + 1, at, 8);
  scale = _mm256_castsi256_pd(_mm256_add_epi64(bits, _mm256_slli_epi64(k, 45)));
}

// Lanes outside the polynomial's range: 1 + x below it, the C library above it.
template <class Scalar>
[[gnu::target("avx2")]] inline void finish(__m256d y, __m256d x, __m256i fast, __m256i tiny, double* out,
                                           Scalar scalar) noexcept {
  y = _mm256_blendv_pd(y, _mm256_add_pd(_mm256_set1_pd(1.0), x), _mm256_castsi256_pd(tiny));
  _mm256_storeu_pd(out, y);
  const int slow = ~(_mm256_movemask_pd(_mm256_castsi256_pd(fast)) | _mm256_movemask_pd(_mm256_castsi256_pd(tiny)));
  if ((slow & 15) == 0) return;
  alignas(32) double xs[4];
  _mm256_store_pd(xs, x);
  for (int l = 0; l < 4; ++l)
    if ((slow >> l) & 1) out[l] = scalar(xs[l]);
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline void exp4(const double* in, double* out) noexcept {
  const __m256d x = _mm256_loadu_pd(in);
  __m256i tiny;
  const __m256i fast = classify(x, tiny);
  const __m256d shift = _mm256_set1_pd(kExpShift);
  __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(kInvLn2N), shift);
  const __m256i k = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(kNegLn2HiN), x);
  r = _mm256_fmadd_pd(kd, _mm256_set1_pd(kNegLn2LoN), r);
  __m256d tail, scale;
  table(k, tail, scale);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d a = _mm256_fmadd_pd(r, _mm256_set1_pd(kExpC3), _mm256_set1_pd(kExpC2));
  const __m256d b = _mm256_fmadd_pd(r, _mm256_set1_pd(kExpC5), _mm256_set1_pd(kExpC4));
  __m256d tmp = _mm256_fmadd_pd(a, r2, _mm256_add_pd(r, tail));
  tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), b, tmp);
  finish(_mm256_fmadd_pd(scale, tmp, scale), x, fast, tiny, out, [](double v) { return std::exp(v); });
}

[[gnu::target("avx2"), gnu::always_inline]] inline void exp2_4(const double* in, double* out) noexcept {
  const __m256d x = _mm256_loadu_pd(in);
  __m256i tiny;
  const __m256i fast = classify(x, tiny);
  const __m256d shift = _mm256_set1_pd(kExp2Shift);
  __m256d kd = _mm256_add_pd(x, shift);
  const __m256i k = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  const __m256d r = _mm256_sub_pd(x, kd);
  __m256d tail, scale;
  table(k, tail, scale);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d lin = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kExp2C1)), tail);
  const __m256d a = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kExp2C3)), _mm256_set1_pd(kExp2C2));
  const __m256d b = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kExp2C5)), _mm256_set1_pd(kExp2C4));
  __m256d tmp = _mm256_add_pd(_mm256_mul_pd(a, r2), lin);
  tmp = _mm256_add_pd(tmp, _mm256_mul_pd(b, _mm256_mul_pd(r2, r2)));
  finish(_mm256_add_pd(scale, _mm256_mul_pd(scale, tmp)), x, fast, tiny, out,
         [](double v) { return std::exp2(v); });
}

// Whole fours, then the last few padded with zeros (which take the 1 + x path).
#define VESK_LIBM_LANES_LOOP(four)                              \
  std::size_t i = 0;                                           \
  for (; i + 4 <= n; i += 4) four(in + i, out + i);            \
  if (i == n) return;                                          \
  double pad[4] = {0.0, 0.0, 0.0, 0.0};                        \
  std::memcpy(pad, in + i, (n - i) * sizeof(double));          \
  four(pad, pad);                                              \
  std::memcpy(out + i, pad, (n - i) * sizeof(double))

// The loops carry the kernels' targets so the kernels inline into them.
[[gnu::target("avx2,fma")]] void exp_wide(const double* in, double* out, std::size_t n) noexcept {
  VESK_LIBM_LANES_LOOP(exp4);
}
[[gnu::target("avx2")]] void exp2_wide(const double* in, double* out, std::size_t n) noexcept {
  VESK_LIBM_LANES_LOOP(exp2_4);
}
#undef VESK_LIBM_LANES_LOOP

#endif  // VESK_LIBM_LANES_X86

template <class Scalar>
void run_scalar(Scalar scalar, const double* in, double* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = scalar(in[i]);
}

double c_exp(double x) noexcept { return std::exp(x); }
double c_exp2(double x) noexcept { return std::exp2(x); }

// Compares the kernels with the C library over a spread of arguments (a few thousand calls, once at
// load): another C library, or another build of this one, selects the per-value calls for good.
bool kernels_match_library() noexcept {
#ifdef VESK_LIBM_LANES_X86
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  double in[4], got[4];
  for (int i = 0; i < 1024; ++i) {
    for (double& v : in) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      const double unit = static_cast<double>(seed >> 11) * 0x1p-53;  // [0, 1)
      const double span = (i % 4 == 0) ? 1400.0 : (i % 4 == 1) ? 120.0 : (i % 4 == 2) ? 8.0 : 1e-3;
      v = (unit - 0.5) * span;
    }
    exp_wide(in, got, 4);
    for (int l = 0; l < 4; ++l)
      if (std::bit_cast<std::uint64_t>(got[l]) != std::bit_cast<std::uint64_t>(c_exp(in[l]))) return false;
    exp2_wide(in, got, 4);
    for (int l = 0; l < 4; ++l)
      if (std::bit_cast<std::uint64_t>(got[l]) != std::bit_cast<std::uint64_t>(c_exp2(in[l]))) return false;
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

}  // namespace vesk
