// The kits' shared machinery over a small table of its own: strikes, chokes and their 4 ms fades, the
// 32-part cap, the gates, the lanes that add up to the clipped mix, the stored-sample read-out and
// the metallic source.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/voices/kits/kit_machinery.h"
#include "engine/voices/kits/kit_steps.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

// A constant synth: every part plays 0.5 until its gate ends it.
double constant(SoundingPart&, const PartParams&, double) noexcept { return 0.5; }
double not_a_number(SoundingPart&, const PartParams&, double) noexcept { return std::nan(""); }

const DrumPart kRows[] = {
    {"kick", "BD", "KICK", "Kick", {}, {"level", "decay"}, 50, 1, 0, 0, 0.1, 0.01, 2, 0, PartGate::kScaled, 36, false},
    {"chat", "CH", "CLOSED", "Closed", {"ohat"}, {"level"}, 1, 1, 0, 0, 0.5, 0.01, 2, 0, PartGate::kScaled, 42, false},
    {"ohat", "OH", "OPEN", "Open", {"chat"}, {"level"}, 1, 1, 0, 0, 0.5, 0.01, 2, 0, PartGate::kScaled, 46, false},
    {"nan", "NN", "NAN", "Nan", {}, {"level"}, 1, 1, 0, 0, 0.5, 0.01, 2, 0, PartGate::kPlain, 50, false},
};
constexpr PartSynth kSynths[] = {constant, constant, constant, not_a_number};
const KitTable kTable{kRows, kSynths};

PartParams params(double decay = 0.5, double level = 1.0) {
  PartParams p;
  p.level = level;
  p.velocity = 1.0;
  p.decay = decay;
  return p;
}

std::vector<float> render(DrumKit& kit, std::size_t frames, double gain = 1.0, std::span<const KitEvent> events = {}) {
  std::vector<float> lanes(4 * frames);
  obrel_render_parts(kit, kTable, events, [](const KitEvent&) { return params(); }, KitMix{4, gain}, lanes, frames);
  return lanes;
}

TEST(KitMachinery, AStrikeTakesTheRowsPitchTuneAndASeedFromItsSerial) {
  DrumKit kit;
  PartParams p = params();
  p.tune = 12.0;
  obrel_trigger_part(kit, kTable, 0, p, 48000.0);
  ASSERT_EQ(kit.count, 1u);
  const SoundingPart& s = kit.parts[0];
  EXPECT_EQ(s.serial, 1u);
  EXPECT_EQ(s.base_pitch, 50.0);
  EXPECT_DOUBLE_EQ(s.pitch_ratio, 2.0);
  EXPECT_EQ(s.seed, (1u * 0x9E3779B1u) ^ 0x2545F491u);
  EXPECT_EQ(kit.rate, 48000.0);
  // A rate that is no rate takes the kit's stored one; a kit without one plays at 44100.
  obrel_trigger_part(kit, kTable, 0, p, -1.0);
  EXPECT_EQ(kit.parts[1].rate, 48000.0);
  DrumKit fresh;
  obrel_trigger_part(fresh, kTable, 0, p, std::nan(""));
  EXPECT_EQ(fresh.parts[0].rate, 44100.0);
  EXPECT_EQ(fresh.parts[0].fade_length, 0u);
}

