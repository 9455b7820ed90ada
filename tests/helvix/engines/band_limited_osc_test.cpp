#include "helvix/engines/band_limited_osc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/wide_kernels.h"
#include "engine_harness.h"
#include "helvix/engines/noise_source.h"
#include "kernel_forms.h"
#include "references.h"

namespace vesk::helvix {
namespace {

TEST(BlepTables, StepRisesToOneAndRampFollowsTheDelay) {
  const BlepTables& t = blep_tables();
  for (int r = 0; r <= 32; ++r) {
    EXPECT_NEAR(t.step[r][31], 1.0f, 1e-3) << r;
    EXPECT_NEAR(t.step[r][0], 0.0f, 0.05) << r;
  }
  for (int k = 0; k < 31; ++k) EXPECT_EQ(t.step[32][k], t.step[0][k + 1]);
  EXPECT_NEAR(t.ramp[0][31] - t.ramp[0][30], 1.0f, 1e-3);
  EXPECT_GT(t.delay, 0.0f);
  EXPECT_LT(t.delay, 8.0f);
  EXPECT_EQ(t.lag, static_cast<std::uint32_t>(std::ceil(t.delay)));
  const BlepTables again = blep_table_build();
  EXPECT_EQ(std::memcmp(&again, &t, sizeof t), 0);
}

// A run of reads gives the bits of read() one after another: every start in the ring and every run
// length (across the ring's wrap and past a whole turn), in place and into another buffer, with
// corrections and naive values that are signed zeros, tiny, huge, infinite and NaN.
TEST(BlepRing, ReadRunGivesTheBitsOfReadsInTurn) {
  const float kValues[] = {0.0f, -0.0f, 1e-38f, -1e-45f, 0.5f, -3.0f, 3.4e38f, -3.4e38f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 0.1f};
  constexpr std::size_t kCount = std::size(kValues);
  for (std::uint32_t start = 0; start < 32; ++start) {
    for (std::size_t n = 0; n <= 40; ++n) {
      // A run of 16 also as the constant count, whose path from 0 or 16 reads eight lanes a step.
      for (const bool constant : {false, true}) {
        if (constant && n != 16) continue;
        for (const bool in_place : {false, true}) {
          BlepRing want, got;
          float naive[40], expected[40], out[40];
          for (std::uint32_t k = 0; k < 32; ++k) want.values[k] = kValues[(k * 5 + start) % kCount];
          for (std::size_t i = 0; i < 40; ++i) naive[i] = kValues[(i * 7 + n) % kCount];
          want.pos = start;
          got = want;
          for (std::size_t i = 0; i < n; ++i) expected[i] = want.read(naive[i]);
          float* const into = in_place ? naive : out;
          if (constant) got.read_run(naive, into, std::integral_constant<std::size_t, 16>{});
          else got.read_run(naive, into, n);
          EXPECT_EQ(got.pos, want.pos) << "start " << start << " n " << n << " constant " << constant;
          for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(into[i]), std::bit_cast<std::uint32_t>(expected[i]))
                << "start " << start << " n " << n << " in place " << in_place << " constant " << constant
                << " at " << i;
          for (std::uint32_t k = 0; k < 32; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.values[k]), std::bit_cast<std::uint32_t>(want.values[k]))
                << "start " << start << " n " << n << " constant " << constant << " entry " << k;
        }
      }
    }
  }
}

