// Band-limited oscillator core and the layer's sub oscillator.
//
// The naive waveform is computed at the phase that detects the events and then held back by a
// whole number of samples (the table's delay rounded up), so that each correction, placed by the
// remaining fraction, meets the naive edge it cancels exactly; the sum is the band-limited step.

#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/osc_step_body.h"

#include <bit>
#include <cmath>
#include <type_traits>
#include <utility>

#include "base/wide_kernels.h"
#include "helvix/dsp/series_math.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {
namespace {

double stage_apply(const WarpStage& s, double x) noexcept {
  switch (s.kind) {
    case 1: return x * s.k;
    case 2: case 3: case 4: case 5: {
      const double whole = std::floor(x);
      const double f = x - whole;
      double y = f;
      if (s.kind == 2) y = f / (f + (1 - f) * s.k);
      else if (s.kind == 3) y = std::min(f * s.k, 0.999999999);
      else if (s.kind == 4) y = f < s.k ? f * s.a : (1 - f) * s.b;
      else y = f < s.k ? f * s.a : (f - s.k) * s.b + 0.5;
      return whole + y;
    }
    default: return x;
  }
}

void insert(BlepRing& ring, const BlepTables& table, double t, float amount, bool ramp, double shift) noexcept {
  if (amount == 0.0f || !std::isfinite(amount)) return;
  double w = 1.0 - t;
  if (!std::isfinite(w)) w = 0;
  w = w < 0 ? 0 : w > 0.999999 ? 0.999999 : w;
  w -= shift;
  std::uint32_t start = 0;
  if (w < 0) {
    w += 1;
    start = 1;
  }
  if (w < 0) w = 0;
  int r = static_cast<int>(std::floor(32 * w));
  r = r < 0 ? 0 : r > 31 ? 31 : r;
  const float u = static_cast<float>(32 * w - r);
  const double j = table.delay;
  // Entry i's correction at tau = i + w: all of them first (independent of one another, so in lanes),
  // then each added into its ring entry, in the two runs the ring's end splits them into at most.
  const std::uint32_t count = 32 - start;
  float add[32];
  if (!ramp) {
    // tau rises with i, so the entries from the first tau at or above j on take the whole step; j - w
    // lies within a step of that first entry.
    const double guess = j - w;
    std::uint32_t whole = guess <= 0.0 ? 0 : guess >= count ? count : static_cast<std::uint32_t>(guess);
    while (whole > 0 && static_cast<double>(whole - 1) + w >= j) --whole;
    while (whole < count && !(static_cast<double>(whole) + w >= j)) ++whole;
    const float* const lo = table.step[r];
    const float* const hi = table.step[r + 1];
    for (std::uint32_t i = 0; i < count; ++i) {
      const float s = lo[i] + u * (hi[i] - lo[i]);
      add[i] = amount * (s - (i >= whole ? 1.0f : 0.0f));
    }
  } else {
    const float* const lo = table.ramp[r];
    const float* const hi = table.ramp[r + 1];
    for (std::uint32_t i = 0; i < count; ++i) {
      const double tau = i + w;
      const float s = lo[i] + u * (hi[i] - lo[i]);
      add[i] = amount * (s - static_cast<float>(std::max(tau - j, 0.0)));
    }
  }
  const std::uint32_t first = (ring.pos + start) & 31u;
  const std::uint32_t before_end = std::min(count, 32 - first);
  for (std::uint32_t i = 0; i < before_end; ++i) ring.values[first + i] += add[i];
  for (std::uint32_t i = before_end; i < count; ++i) ring.values[i - before_end] += add[i];
}

}  // namespace

void blep_insert_step(BlepRing& ring, const BlepTables& table, double t, float h, bool whole_lag) noexcept {
  insert(ring, table, t, h, false, whole_lag ? table.lag_fraction : 0.0);
}
void blep_insert_ramp(BlepRing& ring, const BlepTables& table, double t, float a, bool whole_lag) noexcept {
  insert(ring, table, t, a, true, whole_lag ? table.lag_fraction : 0.0);
}

