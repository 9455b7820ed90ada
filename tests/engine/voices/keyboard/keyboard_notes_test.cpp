// Keys reaching the keyboard designs' own voices as their laws say: how many voices a key takes,
// which voice gives way when there is no room (the released one first, then the oldest), how mono,
// unison, twin and layered keys share voices, and how HOLD keeps keys. Every design is built from its
// fixture through engine_from_documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/core/engine_readers.h"
#include "engine/voices/belvo/belvo_model.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "engine/voices/fennok/fennok_model.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "engine/voices/kestro/kestro_model.h"
#include "engine/voices/lindqar/lindqar_model.h"
#include "engine/voices/nalvi/nalvi_model.h"
#include "engine/voices/ulvet/ulvet_model.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::KeyboardRig;

template <class Voices, class Field>
auto collect(const Voices& voices, Field field) {
  std::vector<decltype(field(voices[0]))> out;
  for (const auto& v : voices) out.push_back(field(v));
  return out;
}

// --- Kestro ---

TEST(KestroNotes, TheNinthKeyTakesTheOldestVoiceAndAReleasedOneGoesFirst) {
  KeyboardRig r("kestro");
  for (int k = 0; k < 8; ++k) r.on(60 + k);
  r.on(70);
  EXPECT_EQ(collect(kestro_engine_voices(r.e), [](const KestroVoice& v) { return v.serial; }),
            (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  r.off(64);  // serial 5 let go: it gives way before any held voice, whatever its age
  r.on(71);
  EXPECT_EQ(collect(kestro_engine_voices(r.e), [](const KestroVoice& v) { return v.serial; }),
            (std::vector<std::uint64_t>{2, 3, 4, 6, 7, 8, 9, 10}));
  // The new voice takes the pan slot the stolen one freed.
  EXPECT_EQ(kestro_engine_voices(r.e).back().slot, 4u);
}

TEST(KestroNotes, TheSameKeyTwiceInPolyMakesTwoVoicesAndItsReleaseLetsBothGo) {
  KeyboardRig r("kestro");
  r.on(60);
  r.on(60);
  ASSERT_EQ(kestro_engine_voices(r.e).size(), 2u);
  EXPECT_EQ(kestro_held_notes(r.e).size(), 1u);
  r.off(60);
  for (const KestroVoice& v : kestro_engine_voices(r.e)) EXPECT_FALSE(v.gate);
}

TEST(KestroNotes, MonoTakesTheVoiceOverAndReturnsToTheKeyStillHeld) {
  KeyboardRig r("kestro");
  r.set("voice_mode", 1);
  r.on(60);
  r.render(2400);
  r.on(64);
  ASSERT_EQ(kestro_engine_voices(r.e).size(), 1u);
  const KestroVoice& v = kestro_engine_voices(r.e)[0];
  EXPECT_EQ(v.note, 64.0);
  EXPECT_EQ(v.amp_env.stage, kEnvelopeAttack);
  EXPECT_GT(v.amp_env.attack_start, 0.0);  // the attack starts again from where the level stood
  r.render(2400);
  const std::uint8_t stage = kestro_engine_voices(r.e)[0].amp_env.stage;
  r.off(64);
  EXPECT_EQ(kestro_engine_voices(r.e)[0].note, 60.0);
  EXPECT_EQ(kestro_engine_voices(r.e)[0].amp_env.stage, stage);  // no new attack
  r.off(60);
  EXPECT_FALSE(kestro_engine_voices(r.e)[0].gate);
}

// Mono switched on over two held keys leaves two gated voices; a third key takes the first, and
// letting it go must move both to the key still down, so that its release ends them.
void mono_switched_on_over_held_keys(KeyboardRig& r) {
  r.set("voice_mode", 0);
  r.on(60);
  r.on(64);
  r.set("voice_mode", 1);
  r.on(67);
  r.off(64);
  r.off(67);
  r.off(60);
}

TEST(KestroNotes, MonoSwitchedOnOverHeldKeysEndsEveryVoiceOnceTheKeysGoUp) {
  KeyboardRig r("kestro");
  mono_switched_on_over_held_keys(r);
  ASSERT_EQ(kestro_engine_voices(r.e).size(), 2u);
  for (const KestroVoice& v : kestro_engine_voices(r.e)) EXPECT_FALSE(v.gate) << v.note;
}

// --- Lindqar ---

TEST(LindqarNotes, TheSeventeenthKeyOnOnePartStealsTheOldestHeldVoiceWithAFade) {
  KeyboardRig r("lindqar");
  r.set_all({{"mode", 1}, {"edit_part", 0}});
  for (int k = 0; k < 16; ++k) r.on(48 + k);
  EXPECT_EQ(lindqar_engine_steals(r.e), 0u);
  r.on(70);
  EXPECT_EQ(lindqar_engine_steals(r.e), 1u);
  const std::span<const LindqarVoice> v = lindqar_engine_voices(r.e);
  ASSERT_EQ(v.size(), 17u);
  EXPECT_TRUE(v[0].fading);
  EXPECT_EQ(v[0].fade_left, kLindqarStealFade);
  r.render(kLindqarStealFade);
  EXPECT_EQ(lindqar_engine_voices(r.e).size(), 16u);  // the fade ran out and the voice went
}

TEST(LindqarNotes, AReleasedQuieterVoiceIsStolenBeforeAnyHeldOne) {
  KeyboardRig r("lindqar");
  r.set_all({{"mode", 1}, {"edit_part", 0}, {"t1.release", 4}});
  for (int k = 0; k < 16; ++k) r.on(48 + k);
  r.render(4800);
  r.off(55);
  r.render(4800);
  r.on(70);
  for (const LindqarVoice& v : lindqar_engine_voices(r.e)) EXPECT_EQ(v.fading, v.note == 55.0) << v.note;
}

TEST(LindqarNotes, SplitDoubleVoicesCostTwoOscillatorsEach) {
  KeyboardRig r("lindqar");
  r.set_all({{"mode", 0}, {"split", 1}, {"split_point", 60}});
  for (int p = 1; p <= 4; ++p) r.set("t" + std::to_string(p) + ".osc_mode", 1);
  r.on(40);
  r.on(41);  // two keys of the lower side: 4 parts × 2 oscillators each, the whole budget
  EXPECT_EQ(lindqar_engine_steals(r.e), 0u);
  r.on(42);
  EXPECT_EQ(lindqar_engine_steals(r.e), 4u);  // the third key takes four voices' room
}

TEST(LindqarNotes, TheKeysPartsFollowModeLayerSplitAndZonesAndMuteWinsOverSolo) {
  KeyboardRig r("lindqar");
  r.set_all({{"mode", 0}, {"layer", 1}});
  r.on(60);
  EXPECT_EQ(lindqar_engine_voices(r.e).size(), 8u);  // every part sounds on every key
  all_notes_off(r.e);
  KeyboardRig solo("lindqar");
  solo.set_all({{"mode", 0}, {"layer", 1}, {"t3.solo", 1}, {"t3.mute", 1}});
  solo.on(60);
  EXPECT_EQ(lindqar_engine_voices(solo.e).size(), 0u);  // the only soloed part is muted: nothing sounds
}

TEST(LindqarNotes, HoldKeepsTheVoicesUntilItIsLetGo) {
  KeyboardRig r("lindqar");
  r.set_all({{"mode", 1}, {"edit_part", 0}, {"hold", 1}});
  r.on(60);
  r.off(60);
  r.render(256);
  EXPECT_TRUE(lindqar_engine_voices(r.e)[0].key_held);
  r.set("hold", 0);
  r.render(256);
  EXPECT_FALSE(lindqar_engine_voices(r.e)[0].key_held);
}

// --- Belvo ---

TEST(BelvoNotes, PolyKeepsEightVoicesAndTheOldestReleasedGoesFirst) {
  KeyboardRig r("belvo");
  for (int k = 0; k < 8; ++k) r.on(60 + k);
  r.off(63);
  r.on(70);
  std::vector<double> notes = collect(belvo_engine_voices(r.e), [](const BelvoVoice& v) { return v.note; });
  EXPECT_EQ(notes.size(), 8u);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 63.0), 0);  // the released key gave way, not key 60
  r.on(71);
  notes = collect(belvo_engine_voices(r.e), [](const BelvoVoice& v) { return v.note; });
  EXPECT_EQ(std::count(notes.begin(), notes.end(), 60.0), 0);  // then the oldest held one
}

