#include "helvix/engines/spectral_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"
#include "engine_harness.h"
#include "helvix/engines/engine_slot.h"
#include "helvix/engines/spectral_partials.h"

namespace vesk::helvix {
namespace {

using test::kRate;

EngineParams spectral_settings(std::uint8_t quality = 0) {
  EngineParams e;
  e.tag = engine_family::kSample;
  e.sample.mode = 2;
  e.sample.quality = quality;
  return e;
}

// A material whose view holds one recording (root 60), for engines over prepared partial sets.
MaterialHandle short_recording() {
  Recording r;
  r.rate = kRate;
  r.root_note = 60.0f;
  r.samples.assign(100, 0.0f);
  return material_from_recording(std::move(r), "short");
}

// One partial of `hz` (track 0) over frames holding the given amplitudes.
PartialSet one_partial(double hz, std::vector<float> frame_amplitudes, float weight = 1.0f) {
  PartialSet set;
  set.partials.push_back({hz, 0.0, 0, 0.0f, weight});
  for (float a : frame_amplitudes) set.frames.push_back({a});
  return set;
}

TEST(SpectralPartials, PickLoudestPartialsOrBins) {
  MaterialAnalysis a;
  for (int i = 0; i < 100; ++i) a.partials.push_back({100.0f * (i + 1), static_cast<float>(i), 0.5f});
  a.partials.push_back({0.0f, 1000.0f, 0.0f});       // 0 Hz: skipped, not counted
  a.partials.push_back({INFINITY, 999.0f, 0.0f});    // infinite: skipped
  a.partials.push_back({300.0f, 99.0f, -3.14159265f});  // ties with the partial at 10000 Hz: keeps its order
  const std::vector<SpectralPartial> p = partials_pick(&a, 64, kRate);
  ASSERT_EQ(p.size(), 64u);
  EXPECT_EQ(p[0].frequency, 10000.0);
  EXPECT_EQ(p[1].frequency, 300.0);
  EXPECT_EQ(p[63].frequency, 100.0 * 38);
  EXPECT_EQ(p[0].bin, 427u);  // round(10000 x 2048 / 48000)
  EXPECT_NEAR(p[1].phase, -0.5, 1e-7);
  EXPECT_EQ(p[0].weight, 1.0f);

  MaterialAnalysis s;
  s.spectra.push_back(std::vector<float>(1025, 0.0f));
  for (int b = 0; b < 1025; ++b) s.spectra[0][b] = static_cast<float>(b % 200);
  s.spectra[0][0] = 1e6f;  // the DC bin is never picked
  const std::vector<SpectralPartial> q = partials_pick(&s, 64, kRate);
  ASSERT_EQ(q.size(), 64u);
  EXPECT_EQ(q[0].bin, 199u);  // 199 (first of the equal values), then 399, 599, ...
  EXPECT_EQ(q[1].bin, 399u);
  EXPECT_EQ(q[0].frequency, 48000.0 * 199 / 2048);
  EXPECT_EQ(q[0].amplitude, 199.0f);
  EXPECT_EQ(q[0].phase, 0.0);
  EXPECT_TRUE(partials_pick(nullptr, 64, kRate).empty());
  EXPECT_TRUE(partials_pick(&*std::make_shared<MaterialAnalysis>(), 64, kRate).empty());
}

TEST(SpectralPartials, DrawnCurvesMasksAndTables) {
  const CurvePoint bent[] = {{0.0f, -1.0f, 1.0f}, {1.0f, 1.0f, 0.0f}};
  EXPECT_DOUBLE_EQ(drawn_curve_eval(bent, 0.5), -0.875);
  const CurvePoint straight[] = {{0.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
  EXPECT_DOUBLE_EQ(drawn_curve_eval(straight, 0.5), 0.0);
  const CurvePoint steps[] = {{0.2f, 0.5f, 0.0f}, {0.2f, -0.5f, -1.0f}, {0.6f, 0.3f, 0.0f}};
  EXPECT_EQ(drawn_curve_eval(steps, 0.1), 0.5);    // before the first point
  EXPECT_EQ(drawn_curve_eval(steps, 0.9), 0.3f);   // after the last
  EXPECT_NEAR(drawn_curve_eval(steps, 0.4), -0.5 + 0.8 * std::pow(0.5, 0.25), 1e-7);  // bent: f^(1/4)
  EXPECT_EQ(drawn_curve_eval(steps, 0.2), 0.5f);  // a vertical step reads its first point's level
  EXPECT_EQ(drawn_curve_eval({}, 0.25), -0.5);

  for (const std::vector<CurvePoint>& pts : {std::vector<CurvePoint>{}, std::vector<CurvePoint>{{0.5f, 0.7f, 0.0f}}}) {
    const auto t = curve_table(pts);
    EXPECT_EQ(t[0], -1.0f);
    EXPECT_EQ(t[512], 0.0f);
    EXPECT_EQ(t[1024], 1.0f);
  }
  const CurvePoint loud[] = {{0.0f, 3.0f, 0.0f}, {1.0f, -3.0f, 0.0f}};
  const auto held = curve_table(loud);
  EXPECT_EQ(held[0], 1.0f);
  EXPECT_EQ(held[512], 0.0f);
  EXPECT_EQ(held[1024], -1.0f);

  CurveMap curves;
  curves["a.smp2"] = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f};
  curves["a.smp2.mask"] = {0.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f};
  curves["b.smp1"] = {0.0f, 0.2f, 0.5f};
  EXPECT_EQ(curve_lookup(curves, 0, 1).front().y, -1.0f);  // ".mask" first
  EXPECT_EQ(curve_lookup(curves, 1, 0).front().shape, 0.5f);
  EXPECT_TRUE(curve_lookup(curves, 0, 0).empty());

  // Weights: without a mask the partial's place below Nyquist; with a mask its value mapped to 0..1.
  auto material = [](float partial_hz) {
    Recording r;
    r.rate = 24000.0f;  // the recording's own rate decides Nyquist
    r.samples.assign(10, 0.0f);
    auto m = std::make_shared<Material>(*material_from_recording(std::move(r)));
    auto a = std::make_shared<MaterialAnalysis>();
    a->partials = {{partial_hz, 1.0f, 0.0f}, {30000.0f, 0.5f, 0.0f}};
    m->analysis = a;
    return MaterialHandle(m);
  };
  const MaterialHandle ms[] = {material(6000.0f), MaterialHandle{}};
  struct Case {
    const char* key;
    std::vector<float> curve;
    float expected_weight;
  } cases[] = {{nullptr, {}, 0.5f}, {"a.smp1", {0.0f, 1.0f, 0.0f}, 1.0f}, {"a.smp1.mask", {0.0f, -1.0f, 0.0f}, 0.0f}};
  for (const Case& c : cases) {
    CurveMap cm;
    if (c.key) cm[c.key] = c.curve;
    const std::vector<PartialList> lists = spectral_partial_lists(ms, cm, 0, 0, kRate);
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].partials.size(), 2u);
    EXPECT_EQ(lists[0].partials[0].weight, c.expected_weight);
    EXPECT_EQ(lists[0].partials[1].weight, c.key ? c.expected_weight : 1.0f);  // above Nyquist held to 1
    EXPECT_EQ(lists[0].partials[0].bin, 512u);  // at the recording's rate
    EXPECT_TRUE(lists[1].partials.empty());
  }
}

// The engine a part builds keeps every frame of the analysis: its position spans them all and it
// plays to the last (it kept the first 512, so a long recording's later frames never played).
TEST(SpectralEngine, TheEngineBuilderKeepsEveryFrameOfTheAnalysis) {
  const MaterialHandle tone = test::analysed_tone(600);
  const auto e = engine_build(engine_kind::kSpectral, 1, EngineConfig{}, tone, CurveMap{}, 0, 0, kRate);
  const auto* spectral = dynamic_cast<const SpectralEngine*>(e.get());
  ASSERT_NE(spectral, nullptr);
  EXPECT_EQ(spectral->sets()[0].frames.size(), 600u);
}

TEST(SpectralEngine, PartialSetsFollowTheAnalysis) {
  const MaterialHandle tone = test::analysed_tone(600);
  SpectralEngine e(1, tone, {}, 0, 0, kRate, 512);
  ASSERT_EQ(e.sets().size(), 1u);
  const PartialSet& set = e.sets()[0];
  ASSERT_EQ(set.partials.size(), 2u);
  EXPECT_EQ(set.frames.size(), 512u);  // the frame limit
  EXPECT_EQ(set.partials[0].frequency, 220.0);
  EXPECT_EQ(set.partials[1].track, 1u);
  EXPECT_EQ(set.frames[3][0], 0.6f);
  EXPECT_EQ(set.frames[3][1], 0.3f);
  EXPECT_EQ(SpectralEngine(1, tone, {}, 0, 0, kRate, 0).sets()[0].frames.size(), 600u);
  // Without an analysis (or a material) the engine is silent.
  for (MaterialHandle m : {MaterialHandle{}, test::analysed_tone(0), material_from_recording(Recording{})}) {
    SpectralEngine s(1, m, {}, 0, 0, kRate);
    s.reset_voice(0, test::note_start(57.0f));
    const std::vector<float> out = test::render_engine_voice(s, 0, spectral_settings(), 57.0f, 64);
    EXPECT_EQ(test::rms(out, 0), 0.0);
  }
}

TEST(SpectralEngine, WorkedValuesOfOnePartial) {
  // One partial of 750 Hz at the root: phase steps 750 / 48000 = 1/64 turn per sample;
  // out = amplitude x sine / sqrt(1).
  SpectralEngine e(1, short_recording(), {one_partial(750.0, {0.5f, 0.5f, 0.5f})}, kRate);
  e.reset_voice(0, test::note_start(60.0f));
  const std::vector<float> out = test::render_engine_voice(e, 0, spectral_settings(), 60.0f, 64);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], 0.5 * std::sin(2 * M_PI * (i + 1) / 64.0), 2e-5) << i;
  // Tuning of A4 and the note move the phase step: an octave up, and 880/440 again.
  EngineParams up = spectral_settings();
  up.sample.a4 = 880.0f;
  e.reset_voice(0, test::note_start(72.0f));
  std::vector<float> high(32);
  e.process(0, up, test::steady_pitch(72.0f), {}, high.data(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(high[i], 0.5 * std::sin(2 * M_PI * 4 * (i + 1) / 64.0), 2e-5) << i;
}

TEST(SpectralEngine, FramesAdvanceByQualityAndFreeze) {
  // Amplitudes 1, 0.5, 0.25, 0.125 by frame; the partial is slow so its sine barely moves.
  auto make = [] { return SpectralEngine(1, short_recording(), {one_partial(1.0, {1.0f, 0.5f, 0.25f, 0.125f})}, kRate); };
  for (std::uint8_t quality : {0, 1, 2}) {
    SpectralEngine e = make();
    e.reset_voice(0, test::note_start(60.0f));
    test::render_engine_voice(e, 0, spectral_settings(quality), 60.0f, 64);
    const double hop = quality == 0 ? 1024 : quality == 1 ? 512 : 256;
    EXPECT_NEAR(e.voice(0).position, 64.0 / hop, 1e-12);  // Render moves four times faster than Draft
  }
  SpectralEngine e = make();
  e.reset_voice(0, test::note_start(60.0f));
  EngineParams p = spectral_settings(2);
  test::render_engine_voice(e, 0, p, 60.0f, 256 + 16);  // into frame 1, computed as it was entered (fraction 0)
  EXPECT_EQ(e.voice(0).cached_f, 1u);
  EXPECT_EQ(e.voice(0).amplitude[0], 0.5f);
  p.sample.freeze = true;
  const double held = e.voice(0).position;
  const float amp = e.voice(0).amplitude[0];
  test::render_engine_voice(e, 0, p, 60.0f, 2048);
  EXPECT_EQ(e.voice(0).position, held);
  EXPECT_EQ(e.voice(0).amplitude[0], amp);
  // A mask amount change recomputes the amplitudes at once, at the held position 1 + 16/256:
  // a_f + (a_g - a_f) x fraction (weight 1: the mask itself changes nothing).
  p.sample.mask = 1.0f;
  test::render_engine_voice(e, 0, p, 60.0f, 16);
  EXPECT_EQ(e.voice(0).cached_mask, 1.0f);
  EXPECT_EQ(e.voice(0).amplitude[0], 0.5f + (0.25f - 0.5f) * 0.0625f);
}

TEST(SpectralEngine, EdgeCasesOfFramesTracksMaskAndPosition) {
  // Position 1 with two frames starts on the last frame and falls silent after one hop.
  {
    SpectralEngine e(1, short_recording(), {one_partial(750.0, {0.2f, 0.8f})}, kRate);
    EngineParams p = spectral_settings(0);
    p.sample.position = 1.0f;
    e.reset_voice(0, test::note_start(60.0f));
    const std::vector<float> out = test::render_engine_voice(e, 0, p, 60.0f, 2048);
    EXPECT_NEAR(out[15], 0.8 * std::sin(2 * M_PI * 16 / 64.0), 2e-5);
    EXPECT_NE(out[1022], 0.0f);
    for (int i = 1023; i < 2048; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
  // A partial whose track index lies beyond a frame's length contributes 0 in that frame.
  {
    PartialSet set;
    set.partials = {{750.0, 0.0, 0, 0.0f, 1.0f}, {1500.0, 0.0, 5, 0.0f, 1.0f}};
    set.frames = {{0.4f}, {0.4f}};
    SpectralEngine e(1, short_recording(), {set}, kRate);
    e.reset_voice(0, test::note_start(60.0f));
    const std::vector<float> out = test::render_engine_voice(e, 0, spectral_settings(), 60.0f, 32);
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(out[i], 0.4 * std::sin(2 * M_PI * (i + 1) / 64.0) / std::sqrt(2.0), 2e-5);
  }
  // Mask amount m scales by 1 - m (1 - weight); start phases in turns.
  {
    PartialSet set = one_partial(750.0, {1.0f}, 0.25f);
    set.partials[0].start_phase = 0.25;
    SpectralEngine e(1, short_recording(), {set}, kRate);
    EngineParams p = spectral_settings();
    p.sample.mask = 0.5f;
    e.reset_voice(0, test::note_start(60.0f));
    const std::vector<float> out = test::render_engine_voice(e, 0, p, 60.0f, 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], 0.625 * std::cos(2 * M_PI * (i + 1) / 64.0), 2e-5);
  }
  // Unison places spread the start position by width.
  {
    SpectralEngine e(1, short_recording(), {one_partial(1.0, std::vector<float>(101, 1.0f))}, kRate);
    EngineParams p = spectral_settings();
    p.sample.voices = 3;
    p.sample.position = 0.5f;
    p.sample.width = 1.0f;
    p.sample.width_offset = 0.2f;
    for (std::uint32_t v = 0; v < 3; ++v) {
      e.reset_voice(v, test::note_start(60.0f));
      p.sample.freeze = true;
      test::render_engine_voice(e, v, p, 60.0f, 16);
      EXPECT_NEAR(e.voice(v).position, 100.0 * (0.5 + 0.25 * 1.2 * (v - 1.0)), 1e-5) << v;
    }
  }
}

TEST(SpectralEngine, PlaysAtTheNotesPitchAndStaysFinite) {
  const MaterialHandle tone = test::analysed_tone(400);
  for (float note : {57.0f, 64.0f, 45.0f}) {
    SpectralEngine e(1, tone, {}, 0, 0, kRate);
    e.reset_voice(0, test::note_start(note));
    const std::vector<float> out = test::render_engine_voice(e, 0, spectral_settings(1), note, 9600);
    const double hz = 220.0 * std::exp2((note - 57.0) / 12.0);
    const double period = test::measure_period(out, 1000, kRate / hz);
    EXPECT_NEAR(test::cents(kRate / period, hz), 0.0, 1.0) << note;
  }
  SpectralEngine e(1, tone, {}, 0, 0, kRate);
  EngineParams p = spectral_settings(9);
  p.sample.position = NAN;
  p.sample.mask = NAN;
  p.sample.a4 = NAN;
  p.sample.width = 1e30f;
  p.sample.voices = 0;
  for (std::uint32_t v = 0; v < 9; ++v) e.reset_voice(v, test::note_start(v == 2 ? NAN : 20.0f * v));
  for (std::uint32_t v = 0; v < 9; ++v) EXPECT_TRUE(test::all_finite(test::render_engine_voice(e, v, p, 200.0f, 512)));
  // Other engine families leave the block alone; zero samples do nothing.
  EngineParams other;
  other.tag = engine_family::kWavetable;
  std::vector<float> out(16, 0.0f);
  e.process(0, other, test::steady_pitch(57.0f), {}, out.data(), 16);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // Steady state allocates nothing, through a note restart.
  const EngineParams q = spectral_settings();
  const PitchTrack pitch = test::steady_pitch(57.0f);
  float block[16];
  vesk::test::AllocationScope scope;
  for (int chunk = 0; chunk < 32; ++chunk) {
    if (chunk == 16) e.reset_voice(0, test::note_start(60.0f));
    e.process(0, q, pitch, {}, block, 16);
  }
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace vesk::helvix
