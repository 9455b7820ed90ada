// Every keyboard design with a voice of its own, played through the engine as a host plays it: a
// note at the pitch its controls give, finite and sounding while held and silent after its release,
// chords up to its voice count, no allocation per block, and one golden render each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/core/voice_model.h"
#include "engine/voices/belvo/belvo_model.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "keyboard_rig.h"
#include "references.h"

namespace vesk::engine {
namespace {

using test::KeyboardRig;
using test::Setting;

struct DesignCase {
  const char* name;
  const char* fixture;
  const char* model;
  std::vector<Setting> clean;  ///< controls that leave one clean tone at the key's pitch
  double note;
  std::function<double(KeyboardRig&, double)> pitch;  ///< the frequency the controls give the note
  std::size_t voices;          ///< the voices a chord may hold
  double release_s;            ///< time allowed to fall silent after the keys go up
};

double plain(KeyboardRig&, double note) { return test::plain_hz(note); }

double gorrin_pitch_of(KeyboardRig& r, double note) {
  const GorrinControlSurface s = *gorrin_surface(r.e);
  return 110.0 * std::exp2(s[1] + s[5] + (note - 69.0) / 12.0);  // reference 110, range 8', transpose M
}

const std::vector<DesignCase>& cases() {
  static const std::vector<DesignCase> c = {
      {"Durvel", "durvel", "durvel", {{"upper.mix_v2", 0}, {"upper.v1_wave", 0}}, 57, plain, 8, 3.0},
      {"Yavrik", "yavrik", "durvel", {{"upper.o2_saw", 0}, {"upper.o1_pulse", 0}}, 57, plain, 8, 3.0},
      {"Tassik", "tassik", "durvel",
       {{"upper.a_octave", 0}, {"upper.a_wave", 1}, {"upper.a_fine", 0}, {"upper.a_tune", 0}, {"upper.mix_b", 0},
        {"upper.mod_vco", 0}, {"effect_mode", 0}},
       69, plain, 3, 3.0},
      {"Parsek", "parsek", "durvel", {{"mix_b", 0}, {"a_pulse", 0}}, 57, plain, 5, 3.0},
      {"SubOscillator", "sub-oscillator", "sub_oscillator", {{"pulse_on", 0}}, 57, plain, 6, 3.0},
      {"SecondOscillator", "second oscillator, plain path", "second_oscillator",
       {{"oscillator2_level", 0}, {"waveform_position", 0}}, 57, plain, 1, 3.0},
      {"SecondOscillatorDigital", "second oscillator, digital path", "second_oscillator",
       {{"oscillator2_level", 0}, {"waveform_position", 0}, {"path_mix", 0}, {"chorus_level", 0}}, 57, plain, 8, 3.0},
      {"Partials", "partials", "partials",
       {{"partial_2", 0}, {"partial_3", 0}, {"partial_4", 0}, {"chorus_on", 0}, {"reverb_on", 0}, {"sample_mix", 0}},
       45, [](KeyboardRig&, double) { return 110.0; }, 8, 3.0},
      {"Gorrin", "gorrin", "gorrin", {{"pulse_level", 0}, {"sub_level", 0}, {"noise_level", 0}, {"lfo_pitch", 0}}, 69,
       gorrin_pitch_of, 1, 2.0},
      {"Ulvet", "ulvet", "ulvet",
       {{"wave", 0}, {"table", 0}, {"detune", 0}, {"sub_level", 0}, {"noise_level", 0}, {"wave_env", 0},
        {"wave_lfo", 0}, {"lfo_depth", 0}},
       57, plain, 8, 6.0},
      {"Pelloran", "pelloran", "pelloran",
       {{"op2_on", 0}, {"op3_on", 0}, {"op4_on", 0}, {"op5_on", 0}, {"op6_on", 0}}, 57, plain, 16, 3.0},
      {"Ovrisk", "ovrisk", "ovrisk", {}, 57, plain, 1, 3.0},
      {"Kestro", "kestro", "kestro",
       {{"vec_x", 0}, {"vec_y", 1}, {"venv_depth", 0}, {"lfo_depth", 0}, {"lfo_vec", 0}, {"osc_a_wave", 0},
        {"chorus_on", 0}},
       57, plain, 8, 3.0},
      {"Fyrnel", "fyrnel", "fyrnel",
       {{"table", 1}, {"wave_pos", 0}, {"wave_env", 0}, {"wave_lfo", 0}, {"mix_dco2", 0}, {"mix_dco3", 0},
        {"noise_level", 0}, {"lfo_depth", 0}, {"filter_drive", 0}},
       57, plain, 1, 6.0},
      {"Lindqar", "lindqar", "lindqar",
       {{"mode", 1}, {"edit_part", 0}, {"t1.wave1", 16}, {"t1.bright", 1}, {"t1.env_amount", 0}, {"fx_on", 0},
        {"touch", 0}, {"t1.sustain", 1}},
       57, plain, 16, 3.0},
      {"Varnik", "varnik", "varnik", {{"partial_1", 100}, {"partial_2", 0}, {"partial_3", 0}, {"partial_4", 0}, {"partial_5", 0}, {"partial_6", 0}, {"partial_7", 0}, {"partial_8", 0}, {"partial_9", 0}, {"partial_10", 0}, {"partial_11", 0}, {"partial_12", 0}, {"partial_13", 0}, {"partial_14", 0}, {"partial_15", 0}, {"partial_16", 0}, {"partial_17", 0}, {"partial_18", 0}, {"partial_19", 0}, {"partial_20", 0}, {"partial_21", 0}, {"partial_22", 0}, {"partial_23", 0}, {"partial_24", 0}}, 57, plain, 8, 3.0},
      {"Belvo", "belvo", "belvo",
       {{"osc1_wave", 3}, {"osc1_fine", 0}, {"osc1_drift", 0}, {"mix_osc2", 0}, {"saw_mix", 0}, {"lfo1_pitch", 0},
        {"fx_chorus_on", 0}, {"fx_delay_on", 0}, {"fx_reverb_on", 0}},
       57, plain, 8, 3.0},
      {"Fennok", "fennok", "fennok",
       {{"osc1_shape", -1}, {"osc1_wave", 1}, {"osc_balance", -1}, {"filter_cutoff", 1}, {"chorus_mix", 0},
        {"delay_send", 0}},
       57, plain, 12, 3.0},
      {"Nalvi", "nalvi", "nalvi", {{"key_mode", 0}, {"cutoff", 300}, {"kbd_track", 0}, {"chorus_on", 0}}, 57, plain, 8,
       3.0},
      {"Zelto", "zelto", "zelto",
       {{"osc1_wave", 0}, {"osc1_octave", 3}, {"mix_osc2_on", 0}, {"mix_osc3_on", 0}, {"mix_noise_on", 0}}, 57, plain, 1,
       3.0},
      {"Mosvar", "mosvar", "mosvar",
       {{"osc1_wave", 0}, {"osc1_octave", 3}, {"osc1_tune", 0}, {"mix_osc2_on", 0}, {"mix_osc3_on", 0},
        {"mix_noise_on", 0}, {"filter_hp_on", 0}},
       57, plain, 1, 3.0},
      {"Orlem", "orlem", "orlem", {{"osc1_saw", 0}, {"osc1_sine", 1}, {"osc1_sym", 0.5}, {"rev_mix", 0}, {"decay", 0.5}}, 57,
       [](KeyboardRig& r, double note) {
         return r.values()[r.e.instance.controls.index_of("osc1_freq").value] * std::exp2((note - 45.0) / 12.0);
       },
       1, 3.0},
      {"Hollin", "hollin", "hollin", {{"osc1_saw", 0}, {"osc1_tri", 1}, {"cutoff", 0.5}}, 57, plain, 1, 3.0},
      {"Morvah", "morvah", "morvah",
       {{"mix_bal", 0}, {"l1_saw", 0}, {"l1_sqr", 1}, {"l1_pw", 0.5}, {"l1_det", 0}, {"voice_mode", 0},
        {"l1_lpf_cut", 0.5}, {"l1_hpf_cut", 0}},
       57, plain, 8, 6.0},
  };
  return c;
}

class KeyboardDesign : public testing::TestWithParam<DesignCase> {};

std::string case_name(const testing::TestParamInfo<DesignCase>& info) { return info.param.name; }

TEST_P(KeyboardDesign, PlaysTheKeysPitchWhileHeldAndFallsSilentAfterRelease) {
  const DesignCase& c = GetParam();
  KeyboardRig r(c.fixture);
  ASSERT_EQ(r.e.model->name, c.model);
  for (const auto& [k, v] : c.clean) r.set(k, v);
  r.on(c.note);
  const std::vector<float> held = r.render(48000);
  EXPECT_TRUE(test::all_finite(held));
  EXPECT_GT(test::peak_of(held, 24000), 0.001);
  EXPECT_EQ(voices_active(r.e), 1u);
  const double hz = test::crossing_hz(held, r.rate, 9600);
  EXPECT_NEAR(test::cents(hz, c.pitch(r, c.note)), 0.0, 2.0) << hz << " Hz";
  r.off(c.note);
  const std::vector<float> tail = r.render(static_cast<std::size_t>(c.release_s * r.rate));
  EXPECT_TRUE(test::all_finite(tail));
  EXPECT_LT(test::peak_of(tail, tail.size() - 4800), 1e-4);
}

TEST_P(KeyboardDesign, AChordSoundsUpToTheVoiceCountAndNoMore) {
  const DesignCase& c = GetParam();
  KeyboardRig r(c.fixture);
  for (const auto& [k, v] : c.clean) r.set(k, v);
  for (std::size_t k = 0; k < c.voices; ++k) r.on(c.note + 2.0 * static_cast<double>(k));
  const std::vector<float> chord = r.render(9600);
  EXPECT_EQ(voices_active(r.e), c.voices);
  EXPECT_GT(test::peak_of(chord, 4800), 0.001);
  EXPECT_TRUE(test::all_finite(chord));
  r.on(c.note - 1.0);  // one key more than it has voices: the oldest gives way
  r.render(512);
  EXPECT_EQ(voices_active(r.e), c.voices);
  if (r.e.model->voices_active != engine_voices_active) return;  // its own voices: see the notes tests
  // The engine's voices sound the design: the key beyond them takes the oldest key's voice.
  std::vector<double> sounding, want;
  if (const VoiceRecord* m = r.e.voices.mono(); m != nullptr && m->held) sounding.push_back(m->note);
  for (std::size_t k = 0; k < r.e.voices.list_size(); ++k)
    if (r.e.voices.list_at(k).held) sounding.push_back(r.e.voices.list_at(k).note);
  for (std::size_t k = 1; k < c.voices; ++k) want.push_back(c.note + 2.0 * static_cast<double>(k));
  want.push_back(c.note - 1.0);
  std::sort(sounding.begin(), sounding.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sounding, want);
}

TEST_P(KeyboardDesign, BlocksAndNotesAllocateNothing) {
  const DesignCase& c = GetParam();
  KeyboardRig r(c.fixture);
  r.on(c.note);
  r.render(2048);
  std::vector<float> block(512);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 200; ++k) {
    if (k % 10 == 0) r.on(c.note + k % 7);
    if (k % 10 == 5) r.off(c.note + (k - 5) % 7);
    render_block(r.e, block);
  }
  all_notes_off(r.e);
  render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
}

// An engine moved to a new rate renders as one whose voices and lines were made at that rate, with
// each design's effects heard: parts sized for the rate (a room, spring tanks, delay and reverb lines)
// are made again, or given room, with it; above 192 kHz too, past the room every line starts with.
TEST_P(KeyboardDesign, MovedToANewRateRendersAsOneMadeThere) {
  const DesignCase& c = GetParam();
  const std::map<std::string, std::vector<Setting>> effects_heard = {
      {"Hollin", {{"fx_on", 1}, {"fx_mix", 0.5}, {"fx_delay", 0.5}, {"fx_reverb", 0.5}}},
      {"Orlem", {{"rev_mix", 0.5}, {"rev_level", 1}}},
      {"Lindqar", {{"fx_on", 1}}},
      {"Nalvi", {{"chorus_on", 1}}},
      {"Kestro", {{"chorus_on", 1}}},
      {"Fennok", {{"chorus_mix", 0.5}, {"delay_send", 0.5}}},
      {"Partials", {{"chorus_on", 1}, {"reverb_on", 1}}},
      {"Belvo", {{"fx_chorus_on", 1}, {"fx_delay_on", 1}, {"fx_reverb_on", 1}}}};
  for (const double rate : {96000.0, 384000.0}) {
    const auto play = [&](bool made_there) {
      KeyboardRig r(c.fixture, rate);
      if (made_there) prepare_engine_sound(r.e);
      if (const auto it = effects_heard.find(c.name); it != effects_heard.end())
        for (const auto& [k, v] : it->second) r.set(k, v);
      r.on(c.note);
      r.on(c.note + 7.0);
      return r.render(48000);
    };
    EXPECT_TRUE(play(false) == play(true)) << rate;
  }
}

// Where the opening `burst` samples of `out` come again: the lag from `from` on (in steps of `step`,
// every `step`-th sample compared) at which they correlate best.
std::size_t echo_lag(const std::vector<float>& out, std::size_t burst, std::size_t from, std::size_t step = 1) {
  std::size_t best = 0;
  double best_sum = 0.0;
  for (std::size_t lag = from; lag + burst <= out.size(); lag += step) {
    double sum = 0.0;
    for (std::size_t i = 0; i < burst; i += step) sum += static_cast<double>(out[i]) * out[lag + i];
    if (sum > best_sum) best_sum = sum, best = lag;
  }
  return best;
}

// The Belvo's free delay at its longest, 0.02 + 0.98 s, on an engine built at 44.1 kHz and moved to
// 96 kHz: the echo of a short note arrives 96,000 samples after it, where lines kept at the first
// rate's room held it to 2 × 44,100 samples.
TEST(KeyboardDesigns, BelvoDelayKeepsItsTimeAtAHigherRate) {
  KeyboardRig r("belvo", 96000.0);
  r.set_all({{"fx_chorus_on", 0}, {"fx_reverb_on", 0}, {"fx_delay_on", 1}, {"fx_delay_sync", 0},
             {"fx_delay_time", 1}, {"fx_delay_fb", 0}, {"fx_delay_mix", 1}, {"aeg_a", 0.001}, {"aeg_r", 0.001}});
  r.on(57);
  std::vector<float> out = r.render(4608);
  r.off(57);
  const std::vector<float> rest = r.render(115200);
  out.insert(out.end(), rest.begin(), rest.end());
  const std::size_t burst = 6144;  // the note and its release
  ASSERT_LT(test::peak_of(out, burst, 80000), 1e-6);
  EXPECT_EQ(echo_lag(out, burst, 80000), 96000u);
}

// Above the rate the lines are first made for: a delay on an engine moved to 384 kHz echoes a short
// note its time after it, where lines kept at their first room held the echo under half a second.
TEST(KeyboardDesigns, DelaysKeepTheirTimeAbove192Khz) {
  const struct {
    const char* fixture;
    std::vector<std::pair<std::string_view, double>> settings;
    double seconds;
  } cases[] = {
      {"nalvi",
       {{"chorus_on", 0}, {"reverb_on", 0}, {"delay_on", 1}, {"delay_level", 1}, {"delay_time", 0.9},
        {"delay_feedback", 0}, {"fx_mix", 1}, {"deg1_attack", 0}, {"deg1_release", 0}, {"deg2_attack", 0},
        {"deg2_release", 0}},
       0.9},
      {"fennok",
       {{"chorus_mix", 0}, {"delay_send", 1}, {"delay_time", 0.6}, {"delay_feedback", 0}, {"delay_depth", 0}},
       0.6},
  };
  for (const auto& c : cases) {
    KeyboardRig r(c.fixture, 384000.0);
    for (const auto& [k, v] : c.settings) r.set(k, v);
    r.render(384000);  // the delay time's glide settles
    r.on(57);
    std::vector<float> out = r.render(12288);
    r.off(57);
    const std::vector<float> rest = r.render(420000);
    out.insert(out.end(), rest.begin(), rest.end());
    const std::size_t burst = 24576;  // the note and its release
    EXPECT_NEAR(static_cast<double>(echo_lag(out, burst, 150000, 16)), c.seconds * 384000.0, 64.0) << c.fixture;
  }
}

// A key held while the Belvo engine moves to a new rate, and a second key tapped after: the delay's
// echo of what the held key played since the move still comes, where the tap restarted the lines at
// the rate the slot then took. The tap's own blip and its echo fall outside the compared stretch.
TEST(KeyboardDesigns, BelvoKeyAfterARateMoveKeepsTheDelayLines) {
  const auto play = [](bool tap) {
    KeyboardRig r("belvo");
    r.set_all({{"fx_chorus_on", 0}, {"fx_reverb_on", 0}, {"fx_delay_on", 1}, {"fx_delay_sync", 0},
               {"fx_delay_time", 1}, {"fx_delay_fb", 0}, {"fx_delay_mix", 1}, {"aeg_a", 0.001}, {"aeg_r", 0.001}});
    r.on(57);
    r.render(24576);
    r.rate = 96000.0;
    set_sample_rate(r.e, r.rate);
    std::vector<float> out = r.render(28672);  // 0.3 s of the held key at the new rate
    if (tap) {
      r.on(64);
      r.off(64);
    }
    const std::vector<float> rest = r.render(96000);
    out.insert(out.end(), rest.begin(), rest.end());
    return std::vector<float>(out.begin() + 28672 + 48000, out.begin() + 28672 + 94000);
  };
  const std::vector<float> untapped = play(false);
  ASSERT_GT(test::peak_of(untapped, 30000), 0.01);  // the echo of the held key since the move
  EXPECT_EQ(play(true), untapped);
}

// The Belvo's effect lines ring on through a rate call that gives the same rate again or moves it by
// 1 Hz or less (a host's clock sync sets the rate again); a larger move restarts them, silent.
double belvo_tail_energy(double rate_after) {
  KeyboardRig r("belvo", 48000.0);
  r.set_all({{"fx_delay_on", 1}, {"fx_delay_fb", 0.8}, {"fx_delay_mix", 0.8}, {"fx_delay_sync", 0},
             {"fx_delay_time", 0.2}, {"fx_reverb_on", 1}, {"fx_reverb_mix", 0.8}, {"fx_reverb_size", 0.9}});
  r.on(60);
  r.render(4800, 480);
  r.off(60);
  for (int i = 0; i < 400 && !belvo_engine_voices(r.e).empty(); ++i) r.render(480, 480);
  EXPECT_TRUE(belvo_engine_voices(r.e).empty());  // what follows is the effects' tail alone
  if (rate_after > 0.0) {
    r.rate = rate_after;
    set_sample_rate(r.e, rate_after);
  }
  double e = 0.0;
  for (const float x : r.render(9600, 480)) e += static_cast<double>(x) * x;
  return e;
}

TEST(KeyboardDesigns, BelvoTailsRingOnThroughARateMoveOfAtMostOneHertz) {
  const double untouched = belvo_tail_energy(0.0);
  ASSERT_GT(untouched, 0.1);
  EXPECT_EQ(belvo_tail_energy(48000.0), untouched);                       // the same rate again
  EXPECT_NEAR(belvo_tail_energy(48000.5), untouched, 0.01 * untouched);  // the same lines, read a shade apart
  EXPECT_NEAR(belvo_tail_energy(48001.0), untouched, 0.01 * untouched);  // 1 Hz: still the same lines
  EXPECT_EQ(belvo_tail_energy(48002.0), 0.0);                             // the lines start again
}

// A host rate far above the one the engine was built at: the keys and blocks still allocate nothing,
// and the sound stays finite.
TEST_P(KeyboardDesign, NotesAtAHighHostRateAllocateNothing) {
  const DesignCase& c = GetParam();
  KeyboardRig r(c.fixture);
  r.on(c.note);
  r.render(2048);
  r.off(c.note);
  r.rate = 384000.0;
  set_sample_rate(r.e, r.rate);
  std::vector<float> block(512);
  render_block(r.e, block);
  bool finite = true;
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 200; ++k) {
    if (k % 10 == 0) r.on(c.note + k % 7);
    if (k % 10 == 5) r.off(c.note + (k - 5) % 7);
    render_block(r.e, block);
    finite = finite && test::all_finite(block);
  }
  all_notes_off(r.e);
  render_block(r.e, block);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_TRUE(finite);
}

