// The keyboard voices' own laws, each as a table of cases against its formula: the Kestro's waves,
// vector envelope, pan and manual lookups; the Fyrnel's band levels; the Lindqar's wave memory,
// stated settings and parts; the soft knee; the Nalvi's folding and envelope; the Fennok's waves and
// envelope slope; the Orlem's matrix weights; the Varnik's partial sums; the Hollin's slop; the
// Morvah's layer weights; and the silence texts of the three-oscillator designs.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "engine/dsp/dsp_math.h"
#include "engine/voices/fennok/fennok_voice.h"
#include "engine/voices/fyrnel/fyrnel_model.h"
#include "engine/voices/hollin/hollin_voice.h"
#include "engine/voices/kestro/kestro_model.h"
#include "engine/voices/lindqar/lindqar_model.h"
#include "engine/voices/morvah/morvah_model.h"
#include "engine/voices/mosvar/mosvar_model.h"
#include "engine/voices/mosvar/mosvar_voice.h"
#include "engine/voices/nalvi/nalvi_voice.h"
#include "engine/voices/orlem/orlem_voice.h"
#include "engine/voices/varnik/varnik_voice.h"
#include "engine/voices/zelto/zelto_voice.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::HandValues;
using test::KeyboardRig;

// Compares the keyboard voices' model functions with values worked out in the test, and plays
// notes through KeyboardRig where a rule shows only in rendered sound. Many of the tests walk a
// table of cases and stream the failing input into the message, so a broken row can be told from
// its neighbours. Each test makes its own rigs, caches and envelope states. Within a test the
// order of steps matters, because those objects keep whatever earlier lines set, built or
// advanced.
double rms_of(const std::array<float, kKestroCycle + 1>& t) {
  double ms = 0.0;
  for (std::size_t i = 0; i < kKestroCycle; ++i) ms += static_cast<double>(t[i]) * t[i];
  return std::sqrt(ms / 1024.0);
}
// The extra sample at the end of the array is left out, as in the RMS: it repeats the first and is
// not part of the cycle. The absolute value makes a trough count as much as a crest.
double peak_of(const std::array<float, kKestroCycle + 1>& t) {
  double p = 0.0;
  for (std::size_t i = 0; i < kKestroCycle; ++i) p = std::fmax(p, std::fabs(static_cast<double>(t[i])));
  return p;
}

// A wave's gain is whichever of the two limits is reached first. A sine's RMS is its peak over √2,
// so at an RMS of 0.45 it peaks at 0.6364, short of 0.9, and the RMS decides. A narrow pulse has a
// high peak for its RMS, so the peak decides.
TEST(KestroWaves, EachWaveIsScaledToAnRmsOf045OrAPeakOf09) {
  const auto& waves = kestro_waves();
  const struct {
    std::size_t wave;
    double rms, peak;  // NaN: not checked
  } cases[] = {
      {0, 0.45, 0.45 * std::sqrt(2.0)},  // a sine: RMS-limited, peak about 0.6364
      {4, 0.45, NAN},                    // the quarter pulse: RMS-limited (gain about 1.041)
      {5, NAN, 0.9},                     // the eighth pulse: peak-limited (gain about 0.944)
      {2, NAN, NAN},
  };
  for (const auto& c : cases) {
    const auto& full = waves[c.wave].tables[0];
    if (!std::isnan(c.rms)) {
      EXPECT_NEAR(rms_of(full), c.rms, 1e-5) << c.wave;
    }
    if (!std::isnan(c.peak)) {
      EXPECT_NEAR(peak_of(full), c.peak, 1e-5) << c.wave;
    }
    // Both ceilings are checked on every row, including wave 2, for which the table doesn't say
    // which limit applies.
    EXPECT_LE(peak_of(full), 0.9 + 1e-6) << c.wave;
    EXPECT_LT(rms_of(full), 0.45 + 1e-5) << c.wave;
  }
  // The tolerance above would let wave 5 sit right at 0.45. This check needs it strictly lower,
  // which shows that the peak limit stopped its gain first.
  EXPECT_LT(rms_of(waves[5].tables[0]), 0.45);
  // Wave 0 has one harmonic, so there is nothing for the higher tables to drop: they must equal
  // table 0 bit for bit, the repeated end sample included.
  for (std::size_t m = 1; m < kKestroTables; ++m)
    for (std::size_t i = 0; i <= kKestroCycle; ++i) ASSERT_EQ(waves[0].tables[m][i], waves[0].tables[0][i]);
}

