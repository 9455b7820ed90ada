// The Durvel family: which design the tags make, the layer and performance readers' laws, Tassik's
// stated figures and clock figures, its effect's state, and the voice's envelope, pitch and
// amplifier edges, each as a table of cases through the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/instance/ir_instance.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::HandValues;
using test::KeyboardRig;
using test::Setting;

// Tests the Durvel family from single functions up to whole keyboards. Design choice and stated
// figures are read straight from hand-built tags and name/value pairs; the layer and performance
// readers take control values through HandValues; the voice tests play notes on a KeyboardRig and
// read the voice records, the voice state or the rendered samples. Cases that differ only in their
// values sit in tables, and the loop adds a value or label from the row to a failure. The last
// test renders the same notes under two ways of cutting the blocks and compares the results.
ModelValue stated(std::string name, std::string value) {
  ModelValue v;
  v.name = std::move(name);
  v.value = std::move(value);
  return v;
}

// Priority goes by design name, not by the order of the tags: the first two rows list tassik first
// and still expect Parsek and Yavrik. When no tag matches, the result is Durvel.
TEST(DurvelDesign, TheFirstPresentTagOfParsekYavrikTassikDecides) {
  const struct {
    std::vector<std::pair<const char*, bool>> tags;
    DurvelDesign want;
  } cases[] = {
      {{{"tassik", true}, {"parsek", true}}, DurvelDesign::Parsek},
      {{{"tassik", true}, {"yavrik", true}}, DurvelDesign::Yavrik},
      {{{"tassik", true}}, DurvelDesign::Tassik},
      {{{"parsek", false}, {"tassik", true}}, DurvelDesign::Tassik},  // a clear present bit does not count
      {{{"parsek2", true}}, DurvelDesign::Durvel},                      // nor a name that only begins with it
      {{{"durvel", true}}, DurvelDesign::Durvel},
  };
  for (const auto& c : cases) {
    IrInstance i;
    for (const auto& [name, present] : c.tags) {
      ModelTag t;
      t.name = name;
      t.present = present;
      i.tags.push_back(t);
    }
    EXPECT_EQ(durvel_design(i), c.want) << c.tags.front().first;
  }
}

