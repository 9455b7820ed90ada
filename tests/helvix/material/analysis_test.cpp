// Material analysis against known signals: pitch of a tone, BS.1770 loudness, the partials of a sum
// of sines, the transform and arctangent, envelope times, the vector's defaults, its document
// reader, and the same bits on every run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_fixtures.h"
#include "helvix/analysis/feature_vector.h"
#include "helvix/analysis/pitch_loudness.h"
#include "helvix/analysis/spectrum.h"

namespace vesk::helvix {
namespace {

// Stereo samples are interleaved, left first, with `channels` set to 2; the defaults describe a
// mono recording at 48 kHz.
Recording tone_recording(std::vector<float> samples, std::uint8_t channels = 1, float rate = 48000) {
  Recording r;
  r.samples = std::move(samples);
  r.channels = channels;
  r.rate = rate;
  return r;
}

// Signed distance in hundredths of a semitone, 1200 to the octave. One cent at 440 Hz is about
// 0.25 Hz, so the same limit is equally strict at every pitch.
double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

TEST(Analysis, TransformAndArctangent) {
  const FftPlan64 plan = analysis_fft_plan(2048);
  std::vector<double> re(2048, 0.0), im(2048, 0.0);
  // A unit impulse transforms to 1 + 0i in every bin, which needs no rounding, hence the exact
  // comparisons. The step of 101 visits odd and even bins alike.
  re[0] = 1.0;
  analysis_fft(plan, re, im);
  for (std::size_t k = 0; k < 2048; k += 101) {
    EXPECT_EQ(re[k], 1.0);
    EXPECT_EQ(im[k], 0.0);
  }
  // The transform works in place, so both arrays must be refilled before the second run. Three
  // whole cycles of a cosine split evenly between bin 3 and its mirror 2048 - 3 = 2045, and 1024
  // in each shows that the forward transform does not divide by its length.
  for (std::size_t i = 0; i < 2048; ++i) {
    re[i] = std::cos(2 * M_PI * 3 * i / 2048.0);
    im[i] = 0;
  }
  analysis_fft(plan, re, im);
  EXPECT_NEAR(re[3], 1024, 1e-9);
  EXPECT_NEAR(re[2045], 1024, 1e-9);
  EXPECT_NEAR(re[4], 0, 1e-9);
  // The length 1 is refused too, although it is 2 to the power 0.
  EXPECT_DEATH(analysis_fft_plan(6), "fft size must be a power of two");
  EXPECT_DEATH(analysis_fft_plan(1), "fft size must be a power of two");
  // The expected values are written out on the axes because `analysis_atan2` differs from the
  // library there: for (-0.0, -1) `std::atan2` returns -pi, while this one must return +pi.
  struct Case {
    double y, x, expected;
  } cases[] = {{0, 0, 0}, {1, 0, M_PI / 2}, {0, -1, M_PI}, {-0.0, -1, M_PI}, {-1, -1, -3 * M_PI / 4}, {1, 2, std::atan2(1, 2)},
               {-3, 0.5, std::atan2(-3, 0.5)}};
  for (const Case& c : cases) EXPECT_NEAR(analysis_atan2(c.y, c.x), c.expected, 1e-15) << c.y << " " << c.x;
}

TEST(Analysis, SpectrumFramesReadTheirAmplitudes) {
  SpectrumAnalyser a = spectrum_analyser_new();
  SpectrumFrame f = spectrum_frame_new();
  std::vector<float> sine(8192);
  // 100 cycles in 2048 samples put the tone exactly on bin 100, so `mag` can be read as the sine's
  // amplitude without interpolating between bins.
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 100 * i / 2048.0));
  spectrum_frame_pair(a, sine, {}, 10, f);
  EXPECT_NEAR(f.mag[100], 0.5, 1e-6);
  // A stereo frame whose right channel is silent keeps XL / 2 and reads |XL| / sqrt 2.
  std::vector<float> silent(sine.size(), 0.0f);
  SpectrumFrame s = spectrum_frame_new();
  spectrum_frame_pair(a, sine, silent, 10, s);
  EXPECT_NEAR(s.mag[100], 0.5 / std::sqrt(2.0), 1e-6);
  // `re` and `im` halve while `mag` only drops to 0.354, so in stereo `mag` cannot be recomputed
  // from the stored complex value with the mono scale.
  EXPECT_NEAR(s.re[100], f.re[100] / 2, 1e-6);
  EXPECT_NEAR(s.im[100], f.im[100] / 2, 1e-6);
}

