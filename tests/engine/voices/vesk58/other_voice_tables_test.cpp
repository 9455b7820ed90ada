// The process-wide tables other voice models read: the FM sine table with its guard point, the
// matrix pin keys, the wave tables' partial counts and pure first waves, and the struck part's end gate.

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/controls/keyboard_controls.h"
#include "engine/dsp/band_part.h"
#include "engine/dsp/partial_laws.h"
#include "engine/voices/pelloran/pelloran_voice.h"
#include "engine/voices/ulvet/ulvet_wave_bank.h"

namespace vesk::engine {
namespace {

TEST(OtherVoiceTables, FmSineTableEndsOnItsGuardPoint) {
  const auto& t = pelloran_sine_table();
  EXPECT_EQ(t[0], 0.0);
  EXPECT_EQ(t[1024], 1.0);
  EXPECT_EQ(t[2048], 1.2246467991473532e-16);
  EXPECT_EQ(t[3072], -1.0);
  EXPECT_EQ(t[4096], -2.4492935982947064e-16);
}

TEST(OtherVoiceTables, MatrixPinKeysNameRowThenColumn) {
  EXPECT_EQ(orlem_pin_key(0, 0), "pm0000");
  EXPECT_EQ(orlem_pin_key(0, 15), "pm0015");
  EXPECT_EQ(orlem_pin_key(1, 0), "pm0100");
  EXPECT_EQ(orlem_pin_key(15, 15), "pm1515");
}

TEST(OtherVoiceTables, WavePartialCountsAndPureFirstWaves) {
  const UlvetWaveData& d = ulvet_wave_data();
  const struct { int law, w0, w32, w63; } counts[] = {{0, 1, 17, 32}, {1, 1, 17, 32}, {7, 1, 17, 32}, {2, 1, 8, 15},
                                                      {3, 1, 6, 11},  {4, 12, 12, 12}, {5, 1, 15, 29}, {6, 1, 13, 24}};
  for (const auto& c : counts) {
    EXPECT_EQ(d.harmonics[c.law][0], c.w0) << c.law;
    EXPECT_EQ(d.harmonics[c.law][32], c.w32) << c.law;
    EXPECT_EQ(d.harmonics[c.law][63], c.w63) << c.law;
    EXPECT_FLOAT_EQ(d.sine_parts[c.law][0][0], 1.0f) << c.law;
    for (int q = 1; q < 32; ++q) EXPECT_EQ(d.sine_parts[c.law][0][q], 0.0f) << c.law << " " << q;
  }
}

// Each wave's weights are its partials in double precision, scaled by 1 / the peak of the cycle
// those exact partials make over the f32 sine table, and rounded to f32 only when stored.
TEST(OtherVoiceTables, WaveWeightsAreTheExactPartialsOverTheirCyclesPeak) {
  const UlvetWaveData& d = ulvet_wave_data();
  for (int t = 0; t < 8; ++t) {
    for (int w = 0; w < 64; ++w) {
      const int n = d.harmonics[t][w];
      double c[32] = {}, s[32] = {};
      for (int q = 1; q <= n; ++q) {
        const Partial p = engine_partial_amplitude(t, static_cast<std::uint64_t>(q), w / 63.0);
        c[q - 1] = p.amplitude * std::cos(p.phase);
        s[q - 1] = p.amplitude * std::sin(p.phase);
      }
      double peak = 0.0;
      for (int i = 0; i < 256; ++i) {
        double sum = 0.0;
        for (int q = 1; q <= n; ++q)
          sum += c[q - 1] * d.sine[(q * i) % 256] + s[q - 1] * d.sine[(q * i + 64) % 256];
        if (!std::isnan(sum)) peak = std::max(peak, std::fabs(sum));
      }
      const double scale = peak > 0.0 ? 1.0 / peak : 1.0;
      for (int q = 0; q < n; ++q) {
        ASSERT_EQ(d.sine_parts[t][w][q], static_cast<float>(c[q] * scale)) << t << " " << w << " " << q;
        ASSERT_EQ(d.cosine_parts[t][w][q], static_cast<float>(s[q] * scale)) << t << " " << w << " " << q;
      }
    }
  }
}

TEST(OtherVoiceTables, StruckPartEndsAfterItsScaledDecay) {
  const struct { double decay, t; bool ended; } cases[] = {
      {0.5, 0.7, false}, {0.5, 0.7000000000000002, true}, {0.0, 0.05, false}, {0.0, 0.0501, true},
      {std::numeric_limits<double>::quiet_NaN(), 10.0, false}, {0.5, std::numeric_limits<double>::quiet_NaN(), false}};
  for (const auto& c : cases) EXPECT_EQ(engine_band_part_ended({c.decay}, c.t), c.ended) << c.decay << " " << c.t;
}

}  // namespace
}  // namespace vesk::engine
