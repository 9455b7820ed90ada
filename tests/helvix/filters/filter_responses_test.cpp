// Small-signal magnitude responses of every linear filter against the transfer function of its
// network. The trapezoidal integrators map an analog prototype by the bilinear transform, so a
// filter whose stages are tuned to g = tan(pi fc / fs) answers a tone f with the prototype at
// s = j tan(pi f / fs) / g.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "filter_test_support.h"
#include "helvix/filters/filter_core.h"

namespace vesk::helvix {
namespace {

using test::settings_at;
using test::tan_pi;
using cplx = std::complex<double>;

constexpr double kFs = 48000.0;
constexpr double kPi = 3.141592653589793;


// The complex gain of a filter at `freq` for a small tone: settle for 12000 samples, then correlate
// over 12000 more (a whole number of cycles for frequencies that are multiples of 4 Hz at 48 kHz,
// and of 4 Hz times rate / 48 kHz at another rate), with a constant modulation offset (octaves)
// when one is given.
cplx measured_gain(FilterCore& f, double freq, double amplitude = 1e-3, float offset = 0.0f, double rate = kFs) {
  const std::size_t settle = 12000, window = 12000;
  std::vector<float> d(settle + window);
  const std::vector<float> mod(offset != 0.0f ? 64 : 0, offset);
  for (std::size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(i) / rate));
  for (std::size_t i = 0; i < d.size(); i += 64) f.process(std::span<float>(d).subspan(i, 64), mod);
  cplx acc;
  for (std::size_t i = settle; i < d.size(); ++i) acc += static_cast<double>(d[i]) * std::polar(1.0, -2.0 * kPi * freq * static_cast<double>(i) / rate);
  // A unit sine sin(wt) correlates to -j/2 per sample.
  return acc / (static_cast<double>(window) * amplitude * cplx(0.0, -0.5));
}

// Prototypes in s (the cutoff at s = j).
cplx one_pole(cplx s) { return 1.0 / (1.0 + s); }
cplx lp2(cplx s, double k) { return 1.0 / (s * s + k * s + 1.0); }

// The diode ladder's four coupled integrators (each stage driven by the difference of its
// neighbours, the last by its own), solved for the output y4.
cplx diode(cplx s, double k) {
  // Rows: (s + 2) y1 - y2 + k y4 = x; -y1 + (s + 2) y2 - y3 = 0; -y2 + (s + 2) y3 - y4 = 0;
  // -y3 + (s + 1) y4 = 0. Back from the end: y3 = (s + 1) y4, y2 = (s + 2) y3 - y4, y1 = (s + 2) y2 - y3.
  const cplx y4 = 1.0;
  const cplx y3 = (s + 1.0) * y4;
  const cplx y2 = (s + 2.0) * y3 - y4;
  const cplx y1 = (s + 2.0) * y2 - y3;
  const cplx x = (s + 2.0) * y1 - y2 + k * y4;
  return y4 / x;
}

struct ResponseCase {
  const char* what;
  FilterType type;
  float resonance, variant;
  std::function<cplx(double /*freq*/)> expected;
  float drive = 0.0f;
};

TEST(FilterResponses, CoresFollowTheirNetworksAtSmallSignal) {
  const double fc = 1000.0, gt = tan_pi(fc, kFs);
  auto at = [gt](double g_scale) { return [gt, g_scale](double f) { return cplx(0.0, tan_pi(f, kFs) / (gt * g_scale)); }; };
  // Ladder and Cascade: four one-poles in a loop of gain k = 4.2 r, tuned to g_t sqrt 2 / max(k, 1)^(1/4).
  auto ladder = [&](double k, int tap) {
    const double scale = std::sqrt(2.0) / std::pow(std::max(k, 1.0), 0.25);
    return [=](double f) {
      const cplx h = one_pole(at(scale)(f));
      return std::pow(h, tap) / (1.0 + k * std::pow(h, 4));
    };
  };
  // The Morph SVF and OTA sections: damping k less the 0.5 their saturating term takes back.
  auto morph_k = [](double r) { return 2.0 - 1.85 * r + 0.5; };
  auto svf = [&](double k, double lp, double bp, double hp) {
    return [=](double f) {
      const cplx s = at(1.0)(f);
      return (lp + bp * s + hp * s * s) * lp2(s, k - 0.5);
    };
  };
  const ResponseCase cases[] = {
      {"ladder r0", filter_type::kLadder, 0.0f, 0.0f, ladder(0.0, 4)},
      {"ladder r0.5", filter_type::kLadder, 0.5f, 0.0f, ladder(2.1, 4)},
      {"ladder 2-pole tap", filter_type::kLadder, 0.5f, 1.0f, ladder(2.1, 2)},
      // Near self-oscillation: the resonant peak's height is the loop's, k = 3.78 of the 4 that rings.
      {"ladder r0.9", filter_type::kLadder, 0.9f, 0.0f, ladder(3.78, 4)},
      {"cascade r0.9", filter_type::kCascade, 0.9f, 0.0f, ladder(3.78, 4)},
      {"diode r0.8", filter_type::kDiode, 0.8f, 0.0f,
       [&](double f) { return diode(at(1.0 / 1.1951983915069504)(f), 19.306221884831885 * 0.8); }},
      {"sallen-key r0.9", filter_type::kSallenKey, 0.9f, 0.0f,
       [&](double f) { return lp2(at(1.0)(f), 3.0 - (1.0 + 2.1 * 0.9)); }},
      {"morph r0.9", filter_type::kMorphSvf, 0.9f, 0.0f, svf(morph_k(0.9), 1, 0, 0)},  // above 0.9 it rings by design
      {"cascade r0.5", filter_type::kCascade, 0.5f, 0.0f, ladder(2.1, 4)},
      {"cascade linear stages", filter_type::kCascade, 0.5f, 0.3f, ladder(2.1, 4)},
      {"cascade second stage", filter_type::kCascade, 0.5f, 0.6f, ladder(2.1, 2)},
      {"diode r0", filter_type::kDiode, 0.0f, 0.0f, [&](double f) { return diode(at(1.0 / 1.1951983915069504)(f), 0.0); }},
      {"diode r0.3", filter_type::kDiode, 0.3f, 0.0f,
       [&](double f) { return diode(at(1.0 / 1.1951983915069504)(f), 19.306221884831885 * 0.3); }},
      {"sallen-key low-pass", filter_type::kSallenKey, 0.4f, 0.0f,
       [&](double f) { return lp2(at(1.0)(f), 3.0 - (1.0 + 2.1 * 0.4)); }},
      {"sallen-key high-pass", filter_type::kSallenKey, 0.4f, 1.0f,
       [&](double f) { const cplx s = at(1.0)(f); return s * s * lp2(s, 3.0 - (1.0 + 2.1 * 0.4)); }},
      {"morph low-pass", filter_type::kMorphSvf, 0.0f, 0.0f, svf(morph_k(0.0), 1, 0, 0)},
      {"morph notch", filter_type::kMorphSvf, 0.5f, 0.25f, svf(morph_k(0.5), 1, 0, 1)},
      {"morph high-pass", filter_type::kMorphSvf, 0.5f, 0.5f, svf(morph_k(0.5), 0, 0, 1)},
      {"morph band-pass", filter_type::kMorphSvf, 0.5f, 0.75f, svf(morph_k(0.5), 0, 1, 0)},
      {"ota 24 dB", filter_type::kOta, 0.5f, 0.0f,
       [&](double f) { const cplx s = at(1.0)(f); return lp2(s, 1.4142135623730951) * lp2(s, morph_k(0.5) - 0.5); }},
      // The drive's input and output gains multiply to 1: at small signal a driven core answers as
      // an undriven one.
      {"ladder driven", filter_type::kLadder, 0.5f, 0.0f, ladder(2.1, 4), 1.0f},
      {"cascade driven", filter_type::kCascade, 0.5f, 0.0f, ladder(2.1, 4), 0.6f},
      {"diode driven", filter_type::kDiode, 0.3f, 0.0f,
       [&](double f) { return diode(at(1.0 / 1.1951983915069504)(f), 19.306221884831885 * 0.3); }, 1.0f},
      {"sallen-key driven", filter_type::kSallenKey, 0.4f, 0.0f,
       [&](double f) { return lp2(at(1.0)(f), 3.0 - (1.0 + 2.1 * 0.4)); }, 0.5f},
      {"morph driven", filter_type::kMorphSvf, 0.5f, 0.0f, svf(morph_k(0.5), 1, 0, 0), 1.0f},
      {"ota driven", filter_type::kOta, 0.5f, 0.3f, svf(morph_k(0.5), 1, 0, 0), 1.0f},
      {"ota 24 dB r0.9", filter_type::kOta, 0.9f, 0.0f,
       [&](double f) { const cplx s = at(1.0)(f); return lp2(s, 1.4142135623730951) * lp2(s, morph_k(0.9) - 0.5); }},
      {"ota low-pass", filter_type::kOta, 0.5f, 0.3f, svf(morph_k(0.5), 1, 0, 0)},
      {"ota high-pass", filter_type::kOta, 0.5f, 0.5f, svf(morph_k(0.5), 0, 0, 1)},
      {"ota band-pass", filter_type::kOta, 0.5f, 0.99f, svf(morph_k(0.5), 0, 1, 0)},
  };
  for (const ResponseCase& c : cases) {
    for (const double freq : {200.0, 1000.0, 2400.0, 8000.0}) {
      FilterPtr f = filter_build(c.type, static_cast<float>(kFs));
      f->prepare(settings_at(2, static_cast<float>(kFs), static_cast<float>(fc), c.resonance, c.variant, c.drive));
      const cplx want = c.expected(freq);
      const cplx got = measured_gain(*f, freq);
      // 0.05 dB, or 1e-4 absolute far down the skirt.
      EXPECT_NEAR(std::abs(got), std::abs(want), std::max(0.006 * std::abs(want), 1e-4)) << c.what << " at " << freq;
    }
  }
}

TEST(FilterResponses, MultimodeSvfTypesFollowTheirSections) {
  const double fc = 1500.0;
  auto s_at = [fc](double f) { return cplx(0.0, tan_pi(f, kFs) / tan_pi(fc, kFs)); };
  // One stage: Q = 0.7071 x 2^(4.8219 r); two stages: the Butterworth pair 1.3066 and 0.5412, scaled alike.
  auto q_one = [](double r) { return 0.70710677 * std::exp2(4.821928119578036 * r); };
  auto section = [&](int type, double k, double peak_term) {
    return [=](double f) {
      const cplx s = s_at(f), den = 1.0 / lp2(s, k);
      switch (type) {
        case 6: return 1.0 / den;
        case 7: return s * s / den;
        case 8: return k * s / den;
        case 9: return (s * s + 1.0) / den;
        case 10: return 1.0 + peak_term * s / den;
        default: return (s * s - k * s + 1.0) / den;
      }
    };
  };
  for (int type = 6; type <= 11; ++type) {
    for (const float r : {0.0f, 0.6f}) {
      for (const bool two : {false, true}) {
        std::function<cplx(double)> want;
        if (type == 10) {
          const double a = std::pow(10.0, 24.0 * r / 40.0), k = 1.0 / (2.0 * a);
          want = section(10, k, (a * a - 1.0) * k);
        } else if (!two) {
          want = section(type, 1.0 / q_one(r), 0.0);
        } else {
          const double e = std::exp2(4.821928013718873 * r);
          want = [=](double f) { return section(type, 1.0 / (1.306563 * e), 0.0)(f) * section(type, 1.0 / (0.5411961 * e), 0.0)(f); };
        }
        for (const double freq : {300.0, 1500.0, 2000.0, 6000.0}) {
          FilterPtr f = filter_build(static_cast<FilterType>(type), static_cast<float>(kFs));
          f->prepare(settings_at(1, static_cast<float>(kFs), static_cast<float>(fc), r, two ? 1.0f : 0.0f));
          const cplx got = measured_gain(*f, freq, 0.5);
          EXPECT_NEAR(std::abs(got), std::abs(want(freq)), std::max(0.006 * std::abs(want(freq)), 2e-4))
              << type << " r " << r << (two ? " two stages" : " one stage") << " at " << freq;
        }
      }
    }
  }
}

// A state-variable band node against its prototype: b = s / (s^2 + k s + 1) at s = j tan(pi f / fs) / g.
cplx band_node(double f, double centre, double k) {
  const cplx s(0.0, tan_pi(f, kFs) / tan_pi(centre, kFs));
  return s * lp2(s, k);
}

// Formant: three bands at F_i = nominal x cutoff / 8000 (times `shift`), bandwidths B_i x
// (1 - 0.75 r) (times `shift`: a shift keeps each band's damping), each a normalised band-pass
// (weight k_i) with its band gain in dB.
std::function<cplx(double)> formant_response(double cutoff, double r, double v, double shift) {
  const double scale = cutoff / 8000.0, narrow = 1.0 - 0.75 * r;
  const double fr[3] = {(800 - 475 * v) * scale, (1150 - 450 * v) * scale, (2900 - 370 * v) * scale};
  const double bw[3] = {(80 - 30 * v) * narrow, (90 - 30 * v) * narrow, (120 + 50 * v) * narrow};
  const double db[3] = {0.0, -4.0 - 12.0 * v, -20.0 - 15.0 * v};
  return [=](double f) {
    cplx y;
    for (int i = 0; i < 3; ++i) {
      const double k = bw[i] / fr[i];
      y += std::pow(10.0, db[i] / 20.0) * k * band_node(f, fr[i] * shift, k);
    }
    return y;
  };
}

// The creative filters built of parallel band-passes (formant, resonator), a chain of first-order
// all-passes in a feedback loop (phaser) and a delay in a feedback loop (comb, flanger), each against
// the sum or the loop its settings describe, at the bands' centres, between them and on the skirts.
TEST(FilterResponses, CreativeFiltersFollowTheirNetworks) {
  auto formant = [](double cutoff, double r, double v) { return formant_response(cutoff, r, v, 1.0); };
  // Resonator: six partials f0 n sqrt(1 + B n^2) (B = 0.03 variant), each at Q = 2 x 24^r with
  // weight k / 2.
  auto resonator = [](double f0, double r, double v) {
    const double k = 1.0 / (2.0 * std::pow(24.0, r)), b = 0.03 * v;
    return [=](double f) {
      cplx y;
      for (int n = 1; n <= 6; ++n) y += k / 2.0 * band_node(f, std::min(f0 * n * std::sqrt(1.0 + b * n * n), 0.45 * kFs), k);
      return y;
    };
  };
  // Phaser: n all-passes (c - z^-1) / (1 - c z^-1), c = (1 - t) / (1 + t), t = tan(pi f_i / fs),
  // spread over f0 / 2 .. 2 f0 in log frequency; the last stage's previous output returns with gain
  // 0.9 r: y = P x / (1 - 0.9 r z^-1 P).
  auto phaser = [](double f0, double r, int n) {
    return [=](double f) {
      const cplx zi = std::polar(1.0, -2.0 * kPi * f / kFs);
      cplx p = 1.0;
      for (int i = 0; i < n; ++i) {
        const double u = n >= 2 ? 2.0 * i / (n - 1) - 1.0 : 0.0, t = tan_pi(std::min(std::exp2(u) * f0, 0.45 * kFs), kFs);
        const double c = (1.0 - t) / (1.0 + t);
        p *= (c - zi) / (1.0 - c * zi);
      }
      return p / (1.0 - 0.9 * r * zi * p);
    };
  };
  // Comb and flanger: the line read n - u samples back (D = fs / f0 = n + u), through the comb's
  // damping one-pole (a = 1 - exp(-2 pi (f0 / 2) / fs)) blended in by the variant, fed back with
  // 0.95 r and the polarity: y = x / (1 - 0.95 r p T).
  auto comb = [](double f0, double r, double mix, double polarity) {
    return [=](double f) {
      const double d = kFs / f0, n = std::floor(d), u = d - n;
      const cplx zi = std::polar(1.0, -2.0 * kPi * f / kFs);
      const cplx tap = (1.0 - u) * std::pow(zi, n) + u * std::pow(zi, n - 1.0);
      const double a = 1.0 - std::exp(-2.0 * kPi * (f0 / 2.0) / kFs);
      const cplx damped = a / (1.0 - (1.0 - a) * zi);
      return 1.0 / (1.0 - 0.95 * r * polarity * tap * (mix * damped + (1.0 - mix)));
    };
  };
  struct CreativeCase {
    const char* what;
    FilterType type;
    float cutoff, resonance, variant;
    std::function<cplx(double)> expected;
    std::vector<double> freqs;  // multiples of 4 Hz: whole cycles in the measuring window
  };
  const CreativeCase cases[] = {
      {"formant nominal", filter_type::kFormant, 8000.0f, 0.0f, 0.0f, formant(8000, 0, 0), {400, 800, 1000, 1152, 2000, 2900, 6000}},
      {"formant vowel 1, narrow", filter_type::kFormant, 8000.0f, 1.0f, 1.0f, formant(8000, 1, 1), {324, 500, 700, 1500, 2532, 4000}},
      {"formant vowel 0.5, half scale", filter_type::kFormant, 4000.0f, 0.5f, 0.5f, formant(4000, 0.5, 0.5),
       {280, 352, 460, 700, 1268, 3000}},
      {"resonator harmonic", filter_type::kResonator, 1000.0f, 0.0f, 0.0f, resonator(1000, 0, 0), {500, 1000, 1500, 3000, 6000, 9000}},
      {"resonator sharp", filter_type::kResonator, 1000.0f, 1.0f, 0.0f, resonator(1000, 1, 0), {1000, 1020, 2000, 2500, 5000}},
      {"resonator stiff", filter_type::kResonator, 1000.0f, 0.5f, 1.0f, resonator(1000, 0.5, 1), {1016, 2000, 2116, 3400, 5000}},
      {"resonator capped partials", filter_type::kResonator, 5000.0f, 0.3f, 0.0f, resonator(5000, 0.3, 0),
       {5000, 10000, 15000, 21600}},
      {"phaser one stage", filter_type::kPhaser, 1000.0f, 0.0f, 0.0f, phaser(1000, 0, 1), {200, 1000, 4000}},
      {"phaser two stages with feedback", filter_type::kPhaser, 1000.0f, 0.6f, 0.17f, phaser(1000, 0.6, 2), {252, 500, 1000, 2000, 5000}},
      {"phaser six stages, full feedback", filter_type::kPhaser, 1200.0f, 1.0f, 1.0f, phaser(1200, 1, 6),
       {100, 400, 600, 1200, 1800, 2400, 8000}},
      {"comb bright", filter_type::kComb, 960.0f, 1.0f, 0.0f, comb(960, 1, 0, 1), {480, 960, 1440, 1920, 4800}},
      {"comb damped", filter_type::kComb, 960.0f, 0.8f, 1.0f, comb(960, 0.8, 1, 1), {480, 960, 1920, 2400, 4800}},
      {"comb half damped, fractional delay", filter_type::kComb, static_cast<float>(48000.0 / 48.25), 1.0f, 0.5f,
       comb(48000.0 / 48.25, 1, 0.5, 1), {496, 996, 1492, 1988, 3000}},
      {"flanger negative", filter_type::kFlanger, 960.0f, 1.0f, 0.3f, comb(960, 1, 0, -1), {480, 960, 1440, 2000}},
      {"flanger positive", filter_type::kFlanger, 960.0f, 0.5f, 0.7f, comb(960, 0.5, 0, 1), {480, 960, 1440, 2000}},
  };
  for (const CreativeCase& c : cases) {
    for (const double freq : c.freqs) {
      FilterPtr f = filter_build(c.type, static_cast<float>(kFs));
      f->prepare(settings_at(1, static_cast<float>(kFs), c.cutoff, c.resonance, c.variant));
      const cplx want = c.expected(freq), got = measured_gain(*f, freq);
      // As above, 0.05 dB; the phaser's output is compared in phase as well, since its magnitude
      // alone says nothing of where its stages sit.
      EXPECT_NEAR(std::abs(got), std::abs(want), std::max(0.006 * std::abs(want), 1e-4)) << c.what << " at " << freq;
      if (c.type == filter_type::kPhaser) {
        EXPECT_NEAR(std::abs(got - want), 0.0, std::max(0.006 * std::abs(want), 1e-4)) << c.what << " at " << freq;
      }
    }
  }
}

// A modulation offset of m octaves moves a filter's frequency by 2^m: held at a constant offset, every
// type that reads its modulation answers as the same type prepared at the cutoff times 2^m (the
// cores' angle atan(g) scaled, the multimode and creative filters' angles scaled, the comb's delay
// divided). The formant keeps each band's damping, so its bands move with their bandwidths in
// proportion and are compared with the network instead. The drawn filter reads no modulation.
TEST(FilterResponses, ModulationMovesTheFrequencyByOctaves) {
  struct ModCase {
    FilterType type;
    float resonance, variant;
  };
  const ModCase cases[] = {{filter_type::kLadder, 0.5f, 0.0f},    {filter_type::kCascade, 0.5f, 0.6f},
                           {filter_type::kDiode, 0.3f, 0.0f},     {filter_type::kSallenKey, 0.4f, 1.0f},
                           {filter_type::kMorphSvf, 0.5f, 0.75f}, {filter_type::kOta, 0.5f, 0.0f},
                           {filter_type::kLowPass, 0.6f, 1.0f},   {filter_type::kHighPass, 0.3f, 0.0f},
                           {filter_type::kBandPass, 0.6f, 0.0f},  {filter_type::kNotch, 0.2f, 1.0f},
                           {filter_type::kPeak, 0.7f, 0.0f},      {filter_type::kAllPass, 0.5f, 0.0f},
                           {filter_type::kComb, 0.8f, 0.0f},      {filter_type::kFormant, 0.5f, 0.3f},
                           {filter_type::kPhaser, 0.7f, 0.5f},    {filter_type::kFlanger, 0.8f, 0.7f},
                           {filter_type::kResonator, 0.5f, 0.5f}};
  const double fc = 1000.0;
  for (const ModCase& c : cases) {
    for (const double m : {1.0, -1.5}) {
      const double moved = fc * std::exp2(m);
      // Below, at and above the moved frequency, on 4 Hz steps.
      for (const double ratio : {0.5, 1.0, 2.0}) {
        const double freq = 4.0 * std::round(moved * ratio / 4.0);
        FilterPtr f = filter_build(c.type, static_cast<float>(kFs));
        f->prepare(settings_at(1, static_cast<float>(kFs), static_cast<float>(fc), c.resonance, c.variant));
        const cplx got = measured_gain(*f, freq, 1e-3, static_cast<float>(m));
        cplx want;
        if (c.type == filter_type::kFormant) {
          want = formant_response(fc, c.resonance, c.variant, std::exp2(m))(freq);
        } else {
          FilterPtr at = filter_build(c.type, static_cast<float>(kFs));
          at->prepare(settings_at(1, static_cast<float>(kFs), static_cast<float>(moved), c.resonance, c.variant));
          want = measured_gain(*at, freq);
        }
        // 0.05 dB, as for the responses themselves, on the complex gain: an all-pass shows its
        // frequency only in its phase.
        EXPECT_NEAR(std::abs(got - want), 0.0, std::max(0.006 * std::abs(want), 1e-4))
            << int(c.type) << " offset " << m << " at " << freq;
      }
    }
  }
}

// Every filter is tuned by its frequencies over the rate (the warped tangents, the comb's delay in
// samples, the damping corner at half the comb's frequency), so at twice or four times the rate
// with the cutoff scaled alike, each answers a tone scaled alike exactly as at 48 kHz: the rate the
// voice's filters run at when oversampled. (The formant's bandwidths are in hertz, so it is not
// one of them; the drawn filter has its own test at two rates.)
TEST(FilterResponses, ResponsesScaleWithTheRate) {
  struct RateCase {
    FilterType type;
    float resonance, variant;
  };
  const RateCase cases[] = {{filter_type::kLadder, 0.5f, 0.0f},    {filter_type::kCascade, 0.5f, 0.3f},
                            {filter_type::kDiode, 0.3f, 0.0f},     {filter_type::kSallenKey, 0.4f, 0.0f},
                            {filter_type::kMorphSvf, 0.5f, 0.25f}, {filter_type::kOta, 0.5f, 0.0f},
                            {filter_type::kLowPass, 0.6f, 1.0f},   {filter_type::kBandPass, 0.6f, 0.0f},
                            {filter_type::kPeak, 0.7f, 0.0f},      {filter_type::kAllPass, 0.5f, 1.0f},
                            {filter_type::kComb, 0.8f, 0.6f},      {filter_type::kPhaser, 0.7f, 0.5f},
                            {filter_type::kFlanger, 0.8f, 0.2f},   {filter_type::kResonator, 0.5f, 0.5f}};
  for (const RateCase& c : cases) {
    for (const double scale : {2.0, 4.0}) {
      const double rate = kFs * scale;
      for (const double freq : {300.0, 1000.0, 2400.0}) {
        FilterPtr base = filter_build(c.type, static_cast<float>(kFs));
        base->prepare(settings_at(1, static_cast<float>(kFs), 1000.0f, c.resonance, c.variant));
        FilterPtr fast = filter_build(c.type, static_cast<float>(rate));
        fast->prepare(settings_at(1, static_cast<float>(rate), static_cast<float>(1000.0 * scale), c.resonance, c.variant));
        const cplx want = measured_gain(*base, freq);
        const cplx got = measured_gain(*fast, freq * scale, 1e-3, 0.0f, rate);
        // 0.05 dB on the complex gain, as for the responses themselves.
        EXPECT_NEAR(std::abs(got - want), 0.0, std::max(0.006 * std::abs(want), 1e-4))
            << int(c.type) << " at " << rate << " Hz, tone " << freq * scale;
      }
    }
  }
}

// The Sallen-Key tick written out from its equations (the saturator S and its secant, slope and
// tangent), in both variants and with the solver on and off, against the core on a hot input.
struct SallenKeyModel {
  double g, k, c2, c3;
  bool solver;
  int iterations;
  double tolerance;
  bool high;
  double s0 = 0, s1 = 0, z = 0;

