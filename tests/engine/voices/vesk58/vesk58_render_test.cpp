#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "engine/voices/vesk58/vesk58_voice.h"
#include "signals.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

class DefaultPatchAtRate : public ::testing::TestWithParam<double> {};

TEST_P(DefaultPatchAtRate, HeldChordIsFiniteNonSilentStereo) {
  const double rate = GetParam();
  Vesk58Rig rig(rate, 512);
  for (double n : {60.0, 64.0, 67.0}) rig.note_on(n, 0.8);
  EXPECT_EQ(vesk58_voices_active(rig.state()), 6u);  // DUAL: both parts per note
  std::vector<float> l, r;
  const auto frames = static_cast<std::size_t>(rate * 0.5);
  while (l.size() < frames) rig.render(512, l, r);
  EXPECT_TRUE(all_finite(l));
  EXPECT_TRUE(all_finite(r));
  const std::size_t tail = l.size() / 2;
  EXPECT_GT(rms(l, tail, l.size()), 0.02);
  EXPECT_GT(rms(r, tail, r.size()), 0.02);
  // The SUPERSAW spreads its saws, so the channels differ.
  double diff = 0.0;
  for (std::size_t i = tail; i < l.size(); ++i) diff += std::abs(l[i] - r[i]);
  EXPECT_GT(diff / static_cast<double>(l.size() - tail), 1e-4);
  const float peak = std::max(*std::max_element(l.begin(), l.end()), -*std::min_element(l.begin(), l.end()));
  EXPECT_LT(peak, 0.97f);
}

INSTANTIATE_TEST_SUITE_P(Rates, DefaultPatchAtRate, ::testing::Values(44100.0, 48000.0, 96000.0));

TEST(Vesk58Render, SingleNotePitchIsTheNotes) {
  const struct {
    double note;
    double hz;
  } cases[] = {{57.0, 220.0}, {69.0, 440.0}, {76.0, 659.2551}};
  for (const auto& c : cases) {
    Vesk58Rig rig(48000.0, 512);
    // One part, a sine through an open filter: the zero crossings give the pitch.
    rig.set("mode", 0);
    rig.set("a_osc1_wave", 4);  // SINE
    rig.set("a_mix_osc2", 0);
    rig.set("a_f_cutoff", 20000);
    rig.set("a_f_env", 0);
    rig.note_on(c.note);
    std::vector<float> l, r;
    while (l.size() < 24000) rig.render(512, l, r);
    EXPECT_NEAR(crossings_in(l, 48000.0, 4800).hz, c.hz, c.hz * 0.002) << c.note;
    ASSERT_TRUE(rig.state().has_output_pitch);
    EXPECT_NEAR(rig.state().output_pitch_hz, c.hz, 1e-3);
  }
}

// Part a alone (SINGLE) through the light path and through the chunk render: each gets the part
// gains level x (1 - max(balance, 0)) x 0.35 panned by (1 - max(pan, 0), 1 + min(pan, 0)), or
// nothing when muted or when another part alone is soloed. Levels are measured against the part at
// its defaults (level 0.8, centre, no balance).
TEST(Vesk58Render, PartGainsMuteAndSoloOnBothPaths) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, double>> controls;
    double left, right;
  } cases[] = {
      {"half level", {{"a_level", 0.4}}, 0.5, 0.5},
      {"pan right", {{"a_pan", 1.0}}, 0.0, 1.0},
      {"pan half left", {{"a_pan", -0.5}}, 1.0, 0.5},
      {"muted", {{"a_mute", 1.0}}, 0.0, 0.0},
      {"the other part soloed", {{"b_solo", 1.0}}, 0.0, 0.0},
      {"both soloed", {{"a_solo", 1.0}, {"b_solo", 1.0}}, 1.0, 1.0},
      {"muted and soloed", {{"a_mute", 1.0}, {"a_solo", 1.0}}, 0.0, 0.0},
      {"balance to b", {{"balance", 1.0}}, 0.0, 0.0},
      {"balance to a", {{"balance", -1.0}}, 1.0, 1.0},
      {"balance half to b", {{"balance", 0.5}}, 0.5, 0.5},
  };
  for (const bool chunk : {false, true}) {
    auto level = [&](const std::vector<std::pair<const char*, double>>& controls) {
      Vesk58Rig rig(48000.0, 512, Build::Full);
      rig.set("mode", 0);
      rig.set("master", 0.25);  // well inside the output stage's linear range
      if (chunk) rig.set("vox_count", 15);  // the modulation matrix in use: the chunk render
      for (const auto& [key, value] : controls) rig.set(key, value);
      rig.note_on(60);
      std::vector<float> l, r;
      while (l.size() < 9600) rig.render(512, l, r);
      EXPECT_EQ(rig.state().has_mod_matrix, chunk);
      return std::pair{rms(l, 4800, 9600), rms(r, 4800, 9600)};
    };
    const auto [ref_l, ref_r] = level({});
    ASSERT_GT(ref_l, 1e-3);
    for (const auto& c : cases) {
      const auto [l, r] = level(c.controls);
      EXPECT_NEAR(l / ref_l, c.left, 0.01) << c.name << (chunk ? " (chunk render)" : " (light path)");
      EXPECT_NEAR(r / ref_r, c.right, 0.01) << c.name << (chunk ? " (chunk render)" : " (light path)");
    }
  }
}

