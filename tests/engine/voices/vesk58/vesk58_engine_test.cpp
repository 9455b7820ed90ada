#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alloc_counter.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/control_values.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"
#include "engine/voices/vesk58/vesk58_model.h"
#include "vesk58_fixture.h"
#include "references.h"
#include "signals.h"

namespace vesk::test {
namespace {
using namespace engine;

// References of the golden render (see GoldenRenderOfTheDefaultPatch).
constexpr double kGoldenEnergyLeft = 421.046442847;
constexpr double kGoldenEnergyRight = 454.969764375;
constexpr double kGoldenChecksum = 0.134872136784;
struct GoldenSample {
  std::size_t index;
  float left, right;
};
constexpr GoldenSample kGoldenSamples[] = {
    {100, 0.0027670553f, 0.00283738412f},   {2000, 0.276350588f, 0.276546955f},
    {5000, -0.255328685f, -0.239943266f},   {9000, -0.111967362f, -0.133128241f},
    {13000, -0.141707256f, -0.136974305f},  {17000, -0.0124045406f, -0.0140105337f},
    {20000, 0.00765351439f, 0.00781313796f},
};

Engine product_engine(double rate, Build build = Build::Product) {
  Result<Engine> e = engine_from_embedded_documents(features_of(build));
  if (!e) throw std::runtime_error(e.error());
  set_sample_rate(*e, rate);
  return std::move(*e);
}
// The engine built from the carried documents plays the product voice through its own entries.
TEST(Vesk58Engine, EngineRendersTheProductVoiceInStereo) {
  Engine e = product_engine(48000.0);
  ASSERT_TRUE(vesk58_state(e) != nullptr);
  set_note_velocity(e, 0.9);
  for (double n : {60.0, 64.0, 67.0}) note_on_entry(e, false, n, 48000.0);
  EXPECT_EQ(voices_active(e), 6u);
  std::vector<float> left(512), l_all, r_all;
  for (int b = 0; b < 40; ++b) {
    render_block(e, left);
    const std::span<const float> right = take_right_channel(e);
    ASSERT_EQ(right.size(), left.size());
    l_all.insert(l_all.end(), left.begin(), left.end());
    r_all.insert(r_all.end(), right.begin(), right.end());
  }
  EXPECT_TRUE(std::all_of(l_all.begin(), l_all.end(), [](float v) { return std::isfinite(v); }));
  EXPECT_GT(energy(l_all) / static_cast<double>(l_all.size()), 1e-4);
  EXPECT_GT(energy(r_all) / static_cast<double>(r_all.size()), 1e-4);
  EXPECT_NE(l_all, r_all);
  for (double n : {60.0, 64.0, 67.0}) note_off(e, n);
  for (int b = 0; b < 200 && voices_active(e) > 0; ++b) render_block(e, left);
  EXPECT_EQ(voices_active(e), 0u);
}

// At a rate so low that the filters' top (0.45 of the rate) falls below their 20 Hz floor, the top
// holds and the voice still plays finite samples.
TEST(Vesk58Engine, TheProductVoicePlaysFiniteSamplesAtRatesBelowItsFilterFloors) {
  for (const double rate : {30.0, 8.0, 1.0}) {
    Engine e = product_engine(rate);
    for (double n : {36.0, 60.0, 96.0}) note_on_entry(e, false, n, rate);
    std::vector<float> left(512);
    for (int b = 0; b < 4; ++b) {
      render_block(e, left);
      const std::span<const float> right = take_right_channel(e);
      EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return std::isfinite(v); })) << rate;
      EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return std::isfinite(v); })) << rate;
    }
  }
}

TEST(Vesk58Engine, NoAllocationPerBlockThroughTheEngine) {
  Engine e = product_engine(48000.0);
  for (int n = 0; n < 8; ++n) note_on_entry(e, false, 50.0 + 2 * n, 48000.0);
  std::vector<float> left(512);
  for (int b = 0; b < 4; ++b) render_block(e, left);
  AllocationScope scope;
  for (int b = 0; b < 20; ++b) {
    render_block(e, left);
    if (b == 5) note_off(e, 50.0);
    if (b == 9) note_on_entry(e, false, 80.0, 48000.0);
  }
  EXPECT_EQ(scope.count(), 0u);
}

// An engine with every feature, moved to a new rate after it was built, renders as one prepared at
// that rate, with the Helvix side, the modulation section and two racks with sends in use; and its
// blocks allocate nothing from the first (the output chain is not rebuilt on the audio thread).
TEST(Vesk58Engine, AnEngineMovedToANewRateRendersAsOnePreparedThere) {
  const auto play = [](bool prepared_there, std::size_t& allocations) {
    Engine e = product_engine(96000.0, Build::Full);
    if (prepared_there) prepare_engine_sound(e);
    const std::pair<const char*, double> settings[] = {
        {"route_64_curve", 1}, {"a_s1_engine", 1}, {"a_s1_lvl", 0.7}, {"b_s1_engine", 2}, {"b_s1_lvl", 0.7},
        {"fxa_slot1", 9},      {"fxb_slot1", 11},  {"a_lay_send", 0.5}, {"b_lay_send", 0.5}};
    for (const auto& [key, value] : settings) {
      const std::string json = std::string(R"({"type":"panel.set","payload":{"key":")") + key +
                               R"(","value":)" + std::to_string(value) + "}}";
      const Result<std::string> out = apply_command_json(e, json, host_participant());
      EXPECT_TRUE(out && out->find("rejected") == std::string::npos) << key;
    }
    refresh_engine_controls(e);
    for (double n : {60.0, 64.0, 67.0}) note_on_entry(e, false, n, 96000.0);
    std::vector<float> left(512), out;
    out.reserve(2 * 100 * left.size());
    AllocationScope scope;
    for (int b = 0; b < 100; ++b) {
      render_block(e, left);
      const std::span<const float> right = take_right_channel(e);
      out.insert(out.end(), left.begin(), left.end());
      out.insert(out.end(), right.begin(), right.end());
    }
    allocations = scope.count();
    return out;
  };
  std::size_t moved_allocations = 0, prepared_allocations = 0;
  const std::vector<float> moved = play(false, moved_allocations);
  EXPECT_GT(peak(moved), 0.01f);
  EXPECT_EQ(moved, play(true, prepared_allocations));
  EXPECT_EQ(moved_allocations, 0u);
}

