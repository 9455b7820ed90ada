#include "engine/dsp/analog_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/dsp/analog_stage_range.h"
#include "engine/dsp/dsp_math.h"
#include "base/libm_lanes.h"
#include "base/libm_lanes_x86.h"
#include "base/wide_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace vesk::engine {

namespace {

constexpr double kDiodeScale = 0.0465336;  // voltage scale of one diode

using HalfbandSums = double __attribute__((vector_size(32)));

struct Taps {
  double c[32];
  HalfbandSums lanes[32];  // each tap in four lanes, for the filters' sums to read as they are
  Taps() noexcept {
    for (int k = 0; k < 32; ++k) {
      const double x = 2.0 * k - 31.0;
      const double w = 0.42 + 0.5 * std::cos(dsp::kPi * x / 32.0) + 0.08 * std::cos(dsp::kTwoPi * x / 32.0);
      c[k] = w * std::sin(dsp::kPi * x / 2.0) / (dsp::kPi * x);
      for (int l = 0; l < 4; ++l) lanes[k][l] = c[k];
    }
  }
};

const Taps& taps() noexcept {
  static const Taps t;
  return t;
}

}  // namespace

const double* halfband_taps() noexcept { return taps().c; }

Oversampler engine_oversampler_new(std::uint32_t requested) noexcept {
  (void)taps();  // the shared table is made here, on the control side, never by a first block
  Oversampler o;
  o.factor = requested >= 4 ? 4 : requested < 2 ? 1 : 2;
  return o;
}

