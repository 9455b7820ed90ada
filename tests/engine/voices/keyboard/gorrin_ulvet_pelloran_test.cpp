// The Gorrin, Ulvet and Pelloran voices: their readers' laws, the Gorrin's silence, pulse, sub-
// oscillator, envelope strikes, gate and LFO events and its step-entry helpers; the Ulvet's bend,
// converter, harmonics and LFO delay; the Pelloran's counts, feedback, algorithms, pitch envelope,
// key scaling, blocks and final fade.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp/four_pole_filter.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "engine/voices/gorrin/gorrin_step_entry.h"
#include "engine/voices/pelloran/pelloran_model.h"
#include "engine/voices/ulvet/ulvet_model.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::HandValues;
using test::KeyboardRig;

// The order of the steps matters: the volume is still 0 when the four source levels go to 0, so
// the second expectation also shows that silent sources are named ahead of a volume at zero. The
// key is struck last, to show that the rendered sound is then exactly zero and not merely quiet.
TEST(GorrinVoice, SilenceNotesNameTheSourcesOrTheVolume) {
  KeyboardRig r("gorrin");
  const GorrinKeys& k = gorrin_engine_keys(r.e);
  EXPECT_FALSE(gorrin_silence_note(k, r.values()).has_value());
  r.set("volume", 0);
  EXPECT_EQ(gorrin_silence_note(k, r.values()), kGorrinVolumeSilence);
  r.set_all({{"saw_level", 0}, {"pulse_level", 0}, {"sub_level", 0}, {"noise_level", 0}});
  EXPECT_EQ(gorrin_silence_note(k, r.values()), kGorrinSourcesSilence);
  r.on(60);
  EXPECT_EQ(test::peak_of(r.render(4800)), 0.0);
}

TEST(GorrinVoice, PulseWidthAndSubOscillatorLaws) {
  // Source 0 scales the width by 1 + 0.9 × wave, source 2 by 1 − 0.9 × envelope, and source 1
  // leaves it alone. A result above one half is mirrored and the floor is 0.02: 0.4 × 1.9 = 0.76
  // becomes 0.24, 0.1 × 0.1 = 0.01 is raised to 0.02, and 0.3 × 0.55 gives 0.165.
  const struct {
    double width;
    std::uint64_t source;
    double wave, envelope, want;
  } widths[] = {{0.5, 1, 0.0, 0.0, 0.5},   {0.2, 0, -1.0, 0.0, 0.02}, {0.1, 0, -1.0, 0.0, 0.02},
                {0.4, 0, 1.0, 0.0, 0.24},  {0.3, 2, 0.0, 1.0, 0.03},  {0.3, 2, 0.0, 0.5, 0.165}};
  for (const auto& w : widths)
    EXPECT_NEAR(gorrin_pulse_width(w.width, w.source, w.wave, w.envelope), w.want, 1e-12) << w.width;
  // Four cycles in a row make up one full pattern of mode 2. Their sum of zero means that this
  // sub-oscillator carries no constant offset into the mix.
  double sum = 0.0;
  for (std::uint64_t c = 8; c < 12; ++c) sum += gorrin_sub_level(2, c);
  EXPECT_NEAR(sum, 0.0, 1e-12);  // one cycle at +1, three at −1/3
  const double octave[4] = {1, -1, 1, -1}, two_octaves[4] = {1, 1, -1, -1};
  for (std::uint64_t c = 0; c < 4; ++c) {
    EXPECT_EQ(gorrin_sub_level(0, c), octave[c]);
    EXPECT_EQ(gorrin_sub_level(1, c), two_octaves[c]);
  }
}

// A voice of the Gorrin's own, rendered directly.
struct GorrinFixture {
  KeyboardRig rig{"gorrin"};
  VoiceRecord voice;
  // No key is struck here, so the constructor supplies by hand what the render needs: the model's
  // state, the engine's surface, a rate and a note. The sample counts in the tests below rest on
  // the 48000 Hz set here.
  GorrinFixture() {
    voice.model_state = std::make_unique<GorrinVoiceState>();
    static_cast<GorrinVoiceState&>(*voice.model_state).surface = *gorrin_surface(rig.e);
    voice.sample_rate = 48000.0;
    voice.note = 60.0;
  }
  // The sound itself is dropped; callers look at the returned event and sample count, or at the
  // voice. The voice keeps its state from one call to the next, and the controls are read again on
  // each call, so a value set between two renders applies to the second.
  GorrinBlock render(std::size_t frames, bool stop) {
    std::vector<float> out(frames);
    return gorrin_voice_render(gorrin_engine_keys(rig.e), rig.values(), rig.e.sound.ageing, voice, out, stop);
  }
};