TEST(Vesk58Render, ReleaseEndsInSilenceAndRemovesVoices) {
  Vesk58Rig rig(48000.0, 512);
  for (double n : {60.0, 64.0}) rig.note_on(n);
  std::vector<float> l, r;
  rig.render(4800, l, r);
  for (double n : {60.0, 64.0}) rig.note_off(n);
  EXPECT_EQ(vesk58_voices_active(rig.state()), 4u);  // still ringing
  for (int i = 0; i < 200 && vesk58_voices_active(rig.state()) > 0; ++i) rig.render(512, l, r);
  EXPECT_EQ(vesk58_voices_active(rig.state()), 0u);
  std::vector<float> tail_l, tail_r;
  rig.render(512, tail_l, tail_r);
  EXPECT_LT(rms(tail_l, 0, tail_l.size()), 1e-6);
  EXPECT_LT(rms(tail_r, 0, tail_r.size()), 1e-6);
}

TEST(Vesk58Render, AnEmptyBlockStillRemovesFinishedVoices) {
  Vesk58Rig rig(48000.0, 512);
  rig.set("a_aenv_r", 0.001);
  rig.set("b_aenv_r", 0.001);
  rig.note_on(60);
  std::vector<float> l, r;
  rig.render(512, l, r);
  rig.note_off(60);
  rig.render(512, l, r);  // the release ends within this block
  rig.render(0, l, r);
  EXPECT_EQ(vesk58_voices_active(rig.state()), 0u);
  EXPECT_EQ(l.size(), 1024u);
}

TEST(Vesk58Render, LongBlocksRenderInPreparedPieces) {
  Vesk58Rig rig(48000.0, 256);
  rig.note_on(60);
  std::vector<float> l, r;
  rig.render(1000, l, r);
  EXPECT_EQ(l.size(), 1000u);
  EXPECT_GT(std::abs(l[900]) + std::abs(l[901]) + std::abs(l[902]), 0.0f);
  // Through the engine's list entry, a longer block is cut to the prepared length and counted.
  EXPECT_EQ(vesk58_render(rig.state(), rig.panel(), rig.values(), 1000).size(), 256u);
  EXPECT_EQ(rig.state().oversized_blocks, 1u);
  EXPECT_EQ(vesk58_right_channel(rig.state()).size(), 256u);
}

TEST(Vesk58Render, SixteenVoicesAtMostAndNoAllocationPerBlock) {
  Vesk58Rig rig(48000.0, 512);
  for (const char* key : {"a_send_dist", "a_send_spring", "a_send_delay", "b_send_dist", "b_send_spring",
                          "b_send_delay"})
    rig.set(key, 0.7);
  rig.set("g_fenv_amt", 1.5);
  rig.set("g_lfo_amt", 0.5);
  for (int n = 0; n < 12; ++n) rig.note_on(48.0 + 3 * n);  // 24 starts in DUAL mode
  EXPECT_EQ(vesk58_voices_active(rig.state()), 16u);
  for (int i = 0; i < 4; ++i) rig.render_scratch(512);  // warm-up
  AllocationScope scope;
  for (int i = 0; i < 50; ++i) {
    rig.render_scratch(512);
    if (i == 10) rig.note_off(48.0);
    if (i == 20) rig.note_on(90.0);
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(vesk58_voices_active(rig.state()), 16u);
}

}  // namespace
}  // namespace vesk::test
