#include "helvix/engines/granular_engine.h"

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <vector>

#include "engine_harness.h"
#include "helvix/engines/sample_play_engine.h"

namespace vesk::helvix {
namespace {

using test::kRate;

// A one-second ramp recording (frame i reads i / 48000) whose root is note 60 at 48 kHz.
MaterialHandle ramp_recording() {
  static const MaterialHandle m = [] {
    Recording r;
    r.rate = kRate;
    r.root_note = 60.0f;
    for (int i = 0; i < 48000; ++i) r.samples.push_back(static_cast<float>(i) / 48000.0f);
    return material_from_recording(std::move(r), "ramp");
  }();
  return m;
}

MaterialHandle sine_recording(double hz) {
  Recording r;
  r.rate = kRate;
  r.root_note = 57.0f;
  for (int i = 0; i < 96000; ++i) r.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / kRate)));
  return material_from_recording(std::move(r), "sine");
}

EngineParams granular_settings() {
  EngineParams e;
  e.tag = engine_family::kSample;
  e.sample.mode = 1;
  e.sample.quality = 1;
  e.sample.grain_limit = 64;
  return e;
}

TEST(GranularEngine, DensitySizeAndCapSetTheOverlap) {
  // 200 grains a second at 48 kHz start one every 240 samples; grains of 0.05 s last 2400 samples,
  // so ten overlap. Draft quality caps a voice at 16 grains whatever the limit says.
  struct Case {
    float density, size;
    std::uint8_t quality;
    std::uint16_t limit;
    std::uint16_t expected_active;
  } cases[] = {
      {200.0f, 0.05f, 1, 64, 10},
      {200.0f, 0.5f, 0, 64, 16},
      {200.0f, 1.0f, 1, 0, 1},
      {20.0f, 0.08f, 2, 64, 2},
  };
  for (const Case& c : cases) {
    GranularEngine g(1, ramp_recording(), 1024, 0, 0, kRate);
    EngineParams e = granular_settings();
    e.sample.grain_density = c.density;
    e.sample.grain_size = c.size;
    e.sample.quality = c.quality;
    e.sample.grain_limit = c.limit;
    g.reset_voice(0, test::note_start(60.0f));
    test::render_engine_voice(g, 0, e, 60.0f, 24000 + 1);  // one sample after a grain start
    EXPECT_EQ(g.voice(0).active, c.expected_active) << c.density << " " << c.size;
    EXPECT_EQ(g.free_count(), 1024u - c.expected_active);
  }
  EngineParams e = granular_settings();
  e.sample.grain_limit = 64;
  EXPECT_EQ(sample_engine_cost(e, 0), 192.0f);
  EXPECT_EQ(sample_engine_cost(e, 1), 768.0f);
  e.sample.grain_limit = 0;
  EXPECT_EQ(sample_engine_cost(e, 1), 12.0f);
  e.tag = engine_family::kHarmonic;
  EXPECT_EQ(sample_engine_cost(e, 1), 0.0f);
}