// At 1 Hz and 48000 Hz the LFO's middle falls at sample 24000 and its end at 48000. A block that
// stops at an event reports how many samples it ran, and the next one goes on from there: 23808 +
// 192 reaches the middle, and 24000 more the end.
TEST(GorrinVoice, TheEventStopEndsABlockAtTheLfosMiddleAndItsEnd) {
  GorrinFixture f;
  f.rig.set("lfo_rate", 1.0);
  EXPECT_EQ(f.render(23808, true).event, GorrinEvent::None);  // no event in the first 23808 samples
  const GorrinBlock half = f.render(512, true);                 // the middle falls at sample 24000
  EXPECT_EQ(half.event, GorrinEvent::Middle);
  EXPECT_EQ(half.samples, 192u);
  const GorrinBlock whole = f.render(48000, true);
  EXPECT_EQ(whole.event, GorrinEvent::CycleEnd);
  EXPECT_EQ(whole.samples, 24000u);
  EXPECT_EQ(f.render(512, false).event, GorrinEvent::None);  // without the stop, always none
  // Silent voices still raise the LFO's events.
  f.rig.set("volume", 0);
  // The render before this one left the LFO 512 samples into a new cycle, so the next event within
  // reach is the middle, 23488 samples on.
  EXPECT_EQ(f.render(48000, true).event, GorrinEvent::Middle);
}

TEST(GorrinVoice, TheLfoStrikesTheEnvelopeOnlyWhileTheKeyIsHeld) {
  for (bool held : {true, false}) {
    GorrinFixture f;
    // Trigger 2 lets the LFO strike the envelope. 10 Hz at 48000 Hz makes a cycle of 4800 samples.
    f.rig.set_all({{"env_trigger", 2}, {"lfo_rate", 10.0}});
    f.voice.held = held;
    // The envelope starts idle, so any other stage after the render can only come from a strike
    // during it.
    f.voice.envelope.stage = kEnvelopeIdle;
    f.render(4800 + 10, false);  // one cycle of 0.1 s, then ten samples
    EXPECT_EQ(f.voice.envelope.stage != kEnvelopeIdle, held);
    if (held) {
      // Ten samples have run since the cycle's end, so a counter this low places the strike at the
      // end of the cycle and not at the start of the render.
      EXPECT_LT(f.voice.envelope.counter, 11u);
    }
  }
}

// Two milliseconds at 48000 Hz are 96 samples, and each sample moves the smoothed gate 1/96 of the
// way to its target. It is a time constant, not a full rise: after 96 samples the gate stands near
// 0.634, and 480 samples after the key is let go it has fallen to about 0.004.
TEST(GorrinVoice, TheGateModeFollowsTheKeyWithinTwoMilliseconds) {
  GorrinFixture f;
  f.rig.set("vca_mode", 1);
  f.voice.held = true;
  f.render(96, false);
  // This refers to the state that the voice owns, so the same name shows the new value after the
  // second render.
  const auto& s = static_cast<const GorrinVoiceState&>(*f.voice.model_state);
  EXPECT_NEAR(s.smoothed_gate, 1.0 - std::pow(1.0 - 1.0 / 96.0, 96.0), 1e-12);
  f.voice.held = false;
  f.render(480, false);
  EXPECT_LT(s.smoothed_gate, 0.01);
}

// A press is a numeric value of at least 0.5 that does not follow a previous value already that
// high. A previous value that is absent or is not a number counts as not pressed, while a value
// given as text is no press at all.
TEST(GorrinStepEntry, OnePressOfTieAndTheTextOfAFullSequence) {
  const struct {
    const char* key;
    const char* payload;
    bool pressed;
  } presses[] = {{"seq_tie", R"({"value":1})", true},
                 {"seq_tie", R"({"value":1,"previous":0})", true},
                 {"seq_tie", R"({"value":1,"previous":1})", false},
                 {"seq_tie", R"({"value":0.4})", false},
                 {"seq_tie", R"({"value":"1"})", false},
                 {"seq_tie", R"({"value":0.5,"previous":"on"})", true},
                 {"seq_rest", R"({"value":1})", false}};
  for (const auto& p : presses)
    EXPECT_EQ(gorrin_seq_tie_pressed(p.key, nlohmann::json::parse(p.payload)), p.pressed) << p.payload;
  KeyboardRig r("gorrin");  // its manual states 64 steps: the range comes from the manual
  const std::string tail = ": the next step is refused (clear it with sequence.set, or lengthen seq_steps)";
  // The manual's words are quoted only when the limit is the manual's own 64. A setting of 0 is
  // read as one step. Nothing has been stored in this rig, so the second figure in the text is the
  // limit again, not a count of stored steps.
  const struct {
    double steps;
    std::string text;
  } texts[] = {
      {64, "the sequence holds 64 steps (\"100 steps max.\", the manual's figure, page 1) and has 64" + tail},
      {16, "the sequence holds 16 steps and has 16" + tail},
      {0, "the sequence holds 1 steps and has 1" + tail},
  };
  for (const auto& t : texts)
    EXPECT_EQ(gorrin_seq_steps_text(r.e.instance, ControlSnapshot{{"seq_steps", t.steps}}), t.text);
  const CommandOutcome refused = gorrin_refusal_outcome(r.e.instance.store, "no");
  ASSERT_TRUE(std::holds_alternative<RejectedOutcome>(refused));
  EXPECT_EQ(std::get<RejectedOutcome>(refused).reason, "no");
}

