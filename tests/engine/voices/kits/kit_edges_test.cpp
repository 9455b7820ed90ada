// Each kit's own rules, checked against their formulas: the parameters a strike carries, the
// voice-wide and kit-wide controls, programs, the selected part's knobs, pads, hold and fill, the
// bass swap, the sampler's note map, pitch law and replay.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/engine_readers.h"
#include "engine/instance/control_values.h"
#include "engine/instance/kit_voice_controls.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "engine/voices/hestel/hestel_model.h"
#include "engine/voices/vintor/vintor_model.h"
#include "kit_harness.h"
#include "signals.h"

namespace vesk::engine {
namespace {

using test::kBeat;
using test::kExactRate;
using test::Strike;

const PartParams& struck(const Engine& e) { return kit_state(e).parts[kit_state(e).count - 1].params; }

// A strike after the panel settings, and the parameters it carries.
struct ParamCase {
  const char* fixture;
  std::vector<std::pair<const char*, double>> panel;
  double note;
  double level, tune, decay, velocity, sixth = 0.0, seventh = 0.5, eighth = 0.5;
};

TEST(KitParams, AStrikeCarriesTheKitsParameterLaws) {
  const ParamCase cases[] = {
      // Tolvik: voice-wide level, pitch (and the master tune in cents), decay with its floor, threshold.
      {"tolvik", {{"voice_level", 0.5}}, 36, 0.31, 0, 0.45, 1},
      {"tolvik", {{"tune", 50}}, 36, 0.8 * 0.62, 0.5, 0.45, 1},
      {"tolvik", {{"voice_decay", 0.02}}, 36, 0.8 * 0.62, 0, 0.45 * 0.05, 1},
      {"tolvik", {{"threshold", 1}}, 36, 0.8 * 0.62, 0, 0.45, 0},
      // Tobrin: the toms carry a second tune where the others carry an attack.
      {"tobrin", {{"lt_tune2", 5}}, 41, 0.7, 0, 0.5, 1, 0, 0.5, 0.5},
      // Ostrel: voice_tune in cents over the rim shot's own tune; voice_decay scales with a floor.
      {"ostrel", {{"voice_tune", 100}}, 37, 0.4, -1.44 + 1, 0.06, 1},
      {"ostrel", {{"voice_decay", 0.02}}, 36, 0.62, -0.72, 0.58 * 0.05, 1},
      // Gaskel: the default program ("METAL") lengthens the ride by 1.3; "PUNCH" lifts the kick.
      {"gaskel", {}, 51, 1.1 * 0.44, 0, 0.9 * 1.3, 1},
      {"gaskel", {{"program", 2}}, 36, 1.15 * 0.62, 0, 0.5 * 1.2, 1},
      {"gaskel", {{"kick_tune", 24}, {"kick_start", 4095}}, 36, 0.62, 24, 0.5, 1},
      // Merrant: "SNARE LEAD" by default (level 1.35 ×, noise 1.2 ×), "ROOM" modifies nothing, "DEEP"
      // and the kit tune lower the bass; the strike's velocity is the kit's snap.
      {"merrant", {}, 38, std::min(1.35 * 0.64, 1.0), 0, 0.22, 0.5, 1.2 * 0.32},
      {"merrant", {{"program", 1}}, 38, 0.64, 0, 0.22, 0.5, 0.32},
      {"merrant", {{"program", 3}, {"kit_tune", -100}}, 36, std::min(1.15 * 0.62, 1.0), -4, 0.45 * 1.3, 0.5, 0.04},
      {"merrant", {{"kit_snap", 0}}, 36, 0.85 * 0.62, 0, 0.45, 0, 0.04},
      // Welmo: a pad's decay and the voice's own combine so the shorter dominates.
      {"welmo", {{"kick_decay", 0.1}, {"synth_bass_decay", 0.1}, {"kick_level", 1}}, 36, 0.66, 0, 0.05, 1, 0, 0.5},
      // Pellik: the pitch in hertz as a tune against the band's base; "osc_tune" scales it.
      {"pellik", {{"osc_tune", 480}}, 36, 0.95, 12, 0.4, 1, 0.3, 0.35, 0.5},
      {"pellik", {{"osc_tune", 40}}, 45, 0.8, 12 * std::log2(50.0 / 300.0), 0.18, 1, 0.3, 0.35, 0.5},
      // Vintor: the decay knob's 0, 4 and 10 give the smallest, default and largest decay.
      {"vintor", {{"out_decay", 2}}, 36, 0.4, 0, 0.06, 1, 0, 0.5},
      {"vintor", {{"out_decay", 10}}, 36, 0.4, 0, 0.25, 1, 0, 0.5},
  };
  for (const ParamCase& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    for (const auto& [key, value] : c.panel) test::panel(e, key, value);
    note_on_entry(e, false, c.note, kExactRate);
    const PartParams& p = struck(e);
    const std::string what = std::string(c.fixture) + " note " + std::to_string(c.note);
    EXPECT_NEAR(p.level, c.level, 1e-9) << what;
    EXPECT_NEAR(p.tune, c.tune, 1e-9) << what;
    EXPECT_NEAR(p.decay, c.decay, 1e-9) << what;
    EXPECT_NEAR(p.velocity, c.velocity, 1e-9) << what;
    EXPECT_NEAR(p.sixth, c.sixth, 1e-9) << what;
    EXPECT_NEAR(p.seventh, c.seventh, 1e-9) << what;
  }
}

// A pitched part sweeps down onto b = base × 2^(tune / 12) as b·(1 + Σ A·e^(−k·t)). Over a window
// [t1, t2] its mean frequency is b·(1 + Σ A·(e^(−k·t1) − e^(−k·t2)) / (k·(t2 − t1))), measured from the
// output's zero crossings once the strike's noise has gone and while the envelope is far above the
// floor (the tanh and the one-pole low-passes some parts run through move no crossing's count). The
// crossings' ends, within a sample each of several thousand, and the sweep left between the window's
// edges and the first and last crossing (well under a tenth of a cent where the windows start after
// the fast sweeps have died) leave 1 cent; so does a voice card's hold of each address (its crossings
// come up to 1/8192 s late, 0.7 cent over a 0.3 s window). Every window ends before the sound does.
TEST(KitVoices, PitchedPartsSettleOnTheirBasePitchTimesTheirTune) {
  struct Sweep {
    double depth, rate;
  };
  struct Case {
    const char* fixture;
    double note;
    std::vector<std::pair<std::string, double>> panel;
    double base, tune;
    std::vector<Sweep> sweeps;
    double t1 = 0.12, t2 = 0.32;
  } cases[] = {
      // Tolvik: toms from 1.7 times at 45, the conga from 2.1 times at 60, the kick from 2.9 times at
      // 60; the part's pitch, the voice's pitch and the master tune in cents.
      {"tolvik", 45, {}, 100, 0, {{0.7, 45}}},
      {"tolvik", 47, {{"tom_mid_pitch", 5}}, 140, 5, {{0.7, 45}}},
      {"tolvik", 50, {{"tune", 50}}, 190, 0.5, {{0.7, 45}}},
      {"tolvik", 64, {{"voice_pitch", -7}}, 220, -7, {{1.1, 60}}},
      {"tolvik", 36, {}, 52, 0, {{1.9, 60}}},
      {"tolvik", 36, {{"kick_pitch", 12}, {"tune", -30}}, 52, 11.7, {{1.9, 60}}},
      // Tobrin: the bass drum's two sweeps (the slow one at 14 leaves its window late), the congas'.
      {"tobrin", 36, {{"bd_decay", 2}}, 52, 0, {{1.9, 80}, {0.25, 14}}, 0.3, 0.6},
      {"tobrin", 36, {{"bd_decay", 2}, {"bd_tune", -7}}, 52, -7, {{1.9, 80}, {0.25, 14}}, 0.3, 0.6},
      {"tobrin", 64, {{"lc_decay", 1}}, 190, 0, {{0.5, 70}}},
      {"tobrin", 63, {{"hc_decay", 1}, {"hc_tune", 4}}, 260, 4, {{0.5, 70}}},
      // Ostrel: the tom synth of toms, congas and bongos, from 1.9 times at 40, at each row's own
      // default tune plus the voice tune in cents.
      {"ostrel", 45, {{"lt_decay", 1}}, 90, 0.72, {{0.9, 40}}, 0.2, 0.45},
      {"ostrel", 48, {{"mt_decay", 1}, {"mt_tune", -5}}, 140, -5, {{0.9, 40}}, 0.2, 0.45},
      {"ostrel", 64, {{"lc_decay", 1}, {"voice_tune", 100}}, 180, -0.96 + 1, {{0.9, 40}}, 0.2, 0.45},
      {"ostrel", 63, {{"hc_decay", 1}}, 250, 0.96, {{0.9, 40}}, 0.2, 0.45},
      {"ostrel", 61, {{"lb_decay", 1}}, 160, -0.96, {{0.9, 40}}, 0.2, 0.45},
      {"ostrel", 60, {{"mb_decay", 1}, {"mb_tune", 12}, {"voice_tune", -50}}, 280, 11.5, {{0.9, 40}}, 0.2, 0.45},
      // Welmo: no tune; the bass drum from 2.4 times at 40, the tom from 2.1 times at 35, both with
      // their own and their pads' decays long enough to outlast the window.
      {"welmo", 36, {{"synth_bass_decay", 2}, {"kick_decay", 1}}, 52, 0, {{1.4, 40}}, 0.2, 0.45},
      {"welmo", 45, {{"synth_tom_decay", 2}, {"tom_decay", 1}}, 105, 0, {{1.1, 35}}, 0.2, 0.45},
      // Vintor: the bass drum's plain sine at its base, with the longest decay.
      {"vintor", 36, {{"out_decay", 10}}, 62.5, 0, {}, 0.02, 0.2},
      // Gaskel: a stored sound read 2^(tune/12) times faster plays its generator's frequency
      // base + sweep·e^(−k·τ) that many times higher, with τ running that much faster too; the
      // program "DEEP" lowers tom 1 by a semitone.
      {"gaskel", 36, {}, 110, 0, {{27.5 / 110, 26}}, 0.2, 0.45},
      {"gaskel", 36, {{"kick_tune", 12}}, 110, 12, {{27.5 / 110, 52}}, 0.1, 0.22},
      {"gaskel", 35, {}, 150, 0, {{28.5 / 150, 34}}, 0.15, 0.35},
      {"gaskel", 41, {{"program", 4}, {"tom1_tune", 3}}, 82, 2, {{17.22 / 82, 42 * std::exp2(2.0 / 12)}}, 0.12, 0.34},
      {"gaskel", 64, {{"thud_tune", -5}}, 74, -5, {}, 0.05, 0.32},
      // Merrant: a voice card read through its addresses in L / 2^(pitch/12) seconds, the same law
      // (its noise blend off); the kit tune in cents and the program "DEEP" move it.
      {"merrant", 36, {{"bass_noise", 0}, {"bass_decay", 1}}, 48, 0, {{31.0 / 48, 26}}, 0.15, 0.45},
      {"merrant", 36, {{"bass_noise", 0}, {"bass_decay", 1}, {"bass_pitch", 12}, {"kit_tune", -100}}, 48, 11,
       {{31.0 / 48, 26 * std::exp2(11.0 / 12)}}, 0.08, 0.24},
      {"merrant", 41, {{"tom1_noise", 0}, {"tom1_decay", 2}, {"program", 3}}, 82, -2,
       {{18.942 / 82, 42 * std::exp2(-2.0 / 12)}}, 0.12, 0.38},
      {"merrant", 64, {{"conga_noise", 0}, {"conga_decay", 2}}, 196, 0, {{68.992 / 196, 55}}, 0.1, 0.3},
      // Pellik: each band's pulse at its pitch in hertz, times osc_tune / 240 (the noise mix off).
      {"pellik", 36, {{"noise_mix", 0}, {"low_decay", 2}, {"low_pitch", 80}}, 80, 0, {}, 0.02, 0.3},
      {"pellik", 45, {{"noise_mix", 0}, {"mid_decay", 1.2}, {"osc_tune", 480}}, 300, 12, {}, 0.02, 0.3},
      // Cadrel: the bass drum of its table, by its note and by a high key (pitched from note 60).
      {"cadrel", 36, {}, 52, 0, {{1.9, 80}, {0.25, 14}}, 0.3, 0.6},
      {"cadrel", 67, {{"sound", 0}}, 52, 7, {{1.9, 80}, {0.25, 14}}, 0.3, 0.6},
      // Hestel: a built-in sample replayed 2^(semitones/12) times faster; the low tom's sweep from
      // 110 to 90 Hz (0.02 s at the sample's rate), by its own note, its pitch control and as the
      // selected voice eleven notes up; the bass drum's from 2.5 times 55 Hz; the low conga's.
      {"hestel", 41, {}, 90, 0, {{20.0 / 90, 50}}, 0.12, 0.5},
      {"hestel", 41, {{"v03_pitch", 5}}, 90, 5, {{20.0 / 90, 50 * std::exp2(5.0 / 12)}}, 0.12, 0.42},
      {"hestel", 52, {{"voice", 3}}, 90, 11, {{20.0 / 90, 50 * std::exp2(11.0 / 12)}}, 0.1, 0.3},
      {"hestel", 36, {}, 55, 0, {{1.5, 1 / 0.012}}, 0.1, 0.45},
      {"hestel", 64, {}, 190, 0, {{45.0 / 190, 1 / 0.015}}, 0.08, 0.32},
  };
  for (const Case& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    for (const auto& [key, value] : c.panel) test::panel(e, key, value);
    note_on_entry(e, false, c.note, kExactRate);
    const std::vector<float> out = test::render_frames(e, static_cast<std::size_t>(c.t2 * kExactRate) + 1);
    const std::span<const float> window =
        std::span<const float>(out).subspan(static_cast<std::size_t>(c.t1 * kExactRate));
    double mean_factor = 1.0;
    for (const Sweep& s : c.sweeps)
      mean_factor += s.depth * (std::exp(-s.rate * c.t1) - std::exp(-s.rate * c.t2)) / (s.rate * (c.t2 - c.t1));
    const double want = c.base * std::pow(2.0, c.tune / 12.0) * mean_factor;
    EXPECT_NEAR(vesk::test::cents(vesk::test::zero_crossing_hz(window, kExactRate), want), 0.0, 1.0)
        << c.fixture << " note " << c.note << " tune " << c.tune;
  }
}

// A part whose envelope multiplies its whole sound from outside any tanh (or multiplies a tanh of a
// steady signal) rides exp(−6.9078·t / decay) alone once its strike's click has gone, so its level
// falls by 60 dB in the decay; a stored sound or a voice card adds its own envelope's rate. Measured as a least-squares line through the decibels of the output's
// energy in windows (a few of the tone's periods long, so a window's part cycle ripples by a fraction
// of a decibel) from 0.1 to 0.9 of the decay (48 dB); the ripple, the squares' beating and the noise
// parts' spread inside the windows move the slope by under 2 %. Levels are kept low so the mix stays
// under the soft clip's knee.
TEST(KitVoices, PartsFallBySixtyDecibelsInTheirDecay) {
  struct Case {
    const char* fixture;
    double note;
    std::vector<std::pair<std::string, double>> panel;
    double decay;  // the time the level takes to fall by 60 dB
    std::size_t window = 256;
    double from = 0.0, to = 0.0;  // the fit's span when not 0.1 to 0.9 of the decay
  } cases[] = {
      // Tolvik's cowbell: the part's decay × voice_decay / 0.4.
      {"tolvik", 56, {}, 0.3},
      {"tolvik", 56, {{"bell_decay", 0.8}}, 0.8},
      {"tolvik", 56, {{"voice_decay", 0.2}}, 0.15},
      {"tolvik", 56, {{"bell_decay", 1.2}, {"voice_decay", 0.6}}, 1.8},
      // Tobrin: the closed hat, the cowbell and the low conga, each at its own decay.
      {"tobrin", 42, {{"ch_level", 0.1}}, 0.4},
      {"tobrin", 42, {{"ch_level", 0.1}, {"ch_decay", 0.2}}, 0.2},
      {"tobrin", 56, {{"cb_level", 0.2}, {"cb_decay", 0.9}}, 0.9},
      {"tobrin", 64, {{"lc_level", 0.3}, {"lc_decay", 1.2}}, 1.2, 1024},
      // Ostrel: the hats (the closed one at its row's decay, both under the voice decay), the cowbell
      // and a tom.
      {"ostrel", 42, {{"ch_level", 0.1}, {"voice_decay", 1.5}}, 0.15},
      {"ostrel", 46, {{"oh_level", 0.1}}, 0.55},
      {"ostrel", 46, {{"oh_level", 0.1}, {"oh_decay", 0.4}, {"voice_decay", 0.25}}, 0.2},
      {"ostrel", 56, {{"cb_level", 0.2}, {"cb_decay", 0.6}}, 0.6},
      {"ostrel", 45, {{"lt_level", 0.3}, {"lt_decay", 1}}, 1.0, 1024},
      // Welmo's clap: its own decay and its pad's combine as 1 / (1/D1 + 1/D2).
      {"welmo", 39, {{"synth_clap_decay", 0.6}, {"clap_decay", 0.6}, {"synth_level", 0.2}}, 0.3},
      {"welmo", 39, {{"synth_clap_decay", 2}, {"clap_decay", 0.5}, {"synth_level", 0.2}}, 0.4},
      // Vintor's bass drum at the decay knob's default and its largest (windows of one and two periods).
      {"vintor", 36, {}, 0.1, 524},
      {"vintor", 36, {{"out_decay", 10}}, 0.25, 1049},
      // Gaskel: a stored sound's own envelope E(k) read 2^(tune/12) times faster: 60 dB in
      // 6.9078 / (k·2^(tune/12)), over the part of it the sound's length leaves (windows of whole
      // periods of its settled tone).
      {"gaskel", 36, {}, 6.9078 / 7, 2085, 0.05, 0.45},
      {"gaskel", 36, {{"kick_tune", 12}}, 6.9078 / 14, 1042, 0.03, 0.22},
      {"gaskel", 64, {}, 6.9078 / 9, 2214, 0.03, 0.32},
      // Merrant: the card's own e^(−7t) (e^(−7ρt) read ρ times faster) under the envelope of
      // min(decay, card length): 60 dB in 1 / (1 / min(d, T) + 7ρ / 6.9078).
      {"merrant", 36, {{"bass_noise", 0}}, 1.0 / (1.0 / 0.45 + 7.0 / 6.9078), 2048},
      {"merrant", 36, {{"bass_noise", 0}, {"bass_decay", 1}}, 1.0 / (1.0 / 0.5 + 7.0 / 6.9078), 2048},
      {"merrant", 36, {{"bass_noise", 0}, {"bass_pitch", 12}}, 1.0 / (1.0 / 0.25 + 14.0 / 6.9078), 1024},
      // Pellik: the pulse decays with 0.7 × the band's decay (the noise mix off).
      {"pellik", 36, {{"noise_mix", 0}}, 0.7 * 0.4, 1092},
      {"pellik", 45, {{"noise_mix", 0}, {"mid_decay", 0.5}}, 0.7 * 0.5, 1092},
      // Cadrel's cowbell, the table's decay.
      {"cadrel", 47, {{"mix_drum", 0.2}}, 0.3},
      // Hestel: a sample's own e^(−t/τs) replayed at ratio R, times exp(−t/τ) of its decay control
      // with τ = decay² × 1.5 + 0.02 (none at 1): 60 dB in 6.9078 / (R/τs + 1/τ).
      {"hestel", 41, {}, 6.9078 * 0.18, 1092, 0.05, 0.55},
      {"hestel", 41, {{"v03_decay", 0.5}}, 6.9078 / (1 / 0.18 + 1 / 0.395), 1092, 0.05, 0.55},
      {"hestel", 41, {{"v03_pitch", 12}}, 6.9078 * 0.18 / 2, 546, 0.03, 0.28},
      {"hestel", 36, {{"v01_decay", 0.3}}, 6.9078 / (1 / 0.16 + 1 / 0.155), 1788, 0.05, 0.45},
  };
  for (const Case& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    for (const auto& [key, value] : c.panel) test::panel(e, key, value);
    note_on_entry(e, false, c.note, kExactRate);
    const std::vector<float> out = test::render_frames(e, static_cast<std::size_t>(std::fmax(c.decay, c.to) * kExactRate));
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    const double from = c.to > 0.0 ? c.from : 0.1 * c.decay, to = c.to > 0.0 ? c.to : 0.9 * c.decay;
    for (std::size_t i = static_cast<std::size_t>(from * kExactRate);
         i + c.window < static_cast<std::size_t>(to * kExactRate); i += c.window) {
      const double t = (static_cast<double>(i) + static_cast<double>(c.window) / 2.0) / kExactRate;
      const double db = 10.0 * std::log10(vesk::test::energy(out, i, i + c.window));
      sx += t, sy += db, sxx += t * t, sxy += t * db, ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    EXPECT_NEAR(slope / (-60.0 / c.decay), 1.0, 0.02) << c.fixture << " note " << c.note << " decay " << c.decay;
  }
}

// Below the soft clip's knee the mix is linear, and a strike's level and velocity (or a pattern
// step's accent) only scale its part: two renders of the same first strike (the same serial, so the
// same noise) differ by the ratio of their level × velocity products, to the f32 rounding of the
// lanes. The Gaskel applies its level twice (once in the stored-sound read-out, once in the mix).
TEST(KitVoices, LevelsVelocitiesAndAccentsScaleTheStrikesSound) {
  struct Case {
    const char* fixture;
    double note;  // 0: the pattern's first step while the host plays
    std::vector<std::pair<std::string, double>> reference, changed;
    double ratio;  // of the changed output's amplitude to the reference's
  } cases[] = {
      // Vintor: an accented step's level is times 1 + accent / 10.
      {"vintor", 0, {{"pattern", 1}, {"out_volume", 2}, {"accent", 0}}, {{"pattern", 1}, {"out_volume", 2}, {"accent", 10}}, 2},
      {"vintor", 0, {{"pattern", 1}, {"out_volume", 2}, {"accent", 0}}, {{"pattern", 1}, {"out_volume", 2}, {"accent", 5}}, 1.5},
      // Merrant: the kit's snap is the strike's velocity; the level control under the program's factor.
      {"merrant", 36, {}, {{"kit_snap", 1}}, 2},
      {"merrant", 36, {{"bass_level", 1}}, {{"bass_level", 0.5}}, 0.5},
      // Gaskel: the level twice over.
      {"gaskel", 36, {}, {{"kick_level", 0.5}}, 0.25},
      // Cadrel: the drum mix; Ostrel: the voice level; Welmo: the pad's level; Tobrin: the part's.
      {"cadrel", 36, {{"volume", 0.3}}, {{"volume", 0.3}, {"mix_drum", 0.25}}, 0.25},
      {"ostrel", 38, {}, {{"voice_level", 0.5}}, 0.5},
      {"welmo", 36, {{"kick_level", 1}}, {{"kick_level", 0.5}}, 0.5},
      {"tobrin", 36, {{"bd_level", 0.25}}, {{"bd_level", 0.5}}, 2},
  };
  const auto strike = [](const Case& c, const std::vector<std::pair<std::string, double>>& panel) {
    Engine e = test::kit_engine(c.fixture);
    for (const auto& [key, value] : panel) test::panel(e, key, value);
    std::vector<float> out;
    if (c.note == 0.0) {
      test::play_blocks(e, 8, 256, 120.0, test::steady(0.0, 120.0, 256), &out);
    } else {
      note_on_entry(e, false, c.note, kExactRate);
      out = test::render_frames(e, 2048);
    }
    return out;
  };
  for (const Case& c : cases) {
    const std::vector<float> reference = strike(c, c.reference), changed = strike(c, c.changed);
    ASSERT_LT(test::peak_of(reference) * std::fmax(c.ratio, 1.0), 0.7) << c.fixture;  // under the knee
    ASSERT_GT(vesk::test::energy(reference), 0.0) << c.fixture;
    EXPECT_NEAR(std::sqrt(vesk::test::energy(changed) / vesk::test::energy(reference)) / c.ratio, 1.0, 1e-5)
        << c.fixture << " note " << c.note;
  }
}

// A noise part that is only its noise (uniform in [−1, 1), variance 1/3) through a constant-peak
// band-pass BP(f0, Q), times its envelope: divided by the envelope and the strike's level × velocity
// it is stationary, and its power density is (1/3)·|H(f)|² with the band-pass's own transfer
// function H(z) = (α/(1+α))(1 − z⁻²) / (1 − (2 cos w / (1+α)) z⁻¹ + ((1−α)/(1+α)) z⁻²), w = 2π f0 / rate,
// α = sin w / (2Q). Estimated by Hann-windowed periodograms of 1024 frames overlapping by half,
// averaged over the run and over nine bins around each of f0 / 2, f0 and 2 f0 (the expectation over
// the same bins): the estimate's spread is about 1 / sqrt(segments × bins / 2), 5 to 7 % here, so a
// measured density within −20 % / +25 % of the formula is three of those spreads.
TEST(KitVoices, NoisePartsSoundInTheirBandPassBands) {
  struct Case {
    const char* fixture;
    double note;
    std::vector<std::pair<std::string, double>> panel;
    double f0, q, scale;  // the band, and the factor on the band-passed noise before the envelope
    double decay, seconds;  // the envelope's decay and the span measured
  } cases[] = {
      // Merrant cards with their noise blend at 1 (0.8 × the band, no card) under "ROOM", kit snap 1,
      // pitched down two octaves so each card (and the envelope of min(decay, card length)) lasts.
      {"merrant", 36, {{"program", 1}, {"kit_snap", 1}, {"bass_noise", 1}, {"bass_level", 0.5}, {"bass_pitch", -24}, {"bass_decay", 2}, {"kit_hold", 2}},
       4000, 0.7, 0.8 * 0.5, 2.0, 1.5},
      {"merrant", 38, {{"program", 1}, {"kit_snap", 1}, {"snare_noise", 1}, {"snare_level", 0.5}, {"snare_pitch", -24}, {"snare_decay", 2}, {"kit_hold", 2}},
       5000, 0.7, 0.8 * 0.5, 1.2, 1.1},
      {"merrant", 39, {{"program", 1}, {"kit_snap", 1}, {"clap_noise", 1}, {"clap_level", 0.5}, {"clap_pitch", -24}, {"clap_decay", 2}, {"kit_hold", 2}},
       2500, 0.7, 0.8 * 0.5, 1.36, 1.2},
      // Welmo's clap, 1.7 × BP(800 + 1300 k, 1.4) at the tones k = 0 and 1, its own decay of 2 s and
      // its pad's of 1 s (the pad's largest) combining into 2/3 s.
      {"welmo", 39, {{"synth_tone", 0.5}, {"synth_clap_tone", 0}, {"synth_clap_decay", 2}, {"clap_decay", 1}, {"synth_level", 0.2}, {"clap_level", 1}},
       800, 1.4, 1.7 * 0.2, 2.0 / 3.0, 0.6},
      {"welmo", 39, {{"synth_tone", 0.5}, {"synth_clap_tone", 1}, {"synth_clap_decay", 2}, {"clap_decay", 1}, {"synth_level", 0.2}, {"clap_level", 1}},
       2100, 1.4, 1.7 * 0.2, 2.0 / 3.0, 0.6},
  };
  constexpr std::size_t kSegment = 1024, kSkip = 1024;
  constexpr double kBin = kExactRate / kSegment;
  for (const Case& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    for (const auto& [key, value] : c.panel) test::panel(e, key, value);
    note_on_entry(e, false, c.note, kExactRate);
    const std::size_t frames = static_cast<std::size_t>(c.seconds * kExactRate);
    const std::vector<float> out = test::render_frames(e, frames);
    ASSERT_LT(test::peak_of(out), 0.7) << c.fixture;  // under the soft clip's knee
    std::vector<double> flat(frames);
    for (std::size_t i = 0; i < frames; ++i)
      flat[i] = out[i] / (c.scale * std::exp(-6.9078 * (static_cast<double>(i) / kExactRate) / c.decay));
    const double w = 2.0 * std::numbers::pi * c.f0 / kExactRate, alpha = std::sin(w) / (2.0 * c.q);
    const auto expected = [&](double f) {
      const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / kExactRate);
      const std::complex<double> h = (alpha / (1.0 + alpha)) * (1.0 - z1 * z1) /
                                     (1.0 - (2.0 * std::cos(w) / (1.0 + alpha)) * z1 + ((1.0 - alpha) / (1.0 + alpha)) * z1 * z1);
      return std::norm(h) / 3.0;
    };
    double window_power = 0.0;
    for (std::size_t i = 0; i < kSegment; ++i) {
      const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSegment);
      window_power += h * h;
    }
    for (const double f : {c.f0 / 2.0, c.f0, 2.0 * c.f0}) {
      const long centre = std::lround(f / kBin);
      double measured = 0.0, want = 0.0;
      int count = 0;
      for (long k = centre - 4; k <= centre + 4; ++k) {
        want += expected(static_cast<double>(k) * kBin);
        for (std::size_t from = kSkip; from + kSegment <= frames; from += kSegment / 2) {
          std::complex<double> sum = 0.0;
          for (std::size_t i = 0; i < kSegment; ++i) {
            const double h = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSegment);
            sum += h * flat[from + i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * static_cast<long>(i)) / kSegment);
          }
          measured += std::norm(sum) / window_power;
          ++count;
        }
      }
      measured /= count;
      want /= 9.0;
      EXPECT_GT(measured / want, 0.8) << c.fixture << " band " << c.f0 << " at " << f;
      EXPECT_LT(measured / want, 1.25) << c.fixture << " band " << c.f0 << " at " << f;
    }
  }
}

