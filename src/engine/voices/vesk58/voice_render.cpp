#include "engine/voices/vesk58/voice_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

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

[[gnu::always_inline]] inline V2 pair_stage(V2 x, V2 h, V2 gh, V2 ggh, V2 k, V2& s1, V2& s2,
                                            std::uint32_t type) noexcept {
  const V2 band = h * s1 + gh * (x - s2);
  const V2 low = s2 + gh * s1 + ggh * (x - s2);
  s1 = 2.0 * band - s1;
  s2 = 2.0 * low - s2;
  return type == 0 ? low : type == 1 ? band : x - k * band - low;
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

using V4 = double __attribute__((vector_size(32)));

// The prewarp and the coefficients h, g h, g g h of a run's cutoffs (padded to a whole vector),
// W frames at a time; gives g of the last frame.
template <class V, std::size_t W>
[[gnu::always_inline]] inline double prewarp_kernel(const double* cutoff, std::size_t n, double rate, double k,
                                                    double* h_out, double* gh_out, double* ggh_out) noexcept {
  double last_g = 0.0;
  for (std::size_t j = 0; j < n; j += W) {
    V f;
    std::memcpy(&f, cutoff + j, sizeof(V));
    const V g = tan_quarter_lanes(3.141592653589793 * f / rate);
    const V h = 1.0 / (1.0 + g * (g + k)), gh = g * h, ggh = g * g * h;
    for (std::size_t i = 0; i < W && j + i < n; ++i) {
      h_out[j + i] = h[i], gh_out[j + i] = gh[i], ggh_out[j + i] = ggh[i];
      last_g = g[i];
    }
  }
  return last_g;
}

double prewarp_pairs(const double* cutoff, std::size_t n, double rate, double k, double* h, double* gh,
                     double* ggh) noexcept {
  return prewarp_kernel<V2, 2>(cutoff, n, rate, k, h, gh, ggh);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] double prewarp_quads(const double* cutoff, std::size_t n, double rate, double k, double* h,
                                             double* gh, double* ggh) noexcept {
  return prewarp_kernel<V4, 4>(cutoff, n, rate, k, h, gh, ggh);
}
#else
double prewarp_quads(const double* cutoff, std::size_t n, double rate, double k, double* h, double* gh,
                     double* ggh) noexcept {
  return prewarp_pairs(cutoff, n, rate, k, h, gh, ggh);
}
#endif

// One filter channel's coefficients for a run of frames (those svf_coeffs gives frame by frame).
struct ChannelRun {
  double k = 1;
  bool held = false;  ///< every frame has the coefficients of frame 0 (only those are written)
  double h[kFrameRun], gh[kFrameRun], ggh[kFrameRun];
  /// Writes frame 0's coefficients into every frame up to n.
  void spread(std::size_t n) noexcept {
    if (!held) return;
    std::fill(h + 1, h + n, h[0]);
    std::fill(gh + 1, gh + n, gh[0]);
    std::fill(ggh + 1, ggh + n, ggh[0]);
    held = false;
  }
};

void channel_coeffs(SvfCache& cache, const PartSettings& s, double rate, const double* cutoff_offset, double cut,
                    double res_offset, std::size_t n, ChannelRun& out) noexcept {
  const double res = s.f_res + res_offset;
  double offset[kFrameRun];
  bool settled = s.f_cutoff == cache.cutoff && res == cache.res && rate == cache.rate;
  for (std::size_t j = 0; j < n; ++j) {
    offset[j] = cutoff_offset[j] + cut;
    settled = settled && offset[j] == cache.offset;
  }
  if (settled) {
    // The same inputs give the same coefficients: a settled envelope costs no prewarp.
    out.k = cache.c.k;
    out.held = true;
    out.h[0] = cache.c.h;
    out.gh[0] = cache.c.gh;
    out.ggh[0] = cache.c.ggh;
    return;
  }
  out.held = false;
  const double k = svf_k(s, res_offset);
  double cutoff[kFrameRun + 4];
  double last_offset = 0, last_cutoff = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == 0 || offset[j] != last_offset) last_cutoff = svf_cutoff(s, rate, offset[j]);
    last_offset = offset[j];
    cutoff[j] = last_cutoff;
  }
  std::fill(cutoff + n, cutoff + n + 4, last_cutoff);
  const double g = vesk58_wide_kernels_in_use() ? prewarp_quads(cutoff, n, rate, k, out.h, out.gh, out.ggh)
                                                : prewarp_pairs(cutoff, n, rate, k, out.h, out.gh, out.ggh);
  out.k = k;
  const std::size_t last = n - 1;
  cache.c = {g, k, out.h[last], out.gh[last], out.ggh[last]};
  cache.offset = offset[last];
  cache.cutoff = s.f_cutoff;
  cache.res = res;
  cache.rate = rate;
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
  // The left and right filters run side by side as a pair, each with its own coefficients.
  V2 s1a = {st[0], st[4]}, s2a = {st[1], st[5]}, s1b = {st[2], st[6]}, s2b = {st[3], st[7]};
  VoiceFrames f;
  ChannelRun cl, cr;
  for (std::size_t at = lo; at < hi;) {
    const std::size_t n = std::min(kFrameRun, hi - at);
    // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
    double ext[kFrameRun];
    if (amp_ramp != nullptr)
      for (std::size_t j = 0; j < n; ++j) ext[j] = amp_ramp[std::min<std::size_t>(phase + (at + j - lo), 15)];
    vesk58_voice_frames(voice.osc, s, d, n, f, amp_ramp != nullptr ? ext : nullptr);
    channel_coeffs(voice.filter_cache[0], s, rate, f.cutoff_offset, s.f_l_cut, s.f_l_res, n, cl);
    // Both channels through one coefficient set when their offsets agree.
    const ChannelRun& r = same_filters ? cl : cr;
    if (!same_filters) channel_coeffs(voice.filter_cache[1], s, rate, f.cutoff_offset, s.f_r_cut, s.f_r_res, n, cr);
    const V2 k = {cl.k, r.k};
    // The filters, amplifier and gains frame by frame; coefficients that hold for the run stay in
    // registers. The peak is kept in single precision (the same order of the same values).
    auto frames = [&](auto held) {
      V2 h = {cl.h[0], r.h[0]}, gh = {cl.gh[0], r.gh[0]}, ggh = {cl.ggh[0], r.ggh[0]};
      for (std::size_t j = 0; j < n; ++j) {
        if constexpr (!decltype(held)::value) {
          h = V2{cl.h[j], r.h[j]}, gh = V2{cl.gh[j], r.gh[j]}, ggh = V2{cl.ggh[j], r.ggh[j]};
        }
        V2 y = pair_stage(V2{f.left[j], f.right[j]}, h, gh, ggh, k, s1a, s2a, s.f_type);
        if (s.f_slope) y = pair_stage(y, h, gh, ggh, k, s1b, s2b, s.f_type);
        const double yl = y[0] * f.amplitude[j], yr = y[1] * f.amplitude[j];
        const float gl = static_cast<float>(yl) * gains.left, gr = static_cast<float>(yr) * gains.right;
        peak = std::max(peak, std::max(std::abs(gl), std::abs(gr)));
        left[at + j] += gl;
        right[at + j] += gr;
      }
    };
    if (cl.held && r.held) {
      frames(std::true_type{});
    } else {
      cl.spread(n);
      if (!same_filters) cr.spread(n);
      frames(std::false_type{});
    }
    at += n;
  }
  st[0] = s1a[0], st[4] = s1a[1], st[1] = s2a[0], st[5] = s2a[1];
  st[2] = s1b[0], st[6] = s1b[1], st[3] = s2b[0], st[7] = s2b[1];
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