PhaseWarp phase_warp_setup(const std::uint8_t (&types)[2], const float (&amounts)[2], double inc) noexcept {
  PhaseWarp w;
  int warping = 0;
  int last = -1;
  for (int s = 0; s < 2; ++s) {
    float f = amounts[s];
    if (!(f == f)) f = 0;
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    const double g = 0.5 - 0.45 * f;
    WarpStage& st = w.stages[s];
    if (f == 0.0f) continue;
    switch (types[s]) {
      case shape_type::kSync: st = {1, 1 + 7.0 * f, 1, 1}; break;
      case shape_type::kBend: st = {2, g / (1 - g), 1, 1}; break;
      case shape_type::kPulseWidth: st = {3, 1 / (1 - 0.9 * f), 1, 1}; break;
      case shape_type::kMirror: {
        const double k = 1 - f / 2.0;
        if (inc / 32 <= f / 2.0) st = {4, k, 1 / k, 1 / (1 - k)};
        break;
      }
      case shape_type::kPhaseDistortion: st = {5, g, 0.5 / g, 0.5 / (1 - g)}; break;
      default: break;
    }
    if (st.kind != 0) {
      ++warping;
      last = s;
    }
  }
  w.identity = warping == 0;
  if (warping == 1) {
    const WarpStage& st = w.stages[last];
    if (st.kind == 3) { w.has_break = true; w.break_x = 1 / st.k; w.break_change = -st.k; }
    if (st.kind == 4) { w.has_break = true; w.break_x = st.k; w.break_change = -(st.a + st.b); }
    if (st.kind == 5) { w.has_break = true; w.break_x = st.k; w.break_change = st.b - st.a; }
  }
  return w;
}

double phase_warp_stages(const PhaseWarp& warp, double p) noexcept {
  return stage_apply(warp.stages[1], stage_apply(warp.stages[0], p));
}

float osc_mix_value(const OscComponent* comps, int count, double warped) noexcept {
  return osc_body::mix_value(comps, count, warped);
}

void osc_insert_steps(double c, double d, double e, double f, const OscComponent* comps, int count, float g,
                      BlepRing& ring, const BlepTables& table) noexcept {
  osc_body::insert_steps(c, d, e, f, comps, count, g, ring, table);
}

namespace osc_body {

// The first sample after a reset: the naive values of this and the next lag - 1 samples are known
// now; the event phase runs lag samples ahead of them. Nothing is inserted on this sample. (Out of
// line, as the wrap below: the step's usual path keeps its values in registers.)
float osc_start(OscPhase& st, double inc, double offset, const PhaseWarp& warp,
                                  const OscComponent* comps, int count, std::uint32_t lag) noexcept {
  st.started = 1;
  double p = st.phase;
  for (std::uint32_t k = 0; k < lag; ++k) {
    st.delayed[k] = mix_value(comps, count, phase_warp_apply(warp, p) + offset);
    p += inc;
    if (p >= 1) { p -= 1; if (p >= 1) p = 0; }
  }
  st.head = 0;
  st.phase = p;
  st.prev_offset = offset;
  st.prev_warped = phase_warp_apply(warp, p) + offset;
  const float out = st.delayed[0];
  st.delayed[0] = mix_value(comps, count, st.prev_warped);
  st.head = lag == 1 ? 0 : 1;
  return out;
}

// The corrections of a sample whose phase wraps at fraction t_wrap: the two pieces either side and
// the wrap's own step and slope change.
void osc_wrap_events(const OscPhase& st, double p1, double inc, double offset, double t_wrap,
                                       double o_wrap, float g, const PhaseWarp& warp, const OscComponent* comps,
                                       int count, BlepRing& ring, const BlepTables& table) noexcept {
  const double before = phase_warp_apply(warp, kAlmostOne) + o_wrap;
  const double after = phase_warp_apply(warp, 0) + o_wrap;
  piece_events(st.prev_warped, st.phase, kAlmostOne, st.prev_offset, o_wrap, 0, t_wrap, warp, comps, count, g, ring,
               table, inc);
  piece_events(after, 0, p1, o_wrap, offset, t_wrap, 1 - t_wrap, warp, comps, count, g, ring, table, inc);
  const float vb = mix_value(comps, count, before);
  const float va = mix_value(comps, count, after);
  if (va != vb) blep_insert_step(ring, table, t_wrap, (va - vb) * g);
  const double h = 0.000001;
  const double sb = (mix_value(comps, count, before) -
                     mix_value(comps, count, phase_warp_apply(warp, kAlmostOne - h) + o_wrap)) / h;
  const double sa = (mix_value(comps, count, phase_warp_apply(warp, h) + o_wrap) - va) / h;
  if (std::fabs(sa - sb) > 1e-3) {
    double a = g * (sa - sb) * inc;
    a = a < -2 ? -2 : a > 2 ? 2 : a;
    blep_insert_ramp(ring, table, t_wrap, static_cast<float>(a));
  }
}

}  // namespace osc_body

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] float step_wide(OscPhase& st, double inc, double offset, float g, const PhaseWarp& warp,
                                        const OscComponent* comps, int count, BlepRing& ring, const BlepTables& table,
                                        bool band_limit) noexcept {
  return osc_body::step_body(st, inc, offset, g, warp, comps, count, ring, table, band_limit);
}
#endif

}  // namespace

