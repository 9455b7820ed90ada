#include "helvix/dsp/series_math.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "base/wide_kernels.h"

namespace vesk::helvix {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kSqrt2 = 1.4142135623730951;

// Divisors -(2k)(2k+1) of the sine series and -(2k-1)(2k) of the cosine series, k = 1..10.
constexpr double kSinDivisors[10] = {-6, -20, -42, -72, -110, -156, -210, -272, -342, -420};
// Their reciprocals as the division rounds them, made once (the fused sine batch's loop would
// otherwise divide for each vector at every term).
constexpr double kSinInverses[10] = {1.0 / -6, 1.0 / -20, 1.0 / -42, 1.0 / -72, 1.0 / -110,
                                     1.0 / -156, 1.0 / -210, 1.0 / -272, 1.0 / -342, 1.0 / -420};
constexpr double kCosDivisors[10] = {-2, -12, -30, -56, -90, -132, -182, -240, -306, -380};

// floor() without the maths library: exact for |x| < 2^52, where doubles still have a fraction;
// larger magnitudes, infinities and NaN are returned unchanged.
double floor_f64(double x) noexcept {
  if (!(x > -4503599627370496.0 && x < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  return t > x ? t - 1.0 : t;
}

// The series' start for one argument: NaN gives 0 (through `finite`), x is limited to -1022..1023,
// then 2^x = 2^n e^f with f = (x - n) ln 2 in [0, ln 2).
struct Exp2Start {
  double f = 0.0;
  std::int64_t n = 0;
  bool finite = true;
};

Exp2Start exp2_start(double x) noexcept {
  if (x != x) return {0.0, 0, false};
  if (x < -1022.0) x = -1022.0;
  if (x > 1023.0) x = 1023.0;
  const auto n = static_cast<std::int64_t>(floor_f64(x));
  return {(x - static_cast<double>(n)) * kLn2, n, true};
}

double exp2_finish(const Exp2Start& s, double sum) noexcept {
  if (!s.finite) return 0.0;
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(s.n + 1023) << 52);
  return sum * scale;
}

}  // namespace

double helvix_exp2_clamped(double x) noexcept {
  const Exp2Start s = exp2_start(x);
  const double f = s.f;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = term * f / k;
    sum += term;
  }
  return exp2_finish(s, sum);
}

