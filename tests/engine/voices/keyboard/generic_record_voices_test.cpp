// The designs whose voices are the engine's generic voice records with a reader of their own: the
// sub-oscillator, second-oscillator and partials designs and the Ovrisk. Their silence notes, pitch
// laws, glide laws and the small laws of each, as tables of cases through the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/voices/ovrisk/ovrisk_model.h"
#include "engine/voices/partials/partials_model.h"
#include "engine/voices/second_oscillator/second_oscillator_model.h"
#include "engine/voices/sub_oscillator/sub_oscillator_model.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::KeyboardRig;
using test::Setting;

// The pointer is dereferenced unchecked, so the tests call this only after a key has been played
// on the rig.
VoiceRecord& mono(KeyboardRig& r) { return *r.e.voices.mono(); }

TEST(SubOscillatorVoice, EverySourceOffIsSilentAndSaysSo) {
  KeyboardRig r("sub-oscillator");
  EXPECT_FALSE(subosc_silence_note(sub_oscillator_engine_design(r.e), r.values()).has_value());
  // 0.49 sits just under the half-way point at which a switch counts as on, so the saw is off here
  // although its value is not zero.
  r.set_all({{"saw_on", 0.49}, {"pulse_on", 0}, {"sub_level", 0}, {"noise_level", 0}, {"osc2_level", 0}});
  EXPECT_EQ(subosc_silence_note(sub_oscillator_engine_design(r.e), r.values()), kSubOscillatorSilence);
  r.on(60);
  EXPECT_EQ(test::peak_of(r.render(2048)), 0.0);
  // The key from above is still held, so the level change must reach a note that is already
  // sounding; no second key is played.
  r.set("sub_level", 0.2);  // any source brings it back
  EXPECT_GT(test::peak_of(r.render(4800)), 0.0);
}

TEST(SubOscillatorVoice, TransposeDoublesTheFrequencyFromHalfWay) {
  // The threshold includes 0.5 itself. Key 69 is 440 Hz, so 0.5 gives 880 Hz while 0.49 stays at
  // 440 Hz.
  const struct {
    double transpose, factor;
  } cases[] = {{0.5, 2.0}, {0.49, 1.0}, {1.0, 2.0}};
  for (const auto& c : cases) {
    KeyboardRig r("sub-oscillator");
    r.set("transpose", c.transpose);
    r.on(69);
    r.render(64);
    EXPECT_DOUBLE_EQ(mono(r).target_hz, 440.0 * c.factor) << c.transpose;
  }
}

// A legato second key glides by the design's law: 0 one octave per glide time, 1 the interval in the
// glide time, 2 a hundredth of the interval left after it.
TEST(SubOscillatorVoice, TheGlideLawsTimeTheGlide) {
  // Every glide starts at key 69, so 81 is 1200 cents away and 93 is 2400. With a glide time of
  // 0.1 s, law 0 covers 1200 of the 2400 cents in 0.1 s and leaves 1200, and law 2 leaves 2400 /
  // 100 = 24. By 0.3 s a hundredfold drop per glide time would leave about 0.002 cents, far inside
  // the 0.6 tolerance.
  const struct {
    double law, to_note, after_s, cents_left;
  } cases[] = {
      {1, 81, 0.1, 0.0},   {1, 93, 0.1, 0.0},    {1, 93, 0.05, 1200.0},  // the whole interval in the time
      {0, 81, 0.1, 0.0},   {0, 93, 0.1, 1200.0}, {0, 93, 0.2, 0.0},      // an octave per glide time
      {2, 93, 0.1, 24.0},  {2, 93, 0.3, 0.0},                            // a hundredth left, then ends
  };
  for (const auto& c : cases) {
    KeyboardRig r("sub-oscillator");
    r.set_all({{"porta", 1}, {"glide", 0.1}, {"glide_law", c.law}});
    r.on(69);
    r.render(480);
    // The first key is never released, which makes this one legato; the 480 frames before it let
    // the first note start, so there is a pitch to glide from.
    r.on(c.to_note);
    r.render(static_cast<std::size_t>(c.after_s * r.rate), 480);
    const VoiceRecord& v = mono(r);
    // With the target first, an upward glide that has not arrived gives a positive remainder.
    EXPECT_NEAR(test::cents(v.target_hz, v.current_hz), c.cents_left, 0.6)
        << "law " << c.law << " to " << c.to_note << " after " << c.after_s;
  }
}

TEST(SecondOscillatorVoice, BothLevelsAtNothingSilenceADesignWithALevelControl) {
  KeyboardRig digital("second oscillator, digital path");
  digital.set_all({{"oscillator_level", 0}, {"oscillator2_level", 0}});
  EXPECT_EQ(osc2_silence_note(second_oscillator_engine_design(digital.e), digital.values()),
            kSecondOscillatorSilence);
  digital.on(60);
  EXPECT_EQ(test::peak_of(digital.render(2048)), 0.0);
  KeyboardRig plain("second oscillator, plain path");  // no level control: the first oscillator sounds alone
  plain.set("oscillator2_level", 0);
  EXPECT_FALSE(osc2_silence_note(second_oscillator_engine_design(plain.e), plain.values()).has_value());
  plain.on(60);
  EXPECT_GT(test::peak_of(plain.render(4800)), 0.0);
}

