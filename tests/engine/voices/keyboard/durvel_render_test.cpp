// The Durvel family's voice against its formulas: the oscillators' pitch factors (range, tune, pitch
// envelope, cross-modulation, sync), the pulse width, the sub-oscillator, the pink noise, the mixer
// scale, the drive, the high-pass, the ladder's small-signal response and its cutoff terms, the output
// gain, the LFO's shapes, random levels and fade, the envelope times, and the Parsek's wave sums,
// cutoff law, modulation buses and noise, in its mixer and on its wheel-mod bus.
// The ageing figures as a voice takes them: the pitch offset and wander, the amplifier's bleed, the
// dropout, and the Parsek's resonance skew and control trims.
// A voice is started by the engine's note handling and then rendered alone, without the output knee
// and the Tassik's effect, and with no ageing figures unless a test sets them, so that each formula
// applies as it stands.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "engine/dsp/dsp_math.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/durvel/durvel_voice.h"
#include "keyboard_rig.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace durvel_render {

using vesk::test::blep_step;
using test::KeyboardRig;
using test::Setting;
using Response = std::complex<double>;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// A design's voice for one note, rendered on its own.
struct VoiceBench {
  KeyboardRig rig;
  ControlCorrections trims;  // the ageing's control trims, none unless a test adds them
  VoiceAgeing ageing;        // every ageing figure at nothing unless a test sets it
  double note = 60.0;

  VoiceBench(const char* fixture, const std::vector<Setting>& settings, double n, double rate = kRate)
      : rig(fixture, rate), note(n) {
    ageing.trims = &trims;
    for (const auto& [k, v] : settings) rig.set(k, v);
    rig.on(note);
  }
  /// The sounding voice of a layer (0 upper, 1 lower).
  VoiceRecord& voice(std::uint8_t layer = 0) {
    for (std::size_t i = 0; i < rig.e.voices.list_size(); ++i) {
      VoiceRecord& v = rig.e.voices.list_at(i);
      if (durvel_state(v)->layer == layer) return v;
    }
    ADD_FAILURE() << "no voice of layer " << int(layer);
    return rig.e.voices.list_at(0);
  }
  std::vector<float> render(std::size_t frames, std::uint8_t layer = 0) {
    VoiceRecord& v = voice(layer);
    const DurvelBlockContext c{&durvel_engine_keys(rig.e), rig.values(), &ageing, true};
    std::vector<float> out(frames);
    for (std::size_t p = 0; p < frames; p += 512)
      durvel_voice_render(c, v, std::span<float>(out).subspan(p, std::min<std::size_t>(512, frames - p)));
    return out;
  }
};

// Settings for both of a Tassik's layers: each key with the layer's prefix (the texts kept alive for
// the views).
std::vector<Setting> both_layers(const std::vector<Setting>& settings) {
  static std::deque<std::string> texts;
  std::vector<Setting> out;
  for (const char* layer : {"upper.", "lower."})
    for (const auto& [k, v] : settings) {
      texts.push_back(std::string(layer) + std::string(k));
      out.push_back({texts.back(), v});
    }
  return out;
}

// The ladder solved without delay in its loop is linear for a small input: the output after `poles`
// stages of L, with the fourth stage's output fed back by k, is L^poles / (1 + k L^4).
Response ladder(double f, double fc, double k, int poles, double rate = kRate) {
  const Response l = vesk::test::one_pole_bilinear(f, fc, rate);
  return std::pow(l, poles) / (1.0 + k * std::pow(l, 4));
}
// The high-pass h += a (x − h), y = x − h: 1 − a / (1 − (1 − a) z⁻¹), a = 1 − e^(−2π fc / rate).
Response one_pole_high_pass(double f, double fc, double rate) {
  const double a = 1.0 - std::exp(-2.0 * kPi * std::fmin(std::fmax(fc, 20.0), 0.45 * rate) / rate);
  const Response z1 = std::polar(1.0, -2.0 * kPi * f / rate);
  return 1.0 - a / (1.0 - (1.0 - a) * z1);
}

double triangle(double t) { return 1.0 - 4.0 * std::fabs(t - 0.5); }
double saw(double t) { return 2.0 * t - 1.0; }
std::function<double(double)> pulse(double width) {
  return [width](double t) { return t < width ? 1.0 : -1.0; };
}

// The tone of a sine of `hz` in whole seconds from half a second on (every whole-hertz tone on a bin
// of its own; two seconds for a half-hertz one).
Response second_tone(const std::vector<float>& s, double hz, double rate = kRate, std::size_t seconds = 1) {
  const std::size_t from = static_cast<std::size_t>(rate / 2);
  return vesk::test::tone_of(std::span<const float>(s).subspan(0, from + seconds * static_cast<std::size_t>(rate)), hz,
                             from, rate);
}
constexpr std::size_t kSecondAndHalf = 72000;

