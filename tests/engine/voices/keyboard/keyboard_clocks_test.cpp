// The keyboard designs' own clocks place their notes at the frames their laws give: at 120 BPM and
// 48 kHz a sixteenth is 6000 samples. The Belvo's gate pattern locks to the host's beats (a pre-roll
// below beat 0 and a jump included); the Lindqar's track sequencer, the Durvel family's arpeggiator
// and the Fennok's arpeggiator keep their own tempo control, the Gorrin its LFO. A tempo that changes
// between two pieces of a block moves the next step to where the new tempo puts it. No clocked block
// allocates.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/render/sequencer_entry.h"
#include "engine/voices/belvo/belvo_model.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "engine/voices/fennok/fennok_model.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "engine/voices/lindqar/lindqar_model.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::KeyboardRig;

constexpr double kRate = 48000.0;
constexpr double kBeatsPerFrame = 2.0 / kRate;  // 120 BPM

// Renders `frames` in one block (the engine splits longer ones at its prepared length).
void render_once(KeyboardRig& r, std::size_t frames) {
  std::vector<float> out(frames);
  render_block(r.e, out);
}

// The host's transport at a beat and tempo, playing.
void host_at(KeyboardRig& r, double beat, double tempo = 120.0) {
  r.e.host_transport = HostTransport{tempo, beat, true};
}

// The frames (from the first rendered) at which the given voices started, sorted: the frames rendered
// minus each voice's age.
template <class Voices, class Age>
std::vector<std::int64_t> start_frames(const Voices& voices, std::int64_t rendered, Age age) {
  std::vector<std::int64_t> at;
  for (const auto& v : voices) at.push_back(rendered - static_cast<std::int64_t>(age(v)));
  std::sort(at.begin(), at.end());
  return at;
}

// --- the Belvo's gate pattern on the host's beats ---