TEST(BelvoNotes, AUnisonKeyStacksEightDetunedVoicesAndTheCapIsSixteen) {
  KeyboardRig r("belvo");
  r.set_all({{"voice_mode", 2}, {"uni_detune", 1}});
  r.on(60);
  const std::vector<double> detune =
      collect(belvo_engine_voices(r.e), [](const BelvoVoice& v) { return v.detune_cents; });
  ASSERT_EQ(detune.size(), 8u);
  EXPECT_DOUBLE_EQ(detune.front(), -25.0);
  EXPECT_DOUBLE_EQ(detune.back(), 25.0);
  r.on(64);
  EXPECT_EQ(belvo_engine_voices(r.e).size(), 16u);
  EXPECT_FALSE(belvo_engine_voices(r.e)[0].gate);  // the first stack was let go
  r.on(67);
  EXPECT_EQ(belvo_engine_voices(r.e).size(), 16u);
}

TEST(BelvoNotes, MonoReturnsToTheFirstKeyWithoutANewAttackAndGlidesOverItsTime) {
  KeyboardRig r("belvo", 44100.0);
  r.set_all({{"voice_mode", 1}, {"glide_on", 1}, {"glide_time", 0.12}});
  r.on(60);
  r.render(2000);
  r.on(67);
  const BelvoVoice& v = belvo_engine_voices(r.e)[0];
  EXPECT_TRUE(v.gliding);
  EXPECT_NEAR(v.glide_step, (test::plain_hz(67) - test::plain_hz(60)) / 5292.0, 1e-9);
  r.render(6000);
  const std::uint8_t stage = belvo_engine_voices(r.e)[0].amp_env.stage;
  r.off(67);
  EXPECT_EQ(belvo_engine_voices(r.e)[0].note, 60.0);
  EXPECT_EQ(belvo_engine_voices(r.e)[0].amp_env.stage, stage);
  r.off(60);
  EXPECT_FALSE(belvo_engine_voices(r.e)[0].gate);
}