// Every kit's output is its mix times its gain through the soft clip y ↦ sign(y)(0.7 + 0.3 tanh((|y| −
// 0.7) / 0.3)) above 0.7 (the Hestel only clamps to ±1, so its loud hit passes the knee unbent): a render of one strike at a gain low enough
// to stay linear, scaled by the ratio of two gains, gives the render at the high gain through the
// curve, frame by frame. The two renders' f32 rounding, the low one's scaled by the ratio, stays
// well under 1e-5. (A single Vintor strike, at most 0.4 at full volume, never reaches the knee.)
TEST(KitVoices, LoudStrikesPassTheSoftClipOfTheirMix) {
  struct Case {
    const char* fixture;
    double note;
    const char* gain_key;
    double quiet, loud, ratio;
    bool clamp_only = false;
    std::vector<std::pair<std::string, double>> panel = {};
  } cases[] = {
      {"tobrin", 36, "volume", 0.02, 1, 50},
      {"ostrel", 36, "volume", 0.02, 1, 50, false, {{"bd_level", 1}}},
      {"gaskel", 36, "out_level", -30, 6, std::pow(10.0, 36.0 / 20)},  // decibels
      {"merrant", 38, "out_mix", -30, 6, std::pow(10.0, 36.0 / 20), false, {{"kit_snap", 1}}},
      {"welmo", 36, "out_level", 0.04, 2, 50},
      {"pellik", 36, "out_level", 0.04, 2, 50},
      {"cadrel", 36, "volume", 0.02, 1, 50},
      {"hestel", 36, "out_level", 0.02, 1, 50, true},
  };
  for (const Case& c : cases) {
    std::vector<float> runs[2];
    for (int k = 0; k < 2; ++k) {
      Engine e = test::kit_engine(c.fixture);
      for (const auto& [key, value] : c.panel) test::panel(e, key, value);
      test::panel(e, c.gain_key, k == 0 ? c.quiet : c.loud);
      note_on_entry(e, false, c.note, kExactRate);
      runs[k] = test::render_frames(e, 4096);
    }
    ASSERT_LT(test::peak_of(runs[0]), 0.7 / 1.0001) << c.fixture;  // linear
    ASSERT_GT(test::peak_of(runs[0]) * c.ratio, 0.75) << c.fixture;  // the loud one passes the knee
    double worst = 0.0;
    for (std::size_t i = 0; i < runs[0].size(); ++i) {
      const double y = c.ratio * runs[0][i];
      const double a = std::fabs(y);
      const double want = c.clamp_only ? std::clamp(y, -1.0, 1.0)
                          : a > 0.7     ? std::copysign(0.7 + 0.3 * std::tanh((a - 0.7) / 0.3), y)
                                        : y;
      worst = std::fmax(worst, std::fabs(runs[1][i] - want));
    }
    EXPECT_LT(worst, 1e-5) << c.fixture;
  }
}