  static double S(double v) { return v >= 1 ? 8.0 / 15 : v <= -1 ? -8.0 / 15 : v - 2.0 / 3 * v * v * v + v * v * v * v * v / 5; }
  static double dS(double v) { return v >= 1 || v <= -1 ? 0.0 : (1 - v * v) * (1 - v * v); }
  static double sigma(double v) { return std::fabs(v) < 1 ? 1 - v * v * (2.0 / 3 - v * v / 5) : (8.0 / 15) / std::fabs(v); }
  static double I(double v) { return std::fabs(v) < 1 ? 4.0 / 15 * v * v * v * (5 - 3 * v * v) : (v > 0 ? 8.0 / 15 : -8.0 / 15); }
  static double clamp(double v) { return v < -8 ? -8 : v > 8 ? 8 : v; }

  double tick(double x) {
    const double xp = c2 * x, kg = k * g;
    const double c4 = 1 / (2 * g + 1), c5 = g / (2 * g + 1), c6 = 2 * kg / (2 * g + 1);
    const double c7 = g + 1 - g * g / (2 * g + 1), c8 = g * c6 - kg, c9 = 1 / (c7 + c8);
    const double c11 = g * (g + 3) + 1, c12 = 1 / (c11 - kg), c14 = 2 * g + 1;
    const int steps = std::max(iterations, 1);
    if (high) {
      const double e = xp - (g + 1) * s1 - s0, f = c12 * e, p = z + f;
      double o = e / (c11 - kg * sigma(p)), q;
      if (solver) {
        for (int i = 0;; ++i) {
          const double old = o, r = (c11 * o - kg * S(o) - e) / (c11 - kg * dS(o));
          o -= r;
          q = S(old) - dS(old) * r;
          if (4 * r * r < tolerance || i + 1 >= steps) break;
        }
      } else {
        q = sigma(p) * o;
      }
      const double v = clamp(s1 + g * o), w = clamp(xp - s1 - (g + 1) * o);
      s0 = 2 * w - s0;
      s1 = 2 * v - s1;
      z = o - f;
      return c3 * q;
    }
    const double d = c4 * (g * xp + s1), e = c9 * (s0 + g * d), p = z + e;
    if (solver) {
      double f = p, q = 0;
      for (int i = 0;; ++i) {
        const double old = f, r = (c7 * f + c8 * S(f) - (s0 + g * d)) / (c7 + c8 * dS(f));
        f -= r;
        q = S(old) - dS(old) * r;
        if (4 * r * r < tolerance || i + 1 >= steps) break;
      }
      f = clamp(f);
      const double t = clamp(d + c5 * f - c6 * q);
      z = f - e;
      s0 = 2 * f - s0;
      s1 = 2 * t - s1;
      return c3 * q;
    }
    const double a = dS(p), b = I(p);
    const double x2 = g * xp + s1 - 2 * b * kg, o2 = (g + 1) - a * kg;
    const double m = 1 / (o2 * c14 + g * (2 * a * kg - g));
    const double t = clamp(((s0 + b * kg) * c14 + g * x2) * m);
    const double u = clamp((o2 * x2 - (s0 + b * kg) * (2 * a * kg - g)) * m);
    z = t - e;
    s0 = 2 * t - s0;
    s1 = 2 * u - s1;
    return c3 * (b + a * t);
  }
};

TEST(FilterResponses, SallenKeyTickFollowsItsEquations) {
  struct Tick {
    std::uint8_t quality;
    float variant, resonance, drive;
  };
  const Tick cases[] = {{0, 0.0f, 0.7f, 1.0f}, {1, 0.0f, 0.7f, 1.0f}, {2, 0.0f, 1.0f, 0.5f},
                        {0, 1.0f, 0.7f, 1.0f}, {1, 1.0f, 0.7f, 1.0f}, {2, 1.0f, 1.0f, 0.5f}};
  for (const Tick& c : cases) {
    FilterPtr f = filter_build(filter_type::kSallenKey, static_cast<float>(kFs));
    const FilterSettings s = settings_at(c.quality, static_cast<float>(kFs), 1200.0f, c.resonance, c.variant, c.drive);
    f->prepare(s);
    SallenKeyModel m{};
    m.g = tan_pi(1200.0, kFs);
    m.k = 1.0 + 2.1 * c.resonance;
    m.c2 = (1.0 + 3.0 * c.drive) * 8.0 / 15.0;
    m.c3 = (15.0 / 8.0) / (1.0 + 3.0 * c.drive);
    m.solver = c.quality > 0;
    m.iterations = c.quality == 0 ? 1 : (c.quality == 1 ? 2 : 12);
    m.tolerance = m.solver ? static_cast<double>(s.solver_tolerance) : 0.0;
    m.high = c.variant >= 0.5f;
    test::Noise noise;
    std::vector<float> d(2048);
    for (float& v : d) v = 1.5f * noise.next();
    std::vector<float> want(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) want[i] = static_cast<float>(m.tick(d[i]));
    f->process(d, {});
    double worst = 0, loudest = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      worst = std::max(worst, static_cast<double>(std::fabs(d[i] - want[i])));
      loudest = std::max(loudest, static_cast<double>(std::fabs(want[i])));
    }
    EXPECT_GT(loudest, 0.2);  // the saturator's ceiling times the output gain is 0.25 at drive 1
    EXPECT_LT(worst, 1e-5) << "quality " << int(c.quality) << " variant " << c.variant;
  }
}

}  // namespace
}  // namespace vesk::helvix