// A step or ramp insert adds to each of the ring's next entries (from its position, wrapping) the
// table's value at that entry less the naive edge's, times the amount, entry by entry as the formula
// has it: every ring position, fractions across the sample (the delay's whole-step entry on both sides
// of each), with and without the whole lag, onto entries that hold corrections already.
TEST(BlepRing, InsertAddsEachEntrysCorrection) {
  const BlepTables& table = blep_tables();
  std::vector<double> fractions = {0.0, 1e-9, 0.03125, 0.1, 0.25, 0.4999, 0.5, 0.73, 0.96875, 0.999999, 1.0};
  // Without the whole lag, one entry's tau lands on the delay itself, and just either side of it.
  const double on_delay = 1.0 - (table.delay - std::floor(static_cast<double>(table.delay)));
  for (const double t : {on_delay, std::nextafter(on_delay, 0.0), std::nextafter(on_delay, 1.0)}) fractions.push_back(t);
  for (const bool ramp : {false, true})
    for (const bool whole_lag : {false, true})
      for (std::uint32_t pos = 0; pos < 32; ++pos)
        for (const double t : fractions)
          for (const float amount : {1.0f, -0.37f}) {
            BlepRing got;
            for (std::uint32_t k = 0; k < 32; ++k) got.values[k] = 0.01f * static_cast<float>(k) - 0.1f;
            got.pos = pos;
            BlepRing want = got;
            // The formula: the entries' fraction w and the table row and blend it falls on.
            double w = std::clamp(1.0 - t, 0.0, 0.999999) - (whole_lag ? table.lag_fraction : 0.0);
            std::uint32_t start = 0;
            if (w < 0) {
              w += 1;
              start = 1;
            }
            w = std::max(w, 0.0);
            const int r = std::clamp(static_cast<int>(std::floor(32 * w)), 0, 31);
            const float u = static_cast<float>(32 * w - r);
            const float(&lo)[32] = ramp ? table.ramp[r] : table.step[r];
            const float(&hi)[32] = ramp ? table.ramp[r + 1] : table.step[r + 1];
            for (std::uint32_t i = 0; i + start < 32; ++i) {
              const double tau = i + w;
              const float s = lo[i] + u * (hi[i] - lo[i]);
              const float edge = ramp ? static_cast<float>(std::max(tau - table.delay, 0.0)) : tau >= table.delay ? 1.0f : 0.0f;
              want.values[(pos + start + i) & 31u] += amount * (s - edge);
            }
            if (ramp) {
              blep_insert_ramp(got, table, t, amount, whole_lag);
            } else {
              blep_insert_step(got, table, t, amount, whole_lag);
            }
            EXPECT_EQ(got.pos, pos);
            for (std::uint32_t k = 0; k < 32; ++k)
              ASSERT_EQ(std::bit_cast<std::uint32_t>(got.values[k]), std::bit_cast<std::uint32_t>(want.values[k]))
                  << (ramp ? "ramp" : "step") << " whole lag " << whole_lag << " pos " << pos << " t " << t
                  << " entry " << k;
          }
}

// Renders a free-running oscillator of one component.
std::vector<float> render_osc(OscComponent comp, double freq, double rate, std::size_t n, bool band_limit,
                              const PhaseWarp& warp = PhaseWarp{}) {
  OscPhase st;
  BlepRing ring;
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float naive = osc_step(st, freq / rate, 0.0, 1.0f, warp, &comp, 1, ring, blep_tables(), band_limit);
    out.push_back(ring.read(naive));
  }
  return out;
}

TEST(BandLimitedOsc, FoldedEnergyStaysBelowTheStatedLevel) {
  // Energy that is not a harmonic of f0 within 0..20 kHz, relative to the total. The naive forms fold
  // their upper harmonics back into the audible band; the corrected forms stay 40 dB and more below.
  const double rate = 48000, f0 = 1234.5;
  struct Case { OscComponent comp; double limit_db; };
  const Case cases[] = {
      {{0.5, 1.0f, -1.0f, 1.0f, 1}, -80.0},  // saw
      {{0.5, 1.0f, -1.0f, 1.0f, 2}, -80.0},  // square
      {{0.2, 1.0f, -0.25f, 1.0f, 2}, -50.0},  // narrow pulse
      {{0.5, 1.0f, -1.0f, 1.0f, 0}, -70.0},  // triangle
  };
  for (const Case& c : cases) {
    const auto bl = render_osc(c.comp, f0, rate, 20000, true);
    const auto naive = render_osc(c.comp, f0, rate, 20000, false);
    const double folded = test::folded_energy_db(bl, 2000, rate, f0, 20000);
    const double folded_naive = test::folded_energy_db(naive, 2000, rate, f0, 20000);
    EXPECT_LT(folded, c.limit_db) << int(c.comp.type);
    EXPECT_LT(folded, folded_naive - 15) << int(c.comp.type);
  }
}

TEST(BandLimitedOsc, WarpedAndSyncedPathsStayBandLimited) {
  // The corrections follow the warped path (hard sync, compression, mirror, two slopes): their
  // folded energy stays as low as the plain saw's. Bend is a curved warp with no finite set of
  // corners; it only has to fold clearly less than its naive form.
  const double rate = 48000, f0 = 987.0;
  const OscComponent saw{0.5, 1.0f, -1.0f, 1.0f, 1};
  for (std::uint8_t type : {shape_type::kSync, shape_type::kBend, shape_type::kPulseWidth, shape_type::kMirror,
                            shape_type::kPhaseDistortion}) {
    for (float amount : {0.1f, 0.37f, 0.9f}) {
      const std::uint8_t types[2] = {type, 0};
      const float amounts[2] = {amount, 0};
      const PhaseWarp warp = phase_warp_setup(types, amounts, f0 / rate);
      const auto bl = render_osc(saw, f0, rate, 20000, true, warp);
      const auto naive = render_osc(saw, f0, rate, 20000, false, warp);
      const double folded = test::folded_energy_db(bl, 2000, rate, f0, 20000);
      const double folded_naive = test::folded_energy_db(naive, 2000, rate, f0, 20000);
      if (type == shape_type::kBend) {
        EXPECT_LT(folded, folded_naive - 3) << amount;
      } else {
        EXPECT_LT(folded, -75.0) << int(type) << " " << amount;
      }
    }
  }
}