namespace {

// The filters' sums run over a linear copy of the history, oldest first, followed by the new inputs:
// input i's window (newest first) is then line[31 + i - k] for k = 0..31, and neighbouring outputs
// read neighbouring floats per tap. Each output keeps its own sum in its own lane, in the same order
// as one output at a time (the same bits); a group of outputs goes at once, vectors of lanes whose sums
// do not wait on each other (each sum's 32 additions in turn are most of a group's time, so the more
// sums side by side the better, as far as the registers go). Runs are cut into pieces of at most
// kPiece inputs. The kernels are built portable (two vectors of four lanes a group), for AVX2 (four
// vectors of four: the sixteen inputs a stage takes at once are one group) and where 32 registers are in
// use with eight lanes (512-bit vectors, two a group: half the instructions for the same sums); every
// form gives the same bits.
constexpr std::size_t kPiece = 32;
constexpr std::size_t kMostSlack = 15;  // what the last group of outputs reads past the inputs, at most
using HalfbandFloats = float __attribute__((vector_size(16)));
using HalfbandPairs = float __attribute__((vector_size(32)));
using HalfbandSums8 = double __attribute__((vector_size(64)));
using HalfbandFloats8 = float __attribute__((vector_size(32)));
using HalfbandPairs8 = float __attribute__((vector_size(64)));

// Four floats widened to doubles: portable, and by one AVX instruction (the same values).
struct HalfbandWidenPortable {
  using Sums = HalfbandSums;
  using Floats = HalfbandFloats;
  static constexpr std::size_t kLanes = 4, kVectors = 2;  // lanes a vector, vectors a group
  static constexpr bool kPhasesByHalves = false;          // how the down filters part their inputs (see there)
  [[gnu::always_inline]] static void load(const float* p, HalfbandSums& out) noexcept {
    HalfbandFloats f;
    std::memcpy(&f, p, sizeof f);
    out = __builtin_convertvector(f, HalfbandSums);
  }
  // The taps as the sums read them (found once per sum: the table is made on first use), and tap k.
  [[gnu::always_inline]] static const Sums* tap_table() noexcept { return taps().lanes; }
  [[gnu::always_inline]] static void tap(const Sums* c, int k, Sums& out) noexcept { out = c[k]; }
  // Each input's pair: its held value, then its sum.
  [[gnu::always_inline]] static void store_pairs(float* out, const Floats& held, const Floats& sum) noexcept {
    const HalfbandPairs pairs = __builtin_shufflevector(held, sum, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(out, &pairs, sizeof pairs);
  }
};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
struct HalfbandWidenAvx : HalfbandWidenPortable {
  static constexpr std::size_t kVectors = 4;
  static constexpr bool kPhasesByHalves = true;
  // Inlined where the AVX kernels flatten their calls.
  [[gnu::target("avx2")]] static void load(const float* p, HalfbandSums& out) noexcept {
    out = reinterpret_cast<HalfbandSums>(_mm256_cvtps_pd(_mm_loadu_ps(p)));
  }
  // The pairs by two 128-bit interleaves and one insert (the generic shuffle first clears the sums'
  // upper half, a move more).
  [[gnu::target("avx2")]] static void store_pairs(float* out, const Floats& held, const Floats& sum) noexcept {
    const __m128 h = reinterpret_cast<__m128>(held), s = reinterpret_cast<__m128>(sum);
    _mm256_storeu_ps(out, _mm256_set_m128(_mm_unpackhi_ps(h, s), _mm_unpacklo_ps(h, s)));
  }
};
// Eight floats widened to doubles, the tap in eight lanes; inlined where the 512-bit kernels flatten
// their calls.
struct HalfbandWiden8 {
  using Sums = HalfbandSums8;
  using Floats = HalfbandFloats8;
  static constexpr std::size_t kLanes = 8, kVectors = 2;
  static constexpr bool kPhasesByHalves = false;
  // One conversion instruction (the compiler's generic conversion goes by halves).
  [[gnu::target("avx512f")]] static void load(const float* p, Sums& out) noexcept {
#pragma GCC diagnostic push
// The intrinsic's unused pass-through value, maybe or surely uninitialised as the caller inlines it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
    out = reinterpret_cast<Sums>(_mm512_cvtps_pd(_mm256_loadu_ps(p)));
#pragma GCC diagnostic pop
  }
  [[gnu::always_inline]] static const double* tap_table() noexcept { return taps().c; }
  [[gnu::target("avx512f")]] static void tap(const double* c, int k, Sums& out) noexcept {
    out = reinterpret_cast<Sums>(_mm512_set1_pd(c[k]));
  }
  [[gnu::target("avx512f")]] static void store_pairs(float* out, const Floats& held, const Floats& sum) noexcept {
    const HalfbandPairs8 pairs =
        __builtin_shufflevector(held, sum, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    std::memcpy(out, &pairs, sizeof pairs);
  }
};
#endif

// The line's first `count` floats widened to doubles, kLanes at a time (the last vector overlapping
// the one before where count is not a whole number of vectors), for sums that take each input as it
// is rather than widening it at each tap (the same values either way).
template <class Widen>
[[gnu::always_inline]] inline void halfband_widen(const float* line, std::size_t count, double* wide) noexcept {
  using Sums = typename Widen::Sums;
  constexpr std::size_t w = Widen::kLanes;
#pragma GCC unroll 16
  for (std::size_t j = 0; j < count; j += w) {
    const std::size_t at = j + w <= count ? j : count - w;
    Sums x;
    Widen::load(line + at, x);
    std::memcpy(wide + at, &x, sizeof x);
  }
}
// Input p of the line, as the sums take it: a float widened, or a double already widened.
template <class Widen>
[[gnu::always_inline]] inline void halfband_input(const float* p, typename Widen::Sums& x) noexcept {
  Widen::load(p, x);
}
template <class Widen>
[[gnu::always_inline]] inline void halfband_input(const double* p, typename Widen::Sums& x) noexcept {
  std::memcpy(&x, p, sizeof x);
}

// The sums of a group of outputs from i: acc[h] (outputs i + h kLanes on) adds c[k] x line[31 + i - k]
// for k = 0..31. Written out a vector at a time: as a loop over the group's vectors the compiler lays
// one sum's 32 steps after another instead of side by side, and the group takes half as long again.
template <class Widen, class Line>
[[gnu::always_inline]] inline void halfband_sums(const Line* line, std::size_t i,
                                                 typename Widen::Sums (&acc)[Widen::kVectors]) noexcept {
  using Sums = typename Widen::Sums;
  constexpr std::size_t w = Widen::kLanes;
  const auto* const table = Widen::tap_table();
  if constexpr (Widen::kVectors == 4) {
    Sums a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
    // Each tap reads its inputs afresh, as operands of its products: an input that a later tap reads
    // again would otherwise stay in a register, and with 16 of them the taps then go into registers
    // too, more loads in all. The empty asm makes the window look new at each tap, at no cost.
    const Line* window = line + 31 + i;
#pragma GCC unroll 32
    for (int k = 0; k < 32; ++k) {
      asm("" : "+r"(window));
      Sums x0, x1, x2, x3, c;
      halfband_input<Widen>(window - k, x0);
      halfband_input<Widen>(window + w - k, x1);
      halfband_input<Widen>(window + 2 * w - k, x2);
      halfband_input<Widen>(window + 3 * w - k, x3);
      Widen::tap(table, k, c);
      a0 = a0 + c * x0;
      a1 = a1 + c * x1;
      a2 = a2 + c * x2;
      a3 = a3 + c * x3;
    }
    acc[0] = a0;
    acc[1] = a1;
    acc[2] = a2;
    acc[3] = a3;
  } else {
    static_assert(Widen::kVectors == 2);
    Sums a0 = acc[0], a1 = acc[1];
#pragma GCC unroll 32
    for (int k = 0; k < 32; ++k) {
      Sums x0, x1, c;
      halfband_input<Widen>(line + 31 + i - static_cast<std::size_t>(k), x0);
      halfband_input<Widen>(line + 31 + w + i - static_cast<std::size_t>(k), x1);
      Widen::tap(table, k, c);
      a0 = a0 + c * x0;
      a1 = a1 + c * x1;
    }
    acc[0] = a0;
    acc[1] = a1;
  }
}

// A filter's N floats of history (at least eight) moved to or from its line, eight floats a move (the
// last overlapping the one before where N is not a multiple of eight): built for AVX, a load and a
// store a move, where the compiler's copy of such a length takes several times as many moves.
template <std::size_t N>
[[gnu::always_inline]] inline void move_history(float* to, const float* from) noexcept {
  static_assert(N >= 8);
  HalfbandFloats8 v[(N + 7) / 8];
#pragma GCC unroll 4
  for (std::size_t j = 0; j < N; j += 8) std::memcpy(&v[j / 8], from + std::min(j, N - 8), sizeof v[0]);
#pragma GCC unroll 4
  for (std::size_t j = 0; j < N; j += 8) std::memcpy(to + std::min(j, N - 8), &v[j / 8], sizeof v[0]);
}
// The up filter's history, and the down filter's two.
constexpr std::size_t kUpHistory = sizeof(HalfbandUp::history) / sizeof(float);
constexpr std::size_t kFirstHistory = sizeof(HalfbandDown::first) / sizeof(float);
constexpr std::size_t kSecondHistory = sizeof(HalfbandDown::second) / sizeof(float);
static_assert(kUpHistory == 31 && kFirstHistory == 31 && kSecondHistory == 16);

// The up filter over a line that holds its history and then n inputs (of room kHalfbandLine), the
// inputs also at `fresh`: the sums take the line widened once, the history straight from the filter
// and the inputs from `fresh` (fewer instructions than widening each input at each tap). The lanes of
// a last group that the run does not fill read zeros past the inputs (and their outputs are dropped);
// the history then moves on.
constexpr std::size_t kHalfbandLine = 31 + kPiece + kMostSlack;
template <class Widen>
[[gnu::always_inline]] inline void halfband_up_line(HalfbandUp& f, float* line, const float* fresh, std::size_t n,
                                                    float* out) noexcept {
  using Sums = typename Widen::Sums;
  using Floats = typename Widen::Floats;
  constexpr std::size_t w = Widen::kLanes, group = Widen::kVectors * w;
  static_assert(group - 1 <= kMostSlack);
  alignas(64) double wide[kHalfbandLine];
  halfband_widen<Widen>(f.history, kUpHistory, wide);
  const std::size_t vectors = n / w * w, padded = (n + group - 1) / group * group;
  for (std::size_t j = 0; j < vectors; j += w) {
    Sums x;
    Widen::load(fresh + j, x);
    std::memcpy(wide + 31 + j, &x, sizeof x);
  }
  for (std::size_t j = vectors; j < n; ++j) wide[31 + j] = static_cast<double>(fresh[j]);
  for (std::size_t j = n; j < padded; ++j) wide[31 + j] = 0.0;
  for (std::size_t i = 0; i < n; i += group) {
    Sums acc[Widen::kVectors] = {};
    halfband_sums<Widen>(wide, i, acc);
    if (i + group <= n) {
      // A whole group: each output's pair (the window's entry 16, then twice the sum) by vector
      // conversions, shuffles and stores rather than a scalar step per output.
      for (std::size_t h = 0; h < Widen::kVectors; ++h) {
        Floats held;
        std::memcpy(&held, line + 15 + i + w * h, sizeof held);
        const Floats sum = __builtin_convertvector(2.0 * acc[h], Floats);
        Widen::store_pairs(out + 2 * (i + w * h), held, sum);
      }
      continue;
    }
    for (std::size_t l = 0; l < group && i + l < n; ++l) {
      out[2 * (i + l)] = line[15 + i + l];  // the window's entry 16: the input sixteen back
      out[2 * (i + l) + 1] = static_cast<float>(2.0 * acc[l / w][l % w]);
    }
  }
  move_history<kUpHistory>(f.history, line + n);
}
template <class Widen>
[[gnu::always_inline]] inline void halfband_up_kernel(HalfbandUp& f, const float* in, std::size_t n,
                                                      float* out) noexcept {
  float line[kHalfbandLine];
  move_history<kUpHistory>(line, f.history);
  std::memcpy(line + 31, in, n * sizeof(float));
  halfband_up_line<Widen>(f, line, in, n, out);
}

template <class Widen>
[[gnu::always_inline]] inline void halfband_down_kernel(HalfbandDown& f, const float* in, std::size_t n,
                                                        float* out) noexcept {
  // The second phase is read sixteen inputs back, never past the run; the first phase's window reads
  // past it only in the lanes of a last group that the run does not fill (lanes that are dropped), so
  // a run of whole groups (every piece but a short last one) clears nothing.
  using Sums = typename Widen::Sums;
  using Floats = typename Widen::Floats;
  constexpr std::size_t w = Widen::kLanes, group = Widen::kVectors * w;
  static_assert(group - 1 <= kMostSlack && group <= 16);
  float line[kHalfbandLine];
  float second[16 + kPiece];
  move_history<kFirstHistory>(line, f.first);
  move_history<kSecondHistory>(second, f.second);
  // The first phase as the sums take it, widened once: the history straight from the filter and the
  // inputs from their registers, not read back from the line, whose loads across its stores the
  // compiler would put together piece by piece in general registers.
  alignas(64) double wide[kHalfbandLine];
  halfband_widen<Widen>(f.first, kFirstHistory, wide);
  // The inputs parted into the phases, eight pairs a step by two shuffles where the run allows.
  const std::size_t eights = n / 8;
  for (std::size_t e = 0; e < eights; ++e) {
    HalfbandFloats8 a, b;
    std::memcpy(&a, in + 16 * e, sizeof a);
    std::memcpy(&b, in + 16 * e + 8, sizeof b);
    HalfbandFloats8 even, odd;
    if constexpr (Widen::kPhasesByHalves) {
      // Without two-input permutes (AVX2), each 128-bit half's phases first and then the quarters in
      // order: two shuffles a phase where a pick from both inputs at once takes three.
      const HalfbandFloats8 even_halves = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
      const HalfbandFloats8 odd_halves = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
      even = __builtin_shufflevector(even_halves, even_halves, 0, 1, 4, 5, 2, 3, 6, 7);
      odd = __builtin_shufflevector(odd_halves, odd_halves, 0, 1, 4, 5, 2, 3, 6, 7);
    } else {
      even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
      odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
    std::memcpy(line + 31 + 8 * e, &even, sizeof even);
    std::memcpy(second + 16 + 8 * e, &odd, sizeof odd);
    for (std::size_t q = 0; q < 8; q += w) {
      Sums x;
      Widen::load(reinterpret_cast<const float*>(&even) + q, x);
      std::memcpy(wide + 31 + 8 * e + q, &x, sizeof x);
    }
  }
  for (std::size_t i = 8 * eights; i < n; ++i) {
    line[31 + i] = in[2 * i];
    second[16 + i] = in[2 * i + 1];
    wide[31 + i] = static_cast<double>(in[2 * i]);
  }
  if (n % group != 0)
    for (std::size_t i = n; i < (n + group - 1) / group * group; ++i) wide[31 + i] = 0.0;
  for (std::size_t i = 0; i < n; i += group) {
    // The second phase's entry 16 (sixteen inputs back) starts each sum.
    Sums acc[Widen::kVectors];
    for (std::size_t h = 0; h < Widen::kVectors; ++h) {
      Widen::load(second + i + w * h, acc[h]);
      acc[h] = 0.5 * acc[h];
    }
    halfband_sums<Widen>(wide, i, acc);
    if (i + group <= n) {  // a whole group: vector stores rather than a scalar step per output
      for (std::size_t h = 0; h < Widen::kVectors; ++h) {
        const Floats y = __builtin_convertvector(acc[h], Floats);
        std::memcpy(out + i + w * h, &y, sizeof y);
      }
      continue;
    }
    for (std::size_t l = 0; l < group && i + l < n; ++l) out[i + l] = static_cast<float>(acc[l / w][l % w]);
  }
  move_history<kFirstHistory>(f.first, line + n);
  move_history<kSecondHistory>(f.second, second + n);
}

void halfband_up_portable(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept {
  halfband_up_kernel<HalfbandWidenPortable>(f, in, n, out);
}
void halfband_down_portable(HalfbandDown& f, const float* in, std::size_t n, float* out) noexcept {
  halfband_down_kernel<HalfbandWidenPortable>(f, in, n, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2"), gnu::flatten]] void halfband_up_avx2(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept {
  halfband_up_kernel<HalfbandWidenAvx>(f, in, n, out);
}
[[gnu::target("avx2"), gnu::flatten]] void halfband_down_avx2(HalfbandDown& f, const float* in, std::size_t n,
                                                float* out) noexcept {
  halfband_down_kernel<HalfbandWidenAvx>(f, in, n, out);
}
[[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] void halfband_up_avx512(HalfbandUp& f, const float* in,
                                                                              std::size_t n, float* out) noexcept {
  halfband_up_kernel<HalfbandWiden8>(f, in, n, out);
}
[[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] void halfband_down_avx512(HalfbandDown& f, const float* in,
                                                                                std::size_t n, float* out) noexcept {
  halfband_down_kernel<HalfbandWiden8>(f, in, n, out);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// A whole stretch's way up and down by four in the 512-bit form, held in registers from the stage's
// inputs to its run and back: each filter's line is a few vectors of eight doubles and each tap's
// window two of them shifted together, where the kernels above read the windows from a line just
// stored, at offsets that straddle its stores (such a load waits until the stores leave the core, so
// each filter, and each stage after it, would wait on the one before). The histories are read as
// they were left a stretch before. The same sums, taps in order, as the kernels above.
using HalfbandWide8 = HalfbandSums8;  // eight doubles

// Eight floats widened by one instruction (the compiler's generic conversion goes by halves).
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandWide8 halfband_widened(
    const HalfbandFloats8& f) noexcept {
#pragma GCC diagnostic push
// The intrinsic's unused pass-through value, as in the loads above.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  return reinterpret_cast<HalfbandWide8>(_mm512_cvtps_pd(reinterpret_cast<__m256>(f)));
#pragma GCC diagnostic pop
}
// Block j of a line (history then inputs): its doubles 8j - 1 to 8j + 6, so that the inputs start
// block 4.
template <std::size_t J>
struct HalfbandBlocks {
  HalfbandWide8 e[J];
};

// Doubles r to r + 7 of lo then hi.
template <int R>
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandWide8 halfband_shifted(
    const HalfbandWide8& lo, const HalfbandWide8& hi) noexcept {
#pragma GCC diagnostic push
// The intrinsic's unused pass-through value, as in the loads above.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  return reinterpret_cast<HalfbandWide8>(
      _mm512_alignr_epi64(reinterpret_cast<__m512i>(hi), reinterpret_cast<__m512i>(lo), R));
#pragma GCC diagnostic pop
}
// The line's doubles t - 1 to t + 6.
template <int T, std::size_t J>
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandWide8 halfband_window(
    const HalfbandBlocks<J>& b) noexcept {
  static_assert(T >= 1 && T / 8 < static_cast<int>(J));
  if constexpr (T % 8 == 0) return b.e[T / 8];
  else return halfband_shifted<T % 8>(b.e[T / 8], b.e[T / 8 + 1]);
}
// The sums of outputs 0 to 8H - 1 (acc[h] for outputs 8h on), each adding c[k] x input 31 + i - k of
// the line (double 32 + i - k as the blocks count) for k = 0..31 in turn, in pairs skewed by eight
// taps: step S takes tap S - 8 of the pair's first sum and tap S of its second, so that both read one
// window (of doubles 40 + 16g - S on for pair g, made once: a shift of two blocks), and all H sums'
// chains of additions go side by side. Each sum still adds its taps in order: the same values. Each
// step waits on the last one's additions, so skewing all four sums of a filter into one window (56
// steps) took longer than two pairs' two windows (40 steps): the skew's steps cost more than the
// window a step saves. The empty asm makes the sums and the taps' address look new at each step,
// each step's from the last's: the compiler would otherwise make every step's windows at once, ahead
// of the sums, more than the registers hold, and keep each tap in a register from its first product
// to its last (each product now reads its tap from memory). (The blocks it may keep where it likes:
// held in registers across the steps, as the asm once made it, they cost more moves than they saved.)
// Built for the kernels' target, as its callers are: clang checks a register operand's width against
// the function the asm is written in.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void halfband_renew(HalfbandWide8& e) noexcept {
  asm("" : "+v"(e));
}
template <int S, std::size_t J, std::size_t H, std::size_t... Ps, std::size_t... Hs>
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void halfband_register_step(
    const HalfbandBlocks<J>& b, const double*& c, HalfbandWide8 (&acc)[H], std::index_sequence<Ps...>,
    std::index_sequence<Hs...>) noexcept {
  asm("" : "+r"(c));
  (halfband_renew(acc[Hs]), ...);
  const HalfbandWide8 window[] = {halfband_window<40 + 16 * static_cast<int>(Ps) - S>(b)...};
  const auto add = [&]<std::size_t h>(std::integral_constant<std::size_t, h>) __attribute__((always_inline)) {
    constexpr int k = h % 2 == 0 ? S - 8 : S;
    if constexpr (k >= 0 && k < 32) {
      const double t = c[k];
      const HalfbandWide8 tap = {t, t, t, t, t, t, t, t};
      acc[h] = acc[h] + tap * window[h / 2];
    }
  };
  (add(std::integral_constant<std::size_t, Hs>{}), ...);
}
template <std::size_t H, std::size_t J, int... Ss>
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void halfband_register_steps(
    const HalfbandBlocks<J>& b, const double* c, HalfbandWide8 (&acc)[H], std::integer_sequence<int, Ss...>) noexcept {
  (halfband_register_step<Ss>(b, c, acc, std::make_index_sequence<H / 2>{}, std::make_index_sequence<H>{}), ...);
}
template <std::size_t H, std::size_t J>
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void halfband_register_sums(
    const HalfbandBlocks<J>& b, const double* c, HalfbandWide8 (&acc)[H]) noexcept {
  static_assert(H == 2 || H == 4);
  static_assert(J >= 4 + H);
  halfband_register_steps(b, c, acc, std::make_integer_sequence<int, 40>{});
}

// Blocks 0 to 3: a filter's 31 floats of history, widened (block 0's first double unused); `high`
// gets its floats 15 to 22 and 23 to 30.
template <std::size_t J>
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void halfband_history_blocks(
    const float* history, HalfbandBlocks<J>& b, HalfbandFloats8 (&high)[2]) noexcept {
  HalfbandWide8 first;
  HalfbandWiden8::load(history, first);
  b.e[0] = __builtin_shufflevector(first, first, 0, 0, 1, 2, 3, 4, 5, 6);
  HalfbandWiden8::load(history + 7, b.e[1]);
  std::memcpy(&high[0], history + 15, sizeof high[0]);
  std::memcpy(&high[1], history + 23, sizeof high[1]);
  b.e[2] = halfband_widened(high[0]);
  b.e[3] = halfband_widened(high[1]);
}
// The floats of pairs (held[j], sums[j]) in turn, eight pairs.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandPairs8 halfband_pairs(
    const HalfbandFloats8& held, const HalfbandFloats8& sums) noexcept {
  return __builtin_shufflevector(held, sums, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}
// The low and high eight of sixteen floats, and sixteen from two eights.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandFloats8 halfband_low(
    const HalfbandPairs8& v) noexcept {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandFloats8 halfband_high(
    const HalfbandPairs8& v) noexcept {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline HalfbandPairs8 halfband_join(
    const HalfbandFloats8& low, const HalfbandFloats8& high) noexcept {
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
// A history's new 31 floats: the last 31 of 16 before and 16 after.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void halfband_store_history(
    float* history, const HalfbandPairs8& before, const HalfbandPairs8& after) noexcept {
  const HalfbandPairs8 from_one = __builtin_shufflevector(before, after, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                          14, 15, 16);
  std::memcpy(history, &from_one, sizeof from_one);
  std::memcpy(history + 15, &after, sizeof after);
}

// Sixteen inputs up by four into a run of 64.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void oversampler_up_stretch8(
    Oversampler& o, const float* x, float* run) noexcept {
  // The taps found first (the table is made on first use, by a call): found between the filters, with
  // their values live, that call's path would have them stored and loaded back around it.
  const double* const c = taps().c;
  // The first filter: history, then the sixteen inputs (blocks 4 and 5).
  HalfbandBlocks<6> a;
  HalfbandFloats8 a_held[2], in[2];
  halfband_history_blocks(o.up_a.history, a, a_held);
  std::memcpy(&in[0], x, sizeof in[0]);
  std::memcpy(&in[1], x + 8, sizeof in[1]);
  a.e[4] = halfband_widened(in[0]);
  a.e[5] = halfband_widened(in[1]);
  HalfbandWide8 a_acc[2] = {};
  halfband_register_sums(a, c, a_acc);
  // Its 32 outputs, each input's held value (sixteen back) then its sum: the second filter's inputs.
  HalfbandFloats8 a_sums[2];
  HalfbandPairs8 mid[2];
  for (std::size_t h = 0; h < 2; ++h) {
    a_sums[h] = __builtin_convertvector(2.0 * a_acc[h], HalfbandFloats8);
    mid[h] = halfband_pairs(a_held[h], a_sums[h]);
  }
  HalfbandBlocks<8> b;
  HalfbandFloats8 b_held[2];
  halfband_history_blocks(o.up_b.history, b, b_held);
  for (std::size_t h = 0; h < 2; ++h) {
    const HalfbandWide8 sums = halfband_widened(a_sums[h]);
    b.e[4 + 2 * h] = __builtin_shufflevector(a.e[2 + h], sums, 0, 8, 1, 9, 2, 10, 3, 11);
    b.e[5 + 2 * h] = __builtin_shufflevector(a.e[2 + h], sums, 4, 12, 5, 13, 6, 14, 7, 15);
  }
  HalfbandWide8 b_acc[4] = {};
  halfband_register_sums(b, c, b_acc);
  // The run: the second filter's held values are its history's last sixteen, then the first
  // filter's first sixteen outputs.
  const HalfbandFloats8 b_held_all[4] = {b_held[0], b_held[1], halfband_low(mid[0]), halfband_high(mid[0])};
  for (std::size_t h = 0; h < 4; ++h) {
    const HalfbandPairs8 pairs =
        halfband_pairs(b_held_all[h], __builtin_convertvector(2.0 * b_acc[h], HalfbandFloats8));
    std::memcpy(run + 16 * h, &pairs, sizeof pairs);
  }
  halfband_store_history(o.up_a.history, halfband_join(a_held[0], a_held[1]), halfband_join(in[0], in[1]));
  halfband_store_history(o.up_b.history, mid[0], mid[1]);
}

// A run of 64 down by four into sixteen outputs.
[[gnu::always_inline, gnu::target("avx2,avx512f,avx512vl")]] inline void oversampler_down_stretch8(
    Oversampler& o, const float* run, float* x) noexcept {
  const double* const c = taps().c;  // first, as on the way up
  // The run's two phases, 32 inputs each.
  HalfbandPairs8 r[4], first[2], second[2];
  for (std::size_t q = 0; q < 4; ++q) std::memcpy(&r[q], run + 16 * q, sizeof r[q]);
  for (std::size_t q = 0; q < 2; ++q) {
    first[q] = __builtin_shufflevector(r[2 * q], r[2 * q + 1], 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28,
                                       30);
    second[q] = __builtin_shufflevector(r[2 * q], r[2 * q + 1], 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27,
                                        29, 31);
  }
  // The second filter (the run's rate) first: its first phase's history, then the 32 inputs.
  HalfbandBlocks<8> b;
  HalfbandFloats8 b_high[2];
  halfband_history_blocks(o.down_b.first, b, b_high);
  for (std::size_t q = 0; q < 2; ++q) {
    b.e[4 + 2 * q] = halfband_widened(halfband_low(first[q]));
    b.e[5 + 2 * q] = halfband_widened(halfband_high(first[q]));
  }
  // Each sum starts from the second phase sixteen inputs back: its history, then its first sixteen.
  HalfbandWide8 b_acc[4];
  HalfbandWiden8::load(o.down_b.second, b_acc[0]);
  HalfbandWiden8::load(o.down_b.second + 8, b_acc[1]);
  b_acc[2] = halfband_widened(halfband_low(second[0]));
  b_acc[3] = halfband_widened(halfband_high(second[0]));
  for (HalfbandWide8& acc : b_acc) acc = 0.5 * acc;
  halfband_register_sums(b, c, b_acc);
  // Its 32 outputs, the first filter's inputs, parted into their phases.
  HalfbandFloats8 y[4];
  for (std::size_t h = 0; h < 4; ++h) y[h] = __builtin_convertvector(b_acc[h], HalfbandFloats8);
  const HalfbandPairs8 y_low = halfband_join(y[0], y[1]), y_high = halfband_join(y[2], y[3]);
  const HalfbandPairs8 a_first = __builtin_shufflevector(y_low, y_high, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24,
                                                         26, 28, 30);
  const HalfbandPairs8 a_second = __builtin_shufflevector(y_low, y_high, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23,
                                                          25, 27, 29, 31);
  HalfbandBlocks<6> a;
  HalfbandFloats8 a_high[2];
  halfband_history_blocks(o.down_a.first, a, a_high);
  a.e[4] = halfband_widened(halfband_low(a_first));
  a.e[5] = halfband_widened(halfband_high(a_first));
  HalfbandWide8 a_acc[2];
  HalfbandWiden8::load(o.down_a.second, a_acc[0]);
  HalfbandWiden8::load(o.down_a.second + 8, a_acc[1]);
  for (HalfbandWide8& acc : a_acc) acc = 0.5 * acc;
  halfband_register_sums(a, c, a_acc);
  for (std::size_t h = 0; h < 2; ++h) {
    const HalfbandFloats8 out = __builtin_convertvector(a_acc[h], HalfbandFloats8);
    std::memcpy(x + 8 * h, &out, sizeof out);
  }
  halfband_store_history(o.down_b.first, first[0], first[1]);
  std::memcpy(o.down_b.second, &second[1], sizeof second[1]);
  halfband_store_history(o.down_a.first, halfband_join(a_high[0], a_high[1]), a_first);
  std::memcpy(o.down_a.second, &a_second, sizeof a_second);
}
#endif

// A clipping stage's oversampler, up and down (factor 2 or 4): its filters' runs in one call of the
// form in use, each filter once (a stage takes at most kStageRun inputs at once, within a filter's
// longest run).
static_assert(2 * kStageRun <= kPiece);
template <class Widen>
[[gnu::always_inline]] inline void oversampler_up_kernel(Oversampler& o, const float* x, std::size_t n,
                                                         float* run) noexcept {
  if (o.factor == 2) return halfband_up_kernel<Widen>(o.up_a, x, n, run);
  // The first filter's outputs go straight into the second's line, after its history.
  float line[kHalfbandLine];
  move_history<kUpHistory>(line, o.up_b.history);
  halfband_up_kernel<Widen>(o.up_a, x, n, line + 31);
  halfband_up_line<Widen>(o.up_b, line, line + 31, 2 * n, run);
}
template <class Widen>
[[gnu::always_inline]] inline void oversampler_down_kernel(Oversampler& o, const float* run, std::size_t n,
                                                           float* x) noexcept {
  if (o.factor == 2) return halfband_down_kernel<Widen>(o.down_a, run, n, x);
  float a[2 * kStageRun];
  halfband_down_kernel<Widen>(o.down_b, run, 2 * n, a);
  halfband_down_kernel<Widen>(o.down_a, a, n, x);
}

void oversampler_up_portable(Oversampler& o, const float* x, std::size_t n, float* run) noexcept {
  oversampler_up_kernel<HalfbandWidenPortable>(o, x, n, run);
}
void oversampler_down_portable(Oversampler& o, const float* run, std::size_t n, float* x) noexcept {
  oversampler_down_kernel<HalfbandWidenPortable>(o, run, n, x);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// A whole stretch (kStageRun inputs, the usual run) is built as a length of its own: the copies in
// and out and the groups then go without a loop over the length or a library call.
[[gnu::target("avx2"), gnu::flatten]] void oversampler_up_avx2(Oversampler& o, const float* x, std::size_t n,
                                                               float* run) noexcept {
  if (n == kStageRun) return oversampler_up_kernel<HalfbandWidenAvx>(o, x, kStageRun, run);
  oversampler_up_kernel<HalfbandWidenAvx>(o, x, n, run);
}
[[gnu::target("avx2"), gnu::flatten]] void oversampler_down_avx2(Oversampler& o, const float* run, std::size_t n,
                                                                 float* x) noexcept {
  if (n == kStageRun) return oversampler_down_kernel<HalfbandWidenAvx>(o, run, kStageRun, x);
  oversampler_down_kernel<HalfbandWidenAvx>(o, run, n, x);
}
[[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] void oversampler_up_avx512(Oversampler& o, const float* x,
                                                                                 std::size_t n, float* run) noexcept {
  if (n == kStageRun && o.factor == 4) return oversampler_up_stretch8(o, x, run);
  if (n == kStageRun) return oversampler_up_kernel<HalfbandWiden8>(o, x, kStageRun, run);
  oversampler_up_kernel<HalfbandWiden8>(o, x, n, run);
}
[[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] void oversampler_down_avx512(Oversampler& o, const float* run,
                                                                                   std::size_t n, float* x) noexcept {
  if (n == kStageRun && o.factor == 4) return oversampler_down_stretch8(o, run, x);
  if (n == kStageRun) return oversampler_down_kernel<HalfbandWiden8>(o, run, kStageRun, x);
  oversampler_down_kernel<HalfbandWiden8>(o, run, n, x);
}
#endif

}  // namespace


void engine_halfband_up_run(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept {
  const bool wide = wide_kernels_in_use(), eight = wide && wide_registers_in_use();
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t m = std::min(kPiece, n - at);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (eight) {
      halfband_up_avx512(f, in + at, m, out + 2 * at);
      continue;
    }
    if (wide) {
      halfband_up_avx2(f, in + at, m, out + 2 * at);
      continue;
    }
#endif
    halfband_up_portable(f, in + at, m, out + 2 * at);
  }
  (void)wide;
  (void)eight;
}

void engine_halfband_down_run(HalfbandDown& f, const float* in, std::size_t n, float* out) noexcept {
  const bool wide = wide_kernels_in_use(), eight = wide && wide_registers_in_use();
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t m = std::min(kPiece, n - at);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (eight) {
      halfband_down_avx512(f, in + 2 * at, m, out + at);
      continue;
    }
    if (wide) {
      halfband_down_avx2(f, in + 2 * at, m, out + at);
      continue;
    }
#endif
    halfband_down_portable(f, in + 2 * at, m, out + at);
  }
  (void)wide;
  (void)eight;
}

void engine_halfband_up(HalfbandUp& f, float x, float& first, float& second) noexcept {
  float out[2];
  engine_halfband_up_run(f, &x, 1, out);
  first = out[0];
  second = out[1];
}

float engine_halfband_down(HalfbandDown& f, float first, float second) noexcept {
  const float in[2] = {first, second};
  float out;
  engine_halfband_down_run(f, in, 1, &out);
  return out;
}

double diode_forward_voltage(std::int32_t type, float custom) noexcept {
  switch (type) {
    case 0: return 0.6;
    case 1: return 0.3;
    case 2: return 0.25;
    case 3: return 1.7;
    default: return custom;
  }
}

namespace {

// Magnitudes low and high of v between which v / vt1 and v / vt2 both round into [2^-54, 60]: a
// quotient's rounding grows with |v|, so bounds whose own quotients lie inside hold for every v
// between them. (Taken a little inside where need be: a v outside takes the solver's slow way, which
// gives the same values.) Found once with the scales: the search is too dear for every solve.
void quotient_range(double vt1, double vt2, double& low, double& high) noexcept {
  const auto inside_high = [&](double b) { return b / vt1 <= 60.0 && b / vt2 <= 60.0; };
  const auto inside_low = [&](double b) { return b / vt1 >= 0x1p-54 && b / vt2 >= 0x1p-54; };
  high = 60.0 * std::min(vt1, vt2);
  while (!inside_high(high)) high = std::nextafter(high, 0.0);
  low = 0x1p-54 * std::max(vt1, vt2);
  while (!inside_low(low)) low = std::nextafter(low, 1.0);
}

}  // namespace

ClipperStage clipper_stage_new(const DiodeStage& d, double sample_rate, std::uint32_t factor) noexcept {
  ClipperStage s;
  const double vf = diode_forward_voltage(d.diode_type, d.custom_forward_voltage);
  const double is = 0.001 / (std::exp(vf / kDiodeScale) - 1.0);
  // A string of n diodes: saturation current is and voltage scale n × one diode's; none conducts nothing.
  auto string_of = [is](std::uint32_t n, double& current, double& scale) {
    current = n > 0 ? is : 0.0;
    scale = n > 0 ? n * kDiodeScale : kDiodeScale;
  };
  string_of(d.forward_diodes, s.is1, s.vt1);
  string_of(d.reverse_diodes, s.is2, s.vt2);
  quotient_range(s.vt1, s.vt2, s.quotient_low, s.quotient_high);
  s.r = d.resistance;
  s.oversampler = engine_oversampler_new(factor);
  s.cn = static_cast<double>(d.capacitance) * sample_rate * s.oversampler.factor;
  s.v = 0.0;
  return s;
}

double analog_stage_newton(ClipperStage& s, double x) noexcept {
  // The stage's parts in locals: the exp calls would otherwise make the compiler read them again
  // (and divide for 1/R again) every iteration.
  const double is1 = s.is1, is2 = s.is2, vt1 = s.vt1, vt2 = s.vt2, r = s.r, cn = s.cn;
  const double conductance = -1.0 / r;
  const double vref = s.v;
  double v = vref;
  for (int it = 0; it < 8; ++it) {
    const double e1 = std::exp(std::clamp(v / vt1, -60.0, 60.0));
    const double e2 = std::exp(std::clamp(-v / vt2, -60.0, 60.0));
    const double f = (x - v) / r - is1 * (e1 - 1.0) + is2 * (e2 - 1.0) - cn * (v - vref);
    const double fp = conductance - is1 * e1 / vt1 - is2 * e2 / vt2 - cn;
    const double delta = f / fp;
    v -= dsp::clamp_tolerant(delta, -0.5, 0.5);
    if (std::fabs(delta) < 1e-9) break;
  }
  if (!std::isfinite(v)) v = 0.0;
  s.v = v;
  return v;
}

namespace {

// Up to kStageLanes stages' solves in lock step, each lane doing its own stage's operations in the
// solver's order (the same bits as analog_stage_newton): a lane solves while its run lasts, stops on
// its own tolerance and then keeps its value. Each iteration takes every lane's two exps at once (one
// lane call, or the lane kernel inline), stopped and idle lanes too: what they compute is never kept, and their clamped arguments
// come from finite values.
// The lanes are one set of four and one of two (four-lane selects become blends; the two-lane set
// keeps the divider from working on lanes no stage uses when three stages run for two channels).
using StageQuad = double __attribute__((vector_size(4 * sizeof(double))));
using StageQuadMask = long long __attribute__((vector_size(4 * sizeof(long long))));
using StagePair = double __attribute__((vector_size(2 * sizeof(double))));
using StagePairMask = long long __attribute__((vector_size(2 * sizeof(long long))));

// y = std::clamp(y, lo, hi) lane by lane, NaN passing, in the vector extensions' terms.
struct StageClampPortable {
  template <class V>
  [[gnu::always_inline]] static void clamp(V& y, const V& lo, const V& hi) noexcept {
    y = y < lo ? lo : (hi < y ? hi : y);
  }
  // The same clamp of y to [-hi, hi] into out, given size = |y| (the x86 form tests it alone), cleared
  // outside the lanes of `within`; whether every lane lay inside, as far as the form knows (here
  // never: it does not test).
  template <class V, class M>
  [[gnu::always_inline]] static bool clamp_by_size(V& out, const V& y, const V&, const V& lo, const V& hi,
                                                   const M& within) noexcept {
    V c = y;
    clamp(c, lo, hi);
    out = reinterpret_cast<V>(reinterpret_cast<M>(c) & within);
    return false;
  }
  // A constant made opaque to the compiler (here nothing: the portable form lets it fold).
  template <class V>
  [[gnu::always_inline]] static void hide(V&) noexcept {}
  // Whether any lane of a mask is set.
  template <class M>
  [[gnu::always_inline]] static bool any(const M& m) noexcept {
    long long set = 0;
    for (std::size_t i = 0; i < sizeof(M) / sizeof(long long); ++i) set |= m[i];
    return set != 0;
  }
  // Whether any lane is set in both masks.
  template <class M>
  [[gnu::always_inline]] static bool any_of(const M& m, const M& within) noexcept {
    return any(m & within);
  }
};
#ifdef VESK_LIBM_LANES_X86
// The same clamp by min and max, two steps where compares and blends take four: maxpd(a, b) is
// a > b ? a : b and minpd(a, b) is a < b ? a : b, so max(lo, min(hi, y)) picks what the ternaries
// pick for every y, NaN included (it passes both). Where every lane lies inside already (nearly
// always) a predicted branch skips even those, so the solve's chain does not wait on them. Not
// forced inline: the set's generic members call it, and the solver's AVX2 form, which flattens its
// calls, is where it inlines.
struct StageClampX86 {
  // max(lo, min(hi, y)), the ternaries' picks where some lane lies outside.
  [[gnu::target("avx2"), gnu::always_inline]] static void bound(StageQuad& y, const StageQuad& lo,
                                                                const StageQuad& hi) noexcept {
    const __m256d m = _mm256_min_pd(reinterpret_cast<__m256d>(hi), reinterpret_cast<__m256d>(y));
    y = reinterpret_cast<StageQuad>(_mm256_max_pd(reinterpret_cast<__m256d>(lo), m));
  }
  [[gnu::target("avx2"), gnu::always_inline]] static void bound(StagePair& y, const StagePair& lo,
                                                                const StagePair& hi) noexcept {
    const __m128d m = _mm_min_pd(reinterpret_cast<__m128d>(hi), reinterpret_cast<__m128d>(y));
    y = reinterpret_cast<StagePair>(_mm_max_pd(reinterpret_cast<__m128d>(lo), m));
  }
  [[gnu::target("avx2")]] static void clamp(StageQuad& y, const StageQuad& lo, const StageQuad& hi) noexcept {
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(reinterpret_cast<__m256d>(y), reinterpret_cast<__m256d>(lo), _CMP_GE_OQ),
                                         _mm256_cmp_pd(reinterpret_cast<__m256d>(y), reinterpret_cast<__m256d>(hi), _CMP_LE_OQ));
    if (_mm256_movemask_pd(inside) == 15) [[likely]] return;
    bound(y, lo, hi);
  }
  [[gnu::target("avx2")]] static void clamp(StagePair& y, const StagePair& lo, const StagePair& hi) noexcept {
    const __m128d inside = _mm_and_pd(_mm_cmp_pd(reinterpret_cast<__m128d>(y), reinterpret_cast<__m128d>(lo), _CMP_GE_OQ),
                                      _mm_cmp_pd(reinterpret_cast<__m128d>(y), reinterpret_cast<__m128d>(hi), _CMP_LE_OQ));
    if (_mm_movemask_pd(inside) == 3) [[likely]] return;
    bound(y, lo, hi);
  }
  // The same clamp to [-hi, hi] from size = |y|: every lane lies inside just where size <= hi (NaN
  // fails both ways), one comparison where the bounds take two and their and. Both are magnitudes,
  // whose bits as signed integers keep their order (NaNs above infinity), so the comparison is an
  // integer one, whose mask a vptest takes as it is (no movemask and compare). Each way clears its
  // own value (the usual way then takes y where it is, not copied to where the other way's value
  // would be).
  [[gnu::target("avx2")]] static bool clamp_by_size(StageQuad& out, const StageQuad& y, const StageQuad& size,
                                                    const StageQuad& lo, const StageQuad& hi,
                                                    const StageQuadMask& within) noexcept {
    const __m256i above = _mm256_cmpgt_epi64(reinterpret_cast<__m256i>(size), reinterpret_cast<__m256i>(hi));
    if (_mm256_testz_si256(above, above)) [[likely]] {
      out = reinterpret_cast<StageQuad>(reinterpret_cast<StageQuadMask>(y) & within);
      return true;
    }
    StageQuad c = y;
    bound(c, lo, -lo);  // -lo is hi: the test is then hi's one reader, and takes it as an operand
    out = reinterpret_cast<StageQuad>(reinterpret_cast<StageQuadMask>(c) & within);
    return false;
  }
  [[gnu::target("avx2")]] static bool clamp_by_size(StagePair& out, const StagePair& y, const StagePair& size,
                                                    const StagePair& lo, const StagePair& hi,
                                                    const StagePairMask& within) noexcept {
    const __m128i above = _mm_cmpgt_epi64(reinterpret_cast<__m128i>(size), reinterpret_cast<__m128i>(hi));
    if (_mm_testz_si128(above, above)) [[likely]] {
      out = reinterpret_cast<StagePair>(reinterpret_cast<StagePairMask>(y) & within);
      return true;
    }
    StagePair c = y;
    bound(c, lo, -lo);
    out = reinterpret_cast<StagePair>(reinterpret_cast<StagePairMask>(c) & within);
    return false;
  }
  // Constants the compiler no longer sees through, held in memory: with every register in use the
  // solver's loop would broadcast each into a register again at every use, where an operand read from
  // memory costs no instruction.
  template <class V>
  [[gnu::always_inline]] static void hide(V& v) noexcept {
    asm("" : "+m"(v));
  }
  // The same test as the portable one by one instruction, not a lane at a time.
  [[gnu::target("avx2")]] static bool any(const StageQuadMask& m) noexcept {
    return _mm256_testz_si256(reinterpret_cast<__m256i>(m), reinterpret_cast<__m256i>(m)) == 0;
  }
  [[gnu::target("avx2")]] static bool any(const StagePairMask& m) noexcept {
    return _mm_testz_si128(reinterpret_cast<__m128i>(m), reinterpret_cast<__m128i>(m)) == 0;
  }
  // The same of both masks' and, the and taken by the test itself.
  [[gnu::target("avx2")]] static bool any_of(const StageQuadMask& m, const StageQuadMask& within) noexcept {
    return _mm256_testz_si256(reinterpret_cast<__m256i>(m), reinterpret_cast<__m256i>(within)) == 0;
  }
  [[gnu::target("avx2")]] static bool any_of(const StagePairMask& m, const StagePairMask& within) noexcept {
    return _mm_testz_si128(reinterpret_cast<__m128i>(m), reinterpret_cast<__m128i>(within)) == 0;
  }
};
#endif

// The longest run a set takes in whole (a stage's run at the highest factor), and silence for the
// lanes no stage uses to read there.
constexpr std::size_t kStageWhole = 4 * kStageRun;
constexpr float kStageSilence[kStageWhole] = {};

// A set's solve of one sample: the solution, the solution the sample started from, the lanes still
// iterating and where the input lies. Apart from the set, so that a run taken in whole can keep it in
// locals of its own, which the compiler holds in registers across the iterations (the set's members it
// writes back to memory at every step).
template <class V, class M>
struct StageSolve {
  V v{}, vref{};
  M live{};
  // The input, read where it lies (a run's sample, or the set's own copy): no copy of it to spill.
  const V* x = nullptr;
  // Every iteration of the sample so far took the exp's fast way, which finds every lane's v in
  // range, so finite, and the step's usual way, which finds every step at most 0.5: v stays finite in
  // every lane, and the sample's settle has nothing to find.
  bool sure = true;
};

// One set of lanes: the stages' parts, the solution, the sample being solved and what is still
// iterating. Lanes no stage uses repeat the first stage's parts and never run.
//
// Where the lanes in use that have a run all have runs of one length (the usual case; a pipeline's
// filling and draining leave some stages' lanes without a run), the set reads the whole run's inputs
// at once, each sample's lanes side by side, and writes the solutions back the same way at the end:
// its masks then hold for the run, and lanes without a run sit it out as lanes no stage uses do. A
// solve reads only its own sample, so none reads a value written early. Elsewhere each sample's lanes
// are gathered and scattered one at a time.
//
// Widen is the half-band filters' widening of four floats in the form the solver is built for: the
// compiler's generic conversion is lowered before the template is inlined there, and goes by halves.
template <class V, class M, class Clamp = StageClampPortable, class Widen = HalfbandWidenPortable>
struct StageSet {
  static constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
  using Solve = StageSolve<V, M>;
  V is1, is2, vt1, vt2, r, cn, conductance;
  V quotient_low, quotient_high;  ///< the stages' |v| between which both quotients lie in the exp's range
  // -vt2, off the solve's chain: v / -vt2 is -v / vt2 (but for a NaN's sign, and a solution that is
  // not finite gives 0 either way).
  V vt2_negated;
  // The step's constants in every lane: its largest size, the tolerance and 1, and the mask that
  // clears the sign (hidden by the clamp's form where it is better read from memory than folded).
  V step_limit, tolerance, one;
  M magnitude;
  M ran, in_use;
  Solve now;  ///< the solve, where the set takes its samples one at a time
  V input;    ///< its input there
  std::size_t first = 0, used = 0;  ///< the first lane's number overall, the lanes in use
  std::size_t whole = 0;            ///< the runs' one length where the set takes them in whole, else 0
  bool idle = true;                 ///< no lane has a run
  V samples[kStageWhole];           ///< the inputs of a run taken in whole, then its solutions

  void load(ClipperStage* const* s, std::size_t k, std::size_t at) noexcept {
    first = at;
    used = k > at ? std::min(kWidth, k - at) : 0;
    for (std::size_t i = 0; i < kWidth; ++i) {
      in_use[i] = i < used ? -1 : 0;
      const ClipperStage& st = *s[i < used ? at + i : 0];
      is1[i] = st.is1;
      is2[i] = st.is2;
      vt1[i] = st.vt1;
      vt2[i] = st.vt2;
      quotient_low[i] = st.quotient_low;
      quotient_high[i] = st.quotient_high;
      r[i] = st.r;
      cn[i] = st.cn;
      now.v[i] = st.v;
    }
    conductance = -1.0 / r;
    vt2_negated = -vt2;
    for (std::size_t i = 0; i < kWidth; ++i) {
      step_limit[i] = 0.5;
      tolerance[i] = 1e-9;
      one[i] = 1.0;
      magnitude[i] = 0x7fffffffffffffffLL;
    }
    Clamp::hide(step_limit);
    Clamp::hide(tolerance);
    Clamp::hide(one);
    Clamp::hide(magnitude);
  }
  // The runs' inputs, where the set takes them in whole: then only the lanes with a run stay in use.
  void gather(float* const* runs, const std::size_t* lens) noexcept {
    whole = 0;
    std::size_t len = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const std::size_t l = lens[first + i];
      if (l == 0) continue;
      if (len != 0 && l != len) {
        idle = false;
        return;
      }
      len = l;
    }
    idle = len == 0;
    if (idle || len > kStageWhole) return;
    whole = len;
    const float* rows[kWidth];
    for (std::size_t i = 0; i < kWidth; ++i) {
      in_use[i] = i < used && lens[first + i] != 0 ? -1 : 0;
      rows[i] = in_use[i] != 0 ? runs[first + i] : kStageSilence;
    }
    std::size_t j = 0;
    for (; j + 4 <= len; j += 4) {
      HalfbandFloats f[kWidth];
      for (std::size_t i = 0; i < kWidth; ++i) std::memcpy(&f[i], rows[i] + j, sizeof f[i]);
      block_in(f, samples + j);
    }
    for (; j < len; ++j)
      for (std::size_t i = 0; i < kWidth; ++i) samples[j][i] = static_cast<double>(rows[i][j]);
  }
  // Four samples of each lane's run (a row a lane) as four samples of lanes side by side.
  [[gnu::always_inline]] static void block_in(const HalfbandFloats (&f)[kWidth], V* out) noexcept {
    if constexpr (kWidth == 4) {
      const HalfbandFloats t0 = __builtin_shufflevector(f[0], f[1], 0, 4, 1, 5);
      const HalfbandFloats t1 = __builtin_shufflevector(f[2], f[3], 0, 4, 1, 5);
      const HalfbandFloats t2 = __builtin_shufflevector(f[0], f[1], 2, 6, 3, 7);
      const HalfbandFloats t3 = __builtin_shufflevector(f[2], f[3], 2, 6, 3, 7);
      const HalfbandFloats rows[4] = {
          __builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
          __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
      for (std::size_t i = 0; i < 4; ++i) Widen::load(reinterpret_cast<const float*>(&rows[i]), out[i]);
    } else {
      static_assert(kWidth == 2);
      // Two samples' pairs a vector of four doubles, then split into the two sets of lanes they fill.
      const HalfbandFloats pairs[2] = {__builtin_shufflevector(f[0], f[1], 0, 4, 1, 5),
                                       __builtin_shufflevector(f[0], f[1], 2, 6, 3, 7)};
      HalfbandSums low, high;
      Widen::load(reinterpret_cast<const float*>(&pairs[0]), low);
      Widen::load(reinterpret_cast<const float*>(&pairs[1]), high);
      out[0] = __builtin_shufflevector(low, low, 0, 1);
      out[1] = __builtin_shufflevector(low, low, 2, 3);
      out[2] = __builtin_shufflevector(high, high, 0, 1);
      out[3] = __builtin_shufflevector(high, high, 2, 3);
    }
  }
  // The solutions of a run taken in whole into the runs; the lanes without a run write to a sink, so
  // the stores go without a test of each lane.
  void scatter(float* const* runs) const noexcept {
    if (whole == 0) return;
    float sink[kStageWhole];
    float* rows[kWidth];
    for (std::size_t i = 0; i < kWidth; ++i) rows[i] = in_use[i] != 0 ? runs[first + i] : sink;
    std::size_t j = 0;
    for (; j + 4 <= whole; j += 4) {
      HalfbandFloats f[kWidth];
      block_out(samples + j, f);
      for (std::size_t i = 0; i < kWidth; ++i) std::memcpy(rows[i] + j, &f[i], sizeof f[i]);
    }
    for (; j < whole; ++j)
      for (std::size_t i = 0; i < kWidth; ++i) rows[i][j] = static_cast<float>(samples[j][i]);
  }
  // Four samples of lanes side by side as four samples of each lane's run.
  [[gnu::always_inline]] static void block_out(const V* in, HalfbandFloats (&f)[kWidth]) noexcept {
    if constexpr (kWidth == 4) {
      const HalfbandFloats s0 = __builtin_convertvector(in[0], HalfbandFloats);
      const HalfbandFloats s1 = __builtin_convertvector(in[1], HalfbandFloats);
      const HalfbandFloats s2 = __builtin_convertvector(in[2], HalfbandFloats);
      const HalfbandFloats s3 = __builtin_convertvector(in[3], HalfbandFloats);
      const HalfbandFloats t0 = __builtin_shufflevector(s0, s1, 0, 4, 1, 5);
      const HalfbandFloats t1 = __builtin_shufflevector(s2, s3, 0, 4, 1, 5);
      const HalfbandFloats t2 = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
      const HalfbandFloats t3 = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
      f[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
      f[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
      f[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
      f[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    } else {
      static_assert(kWidth == 2);
      const HalfbandSums low = __builtin_shufflevector(in[0], in[1], 0, 1, 2, 3);
      const HalfbandSums high = __builtin_shufflevector(in[2], in[3], 0, 1, 2, 3);
      const HalfbandFloats a = __builtin_convertvector(low, HalfbandFloats);
      const HalfbandFloats b = __builtin_convertvector(high, HalfbandFloats);
      f[0] = __builtin_shufflevector(a, b, 0, 2, 4, 6);
      f[1] = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
  }
  // Sample j of each lane's run, where its run reaches that far; whether any lane solves.
  bool start(float* const* runs, const std::size_t* lens, std::size_t j) noexcept {
    if (whole != 0) {
      if (j < whole) {
        start_whole(now, j);
        ran = in_use;
        return true;
      }
      now.vref = now.v;
      now.live = ran = M{};
      now.sure = true;
      return false;
    }
    bool any = false;
    for (std::size_t i = 0; i < kWidth; ++i) {
      const bool on = i < used && j < lens[first + i];
      now.live[i] = on ? -1 : 0;
      input[i] = on ? static_cast<double>(runs[first + i][j]) : 0.0;
      any = any || on;
    }
    ran = now.live;
    now.x = &input;
    now.vref = now.v;
    now.sure = true;
    return any;
  }
  // The exp arguments of the lanes in use, y1's then y2's, from args[at]; how many.
  // std::clamp(y, -60, 60): below gives -60, above gives 60, NaN passes. Each store of a whole
  // set overwrites what the one before it left past the lanes in use.
  std::size_t arguments(const Solve& s, double* args) const noexcept {
    V c1, c2;
    clamped(s, c1, c2);
    std::memcpy(args, &c1, sizeof c1);
    std::memcpy(args + used, &c2, sizeof c2);
    return 2 * used;
  }
  // The same arguments in every lane, in registers.
  [[gnu::always_inline]] void clamped(const Solve& s, V& c1, V& c2) const noexcept {
    quotients(s, c1, c2);
    limit(c1, c2);
  }
  // The arguments before their clamp, and the clamp.
  [[gnu::always_inline]] void quotients(const Solve& s, V& c1, V& c2) const noexcept {
    c1 = s.v / vt1;
    c2 = s.v / vt2_negated;
  }
  [[gnu::always_inline]] static void limit(V& c1, V& c2) noexcept {
    V low, high;
    for (std::size_t i = 0; i < kWidth; ++i) {
      low[i] = -60.0;
      high[i] = 60.0;
    }
    Clamp::clamp(c1, low, high);
    Clamp::clamp(c2, low, high);
  }
  // One Newton step from the exps at exps[0] (y1's) and exps[used] (y2's); whether a lane still
  // iterates. Past the lanes in use e1 and e2 hold stale values, seen only by lanes that never run.
  bool step(Solve& s, const double* exps) const noexcept {
    V e1, e2;
    std::memcpy(&e1, exps, sizeof e1);
    std::memcpy(&e2, exps + used, sizeof e2);
    return step(s, e1, e2);
  }
  // The same step from each lane's exps in registers.
  [[gnu::always_inline]] bool step(Solve& s, const V& e1, const V& e2) const noexcept {
    return step(s, is1 * (e1 - one), is2 * (e2 - one), is1 * e1 / vt1, is2 * e2 / vt2);
  }
  // ... and from the exps' terms: is1 (e1 - 1), is2 (e2 - 1), is1 e1 / vt1 and is2 e2 / vt2.
  [[gnu::always_inline]] bool step(Solve& s, const V& t1, const V& t2, const V& d1, const V& d2) const noexcept {
    V lo;
    for (std::size_t i = 0; i < kWidth; ++i) lo[i] = -0.5;
    const V f = (*s.x - s.v) / r - t1 + t2 - cn * (s.v - s.vref);
    const V fp = conductance - d1 - d2 - cn;
    const V delta = f / fp;
    // |delta| by clearing the sign (what fabs does), for the clamp's test and the loop's branch.
    const V size = reinterpret_cast<V>(reinterpret_cast<M>(delta) & magnitude);
    // clamp_tolerant(delta, -0.5, 0.5), lane by lane (the same picks as the clamp above), and only
    // where a lane still iterates: elsewhere it takes +0, and v - (+0) is v for every v.
    V step;
    if (!Clamp::clamp_by_size(step, delta, size, lo, step_limit, s.live)) [[unlikely]]
      s.sure = false;
    s.v = s.v - step;
    s.live = s.live & ~(size < tolerance);
    return Clamp::any(s.live);
  }
  // The solved samples into the runs (a solution that is not finite gives 0).
  void finish(float* const* runs, std::size_t j) noexcept {
    settle(now, ran);
    if (whole != 0) {
      if (j < whole) samples[j] = now.v;
      return;
    }
    for (std::size_t i = 0; i < used; ++i)
      if (ran[i] != 0) runs[first + i][j] = static_cast<float>(now.v[i]);
  }
  // The same where the set takes its runs in whole and they reach sample j (every lane in use then
  // runs: the finish settles in_use, and `ran` is set only on the way through start).
  [[gnu::always_inline]] void start_whole(Solve& s, std::size_t j) const noexcept {
    s.vref = s.v;
    s.x = &samples[j];
    s.live = in_use;
    s.sure = true;
  }
  [[gnu::always_inline]] void finish_whole(Solve& s, std::size_t j) noexcept {
    settle(s, in_use);
    samples[j] = s.v;
  }
  // A solution that is not finite gives 0 in the lanes that ran. v - v is +0 exactly where v is
  // finite and NaN elsewhere, so a NaN test of it (against itself: no zero to make) finds them; the
  // lanes' fix-up stays off the next solve's chain behind one predicted branch.
  [[gnu::always_inline]] static void settle(Solve& s, const M& ran_lanes) noexcept {
    if (s.sure) [[likely]]
      return;
    const V d = s.v - s.v;
    const M not_finite = d != d;
    if (Clamp::any_of(not_finite, ran_lanes)) [[unlikely]] {
      const V zero = {};
      s.v = (not_finite & ran_lanes) ? zero : s.v;
    }
  }
  void store(ClipperStage* const* s) const noexcept {
    for (std::size_t i = 0; i < used; ++i) s[first + i]->v = now.v[i];
  }
};

// The exps of the lanes in use, packed, by one exp_lanes call per iteration.
struct StageExpCall {
  using Clamp = StageClampPortable;
  using Widen = HalfbandWidenPortable;
  double args[2 * kStageLanes + 4] = {}, exps[2 * kStageLanes + 4] = {};
  template <class Quad, class Pair>
  void load(const Quad&, const Pair&) noexcept {}
  template <class Quad, class Pair>
  [[gnu::always_inline]] void iterate(const Quad& quad, typename Quad::Solve& qs, const Pair& pair,
                                      typename Pair::Solve& ps, bool& quad_on, bool& pair_on) noexcept {
    const std::size_t in_quad = quad_on ? quad.arguments(qs, args) : 0;
    const std::size_t packed = in_quad + (pair_on ? pair.arguments(ps, args + in_quad) : 0);
    exp_lanes(args, exps, packed);
    if (quad_on) quad_on = quad.step(qs, exps);
    if (pair_on) pair_on = pair.step(ps, exps + in_quad);
  }
  // At most eight iterations; a set whose lanes have all stopped sits the rest out (its values hold
  // either way).
  template <class Quad, class Pair>
  [[gnu::always_inline]] void solve(const Quad& quad, typename Quad::Solve& qs, const Pair& pair,
                                    typename Pair::Solve& ps, bool quad_on, bool pair_on) noexcept {
    for (int it = 0; it < 8 && (quad_on || pair_on); ++it) iterate(quad, qs, pair, ps, quad_on, pair_on);
  }
};

#ifdef VESK_LIBM_LANES_X86
// The exps by the lane kernel inline, in registers: the quad's two sets of arguments, and the pair's two
// side by side in one more. The kernel reads its table by loads, not gathers: every iteration's chain
// waits on the exp. Only where the kernel gives the C library's bits (libm_lanes_wide()), so
// every lane's exp is what exp_lanes gives it; lanes no stage uses compute values nobody keeps.
// Where every argument lies where the clamp keeps it and the kernel's polynomial covers it (nearly
// always), one predicted branch skips the clamp and the kernel's own range steps, which would leave
// every value as it is: fewer operations in each iteration, and no select at the end of its exps.
//
// The kernel's first step rounds y·128/ln 2 to an integer, and its table read waits on that; here y is
// a quotient, v / vt1 or -v / vt2. One fused multiply-add of v by 128/(ln 2 vt1) (or -128/(ln 2 vt2))
// rounds to the same integer, but within a few units in the last place of where the rounding turns, and
// it does not wait for the divider: the kernel goes on from that guess, so its table read overlaps the
// division. The branch that takes the fast way also checks that the guess is the quotient's own first
// step in every lane (else the kernel starts over from the quotient), so each exp is the kernel's own.
// The pair's two quotients of each kind go through the divider as one vector, as its two exps do (the
// divider takes a four-lane division as long as a two-lane one).
struct StageExpInline {
  using Clamp = StageClampX86;
  using Widen = HalfbandWidenAvx;
  __m256d guess1, guess2, guess_pair;  ///< 128/(ln 2 vt1) and -128/(ln 2 vt2): the quad's; the pair's side by side
  __m256d vt_pair, is_pair;             ///< the pair's vt1 beside its vt2, and is1 beside is2
  __m256d vt_pair_signed;               ///< the pair's vt1 beside -vt2, for v beside v to divide
  __m256i quad_low, quad_span;          ///< the quad's |v| between which both its quotients lie in range
  __m256i pair_low, pair_span;          ///< the same for the pair's, each twice as its v beside v
  vesk::detail::libm_x86::ExpTerms terms;  ///< the exp's constants, read from here (see load)
  __m256d inv_ln2_n, one;                  ///< 128/ln 2 and 1, read from here too
  // Two-lane halves side by side, low first.
  [[gnu::target("avx2"), gnu::always_inline]] static __m256d both(const StagePair& low, const StagePair& high) noexcept {
    return _mm256_set_m128d(reinterpret_cast<__m128d>(high), reinterpret_cast<__m128d>(low));
  }
  [[gnu::target("avx2"), gnu::always_inline]] static StagePair low(__m256d y) noexcept {
    return reinterpret_cast<StagePair>(_mm256_castpd256_pd128(y));
  }
  [[gnu::target("avx2"), gnu::always_inline]] static StagePair high(__m256d y) noexcept {
    return reinterpret_cast<StagePair>(_mm256_extractf128_pd(y, 1));
  }
  template <class Quad, class Pair>
  [[gnu::target("avx2")]] void load(const Quad& quad, const Pair& pair) noexcept {
    using vesk::detail::libm_x86::kInvLn2N;
    guess1 = reinterpret_cast<__m256d>(kInvLn2N / quad.vt1);
    guess2 = reinterpret_cast<__m256d>(-kInvLn2N / quad.vt2);
    guess_pair = both(kInvLn2N / pair.vt1, -kInvLn2N / pair.vt2);
    vt_pair = both(pair.vt1, pair.vt2);
    vt_pair_signed = both(pair.vt1, pair.vt2_negated);
    is_pair = both(pair.is1, pair.is2);
    using analog_stage_detail::range_bits;
    range_bits(reinterpret_cast<__m256d>(quad.quotient_low), reinterpret_cast<__m256d>(quad.quotient_high), quad_low,
               quad_span);
    range_bits(both(pair.quotient_low, pair.quotient_low), both(pair.quotient_high, pair.quotient_high), pair_low,
               pair_span);
    // The exp's constants read from here as operands (see the clamp's hide).
    terms = vesk::detail::libm_x86::exp_terms();
    inv_ln2_n = _mm256_set1_pd(kInvLn2N);
    one = _mm256_set1_pd(1.0);
    Clamp::hide(terms);
    Clamp::hide(inv_ln2_n);
    Clamp::hide(one);
  }
  // The bits in which the guess differs from the kernel's first step for c (exp4_rounded's operation,
  // its scale an operand from memory): none in a lane just where the two are equal, where the range
  // test passes (the quotient, and so both values, finite and far from zero). Tested with the range's
  // lanes in one or and one vptest, where compares and a mask's and took more.
  [[gnu::target("avx2,fma"), gnu::always_inline]] __m256i misses(__m256d c, __m256d guess) const noexcept {
    const __m256d rounded = _mm256_fmadd_pd(c, inv_ln2_n, _mm256_set1_pd(vesk::detail::libm_x86::kExpShift));
    return _mm256_castpd_si256(_mm256_xor_pd(guess, rounded));
  }
  // Whether no lane of a set of misses and outside lanes is set.
  [[gnu::target("avx2"), gnu::always_inline]] static bool none(__m256i m) noexcept { return _mm256_testz_si256(m, m); }
  // The guess at the kernel's first step for v / vt from v and 128/(ln 2 vt).
  [[gnu::target("avx2,fma"), gnu::always_inline]] static __m256d first_step(__m256d v, __m256d scale) noexcept {
    return _mm256_fmadd_pd(v, scale, _mm256_set1_pd(vesk::detail::libm_x86::kExpShift));
  }
  // One iteration of the quad; whether a lane still iterates. Inlined where the solver's AVX2 form
  // flattens its calls (no vector crosses the call if not), as the pair's.
  template <class Quad>
  [[gnu::target("avx2,fma")]] bool quad_iterate(Quad& quad, typename Quad::Solve& qs) noexcept {
    using vesk::detail::libm_x86::exp4;
    using vesk::detail::libm_x86::exp4_in_range_from;
    using analog_stage_detail::outside;
    const __m256d v = reinterpret_cast<__m256d>(qs.v);
    const __m256d k1 = first_step(v, guess1), k2 = first_step(v, guess2);
    StageQuad c1, c2;
    quad.quotients(qs, c1, c2);
    __m256d e1, e2;
    const __m256d a1 = reinterpret_cast<__m256d>(c1), a2 = reinterpret_cast<__m256d>(c2);
    // (Both quotients' range from v's, one test where each quotient takes its own.)
    const __m256i slow = _mm256_or_si256(_mm256_castpd_si256(outside(v, quad_low, quad_span)),
                                         _mm256_or_si256(misses(a1, k1), misses(a2, k2)));
    if (none(slow)) [[likely]] {
      e1 = exp4_in_range_from<true>(a1, k1, terms);
      e2 = exp4_in_range_from<true>(a2, k2, terms);
    } else {
      qs.sure = false;
      quad.limit(c1, c2);
      e1 = exp4<true>(reinterpret_cast<__m256d>(c1));
      e2 = exp4<true>(reinterpret_cast<__m256d>(c2));
    }
    // (vt1, a divisor here and in the step, read afresh there too: an operand from memory each time
    // rather than one register held across the exps.)
    Clamp::hide(quad);
    return quad.step(qs, reinterpret_cast<StageQuad>(e1), reinterpret_cast<StageQuad>(e2));
  }
  template <class Pair>
  [[gnu::target("avx2,fma")]] bool pair_iterate(const Pair& pair, typename Pair::Solve& ps) noexcept {
    using vesk::detail::libm_x86::exp4;
    using vesk::detail::libm_x86::exp4_in_range_from;
    using analog_stage_detail::outside;
    // v / vt1 beside -v / vt2, then is1 e1 / vt1 beside is2 e2 / vt2: each lane's own operations.
    const __m256d twice = both(ps.v, ps.v);
    const __m256d k = first_step(twice, guess_pair);
    const __m256d c = _mm256_div_pd(twice, vt_pair_signed);
    __m256d e;
    // (The quotients' range from v's, as the quad's.)
    const __m256i slow = _mm256_or_si256(_mm256_castpd_si256(outside(twice, pair_low, pair_span)), misses(c, k));
    if (none(slow)) [[likely]] {
      e = exp4_in_range_from<true>(c, k, terms);
    } else {
      StagePair c1 = low(c), c2 = high(c);
      ps.sure = false;
      pair.limit(c1, c2);
      e = exp4<true>(both(c1, c2));
    }
    // (The pair's parts read where they are used, each an operand from memory.)
    const __m256d t = _mm256_mul_pd(is_pair, _mm256_sub_pd(e, one));
    const __m256d d = _mm256_div_pd(_mm256_mul_pd(is_pair, e), vt_pair);
    return pair.step(ps, low(t), high(t), low(d), high(d));
  }
  // The sets' parts and these constants as if changed in memory: the iterations then read them as
  // operands from there. (With nothing stored in the loops the compiler would take them into
  // registers before each sample's solve, more than there are, and copy most to other memory.)
  template <class Quad, class Pair>
  [[gnu::always_inline]] void reread(Quad& quad, Pair& pair) noexcept {
    asm("" : "+m"(quad), "+m"(pair), "+m"(*this));
  }
  // The same iterations as StageExpCall's, laid out so that each set's test of its lanes is the
  // branch that leaves its loop (no flag kept for a later test): both sets while both iterate, then
  // the one left alone.
  template <class Quad, class Pair>
  [[gnu::target("avx2,fma")]] void solve(Quad& quad, typename Quad::Solve& qs, Pair& pair, typename Pair::Solve& ps,
                                         bool quad_on, bool pair_on) noexcept {
    int left = 8;
    if (quad_on && pair_on) {
      for (;;) {
        --left;
        reread(quad, pair);
        if (!quad_iterate(quad, qs)) {
          quad_on = false;
          reread(quad, pair);
          pair_on = pair_iterate(pair, ps);
          break;
        }
        reread(quad, pair);
        if (!pair_iterate(pair, ps)) {
          pair_on = false;
          break;
        }
        if (left == 0) return;
      }
    }
    if (quad_on)
      while (left-- > 0) {
        reread(quad, pair);
        if (!quad_iterate(quad, qs)) break;
      }
    if (pair_on)
      while (left-- > 0) {
        reread(quad, pair);
        if (!pair_iterate(pair, ps)) break;
      }
  }
};
#endif

template <class Exps>
[[gnu::always_inline]] inline void stage_lanes_kernel(ClipperStage* const* s, float* const* runs,
                                                      const std::size_t* lens, std::size_t k) noexcept {
  StageSet<StageQuad, StageQuadMask, typename Exps::Clamp, typename Exps::Widen> quad;
  StageSet<StagePair, StagePairMask, typename Exps::Clamp, typename Exps::Widen> pair;
  quad.load(s, k, 0);
  pair.load(s, k, 4);
  quad.gather(runs, lens);
  pair.gather(runs, lens);
  std::size_t most = 0;
  for (std::size_t l = 0; l < k; ++l) most = std::max(most, lens[l]);
  Exps exps;
  exps.load(quad, pair);
  using QuadSolve = typename decltype(quad)::Solve;
  using PairSolve = typename decltype(pair)::Solve;
  if (quad.whole == most && (pair.idle || pair.whole == most)) {
    // Every run of one length, each set's taken in whole (the usual case, and most of a pipeline's
    // filling and draining, where the stages without a run leave lanes or the pair idle): every
    // sample solves every lane with a run, with no test of how far each run reaches.
    const bool pair_in_use = !pair.idle;
    QuadSolve qs = quad.now;
    PairSolve ps = pair.now;
    for (std::size_t j = 0; j < most; ++j) {
      quad.start_whole(qs, j);
      if (pair_in_use) pair.start_whole(ps, j);
      exps.solve(quad, qs, pair, ps, true, pair_in_use);
      quad.finish_whole(qs, j);
      if (pair_in_use) pair.finish_whole(ps, j);
    }
    quad.now = qs;
    pair.now = ps;
  } else if (quad.idle && pair.whole == most) {
    // Only the pair's lanes have runs (the end of a pipeline's draining), taken in whole.
    PairSolve ps = pair.now;
    for (std::size_t j = 0; j < most; ++j) {
      pair.start_whole(ps, j);
      exps.solve(quad, quad.now, pair, ps, false, true);
      pair.finish_whole(ps, j);
    }
    pair.now = ps;
  } else {
    for (std::size_t j = 0; j < most; ++j) {
      const bool quad_on = quad.start(runs, lens, j);
      const bool pair_on = pair.start(runs, lens, j);
      exps.solve(quad, quad.now, pair, pair.now, quad_on, pair_on);
      quad.finish(runs, j);
      pair.finish(runs, j);
    }
  }
  quad.scatter(runs);
  pair.scatter(runs);
  quad.store(s);
  pair.store(s);
}

// Built portable, for AVX2, and for AVX2 with the exp kernel inline, with 16 or 32 registers (the
// same operations each way: -ffp-contract=off keeps the solver's own arithmetic unfused under the
// fma target too).
void stage_lanes_portable(ClipperStage* const* s, float* const* runs, const std::size_t* lens, std::size_t k) noexcept {
  stage_lanes_kernel<StageExpCall>(s, runs, lens, k);
}
#ifdef VESK_LIBM_LANES_X86
[[gnu::target("avx2"), gnu::flatten]] void stage_lanes_avx2(ClipperStage* const* s, float* const* runs,
                                                            const std::size_t* lens, std::size_t k) noexcept {
  stage_lanes_kernel<StageExpCall>(s, runs, lens, k);
}
[[gnu::target("avx2,fma"), gnu::flatten]] void stage_lanes_avx2_exp(ClipperStage* const* s, float* const* runs,
                                                                    const std::size_t* lens, std::size_t k) noexcept {
  stage_lanes_kernel<StageExpInline>(s, runs, lens, k);
}
// The same with 32 vector registers: the sets' parts and the exp's constants stay in registers
// instead of being read back every iteration.
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::flatten]] void stage_lanes_avx2_exp32(ClipperStage* const* s,
                                                                                     float* const* runs,
                                                                                     const std::size_t* lens,
                                                                                     std::size_t k) noexcept {
  stage_lanes_kernel<StageExpInline>(s, runs, lens, k);
}
#endif

// The oversampler's way up and down around the solves (n at most kStageRun); factor 1 leaves the run
// as it is.
std::size_t oversampler_up(Oversampler& o, const float* x, std::size_t n, float* run) noexcept {
  if (o.factor == 1) {
    std::copy(x, x + n, run);
    return n;
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) {
    if (wide_registers_in_use()) oversampler_up_avx512(o, x, n, run);
    else oversampler_up_avx2(o, x, n, run);
    return o.factor == 2 ? 2 * n : 4 * n;
  }
#endif
  oversampler_up_portable(o, x, n, run);
  return o.factor == 2 ? 2 * n : 4 * n;
}
void oversampler_down(Oversampler& o, const float* run, std::size_t n, float* x) noexcept {
  if (o.factor == 1) {
    std::copy(run, run + n, x);
    return;
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) {
    if (wide_registers_in_use()) oversampler_down_avx512(o, run, n, x);
    else oversampler_down_avx2(o, run, n, x);
    return;
  }
#endif
  oversampler_down_portable(o, run, n, x);
}

}  // namespace

void engine_analog_stage_solve_lanes(ClipperStage* const* s, float* const* runs, const std::size_t* lens,
                                     std::size_t k) noexcept {
  k = std::min(k, kStageLanes);
#ifdef VESK_LIBM_LANES_X86
  if (libm_lanes_wide()) {  // implies the wide kernels are in use
    if (wide_registers_in_use()) stage_lanes_avx2_exp32(s, runs, lens, k);
    else stage_lanes_avx2_exp(s, runs, lens, k);
    return;
  }
  if (wide_kernels_in_use()) {
    stage_lanes_avx2(s, runs, lens, k);
    return;
  }
#endif
  stage_lanes_portable(s, runs, lens, k);
}

std::size_t engine_analog_stage_up(ClipperStage& s, const float* x, std::size_t n, float* run) noexcept {
  return oversampler_up(s.oversampler, x, std::min(n, kStageRun), run);
}

void engine_analog_stage_down(ClipperStage& s, const float* run, std::size_t n, float* x) noexcept {
  oversampler_down(s.oversampler, run, std::min(n, kStageRun), x);
}

void engine_analog_stage_run(ClipperStage& s, float* x, std::size_t n) noexcept {
  float run[4 * kStageRun];
  for (std::size_t at = 0; at < n; at += kStageRun) {
    const std::size_t m = std::min(kStageRun, n - at);
    const std::size_t len = oversampler_up(s.oversampler, x + at, m, run);
    for (std::size_t j = 0; j < len; ++j) run[j] = static_cast<float>(analog_stage_newton(s, run[j]));
    oversampler_down(s.oversampler, run, m, x + at);
  }
}

float engine_analog_stage_solve(ClipperStage& s, float x) noexcept {
  engine_analog_stage_run(s, &x, 1);
  return x;
}

}  // namespace vesk::engine
