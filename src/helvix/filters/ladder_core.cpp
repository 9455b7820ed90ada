// Ladder core (type 0): an input node and four saturating trapezoidal stages in a loop with
// resonance feedback; the cutoff coefficient is scaled with the resonance. Variant bit: output
// after two stages instead of four.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <typeinfo>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/wide_kernels.h"
#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/ladder_core.h"
#include "helvix/dsp/turn_rows.h"
#include "helvix/filters/zdf_core.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

// The masks of four lanes by their bits (bit l set: lane l all ones), aligned for one vector load.
struct FourLaneMasks {
  alignas(32) std::int64_t lanes[16][4];
};
constexpr FourLaneMasks kFourLaneMasks = [] {
  FourLaneMasks t{};
  for (int b = 0; b < 16; ++b)
    for (int l = 0; l < 4; ++l) t.lanes[b][l] = ((b >> l) & 1) != 0 ? -1 : 0;
  return t;
}();

class LadderCore final : public ZdfCore<LadderCore, 4, 9> {
 public:
  static constexpr bool kTargetsFromSettings = true;

  // States: s0..s3 (0..3), z1..z4 (4..7), z0 (8).
  void targets(const FilterSettings& s, double, double* t) const noexcept { four_stage_targets(s, t); }
  void take_settings(const FilterSettings& s) noexcept { bit_ = s.variant >= 0.5f; }

  static void derive(double* c) noexcept {
    const double g = c[0];
    const double G = g / (g + 1.0);
    c[4] = G;
    c[5] = 1.0 - G;
    c[6] = G * G;
    c[7] = c[6] * G;
    c[8] = c[7] * G;
    c[9] = 1.0 / (c[1] * c[8] + 1.0);
    c[10] = 1.0 / g;
  }

  double mod_scale(const double* c) const noexcept { return four_stage_scale(c[1]); }

  double tick(double x, const double* c) noexcept {
    double* s = st_;
    double* z = st_ + 4;
    double& z0 = st_[8];
    const double k = c[1], G = c[4], H = c[5], E = c[10];
    const double xd = c[2] * x;
    // Responses of the stages to their memories alone.
    double m[4];
    m[0] = H * s[0];
    m[1] = H * s[1] + G * m[0];
    m[2] = H * s[2] + G * m[1];
    m[3] = H * s[3] + G * m[2];
    const double u_lin = c[9] * (xd - k * m[3]);
    const double gp[4] = {G, c[6], c[7], c[8]};
    double y_lin[4];
    for (int i = 0; i < 4; ++i) y_lin[i] = m[i] + gp[i] * u_lin;

    double y[4];
    double u;
    if (!solver_.on) {
      const double pts[5] = {z0 + u_lin, z[0] + y_lin[0], z[1] + y_lin[1], z[2] + y_lin[2], z[3] + y_lin[3]};
      u = solve(pts, xd, k, E, y);
      z0 = u - u_lin;
    } else {
      double est[5];
      est[1] = z[0] + y_lin[0];
      est[2] = z[1] + y_lin[1];
      est[3] = z[2] + y_lin[2];
      est[4] = z[3] + y_lin[3];
      est[0] = xd - k * est[4];
      const std::uint32_t steps = solver_.iterations > 0 ? solver_.iterations : 1;
      const StageTerms<double> Es = stage_terms(E, st_);
      bool done = false;
      u = est[0];
      for (std::uint32_t it = 0; it < steps && !done; ++it) {
        u = solve(est, xd, k, E, Es.v, y);
        double change = 0.0;
        for (int i = 0; i < 4; ++i) {
          const double d = y[i] > est[i + 1] ? y[i] - est[i + 1] : est[i + 1] - y[i];
          if (d > change) change = d;
        }
        est[0] = u;
        for (int i = 0; i < 4; ++i) est[i + 1] = y[i];
        done = converged(change);
      }
      if (!done) count_failure();
    }
    for (int i = 0; i < 4; ++i) {
      y[i] = clamp8(y[i]);
      z[i] = y[i] - y_lin[i];
      s[i] = 2.0 * y[i] - s[i];
    }
    return c[3] * (bit_ ? y[1] : y[3]);
  }

  float cost(std::uint8_t q) const noexcept override { return cost_row(q, 77, 236, 561); }

  // Two ladders (the two channels of a stage) in the two lanes of a vector.
  bool process_pair(FilterCore& other, std::span<float> data, std::span<float> other_data,
                    std::span<const float> modulation) noexcept override {
    const FilterLane lanes[2] = {{this, data, modulation}, {&other, other_data, modulation}};
    return process_lanes(lanes);
  }

  // Two, four, eight or sixteen ladders (the channels of one, two, four or eight voices' stages) in
  // the lanes of vectors, over at most kMaxRun samples: per sample each core's ramp and modulation as
  // in process, then all ticks at once, each lane doing the scalar tick's operations. A sample where any
  // input is not finite runs the scalar path for all.
  bool process_lanes(std::span<const FilterLane> lanes) noexcept override {
    const std::size_t count = lanes.size();
    if ((count != 2 && count != 4 && count != 8 && count != 16) || lanes[0].filter != this) return false;
    LadderCore* cores[16] = {};
    float* out[16] = {};
    std::span<const float> mods[16];
    const std::size_t n = lanes[0].data.size();
    if (n > kMaxRun) return false;
    for (std::size_t l = 0; l < count; ++l) {
      // The class is final, so comparing the dynamic type is the cast's whole test, without its search.
      FilterCore* f = lanes[l].filter;
      if (f == nullptr || typeid(*f) != typeid(LadderCore)) {
        for (std::size_t j = 0; j < l; ++j) cores[j]->in_run_ = false;
        return false;
      }
      auto* c = static_cast<LadderCore*>(f);
      // A core met before in this run (marked below) is a filter given twice.
      const bool refused = lanes[l].data.size() != n || c->solver_.on != solver_.on ||
                           c->solver_.iterations != solver_.iterations || c->solver_.tolerance != solver_.tolerance ||
                           c->in_run_;
      if (refused) {
        for (std::size_t j = 0; j < l; ++j) cores[j]->in_run_ = false;
        return false;
      }
      c->in_run_ = true;
      cores[l] = c;
      out[l] = lanes[l].data.data();
      mods[l] = lanes[l].modulation;
    }
    for (std::size_t l = 0; l < count; ++l) cores[l]->in_run_ = false;
    // A stage's two channels often carry one signal through one set of settings (a stereo layer fed in
    // mono): where every pair is alike in all a run reads, the first of each pair runs alone and the
    // second takes its outputs and memories, which its own run would have made the same.
    if (count >= 4 && n > 0 && pairs_alike(cores, out, mods, count, n)) {
      const std::size_t half = count / 2;
      LadderCore* first[8] = {};
      float* first_out[8] = {};
      std::span<const float> first_mods[8];
      std::uint32_t failures[8] = {};
      for (std::size_t p = 0; p < half; ++p) {
        first[p] = cores[2 * p];
        first_out[p] = out[2 * p];
        first_mods[p] = mods[2 * p];
        failures[p] = first[p]->failures_;
      }
      run_all(first, first_out, first_mods, half, n);
      for (std::size_t p = 0; p < half; ++p)
        take_twin_run(*cores[2 * p + 1], *first[p], failures[p], out[2 * p + 1], first_out[p], n);
      return true;
    }
    run_all(cores, out, mods, count, n);
    return true;
  }

