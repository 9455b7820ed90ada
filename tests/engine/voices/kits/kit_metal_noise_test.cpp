// The kits' hats and cymbals that mix the metallic source with noise, measured against their formulas
// in absolute terms: the source's lines at their levels through each part's filters, drive, level and
// output gain, under the part's envelope; and the noise's level and spectrum through its own filters.
//
// The metallic source and its phases are the same at every strike, the noise is not: each strike's
// seed follows the kit's strike count. So each part is struck K times, each in its own engine after
// k silent strikes of another part, and the K renders are split into their mean (the lines, with the
// noise's power cut K-fold) and each render's residual from it (the noise alone, K − 1 degrees of
// freedom in all). Both are divided by the part's envelope first, so that what they hold stands still
// over the windows.
//
// Lines are read by hann_tone and held against the formula's amplitude times the window's mean of
// their envelope (hann_mean). A line's tolerance is four spreads of the noise around it (the noise's
// density there through its filters: a white floor of variance V moves a line of amplitude a by a
// relative spread √(3V / N) / a over an N-frame Hann window, √K less in the mean), plus what the
// source's own neighbouring lines lean on it by: lines under a hertz away and 40 dB down, and one
// 3.6 Hz from the 540 Hz square 23 dB down, reach a line through a 1.2 to 1.4 s window's main lobe
// and first side lobe by up to 0.5 %.
//
// The noise's bands are Welch periodograms of the residuals over 2048-frame Hann segments, summed
// over a band's bins and held against the formula's σ² |H(f)|² at those bins, σ² = 1/3 the uniform
// noise's variance. Their tolerance is four spreads of that estimate: a Hann periodogram's bins
// correlate with their neighbours by −2/3 and 1/6 (their powers by 4/9 and 1/36), so a band's sum of
// bins S_k over S segments and K − 1 degrees of freedom has the relative variance
// 1.944 Σ S_k² / (Σ S_k)² / (S (K − 1)). Each band is checked, and all of them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "engine/render/note_entry.h"
#include "engine/voices/kits/kit_machinery.h"
#include "kit_harness.h"
#include "signals.h"

