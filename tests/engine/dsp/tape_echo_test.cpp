#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/dsp/tape_echo_job.h"
#include "kernel_forms.h"
#include "references.h"
#include "signals.h"

namespace vesk::engine {
namespace {

std::vector<std::string> keys(const std::vector<PanelControl>& controls) {
  std::vector<std::string> out;
  for (const PanelControl& c : controls) out.push_back(c.key);
  return out;
}

TEST(TapeEchoPanels, TheTe101AndTe150Panels) {
  const std::vector<PanelControl> te101 = engine_tape_echo_panel(false);
  EXPECT_EQ(keys(te101), (std::vector<std::string>{"mic_volume", "mic_volume_2", "instrument_volume", "mode_selector",
                                                   "repeat_rate", "intensity", "echo_volume", "echo_normal", "h_m_l",
                                                   "power"}));
  struct Row {
    std::uint8_t kind;
    float max, def;
  } rows[] = {{0, 10, 0}, {0, 10, 0}, {0, 10, 10}, {2, 5, 0}, {0, 10, 5},
              {0, 10, 3}, {0, 10, 5}, {2, 1, 0},   {2, 2, 0}, {2, 1, 0}};
  for (std::size_t i = 0; i < te101.size(); ++i) {
    EXPECT_EQ(te101[i].kind, rows[i].kind) << te101[i].key;
    EXPECT_EQ(te101[i].max, rows[i].max) << te101[i].key;
    EXPECT_EQ(te101[i].default_value, rows[i].def) << te101[i].key;
    EXPECT_EQ(te101[i].source, 1) << te101[i].key;
  }
  const std::vector<PanelControl> te150 = engine_tape_echo_panel(true);
  EXPECT_EQ(keys(te150), (std::vector<std::string>{"mic_volume", "mic_volume_2", "instrument_volume", "mode_selector",
                                                   "repeat_rate", "intensity", "echo_volume", "output_level", "power"}));
  EXPECT_EQ(te150[7].label, "(output level)");
  EXPECT_EQ(te150[7].positions, (std::vector<std::string>{"H", "M", "L"}));
  EXPECT_EQ(te150[7].kind, kPanelSelector);
  EXPECT_EQ(te150[8].kind, kPanelSelector);
  EXPECT_EQ(engine_tape_echo_model_panel("tarsk-ae-30")[0].source, 2);
  EXPECT_EQ(engine_tape_echo_model_panel("tarsk-ae-10")[1].source, 0);
  EXPECT_EQ(engine_tape_echo_model_panel("tarsk-ae-10")[4].key, "volume_2");
  EXPECT_EQ(engine_tape_echo_model_panel("tarsk-te-301").size(), 21u);
  EXPECT_EQ(engine_tape_echo_model_panel("halden-tapeloop")[3].kind, kPanelContinuous);
}

// The engine asks only for the six described units; any other id is a fault of the code.
TEST(TapeEchoPanelsDeathTest, AnIdOffThePanelListStopsTheProgram) {
  EXPECT_DEATH((void)engine_tape_echo_model_panel("nothing"), "broken invariant: engine is on the panel list: nothing");
  EXPECT_DEATH((void)engine_tape_echo_model_panel("TARSK-TE-101"), "engine is on the panel list");
  for (const PanelModelSpec& m : tape_echo_panel_models()) EXPECT_FALSE(engine_tape_echo_model_panel(m.id).empty()) << m.id;
  EXPECT_EQ(tape_echo_panel_models().size(), 6u);
}

TEST(TapeEchoJob, ANewTe101) {
  const TapeEchoJob job = engine_tape_echo_job(false, 48000.0f);
  EXPECT_EQ(job.delay.tape.size(), 31700u);  // trunc(48000 × 0.66) + 20
  EXPECT_EQ(job.delay.heads[0].gain, 0.0);
  EXPECT_EQ(job.delay.heads[1].gain, 0.0);
  EXPECT_EQ(job.delay.heads[2].gain, 1.0);
  EXPECT_NEAR(job.delay.heads[2].target / 48000.0, 7.2 / 26.0, 1e-7);  // ≈ 277 ms
  EXPECT_EQ(job.delay.heads[2].current, job.delay.heads[2].target);
  EXPECT_NEAR(job.feedback.current, 3.0 / 8.5, 1e-7);  // positions are f32
  EXPECT_NEAR(job.echo_volume.current, 0.5, 1e-7);
  EXPECT_NEAR(job.instrument.current, 2.8183827, 1e-7);
  EXPECT_EQ(job.output_level.current, 1.0);
  EXPECT_NEAR(job.delay.tone_current_hz, 26.0 / 40.0 * 10000.0, 1e-3);
  EXPECT_NEAR(job.delay.wow_depth_s, 2.6526e-4, 1e-8);
  EXPECT_NEAR(job.delay.flutter_depth_s, 1.1789e-5, 1e-9);
  EXPECT_NEAR(job.delay.wow.last, -0.9998741, 1e-7);
  EXPECT_NEAR(job.delay.flutter.next, -0.9997482, 1e-7);
}

TEST(TapeEchoJob, PanelChangesGlide) {
  TapeEchoJob job = engine_tape_echo_job(false, 48000.0f);
  const int mode = panel_index_of(job.panel, "mode_selector");
  job.panel.positions[mode] = 3.0f / 5.0f;  // index 3: heads 2 and 3
  const double head3_before = job.delay.heads[2].current;
  job.panel.positions[panel_index_of(job.panel, "repeat_rate")] = 1.0f;
  engine_tape_echo_apply_panel(job, false);
  EXPECT_NEAR(job.delay.heads[1].gain, 0.70710678, 1e-8);
  EXPECT_NEAR(job.delay.heads[2].gain, 0.70710678, 1e-8);
  EXPECT_EQ(job.delay.heads[1].current, job.delay.heads[1].target);  // turned on: jumps
  EXPECT_EQ(job.delay.heads[2].current, head3_before);                // already on: glides
  EXPECT_NEAR(job.delay.heads[1].target / 48000.0, 0.12, 1e-12);
  job.panel.positions[panel_index_of(job.panel, "intensity")] = 1.0f;
  job.panel.positions[panel_index_of(job.panel, "power")] = 1.0f;
  engine_tape_echo_apply_panel(job, false);
  EXPECT_NEAR(job.feedback.target, 1.2, 1e-12);
  EXPECT_EQ(job.output_level.target, 0.0);
  EXPECT_EQ(job.output_level.current, 1.0);
  const double k = job.output_level.coefficient;
  engine_tape_echo_process(job, 0.0f, 0.0f);
  EXPECT_NEAR(job.output_level.current, 1.0 - k, 1e-15);
  for (int i = 0; i < 4800; ++i) engine_tape_echo_process(job, 0.0f, 0.0f);
  EXPECT_LT(job.output_level.current, 1e-4);  // 100 ms = ten time constants
}

TEST(TapeEchoJob, MutedDryGivesOnlyHissUntilTheHead) {
  TapeEchoJob job = engine_tape_echo_job(false, 48000.0f);
  job.dry_muted = true;
  const int head = static_cast<int>(job.delay.heads[2].target);
  double before = 0.0, after = 0.0;
  for (int i = 0; i < head + 2000; ++i) {
    const float y = engine_tape_echo_process(job, i == 0 ? 1.0f : 0.0f, 0.0f);
    ASSERT_TRUE(std::isfinite(y));
    if (i < head - 40) before = std::fmax(before, std::fabs(y));
    else after = std::fmax(after, std::fabs(y));
  }
  EXPECT_LT(before, 2.5e-4 * 1.7320508 * 0.5 + 1e-6);  // hiss × echo volume
  EXPECT_GT(after, 0.01);
}

TEST(TapeEchoJob, Te150HeadsAndLowRates) {
  const TapeEchoJob job = engine_tape_echo_job(true, 44100.0f);
  EXPECT_NEAR(job.delay.heads[2].target / 44100.0, 3 * 0.045 * 8.571428 / 3, 1e-9);  // u = 45 ms at r = 0.5
  EXPECT_NEAR(job.instrument.current, 10.0, 1e-12);
  // Below about 1111 Hz the tone and head clamps cross; the job still runs and stays finite.
  for (float sr : {800.0f, 50.0f}) {
    TapeEchoJob low = engine_tape_echo_job(false, sr);
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(std::isfinite(engine_tape_echo_process(low, i % 7 ? 0.2f : -0.4f, 0.0f)));
  }
}

// With the tape's wow, flutter and hiss off, an echo is the input delayed by the head's delay D and
// filtered by the tone's one-pole low-passes y += k(x − y), twice (the de-emphasis undoes the
// pre-emphasis: a high shelf at −12 dB is the reciprocal of the one at +12 dB). So a sine burst's
// first echo has the complex amplitude input × echo volume × H(f)² × e^(−jωD), and each further pass
// multiplies by feedback × H(f)² × e^(−jω(D + 1)): the feedback takes the previous output, one
// sample later. D, the cutoff and the feedback come from the panel: the TE-101's heads at 2.4, 4.8
// and 7.2 / (12 + 28r) s and cutoff (12 + 28r) / 40 × 10 kHz, the TE-150's at 3, 5.785714 and
// 8.571428 × (70 − 50r) ms and cutoff 20 / (70 − 50r) × 10 kHz, the feedback intensity / 8.5. Left
// over are the tape's tanh at a level of 0.02 (a gain of 1 − y²/3, under 2e-4 a pass), f32 samples
// and the cubic read's error at these low frequencies (under 1e-5): 1e-3 on the magnitude and 1e-3
// rad on the phase (a few hundredths of a sample of delay).
TEST(TapeEchoJob, EchoesRepeatAtTheHeadsDelayScaledByTheFeedback) {
  struct Case {
    bool te150;
    int mode;  // 0: head 3, 1: head 2, 2: head 1
    float repeat_rate, intensity;  // panel positions (0..1 of 0..10)
    float sr;
  } cases[] = {
      {false, 0, 0.5f, 0.3f, 48000.0f}, {false, 1, 0.0f, 0.6f, 44100.0f}, {false, 2, 1.0f, 0.85f, 48000.0f},
      {false, 0, 0.2f, 0.5f, 96000.0f}, {true, 0, 0.5f, 0.3f, 44100.0f},  {true, 1, 1.0f, 0.7f, 48000.0f},
      {true, 2, 0.0f, 0.5f, 48000.0f},
  };
  for (const Case& c : cases) {
    TapeEchoJob job = engine_tape_echo_job(c.te150, c.sr);
    job.dry_muted = true;
    const int mode = panel_index_of(job.panel, "mode_selector");
    job.panel.positions[panel_index_of(job.panel, "repeat_rate")] = c.repeat_rate;
    job.panel.positions[panel_index_of(job.panel, "intensity")] = c.intensity;
    // Through another head first, so that this one turns on and starts at its delay instead of gliding.
    job.panel.positions[mode] = (c.mode == 0 ? 1.0f : 0.0f) / 5.0f;
    engine_tape_echo_apply_panel(job, true);
    job.panel.positions[mode] = static_cast<float>(c.mode) / 5.0f;
    engine_tape_echo_apply_panel(job, true);
    job.delay.wow_depth_s = job.delay.flutter_depth_s = 0.0;
    job.delay.hiss_level = 0.0;

    const double sr = c.sr, r = c.repeat_rate, head = 3 - c.mode;
    double d_s, cutoff;
    if (c.te150) {
      const double u = 70.0 - 50.0 * r;
      d_s = (head == 1 ? 3.0 : head == 2 ? 5.785714 : 8.571428) * u / 1000.0;
      cutoff = 20.0 / u * 10000.0;
    } else {
      const double v = 12.0 + 28.0 * r;
      d_s = 2.4 * head / v;
      cutoff = v / 40.0 * 10000.0;
    }
    const double delay = d_s * sr, feedback = 10.0 * c.intensity / 8.5;
    const double freq = sr / 192.0, w = 2.0 * M_PI * freq / sr;
    const double k = 1.0 - std::exp(-2.0 * M_PI * cutoff / sr);
    const std::complex<double> lp = k / (1.0 - (1.0 - k) * std::polar(1.0, -w));
    const std::complex<double> first = 0.02 * 0.5 * lp * lp * std::polar(1.0, -w * delay - M_PI / 2);
    const std::complex<double> want = feedback * lp * lp * std::polar(1.0, -w * (delay + 1.0));

    const std::size_t window = 7 * 192, margin = static_cast<std::size_t>(0.004 * sr);
    const std::size_t burst = window + 2 * margin;
    const double amp = 0.02 / job.instrument.current;
    std::vector<float> out(static_cast<std::size_t>(3.0 * delay) + burst + 100);
    for (std::size_t n = 0; n < out.size(); ++n) {
      const float x = n < burst ? static_cast<float>(amp * std::sin(w * static_cast<double>(n))) : 0.0f;
      out[n] = engine_tape_echo_process(job, x, 0.0f);
    }
    std::complex<double> echo[3];
    for (int e = 0; e < 3; ++e) {
      const std::size_t from = static_cast<std::size_t>(std::lround((e + 1) * delay)) + margin;
      const std::span<const float> x(out.data(), from + window);
      echo[e] = vesk::test::tone_of(x, freq, from, sr) * std::polar(1.0, -w * static_cast<double>(from));
    }
    const std::string what = std::string(c.te150 ? "TE-150" : "TE-101") + " mode " + std::to_string(c.mode) +
                             " rate " + std::to_string(c.repeat_rate) + " sr " + std::to_string(c.sr);
    // The first echo against the input sine 0.02·sin(ωn), at the default echo volume 0.5.
    EXPECT_NEAR(std::abs(echo[0]) / std::abs(first), 1.0, 1e-3) << what;
    EXPECT_NEAR(std::arg(echo[0] / first), 0.0, 1e-3) << what;
    for (int e = 0; e < 2; ++e) {
      const std::complex<double> got = echo[e + 1] / echo[e];
      EXPECT_NEAR(std::abs(got) / std::abs(want), 1.0, 1e-3) << what << " echo " << e + 1;
      EXPECT_NEAR(std::arg(got / want), 0.0, 1e-3) << what << " echo " << e + 1;
    }
  }
}

// The cookbook high shelf at f0, Q and gain dB, at ω rad per sample.
std::complex<double> high_shelf(double f0, double q, double db, double w, double sr) {
  const double a = std::pow(10.0, db / 40.0), w0 = 2.0 * M_PI * f0 / sr, c = std::cos(w0),
               beta = 2.0 * std::sqrt(a) * std::sin(w0) / (2.0 * q);
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const std::complex<double> num = a * ((a + 1) + (a - 1) * c + beta) - 2.0 * a * ((a - 1) + (a + 1) * c) * z1 +
                                   a * ((a + 1) + (a - 1) * c - beta) * z2;
  const std::complex<double> den =
      ((a + 1) - (a - 1) * c + beta) + 2.0 * ((a - 1) - (a + 1) * c) * z1 + ((a + 1) - (a - 1) * c - beta) * z2;
  return num / den;
}

// What the tape holds is the input through the record pre-emphasis, a high shelf of +12 dB at
// 2200 Hz, Q 0.7071 (then the saturation, here at 1e-3 where tanh bends by under 1e-5); a head at a
// whole delay D reads it back exactly and plays it through the de-emphasis, the same shelf at
// −12 dB, and the tone's two one-pole low-passes at 5000 Hz: de(ω) LP(ω)² e^(−jωD). With f32 samples
// and the tanh, 1e-4 on the magnitude and 1e-4 rad on the phase.
TEST(TapeDelay, RecordAndPlaybackShelvesAreTheHighShelfFormulas) {
  const double freqs[] = {50, 500, 1500, 2200, 4000, 9000, 15000};
  for (const double sr : {44100.0, 48000.0, 96000.0}) {
    for (const double f : freqs) {
      TapeDelay d = engine_tape_delay_new(sr, 0.66, 300.0, 0.002, 0.0);
      d.wow_depth_s = d.flutter_depth_s = 0.0;
      d.heads[0].gain = 1.0;
      d.heads[0].current = d.heads[0].target = 1000.0;
      const std::size_t settle = static_cast<std::size_t>(sr / 2), n = settle + static_cast<std::size_t>(sr);
      std::vector<float> in(n), tape(n), out(n);
      const double w = 2.0 * M_PI * f / sr;
      for (std::size_t i = 0; i < n; ++i) {
        in[i] = static_cast<float>(1e-3 * std::sin(w * static_cast<double>(i)));
        out[i] = engine_tape_delay_step(d, in[i], 0.0f);
        tape[i] = d.tape[d.write_index];
      }
      const std::complex<double> x = vesk::test::tone_of(in, f, settle, sr);
      const std::complex<double> pre = vesk::test::tone_of(tape, f, settle, sr) / x;
      const std::complex<double> play = vesk::test::tone_of(out, f, settle, sr) / vesk::test::tone_of(tape, f, settle, sr);
      const double k = 1.0 - std::exp(-2.0 * M_PI * 5000.0 / sr);
      const std::complex<double> lp = k / (1.0 - (1.0 - k) * std::polar(1.0, -w));
      const std::complex<double> want_pre = high_shelf(2200, 0.70710677, 12.0, w, sr);
      const std::complex<double> want_play = high_shelf(2200, 0.70710677, -12.0, w, sr) * lp * lp * std::polar(1.0, -w * 1000.0);
      EXPECT_NEAR(std::abs(pre) / std::abs(want_pre), 1.0, 1e-4) << sr << " at " << f;
      EXPECT_NEAR(std::arg(pre / want_pre), 0.0, 1e-4) << sr << " at " << f;
      EXPECT_NEAR(std::abs(play) / std::abs(want_play), 1.0, 1e-4) << sr << " at " << f;
      EXPECT_NEAR(std::arg(play / want_play), 0.0, 1e-4) << sr << " at " << f;
    }
  }
}

// The heads read m(n) = rate × (Dw sin(2π 0.8 n / rate) + Df sin(2π 9 n / rate)) samples further
// back than their delay, the wow's depth Dw = 2 × 0.002 / 3 / (2π 0.8) s and the flutter's Df =
// 0.002 / 3 / (2π 9) s: a pitch deviation of 1 − dm/dn, at most 0.2 %, two thirds of it wow's. A
// steady sine of a 48-sample period through the echo comes back with its phase moved by −ω m(n); its
// phase over two periods (Hann-windowed, so that the Doppler-shifted image does not leak in),
// unwrapped, gives the delay. Against m at the middle of the window, taken a group delay of the
// filters after the heads earlier, that is constant up to the head's read position carried in f32
// (steps of 1/512 sample at 96 kHz's 26,600 samples), the cubic read's phase error at ω = 2π/48
// (±3e-4 samples) and the window's average of m (under 1e-3 of its depth): ±2e-3 samples, against a
// wow of 12 to 25 samples and a flutter of 0.5 to 1.1.
TEST(TapeEchoJob, WowAndFlutterMoveTheDelayByTheirDepthsAtTheirRates) {
  struct Case {
    double sr;
    bool wow, flutter;
  } cases[] = {{48000.0, true, true}, {44100.0, true, false}, {48000.0, false, true}, {96000.0, true, true}};
  for (const Case& c : cases) {
    TapeEchoJob job = engine_tape_echo_job(false, static_cast<float>(c.sr));
    job.dry_muted = true;
    job.panel.positions[panel_index_of(job.panel, "intensity")] = 0.0f;
    engine_tape_echo_apply_panel(job, true);
    job.delay.hiss_level = 0.0;
    const double dw = c.wow ? job.delay.wow_depth_s : 0.0, df = c.flutter ? job.delay.flutter_depth_s : 0.0;
    EXPECT_NEAR(job.delay.wow_depth_s, 2.0 * 0.002 / 3.0 / (2.0 * M_PI * 0.8), 1e-9);
    EXPECT_NEAR(job.delay.flutter_depth_s, 0.002 / 3.0 / (2.0 * M_PI * 9.0), 1e-10);
    job.delay.wow_depth_s = dw;
    job.delay.flutter_depth_s = df;
    const double sr = c.sr, period = 48.0, w = 2.0 * M_PI / period;
    const std::size_t n = static_cast<std::size_t>(2.8 * sr);
    std::vector<float> out(n);
    const double amp = 0.01 / job.instrument.current;
    for (std::size_t i = 0; i < n; ++i)
      out[i] = engine_tape_echo_process(job, static_cast<float>(amp * std::sin(w * static_cast<double>(i))), 0.0f);
    auto m = [&](double t) {
      return sr * (dw * std::sin(2.0 * M_PI * 0.8 * t / sr) + df * std::sin(2.0 * M_PI * 9.0 * t / sr));
    };
    // The filters after the heads (the de-emphasis and the tone's low-passes at (12 + 28 × 0.5) / 40 ×
    // 10 kHz) hear the read a group delay late.
    const double tone_k = 1.0 - std::exp(-2.0 * M_PI * 6500.0 / sr);
    auto after_heads = [&](double wi) {
      const std::complex<double> lp = tone_k / (1.0 - (1.0 - tone_k) * std::polar(1.0, -wi));
      return high_shelf(2200, 0.70710677, -12.0, wi, sr) * lp * lp;
    };
    const double group = -std::arg(after_heads(w * 1.001) / after_heads(w * 0.999)) / (0.002 * w);
    std::vector<double> residual;
    double unwrapped = 0.0, previous = 0.0;
    bool first = true;
    for (std::size_t from = static_cast<std::size_t>(0.6 * sr); from + 96 < n; from += 16) {
      std::complex<double> z = 0.0;
      for (std::size_t i = 0; i < 96; ++i) {
        const double hann = 1.0 - std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / 96.0);
        z += hann * static_cast<double>(out[from + i]) * std::polar(1.0, -w * static_cast<double>(from + i));
      }
      const double phase = std::arg(z);
      if (!first) unwrapped += std::remainder(phase - previous, 2.0 * M_PI);
      first = false;
      previous = phase;
      residual.push_back(-unwrapped / w - m(static_cast<double>(from) + 47.5 - group));
    }
    const auto [lo, hi] = std::minmax_element(residual.begin(), residual.end());
    EXPECT_LT(*hi - *lo, 4e-3) << c.sr << " wow " << c.wow << " flutter " << c.flutter;  // ±2e-3 about its middle
  }
}

TEST(TapeDelay, CubicReadIsExactOnWholeDelays) {
  TapeDelay t = engine_tape_delay_new(1000.0, 0.1, 300.0, 0.0, 0.0);
  for (int i = 1; i <= 50; ++i) {
    t.write_index = (t.write_index + 1) % t.tape.size();
    t.tape[t.write_index] = static_cast<float>(i);
  }
  EXPECT_EQ(engine_delay_read_cubic(t, 1.0f), 49.0f);
  EXPECT_EQ(engine_delay_read_cubic(t, 10.0f), 40.0f);
  EXPECT_NEAR(engine_delay_read_cubic(t, 10.25f), 39.75f, 1e-5);  // linear data stays linear
  EXPECT_EQ(engine_delay_read_cubic(t, 0.0f), 49.0f);               // clamped to 1
}

// Delays past the write index read from the tape's end back, and a read whose points span the end
// takes them from both ends: on a tape that has wrapped, each whole delay gives the sample written
// that many writes before the last.
TEST(TapeDelay, CubicReadAcrossTheTapesEnd) {
  TapeDelay t = engine_tape_delay_new(1000.0, 0.1, 300.0, 0.0, 0.0);
  const std::size_t n = t.tape.size();
  const std::size_t writes = n + 30;
  for (std::size_t i = 1; i <= writes; ++i) {
    t.write_index = (t.write_index + 1) % n;
    t.tape[t.write_index] = static_cast<float>(i);
  }
  for (std::size_t d = 1; d + 5 <= n; ++d) {
    EXPECT_EQ(engine_delay_read_cubic(t, static_cast<float>(d)), static_cast<float>(writes - d)) << d;
    if (d + 6 > n) continue;
    // linear data stays linear between whole delays
    EXPECT_NEAR(engine_delay_read_cubic(t, static_cast<float>(d) + 0.5f), static_cast<float>(writes - d) - 0.5f,
                1e-3)
        << d;
  }
}

TEST(TapeEchoGolden, EchoesOfAShortBurst) {
  TapeEchoJob job = engine_tape_echo_job(false, 44100.0f);
  std::vector<double> got;
  for (int i = 0; i < 30000; ++i) {
    const float x = i < 200 ? static_cast<float>(0.4 * std::sin(0.07 * i)) : 0.0f;
    const float y = engine_tape_echo_process(job, x, 0.0f);
    if (i >= 12200 && i < 12400 && i % 20 == 0) got.push_back(y);
  }
  vesk::test::expect_golden("tape_echo", got, std::vector<double>/*GOLDEN:tape_echo*/{0.00019007765513379127, -0.00021571894467342645, 0.37330645322799683, 0.30130496621131897, -0.30190989375114441, -0.37158748507499695, 0.17561645805835724, 0.40390506386756897, -0.0083825541660189629, -0.40771180391311646}, 1e-6);
}

// Bursts through the echo at three rates, the repeat rate and intensity moved a third of the way in
// (the tone glides to its new cutoff, its coefficient remade while it moves): every output's bits,
// pinned by a hash, sample by sample and in runs of several lengths.
TEST(TapeEchoJob, PanelMovesGiveTheReferenceBits) {
  constexpr int kFrames = 60000, kMove = 20000;
  std::vector<float> in(kFrames);
  for (int i = 0; i < kFrames; ++i) in[i] = (i % 7000) < 300 ? static_cast<float>(0.6 * std::sin(0.05 * i)) : 0.0f;
  const auto move = [](TapeEchoJob& job) {
    job.panel.positions[static_cast<std::size_t>(panel_index_of(job.panel, "repeat_rate"))] = 0.9f;
    job.panel.positions[static_cast<std::size_t>(panel_index_of(job.panel, "intensity"))] = 0.95f;
    engine_tape_echo_apply_panel(job, false);
  };
  for (const bool runs : {false, true}) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
      TapeEchoJob job = engine_tape_echo_job(false, rate);
      std::vector<float> out(kFrames);
      if (!runs) {
        for (int i = 0; i < kFrames; ++i) {
          if (i == kMove) move(job);
          out[i] = engine_tape_echo_process(job, in[i], 0.0f);
        }
      } else {
        const std::size_t lengths[] = {1, 7, 16, 37, 173, 512};
        for (std::size_t at = 0, k = 0; at < kFrames; ++k) {
          if (at == kMove) move(job);
          const std::size_t end = at < kMove ? kMove : kFrames;
          const std::size_t len = std::min(lengths[k % 6], end - at);
          engine_tape_echo_run(job, &in[at], &out[at], len);
          at += len;
        }
      }
      for (const float y : out) hash = (hash ^ std::bit_cast<std::uint32_t>(y)) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 0xc27024609b5ed028ull) << "runs " << runs;
  }
}