TEST(BelvoPattern, APositionLocksToItsStepAlsoBelowBeatZero) {
  const struct {
    double beats, step_beats, swing;
    std::uint64_t step;
  } cases[] = {
      {0.0, 0.25, 0.5, 0},     {5.0, 0.25, 0.5, 4},     // pair 10 counted from beat 0, modulo 8, first half
      {0.25, 0.25, 0.5, 1},    {0.2499, 0.25, 0.5, 0},  {3.99, 0.25, 0.5, 15},
      {-0.25, 0.25, 0.5, 15},  {-1.0, 0.25, 0.5, 12},   {-0.01, 0.25, 0.5, 15},  // a pre-roll counts up to beat 0
      {-4.0, 0.25, 0.5, 0},    {-1e9 - 0.1, 0.25, 0.5, 15},
      {0.375, 0.25, 0.75, 1},  {0.374, 0.25, 0.75, 0},  // swing 0.75: the even step takes three quarters
      {7.0, 4.0, 0.5, 1},      {9.0, 4.0, 0.5, 2},      {1e300, 0.125, 0.5, 0},
      {std::nan(""), 0.25, 0.5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(belvo_step_at(c.beats, c.step_beats, c.swing), c.step) << c.beats << " " << c.swing;
}

// A Belvo in Arp mode on sixteenths at 120 BPM: each sounding step starts a voice of the held key.
KeyboardRig belvo_arp(std::initializer_list<int> on_steps) {
  KeyboardRig r("belvo");
  for (int s = 1; s <= 16; ++s) r.set("gate_step_" + std::to_string(s), 0.0);
  for (int s : on_steps) r.set("gate_step_" + std::to_string(s + 1), 1.0);
  r.set_all({{"gate_mode", 1}, {"gate_run", 1}, {"gate_rate", 4}, {"gate_swing", 0.5}, {"aeg_r", 5},
             {"fx_chorus_on", 0}, {"fx_delay_on", 0}, {"fx_reverb_on", 0}});
  r.on(60);
  return r;
}

std::vector<std::int64_t> belvo_starts(const KeyboardRig& r, std::int64_t rendered) {
  return start_frames(belvo_engine_voices(r.e), rendered, [](const BelvoVoice& v) { return v.age; });
}

TEST(BelvoPattern, StepsFallOnTheHostsSixteenthsAndTheGateClosesAt60Percent) {
  KeyboardRig r = belvo_arp({0, 1, 2});
  host_at(r, 0.0);
  render_once(r, 3599);
  ASSERT_EQ(belvo_engine_voices(r.e).size(), 1u);
  EXPECT_TRUE(belvo_engine_voices(r.e)[0].gate);
  host_at(r, 3599 * kBeatsPerFrame);
  render_once(r, 1);
  EXPECT_FALSE(belvo_engine_voices(r.e)[0].gate);  // an On step's gate is open for 3600 of its 6000 samples
  host_at(r, 3600 * kBeatsPerFrame);
  render_once(r, 10000);
  EXPECT_EQ(belvo_starts(r, 13600), (std::vector<std::int64_t>{0, 6000, 12000}));
  EXPECT_EQ(belvo_engine_transport(r.e).kind, 1);
}

TEST(BelvoPattern, APreRollRunsItsStepsUpToTheDownbeat) {
  KeyboardRig r = belvo_arp({0, 13});
  host_at(r, -1.0);  // steps 12, 13, 14, 15 then 0 at 6000-sample steps
  render_once(r, 26000);
  EXPECT_EQ(belvo_starts(r, 26000), (std::vector<std::int64_t>{6000, 24000}));
}

TEST(BelvoPattern, AJumpOfTheHostRelocksAndATempoChangeMovesTheNextStep) {
  KeyboardRig r = belvo_arp({0, 8, 9});
  host_at(r, 0.0);
  render_once(r, 3000);
  host_at(r, 10.125);  // a jump: step 8 (pair 20 modulo 8, first half), half of it gone
  render_once(r, 4000);
  // Step 8 is entered anew at the jump (frame 3000) and step 9 comes 3000 samples later.
  EXPECT_EQ(belvo_starts(r, 7000), (std::vector<std::int64_t>{0, 3000, 6000}));

  KeyboardRig t = belvo_arp({0, 1});
  host_at(t, 0.0);
  render_once(t, 3000);
  host_at(t, 0.125, 60.0);  // the host slows to 60 BPM: the same beat is 6000 samples into a 12000-sample step
  render_once(t, 7000);
  EXPECT_EQ(belvo_starts(t, 10000), (std::vector<std::int64_t>{0, 9000}));
}

TEST(BelvoPattern, WithoutAHostTheEnginesClockLeadsAndNothingAllocates) {
  KeyboardRig r = belvo_arp({0, 1, 2, 3});
  render_once(r, 13000);  // the engine's own clock from beat 0 at the host tempo control, 138 BPM
  const double step = 2.0 * 0.25 * kRate * 60.0 / 138.0 * 0.5;
  const std::vector<std::int64_t> at = belvo_starts(r, 13000);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[1], static_cast<std::int64_t>(std::ceil(step)));
  std::vector<float> block(480);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 300; ++k) render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
}

