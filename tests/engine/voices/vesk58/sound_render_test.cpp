// A loaded Sound changes what the product voice plays: its Pattern slots, velocity curves, custom
// scale and materials, each against the same notes without them; and loading a Sound while notes
// sound allocates nothing on the audio side and makes no click.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "engine/voices/vesk58/material_library.h"
#include "engine/voices/vesk58/material_registry.h"
#include "engine/voices/vesk58/mod_matrix.h"
#include "engine/voices/vesk58/vesk58_voice.h"
#include "engine/voices/vesk58/voice_start.h"
#include "full_fixture.h"
#include "helvix/material/material_id.h"
#include "signals.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {

using json = nlohmann::json;
using engine::vesk58::vesk58_load_sound;

struct Take {
  std::vector<float> left, right;
};

// Renders `frames` after the setup and the notes, in blocks of 256.
template <typename Setup>
Take play(const json* sound, Setup setup, std::initializer_list<double> notes, std::size_t frames,
          Build build = Build::Full, double velocity = 1.0) {
  Vesk58Rig rig(48000.0, 512, build);
  rig.set("mode", 0);  // SINGLE: every note plays part a
  setup(rig);
  if (sound != nullptr) vesk58_load_sound(rig.state(), *sound);
  for (double n : notes) rig.note_on(n, velocity);
  Take t;
  for (std::size_t done = 0; done < frames; done += 256) rig.render(256, t.left, t.right);
  return t;
}

double diff_rms(const Take& a, const Take& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.left.size(); ++i) s += std::pow(static_cast<double>(a.left[i]) - b.left[i], 2);
  return std::sqrt(s / static_cast<double>(a.left.size()));
}

// A Sound in force (so both takes run the same path) that holds nothing else.
const json kPlainSound = {{"seed", 7}};

TEST(SoundRender, VelocityCurveShapesThePartsLevel) {
  const json curve = {{"curves", {{"a.amp.vel", {{"pts", {{0, 0}, {1, 0.1}}}}}}}};
  auto none = [](Vesk58Rig&) {};
  const Take plain = play(&kPlainSound, none, {60}, 9600);
  const Take shaped = play(&curve, none, {60}, 9600);
  // amp_vel 0.6: (1 - 0.6 + 0.6 x 0.1) / (1 - 0.6 + 0.6 x 1) = 0.46.
  const double ratio = rms(shaped.left, 2400, 9600) / rms(plain.left, 2400, 9600);
  EXPECT_NEAR(ratio, 0.46, 0.03);
  // Part b's curve leaves part a alone.
  const json b_curve = {{"curves", {{"b.amp.vel", {{"pts", {{0, 0}, {1, 0.1}}}}}}}};
  EXPECT_NEAR(rms(play(&b_curve, none, {60}, 9600).left, 2400, 9600), rms(plain.left, 2400, 9600), 1e-6);
}

TEST(SoundRender, PatternSlotsPlayTheSoundsSteps) {
  auto pattern = [](Vesk58Rig& r) { r.set("a_pat_on", 1); };
  json rests = json::array();
  for (int i = 0; i < 32; ++i) rests.push_back(0);
  const json silent = {{"steps", {{"a.pat", {{"slots", {{{"gate", rests}}}}}}}}};
  const Take plain = play(&kPlainSound, pattern, {60}, 24000, Build::Product);
  const Take resting = play(&silent, pattern, {60}, 24000, Build::Product);
  EXPECT_GT(rms(plain.left, 0, 24000), 0.01);
  EXPECT_LT(rms(resting.left, 0, 24000), 1e-4);
  // An octave lane moves the played pitch.
  json up = json::array();
  for (int i = 0; i < 32; ++i) up.push_back(1);
  const json octave = {{"steps", {{"a.pat", {{"slots", {{{"octave", up}}}}}}}}};
  EXPECT_GT(diff_rms(plain, play(&octave, pattern, {60}, 24000, Build::Product)), 0.01);
}

// Steps slid into the same note play one held note, in every voice mode: the slid note's off comes a
// sample after the next note's on, and took that note with it (silence after the first step).
TEST(SoundRender, StepsSlidIntoTheSameNoteHoldIt) {
  auto pattern_of = [](int gate_after_first, int slide) {
    json gate = json::array(), pitch = json::array();
    for (int i = 0; i < 32; ++i) {
      gate.push_back(i == 0 ? 1 : gate_after_first);
      pitch.push_back(json::array({0, slide}));
    }
    return json{{"steps", {{"a.pat", {{"slots", {{{"gate", gate}, {"pitch", pitch}}}}}}}}};
  };
  const json slid = pattern_of(1, 1), tied = pattern_of(2, 0);
  for (int mode : {0, 1, 2}) {
    auto setup = [mode](Vesk58Rig& r) {
      r.set("a_pat_on", 1);
      r.set("vox_mode", mode);
    };
    const Take slide = play(&slid, setup, {60}, 96000, Build::Product);
    const Take tie = play(&tied, setup, {60}, 96000, Build::Product);
    // From the second step on (a sixteenth is 6000 frames at 120 a minute) a slide sounds as a tie.
    EXPECT_GT(rms(slide.left, 24000, 96000), 0.5 * rms(tie.left, 24000, 96000)) << mode;
    EXPECT_GT(rms(slide.left, 24000, 96000), 0.01) << mode;
  }
}

