#pragma once
// The per-sample step of the band-limited oscillator, for inlining into a caller's chunk loop (built
// for the portable instructions and for the widest, as the caller chooses). Internal to the engines.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "helvix/engines/band_limited_osc.h"

namespace vesk::helvix::osc_body {

inline constexpr int kMaxCrossings = 64;  // bounds the work of one piece under wild offsets

inline double frac(double x) noexcept { return x - std::floor(x); }

// Slope of a component's waveform per unit of phase at p (0 <= p < 1).
inline double component_slope(const OscComponent& c, double p) noexcept {
  switch (c.type) {
    case 0: return p < 0.5 ? 4.0 : -4.0;
    case 1: return 2.0;
    default: return 0.0;
  }
}

inline double mix_slope(const OscComponent* comps, int count, double warped) noexcept {
  const double p = frac(warped);
  double s = 0;
  for (int i = 0; i < count; ++i) s += comps[i].weight * component_slope(comps[i], p);
  return s;
}

// One component's naive value at p inside the turn (0 <= p < 1), before its weight.
[[gnu::always_inline]] inline double component_value(const OscComponent& c, double p) noexcept {
  switch (c.type) {
    case 0: return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
    case 1: return 2 * p - 1;
    default: return p < 1 - c.pw ? c.low : c.high;
  }
}

// The bodies of osc_mix_value and osc_insert_steps, taken inline into the per-sample step.
[[gnu::always_inline]] inline float mix_value(const OscComponent* comps, int count, double warped) noexcept {
  const double p = frac(warped);
  double v = 0;
  for (int i = 0; i < count; ++i) v += comps[i].weight * component_value(comps[i], p);
  return static_cast<float>(v);
}

[[gnu::always_inline]] inline void insert_steps(double c, double d, double e, double f, const OscComponent* comps,
                                                int count, float g, BlepRing& ring, const BlepTables& table) noexcept {
  if (!(d != c) || !std::isfinite(c) || !std::isfinite(d)) return;
  const bool rising = d > c;
  for (int ci = 0; ci < count; ++ci) {
    const OscComponent& comp = comps[ci];
    if (comp.weight == 0.0f) continue;
    double points[2];
    double jumps[2];
    double slopes[2];
    int np = 0;
    switch (comp.type) {
      case 0: points[0] = 0; jumps[0] = 0; slopes[0] = 8; points[1] = 0.5; jumps[1] = 0; slopes[1] = -8; np = 2; break;
      case 1: points[0] = 0; jumps[0] = -2; slopes[0] = 0; np = 1; break;
      default:
        points[0] = 1 - comp.pw; jumps[0] = comp.high - comp.low; slopes[0] = 0;
        points[1] = 0; jumps[1] = comp.low - comp.high; slopes[1] = 0; np = 2; break;
    }
    for (int pi = 0; pi < np; ++pi) {
      // Level crossings y = x + n: c < y <= d rising, d < y <= c falling (the same half-open
      // convention both ways, so a path that touches a level and turns back inserts nothing).
      double y = rising ? points[pi] + std::floor(c - points[pi]) + 1 : points[pi] + std::floor(c - points[pi]);
      for (int guard = 0; guard < kMaxCrossings && (rising ? y <= d : y > d); ++guard) {
        const double t = e + f * (y - c) / (d - c);
        if (jumps[pi] != 0)
          blep_insert_step(ring, table, t, static_cast<float>(jumps[pi] * comp.weight * g * (rising ? 1 : -1)));
        if (slopes[pi] != 0) {
          // The slope per sample, needed only at a corner (most samples cross none).
          const double per_sample = f > 0 ? (d - c) / f : 0.0;
          double a = g * comp.weight * slopes[pi] * per_sample;
          // Met from its far side, the corner's slope change runs the other way; with the falling
          // path's negative slope per sample the size keeps its sign (a peak bends down either way).
          if (!rising) a = -a;
          a = a < -2 ? -2 : a > 2 ? 2 : a;
          blep_insert_ramp(ring, table, t, static_cast<float>(a));
        }
        y += rising ? 1 : -1;
      }
    }
  }
}

// One straight piece in unwarped phase u0..u1 with offsets o0..o1 over fractions e..e+f, whose
// warped path starts at c (the previous sample's warped phase, which a warp that moved since differs
// from this warp at u0): splits at a lone breakpoint and hands each part to osc_insert_steps.
[[gnu::always_inline]] inline void piece_events(double c, double u0, double u1, double o0, double o1, double e, double f, const PhaseWarp& warp,
                  const OscComponent* comps, int count, float g, BlepRing& ring, const BlepTables& table,
                  double inc) noexcept {
  const double d = phase_warp_apply(warp, u1) + o1;
  if (warp.has_break && u0 < warp.break_x && warp.break_x <= u1 && u1 > u0) {
    const double q = (warp.break_x - u0) / (u1 - u0);
    const double ob = o0 + (o1 - o0) * q;
    const double wb = phase_warp_apply(warp, warp.break_x) + ob;
    insert_steps(c, wb, e, f * q, comps, count, g, ring, table);
    double a = g * mix_slope(comps, count, wb) * warp.break_change * inc;
    a = a < -2 ? -2 : a > 2 ? 2 : a;
    blep_insert_ramp(ring, table, e + f * q, static_cast<float>(a));
    insert_steps(wb, d, e + f * q, f * (1 - q), comps, count, g, ring, table);
    return;
  }
  insert_steps(c, d, e, f, comps, count, g, ring, table);
}

// The first sample after a reset and the corrections of a sample whose phase wraps (out of line:
// the step's usual path keeps its values in registers).
[[gnu::noinline]] float osc_start(OscPhase& st, double inc, double offset, const PhaseWarp& warp,
                                  const OscComponent* comps, int count, std::uint32_t lag) noexcept;
[[gnu::noinline]] void osc_wrap_events(const OscPhase& st, double p1, double inc, double offset, double t_wrap,
                                       double o_wrap, float g, const PhaseWarp& warp, const OscComponent* comps,
                                       int count, BlepRing& ring, const BlepTables& table) noexcept;

// The step's body, built twice (and taken inline into the chunk loops of its callers): for the portable instructions and for the processor's widest, where
// floors are single instructions and no register copies precede the arithmetic. The same operations
// either way, so the same bits.
[[gnu::always_inline]] inline float step_body(OscPhase& st, double inc, double offset, float g, const PhaseWarp& warp,
                                              const OscComponent* comps, int count, BlepRing& ring,
                                              const BlepTables& table, bool band_limit) noexcept {
  const std::uint32_t lag = table.lag;
  if (!std::isfinite(offset)) offset = 0;
  if (st.started == 0) return osc_start(st, inc, offset, warp, comps, count, lag);

  double p1 = st.phase + inc;
  if (p1 >= 1) {
    p1 -= 1;
    if (p1 >= 1) p1 = 0;
    ++st.wraps;
    double t_wrap = inc > 0 ? (1 - st.phase) / inc : 1;
    t_wrap = t_wrap < 0 ? 0 : t_wrap > 1 ? 1 : t_wrap;
    const double o_wrap = st.prev_offset + (offset - st.prev_offset) * t_wrap;
    if (band_limit) osc_wrap_events(st, p1, inc, offset, t_wrap, o_wrap, g, warp, comps, count, ring, table);
  } else if (band_limit) {
    piece_events(st.prev_warped, st.phase, p1, st.prev_offset, offset, 0, 1, warp, comps, count, g, ring, table, inc);
  }
  st.phase = p1;
  st.prev_offset = offset;
  st.prev_warped = phase_warp_apply(warp, p1) + offset;
  // Queue: output the oldest value, append this sample's.
  const float now = mix_value(comps, count, st.prev_warped);
  const float out = st.delayed[st.head];
  st.delayed[st.head] = now;
  st.head = st.head + 1 >= lag ? 0 : st.head + 1;  // head < lag: the remainder without a division
  return out;
}

}  // namespace vesk::helvix::osc_body