TEST(Analysis, PitchOfATone) {
  for (double hz : {440.0, 220.0, 82.41, 1318.5}) {
    const std::vector<float> x = test::sine_wave(hz, 1.0, 48000, 0.5);
    const MaterialAnalysis a = analyse_vector(tone_recording(x));
    ASSERT_TRUE(a.pitch_hz) << hz;
    EXPECT_LT(std::fabs(cents(*a.pitch_hz, hz)), 1.0) << hz << " read " << *a.pitch_hz;
  }
  std::vector<double> w(16384);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(2 * M_PI * 220 * i / 48000.0);
  const PitchFrame p = pitch_window(w, 48000);
  EXPECT_TRUE(p.voiced);
  EXPECT_NEAR(p.f0, 220, 0.5);
  EXPECT_GT(p.clarity, 0.95);
  // The 50000 zeros are longer than the 16384 window, so it is silence, not length, that leaves no
  // frames. The 800 constant samples below are shorter than a window yet still give one frame,
  // unvoiced because a constant has no period.
  EXPECT_TRUE(pitch_frames(std::vector<double>(50000, 0.0), 48000, 5, 16384).empty());
  const auto one = pitch_frames(std::vector<double>(800, 0.3), 48000, 5, 16384);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].voiced);
  // The frame with clarity 0.1 must not count: the middle of all three pitches would be 200. Of
  // the remaining 100 and 200 the lower is returned, not a value between them.
  const PitchFrame frames[] = {{true, 100, 0.9}, {true, 200, 0.9}, {true, 400, 0.1}};
  const auto summary = pitch_summary(frames, 0.5);
  ASSERT_TRUE(summary);
  EXPECT_NEAR(summary->first, 100.0, 1e-9);
  EXPECT_NEAR(summary->second, 0.9, 1e-12);
}

TEST(Analysis, LoudnessFollowsBs1770) {
  // A 1 kHz sine at 0 dBFS: -3.01 LUFS on one channel, about 0 LUFS given as mono (both channels).
  const std::vector<float> full = test::sine_wave(997, 10.0, 48000, 1.0);
  const std::vector<float> silent(full.size(), 0.0f);
  EXPECT_NEAR(loudness_lufs(full, silent, 48000), -3.01, 0.1);
  // An empty second channel means mono and is not the same as a silent one: the signal counts on
  // both sides, doubling the power, and 10 log10(2) = 3.01 LU lifts -3.01 to 0.
  EXPECT_NEAR(loudness_lufs(full, {}, 48000), 0.0, 0.1);
  // -20 dBFS reads 20 LU lower; at 44.1 kHz the same.
  EXPECT_NEAR(loudness_lufs(test::sine_wave(997, 10.0, 44100, 0.1), {}, 44100), -20.0, 0.1);
  // Gating: a loud second after nine silent ones reads the loud part alone.
  std::vector<float> gated(48000 * 10, 0.0f);
  const std::vector<float> burst = test::sine_wave(997, 1.0, 48000, 1.0);
  std::copy(burst.begin(), burst.end(), gated.end() - static_cast<std::ptrdiff_t>(burst.size()));
  // The tolerance is wide because blocks straddling the onset pass the gate as well. With 400 ms
  // blocks every 100 ms, seven are full and three hold 1/4, 1/2 and 3/4 of the burst: 8.5 / 10
  // reads about -0.7.
  EXPECT_NEAR(loudness_lufs(gated, {}, 48000), 0.0, 1.0);  // ungated, the mean would read -10
  // At about -120 dBFS no block passes the absolute gate of -70 LUFS, so the result is the same
  // fixed floor as for empty input.
  EXPECT_EQ(loudness_lufs(std::vector<float>(48000, 1e-6f), {}, 48000), -144.0f);
  EXPECT_EQ(loudness_lufs({}, {}, 48000), -144.0f);
}