TEST(DurvelLayers, EachDesignsReaderAppliesItsLaws) {
  // The table below holds pointers to these rigs, so they have to outlive its loop.
  KeyboardRig durvel("durvel"), yavrik("yavrik"), tassik("tassik"), parsek("parsek");
  using Field = std::function<double(const DurvelLayer&)>;
  // Halves round upwards here: 1.5 reads 2 and 2.5 reads 3, where rounding to even would give 2
  // for both. The Yavrik depth row adds lever and depth, 0.8 + 0.5 = 1.3, and expects it held at
  // 1.
  const struct {
    KeyboardRig* rig;
    std::vector<Setting> values;
    // Returning double lets switches, wave numbers and times share one comparison. The "switches"
    // row packs two results into one number: mode × 2 + pulse = 1 can only be mode 0 with the
    // pulse on.
    Field field;
    double want;
    const char* what;
  } cases[] = {
      {&durvel, {{"upper.v1_range", 1.5}}, [](const DurvelLayer& l) { return l.osc1.range; }, 2, "range 1.5"},
      {&durvel, {{"upper.v1_range", 2.5}}, [](const DurvelLayer& l) { return l.osc1.range; }, 3, "range 2.5"},
      // Raw values past the row's ends are held to them (no conversion of 1e300 or NaN to an integer).
      {&durvel, {{"upper.v1_range", 1e300}}, [](const DurvelLayer& l) { return l.osc1.range; }, 3, "range 1e300"},
      {&durvel, {{"upper.v2_range", -1e300}}, [](const DurvelLayer& l) { return l.osc2.range; }, 0, "range -1e300"},
      {&durvel, {{"upper.v2_range", std::nan("")}}, [](const DurvelLayer& l) { return l.osc2.range; }, 0, "range NaN"},
      {&durvel, {{"upper.v1_pwsrc", 2}}, [](const DurvelLayer& l) { return l.osc2.pw_source; }, 2, "one width source"},
      {&durvel, {{"upper.env2_key", 1.2}}, [](const DurvelLayer& l) { return l.env2.key_follow; }, 0.5, "key follow"},
      {&yavrik, {{"upper.vcf_poles", 0.5}}, [](const DurvelLayer& l) { return l.vcf_four_pole; }, 1, "poles 0.5"},
      {&yavrik, {{"upper.vcf_poles", 0.49}}, [](const DurvelLayer& l) { return l.vcf_four_pole; }, 0, "poles 0.49"},
      {&yavrik, {{"upper.lfo_depth", 0.8}, {"mod", 0.5}, {"upper.o2_lfo", 1}},
       [](const DurvelLayer& l) { return l.lfo_pitch_depth; }, 1.0, "layer depth held"},
      {&yavrik, {{"upper.o1_saw", 0}, {"upper.o1_pulse", 1}},
       [](const DurvelLayer& l) { return l.osc1.switches->mode * 2 + l.osc1.switches->pulse; }, 1, "switches"},
      {&tassik, {{"upper.lfo_delay", 0}}, [](const DurvelLayer& l) { return l.lfo_key_trigger; }, 0, "delay 0"},
      {&tassik, {{"upper.lfo_delay", 0.01}}, [](const DurvelLayer& l) { return l.lfo_key_trigger; }, 1, "delay 0.01"},
      {&tassik, {{"upper.b_wave", 2}}, [](const DurvelLayer& l) { return l.osc2.wave; }, 3, "b wave square"},
      {&tassik, {{"upper.a_wave", 2}}, [](const DurvelLayer& l) { return l.osc1.wave; }, 2, "a wave pulse"},
      {&tassik, {{"upper.a_octave", 0}}, [](const DurvelLayer& l) { return l.osc1.range; }, 1, "8' is range 1"},
      {&tassik, {{"upper.a_tune", 30}, {"upper.a_fine", -12}}, [](const DurvelLayer& l) { return l.osc1.tune_cents; },
       18, "tune plus fine"},
      {&parsek, {{"a_saw", 0}, {"a_tri", 0}, {"a_pulse", 0}, {"mix_a", 0.9}},
       [](const DurvelLayer& l) { return l.mix_osc1; }, 0, "no wave, no level"},
      {&parsek, {{"release_on", 0}, {"release", 3}}, [](const DurvelLayer& l) { return l.env2.release_s; }, 0.005,
       "release off"},
      {&parsek, {{"kbd_full", 0}, {"kbd_half", 1}}, [](const DurvelLayer& l) { return l.vcf_key_follow; }, 0.5,
       "half key follow"},
  };
  for (const auto& c : cases) {
    HandValues v(c.rig->e);
    for (const auto& [k, x] : c.values) v.set(k, x);
    const DurvelLayer l = durvel_read_layers(durvel_engine_keys(c.rig->e), 0, v.data());
    EXPECT_NEAR(c.field(l), c.want, 1e-12) << c.what;
  }
  // Parsek's cutoff without a taper: the value held to 0..1, then 20 × 800^x.
  ASSERT_EQ(durvel_engine_keys(parsek.e).cutoff.taper, 255);
  HandValues v(parsek.e);
  v.set("cutoff", 0.5);
  // 800^0.5 is about 28.284, and 20 times that is 565.685 Hz.
  EXPECT_NEAR(durvel_read_layers(durvel_engine_keys(parsek.e), 1, v.data()).vcf_cutoff_hz, 565.685424949238, 1e-9);
  v.set("cutoff", 3.0);
  // The value 3 is held to 1 before the power is taken, giving 20 × 800 = 16000 Hz; left unheld,
  // the power would run to about 10^10 Hz.
  EXPECT_NEAR(durvel_read_layers(durvel_engine_keys(parsek.e), 1, v.data()).vcf_cutoff_hz, 16000.0, 1e-9);
}