// Under a host the pattern takes its step from the host's beat at each call's start, with a count
// that carries the beat's rounding: a swung step of 1711.2 samples (300 BPM, swing 0.6435) must end on
// the same sample whether a call begins inside it or not.
TEST(BelvoPattern, StepsStartOnTheSameSampleWhereverTheHostCutsItsCalls) {
  const auto starts = [](std::size_t split) {
    KeyboardRig r = belvo_arp({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    r.set("gate_swing", 0.6435);
    std::size_t frames = 0;
    for (int b = 0; b < 40; ++b)
      for (const std::size_t n : {split, 256 - split}) {
        if (n == 0) continue;
        host_at(r, static_cast<double>(frames) * 300.0 / 60.0 / kRate, 300.0);
        render_once(r, n);
        frames += n;
      }
    return belvo_starts(r, static_cast<std::int64_t>(frames));
  };
  const std::vector<std::int64_t> whole = starts(0);
  ASSERT_GE(whole.size(), 3u);
  for (const std::size_t split : {99u, 112u, 160u}) EXPECT_EQ(starts(split), whole) << "calls split at " << split;
}

// A host reckons each block's beat in floating point, so a call that begins on a step's start is given
// a rounding before or after it. At a steady tempo each step of the arpeggio still begins once: 40
// sixteenths begin 40 steps (and the 41st at the last call's end), and the arpeggio's order moves on
// once a step.
TEST(BelvoPattern, EachStepBeginsOnceWhenTheHostsBeatCarriesARounding) {
  for (const double swing : {0.5, 0.75}) {
    for (const double tempo : {150.0, 120.0}) {
      for (const std::size_t frames : {8u, 256u, 1000u}) {
        for (const int host : {0, 1, 2}) {  // 0: a rounding below, 1: above, 2: added call by call
          KeyboardRig r = belvo_arp({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
          r.set("gate_swing", swing);
          const std::size_t total = static_cast<std::size_t>(10.0 * kRate * 60.0 / tempo);  // ten beats
          double added = 0.0;
          for (std::size_t b = 0; b * frames < total; ++b) {
            const double at = static_cast<double>(b * frames) * tempo / 60.0 / kRate;
            double beat = at;
            if (host == 2) {
              beat = added;
              added += static_cast<double>(frames) * tempo / 60.0 / kRate;
            } else {
              // the steps' starts: every half beat, and the swung step a share of it later
              const double pair = std::floor(at * 2.0 + 1e-9) / 2.0;
              for (const double edge : {pair, pair + 0.5 * swing, pair + 0.5})
                if (edge > 0.0 && std::fabs(at - edge) < 1e-9) beat = edge + (host == 0 ? -1e-13 : 1e-13);
            }
            host_at(r, beat, tempo);
            render_once(r, frames);
          }
          EXPECT_EQ(belvo_engine_pattern(r.e).arp_counter, 41u)
              << "swing " << swing << ", " << tempo << " a minute, calls of " << frames << ", host " << host;
        }
      }
    }
  }
}

// --- the Lindqar's track sequencer ---

void store_steps(KeyboardRig& r, const std::string& steps) {
  const Result<std::string> out =
      apply_command_json(r.e, R"({"type":"sequence.set","payload":{"steps":[)" + steps + "]}}", host_participant());
  ASSERT_TRUE(out) << out.error();
  refresh_engine_controls(r.e);
}

TEST(LindqarSequencer, StepsLast6000SamplesAndLetGoAt4800) {
  KeyboardRig r("lindqar");
  r.set_all({{"tempo", 120}, {"steps_per_measure", 16}, {"mode", 1}, {"edit_part", 0}, {"t1.release", 5}});
  store_steps(r, R"({"note":60,"value":1},{"note":62,"value":1},{"note":64,"value":0},{"note":65,"value":1})");
  ASSERT_TRUE(play_pattern(r.e, kRate));
  render_once(r, 4799);
  ASSERT_EQ(lindqar_engine_voices(r.e).size(), 1u);
  EXPECT_TRUE(lindqar_engine_voices(r.e)[0].key_held);
  render_once(r, 1);
  EXPECT_FALSE(lindqar_engine_voices(r.e)[0].key_held);
  render_once(r, 14000);  // step 2 rests; step 3 plays at 18000
  const std::vector<std::int64_t> at =
      start_frames(lindqar_engine_voices(r.e), 18800, [](const LindqarVoice& v) { return v.age; });
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 6000, 18000}));
  const std::string status = sequencer_status_json(r.e);
  EXPECT_NE(status.find(R"("stepSeconds":0.125)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("step":3)"), std::string::npos) << status;
  EXPECT_EQ(sequencer_step(r.e), 3);
}

// Keys 60 and 64 held while every step plays 60: the key's note sounds on, the steps' own voices end
// at their gates (kept, one gated voice a step piled up until they stole the held 64).
TEST(LindqarSequencer, StepsOfAHeldKeysNoteEndAtTheirGatesAndLeaveTheOtherKeysAlone) {
  KeyboardRig r("lindqar");
  r.set_all({{"tempo", 120}, {"steps_per_measure", 16}, {"mode", 1}, {"edit_part", 0}});
  std::string steps;
  for (int i = 0; i < 16; ++i) steps += std::string(i == 0 ? "" : ",") + R"({"note":60,"value":1})";
  store_steps(r, steps);
  r.on(60);
  r.on(64);
  ASSERT_TRUE(play_pattern(r.e, kRate));
  for (int step = 0; step < 20; ++step) {
    render_once(r, 6000);
    std::size_t gated60 = 0, gated64 = 0;
    for (const LindqarVoice& v : lindqar_engine_voices(r.e)) {
      if (!v.key_held || v.fading) continue;
      gated60 += v.note == 60 ? 1 : 0;
      gated64 += v.note == 64 ? 1 : 0;
    }
    EXPECT_LE(gated60, 2u) << step;  // the key's voice and, before its gate, the step's
    EXPECT_EQ(gated64, 1u) << step;
  }
}

TEST(LindqarSequencer, ATempoChangeBetweenTwoPiecesStretchesTheRunningStep) {
  KeyboardRig r("lindqar");
  r.set_all({{"tempo", 120}, {"steps_per_measure", 16}, {"mode", 1}, {"edit_part", 0}});
  store_steps(r, R"({"note":60,"value":1},{"note":62,"value":1})");
  ASSERT_TRUE(play_pattern(r.e, kRate));
  render_once(r, 3000);
  r.set("tempo", 60);  // a step is now 12000 samples: the second starts at 12000, not 6000
  render_once(r, 12100);
  const std::vector<std::int64_t> at =
      start_frames(lindqar_engine_voices(r.e), 15100, [](const LindqarVoice& v) { return v.age; });
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 12000}));
  std::vector<float> block(256);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 400; ++k) render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
}