// A pattern the XY morph switches on plays its notes to their ends, as one switched on at the panel
// does: each block's start released every note of it that no key holds (here its upper octave).
TEST(SoundRender, APatternTheMorphSwitchesOnKeepsItsNotes) {
  auto longest_upper_gate = [](bool by_morph) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("a_pat_oct", 2);  // the pattern plays the key and the key an octave up
    rig.set("xy_mode", 1);
    rig.set("xy_x", 0.0);
    rig.set("xy_y", 0.0);
    rig.set("a_pat_on", by_morph ? 0.0 : 1.0);
    const json sound = json::parse(R"({"corners": [1, 0, 0, 0], "variations": [{"n": 1, "params": {"a.pat.on": 1}}]})");
    vesk58_load_sound(rig.state(), sound);
    engine::vesk58::vesk58_xy_refresh(rig.state(), rig.panel(), rig.values());
    rig.note_on(60);
    int run = 0, longest = 0;
    for (int b = 0; b < 400; ++b) {
      rig.render_scratch(64);
      bool gated = false;
      for (std::size_t i = 0; i < rig.state().voice_count; ++i)
        gated = gated || (rig.state().voices[i].osc.gate && rig.state().voices[i].note == 72.0);
      run = gated ? run + 64 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  };
  const int panel = longest_upper_gate(false);
  ASSERT_GT(panel, 1000) << "the upper note sounds its step";
  EXPECT_EQ(longest_upper_gate(true), panel);
}

// A pattern step's pitch offset snaps to the key's scale: +1 on C in C major is a tie between C and D,
// which goes down; +2 is D itself; without a scale +1 plays C sharp.
TEST(SoundRender, PatternPitchOffsetsSnapToTheKeysScale) {
  auto notes_of = [](int scale, double offset) {
    json pitch = json::array();
    for (int i = 0; i < 32; ++i) pitch.push_back(json::array({offset, 0}));
    const json sound = {{"steps", {{"a.pat", {{"slots", {{{"pitch", pitch}}}}}}}}};
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("a_pat_on", 1);
    rig.set("key_root", 0);
    rig.set("key_scale", scale);
    vesk58_load_sound(rig.state(), sound);
    rig.note_on(60, 1.0);
    std::vector<double> seen;
    std::vector<float> l, r;
    for (int b = 0; b < 100; ++b) {
      rig.render(256, l, r);
      for (double n : voice_notes(rig.state()))
        if (std::find(seen.begin(), seen.end(), n) == seen.end()) seen.push_back(n);
    }
    return seen;
  };
  EXPECT_EQ(notes_of(0, 1.0), std::vector<double>{61.0});
  EXPECT_EQ(notes_of(1, 1.0), std::vector<double>{60.0});
  EXPECT_EQ(notes_of(1, 2.0), std::vector<double>{62.0});
  EXPECT_EQ(notes_of(1, 3.0), std::vector<double>{62.0});
}

// A step's pitch lane may hold a fraction of a semitone, and the step plays it (the voice took the
// whole note only, up to half a semitone off), on the part's own oscillators and on a source slot.
TEST(SoundRender, AStepPlaysTheFractionOfItsPitchLane) {
  auto frequency = [](double a4, double key, double pitch, bool helvix_slot) {
    json gate = json::array(), pitches = json::array(), octave = json::array();
    for (int i = 0; i < 32; ++i) {
      gate.push_back(i == 0 ? 1 : 2);  // one note, tied over every later step
      pitches.push_back(json::array({pitch, 0}));
      octave.push_back(1);
    }
    const json sound = {
        {"seed", 7}, {"steps", {{"a.pat", {{"slots", {{{"gate", gate}, {"pitch", pitches}, {"octave", octave}}}}}}}}};
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("a_pat_on", 1);
    rig.set("a_f_cutoff", 20000);
    rig.set("a_mix_osc2", 0.0);
    rig.set("a_osc1_wave", 3);  // triangle
    if (helvix_slot) {
      rig.set("route_64_curve", 1);  // the full path
      rig.set("a_mix_osc1", 0.0);
      rig.set("a_s1_engine", 1);  // Analogue
      rig.set("a_s1_lvl", 1.0);
      rig.set("a_an1_wave", 0.0);  // triangle
    }
    rig.set("tun_a4", a4);
    vesk58_load_sound(rig.state(), sound);
    rig.note_on(key, 0.9);
    std::vector<float> left, right;
    for (int b = 0; b < 100; ++b) rig.render(256, left, right);
    const double expected = a4 * std::pow(2.0, (key + pitch + 12.0 - 69.0) / 12.0);
    return 48000.0 / measure_period(left, 9600, 48000.0 / expected);
  };
  for (const bool slot : {false, true})
    for (const double a4 : {415.0, 466.0})
      for (const double pitch : {3.5, -0.25, 0.0}) {
        const double want = a4 * std::pow(2.0, (57.0 + pitch + 12.0 - 69.0) / 12.0);
        EXPECT_NEAR(frequency(a4, 57.0, pitch, slot), want, want * 0.002)
            << (slot ? "slot " : "own ") << a4 << " Hz, pitch " << pitch;
      }
}