TEST(KitParams, TheTobrinTomsSecondTuneAndTheGaskelStartArePassedOn) {
  Engine t = test::kit_engine("tobrin");
  test::panel(t, "lt_tune2", 5);
  note_on_entry(t, false, 41, kExactRate);
  EXPECT_EQ(struck(t).third, 5.0);
  Engine g = test::kit_engine("gaskel");
  test::panel(g, "kick_start", 4095);
  note_on_entry(g, false, 36, kExactRate);
  EXPECT_EQ(struck(g).start, 4095.0);
}

// --- how long parts sound ---

std::size_t last_sounding_frame(const std::vector<float>& s) {
  for (std::size_t i = s.size(); i-- > 0;)
    if (s[i] != 0.0f) return i;
  return 0;
}

TEST(KitParts, PartsEndWhenTheirSoundOrTheirGateEnds) {
  // The Tobrin's reverse cymbal (decay 0.8) swells to full at 0.8 s and is silent 5 ms later; its
  // gate removes it once 0.81 s have passed.
  Engine t = test::kit_engine("tobrin");
  test::panel(t, "rv_decay", 0.8);
  note_on_entry(t, false, 52, kExactRate);
  const std::vector<float> swell = test::render_frames(t, static_cast<std::size_t>(0.809 * kExactRate), 64);
  EXPECT_NEAR(static_cast<double>(last_sounding_frame(swell)) / kExactRate, 0.805, 0.001);
  EXPECT_EQ(voices_active(t), 1u);
  test::render_frames(t, 64, 64);
  EXPECT_EQ(voices_active(t), 0u);
  // Gaskel at +12 semitones: the kick's 0.5 s sound is read out in 0.25 s, whatever its decay.
  Engine g = test::kit_engine("gaskel");
  test::panel(g, "kick_tune", 12);
  test::panel(g, "kick_decay", 2);
  note_on_entry(g, false, 36, kExactRate);
  const std::vector<float> kick = test::render_frames(g, kExactRate / 2, 64);
  EXPECT_NEAR(static_cast<double>(last_sounding_frame(kick)) / kExactRate, 0.25, 0.001);
  // Merrant at +12: the card lasts 0.25 s and the part falls silent then, though its gate runs on.
  Engine m = test::kit_engine("merrant");
  test::panel(m, "bass_pitch", 12);
  note_on_entry(m, false, 36, kExactRate);
  const std::vector<float> card = test::render_frames(m, kExactRate / 2, 64);
  EXPECT_NEAR(static_cast<double>(last_sounding_frame(card)) / kExactRate, 0.25, 0.001);
  EXPECT_EQ(voices_active(m), 1u);
  // Ostrel's bass drum at voice_decay 0.02: 0.029 s, ended by its gate at 0.0877 s.
  Engine o = test::kit_engine("ostrel");
  test::panel(o, "voice_decay", 0.02);
  note_on_entry(o, false, 36, kExactRate);
  test::render_frames(o, static_cast<std::size_t>(0.087 * kExactRate), 16);
  EXPECT_EQ(voices_active(o), 1u);
  test::render_frames(o, static_cast<std::size_t>(0.002 * kExactRate), 16);
  EXPECT_EQ(voices_active(o), 0u);
}