namespace vesk::engine {
namespace {
namespace kit_metal {

using vesk::test::blep_step;
using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;
constexpr double kRate = test::kExactRate;

cd z1(double f, double rate) { return std::polar(1.0, -2.0 * kPi * f / rate); }
double pole_of(double fc, double rate) { return std::exp(-2.0 * kPi * fc / rate); }
// The one-pole low-pass y ← y + (1 − a)(x − y) at f.
cd lp(double fc, double f, double rate = kRate) {
  const double a = pole_of(fc, rate);
  return (1.0 - a) / (1.0 - a * z1(f, rate));
}
// The one-pole high-pass y ← a (y + x − x_prev) at f.
cd hp(double fc, double f, double rate = kRate) {
  const double a = pole_of(fc, rate);
  return a * (1.0 - z1(f, rate)) / (1.0 - a * z1(f, rate));
}
// The constant-peak band-pass at f.
cd bp(double f0, double q, double f, double rate = kRate) {
  const double w = 2.0 * kPi * std::clamp(f0 / rate, 0.0005, 0.45), alpha = std::sin(w) / (2.0 * q);
  const cd z = z1(f, rate);
  return (alpha / (1.0 + alpha)) * (1.0 - z * z) /
         (1.0 - (2.0 * std::cos(w) / (1.0 + alpha)) * z + ((1.0 - alpha) / (1.0 + alpha)) * z * z);
}
double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }
// A PolyBLEP square's first line at f: 4/π under the rounding's sinc².
double square_line(double f, double rate) { return 4.0 / kPi * std::pow(sinc(f / rate), 2); }
double env(double t, double d) { return std::exp(-6.9078 * t / std::fmax(d, 0.001)); }

// The metallic source's lines at scale s: the six squares' fundamentals (the first 1.35 times), and the
// products of neighbours that stand clear of the others (see the metallic source's own test).
struct SourceLine {
  double hz, level;
};
std::vector<SourceLine> source_lines(double s, double rate) {
  constexpr double kBase[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  std::vector<SourceLine> lines;
  for (int k = 0; k < 6; ++k) lines.push_back({s * kBase[k], 0.125 * (k == 0 ? 1.35 : 1.0) * square_line(s * kBase[k], rate)});
  for (int k : {1, 2, 4, 5}) {
    const double f = s * kBase[k], g = s * kBase[k - 1];
    const double product = 0.125 * 0.35 * square_line(f, rate) * square_line(g, rate) / 2.0;
    lines.push_back({f + g, product});
    if (k == 5) lines.push_back({f - g, product});
  }
  return lines;
}

// One noisy metallic part: how to strike it, what its formula puts out, and where to look.
struct Part {
  const char* what;
  const char* fixture;
  double note;
  std::vector<std::pair<std::string, double>> panel;
  int part = 0;       // its index in the kit's table
  double quiet_note;  // a part whose level the panel sets to 0, struck first to move the strike count
  double rate;
  // The lines that reach the output (the source's at its scale, and any sines of the part's own) at
  // their levels, times line_chain(f) (the filters and gains on their way to the output) and under
  // line_env(t).
  std::vector<SourceLine> lines;
  std::function<cd(double)> line_chain;
  std::function<double(double)> line_env;
  // The noise at the output: σ² |noise_chain(f)|² under noise_env(t)².
  std::function<cd(double)> noise_chain;
  std::function<double(double)> noise_env;
  bool tanh = false;  // the part's sum passes a tanh, and then only the factor `out`
  double out = 1.0;
  double from = 0.0, length = 0.0;  // two windows of `length` from `from` on
  std::vector<std::pair<double, double>> bands;  // noise bands (Hz), and all of them together
  double leak = 0.005;  // what the source's neighbouring lines may move a line by (see above)
  int strikes = 12;
  // When set, the part is struck by the kit's pattern player from this stored sequence (its first
  // step, at the host's beat 0 at 120 a minute), not by a note.
  std::vector<double> sequence;
};

constexpr double kNoiseVar = 1.0 / 3.0;  // a uniform noise in [−1, 1)
constexpr std::size_t kSegment = 2048;

struct Renders {
  std::vector<std::vector<float>> each;
  std::vector<double> mean;
};

Renders render_strikes(const Part& p, std::size_t frames) {
  Renders r;
  r.mean.assign(frames, 0.0);
  for (int k = 0; k < p.strikes; ++k) {
    Engine e = test::kit_engine(p.fixture, p.rate);
    for (const auto& [key, value] : p.panel) test::panel(e, key, value);
    for (int q = 0; q < k; ++q) note_on_entry(e, false, p.quiet_note, p.rate);
    if (p.sequence.empty()) {
      note_on_entry(e, false, p.note, p.rate);
      r.each.push_back(test::render_frames(e, frames));
    } else {
      std::string steps;
      for (const double n : p.sequence) steps += (steps.empty() ? "" : ",") + std::string(R"({"note":)") + std::to_string(n) + "}";
      test::command(e, R"({"type":"sequence.set","payload":{"steps":[)" + steps + "]}}");
      constexpr std::size_t kBlock = 256;
      std::vector<float> out;
      const std::vector<test::Strike> struck =
          test::play_blocks(e, frames / kBlock + 1, kBlock, 120.0, test::steady(0.0, 120.0, kBlock, p.rate), &out);
      EXPECT_EQ(struck.front(), (test::Strike{0, static_cast<std::uint32_t>(p.part)})) << p.what;
      out.resize(frames);
      r.each.push_back(std::move(out));
    }
    EXPECT_LT(test::peak_of(r.each.back()), 0.7) << p.what;  // under the soft clip's knee
    for (std::size_t i = 0; i < frames; ++i) r.mean[i] += r.each.back()[i] / p.strikes;
  }
  return r;
}

// The tanh's slope for a small argument X of spread σ: 1 − σ² to its first order, whatever X's
// distribution. σ(t) = σ̄ env(t), σ̄ the spread of the flattened output over the factor after the tanh.
struct Slope {
  double spread = 0.0;  // σ̄
  std::function<double(double)> env;
  double at(double t) const { return 1.0 - std::pow(spread * env(t), 2); }
};

void check_part(const Part& p) {
  SCOPED_TRACE(p.what);
  const auto frames = [&](double s) { return static_cast<std::size_t>(s * p.rate); };
  const std::size_t from = frames(p.from), length = frames(p.length), total = frames(p.from + 2.0 * p.length) + 1;
  const Renders r = render_strikes(p, total);

  // Flattened by the lines' envelope (the mean) and the noise's (the residuals).
  std::vector<float> mean(total);
  for (std::size_t i = 0; i < total; ++i) mean[i] = static_cast<float>(r.mean[i] / p.line_env(static_cast<double>(i) / p.rate));

  Slope slope{0.0, p.line_env};
  if (p.tanh) {
    // |tanh| ≤ 1, and the output's low-pass only averages what it is given.
    for (const std::vector<float>& x : r.each) EXPECT_LE(test::peak_of(x), p.out * (1.0 + 1e-6));
    double sum = 0.0;
    for (std::size_t i = from; i < from + 2 * length; ++i) {
      const double x = r.each[0][i] / p.out / p.line_env(static_cast<double>(i) / p.rate);
      sum += x * x;
    }
    slope.spread = std::sqrt(sum / static_cast<double>(2 * length));
    // The slope's second-order term (about 2σ⁴) stays under 10⁻⁵ where it is measured.
    ASSERT_LT(slope.spread * p.line_env(p.from), 0.06);
  }

  // The lines.
  const double K = p.strikes;
  for (const SourceLine& l : p.lines) {
    const cd chain = p.line_chain(l.hz);
    const double amp = std::abs(l.level * chain);
    // The noise's floor around the line in the flattened mean, its envelope over the line's at the
    // window's Hann-weighted mean square.
    for (const std::size_t at : {from, from + length}) {
      double w2 = 0.0, wr2 = 0.0;
      for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(at + i) / p.rate;
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(length));
        w2 += w * w;
        wr2 += w * w * std::pow(p.noise_env(t) / p.line_env(t), 2);
      }
      const double v = kNoiseVar * std::norm(p.noise_chain(l.hz)) * wr2 / w2 / K;
      const double spread = std::sqrt(3.0 * v / static_cast<double>(length)) / amp;
      const double eps = 4.0 * spread + p.leak;
      const cd measured = vesk::test::hann_tone(mean, l.hz, at, length, p.rate);
      const cd g = vesk::test::hann_mean([&](double t) { return cd(slope.at(t)); }, at, length, p.rate);
      const std::string what = "line at " + std::to_string(l.hz) + " Hz, window at " + std::to_string(at / p.rate) +
                               " s, tolerance " + std::to_string(eps);
      EXPECT_NEAR(std::abs(measured) / (amp * std::abs(g)), 1.0, eps) << what;
    }
  }