// The output tone tilt, once made at one rate, is made again when the engine moves to another: an
// engine that played a block with the tilt on at 44100 and then moved to 96000 renders as one set
// to 96000 from the start.
TEST(Vesk58Engine, TheToneTiltFollowsANewRate) {
  const auto play = [](bool first_at_44100) {
    Engine e = product_engine(first_at_44100 ? 44100.0 : 96000.0, Build::Full);
    const std::string json = R"({"type":"panel.set","payload":{"key":"qc_tone","value":1}})";
    const Result<std::string> out = apply_command_json(e, json, host_participant());
    EXPECT_TRUE(out && out->find("rejected") == std::string::npos);
    refresh_engine_controls(e);
    std::vector<float> left(512), all;
    if (first_at_44100) render_block(e, left);  // silence through the tilt at 44100
    set_sample_rate(e, 96000.0);
    for (double n : {48.0, 60.0, 67.0}) note_on_entry(e, false, n, 96000.0);
    for (int b = 0; b < 60; ++b) {
      render_block(e, left);
      all.insert(all.end(), left.begin(), left.end());
    }
    return all;
  };
  const std::vector<float> moved = play(true);
  EXPECT_GT(peak(moved), 0.01f);
  EXPECT_EQ(moved, play(false));
}

// A part whose filter feedback runs away (all of it, on a resonant filter), sent to the tape delay and
// the spring: every sample the host gets is finite, where the loop's infinities reached the effects
// and came out as NaN.
TEST(Vesk58Engine, ARunawayFilterLoopSentToTheEffectsGivesFiniteSound) {
  const std::pair<const char*, double> settings[] = {
      {"a_f_l_res", 0.9}, {"a_fb_amt", 1}, {"a_send_delay", 0.2}, {"a_send_spring", 0.2}};
  Engine e = product_engine(48000.0, Build::Full);
  for (const auto& [key, value] : settings) {
    const std::string json = std::string(R"({"type":"panel.set","payload":{"key":")") + key + R"(","value":)" +
                             std::to_string(value) + "}}";
    const Result<std::string> out = apply_command_json(e, json, host_participant());
    ASSERT_TRUE(out && out->find("rejected") == std::string::npos) << key;
  }
  refresh_engine_controls(e);
  for (double n : {48.0, 60.0, 67.0}) note_on_entry(e, false, n, 48000.0);
  std::vector<float> left(512);
  bool finite = true;
  for (int b = 0; b < 100; ++b) {
    render_block(e, left);
    finite = finite && all_finite(left) && all_finite(take_right_channel(e));
  }
  EXPECT_TRUE(finite);
}

// One golden render of the default patch: a short phrase, its energy, a weighted checksum and a few
// samples. VESK_REWRITE_REFERENCES=1 prints fresh references when a change is meant to alter the sound.
TEST(Vesk58Engine, GoldenRenderOfTheDefaultPatch) {
  Vesk58Rig rig(48000.0, 512);
  std::vector<float> l, r;
  const struct {
    int block;
    double note;
  } phrase[] = {{0, 60}, {4, 64}, {8, 67}, {20, -64}, {30, -60}, {30, -67}};
  for (int b = 0; b < 48; ++b) {
    for (const auto& p : phrase)
      if (p.block == b) {
        if (p.note > 0) rig.note_on(p.note, 0.8);
        else rig.note_off(-p.note);
      }
    rig.render(512, l, r);
  }
  double checksum = 0.0;
  for (std::size_t i = 0; i < l.size(); ++i) checksum += (static_cast<double>(l[i]) - r[i]) * static_cast<double>(i % 7 + 1);
  const std::size_t at[] = {100, 2000, 5000, 9000, 13000, 17000, 20000};
  if (vesk::test::rewrite_references()) {
    std::printf("energy %.12g %.12g checksum %.12g\n", energy(l), energy(r), checksum);
    for (std::size_t i : at) std::printf("{%zu, %.9gf, %.9gf},\n", i, l[i], r[i]);
    GTEST_SKIP() << "printed fresh references";
  }
  // Tolerances: the platform's sine, exponential and tangent may differ in the last bit.
  EXPECT_NEAR(energy(l), kGoldenEnergyLeft, kGoldenEnergyLeft * 1e-6);
  EXPECT_NEAR(energy(r), kGoldenEnergyRight, kGoldenEnergyRight * 1e-6);
  EXPECT_NEAR(checksum, kGoldenChecksum, 1e-4);
  for (const auto& g : kGoldenSamples) {
    EXPECT_NEAR(l[g.index], g.left, 1e-6) << g.index;
    EXPECT_NEAR(r[g.index], g.right, 1e-6) << g.index;
  }
}

}  // namespace
}  // namespace vesk::test