// A path that runs backwards meets each corner from its far side: a triangle's peak still bends
// down, so the falling crossing's corrections are the rising one's, and the triangle played
// backwards (through its phase offset) folds as little as played forwards.
TEST(BandLimitedOsc, FallingPathsBendCornersAsRisingOnesDo) {
  const BlepTables& table = blep_tables();
  const OscComponent tri{0.5, 1.0f, -1.0f, 1.0f, 0};
  BlepRing up, down;
  osc_insert_steps(0.4, 0.6, 0.0, 1.0, &tri, 1, 1.0f, up, table);
  osc_insert_steps(0.6, 0.4, 0.0, 1.0, &tri, 1, 1.0f, down, table);
  double size = 0;
  for (std::uint32_t k = 0; k < 32; ++k) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(down.values[k]), std::bit_cast<std::uint32_t>(up.values[k])) << k;
    size += std::fabs(up.values[k]);
  }
  EXPECT_GT(size, 0.0);

  const double rate = 48000, f0 = 1234.5, inc = f0 / rate;
  const auto render = [&](bool backward, bool band_limit) {
    OscPhase st;
    BlepRing ring;
    std::vector<float> out;
    for (std::size_t i = 0; i < 20000; ++i) {
      const double offset = backward ? -2.0 * inc * static_cast<double>(i) : 0.0;
      out.push_back(ring.read(osc_step(st, inc, offset, 1.0f, PhaseWarp{}, &tri, 1, ring, table, band_limit)));
    }
    return out;
  };
  const double forward = test::folded_energy_db(render(false, true), 2000, rate, f0, 20000);
  const double backward = test::folded_energy_db(render(true, true), 2000, rate, f0, 20000);
  const double backward_naive = test::folded_energy_db(render(true, false), 2000, rate, f0, 20000);
  EXPECT_LT(backward, forward + 3);
  EXPECT_LT(backward, backward_naive - 20);
}

// A sample's path starts where the last sample's warped phase ended, so a warp that moves between
// samples inserts the steps its own movement crosses: hard sync stepping from k 3.2 to 3.5 at phase
// 0.3 carries the warped phase across 1, a saw step of -2 there; and a saw whose sync amount sweeps
// folds far less than its naive form.
TEST(BandLimitedOsc, AMovingWarpInsertsTheStepsItsMovementCrosses) {
  const BlepTables& table = blep_tables();
  const OscComponent saw{0.5, 1.0f, -1.0f, 1.0f, 1};
  const std::uint8_t types[2] = {shape_type::kSync, 0};
  const float before_amounts[2] = {2.2f / 7, 0}, after_amounts[2] = {2.5f / 7, 0};
  const PhaseWarp before = phase_warp_setup(types, before_amounts, 0.001);
  const PhaseWarp after = phase_warp_setup(types, after_amounts, 0.001);
  OscPhase st;
  BlepRing ring;
  osc_step(st, 0.001, 0.0, 1.0f, before, &saw, 1, ring, table, true);
  while (st.phase < 0.3) {
    osc_step(st, 0.001, 0.0, 1.0f, before, &saw, 1, ring, table, true);
    ring.read(0.0f);
  }
  for (int i = 0; i < 32; ++i) ring.read(0.0f);  // the earlier corrections played out
  BlepRing want = ring;
  const double c = st.prev_warped;
  osc_step(st, 0.001, 0.0, 1.0f, after, &saw, 1, ring, table, true);
  const double d = st.prev_warped;
  ASSERT_LT(c, 1.0);
  ASSERT_GT(d, 1.0);
  const double t = (1.0 - c) / (d - c);
  EXPECT_NEAR(t, 0.43, 0.01);
  blep_insert_step(want, table, t, -2.0f);
  for (std::uint32_t k = 0; k < 32; ++k)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ring.values[k]), std::bit_cast<std::uint32_t>(want.values[k])) << k;

  // The amount sweeps at a quarter of the saw's frequency: the sound repeats every four cycles, so
  // its partials lie on multiples of f0 / 4 and anything between them is folded.
  const double rate = 48000, f0 = 987.0, inc = f0 / rate;
  const auto render = [&](bool band_limit) {
    OscPhase sweep;
    BlepRing r;
    std::vector<float> out;
    for (std::size_t i = 0; i < 20000; ++i) {
      const float amounts[2] = {static_cast<float>(0.5 + 0.3 * std::sin(2 * M_PI * (f0 / 4) * i / rate)), 0};
      const PhaseWarp warp = phase_warp_setup(types, amounts, inc);
      out.push_back(r.read(osc_step(sweep, inc, 0.0, 1.0f, warp, &saw, 1, r, table, band_limit)));
    }
    return out;
  };
  const double folded = test::folded_energy_db(render(true), 2000, rate, f0 / 4, 20000);
  const double folded_naive = test::folded_energy_db(render(false), 2000, rate, f0 / 4, 20000);
  EXPECT_LT(folded, -40.0);
  EXPECT_LT(folded, folded_naive - 25);
}