 private:
  // The lanes of process_lanes once gathered (2, 4, 8 or 16), in the vectors the kernels in use take.
  static void run_all(LadderCore* const* cores, float* const* out, const std::span<const float>* mods,
                      std::size_t count, std::size_t n) noexcept {
    if (count == 2) {
      run_lanes<D2>(cores, out, mods, n);
    } else if (wide_kernels_in_use()) {
      // Eight run in one eight-lane vector where the 512-bit set is in use, sixteen in two such
      // vectors in one loop; else eights as two fours in one loop.
      if (count >= 8 && wide_registers_in_use()) {
        if (count == 16) {
          run_sixteen_512(cores, out, mods, n);
        } else {
          run_eight_512(cores, out, mods, n);
        }
      } else if (count >= 8) {
        for (std::size_t q = 0; q < count; q += 8) run_two_fours(cores + q, out + q, mods + q, n);
      } else {
        run_four_wide(cores, out, mods, n);
      }
    } else {
      // Without the wide kernels pairs run (the same bits: every lane is one core's scalar run).
      for (std::size_t q = 0; q < count; q += 2) run_lanes<D2>(cores + q, out + q, mods + q, n);
    }
  }

  // Whether each pair of lanes (0 and 1, 2 and 3, ...) has the same input and modulation bits, memories,
  // coefficients, ramp (its steps only while it runs) and tap: all that a run of the lanes reads per core
  // (the solver's settings are the same for every lane already).
  static bool pairs_alike(LadderCore* const* cores, float* const* out, const std::span<const float>* mods,
                          std::size_t count, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (wide_kernels_in_use()) return pairs_alike_wide(cores, out, mods, count, n);
#endif
    for (std::size_t l = 0; l < count; l += 2) {
      const LadderCore& a = *cores[l];
      const LadderCore& b = *cores[l + 1];
      const std::span<const float> ma = mods[l], mb = mods[l + 1];
      const bool same_mods =
          ma.size() == mb.size() &&
          (ma.empty() || ma.data() == mb.data() || std::memcmp(ma.data(), mb.data(), ma.size() * sizeof(float)) == 0);
      const bool alike = std::memcmp(out[l], out[l + 1], n * sizeof(float)) == 0 && same_mods &&
                         a.bit_ == b.bit_ && a.ramp_remaining_ == b.ramp_remaining_ &&
                         std::memcmp(a.st_, b.st_, sizeof(a.st_)) == 0 && std::memcmp(a.c_, b.c_, sizeof(a.c_)) == 0 &&
                         (a.ramp_remaining_ == 0 || std::memcmp(a.step_, b.step_, sizeof(a.step_)) == 0) &&
                         std::memcmp(&a.floor_, &b.floor_, sizeof(a.floor_)) == 0;
      if (!alike) return false;
    }
    return true;
  }
#if defined(__x86_64__)
  // pairs_alike's test, with each compare inline in 32-byte pieces: on runs this short a call of the
  // library's compare costs about as much again as the compare, and there are three or four a pair.
  [[gnu::target("avx2")]] static bool pairs_alike_wide(LadderCore* const* cores, float* const* out,
                                                       const std::span<const float>* mods, std::size_t count,
                                                       std::size_t n) noexcept {
    const __m256i none = _mm256_setzero_si256();
    for (std::size_t l = 0; l < count; l += 2) {
      const LadderCore& a = *cores[l];
      const LadderCore& b = *cores[l + 1];
      const std::span<const float> ma = mods[l], mb = mods[l + 1];
      if (a.bit_ != b.bit_ || a.ramp_remaining_ != b.ramp_remaining_ || ma.size() != mb.size()) return false;
      __m256i d = bits_apart(out[l], out[l + 1], n * sizeof(float), none);
      if (!ma.empty() && ma.data() != mb.data()) d = bits_apart(ma.data(), mb.data(), ma.size() * sizeof(float), d);
      d = bits_apart(a.st_, b.st_, sizeof(a.st_), d);
      d = bits_apart(a.c_, b.c_, sizeof(a.c_), d);
      d = bits_apart(&a.floor_, &b.floor_, sizeof(a.floor_), d);
      if (a.ramp_remaining_ != 0) d = bits_apart(a.step_, b.step_, sizeof(a.step_), d);
      if (_mm256_testz_si256(d, d) == 0) return false;
    }
    return true;
  }
  // acc with the exclusive or of the bytes at a and b (bytes a multiple of four) or-ed in, 32 at a time
  // and then 16, 8 and 4: zero where memcmp would find them equal (a NaN matches itself, -0 not +0).
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i bits_apart(const void* a, const void* b,
                                                                        std::size_t bytes, __m256i acc) noexcept {
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32)
      acc = _mm256_or_si256(acc, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + i)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + i))));
    if (i == bytes) return acc;
    __m128i tail = _mm_setzero_si128();
    if (i + 16 <= bytes) {
      tail = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i)));
      i += 16;
    }
    if (i + 8 <= bytes) {
      tail = _mm_or_si128(tail, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + i)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + i))));
      i += 8;
    }
    if (i < bytes) {
      std::uint32_t wa, wb;
      std::memcpy(&wa, pa + i, 4);
      std::memcpy(&wb, pb + i, 4);
      tail = _mm_or_si128(tail, _mm_cvtsi32_si128(static_cast<int>(wa ^ wb)));
    }
    return _mm256_or_si256(acc, _mm256_zextsi128_si256(tail));
  }
#endif
  // What a run of n samples would have left in core d, alike with twin before it: the twin's outputs,
  // memories, coefficients and ramp, the failures the twin counted on the way (from twin_failures), and
  // d's own count of samples since its prepare.
  static void take_twin_run(LadderCore& d, const LadderCore& twin, std::uint32_t twin_failures, float* d_out,
                            const float* twin_out, std::size_t n) noexcept {
    std::memcpy(d_out, twin_out, n * sizeof(float));
    std::memcpy(d.st_, twin.st_, sizeof(d.st_));
    std::memcpy(d.c_, twin.c_, sizeof(d.c_));
    d.ramp_remaining_ = twin.ramp_remaining_;
    d.failures_ += twin.failures_ - twin_failures;
    d.count_pending(n);
  }

  using D2 = double __attribute__((vector_size(16)));
  using D4 = double __attribute__((vector_size(32)));
  using D8 = double __attribute__((vector_size(64)));

  template <class V>
  static constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

  // Everything the four-lane kernel calls is inlined into it, even without optimisation: a vector
  // passed to a function built without AVX would take another way than the kernel's.
  template <class T>
  [[gnu::always_inline]] static T splat(double x) noexcept {
    if constexpr (std::is_same_v<T, double>) {
      return x;
    } else {
      T v{};  // every lane is set below; the braces only quiet a false uninitialised warning
      for (int l = 0; l < kLanes<T>; ++l) v[l] = x;
      return v;
    }
  }
  template <class V>
  [[gnu::always_inline]] static V magnitude(V v) noexcept {
    using Bits = decltype(V{} < V{});  // 64-bit integer lanes
    // The builtin itself: std::bit_cast is a function, one the four-lane kernel must not call.
    return __builtin_bit_cast(V, __builtin_bit_cast(Bits, v) & 0x7fffffffffffffffLL);
  }
  // Limits keeping a NaN (a comparison with NaN is false, so v comes back), as min/max instructions
  // with v second do.
