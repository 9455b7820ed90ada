#include "engine/voices/ovrisk/ovrisk_tape_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alloc_counter.h"

namespace vesk::engine {
namespace {

TEST(OvriskTape, LoopIsFourBeatsAtTheTempoWithinAnEightSecondTape) {
  const struct {
    double rate, tempo;
    std::uint64_t tape, loop;
  } cases[] = {
      {48000.0, 120.0, 384000, 96000},    // four beats of 0.5 s
      {48000.0, 10.0, 384000, 384000},    // the 20 BPM floor gives 12 s, capped at 8 s
      {44100.0, 0.0, 352800, 352800},     // no tempo control: an 8-second loop
      {44100.0, std::nan(""), 352800, 352800},
      {0.0, 120.0, 352800, 88200},        // a rate that is not above 0 is 44100
      {4000.0, 120.0, 64000, 8000},       // the tape is at least 8 s of 8 kHz
      {1e9, 120.0, 3072000, 3072000},     // a tape of an absurd rate stays at 8 s of 384 kHz
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ovrisk_tape_samples(c.rate), c.tape) << c.rate;
    EXPECT_EQ(ovrisk_loop_samples(c.rate, c.tempo), c.loop) << c.rate << " " << c.tempo;
  }
}

struct Tape {
  OvriskTape t;
  double rate = 8000.0;  // a small tape: 64000 samples, a 4000-sample loop at 480 BPM
  double tempo = 480.0;
  Tape() { ovrisk_tape_reserve(t, rate); }
  std::vector<float> run(std::vector<float> block, OvriskTapeSwitches sw) {
    ovrisk_tape_loop(t, block, sw, rate, tempo);
    return block;
  }
  // One whole loop of a constant level.
  std::vector<float> loop(float level, OvriskTapeSwitches sw) { return run(std::vector<float>(4000, level), sw); }
};

TEST(OvriskTape, SoundOnSoundClipsTheTapeAtFullScale) {
  Tape tp;
  tp.loop(0.0f, {});  // sized, switches seen
  EXPECT_EQ(tp.t.loop_length, 4000u);
  tp.loop(0.8f, {.record = true});
  tp.loop(0.8f, {.record = true});
  EXPECT_EQ(tp.t.tape[0], 1.0f);
  EXPECT_EQ(tp.t.tape[3999], 1.0f);
  EXPECT_EQ(tp.t.tape[4000], 0.0f);  // past the loop, untouched
  const std::vector<float> heard = tp.loop(-0.25f, {.loop = true});
  EXPECT_FLOAT_EQ(heard[17], 0.75f);
  const std::vector<float> both = tp.loop(0.5f, {.record = true, .loop = true});
  EXPECT_EQ(both[0], 1.0f);  // heard and written: the same clipped sum
  EXPECT_EQ(tp.t.tape[0], 1.0f);
}

TEST(OvriskTape, WithNeitherRecordNorLoopTheBlockPassesAndTheHeadMoves) {
  Tape tp;
  tp.loop(0.0f, {});
  const std::vector<float> in{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(tp.run(in, {.shift = true}), in);
  EXPECT_EQ(tp.t.position, 3u);
  tp.run(std::vector<float>(3998, 0.0f), {});
  EXPECT_EQ(tp.t.position, 1u);  // wrapped in the 4000-sample loop
}

TEST(OvriskTape, ARecordedRampPlaysBackwardWithShift) {
  Tape tp;
  tp.loop(0.0f, {});
  std::vector<float> ramp(4000);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k) / 8000.0f;
  tp.run(ramp, {.record = true});
  const std::vector<float> back = tp.loop(0.0f, {.loop = true, .shift = true});
  for (std::size_t k : {0u, 1u, 1234u, 3999u}) EXPECT_EQ(back[k], ramp[3999 - k]) << k;
  const std::vector<float> forward = tp.loop(0.0f, {.loop = true});
  EXPECT_EQ(forward[1234], ramp[1234]);
}

TEST(OvriskTape, UndoSwapsBackThePassAndASecondChangeRedoesIt) {
  Tape tp;
  tp.loop(0.0f, {});
  tp.loop(0.25f, {.record = true});        // first pass
  tp.loop(0.0f, {});
  tp.loop(0.25f, {.record = true});        // second pass: 0.5 on tape
  tp.loop(0.0f, {});
  EXPECT_EQ(tp.t.tape[10], 0.5f);
  tp.loop(0.0f, {.undo = true});           // undo on: the first pass alone
  EXPECT_EQ(tp.t.tape[10], 0.25f);
  tp.loop(0.0f, {});                       // undo off again: redone
  EXPECT_EQ(tp.t.tape[10], 0.5f);
  tp.loop(0.0f, {.undo = true});
  tp.loop(0.0f, {.undo = true});           // a level, not a change: nothing more
  EXPECT_EQ(tp.t.tape[10], 0.25f);
}

TEST(OvriskTape, ClearWipesOnAChangeAndTakesTheCurrentTempo) {
  Tape tp;
  tp.loop(0.0f, {.clear = true});          // first block: the switch is seen, nothing cleared
  tp.loop(0.5f, {.record = true, .clear = true});
  EXPECT_EQ(tp.t.tape[5], 0.5f);
  tp.tempo = 240.0;
  tp.run({0.0f}, {});                      // clear turned off: a change
  EXPECT_EQ(tp.t.tape[5], 0.0f);
  EXPECT_EQ(tp.t.loop_length, 8000u);
  EXPECT_EQ(tp.t.position, 1u);
}

TEST(OvriskTape, ARateChangeWipesTheTapeAndResetsTheLoop) {
  OvriskTape t;
  ovrisk_tape_reserve(t, 44100.0);
  std::vector<float> block(512, 0.5f);
  ovrisk_tape_loop(t, block, {.record = true}, 44100.0, 120.0);
  ASSERT_EQ(t.tape.size(), 352800u);
  EXPECT_EQ(t.tape[0], 0.5f);
  ovrisk_tape_reserve(t, 48000.0);
  std::vector<float> quiet(64, 0.0f);
  ovrisk_tape_loop(t, quiet, {.loop = true}, 48000.0, 120.0);
  EXPECT_EQ(t.tape.size(), 384000u);
  EXPECT_EQ(t.tape[0], 0.0f);
  EXPECT_EQ(t.loop_length, 96000u);
  EXPECT_EQ(t.position, 64u);
}

TEST(OvriskTape, AnUnsizedTapePassesTheBlockAndANaNDoesNotStayOnTape) {
  OvriskTape bare;
  std::vector<float> block{0.5f};
  ovrisk_tape_loop(bare, block, {.record = true, .loop = true}, 44100.0, 120.0);
  EXPECT_EQ(block[0], 0.5f);
  EXPECT_EQ(bare.unsized_blocks, 1u);
  EXPECT_TRUE(bare.tape.empty());

  Tape tp;
  tp.loop(0.0f, {});
  const std::vector<float> out = tp.run({std::numeric_limits<float>::quiet_NaN()}, {.record = true, .loop = true});
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(tp.t.tape[0], 0.0f);
}

TEST(OvriskTape, NoBlockAllocatesOnceTheRateIsSet) {
  OvriskTape t;
  ovrisk_tape_reserve(t, 48000.0);
  std::vector<float> block(256, 0.1f);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 400; ++k) {
    const OvriskTapeSwitches sw{k % 3 != 0, k % 2 == 0, k % 5 == 0, k % 50 == 0, k % 70 == 0};
    ovrisk_tape_loop(t, block, sw, 48000.0, 120.0);
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(t.tape.size(), 384000u);
}

}  // namespace
}  // namespace vesk::engine