TEST(KestroWaves, TheLastTableIsTheFundamentalAndEveryTableRepeatsItsFirstSample) {
  const auto& waves = kestro_waves();
  for (std::size_t w = 0; w < kKestroWaves; ++w) {
    // With sample 1024 equal to sample 0, a lookup between 1023 and 1024 can interpolate without
    // wrapping its index.
    for (std::size_t m = 0; m < kKestroTables; ++m) ASSERT_EQ(waves[w].tables[m][1024], waves[w].tables[m][0]) << w;
    // Table 7 is one sine: its samples a quarter cycle apart square-sum to its amplitude squared.
    const auto& t = waves[w].tables[7];
    // An offset of 256 samples is a quarter of the 1024-sample cycle, so the pair acts as sine and
    // cosine of one angle. Any second harmonic or other residue would make the hypotenuse vary
    // with i. The step of 37 tries seven places.
    for (std::size_t i = 0; i < 256; i += 37) {
      const double a = t[i], b = t[i + 256];
      EXPECT_NEAR(std::hypot(a, b), std::hypot(static_cast<double>(t[0]), static_cast<double>(t[256])), 1e-6) << w;
    }
  }
  EXPECT_EQ(kestro_build_wave(28).tables[0], waves[28].tables[0]);  // fixed seeds: the same bits
  EXPECT_EQ(kestro_build_wave(99).tables[3], waves[31].tables[3]);  // past 31 is 31
  const struct {
    double headroom;
    std::size_t table;
  } levels[] = {{250, 0}, {200, 0}, {199, 1}, {50, 2}, {25, 3}, {12, 4}, {6, 5}, {3, 6}, {2, 7}, {0, 7}};
  // Less headroom selects a higher table, and the boundary belongs to the lower one: 200 still
  // takes table 0 and 199 takes table 1. At no headroom the answer stays at 7, the last table.
  for (const auto& l : levels) EXPECT_EQ(kestro_table_for(l.headroom), l.table) << l.headroom;
}

// The five x values all differ, so the returned x alone tells which point the envelope has
// reached.
TEST(KestroVector, TheEnvelopeRestsOnItsThirdPointWithoutTheLoopAndCyclesWithIt) {
  KestroVectorParams p;
  p.x = {0.0, 0.2, 0.4, 0.6, 1.0};
  p.y = {1.0, 0.8, 0.6, 0.4, 0.0};
  // The direction may matter only while looping, so all three settings have to come to rest at the
  // same place.
  for (std::uint64_t dir : {0u, 1u, 2u}) {
    p.direction = dir;
    p.loop = false;
    // A fresh state for each direction, since the previous pass leaves its own released and at the
    // end.
    KestroVector v;
    std::pair<double, double> at;
    // A thousand steps of 0.01 add up to 10, far past the third point at 0.45, so the equality
    // below tests resting there and not just passing by.
    for (int k = 0; k < 1000; ++k) at = kestro_vector_step(v, p, 0.01);
    EXPECT_DOUBLE_EQ(v.t, 0.45) << dir;
    EXPECT_NEAR(at.first, 0.4, 1e-12);
    v.released = true;  // let go: on to the fifth point
    for (int k = 0; k < 1000; ++k) at = kestro_vector_step(v, p, 0.01);
    EXPECT_NEAR(at.first, 1.0, 1e-12);
  }
  p.loop = true;
  p.direction = 2;
  KestroVector v;
  double lo = 1.0, hi = 0.0;
  // Steps of 0.013 don't fall evenly on the turning point. Over 300 of them t must come within
  // 0.01 of 0.7 without once overshooting it.
  for (int k = 0; k < 300; ++k) {
    kestro_vector_step(v, p, 0.013);
    lo = std::fmin(lo, v.t), hi = std::fmax(hi, v.t);
  }
  EXPECT_GE(lo, 0.0);
  EXPECT_GE(hi, 0.69);
  EXPECT_LE(hi, 0.7);  // alternate bounces between the second and fourth points
  // Hold freezes the time even while the loop is on: a step of 0.1 must leave t exactly as it was.
  p.hold = true;
  const double t = v.t;
  kestro_vector_step(v, p, 0.1);
  EXPECT_EQ(v.t, t);
}