// A restruck part and a choked one fade linearly over round(rate × 0.004) frames and are dropped;
// the new instance starts from zero.
TEST(KitMachinery, RestrikesAndChokesFadeOverFourMilliseconds) {
  const struct {
    std::size_t first, second;
    bool fades;
  } cases[] = {{0, 0, true}, {1, 2, true}, {2, 1, true}, {0, 1, false}};
  for (const auto& c : cases) {
    DrumKit kit;
    obrel_trigger_part(kit, kTable, c.first, params(), 44100.0);
    render(kit, 10);
    obrel_trigger_part(kit, kTable, c.second, params(), 44100.0);
    EXPECT_EQ(kit.parts[0].fade_length, c.fades ? 176u : 0u) << c.first << " then " << c.second;
    // At gain 0.5 the two parts' 0.5 each never clip: a lane is 0.25 × the fade (plus 0.25 for the
    // new instance when it shares the lane).
    const std::vector<float> lanes = render(kit, 200, 0.5);
    if (!c.fades) continue;
    const float* lane = lanes.data() + c.first * 200;
    const double shared = c.first == c.second ? 0.25 : 0.0;
    for (const std::size_t i : {0u, 88u, 175u, 176u, 199u})
      EXPECT_NEAR(lane[i], shared + 0.25 * (i < 176 ? (176.0 - static_cast<double>(i)) / 176.0 : 0.0), 1e-6) << i;
    EXPECT_EQ(kit.count, 1u);
    EXPECT_EQ(kit.parts[0].serial, 2u);
  }
}

TEST(KitMachinery, TheThirtyThirdStrikeRemovesTheEarliestAtOnce) {
  DrumKit kit;
  for (int k = 0; k < 33; ++k) obrel_trigger_part(kit, kTable, 0, params(), 44100.0);
  ASSERT_EQ(kit.count, 32u);
  EXPECT_EQ(kit.parts[0].serial, 2u);
  EXPECT_EQ(kit.parts[31].serial, 33u);
  // A restrike as the 33rd keeps the newest instance (and fades the others of its id).
  EXPECT_EQ(kit.parts[31].fade_length, 0u);
}

TEST(KitMachinery, GatesEndPartsAtTheirTimes) {
  const struct {
    PartGate gate;
    double decay, before, after;
  } cases[] = {
      {PartGate::kScaled, 0.1, 0.18, 0.1801},
      {PartGate::kPlain, 0.8, 0.81, 0.8101},
      {PartGate::kFloored, 0.05, 0.232, 0.2321},
      {PartGate::kFlooredLong, 0.1, 1.051, 1.0511},
      {PartGate::kFloored, std::nan(""), 0.232, 0.2321},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(part_ended(c.gate, params(c.decay), c.before)) << static_cast<int>(c.gate);
    EXPECT_TRUE(part_ended(c.gate, params(c.decay), c.after)) << static_cast<int>(c.gate);
  }
}

TEST(KitMachinery, TheLanesAddUpToTheSoftClippedMix) {
  // Two parts of 0.5 each make a mix of 1.0 at gain 2: 2.0 clips to 0.7 + 0.3 tanh(13/3).
  DrumKit kit;
  obrel_trigger_part(kit, kTable, 0, params(), 44100.0);
  obrel_trigger_part(kit, kTable, 1, params(), 44100.0);
  const std::vector<float> lanes = render(kit, 4, 2.0);
  const double clipped = 0.7 + 0.3 * std::tanh(13.0 / 3.0);
  EXPECT_NEAR(kit_soft_clip(2.0), 0.99990, 1e-5);
  EXPECT_NEAR(lanes[0], clipped * 0.5, 1e-6);
  EXPECT_NEAR(lanes[4], clipped * 0.5, 1e-6);
  std::vector<float> mono(4);
  kit_lane_sum(lanes, 4, mono);
  EXPECT_NEAR(mono[0], clipped, 1e-6);
  EXPECT_NEAR(kit.block_peak, clipped, 1e-12);
  EXPECT_EQ(kit.lane_active[0], 1);
  EXPECT_EQ(kit.lane_active[2], 0);
  // A value that is not a number sounds as silence; the part goes on until its gate.
  DrumKit odd;
  obrel_trigger_part(odd, kTable, 3, params(), 44100.0);
  const std::vector<float> quiet = render(odd, 8);
  EXPECT_EQ(quiet[3 * 8 + 5], 0.0f);
  EXPECT_EQ(odd.count, 1u);
  // Below 1e-12 in the total every lane gets gain × its sum.
  EXPECT_EQ(kit_soft_clip(0.5), 0.5);
}