namespace {

// Series run eight lanes at a time, as two vectors of four side by side; the vectors live only
// inside the series bodies.
constexpr std::size_t kSeriesLanes = 8;
using V4 = double __attribute__((vector_size(32)));
// Eight lanes in one vector: the 32-register kernels' form (a 512-bit vector; the same operations in
// each lane, half the instructions).
using V8 = double __attribute__((vector_size(64)));
using M4 = std::int64_t __attribute__((vector_size(32)));
using M8 = std::int64_t __attribute__((vector_size(64)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// A vector's lane count, its masks' type and its lanes as int32s.
template <class V>
struct LanesOf;
template <>
struct LanesOf<V4> {
  static constexpr std::size_t kCount = 4;
  using Mask = M4;
  using Ints = I4;
};
template <>
struct LanesOf<V8> {
  static constexpr std::size_t kCount = 8;
  using Mask = M8;
  using Ints = I8;
};

[[gnu::always_inline]] inline void load_lanes(const double* in, V4& low, V4& high) noexcept {
  std::memcpy(&low, in, sizeof low);
  std::memcpy(&high, in + 4, sizeof high);
}

[[gnu::always_inline]] inline void store_lanes(double* out, const V4& low, const V4& high) noexcept {
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + 4, &high, sizeof high);
}

// a / k for a small whole k whose odd part is at most 19 and a >= +0 (never -0, NaN or infinite).
// With Fused (only in kernels built for processors with fused multiply-add), without the divider:
// q = a (1/k), its remainder a - k q exactly by one fused step, then q corrected by one more. The
// exact quotient lies at least 1/38 of a unit in the last place from every halfway point between
// doubles (k's odd part is at most 19) while the corrected value is within 2^-52 units of it, so
// both round to the same double: the division's bits.
// inv_k is 1 / k as the division rounds it (a constant, so no division runs per call).
template <bool Fused, class V>
[[gnu::always_inline]] inline void divide_small(V& a, double k, double inv_k) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (Fused) {
    const V y = V{} + inv_k, kv = V{} + k;
    const V q = a * y;
#if defined(__clang__)
    // clang checks an asm operand's width against the function it is written in, this one built for
    // no wide target: the same two fused steps as builtins (each rounded once, the same bits).
    a = __builtin_elementwise_fma(-kv, q, a);  // a - k q, exact
    a = __builtin_elementwise_fma(a, y, q);    // q + (a - k q) (1/k), rounded once
#else
    // The constants as the memory operands (a product's order does not change a fused step's bits).
    asm("vfnmadd231pd %1, %2, %0" : "+v"(a) : "vm"(kv), "v"(q));  // a - k q, exact
    V out = q;
    asm("vfmadd231pd %1, %2, %0" : "+v"(out) : "vm"(y), "v"(a));  // q + (a - k q) (1/k), rounded once
    a = out;
#endif
    return;
  }
#endif
  a = a / k;
}

// Each lane does what helvix_exp2_clamped does, in the same order; N lanes (a multiple of eight) as
// vectors V whose chains of divisions overlap; with Terms below 20, the series' first Terms terms
// only (kTanhTerms).
template <std::size_t N = kSeriesLanes, bool Fused = false, int Terms = 20, class V = V4>
[[gnu::always_inline]] inline void exp2_series_lanes(const double* f, double* sum) noexcept {
  constexpr std::size_t W = LanesOf<V>::kCount, G = N / W;
  V fv[G], t[G], s[G];
  for (std::size_t g = 0; g < G; ++g) {
    std::memcpy(&fv[g], f + W * g, sizeof fv[g]);
    t[g] = V{} + 1.0;
    s[g] = t[g];
  }
  // Unrolled, the divisors are constants: those that are powers of two become exact multiplications
  // by their reciprocals (the same results), and the rest stay divisions.
#pragma GCC unroll 20
  for (int k = 1; k <= Terms; ++k) {
    const double d = k;
    if ((k & (k - 1)) == 0 || !Fused) {
      for (std::size_t g = 0; g < G; ++g) t[g] = t[g] * fv[g] / d;
    } else {
      for (std::size_t g = 0; g < G; ++g) {
        t[g] = t[g] * fv[g];
        divide_small<Fused>(t[g], d, 1.0 / d);
      }
    }
    for (std::size_t g = 0; g < G; ++g) s[g] += t[g];
  }
  for (std::size_t g = 0; g < G; ++g) std::memcpy(sum + W * g, &s[g], sizeof s[g]);
}

// A series body of eight lanes run on the kernels in use, the processor's widest or the portable
// ones: the body is taken inline into either, so both do the same operations.
using SeriesBody = void (*)(const double*, double*) noexcept;

template <SeriesBody Body>
void series_portable(const double* in, double* out) noexcept {
  Body(in, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <SeriesBody Body>
[[gnu::target("avx2")]] void series_wide(const double* in, double* out) noexcept {
  Body(in, out);
}
// With 32 vector registers (processors that have them have fused multiply-add too).
template <SeriesBody Body>
[[gnu::target("avx2,avx512f,avx512vl")]] void series_wide32(const double* in, double* out) noexcept {
  Body(in, out);
}
// With AVX2's 16 registers and fused multiply-add (wide_fused_in_use), for bodies that divide by fused
// steps.
template <SeriesBody Body>
[[gnu::target("avx2,fma")]] void series_wide_fused(const double* in, double* out) noexcept {
  Body(in, out);
}
#endif

// Body on the kernels in use; with 32 registers, Wide32 (the same bits by other instructions) when given.
template <SeriesBody Body, SeriesBody Wide32 = Body>
void run_series(const double* in, double* out) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (Wide32 != Body) {
    if (wide_registers_in_use()) return series_wide32<Wide32>(in, out);
  }
  if (wide_kernels_in_use()) return series_wide<Body>(in, out);
#endif
  series_portable<Body>(in, out);
}

// A body over n values (out may be x), eight at a time; the last run's unused lanes take `pad`. Full
// runs go straight to the body (which reads all its lanes before it writes): a copy written a value
// at a time would hold up the body's vector reads of it.
template <SeriesBody Body, SeriesBody Wide32 = Body>
void run_series_many(const double* x, double* out, std::size_t n, double pad) noexcept {
  for (std::size_t base = 0; base < n; base += kSeriesLanes) {
    const std::size_t count = n - base < kSeriesLanes ? n - base : kSeriesLanes;
    if (count == kSeriesLanes) {
      run_series<Body, Wide32>(x + base, out + base);
      continue;
    }
    double in[kSeriesLanes], result[kSeriesLanes];
    for (std::size_t l = 0; l < kSeriesLanes; ++l) in[l] = l < count ? x[base + l] : pad;
    run_series<Body, Wide32>(in, result);
    for (std::size_t l = 0; l < count; ++l) out[base + l] = result[l];
  }
}

// The lane helpers below take and give vectors by reference only, and inline even unoptimised, so
// no vector crosses a call between code built with and without the wide instructions.

// Per lane: a where the mask is set, else b (vector casts keep the bits).
template <class V, class M>
[[gnu::always_inline]] inline void pick(V& out, const M& mask, const V& a, const V& b) noexcept {
  out = (V)(((M)a & mask) | ((M)b & ~mask));
}

// A vector's lanes of exp2_start: the argument reduced to f (NaN lanes run as 0) and 2^n's bits. The
// clamped argument fits an int32, whose truncation is the int64's, so the floor is that of
// floor_f64; n + 1.5 * 2^52 is exact and holds n in its low bits, which give the exponent field as
// (n + 1023) << 52 does.
template <class V, class M = typename LanesOf<V>::Mask>
[[gnu::always_inline]] inline void exp2_start_lanes(const V& x, V& f, M& finite, M& scale) noexcept {
  const V zero{}, low = zero - 1022.0, high = zero + 1023.0;
  V v;
  finite = (M)(x == x);
  pick(v, finite, x, zero);
  pick(v, (M)(v < -1022.0), low, v);
  pick(v, (M)(v > 1023.0), high, v);
  const V t = __builtin_convertvector(__builtin_convertvector(v, typename LanesOf<V>::Ints), V);
  V whole;
  pick(whole, (M)(t > v), t - 1.0, t);
  scale = (((M)(whole + 6755399441055744.0)) + 1023) << 52;
  f = (v - whole) * kLn2;
}

// N lanes (eight by default) of helvix_exp2_clamped in vectors V, branch-free: exp2_start, the series
// of exp2_series_lanes, then exp2_finish (NaN lanes give 0).
template <std::size_t N = kSeriesLanes, bool Fused = false, int Terms = 20, class V = V4>
[[gnu::always_inline]] inline void exp2_lanes(const double* x, double* out) noexcept {
  using M = typename LanesOf<V>::Mask;
  constexpr std::size_t W = LanesOf<V>::kCount, G = N / W;
  V f[G];
  M finite[G], scale[G];
  for (std::size_t g = 0; g < G; ++g) {
    V xv;
    std::memcpy(&xv, x + W * g, sizeof xv);
    exp2_start_lanes(xv, f[g], finite[g], scale[g]);
  }
  double fs[N], sum[N];
  for (std::size_t g = 0; g < G; ++g) std::memcpy(fs + W * g, &f[g], sizeof f[g]);
  exp2_series_lanes<N, Fused, Terms, V>(fs, sum);
  const V zero{};
  for (std::size_t g = 0; g < G; ++g) {
    V sv;
    std::memcpy(&sv, sum + W * g, sizeof sv);
    pick(sv, finite[g], sv * (V)scale[g], zero);
    std::memcpy(out + W * g, &sv, sizeof sv);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// A short run's copies in and out on processors with 32 registers, by masked loads and stores of
// eight lanes: kernels that read what one lane at a time wrote, a vector at a time, wait for those
// writes to reach the cache first (the loads cannot take them in flight), about twice a short run's
// series.
// part[0..lanes) (lanes a multiple of eight) takes x[0..count), then zeros.
[[gnu::target("avx2,avx512f,avx512vl")]] void take_padded8(const double* x, std::size_t count, double* part,
                                                          std::size_t lanes) noexcept {
  for (std::size_t g = 0; g < lanes; g += 8) {
    V8 v = {};
    if (count > g) {
      const std::size_t left = count - g;
      v = __builtin_ia32_loadupd512_mask(x + g, v, static_cast<unsigned char>(left >= 8 ? 0xff : (1u << left) - 1));
    }
    std::memcpy(part + g, &v, sizeof v);
  }
}
// out[0..count) takes part's first count values.
[[gnu::target("avx2,avx512f,avx512vl")]] void give_count8(const double* part, double* out, std::size_t count) noexcept {
  for (std::size_t g = 0; g < count; g += 8) {
    V8 v;
    std::memcpy(&v, part + g, sizeof v);
    const std::size_t left = count - g;
    __builtin_ia32_storeupd512_mask(out + g, v, static_cast<unsigned char>(left >= 8 ? 0xff : (1u << left) - 1));
  }
}
#endif

// helvix_exp2_clamped_many with fused divisions, up to eight vectors' series side by side (each chain
// of fused divisions waits on its multiplications, so more chains fill the multipliers; with 32
// registers, four of eight lanes): runs of 32, a shorter run in the fewest vectors that hold it, the
// unused lanes padded with 0. run(lanes, in, out) runs exp2_lanes<lanes, true> on the kernels in use.
template <class Run>
void exp2_fused_runs(const double* x, double* out, std::size_t n, Run run) noexcept {
  constexpr std::size_t kRun = 32;
  std::size_t base = 0;
  for (; n - base >= kRun; base += kRun) run(std::integral_constant<std::size_t, 32>{}, x + base, out + base);
  const std::size_t count = n - base;
  if (count == 0) return;
  // A last run that fills its vectors straight from x (the kernels read all of it before they write).
  if (count == 16) return run(std::integral_constant<std::size_t, 16>{}, x + base, out + base);
  if (count == 8) return run(std::integral_constant<std::size_t, 8>{}, x + base, out + base);
  double part[kRun];
  const std::size_t lanes = count > 16 ? 32 : count > 8 ? 16 : 8;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const bool masked = wide_registers_in_use();
  if (masked) {
    take_padded8(x + base, count, part, lanes);
  } else
#endif
  {
    for (std::size_t l = 0; l < lanes; ++l) part[l] = l < count ? x[base + l] : 0.0;
  }
  if (lanes == 32) {
    run(std::integral_constant<std::size_t, 32>{}, part, part);
  } else if (lanes == 16) {
    run(std::integral_constant<std::size_t, 16>{}, part, part);
  } else {
    run(std::integral_constant<std::size_t, 8>{}, part, part);
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (masked) return give_count8(part, out + base, count);
#endif
  for (std::size_t l = 0; l < count; ++l) out[base + l] = part[l];
}

}  // namespace

void helvix_exp2_clamped_many(const double* x, double* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use()) {
    return exp2_fused_runs(x, out, n, [](auto lanes, const double* in, double* result) {
      series_wide32<exp2_lanes<decltype(lanes)::value, true, 20, V8>>(in, result);
    });
  }
  // With 16 registers, eight values or fewer divide: two vectors' chains are too few to gain from
  // the fused steps (each waits longer than a division).
  if (n > kSeriesLanes && wide_fused_in_use()) {
    return exp2_fused_runs(x, out, n, [](auto lanes, const double* in, double* result) {
      series_wide_fused<exp2_lanes<decltype(lanes)::value, true>>(in, result);
    });
  }
#endif
  run_series_many<exp2_lanes<>>(x, out, n, 0.0);
}

namespace {

// log_series's reduction: x = m 2^e with m in [sqrt(2)/2, sqrt(2)); returns s = (m - 1) / (m + 1).
double log_reduce(double x, std::int64_t& exponent) noexcept {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  std::int64_t exponent_offset = 0;
  if ((bits >> 52) == 0) {  // subnormal: scale into the normal range first
    bits = std::bit_cast<std::uint64_t>(x * 18014398509481984.0);  // 2^54
    exponent_offset = -54;
  }
  auto e = static_cast<std::int64_t>((bits >> 52) & 0x7ff) - 1023 + exponent_offset;
  double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  if (m > kSqrt2) {
    m *= 0.5;
    e += 1;
  }
  exponent = e;
  return (m - 1.0) / (m + 1.0);
}

}  // namespace

double log_series(double x, std::int64_t& exponent) noexcept {
  const double s = log_reduce(x, exponent);
  const double s2 = s * s;
  double power = s;
  double sum = s;
  for (int k = 1; k < 15; ++k) {
    power *= s2;
    sum += power / (2 * k + 1);
  }
  return 2.0 * sum;
}

double helvix_log2_checked(double x) noexcept {
  if (!(x > 0.0)) return -1074.0;
  if (x == std::bit_cast<double>(0x7ff0000000000000ULL)) return 1024.0;
  std::int64_t e = 0;
  const double ln_m = log_series(x, e);
  return ln_m * kInvLn2 + static_cast<double>(e);
}

namespace {

// Four lanes of helvix_log2_checked, branch-free: log_reduce (subnormals scaled by 2^54 first, the
// mantissa halved above sqrt(2)), log_series's sum in its order, then the answers of zero, negative,
// NaN and infinite lanes. The exponents are small, so they go to doubles through int32 lanes.
[[gnu::always_inline]] inline void log2_lane_values(const V4& x, V4& out) noexcept {
  const V4 zero = {0.0, 0.0, 0.0, 0.0}, one = zero + 1.0;
  const M4 positive = (M4)(x > 0.0);
  const M4 infinite = (M4)(x == std::bit_cast<double>(0x7ff0000000000000ULL));
  const M4 valid = positive & ~infinite;
  V4 v;
  pick(v, valid, x, one);
  const M4 subnormal = ((M4)v >> 52) == 0;
  pick(v, subnormal, v * 18014398509481984.0, v);  // 2^54
  const M4 bits = (M4)v;
  const M4 exponent = ((bits >> 52) & 0x7ff) - 1023 + (subnormal & -54);
  V4 e = __builtin_convertvector(__builtin_convertvector(exponent, I4), V4);
  V4 m = (V4)((bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
  const M4 above = (M4)(m > kSqrt2);
  pick(m, above, m * 0.5, m);
  pick(e, above, e + 1.0, e);
  V4 s = (m - 1.0) / (m + 1.0);
  pick(s, valid, s, zero);
  const V4 s2 = s * s;
  V4 power = s, sum = s;
  for (int k = 1; k < 15; ++k) {
    power *= s2;
    sum += power / static_cast<double>(2 * k + 1);
  }
  const V4 r = (2.0 * sum) * kInvLn2 + e;
  pick(out, infinite, zero + 1024.0, r);
  pick(out, ~positive, zero - 1074.0, out);
}

[[gnu::always_inline]] inline void log2_lanes(const double* x, double* out) noexcept {
  V4 x0, x1, y0, y1;
  load_lanes(x, x0, x1);
  log2_lane_values(x0, y0);
  log2_lane_values(x1, y1);
  store_lanes(out, y0, y1);
}

}  // namespace

void helvix_log2_checked_many(const double* x, double* out, std::size_t n) noexcept {
  run_series_many<log2_lanes>(x, out, n, 1.0);
}

double helvix_log10_checked(double x) noexcept { return helvix_log2_checked(x) * 0.3010299956639812; }

float helvix_exp2(float x) noexcept { return static_cast<float>(helvix_exp2_clamped(x)); }

float helvix_log2(float x) noexcept { return static_cast<float>(helvix_log2_checked(x)); }

namespace {

// tanh's three ranges: a short odd series near 0, 1 beyond 20, else from e = 2^(2|x|/ln 2).
double tanh_small(double a) noexcept {
  const double a2 = a * a;
  return a * (1.0 - a2 * (0.3333333333333333 -
                          a2 * (0.13333333333333333 - a2 * (0.05396825396825397 - a2 * 0.021869488536155203))));
}

double tanh_from_exp(double e) noexcept { return (e - 1.0) / (e + 1.0); }

}  // namespace

float helvix_tanh(float x) noexcept {
  if (x != x) return 0.0f;
  const double a = abs_f64(x);
  double t;
  if (a < 0.04) {
    t = tanh_small(a);
  } else if (a > 20.0) {
    t = 1.0;
  } else {
    t = tanh_from_exp(helvix_exp2_clamped(2.0 * a * kInvLn2));
  }
  return static_cast<float>(x < 0.0f ? -t : t);
}

namespace {

// Four lanes of helvix_tanh before its cast to float, branch-free: every range's value is worked
// out and the lane's own chosen (NaN gives 0); e is 2^(2|x|/ln 2) where that range is taken.
[[gnu::always_inline]] inline void tanh_lane_values(const V4& x, const V4& e, V4& out) noexcept {
  const V4 zero = {0.0, 0.0, 0.0, 0.0}, one = zero + 1.0;
  const V4 a = (V4)((M4)x & 0x7fffffffffffffffLL);
  const V4 a2 = a * a;
  const V4 small = a * (1.0 - a2 * (0.3333333333333333 -
                                    a2 * (0.13333333333333333 - a2 * (0.05396825396825397 - a2 * 0.021869488536155203))));
  const V4 from_exp = (e - 1.0) / (e + 1.0);
  V4 t;
  pick(t, (M4)(a > 20.0), one, from_exp);
  pick(t, (M4)(a < 0.04), small, t);
  pick(out, (M4)(x < 0.0), -t, t);
  pick(out, (M4)(x != x), zero, out);
}

// The exponential's argument of tanh_lane_values: 2|x|/ln 2 where that range is taken (neither
// below 0.04 nor above 20, so NaN too), else 0.
[[gnu::always_inline]] inline void tanh_exp_arg(const V4& x, V4& out) noexcept {
  const V4 zero = {0.0, 0.0, 0.0, 0.0};
  const V4 a = (V4)((M4)x & 0x7fffffffffffffffLL);
  pick(out, ~(M4)(a < 0.04) & ~(M4)(a > 20.0), 2.0 * a * kInvLn2, zero);
}

// Tanh runs eight lanes at a time with the divider, or thirty-two with fused divisions, where eight
// chains of the exponential's series overlap: with 32 registers all in registers; with 16 the sums
// spill, off the chains (each term's product and division wait on the last), which still overlap.
constexpr std::size_t kTanhLanes = kSeriesLanes;
constexpr std::size_t kTanhLanesFused = 32;

// The exponential's terms tanh takes: the seven of the twenty left out add less than 1e-13 to a
// sum of at least 1, which no float tanh gives sees. Checked for every float input that takes the
// exponential, with each kernel (the test DISABLED_TanhEveryFloatOfTheExponentialsRange, about 20 s a
// kernel); with twelve terms, some floats differ (the batch tests hold a few).
constexpr int kTanhTerms = 13;

template <std::size_t Lanes, bool Fused>
[[gnu::always_inline]] inline void tanh_lanes(const double* x, double* out) noexcept {
  constexpr std::size_t G = Lanes / 4;
  double e[Lanes];
  for (std::size_t g = 0; g < G; ++g) {
    V4 xv, arg;
    std::memcpy(&xv, x + 4 * g, sizeof xv);
    tanh_exp_arg(xv, arg);
    std::memcpy(e + 4 * g, &arg, sizeof arg);
  }
  exp2_lanes<Lanes, Fused, kTanhTerms>(e, e);
  // The inputs read again rather than kept aside (a copy kept in memory is made in halves, which
  // the wide reads of it then wait on).
  for (std::size_t g = 0; g < G; ++g) {
    V4 xv, ev, y;
    std::memcpy(&xv, x + 4 * g, sizeof xv);
    std::memcpy(&ev, e + 4 * g, sizeof ev);
    tanh_lane_values(xv, ev, y);
    std::memcpy(out + 4 * g, &y, sizeof y);
  }
}

// helvix_tanh_many in batches of Lanes through `run` (unused lanes take 0).
template <std::size_t Lanes, class Run>
void tanh_batches(const float* x, float* out, std::size_t n, Run run) noexcept {
  for (std::size_t base = 0; base < n; base += Lanes) {
    const std::size_t count = n - base < Lanes ? n - base : Lanes;
    double in[Lanes], result[Lanes];
    for (std::size_t l = 0; l < Lanes; ++l) in[l] = l < count ? x[base + l] : 0.0f;
    run(in, result);
    for (std::size_t l = 0; l < count; ++l) out[base + l] = static_cast<float>(result[l]);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
using F4 = float __attribute__((vector_size(16)));

// kTanhLanesFused values of helvix_tanh_many on the fused kernels: widened and narrowed four at a
// time in vectors (each lane as the scalar casts round it, and no vector read waits for values
// written one at a time), around tanh_lanes.
[[gnu::always_inline]] inline void tanh_floats_body(const float* x, float* out) noexcept {
  constexpr std::size_t G = kTanhLanesFused / 4;
  double in[kTanhLanesFused], result[kTanhLanesFused];
  for (std::size_t g = 0; g < G; ++g) {
    F4 f;
    std::memcpy(&f, x + 4 * g, sizeof f);
    const V4 d = __builtin_convertvector(f, V4);
    std::memcpy(in + 4 * g, &d, sizeof d);
  }
  tanh_lanes<kTanhLanesFused, true>(in, result);
  for (std::size_t g = 0; g < G; ++g) {
    V4 d;
    std::memcpy(&d, result + 4 * g, sizeof d);
    const F4 f = __builtin_convertvector(d, F4);
    std::memcpy(out + 4 * g, &f, sizeof f);
  }
}

// With AVX2's 16 registers and fused multiply-add.
[[gnu::target("avx2,fma")]] void tanh_floats_fused(const float* x, float* out) noexcept { tanh_floats_body(x, out); }
// With 32 registers (all eight vectors' series held in them).
[[gnu::target("avx2,avx512f,avx512vl")]] void tanh_floats_wide32(const float* x, float* out) noexcept {
  tanh_floats_body(x, out);
}
#endif

}  // namespace

void helvix_tanh_many(const float* x, float* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const bool registers = wide_registers_in_use();
  if (registers || wide_fused_in_use()) {
    const auto run = registers ? tanh_floats_wide32 : tanh_floats_fused;
    for (std::size_t base = 0; base < n; base += kTanhLanesFused) {
      const std::size_t count = n - base < kTanhLanesFused ? n - base : kTanhLanesFused;
      if (count == kTanhLanesFused) {
        run(x + base, out + base);
        continue;
      }
      float in[kTanhLanesFused], result[kTanhLanesFused];
      for (std::size_t l = 0; l < kTanhLanesFused; ++l) in[l] = l < count ? x[base + l] : 0.0f;
      run(in, result);
      for (std::size_t l = 0; l < count; ++l) out[base + l] = result[l];
    }
    return;
  }
#endif
  tanh_batches<kTanhLanes>(x, out, n, run_series<tanh_lanes<kTanhLanes, false>>);
}

namespace {

// The sine's reduction of a phase in turns to an angle in [-pi/2, pi/2] with the same sine.
double sin_reduce(double x) noexcept {
  x -= floor_f64(x + 0.5);
  if (x > 0.25) {
    x = 0.5 - x;
  } else if (x < -0.25) {
    x = -0.5 - x;
  }
  return x * kTwoPi;
}

}  // namespace

double sin_turns_f64(double x) noexcept {
  if (!(abs_f64(x) < 4e15)) return 0.0;  // NaN fails the comparison too
  const double r = sin_reduce(x);
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (double divisor : kSinDivisors) {
    term = term * r2 / divisor;
    sum += term;
  }
  return sum;
}

float sin_turns(float x) noexcept {
  if (!(abs_f64(x) <= 3.4028234663852886e38)) return 0.0f;
  return static_cast<float>(sin_turns_f64(x));
}

namespace {

// Each lane does what sin_turns_f64 does after its reduction, in the same order.
[[gnu::always_inline]] inline void sin_series_lanes(const double* r, double* sum) noexcept {
  V4 r0, r1;
  load_lanes(r, r0, r1);
  const V4 q0 = r0 * r0, q1 = r1 * r1;
  V4 t0 = r0, t1 = r1, s0 = r0, s1 = r1;
  for (const double divisor : kSinDivisors) {
    t0 = t0 * q0 / divisor;
    t1 = t1 * q1 / divisor;
    s0 += t0;
    s1 += t1;
  }
  store_lanes(sum, s0, s1);
}

void sin_series(const double* r, double* sum) noexcept { run_series<sin_series_lanes>(r, sum); }

// The sine's fold into [-1/4, 1/4] and its series, kVectors vectors of four lanes side by side (their
// chains of divisions in flight together); each lane does what sin_reduce's fold and sin_turns_f64's
// series do, in the same order, with selects where they branch (phases fold unpredictably).
template <int kVectors>
[[gnu::always_inline]] inline void sin_fold_series_lanes(const double* y, double* sum) noexcept {
  V4 t[kVectors], q[kVectors], s[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    V4 a;
    std::memcpy(&a, y + 4 * v, sizeof a);
    pick(a, (M4)(a > 0.25), 0.5 - a, a);
    pick(a, (M4)(a < -0.25), -0.5 - a, a);
    const V4 r = a * kTwoPi;
    q[v] = r * r;
    t[v] = r;
    s[v] = r;
  }
  for (const double divisor : kSinDivisors) {
    for (int v = 0; v < kVectors; ++v) {
      t[v] = t[v] * q[v] / divisor;
      s[v] += t[v];
    }
  }
  for (int v = 0; v < kVectors; ++v) std::memcpy(sum + 4 * v, &s[v], sizeof s[v]);
}

[[gnu::always_inline]] inline void sin_fold_series8(const double* y, double* sum) noexcept {
  sin_fold_series_lanes<2>(y, sum);
}
[[gnu::always_inline]] inline void sin_fold_series16(const double* y, double* sum) noexcept {
  sin_fold_series_lanes<4>(y, sum);
}

}  // namespace

namespace {

// The batch with the plain series: sixteen lanes at a time, each division a division.
void sin_turns_f64_plain(const double* x, double* out, std::size_t n) noexcept {
  constexpr std::size_t kRun = 2 * kSeriesLanes;  // runs of sixteen: a chunk's samples at once
  for (std::size_t base = 0; base < n; base += kRun) {
    const std::size_t count = n - base < kRun ? n - base : kRun;
    double y[kRun] = {}, sum[kRun];
    bool zero[kRun] = {};
    for (std::size_t l = 0; l < count; ++l) {
      // sin_turns_f64's check and the whole turns taken off, lane by lane; the fold runs in the lanes.
      const double v = x[base + l];
      zero[l] = !(abs_f64(v) < 4e15);
      if (!zero[l]) y[l] = v - floor_f64(v + 0.5);
    }
    if (count > kSeriesLanes) {
      run_series<sin_fold_series16>(y, sum);
    } else {
      run_series<sin_fold_series8>(y, sum);
    }
    for (std::size_t l = 0; l < count; ++l) out[base + l] = zero[l] ? 0.0 : sum[l];
  }
}

}  // namespace

namespace {

// Whether any lane of a mask is set. Taken inline only into the wide kernels: one test of the whole
// mask, not its lanes one by one.
[[gnu::always_inline]] inline bool any_lane(const M4& m) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#if defined(__clang__)
  // clang takes the builtin only in a function built for AVX (this one is not): the generic form.
  return __builtin_reduce_or(m) != 0;
#else
  using Q4 = long long __attribute__((vector_size(32)));
  return __builtin_ia32_ptestz256((Q4)m, (Q4)m) == 0;
#endif
#else
  return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::always_inline]] inline bool any_lane(const M8& m) noexcept {
#if defined(__clang__)
  // clang has no such builtin, and its intrinsic would need this function built for 512-bit vectors:
  // the generic form.
  return __builtin_reduce_or(m) != 0;
#else
  using Q8 = long long __attribute__((vector_size(64)));
  return __builtin_ia32_ptestmq512((Q8)m, (Q8)m, 0xff) != 0;
#endif
}
#endif

// sin_fold_series_lanes with each division t / d of its series done as a multiplication by 1/d and
// one fused correction (divide_small), in place: y's folded phases become their sums. Every divisor
// d is an integer whose odd part is below 2^50, so an exact quotient never lies on a rounding midpoint
// and sits at least 1/(2 odd part) of a unit in the last place from one, while the corrected value is
// within 2^-52 units of it: both round alike. That reasoning needs normal quotients, so when a lane's
// angle is below 2^-30 (zero included, whose sign the correction might flip) every vector divides as
// the plain series does (the others' quotients are the same either way: one test for the run, not one
// per vector); above it every term stays above 2^-700. Each vector's chain is written whole before
// the next (the processor still overlaps them): interleaved, they spill AVX2's 16 registers.
template <int kVectors, class V>
[[gnu::always_inline]] inline void sin_fold_series_fused_vectors(V (&y)[kVectors]) noexcept {
  using M = typename LanesOf<V>::Mask;
  V t[kVectors], q[kVectors];
  M small = {};
  for (int v = 0; v < kVectors; ++v) {
    V a = y[v];
    pick(a, (M)(a > 0.25), 0.5 - a, a);
    pick(a, (M)(a < -0.25), -0.5 - a, a);
    const V r = a * kTwoPi;
    small |= (M)((V)((M)r & (M{} + 0x7fffffffffffffff)) < 0x1p-30);
    q[v] = r * r;
    t[v] = r;
    y[v] = r;
  }
  if (any_lane(small)) {
    for (const double divisor : kSinDivisors) {
      for (int v = 0; v < kVectors; ++v) {
        t[v] = t[v] * q[v] / divisor;
        y[v] += t[v];
      }
    }
    return;
  }
  for (int v = 0; v < kVectors; ++v) {
    for (std::size_t i = 0; i < 10; ++i) {
      V a = t[v] * q[v];
      divide_small<true>(a, kSinDivisors[i], kSinInverses[i]);
      t[v] = a;
      y[v] += t[v];
    }
  }
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The loads and stores of the fused sine runs: doubles as they are, floats widened (exact) and
// rounded back (sin_turns is sin_turns_f64 of the widened value, rounded once).
using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline void load_phases(const double* in, V& x) noexcept {
  std::memcpy(&x, in, sizeof x);
}
[[gnu::always_inline]] inline void load_phases(const float* in, V4& x) noexcept {
  F4 f;
  std::memcpy(&f, in, sizeof f);
  x = __builtin_convertvector(f, V4);
}
[[gnu::always_inline]] inline void load_phases(const float* in, V8& x) noexcept {
  F8 f;
  std::memcpy(&f, in, sizeof f);
  x = __builtin_convertvector(f, V8);
}
template <class V>
[[gnu::always_inline]] inline void store_sines(double* out, const V& s) noexcept {
  std::memcpy(out, &s, sizeof s);
}
[[gnu::always_inline]] inline void store_sines(float* out, const V4& s) noexcept {
  const F4 f = __builtin_convertvector(s, F4);
  std::memcpy(out, &f, sizeof f);
}
[[gnu::always_inline]] inline void store_sines(float* out, const V8& s) noexcept {
  const F8 f = __builtin_convertvector(s, F8);
  std::memcpy(out, &f, sizeof f);
}
// Each lane's floor, without exceptions. Taken inline only into the kernels built for it, so GCC's
// note on the rounding builtins' vector returns does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__clang__)
// clang takes the rounding builtins only in functions built for their vectors (these are not): its
// generic floor, which becomes the same instructions in the kernels.
[[gnu::always_inline]] inline void floor_lanes(const V4& x, V4& out) noexcept { out = __builtin_elementwise_floor(x); }
[[gnu::always_inline]] inline void floor_lanes(const V8& x, V8& out) noexcept { out = __builtin_elementwise_floor(x); }
#else
[[gnu::always_inline]] inline void floor_lanes(const V4& x, V4& out) noexcept { out = __builtin_ia32_roundpd256(x, 9); }
[[gnu::always_inline]] inline void floor_lanes(const V8& x, V8& out) noexcept {
  out = __builtin_ia32_rndscalepd_mask(x, 9, x, -1, 4);  // every lane, the current rounding
}
#endif
#pragma GCC diagnostic pop

// sin_turns_f64 of kVectors vectors V of phases (out may be in), the series as
// sin_fold_series_fused_vectors's: with several vectors' chains in flight the series runs nearer the
// multipliers' rate instead of waiting on each chain.
template <int kVectors, class V, class T>
[[gnu::always_inline]] inline void sin_turns_fused_body(const T* in, T* out) noexcept {
  using M = typename LanesOf<V>::Mask;
  constexpr std::size_t W = LanesOf<V>::kCount;
  V a[kVectors];
  M series[kVectors];  // the lanes sin_turns_f64 does not make 0
  for (int v = 0; v < kVectors; ++v) {
    // sin_turns_f64's check and the whole turns taken off (the floor below is floor_f64's, exact for
    // these magnitudes, and v + 0.5 is never -0).
    V x;
    load_phases(in + W * v, x);
    const V magnitude = (V)((M)x & (M{} + 0x7fffffffffffffff));
    series[v] = (M)(magnitude < 4e15);
    V whole;
    floor_lanes(x + 0.5, whole);
    a[v] = (V)((M)(x - whole) & series[v]);
  }
  sin_fold_series_fused_vectors<kVectors>(a);
  for (int v = 0; v < kVectors; ++v) store_sines(out + W * v, (V)((M)a[v] & series[v]));
}

// With the 32 registers, eight lanes a vector.
template <int kVectors, class T>
[[gnu::target("avx2,avx512f,avx512vl")]] void sin_turns_fused(const T* in, T* out) noexcept {
  sin_turns_fused_body<kVectors, V8>(in, out);
}

// With AVX2's 16 registers and fused multiply-add, four lanes a vector.
template <int kVectors, class T>
[[gnu::target("avx2,fma")]] void sin_turns_fused16(const T* in, T* out) noexcept {
  sin_turns_fused_body<kVectors, V4>(in, out);
}

// n sines (out may be x) through the fused kernel of W lanes a vector, run(vectors, in, out): 8 W at
// a time in eight vectors (their chains keep the multipliers busy; with 16 registers despite the
// spills, a third less time than four), then 4 W in four; a last run of 2 W in two, and a shorter one
// with the unused lanes given a phase that needs no plain division, in two vectors where they suffice.
template <std::size_t W, class T, class Run>
void sin_fused_runs(const T* x, T* out, std::size_t n, Run run) noexcept {
  std::size_t base = 0;
  for (; n - base >= 8 * W; base += 8 * W) run(std::integral_constant<int, 8>{}, x + base, out + base);
  for (; base < n; base += 4 * W) {
    const std::size_t count = n - base;
    if (count >= 4 * W) {
      run(std::integral_constant<int, 4>{}, x + base, out + base);
      continue;
    }
    if (count == 2 * W) return run(std::integral_constant<int, 2>{}, x + base, out + base);
    T part[4 * W];
    for (std::size_t l = 0; l < 4 * W; ++l) part[l] = l < count ? x[base + l] : T(0.125);
    if (count <= 2 * W) {
      run(std::integral_constant<int, 2>{}, part, part);
    } else {
      run(std::integral_constant<int, 4>{}, part, part);
    }
    for (std::size_t l = 0; l < count; ++l) out[base + l] = part[l];
  }
}

// sin_fused_runs on the kernels in use: eight lanes a vector with 32 registers, else four; false
// where neither runs (the portable kernels, or no fused multiply-add).
template <class T>
bool sin_fused_any(const T* x, T* out, std::size_t n) noexcept {
  if (wide_registers_in_use()) {
    sin_fused_runs<8>(x, out, n, [](auto vectors, const T* in, T* result) {
      sin_turns_fused<decltype(vectors)::value>(in, result);
    });
    return true;
  }
  if (!wide_fused_in_use()) return false;
  sin_fused_runs<4>(x, out, n, [](auto vectors, const T* in, T* result) {
    sin_turns_fused16<decltype(vectors)::value>(in, result);
  });
  return true;
}

}  // namespace
#endif

namespace {

// sin_turns_f64_many of any count. Out of line: a chunk's sixteen (the usual batch) go to their kernel
// without this one's frame and its copies' set-up.
[[gnu::noinline]] void sin_turns_f64_runs(const double* x, double* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (sin_fused_any(x, out, n)) return;
#endif
  sin_turns_f64_plain(x, out, n);
}

}  // namespace

void sin_turns_f64_many(const double* x, double* out, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // A chunk's sixteen (the usual batch) straight into the kernel that holds them.
  if (n == 16) {
    if (wide_registers_in_use()) return sin_turns_fused<2>(x, out);
    if (wide_fused_in_use()) return sin_turns_fused16<4>(x, out);
  }
#endif
  sin_turns_f64_runs(x, out, n);
}

void sin_turns_many(const float* x, float* out, std::size_t n) noexcept {
  // sin_turns is sin_turns_f64 of the widened value (a float beyond 4e15 or not finite gives 0 in
  // both): widened, the double batch, then rounded once; the fused kernels widen and round in their
  // lanes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (sin_fused_any(x, out, n)) return;
#endif
  constexpr std::size_t kRun = 256;
  for (std::size_t base = 0; base < n; base += kRun) {
    const std::size_t count = n - base < kRun ? n - base : kRun;
    double wide[kRun];
    for (std::size_t l = 0; l < count; ++l) wide[l] = x[base + l];
    sin_turns_f64_many(wide, wide, count);
    for (std::size_t l = 0; l < count; ++l) out[base + l] = static_cast<float>(wide[l]);
  }
}

float cos_turns(float x) noexcept {
  if (!(abs_f64(x) <= 3.4028234663852886e38)) return 1.0f;
  return static_cast<float>(sin_turns_f64(static_cast<double>(x) + 0.25));
}

void cos_turns_many(const float* x, float* out, std::size_t n) noexcept {
  for (std::size_t base = 0; base < n; base += kSeriesLanes) {
    const std::size_t count = n - base < kSeriesLanes ? n - base : kSeriesLanes;
    double r[kSeriesLanes] = {}, sum[kSeriesLanes];
    float fixed[kSeriesLanes] = {};
    bool series[kSeriesLanes] = {};
    for (std::size_t l = 0; l < count; ++l) {
      // cos_turns's check (1 for a non-finite phase), then sin_turns_f64's of the phase a quarter on.
      const double v = static_cast<double>(x[base + l]) + 0.25;
      fixed[l] = 1.0f;
      if (!(abs_f64(x[base + l]) <= 3.4028234663852886e38)) continue;
      fixed[l] = 0.0f;
      series[l] = abs_f64(v) < 4e15;
      if (series[l]) r[l] = sin_reduce(v);
    }
    sin_series(r, sum);
    for (std::size_t l = 0; l < count; ++l) out[base + l] = series[l] ? static_cast<float>(sum[l]) : fixed[l];
  }
}

std::pair<double, double> quarter_sin_cos(double q) noexcept {
  const double r = q * kHalfPi;
  const double r2 = r * r;
  double cos_term = 1.0;
  double cos_sum = 1.0;
  double sin_term = r;
  double sin_sum = r;
  for (int k = 0; k < 10; ++k) {
    cos_term = cos_term * r2 / kCosDivisors[k];
    cos_sum += cos_term;
    sin_term = sin_term * r2 / kSinDivisors[k];
    sin_sum += sin_term;
  }
  return {sin_sum, cos_sum};
}

std::pair<double, double> sin_cos_turns(double x) noexcept {
  double p = x - floor_f64(x);
  if (!(p >= 0.0 && p < 1.0)) p = 0.0;
  const double t = 4.0 * p;
  auto k = static_cast<int>(floor_f64(t));
  double u = t - k;
  if (k >= 4) {
    u = 1.0;
    k = 3;
  }
  double s;
  double c;
  if (u <= 0.5) {
    std::tie(s, c) = quarter_sin_cos(u);
  } else {
    std::tie(c, s) = quarter_sin_cos(1.0 - u);
  }
  switch (k) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}

}  // namespace vesk::helvix