// The angle runs from 0.075π for the first slot to 0.425π for the last. Slot 1 of 3 is halfway, at
// 0.25π, where √2 cos and √2 sin are both 1. A limit of 1 leaves no spread to divide by, and its
// only slot takes the left end.
TEST(KestroPan, SlotsSpreadFromLeftToRightAndTheCentreHasUnityGains) {
  const struct {
    std::uint64_t slot, limit;
    double left, right;
  } cases[] = {
      {0, 1, std::sqrt(2.0) * std::cos(0.075 * dsp::kPi), std::sqrt(2.0) * std::sin(0.075 * dsp::kPi)},
      {1, 3, 1.0, 1.0},
      {7, 8, std::sqrt(2.0) * std::cos(0.425 * dsp::kPi), std::sqrt(2.0) * std::sin(0.425 * dsp::kPi)},
  };
  for (const auto& c : cases) {
    const KestroPan p = kestro_pan(c.slot, c.limit);
    EXPECT_NEAR(p.left, c.left, 1e-12) << c.slot;
    EXPECT_NEAR(p.right, c.right, 1e-12) << c.slot;
  }
}

// Entries keep the order given and repeated names are not merged, which the tests of which entry
// wins depend on.
ManualModel manual_of(std::vector<std::pair<std::string, std::string>> values) {
  ManualModel m;
  for (auto& [name, value] : values) {
    ModelValue v;
    v.name = name;
    v.value = value;
    m.values.push_back(v);
  }
  return m;
}

// The count is held to 1..16, so 0 becomes 1 and 40 becomes 16. The two lookups differ when a
// matching entry has no usable value: the voice count stops there and falls back to 8, never
// reaching the later "12", while the cutoff passes over "3 MHz" and reads the next entry.
TEST(KestroManual, TheVoiceCountAndTheChorusCutoffItStates) {
  const struct {
    std::vector<std::pair<std::string, std::string>> values;
    std::uint64_t voices;
    double cutoff;
  } cases[] = {
      {{}, 8, 7000},
      {{{"Voice count", "0"}}, 1, 7000},
      {{{"Voice-count (max)", "40 voices"}}, 16, 7000},
      {{{"voice count", "about five"}, {"Voice count", "12"}}, 8, 7000},  // the first that mentions both
      {{{"Chorus cutoff", "5 kHz"}}, 8, 5000},
      {{{"Chorus cutoff", "3 MHz"}, {"chorus output cutoff", "150 Hz"}}, 8, 200},  // MHz skipped; held to 200
      {{{"Chorus cutoff", "none"}}, 8, 7000},
  };
  for (const auto& c : cases) {
    const ManualModel m = manual_of(c.values);
    EXPECT_EQ(kestro_voice_limit(m), c.voices);
    EXPECT_DOUBLE_EQ(kestro_chorus_cutoff(m), c.cutoff);
  }
}