// The note whose plain frequency is hz.
double note_of(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

// Oscillator 1 as a bare triangle at 110 Hz (note 45) through the Durvel's ladder held open (no key
// follow, no envelope, no resonance), its amplifier at full from 1 ms on.
const std::vector<Setting> kDurvelTriangle = {
    {"upper.v1_wave", 0},    {"upper.v1_range", 1}, {"upper.mix_v2", 0},   {"upper.mix_noise", 0},
    {"upper.vcf_cut", 20000}, {"upper.vcf_res", 0},  {"upper.vcf_env", 0},  {"upper.vcf_key", 0},
    {"upper.vcf_lfo", 0},    {"upper.hpf_on", 0},   {"upper.mix_drive", 0}, {"upper.vca_lfo", 0},
    {"upper.vca_mode", 0},   {"upper.vca_src", 0},  {"upper.env1_a", 0.001}, {"upper.env1_s", 1},
    {"upper.mod_lfo", 0},    {"upper.mod_env", 0},  {"upper.v1_xmod", 0}};

TEST(DurvelRender, OscillatorOneSoundsTheKeyTimesItsRangeAndTuneFactors) {
  // Interpolated zero crossings over about a second of a steady wave place the period to well within
  // 0.01 cent; 0.1 cent still fails a factor moved by one cent.
  const struct {
    const char* fixture;
    std::vector<Setting> settings;
    double note;
    double cents;  // against the plain frequency of the note
    const char* what;
  } cases[] = {
      {"durvel", {{"upper.v1_range", 0}}, 57, -1200, "16' an octave down"},
      {"durvel", {{"upper.v1_range", 1}}, 57, 0, "8' at the key"},
      {"durvel", {{"upper.v1_range", 2}}, 57, 1200, "4' an octave up"},
      {"durvel", {{"upper.v1_range", 3}}, 57, 2400, "2' two octaves up"},
      {"durvel", {{"tuning", 25}, {"bend", 0.5}, {"bend_pitch_depth", 2}}, 57, 125, "tuning and bend"},
      // The pitch envelope moves oscillator 1 by 2^(P × mod_env × 12 / 12), P its sustain here.
      {"durvel", {{"upper.mod_env", 0.5}, {"upper.env1_s", 0.5}, {"upper.env1_d", 0.001}, {"upper.mod_v1", 1}}, 57, 300,
       "envelope 1 to the pitch"},
      {"durvel", {{"upper.mod_env", 0.5}, {"upper.env1_s", 0.5}, {"upper.env1_d", 0.001}, {"upper.mod_v1", 1},
                  {"upper.mod_pol", 1}}, 57, -300, "envelope 1 lowering the pitch"},
      {"durvel", {{"upper.mod_env", 0.5}, {"upper.env1_s", 0.5}, {"upper.env1_d", 0.001}, {"upper.mod_v1", 0}}, 57, 0,
       "oscillator 1 out of the pitch modulation"},
      {"durvel", {{"upper.mod_env", 1}, {"upper.mod_src", 1}, {"upper.env2_s", 0.25}, {"upper.env2_d", 0.001},
                  {"upper.mod_v1", 1}}, 57, 300, "envelope 2 to the pitch"},
      {"tassik", {{"upper.a_octave", 0}, {"upper.a_tune", 30}, {"upper.a_fine", -12}}, 69, 18, "8' tuned 18 cents"},
      {"tassik", {{"upper.a_octave", 2}, {"upper.a_tune", -100}, {"upper.a_fine", -50}}, 69, 2400 - 150,
       "2' tuned down 150 cents"},
      {"yavrik", {{"upper.o1_octave", 0}}, 69, -1200, "Yavrik 16'"},
      {"yavrik", {{"upper.o1_octave", 2}}, 69, 1200, "Yavrik 4'"},
  };
  const std::vector<Setting> quiet_second[] = {
      kDurvelTriangle,
      {{"upper.a_wave", 0}, {"upper.mix_b", 0}, {"upper.mix_noise", 0}, {"upper.vcf_env", 0}, {"upper.vcf_res", 0},
       {"upper.mod_vco", 0}},
      {{"upper.o1_pulse", 0}, {"upper.o2_saw", 0}, {"upper.o2_pulse", 0}, {"upper.vcf_res", 0}, {"upper.vcf_env", 0}}};
  for (const auto& c : cases) {
    const std::string f = c.fixture;
    std::vector<Setting> s = quiet_second[f == "durvel" ? 0 : f == "tassik" ? 1 : 2];
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b(c.fixture, s, c.note);
    const std::vector<float> out = b.render(57600);
    EXPECT_NEAR(test::cents(test::crossing_hz(out, kRate, 9600), test::plain_hz(c.note)), c.cents, 0.1)
        << c.what;
  }
}

TEST(DurvelRender, CrossModulationAndSyncTieOscillatorOneAndTwo) {
  // Cross-modulation: oscillator 2 six octaves down as a square (±1 for about 0.29 s each) scales
  // oscillator 1's increment by 2^(cross_mod × ±1 × 2), so oscillator 1 sounds 2 × cross_mod octaves
  // above and then below the key, measured from zero crossings inside each half (0.1 cent as for the
  // pitch table). Sync: oscillator 2 alone, tuned off oscillator 1, restarts with each of its cycles and
  // so repeats at oscillator 1's period (autocorrelation refined by a parabola; the restart falls on the
  // sample grid, so the wave repeats only to that jitter, which moves the peak by under 0.02 sample).
  for (const double xmod : {0.05, 0.1}) {
    std::vector<Setting> s = kDurvelTriangle;
    s.insert(s.end(), {{"upper.mix_v1", 0.5}, {"upper.mix_v2", 0}, {"upper.v2_wave", 3}, {"upper.v2_low", 1},
                       {"upper.v2_range", 1}, {"upper.v2_fine", 0}, {"upper.v1_xmod", xmod}});
    VoiceBench b("durvel", s, 57);
    const std::vector<float> out = b.render(24000);
    // Oscillator 2 at 220 / 64 Hz: high for its first 6982 samples, low for the next.
    const std::vector<float> up(out.begin() + 600, out.begin() + 6600), down(out.begin() + 7600, out.begin() + 13600);
    EXPECT_NEAR(test::cents(test::crossing_hz(up, kRate), 220.0), 2400 * xmod, 0.1) << xmod;
    EXPECT_NEAR(test::cents(test::crossing_hz(down, kRate), 220.0), -2400 * xmod, 0.1) << xmod;
  }
  const struct {
    double range, fine;
  } syncs[] = {{2, 37}, {1, -45}, {3, 13}};
  for (const auto& c : syncs) {
    std::vector<Setting> s = kDurvelTriangle;
    s.insert(s.end(), {{"upper.mix_v1", 0}, {"upper.mix_v2", 0.5}, {"upper.v2_wave", 1}, {"upper.v2_range", c.range},
                       {"upper.v2_fine", c.fine}, {"upper.v2_sync", 1}, {"upper.vcf_cut", 5000}});
    VoiceBench b("durvel", s, 45);
    const std::vector<float> out = b.render(48000);
    EXPECT_NEAR(vesk::test::measure_period(out, 9600, kRate / 110.0), kRate / 110.0, 0.02) << c.range << " " << c.fine;
  }
}

TEST(DurvelRender, PinkNoiseIsTheWhiteNoiseThroughItsThreePoleFilter) {
  // Two voices of one seed draw the same white sequence; with the noise alone and quiet (the ladder's
  // tanh linear to 1e-6) the chain after the noise is linear and, once the amplifier has reached its
  // sustain of 1, time-invariant, so the pink voice's output is the white voice's output through
  // (0.1848 + 0.099046 / (1 − 0.99765 z⁻¹) + 0.2965164 / (1 − 0.963 z⁻¹) + 1.0526913 / (1 − 0.57 z⁻¹))
  // × 0.3. The attack's trace in the slowest pole falls below 1e-10 by sample 10000; from there each
  // sample agrees to 1e-5 of the RMS: the white output's f32 rounding (6e-8) lifted by the filter's gain
  // of about 16 at low frequencies is 1e-6, and the tanh's 1e-6 adds to it.
  std::vector<Setting> white = kDurvelTriangle;
  white.insert(white.end(), {{"upper.mix_v1", 0}, {"upper.mix_v2", 0}, {"upper.mix_noise", 0.0001},
                             {"upper.mix_color", 0}, {"upper.vcf_cut", 12000}});
  std::vector<Setting> pink = white;
  pink.push_back({"upper.mix_color", 1});
  VoiceBench w("durvel", white, 60), p("durvel", pink, 60);
  const std::vector<float> a = w.render(48000), b = p.render(48000);
  double p1 = 0.0, p2 = 0.0, p3 = 0.0, worst = 0.0;
  std::vector<double> want(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    p1 = 0.99765 * p1 + 0.099046 * x;
    p2 = 0.963 * p2 + 0.2965164 * x;
    p3 = 0.57 * p3 + 1.0526913 * x;
    want[i] = (0.1848 * x + p1 + p2 + p3) * 0.3;
  }
  const double level = vesk::test::rms(b, 10000);
  for (std::size_t i = 10000; i < b.size(); ++i) worst = std::fmax(worst, std::fabs(b[i] - want[i]));
  EXPECT_GT(level, 1e-6);
  EXPECT_LT(worst, 1e-5 * level);
}

TEST(DurvelRender, MixerScaleAndDriveShapeWhatTheLadderInputsTanhSees) {
  // Oscillator 2 set as oscillator 1 (same range, no fine tune, a triangle, both from phase 0) doubles
  // it, so the mix is m × (mix 1 + mix 2) × triangle, m = 1 / max(sum of the levels, 1). Without
  // resonance the ladder's first step is tanh of its input and the rest is linear, so the output's
  // harmonics are those of tanh(drive(a × triangle)) times the ladder's response and the output gain.
  // The sampled triangle is exact and its aliases fall between the harmonics' bins, so the measure
  // holds to f32 rounding; 1e-4 of the harmonic fails a drive factor moved by a fraction of a percent.
  const struct {
    double mix1, mix2;
    bool drive;
    double a;  // m × (mix 1 + mix 2)
  } cases[] = {
      {0.01, 0.01, false, 0.02}, {0.3, 0.2, false, 0.5},  {1.0, 1.0, false, 1.0}, {0.9, 0.6, false, 1.0},
      {1.0, 0.25, false, 1.0},   {0.01, 0.01, true, 0.02}, {0.1, 0.1, true, 0.2},  {1.0, 1.0, true, 1.0},
  };
  constexpr double kVolume = 0.5;
  for (const auto& c : cases) {
    std::vector<Setting> s = kDurvelTriangle;
    s.insert(s.end(), {{"upper.mix_v1", c.mix1},
                       {"upper.mix_v2", c.mix2},
                       {"upper.v2_wave", 0},
                       {"upper.v2_range", 1},
                       {"upper.v2_fine", 0},
                       {"upper.v2_sync", 0},
                       {"upper.mix_drive", c.drive ? 1.0 : 0.0},
                       {"volume", kVolume}});
    VoiceBench b("durvel", s, 45);
    const std::vector<float> out = b.render(kSecondAndHalf);
    const double a = c.a;
    const bool drive = c.drive;
    const auto input = [a, drive](double t) {
      const double x = a * triangle(t);
      return std::tanh(drive ? std::tanh(2.5 * x) / std::tanh(2.5) : x);
    };
    for (int h : {1, 3, 5}) {
      const double want =
          std::abs(vesk::test::fourier_coefficient(input, h) * ladder(110.0 * h, 20000, 0, 4)) * 2 * kVolume * 0.35;
      EXPECT_NEAR(std::abs(second_tone(out, 110.0 * h)) / want, 1.0, 1e-4)
          << c.mix1 << " + " << c.mix2 << (c.drive ? " driven" : "") << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, HighPassIsOneOrTwoOnePoleStagesAtItsCorner) {
  // The same quiet triangle (the ladder's tanh linear to 1e-5) with the high-pass in and out: the
  // complex ratio of each harmonic is the stages' response, the rest of the chain dividing out. The
  // corner is held to 20 Hz .. 0.45 × rate (19845 Hz at 44.1 kHz). 1e-4 of the response fails a corner
  // moved by half a percent.
  const struct {
    double rate, corner;
    bool two_stages;
  } cases[] = {{kRate, 200, false}, {kRate, 200, true}, {kRate, 500, true},
               {kRate, 20, false},  {44100, 20000, false}, {44100, 20000, true}};
  for (const auto& c : cases) {
    const std::vector<Setting> quiet = {{"upper.mix_v1", 0.005}, {"upper.hpf_cut", c.corner},
                                        {"upper.hpf_slope", c.two_stages ? 1.0 : 0.0}};
    std::vector<Setting> open = kDurvelTriangle, high = kDurvelTriangle;
    open.insert(open.end(), quiet.begin(), quiet.end());
    high.insert(high.end(), quiet.begin(), quiet.end());
    high.push_back({"upper.hpf_on", 1});
    VoiceBench without("durvel", open, 45, c.rate), with("durvel", high, 45, c.rate);
    const std::size_t n = static_cast<std::size_t>(1.5 * c.rate);
    const std::vector<float> dry = without.render(n), wet = with.render(n);
    for (int h : {1, 3, 5, 7}) {
      const double f = 110.0 * h;
      const Response want = std::pow(one_pole_high_pass(f, c.corner, c.rate), c.two_stages ? 2 : 1);
      const Response got = second_tone(wet, f, c.rate) / second_tone(dry, f, c.rate);
      EXPECT_LT(std::abs(got / want - 1.0), 1e-4) << c.corner << " Hz at " << c.rate << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, LadderFollowsItsSmallSignalResponseWithItsResonanceLaw) {
  // A triangle of 0.002 at the ladder: tanh is linear there to 1e-4 even where the resonance lifts the
  // loop. Each odd harmonic of the output over the triangle's own (8 / (π² n²)) and the output gain
  // 2 × volume × (1 + k/2) × 0.35 is the ladder's L^poles / (1 + k L⁴) at the cutoff
  // vcf_cut × 2^(key follow × (note − 60) / 12 + bend × bend depth × 2 + depth × 5 × envelope),
  // k = 3.9 (4.4 free) × resonance.
  // 1e-3 fails a cutoff moved by about a percent and a resonance factor moved by a percent.
  const struct {
    std::vector<Setting> settings;
    double note;
    int poles;
    double cutoff;
    double k;
    const char* what;
  } cases[] = {
      {{{"upper.vcf_cut", 500}}, 45, 4, 500, 0, "four poles"},
      {{{"upper.vcf_cut", 500}, {"upper.vcf_pole", 0}}, 45, 2, 500, 0, "two poles"},
      {{{"upper.vcf_cut", 500}, {"upper.vcf_res", 0.5}}, 45, 4, 500, 0.5 * 3.9, "limited resonance"},
      {{{"upper.vcf_cut", 400}, {"upper.vcf_res", 0.8}, {"upper.vcf_reso", 1}}, 45, 4, 400, 0.8 * 4.4,
       "free resonance"},
      {{{"upper.vcf_cut", 600}, {"upper.vcf_res", 0.6}, {"upper.vcf_pole", 0}}, 45, 2, 600, 0.6 * 3.9,
       "two poles with resonance"},
      {{{"upper.vcf_cut", 1200}, {"upper.vcf_key", 1}, {"upper.vcf_res", 0.3}}, 45, 4, 1200 * std::exp2(-15.0 / 12),
       0.3 * 3.9, "full key follow below middle C"},
      {{{"upper.vcf_cut", 800}, {"bend", -0.5}, {"bend_filter_depth", 0.75}, {"bend_pitch_depth", 0}}, 45, 4,
       800 * std::exp2(-0.5 * 0.75 * 2), 0, "bend to the cutoff"},
      {{{"upper.vcf_cut", 300}, {"upper.vcf_env", 0.2}, {"upper.env2_a", 0.001}, {"upper.env2_d", 0.001},
        {"upper.env2_s", 0.5}, {"upper.vcf_src", 1}},
       45, 4, 300 * std::exp2(0.2 * 5 * 0.5), 0, "envelope 2 held at half"},
  };
  constexpr double kVolume = 0.6, kLevel = 0.002;
  for (const auto& c : cases) {
    std::vector<Setting> s = kDurvelTriangle;
    s.insert(s.end(), {{"upper.mix_v1", kLevel}, {"volume", kVolume}});
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b("durvel", s, c.note);
    const std::vector<float> out = b.render(kSecondAndHalf);
    for (int h : {1, 3, 5, 7, 9}) {
      const double f = test::plain_hz(c.note) * h;
      const double input = kLevel * std::abs(vesk::test::fourier_coefficient(triangle, h));
      const double gain = 2 * kVolume * (1 + c.k / 2) * 0.35;
      const double got = std::abs(second_tone(out, f)) / (input * gain);
      EXPECT_NEAR(got / std::abs(ladder(f, c.cutoff, c.k, c.poles)), 1.0, 1e-3) << c.what << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, OutputGainIsLayerLevelTwiceVolumeAmplifierLevelAndThirtyFivePercent) {
  // The fundamental of a quiet triangle over its ladder response: the chain's gain
  // layer level × 2 × volume × vca_level × 0.35 (no resonance). 1e-3 as in the ladder's measure.
  const struct {
    const char* fixture;
    std::vector<Setting> settings;
    std::uint8_t layer;
    double gain;
    const char* what;
  } cases[] = {
      {"durvel", {{"volume", 0.6}, {"upper.vca_level", 1}}, 0, 2 * 0.6 * 1 * 0.35, "full amplifier"},
      {"durvel", {{"volume", 0.25}, {"upper.vca_level", 0.4}}, 0, 2 * 0.25 * 0.4 * 0.35, "quarter volume"},
      // Below the split with both switches on a Tassik key sounds both layers: the upper at layer_mix.
      {"tassik", {{"volume", 0.8}, {"upper.vca_level", 0.5}, {"layer_mix", 0.3}}, 0, 0.3 * 2 * 0.8 * 0.5 * 0.35,
       "upper layer at the layer mix"},
      {"tassik", {{"volume", 0.8}, {"lower.vca_level", 0.5}, {"layer_mix", 0.3}}, 1, 2 * 0.8 * 0.5 * 0.35,
       "lower layer whole"},
      {"tassik", {{"volume", 0.5}, {"attenuator", -2}, {"upper.vca_level", 1}, {"layer_mix", 1}}, 0,
       2 * 0.5 * std::pow(10.0, -4.0 / 20) * 0.35, "two 2 dB attenuator steps"},
  };
  constexpr double kLevel = 0.002;
  for (const auto& c : cases) {
    std::vector<Setting> s;
    if (std::string(c.fixture) == "durvel") {
      s = kDurvelTriangle;
      s.push_back({"upper.mix_v1", kLevel});
    } else {
      s = both_layers({{"a_wave", 0},      {"a_octave", 0}, {"a_tune", 0},  {"a_fine", 0}, {"a_pwm", 0},   {"mix_a", kLevel}, {"mix_b", 0},
                       {"mix_noise", 0},   {"vcf_cut", 20000}, {"vcf_res", 0}, {"vcf_env", 0}, {"vcf_kbd", 0},
                       {"mod_vco", 0},     {"mod_vcf", 0},  {"mod_vca", 0}, {"vca_mode", 0},  {"env_a", 0.001},
                       {"env_s", 1},       {"sub", 0}});
      s.insert(s.end(), {{"split_on", 1}, {"layer_on", 1}});
    }
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b(c.fixture, s, 45);
    const std::vector<float> out = b.render(kSecondAndHalf, c.layer);
    const double input = kLevel * std::abs(vesk::test::fourier_coefficient(triangle, 1));
    const double got = std::abs(second_tone(out, 110.0)) / (input * std::abs(ladder(110.0, 20000, 0, 4)));
    EXPECT_NEAR(got / c.gain, 1.0, 1e-3) << c.what;
  }
}

TEST(DurvelRender, SubOscillatorIsASquareOctavesBelowAtHalfTheMixerScale) {
  // A Tassik's lower layer at note 45 (both layers sound; the lower at its whole level), oscillator 1
  // at 110 Hz held almost silent (measured over two seconds, whole cycles of 27.5 Hz) so the mix is the sub alone: ±m/2 with m = 1, which the ladder's tanh
  // takes to ±tanh(1/2) exactly away from the edges. Its fundamental at 110 / 2^n Hz is then
  // tanh(1/2) × 4/π through the ladder and the output gain. The two band-limited samples at each edge
  // leave the tanh's straight line by at most 0.04 in about 870 or 1750 samples a period: under 1e-3
  // of the fundamental, which still fails a level of m/2 moved by a percent.
  const struct {
    double octaves;
    double hz;
  } cases[] = {{1, 55.0}, {2, 27.5}};
  constexpr double kVolume = 0.5, kAmplifier = 0.7;
  for (const auto& c : cases) {
    std::vector<Setting> s = both_layers({{"a_wave", 0}, {"a_octave", 0}, {"a_tune", 0}, {"a_fine", 0},
                                          {"mix_a", 0.0001}, {"mix_b", 0}, {"mix_noise", 0}, {"vcf_cut", 2000}, {"vcf_res", 0}, {"vcf_env", 0},
                                          {"vcf_kbd", 0}, {"mod_vco", 0}, {"mod_vcf", 0}, {"mod_vca", 0},
                                          {"vca_mode", 0}, {"vca_level", kAmplifier}, {"env_a", 0.001},
                                          {"env_s", 1}, {"sub", c.octaves}});
    s.insert(s.end(), {{"split_on", 1}, {"layer_on", 1}, {"volume", kVolume}, {"attenuator", 0}});
    VoiceBench b("tassik", s, 45);
    const std::vector<float> out = b.render(kSecondAndHalf + 48000, 1);
    const double want = std::tanh(0.5) * 4.0 / kPi * std::abs(ladder(c.hz, 2000, 0, 4)) * 2 * kVolume * kAmplifier * 0.35;
    EXPECT_NEAR(std::abs(second_tone(out, c.hz, kRate, 2)) / want, 1.0, 1e-3) << c.octaves << " octaves";
    // A square has no even harmonics: nothing at its fourth (220 Hz) or second (55 Hz), where oscillator
    // 1's triangle has none either.
    EXPECT_LT(std::abs(second_tone(out, c.octaves == 1 ? 220.0 : 55.0, kRate, 2)), 1e-4 * want) << c.octaves;
  }
  // Without the sub, nothing sounds below oscillator 1.
  std::vector<Setting> s = both_layers({{"a_wave", 0}, {"a_octave", 0}, {"a_tune", 0}, {"a_fine", 0},
                                        {"mix_a", 0.0001}, {"mix_b", 0}, {"mix_noise", 0}, {"sub", 0}});
  VoiceBench b("tassik", s, 45);
  EXPECT_LT(std::abs(second_tone(b.render(kSecondAndHalf, 1), 55.0)), 1e-7);
}

// The LFO as the family's formulas give it at the n-th sample of a voice (n from 0): its phase starts
// at 0 with the key trigger and at 0.25 without, steps by rate / sample rate before each sample and
// fades in over the delay when triggered.
double lfo_at(std::size_t n, int wave, double hz, bool trigger, double delay_s) {
  const double step = hz / kRate;
  double ph = (trigger ? 0.0 : 0.25) + static_cast<double>(n + 1) * step;
  ph -= std::floor(ph);
  double l = wave == 0 ? 1.0 - 4.0 * std::fabs(ph - 0.5) : wave == 1 ? 2.0 * ph - 1.0 : (ph < 0.5 ? 1.0 : -1.0);
  if (trigger && delay_s > 0) l *= std::fmin(static_cast<double>(n) / (kRate * delay_s), 1.0);
  return l;
}

TEST(DurvelRender, LfoShapesAndFadeReachTheAmplifierAsTheirFormulas) {
  // With the tremolo at full the amplifier is scaled by 1 − (1 − L)/2 = (1 + L)/2. A 1200 Hz triangle
  // (40 samples a cycle) is rendered with and without the tremolo; over each cycle the RMS ratio of the
  // two is a mean of the factor weighted by the carrier's square, so it lies between the factor's least
  // and greatest values in that cycle (to f32 rounding, 1e-5). A rate or fade length moved by a percent
  // moves the factor by several times a cycle's spread.
  const struct {
    int wave;
    double hz;
    bool trigger;
    double delay_s;
    const char* what;
  } cases[] = {
      {0, 2.0, false, 0, "triangle"},          {1, 2.0, false, 0, "saw"},
      {2, 2.0, false, 0, "square"},            {2, 0.5, true, 0.5, "square fading in over half a second"},
      {0, 1.5, true, 1.0, "triangle fading in over a second"},
  };
  const double note = note_of(1200.0);
  for (const auto& c : cases) {
    std::vector<Setting> s = kDurvelTriangle;
    s.insert(s.end(), {{"upper.mix_v1", 0.002},
                       {"upper.lfo_wave", static_cast<double>(c.wave)},
                       {"upper.lfo_rate", c.hz},
                       {"upper.lfo_trig", c.trigger ? 1.0 : 0.0},
                       {"upper.lfo_delay", c.delay_s}});
    std::vector<Setting> tremolo = s;
    tremolo.push_back({"upper.vca_lfo", 1});
    VoiceBench plain("durvel", s, note), moved("durvel", tremolo, note);
    const std::vector<float> dry = plain.render(96000), wet = moved.render(96000);
    int checked = 0;
    for (std::size_t w = 480; w + 40 <= dry.size(); w += 40) {
      double lo = 2.0, hi = -1.0, e_dry = 0.0, e_wet = 0.0;
      for (std::size_t i = w; i < w + 40; ++i) {
        const double g = (1.0 + lfo_at(i, c.wave, c.hz, c.trigger, c.delay_s)) / 2.0;
        lo = std::fmin(lo, g);
        hi = std::fmax(hi, g);
        e_dry += double(dry[i]) * dry[i];
        e_wet += double(wet[i]) * wet[i];
      }
      const double ratio = std::sqrt(e_wet / e_dry);
      if (ratio < lo - 1e-5 || ratio > hi + 1e-5) {
        ADD_FAILURE() << c.what << ": cycle at " << w << " has " << ratio << ", the factor spans " << lo << ".." << hi;
        break;
      }
      ++checked;
    }
    EXPECT_GT(checked, 2000) << c.what;
  }
}

TEST(DurvelRender, RandomLfoHoldsANewNoiseLevelEachCycleDrawnFromTheVoicesGenerator) {
  // The random wave starts at 0 and takes a new white level at each wrap of the LFO phase. The voice's
  // generator is state × 1664525 + 1013904223 from the seed 0x2545f491 ^ (serial × 40503) ^ (round(note)
  // × 0x9e3779b1) (upper layer), a white level (state >> 8) / 2^24 × 2 − 1; it gives one noise sample
  // per sample after the LFO's draw. Heard through the full tremolo as (1 + level) / 2 on a 1200 Hz
  // triangle, against the same voice without it: the RMS ratio of each 40-sample cycle away from a
  // wrap is that factor to f32 rounding.
  const double note = note_of(1200.0), lfo_hz = 10.0;
  std::vector<Setting> s = kDurvelTriangle;
  s.insert(s.end(), {{"upper.mix_v1", 0.002}, {"upper.lfo_wave", 3}, {"upper.lfo_rate", lfo_hz}, {"upper.lfo_trig", 0}});
  std::vector<Setting> tremolo = s;
  tremolo.push_back({"upper.vca_lfo", 1});
  VoiceBench plain("durvel", s, note), moved("durvel", tremolo, note);
  const std::uint64_t serial = durvel_state(moved.voice())->serial;
  const std::vector<float> dry = plain.render(48000), wet = moved.render(48000);

  vesk::test::WhiteNoise noise{0x2545f491u ^ (static_cast<std::uint32_t>(serial) * 40503u) ^
                               (static_cast<std::uint32_t>(std::lround(note)) * 0x9e3779b1u)};
  const auto draw = [&noise] { return noise.next(); };
  std::vector<double> level(dry.size());
  std::vector<bool> near_wrap(dry.size(), false);
  double held = 0.0;
  for (std::size_t i = 0; i < dry.size(); ++i) {
    const double before = 0.25 + static_cast<double>(i) * lfo_hz / kRate, after = before + lfo_hz / kRate;
    if (std::floor(after) > std::floor(before)) {
      held = draw();
      for (std::size_t j = i > 2 ? i - 2 : 0; j < std::min(i + 3, dry.size()); ++j) near_wrap[j] = true;
    }
    level[i] = held;
    draw();  // the noise sample
  }
  int checked = 0;
  for (std::size_t w = 0; w + 40 <= dry.size(); w += 40) {
    bool skip = false;
    double e_dry = 0.0, e_wet = 0.0;
    for (std::size_t i = w; i < w + 40; ++i) {
      skip = skip || near_wrap[i] || level[i] != level[w];
      e_dry += double(dry[i]) * dry[i];
      e_wet += double(wet[i]) * wet[i];
    }
    if (skip) continue;
    const double ratio = std::sqrt(e_wet / e_dry), want = (1.0 + level[w]) / 2.0;
    if (std::fabs(ratio - want) > 1e-5) {
      ADD_FAILURE() << "the cycle at " << w << " has " << ratio << ", the held level gives " << want;
      break;
    }
    ++checked;
  }
  EXPECT_GT(checked, 1150);
}

TEST(DurvelRender, EnvelopeStagesRiseStraightAndCoverNineTenthsOfTheirWayInTheirTimes) {
  // The amplifier's gain read after whole numbers of samples: a straight attack to 1 over round(rate ×
  // attack), then the decay a tenth of the way from 1 to the sustain after rate × decay samples, and
  // after the key goes up a tenth of the level it left after rate × release. These are exact values of
  // the exponentials; 1e-9 fails a stage one sample long or short.
  const struct {
    const char* fixture;
    std::vector<Setting> settings;
    double attack, decay, sustain, release;
  } cases[] = {
      {"durvel",
       {{"upper.vca_src", 0}, {"upper.vca_level", 1}, {"upper.env1_a", 0.05}, {"upper.env1_d", 0.25},
        {"upper.env1_s", 0.4}, {"upper.env1_r", 0.5}},
       0.05, 0.25, 0.4, 0.5},
      {"durvel",
       {{"upper.vca_src", 1}, {"upper.vca_level", 1}, {"upper.env2_a", 0.01}, {"upper.env2_d", 1.5},
        {"upper.env2_s", 0}, {"upper.env2_r", 0.125}},
       0.01, 1.5, 0.0, 0.125},
      {"tassik",
       {{"upper.vca_mode", 0}, {"upper.vca_level", 1}, {"upper.env_a", 0.2}, {"upper.env_d", 0.1},
        {"upper.env_s", 0.75}, {"upper.env_r", 1.0}},
       0.2, 0.1, 0.75, 1.0},
      {"parsek", {{"attack", 0.02}, {"decay", 0.5}, {"sustain", 0.6}, {"release_on", 1}, {"release", 2.0}}, 0.02, 0.5,
       0.6, 2.0},
      {"parsek", {{"attack", 0.02}, {"decay", 0.5}, {"sustain", 0.6}, {"release_on", 0}, {"release", 2.0}}, 0.02, 0.5,
       0.6, 0.005},
  };
  for (const auto& c : cases) {
    VoiceBench b(c.fixture, c.settings, 72);
    const DurvelVoiceState& s = *durvel_state(b.voice());
    const std::size_t attack = static_cast<std::size_t>(std::lround(c.attack * kRate));
    b.render(attack / 2);
    EXPECT_NEAR(s.vca_gain, static_cast<double>(attack / 2) / static_cast<double>(attack), 1e-9) << c.fixture;
    b.render(attack - attack / 2);
    EXPECT_NEAR(s.vca_gain, 1.0, 1e-9) << c.fixture;
    b.render(static_cast<std::size_t>(std::lround(c.decay * kRate)));
    EXPECT_NEAR(s.vca_gain, c.sustain + (1 - c.sustain) / 10, 1e-9) << c.fixture << " decay";
    const double left = s.vca_gain;
    b.rig.off(72);
    b.render(static_cast<std::size_t>(std::lround(c.release * kRate)));
    EXPECT_NEAR(s.vca_gain, left / 10, 1e-9) << c.fixture << " release " << c.release;
  }
}

TEST(DurvelRender, YavrikLfoIsTheMeanOfItsShapesThatAreOnMovingOscillatorTwoTwoSemitonesAtFull) {
  // Oscillator 2's saw alone (oscillator 1's switches off) at 880 Hz, its pitch moved by the LFO with
  // o2_lfo on: 2^(L × depth × 2 / 12), depth = lfo_depth + mod held to 1, L the mean of the shapes on
  // (sine, square), the phase starting at a quarter cycle. The time between two rising zero crossings
  // is one cycle of the phase, so its frequency is the mean of the instantaneous one over that cycle and
  // lies between the least and greatest of it, taken with the millisecond before the cycle that the
  // ladder's delay (about four samples at 8 kHz) still carries (the interpolation placing crossings to
  // about 1e-3 of a sample, 2e-5 of a cycle). A depth or rate moved by a percent leaves that span.
  const struct {
    bool sine, square;
    double depth, mod;
    double hz;
    const char* what;
  } cases[] = {
      {true, false, 0.5, 0.0, 3.0, "sine at half depth"},
      {true, true, 0.8, 0.5, 2.0, "sine and square averaged, the depth held at 1"},
      {false, true, 0.3, 0.2, 4.0, "square with the lever"},
      {false, false, 1.0, 0.0, 3.0, "no shape: no modulation"},
  };
  const double base = test::plain_hz(81);
  for (const auto& c : cases) {
    const std::vector<Setting> s = {
        {"upper.o1_saw", 0},       {"upper.o1_pulse", 0},     {"upper.o2_saw", 1},        {"upper.o2_pulse", 0},
        {"upper.o2_octave", 1},    {"upper.o2_detune", 0},    {"upper.o2_sync", 0},       {"upper.o2_lfo", 1},
        {"upper.o1_lfo", 0},       {"upper.vcf_lfo", 0},      {"upper.vcf_res", 0},       {"upper.vcf_cut", 8000},
        {"upper.vcf_env", 0},      {"upper.vcf_kbd", 0},      {"upper.lfo_sine", c.sine ? 1.0 : 0.0},
        {"upper.lfo_square", c.square ? 1.0 : 0.0},           {"upper.lfo_sh", 0},        {"upper.lfo_depth", c.depth},
        {"mod", c.mod},            {"upper.lfo_rate", c.hz}};
    VoiceBench b("yavrik", s, 81);
    const std::vector<float> out = b.render(48000);
    const double depth = std::fmin(c.depth + c.mod, 1.0);
    const auto hz_at = [&](std::size_t n) {
      double ph = 0.25 + static_cast<double>(n + 1) * c.hz / kRate;
      ph -= std::floor(ph);
      double sum = 0.0;
      int count = 0;
      if (c.sine) sum += std::sin(2.0 * kPi * ph), ++count;
      if (c.square) sum += ph < 0.5 ? 1.0 : -1.0, ++count;
      const double l = count == 0 ? 0.0 : sum / count;
      return base * std::exp2(l * depth * 2.0 / 12.0);
    };
    double last = -1.0;
    int checked = 0;
    for (std::size_t i = 2400; i < out.size(); ++i) {
      if (!(out[i - 1] < 0.0f && out[i] >= 0.0f)) continue;
      const double at = static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
      if (last >= 0.0) {
        double lo = 1e9, hi = 0.0;
        for (std::size_t n = static_cast<std::size_t>(last) - 48; n <= static_cast<std::size_t>(at) + 1; ++n) {
          lo = std::fmin(lo, hz_at(n));
          hi = std::fmax(hi, hz_at(n));
        }
        const double got = kRate / (at - last), slack = 2e-5 * got;
        if (got < lo - slack || got > hi + slack) {
          ADD_FAILURE() << c.what << ": the cycle from " << last << " sounds " << got << " Hz, the formula spans " << lo
                        << ".." << hi;
          break;
        }
        ++checked;
      }
      last = at;
    }
    EXPECT_GT(checked, 700) << c.what;
  }
}

// The Parsek playing one oscillator alone through its ladder held open, no key follow, no envelope or
// poly-mod to the cutoff, the amplifier at full from 1 ms on.
const std::vector<Setting> kParsekOpen = {
    {"cutoff", 1},      {"resonance", 0}, {"env_mod", 0},  {"kbd_full", 0},    {"kbd_half", 0},
    {"attack", 0.001},  {"sustain", 1},   {"glide", 0.001}, {"noise_level", 0}, {"pmod_fenv", 0},
    {"pmod_oscb", 0},   {"lfo_init", 0},  {"mod_wheel", 0}, {"volume", 0.5},   {"sync", 0}};

TEST(DurvelRender, PulseWidthIsTheWidthPlusItsSourceTimesDepthTimesPointFourFiveHeld) {
  // A quiet pulse through the open ladder: harmonic k of a pulse high for w of its cycle is
  // 4 sin(π k w) / (π k), so |harmonic k / harmonic 1| over the ladder's own ratio is
  // |sin(π k w)| / (k |sin(π w)|). The family's width is pw + source × pwm × 0.45 (source 2 the pitch
  // envelope, negated by its polarity), the Parsek's pw + (wheel-mod q + poly-mod p) × 0.45, both held
  // to 0.05..0.95. The band-limiting moves the third harmonic of 110 Hz by about (3π × 110 / rate)²,
  // 5e-4; 2e-3 of the ratio fails a width moved by 0.005.
  const struct {
    const char* fixture;
    std::vector<Setting> settings;
    double width;
    const char* what;
  } cases[] = {
      {"durvel", {{"upper.v1_pw", 0.3}, {"upper.v1_pwsrc", 0}}, 0.3, "the width alone"},
      {"durvel", {{"upper.v1_pw", 0.3}, {"upper.v1_pwsrc", 2}, {"upper.v1_pwm", 0.5}, {"upper.env1_s", 0.6}},
       0.3 + 0.6 * 0.5 * 0.45, "envelope 1 at 0.6"},
      {"durvel", {{"upper.v1_pw", 0.5}, {"upper.v1_pwsrc", 2}, {"upper.v1_pwm", 1}, {"upper.env1_s", 0.6},
                  {"upper.mod_pol", 1}}, 0.5 - 0.6 * 0.45, "the envelope inverted"},
      {"durvel", {{"upper.v1_pw", 0.9}, {"upper.v1_pwsrc", 2}, {"upper.v1_pwm", 1}}, 0.95, "held at 0.95"},
      {"parsek", {{"a_pw", 0.3}, {"pmod_pwa", 1}, {"pmod_fenv", 0.5}, {"envelope2_sustain", 0.4}},
       0.3 + 0.5 * 0.4 * 0.45, "poly-mod"},
      {"parsek", {{"a_pw", 0.3}, {"wmod_pwa", 1}, {"lfo_init", 0.8}}, 0.3 + 0.8 * 0.45, "wheel-mod"},
  };
  for (const auto& c : cases) {
    std::vector<Setting> s;
    if (std::string(c.fixture) == "durvel") {
      s = kDurvelTriangle;
      s.insert(s.end(), {{"upper.v1_wave", 2}, {"upper.mix_v1", 0.003}, {"upper.mod_src", 0}, {"upper.mod_pol", 0},
                         {"upper.env1_d", 0.001}});
    } else {
      s = kParsekOpen;
      s.insert(s.end(), {{"mix_a", 0.003}, {"mix_b", 0}, {"a_saw", 0}, {"a_tri", 0}, {"a_pulse", 1},
                         {"envelope2_attack", 0.001}, {"envelope2_decay", 0.001}, {"pmod_filt", 0},
                         {"pmod_freqa", 0}, {"wmod_freqa", 0}, {"wmod_filt", 0}, {"wmod_mix", 0},
                         {"lfo_shape", 2}, {"lfo_rate", 0.1}, {"cutoff", 1}});
    }
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b(c.fixture, s, 45);
    const std::vector<float> out = b.render(kSecondAndHalf);
    const double open = std::string(c.fixture) == "durvel" ? 20000.0 : 16000.0;
    const double first = std::abs(second_tone(out, 110.0)) / std::abs(ladder(110.0, open, 0, 4));
    for (int h : {2, 3}) {
      const double got = std::abs(second_tone(out, 110.0 * h)) / std::abs(ladder(110.0 * h, open, 0, 4)) / first;
      const double want = std::fabs(std::sin(kPi * h * c.width)) / (h * std::fabs(std::sin(kPi * c.width)));
      EXPECT_NEAR(got, want, 2e-3) << c.what << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, ParsekSumsAnOscillatorsWavesOverTheRootOfTheirNumber) {
  // Oscillator A quiet (the ladder linear) with one set of waves against the saw alone: the complex
  // ratio of each harmonic is (sum of the waves' harmonics) / √count over the saw's, the rest of the
  // chain dividing out. The band-limiting moves a low harmonic of a 110 Hz wave by about (π k f / rate)²,
  // under 2e-4: the measure allows 5e-4, which fails a divisor moved by a tenth of a percent.
  const struct {
    bool saw, tri, pulse;
    double width;
  } cases[] = {{true, true, false, 0.5}, {true, false, true, 0.3}, {false, true, true, 0.7}, {true, true, true, 0.42},
               {false, true, false, 0.5}};
  const auto render_a = [](bool sw, bool tr, bool pu, double width) {
    std::vector<Setting> s = kParsekOpen;
    s.insert(s.end(), {{"mix_a", 0.003}, {"mix_b", 0}, {"a_saw", sw ? 1.0 : 0.0}, {"a_tri", tr ? 1.0 : 0.0},
                       {"a_pulse", pu ? 1.0 : 0.0}, {"a_pw", width}, {"a_freq", 0}});
    VoiceBench b("parsek", s, 45);
    return b.render(kSecondAndHalf);
  };
  const std::vector<float> reference = render_a(true, false, false, 0.5);
  for (const auto& c : cases) {
    const std::vector<float> out = render_a(c.saw, c.tri, c.pulse, c.width);
    const double n = (c.saw ? 1 : 0) + (c.tri ? 1 : 0) + (c.pulse ? 1 : 0);
    for (int h : {1, 2, 3}) {
      Response sum = 0.0;
      if (c.saw) sum += vesk::test::fourier_coefficient(saw, h);
      if (c.tri) sum += vesk::test::fourier_coefficient(triangle, h);
      if (c.pulse) sum += vesk::test::fourier_coefficient(pulse(c.width), h);
      const Response want = sum / std::sqrt(n) / vesk::test::fourier_coefficient(saw, h);
      const Response got = second_tone(out, 110.0 * h) / second_tone(reference, 110.0 * h);
      EXPECT_LT(std::abs(got - want), 5e-4 * std::abs(want) + 1e-6)
          << c.saw << c.tri << c.pulse << " width " << c.width << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, ParsekCutoffIsTwentyTimesEightHundredToItsValueMovedByItsModulationInOctaves) {
  // A quiet triangle from oscillator A: each odd harmonic over the triangle's own and the gain
  // 2 × volume × (1 + k/2) × 0.4 is the four-pole L⁴ / (1 + k L⁴), k = 3.9 × resonance, at
  // 20 × 800^cutoff Hz (no taper on either control in this design) times 2 to the octaves of the key
  // follow × (note − 60)/12, 5 × env_mod × filter envelope, 3 × poly-mod and 2 × wheel-mod (the square
  // LFO at 0.1 Hz at +1 for its first 2.5 s). 1e-3 as for the family's ladder.
  ASSERT_EQ(durvel_engine_keys(KeyboardRig("parsek").e).cutoff.taper, 255);
  ASSERT_EQ(durvel_engine_keys(KeyboardRig("parsek").e).resonance.taper, 255);
  ASSERT_EQ(durvel_engine_keys(KeyboardRig("parsek").e).env_mod.taper, 255);
  const struct {
    double cutoff, resonance;
    std::vector<Setting> settings;
    double octaves;
    const char* what;
  } cases[] = {
      {0.3, 0, {}, 0, "plain"},
      {0.45, 0, {}, 0, "plain"},
      {0.45, 0.5, {}, 0, "resonance"},
      {0.6, 0.8, {}, 0, "strong resonance"},
      {0.25, 0.3, {}, 0, "low"},
      {0.5, 0, {{"kbd_full", 1}}, -15.0 / 12, "full key follow"},
      {0.5, 0, {{"kbd_half", 1}}, -7.5 / 12, "half key follow"},
      {0.3, 0.2, {{"env_mod", 0.3}, {"envelope2_sustain", 0.4}}, 5 * 0.3 * 0.4, "envelope"},
      {0.3, 0, {{"pmod_fenv", 0.5}, {"envelope2_sustain", 0.4}, {"pmod_filt", 1}}, 3 * 0.5 * 0.4, "poly-mod"},
      {0.3, 0, {{"lfo_init", 0.3}, {"mod_wheel", 0.2}, {"wmod_filt", 1}}, 2 * 0.5, "wheel-mod"},
  };
  constexpr double kLevel = 0.002, kVolume = 0.5;
  for (const auto& c : cases) {
    std::vector<Setting> s = kParsekOpen;
    s.insert(s.end(), {{"mix_a", kLevel}, {"mix_b", 0}, {"a_saw", 0}, {"a_tri", 1}, {"a_pulse", 0},
                       {"cutoff", c.cutoff}, {"resonance", c.resonance}, {"volume", kVolume},
                       {"envelope2_attack", 0.001}, {"envelope2_decay", 0.001}, {"pmod_filt", 0},
                       {"pmod_freqa", 0}, {"wmod_freqa", 0}, {"wmod_filt", 0}, {"wmod_mix", 0},
                       {"lfo_shape", 2}, {"lfo_rate", 0.1}});
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b("parsek", s, 45);
    const std::vector<float> out = b.render(kSecondAndHalf);
    const double k = 3.9 * c.resonance, hz = 20.0 * std::pow(800.0, c.cutoff) * std::exp2(c.octaves);
    for (int h : {1, 3, 5, 7}) {
      const double input = kLevel * std::abs(vesk::test::fourier_coefficient(triangle, h));
      const double got = std::abs(second_tone(out, 110.0 * h)) / (input * 2 * kVolume * (1 + k / 2) * 0.4);
      EXPECT_NEAR(got / std::abs(ladder(110.0 * h, hz, k, 4)), 1.0, 1e-3)
          << c.what << ": cutoff " << c.cutoff << " resonance " << c.resonance << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, ParsekPitchFactorsOfTuneThePolyModAndTheWheelMod) {
  // One oscillator alone, a triangle, its pitch from interpolated zero crossings (0.1 cent as for the
  // family). A = 2^(a_freq/12), B = 2^(b_freq/12 + b_fine/1200); the poly-mod p = pmod_fenv × filter
  // envelope moves a switched oscillator by 2^p; the wheel-mod q = (lfo_init + mod_wheel, held to 1) ×
  // LFO by 2^(2q/12). The square LFO at 0.1 Hz starts at a quarter cycle and stays at +1 for 2.5 s.
  const struct {
    bool b;  // oscillator B sounds alone, else A
    std::vector<Setting> settings;
    double cents;
    const char* what;
  } cases[] = {
      {false, {{"a_freq", 7}}, 700, "A a fifth up"},
      {true, {{"b_freq", -12}, {"b_fine", 25}}, -1175, "B an octave down and 25 cents"},
      {false, {{"pmod_fenv", 0.5}, {"envelope2_sustain", 0.5}, {"pmod_freqa", 1}}, 300, "poly-mod to A"},
      {false, {{"pmod_fenv", 0.5}, {"envelope2_sustain", 0.5}, {"pmod_freqa", 0}}, 0, "poly-mod off A"},
      {true, {{"pmod_fenv", 1}, {"envelope2_sustain", 0.25}, {"pmod_freqb", 1}}, 300, "poly-mod to B"},
      {false, {{"lfo_init", 0.25}, {"mod_wheel", 0.5}, {"wmod_freqa", 1}}, 150, "wheel-mod to A"},
      {true, {{"lfo_init", 0.8}, {"mod_wheel", 0.6}, {"wmod_freqb", 1}}, 200, "wheel-mod to B held at full"},
      {false, {{"lfo_init", 0.8}, {"mod_wheel", 0.6}, {"wmod_freqa", 0}}, 0, "wheel-mod off A"},
  };
  for (const auto& c : cases) {
    std::vector<Setting> s = kParsekOpen;
    s.insert(s.end(), {{"cutoff", 0.8}, {"a_saw", 0}, {"a_tri", 1}, {"a_pulse", 0}, {"b_saw", 0}, {"b_tri", 1},
                       {"b_pulse", 0}, {"mix_a", c.b ? 0.0 : 0.5}, {"mix_b", c.b ? 0.5 : 0.0}, {"envelope2_attack", 0.001},
                       {"envelope2_decay", 0.001}, {"wmod_mix", 0}, {"lfo_shape", 2}, {"lfo_rate", 0.1},
                       {"pmod_freqa", 0}, {"pmod_freqb", 0}, {"pmod_filt", 0}, {"wmod_filt", 0}});
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b("parsek", s, 57);
    const std::vector<float> out = b.render(57600);
    EXPECT_NEAR(test::cents(test::crossing_hz(out, kRate, 9600), 220.0), c.cents, 0.1) << c.what;
  }
}

TEST(DurvelRender, AgeingPitchIsTheOffsetTimesTheWanderSineOfTheSampleCounter) {
  // The voice's frequency at sample counter n is the key × 2^(offset / 1200) ×
  // 2^(D sin(2π × rate × n / fs) / 1200). Rising crossings over 10 ms windows of a 880 Hz triangle give
  // the mean frequency between the window's first and last crossing; against the same voice unaged
  // (the oscillator's own error dividing out) that is the offset plus D sin at the crossings' middle,
  // up to the sine's curvature over the window, D (2π rate T)² / 24 (0.008 cent at 12 cents and 2 Hz),
  // and the ladder's few samples of delay, D 2π rate × 3 / fs (0.01 cent). 0.03 cent fails a depth
  // moved by a percent (0.12 to 0.3 cent at the wobble's peaks) or a rate moved by a percent.
  const struct {
    double offset, depth, rate;
  } cases[] = {{-15, 0, 0}, {0, 30, 0.5}, {0, 12, 2}, {-8, 20, 1}, {0, 0, 2}};
  std::vector<Setting> s = kDurvelTriangle;
  s.push_back({"upper.mix_v1", 0.5});
  VoiceBench plain("durvel", s, 81);
  const std::vector<float> reference = plain.render(48000);
  for (const auto& c : cases) {
    VoiceBench b("durvel", s, 81);
    b.ageing.pitch_offset_cents = c.offset;
    b.ageing.wander_depth_cents = c.depth;
    b.ageing.wander_rate_hz = c.rate;
    const std::vector<float> out = b.render(48000);
    for (std::size_t from = 4800; from + 480 <= out.size(); from += 2400) {
      const test::Crossings aged = test::crossings_in(out, kRate, from, from + 480);
      const test::Crossings unaged = test::crossings_in(reference, kRate, from, from + 480);
      // Sample i of the block is rendered at sample counter i + 1.
      const double n = aged.middle_s * kRate + 1.0;
      const double want = c.offset + c.depth * std::sin(2.0 * kPi * c.rate * n / kRate);
      EXPECT_NEAR(test::cents(aged.hz, unaged.hz), want, 0.03)
          << c.offset << " cents, wander " << c.depth << " cents at " << c.rate << " Hz, from " << from;
    }
  }
}

TEST(DurvelRender, AgeingBleedAddsOnePlusHalfTheResonanceTimesTheLadderOutputTimesTheBleed) {
  // The quiet triangle of the ladder's measure: each odd harmonic over the triangle's own and the
  // ladder's L⁴ / (1 + k L⁴) is (1 + k/2) × (the amplifier's gain + bleed), the family's gain
  // 2 × volume × vca_level × 0.35 and the Parsek's 2 × volume × amplifier envelope × 0.4. A closed
  // amplifier (vca_level 0, or the Parsek's envelope decayed to a sustain of 0) passes the bleed alone.
  // The family's resonance k = 3.9 × resonance takes no skew; the Parsek's is 3.9 × resonance ×
  // (1 − skew). 1e-3 as for the ladder's measure; it fails a bleed moved by a percent.
  const struct {
    const char* fixture;
    double volume, amp, resonance, skew, bleed, gain, k;
    const char* what;
  } cases[] = {
      {"durvel", 0.5, 0, 0, 0, 0.1, 0.1, 0, "closed amplifier"},
      {"durvel", 0.5, 0, 0.5, 0, 0.15, 0.15, 0.5 * 3.9, "closed, with resonance"},
      {"durvel", 0.25, 0.4, 0.3, 0.4, 0.05, 2 * 0.25 * 0.4 * 0.35 + 0.05, 0.3 * 3.9, "open, the skew not taken"},
      {"parsek", 0.5, 0, 0.4, 0, 0.1, 0.1, 0.4 * 3.9, "Parsek closed"},
      {"parsek", 0.5, 1, 0.5, 0.3, 0.05, 2 * 0.5 * 0.4 + 0.05, 0.5 * 0.7 * 3.9, "Parsek open, skewed"},
  };
  constexpr double kLevel = 0.002;
  for (const auto& c : cases) {
    const bool parsek = std::string(c.fixture) == "parsek";
    std::vector<Setting> s;
    if (parsek) {
      s = kParsekOpen;
      s.insert(s.end(), {{"mix_a", kLevel}, {"mix_b", 0}, {"a_saw", 0}, {"a_tri", 1}, {"a_pulse", 0},
                         {"cutoff", 0.6}, {"resonance", c.resonance}, {"volume", c.volume}, {"decay", 0.001},
                         {"sustain", c.amp}, {"pmod_filt", 0}, {"pmod_freqa", 0}, {"wmod_freqa", 0},
                         {"wmod_filt", 0}});
    } else {
      s = kDurvelTriangle;
      s.insert(s.end(), {{"upper.mix_v1", kLevel}, {"upper.vcf_cut", 1500}, {"upper.vcf_res", c.resonance},
                         {"volume", c.volume}, {"upper.vca_level", c.amp}});
    }
    VoiceBench b(c.fixture, s, 45);
    b.ageing.vca_bleed = c.bleed;
    b.ageing.resonance_skew = c.skew;
    const std::vector<float> out = b.render(kSecondAndHalf);
    const double cutoff = parsek ? 20.0 * std::pow(800.0, 0.6) : 1500.0;
    for (int h : {1, 3, 5}) {
      const double input = kLevel * std::abs(vesk::test::fourier_coefficient(triangle, h));
      const double got = std::abs(second_tone(out, 110.0 * h)) / (input * std::abs(ladder(110.0 * h, cutoff, c.k, 4)));
      EXPECT_NEAR(got / ((1 + c.k / 2) * c.gain), 1.0, 1e-3) << c.what << ", harmonic " << h;
    }
  }
}

TEST(DurvelRender, AgeingDropoutSilencesTheOutputForItsLengthAtTheStartOfEachPeriod) {
  // The output is 0 where (n / fs) mod period < length, n the sample counter (i + 1 for sample i), and
  // elsewhere the same as without the dropout to the bit: the dropout touches only the output, never
  // the voice's state. Periods and lengths off the sample grid put every edge within the render at
  // least 0.04 sample from a sample, so the test's own reading of the law in samples, a few ulps from
  // the voice's in seconds, cannot fall on the other side of one.
  const struct {
    const char* fixture;
    double period, length;
  } cases[] = {{"durvel", 0.05081, 0.0101}, {"durvel", 0.2001, 0.0501}, {"parsek", 0.05081, 0.0101}};
  for (const auto& c : cases) {
    std::vector<Setting> s;
    if (std::string(c.fixture) == "parsek") {
      s = kParsekOpen;
      s.insert(s.end(), {{"mix_a", 0.5}, {"mix_b", 0}, {"a_saw", 1}, {"a_tri", 0}, {"a_pulse", 0}});
    } else {
      s = kDurvelTriangle;
      s.push_back({"upper.mix_v1", 0.5});
    }
    VoiceBench plain(c.fixture, s, 57), b(c.fixture, s, 57);
    b.ageing.dropout_period_s = c.period;
    b.ageing.dropout_length_s = c.length;
    const std::vector<float> reference = plain.render(24000), out = b.render(24000);
    std::size_t silenced = 0, mismatched = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool dropped = std::fmod(static_cast<double>(i + 1), c.period * kRate) < c.length * kRate;
      if (dropped) silenced += out[i] == 0.0f;
      if (out[i] != (dropped ? 0.0f : reference[i])) ++mismatched;
    }
    EXPECT_EQ(mismatched, 0u) << c.fixture << " every " << c.period << " s for " << c.length << " s";
    EXPECT_GT(silenced, 1000u) << c.fixture;
  }
}

TEST(DurvelRender, ParsekResonanceAndEnvelopeDepthTakeTheirTrimsAndTheResonanceItsSkew) {
  // The Parsek's cutoff measure: the resonance r becomes (r × scale + offset) × gain held to 0..1 when
  // the ageing trims the key "resonance", then k = 3.9 × r × (1 − skew), in the output gain (1 + k/2)
  // and in the ladder's loop; the envelope depth takes its trim of "env_mod" the same way and moves the
  // cutoff by 5 × depth × filter envelope octaves. 1e-3 as for the ladder's measure.
  const struct {
    double resonance, skew;
    std::vector<std::pair<std::string, ControlCorrection>> trims;
    std::vector<Setting> settings;
    double k, octaves;
    const char* what;
  } cases[] = {
      {0.6, 0.3, {}, {}, 0.6 * 0.7 * 3.9, 0, "skew"},
      {0.8, 0.6, {}, {}, 0.8 * 0.4 * 3.9, 0, "the largest skew"},
      {0.5, 0, {{"resonance", {0.8, 0.1, 0.9}}}, {}, (0.5 * 0.8 + 0.1) * 0.9 * 3.9, 0, "trimmed resonance"},
      {0.7, 0.2, {{"resonance", {1.5, 0, 1}}}, {}, 1.0 * 0.8 * 3.9, 0, "trim held to 1, then skewed"},
      {0.1, 0, {{"resonance", {1, -0.2, 1}}}, {}, 0, 0, "trim held to 0"},
      {0, 0, {{"env_mod", {0.5, 0.1, 0.8}}}, {{"env_mod", 0.3}, {"envelope2_sustain", 0.4}}, 0,
       5 * ((0.3 * 0.5 + 0.1) * 0.8) * 0.4, "trimmed envelope depth"},
      {0, 0, {{"env_mod", {2, 0.5, 1}}}, {{"env_mod", 0.4}, {"envelope2_sustain", 0.25}}, 0, 5 * 1.0 * 0.25,
       "envelope depth held to 1"},
  };
  constexpr double kLevel = 0.002, kVolume = 0.5, kCutoff = 0.3;
  for (const auto& c : cases) {
    std::vector<Setting> s = kParsekOpen;
    s.insert(s.end(), {{"mix_a", kLevel}, {"mix_b", 0}, {"a_saw", 0}, {"a_tri", 1}, {"a_pulse", 0},
                       {"cutoff", kCutoff}, {"resonance", c.resonance}, {"volume", kVolume},
                       {"envelope2_attack", 0.001}, {"envelope2_decay", 0.001}, {"pmod_filt", 0},
                       {"pmod_freqa", 0}, {"wmod_freqa", 0}, {"wmod_filt", 0}});
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    VoiceBench b("parsek", s, 45);
    b.ageing.resonance_skew = c.skew;
    for (const auto& [key, trim] : c.trims) b.trims[key] = trim;
    const std::vector<float> out = b.render(kSecondAndHalf);
    const double hz = 20.0 * std::pow(800.0, kCutoff) * std::exp2(c.octaves);
    for (int h : {1, 3, 5, 7}) {
      const double input = kLevel * std::abs(vesk::test::fourier_coefficient(triangle, h));
      const double got = std::abs(second_tone(out, 110.0 * h)) / (input * 2 * kVolume * (1 + c.k / 2) * 0.4);
      EXPECT_NEAR(got / std::abs(ladder(110.0 * h, hz, c.k, 4)), 1.0, 1e-3) << c.what << ", harmonic " << h;
    }
  }
}

// The Parsek's noise as its voice draws it, one white sample w a sample: the generator state × 1664525
// + 1013904223 from the seed 0x2545f491 ^ (serial × 40503) ^ (round(note) × 0x9e3779b1), w = (state >> 8)
// / 2^24 × 2 − 1, uniform over −1..1 (a third of full scale in power, flat in spectrum). The one draw
// feeds the mixer at its level and the wheel-mod bus, q = W × ((1 − wmod_mix) × LFO + wmod_mix × w),
// W = lfo_init + mod_wheel held to 1, which moves A's and B's pitch by 2q semitones, their widths by
// 0.45 q and the cutoff by 2q octaves. The voice's law, sample by sample with no resonance: the waves
// of the phase before its step, m × (noise × w + mix_a × A + mix_b × B) into the ladder (its input
// tanh(x), four stages d = G (i − s), out = s + d, s = out + d, G = g / (1 + g), g = tan(π cutoff /
// rate)), out at 2 × volume × 0.4 × the amplifier's envelope, at one from its 1 ms attack on.
struct ParsekNoiseCase {
  const char* what;
  double initial, wheel;       // lfo_init and mod_wheel
  double noise, mix_a, mix_b;  // the mixer's levels
  bool a_tri, a_pulse;         // A's waves
  double width, amount, blend;  // A's and B's width, W (their sum held to 1) and wmod_mix
  bool freq_a, freq_b, pw_a, pw_b, filt;
  bool b_pulse = false;  // B a pulse alone, else a triangle alone
};

std::vector<double> parsek_noise_law(VoiceBench& b, const ParsekNoiseCase& c, double cutoff, std::size_t frames) {
  const VoiceRecord& v = b.voice();
  const DurvelVoiceState& st = *durvel_state(v);
  vesk::test::WhiteNoise noise{0x2545f491u ^ (static_cast<std::uint32_t>(st.serial) * 40503u) ^
                               (static_cast<std::uint32_t>(std::lround(st.note)) * 0x9e3779b1u)};
  const double freq = v.current_hz, lfo_step = 0.1 / kRate, base = 20.0 * std::pow(800.0, cutoff);
  const double m = 1.0 / std::max(c.noise + c.mix_a + c.mix_b, 1.0);
  const double a_norm = std::sqrt((c.a_tri ? 1.0 : 0.0) + (c.a_pulse ? 1.0 : 0.0));
  const auto pulse_wave = [](double p, double dt, double w) {
    const double falling = p + 1.0 - w - std::floor(p + 1.0 - w);
    return (p < w ? 1.0 : -1.0) + blep_step(p, dt) - blep_step(falling, dt);
  };
  double lfo_phase = st.lfo_phase, pa = 0.0, pb = 0.0, s[4] = {};
  std::vector<double> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    lfo_phase += lfo_step;
    if (lfo_phase >= 1.0) lfo_phase -= std::floor(lfo_phase);
    const double lfo = lfo_phase < 0.5 ? 1.0 : -1.0;  // the square
    const double w = noise.next();
    const double q = c.amount * ((1.0 - c.blend) * lfo + c.blend * w);
    const double inc_a = std::clamp(freq * std::exp2((c.freq_a ? 2.0 * q : 0.0) / 12.0) / kRate, 0.0, 0.5);
    const double inc_b = std::clamp(freq * std::exp2((c.freq_b ? 2.0 * q : 0.0) / 12.0) / kRate, 0.0, 0.5);
    const double wa = std::clamp(c.width + (c.pw_a ? q : 0.0) * 0.45, 0.05, 0.95);
    const double wb = std::clamp(c.width + (c.pw_b ? q : 0.0) * 0.45, 0.05, 0.95);
    const double a = ((c.a_tri ? triangle(pa) : 0.0) + (c.a_pulse ? pulse_wave(pa, inc_a, wa) : 0.0)) / a_norm;
    const double bw = c.b_pulse ? pulse_wave(pb, inc_b, wb) : triangle(pb);
    pa += inc_a;
    if (pa >= 1.0) pa -= std::floor(pa);
    pb += inc_b;
    if (pb >= 1.0) pb -= std::floor(pb);
    const double fc = std::min(std::max(base * std::exp2(c.filt ? 2.0 * q : 0.0), 20.0), 0.45 * kRate);
    const double g = std::tan(kPi * fc / kRate), big_g = g / (1.0 + g);
    double in = std::tanh(m * (c.noise * w + c.mix_a * a + c.mix_b * bw));
    for (double& st_i : s) {
      const double d = big_g * (in - st_i), o = st_i + d;
      st_i = o + d;
      in = o;
    }
    out[n] = 2.0 * 0.5 * 0.4 * in;
  }
  return out;
}

TEST(DurvelRender, ParsekNoiseIsTheVoicesWhiteDrawInTheMixAndOnTheWheelModBus) {
  // B's width reaches the sound only through a pulse: with B a triangle its switch must leave A's
  // pulse alone, and with B a pulse it moves B's width alone.
  const ParsekNoiseCase cases[] = {
      {"noise alone in the mixer", 0, 0, 0.3, 0, 0, true, false, 0.5, 0, 1, false, false, false, false, false},
      {"noise at full with a triangle", 0, 0, 1.0, 0.4, 0, true, false, 0.5, 0, 1, false, false, false, false, false},
      {"noise on A's pitch", 1, 0, 0, 0.5, 0, true, false, 0.5, 1.0, 1, true, false, false, false, false},
      {"noise at half the wheel on A's pitch", 0, 0.5, 0, 0.5, 0, true, false, 0.5, 0.5, 1, true, false, false, false,
       false},
      {"noise on B's pitch", 0.7, 0, 0, 0, 0.5, true, false, 0.5, 0.7, 1, false, true, false, false, false},
      {"noise on A's width", 0.5, 0.3, 0, 0.3, 0, false, true, 0.4, 0.8, 1, false, false, true, false, false},
      {"noise on B's width leaves A's", 0.8, 0, 0, 0.3, 0, false, true, 0.4, 0.8, 1, false, false, false, true, false},
      {"noise on the cutoff", 1, 0, 0, 0.5, 0, true, false, 0.5, 1.0, 1, false, false, false, false, true},
      {"noise and the square LFO half and half", 0.6, 0, 0, 0.5, 0, true, true, 0.3, 0.6, 0.5, true, false, true, false,
       true},
      {"one draw in the mixer and on the pitch", 1, 0, 0.2, 0.5, 0, true, false, 0.5, 1.0, 1, true, false, false, false,
       false},
      {"the wheel and its initial amount held at one", 0.8, 0.7, 0, 0.5, 0, true, false, 0.5, 1.0, 1, true, false, false,
       false, false},
      {"noise on B's pulse width", 0.5, 0.3, 0, 0, 0.4, true, false, 0.4, 0.8, 1, false, false, false, true, false, true},
      {"noise and the square LFO on B's pulse width", 0.6, 0, 0, 0, 0.4, true, false, 0.3, 0.6, 0.5, false, false, false,
       true, false, true},
      {"B's pulse width still with its switch off", 0.8, 0, 0, 0, 0.4, true, false, 0.35, 0.8, 1, false, false, true,
       false, false, true},
  };
  constexpr double kCutoff = 0.6;
  constexpr std::size_t kFrames = 9600, kSettled = 200;  // the amplifier at one from sample 48
  for (const ParsekNoiseCase& c : cases) {
    std::vector<Setting> s = kParsekOpen;
    s.insert(s.end(), {{"noise_level", c.noise}, {"mix_a", c.mix_a}, {"mix_b", c.mix_b}, {"a_saw", 0},
                       {"a_tri", c.a_tri ? 1.0 : 0.0}, {"a_pulse", c.a_pulse ? 1.0 : 0.0}, {"b_saw", 0}, {"b_tri", c.b_pulse ? 0.0 : 1.0},
                       {"b_pulse", c.b_pulse ? 1.0 : 0.0}, {"a_pw", c.width}, {"b_pw", c.width}, {"a_freq", 0}, {"b_freq", 0}, {"b_fine", 0},
                       {"b_kbd", 1}, {"b_lo", 0}, {"cutoff", kCutoff}, {"lfo_init", c.initial}, {"mod_wheel", c.wheel}, {"wmod_mix", c.blend},
                       {"lfo_shape", 2}, {"lfo_rate", 0.1}, {"wmod_freqa", c.freq_a ? 1.0 : 0.0},
                       {"wmod_freqb", c.freq_b ? 1.0 : 0.0}, {"wmod_pwa", c.pw_a ? 1.0 : 0.0},
                       {"wmod_pwb", c.pw_b ? 1.0 : 0.0}, {"wmod_filt", c.filt ? 1.0 : 0.0}, {"pmod_freqa", 0},
                       {"pmod_freqb", 0}, {"pmod_pwa", 0}, {"pmod_pwb", 0}, {"pmod_filt", 0},
                       {"envelope2_attack", 0.001}, {"envelope2_decay", 0.001}});
    VoiceBench b("parsek", s, 57);
    const std::vector<double> want = parsek_noise_law(b, c, kCutoff, kFrames);
    const std::vector<float> got = b.render(kFrames);
    // The f64 law stored as f32, within ±0.4: they agree to its rounding, 3e-8. 2e-7 fails a noise
    // drawn a sample early or late, a depth moved by a part in 10^4 of its semitones, octaves or width.
    double loudest = 0.0;
    for (std::size_t n = kSettled; n < kFrames; ++n) loudest = std::max(loudest, std::fabs(want[n]));
    for (std::size_t n = kSettled; n < kFrames; ++n) {
      if (std::fabs(static_cast<double>(got[n]) - want[n]) > 2e-7) {
        ADD_FAILURE() << c.what << ": sample " << n << " is " << got[n] << ", the law gives " << want[n];
        break;
      }
    }
    EXPECT_GT(loudest, 0.02) << c.what;
  }
}

}  // namespace durvel_render
}  // namespace
}  // namespace vesk::engine