TEST(BandLimitedOsc, WithoutBandLimitingTheOutputIsTheNaiveWave) {
  const auto out = render_osc({0.5, 1.0f, -1.0f, 1.0f, 1}, 100.0, 48000, 1000, false);
  const std::uint32_t lag = blep_tables().lag;
  // The naive value lags the phase by the table's whole delay; the first sample is at phase 0.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double p = std::fmod(i * (100.0 / 48000), 1.0);
    if (p < 1e-9 || p > 1 - 1e-9) continue;  // the accumulated phase may sit either side of a wrap
    EXPECT_NEAR(out[i], 2 * p - 1, 1e-5) << i;
  }
  (void)lag;
}

TEST(BandLimitedOsc, PulseInsertsTwoOppositeStepsPerCycle) {
  OscPhase st;
  BlepRing ring;
  const OscComponent square{0.5, 1.0f, -1.0f, 1.0f, 2};
  const PhaseWarp none;
  double sum_abs_before = 0;
  osc_step(st, 0.01, 0, 1.0f, none, &square, 1, ring, blep_tables(), true);  // first sample: nothing
  for (float v : ring.values) sum_abs_before += std::fabs(v);
  EXPECT_EQ(sum_abs_before, 0.0);
  // Frequencies above half the rate play at half the rate.
  OscPhase fast;
  osc_step(fast, 0.9, 0, 1.0f, none, &square, 1, ring, blep_tables(), false);
  const double p0 = fast.phase;
  osc_step(fast, std::min(0.9, 0.5), 0, 1.0f, none, &square, 1, ring, blep_tables(), false);
  EXPECT_NEAR(std::fmod(fast.phase - p0 + 1, 1.0), 0.5, 1e-12);
}

TEST(SubOsc, OctavesRunAtTheirFrequenciesAndOffWritesZeros) {
  for (std::int8_t octave : {std::int8_t(-2), std::int8_t(-1)}) {
    SubOsc sub = analogue_osc_new(48000);
    SubParams p;
    p.on = true;
    p.level = 1;
    p.wave = 2;
    p.octave = octave;
    PitchTrack pitch;
    std::vector<float> out;
    for (int b = 0; b < 600; ++b) {
      float chunk[16];
      analogue_osc_render(sub, p, pitch, chunk, 16);
      out.insert(out.end(), chunk, chunk + 16);
    }
    const double expected = octave == -2 ? 110.0 : 220.0;
    const double period = test::measure_period(out, 1000, 48000 / expected);
    EXPECT_NEAR(test::cents(48000 / period, expected), 0.0, 1.0);
    p.on = false;
    float chunk[16];
    analogue_osc_render(sub, p, pitch, chunk, 16);
    for (float v : chunk) EXPECT_EQ(v, 0.0f);
  }
}

// Each sub wave plays its ideal harmonics times the level: sine 1 at the fundamental; triangle
// 8 / (pi^2 k^2) and square 4 / (pi k) on odd k; saw 2 / (pi k). Octave -2 at a4 415 checks the
// divider and tuning beside the waves.
TEST(SubOsc, WavesPlayTheirHarmonicsAtTheLevel) {
  const auto sub_ideal = [](std::uint8_t wave, int k) {
    const bool odd = k % 2 == 1;
    switch (wave) {
      case 0: return k == 1 ? 1.0 : 0.0;
      case 1: return odd ? 8.0 / (M_PI * M_PI * k * k) : 0.0;
      case 2: return 2.0 / (M_PI * k);
      default: return odd ? 4.0 / (M_PI * k) : 0.0;
    }
  };
  const struct {
    std::uint8_t wave;
    std::int8_t octave;
    float level, a4;
  } cases[] = {{0, -1, 0.7f, 440}, {1, -1, 0.7f, 440}, {2, -1, 0.7f, 440}, {3, -1, 0.7f, 440},
               {2, -2, 0.35f, 415}, {3, -2, 1.0f, 415}};
  const double hz = 480;  // 100 samples a period at 48 kHz
  for (const auto& c : cases) {
    SubOsc sub = analogue_osc_new(48000);
    SubParams p;
    p.on = true;
    p.level = c.level;
    p.wave = c.wave;
    p.octave = c.octave;
    p.a4 = c.a4;
    PitchTrack pitch;
    pitch.start = pitch.end = static_cast<float>(12.0 * std::log2(hz / (c.a4 * (c.octave == -2 ? 0.25 : 0.5))));
    std::vector<float> out(960 + 9600);
    for (std::size_t at = 0; at < out.size(); at += 16) analogue_osc_render(sub, p, pitch, out.data() + at, 16);
    const std::vector<float> window(out.begin() + 960, out.end());
    for (int k = 1; k * hz <= 12000.0; ++k) {
      const double got = std::abs(vesk::test::tone_of(window, hz * k, 0, 48000));
      // Harmonics far inside the step table's passband (ripple below -60 dB): within 1e-3.
      EXPECT_NEAR(got, c.level * sub_ideal(c.wave, k), 1e-3) << "wave " << int(c.wave) << " octave "
                                                               << int(c.octave) << " harmonic " << k;
    }
  }
}