// Step entry through the command entry: in LOAD a played key stores a note step, TIE holds the step
// before it, REST stores a rest on that note (on the reference pitch with nothing stored); each
// refusal names its button and why, and a full sequence refuses the next step.
TEST(GorrinStepEntry, KeysTieAndRestStoreStepsThroughTheCommandEntry) {
  KeyboardRig r("gorrin");
  // The payload must already be JSON, as it is pasted into the command unchanged. A refused
  // command still comes back as a successful result whose text holds the refusal, so the
  // expectation here fails only when the entry returns an error.
  const auto send = [&](const std::string& type, const std::string& payload) {
    const Result<std::string> out =
        apply_command_json(r.e, R"({"type":")" + type + R"(","payload":)" + payload + "}", host_participant());
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::string();
  };
  // The button is let go after each press because a 1 that follows a 1 is not a new press. The
  // answer to the press is returned, and the one to the release is dropped.
  const auto press = [&](const char* key) {
    const std::string out = send("panel.set", std::string(R"({"key":")") + key + R"(","value":1})");
    send("panel.set", std::string(R"({"key":")") + key + R"(","value":0})");
    return out;
  };
  // This returns a copy of the sequence as it stands at the call, so it has to be called again
  // after each command.
  const auto steps = [&] { return r.e.instance.store.store.state().sequence; };
  const auto refused = [](const std::string& out, const std::string& why) {
    return out.find("rejected") != std::string::npos && out.find(why) != std::string::npos;
  };
  EXPECT_TRUE(refused(press("seq_tie"), "TIE stores nothing while LOAD is off"));
  // A limit of four steps lets the sequence fill up within this test: a rest, a note, a tie and a
  // second rest.
  r.set_all({{"seq_load", 1}, {"seq_run", 0}, {"seq_steps", 4}});
  EXPECT_TRUE(refused(press("seq_tie"), "TIE holds the step before it and no step is stored yet"));
  press("seq_rest");
  ASSERT_EQ(steps().size(), 1u);
  EXPECT_EQ(steps()[0], (StoredStep{69.0, false, false, 0.0})) << "a rest on the reference pitch";
  EXPECT_TRUE(refused(press("seq_tie"), "that step is a rest, so there is no note to hold"));
  send("note.on", R"({"note":62})");
  press("seq_tie");
  press("seq_rest");
  // In these rows the third value marks a tie, and the last is 1 for a sounding step and 0 for a
  // rest. The tie and the closing rest both take their pitch, 62, from the step before them.
  const std::vector<StoredStep> want = {{69.0, false, false, 0.0}, {62.0, false, false, 1.0},
                                        {62.0, false, true, 1.0}, {62.0, false, false, 0.0}};
  EXPECT_EQ(steps(), want);
  EXPECT_TRUE(refused(send("note.on", R"({"note":64})"), "the sequence holds 4 steps and has 4"));
  EXPECT_TRUE(refused(press("seq_rest"), "the sequence holds 4 steps and has 4"));
  EXPECT_EQ(steps(), want);
  // LOAD is still on and the sequence is still full, yet the refusal names RUN, so RUN is looked
  // at before the room left in the sequence.
  r.set("seq_run", 1);
  EXPECT_TRUE(refused(press("seq_tie"), "TIE stores nothing while RUN is on"));
  EXPECT_EQ(steps(), want);
}

TEST(UlvetControls, ReadersRoundHoldAndTakeTheStatedFacts) {
  KeyboardRig r("ulvet");
  const UlvetKeys& k = ulvet_engine_keys(r.e);
  // Wave is held to at most 63, the filter envelope to no less than −1 and the drive to at most 1,
  // while a cutoff within its range passes through unchanged.
  const struct {
    const char* key;
    double value;
    double UlvetParams::*field;
    double want;
  } cases[] = {{"wave", 70, &UlvetParams::wave, 63}, {"cutoff", 999, &UlvetParams::cutoff, 999},
               {"filter_env", -3, &UlvetParams::filter_env, -1}, {"drive", 2, &UlvetParams::drive, 1}};
  for (const auto& c : cases) {
    HandValues v(r.e);
    v.set(c.key, c.value);
    EXPECT_EQ(ulvet_read_controls(k, v.data()).*c.field, c.want) << c.key;
  }
  // Each row sets one control and leaves the others at the rig's values, which read as table 3,
  // shape 2 and the four-pole slope. Halves round up, so 2.5 gives position 3 and 2.49 gives 2,
  // and the slope switches at 0.5.
  const struct {
    const char* key;
    double value;
    std::uint64_t table, shape;
    bool four_pole;
  } positions[] = {{"table", 2.5, 3, 2, true}, {"table", 2.49, 2, 2, true}, {"lfo_shape", 2.5, 3, 3, true},
                   {"slope", 0.49, 3, 2, false}, {"slope", 0.5, 3, 2, true}};
  for (const auto& c : positions) {
    HandValues v(r.e);
    v.set(c.key, c.value);
    const UlvetParams p = ulvet_read_controls(k, v.data());
    EXPECT_EQ(p.table, c.table) << c.key << " " << c.value;
    EXPECT_EQ(p.lfo_shape, c.shape) << c.key << " " << c.value;
    EXPECT_EQ(p.four_pole, c.four_pole) << c.key << " " << c.value;
  }
  // The stated voices are rounded and held to 1..16, so 0 gives 1, 2.5 gives 3 and 40 gives 16.
  // The converter has 2^bits levels with the bits capped at 24, so a stated 30 gives 16777216.
  const struct {
    double voices, bits;
    std::uint64_t count;
    double levels;
  } facts[] = {{8, 12, 8, 4096}, {0, 12, 1, 4096}, {40, 1, 16, 2}, {2.5, 30, 3, 16777216}};
  for (const auto& f : facts) {
    // The stated facts are changed on a copy, so the engine's own keys stay as they were for the
    // next row.
    UlvetKeys stated = k;
    stated.stated_voices = f.voices;
    stated.stated_bits = f.bits;
    const UlvetParams p = ulvet_read_controls(stated, r.values());
    EXPECT_EQ(p.voice_count, f.count);
    EXPECT_EQ(p.converter_levels, f.levels);
  }
}

TEST(UlvetVoice, BendConverterHarmonicsAndTheLfosDelay) {
  // The lever does nothing up to 0.06 either side of its centre, and the rest of its travel is
  // stretched over the full range: (0.53 − 0.06) / 0.94 = 0.5, which is 100 cents of a range of
  // two semitones.
  const struct {
    double bend, cents;
  } bends[] = {{0.05, 0.0}, {0.06, 0.0}, {0.53, 100.0}, {-0.53, -100.0}, {1.0, 200.0}};
  for (const auto& b : bends) EXPECT_NEAR(ulvet_bend_cents(b.bend, 2.0), b.cents, 1e-9) << b.bend;
  const double top = 0.45 * 44100.0;
  // The converter divides 20 Hz to 20 kHz into levels − 1 equal steps on a logarithmic scale. 1000
  // Hz falls at about 2319.09 of 4095 steps and is rounded to 2319.
  EXPECT_NEAR(ulvet_cutoff_step(1000.0, 4096.0, top), 20.0 * std::pow(1000.0, 2319.0 / 4095.0), 1e-9);
  EXPECT_NEAR(ulvet_cutoff_step(1000.0, 4096.0, top), 999.84, 0.01);
  // With two levels only the ends of the scale are left. 500 Hz lies below its logarithmic middle
  // and drops to 20 Hz; 5000 Hz lies above it and goes to 20 kHz, which is then cut to the top of
  // 19845 Hz.
  EXPECT_EQ(ulvet_cutoff_step(500.0, 2.0, top), 20.0);
  EXPECT_EQ(ulvet_cutoff_step(5000.0, 2.0, top), top);
  // The count is how many multiples of the pitch fit below the top, held to 1..32: 19845 / 440
  // would allow 45, 19845 / 1000 gives 19, and a pitch above the top still keeps its fundamental.
  EXPECT_EQ(ulvet_harmonic_count(440.0, top), 32u);
  EXPECT_EQ(ulvet_harmonic_count(1000.0, top), 19u);
  EXPECT_EQ(ulvet_harmonic_count(20000.0, top), 1u);
  // The LFO is silent for the delay of one second and then fades in linearly over 2400 samples, 50
  // ms at this rate. Without a delay there is no fade either, and the depth is full at once.
  EXPECT_EQ(ulvet_lfo_fade(48000, 48000.0, 1.0), 0.0);
  EXPECT_NEAR(ulvet_lfo_fade(48000 + 1200, 48000.0, 1.0), 0.5, 1e-9);
  EXPECT_EQ(ulvet_lfo_fade(48000 + 2400, 48000.0, 1.0), 1.0);
  EXPECT_EQ(ulvet_lfo_fade(1, 48000.0, 0.0), 1.0);
  // A harmonic limit of one makes a sine at the fundamental.
  UlvetCycle c{};
  ulvet_wave_cycle(c, 0, 0.0, 1);
  for (int i = 0; i < 256; i += 16) EXPECT_NEAR(c[i], std::sin(6.283185307179586 * i / 256.0), 1e-6);
  // Entry 256 lies one past the cycle and repeats its first sample, so a read between the last
  // sample and the next needs no wrap.
  EXPECT_EQ(c[256], c[0]);
}

TEST(UlvetModel, HoldKeepsAReleasedNoteUntilItIsLetGo) {
  KeyboardRig r("ulvet");
  r.set("hold", 1);
  r.on(60);
  r.off(60);
  r.render(512);
  ASSERT_NE(ulvet_engine_voice(r.e, 0), nullptr);
  EXPECT_TRUE(ulvet_engine_voice(r.e, 0)->held);
  r.set("hold", 0);
  // The release is looked for after another block has run, since the voice is let go by the time
  // that block is done. The voice is fetched again instead of being kept across the render.
  r.render(512);
  EXPECT_FALSE(ulvet_engine_voice(r.e, 0)->held);
}

// Mono switched on over two held keys: the key let go first, whose voice is not the first slot's,
// still ends its voice.
TEST(UlvetModel, MonoSwitchedOnOverHeldKeysEndsTheOtherSlotsVoiceWithItsKey) {
  KeyboardRig r("ulvet");
  // The test starts with mono off so that the two keys take a slot each; only then does the switch
  // to mono leave a second voice for the key releases to end.
  r.set("voice_mode", 0);
  r.on(60);
  r.on(64);
  r.set("voice_mode", 1);
  r.off(64);
  r.off(60);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_NE(ulvet_engine_voice(r.e, i), nullptr) << i;
    EXPECT_FALSE(ulvet_engine_voice(r.e, i)->held) << i;
  }
}

TEST(PelloranControls, TheReadersLawsHoldBeyondTheControlsRanges) {
  KeyboardRig r("pelloran");
  const PelloranKeys& k = pelloran_engine_keys(r.e);
  // Positions round to the nearest whole number, halves away from zero, so −1.5 becomes −2, and
  // are then held to their range: 1..32 for the algorithm, 0..7 for the feedback and 0..5 for the
  // LFO's wave. A feedback of 7.6 thus rounds to 8 and is cut to 7.
  const struct {
    const char* key;
    double value;
    double want;
  } cases[] = {{"algorithm", 0, 1}, {"algorithm", -3, 1}, {"algorithm", 2.5, 3}, {"algorithm", 32.4, 32},
               {"algorithm", 40, 32}, {"feedback", 7.6, 7}, {"feedback", 0.4, 0}, {"feedback", -2, 0},
               {"lfo_wave", 4.5, 5}, {"lfo_wave", 9, 5}, {"lfo_wave", -1, 0}, {"transpose", -1.5, -2},
               {"op1_detune", 2.5, 3}, {"mono", 0.5, 1}, {"mono", 0.49, 0}, {"pms", 2.5, 3}};
  for (const auto& c : cases) {
    HandValues v(r.e);
    v.set(c.key, c.value);
    const PelloranParams p = pelloran_read_controls(k, v.data());
    // The last branch takes whatever key is left, which is pms in this table. A row with a new key
    // needs a branch of its own, or it would be compared with the wrong field.
    const double got = std::string_view(c.key) == "algorithm"  ? static_cast<double>(p.algorithm)
                       : std::string_view(c.key) == "feedback" ? p.feedback
                       : std::string_view(c.key) == "lfo_wave" ? static_cast<double>(p.lfo_wave)
                       : std::string_view(c.key) == "transpose" ? p.transpose
                       : std::string_view(c.key) == "op1_detune" ? p.operators[0].detune
                       : std::string_view(c.key) == "mono"      ? static_cast<double>(p.mono)
                                                                : p.pms;
    EXPECT_EQ(got, c.want) << c.key << " " << c.value;
  }
  auto sounds = [](const char* value) {
    StatedQuantity q;
    q.name = "Maximum simultaneous sounds";
    q.value = value;
    return std::vector<StatedQuantity>{q};
  };
  // A stated number of sounds is used up to a ceiling of 32, and 16 stands in when none is stated.
  EXPECT_EQ(pelloran_voice_count(sounds("8")), 8u);
  EXPECT_EQ(pelloran_voice_count(sounds("64")), 32u);
  EXPECT_EQ(pelloran_voice_count({}), 16u);
  EXPECT_EQ(k.voice_count, 16u);  // the fixture states operators and algorithms only
}

TEST(PelloranVoice, FeedbackAlgorithmsPitchEnvelopeAndKeyScaling) {
  // Each step of feedback doubles the amount, up to half of pi at 7, so step 1 is six doublings
  // lower, a 64th of that. Step 0 is a case of its own and gives exactly none.
  EXPECT_EQ(pelloran_feedback_amount(0.0), 0.0);
  EXPECT_DOUBLE_EQ(pelloran_feedback_amount(1.0), 0.5 * std::numbers::pi / 64.0);
  EXPECT_DOUBLE_EQ(pelloran_feedback_amount(7.0), 0.5 * std::numbers::pi);
  // The table counts from 0, so entry 31 is algorithm 32. In these masks bit n − 1 stands for
  // operator n: 0x3f makes carriers of all six, and 0x05 further down means operators 1 and 3.
  const PelloranAlgorithm& all = pelloran_algorithms()[31];
  EXPECT_EQ(all.carriers, 0x3f);
  EXPECT_EQ(all.feedback_from, 6);
  EXPECT_EQ(all.feedback_into, 6);
  const PelloranAlgorithm& first = pelloran_algorithms()[0];  // 2→1, 6→5, 5→4, 4→3; carriers 1, 3
  EXPECT_EQ(first.modulators[0], 0x02);
  EXPECT_EQ(first.modulators[2], 0x08);
  EXPECT_EQ(first.modulators[3], 0x10);
  EXPECT_EQ(first.modulators[4], 0x20);
  EXPECT_EQ(first.carriers, 0x05);
  // In algorithm 4 the feedback runs from operator 4 into operator 6, so the source and the target
  // must be kept as separate fields.
  EXPECT_EQ(pelloran_algorithms()[3].feedback_from, 4);
  EXPECT_EQ(pelloran_algorithms()[3].feedback_into, 6);
  EXPECT_EQ(pelloran_pitch_env_cents(50.0), 0.0);
  // The pitch envelope moves 48 cents for each step away from its centre of 50. The range is
  // therefore uneven: 49 steps up give 2352 cents and 50 steps down give −2400.
  EXPECT_DOUBLE_EQ(pelloran_pitch_env_cents(99.0), 2352.0);
  EXPECT_DOUBLE_EQ(pelloran_pitch_env_cents(0.0), -2400.0);
  PelloranOperator op;
  op.level = 90.0;
  op.ks_break = 39.0;  // note 60
  // A positive depth lowers the level above the break point and a negative one below it, growing
  // linearly over 36 semitones and then staying put. Depth 50 an octave up takes off 50 × 12 / 36,
  // and notes 96 and 130 both lose the full 50. The last row would reach −9 and is held at 0.
  const struct {
    double depth, note, level;
  } scaling[] = {{50, 60, 90}, {50, 72, 90 - 50.0 / 3.0}, {50, 96, 40}, {50, 130, 40}, {50, 48, 90},
                 {-50, 48, 90 - 50.0 / 3.0}, {-50, 72, 90}, {99, 120, 0}};
  for (const auto& s : scaling) {
    op.ks_depth = s.depth;
    EXPECT_NEAR(pelloran_output_level(op, s.note, 1.0, 0.0, false), s.level, 1e-9) << s.depth << " " << s.note;
  }
  // With the depth back at 0 key scaling changes nothing, so the rise from 90 comes from the
  // modulation alone.
  op.ks_depth = 0.0;
  op.ams = 3.0;
  EXPECT_DOUBLE_EQ(pelloran_output_level(op, 60, 1.0, 0.2, true), 99.0);  // the wheel's bias raises it
}

TEST(PelloranVoice, PhasesBlocksOperatorsAndTheFinalFade) {
  KeyboardRig r("pelloran");
  HandValues v(r.e);
  v.set("osc_sync", 1);
  PelloranParams p = pelloran_read_controls(pelloran_engine_keys(r.e), v.data());
  const PelloranVoice synced = pelloran_voice_new(p, 3, 60, 44100.0, 0.8, 0.3);
  for (double ph : synced.phases) EXPECT_EQ(ph, 0.0);
  EXPECT_EQ(synced.lfo_phase, 0.0);  // the fixture's LFO sync
  p.osc_sync = false;
  p.lfo_sync = false;
  // With the sync off, the phases still follow from the arguments: two voices made alike start
  // alike, so a render can be repeated. The LFO then takes the phase handed in last, which the
  // synced voice above ignored.
  const PelloranVoice a = pelloran_voice_new(p, 3, 60, 44100.0, 0.8, 0.3);
  const PelloranVoice b = pelloran_voice_new(p, 3, 60, 44100.0, 0.8, 0.3);
  EXPECT_EQ(a.phases, b.phases);
  EXPECT_NE(a.phases[0], 0.0);
  EXPECT_EQ(a.lfo_phase, 0.3);

  PelloranVoice voice = a;
  std::vector<float> none;
  pelloran_voice_render(voice, p, none);  // a block of no frames adds nothing
  EXPECT_EQ(voice.counter, 0u);
  p.operators[1].on = false;
  std::vector<float> short_block(10, 0.0f);
  pelloran_voice_render(voice, p, short_block);
  EXPECT_EQ(voice.counter, 10u);
  EXPECT_EQ(voice.outputs[1], 0.0);           // an operator that is off sounds nothing
  EXPECT_NE(voice.envelopes[1].level, p.operators[1].levels[3]);  // while its envelope moves on

  // A released voice whose carriers have ended but whose tail still sounds fades for 30 ms.
  for (PelloranOperator& o : p.operators) {
    // A last level of 60 leaves the operators sounding after their release has run its course, so
    // the voice cannot end by falling silent and has to be faded out.
    o.levels[3] = 60.0;
    o.rates[3] = 99.0;
  }
  PelloranVoice tail = pelloran_voice_new(p, 4, 60, 44100.0, 1.0, 0.0);
  std::vector<float> block(512, 0.0f);
  pelloran_voice_render(tail, p, block);
  tail.held = false;
  for (PelloranEnvelope& e : tail.envelopes) e.stage = 4;
  tail.pitch_envelope.stage = 4;
  std::size_t rendered = 0;
  // The limit of 20 blocks ends the loop even if the voice never finishes, and the expectation
  // below then fails.
  for (int k = 0; k < 20 && !tail.done; ++k) {
    // The flag is read before the render, so the count takes in only blocks that began within the
    // fade. 30 ms at 44100 Hz are 1323 samples, or two blocks and 299 samples more, so the counter
    // has to stop where the voice ends and not at the end of the block.
    const bool fading = tail.fading;
    const std::uint64_t before = tail.counter;
    pelloran_voice_render(tail, p, block);
    if (fading) rendered += tail.counter - before;
  }
  EXPECT_TRUE(tail.done);
  EXPECT_NEAR(static_cast<double>(rendered), 1323.0, 1.0);
}

TEST(PelloranEnvelope, ARateSweepsTheLevelRangeIn30SecondsAt0AndOneAndAHalfMillisecondsAt99) {
  const double sr = 48000.0;
  // The first list says which rate each result uses: result 0 takes rate 3, result 1 takes rate 0,
  // and so on. Times shrink geometrically from 30 s to 1.5 ms, a ratio of 20000, so the half-way
  // rate of 49.5 takes the square root of that ratio times 1.5 ms, about 0.21 s.
  const std::array<double, 4> steps = pelloran_eg_rates({3, 0, 1, 2}, {0.0, 99.0, 49.5, 120.0}, sr);
  EXPECT_DOUBLE_EQ(steps[0], 99.0 / (0.0015 * sr));  // 120 is held to 99
  EXPECT_DOUBLE_EQ(steps[1], 99.0 / (30.0 * sr));
  EXPECT_DOUBLE_EQ(steps[2], 99.0 / (0.0015 * sr));
  EXPECT_NEAR(steps[3], 99.0 / (std::sqrt(20000.0) * 0.0015 * sr), 1e-12);
  // All four results point at rate 1, which is 0, so the two rates of 99 must have no effect.
  const std::array<double, 4> same = pelloran_eg_rates({1, 1, 1, 1}, {0.0, 0.0, 99.0, 99.0}, sr);
  for (double x : same) EXPECT_DOUBLE_EQ(x, steps[1]);
}

// The notes come in the order of the engine's list, and released voices that are still in it are
// included.
std::vector<double> pelloran_notes(const Engine& e) {
  std::vector<double> notes;
  for (const PelloranVoice& v : pelloran_engine_voices(e)) notes.push_back(v.note);
  return notes;
}

TEST(PelloranModel, AKeyBeyondTheLimitTakesTheOldestReleasedVoiceElseTheOldest) {
  KeyboardRig r("pelloran");
  const std::size_t limit = pelloran_engine_keys(r.e).voice_count;
  // One key is struck for each voice, 40 to 55 with the fixture's limit of 16, so the next key has
  // to take a voice.
  for (std::size_t k = 0; k < limit; ++k) r.on(40.0 + static_cast<double>(k));
  // Key 43 is let go before 41, although 41 was struck first. This tells the two orders apart: the
  // voice that goes first is the one that started first, not the one released first.
  r.off(43);
  r.off(41);
  r.on(100);  // the released voice started first gives way, wherever it stands in the list
  std::vector<double> notes = pelloran_notes(r.e);
  ASSERT_EQ(notes.size(), limit);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 41.0), 0);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 43.0), 1);
  r.on(101);
  notes = pelloran_notes(r.e);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 43.0), 0);
  r.on(102);  // every voice held: the oldest goes
  notes = pelloran_notes(r.e);
  EXPECT_EQ(notes.size(), limit);
  // Voice 40 has just given way and 41 went earlier, so 42 is now the oldest and stands at the
  // front.
  EXPECT_EQ(notes.front(), 42.0);
  EXPECT_EQ(notes.back(), 102.0);
}