// Output controls silence a kit while its parts strike, sound and end as usual.
TEST(KitParts, SilencedOutputsStillRunTheirParts) {
  const struct {
    const char* fixture;
    const char* key;
    double value;
    double note;
  } cases[] = {{"tobrin", "wired", 1, 36}, {"ostrel", "volume", 0, 36}, {"tolvik", "threshold", 1, 36},
               {"merrant", "kit_snap", 0, 36}};
  for (const auto& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    test::panel(e, c.key, c.value);
    note_on_entry(e, false, c.note, kExactRate);
    EXPECT_EQ(test::peak_of(test::render_frames(e, 4096)), 0.0) << c.fixture;
    EXPECT_EQ(voices_active(e), 1u) << c.fixture;
  }
  // The Tolvik's output low-pass at its lowest leaves the claps' band a small part of itself.
  Engine open = test::kit_engine("tolvik");
  Engine shut = test::kit_engine("tolvik");
  test::panel(shut, "filter", 200);
  note_on_entry(open, false, 39, kExactRate);
  note_on_entry(shut, false, 39, kExactRate);
  EXPECT_LT(test::peak_of(test::render_frames(shut, 4096)), test::peak_of(test::render_frames(open, 4096)) / 3.0);
}

TEST(KitNotesMap, OstrelsBassSwapTradesTheBassDrumAndTheLowConga) {
  const struct {
    double swap, note;
    std::uint32_t part;
  } cases[] = {{0.5, 36, 7}, {0.5, 64, 0}, {0.49, 36, 0}, {0.49, 64, 7}, {1, 38, 1}};
  for (const auto& c : cases) {
    Engine e = test::kit_engine("ostrel");
    test::panel(e, "bass_swap", c.swap);
    note_on_entry(e, false, c.note, kExactRate);
    EXPECT_EQ(kit_state(e).parts[0].part, c.part) << c.swap << " " << c.note;
  }
}