TEST(Analysis, PartialsOfASum) {
  struct P {
    double hz, amp;
  } parts[] = {{220, 0.4}, {550, 0.2}, {1210, 0.1}, {3003, 0.05}};
  std::vector<float> x(48000 * 2);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = 0;
    for (const P& p : parts) v += p.amp * std::sin(2 * M_PI * p.hz * i / 48000.0 + p.hz);
    x[i] = static_cast<float>(v);
  }
  const MaterialAnalysis a = analyse_vector(tone_recording(x));
  ASSERT_EQ(a.partials.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Partials are matched by index, so they must come out in the order of `parts`, which is both
    // rising in frequency and falling in amplitude. Bins of a 2048-point transform lie 23.4 Hz
    // apart, so 0.05 Hz requires interpolation.
    EXPECT_NEAR(a.partials[i].freq_hz, parts[i].hz, 0.05) << i;
    EXPECT_NEAR(a.partials[i].amplitude, parts[i].amp, parts[i].amp * 0.02) << i;
    // The phase refers to the recording's first frame: sin(wt + hz) = cos(wt + hz - pi/2).
    const double expected = std::remainder(parts[i].hz - M_PI / 2, 2 * M_PI);
    // The difference is wrapped as well, since phases of 3.14 and -3.14 are nearly equal but
    // subtract to 6.28.
    EXPECT_NEAR(std::remainder(a.partials[i].phase - expected, 2 * M_PI), 0.0, 0.05) << i;
  }
  // One spectrum for each started step of 256 frames, here 96000 / 256 = 375, each with 2048 / 2 +
  // 1 bins.
  EXPECT_EQ(a.spectra.size(), (x.size() + 255) / 256);
  EXPECT_EQ(a.spectra[0].size(), 1025u);
  // A recording of at most 256 frames yields partials from its single frame.
  std::vector<float> brief(256);
  for (std::size_t i = 0; i < brief.size(); ++i) brief[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1500 * i / 48000.0));
  const MaterialAnalysis b = analyse_vector(tone_recording(brief));
  ASSERT_FALSE(b.partials.empty());
  const Partial loudest = *std::max_element(b.partials.begin(), b.partials.end(),
                                            [](const Partial& p, const Partial& q) { return p.amplitude < q.amplitude; });
  // 256 samples hold only eight cycles of the tone, so the frequency limit is far looser than for
  // the two-second sum.
  EXPECT_NEAR(loudest.freq_hz, 1500, 25);
}

TEST(Analysis, VectorTermsOfKnownSignals) {
  // A steady 1 kHz sine, 2 s, mono.
  const std::vector<float> s = test::sine_wave(1000, 2.0, 48000, 0.5);
  const auto raw = vector_terms(s, {}, 48000);
  EXPECT_NEAR(raw[0], 0.0, 0.05);    // centroid.mean: log2(1000 / 1000)
  EXPECT_LT(raw[6], -3.0);           // flatness.mean far below 0
  EXPECT_NEAR(raw[27], 0.0, 0.02);   // inharmonicity
  EXPECT_GT(raw[26], 0.95);          // pitchedness
  EXPECT_EQ(raw[28], 0.0);           // width
  EXPECT_NEAR(raw[30], std::log2(0.1), 1e-12);
  // Left against negated left: width 1.
  std::vector<float> neg(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) neg[i] = -s[i];
  EXPECT_NEAR(vector_terms(s, neg, 48000)[28], 1.0, 1e-12);
  // Silence and low rates give the defaults (loudness -70, no partials).
  const MaterialAnalysis quiet = analyse_vector(tone_recording(std::vector<float>(48000, 0.0f)));
  EXPECT_TRUE(quiet.partials.empty());
  EXPECT_FALSE(quiet.pitch_hz);
  const auto defaults = vector_terms(std::vector<float>(48000, 0.0f), {}, 48000);
  // The vector's loudness default is -70, not the -144 that `loudness_lufs` returns for silence.
  EXPECT_EQ(defaults[29], -70.0);
  EXPECT_EQ(defaults[0], -5.0);
  // The rate causes the empty result, not the length: these 1000 samples give no spectrum at 1
  // kHz, while 100 samples at 48 kHz give one.
  const MaterialAnalysis slow = analyse_vector(tone_recording(test::sine_wave(100, 1.0, 1000), 1, 1000));
  EXPECT_TRUE(slow.spectra.empty());
  EXPECT_TRUE(slow.partials.empty());
  // 100 samples: one zero-padded spectrum, and the envelope of a single value.
  const MaterialAnalysis hundred = analyse_vector(tone_recording(test::sine_wave(1000, 100.0 / 48000, 48000)));
  EXPECT_EQ(hundred.spectra.size(), 1u);
  const double single[] = {0.3};
  // A single envelope value still reads as one step of 256 frames, about 5.3 ms, for three of the
  // entries.
  const auto adsr = envelope_times(single, 48000);
  EXPECT_EQ(adsr[0], 256.0 / 48000);
  EXPECT_EQ(adsr[1], 256.0 / 48000);
  EXPECT_EQ(adsr[2], 0.0);
  EXPECT_EQ(adsr[3], 256.0 / 48000);
}

