#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/voices/vesk58/voice_start.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

// One step of a note sequence: a key press (note > 0), a release (-note) or 0.1 s of audio (0).
struct Step {
  double note;
  double velocity = 1.0;
};

// The voice list as text: part letter, note, "*" while the key is held ("a67* b60").
std::string voice_list(const Vesk58State& s) {
  std::string out;
  for (std::size_t i = 0; i < s.voice_count; ++i) {
    const Vesk58Voice& v = s.voices[i];
    if (!out.empty()) out += ' ';
    out += (v.part == 0 ? 'a' : 'b') + std::to_string(static_cast<int>(v.note)) + (v.osc.gate ? "*" : "");
  }
  return out;
}

std::string held_list(const Vesk58State& s) {
  std::string out;
  for (std::size_t i = 0; i < s.held_count; ++i) out += (i ? " " : "") + std::to_string(static_cast<int>(s.held_notes[i]));
  return out;
}

void play(Vesk58Rig& rig, const std::vector<Step>& steps) {
  std::vector<float> l, r;
  for (const Step& st : steps) {
    if (st.note > 0) rig.note_on(st.note, st.velocity);
    else if (st.note < 0) rig.note_off(-st.note);
    else rig.render(4800, l, r);
  }
}

struct AllocCase {
  const char* name;
  std::vector<std::pair<const char*, double>> controls;
  std::vector<Step> steps;
  const char* voices;
  const char* held;
};

TEST(Vesk58Allocation, NoteSequencesGiveTheExpectedVoices) {
  const std::vector<AllocCase> cases = {
      {"poly count 4 steals the oldest", {{"mode", 0}, {"vox_count", 4}},
       {{60}, {62}, {64}, {65}, {67}}, "a67* a62* a64* a65*", "60 62 64 65 67"},
      {"count 32 still sounds 16", {{"mode", 0}, {"vox_count", 32}},
       {{40}, {41}, {42}, {43}, {44}, {45}, {46}, {47}, {48}, {49}, {50}, {51}, {52}, {53}, {54}, {55}, {56}, {57}},
       "a56* a57* a42* a43* a44* a45* a46* a47* a48* a49* a50* a51* a52* a53* a54* a55*",
       "40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57"},
      {"released voices are taken first", {{"mode", 0}, {"vox_count", 2}},
       {{60}, {62}, {0}, {-60}, {64}}, "a64* a62*", "62 64"},
      {"a ringing note is replayed on its voice", {{"mode", 0}}, {{60}, {62}, {-60}, {60}}, "a60* a62*", "62 60"},
      {"steal lowest", {{"mode", 0}, {"vox_count", 3}, {"vox_steal", 2}}, {{64}, {60}, {67}, {70}},
       "a64* a70* a67*", "64 60 67 70"},
      {"steal highest", {{"mode", 0}, {"vox_count", 3}, {"vox_steal", 3}}, {{64}, {67}, {60}, {70}},
       "a64* a70* a60*", "64 67 60 70"},
      // Part a's 62 takes the later of the two 60s (b's, slot 1); part b's then takes a's 60, not
      // the 62 its note just started.
      {"steal highest takes the later of equal notes", {{"vox_count", 2}, {"vox_steal", 3}}, {{60}, {62}},
       "b62* a62*", "60 62"},
      {"steal quietest", {{"mode", 0}, {"vox_count", 3}, {"vox_steal", 1}},
       {{60, 1.0}, {62, 0.05}, {64, 1.0}, {0}, {65}}, "a60* a65* a64*", "60 62 64 65"},
      {"mono takes over the held voice", {{"mode", 0}, {"vox_mode", 1}}, {{60}, {64}}, "a64*", "60 64"},
      {"mono falls back to the last held key", {{"mode", 0}, {"vox_mode", 1}}, {{60}, {64}, {-64}}, "a60*", "60"},
      {"mono, priority highest, falls back to 64", {{"mode", 0}, {"vox_mode", 1}, {"vox_prio", 2}},
       {{60}, {64}, {67}, {-67}}, "a64*", "60 64"},
      {"mono keeps 67 when 64 is released", {{"mode", 0}, {"vox_mode", 1}, {"vox_prio", 2}},
       {{60}, {64}, {67}, {-64}}, "a67*", "60 67"},
      {"mono, priority lowest", {{"mode", 0}, {"vox_mode", 1}, {"vox_prio", 1}},
       {{64}, {60}, {67}, {-67}}, "a60*", "64 60"},
      {"mono releases with no key left", {{"mode", 0}, {"vox_mode", 1}}, {{60}, {64}, {-64}, {-60}}, "a60", ""},
      {"legato falls back too", {{"mode", 0}, {"vox_mode", 2}}, {{60}, {64}, {-64}}, "a60*", "60"},
      {"mono in DUAL keeps one voice per part", {{"vox_mode", 1}}, {{60}, {64}}, "a64* b64*", "60 64"},
      {"DUAL plays both parts", {}, {{60}}, "a60* b60*", "60"},
      {"SPLIT: below the split is part b", {{"mode", 2}, {"split", 60}}, {{59}, {60}}, "b59* a60*", "59 60"},
      {"release clears the gate", {{"mode", 0}}, {{60}, {-60}}, "a60", ""},
      {"finished voices are removed", {{"mode", 0}, {"a_aenv_r", 0.01}}, {{60}, {62}, {-60}, {0}}, "a62*", "62"},
      {"a key pressed twice is held once, newest last", {{"mode", 0}}, {{60}, {62}, {60}}, "a60* a62*", "62 60"},
      {"a part whose pattern plays starts no voice", {{"mode", 0}, {"a_pat_on", 1}}, {{60}, {-60}}, "", ""},
  };
  for (const AllocCase& c : cases) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    for (const auto& [key, value] : c.controls) rig.set(key, value);
    play(rig, c.steps);
    EXPECT_EQ(voice_list(rig.state()), c.voices) << c.name;
    EXPECT_EQ(held_list(rig.state()), c.held) << c.name;
  }
}