// --- the selected part's knobs ---

TEST(KitKnobs, TheGaskelsAndMerrantsKnobsEditTheSelectedPart) {
  const struct {
    const char* fixture;
    const char* selector;
    double selected;
    const char* knob;
    const char* part_key;
  } cases[] = {{"gaskel", "scan", 1, "voice_level", "kick_level"},
               {"gaskel", "scan", 26, "voice_decay", "glass_decay"},
               {"merrant", "voice", 5, "voice_decay", "tom3_decay"},
               {"merrant", "voice", 5, "voice_level", "tom3_level"}};
  for (const auto& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    test::panel(e, c.selector, c.selected);
    test::panel(e, c.knob, 0.3);
    const StateSnapshot& state = e.instance.store.store.state();
    EXPECT_EQ(state.controls.count(c.knob), 0u) << c.knob;
    ASSERT_EQ(state.controls.count(c.part_key), 1u) << c.part_key;
    EXPECT_EQ(state.controls.at(c.part_key), 0.3);
    EXPECT_EQ(control_values_settled(e.instance, {}).find(c.knob)->second, 0.3) << c.knob;
  }
  // A knob's own set value (an override) writes through to the selected part in the settled values.
  Engine e = test::kit_engine("gaskel");
  const ControlValueMap settled = control_values_settled(e.instance, {{"voice_tune", 7}});
  EXPECT_EQ(settled.find("snar2_tune")->second, 7.0);
  // Without a set value the selectors take their defaults; a value that is no number too.
  EXPECT_EQ(gaskel_scan_index(std::nullopt), 14u);
  EXPECT_EQ(gaskel_scan_index(std::nan("")), 14u);
  EXPECT_EQ(gaskel_program_number(std::nullopt), 3u);
  EXPECT_EQ(merrant_voice_index(std::nan("")), 1u);
  EXPECT_EQ(merrant_program_index(9.7), 7u);
}