// Runs of the tape against its steps, bit for bit, with heads behind every run (their reads all come
// first), heads close enough to read the run's own writes (sample by sample), heads at rest and
// gliding (with `settling`, also one that comes to rest inside the test, off its target), and
// emphasis filters settled or gliding to new coefficients; the runs in the portable build and each wide one.
TEST(TapeDelay, RunsGiveTheStepsBits) {
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    vesk::test::use_kernel_form(form);
    // (A tape that does not wrap in the test, and one that wraps within runs.)
    for (const double seconds : {0.66, 0.1}) {
      for (const double head : {5.0, 14.0, 19.0, 40.0, 3000.0}) {
        for (const double deviation : {0.0, 0.002}) {
          for (const bool emphasis_glides : {false, true}) {
            for (const bool settling : {false, true}) {
              const auto make = [seconds, head, deviation, emphasis_glides, settling] {
                TapeDelay t = engine_tape_delay_new(48000.0, seconds, 300.0, deviation, 2.5e-4);
                t.heads[0] = TapeHead{head, head, t.heads[0].glide, 1.0};
                t.heads[1] = TapeHead{head * 1.5, head * 3.0, t.heads[1].glide, 0.7};
                if (settling) t.heads[2] = TapeHead{head + 0.7, head + 0.1, 0.05, 0.4};
                if (emphasis_glides) {
                  for (GlidingBiquad* f : {&t.pre_emphasis, &t.de_emphasis}) {
                    const float gain_db = f == &t.pre_emphasis ? 6.0f : -6.0f;
                    f->target = engine_biquad_coefficients(7, 48000.0f, 3000.0f, 0.7f, gain_db);
                    f->glide = 0.005;  // settles a little under halfway through
                    f->settled = false;
                  }
                }
                return t;
              };
              TapeDelay stepped = make(), run = make();
              constexpr std::size_t kFrames = 12000;
              std::vector<float> in(kFrames), fb(kFrames), want(kFrames), got(kFrames);
              for (std::size_t i = 0; i < kFrames; ++i) {
                in[i] = (i % 3000) < 200 ? static_cast<float>(0.5 * std::sin(0.09 * static_cast<double>(i))) : 0.0f;
                fb[i] = static_cast<float>(0.6 + 0.3 * std::sin(0.001 * static_cast<double>(i)));
                want[i] = engine_tape_delay_step(stepped, in[i], fb[i]);
              }
              const std::size_t lengths[] = {1, 16, 7, 33, 3, 100};
              for (std::size_t at = 0, k = 0; at < kFrames; ++k) {
                const std::size_t len = std::min(lengths[k % 6], kFrames - at);
                engine_tape_delay_run(run, &in[at], &fb[at], &got[at], len);
                at += len;
              }
              EXPECT_EQ(std::memcmp(got.data(), want.data(), kFrames * sizeof(float)), 0)
                  << seconds << " " << head << " " << deviation << " " << emphasis_glides << " " << settling
                  << " form " << form;
              EXPECT_EQ(std::bit_cast<std::uint64_t>(run.previous_output),
                        std::bit_cast<std::uint64_t>(stepped.previous_output));
              EXPECT_EQ(run.write_index, stepped.write_index);
              EXPECT_EQ(run.de_emphasis.settled, stepped.de_emphasis.settled);
              for (std::size_t h = 0; h < 4; ++h) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(run.heads[h].current),
                          std::bit_cast<std::uint64_t>(stepped.heads[h].current));
              }
            }
          }
        }
      }
    }
  }
}

