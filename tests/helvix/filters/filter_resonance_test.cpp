// The analogue cores at the top of their resonance: past the point where their loop gain or their
// damping crosses to self-oscillation each keeps a tone after an impulse, at the frequency where its
// network's phases close and at the level its saturators allow; near that point a small impulse
// rings down (just short of it) or builds up (just past it) at the rate of its small-signal pole.
//
// The trapezoidal integrators map the analog network by the bilinear transform: an integrator tuned
// to g sees s = (z - 1) / (g (z + 1)), so an analog pole s_a (in units where the cutoff is s = j)
// lies at z = (1 + g s_a) / (1 - g s_a), and a tone at analog frequency W sits at
// f = fs atan(g W) / pi.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string_view>
#include <vector>

#include "filter_test_support.h"
#include "helvix/filters/filter_core.h"
#include "signals.h"

namespace vesk::helvix::resonance {
namespace {

using test::settings_at;
using test::tan_pi;
using cplx = std::complex<double>;

constexpr double kFs = 48000.0;
constexpr double kPi = 3.141592653589793;

double hz_at(double g_w) { return kFs * std::atan(g_w) / kPi; }

// Resonance laws: the ladder and cascade loop gain, the diode's feedback, the Sallen-Key's gain and
// the Morph SVF's (and OTA's) damping before the 0.5 its saturating term takes back.
double loop_k(double r) { return 4.2 * r; }
double diode_k(double r) { return 19.306221884831885 * r; }
double sallen_key_damping(double r) { return 3.0 - (1.0 + 2.1 * r); }
double section_damping(double r) {
  const double v = r > 0.9 ? (r - 0.9) / 0.1 : 0.0;
  return 2.0 - 1.85 * r - 0.3 * v * v;
}
// The ladder and cascade tune their integrators to g_t sqrt 2 / max(k, 1)^(1/4), the diode to
// g_t / 1.1951983915069504.
double ladder_g(double fc, double r) { return tan_pi(fc, kFs) * std::sqrt(2.0) / std::pow(std::max(loop_k(r), 1.0), 0.25); }
double diode_g(double fc) { return tan_pi(fc, kFs) / 1.1951983915069504; }

// The diode ladder's characteristic polynomial in s for feedback k (its rows as in the response
// tests): s^4 + 7 s^3 + 15 s^2 + 10 s + 1 + k. On the axis its imaginary part vanishes at
// s^2 = -10/7, where the real part is -901/49: the loop rings from k = 901/49 at W = sqrt(10/7).
std::vector<cplx> diode_poles(double k) {
  const double c[5] = {1.0 + k, 10.0, 15.0, 7.0, 1.0};
  std::vector<cplx> z = {cplx(0.4, 0.9), cplx(0.4, 0.9) * cplx(0.4, 0.9), std::pow(cplx(0.4, 0.9), 3), std::pow(cplx(0.4, 0.9), 4)};
  for (int it = 0; it < 500; ++it) {  // Durand-Kerner: every root at once
    for (std::size_t i = 0; i < 4; ++i) {
      cplx p = 0.0, d = 1.0;
      for (int j = 4; j >= 0; --j) p = p * z[i] + c[j];
      for (std::size_t j = 0; j < 4; ++j)
        if (j != i) d *= z[i] - z[j];
      z[i] -= p / d;
    }
  }
  return z;
}
// Four equal one-poles in a loop of gain k: (1 + s)^4 = -k.
std::vector<cplx> ladder_poles(double k) {
  std::vector<cplx> z;
  for (int m = 0; m < 4; ++m) z.push_back(-1.0 + std::pow(k, 0.25) * std::polar(1.0, kPi / 4 + m * kPi / 2));
  return z;
}
// s^2 + d s + 1.
std::vector<cplx> section_poles(double d) {
  const cplx w = std::sqrt(cplx(1.0 - d * d / 4.0, 0.0));
  return {cplx(-d / 2, 0.0) + cplx(0, 1) * w, cplx(-d / 2, 0.0) - cplx(0, 1) * w};
}
// The analog pole nearest the axis, taken to z by the integrators' g.
cplx dominant_z(const std::vector<cplx>& poles, double g) {
  const cplx s = *std::max_element(poles.begin(), poles.end(), [](cplx a, cplx b) { return a.real() < b.real(); });
  const cplx z = (1.0 + g * s) / (1.0 - g * s);
  return z.imag() >= 0 ? z : std::conj(z);
}

// The saturator S(v) = v - (2/3) v^3 + (1/5) v^5 inside |v| < 1, +-8/15 outside, and its describing
// function: the fundamental of S(A sin t) is F(A) sin t, F(A) = A - A^3 / 2 + A^5 / 8 up to A = 1
// (sin^3 = 3/4 sin + ..., sin^5 = 5/8 sin + ...); beyond, by a midpoint sum over the period (S is
// smooth to its second derivative, so 1024 points leave an error far below the tests' tolerances).
double saturate(double v) { return std::fabs(v) < 1.0 ? v - (2.0 / 3.0) * v * v * v + v * v * v * v * v / 5.0 : std::copysign(8.0 / 15.0, v); }
double df(double a) {
  if (a <= 1.0) return a - a * a * a / 2.0 + a * a * a * a * a / 8.0;
  constexpr int kPoints = 1024;
  double acc = 0.0;
  for (int i = 0; i < kPoints; ++i) {
    const double t = 2.0 * kPi * (i + 0.5) / kPoints;
    acc += saturate(a * std::sin(t)) * std::sin(t);
  }
  return acc * 2.0 / kPoints;
}
// The describing gain N(A) = F(A) / A (1 at A = 0).
double dgain(double a) { return a > 0.0 ? df(a) / a : 1.0; }
// The amplitude whose fundamental through S is `out` (F rises with A).
double df_inverse(double out) {
  double lo = 0.0, hi = 64.0;
  for (int i = 0; i < 80; ++i) (df(0.5 * (lo + hi)) < out ? lo : hi) = 0.5 * (lo + hi);
  return 0.5 * (lo + hi);
}

// The ladder's limit cycle by harmonic balance. A stage y' = S(x) - S(y) at describing gains
// N = F(A) / A answers jW y + N_y y = N_x x; around the loop u = -k y4 the four stages must turn
// the phase by pi (the sum of arg(jW + N_i)) and return the input's fundamental F(k A4).
// Returns W (in units of the integrators' g) and the stage amplitudes A1..A4.
struct LadderCycle {
  double w;
  double a[5];  // a[0] = k A4 at the input saturator, a[i] = stage i
};
LadderCycle ladder_cycle(double k) {
  LadderCycle c{};
  auto stages = [&](double a4, double w) {
    c.a[4] = a4;
    for (int i = 4; i > 1; --i) c.a[i - 1] = df_inverse(std::abs(cplx(dgain(c.a[i]), w)) * c.a[i]);
    c.a[0] = k * a4;
  };
  auto phase = [&](double w) {
    double p = 0.0;
    for (int i = 1; i <= 4; ++i) p += std::arg(cplx(dgain(c.a[i]), w));
    return p;
  };
  double lo_a = 1e-6, hi_a = 1.0 / k;
  for (int outer = 0; outer < 60; ++outer) {
    const double a4 = 0.5 * (lo_a + hi_a);
    double w = 1.0;
    for (int inner = 0; inner < 40; ++inner) {  // W from the phase condition, the amplitudes following it
      stages(a4, w);
      double lo = 0.1, hi = 3.0;
      for (int i = 0; i < 60; ++i) (phase(0.5 * (lo + hi)) < kPi ? lo : hi) = 0.5 * (lo + hi);
      w = 0.5 * (lo + hi);
    }
    stages(a4, w);
    c.w = w;
    // Too little amplitude leaves the loop gain above what the stages lose: grow.
    (df(c.a[0]) > std::abs(cplx(dgain(c.a[1]), w)) * c.a[1] ? lo_a : hi_a) = a4;
  }
  return c;
}

// The cascade's limit cycle: its saturators sit ahead of linear one-poles (the input's always, the
// stages' in variants 0 and 2), and a memoryless saturator only scales the fundamental, so each
// one-pole still turns -45 degrees at W = 1 with gain 1 / sqrt 2 and the loop closes at W = 1 at any
// level; the level is where the fundamental around the loop comes back to itself.
struct CascadeCycle {
  double a[5];
};
CascadeCycle cascade_cycle(double k, bool saturating) {
  CascadeCycle c{};
  double lo = 1e-6, hi = 1.0 / k;
  for (int it = 0; it < 80; ++it) {
    const double a4 = 0.5 * (lo + hi);
    c.a[0] = k * a4;
    c.a[1] = df(c.a[0]) / std::sqrt(2.0);
    for (int i = 2; i <= 4; ++i) c.a[i] = (saturating ? df(c.a[i - 1]) : c.a[i - 1]) / std::sqrt(2.0);
    (c.a[4] > a4 ? lo : hi) = a4;
  }
  return c;
}

// The diode ladder's limit cycle by harmonic balance: each of the four saturated differences
// (d0 = -k y4 - y1 into the first stage, d_i = y_i - y_(i+1) after it) at its describing gain
// N = F(|d|) / |d|, in jW y1 = N0 d0 - N1 d1, jW y2 = N1 d1 - N2 d2,
// jW y3 = N2 d2 - N3 d3, jW y4 = N3 d3. Given the output amplitude A4 and W, the rows give y3, y2, y1
// from the last up; the first row's residual must vanish. Returns W and A4.
struct DiodeCycle {
  double w, a4;
};
DiodeCycle diode_cycle(double k, double w0) {
  auto residual = [k](double a4, double w) {
    double n[4] = {1, 1, 1, 1};
    cplx y[5], d[4], r;
    for (int pass = 0; pass < 60; ++pass) {  // the gains follow the differences they make
      const cplx jw(0.0, w);
      y[4] = a4;
      d[3] = jw * y[4] / n[3];
      y[3] = y[4] + d[3];
      d[2] = (jw * y[3] + n[3] * d[3]) / n[2];
      y[2] = y[3] + d[2];
      d[1] = (jw * y[2] + n[2] * d[2]) / n[1];
      y[1] = y[2] + d[1];
      d[0] = -k * y[4] - y[1];
      r = jw * y[1] - dgain(std::abs(d[0])) * d[0] + n[1] * d[1];
      for (int i = 1; i < 4; ++i) n[i] = dgain(std::abs(d[i]));
    }
    return r / a4;
  };
  // The residual's imaginary part falls with W and, where it vanishes, its real part falls with the
  // amplitude (the saturators give back the loop's excess gain): bisect W inside a bisection on A4.
  auto w_at = [&](double a4) {
    double lo = 0.5 * w0, hi = 1.5 * w0;
    for (int i = 0; i < 50; ++i) (residual(a4, 0.5 * (lo + hi)).imag() > 0.0 ? lo : hi) = 0.5 * (lo + hi);
    return 0.5 * (lo + hi);
  };
  double lo = 1e-6, hi = 1.0;
  for (int i = 0; i < 50; ++i) {
    const double a4 = 0.5 * (lo + hi);
    (residual(a4, w_at(a4)).real() > 0.0 ? lo : hi) = a4;
  }
  const double a4 = 0.5 * (lo + hi);
  return {w_at(a4), a4};
}

// Runs a core from an impulse through `seconds` of silence, in blocks of 64 as a voice would.
std::vector<float> impulse_tail(FilterCore& f, float impulse, double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kFs), 0.0f);
  x[0] = impulse;
  for (std::size_t i = 0; i < x.size(); i += 64) f.process(std::span<float>(x).subspan(i, std::min<std::size_t>(64, x.size() - i)), {});
  return x;
}