TEST(Vesk58Allocation, ProductBuildPlaysMonoFromItsVoiceModes) {
  // vox_mode is live in this product's build; polyphony and steal rules stay at their defaults.
  Vesk58Rig rig;
  rig.set("mode", 0);
  rig.set("vox_mode", 1);
  rig.set("vox_count", 2);  // switched off: reads 16
  play(rig, {{60}, {62}, {64}});
  EXPECT_EQ(voice_list(rig.state()), "a64*");
  rig.set("vox_mode", 0);
  play(rig, {{65}, {67}, {69}});
  EXPECT_EQ(voice_list(rig.state()), "a64* a65* a67* a69*");
}

// A note sequence under a voice mode and whether its last start restarted the voice.
struct RestartCase {
  const char* name;
  double vox_mode;
  std::vector<Step> steps;
  bool restarted;
};

TEST(Vesk58Allocation, EnvelopesRestartByMode) {
  const RestartCase cases[] = {
      {"mono with a key held restarts", 1, {{60}, {0}, {64}}, true},
      {"legato with a key held glides on", 2, {{60}, {0}, {64}}, false},
      {"legato with no key held restarts", 2, {{60}, {0}, {-60}, {64}}, true},
      {"mono fall-back restarts", 1, {{60}, {64}, {0}, {-64}}, true},
      {"legato fall-back does not", 2, {{60}, {64}, {0}, {-64}}, false},
  };
  for (const auto& c : cases) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("vox_mode", c.vox_mode);
    play(rig, c.steps);
    ASSERT_EQ(rig.state().voice_count, 1u) << c.name;
    const Vesk58Voice& v = rig.state().voices[0];
    EXPECT_EQ(v.osc.aenv_stage == kAttack, c.restarted) << c.name;
    EXPECT_EQ(v.osc.fenv_stage == kAttack, c.restarted) << c.name;
    EXPECT_GT(v.osc.aenv_value, 0.5) << c.name;  // from where it stood, not from 0
  }
}