// As the Kestro's: both voices end.
TEST(BelvoNotes, MonoSwitchedOnOverHeldKeysEndsEveryVoiceOnceTheKeysGoUp) {
  KeyboardRig r("belvo");
  mono_switched_on_over_held_keys(r);
  ASSERT_GE(belvo_engine_voices(r.e).size(), 2u);
  for (const BelvoVoice& v : belvo_engine_voices(r.e)) EXPECT_FALSE(v.gate) << v.note;
}

TEST(BelvoNotes, HoldLatchesKeysAndALatchedChordGivesWayToAKeyOnSilence) {
  KeyboardRig r("belvo");
  r.set("gate_latch", 1);
  r.on(60);
  r.on(64);
  r.off(60);
  r.off(64);
  EXPECT_EQ(belvo_latched_notes(r.e).size(), 2u);
  EXPECT_TRUE(belvo_engine_voices(r.e)[0].gate);
  r.on(67);  // a key on silence releases the latched chord first
  EXPECT_EQ(belvo_latched_notes(r.e).size(), 0u);
  EXPECT_FALSE(belvo_engine_voices(r.e)[0].gate);
  EXPECT_TRUE(belvo_engine_voices(r.e).back().gate);
}

// --- Durvel family ---

std::vector<std::pair<std::uint8_t, double>> durvel_voices(KeyboardRig& r) {
  std::vector<std::pair<std::uint8_t, double>> out;
  for (std::size_t i = 0; i < r.e.voices.list_size(); ++i) {
    const DurvelVoiceState* s = durvel_state(r.e.voices.list_at(i));
    out.emplace_back(s->layer, s->note);
  }
  return out;
}