TEST(SoundRender, CustomScaleComesFromTheSound) {
  // A glissando glide steps through the key's scale; the custom scale is the Sound's.
  auto glide = [](Vesk58Rig& r) {
    r.set("vox_mode", 1);
    r.set("vox_glide", 0.3);
    r.set("vox_gcurve", 2);
    r.set("key_scale", 17);
  };
  auto run = [&](const json& sound) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    glide(rig);
    vesk58_load_sound(rig.state(), sound);
    Take t;
    rig.note_on(48);
    for (int i = 0; i < 8; ++i) rig.render(256, t.left, t.right);
    rig.note_on(72);
    for (int i = 0; i < 60; ++i) rig.render(256, t.left, t.right);
    // The Sound's scale reaches the key settings.
    const auto s = engine::vesk58::vesk58_alloc_settings(rig.state(), rig.panel(), rig.values());
    EXPECT_TRUE(s.custom_scale);
    return std::pair{t, s.custom_mask};
  };
  const auto [fifths, fifths_mask] = run({{"scale", {0, 7}}});
  const auto [all, all_mask] = run({{"scale", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}});
  EXPECT_EQ(fifths_mask, 0x81);
  EXPECT_EQ(all_mask, 0xFFF);
  EXPECT_GT(diff_rms(fifths, all), 0.01);
}

// The named scales take the key's root rounded, the Sound's own scale takes it truncated.
TEST(SoundRender, ScaleRootRoundsForNamedScalesAndTruncatesForTheCustomOne) {
  struct Case {
    double root;
    bool custom;
    std::uint32_t expected_root;
  } cases[] = {{2.5, false, 3}, {2.49, false, 2}, {11.6, false, 11}, {-0.4, false, 0}, {2.6, true, 2}, {11.9, true, 11}};
  for (const Case& c : cases) {
    engine::vesk58::VoiceAllocSettings a;
    a.key_root = c.root;
    a.key_scale = 1;
    a.custom_scale = c.custom;
    a.custom_mask = 0x81;
    const std::uint32_t want = c.custom ? helvix::scale_mask(c.expected_root, 17, 0x81) : helvix::scale_mask(c.expected_root, 1, 0);
    EXPECT_EQ(engine::vesk58::alloc_scale(a), want) << c.root << (c.custom ? " custom" : "");
  }
}

TEST(SoundRender, AssignedMaterialPlaysInItsSlot) {
  const helvix::MaterialHandle sine = sine_material(0x5A);
  engine::vesk58::material_registry().add(sine);
  auto sample_slot = [](Vesk58Rig& r) {
    r.set("route_64_curve", 1);  // the full path
    r.set("a_s1_engine", 5);     // Sample
    r.set("a_s1_lvl", 1.0);
    r.set("a_mix_osc1", 0.0);
    r.set("a_mix_osc2", 0.0);
  };
  const json with = {{"materials", {{{"id", "m1"}, {"kind", "recording"}, {"hash", "sha256:" + helvix::hex_lower(sine->hash)}}}},
                     {"assign", {{"a.s1", "m1"}}}};
  const Take plain = play(&kPlainSound, sample_slot, {57}, 9600);
  const Take played = play(&with, sample_slot, {57}, 9600);
  EXPECT_GT(diff_rms(plain, played), 0.01);
  EXPECT_TRUE(all_finite(played.left));
}

TEST(SoundRender, MaterialsThatArriveLaterReachTheLoadedSound) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  EXPECT_TRUE(rig.state().materials.a_materials);  // empty sets from the start
  const helvix::MaterialHandle later = sine_material(0x6B);
  const json sound = {{"materials", {{{"id", "m1"}, {"hash", "sha256:" + helvix::hex_lower(later->hash)}}}},
                      {"assign", {{"b.s2", "m1"}}}};
  vesk58_load_sound(rig.state(), sound);
  EXPECT_TRUE(rig.state().materials.has_assignments);
  EXPECT_FALSE(rig.state().materials.b_materials->entries[1]);
  EXPECT_FALSE(engine::vesk58::vesk58_materials_refresh(rig.state()));  // nothing new yet
  engine::vesk58::material_registry().add(later);
  engine::vesk58::material_generation_advance();
  EXPECT_TRUE(engine::vesk58::vesk58_materials_refresh(rig.state()));
  EXPECT_EQ(rig.state().materials.b_materials->entries[1], later);
  EXPECT_FALSE(engine::vesk58::vesk58_materials_refresh(rig.state()));
}

