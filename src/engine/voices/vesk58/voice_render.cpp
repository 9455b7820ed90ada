#include "engine/voices/vesk58/voice_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/libm_lanes.h"
#include "base/run_length.h"
#include "base/wide_kernels.h"
#include "engine/dsp/dsp_math.h"
#include "engine/voices/vesk58/prewarp.h"

namespace vesk::engine::vesk58 {
namespace {

using Coeffs = SvfCoeffs;

double svf_cutoff(const PartSettings& s, double rate, double offset_oct) noexcept {
  const double top = 0.45 * rate;
  // At a rate below 44.4 Hz the top falls under the 20 Hz floor, and below 11.1 Hz under the 5 Hz
  // one: the top holds, so the filter stays below Nyquist (above it the prewarp turns and the filter
  // runs away).
  return std::max(dsp::clamp_tolerant(s.f_cutoff * std::exp2(offset_oct), 20.0, top), std::min(5.0, top));
}

double svf_k(const PartSettings& s, double res_offset) noexcept {
  const double r = std::clamp(s.f_res + res_offset, 0.0, 1.0);
  const double q = std::clamp(r * r * 9.5 + 0.5, 0.5, 10.0);
  return 1.0 / q;
}

Coeffs svf_coeffs(const PartSettings& s, double rate, double offset_oct, double res_offset) noexcept {
  const double g = prewarp(svf_cutoff(s, rate, offset_oct), rate);
  const double k = svf_k(s, res_offset);
  const double h = 1.0 / (1.0 + g * (g + k));
  return {g, k, h, g * h, g * g * h};
}

double svf_stage(double x, Coeffs c, double& s1, double& s2, std::uint32_t type) noexcept {
  const double band = c.h * s1 + c.gh * (x - s2);
  const double low = s2 + c.gh * s1 + c.ggh * (x - s2);
  s1 = 2.0 * band - s1;
  s2 = 2.0 * low - s2;
  return type == 0 ? low : type == 1 ? band : x - c.k * band - low;
}

double filter_with(Coeffs c, const PartSettings& s, double* st, double x) noexcept {
  double y = svf_stage(x, c, st[0], st[1], s.f_type);
  if (s.f_slope) y = svf_stage(y, c, st[2], st[3], s.f_type);
  return y;
}

// A pair of doubles the compiler keeps in one vector register: (left, right) in the filters, two
// frames side by side in the coefficients.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));

// One state-variable stage over the lanes of V (each lane its own filter, the same operations as
// svf_stage); Type 0 gives the low pass, 1 the band pass, 2 the high pass (every other type code).
template <int Type, class V>
[[gnu::always_inline]] inline V svf_lanes(V x, V h, V gh, V ggh, V k, V& s1, V& s2) noexcept {
  const V band = h * s1 + gh * (x - s2);
  const V low = s2 + gh * s1 + ggh * (x - s2);
  s1 = 2.0 * band - s1;
  s2 = 2.0 * low - s2;
  if constexpr (Type == 0) {
    return low;
  } else if constexpr (Type == 1) {
    return band;
  } else {
    return x - k * band - low;
  }
}

// tan_quarter of W values at once: the same series, the same branch taken per lane.
template <class V>
[[gnu::always_inline]] inline V tan_quarter_lanes(V x) noexcept {
  const V zero = {};
  const auto near = x <= zero + kQuarterPi;
  const V y = near ? x : (zero + kHalfPi) - x;
  const V sn = sin_series(y), cs = cos_series(y);
  return (near ? sn : cs) / (near ? cs : sn);
}

// Where a channel's coefficients go: its slot in each frame's pair, and the other slot too when both
// channels share them.
struct CoeffSlots {
  double *h, *gh, *ggh;
  bool both;
  void put(std::size_t j, double hv, double ghv, double gghv) const noexcept {
    h[2 * j] = hv, gh[2 * j] = ghv, ggh[2 * j] = gghv;
    if (both) h[2 * j + 1] = hv, gh[2 * j + 1] = ghv, ggh[2 * j + 1] = gghv;
  }
};

// Frames j .. j + W - 1 of one coefficient into their slots, whole vectors at a time (a run's slots
// have room up to the next multiple of four frames).
template <bool Both, class V, std::size_t W>
[[gnu::always_inline]] inline void put_lanes(double* out, std::size_t j, V c) noexcept {
  if constexpr (Both && W == 4) {
    const V lo = {c[0], c[0], c[1], c[1]}, hi = {c[2], c[2], c[3], c[3]};
    std::memcpy(out + 2 * j, &lo, sizeof(V));
    std::memcpy(out + 2 * j + 4, &hi, sizeof(V));
  } else if constexpr (Both && W == 8) {
    const V lo = __builtin_shufflevector(c, c, 0, 0, 1, 1, 2, 2, 3, 3);
    const V hi = __builtin_shufflevector(c, c, 4, 4, 5, 5, 6, 6, 7, 7);
    std::memcpy(out + 2 * j, &lo, sizeof(V));
    std::memcpy(out + 2 * j + 8, &hi, sizeof(V));
  } else if constexpr (Both) {
    for (std::size_t i = 0; i < W; ++i) {
      const V2 pair = {c[i], c[i]};
      std::memcpy(out + 2 * (j + i), &pair, sizeof(V2));
    }
  } else {
    for (std::size_t i = 0; i < W; ++i) out[2 * (j + i)] = c[i];
  }
}

// A run's cutoffs: the part's cutoff times 2 to the power of each frame's offset (exp2[j], padded
// to a whole vector), clamped as svf_cutoff clamps it.
struct RunCutoffs {
  const double* exp2;
  double cutoff, top;
};

// A cutoff's prewarp angle in lanes, pi f / rate with f = cutoff times its exponential clamped as the
// frame-by-frame step does: std::max(clamp_tolerant(f, 20, top), std::min(5, top)), lane by lane
// (max(a, b) is a < b ? b : a, min(a, b) b < a ? b : a). The cutoff is one value or one per lane.
template <class V, class C>
[[gnu::always_inline]] inline V prewarp_angle(V exp2, C cutoff, double top, double rate) noexcept {
  const V zero = {};
  const double lowest = top < 5.0 ? top : 5.0;
  V f = cutoff * exp2;
  f = f < 20.0 ? zero + 20.0 : f;
  f = top < f ? zero + top : f;
  f = f < lowest ? zero + lowest : f;
  return 3.141592653589793 * f / rate;
}

// The filter's terms of a prewarped g and damping k (one value or one per lane).
template <class V>
struct DampTerms {
  V h, gh, ggh;
};
template <class V, class K>
[[gnu::always_inline]] inline DampTerms<V> damp_terms(V g, K k) noexcept {
  const V h = 1.0 / (1.0 + g * (g + k));
  return {h, g * h, g * g * h};
}

// The cutoffs, their prewarp and the coefficients h, g h, g g h of a run, W frames at a time; gives g
// of the last frame. Each step runs over the whole run before the next, so that the vectors' divisions
// and series, independent of each other, overlap instead of each waiting on the one before.
template <class V, std::size_t W, bool Both>
[[gnu::always_inline]] inline double prewarp_kernel(const RunCutoffs& in, std::size_t n, double rate, double k,
                                                    const CoeffSlots& out) noexcept {
  const std::size_t count = (n + W - 1) / W;
  V x[kFrameRun / W], g[kFrameRun / W];
  for (std::size_t i = 0; i < count; ++i) {
    V f;
    std::memcpy(&f, in.exp2 + i * W, sizeof(V));
    x[i] = prewarp_angle(f, in.cutoff, in.top, rate);
  }
  for (std::size_t i = 0; i < count; ++i) g[i] = tan_quarter_lanes(x[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const auto t = damp_terms(g[i], k);
    put_lanes<Both, V, W>(out.h, i * W, t.h);
    put_lanes<Both, V, W>(out.gh, i * W, t.gh);
    put_lanes<Both, V, W>(out.ggh, i * W, t.ggh);
  }
  return g[count - 1][(n - 1) % W];
}

// prewarp_kernel's steps with 512-bit vectors: the run's quads two to a vector of eight, an odd one
// left over in its four (the same memory read and written as four lanes at a time).
template <bool Both>
[[gnu::always_inline]] inline double prewarp_eights_kernel(const RunCutoffs& in, std::size_t n, double rate,
                                                           double k, const CoeffSlots& out) noexcept {
  const std::size_t quads = (n + 3) / 4, eights = quads / 2;
  const bool odd = quads % 2 != 0;
  V8 x[kFrameRun / 8], g[kFrameRun / 8];
  V4 x4 = {}, g4 = {};
  for (std::size_t i = 0; i < eights; ++i) {
    V8 f;
    std::memcpy(&f, in.exp2 + i * 8, sizeof(V8));
    x[i] = prewarp_angle(f, in.cutoff, in.top, rate);
  }
  if (odd) {
    V4 f;
    std::memcpy(&f, in.exp2 + eights * 8, sizeof(V4));
    x4 = prewarp_angle(f, in.cutoff, in.top, rate);
  }
  for (std::size_t i = 0; i < eights; ++i) g[i] = tan_quarter_lanes(x[i]);
  if (odd) g4 = tan_quarter_lanes(x4);
  for (std::size_t i = 0; i < eights; ++i) {
    const auto t = damp_terms(g[i], k);
    put_lanes<Both, V8, 8>(out.h, i * 8, t.h);
    put_lanes<Both, V8, 8>(out.gh, i * 8, t.gh);
    put_lanes<Both, V8, 8>(out.ggh, i * 8, t.ggh);
  }
  if (odd) {
    const auto t = damp_terms(g4, k);
    put_lanes<Both, V4, 4>(out.h, eights * 8, t.h);
    put_lanes<Both, V4, 4>(out.gh, eights * 8, t.gh);
    put_lanes<Both, V4, 4>(out.ggh, eights * 8, t.ggh);
  }
  const std::size_t last = n - 1;
  return last / 8 < eights ? g[last / 8][last % 8] : g4[last % 4];
}

template <class V, std::size_t W>
[[gnu::always_inline]] inline double prewarp_run(const RunCutoffs& in, std::size_t n, double rate, double k,
                                                 const CoeffSlots& out) noexcept {
  return out.both ? prewarp_kernel<V, W, true>(in, n, rate, k, out) : prewarp_kernel<V, W, false>(in, n, rate, k, out);
}

double prewarp_pairs(const RunCutoffs& in, std::size_t n, double rate, double k, const CoeffSlots& out) noexcept {
  return prewarp_run<V2, 2>(in, n, rate, k, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK58_QUAD_FILTERS 1
[[gnu::target("avx2")]] double prewarp_quads(const RunCutoffs& in, std::size_t n, double rate, double k,
                                             const CoeffSlots& out) noexcept {
  return prewarp_run<V4, 4>(in, n, rate, k, out);
}
// The same operations with 32 vector registers (the series' constants stay in them), eight lanes at a
// time.
[[gnu::target("avx2,avx512f,avx512vl")]] double prewarp_quads32(const RunCutoffs& in, std::size_t n, double rate,
                                                                double k, const CoeffSlots& out) noexcept {
  return out.both ? prewarp_eights_kernel<true>(in, n, rate, k, out) : prewarp_eights_kernel<false>(in, n, rate, k, out);
}
#else
#define VESK58_QUAD_FILTERS 0
double prewarp_quads(const RunCutoffs& in, std::size_t n, double rate, double k, const CoeffSlots& out) noexcept {
  return prewarp_pairs(in, n, rate, k, out);
}
double prewarp_quads32(const RunCutoffs& in, std::size_t n, double rate, double k, const CoeffSlots& out) noexcept {
  return prewarp_pairs(in, n, rate, k, out);
}
#endif

// Channel coefficients of one frame each, for several voices and channels at once: entry i's cutoff
// is cutoff[i] times exp2[i] and its damping k[i]; the lanes do prewarp_kernel's operations (the
// arrays have room up to the next multiple of four entries).
struct CoeffEntries {
  static constexpr std::size_t kMost = 2 * 4;  ///< two channels of a group's four voices
  alignas(32) double exp2[kMost + 4], cutoff[kMost + 4], k[kMost + 4];
  alignas(32) double g[kMost + 4], h[kMost + 4], gh[kMost + 4], ggh[kMost + 4];
};

template <class V, std::size_t W>
[[gnu::always_inline]] inline void entries_kernel(CoeffEntries& e, std::size_t n, double rate, double top) noexcept {
  for (std::size_t i = 0; i < n; i += W) {
    V f, cutoff, k;
    std::memcpy(&f, e.exp2 + i, sizeof(V));
    std::memcpy(&cutoff, e.cutoff + i, sizeof(V));
    std::memcpy(&k, e.k + i, sizeof(V));
    const V g = tan_quarter_lanes(prewarp_angle(f, cutoff, top, rate));
    const auto t = damp_terms(g, k);
    std::memcpy(e.g + i, &g, sizeof(V));
    std::memcpy(e.h + i, &t.h, sizeof(V));
    std::memcpy(e.gh + i, &t.gh, sizeof(V));
    std::memcpy(e.ggh + i, &t.ggh, sizeof(V));
  }
}

void entries_pairs(CoeffEntries& e, std::size_t n, double rate, double top) noexcept {
  entries_kernel<V2, 2>(e, n, rate, top);
}
#if VESK58_QUAD_FILTERS
[[gnu::target("avx2")]] void entries_quads(CoeffEntries& e, std::size_t n, double rate, double top) noexcept {
  entries_kernel<V4, 4>(e, n, rate, top);
}
[[gnu::target("avx2,avx512f,avx512vl")]] void entries_quads32(CoeffEntries& e, std::size_t n, double rate,
                                                              double top) noexcept {
  entries_kernel<V4, 4>(e, n, rate, top);
}
#else
void entries_quads(CoeffEntries& e, std::size_t n, double rate, double top) noexcept {
  entries_pairs(e, n, rate, top);
}
void entries_quads32(CoeffEntries& e, std::size_t n, double rate, double top) noexcept {
  entries_pairs(e, n, rate, top);
}
#endif

// A channel whose coefficients for a run are one frame's, waiting to be made with the others'.
struct PendingCoeffs {
  SvfCache* cache;
  RunCoeffs* out;
  int ch;
  bool both;
  double offset, cutoff, res, rate;
};

// The channels of a run that wait for one frame's coefficients, made side by side once all are known.
struct CoeffBatch {
  CoeffEntries e;
  PendingCoeffs p[CoeffEntries::kMost];
  std::size_t count = 0;
  /// Makes the waiting channels' coefficients (all of one rate) into their slots and caches.
  void finish() noexcept;
};

void CoeffBatch::finish() noexcept {
  if (count == 0) return;
  const double rate = p[0].rate;
  exp2_lanes(e.exp2, e.exp2, count);
  for (std::size_t i = count; i < count + 4 && i < CoeffEntries::kMost + 4; ++i) {
    e.exp2[i] = e.exp2[count - 1];
    e.cutoff[i] = e.cutoff[count - 1];
    e.k[i] = e.k[count - 1];
  }
  if (wide_registers_in_use()) entries_quads32(e, count, rate, 0.45 * rate);
  else if (wide_kernels_in_use()) entries_quads(e, count, rate, 0.45 * rate);
  else entries_pairs(e, count, rate, 0.45 * rate);
  for (std::size_t i = 0; i < count; ++i) {
    const PendingCoeffs& w = p[i];
    RunCoeffs& out = *w.out;
    const CoeffSlots slots{out.h + w.ch, out.gh + w.ch, out.ggh + w.ch, w.both};
    slots.put(0, e.h[i], e.gh[i], e.ggh[i]);
    out.k[w.ch] = e.k[i];
    if (w.both) out.k[1] = e.k[i];
    w.cache->c = {e.g[i], e.k[i], e.h[i], e.gh[i], e.ggh[i]};
    w.cache->offset = w.offset;
    w.cache->cutoff = w.cutoff;
    w.cache->res = w.res;
    w.cache->rate = w.rate;
  }
  count = 0;
}

// Channel ch's coefficients for a run of m frames made (resonance res, the run's frames otherwise as
// channel_coeffs takes them): batched when one frame's, else made here. Apart from channel_coeffs, whose
// settled case then runs without this one's stack frame (its aligned array cost set-up every call).
[[gnu::noinline]] bool made_coeffs(SvfCache& cache, const PartSettings& s, double rate, const double* cutoff_offset,
                                   bool held_offsets, double cut, double res_offset, double res, std::size_t m,
                                   int ch, bool both, RunCoeffs& out, CoeffBatch* batch) noexcept {
  const CoeffSlots slots{out.h + ch, out.gh + ch, out.ggh + ch, both};
  const double k = svf_k(s, res_offset);
  if (m == 1 && batch != nullptr && batch->count < CoeffEntries::kMost &&
      (batch->count == 0 || batch->p[0].rate == rate)) {
    // One frame's coefficients: made later beside the other voices' and channels'.
    const std::size_t i = batch->count++;
    batch->e.exp2[i] = cutoff_offset[0] + cut;
    batch->e.cutoff[i] = s.f_cutoff;
    batch->e.k[i] = k;
    batch->p[i] = PendingCoeffs{&cache, &out, ch, both, cutoff_offset[0] + cut, s.f_cutoff, res, rate};
    return held_offsets;
  }
  // The exponentials (the C library's, four at a time), then the rest in lanes.
  alignas(32) double ex[kFrameRun + 4];
  for (std::size_t j = 0; j < m; ++j) ex[j] = cutoff_offset[j] + cut;
  exp2_lanes(ex, ex, m);
  std::fill(ex + m, ex + m + 4, ex[m - 1]);
  const double offset = cutoff_offset[m - 1] + cut;
  const RunCutoffs in{ex, s.f_cutoff, 0.45 * rate};
  const double g = wide_registers_in_use() ? prewarp_quads32(in, m, rate, k, slots)
                   : wide_kernels_in_use()  ? prewarp_quads(in, m, rate, k, slots)
                                            : prewarp_pairs(in, m, rate, k, slots);
  out.k[ch] = k;
  if (both) out.k[1] = k;
  const std::size_t last = 2 * (m - 1) + ch;
  cache.c = {g, k, out.h[last], out.gh[last], out.ggh[last]};
  cache.offset = offset;
  cache.cutoff = s.f_cutoff;
  cache.res = res;
  cache.rate = rate;
  return held_offsets;
}

// Channel ch's coefficients for a run of frames (those svf_coeffs gives frame by frame), into its
// slots of `out` (both slots with `both`). True when every frame has frame 0's coefficients: then
// only frame 0's are written. With `held_offsets` every frame's cutoff offset is frame 0's. In line
// in the render: its settled case, the usual one, is a few tests and stores, where the call spilled
// the render's values around it for every voice and channel.
[[gnu::always_inline]] inline bool channel_coeffs(SvfCache& cache, const PartSettings& s, double rate,
                                                  const double* cutoff_offset, bool held_offsets, double cut,
                                                  double res_offset, std::size_t n, int ch, bool both,
                                                  RunCoeffs& out, CoeffBatch* batch = nullptr) noexcept {
  const double res = s.f_res + res_offset;
  // A run whose offsets hold is one frame long as far as the coefficients go.
  const std::size_t m = held_offsets ? 1 : n;
  bool settled = s.f_cutoff == cache.cutoff && res == cache.res && rate == cache.rate;
  for (std::size_t j = 0; j < m && settled; ++j) settled = cutoff_offset[j] + cut == cache.offset;
  if (!settled)
    return made_coeffs(cache, s, rate, cutoff_offset, held_offsets, cut, res_offset, res, m, ch, both, out, batch);
  // The same inputs give the same coefficients: a settled envelope costs no prewarp.
  out.k[ch] = cache.c.k;
  if (both) out.k[1] = cache.c.k;
  const CoeffSlots slots{out.h + ch, out.gh + ch, out.ggh + ch, both};
  slots.put(0, cache.c.h, cache.c.gh, cache.c.ggh);
  return true;
}

// A run's frames through the filters, the amplifier and the part gains, added into the channels.
struct FrameRun {
  const VoiceFrames* f;
  const RunCoeffs* c;
  std::size_t n;
  PartGains gains;
  float* left;   ///< the run's first frame
  float* right;
  double* states;  ///< the voice's filter states: left's first stage (s1, s2), its second, then right's
};

// The filters' states as pairs (left, right): the first stage's, then the second's.
struct FilterStates {
  V2 s1a, s2a, s1b, s2b;
};
[[gnu::always_inline]] inline FilterStates load_states(const double* st) noexcept {
  return FilterStates{{st[0], st[4]}, {st[1], st[5]}, {st[2], st[6]}, {st[3], st[7]}};
}
// Each channel's four states side by side, two at a time (element by element took a load and a store
// each).
[[gnu::always_inline]] inline void store_states(const FilterStates& x, double* st) noexcept {
  const V2 left_a = __builtin_shufflevector(x.s1a, x.s2a, 0, 2);
  const V2 left_b = __builtin_shufflevector(x.s1b, x.s2b, 0, 2);
  const V2 right_a = __builtin_shufflevector(x.s1a, x.s2a, 1, 3);
  const V2 right_b = __builtin_shufflevector(x.s1b, x.s2b, 1, 3);
  std::memcpy(st, &left_a, sizeof(V2));
  std::memcpy(st + 2, &left_b, sizeof(V2));
  std::memcpy(st + 4, &right_a, sizeof(V2));
  std::memcpy(st + 6, &right_b, sizeof(V2));
}

[[gnu::always_inline]] inline V2 pair_at(const double* p, std::size_t j) noexcept {
  V2 v;
  std::memcpy(&v, p + 2 * j, sizeof(V2));
  return v;
}

// Frames' single-precision values side by side, and their bits.
using F2 = float __attribute__((vector_size(8)));
using F4 = float __attribute__((vector_size(16)));
using I2 = std::int32_t __attribute__((vector_size(8)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// A run's filter outputs, left and right apart.
struct RunOut {
  alignas(32) double left[kFrameRun], right[kFrameRun];
  void put(std::size_t j, V2 y) noexcept { left[j] = y[0], right[j] = y[1]; }
};

// The amplifier and gains of one frame, added into the channels; the peak is kept in single precision.
[[gnu::always_inline]] inline void emit_frame(const FrameRun& r, const RunOut& y, std::size_t j, float& peak) noexcept {
  const double amp = r.f->amplitude[j];
  const double yl = y.left[j] * amp, yr = y.right[j] * amp;
  const float gl = static_cast<float>(yl) * r.gains.left, gr = static_cast<float>(yr) * r.gains.right;
  peak = std::max(peak, std::max(std::abs(gl), std::abs(gr)));
  r.left[j] += gl;
  r.right[j] += gr;
}

// The amplifier and gains of a run's frames, W at a time (each frame's values as emit_frame gives
// them), added into the channels. The peak is the largest magnitude added, as frame by frame: a
// magnitude that is not a number never wins a comparison, so the lanes' running maxima and then
// their maximum give the same value.
template <class V, std::size_t W, class N>
[[gnu::always_inline]] inline void emit_frames(const FrameRun& r, const RunOut& y, N n, float& peak) noexcept {
  using F = std::conditional_t<W == 8, F8, std::conditional_t<W == 4, F4, F2>>;
  using I = std::conditional_t<W == 8, I8, std::conditional_t<W == 4, I4, I2>>;
  const F zero = {};
  const F gain_l = zero + r.gains.left, gain_r = zero + r.gains.right;
  F peak_l = zero, peak_r = zero;
  // The whole vectors' frames, a fixed count where n is one.
  const auto whole = [=] {
    if constexpr (std::is_same_v<N, std::size_t>) return n - n % W;
    else return std::integral_constant<std::size_t, N::value - N::value % W>{};
  }();
  auto magnitude = [](F x) __attribute__((always_inline)) {
    I bits;
    std::memcpy(&bits, &x, sizeof(F));
    bits &= 0x7fffffff;
    std::memcpy(&x, &bits, sizeof(F));
    return x;
  };
  // The rows' addresses held apart from the run: the stores into the channels (by memcpy, which may
  // write any object) would otherwise have them read again from the run for every vector.
  const double* const amplitude = r.f->amplitude;
  float* const left = r.left;
  float* const right = r.right;
  for_frames<W>(whole, [&](std::size_t j) __attribute__((always_inline)) {
    V yl, yr, amp;
    F out_l, out_r;
    std::memcpy(&yl, y.left + j, sizeof(V));
    std::memcpy(&yr, y.right + j, sizeof(V));
    std::memcpy(&amp, amplitude + j, sizeof(V));
    const F gl = __builtin_convertvector(yl * amp, F) * gain_l, gr = __builtin_convertvector(yr * amp, F) * gain_r;
    const F ml = magnitude(gl), mr = magnitude(gr);
    peak_l = peak_l < ml ? ml : peak_l;
    peak_r = peak_r < mr ? mr : peak_r;
    std::memcpy(&out_l, left + j, sizeof(F));
    std::memcpy(&out_r, right + j, sizeof(F));
    out_l += gl;
    out_r += gr;
    std::memcpy(left + j, &out_l, sizeof(F));
    std::memcpy(right + j, &out_r, sizeof(F));
  });
  // The lanes' maxima are numbers (0 or a magnitude that won a comparison, never -0), so their maximum
  // is the same taken in any order: folded by vector maxima (lane by lane, it took a branch and a
  // shuffle each).
  F m = peak_l < peak_r ? peak_r : peak_l;
  if constexpr (W == 8) {
    const F quads = __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m = m < quads ? quads : m;
    const F halves = __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m = m < halves ? halves : m;
    const F pairs = __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    m = m < pairs ? pairs : m;
  } else if constexpr (W == 4) {
    const F halves = __builtin_shufflevector(m, m, 2, 3, 0, 1);
    m = m < halves ? halves : m;
    const F pairs = __builtin_shufflevector(m, m, 1, 0, 3, 2);
    m = m < pairs ? pairs : m;
  } else {
    const F pairs = __builtin_shufflevector(m, m, 1, 0);
    m = m < pairs ? pairs : m;
  }
  peak = std::max(peak, m[0]);
  for (std::size_t j = whole; j < n; ++j) emit_frame(r, y, j, peak);
}

// A run's frames by emit_frames, a Helvix sub-block's usual 16 as a fixed count.
template <class V, std::size_t W>
[[gnu::always_inline]] inline void emit_run(const FrameRun& r, const RunOut& y, float& peak) noexcept {
  with_run_length<16>(r.n, [&](auto len) __attribute__((always_inline)) { emit_frames<V, W>(r, y, len, peak); });
}

// Left and right side by side, frame by frame, both stages of a frame before the next frame; K voices
// one after the other.
template <bool Held, int Type, bool Slope, std::size_t K>
void run_pairs(const FrameRun* runs, float* peaks) noexcept {
  for (std::size_t q = 0; q < K; ++q) {
    const FrameRun& r = runs[q];
    const VoiceFrames& f = *r.f;
    const RunCoeffs& c = *r.c;
    const V2 k = {c.k[0], c.k[1]};
    V2 h = pair_at(c.h, 0), gh = pair_at(c.gh, 0), ggh = pair_at(c.ggh, 0);
    FilterStates st = load_states(r.states);
    RunOut out;
    for (std::size_t j = 0; j < r.n; ++j) {
      if constexpr (!Held) h = pair_at(c.h, j), gh = pair_at(c.gh, j), ggh = pair_at(c.ggh, j);
      V2 y = svf_lanes<Type>(V2{f.left[j], f.right[j]}, h, gh, ggh, k, st.s1a, st.s2a);
      if constexpr (Slope) y = svf_lanes<Type>(y, h, gh, ggh, k, st.s1b, st.s2b);
      out.put(j, y);
    }
    store_states(st, r.states);
    emit_run<V2, 2>(r, out, peaks[q]);
  }
}

#if VESK58_QUAD_FILTERS
// One voice's filters as four lanes: the second stage of frame j - 1 (left, right) beside the first
// stage of frame j, each lane doing what its stage does in run_pairs (same bits). The outputs live
// apart (RunOut): a struct holding them was too large for the compiler to keep the lanes in registers,
// and the states went through the stack every frame. The step's output stays whole in its register
// (the first stage's half feeds the next frame without a trip through memory, which the chain of
// frames would wait on); with the coefficients read as memory operands, a group's four voices fit
// AVX2's 16 registers.
//
// Two orders of the lanes. With each frame's own coefficients (read whole from the run's rows, whose
// frames hold left and right side by side) the second stages come first: (second left, second right,
// first left, first right). With held coefficients each channel's stages sit side by side, (first
// left, second left, first right, second right): two frames' inputs then come in by one load of
// each row and a shuffle each, and two frames' outputs leave by one shuffle and a store of each row.
template <bool Held>
struct QuadLanes {
  const VoiceFrames* f;
  const RunCoeffs* c;
  V4 y;  ///< the last step's output: the first stage's lanes hold its output of the frame before
  V4 k, s1, s2, h, gh, ggh;
};

// The per-frame order's lanes of a channel pair's first and second stage values, and back.
[[gnu::always_inline]] inline V4 stage_lanes(V2 first, V2 second) noexcept {
  return V4{second[0], second[1], first[0], first[1]};
}
[[gnu::always_inline]] inline V2 first_stage(V4 x) noexcept { return V2{x[2], x[3]}; }
[[gnu::always_inline]] inline V2 second_stage(V4 x) noexcept { return V2{x[0], x[1]}; }

// The next step's input: the first stage's output of the frame before (lanes 2 and 3 of y) beside the
// frame's input pair, by one lane shuffle (the output never leaves its register between frames). This
// and the AVX2 helpers below take and give their vectors by reference: the templates that call them are
// built without AVX (and inlined into the AVX2 kernels), and clang rejects a 256-bit vector passed or
// returned by value across that boundary, its calling convention differing.
[[gnu::target("avx2")]] inline void next_input(const V4& y, double left, double right, V4& out) noexcept {
  out = V4(_mm256_permute2f128_pd(__m256d(y), _mm256_castpd128_pd256(_mm_setr_pd(left, right)), 0x21));
}

// Frame 0's first stage alone, and the lanes loaded (the per-frame order).
template <int Type>
[[gnu::always_inline]] inline void quad_start(QuadLanes<false>& q, const FrameRun& r) noexcept {
  const VoiceFrames& f = *r.f;
  const RunCoeffs& c = *r.c;
  q.f = r.f;
  q.c = r.c;
  FilterStates st = load_states(r.states);
  const V2 k2 = {c.k[0], c.k[1]};
  q.k = stage_lanes(k2, k2);
  const V2 y1 = svf_lanes<Type>(V2{f.left[0], f.right[0]}, pair_at(c.h, 0), pair_at(c.gh, 0), pair_at(c.ggh, 0), k2,
                                st.s1a, st.s2a);
  q.y = stage_lanes(y1, V2{});
  q.s1 = stage_lanes(st.s1a, st.s1b);
  q.s2 = stage_lanes(st.s2a, st.s2b);
}

// Frame j's first stage beside frame j - 1's second (the per-frame order).
template <int Type>
[[gnu::always_inline]] inline void quad_step(QuadLanes<false>& q, RunOut& out, std::size_t j) noexcept {
  std::memcpy(&q.h, q.c->h + 2 * (j - 1), sizeof(V4));
  std::memcpy(&q.gh, q.c->gh + 2 * (j - 1), sizeof(V4));
  std::memcpy(&q.ggh, q.c->ggh + 2 * (j - 1), sizeof(V4));
  // (q.y copied first: read through the reference, it was read later and the registers went otherwise.)
  const V4 y = q.y;
  V4 in;
  next_input(y, q.f->left[j], q.f->right[j], in);
  q.y = svf_lanes<Type>(in, q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
  out.put(j - 1, second_stage(q.y));
}

// The last frame's second stage alone, and the states kept (the per-frame order).
template <int Type>
[[gnu::always_inline]] inline void quad_finish(QuadLanes<false>& q, const FrameRun& r, RunOut& out) noexcept {
  const RunCoeffs& c = *q.c;
  const std::size_t last = r.n - 1;
  FilterStates st{first_stage(q.s1), first_stage(q.s2), second_stage(q.s1), second_stage(q.s2)};
  const V2 k2 = {c.k[0], c.k[1]};
  out.put(last, svf_lanes<Type>(first_stage(q.y), pair_at(c.h, last), pair_at(c.gh, last), pair_at(c.ggh, last),
                                k2, st.s1b, st.s2b));
  store_states(st, r.states);
}

// (Two rows' pairs into one vector and out again written as the instructions that take the second
// row straight from and to memory: the compiler's own forms loaded or shuffled it apart first.)
[[gnu::target("avx2")]] inline void load_rows(const double* left, const double* right, V4& out) noexcept {
  out = V4(_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(left)), _mm_loadu_pd(right), 1));
}
[[gnu::target("avx2")]] inline void store_rows(const V4& x, double* left, double* right) noexcept {
  _mm_storeu_pd(left, _mm256_castpd256_pd128(__m256d(x)));
  _mm_storeu_pd(right, _mm256_extractf128_pd(__m256d(x), 1));
}
// A frame's pair (left, right) at p spread over the held order's lanes: (left, left, right, right).
[[gnu::target("avx2")]] inline void spread_pair(const double* p, V4& out) noexcept {
  out = V4(_mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), 0x50));
}

// The held order's lanes loaded: the coefficients, and the states (left's first stage s1, s2 and
// second stage s1, s2, then right's) as (first left, second left, first right, second right) of s1
// and of s2. Then the first step: frame 0's first stage, and with a second frame, frame 1's first
// stage beside frame 0's second. The second stage has no input at frame 0, so its lanes' states are
// put back after that step (the lanes' values there are dropped).
template <int Type>
[[gnu::always_inline]] inline void held_start(QuadLanes<true>& q, const FrameRun& r, RunOut& out) noexcept {
  const VoiceFrames& f = *r.f;
  const RunCoeffs& c = *r.c;
  q.f = r.f;
  q.c = r.c;
  // (Spread into locals, then kept: written through the lanes' members, the registers went otherwise.)
  V4 k, h, gh, ggh;
  spread_pair(c.k, k);
  spread_pair(c.h, h);
  spread_pair(c.gh, gh);
  spread_pair(c.ggh, ggh);
  q.k = k;
  q.h = h;
  q.gh = gh;
  q.ggh = ggh;
  V4 a, b;
  load_rows(r.states, r.states + 4, a);
  load_rows(r.states + 2, r.states + 6, b);
  const V4 s1 = __builtin_shufflevector(a, b, 0, 4, 2, 6), s2 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  q.s1 = s1, q.s2 = s2;
  if (r.n >= 2) {
    V4 in;
    load_rows(f.left, f.right, in);
    const V4 y0 = svf_lanes<Type>(in, q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
    q.s1 = __builtin_shufflevector(q.s1, s1, 0, 5, 2, 7), q.s2 = __builtin_shufflevector(q.s2, s2, 0, 5, 2, 7);
    q.y = svf_lanes<Type>(__builtin_shufflevector(in, y0, 1, 4, 3, 6), q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
    out.put(0, V2{q.y[1], q.y[3]});
  } else {
    q.y = svf_lanes<Type>(V4{f.left[0], 0.0, f.right[0], 0.0}, q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
    q.s1 = __builtin_shufflevector(q.s1, s1, 0, 5, 2, 7), q.s2 = __builtin_shufflevector(q.s2, s2, 0, 5, 2, 7);
  }
}

// Frame j's first stage beside frame j - 1's second (the held order).
template <int Type>
[[gnu::always_inline]] inline void held_step(QuadLanes<true>& q, RunOut& out, std::size_t j) noexcept {
  q.y = svf_lanes<Type>(V4{q.f->left[j], q.y[0], q.f->right[j], q.y[2]}, q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
  out.put(j - 1, V2{q.y[1], q.y[3]});
}

// Frames j and j + 1 by two steps of the held order: both frames' inputs of each row by one load, and
// both frames' second-stage outputs of each row by one store.
template <int Type>
[[gnu::always_inline]] inline void held_steps2(QuadLanes<true>& q, RunOut& out, std::size_t j) noexcept {
  V4 in;
  load_rows(q.f->left + j, q.f->right + j, in);
  const V4 y0 = svf_lanes<Type>(__builtin_shufflevector(in, q.y, 0, 4, 2, 6), q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
  q.y = svf_lanes<Type>(__builtin_shufflevector(in, y0, 1, 4, 3, 6), q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
  store_rows(__builtin_shufflevector(y0, q.y, 1, 5, 3, 7), out.left + j - 1, out.right + j - 1);
}

// The last frame's second stage as a whole step, the first stage's lanes (with no frame to take) put
// back after it; then the states stored back in the voice's order.
template <int Type>
[[gnu::always_inline]] inline void held_finish(QuadLanes<true>& q, const FrameRun& r, RunOut& out) noexcept {
  const V4 s1 = q.s1, s2 = q.s2;
  const V4 y = svf_lanes<Type>(__builtin_shufflevector(q.y, q.y, 0, 0, 2, 2), q.h, q.gh, q.ggh, q.k, q.s1, q.s2);
  q.s1 = __builtin_shufflevector(s1, q.s1, 0, 5, 2, 7), q.s2 = __builtin_shufflevector(s2, q.s2, 0, 5, 2, 7);
  out.put(r.n - 1, V2{y[1], y[3]});
  store_rows(__builtin_shufflevector(q.s1, q.s2, 0, 4, 2, 6), r.states, r.states + 4);
  store_rows(__builtin_shufflevector(q.s1, q.s2, 1, 5, 3, 7), r.states + 2, r.states + 6);
}

// Two voices' held-order lanes in one vector of eight (the first voice's in the low half), for the
// kernel with 512-bit vectors: each lane does what it does in its voice's four.
struct HeldPair {
  const VoiceFrames *fa, *fb;
  V8 y, k, s1, s2, h, gh, ggh;
};

[[gnu::always_inline]] inline V8 join(V4 a, V4 b) noexcept {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline V4 low_half(V8 x) noexcept { return __builtin_shufflevector(x, x, 0, 1, 2, 3); }
[[gnu::always_inline]] inline V4 high_half(V8 x) noexcept { return __builtin_shufflevector(x, x, 4, 5, 6, 7); }

[[gnu::always_inline]] inline HeldPair held_pair(const QuadLanes<true>& a, const QuadLanes<true>& b) noexcept {
  return HeldPair{a.f,
                  b.f,
                  join(a.y, b.y),
                  join(a.k, b.k),
                  join(a.s1, b.s1),
                  join(a.s2, b.s2),
                  join(a.h, b.h),
                  join(a.gh, b.gh),
                  join(a.ggh, b.ggh)};
}
// The running values back into each voice's lanes (the coefficients are as they were).
[[gnu::always_inline]] inline void held_unpair(const HeldPair& p, QuadLanes<true>& a, QuadLanes<true>& b) noexcept {
  a.y = low_half(p.y), b.y = high_half(p.y);
  a.s1 = low_half(p.s1), b.s1 = high_half(p.s1);
  a.s2 = low_half(p.s2), b.s2 = high_half(p.s2);
}

// held_steps2 of both voices of a pair, the same shuffles in each half.
template <int Type>
[[gnu::always_inline]] inline void held_pair_steps2(HeldPair& p, RunOut& out_a, RunOut& out_b, std::size_t j) noexcept {
  V4 in_a, in_b;
  load_rows(p.fb->left + j, p.fb->right + j, in_b);  // the second voice's first, as the registers were
  load_rows(p.fa->left + j, p.fa->right + j, in_a);
  const V8 in = join(in_a, in_b);
  const V8 y0 =
      svf_lanes<Type>(__builtin_shufflevector(in, p.y, 0, 8, 2, 10, 4, 12, 6, 14), p.h, p.gh, p.ggh, p.k, p.s1, p.s2);
  p.y = svf_lanes<Type>(__builtin_shufflevector(in, y0, 1, 8, 3, 10, 5, 12, 7, 14), p.h, p.gh, p.ggh, p.k, p.s1, p.s2);
  const V8 y = __builtin_shufflevector(y0, p.y, 1, 9, 3, 11, 5, 13, 7, 15);
  store_rows(low_half(y), out_a.left + j - 1, out_a.right + j - 1);
  store_rows(high_half(y), out_b.left + j - 1, out_b.right + j - 1);
}

// The held runs' middle steps, two frames at a time from frame j on: with Pairs, the voices two to
// a vector of eight (one left over runs in its four), else each in its four.
template <bool Pairs, int Type, std::size_t K>
[[gnu::always_inline]] inline std::size_t held_middle(QuadLanes<true>* q, RunOut* out, std::size_t j,
                                                      std::size_t n) noexcept {
  if constexpr (Pairs && K >= 2) {
    constexpr std::size_t P = K / 2;
    HeldPair p[P];
    for (std::size_t i = 0; i < P; ++i) p[i] = held_pair(q[2 * i], q[2 * i + 1]);
    for (; j + 1 < n; j += 2) {
#pragma GCC unroll 2
      for (std::size_t i = 0; i < P; ++i) held_pair_steps2<Type>(p[i], out[2 * i], out[2 * i + 1], j);
      if constexpr (K % 2 == 1) held_steps2<Type>(q[K - 1], out[K - 1], j);
    }
    for (std::size_t i = 0; i < P; ++i) held_unpair(p[i], q[2 * i], q[2 * i + 1]);
  } else {
    for (; j + 1 < n; j += 2)
      for (std::size_t i = 0; i < K; ++i) held_steps2<Type>(q[i], out[i], j);
  }
  return j;
}

// Four poles in one vector of four lanes per voice. K voices (of one run length) run in the same
// loop, so that their filters' chains of dependent steps overlap; their outputs are added into the
// channels voice after voice, as one voice at a time adds them. With Pairs (512-bit vectors) two
// voices' held runs share a vector, and the amplifier takes eight frames at a time.
template <bool Held, int Type, bool Pairs, std::size_t... I>
[[gnu::always_inline]] inline void quads_body(const FrameRun* runs, float* peaks, std::index_sequence<I...>) noexcept {
  const std::size_t n = runs[0].n;
  QuadLanes<Held> q[sizeof...(I)];
  RunOut out[sizeof...(I)];
  if constexpr (Held) {
    // Two frames a step, the first step's two frames 0 and 1.
    (held_start<Type>(q[I], runs[I], out[I]), ...);
    std::size_t j = held_middle<Pairs, Type, sizeof...(I)>(q, out, 2, n);
    if (j < n) (held_step<Type>(q[I], out[I], j), ...);
    (held_finish<Type>(q[I], runs[I], out[I]), ...);
  } else {
    // One frame a step (unrolled, that loop took more instructions, not fewer).
    (quad_start<Type>(q[I], runs[I]), ...);
    for (std::size_t j = 1; j < n; ++j) (quad_step<Type>(q[I], out[I], j), ...);
    (quad_finish<Type>(q[I], runs[I], out[I]), ...);
  }
  // With Pairs the amplifier and gains take eight frames to a vector too.
  if constexpr (Pairs)
    (emit_run<V8, 8>(runs[I], out[I], peaks[I]), ...);
  else
    (emit_run<V4, 4>(runs[I], out[I], peaks[I]), ...);
}

template <bool Held, int Type, std::size_t K>
[[gnu::target("avx2")]] void run_quads(const FrameRun* runs, float* peaks) noexcept {
  quads_body<Held, Type, false>(runs, peaks, std::make_index_sequence<K>{});
}
// The same operations with 32 vector registers, held runs two voices to a 512-bit vector.
template <bool Held, int Type, std::size_t K>
[[gnu::target("avx2,avx512f,avx512vl")]] void run_quads32(const FrameRun* runs, float* peaks) noexcept {
  quads_body<Held, Type, true>(runs, peaks, std::make_index_sequence<K>{});
}
#endif

using RunFilters = void (*)(const FrameRun*, float*) noexcept;

// How wide the run kernels are: the portable pairs, four lanes, or four lanes with 32 registers.
enum class Lanes { kPairs, kQuads, kQuads32 };

template <bool Held, int Type, std::size_t K>
RunFilters pick_run(bool slope, Lanes lanes) noexcept {
#if VESK58_QUAD_FILTERS
  if (slope && lanes == Lanes::kQuads32) return run_quads32<Held, Type, K>;
  if (slope && lanes == Lanes::kQuads) return run_quads<Held, Type, K>;
#else
  (void)lanes;
#endif
  return slope ? run_pairs<Held, Type, true, K> : run_pairs<Held, Type, false, K>;
}

// The run kernel for K voices, the filter's type and slope, with coefficients held or per frame.
template <std::size_t K>
RunFilters pick_run(bool held, std::uint32_t type, bool slope, Lanes lanes) noexcept {
  const int t = type == 0 ? 0 : type == 1 ? 1 : 2;
  if (held) return t == 0 ? pick_run<true, 0, K>(slope, lanes) : t == 1 ? pick_run<true, 1, K>(slope, lanes)
                                                                        : pick_run<true, 2, K>(slope, lanes);
  return t == 0 ? pick_run<false, 0, K>(slope, lanes) : t == 1 ? pick_run<false, 1, K>(slope, lanes)
                                                               : pick_run<false, 2, K>(slope, lanes);
}

// K voices over frames [lo, hi), run by run: each voice's oscillators and filter coefficients by its
// own settings, then their filters together (one filter type and slope for all); outputs added voice
// after voice. Gives each voice's peak.
template <std::size_t K>
void render_own(const OwnVoiceJob* jobs, PartGains gains, float* left, float* right, std::size_t lo, std::size_t hi,
                std::size_t phase, double* peaks, VoiceRunScratch& scratch) noexcept {
  const PartSettings& kernel = *jobs[0].settings;
  const Lanes lanes = wide_registers_in_use() ? Lanes::kQuads32
                      : wide_kernels_in_use()  ? Lanes::kQuads
                                               : Lanes::kPairs;
  static_assert(K <= kRunVoices);
  // The left and right filters run side by side as a pair, each with its own coefficients; each run
  // takes the voices' filter states from the voices and leaves them there.
  float peak[K];
  VoiceFrames* f = scratch.frames;
  RunCoeffs* c = scratch.coeffs;
  FrameRun runs[K];
  for (std::size_t q = 0; q < K; ++q) peak[q] = 0.0f;
  for (std::size_t at = lo; at < hi;) {
    const std::size_t n = std::min(kFrameRun, hi - at);
    bool held = true, held_l[K], held_r[K];
    // Channels needing one frame's coefficients (offsets that hold, moved settings) wait for the
    // group's others, so that their series and divisions share the lanes.
    CoeffBatch batch;
    // The voices' oscillators, envelopes and mixers, their saws side by side where they fit.
    auto& ext = scratch.ext_amp;
    VoiceFramesJob frames[K];
    for (std::size_t q = 0; q < K; ++q) {
      // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
      const float* amp_ramp = jobs[q].amp_ramp;
      if (amp_ramp != nullptr)
        for (std::size_t j = 0; j < n; ++j) ext[q][j] = amp_ramp[std::min<std::size_t>(phase + (at + j - lo), 15)];
      frames[q] = VoiceFramesJob{&jobs[q].voice->osc, jobs[q].settings, jobs[q].derived, &f[q],
                                 amp_ramp != nullptr ? ext[q] : nullptr};
    }
    if constexpr (K == 1)
      vesk58_voice_frames(*frames[0].v, *frames[0].s, *frames[0].d, n, f[0], frames[0].ext_amp);
    else
      vesk58_voice_frames_group(frames, K, n, scratch.frames_work);
    for (std::size_t q = 0; q < K; ++q) {
      Vesk58Voice& voice = *jobs[q].voice;
      const PartSettings& s = *jobs[q].settings;
      const PartDerived& d = *jobs[q].derived;
      // Both channels through one coefficient set when their offsets agree.
      const double rate = d.sr;
      const bool same_filters = s.f_l_cut == s.f_r_cut && s.f_l_res == s.f_r_res;
      held_l[q] = channel_coeffs(voice.filter_cache[0], s, rate, f[q].cutoff_offset, f[q].cutoff_held, s.f_l_cut,
                                 s.f_l_res, n, 0, same_filters, c[q], &batch);
      held_r[q] = same_filters ? held_l[q]
                               : channel_coeffs(voice.filter_cache[1], s, rate, f[q].cutoff_offset, f[q].cutoff_held,
                                                s.f_r_cut, s.f_r_res, n, 1, false, c[q], &batch);
      held = held && held_l[q] && held_r[q];
      runs[q] = FrameRun{&f[q], &c[q], n, gains, left + at, right + at, voice.filter_states.data()};
    }
    batch.finish();
    if (!held) {
      // Coefficients held for the run are written out frame by frame for the kernel that reads them so.
      for (std::size_t q = 0; q < K; ++q) {
        if (held_l[q]) c[q].spread(0, n);
        if (held_r[q]) c[q].spread(1, n);
      }
    }
    // The filters, amplifier and gains frame by frame; coefficients that hold for the run stay in
    // registers.
    pick_run<K>(held, kernel.f_type, kernel.f_slope, lanes)(runs, peak);
    at += n;
  }
  for (std::size_t q = 0; q < K; ++q) peaks[q] = static_cast<double>(peak[q]);
}

// Whether two voices' filters run by the same kernel (type and slope).
bool same_kernel(const PartSettings& a, const PartSettings& b) noexcept {
  auto kind = [](std::uint32_t t) { return t == 0 ? 0 : t == 1 ? 1 : 2; };
  return kind(a.f_type) == kind(b.f_type) && a.f_slope == b.f_slope;
}

}  // namespace

double voice_svf_channel(const SvfContext& ctx, int channel, double input, double cut_offset,
                         double res_offset) noexcept {
  const Coeffs c = svf_coeffs(*ctx.settings, ctx.sample_rate, ctx.cutoff_offset + cut_offset, res_offset);
  return filter_with(c, *ctx.settings, ctx.states + 4 * channel, input);
}

void part_gains(const ControlsSnapshot& snap, PartGains out[2]) noexcept {
  const bool any_solo = snap.parts[0].solo || snap.parts[1].solo;
  const double balance = snap.global.balance;
  for (int p = 0; p < 2; ++p) {
    const PartSettings& s = snap.parts[p];
    const bool audible = !s.mute && (!any_solo || s.solo);
    const double share = p == 0 ? 1.0 - std::max(balance, 0.0) : 1.0 + std::min(balance, 0.0);
    const double gain = audible ? s.level * share * 0.35 : 0.0;
    out[p].left = static_cast<float>(gain * (1.0 - std::max(s.pan, 0.0)));
    out[p].right = static_cast<float>(gain * (1.0 + std::min(s.pan, 0.0)));
  }
}

double render_voice_own(Vesk58Voice& voice, const PartSettings& s, const PartDerived& d, PartGains gains,
                        float* left, float* right, std::size_t lo, std::size_t hi, VoiceRunScratch& scratch,
                        const float* amp_ramp, std::size_t phase) noexcept {
  const OwnVoiceJob job{&voice, &s, &d, amp_ramp};
  double peak = 0.0;
  render_own<1>(&job, gains, left, right, lo, hi, phase, &peak, scratch);
  return peak;
}

void render_voices_own(Vesk58Voice* const* voices, std::size_t count, const PartSettings& s, const PartDerived& d,
                       PartGains gains, float* left, float* right, std::size_t lo, std::size_t hi, double* peaks,
                       VoiceRunScratch& scratch) noexcept {
  OwnVoiceJob jobs[kMaxVoices];
  for (std::size_t done = 0; done < count;) {
    const std::size_t k = std::min(count - done, kMaxVoices);
    for (std::size_t q = 0; q < k; ++q) jobs[q] = OwnVoiceJob{voices[done + q], &s, &d, nullptr};
    render_voice_jobs_own({jobs, k}, gains, left, right, lo, hi, 0, peaks + done, scratch);
    done += k;
  }
}

void render_voice_jobs_own(std::span<const OwnVoiceJob> jobs, PartGains gains, float* left, float* right,
                           std::size_t lo, std::size_t hi, std::size_t phase, double* peaks,
                           VoiceRunScratch& scratch) noexcept {
  // Groups of up to four voices whose filters share a kernel, one after the other (their voices add
  // in order all the same).
  for (std::size_t at = 0; at < jobs.size();) {
    const std::size_t most = std::min<std::size_t>(jobs.size() - at, kRunVoices);
    std::size_t k = 1;
    while (k < most && same_kernel(*jobs[at].settings, *jobs[at + k].settings)) ++k;
    switch (k) {
      case 1: render_own<1>(&jobs[at], gains, left, right, lo, hi, phase, peaks + at, scratch); break;
      case 2: render_own<2>(&jobs[at], gains, left, right, lo, hi, phase, peaks + at, scratch); break;
      case 3: render_own<3>(&jobs[at], gains, left, right, lo, hi, phase, peaks + at, scratch); break;
      default: render_own<4>(&jobs[at], gains, left, right, lo, hi, phase, peaks + at, scratch); break;
    }
    at += k;
  }
}

std::uint8_t helvix_filter_code(std::uint32_t f_type) noexcept {
  switch (f_type) {
    case 0: return 6;
    case 1: return 8;
    case 2: return 7;
    default: return static_cast<std::uint8_t>(std::min<std::uint32_t>(f_type - 3, 17));
  }
}

}  // namespace vesk::engine::vesk58