TEST(DurvelNotes, LayersOfAKeyByKeyboardModeAndTheirVoiceBudgets) {
  const struct {
    double key_mode, note;
    std::vector<std::pair<std::uint8_t, double>> voices;
  } cases[] = {
      {0, 59, {{0, 59}}},           // whole: the upper layer
      {2, 59, {{0, 59}, {1, 59}}},  // dual: one of each
      {1, 59, {{1, 59}}},           // split at 60: below it the lower layer
      {1, 60, {{0, 60}}},           // the split point plays the upper layer
  };
  for (const auto& c : cases) {
    KeyboardRig r("durvel");
    r.set_all({{"key_mode", c.key_mode}, {"split_point", 60}});
    r.on(c.note);
    EXPECT_EQ(durvel_voices(r), c.voices) << c.key_mode << " " << c.note;
  }
  KeyboardRig dual("durvel");
  dual.set("key_mode", 2);
  for (int k = 0; k < 6; ++k) dual.on(60 + k);
  EXPECT_EQ(dual.e.voices.list_size(), 8u);  // four a layer
}

TEST(DurvelNotes, PolyOneStealsTheOldestAndPolyTwoRestartsASoundingKey) {
  KeyboardRig r("durvel");
  for (int k = 0; k < 8; ++k) r.on(60 + k);
  r.off(62);
  r.on(70);
  std::vector<std::pair<std::uint8_t, double>> v = durvel_voices(r);
  EXPECT_EQ(v.size(), 8u);
  EXPECT_EQ(std::count(v.begin(), v.end(), std::pair<std::uint8_t, double>{0, 62}), 0);
  KeyboardRig p2("durvel");
  p2.set("voice_assign", 1);
  p2.on(60);
  p2.render(2000);
  p2.off(60);
  p2.on(60);
  ASSERT_EQ(p2.e.voices.list_size(), 1u);
  EXPECT_TRUE(p2.e.voices.list_at(0).held);
  EXPECT_EQ(p2.e.voices.list_at(0).envelope.stage, kEnvelopeAttack);
}

TEST(DurvelNotes, SoloWithLowPriorityAndAUnisonStack) {
  KeyboardRig solo("durvel");
  solo.set_all({{"voice_assign", 3}, {"assign_prio", 1}});
  solo.on(60);
  solo.on(64);  // not the lowest: nothing changes
  ASSERT_EQ(solo.e.voices.list_size(), 1u);
  EXPECT_EQ(solo.e.voices.list_at(0).note, 60.0);
  solo.render(2000);
  const std::uint8_t stage = solo.e.voices.list_at(0).envelope.stage;
  solo.off(60);  // the voice moves to the key still held, no new attack
  EXPECT_EQ(solo.e.voices.list_at(0).note, 64.0);
  EXPECT_EQ(solo.e.voices.list_at(0).envelope.stage, stage);

  KeyboardRig uni("durvel");
  uni.set("voice_assign", 2);
  uni.on(60);
  std::vector<double> detune;
  for (std::size_t i = 0; i < uni.e.voices.list_size(); ++i) detune.push_back(durvel_state(uni.e.voices.list_at(i))->detune_cents);
  ASSERT_EQ(detune.size(), 8u);
  EXPECT_DOUBLE_EQ(detune.front(), -6.0);
  EXPECT_DOUBLE_EQ(detune.back(), 6.0);
  for (int k = 1; k < 5; ++k) uni.on(60 + k);
  EXPECT_EQ(uni.e.voices.list_size(), 24u);  // the cap keeps 24 of the five stacks
}

// --- Fennok ---