// The amplitude at which the saturator's describing gain is n: 1 - A^2 / 2 + A^4 / 8 = n, so
// A^2 = 2 - sqrt(4 - 8 (1 - n)).
double amplitude_at_gain(double n) { return std::sqrt(2.0 - std::sqrt(4.0 - 8.0 * (1.0 - n))); }
// The section cores' limit cycle: the band node v sees the damping k v - S(v) / 2, whose
// fundamental vanishes where N(A) = 2k (k = 0.35 at full resonance: A = 0.857). The low-pass,
// high-pass and band outputs all carry A at the fundamental (lp = v / s and hp = -lp there).
double section_cycle(double k) { return amplitude_at_gain(2.0 * k); }
// The Sallen-Key's limit cycle: its amplifier feeds back k S(b) from the capacitor node b, whose
// response is 1 / (s^2 + (3 - K) s + 1) for an amplifier gain K; at the fundamental K = k N(A), and
// the loop closes at W = 1 where k N(A) = 3. The core puts out S(b): a fundamental of F(A).
double sallen_key_cycle(double k) { return df(amplitude_at_gain(3.0 / k)); }

// The output gain of the drive law: (15/8) / (1 + 3 d).
double out_gain(double drive) { return 15.0 / 8.0 / (1.0 + 3.0 * drive); }