// --- Merrant's pad, hold and fill ---

std::vector<Strike> merrant_run(void (*setup)(Engine&), std::size_t blocks, void (*between)(Engine&, std::size_t) = nullptr) {
  Engine e = test::kit_engine("merrant");
  setup(e);
  std::vector<Strike> all;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (between) between(e, b);
    for (Strike s : test::play_blocks(e, 1, 256, 120.0, [b](std::size_t) { return static_cast<double>(b * 256) / kBeat; })) {
      s.frame += static_cast<std::int64_t>(b * 256);
      all.push_back(s);
    }
  }
  return all;
}

TEST(KitMerrant, APadStrikesOnceForEachChangeOfItsControl) {
  const auto strikes = merrant_run([](Engine& e) { (void)play_pattern(e, kExactRate); }, 30, [](Engine& e, std::size_t b) {
    if (b == 2) test::panel(e, "pad_strike", 3);
    if (b == 10) test::panel(e, "pad_strike", 0);
    if (b == 12) test::panel(e, "pad_strike", 3);
  });
  EXPECT_EQ(strikes, (std::vector<Strike>{{512, 2}, {12 * 256, 2}}));
}

TEST(KitMerrant, HoldRepeatsAStepAndFillPlaysTheTomRun) {
  const auto held = merrant_run(
      [](Engine& e) {
        test::panel(e, "snare_step_7", 1);
        (void)play_pattern(e, kExactRate);
      },
      140, [](Engine& e, std::size_t b) {
        if (b == 6 * 16) test::panel(e, "pattern_hold", 1);  // during step 6 (position 6)
      });
  // Position 6 (the seventh step) plays once in its own time, then on every sixteenth once held.
  ASSERT_GE(held.size(), 3u);
  EXPECT_EQ(held[0], (Strike{6 * 4096, 1}));
  EXPECT_EQ(held[1], (Strike{7 * 4096, 1}));
  const auto fill = merrant_run(
      [](Engine& e) {
        test::panel(e, "pattern_fill", 1);
        (void)play_pattern(e, kExactRate);
      },
      80);
  EXPECT_EQ(fill, (std::vector<Strike>{{0, 4}, {4096, 3}, {8192, 2}, {12288, 1}, {16384, 4}}));
}