// Above the knee the result is knee + span × tanh((|x| − knee) / span) with the sign of x. It
// meets the straight part at the knee with the same value and slope, and its ceiling is knee +
// span: 1.0 for 0.7 and 0.3, 0.97 for 0.6 and 0.37.
TEST(SoftKnee, BelowTheKneeASamplePassesAboveItBendsTowardFullScale) {
  const struct {
    double x, knee, span, want;
  } cases[] = {
      {0.7, 0.7, 0.3, 0.7},
      {-0.5, 0.7, 0.3, -0.5},
      {2.0, 0.7, 0.3, 0.7 + 0.3 * std::tanh(1.3 / 0.3)},
      {0.9, 0.7, 0.3, 0.7 + 0.3 * std::tanh(0.2 / 0.3)},  // about 0.8748
      {-0.9, 0.7, 0.3, -(0.7 + 0.3 * std::tanh(0.2 / 0.3))},
      {2.0, 0.6, 0.37, 0.6 + 0.37 * std::tanh(1.4 / 0.37)},  // the Fennok's knee: about 0.97, never more
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(dsp::soft_knee(c.x, c.knee, c.span), c.want) << c.x;
  EXPECT_LT(dsp::soft_knee(1e9, 0.7, 0.3), 1.0 + 1e-12);
  // A NaN comes out as NaN and is not turned into a plausible level, so callers can't rely on the
  // knee to remove one.
  EXPECT_TRUE(std::isnan(dsp::soft_knee(std::nan(""), 0.7, 0.3)));
}

TEST(FyrnelWaves, TheBandLevelFollowsTheIncrementAndWavesPeakAtOne) {
  FyrnelWaveCache cache = fyrnel_wave_cache_new();
  const std::span<const float> w = fyrnel_ensure_wave(cache, 5, 22, 0);
  double peak = 0.0;
  for (float x : w) peak = std::fmax(peak, std::fabs(static_cast<double>(x)));
  EXPECT_NEAR(peak, 1.0, 1e-6);
  // The number of harmonics grows along the table's waves, from 11 in wave 0 to 46 in wave 31.
  EXPECT_EQ(fyrnel_harmonic_count(0), 11u);
  EXPECT_EQ(fyrnel_harmonic_count(31), 46u);
  // A 10 kHz note at 44.1 kHz takes the single harmonic of level 6: a pure sine at its phase.
  const double inc = 10000.0 / 44100.0;
  const double s = fyrnel_wave_sample(cache, 0, 0.0, 0.25, inc);
  const std::span<const float> top = fyrnel_ensure_wave(cache, 0, 0, 6);
  // Phase 0.25 lands on sample 512, a quarter of a 2048-sample wave, so no interpolation enters
  // the comparison.
  EXPECT_NEAR(s, top[512], 1e-6);
  EXPECT_TRUE(cache.built[6]);
  // Position 10.25 mixes waves 10 and 11 at 0.75 and 0.25; another table empties the cache.
  const double mixed = fyrnel_wave_sample(cache, 0, 10.25, 0.1, 0.001);
  // Phase and increment are the same in all three reads, so only the position between the waves
  // can make them differ.
  const double w10 = fyrnel_wave_sample(cache, 0, 10.0, 0.1, 0.001), w11 = fyrnel_wave_sample(cache, 0, 11.0, 0.1, 0.001);
  EXPECT_NEAR(mixed, 0.75 * w10 + 0.25 * w11, 1e-9);
  // The cache holds one table at a time. Asking for table 3 must clear the built marks too, or
  // waves of table 0 would be served as table 3's.
  fyrnel_wave_sample(cache, 3, 0.0, 0.0, 0.001);
  EXPECT_EQ(cache.table, 3);
  EXPECT_FALSE(cache.built[6]);
}

TEST(FyrnelVoice, NothingInTheMixIsSilenceWithItsReason) {
  KeyboardRig r("fyrnel");
  r.set_all({{"mix_dco1", 0}, {"mix_dco2", 0}, {"mix_dco3", 0}, {"noise_level", 0}});
  const std::optional<std::string> why = fyrnel_silence_note(r.e.instance, fyrnel_engine_keys(r.e), r.values());
  ASSERT_TRUE(why);
  EXPECT_EQ(*why,
            "every source is out of the mix: the three oscillators and the noise are at nothing in the mixer, so the "
            "voice is silent");
  r.on(60);
  // The rendered sound has to agree with the text: exactly zero, not merely quiet.
  EXPECT_EQ(test::peak_of(r.render(4800)), 0.0);
}

TEST(LindqarWaves, LoopsHoldWholeCyclesAndPartialsStopBelow14500Hz) {
  const auto& memory = lindqar_wave_memory();
  for (std::size_t k = 0; k < kLindqarWaves; ++k) {
    const LindqarWave& w = memory[k];
    // The samples are the attack followed directly by the loop, with nothing after it.
    ASSERT_EQ(w.samples.size(), w.attack + w.loop) << k;
    ASSERT_GE(w.loop, 1u);
    int most = 0;
    for (std::int16_t x : w.samples) most = std::max(most, std::abs(static_cast<int>(x)));
    EXPECT_LE(most, static_cast<int>(std::round(0.97 * 32767.0))) << k;
    if (w.pitched) {
      // base_hz × loop / 32000 is the number of cycles in the loop and must be whole, or the loop
      // would click. For wave 6 that is 784.0089 × 14408 / 32000 = 353. Adding a half first puts a
      // whole number at 0.5, so an error just below it doesn't show up as almost 1.
      EXPECT_NEAR(std::fmod(w.base_hz * static_cast<double>(w.loop) / 32000.0 + 0.5, 1.0), 0.5, 1e-6) << k;
    }
  }
  EXPECT_EQ(memory[6].loop, 14408u);  // 353 periods of 784.0089 Hz
  EXPECT_NEAR(memory[6].base_hz, 784.0089, 1e-4);
  EXPECT_EQ(memory[18].loop, 12843u);
  // An index past the end gives the last wave. Comparing addresses shows it is the same object and
  // not a copy.
  EXPECT_EQ(&lindqar_wave(40), &memory[31]);
  EXPECT_FALSE(memory[25].pitched);
}

TEST(LindqarSettings, StatedValuesByTheirExactNamesElseTheEnginesOwn) {
  const ManualModel m = manual_of({{"DAC resolution", "12 bit"}, {"Waveform memory word capacity", "2 Mwords"},
                                   {"Single-mode voice count", "many"}});
  const LindqarSettings s = lindqar_stated_settings(m);
  EXPECT_EQ(s.dac_resolution.number, 12.0);
  EXPECT_EQ(s.dac_resolution.source, "manual model");
  EXPECT_EQ(s.single_voices.number, 16.0);  // found but without a number: as if not found
  EXPECT_EQ(s.single_voices.source, "the engine's own: the model states no \"Single-mode voice count\"");
  // The M counts in powers of two here: 2 × 1048576 = 2097152.
  EXPECT_EQ(lindqar_stated_setting(m.values, "Waveform memory word capacity", 0, 1048576).number, 2097152.0);
  EXPECT_EQ(lindqar_stated_settings(ManualModel{}).dac_resolution.number, 16.0);
}

TEST(LindqarParts, TheRuleThatPicksAKeysParts) {
  LindqarPartList parts{};
  for (std::size_t p = 0; p < kLindqarParts; ++p) parts[p].low = 36, parts[p].high = 96;
  parts[2].low = 70, parts[2].high = 50;  // a zone the wrong way round never sounds
  parts[5].low = 62, parts[5].high = 64;
  const auto choice = [&](LindqarControls c, double note) {
    // Only the first count entries of the part array belong to the answer, so the rest are cut off
    // before comparing.
    const LindqarPartChoice p = lindqar_parts_for_note(c, parts, note);
    return std::vector<std::uint64_t>(p.part.begin(), p.part.begin() + static_cast<std::ptrdiff_t>(p.count));
  };
  LindqarControls c;
  c.split_point = 60;
  // Note 60 misses part 2, whose zone is reversed, and part 5, whose zone starts at 62. At 63 part
  // 5 joins in.
  EXPECT_EQ(choice(c, 60), (std::vector<std::uint64_t>{0, 1, 3, 4, 6, 7}));
  EXPECT_EQ(choice(c, 63), (std::vector<std::uint64_t>{0, 1, 3, 4, 5, 6, 7}));
  c.split = true;
  // With the split on, the zones no longer count: part 5 sounds at 60 and part 2 at 59. The split
  // point itself belongs to the upper four.
  EXPECT_EQ(choice(c, 60), (std::vector<std::uint64_t>{4, 5, 6, 7}));
  EXPECT_EQ(choice(c, 59), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  c.layer = true;  // layer wins over split
  EXPECT_EQ(choice(c, 59).size(), 8u);
  // Mode 1 outranks both layer and split, which are still on: the edited part sounds alone.
  c.mode = 1;
  c.edit_part = 7;
  EXPECT_EQ(choice(c, 59), (std::vector<std::uint64_t>{7}));
  KeyboardRig r("lindqar");
  r.set_all({{"edit_part", 7.4}, {"steps_per_measure", 0.4}});
  const LindqarKeys keys = lindqar_keys(r.e.instance.controls);
  // Settings arrive as doubles and become whole numbers within range: 7.4 reads as part 7, and 0.4
  // steps is raised to 1, never 0.
  EXPECT_EQ(lindqar_read_controls(keys, r.values()).edit_part, 7u);
  EXPECT_EQ(lindqar_read_controls(keys, r.values()).steps_per_measure, 1u);
}

// Near keys move by octaves just until they are inside 36..84: 100 goes to 88 and then 76, while
// 84 stays. Keys far away land within an octave of 60 instead, so 5 semitones past a million
// octaves gives 65. A NaN takes the lowest key.
TEST(NalviEnvelope, FoldingAndTheSixStages) {
  const struct {
    double key, folded;
  } folds[] = {{30, 42}, {100, 76}, {84, 84}, {85, 73}, {36, 36}, {std::nan(""), 36},
               // Far off the keyboard, folded at once (stepping would never end past 2^53).
               {60.0 + 12.0 * 1e6 + 5.0, 65}, {60.0 - 12.0 * 1e6 - 5.0, 55}, {1e300, nalvi_fold(60.0 + std::fmod(1e300 - 60.0, 12.0))}};
  for (const auto& f : folds) EXPECT_EQ(nalvi_fold(f.key), f.folded) << f.key;
  NalviDeg d;
  d.attack = 0.001, d.decay = 0.001, d.breakpoint = 0.0, d.slope = 1.0, d.sustain = 0.5, d.release = 0.01;
  double level = 0.0;
  std::uint8_t stage = kNalviAttack;
  std::vector<std::uint8_t> seen;
  // 200 samples at 48 kHz are a little over 4 ms, room for the 1 ms attack and the 1 ms decay with
  // some left to settle on the sustain.
  for (int i = 0; i < 200; ++i) {
    nalvi_envelope_step(level, stage, 0.0, d, 48000.0);
    // Only changes are recorded, so a stage that lasts a single step still appears once in the
    // list.
    if (seen.empty() || seen.back() != stage) seen.push_back(stage);
  }
  // With break 0 the decay falls straight to the sustain and the slope is skipped.
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{kNalviAttack, kNalviDecay, kNalviSlope, kNalviSustain}));
  EXPECT_DOUBLE_EQ(level, 0.5);
  double zero = 0.0;
  std::uint8_t release = kNalviRelease;
  nalvi_envelope_step(zero, release, 0.0, d, 48000.0);  // a release from nothing ends at once
  EXPECT_EQ(release, kNalviFinished);
}