float osc_step(OscPhase& st, double inc, double offset, float g, const PhaseWarp& warp,
               const OscComponent* comps, int count, BlepRing& ring, const BlepTables& table,
               bool band_limit) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return step_wide(st, inc, offset, g, warp, comps, count, ring, table, band_limit);
#endif
  return osc_body::step_body(st, inc, offset, g, warp, comps, count, ring, table, band_limit);
}

SubOsc analogue_osc_new(float rate) {
  SubOsc s;
  s.rate = rate > 1.0f ? rate : 1.0;
  s.table = &blep_tables();
  return s;
}

void analogue_osc_renew(SubOsc& sub) noexcept {
  SubOsc fresh;
  fresh.rate = sub.rate;
  fresh.table = sub.table;
  sub = fresh;
}

namespace {

// analogue_osc_render's work for a count of samples: a whole sub-block's 16 as a constant (its loops
// of known length, without a test per sample), any other count as it comes.
template <class Count>
[[gnu::always_inline]] inline void sub_render(SubOsc& sub, const SubParams& settings, const PitchTrack& pitch,
                                              float* out, Count n) noexcept {
  float level = std::isfinite(settings.level) ? settings.level : 0.0f;
  level = level < 0 ? 0 : level > 1 ? 1 : level;
  if (!settings.on) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0;
    sub.ring.clear();
    sub.ring_read = 32;
    sub.osc.started = 0;
    sub.first_level = 1;
    return;
  }
  if (sub.first_level) {
    sub.level = level;
    sub.first_level = 0;
  }
  double a4 = std::isfinite(settings.a4) ? settings.a4 : 440.0;
  a4 = a4 < 1 ? 1 : a4 > 20000 ? 20000 : a4;
  const double octave = settings.octave == -2 ? 0.25 : 0.5;
  // A pitch that holds over the chunk (the usual case) takes its ratio once.
  float last_pv = 0.0f;
  double ratio = 0.0;
  double incs[16];
  // A held pitch (both ends with the same bits, no per-sample values) gives every sample the pitch,
  // ratio and increment of the first: the formula's moving part is exactly zero.
  const bool held = pitch.mode != 1 && std::bit_cast<std::uint32_t>(pitch.start) == std::bit_cast<std::uint32_t>(pitch.end);
  const std::size_t worked = held && n > 0 ? 1 : n;
  const auto make_inc = [&](std::size_t i) __attribute__((always_inline)) {
    float pv = pitch.mode == 1 ? pitch.values[i < 15 ? i : 15]
                               : pitch.start + (pitch.end - pitch.start) * static_cast<float>(i) / static_cast<float>(n);
    if (!std::isfinite(pv)) pv = -10000.0f;
    // A held note's pitch has the bits of the last chunk's: its ratio is the one kept.
    if (i == 0 || pv != last_pv) ratio = pitch_ratio(pv, sub.ratio);
    last_pv = pv;
    const double f = ratio * octave * a4;
    const double inc = f / sub.rate;
    incs[i] = !(inc == inc) ? 0 : inc < 0 ? 0 : inc > 0.5 ? 0.5 : inc;
  };
  // The held chunk's one increment without the loop's set-up.
  if (worked == 1) {
    make_inc(0);
  } else {
    for (std::size_t i = 0; i < worked; ++i) make_inc(i);
  }
  const float from = sub.level;
  const float step = level - from;
  // A held level (a zero step, whose product and quotient keep its zero) is every sample's gain:
  // no division per sample.
  const bool held_level = step == 0.0f;
  const float held_gain = from + step;
  const auto gain = [&](std::size_t i) {
    return held_level ? held_gain : from + step * static_cast<float>(i + 1) / static_cast<float>(n);
  };
  if (settings.wave == 0) {
    // The sine touches no correction: its phases run first and its series run side by side.
    double phases[16];  // only the n made are read (not cleared first: a string store's start-up is dear here)
    double phase = sub.osc.phase;
    // A held pitch's increment is the first sample's for all, kept in a register.
    // The increments are never below zero (nor NaN), so without a wrap the phases only rise: when the
    // chain's last phase is below one, no phase before it reached one, and the chain without the
    // wrap's test has the bits of the one with it (the usual chunk, a wrap coming every few).
    const auto run_phases = [&](auto inc_of) __attribute__((always_inline)) {
      double p = phase;
      for (std::size_t i = 0; i < n; ++i) {
        phases[i] = p;
        p += inc_of(i);
      }
      if (!(p >= 1)) {
        phase = p;
        return;
      }
      for (std::size_t i = 0; i < n; ++i) {
        phases[i] = phase;
        phase += inc_of(i);
        if (phase >= 1) phase -= 1;
      }
    };
    if (worked < n) {
      const double inc = incs[0];
      run_phases([inc](std::size_t) { return inc; });
    } else {
      run_phases([&incs](std::size_t i) { return incs[i]; });
    }
    // One phase for every wave: a stepped wave after the sine starts again from where it stands.
    sub.osc.phase = phase;
    sub.osc.started = 0;
    // The sine inserts no correction: once 32 of its samples have been read since a wave that does,
    // every entry is +0 and the ring only moves on (the outputs are flushed below).
    const bool ring_clear = sub.ring_read >= 32;
    sub.ring_read = static_cast<std::uint8_t>(ring_clear || sub.ring_read + n >= 32 ? 32 : sub.ring_read + n);
    if (from == 0.0f && level == 0.0f) {
      // A level held at zero makes every sample +0 whatever the sine (a zero gain times a value,
      // flushed): its series are skipped; the phases above and the ring still move.
      for (std::size_t i = 0; i < n; ++i) {
        sub.ring.read(0.0f);
        out[i] = 0.0f;
      }
      sub.level = level;
      return;
    }
    sin_turns_f64_many(phases, phases, n);
    // The sines through the ring as one run, then scaled: the steps of read and gain in turn.
    float naive[16];
    for (std::size_t i = 0; i < n; ++i) naive[i] = static_cast<float>(phases[i]);
    if (ring_clear) {
      sub.ring.skip_clear(n);
    } else {
      sub.ring.read_run(naive, naive, static_cast<std::size_t>(n));  // rare (the ring is clear): the general run
    }
    if (held_level) {
      for (std::size_t i = 0; i < n; ++i) out[i] = flush_sample(held_gain * naive[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = flush_sample(gain(i) * naive[i]);
    }
  } else {
    OscComponent comp;
    comp.type = settings.wave == 1 ? 0 : settings.wave == 2 ? 1 : 2;
    comp.pw = 0.5;
    const PhaseWarp none;
    sub.ring_read = 0;
    for (std::size_t i = worked; i < n; ++i) incs[i] = incs[0];
    for (std::size_t i = 0; i < n; ++i) {
      const float naive = osc_step(sub.osc, incs[i], 0.0, 1.0f, none, &comp, 1, sub.ring, *sub.table, true);
      out[i] = flush_sample(gain(i) * sub.ring.read(naive));
    }
  }
  sub.level = level;
}

// analogue_osc_render's work, a whole sub-block's count as a constant; built for the portable
// instructions and for the wide kernels' (the same operations either way), each out of line, so that
// analogue_osc_render, which picks one, saves and restores no registers of theirs.
[[gnu::always_inline]] inline void sub_render_any(SubOsc& sub, const SubParams& settings, const PitchTrack& pitch,
                                                  float* out, std::size_t n) noexcept {
  if (n >= 16) return sub_render(sub, settings, pitch, out, std::integral_constant<std::size_t, 16>{});
  sub_render(sub, settings, pitch, out, n);
}

[[gnu::noinline]] void sub_render_portable(SubOsc& sub, const SubParams& settings, const PitchTrack& pitch,
                                           float* out, std::size_t n) noexcept {
  sub_render_any(sub, settings, pitch, out, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void sub_render_wide(SubOsc& sub, const SubParams& settings, const PitchTrack& pitch,
                                             float* out, std::size_t n) noexcept {
  sub_render_any(sub, settings, pitch, out, n);
}
#endif

}  // namespace

void analogue_osc_render(SubOsc& sub, const SubParams& settings, const PitchTrack& pitch, float* out,
                         std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return sub_render_wide(sub, settings, pitch, out, n);
#endif
  sub_render_portable(sub, settings, pitch, out, n);
}

}  // namespace vesk::helvix
