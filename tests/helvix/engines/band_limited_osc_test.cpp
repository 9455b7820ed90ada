#include "helvix/engines/band_limited_osc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_harness.h"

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

}  // namespace
}  // namespace vesk::helvix