// At full resonance every core is past its threshold (the loop gain 4.2 of the 4 the ladder and
// cascade ring at, the diode's 19.31 of 901/49, the Sallen-Key's damping -0.1, the sections' -0.15):
// after an impulse and silence each keeps a tone of steady level, at the frequency and with the
// fundamental its limit cycle has by harmonic balance, through the bilinear map of its integrators'
// g. The solver is never exhausted by the tone, at any quality.
TEST(FilterResonance, FullResonanceSelfOscillatesAtTheLimitCycleOfItsNetwork) {
  const LadderCycle ladder = ladder_cycle(loop_k(1.0));
  const CascadeCycle saturating = cascade_cycle(loop_k(1.0), true), linear = cascade_cycle(loop_k(1.0), false);
  const DiodeCycle diode = diode_cycle(diode_k(1.0), std::sqrt(10.0 / 7.0));
  const double section = section_cycle(section_damping(1.0) + 0.5), sallen_key = sallen_key_cycle(1.0 + 2.1 * 1.0);
  struct Case {
    const char* what;
    FilterType type;
    float variant;
    std::function<double(double /*fc*/)> g;  // the integrators' tuning
    double w;                                 // the cycle's analog frequency in units of g
    double amplitude;                         // its fundamental at the output, before the output gain
    double cents_tol, level_tol;
  };
  const auto g_ladder = [](double fc) { return ladder_g(fc, 1.0); };
  const auto g_diode = [](double fc) { return diode_g(fc); };
  const auto g_plain = [](double fc) { return tan_pi(fc, kFs); };
  // Tolerances: harmonic balance keeps the fundamental only. The cascade's saturators feed linear
  // one-poles, so its loop closes at W = 1 whatever the harmonics (0.5 cents covers the zero-crossing
  // count over a second and the harmonics' return through four poles, 1/100 at 3W); the ladder's
  // own-stage saturators at up to 0.32 make a third harmonic near 2% of the fundamental (3 cents,
  // 2%); the diode's input difference runs at 0.6, with a third harmonic near 6% (10 cents, 5%).
  // The Sallen-Key and the sections are van der Pol oscillators whose frequency falls by mu^2 / 16
  // (1.1 cents at mu = 0.1, 2.4 at 0.15), plus up to 2 cents of the Draft solve's linearisation at
  // 3 kHz (5 cents; 2% on the level).
  const Case cases[] = {
      {"ladder", filter_type::kLadder, 0.0f, g_ladder, ladder.w, ladder.a[4], 3.0, 0.02},
      {"ladder 2-pole tap", filter_type::kLadder, 1.0f, g_ladder, ladder.w, ladder.a[2], 3.0, 0.02},
      {"cascade", filter_type::kCascade, 0.0f, g_ladder, 1.0, saturating.a[4], 0.5, 0.01},
      {"cascade linear stages", filter_type::kCascade, 0.3f, g_ladder, 1.0, linear.a[4], 0.5, 0.01},
      {"cascade second stage", filter_type::kCascade, 0.6f, g_ladder, 1.0, saturating.a[2], 0.5, 0.01},
      {"cascade linear second stage", filter_type::kCascade, 0.9f, g_ladder, 1.0, linear.a[2], 0.5, 0.01},
      {"diode", filter_type::kDiode, 0.0f, g_diode, diode.w, diode.a4, 10.0, 0.05},
      {"sallen-key low-pass", filter_type::kSallenKey, 0.0f, g_plain, 1.0, sallen_key, 5.0, 0.02},
      {"sallen-key high-pass", filter_type::kSallenKey, 1.0f, g_plain, 1.0, sallen_key, 5.0, 0.02},
      {"morph low-pass", filter_type::kMorphSvf, 0.0f, g_plain, 1.0, section, 5.0, 0.02},
      {"morph high-pass", filter_type::kMorphSvf, 0.5f, g_plain, 1.0, section, 5.0, 0.02},
      {"morph band-pass", filter_type::kMorphSvf, 0.75f, g_plain, 1.0, section, 5.0, 0.02},
      {"ota 24 dB", filter_type::kOta, 0.0f, g_plain, 1.0, section, 5.0, 0.02},
      {"ota low-pass", filter_type::kOta, 0.3f, g_plain, 1.0, section, 5.0, 0.02},
      {"ota high-pass", filter_type::kOta, 0.5f, g_plain, 1.0, section, 5.0, 0.02},
      {"ota band-pass", filter_type::kOta, 0.99f, g_plain, 1.0, section, 5.0, 0.02},
  };
  const std::size_t second = static_cast<std::size_t>(kFs);
  for (const Case& c : cases) {
    for (const double fc : {1000.0, 3000.0}) {
      const float drive = fc < 2000.0 ? 0.0f : 1.0f;
      for (std::uint8_t quality = 0; quality < 3; ++quality) {
        FilterPtr f = filter_build(c.type, static_cast<float>(kFs));
        f->prepare(settings_at(quality, static_cast<float>(kFs), static_cast<float>(fc), 1.0f, c.variant, drive));
        const std::vector<float> x = impulse_tail(*f, 0.01f, 2.0);
        const std::span<const float> last(x.data() + second, second);
        const double hz = vesk::test::zero_crossing_hz(last, kFs), want = hz_at(c.g(fc) * c.w);
        // Steady: the two halves of the last second carry the same energy.
        const double early = vesk::test::rms(last, 0, second / 2), late = vesk::test::rms(last, second / 2);
        EXPECT_NEAR(late / early, 1.0, 0.005) << c.what << " at " << fc << " quality " << int(quality);
        EXPECT_EQ(f->take_count(), 0u) << c.what << " at " << fc << " quality " << int(quality);
        if (c.type == filter_type::kDiode && quality == 0) {
          // Draft linearises the diode around the previous sample's nodes: its cycle lags the
          // converged one, at a frequency between that one's and the linear threshold's (fc).
          EXPECT_GT(vesk::test::cents(hz, want), -c.cents_tol) << c.what << " at " << fc;
          EXPECT_LT(hz, fc) << c.what << " at " << fc;
          continue;
        }
        EXPECT_NEAR(vesk::test::cents(hz, want), 0.0, c.cents_tol) << c.what << " at " << fc << " quality " << int(quality);
        // The fundamental over a whole number of its cycles in the last half second.
        const std::size_t cycles = static_cast<std::size_t>(0.5 * hz), length = static_cast<std::size_t>(std::lround(cycles * kFs / hz));
        const double level = std::abs(vesk::test::tone_of(std::span<const float>(x).last(length), hz, 0, kFs));
        EXPECT_NEAR(level / (c.amplitude * out_gain(drive)), 1.0, c.level_tol) << c.what << " at " << fc << " quality " << int(quality);
      }
    }
  }
}