// A takeover restarts the voice's Helvix side with onset 0 whatever the part's onset (here Reset
// all); Legato with a key held leaves it playing as it was.
TEST(Vesk58Allocation, TakeoverRestartsTheHelvixSideWithOnsetZero) {
  const RestartCase cases[] = {
      {"mono with a key held", 1, {{60}, {0}}, true},
      {"legato with a key held", 2, {{60}, {0}}, false},
      {"legato with no key held", 2, {{60}, {0}, {-60}, {0}}, true},
      {"mono with no key held", 1, {{60}, {0}, {-60}, {0}}, true},
  };
  for (const auto& c : cases) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("vox_mode", c.vox_mode);
    rig.set("a_sub_on", 1);  // the part takes the Helvix path
    rig.set("a_ana_onset", 3);
    play(rig, c.steps);
    ASSERT_TRUE(rig.state().helvix) << c.name;
    const HelvixPart& hp = *rig.state().helvix->voices[0];
    const PartNoteRecord first = hp.note;
    ASSERT_EQ(first.onset, 3) << c.name;  // the first note starts with the part's onset
    ASSERT_EQ(first.note, 60.0f) << c.name;
    play(rig, {{64}, {0}});
    ASSERT_EQ(rig.state().voice_count, 1u) << c.name;
    const Vesk58Voice& v = rig.state().voices[0];
    if (c.restarted) {
      EXPECT_EQ(hp.note.onset, 0) << c.name;
      EXPECT_EQ(hp.note.note, 64.0f) << c.name;
      EXPECT_EQ(hp.note.note_id, static_cast<std::uint32_t>(v.note_id)) << c.name;
      EXPECT_EQ(hp.note.seed, (static_cast<std::uint32_t>(v.note_id) * 2654435761u) | 1u) << c.name;
    } else {
      EXPECT_EQ(hp.note.note_id, first.note_id) << c.name;
      EXPECT_EQ(hp.note.note, 60.0f) << c.name;
      EXPECT_EQ(hp.note.onset, 3) << c.name;
    }
  }
}

// A light-path start (allocation settings back at rest) over a voice that the matrix still counts as
// held drops that count with the record, as a full start does: once the key is up again, the matrix
// counts no held voice, so its Sound-wide LFOs can release.
TEST(Vesk58Allocation, ALightStartOverAHeldVoiceLeavesTheMatrixCount) {
  for (const bool steal : {false, true}) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("mode", 0);
    rig.set("vox_count", 4);  // in use: the full start
    const int keys = steal ? 16 : 1;
    for (int k = 0; k < keys; ++k) play(rig, {{60.0 + k}});
    ASSERT_TRUE(rig.state().has_mod_matrix);
    ASSERT_EQ(rig.state().mod_matrix->mod->held_voices, steal ? 4 : 1);
    rig.set("vox_count", 16);  // at rest: the next note starts on the light path
    if (steal) {
      rig.set("vox_count", 4);
      play(rig, {{0}});  // the full path fills up to four voices; then sixteen on the light path
      rig.set("vox_count", 16);
      for (int k = 0; k < 16; ++k) play(rig, {{40.0 + k}});
    }
    play(rig, {{60}});  // the same key again (or a steal): the slot's held record is dropped
    rig.set("vox_count", 4);
    play(rig, {{0}});
    for (int k = 0; k < keys; ++k) play(rig, {{-(60.0 + k)}});
    for (int k = 0; steal && k < 16; ++k) play(rig, {{-(40.0 + k)}});
    play(rig, {{0}});
    ASSERT_TRUE(rig.state().has_mod_matrix);
    EXPECT_EQ(rig.state().held_count, 0u) << steal;
    EXPECT_EQ(rig.state().mod_matrix->mod->held_voices, 0) << steal;
  }
}

TEST(Vesk58Allocation, VoiceRecordsOnStart) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("part_detune", 8);
  play(rig, {{60, 0.5}});
  const Vesk58State& s = rig.state();
  ASSERT_EQ(s.voice_count, 2u);
  EXPECT_EQ(s.voices[0].osc.detune_cents, 0.0);
  EXPECT_EQ(s.voices[1].osc.detune_cents, 8.0);
  EXPECT_EQ(s.voices[0].note_id, 1u);
  EXPECT_EQ(s.voices[1].note_id, 2u);
  EXPECT_EQ(s.voices[0].osc.velocity, 0.5);
  // Per-note seeds from the note id.
  VoiceOscState seeded;
  seed_voice(seeded, 1);
  const std::uint32_t h = 2654435761u;
  std::uint32_t x = (h & ~1u) ^ 0x9E3779B9u;
  xorshift32(x);
  EXPECT_EQ(seeded.sh_state, x);
  EXPECT_EQ(seeded.noise_state, 2042384677u | 1u);
  EXPECT_EQ(s.voices[0].osc.sh_state, x);
}