// The four- and eight-lane instruction forms take and give their vectors by value
// (VESK_X86_BY_VALUE_FORMS).
#if VESK_X86_BY_VALUE_FORMS
  // The four-lane forms of the instructions below; only the AVX2 kernel (which inlines them) runs them.
  [[gnu::target("avx2")]] static D4 min_wide(D4 a, D4 b) noexcept { return D4(_mm256_min_pd(__m256d(a), __m256d(b))); }
  [[gnu::target("avx2")]] static D4 max_wide(D4 a, D4 b) noexcept { return D4(_mm256_max_pd(__m256d(a), __m256d(b))); }
  [[gnu::target("avx2")]] static int bits_wide(D4 m) noexcept { return _mm256_movemask_pd(__m256d(m)); }
  [[gnu::target("avx2")]] static bool zero_wide(D4 v) noexcept {
    const __m256i b = __builtin_bit_cast(__m256i, v);
    return _mm256_testz_si256(b, b) != 0;
  }
  [[gnu::target("avx2")]] static D4 blend_wide(D4 m, D4 a, D4 b) noexcept {
    return D4(_mm256_blendv_pd(__m256d(b), __m256d(a), __m256d(m)));
  }
  // The eight-lane forms; only the 512-bit kernel runs them. (The masked forms with every lane set:
  // the plain ones start from an undefined vector, which the compiler warns of.)
  [[gnu::target("avx512f")]] static D8 min_512(D8 a, D8 b) noexcept {
    return D8(_mm512_mask_min_pd(__m512d(a), 0xff, __m512d(a), __m512d(b)));
  }
  [[gnu::target("avx512f")]] static D8 max_512(D8 a, D8 b) noexcept {
    return D8(_mm512_mask_max_pd(__m512d(a), 0xff, __m512d(a), __m512d(b)));
  }
  [[gnu::target("avx512f")]] static int bits_512(D8 m) noexcept {
    const __m512i v = __builtin_bit_cast(__m512i, m);
    return static_cast<int>(_mm512_test_epi64_mask(v, v));
  }
#endif
  template <class V>
  [[gnu::always_inline]] static V at_most(double c, V v) noexcept {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<V, D2>) return D2(_mm_min_pd(__m128d{c, c}, __m128d(v)));
#endif
#if VESK_X86_BY_VALUE_FORMS
    if constexpr (std::is_same_v<V, D4>) return min_wide(splat<V>(c), v);
    if constexpr (std::is_same_v<V, D8>) return min_512(splat<V>(c), v);
#endif
    const V cv = splat<V>(c);
    return cv < v ? cv : v;
  }
  template <class V>
  [[gnu::always_inline]] static V at_least(double c, V v) noexcept {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<V, D2>) return D2(_mm_max_pd(__m128d{c, c}, __m128d(v)));
#endif
#if VESK_X86_BY_VALUE_FORMS
    if constexpr (std::is_same_v<V, D4>) return max_wide(splat<V>(c), v);
    if constexpr (std::is_same_v<V, D8>) return max_512(splat<V>(c), v);