TEST(KitMerrant, AStoredNoteOnAStepAlreadyOnDoesNotStrikeTwice) {
  const auto strikes = merrant_run(
      [](Engine& e) {
        test::panel(e, "bass_step_1", 1);
        test::sequence(e, {36});
        (void)play_pattern(e, kExactRate);
      },
      20);
  EXPECT_EQ(strikes, (std::vector<Strike>{{0, 0}, {4096, 0}}));
}

// --- Welmo's sources and its jumps ---

TEST(KitWelmo, TheSourceSwitchChoosesPadsPatternOrBoth) {
  const struct {
    double source;
    bool notes, pattern;
  } cases[] = {{1, true, false}, {2, true, true}, {3, false, true}};
  for (const auto& c : cases) {
    Engine e = test::kit_engine("welmo");
    test::panel(e, "source", c.source);
    test::panel(e, "pattern", 1);
    note_on_entry(e, false, 38, kExactRate);
    EXPECT_EQ(kit_state(e).serial, c.notes ? 1u : 0u) << c.source;
    const auto steps = test::play_blocks(e, 4, 256, 120.0, test::steady(0.0, 120.0, 256));
    EXPECT_EQ(!steps.empty(), c.pattern) << c.source;
  }
}

// A host that relocates far forward starts the pattern where it lands, instead of striking every
// step in between at once.
TEST(KitWelmo, AForwardJumpClearsTheStepMemory) {
  Engine e = test::kit_engine("welmo");
  test::panel(e, "pattern", 4);
  const auto strikes = test::play_blocks(e, 2, 256, 120.0, [](std::size_t b) { return b == 0 ? 0.0 : 400.0; });
  EXPECT_EQ(strikes, (std::vector<Strike>{{0, 0}, {0, 4}, {256, 0}, {256, 4}}));
}

// The three kits that keep time on the host's clock answer a pattern's start with their status: the
// design's own words, the pattern's length, and a step only once they run.
TEST(KitStatus, APatternStartAnswersWithTheKitsStatus) {
  const struct {
    const char* fixture;
    const char* design;
    int length;
  } cases[] = {{"tobrin", "the Tobrin's four lanes on the master clock", 16},
               {"merrant", "the Merrant's twelve lanes on the master clock", 16},
               {"cadrel", "the Cadrel's four lanes on the master clock", 11}};
  for (const auto& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    const auto started = play_pattern(e, kExactRate);
    ASSERT_TRUE(started) << c.fixture;
    const nlohmann::json status = nlohmann::json::parse(*started);
    EXPECT_EQ(status["design"], c.design);
    EXPECT_EQ(status["length"], c.length) << c.fixture;
    EXPECT_EQ(status["lanes"], true) << c.fixture;
    EXPECT_EQ(nlohmann::json::parse(sequencer_status_json(e)), status) << c.fixture;
  }
}

// --- Cadrel's keys, sections and clock ---

TEST(KitCadrel, HighKeysSetTheRootAndPlayTheChosenSound) {
  Engine e = test::kit_engine("cadrel");
  test::panel(e, "sound", 2);
  note_on_entry(e, false, 62, kExactRate);
  EXPECT_EQ(kit_state(e).parts[0].part, 2u);
  EXPECT_EQ(struck(e).tune, 2.0);
  note_on_entry(e, false, 47, kExactRate);  // the cowbell; the root stays
  EXPECT_EQ(kit_state(e).parts[1].part, 7u);
  // The bass line at the root + 12 (+ 7 at q = 2, 5, 8), the chord at the root, from the key's D.
  for (const char* line : {"bass", "chord"}) {
    test::panel(e, std::string("part_") + line, 1);
    test::panel(e, std::string("arr_") + line + "_1", 1);
  }
  test::panel(e, "part_drum", 0);
  test::panel(e, "part_acc", 0);
  test::panel(e, "rhythm", 9);  // "MARCH": bass 10101010101, chord 10010010010
  std::vector<double> tunes;
  std::uint64_t seen = kit_state(e).serial;
  for (std::size_t b = 0; b < 160; ++b) {
    test::play_blocks(e, 1, 256, 120.0, [b](std::size_t) { return static_cast<double>(b * 256) / kBeat; });
    const DrumKit& k = kit_state(e);
    for (std::size_t p = 0; p < k.count; ++p)
      if (k.parts[p].serial > seen) tunes.push_back(k.parts[p].params.tune);
    seen = k.serial;
  }
  // q 0: bass 14, chord 2; q 2: bass 21; q 3: chord 2; q 4: bass 14
  EXPECT_EQ(std::vector<double>(tunes.begin(), tunes.begin() + 5), (std::vector<double>{14, 2, 21, 2, 14}));
}

TEST(KitCadrel, ItsOwnClockRunsWithoutTheHostAndARestartCountsFromThePosition) {
  // "run" with the host stopped: eighths at "tempo" (240 a minute: an eighth is 4096 frames).
  Engine e = test::kit_engine("cadrel");
  test::panel(e, "run", 1);
  test::panel(e, "tempo", 240);
  const auto drums_only = [](Engine& k) {
    for (const char* line : {"bass", "chord", "acc"}) test::panel(k, std::string("part_") + line, 0);
    test::panel(k, "part_drum", 1);
    test::panel(k, "arr_drum_1", 1);
    test::panel(k, "rhythm", 9);  // drum line 10101010101: bd, sd, bd, sd, ... on even eighths
  };
  drums_only(e);
  const auto own = test::play_blocks(e, 80, 256, 0.0, [](std::size_t) { return 0.0; });
  EXPECT_EQ(std::vector<Strike>(own.begin(), own.begin() + 3), (std::vector<Strike>{{0, 0}, {8192, 1}, {16384, 0}}));
  // A block starting at beat 2.3 after a stop begins with step 4 (2.3 × 2 = 4.6), struck at frame 0.
  Engine h = test::kit_engine("cadrel");
  drums_only(h);
  const auto late = test::play_blocks(h, 4, 256, 120.0, test::steady(2.3, 120.0, 256));
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late[0], (Strike{0, 0}));  // step 4: q 4, the drum line's '1' on q mod 4 = 0
  EXPECT_NE(sequencer_status_json(h).find(R"("step":)" + std::to_string(sequencer_step(h)) + ","), std::string::npos)
      << sequencer_status_json(h);
  EXPECT_GE(sequencer_step(h), 0);
  reset_voices(h);
  EXPECT_NE(sequencer_status_json(h).find(R"("running":false)"), std::string::npos);
  EXPECT_NE(sequencer_status_json(h).find(R"("step":null)"), std::string::npos);
  EXPECT_EQ(sequencer_step(h), -1);
}