TEST(TassikFigures, VoiceCountSpreadAndAttenuatorStepComeFromStatedValues) {
  // The per-layer count is half the total, rounded down, so 3 voices give 1. A figure of 16 comes
  // out as 12, 2.5 rounds to 3, and 1.4 ends at the same 6 voices as a text without a number.
  const struct {
    const char* value;
    std::uint64_t voices, per_layer;
  } counts[] = {{"no figure", 6, 3}, {"16", 12, 6}, {"1.4", 6, 3}, {"3", 3, 1}, {"2.5", 3, 1}, {"8 voices", 8, 4}};
  for (const auto& c : counts) {
    DurvelKeys k;  // every key reads the array's one value: 0
    k.design = DurvelDesign::Tassik;
    // The capitals in the stated name are deliberate test input: the figure must be found whatever
    // the case of its name.
    k.tassik = tassik_figures(std::vector<ModelValue>{stated("Polyphonic VOICE COUNT", c.value)});
    const double zero[1] = {0.0};
    const DurvelPerformance p = durvel_read_performance(k, zero);
    EXPECT_EQ(p.voice_count, c.voices) << c.value;
    EXPECT_EQ(p.voices_per_layer, c.per_layer) << c.value;
  }
  // The step is the width of the range over the gaps between positions: -10~10 in 11 steps is 20 /
  // 10 = 2 dB, in 5 steps 20 / 4 = 5 dB. One step leaves no gap to divide by and 4~4 has no width,
  // so both take the engine's 2 dB instead.
  const struct {
    const char* range;
    const char* steps;
    double db;
  } steps[] = {{"-10~10", "11", 2.0}, {"-10~10", "5", 5.0}, {"-10~10", "1", 2.0},
               {"-10 to 10", "11", 2.0}, {"4~4", "11", 2.0}, {"10~-10", "11", 2.0}};
  for (const auto& c : steps)
    EXPECT_DOUBLE_EQ(tassik_attenuator_step(std::vector<ModelValue>{stated("VCA attenuator range", c.range),
                                                                    stated("VCA attenuator step count", c.steps)}),
                     c.db)
        << c.range << " " << c.steps;
  // The second member tells whether a usable figure was found; the negative difference below gives
  // a spread of 0 and false.
  EXPECT_EQ(tassik_unison_spread(std::vector<ModelValue>{stated("poly-to-unison note difference", "7 cents")}),
            (std::pair<double, bool>{7.0, true}));
  EXPECT_EQ(tassik_unison_spread(std::vector<ModelValue>{stated("Poly-to-Unison note difference", "-3")}),
            (std::pair<double, bool>{0.0, false}));
  // The attenuator steps the volume: 2 positions of 2 dB.
  KeyboardRig tassik("tassik");
  HandValues v(tassik.e);
  v.set("attenuator", 2).set("volume", 0.5);
  // Two positions make 4 dB, a factor of 10^(4/20) = 10^0.2, about 1.585, so a volume of 0.5 reads
  // as about 0.792.
  EXPECT_NEAR(durvel_read_performance(durvel_engine_keys(tassik.e), v.data()).volume, 0.5 * std::pow(10.0, 0.2), 1e-12);
}

TEST(TassikClockFigures, EachFigureReadsInItsUnitWithTheEnginesOwnForTheRest) {
  // With nothing stated, the chorus cycles are 10 and 19 µs, and each delay is 128 cycles: 10 µs ×
  // 128 = 1.28 ms and 19 µs × 128 = 2.432 ms. The swapped pair at the end states the same two
  // cycles and must give the same range.
  const DelayRanges none = tassik_clock_figures({});
  EXPECT_NEAR(none.chorus[0], 1.28e-3, 1e-12);
  EXPECT_NEAR(none.chorus[1], 2.432e-3, 1e-12);
  EXPECT_NEAR(none.ensemble[0], 0.768e-3, 1e-12);
  EXPECT_NEAR(none.ensemble[1], 3.84e-3, 1e-12);
  EXPECT_NEAR(none.phase_at_0[0], 0.288e-3, 1e-12);
  EXPECT_NEAR(none.phase_at_0[1], 1.28e-3, 1e-12);
  EXPECT_NEAR(none.phase_at_10[0], 0.128e-3, 1e-12);
  EXPECT_NEAR(none.phase_at_10[1], 0.384e-3, 1e-12);
  const struct {
    const char* value;
    double seconds;
  } cases[] = {
      {"12 ~ 16 \u00b5s", 14e-6}, {"12 usec ~ n/a", 12e-6}, {"n/a ~ 16 usec", 10e-6},  // the default
      {"1O \u00b5s", 10e-6},      {"3.O usec", 3e-6},      {"2 msec", 2e-3},          {"0.00002", 2e-5},
      {"about O usec", 10e-6}};
  // The last argument is the fallback in microseconds, while the result is in seconds. A range
  // gives its middle, (12 + 16) / 2 = 14 µs; one with only its first end readable gives that end.
  // A number without a unit is already in seconds.
  for (const auto& c : cases)
    EXPECT_NEAR(tassik_clock_figure(std::vector<ModelValue>{stated("Minimum CHORUS clock cycle", c.value)},
                                    "minimum chorus clock cycle", 10.0),
                c.seconds, 1e-15)
        << c.value;
  // Stated the wrong way round, a pair is the same range.
  const DelayRanges swapped = tassik_clock_figures(std::vector<ModelValue>{
      stated("minimum chorus clock cycle", "19 usec"), stated("maximum chorus clock cycle", "10 usec")});
  EXPECT_NEAR(swapped.chorus[0], none.chorus[0], 1e-15);
  EXPECT_NEAR(swapped.chorus[1], none.chorus[1], 1e-15);
}