TEST(FennokWaves, WavesPeakAtOneAndShareTheirExponentEveryEighth) {
  FennokWaveTables w;
  // All five are built before any is measured, so building a later wave mustn't disturb an earlier
  // one.
  for (std::uint64_t n : {1u, 2u, 3u, 11u, 10u}) fennok_build_wave(w, n);
  for (std::uint64_t n : {1u, 2u, 3u, 11u, 10u}) {
    float peak = 0.0f;
    // Waves are numbered from 1 and stored from 0.
    for (float x : w.table[n - 1]) peak = std::fmax(peak, std::fabs(x));
    EXPECT_NEAR(peak, 1.0f, 1e-6f) << n;
  }
  EXPECT_NEAR(fennok_wave_lookup(w.table[0], 0.25), 1.0, 1e-6);
  EXPECT_NEAR(fennok_wave_lookup(w.table[0], -0.75), 1.0, 1e-6);  // a negative phase wraps
  fennok_build_wave(w, 0);  // 0 is wave 1
  fennok_build_wave(w, 99);  // past 64 is 64
  EXPECT_TRUE(w.built[63]);
}

// The value is cut down to a whole number and divided by 4: 2.9 counts as 2 and weighs 0.5, and
// 4.99 counts as 4 and weighs 1. Outside 1..4 the pin is off, so 5 gives 0 and is not held at full
// weight.
TEST(OrlemMatrix, AConnectionsWeightAndSourcesHeldInRange) {
  const struct {
    double value, weight;
  } cases[] = {{1, 0.25}, {2.9, 0.5}, {3, 0.75}, {4.99, 1.0}, {0, 0.0}, {5, 0.0}, {-1, 0.0}, {std::nan(""), 0.0}};
  for (const auto& c : cases) EXPECT_EQ(orlem_pin_weight(c.value), c.weight) << c.value;
  std::array<double, kOrlemPins> s{};
  // Finite sources are clamped to ±4, but an infinity becomes 0 just as a NaN does, so it can't
  // pass as a full-scale source.
  s[0] = std::nan(""), s[1] = 9.0, s[2] = -9.0, s[3] = 0.5, s[4] = INFINITY;
  const std::array<double, kOrlemPins> clean = orlem_sanitise_sources(s);
  EXPECT_EQ(clean[0], 0.0);
  EXPECT_EQ(clean[1], 4.0);
  EXPECT_EQ(clean[2], -4.0);
  EXPECT_EQ(clean[3], 0.5);
  EXPECT_EQ(clean[4], 0.0);
  // Two digits for each coordinate keep the keys distinct; without the padding, 1 and 12 would
  // read the same as 11 and 2.
  EXPECT_EQ(orlem_matrix_key(3, 12), "pm0312");
  EXPECT_EQ(orlem_matrix_key(15, 15), "pm1515");
}

