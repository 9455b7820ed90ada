#include "engine/voices/vesk58/voice_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/voices/vesk58/prewarp.h"

namespace vesk::engine::vesk58 {
namespace {

using Coeffs = SvfCoeffs;

double svf_cutoff(const PartSettings& s, double rate, double offset_oct) noexcept {
  const double top = 0.45 * rate;
  return std::max(std::clamp(s.f_cutoff * std::exp2(offset_oct), 20.0, top), 5.0);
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

// One run's filter coefficients, the left and right channels' side by side per frame: h[2 j] is
// frame j's left value, h[2 j + 1] its right one.
struct RunCoeffs {
  double k[2] = {1, 1};
  alignas(32) double h[2 * kFrameRun], gh[2 * kFrameRun], ggh[2 * kFrameRun];
  /// Writes channel ch's frame 0 coefficients into every frame up to n.
  void spread(int ch, std::size_t n) noexcept {
    for (std::size_t j = 1; j < n; ++j) {
      h[2 * j + ch] = h[ch];
      gh[2 * j + ch] = gh[ch];
      ggh[2 * j + ch] = ggh[ch];
    }
  }
};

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

// The prewarp and the coefficients h, g h, g g h of a run's cutoffs (padded to a whole vector),
// W frames at a time; gives g of the last frame.
template <class V, std::size_t W>
[[gnu::always_inline]] inline double prewarp_kernel(const double* cutoff, std::size_t n, double rate, double k,
                                                    const CoeffSlots& out) noexcept {
  double last_g = 0.0;
  for (std::size_t j = 0; j < n; j += W) {
    V f;
    std::memcpy(&f, cutoff + j, sizeof(V));
    const V g = tan_quarter_lanes(3.141592653589793 * f / rate);
    const V h = 1.0 / (1.0 + g * (g + k)), gh = g * h, ggh = g * g * h;
    for (std::size_t i = 0; i < W && j + i < n; ++i) {
      out.put(j + i, h[i], gh[i], ggh[i]);
      last_g = g[i];
    }
  }
  return last_g;
}

double prewarp_pairs(const double* cutoff, std::size_t n, double rate, double k, const CoeffSlots& out) noexcept {
  return prewarp_kernel<V2, 2>(cutoff, n, rate, k, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK58_QUAD_FILTERS 1
[[gnu::target("avx2")]] double prewarp_quads(const double* cutoff, std::size_t n, double rate, double k,
                                             const CoeffSlots& out) noexcept {
  return prewarp_kernel<V4, 4>(cutoff, n, rate, k, out);
}
#else
#define VESK58_QUAD_FILTERS 0
double prewarp_quads(const double* cutoff, std::size_t n, double rate, double k, const CoeffSlots& out) noexcept {
  return prewarp_pairs(cutoff, n, rate, k, out);
}
#endif

// Channel ch's coefficients for a run of frames (those svf_coeffs gives frame by frame), into its
// slots of `out` (both slots with `both`). True when every frame has frame 0's coefficients: then
// only frame 0's are written. With `held_offsets` every frame's cutoff offset is frame 0's.
bool channel_coeffs(SvfCache& cache, const PartSettings& s, double rate, const double* cutoff_offset,
                    bool held_offsets, double cut, double res_offset, std::size_t n, int ch, bool both,
                    RunCoeffs& out) noexcept {
  const double res = s.f_res + res_offset;
  double offset[kFrameRun];
  // A run whose offsets hold is one frame long as far as the coefficients go.
  const std::size_t m = held_offsets ? 1 : n;
  bool settled = s.f_cutoff == cache.cutoff && res == cache.res && rate == cache.rate;
  for (std::size_t j = 0; j < m; ++j) {
    offset[j] = cutoff_offset[j] + cut;
    settled = settled && offset[j] == cache.offset;
  }
  const CoeffSlots slots{out.h + ch, out.gh + ch, out.ggh + ch, both};
  if (settled) {
    // The same inputs give the same coefficients: a settled envelope costs no prewarp.
    out.k[ch] = cache.c.k;
    if (both) out.k[1] = cache.c.k;
    slots.put(0, cache.c.h, cache.c.gh, cache.c.ggh);
    return true;
  }
  const double k = svf_k(s, res_offset);
  double cutoff[kFrameRun + 4];
  double last_offset = 0, last_cutoff = 0;
  for (std::size_t j = 0; j < m; ++j) {
    if (j == 0 || offset[j] != last_offset) last_cutoff = svf_cutoff(s, rate, offset[j]);
    last_offset = offset[j];
    cutoff[j] = last_cutoff;
  }
  std::fill(cutoff + m, cutoff + m + 4, last_cutoff);
  const double g = vesk58_wide_kernels_in_use() ? prewarp_quads(cutoff, m, rate, k, slots)
                                                : prewarp_pairs(cutoff, m, rate, k, slots);
  out.k[ch] = k;
  if (both) out.k[1] = k;
  const std::size_t last = 2 * (m - 1) + ch;
  cache.c = {g, k, out.h[last], out.gh[last], out.ggh[last]};
  cache.offset = offset[m - 1];
  cache.cutoff = s.f_cutoff;
  cache.res = res;
  cache.rate = rate;
  return held_offsets;
}

// A run's frames through the filters, the amplifier and the part gains, added into the channels.
struct FrameRun {
  const VoiceFrames* f;
  const RunCoeffs* c;
  std::size_t n;
  PartGains gains;
  float* left;   ///< the run's first frame
  float* right;
};

// The filters' states: the first stage's (left, right), then the second's.
struct FilterStates {
  V2 s1a, s2a, s1b, s2b;
};

[[gnu::always_inline]] inline V2 pair_at(const double* p, std::size_t j) noexcept {
  V2 v;
  std::memcpy(&v, p + 2 * j, sizeof(V2));
  return v;
}

// The amplifier and gains of frame j's filtered pair, added into the channels; the peak is kept in
// single precision (the same order of the same values).
[[gnu::always_inline]] inline void emit_frame(const FrameRun& r, std::size_t j, V2 y, float& peak) noexcept {
  const double amp = r.f->amplitude[j];
  const double yl = y[0] * amp, yr = y[1] * amp;
  const float gl = static_cast<float>(yl) * r.gains.left, gr = static_cast<float>(yr) * r.gains.right;
  peak = std::max(peak, std::max(std::abs(gl), std::abs(gr)));
  r.left[j] += gl;
  r.right[j] += gr;
}

// Left and right side by side, frame by frame, both stages of a frame before the next frame.
template <bool Held, int Type, bool Slope>
void run_pairs(const FrameRun& r, FilterStates& st, float& peak) noexcept {
  const VoiceFrames& f = *r.f;
  const RunCoeffs& c = *r.c;
  const V2 k = {c.k[0], c.k[1]};
  V2 h = pair_at(c.h, 0), gh = pair_at(c.gh, 0), ggh = pair_at(c.ggh, 0);
  V2 s1a = st.s1a, s2a = st.s2a, s1b = st.s1b, s2b = st.s2b;
  for (std::size_t j = 0; j < r.n; ++j) {
    if constexpr (!Held) h = pair_at(c.h, j), gh = pair_at(c.gh, j), ggh = pair_at(c.ggh, j);
    V2 y = svf_lanes<Type>(V2{f.left[j], f.right[j]}, h, gh, ggh, k, s1a, s2a);
    if constexpr (Slope) y = svf_lanes<Type>(y, h, gh, ggh, k, s1b, s2b);
    emit_frame(r, j, y, peak);
  }
  st = {s1a, s2a, s1b, s2b};
}

#if VESK58_QUAD_FILTERS
// Four poles in one vector of four lanes: the second stage of frame j - 1 (left, right) beside the
// first stage of frame j, each lane doing what its stage does in run_pairs (same bits). Frame 0's
// first stage and the last frame's second stage run alone.
template <bool Held, int Type>
[[gnu::target("avx2")]] void run_quads(const FrameRun& r, FilterStates& st, float& peak) noexcept {
  const VoiceFrames& f = *r.f;
  const RunCoeffs& c = *r.c;
  const V2 k2 = {c.k[0], c.k[1]};
  const V4 k = {k2[0], k2[1], k2[0], k2[1]};
  const std::size_t n = r.n;
  V2 y1 = svf_lanes<Type>(V2{f.left[0], f.right[0]}, pair_at(c.h, 0), pair_at(c.gh, 0), pair_at(c.ggh, 0), k2,
                          st.s1a, st.s2a);
  V4 s1 = {st.s1b[0], st.s1b[1], st.s1a[0], st.s1a[1]}, s2 = {st.s2b[0], st.s2b[1], st.s2a[0], st.s2a[1]};
  V4 h = {c.h[0], c.h[1], c.h[0], c.h[1]}, gh = {c.gh[0], c.gh[1], c.gh[0], c.gh[1]},
     ggh = {c.ggh[0], c.ggh[1], c.ggh[0], c.ggh[1]};
  for (std::size_t j = 1; j < n; ++j) {
    if constexpr (!Held) {
      std::memcpy(&h, c.h + 2 * (j - 1), sizeof(V4));
      std::memcpy(&gh, c.gh + 2 * (j - 1), sizeof(V4));
      std::memcpy(&ggh, c.ggh + 2 * (j - 1), sizeof(V4));
    }
    const V4 y = svf_lanes<Type>(V4{y1[0], y1[1], f.left[j], f.right[j]}, h, gh, ggh, k, s1, s2);
    emit_frame(r, j - 1, V2{y[0], y[1]}, peak);
    y1 = V2{y[2], y[3]};
  }
  st.s1a = V2{s1[2], s1[3]}, st.s2a = V2{s2[2], s2[3]};
  st.s1b = V2{s1[0], s1[1]}, st.s2b = V2{s2[0], s2[1]};
  const std::size_t last = Held ? 0 : n - 1;
  const V2 y = svf_lanes<Type>(y1, pair_at(c.h, last), pair_at(c.gh, last), pair_at(c.ggh, last), k2, st.s1b, st.s2b);
  emit_frame(r, n - 1, y, peak);
}
#endif

using RunFilters = void (*)(const FrameRun&, FilterStates&, float&) noexcept;

template <bool Held, int Type>
RunFilters pick_run(bool slope, bool wide) noexcept {
#if VESK58_QUAD_FILTERS
  if (slope && wide) return run_quads<Held, Type>;
#else
  (void)wide;
#endif
  return slope ? run_pairs<Held, Type, true> : run_pairs<Held, Type, false>;
}

// The run kernel for the filter's type and slope, with coefficients held or per frame.
RunFilters pick_run(bool held, std::uint32_t type, bool slope, bool wide) noexcept {
  const int t = type == 0 ? 0 : type == 1 ? 1 : 2;
  if (held) return t == 0 ? pick_run<true, 0>(slope, wide) : t == 1 ? pick_run<true, 1>(slope, wide)
                                                                    : pick_run<true, 2>(slope, wide);
  return t == 0 ? pick_run<false, 0>(slope, wide) : t == 1 ? pick_run<false, 1>(slope, wide)
                                                           : pick_run<false, 2>(slope, wide);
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
                        float* left, float* right, std::size_t lo, std::size_t hi, const float* amp_ramp,
                        std::size_t phase) noexcept {
  float peak = 0.0f;
  const double rate = d.sr;
  double* st = voice.filter_states.data();
  const bool same_filters = s.f_l_cut == s.f_r_cut && s.f_l_res == s.f_r_res;
  const bool wide = vesk58_wide_kernels_in_use();
  // The left and right filters run side by side as a pair, each with its own coefficients.
  FilterStates fs{{st[0], st[4]}, {st[1], st[5]}, {st[2], st[6]}, {st[3], st[7]}};
  VoiceFrames f;
  RunCoeffs c;
  for (std::size_t at = lo; at < hi;) {
    const std::size_t n = std::min(kFrameRun, hi - at);
    // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
    double ext[kFrameRun];
    if (amp_ramp != nullptr)
      for (std::size_t j = 0; j < n; ++j) ext[j] = amp_ramp[std::min<std::size_t>(phase + (at + j - lo), 15)];
    vesk58_voice_frames(voice.osc, s, d, n, f, amp_ramp != nullptr ? ext : nullptr);
    // Both channels through one coefficient set when their offsets agree.
    const bool held_l = channel_coeffs(voice.filter_cache[0], s, rate, f.cutoff_offset, f.cutoff_held, s.f_l_cut,
                                       s.f_l_res, n, 0, same_filters, c);
    const bool held_r = same_filters || channel_coeffs(voice.filter_cache[1], s, rate, f.cutoff_offset,
                                                       f.cutoff_held, s.f_r_cut, s.f_r_res, n, 1, false, c);
    const bool held = held_l && (same_filters || held_r);
    if (!held) {
      if (held_l) c.spread(0, n);
      if (held_r && !same_filters) c.spread(1, n);
    }
    // The filters, amplifier and gains frame by frame; coefficients that hold for the run stay in
    // registers.
    pick_run(held, s.f_type, s.f_slope, wide)(FrameRun{&f, &c, n, gains, left + at, right + at}, fs, peak);
    at += n;
  }
  st[0] = fs.s1a[0], st[4] = fs.s1a[1], st[1] = fs.s2a[0], st[5] = fs.s2a[1];
  st[2] = fs.s1b[0], st[6] = fs.s1b[1], st[3] = fs.s2b[0], st[7] = fs.s2b[1];
  return static_cast<double>(peak);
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