TEST(PelloranModel, MonoRetriggersOneVoiceAndGlidesOverItsTimeOrSwitchesAtOnce) {
  const double c4 = test::plain_hz(60), e4 = test::plain_hz(64);
  for (const double glide : {0.1, 0.0}) {
    KeyboardRig r("pelloran", 44100.0);
    r.set_all({{"mono", 1}, {"glide_time", glide}});
    r.on(60);
    r.render(512);
    r.on(64);
    ASSERT_EQ(pelloran_engine_voices(r.e).size(), 1u);
    const PelloranVoice& v = pelloran_engine_voices(r.e)[0];
    EXPECT_EQ(v.note, 64.0);
    EXPECT_EQ(v.envelopes[0].stage, 0u);  // retriggered
    EXPECT_NEAR(v.target_hz, e4, 1e-9);
    if (glide > 0.0) {
      EXPECT_TRUE(v.gliding);
      EXPECT_NEAR(v.current_hz, c4, 1e-9);
      // The glide is linear in hertz, not in pitch: 0.1 s at 44100 Hz is 4410 equal steps from the
      // old frequency to the new one.
      EXPECT_NEAR(v.glide_step, (e4 - c4) / 4410.0, 1e-12);
    } else {
      EXPECT_FALSE(v.gliding);
      EXPECT_NEAR(v.current_hz, e4, 1e-9);
    }
    // One second is ten times the glide, so the way back starts from the exact pitch of note 64
    // and its step is the first one with the sign turned.
    r.render(44100);  // the glide arrives
    r.off(64);        // back to the key still held, the envelopes running on
    const PelloranVoice& back = pelloran_engine_voices(r.e)[0];
    EXPECT_EQ(back.note, 60.0);
    EXPECT_NE(back.envelopes[0].stage, 4u);
    EXPECT_NEAR(back.target_hz, c4, 1e-9);
    EXPECT_EQ(back.gliding, glide > 0.0);
    if (glide > 0.0) EXPECT_NEAR(back.glide_step, (c4 - e4) / 4410.0, 1e-12);
    else EXPECT_NEAR(back.current_hz, c4, 1e-9);
    r.off(60);
    EXPECT_EQ(pelloran_engine_voices(r.e)[0].envelopes[0].stage, 4u);
  }
}