TEST(GranularEngine, GrainsReadAtTheirSpeedFromBaseWithSpray) {
  // With the ramp recording a grain's read position is visible in its output; scan 0 holds the
  // start position (a frozen texture), scan -1 reads backwards.
  for (float scan : {0.0f, 1.0f, -1.0f, 2.5f}) {
    GranularEngine g(1, ramp_recording(), 64, 0, 0, kRate);
    EngineParams e = granular_settings();
    e.sample.scan = scan;
    e.sample.position = 0.5f;
    e.sample.window = 3;  // Box: the sample value passes unchanged
    e.sample.grain_size = 0.01f;
    e.sample.grain_density = 50.0f;  // one grain at a time
    g.reset_voice(0, test::note_start(60.0f));
    const std::vector<float> out = test::render_engine_voice(g, 0, e, 60.0f, 400);
    // base = 0 + 48000 x 0.5 frames; increment = scan at the root note.
    for (int i : {0, 1, 100, 300})
      EXPECT_NEAR(out[i], (24000.0 + scan * i) / 48000.0, 2e-6) << "scan " << scan << " sample " << i;
  }
  // Spray spreads the start positions over +-spray frames around base, reproducibly per note id.
  auto starts = [](std::uint32_t note_id, float spray) {
    GranularEngine g(1, ramp_recording(), 64, 0, 0, kRate);
    EngineParams e = granular_settings();
    e.sample.scan = 0.0f;
    e.sample.window = 3;
    e.sample.position = 0.5f;
    e.sample.spray = spray;
    e.sample.grain_size = 0.001f;
    e.sample.grain_density = 200.0f;  // a 48-sample grain every 240 samples
    g.reset_voice(0, test::note_start(60.0f, note_id));
    const std::vector<float> out = test::render_engine_voice(g, 0, e, 60.0f, 240 * 40);
    std::vector<double> frames;
    for (int k = 0; k < 40; ++k) frames.push_back(out[240 * k] * 48000.0);
    return frames;
  };
  for (double f : starts(7, 0.0f)) EXPECT_NEAR(f, 24000.0, 0.1);
  const std::vector<double> sprayed = starts(7, 0.01f);
  double lo = 1e9, hi = -1e9;
  for (double f : sprayed) {
    EXPECT_GE(f, 24000.0 - 480.0 - 0.1);
    EXPECT_LE(f, 24000.0 + 480.0 + 0.1);
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  EXPECT_GT(hi - lo, 400.0);  // spread over most of the range
  EXPECT_EQ(sprayed, starts(7, 0.01f));
  EXPECT_NE(sprayed, starts(8, 0.01f));
  // A spray reaching past the recording is held to its ends.
  for (double f : [&] {
         GranularEngine g(1, ramp_recording(), 64, 0, 0, kRate);
         EngineParams e = granular_settings();
         e.sample.scan = 0.0f;
         e.sample.window = 3;
         e.sample.position = 1.0f;
         e.sample.spray = 1.0f;
         e.sample.grain_size = 0.001f;
         e.sample.grain_density = 200.0f;
         g.reset_voice(0, test::note_start(60.0f));
         const std::vector<float> out = test::render_engine_voice(g, 0, e, 60.0f, 240 * 20);
         std::vector<double> frames;
         for (int k = 0; k < 20; ++k) frames.push_back(out[240 * k] * 48000.0);
         return frames;
       }()) {
    EXPECT_GE(f, -0.1);
    EXPECT_LE(f, 47999.1);
  }
}

TEST(GranularEngine, ZonesPickMemberRootAndGain) {
  // Keys 0..59 play a 220 Hz member at root 57; keys 60..100 a constant 0.25 at -6.02 dB; none above.
  ZoneSet set;
  set.members.push_back(sine_recording(220.0));
  set.members.push_back(
      material_from_recording(Recording{std::nullopt, std::vector<float>(48000, 0.25f), std::nullopt, 24000.0f, 1}));
  Zone low;
  low.hikey = 59;
  low.root = 57.0f;
  Zone high;
  high.lokey = 60;
  high.hikey = 100;
  high.member = 1;
  high.volume = -6.020599913279624f;
  set.zones = {low, high};
  auto m = std::make_shared<Material>();
  m->payload = std::move(set);
  EngineParams e = granular_settings();
  e.sample.window = 3;
  e.sample.grain_size = 0.5f;
  e.sample.grain_density = 1.0f;
  struct Case {
    float note;
    double level;
  } cases[] = {{70.0f, 0.125}, {110.0f, 0.0}};
  for (const Case& c : cases) {
    GranularEngine g(1, m, 64, 0, 0, kRate);
    g.reset_voice(0, test::note_start(c.note));
    const std::vector<float> out = test::render_engine_voice(g, 0, e, c.note, 480);
    for (float v : out) ASSERT_NEAR(v, c.level, 1e-7) << c.note;
  }
  // The member's own rate sets the read speed: the 24 kHz member at its root reads half a frame
  // per sample, so grain positions advance by 0.5.
  GranularEngine g(1, m, 64, 0, 0, kRate);
  g.reset_voice(0, test::note_start(60.0f));
  test::render_engine_voice(g, 0, e, 60.0f, 1);
  EXPECT_FLOAT_EQ(g.grain(0).increment, 0.5f);
  // The low zone plays at its root's pitch.
  GranularEngine low_g(1, m, 64, 0, 0, kRate);
  low_g.reset_voice(0, test::note_start(50.0f));
  EngineParams hann = e;
  hann.sample.window = 0;
  hann.sample.grain_size = 1.0f;
  const std::vector<float> tone = test::render_engine_voice(low_g, 0, hann, 50.0f, 24000);
  const double hz = 220.0 * std::exp2(-7.0 / 12.0);
  EXPECT_NEAR(test::cents(kRate / test::measure_period(tone, 4800, kRate / hz), hz), 0.0, 1.0);
}

TEST(GranularEngine, WindowsHaveTheirShapes) {
  struct Case {
    std::uint8_t shape;
    float p, expected;
  } cases[] = {
      {0, 0.0f, 0.0f},  {0, 0.25f, 0.5f},          {0, 0.5f, 1.0f},          {1, 0.5f, 1.0f},
      {1, 0.0f, 0.1353120f},  // 2^(-11.542554 / 4)                       {2, 0.125f, 0.5f},        {2, 0.5f, 1.0f},
      {2, 0.875f, 0.5f}, {3, 0.3f, 1.0f},          {4, 0.0f, 1.0f},          {4, 0.5f, 0.25f},
      {4, 1.0f, 0.0f},  {5, 0.0f, 0.0f},           {5, 0.5f, 0.25f},         {5, 1.0f, 1.0f},
      {9, 0.5f, 0.25f}, {0, NAN, 0.0f},            {3, -2.0f, 1.0f},         {4, 7.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(grain_window(c.shape, c.p), c.expected, 2e-6) << int(c.shape) << " " << c.p;
}

// The windows of many grains at once carry the bits of one grain at a time: every shape (unknown ones
// too) mixed in runs of every length up to the 64 a voice holds, at phases across the grain, on its
// reflection points and outside it.
TEST(GranularEngine, WindowsOfManyGrainsMatchOneAtATime) {
  const float phases[] = {0.0f, 0.1f, 0.2499999f, 0.25f, 0.3f, 0.5f, 0.75f, 0.7500001f, 0.9f, 1.0f, -0.5f, 3.0f, NAN, 0.618034f};
  std::uint8_t shape[64];
  float phase[64], got[64];
  for (std::size_t n = 0; n <= 64; ++n) {
    for (std::size_t k = 0; k < n; ++k) {
      shape[k] = static_cast<std::uint8_t>((k * 5 + n) % 8);
      phase[k] = phases[(k * 3 + n) % std::size(phases)];
    }
    grain_windows(shape, phase, n, got);
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(grain_window(shape[k], phase[k])))
          << "run " << n << " shape " << int(shape[k]) << " phase " << phase[k];
  }
}

TEST(GranularEngine, ReleasedVoiceEndsWithItsLastGrain) {
  GranularEngine g(1, sine_recording(220.0), 64, 0, 0, kRate);
  EngineParams e = granular_settings();
  e.sample.grain_size = 0.05f;
  e.sample.grain_density = 100.0f;
  g.reset_voice(0, test::note_start(57.0f));
  test::render_engine_voice(g, 0, e, 57.0f, 4800);
  EXPECT_GT(g.voice(0).active, 0u);
  g.release_voice(0);
  const std::vector<float> tail = test::render_engine_voice(g, 0, e, 57.0f, 2400 + 32);
  EXPECT_EQ(g.voice(0).active, 0u);
  EXPECT_EQ(g.free_count(), 64u);
  for (std::size_t i = 2400; i < tail.size(); ++i) EXPECT_EQ(tail[i], 0.0f);
  double before = 0;
  for (std::size_t i = 0; i < 480; ++i) before += std::fabs(tail[i]);
  EXPECT_GT(before, 1.0);  // the running grains finish
}

TEST(GranularEngine, ExhaustedPoolStealsTheOldestGrainOfTheLeastBusyVoice) {
  GranularEngine g(1, sine_recording(220.0), 6, 0, 0, kRate);
  EngineParams e = granular_settings();
  e.sample.grain_size = 1.0f;
  e.sample.grain_density = 200.0f;
  for (std::uint32_t v : {0u, 1u, 2u}) g.reset_voice(v, test::note_start(57.0f));
  test::render_engine_voice(g, 0, e, 57.0f, 240 * 3 + 1);  // voice 0: 4 grains
  test::render_engine_voice(g, 1, e, 57.0f, 240 * 1 + 1);  // voice 1: 2 grains; the pool is empty
  EXPECT_EQ(g.free_count(), 0u);
  test::render_engine_voice(g, 2, e, 57.0f, 1);  // voice 2 takes voice 1's oldest (fewest grains)
  EXPECT_EQ(g.voice(0).active, 4u);
  EXPECT_EQ(g.voice(1).active, 1u);
  EXPECT_EQ(g.voice(2).active, 1u);
  // A restarted voice gives its grains back.
  g.reset_voice(0, test::note_start(57.0f));
  test::render_engine_voice(g, 0, e, 57.0f, 1);
  EXPECT_EQ(g.voice(0).active, 1u);
  EXPECT_EQ(g.free_count(), 3u);
  EXPECT_EQ(g.pool_size(), 6u);
  EXPECT_EQ(GranularEngine(1, nullptr, 0, 0, 0, kRate).pool_size(), 1024u);
  EXPECT_EQ(GranularEngine(1, nullptr, 1023, 0, 0, kRate).pool_size(), 1023u);
  EXPECT_EQ(GranularEngine(1, nullptr, 5000, 0, 0, kRate).pool_size(), 1024u);
}

TEST(GranularEngine, PlaysAtTheNotesPitchAndStaysFiniteAtTheEdges) {
  // Grains of a 220 Hz recording at root 57 read at 2^((note - 57) / 12). One long grain at a time:
  // overlapping grains whose start interval is not a whole number of periods beat against each
  // other (at 110 Hz, grains 2400 samples apart cancel), which the measurement would mistake.
  const MaterialHandle tone = sine_recording(220.0);
  for (float note : {57.0f, 64.0f, 45.0f, 75.5f}) {
    GranularEngine g(1, tone, 64, 0, 0, kRate);
    EngineParams e = granular_settings();
    e.sample.position = 0.2f;
    e.sample.grain_density = 1.0f;
    e.sample.grain_size = 1.0f;
    g.reset_voice(0, test::note_start(note));
    const std::vector<float> out = test::render_engine_voice(g, 0, e, note, 24000);
    const double hz = 220.0 * std::exp2((note - 57.0) / 12.0);
    const double period = test::measure_period(out, 4800, kRate / hz);
    EXPECT_NEAR(test::cents(kRate / period, hz), 0.0, 1.0) << note;
  }
  // Edge settings: every value at its limits, not-a-number values, unknown windows.
  struct Edge {
    float size, density, scan, spray, position, a4;
    std::uint16_t limit;
    std::uint8_t window, quality;
  } edges[] = {
      {0.005f, 200.0f, 4.0f, 1.0f, 1.0f, 600.0f, 64, 5, 2},  {1.0f, 1.0f, -4.0f, 0.0f, 0.0f, 300.0f, 1, 0, 0},
      {NAN, NAN, NAN, NAN, NAN, NAN, 0, 9, 7},               {1e-9f, 1e9f, 1e9f, -1.0f, -3.0f, 0.0f, 65535, 2, 1},
  };
  for (const Edge& x : edges) {
    for (MaterialHandle m : {tone, MaterialHandle{}}) {
      GranularEngine g(1, m, 64, 0, 0, kRate);
      EngineParams e = granular_settings();
      e.sample.grain_size = x.size;
      e.sample.grain_density = x.density;
      e.sample.scan = x.scan;
      e.sample.spray = x.spray;
      e.sample.position = x.position;
      e.sample.a4 = x.a4;
      e.sample.grain_limit = x.limit;
      e.sample.window = x.window;
      e.sample.quality = x.quality;
      e.sample.voices = 8;
      for (std::uint32_t v = 0; v < 8; ++v) g.reset_voice(v, test::note_start(v == 3 ? NAN : 57.0f + v));
      for (std::uint32_t v = 0; v < 9; ++v) {
        const std::vector<float> out = test::render_engine_voice(g, v, e, 57.0f, 2000);
        EXPECT_TRUE(test::all_finite(out));
        if (!m) {
          EXPECT_EQ(test::rms(out, 0), 0.0) << "no recording is silence";
        }
      }
    }
  }
  // Settings of another engine family zero the block.
  GranularEngine g(1, tone, 64, 0, 0, kRate);
  g.reset_voice(0, test::note_start(57.0f));
  EngineParams other;
  other.tag = engine_family::kModal;
  std::vector<float> out(16, 1.0f);
  g.process(0, other, test::steady_pitch(57.0f), {}, out.data(), 16);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace vesk::helvix