// Runs of the tape against its steps where the filters' flushes change their states: a burst dying
// into silence with no hiss (the states fall through the flush's threshold to zero), and states
// that start below the threshold or at -0. Each case must take the runs that redo such flushes.
TEST(TapeDelay, RunsGiveTheStepsBitsWhereFiltersFlush) {
  struct Case {
    double de_s1, pre_s2, tone0, tone1;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, 0.0},
      {1e-201, 0.0, 0.0, 0.0},
      {0.0, -1e-250, 0.0, 0.0},
      {0.0, 0.0, -0.0, 3e-220},
      {-0.0, -0.0, 0.0, -0.0},
  };
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    vesk::test::use_kernel_form(form);
    for (const Case& c : cases) {
      const auto make = [&c] {
        TapeDelay t = engine_tape_delay_new(48000.0, 0.2, 300.0, 0.0, 0.0);
        t.heads[0] = TapeHead{700.0, 700.0, t.heads[0].glide, 1.0};
        t.de_emphasis.s1 = c.de_s1;
        t.pre_emphasis.s2 = c.pre_s2;
        t.tone_lp[0] = c.tone0;
        t.tone_lp[1] = c.tone1;
        return t;
      };
      TapeDelay stepped = make(), run = make();
      constexpr std::size_t kFrames = 9000;
      std::vector<float> in(kFrames), fb(kFrames, 0.0f), want(kFrames), got(kFrames);
      for (std::size_t i = 0; i < kFrames; ++i) {
        in[i] = i < 100 ? static_cast<float>(0.5 * std::sin(0.09 * static_cast<double>(i))) : 0.0f;
        want[i] = engine_tape_delay_step(stepped, in[i], fb[i]);
      }
      bool redone = false;
      for (std::size_t at = 0; at < kFrames; at += 64) {
        engine_tape_delay_run(run, &in[at], &fb[at], &got[at], std::min<std::size_t>(64, kFrames - at));
        redone = redone || run.flushes.flushing_runs() > 0;
      }
      EXPECT_EQ(std::memcmp(got.data(), want.data(), kFrames * sizeof(float)), 0) << c.de_s1 << " form " << form;
      EXPECT_TRUE(redone) << c.de_s1 << " form " << form;
      for (const auto& [a, b] : {std::pair{run.de_emphasis.s1, stepped.de_emphasis.s1},
                                std::pair{run.de_emphasis.s2, stepped.de_emphasis.s2},
                                std::pair{run.pre_emphasis.s1, stepped.pre_emphasis.s1},
                                std::pair{run.pre_emphasis.s2, stepped.pre_emphasis.s2},
                                std::pair{run.tone_lp[0], stepped.tone_lp[0]},
                                std::pair{run.tone_lp[1], stepped.tone_lp[1]}}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << c.de_s1 << " form " << form;
      }
    }
  }
}