#endif
    const V cv = splat<V>(c);
    return cv > v ? cv : v;
  }
  // a > b ? a : b lane by lane (b where either is NaN), as the max instruction with a first gives it;
  // with b a constant zero the generic form became a comparison and a mask.
  template <class V>
  [[gnu::always_inline]] static V larger(V a, V b) noexcept {
#if VESK_X86_BY_VALUE_FORMS
    if constexpr (std::is_same_v<V, D4>) return max_wide(a, b);
#endif
    return a > b ? a : b;
  }
  // Bit l set where lane l of a comparison's mask is true.
  template <class M>
  [[gnu::always_inline]] static int lane_bits(M m) noexcept {
#if defined(__SSE2__)
    if constexpr (sizeof(M) == 16) return _mm_movemask_pd(__builtin_bit_cast(__m128d, m));
#endif
#if VESK_X86_BY_VALUE_FORMS
    if constexpr (sizeof(M) == 32) return bits_wide(__builtin_bit_cast(D4, m));
    if constexpr (sizeof(M) == 64) return bits_512(__builtin_bit_cast(D8, m));
#endif
    int bits = 0;
    for (int l = 0; l < static_cast<int>(sizeof(M) / sizeof(m[0])); ++l) bits |= m[l] != 0 ? 1 << l : 0;
    return bits;
  }
  template <class V>
  [[gnu::always_inline]] static V clamp8_lanes(V v) noexcept {
    return at_least(-8.0, at_most(8.0, v));
  }
  // The saturator's slope and intercept: outside -1..1 both polynomials, read at the limit, give the
  // outside values exactly ((1 - 1)^2 = 0 and 4/15 x 2 = 8/15), so the input is limited instead.
  // The constants of sat_lanes' intercept in every lane: made opaque once per run, the compiler reads
  // them as operands from memory, where as known constants it built them again in registers every
  // sample and spilled other values to keep them there.
  template <class V>
  struct SatConstants {
    V four_fifteenths, five, minus_three;
  };
  template <class V>
  [[gnu::always_inline]] static void sat_lanes(V v, V& slope, V& intercept,
                                               const SatConstants<V>* k = nullptr) noexcept {
    const V w = at_least(-1.0, at_most(1.0, v));
    const V a = 1.0 - w * w;
    slope = a * a;
    const V w2 = w * w;
    if (k != nullptr) {
      // 5 - 3 w2 as 5 + (-3) w2: the same value (the negation is exact), as the constant form compiles.
      intercept = k->four_fifteenths * (w2 * w) * (k->five + k->minus_three * w2);
    } else {
      intercept = (4.0 / 15.0) * (w2 * w) * (5.0 - 3.0 * w2);
    }
  }

  // solve() with lane l on core l's memories.
  template <class V>
  [[gnu::always_inline]] static V solve_lanes(const V* pts, V xd, V k, V E, const V* Es, V* y,
                                              const SatConstants<V>* sk = nullptr) noexcept {
    const auto tangent = [pts, sk] [[gnu::always_inline]](int j, V& a, V& I) noexcept {
      sat_lanes(pts[j], a, I, sk);
    };
    return solve_chain<V>(tangent, xd, k, E, Es, y);
  }

  // The solver's settings as the lanes' Newton steps read them: the count of steps (at least one) and
  // the step limit in every lane, made once per run instead of again every sample; with the four-lane
  // kernel's constants.
  template <class V>
  struct LaneSolver {
    bool on;
    std::uint32_t steps;
    V limit;
    SatConstants<V> constants;
  };
  // The constants are taken in the Newton steps of four lanes (Solve 1) alone: where the solver is
  // off, the loop came out longer with them.
  template <class V, int Solve>
  static constexpr bool kSatConstants = kLanes<V> == 4 && Solve == 1;
  template <class V, int Solve>
  [[gnu::always_inline]] static LaneSolver<V> lane_solver(LadderCore& c) noexcept {
    const ZdfSolver& s = c.solver_;
    LaneSolver<V> r{s.on, s.iterations > 0 ? s.iterations : 1, splat<V>(c.step_limit()), {}};
    if constexpr (kSatConstants<V, Solve>) {
      r.constants = {splat<V>(4.0 / 15.0), splat<V>(5.0), splat<V>(-3.0)};
      // (the empty asm, no instruction, hides their values from the compiler)
      asm("" : "+m"(r.constants));
    }
    return r;
  }
  template <class V, int Solve>
  [[gnu::always_inline]] static const SatConstants<V>* sat_constants(const LaneSolver<V>& s) noexcept {
    if constexpr (kSatConstants<V, Solve>) {
      return &s.constants;
    } else {
      return nullptr;
    }
  }
  // ladder_step_limit of the solver's tolerance, found again only when the tolerance's bits change.
  double step_limit() noexcept {
    const double t = solver_.tolerance;
    if (std::bit_cast<std::uint64_t>(t) != std::bit_cast<std::uint64_t>(limit_of_)) {
      limit_of_ = t;
      limit_ = ladder_step_limit(t);
    }
    return limit_;
  }

  // Four lanes from four rows: row l is four doubles from rows[l] + at, lane l of the results.
  [[gnu::always_inline]] static void turn_rows_in(const double* const* rows, int at, D4 (&v)[4]) noexcept {
    v[0] = row_at(rows[0] + at);
    v[1] = row_at(rows[1] + at);
    v[2] = row_at(rows[2] + at);
    v[3] = row_at(rows[3] + at);
    turn_rows(v);
  }
  // Four doubles from p, and into p, aligned to a double only. (The alignment on the alias of the
  // vector: on the element type, clang gives the vector its own alignment again.)
  using D4Row [[gnu::aligned(8)]] = D4;
  [[gnu::always_inline]] static D4 row_at(const double* p) noexcept { return *reinterpret_cast<const D4Row*>(p); }
  [[gnu::always_inline]] static void put_row(double* p, D4 v) noexcept { *reinterpret_cast<D4Row*>(p) = v; }
  [[gnu::always_inline]] static void turn_in(LadderCore* const* cores, int at, D4 (&v)[4]) noexcept {
    const double* rows[4] = {cores[0]->st_, cores[1]->st_, cores[2]->st_, cores[3]->st_};
    turn_rows_in(rows, at, v);
  }
  // The inverse of turn_in: lane l of v back into core l's memories from at.
  [[gnu::always_inline]] static void turn_out(const D4 (&v)[4], LadderCore* const* cores, int at) noexcept {
    D4 r[4] = {v[0], v[1], v[2], v[3]};
    turn_rows(r);
    put_row(cores[0]->st_ + at, r[0]);
    put_row(cores[1]->st_ + at, r[1]);
    put_row(cores[2]->st_ + at, r[2]);
    put_row(cores[3]->st_ + at, r[3]);
  }

  // The memories of the cores, lane by lane.
  template <class V>
  struct LaneState {
    V s[4], z[4], z0;
  };
  template <class V>
  [[gnu::always_inline]] static LaneState<V> load_lanes(LadderCore* const* cores) noexcept {
    LaneState<V> p;
    if constexpr (kLanes<V> == 4) {
      // Four lanes: each core's four memories of a kind in one load, turned into lanes.
      turn_in(cores, 0, p.s);
      turn_in(cores, 4, p.z);
      p.z0 = V{cores[0]->st_[8], cores[1]->st_[8], cores[2]->st_[8], cores[3]->st_[8]};
    } else {
      for (int l = 0; l < kLanes<V>; ++l) {
        const double* st = cores[l]->st_;
        for (int i = 0; i < 4; ++i) {
          p.s[i][l] = st[i];
          p.z[i][l] = st[4 + i];
        }
        p.z0[l] = st[8];
      }
    }
    return p;
  }
  template <class V>
  [[gnu::always_inline]] static void store_lanes(LadderCore* const* cores, const LaneState<V>& p) noexcept {
    if constexpr (kLanes<V> == 4) {
      turn_out(p.s, cores, 0);
      turn_out(p.z, cores, 4);
      for (int l = 0; l < 4; ++l) cores[l]->st_[8] = p.z0[l];
    } else {
      for (int l = 0; l < kLanes<V>; ++l) {
        double* st = cores[l]->st_;
        for (int i = 0; i < 4; ++i) {
          st[i] = p.s[i][l];
          st[4 + i] = p.z[i][l];
        }
        st[8] = p.z0[l];
      }
    }
  }
  // The coefficients a tick reads, lane l from set c[l].
  template <class V>
  struct LaneCoefs {
    V k, G, H, E, in_gain, out_gain, feed, g2, g3, g4;
  };
  template <class V>
  [[gnu::always_inline]] static LaneCoefs<V> pack(const double* const* c) noexcept {
    LaneCoefs<V> p;
    if constexpr (kLanes<V> == 4) {
      // Four lanes: sets 1 .. 4, 5 .. 8 and 7 .. 10 of each core in one load each, turned into lanes
      // (of the last only the lanes of 9 and 10 are kept).
      D4 r[4];
      turn_rows_in(c, 1, r);
      p.k = r[0];
      p.in_gain = r[1];
      p.out_gain = r[2];
      p.G = r[3];
      turn_rows_in(c, 5, r);
      p.H = r[0];
      p.g2 = r[1];
      p.g3 = r[2];
      p.g4 = r[3];
      turn_rows_in(c, 7, r);
      p.feed = r[2];
      p.E = r[3];
    } else {
      for (int l = 0; l < kLanes<V>; ++l) {
        p.k[l] = c[l][1];
        p.G[l] = c[l][4];
        p.H[l] = c[l][5];
        p.E[l] = c[l][10];
        p.in_gain[l] = c[l][2];
        p.out_gain[l] = c[l][3];
        p.feed[l] = c[l][9];
        p.g2[l] = c[l][6];
        p.g3[l] = c[l][7];
        p.g4[l] = c[l][8];
      }
    }
    return p;
  }

  // Where each lane takes its output: y2 (mask set) or y4.
  template <class V>
  using LaneMask = decltype(V{} < V{});
  template <class V>
  [[gnu::always_inline]] static LaneMask<V> tap_lanes(LadderCore* const* cores) noexcept {
    LaneMask<V> m = {};
    for (int l = 0; l < kLanes<V>; ++l) m[l] = cores[l]->bit_ ? -1 : 0;
    return m;
  }
  // The mask of the lanes whose bits are set (bit l for lane l, as lane_bits gives them). Four lanes
  // take one load from a table, where a mask kept beside the bits cost an update every step.
  template <class V>
  [[gnu::always_inline]] static LaneMask<V> lanes_of_bits(int bits) noexcept {
    using M = LaneMask<V>;
    if constexpr (kLanes<V> == 4) {
      M m;
      __builtin_memcpy(&m, kFourLaneMasks.lanes[bits], sizeof m);
      return m;
    } else {
      M lane_bit = {};
      for (int l = 0; l < kLanes<V>; ++l) lane_bit[l] = 1 << l;
      return ((M{} + bits) & lane_bit) == lane_bit;
    }
  }
  // Lane by lane a where m is set, else b. The four-lane form blends by the mask's sign bits (a mask
  // from a comparison has every bit of a lane alike); the generic select made two comparisons with
  // zero of a spilled mask per Newton step where this makes one.
  template <class V>
  [[gnu::always_inline]] static V pick(LaneMask<V> m, V a, V b) noexcept {
#if VESK_X86_BY_VALUE_FORMS
    if constexpr (std::is_same_v<V, D4>) return blend_wide(__builtin_bit_cast(D4, m), a, b);
#endif
    return m ? a : b;
  }
  // Whether every lane of a sum of v - v terms is +0: v - v is +0 in a finite lane and NaN in any
  // other, and a sum of such terms is +0 only where every term is. The four-lane form tests all bits
  // zero in one instruction instead of a comparison and its mask's bits.
  template <class V>
  [[gnu::always_inline]] static bool finite_sum(V sum) noexcept {
#if VESK_X86_BY_VALUE_FORMS
    if constexpr (std::is_same_v<V, D4>) return zero_wide(sum);
#endif
    return lane_bits(sum == V{}) == (1 << kLanes<V>) - 1;
  }
  template <class V>
  [[gnu::always_inline]] static bool all_finite(V v) noexcept {
    return finite_sum(v - v);
  }
  // Whether every lane of v[0 .. Q - 1] is finite, in one test.
  template <class V, int Q>
  [[gnu::always_inline]] static bool all_finite(const V (&v)[Q]) noexcept {
    V sum = v[0] - v[0];
    for (int q = 1; q < Q; ++q) sum = sum + (v[q] - v[q]);
    return finite_sum(sum);
  }
  // flush_tiny per lane.