TEST(SecondOscillatorVoice, TheBitPathKeepsTwoToTheBitsLessOneStepsAPolarity) {
  // The second argument of the function is the step count, 2^(bits - 1). The wanted values fit
  // rounding to the nearest step, halves away from zero, then limiting to -steps..steps - 1. For
  // 0.99 at 3 bits, 0.99 * 4 = 3.96 rounds to 4, is held at 3 and gives 0.75. At 1 bit only -1 and
  // 0 remain, so even 1.5 becomes 0.
  const struct {
    double x, bits, want;
  } cases[] = {{-0.5, 1, -1.0}, {-0.49, 1, 0.0}, {0.9, 1, 0.0},  {1.5, 1, 0.0},
               {0.3, 2, 0.5},   {-1.0, 2, -1.0}, {0.99, 3, 0.75}, {0.5, 16, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(osc2_bit_reduced(c.x, std::exp2(c.bits - 1.0)), c.want) << c.x;
  // The LFO's held value is one per cycle, the same in every voice.
  EXPECT_EQ(osc2_held_random(7), osc2_held_random(7));
  EXPECT_NE(osc2_held_random(7), osc2_held_random(8));
  for (std::uint64_t k = 0; k < 200; ++k) EXPECT_LE(std::fabs(osc2_held_random(k)), 1.0);
}

TEST(PartialsVoice, TheKeyModeAndBalanceShareTheTones) {
  // Both tones are full at balance 0.5, and moving away from it lowers only one: 0.25 gives the
  // upper tone 2 * 0.25 = 0.5 and leaves the lower at 1. Key mode 0 sounds the upper tone alone, 1
  // sounds both, and 2 splits the keyboard, with 59 going to the lower tone and 60 to the upper.
  const struct {
    double balance, key_mode, note, upper, lower;
  } cases[] = {
      {0.5, 0, 50, 1.0, 0.0}, {0.5, 1, 50, 1.0, 1.0}, {0.5, 2, 59, 0.0, 1.0}, {0.5, 2, 60, 1.0, 0.0},
      {0.25, 1, 60, 0.5, 1.0}, {1.0, 1, 60, 1.0, 0.0}, {0.0, 1, 60, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    const PartialsToneGains g = partials_tone_gains(c.balance, 1.0, 1.0, c.key_mode, c.note);
    EXPECT_DOUBLE_EQ(g.upper, c.upper) << c.balance << " " << c.key_mode << " " << c.note;
    EXPECT_DOUBLE_EQ(g.lower, c.lower) << c.balance << " " << c.key_mode << " " << c.note;
  }
}

TEST(PartialsVoice, SwitchesShapesAndTheJoystick) {
  KeyboardRig r("partials");
  r.set_all({{"partial_1", 0}, {"partial_2", 0}, {"partial_3", 0}, {"partial_4", 0}});
  EXPECT_EQ(partials_silence_note(partials_engine_design(r.e), r.values()), kPartialsSilence);
  r.on(57);
  EXPECT_EQ(test::peak_of(r.render(2048)), 0.0);
  r.set_all({{"partial_1", 1}, {"waveform_position", 1}});
  r.render(64);
  // The reference cast throws if the voice holds another design's state, so a mismatch fails the
  // test. Partials 2 to 4 are still switched off, yet they take their waveforms too.
  const auto& st = dynamic_cast<const PartialsState&>(*mono(r).model_state);
  EXPECT_EQ(st.partials[0].waveform, 1u);  // pulse
  EXPECT_EQ(st.partials[1].waveform, 2u);  // triangle
  EXPECT_EQ(st.partials[2].waveform, 0u);  // ramp
  EXPECT_EQ(st.partials[3].waveform, 1u);
  // Without the joystick's modulation switch the LFO leaves the pitch alone, however deep.
  KeyboardRig still("partials");
  // One partial without chorus, reverb or sample leaves a plain tone whose crossings give its
  // pitch. Depth and wheel are at full, so a leak past the switch would show.
  still.set_all({{"partial_2", 0}, {"partial_3", 0}, {"partial_4", 0}, {"chorus_on", 0}, {"reverb_on", 0},
                 {"sample_mix", 0}, {"joy_mod", 0}, {"lfo_depth", 1}, {"mod", 1}, {"lfo_rate", 3}});
  still.on(57);
  const std::vector<float> s = still.render(48000);
  EXPECT_NEAR(test::cents(test::crossing_hz(s, still.rate, 4800), 220.0), 0.0, 2.0);
}

TEST(OvriskVoice, TapeSpeedAndOctaveSwitchesSetThePitch) {
  // The tape control spans an octave either way around 0.5, and each octave switch doubles or
  // halves on top. Full speed with octave up gives 2 * 2 = 4, or 1760 Hz for key 69; both switches
  // together cancel.
  const struct {
    std::vector<Setting> values;
    double factor;
  } cases[] = {
      {{{"tape_speed", 0.5}}, 1.0},
      {{{"tape_speed", 1.0}, {"oct_down", 1}}, 1.0},
      {{{"tape_speed", 0.0}}, 0.5},
      {{{"tape_speed", 0.5}, {"oct_up", 1}, {"oct_down", 1}}, 1.0},
      {{{"tape_speed", 1.0}, {"oct_up", 1}}, 4.0},
  };
  for (const auto& c : cases) {
    KeyboardRig r("ovrisk");
    for (const auto& [k, v] : c.values) r.set(k, v);
    r.on(69);
    r.render(64);
    EXPECT_NEAR(mono(r).target_hz, 440.0 * c.factor, 1e-9);
  }
}

TEST(OvriskVoice, TheSmallLawsOfEnvelopeShapeDrumAndPatch) {
  EXPECT_DOUBLE_EQ(ovrisk_env_seconds(0.0), 0.002);
  EXPECT_DOUBLE_EQ(ovrisk_env_seconds(1.0), 4.0);
  // Values past 1 are held at the 4 s maximum.
  EXPECT_DOUBLE_EQ(ovrisk_env_seconds(7.0), 4.0);
  // The lower half of the range fades wave 0 into wave 3, the upper half wave 3 into wave 4. At
  // 0.5 wave 3 has the whole share, which is where the upper pair begins, so the join has no jump.
  // Above it the second saw rises as shape - 0.5: 0.75 gives 0.25.
  const struct {
    double shape;
    std::uint64_t a, b;
    double share_b, second;
  } morphs[] = {{0.0, 0, 3, 0.0, 0.0}, {0.25, 0, 3, 0.5, 0.0}, {0.5, 0, 3, 1.0, 0.0},
                {0.75, 3, 4, 0.5, 0.25}, {1.0, 3, 4, 1.0, 0.5}};
  for (const auto& m : morphs) {
    const OvriskMorph o = ovrisk_morph(m.shape);
    EXPECT_EQ(o.wave_a, m.a);
    EXPECT_EQ(o.wave_b, m.b);
    EXPECT_DOUBLE_EQ(o.share_b, m.share_b);
    EXPECT_DOUBLE_EQ(o.share_a, 1.0 - m.share_b);
    EXPECT_DOUBLE_EQ(o.second_saw, m.second);
  }
  EXPECT_DOUBLE_EQ(ovrisk_drum_pitch(0.0), 8.0);
  // The pitch factor falls exponentially from 8 towards 1; at 0.03 the excess of 7 has dropped to
  // 7 / e, giving about 3.58.
  EXPECT_NEAR(ovrisk_drum_pitch(0.03), 1.0 + 7.0 / std::exp(1.0), 1e-12);
  // The external switch gates everything, and the microphone's gain of 6 wins when the line is on
  // as well.
  const struct {
    bool ext, mic, line;
    double gain;
  } gains[] = {{true, true, true, 6.0}, {true, false, true, 1.0}, {true, false, false, 0.0}, {false, true, true, 0.0}};
  for (const auto& g : gains) EXPECT_EQ(ovrisk_input_gain(g.ext, g.mic, g.line), g.gain);
  // In drum mode the release is at least 50 ms.
  KeyboardRig r("ovrisk");
  // An envelope control of 0 would give 2 ms by the law checked above, so the 50 ms minimum is
  // what decides here.
  r.set_all({{"mode", 1}, {"env", 0}});
  r.on(60);
  r.render(64);
  // The time constant is in samples and 50 ms is the time to fall to a tenth: 2400 / ln 10 is
  // about 1042 samples.
  EXPECT_NEAR(mono(r).envelope.release_tau, 48000.0 * 0.05 / std::log(10.0), 1e-9);
}

TEST(OvriskVoice, MixerModeLeavesTheEchoOutYetTheLineRecords) {
  auto render_with = [](double fx) {
    KeyboardRig r("ovrisk");
    r.set_all({{"mode", 3}, {"fx", fx}});
    r.on(60);
    std::vector<float> s = r.render(24000);
    const auto& st = dynamic_cast<const OvriskVoiceState&>(*mono(r).model_state);
    // Without this check the comparison below could pass merely because nothing was ever fed to
    // the echo.
    EXPECT_GT(test::peak_of(std::vector<float>(st.echo_line.begin(), st.echo_line.end())), 0.0);
    return s;
  };
  // The two renders must match sample for sample, so each run uses a fresh rig and differs only in
  // the effect amount.
  EXPECT_EQ(render_with(1.0), render_with(0.0));
}

}  // namespace
}  // namespace vesk::engine