// Each coordinate is put out of range alone, so both bounds are proved. GoogleTest runs suites
// whose names end in DeathTest before the others.
TEST(OrlemPinsDeathTest, APinOutsideTheMatrixIsABrokenInvariant) {
  EXPECT_DEATH((void)orlem_matrix_key(16, 0), "the Orlem pin is in the 16 by 16 matrix");
  EXPECT_DEATH((void)orlem_matrix_key(0, 16), "the Orlem pin is in the 16 by 16 matrix");
}

TEST(VarnikPartials, TheSumsBalanceAndTheSilenceTexts) {
  KeyboardRig r("varnik");
  for (int n = 1; n <= 24; ++n) r.set("partial_" + std::to_string(n), 0.0);
  const VarnikKeys k = varnik_keys(r.e.instance);
  EXPECT_EQ(varnik_silence_note(r.e.instance, k, r.values()), std::string(kVarnikPartialSilence));
  r.set_all({{"partial_2", 100}, {"odd_even", 100}});
  EXPECT_FALSE(varnik_silence_note(r.e.instance, k, r.values()));  // a level above 0: no note
  r.on(57);
  EXPECT_EQ(test::peak_of(r.render(2400)), 0.0);  // but the even partial is gone
  // Partial 2 is still at 100, so the volume text can't be mistaken for the one about the
  // partials.
  r.set("out_volume", -60);
  EXPECT_EQ(varnik_silence_note(r.e.instance, k, r.values()), std::string(kVarnikVolumeSilence));
  // Partial 1 started at 90 degrees: the first sample is its peak times the envelope and the gain.
  KeyboardRig p("varnik");
  for (int n = 2; n <= 24; ++n) p.set("partial_" + std::to_string(n), 0.0);
  // Every other factor is made neutral: velocity has no effect, the output is at 0 dB, and the
  // attack is short enough for the first sample to be well above zero.
  p.set_all({{"partial_1", 100}, {"phase_1", 90}, {"velocity_sens", 0}, {"out_volume", 0}, {"attack", 0.001}});
  p.on(57);
  // Just one frame is rendered, so the envelope level read afterwards is the one that shaped that
  // sample. A longer render would have moved it on.
  const std::vector<float> first = p.render(1);
  const VoiceRecord* v = p.e.voices.mono();
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(first[0], v->envelope.level * 0.4, 1e-6);
}