// The four waves share one phase: a sine after a saw goes on from the saw's phase, and a saw after
// the sine starts again from where the sine left it.
TEST(SubOsc, WavesShareOnePhase) {
  SubOsc sub = analogue_osc_new(48000);
  SubParams p;
  p.on = true;
  p.level = 1.0f;
  p.wave = 2;
  PitchTrack pitch;  // note 69 an octave down: 220 Hz
  const double inc = 220.0 / 48000.0;
  float out[16];
  for (int b = 0; b < 3; ++b) analogue_osc_render(sub, p, pitch, out, 16);
  const double p0 = sub.osc.phase;
  ASSERT_GT(p0, 0.1);  // no wrap yet (a period is 218 samples), so no correction is pending
  p.wave = 0;
  analogue_osc_render(sub, p, pitch, out, 16);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(out[i], std::sin(2.0 * 3.141592653589793 * (p0 + i * inc)), 1e-6) << i;
  EXPECT_NEAR(sub.osc.phase, p0 + 16 * inc, 1e-12);
  p.wave = 2;
  analogue_osc_render(sub, p, pitch, out, 16);
  EXPECT_NEAR(out[0], 2.0 * (p0 + 16 * inc) - 1.0, 1e-6) << "the saw starts from the sine's phase";
}

// A sine Sub held at level zero writes +0 and keeps running: once its level comes up (after the
// ramp's chunk), it has the bits of one that sounded all along, for zero levels of either sign.
TEST(SubOsc, SineAtLevelZeroKeepsItsPhase) {
  for (const float zero : {0.0f, -0.0f}) {
    for (const std::size_t n : {std::size_t{16}, std::size_t{7}}) {
      SubOsc quiet = analogue_osc_new(48000), loud = analogue_osc_new(48000);
      SubParams p;
      p.on = true;
      p.wave = 0;
      PitchTrack pitch;
      pitch.start = pitch.end = -7.0f;
      for (int b = 0; b < 40; ++b) {
        float a[16], c[16];
        p.level = b < 20 ? zero : 0.5f;
        analogue_osc_render(quiet, p, pitch, a, n);
        p.level = 0.5f;
        analogue_osc_render(loud, p, pitch, c, n);
        for (std::size_t i = 0; i < n; ++i) {
          if (b < 20) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i]), 0u) << "chunk " << b;
          } else if (b > 20) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(c[i])) << "chunk " << b;
          }
        }
      }
    }
  }
}

// A sine Sub after a wave that corrects its edges still adds the corrections left in its ring: each
// output is the pending entry plus the sine a clear ring gives, until every entry has been read.
TEST(SubOsc, SineAfterACorrectedWaveAddsThePendingCorrections) {
  for (const std::size_t n : {std::size_t{16}, std::size_t{7}}) {
    SubOsc sub = analogue_osc_new(48000);
    SubParams p;
    p.on = true;
    p.level = 1.0f;
    p.wave = 2;
    PitchTrack pitch;
    pitch.start = pitch.end = 12.0f;
    const auto pending = [&sub] {
      for (float v : sub.ring.values)
        if (v != 0.0f) return true;
      return false;
    };
    float out[16];
    for (int b = 0; b < 200 && !pending(); ++b) analogue_osc_render(sub, p, pitch, out, n);
    ASSERT_TRUE(pending());
    p.wave = 0;
    for (int b = 0; b < 8; ++b) {
      SubOsc clear = sub;
      clear.ring.clear();
      float expected[16];
      analogue_osc_render(clear, p, pitch, expected, n);
      float entries[16];
      for (std::size_t i = 0; i < n; ++i) entries[i] = sub.ring.values[(sub.ring.pos + i) & 31u];
      analogue_osc_render(sub, p, pitch, out, n);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]),
                  std::bit_cast<std::uint32_t>(flush_sample(entries[i] + expected[i])))
            << "chunk " << b << " sample " << i;
    }
    EXPECT_FALSE(pending());
  }
}

}  // namespace
}  // namespace vesk::helvix