#if defined(__x86_64__)
  // The eight-lane form by mask instructions (the generic form's two comparisons and select became a
  // scalar test per lane).
  [[gnu::target("avx512f")]] static void flush_512(const D8& x, D8& out) noexcept {
    const __m512d v = __m512d(x), tiny = _mm512_set1_pd(1e-30);
    const __mmask8 small = _mm512_cmp_pd_mask(v, tiny, _CMP_LT_OQ) & _mm512_cmp_pd_mask(v, -tiny, _CMP_GT_OQ);
    out = D8(_mm512_maskz_mov_pd(static_cast<__mmask8>(~small), v));
  }
#endif
  template <class V>
  [[gnu::always_inline]] static V flush_lanes(V x) noexcept {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<V, D8>) {
      D8 r;
      flush_512(x, r);
      return r;
    }
#endif
    // |x| < 1e-30 is both of flush_tiny's tests in one (a NaN fails either way).
    return magnitude(x) < splat<V>(1e-30) ? V{} : x;
  }

  // A run's samples, lane l from row l: read once into one vector per sample, and written back from
  // one float vector per sample, L rows of L samples turned at a time (moves only) where the lanes
  // are four or eight, instead of a gather and a scatter lane by lane every sample.
  using F2 = float __attribute__((vector_size(8)));
  using F4 = float __attribute__((vector_size(16)));
  using F8 = FloatLanes8;
  template <class V>
  using LaneFloats = std::conditional_t<kLanes<V> == 8, F8, std::conditional_t<kLanes<V> == 4, F4, F2>>;
  static constexpr std::size_t kMaxRun = 64;
#if defined(__x86_64__)
  // Four floats widened in one instruction (the generic conversion took each half apart and joined them).
  [[gnu::target("avx2")]] static void widen_wide(F4 f, D4& out) noexcept { out = D4(_mm256_cvtps_pd(__m128(f))); }
#endif
  // A sample's floats as doubles (exact either way).
  template <class V>
  [[gnu::always_inline]] static V widen(LaneFloats<V> f) noexcept {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<V, D4>) {
      D4 r;
      widen_wide(f, r);
      return r;
    }