TEST(SoundRender, LoadingWhileNotesSoundAllocatesNothingAndDoesNotClick) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("route_64_curve", 1);
  rig.set("a_s1_engine", 1);  // Analogue
  rig.set("a_s1_lvl", 0.7);
  rig.set("a_pat_on", 0);
  rig.note_on(60);
  rig.note_on(67);
  Take t;
  for (int i = 0; i < 40; ++i) rig.render(256, t.left, t.right);
  const std::size_t loaded_at = t.left.size();
  // The control side loads a Sound (it allocates there); the audio side takes it at its next block.
  const json sound = json::parse(R"({"seed": 3, "scale": [0, 4, 7],
      "curves": {"a.amp.vel": {"pts": [[0, 0], [1, 0.5]]}, "lfo.2": {"pts": [[0, 0], [0.5, 1], [0.99, 0]]}},
      "steps": {"a.pat": {"slots": [{"gate": [1, 0, 1, 0]}]}}})");
  vesk58_load_sound(rig.state(), sound);
  std::size_t allocations = 0;
  for (int i = 0; i < 40; ++i) {
    const std::size_t at = t.left.size();
    t.left.resize(at + 256);
    t.right.resize(at + 256);
    AllocationScope scope;
    engine::vesk58::vesk58_render_block(rig.state(), rig.panel(), rig.values(), 256, t.left.data() + at,
                                        t.right.data() + at);
    allocations += scope.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(rig.state().sound_loaded);
  // No step between samples around the load beyond what the steady sound makes.
  auto largest_step = [&](std::size_t from, std::size_t to) {
    double m = 0;
    for (std::size_t i = from + 1; i < to; ++i) m = std::max(m, std::fabs(static_cast<double>(t.left[i]) - t.left[i - 1]));
    return m;
  };
  const double steady = largest_step(loaded_at - 4096, loaded_at);
  EXPECT_GT(steady, 0.0);
  EXPECT_LE(largest_step(loaded_at - 256, loaded_at + 2048), steady * 1.05);
  // A text that is no JSON keeps the Sound in force; loading no Sound takes it out again.
  vesk58_load_sound(rig.state(), std::string_view("{\"variations\": [1"));
  rig.render_scratch(256);
  EXPECT_TRUE(rig.state().sound_loaded);
  EXPECT_TRUE(rig.state().sound);
  vesk58_load_sound(rig.state(), std::string_view("{}"));
  rig.render_scratch(256);
  EXPECT_FALSE(rig.state().sound_loaded);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

TEST(SoundRender, XyMorphMovesTheControlsOfItsCorner) {
  // Corner 1 (bottom left) holds a Variation that closes part a's filter.
  const json sound = json::parse(R"({"corners": [1, 0, 0, 0],
      "variations": [{"n": 1, "params": {"a_f_cutoff": 200}}]})");
  auto run = [&](const json& doc) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("a_f_cutoff", 8000);
    rig.set("xy_mode", 1);
    rig.set("xy_x", 0.0);
    rig.set("xy_y", 0.0);
    vesk58_load_sound(rig.state(), doc);
    engine::vesk58::vesk58_xy_refresh(rig.state(), rig.panel(), rig.values());
    rig.note_on(48);
    Take t;
    AllocationScope scope;
    for (int i = 0; i < 20; ++i) rig.render_scratch(256);
    EXPECT_EQ(scope.count(), 0u);
    for (int i = 0; i < 20; ++i) rig.render(256, t.left, t.right);
    return t;
  };
  // The same Variation on no corner there (four empty corners would be the default 1, 2, 3, 4).
  const Take off = run(json::parse(R"({"corners": [0, 0, 0, 2], "variations": [{"n": 1, "params": {"a_f_cutoff": 200}}]})"));
  const Take morphed = run(sound);
  // The closed filter takes most of the saw's upper partials away: far less change from sample to sample
  // for the level.
  auto brightness = [](const std::vector<float>& x) {
    std::vector<float> d(x.size() - 1);
    for (std::size_t i = 1; i < x.size(); ++i) d[i - 1] = x[i] - x[i - 1];
    return rms(d, 0, d.size()) / rms(x, 0, x.size());
  };
  EXPECT_LT(brightness(morphed.left), 0.5 * brightness(off.left));
}

}  // namespace
}  // namespace vesk::test