  // The noise's bands, in each window: the residuals over the noise's envelope.
  for (const std::size_t at : {from, from + length}) {
    const std::size_t segments = length / kSegment;
    std::vector<double> power(kSegment / 2, 0.0);
    double slope2 = 0.0;
    std::vector<double> w(kSegment);
    double w2 = 0.0;
    for (std::size_t i = 0; i < kSegment; ++i) {
      w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(kSegment));
      w2 += w[i] * w[i];
    }
    for (int k = 0; k < p.strikes; ++k)
      for (std::size_t s = 0; s < segments; ++s) {
        std::vector<cd> a(kSegment);
        for (std::size_t i = 0; i < kSegment; ++i) {
          const std::size_t n = at + s * kSegment + i;
          const double t = static_cast<double>(n) / p.rate;
          a[i] = w[i] * (r.each[k][n] - r.mean[n]) / p.noise_env(t);
          if (k == 0) slope2 += w[i] * w[i] * std::pow(slope.at(t), 2) / w2 / static_cast<double>(segments);
        }
        ::vesk::test::reference_fft(a);
        for (std::size_t b = 0; b < kSegment / 2; ++b) power[b] += std::norm(a[b]) / w2;
      }
    // Each bin's mean over segments, the residuals' K − 1 degrees of freedom in all.
    for (double& v : power) v /= (K - 1.0) * static_cast<double>(segments);
    std::vector<std::pair<double, double>> bands = p.bands;
    bands.push_back({p.bands.front().first, p.bands.back().second});
    for (const auto& [lo, hi] : bands) {
      double measured = 0.0, expected = 0.0, square = 0.0;
      for (std::size_t b = 0; b < kSegment / 2; ++b) {
        const double f = static_cast<double>(b) * p.rate / static_cast<double>(kSegment);
        if (f < lo || f >= hi) continue;
        const double s = kNoiseVar * std::norm(p.noise_chain(f)) * slope2;
        measured += power[b];
        expected += s;
        square += s * s;
      }
      const double spread = std::sqrt(1.944 * square / (expected * expected) / (static_cast<double>(segments) * (K - 1.0)));
      EXPECT_NEAR(measured / expected, 1.0, 4.0 * spread)
          << "noise " << lo << " to " << hi << " Hz, window at " << static_cast<double>(at) / p.rate << " s";
    }
  }
}

// --- the Tolvik ---

// Its hats: x = m(ρ) + 0.12 n, y = HP²(6500)(x), tanh(D env(d) y) with D = 22 (closed) or 18 (open);
// its crash: c = HP(2200)(BP(3600, 0.6)(n)), a = (1 − e^(−40t))(0.8 m(0.8ρ) + 1.2 c),
// tanh(1.6 env(d) a). Each times its level (the part's times "voice_level" 0.8), "mix" 1 and the
// output's LP at "filter" (12 kHz). The decay is the part's 2 s times "voice_decay" / 0.4 = 2. The
// tanh is read from 1.8 s on, where its argument's spread has fallen under 0.03 and its slope is
// 1 − σ²; before that only its bound is checked here, and the whole chain sample by sample below.
Part tolvik_part(const char* what, double note, const std::string& id, double pitch) {
  Part p;
  p.what = what;
  p.fixture = "tolvik";
  p.note = note;
  p.panel = {{id + "_decay", 2}, {"voice_decay", 0.8}, {id + "_pitch", pitch}, {"kick_level", 0}};
  p.quiet_note = 36;
  p.rate = kRate;
  p.from = 1.8;
  p.length = 1.4;
  return p;
}

Part tolvik_hat(const char* what, double note, const char* id, double part_level, double drive, double pitch) {
  Part p = tolvik_part(what, note, id, pitch);
  const double level = part_level * 0.8, d = 4.0;
  const auto chain = [=](double f) { return level * drive * std::pow(hp(6500, f), 2) * lp(12000, f); };
  p.lines = source_lines(std::exp2(pitch / 12.0), kRate);
  p.line_chain = chain;
  p.line_env = [=](double t) { return env(t, d); };
  p.noise_chain = [=](double f) { return 0.12 * chain(f); };
  p.noise_env = p.line_env;
  p.tanh = true;
  p.out = level;
  p.bands = {{2000, 5000}, {5000, 8000}, {8000, 11000}, {11000, 16000}};
  return p;
}

Part tolvik_crash(const char* what, double pitch) {
  Part p = tolvik_part(what, 49, "crash", pitch);
  const double level = 0.42 * 0.8, d = 4.0;
  p.lines = source_lines(0.8 * std::exp2(pitch / 12.0), kRate);
  p.line_chain = [=](double f) { return level * 1.6 * 0.8 * lp(12000, f); };
  p.line_env = [=](double t) { return (1.0 - std::exp(-40.0 * t)) * env(t, d); };
  p.noise_chain = [=](double f) { return level * 1.6 * 1.2 * bp(3600, 0.6, f) * hp(2200, f) * lp(12000, f); };
  p.noise_env = p.line_env;
  p.tanh = true;
  p.out = level;
  p.bands = {{500, 2000}, {2000, 3000}, {3000, 4500}, {4500, 7000}, {7000, 12000}};
  return p;
}

TEST(KitMetalNoise, TheTolviksHatsSoundTheSourceAndNoiseThroughTwoHighPassesAndTheirDrive) {
  check_part(tolvik_hat("tolvik closed hat", 42, "chat", 0.46, 22.0, 0.0));
  check_part(tolvik_hat("tolvik open hat, pitch +4", 46, "ohat", 0.5, 18.0, 4.0));
}

TEST(KitMetalNoise, TheTolviksCrashSoundsTheSourceAtFourFifthsAndABandOfNoise) {
  check_part(tolvik_crash("tolvik crash", 0.0));
  check_part(tolvik_crash("tolvik crash, pitch -3", -3.0));
}

// --- the Tolvik's hats and crash from their strike, sample by sample ---

