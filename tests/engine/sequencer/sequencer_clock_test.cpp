/*
 * Checks how a tempo and a stored pattern turn into step times, status text, voice changes and
 * split render blocks. fill_sequencer_clock has to run before start_pattern, whose PatternState
 * then carries the samples per step and the position that the block renderer compares with the
 * beat. One test sends steps straight to a voice pool with no pattern; the block test hands the
 * renderer lambdas that record chunk sizes and notes in place of making sound.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../generic/generic_fixture.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_render.h"
#include "engine/sequencer/generic_block.h"
#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {
namespace {

using test::GenericFixture;

TEST(SequencerClock, StepTimesAndClockFill) {
  // A step is a quarter of a beat: 60 / 120 / 4 = 0.125 s. A tempo of zero or below gives the same
  // length as 120.
  EXPECT_EQ(step_seconds(120.0), 0.125);
  EXPECT_EQ(step_seconds(0.0), 0.125);
  EXPECT_EQ(step_seconds(-5.0), 0.125);
  EXPECT_EQ(step_seconds(60.0), 0.25);
  EXPECT_EQ(samples_per_step(step_seconds(120.0), 48000.0), 6000u);
  SequencerClock clock;
  const std::vector<StoredStep> stored = {{60, true, false, 1.0}, {62, false, true, 0.5}, {64, false, false, 1.0}};
  fill_sequencer_clock(clock, 120.0, 0.0, stored, 69.0);  // no steps_per_measure: one step
  ASSERT_EQ(clock.length, 1u);
  EXPECT_EQ(clock.steps[0], stored[0]);
  // 4.6 becomes five steps. The three stored ones keep their places and the fifth is filler: the
  // note passed last, 69, with value 0, which the step player treats as a rest.
  fill_sequencer_clock(clock, 120.0, 4.6, stored, 69.0);
  ASSERT_EQ(clock.steps.size(), 5u);
  EXPECT_EQ(clock.steps[2], stored[2]);
  EXPECT_EQ(clock.steps[4], (StoredStep{69.0, false, false, 0.0}));
}

TEST(SequencerClock, StatusTexts) {
  EXPECT_EQ(idle_sequencer_status_json(), R"({"running":false})");
  EXPECT_EQ(step_to_json({60.0, true, false, 1.0}), R"({"accent":true,"note":60.0,"slide":false,"value":1.0})");
  SequencerClock clock;
  fill_sequencer_clock(clock, 120.0, 2.0, std::vector<StoredStep>{{57, false, false, 0.75}}, 69.0);
  PatternState p = start_pattern(clock, 48000.0);
  EXPECT_EQ(p.samples_per_step, 6000u);
  EXPECT_EQ(generic_sequencer_status_json(true, 1.5, p),
            R"({"beats":1.5,"current":{"accent":false,"note":57.0,"slide":false,"value":0.75},"length":2,)"
            R"("running":true,"step":0,"stepSeconds":0.125,"tempo":120.0})");
}

TEST(SequencerClock, StepPlayerReleasesRetriggersAndSlides) {
  GenericFixture d({{"volume", 0, 1, 1}, {"release", 0, 1, 0.1}}, test::full_tags());
  GenericVoices voices;
  voices.prepare(4, 48000.0, 64);
  const GenericReads r = d.reads();
  play_step_mono(voices, r, nullptr, {60, false, false, 1.0});
  ASSERT_NE(voices.mono(), nullptr);
  EXPECT_EQ(voices.mono()->sample_rate, 44100.0);  // no pattern: 44.1 kHz
  EXPECT_TRUE(voices.mono()->held);
  play_step_mono(voices, r, nullptr, {62, false, true, 1.0});  // slide while held: glides over 100 ms
  EXPECT_TRUE(voices.mono()->gliding);
  // The glide is linear in Hz: 0.1 s at 44.1 kHz is 4410 samples, each adding the same share of
  // the difference.
  EXPECT_NEAR(voices.mono()->glide_step, (dsp::note_to_hz(62) - dsp::note_to_hz(60)) / 4410.0, 1e-12);
  play_step_mono(voices, r, nullptr, {64, false, false, 0.0});  // a rest releases
  EXPECT_FALSE(voices.mono()->held);
  // The rest's own note, 64, is not taken over.
  EXPECT_EQ(voices.mono()->note, 62.0);
  play_step_mono(voices, r, nullptr, {65, true, true, 0.5});  // a slide on a released voice retriggers
  EXPECT_TRUE(voices.mono()->held);
  EXPECT_FALSE(voices.mono()->gliding);
  EXPECT_EQ(voices.mono()->envelope.stage, kEnvelopeAttack);
  EXPECT_EQ(voices.mono()->velocity_scale, 0.5);
  EXPECT_TRUE(voices.mono()->accent);
}

TEST(SequencerClock, BlocksSplitAtStepBoundaries) {
  GenericFixture d({{"volume", 0, 1, 1}}, test::full_tags());
  SequencerClock clock;
  std::vector<StoredStep> stored;
  // Step i holds note 48 + i, so a played note tells which step it came from.
  for (int i = 0; i < 16; ++i) stored.push_back({48.0 + i, false, false, 1.0});
  fill_sequencer_clock(clock, 120.0, 16.0, stored, 69.0);
  PatternState pattern = start_pattern(clock, 48000.0);
  EngineClock ec{true, 0, 0.0, 120.0 / 60.0 / 48000.0};
  std::vector<std::size_t> chunks;
  std::vector<std::uint64_t> played;
  std::vector<float> out(512);
  std::uint64_t frames = 0;
  // Thirteen blocks run, since 12 * 512 = 6144 is still under 6400.
  while (frames < 6400) {
    render_generic_path(&pattern, ec, out, [&](std::span<float> s) { chunks.push_back(s.size()); },
                        [&](const StoredStep& s) { played.push_back(static_cast<std::uint64_t>(s.note)); });
    frames += 512;
  }
  // 6000 samples per step: the block covering 5632..6143 renders up to the sample whose beat position
  // reaches step 1 (the 6001st: the beat is a running sum of per-sample increments), plays it, then the rest.
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0], 49u);
  // Blocks 0 to 10 are one chunk each; block 11 starts at frame 5632, and 6001 - 5632 = 369 leaves
  // 143.
  EXPECT_EQ(chunks[11], 369u);
  EXPECT_EQ(chunks[12], 143u);
  EXPECT_EQ(ec.frames_rendered, 13u * 512u);

  // Not prepared and a step that differs: one sample, the step, then the rest.
  EngineClock idle{false, 0, 0.75, 0.0};
  // Beat 0.75 at four steps per beat is step 3, note 51; setting the position to 0 makes it
  // differ.
  pattern.position = 0;
  chunks.clear();
  played.clear();
  render_generic_path(&pattern, idle, out, [&](std::span<float> s) { chunks.push_back(s.size()); },
                      [&](const StoredStep& s) { played.push_back(static_cast<std::uint64_t>(s.note)); });
  EXPECT_EQ(chunks, (std::vector<std::size_t>{1, 511}));
  EXPECT_EQ(played, (std::vector<std::uint64_t>{51}));
  EXPECT_EQ(idle.frames_rendered, 0u);
}

}  // namespace
}  // namespace vesk::engine