// --- the Durvel family's arpeggiator ---

std::vector<std::int64_t> durvel_starts(KeyboardRig& r, std::int64_t rendered) {
  std::vector<std::int64_t> at;
  for (std::size_t i = 0; i < r.e.voices.list_size(); ++i)
    at.push_back(rendered - static_cast<std::int64_t>(r.e.voices.list_at(i).sample_counter));
  std::sort(at.begin(), at.end());
  return at;
}

TEST(DurvelArpeggiator, SixteenthsAt120BpmAre6000SamplesWithTheNoteLetGoAt4800) {
  KeyboardRig r("durvel");
  r.set_all({{"arp_on", 1}, {"arp_tempo", 120}, {"arp_rate", 1}, {"arp_mode", 0}, {"upper.env1_r", 10},
             {"upper.env2_r", 10}});
  r.on(60);
  r.on(64);
  render_once(r, 4799);
  ASSERT_EQ(r.e.voices.list_size(), 1u);
  EXPECT_TRUE(r.e.voices.list_at(0).held);
  render_once(r, 1);
  EXPECT_FALSE(r.e.voices.list_at(0).held);
  render_once(r, 8000);
  EXPECT_EQ(durvel_starts(r, 12800), (std::vector<std::int64_t>{0, 6000, 12000}));
  EXPECT_EQ(durvel_engine_arp(r.e).note, 60.0);  // up over 60 and 64, then round again
  r.set("arp_tempo", 60);  // the running step stretches to 12000 samples
  render_once(r, 12000);
  EXPECT_EQ(durvel_starts(r, 24800), (std::vector<std::int64_t>{0, 6000, 12000, 24000}));
  std::vector<float> block(256);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 400; ++k) render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
}

// --- the Fennok's arpeggiator, stepped at the start of each 512-frame chunk ---

TEST(FennokArpeggiator, StepsLandOnTheChunkAtOrAfterTheirTime) {
  KeyboardRig r("fennok");
  r.set_all({{"arp_mode", 1}, {"arp_clock", 2}, {"clock_tempo", 120}, {"arp_octaves", 1}});
  for (double n : {60.0, 64.0, 67.0}) r.on(n);
  render_once(r, 13000);
  // 6000 samples a step: due at 6000 and 12000, played at the start of the chunks that hold those times
  // (5632 and 11776).
  std::vector<std::pair<double, std::int64_t>> struck;
  for (const FennokVoice& v : fennok_engine_voices(r.e))
    struck.emplace_back(v.note, 13000 - static_cast<std::int64_t>(v.punch_count));
  std::sort(struck.begin(), struck.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_EQ(struck.size(), 3u);
  EXPECT_EQ(struck[0], (std::pair<double, std::int64_t>{60.0, 0}));
  EXPECT_EQ(struck[1], (std::pair<double, std::int64_t>{64.0, 5632}));
  EXPECT_EQ(struck[2], (std::pair<double, std::int64_t>{67.0, 11776}));
  EXPECT_EQ(fennok_engine_arp(r.e).count, 3u);
  std::vector<float> block(256);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 400; ++k) render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
}