// Over their first seconds the hats' and crash's tanh is driven far past its slope, so there each
// part's whole chain is rebuilt in f64 from its laws and held against the render frame by frame: the
// metallic source from phase 0; the noise from the seed (serial × 0x9E3779B1) ^ 0x2545F491 of the
// kit's strike count (silent kicks struck first move it), s ← s × 1664525 + 1013904223, n =
// 2 (s >> 8) / 2²⁴ − 1; the filters from rest; the envelope and, for the crash, its swell; the tanh,
// the part's level, the mix's gain and soft clip, the output's low-pass after it and the lane factor;
// the gate at 1.3 d + 0.05 s, after which nothing sounds.

double wrapped(double x) { return x - std::floor(x); }

// The six squares and their neighbours' products, each phase read before it steps.
struct MetallicLaw {
  double phase[6] = {};
  double next(double s, double rate) {
    constexpr double kBase[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double sum = 0.0, prev = 1.0;
    for (int k = 0; k < 6; ++k) {
      const double inc = s * kBase[k] / rate, p = phase[k];
      phase[k] = wrapped(p + inc);
      double sq = p < 0.5 ? 1.0 : -1.0;
      if (inc > 0.0) sq += blep_step(p, inc) - blep_step(wrapped(p + 0.5), inc);
      sum += sq + 0.35 * sq * prev;
      prev = sq;
    }
    return 0.125 * sum;
  }
};

struct HighPassLaw {
  double a, y = 0.0, x1 = 0.0;
  double operator()(double x) {
    y = a * (y + x - x1);
    x1 = x;
    return y;
  }
};

struct BandPassLaw {
  double c1, c2, c3, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  BandPassLaw(double f, double q, double rate) {
    const double w = 2.0 * kPi * std::clamp(f / rate, 0.0005, 0.45), alpha = std::sin(w) / (2.0 * q);
    c1 = 2.0 * std::cos(w) / (1.0 + alpha);
    c2 = alpha / (1.0 + alpha);
    c3 = (1.0 - alpha) / (1.0 + alpha);
  }
  double operator()(double x) {
    const double y = c1 * y1 + c2 * (x - x2) - c3 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

struct TolvikStrike {
  const char* what;
  double note;
  const char* id;              // "chat", "ohat" or "crash"
  double level, pitch, decay;  // the part's own controls
  double voice_level, voice_pitch, voice_decay, tune, mix, filter;
  int quiet;       // silent kicks struck before the part: its serial is quiet + 1
  double seconds;  // rendered from the strike
};

std::vector<double> tolvik_strike_law(const TolvikStrike& c, std::size_t frames) {
  const double r = kRate;
  const double level = std::clamp(std::clamp(c.level, 0.0, 1.0) * std::clamp(c.voice_level, 0.0, 1.0), 0.0, 1.0);
  const double tune =
      std::clamp(std::clamp(c.pitch, -12.0, 12.0) + std::clamp(c.voice_pitch, -24.0, 24.0) + c.tune / 100.0, -24.0, 24.0);
  const double d = std::clamp(std::fmax(c.decay, 0.005) * std::fmax(c.voice_decay / 0.4, 0.05), 0.005, 4.0);
  const double ratio = std::exp2(tune / 12.0), gain = std::clamp(c.mix, 0.0, 2.0);
  const double a = pole_of(std::clamp(c.filter, 20.0, 20000.0), r);
  const bool crash = std::string(c.id) == "crash";
  const double drive = std::string(c.id) == "chat" ? 22.0 : 18.0;
  MetallicLaw metal;
  vesk::test::WhiteNoise noise{(static_cast<std::uint32_t>(c.quiet + 1) * 0x9E3779B1u) ^ 0x2545F491u};
  HighPassLaw hp1{pole_of(crash ? 2200 : 6500, r)}, hp2{pole_of(6500, r)};
  BandPassLaw band(3600, 0.6, r);
  double m = 0.0;
  bool alive = true;
  std::vector<double> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / r;
    double v = 0.0;
    if (alive) {
      double part;
      if (crash) {
        const double cn = hp1(band(noise.next()));
        const double swell = (1.0 - std::exp(-40.0 * t)) * (0.8 * metal.next(0.8 * ratio, r) + 1.2 * cn);
        part = std::tanh(1.6 * env(t, d) * swell);
      } else {
        const double x = metal.next(ratio, r) + 0.12 * noise.next();
        part = std::tanh(drive * env(t, d) * hp2(hp1(x)));
      }
      v = part * level * 1.0;  // velocity 1 above the threshold
      if (t > 1.3 * d + 0.05) alive = false;  // its last frame still sounds
    }
    double y = gain * v;
    if (std::fabs(y) > 0.7) y = std::copysign(0.7 + 0.3 * std::tanh((std::fabs(y) - 0.7) / 0.3), y);
    m += (1.0 - a) * (y - m);
    // The lane carries the filtered mix over its sum, times its sum; with next to nothing in the mix,
    // its sum at the gain.
    out[i] = std::fabs(v) > 1e-12 ? std::clamp(m, -1.0, 1.0) / v * v : gain * v;
  }
  return out;
}

void check_tolvik_strike(const TolvikStrike& c) {
  SCOPED_TRACE(c.what);
  Engine e = test::kit_engine("tolvik", kRate);
  const std::string id = c.id;
  for (const auto& [key, value] :
       std::initializer_list<std::pair<std::string, double>>{{id + "_level", c.level},
                                                            {id + "_pitch", c.pitch},
                                                            {id + "_decay", c.decay},
                                                            {"voice_level", c.voice_level},
                                                            {"voice_pitch", c.voice_pitch},
                                                            {"voice_decay", c.voice_decay},
                                                            {"tune", c.tune},
                                                            {"mix", c.mix},
                                                            {"filter", c.filter},
                                                            {"threshold", 0},
                                                            {"kick_level", 0}})
    test::panel(e, key, value);
  for (int q = 0; q < c.quiet; ++q) note_on_entry(e, false, 36, kRate);
  note_on_entry(e, false, c.note, kRate);
  const auto frames = static_cast<std::size_t>(c.seconds * kRate);
  const std::vector<float> got = test::render_frames(e, frames);
  const std::vector<double> want = tolvik_strike_law(c, frames);
  // The product's f64 chain stored as f32 once: within half a float's step, 2⁻²⁴ of the value, plus
  // 10⁻¹² for f64 sums taken in another order (even through a drive of 22). A swell rate, drive,
  // pole, gain or level moved by 0.05 % moves the first samples by many times that.
  std::size_t wrong = 0, first = 0;
  double loudest = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    loudest = std::fmax(loudest, std::fabs(want[i]));
    if (std::fabs(static_cast<double>(got[i]) - want[i]) > 0x1p-24 * std::fabs(want[i]) + 1e-12 && wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0u) << "first at frame " << first << ": " << got[first] << " against " << want[first];
  EXPECT_GT(loudest, 0.1);
}

TEST(KitMetalNoise, TheTolviksHatsFromTheirStrikeAreTheirDrivenChainSampleBySample) {
  const TolvikStrike strikes[] = {
      {"closed hat over its first 1.9 s", 42, "chat", 0.46, 0, 2, 0.8, 0, 0.8, 0, 1, 12000, 0, 1.9},
      {"closed hat at its own decay to its end, raised 6.7 semitones, mix 1.5 through 6 kHz", 42, "chat", 0.46, 5,
       0.06, 0.6, 2, 0.4, -30, 1.5, 6000, 2, 0.2},
      {"open hat, pitch +4, over its first 1.9 s", 46, "ohat", 0.5, 4, 2, 0.8, 0, 0.8, 0, 1, 12000, 1, 1.9},
      {"open hat at full level and mix through the soft clip, to its end", 46, "ohat", 1, -7, 0.45, 1, 0, 0.4, 45, 2,
       12000, 0, 0.7},
  };
  for (const TolvikStrike& c : strikes) check_tolvik_strike(c);
}

TEST(KitMetalNoise, TheTolviksCrashFromItsStrikeSwellsThroughItsDrivenChainSampleBySample) {
  const TolvikStrike strikes[] = {
      {"crash over its first 1.9 s", 49, "crash", 0.42, 0, 2, 0.8, 0, 0.8, 0, 1, 12000, 0, 1.9},
      {"crash, pitch -3, over its first 1.9 s", 49, "crash", 0.42, -3, 2, 0.8, 0, 0.8, 0, 1, 12000, 3, 1.9},
      {"crash at full level and mix through the soft clip and 9 kHz, to its end", 49, "crash", 1, 2, 1.2, 1, -5, 0.4,
       -80, 2, 9000, 1, 1.7},
  };
  for (const TolvikStrike& c : strikes) check_tolvik_strike(c);
}

// --- the Tobrin ---

// Its parts times their level and "volume" 0.8, struck after silent bass drums, at their longest
// decay d = 2 s; ρ = 2^(tune / 12), P the attack.
Part tobrin_part(const char* what, double note, const std::string& id, double level, double tune, double attack) {
  Part p;
  p.what = what;
  p.fixture = "tobrin";
  p.note = note;
  p.panel = {{id + "_decay", 2}, {id + "_level", level}, {id + "_tune", tune}, {id + "_attack", attack}, {"bd_level", 0}};
  p.quiet_note = 36;
  p.rate = kRate;
  return p;
}

// The closed hat: x = m(ρ) + 0.06 n + 0.12 P e^(−600t) n, h = HP²(8000)(x), 5 (h + 0.5 BP(10500, 1.2)(h))
// env(d); the attack's burst has gone by the windows.
Part tobrin_closed_hat(const char* what, double tune) {
  Part p = tobrin_part(what, 42, "ch", 0.3, tune, 1.0);
  const double gain = 0.3 * 0.8;
  const auto chain = [=](double f) { return gain * 5.0 * std::pow(hp(8000, f), 2) * (1.0 + 0.5 * bp(10500, 1.2, f)); };
  p.lines = source_lines(std::exp2(tune / 12.0), kRate);
  p.line_chain = chain;
  p.line_env = [](double t) { return env(t, 2.0); };
  p.noise_chain = [=](double f) { return 0.06 * chain(f); };
  p.noise_env = p.line_env;
  p.from = 0.1;
  p.length = 1.2;
  p.bands = {{3000, 7000}, {7000, 10000}, {10000, 13000}, {13000, 16000}};
  return p;
}

// The open hat: x = 0.8 m(1.045 ρ) + (0.1 P + 0.14) n, h = HP²(6000)(x), 4 (h + 0.4 BP(9000, 1)(h)) under
// 0.7 env(d) + 0.3 env(1.6 d).
Part tobrin_open_hat(const char* what, double tune, double attack) {
  Part p = tobrin_part(what, 46, "oh", 0.3, tune, attack);
  const double gain = 0.3 * 0.8;
  const auto chain = [=](double f) { return gain * 4.0 * std::pow(hp(6000, f), 2) * (1.0 + 0.4 * bp(9000, 1.0, f)); };
  p.lines = source_lines(1.045 * std::exp2(tune / 12.0), kRate);
  p.line_chain = [=](double f) { return 0.8 * chain(f); };
  p.line_env = [](double t) { return 0.7 * env(t, 2.0) + 0.3 * env(t, 3.2); };
  p.noise_chain = [=](double f) { return (0.1 * attack + 0.14) * chain(f); };
  p.noise_env = p.line_env;
  p.from = 0.1;
  p.length = 1.2;
  p.bands = {{2000, 5000}, {5000, 8000}, {8000, 11000}, {11000, 16000}};
  return p;
}

// The ride: x = m(1.31 ρ) + 0.25 sin(2π 1240 ρ t) + 0.1 sin(2π 2938.8 ρ t) + 0.05 n; k = a₅ (x′ + n − n′);
// h = a₃ (h′ + x − k) (a_f = exp(−2π f / r)); y = h + 0.3 BP(6500, 0.9)(h), under 0.5 env(d) +
// 0.5 env(0.25 d), the attack's 0.7 P e^(−1500t) k gone by the windows. k takes the previous
// frame's x, not its own previous value, so x reaches h through a₃ (1 − a₅ z⁻¹) / (1 − a₃ z⁻¹)
// (0.79 at 0 Hz: the source's low lines pass), and n through
// a₃ (0.05 (1 − a₅ z⁻¹) − a₅ (1 − z⁻¹)) / (1 − a₃ z⁻¹).
Part tobrin_ride(const char* what, double tune) {
  Part p = tobrin_part(what, 51, "ri", 0.3, tune, 1.0);
  const double gain = 0.3 * 0.8, rho = std::exp2(tune / 12.0), a3 = pole_of(3000, kRate), a5 = pole_of(5000, kRate);
  const auto shape = [=](double f) { return gain * (1.0 + 0.3 * bp(6500, 0.9, f)) * a3 / (1.0 - a3 * z1(f, kRate)); };
  p.lines = source_lines(1.31 * rho, kRate);
  p.lines.push_back({1240.0 * rho, 0.25});
  p.lines.push_back({2938.8 * rho, 0.1});
  p.line_chain = [=](double f) { return shape(f) * (1.0 - a5 * z1(f, kRate)); };
  p.line_env = [](double t) { return 0.5 * env(t, 2.0) + 0.5 * env(t, 0.5); };
  p.noise_chain = [=](double f) { return shape(f) * (0.05 * (1.0 - a5 * z1(f, kRate)) - a5 * (1.0 - z1(f, kRate))); };
  p.noise_env = p.line_env;
  p.from = 0.1;
  p.length = 1.2;
  p.bands = {{500, 3000}, {3000, 6000}, {6000, 9000}, {9000, 12000}, {12000, 16000}};
  return p;
}

// The crash: x = 0.7 m(1.17 ρ) + 0.5 n, h = HP(2500)(x), y = LP(12000)(h) + 0.3 BP(5000, 0.8)(h),
// 1.7 y under 0.6 env(d) + 0.4 env(0.3 d); the attack's 1.7 × 0.8 P e^(−900t) HP(6000)(n) gone by the
// windows.
Part tobrin_crash(const char* what, double tune) {
  Part p = tobrin_part(what, 49, "cr", 0.3, tune, 1.0);
  const double gain = 0.3 * 0.8;
  const auto chain = [=](double f) { return gain * 1.7 * hp(2500, f) * (lp(12000, f) + 0.3 * bp(5000, 0.8, f)); };
  p.lines = source_lines(1.17 * std::exp2(tune / 12.0), kRate);
  p.line_chain = [=](double f) { return 0.7 * chain(f); };
  p.line_env = [](double t) { return 0.6 * env(t, 2.0) + 0.4 * env(t, 0.6); };
  p.noise_chain = [=](double f) { return 0.5 * chain(f); };
  p.noise_env = p.line_env;
  p.from = 0.1;
  p.length = 1.2;
  p.bands = {{500, 2500}, {2500, 5000}, {5000, 8000}, {8000, 12000}, {12000, 16000}};
  return p;
}

// The reverse cymbal: x = 0.7 m(1.17 ρ) + (0.35 P + 0.15) n, y = LP(12000)(HP(2500)(x)), 1.5 y (t/d)²
// until d.
Part tobrin_reverse(const char* what, double tune, double attack) {
  Part p = tobrin_part(what, 52, "rv", 0.3, tune, attack);
  const double gain = 0.3 * 0.8;
  const auto chain = [=](double f) { return gain * 1.5 * hp(2500, f) * lp(12000, f); };
  p.lines = source_lines(1.17 * std::exp2(tune / 12.0), kRate);
  p.line_chain = [=](double f) { return 0.7 * chain(f); };
  p.line_env = [](double t) { return std::pow(t / 2.0, 2); };
  p.noise_chain = [=](double f) { return (0.35 * attack + 0.15) * chain(f); };
  p.noise_env = p.line_env;
  p.from = 0.4;
  p.length = 0.79;  // both before d, where the swell ends
  p.leak = 0.01;    // windows of 0.79 s hold the source's nearest neighbours less apart
  p.bands = {{500, 2500}, {2500, 5000}, {5000, 8000}, {8000, 12000}, {12000, 16000}};
  return p;
}

TEST(KitMetalNoise, TheTobrinsHatsSoundTheSourceAndTheirNoiseThroughTheirHighPassesAndBands) {
  check_part(tobrin_closed_hat("tobrin closed hat, tune -2", -2.0));
  check_part(tobrin_open_hat("tobrin open hat, attack 0", 0.0, 0.0));
  check_part(tobrin_open_hat("tobrin open hat, tune +3, attack 1", 3.0, 1.0));
}

TEST(KitMetalNoise, TheTobrinsRideCrashAndReverseCymbalSoundTheSourceAndTheirNoiseThroughTheirFilters) {
  check_part(tobrin_ride("tobrin ride, tune +2", 2.0));
  check_part(tobrin_crash("tobrin crash", 0.0));
  check_part(tobrin_reverse("tobrin reverse cymbal, attack 0", 0.0, 0.0));
  check_part(tobrin_reverse("tobrin reverse cymbal, tune -4, attack 1", -4.0, 1.0));
}

// --- the Tobrin's strikes ---

// The attack control's transients: each part struck at attack 1 and at 0 in two engines kept in step,
// so both strikes draw the same noise and the difference Δ is the transient alone. Its mean square at
// each frame after the strike is the formula's, from the noise's variance and the impulse response h
// of the filters it passes (read off their response at 8192 points). The part is struck afresh every
// 20 ms, 400 times: each strike chokes the one before, whose own transient has fallen under 10⁻⁵ by
// then and whose body the two engines share. Δ's energy over a strike's first τ, the next 2τ and the
// rest (τ the transient's time constant) is held against the formula's within four standard errors of
// the mean over the strikes (read from the strikes' own spread): a level or a time constant moved by a
// few percent shows.
std::vector<double> impulse(const std::function<cd(double)>& chain, double rate, std::size_t taps) {
  constexpr std::size_t kPoints = 8192;
  std::vector<cd> response(kPoints);
  for (std::size_t k = 0; k < kPoints; ++k) response[k] = chain(static_cast<double>(k) * rate / kPoints);
  std::vector<double> h(taps, 0.0);
  for (std::size_t j = 0; j < taps; ++j) {
    cd sum = 0.0;
    for (std::size_t k = 0; k < kPoints; ++k)
      sum += response[k] * std::polar(1.0, 2.0 * kPi * static_cast<double>((j * k) % kPoints) / kPoints);
    h[j] = sum.real() / kPoints;
  }
  return h;
}

struct Burst {
  const char* what;
  double note;
  std::string id;
  double tau;
  double level;  // the part's level, its gain times "volume" 0.8
  std::function<std::vector<double>(std::size_t, double)> mean_square;  // E[Δ²] over n frames at a rate
};

void check_burst(const Burst& b) {
  SCOPED_TRACE(b.what);
  constexpr double kBurstRate = 96000.0;
  constexpr std::size_t kEvery = 1920, kStrikes = 400;  // 20 ms apart
  Engine on = test::kit_engine("tobrin", kBurstRate), off = test::kit_engine("tobrin", kBurstRate);
  for (Engine* e : {&on, &off}) {
    test::panel(*e, b.id + "_decay", 2);
    test::panel(*e, b.id + "_level", b.level);
  }
  test::panel(on, b.id + "_attack", 1);
  test::panel(off, b.id + "_attack", 0);
  const std::vector<double> expected = b.mean_square(kEvery, kBurstRate);
  const std::size_t edges[] = {0, static_cast<std::size_t>(b.tau * kBurstRate), static_cast<std::size_t>(3 * b.tau * kBurstRate), kEvery};
  std::vector<std::vector<double>> energy(3);
  for (std::size_t k = 0; k < kStrikes; ++k) {
    note_on_entry(on, false, b.note, kBurstRate);
    note_on_entry(off, false, b.note, kBurstRate);
    const std::vector<float> x = test::render_frames(on, kEvery), y = test::render_frames(off, kEvery);
    ASSERT_LT(test::peak_of(x), 0.7);
    for (std::size_t s = 0; s < 3; ++s) {
      double sum = 0.0;
      for (std::size_t i = edges[s]; i < edges[s + 1]; ++i) sum += std::pow(static_cast<double>(x[i]) - y[i], 2);
      energy[s].push_back(sum);
    }
  }
  for (std::size_t s = 0; s < 3; ++s) {
    double mean = 0.0, square = 0.0, formula = 0.0;
    for (const double v : energy[s]) mean += v / kStrikes;
    for (const double v : energy[s]) square += (v - mean) * (v - mean) / (kStrikes - 1);
    for (std::size_t i = edges[s]; i < edges[s + 1]; ++i) formula += expected[i];
    const double error = std::sqrt(square / kStrikes) / formula;
    EXPECT_NEAR(mean / formula, 1.0, 4.0 * error) << "frames " << edges[s] << " to " << edges[s + 1];
  }
}

TEST(KitMetalNoise, TheTobrinsAttackAddsItsCymbalsTransientsAtTheirLevelsAndTimes) {
  const double gain = 0.3 * 0.8, ride = 0.2 * 0.8;  // level and "volume"
  const auto env2 = [](double t) { return env(t, 2.0); };
  const Burst bursts[] = {
      // The closed hat's 0.12 P e^(−600t) n joins its source before HP²(8000) and 5 (1 + 0.5 BP(10500,
      // 1.2)) under env(d): E[Δᵢ²] = (5 × 0.12 gain)² env(tᵢ)² σ² Σⱼ hⱼ² e^(−1200 tᵢ₋ⱼ).
      {"tobrin closed hat", 42, "ch", 1.0 / 600.0, 0.3,
       [=](std::size_t n, double rate) {
         const std::vector<double> h = impulse(
             [=](double f) { return std::pow(hp(8000, f, rate), 2) * (1.0 + 0.5 * bp(10500, 1.2, f, rate)); }, rate, 400);
         std::vector<double> v(n, 0.0);
         for (std::size_t i = 0; i < n; ++i) {
           for (std::size_t j = 0; j <= i && j < h.size(); ++j)
             v[i] += h[j] * h[j] * std::exp(-1200.0 * static_cast<double>(i - j) / rate);
           v[i] *= std::pow(5.0 * 0.12 * gain * env2(static_cast<double>(i) / rate), 2) * kNoiseVar;
         }
         return v;
       }},
      // The crash's 1.7 × 0.8 P e^(−900t) HP(6000)(n), under no envelope of the body's:
      // E[Δᵢ²] = (1.36 gain)² e^(−1800 tᵢ) σ² Σⱼ≤ᵢ hⱼ².
      {"tobrin crash", 49, "cr", 1.0 / 900.0, 0.3,
       [=](std::size_t n, double rate) {
         const std::vector<double> h = impulse([=](double f) { return hp(6000, f, rate); }, rate, 400);
         std::vector<double> v(n, 0.0);
         double sum = 0.0;
         for (std::size_t i = 0; i < n; ++i) {
           if (i < h.size()) sum += h[i] * h[i];
           v[i] = std::pow(1.7 * 0.8 * gain, 2) * std::exp(-1800.0 * static_cast<double>(i) / rate) * kNoiseVar * sum;
         }
         return v;
       }},
      // The ride's 0.7 P e^(−1500t) k, under no envelope of the body's, k = a₅ (x′ + n − n′) with
      // x = D + 0.05 n, D the source at 1.31 and the two sines: E[kᵢ²] = a₅² (Dᵢ₋₁² + σ² (1 + 0.95²)),
      // and a₅² σ² at the strike, where x′ and n′ are still 0.
      {"tobrin ride", 51, "ri", 1.0 / 1500.0, 0.2,
       [=](std::size_t n, double rate) {
         SoundingPart part;
         part.rate = rate;
         const double a5 = pole_of(5000, rate);
         std::vector<double> v(n, 0.0);
         double previous = 0.0;
         for (std::size_t i = 0; i < n; ++i) {
           const double t = static_cast<double>(i) / rate;
           const double k2 = a5 * a5 * (previous * previous + kNoiseVar * (i == 0 ? 1.0 : 1.0 + 0.95 * 0.95));
           v[i] = std::pow(0.7 * ride * std::exp(-1500.0 * t), 2) * k2;
           previous = obrel_metallic_squares(part, 1.31) + 0.25 * std::sin(2.0 * kPi * 1240.0 * t) +
                      0.1 * std::sin(2.0 * kPi * 2938.8 * t);
         }
         return v;
       }},
  };
  for (const Burst& b : bursts) check_burst(b);
}

// --- the Welmo ---

// Its hat: 0.75 HP(3800 + 5200 k)(m(1) env(d)) + 0.3 env(0.8 d) HP(5200 + 6500 k)(n), times "synth_level"
// and the pad's "hat_level" and "out_level" 1; k = (synth_tone − 0.5) × 0.8 + synth_hat_tone, and a
// note's decay d = 1 / (1 / synth_hat_decay + 1 / hat_decay). The envelope inside the first high-pass
// moves its gain at a line f by (λ / 2πf)² / 2 (λ = 6.9078 / d), under 10⁻⁴.
Part welmo_hat(const char* what, double synth_tone, double hat_tone, bool pattern) {
  const double k = std::clamp((synth_tone - 0.5) * 0.8 + hat_tone, 0.0, 1.0), gain = pattern ? 0.5 : 0.5 * 0.8;
  const double d = pattern ? 2.0 : 1.0 / (1.0 / 2.0 + 1.0 / 1.0);
  Part p;
  p.what = what;
  p.fixture = "welmo";
  p.note = 42;
  p.part = 4;
  p.panel = {{"synth_hat_decay", 2}, {"hat_decay", 1}, {"synth_level", 0.5}, {"hat_level", 0.8},
             {"synth_tone", synth_tone}, {"synth_hat_tone", hat_tone}, {"kick_level", 0}};
  p.quiet_note = 36;
  p.rate = kRate;
  p.lines = source_lines(1.0, kRate);
  p.line_chain = [=](double f) { return gain * 0.75 * hp(3800 + 5200 * k, f); };
  p.line_env = [=](double t) { return env(t, d); };
  p.noise_chain = [=](double f) { return gain * 0.3 * hp(5200 + 6500 * k, f); };
  p.noise_env = [=](double t) { return env(t, 0.8 * d); };
  p.bands = {{1000, 4000}, {4000, 8000}, {8000, 12000}, {12000, 16000}};
  if (pattern) {
    p.sequence.assign(32, 0.0);  // a hat every eight beats: the part has ended long before the next
    p.sequence[0] = 42;
    p.from = 0.1;
    p.length = 1.2;
  } else {
    // The 540 Hz square has a product of the squares' harmonics 3.6 Hz away, 23 dB down, and the
    // 522.7 Hz square stands 17.3 Hz from it: too near for windows as short as a note's decay allows.
    // Lines under a hertz away and 40 dB down stand well inside these windows' main lobe: 1 %.
    std::erase_if(p.lines, [](const SourceLine& l) { return l.hz == 540.0 || l.hz == 522.7; });
    p.from = 0.02;
    p.length = 0.4;
    p.leak = 0.01;
  }
  return p;
}

TEST(KitMetalNoise, TheWelmosHatIsTheSourceAndANoiseEachThroughAHighPassTheToneMoves) {
  check_part(welmo_hat("welmo hat struck by a note, tone 0", 0.5, 0.0, false));
  check_part(welmo_hat("welmo hat struck by a note, tones 0.75 and 0.5", 0.75, 0.5, false));
  check_part(welmo_hat("welmo hat struck by its pattern, tone 0", 0.5, 0.0, true));
  check_part(welmo_hat("welmo hat struck by its pattern, tones 0.4 and 0.9", 0.4, 0.9, true));
}

}  // namespace kit_metal
}  // namespace
}  // namespace vesk::engine