TEST(Analysis, TheVectorDocumentAndNormalising) {
  const auto doc = read_vector_doc(vector_doc_text());
  ASSERT_TRUE(std::holds_alternative<VectorNorm>(doc));
  const VectorNorm& norm = std::get<VectorNorm>(doc);
  std::array<double, 32> raw{};
  raw[4] = 0.5;  // flux.mean above its range: clamped to 0.2
  raw[0] = NAN;  // a NaN takes the lower bound
  const AnalysisVector v = normalise_terms(raw, norm);
  EXPECT_NEAR(v[4], 3.6f, 1e-6);
  // The lower bound is -5, the same value silence gives, and with mean 0.5 and deviation 1 it
  // normalises to -5.5.
  EXPECT_NEAR(v[0], (-5.0 - 0.5) / 1.0, 1e-6);
  // `std::get` throws if the document was accepted, so a missing error also fails the test.
  const auto err = [](const std::string& text) { return std::get<std::string>(read_vector_doc(text)); };
  // The sixty blanks are plain JSON whitespace and must not affect the element count of 31.
  std::string thirty_one = "[" + std::string(30 * 2, ' ');
  for (int i = 0; i < 31; ++i) thirty_one += (i ? ",1" : "1");
  thirty_one += "]";
  std::string ones = "[1";
  for (int i = 1; i < 32; ++i) ones += i == 7 ? ",0" : ",1";
  ones += "]";
  std::string good = "[1";
  for (int i = 1; i < 32; ++i) good += ",1";
  good += "]";
  // The string stands at index 3 of a full 32 elements, so the type is reported rather than the
  // count.
  std::string texty = "[1,1,1,\"x\"";
  for (int i = 4; i < 32; ++i) texty += ",1";
  texty += "]";
  EXPECT_EQ(err("{\"mean\":" + good + ",\"sd\":" + thirty_one + "}"), "`sd` holds 31 numbers, not 32");
  EXPECT_EQ(err("{\"mean\":" + good + ",\"sd\":" + ones + "}"), "sd[7] must be positive");
  EXPECT_EQ(err("{\"mean\":" + texty + ",\"sd\":" + good + "}"), "`mean`[3] is not a number");
  EXPECT_EQ(err("{\"sd\":" + good + "}"), "missing array `mean`");
  EXPECT_FALSE(err("{").empty());
}

TEST(Analysis, TwoRunsGiveTheSameBits) {
  std::vector<float> x = test::sine_wave(331, 3.0, 44100, 0.3, 2);
  // Only even indices change, so the left channel alone gains a slow tone of about 29.5 Hz and the
  // two channels differ.
  for (std::size_t i = 0; i < x.size(); i += 2) x[i] += static_cast<float>(0.1 * std::sin(i * 0.0021));
  const Recording r = tone_recording(x, 2, 44100);
  const MaterialAnalysis a = analyse_vector(r), b = analyse_vector(r);
  EXPECT_EQ(std::memcmp(a.vector.data(), b.vector.data(), sizeof(float) * 32), 0);
  ASSERT_EQ(a.partials.size(), b.partials.size());
  EXPECT_EQ(std::memcmp(a.partials.data(), b.partials.data(), sizeof(Partial) * a.partials.size()), 0);
  EXPECT_EQ(a.spectra, b.spectra);
  EXPECT_EQ(a.pitch_hz, b.pitch_hz);
  // Two identical NaNs would pass the byte comparison, so finiteness is checked separately.
  for (float t : a.vector) EXPECT_TRUE(std::isfinite(t));
}

}  // namespace
}  // namespace vesk::helvix