// --- the Gorrin's LFO clock ---

TEST(GorrinClock, A4HzClockStrikesEvery12000SamplesWithAGateOfHalfAPeriod) {
  KeyboardRig r("gorrin");
  r.set_all({{"lfo_rate", 4}, {"arp_mode", 1}});
  r.on(60);
  r.on(64);
  render_once(r, 5990);
  const VoiceRecord* v = gorrin_voice(r.e);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->held);
  EXPECT_EQ(v->note, 60.0);
  render_once(r, 20);
  EXPECT_FALSE(v->held);  // the half of the cycle ends the step's gate
  render_once(r, 5980);
  EXPECT_FALSE(v->held);
  render_once(r, 20);
  EXPECT_TRUE(v->held);   // the next pulse plays the next key up
  EXPECT_EQ(v->note, 64.0);
  // The engine's status gives the clock's rate as the tempo: steps a second, as its design text says.
  const nlohmann::json status = nlohmann::json::parse(sequencer_status_json(r.e));
  EXPECT_EQ(status["tempo"], 4.0);
  EXPECT_EQ(status["clockHz"], 4.0);
  EXPECT_EQ(status["design"], "the Gorrin's own sequencer, clocked by its LFO/CLK rate (tempo is steps a second here)");
  std::vector<float> block(256);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 400; ++k) render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(GorrinClock, RunStartedBeforeAnyKeyClocksAVoiceAtTheEnginesRate) {
  KeyboardRig r("gorrin");  // 48 kHz
  const Result<std::string> stored = apply_command_json(
      r.e, R"({"type":"sequence.set","payload":{"steps":[{"note":60,"value":1},{"note":64,"value":1}]}})",
      host_participant());
  ASSERT_TRUE(stored) << stored.error();
  refresh_engine_controls(r.e);
  r.set_all({{"lfo_rate", 4}, {"seq_run", 1}});
  render_once(r, 5990);
  const VoiceRecord* v = gorrin_voice(r.e);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->sample_rate, 48000.0);
  // A 4 Hz clock at 48 kHz closes the step's gate half a period (6000 samples) after it struck; a voice
  // made at 44.1 kHz would have closed it 488 samples earlier.
  EXPECT_TRUE(v->held);
  render_once(r, 20);
  EXPECT_FALSE(v->held);
}

// The generic step player strikes the Orlem's sounding voice again at each step: its shaper starts
// its attack anew instead of decaying on from the step before.
TEST(OrlemSequencer, EachStepOfTheSameNoteStrikesTheShaperAgain) {
  KeyboardRig r("orlem");
  r.set_all({{"osc1_saw", 0}, {"osc1_sine", 1}, {"osc1_sym", 0.5}, {"rev_mix", 0}, {"decay", 0.01}, {"env_on", 0}});
  store_steps(r, R"({"note":57,"value":1},{"note":57,"value":1})");
  ASSERT_TRUE(play_pattern(r.e, kRate));
  const std::vector<float> y = r.render(9000, 256);  // steps of 4235.3 frames (170 BPM, 16 a measure)
  const double before = test::peak_of(y, 3700, 4200), after = test::peak_of(y, 4300, 4800);
  EXPECT_GT(after, 1.8 * before) << before << " then " << after;
}

// Notes struck faster than their stolen voices fade: the list is cut to 48 at once, the oldest
// fading voices going first, and the 16 newest keep sounding within the budget.
TEST(LindqarVoices, SeventyNotesInOneBlockKeepFortyEight) {
  KeyboardRig r("lindqar");
  r.set_all({{"mode", 1}, {"edit_part", 0}});
  for (int n = 0; n < 70; ++n) r.on(30 + n);
  const auto v = lindqar_engine_voices(r.e);
  ASSERT_EQ(v.size(), 48u);
  EXPECT_EQ(v.front().serial, 23u);
  EXPECT_EQ(v.back().serial, 70u);
  EXPECT_EQ(std::count_if(v.begin(), v.end(), [](const LindqarVoice& x) { return x.fading; }), 32);
  render_once(r, 480);
  EXPECT_EQ(lindqar_engine_voices(r.e).size(), 16u);
}

}  // namespace
}  // namespace vesk::engine