// The render of the design's defaults, two keys, pinned sample by sample. VESK_REWRITE_REFERENCES=1
// writes the references anew (review the difference before committing it).
TEST_P(KeyboardDesign, RendersItsGoldenBlocks) {
  const DesignCase& c = GetParam();
  KeyboardRig r(c.fixture);
  r.on(c.note);
  r.on(c.note + 7.0);
  const std::vector<float> first = r.render(1024);
  r.off(c.note);
  const std::vector<float> second = r.render(1024);
  std::vector<float> got;
  got.insert(got.end(), first.begin() + 512, first.end());
  got.insert(got.end(), second.begin(), second.begin() + 512);
  const std::string path = std::string(VESK_KEYBOARD_TEST_DATA) + "/" + c.name + ".golden";
  if (vesk::test::rewrite_references()) {
    std::ofstream out(path, std::ios::trunc);
    char line[64];
    for (float x : got) {
      std::snprintf(line, sizeof line, "%.9g\n", static_cast<double>(x));
      out << line;
    }
    ASSERT_TRUE(out.flush()) << path;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "no reference " << path;
  std::vector<double> want;
  for (double x; in >> x;) want.push_back(x);
  ASSERT_EQ(want.size(), got.size()) << path;
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6) << c.name << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Designs, KeyboardDesign, testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace vesk::engine