TEST(TassikEffect, TheModeRoundsAndTheStateIsMadeAgainOnlyForANewRate) {
  DurvelEffectState s = durvel_effect_state(tassik_clock_figures({}));
  std::vector<float> block(256, 0.5f);
  durvel_effect_pass(s, block, 0.4, 0.5, 44100.0);  // rounds to off
  EXPECT_FALSE(s.made);
  EXPECT_EQ(block[10], 0.5f);
  // The mode 2.5 rounds up to 3, the same ensemble mode that the next call asks for directly.
  durvel_effect_pass(s, block, 2.5, 0.5, 44100.0);  // rounds to ensemble
  EXPECT_TRUE(s.made);
  EXPECT_NE(s.ensemble.buffer[100], 0.0f);
  // Doubles near 44100 are about 7e-12 apart, so this sum rounds back to 44100.0 exactly.
  durvel_effect_pass(s, block, 3, 0.5, 44100.0 + 1e-12);  // the same rate: the line runs on
  // Two passes of 256 samples have advanced the line; the earlier pass with the effect off did not
  // count.
  EXPECT_EQ(s.ensemble.index, 512u);
  std::vector<float> silent(16, 0.0f);
  durvel_effect_pass(s, silent, 1, 0.5, 48000.0);  // a new rate: a silent line from its start
  EXPECT_EQ(s.ensemble.index, 16u);
  // Only 16 samples have gone in since the rate changed, so position 100 can be zero only because
  // the line was cleared.
  EXPECT_EQ(s.ensemble.buffer[100], 0.0f);
  EXPECT_EQ(s.ensemble.sample_rate, 48000.0);
  durvel_effect_pass(s, silent, 1, 0.5, std::nan(""));  // not a number: rate 1
  EXPECT_EQ(s.ensemble.sample_rate, 1.0);
}

TEST(DurvelVoice, KeyFollowScalesTheTimesAndTheStartFixesThem) {
  KeyboardRig r("durvel");
  // Setting 2 is full key follow: one octave up halves the times, 480 samples at note 60 becoming
  // 240 at note 72. Setting 1 reads as a follow of 0.5 in the layer table.
  r.set_all({{"upper.env1_key", 2}, {"upper.env2_key", 2}});
  r.on(60);
  r.on(72);
  const VoiceRecord& c = r.e.voices.list_at(0);
  const VoiceRecord& c_up = r.e.voices.list_at(1);
  EXPECT_EQ(c.envelope.attack_samples, 480u);  // 10 ms at 48 kHz
  EXPECT_EQ(c_up.envelope.attack_samples, 240u);
  EXPECT_NEAR(c_up.envelope.decay_tau, c.envelope.decay_tau / 2.0, 1e-9);
  r.set("upper.env1_a", 1.0);  // a held voice keeps its attack
  r.render(64);
  EXPECT_EQ(r.e.voices.list_at(0).envelope.attack_samples, 480u);
}

TEST(DurvelVoice, OscillatorTwoFollowsTheKeyOrSitsAtMiddleCAndDropsSixOctaves) {
  // Notes 72 and 48 must both sound note 60, which shows that the key has no say. Six octaves down
  // is a division by 2^6 = 64, taking note 96 from about 2093 Hz to 32.7 Hz.
  const struct {
    std::vector<Setting> values;
    double note;
    double hz;
  } cases[] = {
      {{{"upper.v2_key", 0}}, 72, test::plain_hz(60)},
      {{{"upper.v2_key", 0}}, 48, test::plain_hz(60)},
      {{{"upper.v2_low", 1}}, 96, test::plain_hz(96) / 64.0},
  };
  for (const auto& c : cases) {
    KeyboardRig r("durvel");
    // Oscillator 1 is silenced so that the zero crossings counted below belong to oscillator 2
    // alone.
    r.set_all({{"upper.mix_v1", 0}, {"upper.v2_fine", 0}, {"upper.v2_wave", 0}, {"upper.vcf_env", 0}});
    for (const auto& [k, v] : c.values) r.set(k, v);
    r.on(c.note);
    const std::vector<float> s = r.render(96000);
    EXPECT_NEAR(test::cents(test::crossing_hz(s, r.rate, 9600), c.hz), 0.0, 2.0) << c.note;
  }
}

