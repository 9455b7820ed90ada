#include "engine/voices/vesk58/voice_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/voices/vesk58/prewarp.h"

namespace vesk::engine::vesk58 {
namespace {

using Coeffs = SvfCoeffs;



Coeffs svf_coeffs(const PartSettings& s, double rate, double offset_oct, double res_offset) noexcept {
  const double top = 0.45 * rate;
  const double cutoff = std::max(std::clamp(s.f_cutoff * std::exp2(offset_oct), 20.0, top), 5.0);
  const double r = std::clamp(s.f_res + res_offset, 0.0, 1.0);
  const double q = std::clamp(r * r * 9.5 + 0.5, 0.5, 10.0);
  const double g = prewarp(cutoff, rate);
  const double k = 1.0 / q;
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

// A pair of doubles (left, right) the compiler keeps in one vector register.
using V2 = double __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V2 pair_stage(V2 x, const Coeffs& c, V2& s1, V2& s2, std::uint32_t type) noexcept {
  const V2 band = c.h * s1 + c.gh * (x - s2);
  const V2 low = s2 + c.gh * s1 + c.ggh * (x - s2);
  s1 = 2.0 * band - s1;
  s2 = 2.0 * low - s2;
  return type == 0 ? low : type == 1 ? band : x - c.k * band - low;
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
  double peak = 0.0;
  // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
  auto external_amp = [&](std::size_t i) {
    if (amp_ramp == nullptr) return;
    voice.osc.has_ext_amp = true;
    voice.osc.ext_amp = amp_ramp[std::min<std::size_t>(phase + (i - lo), 15)];
  };
  const double rate = d.sr;
  double* st = voice.filter_states.data();
  const bool same_filters = s.f_l_cut == s.f_r_cut && s.f_l_res == s.f_r_res;
  // The same inputs give the same coefficients: a settled envelope costs no prewarp.
  auto coeffs = [&](SvfCache& cache, double offset, double res_offset) -> const Coeffs& {
    const double res = s.f_res + res_offset;
    if (offset != cache.offset || s.f_cutoff != cache.cutoff || res != cache.res || rate != cache.rate) {
      cache.c = svf_coeffs(s, rate, offset, res_offset);
      cache.offset = offset;
      cache.cutoff = s.f_cutoff;
      cache.res = res;
      cache.rate = rate;
    }
    return cache.c;
  };
  if (same_filters) {
    // Both channels through one coefficient set: the two filters run side by side as a pair.
    V2 s1a = {st[0], st[4]}, s2a = {st[1], st[5]}, s1b = {st[2], st[6]}, s2b = {st[3], st[7]};
    for (std::size_t i = lo; i < hi; ++i) {
      external_amp(i);
      const VoiceSampleOut o = vesk58_voice_sample(voice.osc, s, d);
      const Coeffs& c = coeffs(voice.filter_cache[0], o.cutoff_offset + s.f_l_cut, s.f_l_res);
      V2 y = pair_stage(V2{o.left, o.right}, c, s1a, s2a, s.f_type);
      if (s.f_slope) y = pair_stage(y, c, s1b, s2b, s.f_type);
      const double yl = y[0] * o.amplitude, yr = y[1] * o.amplitude;
      const float gl = static_cast<float>(yl) * gains.left, gr = static_cast<float>(yr) * gains.right;
      peak = std::max(peak, static_cast<double>(std::max(std::abs(gl), std::abs(gr))));
      left[i] += gl;
      right[i] += gr;
    }
    st[0] = s1a[0], st[4] = s1a[1], st[1] = s2a[0], st[5] = s2a[1];
    st[2] = s1b[0], st[6] = s1b[1], st[3] = s2b[0], st[7] = s2b[1];
    return peak;
  }
  for (std::size_t i = lo; i < hi; ++i) {
    external_amp(i);
    const VoiceSampleOut o = vesk58_voice_sample(voice.osc, s, d);
    const Coeffs& cl = coeffs(voice.filter_cache[0], o.cutoff_offset + s.f_l_cut, s.f_l_res);
    const Coeffs& cr = coeffs(voice.filter_cache[1], o.cutoff_offset + s.f_r_cut, s.f_r_res);
    const double yl = filter_with(cl, s, st, o.left) * o.amplitude;
    const double yr = filter_with(cr, s, st + 4, o.right) * o.amplitude;
    const float gl = static_cast<float>(yl) * gains.left, gr = static_cast<float>(yr) * gains.right;
    peak = std::max(peak, static_cast<double>(std::max(std::abs(gl), std::abs(gr))));
    left[i] += gl;
    right[i] += gr;
  }
  return peak;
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