// Mono switched on over two held keys leaves two held voices; a third key retriggers one of them
// onto its note, and letting that key go must move both to the key still down, so that its release
// ends every voice.
TEST(PelloranModel, MonoSwitchedOnOverHeldKeysEndsEveryVoiceOnceTheKeysGoUp) {
  KeyboardRig r("pelloran");
  r.on(60);
  r.on(64);
  r.set("mono", 1);
  r.on(67);  // the first held voice moves to 67
  r.off(64);  // the other moves to 67 too
  r.off(67);
  EXPECT_EQ(pelloran_notes(r.e), (std::vector<double>{60.0, 60.0}));
  r.off(60);
  // The comparison above has shown two voices in the list and nothing has been rendered since, so
  // this loop does not pass merely by having no voice to look at.
  for (const PelloranVoice& v : pelloran_engine_voices(r.e)) {
    EXPECT_FALSE(v.held) << v.note;
    EXPECT_EQ(v.envelopes[0].stage, 4u) << v.note;
  }
}

TEST(PelloranModel, VolumeAtItsFloorIsSilentAndEveryClippedSampleCountsOnce) {
  // The floor of −44 is a true off and not a very low gain: the peak there is exactly zero, while
  // a tenth above it the voice can be heard.
  const struct {
    double volume;
    bool sounds;
  } levels[] = {{-44.0, false}, {-43.9, true}, {0.0, true}};
  for (const auto& c : levels) {
    KeyboardRig r("pelloran");
    r.set("volume", c.volume);
    r.on(60);
    EXPECT_EQ(test::peak_of(r.render(4800)) > 0.0, c.sounds) << c.volume;
  }
  KeyboardRig r("pelloran");
  r.set("volume", 6);
  // Sixteen keys are as many as the fixture has voices, so none is taken away and their sum, at a
  // volume of 6, is loud enough to clip.
  for (int k = 0; k < 16; ++k) r.on(48 + k);
  const std::vector<float> out = r.render(9600);
  const auto at_full_scale = static_cast<std::uint64_t>(
      std::count_if(out.begin(), out.end(), [](float x) { return std::fabs(x) == 1.0f; }));
  // Without a sample at full scale the comparison of the two counts would hold at 0 and show
  // nothing.
  EXPECT_GT(at_full_scale, 0u);
  EXPECT_EQ(pelloran_clip_count(r.e), at_full_scale);
}

}  // namespace
}  // namespace vesk::engine