// The arpeggiator switched on over a held key releases the key's voice at its first step; a key let
// go before that step must end the voice itself, or it sounds for good.
TEST(FennokNotes, ArpeggiatorSwitchedOnOverAKeyLetGoBeforeItsFirstStepEndsTheVoice) {
  KeyboardRig r("fennok");
  r.on(60);
  r.render(512);
  r.set("arp_mode", 1);
  r.off(60);
  r.render(48000);
  for (const FennokVoice& v : fennok_engine_voices(r.e)) EXPECT_EQ(v.gate, 0) << v.note;
}

// Letting the second of two keys go returns a mono voice to the first key: Mono strikes it again,
// Mono Legato moves there with its envelopes running; both keep sounding, and so does a third key.
TEST(FennokNotes, AMonoVoiceReturnsToTheKeyStillHeldAndSounds) {
  const auto tail_peak = [](const std::vector<float>& s) {
    float p = 0.0f;
    for (std::size_t i = s.size() / 2; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
    return p;
  };
  for (const double key_mode : {1.0, 2.0}) {
    KeyboardRig r("fennok");
    r.set("key_mode", key_mode);
    r.on(60);
    r.render(4800);
    r.on(64);
    r.render(4800);
    r.off(64);
    const auto voices = fennok_engine_voices(r.e);
    ASSERT_EQ(voices.size(), 1u) << key_mode;
    EXPECT_EQ(voices[0].note, 60.0) << key_mode;
    EXPECT_EQ(voices[0].gate, 1) << key_mode;
    EXPECT_NE(voices[0].env2_stage, 4) << key_mode;
    EXPECT_GT(tail_peak(r.render(96000)), 0.01f) << key_mode << ": the held key still sounds";
    r.on(67);
    EXPECT_GT(tail_peak(r.render(9600)), 0.01f) << key_mode << ": so does the next key";
    r.off(67);
    r.off(60);
    EXPECT_EQ(fennok_engine_voices(r.e)[0].gate, 0) << key_mode << ": the last key up releases the voice";
  }
}

// Keys held over a switch to a mono mode (from Poly, or from twin to one voice) leave voices the
// mono moves never take; each goes when its key goes up, so every key up leaves no voice gated.
TEST(FennokNotes, VoicesLeftFromAnotherModeEndWithTheirKeys) {
  struct Case {
    const char* name;
    double voices, twin_before;
    std::vector<double> keys, ups;
  };
  const Case cases[] = {{"poly to mono", 3, 0, {60, 64, 67}, {64, 67, 60}},
                        {"poly to mono, first key up first", 3, 0, {60, 64, 67}, {60, 67, 64}},
                        {"twin to one", 1, 1, {60, 64}, {64, 60}}};
  for (const Case& c : cases) {
    for (const double key_mode : {1.0, 2.0}) {
      KeyboardRig r("fennok");
      r.set("voices", c.voices);
      r.set("twin_mode", c.twin_before);
      r.set("key_mode", c.twin_before != 0 ? key_mode : 0.0);
      for (const double k : c.keys) {
        r.on(k);
        r.render(480);
      }
      r.set("key_mode", key_mode);
      r.set("twin_mode", 0);
      for (const double k : c.ups) {
        r.off(k);
        r.render(480);
      }
      r.render(48000);
      for (const FennokVoice& v : fennok_engine_voices(r.e))
        EXPECT_EQ(v.gate, 0) << c.name << ", key mode " << key_mode << ": note " << v.note;
    }
  }
}

TEST(FennokNotes, PolyTakesTheReleasedVoiceWithTheSmallestStampAndTwinUsesPairs) {
  KeyboardRig r("fennok");
  r.set("voices", 3);
  r.on(60);
  r.on(62);
  r.on(64);
  r.off(62);
  r.on(65);
  std::vector<double> notes = collect(fennok_engine_voices(r.e), [](const FennokVoice& v) { return v.note; });
  EXPECT_EQ(notes, (std::vector<double>{60, 65, 64}));
  r.on(67);  // all held: the oldest stamp, key 60, gives way
  notes = collect(fennok_engine_voices(r.e), [](const FennokVoice& v) { return v.note; });
  EXPECT_EQ(notes, (std::vector<double>{67, 65, 64}));
  r.on(67);  // the same key again reuses its voice
  EXPECT_EQ(fennok_engine_voices(r.e).size(), 3u);

  KeyboardRig twin("fennok");
  twin.set_all({{"twin_mode", 1}, {"key_mode", 1}});
  twin.on(60);
  twin.on(64);
  EXPECT_EQ(collect(fennok_engine_voices(twin.e), [](const FennokVoice& v) { return v.pair_index; }),
            (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(fennok_engine_voices(twin.e)[1].note, 64.0);
}

// --- Nalvi ---

TEST(NalviNotes, WholeModeTakesTheGroupsInTurnAndStealsTheOldest) {
  KeyboardRig r("nalvi");
  r.set("key_mode", 0);
  for (int k = 0; k < 8; ++k) r.on(60 + k);
  EXPECT_EQ(collect(nalvi_engine_voices(r.e), [](const NalviVoice& v) { return v.slot; }),
            (std::vector<std::uint64_t>{0, 4, 1, 5, 2, 6, 3, 7}));
  r.off(63);
  r.on(70);  // the released key's slot (5) is taken
  EXPECT_EQ(nalvi_engine_voices(r.e).back().slot, 5u);
  r.on(71);  // all held: the oldest, key 60 in slot 0
  EXPECT_EQ(nalvi_engine_voices(r.e).back().slot, 0u);
}

TEST(NalviNotes, SplitAndDoubleModesAndFoldedKeys) {
  KeyboardRig split("nalvi");
  split.set_all({{"key_mode", 1}, {"split_point", 60}});
  split.on(59);
  split.on(60);
  EXPECT_EQ(collect(nalvi_engine_voices(split.e), [](const NalviVoice& v) { return v.slot; }),
            (std::vector<std::uint64_t>{0, 4}));
  KeyboardRig dbl("nalvi");
  dbl.set("key_mode", 2);
  dbl.on(100);
  ASSERT_EQ(nalvi_engine_voices(dbl.e).size(), 2u);
  EXPECT_EQ(nalvi_engine_voices(dbl.e)[0].folded, 76.0);  // folded by octaves into 36..84
  EXPECT_EQ(nalvi_engine_voices(dbl.e)[1].stamp, 2u);
  dbl.off(100);  // the struck key still finds its voices
  for (const NalviVoice& v : nalvi_engine_voices(dbl.e)) EXPECT_EQ(v.gate, 0);
}

// --- Ulvet ---

TEST(UlvetNotes, PolyKeysTakeTheSlotsInStrictTurn) {
  KeyboardRig r("ulvet");
  const std::uint64_t slots = ulvet_read_controls(ulvet_engine_keys(r.e), r.values()).voice_count;
  for (std::uint64_t k = 0; k < slots + 1; ++k) r.on(50 + static_cast<double>(k));
  // The key past the slots takes slot 0 again, sounding or not.
  EXPECT_EQ(ulvet_engine_voice(r.e, 0)->note, 50.0 + static_cast<double>(slots));
}

// --- Gorrin ---

TEST(GorrinNotes, GateTriggerMovesThePitchAndTheKeyStillHeldComesBack) {
  KeyboardRig r("gorrin");
  r.set("env_trigger", 0);
  r.on(60);
  r.render(2000);
  const VoiceRecord* v = gorrin_voice(r.e);
  ASSERT_NE(v, nullptr);
  const std::uint8_t stage = v->envelope.stage;
  r.on(64);
  EXPECT_EQ(v->note, 64.0);
  EXPECT_EQ(v->envelope.stage, stage);  // a key over a held key does not strike again
  r.off(64);
  EXPECT_EQ(v->note, 60.0);
  r.off(60);
  EXPECT_FALSE(v->held);
  r.set("env_trigger", 1);
  r.on(62);
  r.render(100);
  r.on(65);
  EXPECT_EQ(v->envelope.stage, kEnvelopeAttack);  // G+T strikes at every key
}

TEST(GorrinNotes, HoldKeepsTheKeysAndTheKeysDownPutTheKeptFirst) {
  KeyboardRig r("gorrin");
  r.set("hold", 1);
  r.on(60);
  r.off(60);
  r.on(64);
  const std::string status = sequencer_status_json(r.e);
  EXPECT_NE(status.find(R"("held":[60.0,64.0])"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("kept":[60.0])"), std::string::npos) << status;
  EXPECT_TRUE(gorrin_voice(r.e)->held);
}

TEST(GorrinNotes, AReleasedVoiceCountsWhileItsLoudnessEnvelopeSounds) {
  KeyboardRig r("gorrin");
  r.on(60);
  r.render(512);
  r.off(60);
  // The voice's record as a design whose amplifier follows envelope2 would leave it.
  auto* v = const_cast<VoiceRecord*>(gorrin_voice(r.e));
  ASSERT_NE(v, nullptr);
  ASSERT_FALSE(v->held);
  struct Case {
    bool amp_on_envelope2;
    double envelope, envelope2;
    std::uint64_t active;
  };
  for (const Case c : {Case{false, 0.5, 0.0, 1}, Case{false, 0.0, 0.5, 0}, Case{true, 0.0, 0.5, 1},
                       Case{true, 0.5, 0.0, 0}}) {
    v->amp_on_envelope2 = c.amp_on_envelope2;
    v->envelope.level = c.envelope;
    v->envelope2.level = c.envelope2;
    EXPECT_EQ(voices_active(r.e), c.active) << c.amp_on_envelope2 << " " << c.envelope << " " << c.envelope2;
  }
}

// Whatever strikes the envelope (GATE, G+T or the LFO's cycles), the key going up releases it: the
// note dies away over its release and the voice stops counting. (With the LFO striking, a voice made
// by its first key once kept no release and held its sustain for ever.)
TEST(GorrinNotes, EveryTriggerModeLetsTheNoteDieAwayOnceTheKeyIsUp) {
  for (const double trigger : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(trigger);
    KeyboardRig r("gorrin");
    r.set_all({{"env_trigger", trigger}, {"lfo_rate", 10.0}, {"vca_mode", 0}, {"sustain", 0.8}, {"release", 0.05}});
    r.on(60);
    EXPECT_GT(vesk::test::peak(r.render(24000)), 0.05) << "the held key sounds";
    r.off(60);
    const std::vector<float> after = r.render(24000);  // ten release times and more
    EXPECT_LT(vesk::test::peak(after, after.size() - 4800), 1e-6f);
    EXPECT_EQ(voices_active(r.e), 0u);
  }
}

// A key let go before its voice renders a block (a host's note on and off at one sample offset) ends
// like any other in every keyboard design. (Two designs whose contours get their release only from
// the voice's first block kept such a note at its sustain for ever.)
TEST(KeyboardNotes, AKeyLetGoBeforeItsFirstBlockEndsLikeAnyOther) {
  for (const char* design : {"durvel", "yavrik", "tassik", "parsek", "sub-oscillator", "partials", "gorrin", "ulvet",
                             "pelloran", "ovrisk", "kestro", "fyrnel", "lindqar", "varnik", "belvo", "fennok",
                             "nalvi", "zelto", "mosvar", "orlem", "hollin", "morvah"}) {
    for (const std::size_t gap : {std::size_t{0}, std::size_t{64}}) {
      SCOPED_TRACE(std::string(design) + ", " + std::to_string(gap) + " frames between");
      KeyboardRig r(design);
      r.render(1024);
      r.on(60);
      if (gap > 0) r.render(gap);
      r.off(60);
      r.render(48000 * 8);
      EXPECT_LT(test::peak_of(r.render(24000)), 1e-4) << "the note still sounds 8 s after its key went up";
    }
  }
}

// The designs that play the engine's own voices: a key let go while the hold pedal is down sounds on
// until the pedal comes up, and then ends; a key still down when the pedal comes up sounds on until
// its own release.
constexpr const char* kGenericVoiceDesigns[] = {"sub-oscillator", "second oscillator, digital path", "partials", "morvah"};

TEST(GenericHoldPedal, KeysLetGoUnderThePedalEndWhenItComesUp) {
  for (const char* name : kGenericVoiceDesigns) {
    KeyboardRig r(name);
    r.on(60);
    r.render(2048);
    r.set("hold", 1);
    r.off(60);
    EXPECT_GT(test::peak_of(r.render(24000), 23000), 0.01) << name << ": the pedal keeps the key";
    r.set("hold", 0);
    const std::vector<float> after = r.render(4 * 48000);
    EXPECT_LT(test::peak_of(after, 3 * 48000), 1e-4) << name << ": still sounding 3 s after the pedal came up";
  }
}

TEST(GenericHoldPedal, AllNotesOffUnderThePedalEndsWhenItComesUp) {
  for (const char* name : kGenericVoiceDesigns) {
    KeyboardRig r(name);
    r.set("hold", 1);
    r.on(60);
    r.render(2048);
    all_notes_off(r.e);
    EXPECT_GT(test::peak_of(r.render(24000), 23000), 0.01) << name;
    r.set("hold", 0);
    const std::vector<float> after = r.render(4 * 48000);
    EXPECT_LT(test::peak_of(after, 3 * 48000), 1e-4) << name;
  }
}

TEST(GenericHoldPedal, AKeyStillDownWhenThePedalComesUpSoundsOnUntilItGoesUp) {
  for (const char* name : kGenericVoiceDesigns) {
    KeyboardRig r(name);
    r.set("hold", 1);
    r.on(60);
    r.render(2048);
    r.set("hold", 0);
    EXPECT_GT(test::peak_of(r.render(48000), 47000), 0.01) << name << ": the key is still down";
    r.off(60);
    const std::vector<float> after = r.render(4 * 48000);
    EXPECT_LT(test::peak_of(after, 3 * 48000), 1e-4) << name;
  }
}

// The pedal's keeping of keys and its letting them go run on the audio thread: neither allocates.
TEST(GenericHoldPedal, KeepingAndLettingGoAllocateNothing) {
  for (const char* name : kGenericVoiceDesigns) {
    KeyboardRig r(name);
    r.set("hold", 1);
    for (double k = 48; k < 60; ++k) r.on(k);
    r.render(2048);
    std::vector<float> block(512);
    std::size_t kept = 0, let_go = 0;
    {
      vesk::test::AllocationScope scope;
      for (double k = 48; k < 54; ++k) r.off(k);
      all_notes_off(r.e);
      for (int b = 0; b < 10; ++b) render_block(r.e, block);
      kept = scope.count();
    }
    r.set("hold", 0);
    {
      vesk::test::AllocationScope scope;
      for (int b = 0; b < 10; ++b) render_block(r.e, block);
      let_go = scope.count();
    }
    EXPECT_EQ(kept, 0u) << name;
    EXPECT_EQ(let_go, 0u) << name;
  }
}

// Every note builds a new voice with its oscillators at zero, also when the voice pool hands it a
// record an earlier note used: the Zelto's phases ran on from that note (notes 3 to 5 of this
// sequence differed from a first note by 0.58).
TEST(GenericVoiceRecords, AZeltoNoteOnAReusedRecordSoundsAsTheFirst) {
  KeyboardRig fresh("zelto");
  fresh.on(60);
  const std::vector<float> want = fresh.render(9600);
  ASSERT_GT(test::peak_of(want), 0.1);
  KeyboardRig rig("zelto");
  for (int n = 1; n <= 5; ++n) {
    rig.on(60);
    const std::vector<float> got = rig.render(9600);
    rig.off(60);
    rig.render(3 * 48000);  // the release ends long before
    EXPECT_TRUE(got == want) << "note " << n;
  }
}

}  // namespace
}  // namespace vesk::engine