#endif
    return __builtin_convertvector(f, V);
  }
  // Samples 0 .. n - 1 of rows o[0 .. L - 1] as doubles, flushed, one vector per sample; returns
  // whether every one is finite (as all_finite sums them), so that a run of finite inputs, the usual
  // case, tests none of its samples again.
  template <class V>
  [[gnu::always_inline]] static bool read_rows(float* const* o, std::size_t n, V* x) noexcept {
    constexpr int L = kLanes<V>;
    V sum = {};
    std::size_t i = 0;
    if constexpr (L == 8 || L == 4) {
      using F = LaneFloats<V>;
      for (; i + L <= n; i += L) {
        F r[L];
        for (int l = 0; l < L; ++l) __builtin_memcpy(&r[l], o[l] + i, sizeof(F));
        turn_rows(r);
        for (int t = 0; t < L; ++t) {
          const V v = flush_lanes(widen<V>(r[t]));
          sum = sum + (v - v);
          x[i + t] = v;
        }
      }
    }
    for (; i < n; ++i) {
      V v = {};
      for (int l = 0; l < L; ++l) v[l] = static_cast<double>(o[l][i]);
      x[i] = flush_lanes(v);
      sum = sum + (x[i] - x[i]);
    }
    return finite_sum(sum);
  }
  // The outputs' vectors y[0 .. n - 1] back into rows o[0 .. L - 1].
  template <class V>
  [[gnu::always_inline]] static void write_rows(const LaneFloats<V>* y, std::size_t n, float* const* o) noexcept {
    constexpr int L = kLanes<V>;
    std::size_t i = 0;
    if constexpr (L == 8 || L == 4) {
      using F = LaneFloats<V>;
      for (; i + L <= n; i += L) {
        F r[L];
        for (int t = 0; t < L; ++t) r[t] = y[i + t];
        turn_rows(r);
        for (int l = 0; l < L; ++l) __builtin_memcpy(o[l] + i, &r[l], sizeof(F));
      }
    }
    for (; i < n; ++i)
      for (int l = 0; l < L; ++l) o[l][i] = y[i][l];
  }

  // process() of every core on its own data and modulation, the ticks in lanes. The memories stay in
  // lanes over the run (written back around the rare scalar samples). While a ramp or modulation runs
  // the coefficients are read per sample and packed again when they move; past that, every core's set
  // is its base and a lighter loop runs.
  template <class V, int Q = 1, int Solve = -1>
  [[gnu::always_inline]] static void run_lanes(LadderCore* const* cores, float* const* out,
                                               const std::span<const float>* mods, std::size_t n) noexcept {
    // Q vectors of L lanes: vector q holds cores q L .. q L + L - 1. Their chains are independent, so
    // with Q = 2 one vector's ticks fill the other's waits.
    constexpr int L = kLanes<V>;
    constexpr int T = L * Q;
    double mod_set[T][16];
    // Vector q's inputs (flushed) and outputs, one vector per sample.
    V xin[Q][kMaxRun];
    LaneFloats<V> yout[Q][kMaxRun];
    bool finite_run = true;
    for (int q = 0; q < Q; ++q) finite_run = read_rows<V>(out + q * L, n, xin[q]) && finite_run;
    // Two fours with the solver on note each vector's lanes that had converged after the first Newton
    // step of the latest sample in vectors (-1: none yet), for the order of the cores in the next run.
    constexpr bool kNoteFirst = Solve == 1 && Q == 2 && L == 4;
    int first_done[Q];
    for (int& d : first_done) d = -1;
    LaneState<V> st[Q];
    LaneMask<V> tap[Q];
    LaneCoefs<V> pc[Q];
    // The solver's settings (every lane's alike) taken once: read from the cores, they were read again
    // every sample, as any store to a core might have changed them.
    const LaneSolver<V> solver = lane_solver<V, Solve>(*cores[0]);
    // Packed before any tick reads them; cleared only so the compiler sees them set, by vector stores (a
    // cleared declaration became a string store, whose start-up was a few percent of a short run).
    for (LaneCoefs<V>& p : pc) p.k = p.G = p.H = p.E = p.in_gain = p.out_gain = p.feed = p.g2 = p.g3 = p.g4 = V{};
    for (int q = 0; q < Q; ++q) {
      st[q] = load_lanes<V>(cores + q * L);
      tap[q] = tap_lanes<V>(cores + q * L);
    }
    // The samples while any ramp or modulation runs: the longest of them, limited to the run once.
    std::size_t longest = 0;
    for (int l = 0; l < T; ++l)
      longest = std::max({longest, static_cast<std::size_t>(cores[l]->ramp_remaining_), mods[l].size()});
    const std::size_t settled = std::min(n, longest);
    // A lane's output: a runaway value clears that core's memories and gives 0.
    auto put = [&] [[gnu::always_inline]](int q, int l, std::size_t i, double y) noexcept {
      if (!finite(y)) {
        store_lanes<V>(cores + q * L, st[q]);
        cores[q * L + l]->clear_state();
        st[q] = load_lanes<V>(cores + q * L);
        yout[q][i][l] = 0.0f;
      } else {
        yout[q][i][l] = static_cast<float>(y);
      }
    };
    // One sample of vector q with its own coefficient sets; any non-finite input runs every lane's
    // scalar tick.
    auto sample = [&] [[gnu::always_inline]](int q, std::size_t i, const double* const* set) noexcept {
      LadderCore* const* c = cores + q * L;
      double x[L], y[L];
      bool finite_in = true;
      for (int l = 0; l < L; ++l) {
        x[l] = xin[q][i][l];  // flushed already (which keeps whether it is finite)
        finite_in = finite_in && finite(x[l]);
      }
      if (finite_in) {
        const V yv = tick_lanes<V, Solve>(c, solver, st[q], pc[q], tap[q], xin[q][i]);
        for (int l = 0; l < L; ++l) y[l] = yv[l];
      } else {
        store_lanes<V>(c, st[q]);
        for (int l = 0; l < L; ++l) y[l] = finite(x[l]) ? c[l]->tick(flush_tiny(x[l]), set[l]) : x[l];
        st[q] = load_lanes<V>(c);
      }
      for (int l = 0; l < L; ++l) put(q, l, i, y[l]);
    };
    // One sample of all Q vectors, their ticks side by side, when every input is finite (else each
    // vector as sample does, once sync has brought the sets up to date).
    auto sample_all = [&] [[gnu::always_inline]](std::size_t i, const double* const* set, auto sync) noexcept {
      V xv[Q];
      for (int q = 0; q < Q; ++q) xv[q] = xin[q][i];
      if (!finite_run && !all_finite(xv)) {
        sync();
        for (int q = 0; q < Q; ++q) sample(q, i, set + q * L);
        return;
      }
      V yv[Q];
      tick_quads<V, Q, Solve>(cores, solver, st, pc, tap, xv, yv, kNoteFirst ? first_done : nullptr);
      // One test for all Q vectors, the usual case; else vector by vector, the last first (counted
      // from 0, the loop took the failed test's 0 as its first index, and the test became a flag
      // made and moved before its branch).
      if (all_finite(yv)) {
        for (int q = 0; q < Q; ++q) yout[q][i] = __builtin_convertvector(yv[q], LaneFloats<V>);
        return;
      }
      // The outputs copied here, each by its constant index: read by a variable index, the outputs
      // were stored on every sample for this rare path.
      V ys[Q];
#pragma GCC unroll 16
      for (int q = 0; q < Q; ++q) ys[q] = yv[q];
      for (int q = Q - 1; q >= 0; --q) {
        if (all_finite(ys[q])) {
          yout[q][i] = __builtin_convertvector(ys[q], LaneFloats<V>);
        } else {
          for (int l = 0; l < L; ++l) put(q, l, i, ys[q][l]);
        }
      }
    };
    auto in_sync = [] [[gnu::always_inline]]() noexcept {};
    bool modulated_run = false;
    for (int l = 0; l < T; ++l) modulated_run = modulated_run || !mods[l].empty();
    if (!modulated_run && settled > 0) {
      // Ramps alone: the ramped coefficients of all lanes step in vectors and the derived ones are
      // made from them there (derive's operations per lane; a lane whose ramp has ended derives its
      // unchanged base again, which gives the values it holds). The cores' sets are written back
      // before any scalar sample and at the end.
      V base[Q][kBase], step[Q][kBase], left[Q];
      for (int q = 0; q < Q; ++q) {
        LadderCore* const* c = cores + q * L;
        for (int j = 0; j < kBase; ++j) {
          V b = {}, d = {};
          for (int l = 0; l < L; ++l) {
            b[l] = c[l]->c_[j];
            d[l] = c[l]->step_[j];
          }
          base[q][j] = b;
          step[q][j] = d;
        }
        V r = {};
        for (int l = 0; l < L; ++l) r[l] = static_cast<double>(c[l]->ramp_remaining_);
        left[q] = r;
      }
      auto write_back = [&] [[gnu::always_inline]]() noexcept {
        for (int q = 0; q < Q; ++q) {
          const LaneCoefs<V>& p = pc[q];
          for (int l = 0; l < L; ++l) {
            double* c = cores[q * L + l]->c_;
            for (int j = 0; j < kBase; ++j) c[j] = base[q][j][l];
            c[4] = p.G[l];
            c[5] = p.H[l];
            c[6] = p.g2[l];
            c[7] = p.g3[l];
            c[8] = p.g4[l];
            c[9] = p.feed[l];
            c[10] = p.E[l];
          }
        }
      };
      const double* set[T];
      for (int l = 0; l < T; ++l) set[l] = cores[l]->c_;
      for (std::size_t i = 0; i < settled; ++i) {
        const V at = splat<V>(static_cast<double>(i));
        for (int q = 0; q < Q; ++q) {
          const auto ramping = at < left[q];
          for (int j = 0; j < kBase; ++j) base[q][j] = ramping ? base[q][j] + step[q][j] : base[q][j];
          LaneCoefs<V>& p = pc[q];
          const V g = base[q][0];
          p.k = base[q][1];
          p.in_gain = base[q][2];
          p.out_gain = base[q][3];
          p.G = g / (g + 1.0);
          p.H = 1.0 - p.G;
          p.g2 = p.G * p.G;
          p.g3 = p.g2 * p.G;
          p.g4 = p.g3 * p.G;
          p.feed = 1.0 / (p.k * p.g4 + 1.0);
          p.E = 1.0 / g;
        }
        sample_all(i, set, write_back);
      }
      write_back();
      for (int l = 0; l < T; ++l) {
        LadderCore& c = *cores[l];
        c.ramp_remaining_ -= static_cast<std::uint32_t>(std::min<std::size_t>(settled, c.ramp_remaining_));
      }
    }
    bool packed_base[Q] = {};
    for (std::size_t i = modulated_run ? 0 : settled; i < settled; ++i) {
      const double* set[T];
      bool moved[Q] = {}, modulated_now[Q] = {};
      for (int l = 0; l < T; ++l) {
        LadderCore& c = *cores[l];
        if (c.ramp_remaining_ > 0) {
          for (int j = 0; j < kBase; ++j) c.c_[j] += c.step_[j];
          --c.ramp_remaining_;
          derive(c.c_);
          moved[l / L] = true;
        }
        set[l] = c.c_;
        if (i < mods[l].size()) {
          c.modulated(static_cast<double>(mods[l][i]), mod_set[l]);
          set[l] = mod_set[l];
          modulated_now[l / L] = true;
        }
      }
      for (int q = 0; q < Q; ++q) {
        if (modulated_now[q]) {
          pc[q] = pack<V>(set + q * L);
          packed_base[q] = false;
        } else if (moved[q] || !packed_base[q]) {
          pc[q] = pack<V>(set + q * L);
          packed_base[q] = true;
        }
      }
      sample_all(i, set, in_sync);
    }
    if (settled < n) {
      const double* base[T];
      for (int l = 0; l < T; ++l) base[l] = cores[l]->c_;
      for (int q = 0; q < Q; ++q) pc[q] = pack<V>(base + q * L);
      for (std::size_t i = settled; i < n; ++i) sample_all(i, base, in_sync);
    }
    if constexpr (kNoteFirst)
      if (first_done[0] >= 0)
        for (int l = 0; l < T; ++l) cores[l]->slow_ = ((first_done[l / L] >> (l % L)) & 1) == 0;
    for (int q = 0; q < Q; ++q) write_rows<V>(yout[q], n, out + q * L);
    for (int q = 0; q < Q; ++q) store_lanes<V>(cores + q * L, st[q]);
    for (int l = 0; l < T; ++l) cores[l]->count_pending(n);
  }

  // Two fours in one loop, in the 16 registers of the four-lane kernel. Each setting of the solver's
  // switch (the same over a run) has a function of its own, so that neither loop's registers and
  // spill slots are allotted around the other's.
  static void run_two_fours(LadderCore* const* cores, float* const* out, const std::span<const float>* mods,
                            std::size_t n) noexcept {
    if (cores[0]->solver_.on) {
      solved_fours(cores, out, mods, n);
    } else {
      two_fours<0>(cores, out, mods, n);
    }
  }
  // two_fours<1> with the cores in the order below. A vector steps until its last lane has converged,
  // and a core that took a second Newton step in its latest sample mostly takes one again in the
  // next: such cores go first, so that they share the first vector and leave the second fewer steps.
  // (Each lane's bits are its own core's, wherever it runs.)
  [[gnu::noinline]] static void solved_fours(LadderCore* const* cores, float* const* out,
                                             const std::span<const float>* mods, std::size_t n) noexcept {
    unsigned slow = 0;
    for (int l = 0; l < 8; ++l) slow |= static_cast<unsigned>(cores[l]->slow_) << l;
    unsigned fast_first = ~slow & 0x0fU, slow_second = slow >> 4;
    if (fast_first == 0 || slow_second == 0) {
      two_fours<1>(cores, out, mods, n);
      return;
    }
    LadderCore* c[8];
    float* o[8];
    std::span<const float> m[8];
    std::copy_n(cores, 8, c);
    std::copy_n(out, 8, o);
    std::copy_n(mods, 8, m);
    // Slow cores of the second four change places with fast ones of the first.
    for (; fast_first != 0 && slow_second != 0; fast_first &= fast_first - 1, slow_second &= slow_second - 1) {
      const int a = std::countr_zero(fast_first), b = 4 + std::countr_zero(slow_second);
      std::swap(c[a], c[b]);
      std::swap(o[a], o[b]);
      std::swap(m[a], m[b]);
    }
    two_fours<1>(c, o, m, n);
  }
  template <int Solve>
  [[gnu::target("avx2"), gnu::flatten, gnu::noinline]] static void two_fours(LadderCore* const* cores,
                                                                             float* const* out,
                                                                             const std::span<const float>* mods,
                                                                             std::size_t n) noexcept {
    run_lanes<D4, 2, Solve>(cores, out, mods, n);
  }
  // All eight in one vector of the 512-bit set. A step's nine divisions are what limits two fours
  // side by side, and on the processor measured (one that splits other 512-bit operations in two) a
  // 512-bit division takes the divider no longer than a 256-bit one, though the eight lanes step
  // until the last has converged where two fours stopped each on its own: measured in place against
  // two fours, 2% fewer cycles with the solver on at 4x, 9% with it off at 1x. The solver's switch
  // is the same for every lane (process_lanes checks) and over the run, so each setting has its own
  // loop.
  [[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] static void run_eight_512(
      LadderCore* const* cores, float* const* out, const std::span<const float>* mods, std::size_t n) noexcept {
    if (cores[0]->solver_.on) {
      run_lanes<D8, 1, 1>(cores, out, mods, n);
    } else {
      run_lanes<D8, 1, 0>(cores, out, mods, n);
    }
  }

  // Sixteen as two eight-lane vectors in one loop: one vector's chain of dependent steps (a division
  // waits for the sums before it, the next step for the division) leaves the vector units waiting,
  // which the other vector's chain fills. Timed against two calls of eight on the same settings: about
  // 18% less time at four times the rate with the solver on, 17% at the base rate with it off.
  [[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] static void run_sixteen_512(
      LadderCore* const* cores, float* const* out, const std::span<const float>* mods, std::size_t n) noexcept {
    if (cores[0]->solver_.on) {
      run_lanes<D8, 2, 1>(cores, out, mods, n);
    } else {
      run_lanes<D8, 2, 0>(cores, out, mods, n);
    }
  }

  [[gnu::target("avx2"), gnu::flatten]] static void run_four_wide(LadderCore* const* cores, float* const* out,
                                                                   const std::span<const float>* mods,
                                                                   std::size_t n) noexcept {
    run_lanes<D4>(cores, out, mods, n);
  }

  // tick() of core l on lane l of the memories and input; returns the outputs.
  template <class V, int Solve = -1>
  [[gnu::always_inline]] static V tick_lanes(LadderCore* const* cores, const LaneSolver<V>& solver, LaneState<V>& st,
                                             const LaneCoefs<V>& c, LaneMask<V> tap, V xv) noexcept {
    V y;
    tick_quads<V, 1, Solve>(cores, solver, &st, &c, &tap, &xv, &y);
    return y;
  }

  // tick_lanes of Q vectors at once (vector q on cores q L ..), their Newton steps side by side in
  // one loop so that one vector's chain fills the other's waits. A vector whose lanes have all
  // converged takes no further step; the others go on alone.
  // Solve: 1 or 0 when the caller knows the solver's switch, -1 to read it here; solver: the settings
  // of every lane's solver (one copy, which the stores to the cores leave alone); first_done, where
  // given (two vectors), takes each vector's lanes that have converged after the first step.
  template <class V, int Q, int Solve = -1>
  [[gnu::always_inline]] static void tick_quads(LadderCore* const* cores, const LaneSolver<V>& solver, LaneState<V>* st,
                                                const LaneCoefs<V>* c, const LaneMask<V>* tap, const V* xv,
                                                V* out, int* first_done = nullptr) noexcept {
    constexpr int L = kLanes<V>;
    V xd[Q], u_lin[Q], y_lin[Q][4], y[Q][4];
    // Vector q's responses to its input and memories without the saturators.
    auto linear = [&] [[gnu::always_inline]](int q) noexcept {
      const V* s = st[q].s;
      const V G = c[q].G, H = c[q].H;
      xd[q] = c[q].in_gain * xv[q];
      V m[4];
      m[0] = H * s[0];
      m[1] = H * s[1] + G * m[0];
      m[2] = H * s[2] + G * m[1];
      m[3] = H * s[3] + G * m[2];
      u_lin[q] = c[q].feed * (xd[q] - c[q].k * m[3]);
      const V gp[4] = {G, c[q].g2, c[q].g3, c[q].g4};
      for (int i = 0; i < 4; ++i) y_lin[q][i] = m[i] + gp[i] * u_lin[q];
    };

    constexpr int kAll = (1 << L) - 1;
    // Bit l of done[q]: lane l of vector q has converged (and keeps its values from then on); all set
    // where no Newton steps run.
    int done[Q];
    for (int& d : done) d = kAll;
    if (Solve == 0 || (Solve < 0 && !solver.on)) {
      for (int q = 0; q < Q; ++q) linear(q);
      for (int q = 0; q < Q; ++q) {
        const V* z = st[q].z;
        const V pts[5] = {st[q].z0 + u_lin[q], z[0] + y_lin[q][0], z[1] + y_lin[q][1], z[2] + y_lin[q][2],
                          z[3] + y_lin[q][3]};
        const V u = solve_lanes(pts, xd[q], c[q].k, c[q].E, stage_terms(c[q].E, st[q].s).v, y[q]);
        st[q].z0 = u - u_lin[q];
      }
    } else {
      using M = LaneMask<V>;
      V est[Q][5];
      StageTerms<V> Es[Q];
      // Each vector's first estimates and E s_i right after its linear part, before the next vector's,
      // which leaves fewer values live at once.
      for (int q = 0; q < Q; ++q) {
        linear(q);
        for (int i = 0; i < 4; ++i) est[q][i + 1] = st[q].z[i] + y_lin[q][i];
        est[q][0] = xd[q] - c[q].k * est[q][4];
        Es[q] = stage_terms(c[q].E, st[q].s);
      }
      for (int& d : done) d = 0;
      const std::uint32_t steps = solver.steps;
      // One Newton step of vector q (its converged lanes keep their values).
      auto step = [&] [[gnu::always_inline]](int q) noexcept {
        V yn[4];
        const V un = solve_lanes(est[q], xd[q], c[q].k, c[q].E, Es[q].v, yn, sat_constants<V, Solve>(solver));
        // The estimates go from step to step through memory, and the steps read them there as operands
        // (the empty asm is the compiler's barrier, no instruction): held in registers, they were
        // copied between registers and spill slots of their own at every step.
        asm("" : "+m"(est[q]));
        V change = {};
        for (int i = 0; i < 4; ++i) {
          // |a - b| is a - b or b - a exactly, as the scalar solver picks.
          const V d = magnitude(yn[i] - est[q][i + 1]);
          change = larger(d, change);
        }
        // (and between the change and the updates, so that each reads them as operands: one load for
        // both became a register copy of every estimate per step)
        asm("" : "+m"(est[q]));
        if (done[q] == 0) {
          est[q][0] = un;
          for (int i = 0; i < 4; ++i) est[q][i + 1] = yn[i];
        } else {
          const M kept = lanes_of_bits<V>(done[q]);
          est[q][0] = pick<V>(kept, est[q][0], un);
          for (int i = 0; i < 4; ++i) est[q][i + 1] = pick<V>(kept, est[q][i + 1], yn[i]);
        }
        asm("" : "+m"(est[q]));
        // The scalar test of the step against the tolerance, as one comparison with its limit.
        done[q] |= lane_bits(change < solver.limit);
      };
      // The first step of every vector (steps is at least one, and no lane has converged before it)
      // out of the loop, which tests neither the count nor the converged lanes before it.
      std::uint32_t it = 1;
      if constexpr (Q == 2) {
        step(0);
        step(1);
        if (first_done != nullptr) {
          first_done[0] = done[0];
          first_done[1] = done[1];
          // Stored at once (the empty asm, no instruction, keeps them in memory): held over the loop
          // in a register of their own, they cost spills of others every sample.
          asm("" : "+m"(*first_done), "+m"(first_done[1]));
        }
        // Both vectors step while both have lanes left, then the one left over alone (once one has
        // no lane left, at most the other has: each test of the converged lanes comes before its step).
        for (; it < steps && done[0] != kAll && done[1] != kAll; ++it) {
          step(0);
          step(1);
        }
        if (it < steps) {
          if (done[0] != kAll) {
            do step(0);
            while (++it < steps && done[0] != kAll);
          } else if (done[1] != kAll) {
            do step(1);
            while (++it < steps && done[1] != kAll);
          }
        }
      } else {
        static_assert(Q == 1);
        step(0);
        for (; it < steps && done[0] != kAll; ++it) step(0);
      }
      // Every vector took at least one step (none had converged before its first), so the outputs are
      // the estimates of the last step each lane took.
      for (int q = 0; q < Q; ++q)
        for (int i = 0; i < 4; ++i) y[q][i] = est[q][i + 1];
    }
    for (int q = 0; q < Q; ++q) {
      V* s = st[q].s;
      V* z = st[q].z;
      for (int i = 0; i < 4; ++i) {
        y[q][i] = clamp8_lanes(y[q][i]);
        z[i] = y[q][i] - y_lin[q][i];
        s[i] = 2.0 * y[q][i] - s[i];
      }
      // The tap as pick blends (by the mask's sign bits, as the other blends here): the select's
      // comparison with zero left a few more instructions in the solver-off loop.
      out[q] = c[q].out_gain * pick<V>(tap[q], y[q][1], y[q][3]);
    }
    // The lanes that did not converge counted after the updates, which then read the estimates where
    // the steps left them (counted before, the estimates were loaded into registers for both ways).
    for (int q = 0; q < Q; ++q)
      if (done[q] != kAll)
        for (int l = 0; l < L; ++l)
          if (((done[q] >> l) & 1) == 0) cores[q * L + l]->count_failure();
  }

  // Every saturator replaced by its tangent at the given points (input node, then y1..y4); the
  // linear chain (E + a_i) y_i = E s + I_(i-1) - I_i + a_(i-1) y_(i-1) with u = x' - k y4 is
  // solved in closed form. Returns u and writes y.
  double solve(const double* pts, double xd, double k, double E, double* y) const noexcept {
    const auto Es = stage_terms(E, st_);
    return solve(pts, xd, k, E, Es.v, y);
  }
  // As above with E s_i given (constant over a sample's Newton steps).
  double solve(const double* pts, double xd, double k, double E, const double* Es, double* y) const noexcept {
    const auto tangent = [pts](int j, double& a, double& I) noexcept {
      a = sat_slope(pts[j]);
      I = sat_intercept(pts[j]);
    };
    return solve_chain<double>(tangent, xd, k, E, Es, y);
  }

  // E s_i of the four stages: the memories' part of the chain, the same for every Newton step.
  template <class T>
  struct StageTerms {
    T v[4];
  };
  template <class T>
  [[gnu::always_inline]] static StageTerms<T> stage_terms(T E, const T* s) noexcept {
    return {{E * s[0], E * s[1], E * s[2], E * s[3]}};
  }

  // The linear chain in closed form from the tangents' slopes a and intercepts I, for one channel
  // (T = double) or lanes side by side (each lane the same operations); tangent(j, a, I) gives point
  // j's, taken as its stage comes rather than all first, which leaves fewer values live at once.
  // Returns u, writes y.
  template <class T, class Tangent>
  [[gnu::always_inline]] static T solve_chain(const Tangent& tangent, T xd, T k, T E, const T* Es, T* y) noexcept {
    T A[4], B[4];
    T pa = splat<T>(0.0), pb = splat<T>(1.0);  // y0 = u
    T a_prev, I_prev;
    tangent(0, a_prev, I_prev);
    for (int i = 0; i < 4; ++i) {
      T a_next, I_next;
      tangent(i + 1, a_next, I_next);
      const T den = E + a_next;
      const T alpha = (Es[i] + I_prev - I_next) / den;
      const T beta = a_prev / den;
      // At the first stage pa is +0 and beta a non-negative quotient (a slope over E plus a slope, E > 0),
      // so beta pa is +0 and the sum alpha plus +0 (where beta is NaN, so is alpha).
      A[i] = i == 0 ? alpha + pa : alpha + beta * pa;
      B[i] = beta * pb;
      pa = A[i];
      pb = B[i];
      a_prev = a_next;
      I_prev = I_next;
    }
    const T u = (xd - k * A[3]) / (1.0 + k * B[3]);
    for (int i = 0; i < 4; ++i) y[i] = A[i] + B[i] * u;
    return u;
  }

  bool bit_ = false;
  bool slow_ = false;  // took a second Newton step in its latest sample in lanes (an order hint only)
  bool in_run_ = false;  // set only while process_lanes gathers its lanes
  double limit_of_ = 0.0;  // the tolerance limit_ was found for
  double limit_ = 0.0;
};

}  // namespace

// The rounded 4 d d of the convergence test grows with d (4 d is exact or infinite, and a product of
// growing non-negative factors rounds to a growing value), so the steps that pass it are those below
// one limit, found by halving the range of the doubles' bits from +0 to +infinity (where it fails). A
// tolerance of zero or less, or NaN, gives +0. The lanes' Newton steps then take one comparison.
double ladder_step_limit(double tolerance) noexcept {
  std::uint64_t lo = 0, hi = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const double d = std::bit_cast<double>(mid);
    if (1.0 * 4.0 * d * d < tolerance) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::bit_cast<double>(lo);
}

FilterCore* make_ladder_core(float rate, const FilterPlace& place) {
  return build_zdf_core<LadderCore>(rate, place);
}

}  // namespace vesk::helvix