TEST(HollinSlop, EveryVoiceOfANoteGetsTheSameOffsets) {
  const std::array<double, 2> a = hollin_slop(60u ^ 0x5EEDu), b = hollin_slop(60u ^ 0x5EEDu), c = hollin_slop(61u ^ 0x5EEDu);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (double x : a) {
    EXPECT_GE(x, -1.0);
    // The upper bound is strict because 24 bits divided by 2^24 never reach 1, so the doubled
    // value less 1 stays under 1.
    EXPECT_LT(x, 1.0);
  }
  // Unsigned arithmetic wraps at 32 bits, which the recipe needs. A 24-bit integer over a power of
  // two is exact in a double, so the results can be compared for equality.
  const std::uint32_t s = (60u ^ 0x5EEDu) * 0x9E3779B1u;
  EXPECT_EQ(a[0], static_cast<double>((s + 0x9E37u) >> 8) / 16777216.0 * 2.0 - 1.0);
}

// In mode 0 each layer is at full weight up to the middle and then falls in a straight line: at
// 0.75 the first is 2 × (1 − 0.75) = 0.5 and the second stays at 1. Modes 1 and 2 leave one layer
// alone, and mode 3 chooses by key, with 60 going to the second.
TEST(MorvahLayers, TheBalanceAndTheLayerModeWeighTheLayers) {
  KeyboardRig r("morvah");
  const MorvahKeys& k = morvah_engine_keys(r.e);
  const struct {
    double bal, mode, note;
    std::array<double, 2> weights;
  } cases[] = {
      {0.5, 0, 60, {1, 1}}, {0.0, 0, 60, {1, 0}}, {1.0, 0, 60, {0, 1}}, {0.75, 0, 60, {0.5, 1}},
      {0.5, 1, 60, {1, 0}}, {0.5, 2, 60, {0, 1}}, {0.5, 3, 59, {1, 0}}, {0.5, 3, 60, {0, 1}},
  };
  for (const auto& c : cases) {
    r.set_all({{"mix_bal", c.bal}, {"layer_mode", c.mode}});
    EXPECT_EQ(morvah_layer_weights(k, r.values(), c.note), c.weights) << c.bal << " " << c.mode << " " << c.note;
  }
}