TEST(Vesk58Allocation, StealRuleOverVoiceLists) {
  auto voice = [](double note, std::uint64_t id, double peak, bool gate) {
    Vesk58Voice v;
    v.note = note;
    v.note_id = id;
    v.peak = peak;
    v.osc.gate = gate;
    return v;
  };
  const std::vector<Vesk58Voice> voices = {voice(64, 5, 0.2, true), voice(60, 3, 0.1, false),
                                           voice(67, 4, 0.1, false), voice(67, 9, 0.3, true)};
  const struct {
    std::uint32_t rule;
    bool released_only;
    int expected;
  } cases[] = {{0, false, 1}, {0, true, 1}, {1, false, 1}, {1, true, 1}, {2, false, 1},
               {3, false, 3}, {3, true, 2}, {7, false, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(pick_steal_voice(c.rule, voices, c.released_only), c.expected) << c.rule << c.released_only;
  EXPECT_EQ(pick_steal_voice(0, {}, false), -1);
}

// With both parts playing every note and every voice held, a new note steals for each part a voice
// of the notes before it, whatever the rule: the voice its first part just started is the quietest
// of all (a fresh voice's peak is 0) and the newest key is the lowest or highest, so the second part
// took it and the first fell silent. With room for one voice only, the second part takes it.
TEST(Vesk58Allocation, ANoteInBothPartsKeepsBothWhenItSteals) {
  for (const int rule : {0, 1, 2, 3})
    for (const double note : {30.0, 90.0}) {
      Vesk58Rig rig(48000.0, 512, Build::Full);
      rig.set("mode", 1);
      rig.set("vox_count", 4);
      rig.set("vox_steal", rule);
      play(rig, {{60}, {0}, {64}, {0}, {note}});  // the held voices sound before the new note
      std::vector<std::uint64_t> parts;
      for (std::size_t v = 0; v < rig.state().voice_count; ++v)
        if (rig.state().voices[v].note == note && rig.state().voices[v].osc.gate)
          parts.push_back(rig.state().voices[v].part);
      std::sort(parts.begin(), parts.end());
      EXPECT_EQ(parts, (std::vector<std::uint64_t>{0, 1})) << "rule " << rule << " note " << note;
    }
  Vesk58Rig one(48000.0, 512, Build::Full);
  one.set("mode", 1);
  one.set("vox_count", 1);
  play(one, {{60}});
  ASSERT_EQ(one.state().voice_count, 1u);
  EXPECT_EQ(one.state().voices[0].part, 1u);
}

TEST(Vesk58Allocation, ResetReleasesAndForgetsHeldKeys) {
  Vesk58Rig rig;
  play(rig, {{60}, {64}});
  vesk58_reset(rig.state());
  EXPECT_EQ(held_list(rig.state()), "");
  EXPECT_EQ(voice_list(rig.state()), "a60 b60 a64 b64");  // ringing out
  for (int i = 0; i < 40; ++i) play(rig, {{0}});
  EXPECT_EQ(rig.state().voice_count, 0u);
}

TEST(Vesk58Allocation, RoutingOfNotesToParts) {
  const struct {
    std::uint64_t mode;
    double note;
    int count, first;
  } cases[] = {{1, 59, 2, 0}, {2, 59, 1, 1}, {2, 60, 1, 0}, {0, 30, 1, 0}, {0, 90, 1, 0}};
  for (const auto& c : cases) {
    int parts[2];
    EXPECT_EQ(parts_for_note(c.mode, c.note, 60, parts), c.count);
    EXPECT_EQ(parts[0], c.first);
  }
}

TEST(Vesk58Allocation, NewStateStartingValues) {
  const auto s = vesk58_state_new();
  EXPECT_EQ(s->voice_count, 0u);
  EXPECT_EQ(s->held_count, 0u);
  EXPECT_EQ(s->tempo_bpm, 120.0);
  EXPECT_TRUE(std::isnan(s->beat_position));
  EXPECT_EQ(s->next_velocity, 1.0);
  EXPECT_EQ(s->split_note, 60.0);
  EXPECT_EQ(s->mode, 0u);
  EXPECT_EQ(vesk58_rate(*s), 44100.0);
}

TEST(Vesk58Allocation, NoteOnKeepsARateOnlyWhenItIsOne) {
  Vesk58Rig rig(48000.0);
  engine::vesk58::vesk58_refresh(rig.state(), rig.panel(), rig.values(), 60, -1.0);
  engine::vesk58::vesk58_refresh(rig.state(), rig.panel(), rig.values(), 62, std::nan(""));
  EXPECT_EQ(rig.state().sample_rate, 48000.0);
  engine::vesk58::vesk58_refresh(rig.state(), rig.panel(), rig.values(), 64, 96000.0);
  EXPECT_EQ(rig.state().sample_rate, 96000.0);
}

}  // namespace
}  // namespace vesk::test