TEST(KitMachinery, StrikesInsideABlockLandAtTheirFramesAndLaneIndexesOutsideAreSkipped) {
  DrumKit kit;
  const KitEvent events[] = {{3, 0, 1.0}, {5, 7, 1.0}, {5, 2, 1.0}};
  const std::vector<float> lanes = render(kit, 8, 1.0, events);
  EXPECT_EQ(lanes[0 * 8 + 2], 0.0f);
  EXPECT_GT(lanes[0 * 8 + 3], 0.0f);
  EXPECT_EQ(lanes[2 * 8 + 4], 0.0f);
  EXPECT_GT(lanes[2 * 8 + 5], 0.0f);
  EXPECT_EQ(kit.serial, 2u);
}

TEST(KitMachinery, AStoredSampleIsReadAtItsPitchThroughTwoLowPassesAndEnds) {
  auto sample = std::make_shared<StoredSample>();
  sample->words.assign(2604, 2047);  // a tenth of a second at full scale
  DrumKit kit;
  kit.samples = {sample};
  PartParams p = params(2.0, 0.5);
  obrel_trigger_part(kit, kTable, 0, p, 26040.0);
  ASSERT_EQ(kit.parts[0].sample, sample);
  std::vector<float> lanes(4 * 4000);
  obrel_render_parts(kit, kTable, {}, [](const KitEvent&) { return params(); }, KitMix{4, 1.0}, lanes, 4000);
  // The level counts twice (the read-out's and the machinery's): 0.5 × 0.5 on a settled full word.
  EXPECT_NEAR(lanes[1000], 0.25, 1e-3);
  EXPECT_EQ(lanes[2700], 0.0f);
  EXPECT_EQ(kit.count, 0u);
}

// A tune that is not a number, or an infinite one at the strike, puts the read position at no number:
// no word is read (a stored sample would be indexed by it) and the read-out has run out.
TEST(KitMachinery, AStoredReadOutAtAPositionThatIsNotANumberHasRunOutWithoutReadingAWord) {
  for (const double tune : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SoundingPart part;
    part.rate = 48000.0;
    PartParams q = params(1.0, 0.5);
    q.tune = tune;
    bool read = false, ended = false;
    const double out = obrel_stored_readout(
        part, q, 0.0, 1000.0, [&](double) { return read = true, 1.0; }, ended);
    EXPECT_EQ(out, 0.0) << tune;
    EXPECT_TRUE(ended) << tune;
    EXPECT_FALSE(read) << tune;
  }
}

TEST(KitMachinery, TheMetallicSourceIsSixSquaresWithCrossTerms) {
  SoundingPart p;
  p.rate = 48000.0;
  // At phase 0 every square is +1 before its corrections, and the sum is 0.125 × (1.35 × 6).
  const double first = obrel_metallic_squares(p, 0.0);
  EXPECT_DOUBLE_EQ(first, 0.125 * 6 * 1.35);
  obrel_metallic_squares(p, 1.0);
  EXPECT_NEAR(p.synth[0], 205.3 / 48000.0, 1e-15);
  EXPECT_NEAR(p.synth[5], 800.0 / 48000.0, 1e-15);
}

TEST(KitSteps, FramesAndStepCountsHoldAtNegativeBeats) {
  const KitTransport t{true, -1.0, -0.5};
  EXPECT_EQ(kit_step_frame(-1.25, t, 100), 0u);
  EXPECT_EQ(kit_step_frame(-0.75, t, 100), 50u);
  EXPECT_EQ(kit_step_frame(-0.5000001, t, 100), 99u);
  EXPECT_EQ(floor_steps(-4.1), -5);
  EXPECT_EQ(trunc_steps(-4.9), -4);
  EXPECT_EQ(step_mod(-1, 16), 15u);
  EXPECT_EQ(step_mod(-17, 16), 15u);
  EXPECT_EQ(floor_steps(std::nan("")), 0);
  EXPECT_GT(floor_steps(1e300), 0);
}

}  // namespace
}  // namespace vesk::engine