// --- Vintor's accent and trigger records ---

TEST(KitVintor, TheAccentLiftsMarkedStepsAndNotesLeaveTriggerRecords) {
  for (const double accent : {0.0, 10.0}) {
    Engine e = test::kit_engine("vintor");
    test::panel(e, "accent", accent);
    test::panel(e, "pattern", 1);  // "WALTZ": the first step is accented
    test::play_blocks(e, 1, 256, 120.0, [](std::size_t) { return 0.0; });
    EXPECT_NEAR(kit_state(e).parts[0].params.level, 0.4 * (1.0 + accent / 10.0), 1e-12) << accent;
  }
  Engine e = test::kit_engine("vintor");
  for (int n = 0; n < 65; ++n) note_on_entry(e, false, 36 + n % 4, kExactRate);
  const auto records = vintor_triggers(e);
  ASSERT_EQ(records.size(), 33u);
  EXPECT_EQ(records.back().trigger->bus, "vintor.trig.bass");
  EXPECT_EQ(records.back().note, 36.0);
  EXPECT_EQ(vintor_pattern_name(21), "FILL IN");
  // The highest pattern number plays "FILL IN"; its accents on steps 13 and 16.
  KitEvents events;
  vintor_pattern_events(events, KitTransport{true, 3.0, 4.0}, 16384, 2.0, 21);
  ASSERT_FALSE(events.events().empty());
  EXPECT_EQ(events.events()[0].value, 2.0);  // step 13: bass, accented
}

// --- the sampler ---

TEST(Hestel, NotesPickSoundsAndTranspositions) {
  const struct {
    double note, voice;
    std::size_t sound;
    double offset;
  } cases[] = {{36, 7, 0, 0},   {60, 1, 0, 24},  {127, 1, 0, 48}, {0, 1, 0, -36},
               {40, 2.5, 2, -1}, {71, 12, 11, 1}, {70, 3, 11, 0},  {41.4, 1, 2, 0}};
  for (const auto& c : cases) {
    const SamplerNote n = sampler_note_sound(c.note, c.voice);
    EXPECT_EQ(n.sound, c.sound) << c.note;
    EXPECT_EQ(n.offset, c.offset) << c.note;
  }
}

TEST(Hestel, TheSoundSetIsBuiltOnceAtFullTwelveBitScale) {
  const auto set = hestel_sound_set();
  EXPECT_EQ(set[0].size(), 20000u);
  EXPECT_EQ(set[7].size(), 6000u);
  EXPECT_EQ(set[8].size(), 24000u);
  for (const auto& s : set) {
    int most = 0;
    for (std::int16_t v : s) most = std::max(most, std::abs(static_cast<int>(v)));
    EXPECT_EQ(most, 2047);
  }
  EXPECT_EQ(hestel_synth_sound(sampler_sounds()[4]), set[4]);
  EXPECT_EQ(set.data(), hestel_sound_set().data());
}

TEST(Hestel, HitsReplayTheirSoundAndASecondHitCutsTheFirst) {
  Engine e = test::kit_engine("hestel", 48000.0);
  ASSERT_EQ(e.model->name, "hestel");
  note_on_entry(e, false, 36, 48000.0);
  note_on_entry(e, false, 36, 48000.0);
  EXPECT_EQ(voices_active(e), 1u);
  for (double n : {38, 41, 48, 37, 39, 56, 42, 46, 64, 63, 70}) note_on_entry(e, false, n, 48000.0);
  EXPECT_EQ(voices_active(e), 12u);
  // "_start" at 9999 starts half way through; a pitch of +12 reads two sample frames a frame.
  Engine s = test::kit_engine("hestel", 48000.0);
  test::panel(s, "v01_start", 9999);
  test::panel(s, "v01_pitch", 12);
  note_on_entry(s, false, 36, 48000.0);
  EXPECT_EQ(hestel_voices(s)[0].position, 10000.0);
  EXPECT_DOUBLE_EQ(hestel_voices(s)[0].step, 2.0 * 40000.0 / 48000.0);
  // The pitch law: the note's sound at its own pitch, moved by the note and the sound's tuning.
  EXPECT_DOUBLE_EQ(note_to_hz(e.instance, 41), 90.0);
  test::panel(e, "voice", 3);
  EXPECT_DOUBLE_EQ(note_to_hz(e.instance, 40), 90.0 * std::exp2(-1.0 / 12.0));
  // A hit ends when its read-out has passed the sample by 2048 frames.
  test::render_frames(e, 48000, 480);
  EXPECT_EQ(voices_active(e), 0u);
}

TEST(Hestel, DecayZeroFadesWithATwentyMillisecondTimeConstant) {
  std::vector<std::vector<float>> runs;
  for (double decay : {1.0, 0.0}) {
    Engine e = test::kit_engine("hestel", 48000.0);
    test::panel(e, "v09_decay", decay);  // the open hat: noise all through its 0.6 s
    note_on_entry(e, false, 46, 48000.0);
    runs.push_back(test::render_frames(e, 4800, 480));
  }
  // Over a short window the fade is the ratio of the two renders' energies: e^(−2t / 0.02).
  const auto energy = [](const std::vector<float>& s, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + 96; ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum;
  };
  const double t = (960.0 + 48.0) / 48000.0;
  EXPECT_NEAR(energy(runs[1], 960) / energy(runs[0], 960) / std::exp(-2.0 * t / 0.02), 1.0, 0.05);
}

TEST(Hestel, LoudHitsAreHeldWithinFullScale) {
  Engine e = test::kit_engine("hestel", 48000.0);
  test::panel(e, "out_level", 1);
  for (const char* key : {"v01_level", "v02_level", "v03_level", "v06_level", "v07_level"}) test::panel(e, key, 1);
  for (double n : {36, 38, 41, 39, 56}) note_on_entry(e, false, n, 48000.0);
  const std::vector<float> out = test::render_frames(e, 4800, 480);
  EXPECT_EQ(test::peak_of(out), 1.0);
}

}  // namespace
}  // namespace vesk::engine