TEST(ThreeOscillators, TheSilenceTextsAndTheTuningTone) {
  KeyboardRig z("zelto");
  const ZeltoKeys zk = zelto_keys(z.e.instance);
  z.set("main_on", 0);
  EXPECT_EQ(zelto_silence_note(z.e.instance, zk, z.values()), std::string(kZeltoMainOff));
  // The noise is switched in but its level is 0, which has to count as out of the mix. The main
  // switch is turned on again first, or its own text would be the answer.
  z.set_all({{"main_on", 1}, {"mix_osc1_on", 0}, {"mix_osc2_on", 0}, {"mix_osc3_on", 0}, {"mix_noise_on", 1},
             {"noise_level", 0}});
  EXPECT_EQ(zelto_silence_note(z.e.instance, zk, z.values()), std::string(kThreeOscillatorsOut));
  KeyboardRig m("mosvar");
  m.set_all({{"mix_osc1_on", 0}, {"mix_osc2_on", 0}, {"mix_osc3_on", 0}, {"mix_noise_on", 0}});
  EXPECT_EQ(mosvar_silence_note(m.e.instance, mosvar_engine_keys(m.e), m.values()), std::string(kThreeOscillatorsOut));
  m.set_all({{"tuning_tone", 1}, {"volume", 1}});
  EXPECT_FALSE(mosvar_silence_note(m.e.instance, mosvar_engine_keys(m.e), m.values()));
  m.on(60);
  const std::vector<float> tone = m.render(48000);
  // The tone is 440 Hz whichever key is held; key 60 would sound near 261.6 Hz. The tolerance is 2
  // cents, about 0.51 Hz.
  EXPECT_NEAR(test::crossing_hz(tone, m.rate, 4800), 440.0, 440.0 * (std::exp2(2.0 / 1200.0) - 1.0));
  EXPECT_NEAR(test::peak_of(tone, 24000), 0.5, 1e-3);  // half the volume
}

TEST(MosvarLaws, TheSampleAndHoldIsSeededFromTheRoundedKeyWithNegativeAndNaNAsZero) {
  // The seed's own recipe: the key times 0x9E3779B1, XOR 0x9E3779B9, one xorshift step, as -1..1.
  const auto seeded = [](std::uint32_t key) {
    // The XOR keeps key 0 from starting at 0, a state that xorshift can never leave.
    std::uint32_t x = (key * 0x9E3779B1u) ^ 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0;
  };
  struct Case {
    double note;
    std::uint32_t key;
  };
  // Halves round up, so 60.5 seeds as 61. Negative and NaN notes have to be caught before the
  // conversion, as casting them to an unsigned integer is undefined in C++.
  for (const Case c : {Case{60.0, 60}, Case{60.5, 61}, Case{0.4, 0}, Case{-0.6, 0}, Case{-1.0, 0}, Case{-40.0, 0},
                       Case{std::nan(""), 0}}) {
    MosvarVoiceState s;
    s.start(c.note, 48000.0);
    // The level is there right after start, before any sample is made, and must match the recipe
    // bit for bit.
    EXPECT_EQ(s.sh_level, seeded(c.key)) << c.note;
  }
}

}  // namespace
}  // namespace vesk::engine