TEST(DurvelVoice, SwitchesAllOffSilenceAYavrikLayerAndTheGateRampsInTwoMilliseconds) {
  KeyboardRig y("yavrik");
  y.set_all({{"upper.o1_saw", 0}, {"upper.o1_pulse", 0}, {"upper.o2_saw", 0}, {"upper.o2_pulse", 0}});
  y.on(60);
  EXPECT_EQ(test::peak_of(y.render(4800)), 0.0);
  KeyboardRig d("durvel");
  d.set("upper.vca_mode", 1);
  d.on(60);
  // One sample short of the ramp's 96, so the gain must still be below 1; the single sample
  // rendered next completes it.
  d.render(95);
  // This pointer is read again after further renders, so the voice must keep its record until the
  // gain has been checked at 0.
  const auto* s = durvel_state(d.e.voices.list_at(0));
  EXPECT_LT(s->vca_gain, 1.0);
  d.render(1);
  EXPECT_DOUBLE_EQ(s->vca_gain, 1.0);  // 96 samples: 2 ms at 48 kHz
  d.off(60);
  d.render(96);
  EXPECT_DOUBLE_EQ(s->vca_gain, 0.0);
}

// A host may cut its blocks anywhere (at every event, or into lengths that vary): the same keys must
// give the same bits. Released voices end on the family's own frame grid, with their loudness measured
// across the calls, so a quiet stretch of a short call does not end a voice that a whole block keeps.
TEST(DurvelFamily, TheSameKeysGiveTheSameBitsWhereverTheBlocksAreCut) {
  const struct {
    const char* design;
    std::vector<Setting> values;
  } cases[] = {
      {"durvel", {{"upper.env1_r", 0.2}, {"upper.env2_r", 0.2}}},
      {"yavrik", {}},
      {"tassik", {}},
      {"parsek", {{"release_on", 1}, {"release", 0.2}}},
      // The arpeggiator releases a voice at each step, in the middle of calls.
      {"durvel", {{"upper.env1_r", 0.05}, {"upper.env2_r", 0.05}, {"arp_on", 1}, {"arp_tempo", 150}, {"arp_rate", 2}}},
  };
  static constexpr std::size_t kWhole[] = {512};
  // Lengths from 1 to 1100 put cuts on both sides of the 512 used for the reference. The first run
  // of 3072 frames uses all eight (2402 frames), then 16, 1 and 333, and the following 700 is
  // trimmed to the 320 left.
  static constexpr std::size_t kCut[] = {16, 1, 333, 700, 45, 200, 7, 1100};
  for (const auto& c : cases) {
    // Each play builds its own rig, so both start from the same state and differ only in their
    // cuts.
    auto play = [&](std::span<const std::size_t> cuts) {
      KeyboardRig r(c.design);
      for (const auto& [key, v] : c.values) r.set(key, v);
      std::vector<float> out;
      // Kept outside run, so the cycle of lengths carries on across the key events instead of
      // starting again at each.
      std::size_t k = 0;
      auto run = [&](std::size_t frames) {
        for (std::size_t done = 0; done < frames;) {
          // Trimming the last piece ends every run on its exact frame count, so the key events
          // fall on the same sample however the blocks are cut.
          const std::size_t n = std::min(cuts[k++ % cuts.size()], frames - done);
          const std::vector<float> piece = r.render(n, n);
          out.insert(out.end(), piece.begin(), piece.end());
          done += n;
        }
      };
      for (double note : {48.0, 55.0, 60.0, 64.0}) r.on(note);
      run(512 * 6);
      r.off(55);
      run(512 * 6);
      all_notes_off(r.e);
      // At 48 kHz this is 0.64 s, over three times the 0.2 s release, so the released voices fade
      // by more than 60 dB within the compared output.
      run(512 * 60);
      return out;
    };
    const std::vector<float> whole = play(kWhole);
    // Two silent renders would also agree, so the reference must be heard before the comparison
    // means anything; a failure here ends the whole test, not just this row.
    ASSERT_GT(test::peak_of(whole), 0.01) << c.design;
    EXPECT_EQ(vesk::test::first_bits_difference(play(kCut), whole), "") << c.design;
  }
}

}  // namespace
}  // namespace vesk::engine