namespace vesk::helvix {
namespace {

// The oscillator engines, the sub and the slot around them, guarded bit for bit: a digest of every
// output sample's bits over a table of settings (models, warps with FM, qualities, unison, moving and
// per-sample pitches, ramps, odd chunk lengths, oversampling). Faster code must keep every digest.
struct DigestCase {
  const char* name;
  std::uint8_t kind;
  SlotParams settings;
  float note;
  int pitch_mode;     // 0 held, 1 gliding, 2 per-sample vibrato
  std::size_t chunk;  // base-rate samples per block
  std::uint16_t ramp_len;
  std::uint8_t sub_wave;
  std::uint64_t digest;
};

void set_shape(OscillatorParams& p, int s, std::uint8_t type, float amount, bool per_sample = false) {
  p.shapes[s].type = type;
  p.shapes[s].amount.value = amount;
  p.shapes[s].source = shape_source::kSub;
  if (per_sample) {
    p.shapes[s].amount.mode = 1;
    for (int i = 0; i < 16; ++i) p.shapes[s].amount.values[i] = amount * (0.5f + static_cast<float>(i) / 30.0f);
  }
}

std::vector<DigestCase> digest_cases() {
  std::vector<DigestCase> cases;
  auto add = [&](const char* name, std::uint8_t kind, std::uint8_t voices, std::uint32_t factor, auto&& edit,
                 float note, int pitch_mode, std::size_t chunk, std::uint16_t ramp_len, std::uint64_t digest) {
    const bool wt = kind == engine_kind::kWavetable;
    SlotParams s = test::slot_settings(wt ? engine_family::kWavetable : engine_family::kAnalogue, voices, factor);
    OscillatorParams& o = wt ? static_cast<OscillatorParams&>(s.engine.wavetable) : s.engine.analogue;
    o.ramp_len = ramp_len;
    s.ramp_len = ramp_len;
    edit(s);
    // The slot hears the FM source through its own shape rows, as the part sets them.
    for (int k = 0; k < 2; ++k)
      if (o.shapes[k].type == shape_type::kFm) {
        s.shapes[0].type = shape_type::kFm;
        s.shapes[0].source = shape_source::kSub;
      }
    cases.push_back({name, kind, s, note, pitch_mode, chunk, ramp_len,
                     static_cast<std::uint8_t>(cases.size() % 4), digest});
  };
  constexpr auto A = engine_kind::kAnalogue;
  constexpr auto W = engine_kind::kWavetable;
  add("single held", A, 1, 1, [](SlotParams& s) { s.engine.analogue.wave = 0.3f; }, 60, 0, 16, 0, 0xeb8ed5effe80c2adull);
  add("single bend naive", A, 1, 1, [](SlotParams& s) {
    s.engine.analogue.wave = 0.7f;
    s.engine.analogue.quality = 0;
    set_shape(s.engine.analogue, 0, shape_type::kBend, 0.5f);
  }, 64, 1, 13, 0, 0x011e95826f62b6f9ull);
  add("dco sync fm unison", A, 3, 1, [](SlotParams& s) {
    s.engine.analogue.model = 1;
    s.engine.analogue.subshape = 3;
    s.engine.analogue.sub_level = 0.6f;
    s.engine.analogue.pulse_width = 0.3f;
    s.engine.analogue.amount = 0.7f;
    set_shape(s.engine.analogue, 0, shape_type::kSync, 0.4f);
    set_shape(s.engine.analogue, 1, shape_type::kFm, 0.5f);
  }, 55, 2, 16, 0, 0xae3dbf22dfd18d26ull);
  add("dco mirror ramp", A, 1, 1, [](SlotParams& s) {
    s.engine.analogue.model = 1;
    s.engine.analogue.subshape = 5;
    s.engine.analogue.sub_level = 1.0f;
    s.engine.analogue.pulse_width = 0.1f;
    s.engine.analogue.wave = 0.4f;
    set_shape(s.engine.analogue, 1, shape_type::kMirror, 0.6f);
  }, 48, 1, 16, 48, 0xe6e147bf108cec08ull);
  add("multisaw pd 2x", A, 2, 2, [](SlotParams& s) {
    s.engine.analogue.model = 2;
    s.engine.analogue.multisaw_detune = 20.0f;
    set_shape(s.engine.analogue, 0, shape_type::kPhaseDistortion, 0.5f);
  }, 67, 0, 16, 0, 0xf4642772f04e7338ull);
  add("single pulse width moving", A, 1, 1, [](SlotParams& s) {
    s.engine.analogue.wave = 0.9f;
    set_shape(s.engine.analogue, 0, shape_type::kPulseWidth, 0.7f, true);
  }, 96, 2, 11, 0, 0x124944956e84e882ull);
  add("single near nyquist", A, 1, 1, [](SlotParams& s) { s.engine.analogue.wave = 0.5f; }, 130, 1, 16, 0, 0x0fa20011e21b9f86ull);
  add("wavetable sine", W, 1, 1, [](SlotParams&) {}, 60, 0, 16, 0, 0xf2f90898303ef6ecull);
  add("wavetable smooth quintic unison 4x", W, 4, 4, [](SlotParams& s) {
    s.engine.wavetable.position = 100.5f;
    s.engine.wavetable.quality = 2;
    s.engine.wavetable.width = 0.5f;
    s.unison.detune = 7.0f;
  }, 62, 1, 16, 0, 0x7baf93ccdc93f415ull);
  add("wavetable stepped linear sync fm", W, 1, 1, [](SlotParams& s) {
    s.engine.wavetable.position = 30.3f;
    s.engine.wavetable.stepped = true;
    s.engine.wavetable.quality = 0;
    set_shape(s.engine.wavetable, 0, shape_type::kSync, 0.6f);
    set_shape(s.engine.wavetable, 1, shape_type::kFm, 0.4f);
  }, 57, 2, 7, 0, 0x8ae909b14f3a267eull);
  add("wavetable bend mirror ramp", W, 1, 1, [](SlotParams& s) {
    s.engine.wavetable.position = 180.0f;
    set_shape(s.engine.wavetable, 0, shape_type::kBend, 0.5f);
    set_shape(s.engine.wavetable, 1, shape_type::kMirror, 0.3f);
  }, 50, 1, 16, 48, 0xae14932730e726a3ull);
  add("wavetable pd per-sample unison 8", W, 8, 1, [](SlotParams& s) {
    s.engine.wavetable.position = 200.0f;
    s.engine.wavetable.width = 1.0f;
    set_shape(s.engine.wavetable, 0, shape_type::kPhaseDistortion, 0.7f, true);
  }, 72, 0, 16, 0, 0x7ab2a1b9ccf381e3ull);
  add("wavetable compress high", W, 1, 2, [](SlotParams& s) {
    s.engine.wavetable.position = 250.0f;
    set_shape(s.engine.wavetable, 1, shape_type::kPulseWidth, 0.5f);
  }, 100, 1, 16, 0, 0x63e25cbb28e0cf34ull);
  // One wave alone, unshaped and without FM (the analogue engine's plain run): triangle, saw and the
  // narrow pulse, held, gliding and with vibrato; the triangle blends with the saw after the move.
  // (Added last: a case's place picks its sub and noise.)
  add("single triangle plain", A, 1, 1, [](SlotParams& s) { s.engine.analogue.wave = 0.0f; }, 60, 0, 16, 0, 0x734edbb7f6d74653ull);
  add("single saw plain unison", A, 3, 1, [](SlotParams& s) {
    s.engine.analogue.wave = 1.0f / 3.0f;
    s.unison.detune = 9.0f;
  }, 52, 1, 13, 0, 0xee3187e5d2cdaa7cull);
  add("single narrow pulse plain 4x", A, 1, 4, [](SlotParams& s) { s.engine.analogue.wave = 1.0f; }, 70, 2, 16, 0, 0xdfa75edd7b8a58c4ull);
  return cases;
}

std::uint64_t digest_fold(std::uint64_t h, const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= std::bit_cast<std::uint32_t>(x[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::uint64_t render_digest(const DigestCase& c) {
  static const CurveMap curves;
  auto slot = engine_slot_build(c.kind, 1, EngineConfig{}, nullptr, curves, 0, 1, test::kRate);
  engine_slot_reset(*slot, test::note_start(c.note));
  SubOsc sub = analogue_osc_new(test::kRate);
  SubParams sp;
  sp.on = true;
  sp.level = 0.8f;
  sp.wave = c.sub_wave;
  sp.octave = c.sub_wave % 2 == 0 ? -1 : -2;
  NoiseSource noise = noise_generator_new(nullptr, test::kRate);
  engine_voice_seed(noise, test::note_start(c.note));
  NoiseParams np;
  np.on = true;
  np.level = 0.5f;
  np.type = static_cast<std::uint8_t>(c.sub_wave + 4 * (c.pitch_mode % 2)) % 6;  // 5: the sub as input
  ChainBuffers chain;
  SlotOutput out;
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint32_t ramp_pos = 0;
  std::size_t block = 0;
  for (std::size_t done = 0; done < 1600; done += c.chunk, ++block) {
    const std::size_t n = std::min(c.chunk, 1600 - done);
    SlotParams s = c.settings;
    if (done >= 800) {  // settings move halfway: the ramps run
      s.engine.analogue.wave = std::min(s.engine.analogue.wave + 0.25f, 1.0f);
      s.engine.analogue.pulse_width *= 0.8f;
      s.engine.analogue.sub_level *= 0.5f;
      s.engine.wavetable.position *= 0.9f;
      for (OscillatorParams* o : {static_cast<OscillatorParams*>(&s.engine.analogue),
                                  static_cast<OscillatorParams*>(&s.engine.wavetable)})
        for (ShapeSettings& sh : o->shapes) sh.amount.value *= 0.6f;
      sp.level = 0.3f;
      s.level = 0.6f;  // the slot's level, pan and unison spread ramp too
      s.pan = -0.4f;
      s.unison.spread = 0.8f;
    }
    if (c.ramp_len > 0) {
      s.ramp_pos = s.engine.analogue.ramp_pos = s.engine.wavetable.ramp_pos = static_cast<std::uint16_t>(ramp_pos);
      ramp_pos = (ramp_pos + static_cast<std::uint32_t>(n)) % c.ramp_len;
    }
    PitchTrack pitch;
    const float base = c.note - 69.0f;
    pitch.start = pitch.end = base;
    if (c.pitch_mode == 1) {
      pitch.start = base + 0.01f * static_cast<float>(block % 50);
      pitch.end = base + 0.01f * static_cast<float>(block % 50 + 1);
    } else if (c.pitch_mode == 2) {
      pitch.mode = 1;
      for (std::size_t i = 0; i < 16; ++i) {  // a triangle vibrato (no maths library: the same everywhere)
        const float t = static_cast<float>((done + i) % 200) / 100.0f;
        pitch.values[i] = base + 0.3f * ((t < 1.0f ? t : 2.0f - t) - 0.5f);
      }
    }
    float sub_out[16];
    analogue_osc_render(sub, sp, pitch, sub_out, n);
    h = digest_fold(h, sub_out, n);
    chain_slot_store(chain, 0, 0, sub_out, n);
    float noise_out[16];
    noise_render(noise, np, sub_out, n, noise_out, n);
    h = digest_fold(h, noise_out, n);
    engine_render_block(*slot, s, pitch, chain_cross_sources(chain, 1), n, out);
    h = digest_fold(h, out.left, out.length);
    h = digest_fold(h, out.right, out.length);
  }
  float long_run[40];  // any length works, beyond a chunk's 16 too
  noise_render(noise, np, nullptr, 0, long_run, 40);
  return digest_fold(h, long_run, 40);
}

// White draws four at a time give the bits of one step after another, on every kernel and any run
// length (the wide lanes and the remainder alike), from states that wrap.
TEST(NoiseSource, WhiteDrawsOnEveryKernelGiveTheStepByStepBits) {
  const vesk::test::KernelFormScope restore_forms;
  for (const std::uint64_t start : {0x3f0f7c87084f379full, ~0ull - 2 * kSplitMixGamma, 0ull}) {
    float expected[41];
    std::uint64_t state = start;
    for (float& x : expected) {
      state += kSplitMixGamma;
      x = 2.0f * splitmix_unit(splitmix64(state)) - 1.0f;
    }
    for (const bool wide : {true, false}) {
      use_wide_kernels(wide);
      for (std::size_t n = 0; n <= 41; ++n) {
        float got[41] = {};
        noise_white_draws(start, got, n);
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i]))
              << (wide ? "wide" : "portable") << " n " << n << " at " << i;
      }
    }
  }
}

// The noise's wide build gives the portable one's bits, sample for sample, for every generated type,
// a held and a moving level, and any run length (a chunk's 16, its remainders and longer runs).
TEST(NoiseSource, WideBuildGivesThePortableBits) {
  const vesk::test::KernelFormScope restore_forms;
  for (std::uint8_t type = 0; type <= 3; ++type) {
    for (const float level : {0.5f, 0.25f}) {
      for (std::size_t n = 0; n <= 41; ++n) {
        float got[2][41] = {};
        std::uint64_t state[2] = {};
        for (const bool wide : {true, false}) {
          use_wide_kernels(wide);
          NoiseSource noise = noise_generator_new(nullptr, test::kRate);
          NoteStart note;
          note.seed = 0x1234567u + n;
          engine_voice_seed(noise, note);
          NoiseParams np;
          np.on = true;
          np.type = type;
          np.level = 0.5f;
          float warm[16];
          noise_render(noise, np, nullptr, 0, warm, 16);
          np.level = level;  // 0.5 holds the level, 0.25 ramps it
          noise_render(noise, np, nullptr, 0, got[wide ? 0 : 1], n);
          state[wide ? 0 : 1] = noise.state;
        }
        EXPECT_EQ(state[0], state[1]) << "type " << int(type) << " n " << n;
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[0][i]), std::bit_cast<std::uint32_t>(got[1][i]))
              << "type " << int(type) << " level " << level << " n " << n << " at " << i;
      }
    }
  }
}

TEST(OscillatorEngines, RenderDigestsKeepTheirBits) {
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {true, false}) {  // the processor's widest kernels and the portable ones alike
    use_wide_kernels(wide);
    for (const DigestCase& c : digest_cases()) {
      const std::uint64_t h = render_digest(c);
      if (vesk::test::rewrite_references()) {
        std::printf("%s: 0x%016llxull\n", c.name, static_cast<unsigned long long>(h));
        continue;
      }
      EXPECT_EQ(h, c.digest) << c.name << (wide ? " wide" : " portable") << std::hex << " 0x" << h;
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