// Near its threshold every core is linear at small signal, so an impulse rings down (just short of
// it) or builds up (just past it) as its dominant pole z: |z| per sample and arg(z) radians per
// sample, the same at every quality (each solve is exact for the linear network), with no solve
// ever failing. The rate is read from the energy of two windows D samples apart, D a whole number
// of half periods so that both windows start at the same phase of the ringing: their ratio is
// |z|^(2D) but for the phase left over by rounding D to samples, under 0.01 dB here. Other poles have
// died by the first window (their real parts are over 50 times the dominant one's, and its first
// 1000 samples take them below 1e-10 of it), and an impulse
// of 1e-6 keeps every node below 1e-3 through the 40 dB a build-up gains by the last window, where
// the saturators' cubic terms are under 1e-6.
TEST(FilterResonance, NearTheThresholdSmallSignalsFollowThePoleOfTheNetwork) {
  struct Case {
    const char* what;
    FilterType type;
    float resonance, variant;
    std::function<cplx(double /*fc*/)> pole;
  };
  const auto ladder = [](double r) { return [r](double fc) { return dominant_z(ladder_poles(loop_k(r)), ladder_g(fc, r)); }; };
  const auto diode = [](double r) { return [r](double fc) { return dominant_z(diode_poles(diode_k(r)), diode_g(fc)); }; };
  const auto sallen_key = [](double r) {
    return [r](double fc) { return dominant_z(section_poles(sallen_key_damping(r)), tan_pi(fc, kFs)); };
  };
  const auto section = [](double r) { return [r](double fc) { return dominant_z(section_poles(section_damping(r)), tan_pi(fc, kFs)); }; };
  // Thresholds: 4 / 4.2 = 0.952 for the ladder and cascade, (901/49) / 19.306 = 0.952 for the diode,
  // 2 / 2.1 = 0.952 for the Sallen-Key, and 0.979 for the sections (2 - 1.85 r - 0.3 v^2 = 0).
  const Case cases[] = {
      {"ladder", filter_type::kLadder, 0.93f, 0.0f, ladder(0.93)},
      {"ladder 2-pole tap", filter_type::kLadder, 0.93f, 1.0f, ladder(0.93)},
      {"ladder past", filter_type::kLadder, 0.97f, 0.0f, ladder(0.97)},
      {"cascade", filter_type::kCascade, 0.93f, 0.0f, ladder(0.93)},
      {"cascade linear stages", filter_type::kCascade, 0.93f, 0.3f, ladder(0.93)},
      {"cascade second stage", filter_type::kCascade, 0.94f, 0.6f, ladder(0.94)},
      {"cascade past", filter_type::kCascade, 0.97f, 0.0f, ladder(0.97)},
      {"diode", filter_type::kDiode, 0.93f, 0.0f, diode(0.93)},
      {"diode nearer", filter_type::kDiode, 0.945f, 0.0f, diode(0.945)},
      {"diode past", filter_type::kDiode, 0.97f, 0.0f, diode(0.97)},
      {"sallen-key low-pass", filter_type::kSallenKey, 0.94f, 0.0f, sallen_key(0.94)},
      {"sallen-key high-pass", filter_type::kSallenKey, 0.945f, 1.0f, sallen_key(0.945)},
      {"sallen-key past", filter_type::kSallenKey, 0.96f, 0.0f, sallen_key(0.96)},
      {"morph low-pass", filter_type::kMorphSvf, 0.975f, 0.0f, section(0.975)},
      {"morph band-pass", filter_type::kMorphSvf, 0.97f, 0.75f, section(0.97)},
      {"morph past", filter_type::kMorphSvf, 0.985f, 0.0f, section(0.985)},
      {"ota 24 dB", filter_type::kOta, 0.975f, 0.0f, section(0.975)},
      {"ota low-pass", filter_type::kOta, 0.975f, 0.3f, section(0.975)},
      {"ota band-pass", filter_type::kOta, 0.97f, 0.99f, section(0.97)},
      {"ota past", filter_type::kOta, 0.985f, 0.3f, section(0.985)},
  };
  const double fc = 500.0;
  const std::size_t start = 1000;
  for (const Case& c : cases) {
    const cplx z = c.pole(fc);
    const double rate = std::fabs(std::log(std::abs(z))), angle = std::arg(z);
    const bool past = std::string_view(c.what).ends_with("past");
    ASSERT_EQ(std::abs(z) > 1.0, past) << c.what;
    // About 30 dB between the windows, rounded to half periods.
    const double half = kPi / angle;
    const std::size_t d = static_cast<std::size_t>(std::lround(std::round(3.45 / rate / half) * half)), w = d / 2;
    const double want_db = 20.0 * static_cast<double>(d) * std::log10(std::abs(z));
    for (std::uint8_t quality = 0; quality < 3; ++quality) {
      FilterPtr f = filter_build(c.type, static_cast<float>(kFs));
      f->prepare(settings_at(quality, static_cast<float>(kFs), static_cast<float>(fc), c.resonance, c.variant));
      const std::vector<float> x = impulse_tail(*f, 1e-6f, static_cast<double>(start + d + w) / kFs + 0.01);
      const double db = 10.0 * std::log10(vesk::test::energy(x, start + d, start + d + w) / vesk::test::energy(x, start, start + w));
      EXPECT_NEAR(db, want_db, 0.05) << c.what << " quality " << int(quality);
      // The ringing's own frequency: the pole's angle (zero crossings of a damped sine are its sine's),
      // to the sample at each end of the span the crossings cover.
      const double hz = vesk::test::zero_crossing_hz(std::span<const float>(x).subspan(start, d + w), kFs);
      const double crossing_cents = 1200.0 / std::log(2.0) * 2.0 / (static_cast<double>(d + w) - 4.0 * half);
      EXPECT_NEAR(vesk::test::cents(hz, angle * kFs / (2.0 * kPi)), 0.0, crossing_cents) << c.what << " quality " << int(quality);
      EXPECT_EQ(f->take_count(), 0u) << c.what << " quality " << int(quality);
    }
  }
}

}  // namespace
}  // namespace vesk::helvix::resonance
