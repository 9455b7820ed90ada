// Seeded random probe of the band-limited oscillators beside plain models: the step and ramp tables
// against their own construction (Kaiser-windowed sinc, real-cepstrum minimum phase, two
// integrations), the warp stages against their formulas, the oscillator step (naive waves plus a
// step or slope correction at every edge, corner, breakpoint and wrap along warped and offset paths)
// against an event-by-event model, the analogue engine's three models (start phases and drift from
// the seed, wave morph, pulse width drift and limits, unison spread, multisaw detune, the locked DCO
// sub, shapes, FM and ramps) and its cost, the layer sub oscillator, the unison stack's places (detune
// fan, chords snapped to the scale, octaves) and the built-in table's frames against their harmonic
// series. Settings are drawn in range, at the edges and far out of it (NaN, +-inf, +-1e30).
// The oscillator's naive wave lags its events by the table's delay rounded up to whole samples, and
// the corrections are placed earlier by the remainder; the models do the same.
// VESK_OSC_PROBE_RUNS asks for more seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine_harness.h"
#include "osc_models.h"
#include "helvix/engines/analogue_engine.h"
#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/blep_table.h"
#include "helvix/engines/unison_spread.h"
#include "helvix/engines/wavetable_engine.h"

namespace vesk::helvix {
namespace {
namespace osc_probe {

constexpr double kTwoPi = 6.283185307179586;

using Rng = test::ProbeRng;
using test::Corrections;
using test::ModelStage;
using test::ModelWarp;
using test::model_warp;
using test::warp_of;

std::size_t probe_runs(std::size_t fallback) { return test::probe_runs("VESK_OSC_PROBE_RUNS", fallback); }

// Takes the top 24 bits of z, which a float holds exactly, so the result lies in 0..1 with 1
// excluded: all bits set gives 16777215 / 16777216. The start phases rely on it, since a phase
// must stay below 1.
float unit24(std::uint64_t z) { return static_cast<float>(z >> 40) / 16777216.0f; }

// Applied to the model's output before it is compared, so a value that is not finite, or is
// smaller in size than 1e-30, is expected from the engine as exactly 0.
float flush(float x) { return !std::isfinite(x) || std::fabs(x) < 1e-30f ? 0.0f : x; }
// NaN fails both comparisons and comes back as NaN, so a raw setting goes through finite_or_
// before it gets here.
float clampf_(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
float finite_or_(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

// ---- Step tables built afresh, in double precision with the standard maths. ----

double bessel_i0(double x) {
  // Sums the power series, making each term from the one before: for x = 6 the factor is 9 / n²,
  // giving 1, 9, 20.25, 20.25, 11.39 and so on. The loop ends once a term no longer matters at
  // double precision.
  double sum = 1, term = 1;
  for (int n = 1; n < 200; ++n) {
    term *= (x / 2) * (x / 2) / (static_cast<double>(n) * n);
    sum += term;
    if (term < 1e-18 * sum) break;
  }
  return sum;
}

// S is the step rising to 1 and R its integral measured in samples. Both have 32 points a sample,
// so the 1025 points span 32 samples with both ends included.
struct StepModel {
  std::vector<double> S, R;  // 1025 points each
  double delay = 0;
};

// The steps depend on their order: a windowed sinc scaled to unit sum, the log of its magnitude
// spectrum, the cepstrum folded onto positive time, the exponential back to a minimum-phase
// impulse, then a running sum for S and a second one for R. The impulse is zero-padded from 1025
// to 16384 points, which leaves the cepstrum room to die away before it wraps round.
StepModel build_step_model() {
  constexpr int kPoints = 1025, kFft = 16384;
  std::vector<double> h(kPoints);
  double total = 0;
  for (int i = 0; i < kPoints; ++i) {
    const double u = 2.0 * i / 1024 - 1;
    const double w = bessel_i0(6 * std::sqrt(std::max(1 - u * u, 0.0))) / bessel_i0(6);
    // Distance from the centre point 512 in samples, times 0.88, which puts the cutoff at 0.88 of
    // half the sample rate. At the centre m is 0 and the sinc takes its limit of 1 in place of 0 /
    // 0.
    const double m = (i - 512) / 32.0 * 0.88;
    const double s = std::fabs(m) < 1e-12 ? 1.0 : std::sin(M_PI * m) / (M_PI * m);
    total += h[i] = w * s;
  }
  std::vector<std::complex<double>> x(kFft);
  for (int i = 0; i < kPoints; ++i) x[i] = h[i] / total;
  ::vesk::test::reference_fft(x, false);
  // The floor of 1e-12 keeps the logarithm finite where the spectrum falls to zero.
  for (auto& v : x) v = std::log(std::max(std::abs(v), 1e-12));
  ::vesk::test::reference_fft(x, true);
  for (int i = 0; i < kFft; ++i) {
    const double c = x[i].real();
    // Folding the cepstrum: the first and middle entries stay, positive times are doubled and
    // negative times dropped. The magnitude is unchanged by this while the phase becomes the
    // minimum one, so the impulse's energy moves to its start.
    x[i] = i == 0 || i == kFft / 2 ? c : i < kFft / 2 ? 2 * c : 0.0;
  }
  ::vesk::test::reference_fft(x, false);
  for (auto& v : x) v = std::exp(v.real()) * std::complex<double>(std::cos(v.imag()), std::sin(v.imag()));
  ::vesk::test::reference_fft(x, true);
  double gsum = 0;
  // Dividing by the impulse's own sum makes S end at 1, whatever gain the transforms left in it.
  for (int i = 0; i < kPoints; ++i) gsum += x[i].real();
  StepModel m;
  m.S.resize(kPoints);
  m.R.assign(kPoints, 0.0);
  double acc = 0;
  for (int i = 0; i < kPoints; ++i) m.S[i] = acc += x[i].real() / gsum;
  // Trapezoid rule: the mean of two neighbouring step points times their spacing of 1/32 sample.
  for (int k = 1; k < kPoints; ++k) m.R[k] = m.R[k - 1] + (m.S[k - 1] + m.S[k]) / 2 / 32;
  // An ideal ramp delayed by D samples would stand at 32 - D at the last point, so the shortfall
  // from 32 is the delay. This needs the step to have settled at 1 by then.
  m.delay = 32 - m.R[1024];
  return m;
}


double frac(double x) { return x - std::floor(x); }
// Expects p in 0..1. Type 0 is a triangle from -1 at 0 up to 1 at 0.5, type 1 a rising saw, and
// the rest a pulse that is low first and high for the last pw of the cycle: with pw 0.25 it rises
// at 0.75.
double wave_value(const OscComponent& c, double p) {
  if (c.type == 0) return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
  if (c.type == 1) return 2 * p - 1;
  return p < 1 - c.pw ? c.low : c.high;
}
// Slope per cycle of phase, not per sample; callers multiply by the phase movement to get the
// change a sample sees.
double wave_slope(const OscComponent& c, double p) { return c.type == 0 ? (p < 0.5 ? 4 : -4) : c.type == 1 ? 2 : 0; }
// Sums in double and rounds once on return. frac brings a warped or offset phase back into one
// cycle, so negative phases and ones past 1 are accepted.
float mix_of(const OscComponent* c, int count, double warped) {
  double v = 0;
  for (int i = 0; i < count; ++i) v += c[i].weight * wave_value(c[i], frac(warped));
  return static_cast<float>(v);
}
double mix_slope(const OscComponent* c, int count, double warped) {
  double v = 0;
  for (int i = 0; i < count; ++i) v += c[i].weight * wave_slope(c[i], frac(warped));
  return v;
}
// Limits the size of a slope correction. A triangle corner changes slope by 8 a cycle, so at an
// increment of 0.1 it asks for 0.8, while at 0.5 it asks for 4 and gets 2.
double clamp2(double a) { return std::clamp(a, -2.0, 2.0); }

// Every crossing of a wave's event points by a straight piece of warped phase c..d over the sample
// fractions e..e+f (a level y is crossed when c < y <= d rising or d < y <= c falling).
void piece_crossings(Corrections& out, std::size_t n, double c, double d, double e, double f, const OscComponent* comps,
                     int count, double g) {
  // A path that does not move crosses nothing and would divide by zero below; an infinite or NaN
  // end has no levels to count.
  if (!(d != c) || !std::isfinite(c) || !std::isfinite(d)) return;
  const bool rising = d > c;
  for (int ci = 0; ci < count; ++ci) {
    const OscComponent& k = comps[ci];
    if (k.weight == 0) continue;
    struct Point { double x, jump, slope; };
    std::vector<Point> pts;
    // Each point holds the place in the cycle, the jump in value and the change of slope, as met
    // going forwards. The triangle turns from -4 to 4 at 0, hence 8, and back at 0.5; the saw
    // falls from 1 to -1 at 0, hence -2.
    if (k.type == 0) pts = {{0, 0, 8}, {0.5, 0, -8}};
    else if (k.type == 1) pts = {{0, -2, 0}};
    else pts = {{1 - k.pw, static_cast<double>(k.high) - k.low, 0}, {0, static_cast<double>(k.low) - k.high, 0}};
    for (const Point& pt : pts) {
      // The first level to test: the nearest one strictly above c when rising, or at or below c
      // when falling. Going from 0.9 to 1.2 with a point at 0 starts at y = 1, which counts once;
      // the next, 2, lies past the end. Since one end is open and the other closed, a level
      // exactly on the join of two pieces in the same direction is not counted twice.
      double y = pt.x + std::floor(c - pt.x) + (rising ? 1 : 0);
      // The guard ends the walk after 64 crossings. Offsets reach 1e30 in these tests, where
      // adding 1 to y no longer changes it and the loop would not end by itself.
      for (int guard = 0; guard < 64 && (rising ? y <= d : y > d); ++guard, y += rising ? 1 : -1) {
        const double t = e + f * (y - c) / (d - c);
        // Moving backwards meets the same edge reversed, so the saw's fall of 2 becomes a rise of
        // 2.
        const double sign = rising ? 1 : -1;
        if (pt.jump != 0) out.add(n, t, static_cast<float>(pt.jump * k.weight * g * sign), false);
        if (pt.slope != 0) {
          // The piece may fill just part f of the sample, so its movement is scaled up to a whole
          // sample: 0.1 of a cycle in half a sample is 0.2 a sample. When falling, both sign and
          // per_sample are negative and cancel, because a corner bends the same way in time from
          // either direction.
          const double per_sample = f > 0 ? (d - c) / f : 0.0;
          out.add(n, t, static_cast<float>(clamp2(sign * g * k.weight * pt.slope * per_sample)), true);
        }
      }
    }
  }
}

// One oscillator voice run plainly, with its naive values held back by the whole lag.
struct ModelOsc {
  // phase is the unwarped position in 0..1, and prev_warped is where the last sample's path ended,
  // warp and offset included. wraps counts completed cycles for the sub oscillator to divide, and
  // queue holds the naive values still waiting out the lag.
  double phase = 0, prev_offset = 0, prev_warped = 0;
  bool started = false;
  std::uint32_t wraps = 0;
  std::deque<float> queue;

  // One stretch of phase u0..u1 without a wrap, offset gliding from o0 to o1, over the sample
  // fractions e..e+f. The start c is passed in and not worked out from u0, because the warp may
  // have changed since the last sample and the path must go on from where it really stood.
  void piece(Corrections& out, std::size_t n, double c, double u0, double u1, double o0, double o1, double e, double f,
             const ModelWarp& w, const OscComponent* comps, int count, double g, double inc) {
    const double d = warp_of(w, u1) + o1;
    // A warp with a break is two pieces with different slopes, so the stretch is split there and
    // each part searched separately. With u0 = 0.4, u1 = 0.6 and the break at 0.5, q is 0.5 and
    // the split falls halfway through the stretch's time.
    if (w.has_break && u0 < w.break_x && w.break_x <= u1 && u1 > u0) {
      const double q = (w.break_x - u0) / (u1 - u0);
      const double wb = warp_of(w, w.break_x) + o0 + (o1 - o0) * q;
      piece_crossings(out, n, c, wb, e, f * q, comps, count, g);
      // At the break the output bends by the wave's own slope times the warp's change of slope
      // times the phase increment. For a pulse, whose slope is 0, the amount is 0 and nothing is
      // added.
      out.add(n, e + f * q, static_cast<float>(clamp2(g * mix_slope(comps, count, wb) * w.break_change * inc)), true);
      piece_crossings(out, n, wb, d, e + f * q, f * (1 - q), comps, count, g);
      return;
    }
    piece_crossings(out, n, c, d, e, f, comps, count, g);
  }

  // Advances one sample, adds the corrections for the events met on the way to `out` at index n,
  // and returns the naive value from `lag` samples ago without them. The caller reads the
  // correction for n after this call, since an event can already reach its own sample.
  float step(Corrections& out, std::size_t n, std::uint32_t lag, double inc, double o, float g, const ModelWarp& w,
             const OscComponent* comps, int count, bool band_limit) {
    if (!std::isfinite(o)) o = 0;
    // Increments stay near half a cycle at most, so one subtraction is enough to wrap; the
    // fallback to 0 keeps the result below 1 in any case.
    const auto advance = [](double p, double by) {
      p += by;
      if (p >= 1) p = p - 1 >= 1 ? 0 : p - 1;
      return p;
    };
    if (!started) {
      // The first sample after a start fills the queue by running the phase ahead by the lag, with
      // no corrections placed. With a lag of 3 the queue holds the values at phase, phase + inc
      // and phase + 2 inc; the value at phase + 3 inc is pushed below and the one at the starting
      // phase comes out.
      started = true;
      queue.clear();
      for (std::uint32_t k = 0; k < lag; ++k) {
        queue.push_back(mix_of(comps, count, warp_of(w, phase) + o));
        phase = advance(phase, inc);
      }
    } else {
      double p1 = phase + inc;
      if (p1 >= 1) {
        p1 = p1 - 1 >= 1 ? 0 : p1 - 1;
        ++wraps;
        // The moment within the sample at which the phase reaches 1: from 0.98 with an increment
        // of 0.05, t is 0.4 and the new phase 0.03. The offset is taken at that same moment, so
        // both sides of the wrap use one value.
        const double t = std::clamp(inc > 0 ? (1 - phase) / inc : 1.0, 0.0, 1.0);
        const double ow = prev_offset + (o - prev_offset) * t;
        if (band_limit) {
          // A warp need not end a cycle where it began it: a multiplier of 4.5 goes from about 4.5
          // back to 0. The path is therefore cut at the wrap into two pieces, and the leap between
          // them is corrected from the values on its two sides.
          const double before = warp_of(w, kAlmostOne) + ow, after = warp_of(w, 0) + ow;
          piece(out, n, prev_warped, phase, kAlmostOne, prev_offset, ow, 0, t, w, comps, count, g, inc);
          piece(out, n, after, 0, p1, ow, o, t, 1 - t, w, comps, count, g, inc);
          const float vb = mix_of(comps, count, before), va = mix_of(comps, count, after);
          // With no warp or offset the saw's edge is corrected here: the first piece stops short
          // of level 1 and the second starts on level 0, which the strict comparison skips, so the
          // edge is counted once. Its amount is -1 less about 1, close to -2.
          if (va != vb) out.add(n, t, static_cast<float>((va - vb) * g), false);
          // Slopes on each side of the wrap, measured over 1e-6 of a cycle. For a plain triangle
          // they come to about -4 and 4, which gives its lower corner an amount of about 8 g inc.
          const double sb = (vb - mix_of(comps, count, warp_of(w, kAlmostOne - 1e-6) + ow)) / 1e-6;
          const double sa = (mix_of(comps, count, warp_of(w, 1e-6) + ow) - va) / 1e-6;
          if (std::fabs(sa - sb) > 1e-3) out.add(n, t, static_cast<float>(clamp2(g * (sa - sb) * inc)), true);
        }
      } else if (band_limit) {
        piece(out, n, prev_warped, phase, p1, prev_offset, o, 0, 1, w, comps, count, g, inc);
      }
      phase = p1;
    }
    // Stored after the pieces are done, since those still need the last sample's offset and path
    // end. One value goes into the queue and one comes out, so its length stays at the lag.
    prev_offset = o;
    prev_warped = warp_of(w, phase) + o;
    queue.push_back(mix_of(comps, count, prev_warped));
    const float y = queue.front();
    queue.pop_front();
    return y;
  }
};

// Rounds up so that what remains can be met by placing corrections earlier: a delay of 2.3 samples
// gives a lag of 3 and a remainder of 0.7.
std::uint32_t whole_lag(const BlepTables& t) {
  return static_cast<std::uint32_t>(std::clamp(std::ceil(static_cast<double>(t.delay)), 1.0, 8.0));
}

// A NaN on either side makes the comparison false, so the checks built on this fail for it.
bool close(double got, double want, double tol) { return std::fabs(got - want) <= tol; }

// ---- Tests ----

TEST(OscillatorProbe, StepTablesMatchTheirMinimumPhaseConstruction) {
  const BlepTables& t = blep_tables();
  const StepModel m = build_step_model();
  for (int r = 0; r <= 32; ++r)
    for (int k = 0; k < 32; ++k) {
      // Row r, tap k is curve point r + 32 k. Row 32 repeats row 0 one tap later, so interpolating
      // from row 31 has a neighbour, and its last tap is point 1024.
      const int j = std::min(r + 32 * k, 1024);
      ASSERT_NEAR(t.step[r][k], m.S[j], 2e-6) << "step row " << r << " tap " << k;
      // The ramp grows towards 32, where neighbouring floats are about 2e-6 apart, so it is given
      // ten times the step's tolerance.
      ASSERT_NEAR(t.ramp[r][k], m.R[j], 2e-5) << "ramp row " << r << " tap " << k;
    }
  EXPECT_NEAR(t.delay, m.delay, 2e-5);
  EXPECT_GT(t.delay, 0.0f);
  EXPECT_LT(t.delay, 32.0f);
  EXPECT_NEAR(t.delay, 32.0 - static_cast<double>(t.ramp[32][31]), 1e-5) << "32 less the ramp's last point";
  EXPECT_EQ(t.lag, whole_lag(t));
  EXPECT_FLOAT_EQ(t.lag_fraction, static_cast<float>(t.lag - static_cast<double>(t.delay)));
  // The step settles at 1 and the ramp then grows by one a sample.
  for (int r = 0; r <= 32; ++r) {
    EXPECT_NEAR(t.step[r][31], 1.0, 1e-3);
    EXPECT_NEAR(t.ramp[r][31], 31 + r / 32.0 - t.delay, 2e-3);
  }
  const BlepTables again = blep_table_build();
  EXPECT_EQ(0, std::memcmp(&again, &t, sizeof t)) << "two builds give the same bits";
}

TEST(OscillatorProbe, WarpStagesAndStretchFollowTheirFormulas) {
  Rng rng{0x05c1};
  for (std::size_t run = 0; run < 4000 * probe_runs(1); ++run) {
    const std::uint8_t types[2] = {static_cast<std::uint8_t>(rng.pick(0, 9)), static_cast<std::uint8_t>(rng.pick(0, 9))};
    const float amounts[2] = {rng.wild(0, 1, 0.2f), rng.wild(0, 1, 0.2f)};
    // The increment matters to the warp as well as the pitch: stage type 4 is dropped when its
    // falling part, f / 2 of the cycle, is shorter than inc / 32.
    const double inc = rng.chance(0.1) ? 0.5 : rng.unit() * (rng.chance(0.5) ? 0.5 : 0.01);
    const PhaseWarp got = phase_warp_setup(types, amounts, inc);
    const ModelWarp want = model_warp(types, amounts, inc);
    const std::string where = "types " + std::to_string(types[0]) + "," + std::to_string(types[1]) + " amounts " +
                              std::to_string(amounts[0]) + "," + std::to_string(amounts[1]) + " inc " + std::to_string(inc);
    ASSERT_EQ(got.identity, want.identity) << where;
    ASSERT_EQ(got.has_break, want.has_break) << where;
    if (want.has_break) {
      ASSERT_NEAR(got.break_x, want.break_x, 1e-12) << where;
      ASSERT_NEAR(got.break_change, want.break_change, 1e-9 * std::fabs(want.break_change)) << where;
    }
    double stretch = 1;
    for (int s = 0; s < 2; ++s) {
      ASSERT_EQ(got.stages[s].kind, want.st[s].kind) << where << " stage " << s;
      if (want.st[s].kind == 0) continue;
      ASSERT_NEAR(got.stages[s].k, want.st[s].k, 1e-12 * std::max(1.0, want.st[s].k)) << where;
      const ModelStage& st = want.st[s];
      if (st.kind == 4 || st.kind == 5) {
        ASSERT_NEAR(got.stages[s].a, st.a, 1e-9 * st.a) << where;
        ASSERT_NEAR(got.stages[s].b, st.b, 1e-9 * st.b) << where;
      }
      // The expected stretch multiplies one factor a stage. A type 1 multiplier counts as it is
      // when whole and double otherwise, because the cycle then ends in a jump: amount 1 gives k =
      // 8 and a factor of 8, amount 0.5 gives 4.5 and a factor of 9. Two stages of 8 make 64,
      // which the limit brings to 16.
      stretch *= st.kind == 1 ? (std::fabs(st.k - std::round(st.k)) <= 1e-9 ? st.k : 2 * st.k)
               : st.kind == 2 ? std::max(std::sqrt(1 / std::max(st.k, 1e-6)), 1.0)
               : st.kind == 3 ? st.k
                              : std::max(st.a, st.b);
    }
    ASSERT_NEAR(phase_warp_stretch(got), std::clamp(stretch, 1.0, 16.0), 1e-9) << where;
    for (int i = 0; i < 4; ++i) {
      // Both ends of the cycle are drawn often, as the stages' limits and breaks show there first.
      const double p = rng.chance(0.2) ? (rng.chance(0.5) ? 0.0 : kAlmostOne) : rng.unit();
      ASSERT_NEAR(phase_warp_apply(got, p), warp_of(want, p), 1e-9) << where << " p " << p;
    }
  }
}

// Draws one oscillator mix: one or two waves of any type, pulse widths and levels at their edges.
int random_mix(Rng& rng, OscComponent (&c)[2]) {
  const int count = rng.pick(1, 2);
  for (int i = 0; i < count; ++i) {
    c[i].type = static_cast<std::uint8_t>(rng.pick(0, 2));
    const double widths[] = {0.5, 0.05, 0.25, 0.125, 0.005, 0.995};
    c[i].pw = rng.chance(0.5) ? widths[rng.pick(0, 5)] : 0.005 + 0.99 * rng.unit();
    c[i].high = rng.chance(0.5) ? 1.0f : rng.in(0.0f, 1.0f);
    c[i].low = rng.chance(0.5) ? -1.0f : rng.in(-1.0f, 0.0f);
    // A weight of 0 is drawn on purpose: such a wave must add neither value nor corrections.
    c[i].weight = rng.chance(0.15) ? 0.0f : rng.chance(0.4) ? 1.0f : rng.in(0.0f, 1.0f);
  }
  return count;
}

// osc_step against the model for one seed: random waves, increments, offsets, warps, gains and the
// band-limit flag, changing along the run.
void oscillator_run(std::uint64_t seed) {
  // The engine's oscillator and the model share the start phase and receive the same settings each
  // sample, so any difference comes from the step itself. Every random draw is made once and
  // handed to both.
  Rng rng{seed};
  const BlepTables& table = blep_tables();
  const std::uint32_t lag = whole_lag(table);
  OscPhase got;
  got.phase = rng.chance(0.2) ? 0.0 : rng.unit();
  ModelOsc want;
  want.phase = got.phase;
  BlepRing ring;
  Corrections corr(table);
  OscComponent comps[2];
  int count = random_mix(rng, comps);
  double inc = rng.unit() * 0.05;
  std::uint8_t types[2] = {0, 0};
  float amounts[2] = {0, 0};
  const bool band_limit = !rng.chance(0.1);
  const float g = rng.chance(0.6) ? 1.0f : rng.in(0.0f, 1.0f);
  int offset_mode = rng.pick(0, 3);
  double fm_phase = 0, fm_rate = rng.unit() * 0.05, fm_depth = rng.unit() * 1.5;
  const std::size_t samples = 700;
  for (std::size_t n = 0; n < samples; ++n) {
    if (rng.chance(0.01)) count = random_mix(rng, comps);
    if (rng.chance(0.02)) {
      // An increment of 0 never wraps, so the path moves just through the offset or a changed
      // warp; 0.5 is the top of the range and can wrap every second sample.
      const double incs[] = {0.0, 0.5, 1e-9, 0.4999999, 0.25, 0.125};
      inc = rng.chance(0.3) ? incs[rng.pick(0, 5)] : rng.unit() * (rng.chance(0.5) ? 0.5 : 0.02);
    }
    if (rng.chance(0.01)) offset_mode = rng.pick(0, 3);
    if (rng.chance(0.02)) {
      types[0] = static_cast<std::uint8_t>(rng.pick(0, 7));
      types[1] = rng.chance(0.5) ? 0 : static_cast<std::uint8_t>(rng.pick(0, 7));
      amounts[0] = rng.wild(0, 1, 0.1f);
      amounts[1] = rng.wild(0, 1, 0.1f);
    }
    // A small drift of the first amount changes the warp while the wave runs, so a sample's path
    // often starts at a point the current warp would not give.
    if (rng.chance(0.05)) amounts[0] = clampf_(finite_or_(amounts[0], 0) + rng.in(-0.05f, 0.05f), 0, 1);
    double o = 0;
    if (offset_mode == 1) o = fm_depth * std::sin(fm_phase += kTwoPi * fm_rate);
    if (offset_mode == 2) o = rng.chance(0.05) ? static_cast<double>(rng.wild(-20.0f, 20.0f, 0.3f)) : 0.3;
    if (offset_mode == 3) o = rng.in(-0.6f, 0.6f);
    const PhaseWarp w = phase_warp_setup(types, amounts, inc);
    const ModelWarp mw = model_warp(types, amounts, inc);
    const float naive = osc_step(got, inc, o, g, w, comps, count, ring, table, band_limit);
    const float y = ring.read(naive);
    // The step has to run before corr.take(n), because an event in this sample's interval may
    // correct sample n itself.
    const float naive_want = want.step(corr, n, lag, inc, o, g, mw, comps, count, band_limit);
    const double y_want = naive_want + corr.take(n);
    const std::string where = "seed " + std::to_string(seed) + " sample " + std::to_string(n) + " inc " +
                              std::to_string(inc) + " offset " + std::to_string(o) + " shapes " +
                              std::to_string(types[0]) + "/" + std::to_string(types[1]);
    // The naive value is checked before the output, so a failure here points at the phase, warp or
    // mix, and a failure on the next check at the corrections.
    ASSERT_TRUE(close(naive, naive_want, 2e-6)) << where << " naive " << naive << " want " << naive_want;
    ASSERT_TRUE(close(y, y_want, corr.tolerance(n))) << where << " output " << y << " want " << y_want << " size "
                                                     << corr.size[n];
    ASSERT_EQ(got.wraps, want.wraps) << where;
    if (!band_limit) {
      ASSERT_EQ(y, naive) << where;
    }
  }
}

TEST(OscillatorProbe, OscillatorStepIsTheNaiveWavePlusItsEdgeCornerAndWrapCorrections) {
  for (std::size_t r = 0; r < 60 * probe_runs(1); ++r) {
    oscillator_run(0x0501 + r);
    // An ASSERT in the helper leaves the helper alone, so the loop has to stop itself after the
    // first failing seed.
    if (HasFatalFailure()) return;
  }
}


// ---- The analogue engine run plainly, on the model oscillators. ----

double exp2_limited(double x) { return x != x ? 0.0 : std::exp2(std::clamp(x, -1022.0, 1023.0)); }
// A pitch that is not finite counts as -10000 semitones, a ratio of about 2^-833, so the
// oscillator practically stands still.
double ratio_of(float pitch) { return exp2_limited((std::isfinite(pitch) ? pitch : -10000.0f) / 12.0); }
double a4_of(float a4) { return std::isfinite(a4) ? std::clamp(static_cast<double>(a4), 1.0, 20000.0) : 440.0; }
// Half a cycle a sample is the limit, the highest frequency the rate can carry; NaN becomes an
// increment of 0.
double inc_of(double f, double rate) {
  const double inc = f / rate;
  return inc != inc ? 0.0 : std::clamp(inc, 0.0, 0.5);
}

struct SubShapeModel {
  double divider, pw;
  float low;
  bool mixed;
};
// The low level is -pw / (1 - pw), which gives each pulse a mean of zero: 0.25 x 1 - 0.75 / 3 = 0.
// The mixed entry's width and low level are replaced in process by two pulses at half weight.
constexpr SubShapeModel kSubs[6] = {{2, 0.5, -1, false},       {2, 0.25, -1.0f / 3, false}, {2, 0.125, -1.0f / 7, false},
                                    {2, 0.5, -1, true},        {4, 0.5, -1, false},         {4, 0.25, -1.0f / 3, false}};

struct AnalogueModelVoice {
  ModelOsc osc[7];
  Corrections corr;
  // Keeps counting across notes and is the index into corr, so it is not set back at a reset.
  std::size_t n = 0;  // samples rendered
  float drift = 0;
  bool started = false, first = false;
  // For each gliding setting, the name ending in s is the value its ramp started from and the one
  // ending in r the value reached at the end of the last chunk.
  float wave_s = 0, wave_r = 0, pw_s = 0.5f, pw_r = 0.5f, sub_s = 0, sub_r = 0, sh_s[2] = {}, sh_r[2] = {};
  double sub_prev = 0;
  std::deque<float> sub_queue;  // lag values, kept across resets (a model switch mid-note meets what it holds)
  explicit AnalogueModelVoice(const BlepTables& t) : corr(t), sub_queue(whole_lag(t), 0.0f) {}
};

struct AnalogueModel {
  const BlepTables& table;
  double rate;
  std::uint8_t slot;
  std::vector<AnalogueModelVoice> voices;
  // A rate of 0, which the random runs include, or NaN fails the comparison and becomes 1.
  AnalogueModel(const BlepTables& t, float r, std::uint8_t s) : table(t), rate(r > 1 ? r : 1.0), slot(s) {
    for (int v = 0; v < 8; ++v) voices.emplace_back(t);
  }

  void reset(std::uint32_t v, const NoteStart& note) {
    // Voice numbers past 7 share the last voice; the runs draw up to 9 to reach this.
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    AnalogueModelVoice& voice = voices[vi];
    const std::uint64_t z = splitmix64(note.seed ^ 0x9E3779B97F4A7C15ull);
    // Drift is 2 u - 1, so it lies in -1..1 with 1 excluded. It depends on the note's seeds and
    // not on the voice number or the slot, and is drawn again at every reset.
    voice.drift = 2 * unit24(splitmix64(splitmix64(splitmix64(z ^ 0xD1B54A32D192ED03ull) ^ (note.seed_a | std::uint64_t{note.seed_b} << 32)) +
                                 0x78DDE6E5FD29F054ull)) - 1;
    // A voice keeps its running phases through a reset unless it has never started or the start
    // mode is 1 or 3. The draw takes in the slot and the voice number, so voices of one note start
    // at different phases.
    if (!voice.started || note.start_mode == 1 || note.start_mode == 3) {
      const std::uint64_t s = splitmix64(splitmix64(z ^ 0xBBF50763BB047B15ull) ^ (std::uint64_t{slot} << 40 | std::uint64_t{note.seed_a} << 3 |
                                                                   std::uint64_t{note.seed_b & 1u} << 32 | vi));
      for (int k = 0; k < 7; ++k) {
        voice.osc[k].phase = unit24(splitmix64(s + (k + 1) * 0x9E3779B97F4A7C15ull));
        voice.osc[k].wraps = 0;
      }
    }
    for (ModelOsc& o : voice.osc) o.started = false;
    // Removes what the previous note's events had placed at samples not yet rendered; without this
    // they would be heard in the new note.
    voice.corr.clear_from(voice.n);
    voice.started = voice.first = true;
  }

  // Renders and returns the output with each sample's tolerance.
  void process(std::uint32_t v, const EngineParams& e, const PitchTrack& pitch, CrossSource cross, std::size_t n,
               std::vector<double>& out, std::vector<double>& tol) {
    out.assign(n, 0.0);
    tol.assign(n, 0.0);
    // Output stays silent here and the voice is left untouched: its sample count does not move and
    // a pending first chunk stays pending.
    if (!e.is_analogue() || n == 0) return;
    const std::uint32_t vi = std::min<std::uint32_t>(v, 7);
    AnalogueModelVoice& voice = voices[vi];
    const AnalogueParams& p = e.analogue;
    const std::uint32_t c = p.voices == 0 ? 1 : std::min<std::uint32_t>(p.voices, 8);
    // The voice's place from -1 to 1 among c voices: with three they stand at -1, 0 and 1, and a
    // single voice at 0.
    const float q = c > 1 ? 2.0f * static_cast<float>(vi) / static_cast<float>(c - 1) - 1.0f : 0.0f;
    const float d = clampf_(finite_or_(p.multisaw_detune, 0), 0, 50);
    // Seven places evenly spread over the detune: for d = 30 they are -30, -20, -10, 0, 10, 20 and
    // 30 cents.
    const float cents[7] = {-d, -0.6666666f * d, -0.3333333f * d, 0.0f, 0.33333337f * d, 0.6666666f * d, d};
    double ratios[7];
    for (int k = 0; k < 7; ++k) ratios[k] = std::exp2(static_cast<double>(cents[k]) / 1200);
    const double a4 = a4_of(p.a4);
    const float amount = clampf_(finite_or_(p.amount, 0), 0, 1);
    // Spread moves the wave position by up to a quarter for each unit of width: wave 0.5 and width
    // 1 over three voices gives 0.25, 0.5 and 0.75.
    const float wave_t =
        clampf_((finite_or_(p.width, 0) + finite_or_(p.width_offset, 0)) * q * 0.25f + finite_or_(p.wave, 0.5f), 0, 1);
    // Drift changes the width by at most a tenth: 0.4 with drift 0.5 and amount 1 becomes 0.42.
    // The limits are applied last.
    const float pw_t = clampf_((1 + voice.drift * amount * 0.1f) * finite_or_(p.pulse_width, 0.5f), 0.05f, 0.5f);
    const float sub_t = clampf_(finite_or_(p.sub_level, 0), 0, 1);
    const ShapeSettings* sh = p.shapes;
    // The first chunk after a reset starts on its targets, so a new note does not glide in from
    // the defaults or from the note before.
    if (voice.first) {
      voice.wave_s = voice.wave_r = wave_t;
      voice.pw_s = voice.pw_r = pw_t;
      voice.sub_s = voice.sub_r = sub_t;
      for (int s = 0; s < 2; ++s)
        voice.sh_s[s] = voice.sh_r[s] = finite_or_(sh[s].amount.mode == 1 ? sh[s].amount.values[0] : sh[s].amount.value, 0);
      voice.first = false;
    }
    const std::uint32_t S = p.ramp_pos, L = p.ramp_len;
    // Position 0 begins a new glide from where the last one ended, and a length of 0 makes each
    // chunk its own glide. At other positions the start value must stay as it is, since the
    // fraction is counted from the start of the glide.
    if (S == 0 || L == 0) {
      voice.wave_s = voice.wave_r, voice.pw_s = voice.pw_r, voice.sub_s = voice.sub_r;
      voice.sh_s[0] = voice.sh_r[0], voice.sh_s[1] = voice.sh_r[1];
    }
    const auto active = [](std::uint8_t t) { return t >= 1 && t <= 6; };
    const bool shaping = active(sh[0].type) || active(sh[1].type);
    const bool band_limit = !(shaping && p.quality == 0);
    // With both slots set to type 6 the first one supplies the amount; model_warp leaves that type
    // as an identity stage.
    const int fm = sh[0].type == 6 ? 0 : sh[1].type == 6 ? 1 : -1;
    const SubShapeModel& sub = kSubs[std::min<int>(p.subshape, 5)];
    const std::uint32_t lag = whole_lag(table);
    const std::uint8_t types[2] = {sh[0].type, sh[1].type};
    const double r0 = ratio_of(pitch.start), r1 = ratio_of(pitch.end);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = voice.n;
      // The fraction belongs to the end of each sample, so a glide of 64 over four chunks of 16
      // gives 1/64 first and reaches exactly 1 on the last sample. Past the end it holds at 1.
      const float fr = L > 0 ? std::min(static_cast<float>(S + 1 + i) / static_cast<float>(L), 1.0f)
                             : static_cast<float>(i + 1) / static_cast<float>(n);
      // Glides linearly in frequency ratio, not in semitones, and from i / n, so the end pitch is
      // first met at the start of the next chunk.
      const double ratio = pitch.mode == 1 ? ratio_of(pitch.values[std::min<std::size_t>(i, 15)])
                                           : r0 + (r1 - r0) * static_cast<double>(i) / static_cast<double>(n);
      const double inc = inc_of(a4 * ratio, rate);
      float amounts[2];
      for (int s = 0; s < 2; ++s) {
        const ValueTrack& t = sh[s].amount;
        amounts[s] = finite_or_(t.mode == 1 ? t.values[std::min<std::size_t>(i, 15)] : voice.sh_s[s] + (t.value - voice.sh_s[s]) * fr, 0);
      }
      const ModelWarp warp = shaping ? model_warp(types, amounts, inc) : ModelWarp{};
      double o = 0;
      if (fm >= 0 && cross.data != nullptr) {
        // Samples past the source's count give no offset. At amount 1 a source value of 1 moves
        // the phase by 8 x 0.159, about 1.27 cycles.
        const float x = i < cross.count ? finite_or_(cross.data[i], 0) : 0.0f;
        o = amounts[fm] * 8.0 * x * 0.15915494309189535;
      }
      double value = 0;
      if (p.model == 0) {
        const float w = voice.wave_s + (wave_t - voice.wave_s) * fr;
        // Three fades lie between four waves: w = 0.5 gives t = 1.5, equal parts of saw and
        // square. The cap keeps j at 2 for w = 1, and the next lines then turn the remaining
        // 0.999999 into wave 3 alone. Near either end of a fade a single wave plays.
        const float t = std::min(3 * w, 2.999999f);
        int j = static_cast<int>(std::floor(t));
        float x = t - static_cast<float>(j);
        if (x > 0.9999f) j += 1, x = 0;
        if (x < 0.0001f) x = 0;
        const OscComponent shapes[4] = {{0.5, 1, -1, 1, 0}, {0.5, 1, -1, 1, 1}, {0.5, 1, -1, 1, 2}, {0.05, 1, -1.0f / 19, 1, 2}};
        OscComponent comps[2] = {shapes[std::min(j, 3)], {}};
        int count = 1;
        if (x > 0 && j < 3) {
          comps[0].weight = 1 - x;
          comps[1] = shapes[j + 1];
          comps[1].weight = x;
          count = 2;
        }
        value = voice.osc[0].step(voice.corr, at, lag, inc, o, 1.0f, warp, comps, count, band_limit);
      } else if (p.model == 1) {
        const float w = voice.wave_s + (wave_t - voice.wave_s) * fr;
        const float pw = clampf_(voice.pw_s + (pw_t - voice.pw_s) * fr, 0.005f, 0.995f);
        const float s = voice.sub_s + (sub_t - voice.sub_s) * fr;
        // Scales the pulse to a mean of zero with its larger side at 1: a width of 0.25 gives m =
        // 1.5, a high level of 1 and a low level of -1/3.
        const float m = std::max(2 * (1 - pw), 2 * pw);
        const OscComponent comps[2] = {{0.5, 1, -1, 1 - w, 1}, {pw, 2 * (1 - pw) / m, -2 * pw / m, w, 2}};
        // Has to be read before the step, which sets the flag.
        const bool fresh = !voice.osc[0].started;
        value = voice.osc[0].step(voice.corr, at, lag, inc, o, 1.0f, warp, comps, 2, band_limit);
        // The sub divides oscillator 0's event phase; its naive value waits out the same lag.
        const ModelOsc& o0 = voice.osc[0];
        // The sub follows the event phase without warp or offset: with divider 2, 3 wraps and
        // phase 0.5 it stands at (0.5 + 1) / 2 = 0.75.
        const double now = (o0.phase + std::fmod(static_cast<double>(o0.wraps), sub.divider)) / sub.divider;
        OscComponent sc[2] = {{sub.pw, 1, sub.low, s, 2}, {}};
        int sn = 1;
        if (sub.mixed) sc[0] = {0.5, 1, -1, 0.5f * s, 2}, sc[1] = {0.25, 1, -1.0f / 3, 0.5f * s, 2}, sn = 2;
        const float naive = mix_of(sc, sn, now);
        if (fresh) {
          // On a fresh start the whole lag is filled with the sub's present value, unlike the main
          // oscillator's queue, which runs its phase ahead.
          voice.sub_queue.assign(lag, naive);
        } else if (band_limit && s > 0) {
          // A sub phase lower than the last one means its cycle ended, so 1 is added to keep the
          // path forwards: from 0.98 to 0.01 is searched as 0.98 to 1.01 and finds the edge at 1.
          piece_crossings(voice.corr, at, voice.sub_prev, now < voice.sub_prev ? now + 1 : now, 0, 1, sc, sn, 1.0);
        }
        voice.sub_prev = now;
        voice.sub_queue.push_back(naive);
        value += voice.sub_queue.front();
        voice.sub_queue.pop_front();
      } else {
        // Seven saws at 0.378 each together carry about the power of one, as 7 x 0.378² is 1. The
        // gain is also given to each step, so the corrections match the scaled sum.
        const OscComponent saw{0.5, 1, -1, 1, 1};
        float sum = 0;
        for (int k = 0; k < 7; ++k)
          sum += voice.osc[k].step(voice.corr, at, lag, inc * ratios[k], o, 0.37796447f, warp, &saw, 1, band_limit);
        value = sum * 0.37796447f;
      }
      out[i] = value + voice.corr.take(at);
      tol[i] = voice.corr.tolerance(at);
      ++voice.n;
    }
    const float W = L > 0 ? std::min(static_cast<float>(S + n) / static_cast<float>(L), 1.0f) : 1.0f;
    // A finished glide stands on its target itself (start + 1 x (target - start) may miss it).
    const auto reached = [W](float start, float to) { return W >= 1 ? to : start + W * (to - start); };
    voice.wave_r = reached(voice.wave_s, wave_t);
    voice.pw_r = reached(voice.pw_s, pw_t);
    voice.sub_r = reached(voice.sub_s, sub_t);
    for (int s = 0; s < 2; ++s) {
      const ValueTrack& t = sh[s].amount;
      // With a value per sample the glide goes on from the last value this chunk used, not from
      // the track's single value.
      voice.sh_r[s] = finite_or_(t.mode == 1 ? t.values[std::min<std::size_t>(n - 1, 15)] : reached(voice.sh_s[s], t.value), 0);
    }
  }
};

NoteStart random_note(Rng& rng) {
  NoteStart n;
  n.note = rng.wild(0.0f, 127.0f, 0.1f);
  test::random_note_seeds(rng, n);
  return n;
}

void random_shapes(Rng& rng, OscillatorParams& p) {
  for (ShapeSettings& s : p.shapes) {
    s.type = rng.chance(0.3) ? shape_type::kOff : static_cast<std::uint8_t>(rng.pick(0, 9));
    s.amount.mode = rng.chance(0.2) ? 1 : 0;
    s.amount.value = rng.wild(0.0f, 1.0f, 0.1f);
    const float base = rng.in(0.0f, 1.0f);
    for (float& v : s.amount.values) v = rng.chance(0.03) ? rng.wild(0, 1, 1.0f) : clampf_(base + rng.in(-0.1f, 0.1f), 0, 1);
  }
}

// With `all` set each setting is drawn; later calls change a few and leave the rest, so settings
// move one or two at a time during a note. The tag and the ramp fields are drawn on each call.
void random_analogue(Rng& rng, EngineParams& e, bool all) {
  AnalogueParams& p = e.analogue;
  e.tag = rng.chance(0.03) ? static_cast<std::uint32_t>(rng.pick(2, 7)) : static_cast<std::uint32_t>(rng.pick(0, 1));
  if (all || rng.chance(0.2)) p.model = static_cast<std::uint8_t>(rng.chance(0.05) ? rng.pick(3, 9) : rng.pick(0, 2));
  if (all || rng.chance(0.2)) p.subshape = static_cast<std::uint8_t>(rng.pick(0, 7));
  if (all || rng.chance(0.3)) p.wave = rng.chance(0.3) ? static_cast<float>(rng.pick(0, 6)) / 6 : rng.wild(0, 1, 0.1f);
  if (all || rng.chance(0.3)) p.pulse_width = rng.wild(0.05f, 0.5f, 0.15f);
  if (all || rng.chance(0.3)) p.sub_level = rng.wild(0, 1, 0.15f);
  if (all || rng.chance(0.2)) p.multisaw_detune = rng.wild(0, 50, 0.2f);
  if (all || rng.chance(0.2)) p.amount = rng.wild(0, 1, 0.15f);
  if (all || rng.chance(0.1)) p.a4 = rng.wild(300, 600, 0.1f);
  if (all || rng.chance(0.1)) p.quality = static_cast<std::uint8_t>(rng.pick(0, 3));
  if (all || rng.chance(0.1)) p.voices = static_cast<std::uint8_t>(rng.pick(0, 10));
  if (all || rng.chance(0.2)) p.width = rng.wild(0, 1, 0.15f), p.width_offset = rng.wild(0, 1, 0.15f);
  if (all || rng.chance(0.15)) random_shapes(rng, p);
  p.ramp_len = static_cast<std::uint16_t>(rng.chance(0.3) ? 0 : rng.pick(1, 600));
  // The position may lie past the ramp's length, which has to hold the glide at its end.
  p.ramp_pos = static_cast<std::uint16_t>(rng.chance(0.3) ? 0 : rng.pick(0, 700));
}

PitchTrack random_pitch(Rng& rng, float base) {
  PitchTrack t;
  t.mode = rng.chance(0.15) ? 1 : 0;
  t.start = rng.chance(0.02) ? rng.wild(-60, 60, 1.0f) : base;
  t.end = rng.chance(0.7) ? t.start : t.start + rng.in(-2.0f, 2.0f);
  for (float& v : t.values) v = rng.chance(0.02) ? rng.wild(-60, 60, 1.0f) : base + rng.in(-0.5f, 0.5f);
  return t;
}

void analogue_run(std::uint64_t seed) {
  Rng rng{seed};
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 0.0f};
  const float rate = rates[rng.pick(0, 4)];
  const std::uint8_t slot = static_cast<std::uint8_t>(rng.pick(0, 3));
  AnalogueEngine engine(0, 0, slot, rate);
  AnalogueModel model(blep_tables(), rate, slot);
  EngineParams e;
  random_analogue(rng, e, true);
  float note_pitch = rng.in(-48.0f, 40.0f);
  std::vector<double> want, tol;
  float got[16], source[16];
  std::vector<std::uint32_t> played;
  // Three voices are reset and then played in random order, so state leaking from one voice to
  // another would show. Numbers 7, 8 and 9 are one voice in both engine and model.
  for (int k = 0; k < 3; ++k) played.push_back(static_cast<std::uint32_t>(rng.pick(0, 9)));
  for (std::uint32_t v : played) {
    const NoteStart note = random_note(rng);
    engine.reset_voice(v, note);
    model.reset(v, note);
  }
  for (int chunk = 0; chunk < 120; ++chunk) {
    if (rng.chance(0.1)) random_analogue(rng, e, false);
    if (rng.chance(0.05)) note_pitch = rng.in(-48.0f, 40.0f);
    if (rng.chance(0.03)) {
      const std::uint32_t v = played[static_cast<std::size_t>(rng.pick(0, 2))];
      const NoteStart note = random_note(rng);
      engine.reset_voice(v, note);
      model.reset(v, note);
    }
    const PitchTrack pitch = random_pitch(rng, note_pitch);
    CrossSource cross;
    if (rng.chance(0.6)) {
      const float depth = rng.in(0.0f, 1.0f);
      for (float& x : source) x = rng.chance(0.02) ? rng.wild(-1, 1, 1.0f) : depth * rng.in(-1.0f, 1.0f);
      // The source may be shorter than the chunk, or empty, to cover the samples it does not
      // reach.
      cross = {source, static_cast<std::size_t>(rng.pick(0, 16))};
    }
    const std::size_t n = rng.chance(0.7) ? 16 : static_cast<std::size_t>(rng.pick(0, 16));
    const std::uint32_t v = played[static_cast<std::size_t>(rng.pick(0, 2))];
    // Filled with 7 so that a sample the engine fails to write cannot pass for silence.
    std::fill(got, got + 16, 7.0f);
    {
      const vesk::test::AllocationScope allocs;
      engine.process(v, e, pitch, cross, got, n);
      ASSERT_EQ(allocs.count(), 0u);
    }
    model.process(v, e, pitch, cross, n, want, tol);
    for (std::size_t i = 0; i < n; ++i) {
      const double w = flush(static_cast<float>(want[i]));
      ASSERT_TRUE(close(got[i], w, tol[i])) << "analogue seed " << seed << " chunk " << chunk << " voice " << v << " sample "
                                            << i << " model " << int(e.analogue.model) << " tag " << e.tag << " got "
                                            << got[i] << " want " << w << " shapes " << int(e.analogue.shapes[0].type)
                                            << "/" << int(e.analogue.shapes[1].type) << " quality "
                                            << int(e.analogue.quality);
    }
    // The inner state is compared just when the chunk was really rendered; the wrap count is
    // checked exactly, as one missed wrap would shift the sub by half or a quarter of its cycle.
    if (e.is_analogue() && n > 0) {
      const AnalogueVoice& gv = engine.voice(v);
      const AnalogueModelVoice& mv = model.voices[std::min<std::uint32_t>(v, 7)];
      ASSERT_EQ(gv.drift, mv.drift);
      ASSERT_NEAR(gv.wave_reached, mv.wave_r, 1e-6);
      ASSERT_NEAR(gv.pw_reached, mv.pw_r, 1e-6);
      ASSERT_NEAR(gv.sub_reached, mv.sub_r, 1e-6);
      ASSERT_EQ(gv.osc[0].wraps, mv.osc[0].wraps) << "seed " << seed << " chunk " << chunk;
    }
  }
}

TEST(OscillatorProbe, AnalogueEngineModelsFollowTheirMixesPhasesDriftAndRampsUnderRandomSettings) {
  for (std::size_t r = 0; r < 40 * probe_runs(1); ++r) {
    analogue_run(0xa000 + r);
    if (HasFatalFailure()) return;
  }
}

// A model of the engine beside the engine, chunk by chunk, for a few fixed settings.
void expect_engine_follows_model(const std::vector<EngineParams>& chunks, const NoteStart& note, float pitch_value,
                                 const std::string& what) {
  // Engine and model get the same slot, rate and note, as the start phases depend on slot and
  // seeds. Each entry of `chunks` plays one chunk of 16 samples.
  AnalogueEngine engine(0, 0, 1, 48000.0f);
  AnalogueModel model(blep_tables(), 48000.0f, 1);
  engine.reset_voice(0, note);
  model.reset(0, note);
  PitchTrack pitch;
  pitch.start = pitch.end = pitch_value;
  std::vector<double> want, tol;
  float got[16];
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    engine.process(0, chunks[c], pitch, {}, got, 16);
    model.process(0, chunks[c], pitch, {}, 16, want, tol);
    for (std::size_t i = 0; i < 16; ++i)
      ASSERT_TRUE(close(got[i], flush(static_cast<float>(want[i])), tol[i]))
          << what << " chunk " << c << " sample " << i << " got " << got[i] << " want " << want[i];
  }
}

TEST(OscillatorProbe, PlainChunkAfterAWarpedOneCorrectsTheEdgesItsPathCrosses) {
  // A synced narrow pulse leaves its warped phase far from the phase; the plain chunks after it start
  // their path there, and the edges between are corrected like any others.
  for (int k = 0; k < 12; ++k) {
    EngineParams warped;
    warped.analogue.wave = 1.0f;
    warped.analogue.shapes[1].type = shape_type::kSync;
    warped.analogue.shapes[1].amount.value = 0.1f + 0.07f * static_cast<float>(k);
    EngineParams plain;
    plain.analogue.wave = 1.0f;
    std::vector<EngineParams> chunks(6, warped);
    // Keeps the six warped chunks and adds six plain ones after them, so the switch falls at the
    // seventh.
    chunks.resize(12, plain);
    expect_engine_follows_model(chunks, test::note_start(60.0f, 11 + static_cast<std::uint32_t>(k)), -30.0f,
                                "sync amount " + std::to_string(warped.analogue.shapes[1].amount.value));
    if (HasFatalFailure()) return;
  }
}

TEST(OscillatorProbe, ModelsPastDcoPlayTheMultisawAtItsDetune) {
  // Models 3 and 9 must play as 2 does. With no detune all ratios are 1, so the seven saws differ
  // in their start phases alone.
  for (std::uint8_t model : {2, 3, 9}) {
    EngineParams e;
    e.analogue.model = model;
    e.analogue.multisaw_detune = 0.0f;
    expect_engine_follows_model(std::vector<EngineParams>(8, e), test::note_start(60.0f), 0.0f,
                                "model " + std::to_string(model));
    if (HasFatalFailure()) return;
  }
}

// ---- The layer sub oscillator run plainly. ----

struct SubModel {
  double rate;
  ModelOsc osc;
  Corrections corr;
  std::size_t n = 0;
  float level = 0;
  bool first_level = true;
  SubModel(const BlepTables& t, float r) : rate(r > 1 ? r : 1.0), corr(t) {}