// A head sent to an infinite place glides into NaN, which reads at the smallest delay: the run must
// take those samples one by one, as the steps do, rather than read ahead of its own writes.
TEST(TapeDelay, RunsGiveTheStepsBitsWithAHeadGlidingToInfinity) {
  struct Case {
    double current, target;
  } const cases[] = {{700.0, HUGE_VAL}, {HUGE_VAL, 700.0}, {HUGE_VAL, HUGE_VAL}};
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    vesk::test::use_kernel_form(form);
    for (const Case& c : cases) {
      TapeDelay stepped = engine_tape_delay_new(48000.0, 0.2, 300.0, 0.002, 0.0);
      stepped.heads[0] = TapeHead{c.current, c.target, stepped.heads[0].glide, 0.5};
      stepped.heads[1] = TapeHead{900.0, 900.0, stepped.heads[1].glide, 0.5};
      TapeDelay run = stepped;
      constexpr std::size_t kFrames = 256;
      std::vector<float> in(kFrames), fb(kFrames, 0.25f), want(kFrames), got(kFrames);
      for (std::size_t i = 0; i < kFrames; ++i) {
        in[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
        want[i] = engine_tape_delay_step(stepped, in[i], fb[i]);
      }
      for (std::size_t at = 0; at < kFrames; at += 64) engine_tape_delay_run(run, &in[at], &fb[at], &got[at], 64);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), kFrames * sizeof(float)), 0)
          << c.current << " to " << c.target << " form " << form;
    }
  }
}

TEST(TapeDelay, CubicReadOfANaNDelayIsNaNWithoutAnUndefinedRead) {
  TapeDelay t = engine_tape_delay_new(48000.0, 0.1, 300.0, 0.002, 0.0);
  for (int i = 0; i < 64; ++i) engine_tape_delay_step(t, 0.5f, 0.0f);
  EXPECT_TRUE(std::isnan(engine_delay_read_cubic(t, std::nanf(""))));
}

// The tone remakes its coefficient whenever its cutoff moves: a NaN cutoff, whatever its bits (the
// NaN that marks "no coefficient made yet" among them), is never taken for the cutoff it was made from.
TEST(TapeDelay, ANaNToneCutoffIsNeverTakenForTheLastOne) {
  for (const double nan : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    TapeDelay t = engine_tape_delay_new(48000.0, 0.1, 300.0, 0.002, 0.0);
    t.tone_target_hz = nan;
    EXPECT_TRUE(std::isnan(engine_tape_delay_step(t, 0.5f, 0.0f))) << std::signbit(nan);
    EXPECT_TRUE(std::isnan(t.tone_k)) << std::signbit(nan);
  }
}

}  // namespace
}  // namespace vesk::engine