  void render(const SubParams& s, const PitchTrack& pitch, std::size_t count, std::vector<double>& out,
              std::vector<double>& tol) {
    out.assign(count, 0.0);
    tol.assign(count, 0.0);
    const float lv = clampf_(finite_or_(s.level, 0), 0, 1);
    // While off, the sample count still moves on so that correction indices keep matching the
    // output. Clearing the flags makes the next switch-on refill the lag and take its level at
    // once, without a glide; the phase is kept.
    if (!s.on) {
      corr.clear_from(n);
      n += count;
      osc.started = false;
      first_level = true;
      return;
    }
    if (first_level) level = lv, first_level = false;
    // An octave of -2 quarters the frequency; every other value, including the out-of-range ones
    // the test draws, halves it.
    const double a4 = a4_of(s.a4), octave = s.octave == -2 ? 0.25 : 0.5;
    OscComponent c{0.5, 1, -1, 1, static_cast<std::uint8_t>(s.wave == 1 ? 0 : s.wave == 2 ? 1 : 2)};
    // The sine takes the one phase (its chunk, even an empty one, leaves a corrected wave to start afresh).
    if (s.wave == 0) osc.started = false;
    for (std::size_t i = 0; i < count; ++i) {
      // Here the glide is in semitones and the ratio comes after, unlike AnalogueModel, which
      // glides the ratio itself.
      const float pv = pitch.mode == 1 ? pitch.values[std::min<std::size_t>(i, 15)]
                                       : pitch.start + (pitch.end - pitch.start) * static_cast<float>(i) / static_cast<float>(count);
      const double inc = inc_of(ratio_of(pv) * octave * a4, rate);
      double naive;
      if (s.wave == 0) {
        // The sine needs no corrections and is read without the lag. Corrections left by an
        // earlier wave are still added below until they run out.
        naive = static_cast<float>(std::sin(kTwoPi * osc.phase));
        osc.phase += inc;
        if (osc.phase >= 1) osc.phase -= 1;
      } else {
        naive = osc.step(corr, n, whole_lag(corr.t), inc, 0, 1.0f, ModelWarp{}, &c, 1, true);
      }
      // Reaches the new level on the chunk's last sample. The gain covers the correction as well,
      // so an edge and its correction stay in proportion.
      const float gain = level + (lv - level) * static_cast<float>(i + 1) / static_cast<float>(count);
      out[i] = gain * (naive + corr.take(n));
      tol[i] = corr.tolerance(n) + 1e-6;
      ++n;
    }
    level = lv;
  }
};

TEST(OscillatorProbe, SubOscillatorFollowsItsWavesOctavesLevelAndSwitchesUnderRandomSettings) {
  for (std::size_t run = 0; run < 30 * probe_runs(1); ++run) {
    Rng rng{0x5b00 + run};
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 0.0f};
    const float rate = rates[rng.pick(0, 3)];
    SubOsc sub = analogue_osc_new(rate);
    SubModel model(blep_tables(), rate);
    SubParams s;
    s.on = true;
    float base = rng.in(-40.0f, 30.0f);
    std::vector<double> want, tol;
    float got[16];
    for (int chunk = 0; chunk < 60; ++chunk) {
      if (chunk == 0 || rng.chance(0.1)) s.wave = static_cast<std::uint8_t>(rng.pick(0, 4));
      if (chunk == 0 || rng.chance(0.1)) s.octave = static_cast<std::int8_t>(rng.pick(-3, 0));
      if (chunk == 0 || rng.chance(0.2)) s.level = rng.wild(0, 1, 0.2f);
      if (chunk == 0 || rng.chance(0.05)) s.a4 = rng.wild(300, 600, 0.2f);
      if (rng.chance(0.06)) s.on = !s.on;
      if (rng.chance(0.05)) base = rng.in(-40.0f, 30.0f);
      const PitchTrack pitch = random_pitch(rng, base);
      const std::size_t n = rng.chance(0.7) ? 16 : static_cast<std::size_t>(rng.pick(0, 16));
      std::fill(got, got + 16, 7.0f);
      analogue_osc_render(sub, s, pitch, got, n);
      model.render(s, pitch, n, want, tol);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(close(got[i], flush(static_cast<float>(want[i])), tol[i]))
            << "sub seed " << run << " chunk " << chunk << " sample " << i << " wave " << int(s.wave) << " on " << s.on
            << " got " << got[i] << " want " << want[i];
    }
  }
}

// ---- The built-in table: each frame the harmonic series of its place between the four waves. ----

double harmonic(int shape, int k) {
  // Amplitude and sign of harmonic k for the sine, triangle, saw and square in that order. The
  // triangle has odd harmonics with alternating signs, 8 / π² at 1 and -8 / (9 π²) at 3.
  switch (shape) {
    case 0: return k == 1 ? 1.0 : 0.0;
    case 1: return k % 2 ? ((k - 1) / 2 % 2 == 0 ? 8 : -8) / (M_PI * M_PI * k * k) : 0.0;
    case 2: return (k % 2 ? 2 : -2) / (M_PI * k);
    default: return k % 2 ? 4 / (M_PI * k) : 0.0;
  }
}

TEST(OscillatorProbe, BuiltInTableFramesAreTheirBandLimitedHarmonicSeries) {
  const Material& m = default_wavetable();
  ASSERT_EQ(m.kind(), MaterialKind::Table);
  EXPECT_EQ(m.name, "Default table");
  EXPECT_EQ(m.note, "Built-in procedural Table: 256 frames of 2,048 samples from a sine through a triangle and a saw to "
                    "a square, band-limited, one copy an octave.");
  const Table& t = std::get<Table>(m.payload);
  ASSERT_EQ(t.frames, 256u);
  const std::size_t lengths[10] = {2048, 4096, 2048, 1024, 512, 256, 256, 256, 256, 256};
  ASSERT_EQ(t.levels.size(), 10u);
  for (int j = 0; j < 10; ++j) ASSERT_EQ(t.levels[j].size(), lengths[j] * 256) << "level " << j;
  Rng rng{0x7ab1e};
  std::vector<int> frames = {0, 85, 170, 255};
  for (std::size_t r = 0; r < 6 * probe_runs(1); ++r) frames.push_back(rng.pick(0, 255));
  for (int h : frames) {
    // The 256 frames cover three fades: frames 0, 85, 170 and 255 land on 0, 1, 2 and 3, the pure
    // waves. For the last one the segment stays at 2 and the fade is 1.
    const double sp = 3.0 * h / 255;
    const int seg = std::min(static_cast<int>(std::floor(sp)), 2);
    const double tt = sp - seg;
    for (int j = 0; j < 10; ++j) {
      const std::size_t N = lengths[j];
      // Each level keeps about half the harmonics of the one before, from 1023 at level 0 down to
      // the fundamental alone at level 9.
      const int top = (1024 >> j) - 1;
      for (int probe = 0; probe < (j == 0 ? 6 : 2); ++probe) {
        const std::size_t i = static_cast<std::size_t>(rng.pick(0, static_cast<int>(N) - 1));
        double want = 0;
        for (int k = 1; k <= top; ++k) {
          const double a = (1 - tt) * harmonic(seg, k) + tt * harmonic(seg + 1, k);
          // Reducing k i to one cycle in whole numbers first keeps the sine's argument small and
          // exact for high harmonics.
          if (a != 0) want += a * std::sin(kTwoPi * static_cast<double>((k * i) % N) / static_cast<double>(N));
        }
        ASSERT_NEAR(t.levels[j][h * N + i], want, 2e-6) << "frame " << h << " level " << j << " sample " << i;
      }
    }
  }
}

// ---- Unison spread: the places, the detune fan, chords snapped to the scale and octaves. ----

int snap_model(std::uint32_t note, int e, int root, std::uint16_t mask) {
  // Adding 12 after the first remainder makes negative values land in 0..11 too, as C++ gives them
  // a negative remainder.
  const auto mod12 = [](long long v) { return static_cast<int>(((v % 12) + 12) % 12); };
  // An empty mask snaps nothing, and a unison or octave stays even when the played note is itself
  // outside the scale.
  if (mask == 0 || mod12(e) == 0) return e;
  const int pc = mod12(static_cast<long long>(note) + e - root);
  if (mask >> pc & 1) return e;
  for (int k = 1; k <= 6; ++k) {
    // Searches outwards with the lower note first, so a tie goes down. Note 60, a major third and
    // a C minor mask give class 4, which is not in the scale; 3 is tried first and the interval
    // becomes 3.
    if (mask >> mod12(pc - k) & 1) return e - k;
    if (mask >> mod12(pc + k) & 1) return e + k;
  }
  return e;
}

TEST(OscillatorProbe, UnisonSpreadPlacesDetunesChordsAndOctavesUnderRandomSettings) {
  const std::vector<std::vector<int>> chords = {{0, 7},        {0, 4, 7},     {0, 3, 7},         {0, 2, 7},
                                                {0, 5, 7},     {0, 4, 7, 11}, {0, 3, 7, 10},     {0, 4, 7, 10},
                                                {0, 4, 7, 14}, {0, 3, 7, 10, 14}, {0, 3, 6},     {0, 4, 8}};
  const int octaves[5] = {0, 12, -12, 24, -24};
  Rng rng{0x0071500};
  for (std::size_t run = 0; run < 3000 * probe_runs(1); ++run) {
    UnisonSettings u;
    u.detune = rng.wild(0, 100, 0.15f), u.detune_mod = rng.wild(-50, 50, 0.15f);
    u.spread = rng.wild(0, 1, 0.15f), u.spread_mod = rng.wild(-1, 1, 0.15f);
    u.width = rng.wild(0, 1, 0.1f), u.width_mod = rng.wild(-1, 1, 0.1f), u.extra_mod = rng.wild(-1, 1, 0.15f);
    u.scale_mask = static_cast<std::uint16_t>(rng.chance(0.3) ? 0 : rng.next());
    u.voices = static_cast<std::uint8_t>(rng.pick(0, 12));
    u.chord = static_cast<std::uint8_t>(rng.pick(0, 14));
    u.key_root = static_cast<std::uint8_t>(rng.chance(0.9) ? rng.pick(0, 11) : rng.pick(0, 255));
    u.mode = static_cast<std::uint8_t>(rng.pick(0, 4));
    const std::uint32_t note = rng.chance(0.9) ? static_cast<std::uint32_t>(rng.pick(0, 127)) : static_cast<std::uint32_t>(rng.next());
    const UnisonSpread got = unison_spread(u, note);
    const int count = std::clamp<int>(u.voices, 1, 8);
    ASSERT_EQ(got.count, static_cast<std::uint64_t>(count));
    const std::vector<int>& chord = chords[std::min<int>(u.chord, 11)];
    const int len = static_cast<int>(chord.size());
    for (int i = 0; i < 8; ++i) {
      const std::string where = "run " + std::to_string(run) + " voice " + std::to_string(i);
      if (i >= count) {
        EXPECT_EQ(got.pitch[i], 0.0f) << where;
        EXPECT_EQ(got.spread[i], 0.0f) << where;
        EXPECT_EQ(got.extra[i], 0.0f) << where;
        EXPECT_EQ(got.width[i], 0.0f) << where;
        continue;
      }
      const float w = count > 1 ? 2.0f * static_cast<float>(i) / static_cast<float>(count - 1) - 1.0f : 0.0f;
      // The fan is limited to two octaves either way, after a sum that is not finite has become 0.
      const float cents = clampf_(finite_or_(u.detune * w + u.detune_mod * w, 0), -2400, 2400);
      int interval = 0;
      // Voices beyond the chord's length repeat it an octave higher: for {0, 7}, voice 3 gets 7 +
      // 12 = 19, which is then snapped.
      if (u.mode == 1) interval = snap_model(note, chord[i % len] + 12 * (i / len), u.key_root, u.scale_mask);
      if (u.mode >= 2) interval = octaves[i % 5];
      ASSERT_NEAR(got.pitch[i], cents * 0.01 + interval, 1e-5) << where;
      ASSERT_EQ(got.spread[i], finite_or_(u.spread * w + u.spread_mod * w, 0)) << where;
      ASSERT_EQ(got.extra[i], finite_or_(u.extra_mod * w, 0)) << where;
      const float width = count == 1 ? 0.0f : (u.width * w + u.width_mod * w) * 0.25f;
      // Unlike pitch, spread and extra, the width is passed on unfiltered, so NaN is expected as
      // NaN; it needs its own check because NaN equals nothing.
      if (std::isnan(width)) {
        ASSERT_TRUE(std::isnan(got.width[i])) << where;
      } else {
        ASSERT_EQ(got.width[i], width) << where;
      }
    }
  }
}

TEST(OscillatorProbe, AnalogueCostIsTheModelsPlusEachShapesType) {
  AnalogueEngine engine(0, 0, 0, 48000.0f);
  const float model_cost[3] = {30, 40, 84}, shape_cost[7] = {0, 20, 10, 10, 10, 15, 25};
  for (std::uint8_t model = 0; model < 5; ++model)
    for (std::uint8_t t1 = 0; t1 < 10; ++t1)
      for (std::uint8_t t2 = 0; t2 < 10; ++t2) {
        EngineParams e;
        e.analogue.model = model;
        e.analogue.shapes[0].type = t1;
        e.analogue.shapes[1].type = t2;
        // Models past 2 cost as much as 2, and types past 6 add nothing: model 1 with types 1 and
        // 6 costs 40 + 20 + 25 = 85. The second argument of cost varies here and must not change
        // the result.
        const float want = model_cost[std::min<int>(model, 2)] + (t1 <= 6 ? shape_cost[t1] : 0) + (t2 <= 6 ? shape_cost[t2] : 0);
        ASSERT_EQ(engine.cost(e, static_cast<std::uint8_t>(t1 % 3)), want) << int(model) << " " << int(t1) << " " << int(t2);
        e.tag = 2;
        ASSERT_EQ(engine.cost(e, 1), 0.0f);
      }
}
}  // namespace osc_probe
}  // namespace
}  // namespace vesk::helvix
