// Drum parts made of several partials, measured line by line: the metallic source's six squares and
// the lines their products add, and each part's sine or square partials at their stated frequencies
// or ratios, their levels against one another through the part's own filters, and their decays.
//
// Every line is measured as its Hann-windowed complex amplitude (hann_tone) in two windows, and set
// against a line the formula predicts: its stated level, its filters' gain at its frequency and the
// window's mean of its envelope (hann_mean). When each window's amplitude is within a relative ε of
// the formula, the ratio of two lines and a line's fall from one window to the other are within about
// 2ε, and its phase turns by at most 2ε radians more than its envelope's between the windows, so a
// line at f + δ shows |δ| ≤ 2ε / (2π · gap).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "engine/render/note_entry.h"
#include "engine/voices/kits/kit_machinery.h"
#include "kit_harness.h"
#include "signals.h"

namespace vesk::engine {
namespace {

using test::kExactRate;
using test::Strike;
using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// z⁻¹ at f Hz.
cd z1(double f, double rate) { return std::polar(1.0, -2.0 * kPi * f / rate); }
// The one-pole low-pass y ← y + (1 − a)(x − y), a = exp(−2π fc / rate), at f.
cd low_pass(double fc, double f, double rate = kExactRate) {
  const double a = std::exp(-2.0 * kPi * fc / rate);
  return (1.0 - a) / (1.0 - a * z1(f, rate));
}
// The constant-peak band-pass of the kits' voices at f: (α/(1+α))(1 − z⁻²) over
// 1 − (2 cos w/(1+α)) z⁻¹ + ((1−α)/(1+α)) z⁻², w = 2π f0 / rate, α = sin w / (2Q).
cd band_pass(double f0, double q, double f, double rate = kExactRate) {
  const double w = 2.0 * kPi * f0 / rate, alpha = std::sin(w) / (2.0 * q);
  const cd z = z1(f, rate);
  return (alpha / (1.0 + alpha)) * (1.0 - z * z) /
         (1.0 - (2.0 * std::cos(w) / (1.0 + alpha)) * z + ((1.0 - alpha) / (1.0 + alpha)) * z * z);
}
double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }
// A band-limited square's line m (odd) at f: the PolyBLEP rounds each edge as a step integrated from a
// triangle one frame wide either side does, so the ideal 4/(πm) is scaled by that triangle's sinc².
double blep_square_line(int m, double f, double rate) { return 4.0 / (kPi * m) * std::pow(sinc(f / rate), 2); }
// exp(−6.9078 t / d): a thousandth at t = d.
double env(double t, double d) { return std::exp(-6.9078 * t / d); }

// One line of a part: where the formula puts it, its level there, its envelope over the time since
// the strike, and the gain of the filters it passes at its frequency.
struct Line {
  double hz;
  double level;
  std::function<cd(double)> envelope;
  cd chain = 1.0;
};

struct Measured {
  cd a, b;    // in the first and the second window
  cd ga, gb;  // the windows' means of the line's envelope
};

Measured measure(const std::vector<float>& x, const Line& l, std::size_t from, std::size_t length, std::size_t gap,
                 double rate) {
  return {vesk::test::hann_tone(x, l.hz, from, length, rate), vesk::test::hann_tone(x, l.hz, from + gap, length, rate),
          vesk::test::hann_mean(l.envelope, from, length, rate), vesk::test::hann_mean(l.envelope, from + gap, length, rate)};
}

// The frequency offset δ of a line from where the formula puts it, from its phase's turn between the
// windows beyond its envelope's.
double offset_hz(const Measured& m, double gap_s) { return std::arg((m.b / m.a) / (m.gb / m.ga)) / (2.0 * kPi * gap_s); }

// --- the metallic source ---

// obrel_metallic_squares at scale s: square k (k = 0 to 5) at s × 205.3, 304.4, 369.6, 522.7, 540,
// 800 Hz, each adding sq_k + 0.35 sq_k sq_(k−1) (the first 1.35 sq_0), times 0.125. So line k stands
// at s f_k with 0.125 × (4/π) (1.35 × that for the first), and each neighbours' product adds lines at
// s (f_k ± f_(k−1)) of 0.125 × 0.35 × (4/π)² / 2, each square's line scaled by its PolyBLEP's sinc².
// Over 8 s windows (0.125 Hz bins) the nearest other line of any weight (a product of the squares'
// harmonics 3.6 Hz from 540 Hz at −23 dB, others under a hertz away at −40 dB) leaks in by under
// 10⁻⁴, so ε = 10⁻³ holds each line.
TEST(KitPartials, TheMetallicSourceIsSixSquaresAndTheirNeighboursProducts) {
  constexpr double kRate = 48000.0, kEps = 1e-3;
  constexpr double kBase[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  constexpr std::size_t kLength = 8 * 48000, kGap = 2 * 48000;
  for (const double scale : {1.0, 1.31, 0.8}) {
    SoundingPart part;
    part.rate = kRate;
    std::vector<float> x(kLength + kGap);
    for (float& v : x) v = static_cast<float>(obrel_metallic_squares(part, scale));
    std::vector<std::pair<std::string, Line>> lines;
    const auto flat = [](double) { return cd(1.0); };
    for (int k = 0; k < 6; ++k) {
      const double f = scale * kBase[k];
      lines.push_back({"square " + std::to_string(k), {f, 0.125 * (k == 0 ? 1.35 : 1.0) * blep_square_line(1, f, kRate), flat}});
      if (k == 0) continue;
      const double g = scale * kBase[k - 1];
      const double product = 0.125 * 0.35 * blep_square_line(1, f, kRate) * blep_square_line(1, g, kRate) / 2.0;
      lines.push_back({"sum " + std::to_string(k), {f + g, product, flat}});
      lines.push_back({"difference " + std::to_string(k), {f - g, product, flat}});
    }
    for (const auto& [name, line] : lines) {
      const Measured m = measure(x, line, 0, kLength, kGap, kRate);
      const std::string what = "scale " + std::to_string(scale) + " " + name + " at " + std::to_string(line.hz);
      EXPECT_NEAR(std::abs(m.a) / line.level, 1.0, kEps) << what;
      EXPECT_LT(std::fabs(offset_hz(m, 2.0)), 2.0 * kEps / (2.0 * kPi * 2.0)) << what;
    }
  }
}

// --- the kits' parts ---

// One part struck by a note after the panel settings, its lines, and the two windows (seconds).
struct PartCase {
  const char* what;
  const char* fixture;
  double note;
  std::vector<std::pair<std::string, double>> panel;
  std::vector<Line> lines;
  double from, length, gap;
  double eps = 0.005;  // what may reach each window's amplitude of a line, relative
  double rate = kExactRate;
  double flatten = 0.0;  // when not 0, the output and the lines' envelopes are divided by env(flatten)
};

// Renders the strike and checks every line against the first: its frequency, its level against the
// first line's and its fall between the windows.
void check_part(const PartCase& c) {
  const double eps = c.eps;
  Engine e = test::kit_engine(c.fixture, c.rate);
  for (const auto& [key, value] : c.panel) test::panel(e, key, value);
  note_on_entry(e, false, c.note, c.rate);
  const auto frames = [&](double s) { return static_cast<std::size_t>(s * c.rate); };
  const std::vector<float> out = test::render_frames(e, frames(c.from + c.gap + c.length) + 1);
  ASSERT_LT(test::peak_of(out), 0.7) << c.what;  // under the soft clip's knee
  std::vector<float> flat(out);
  if (c.flatten > 0.0)
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<float>(out[i] / env(static_cast<double>(i) / c.rate, c.flatten));
  std::vector<Measured> m;
  for (Line l : c.lines) {
    if (c.flatten > 0.0) l.envelope = [g = l.envelope, d = c.flatten](double t) { return g(t) / env(t, d); };
    m.push_back(measure(flat, l, frames(c.from), frames(c.length), frames(c.gap), c.rate));
  }
  const double reference = std::abs(m[0].a) / std::abs(c.lines[0].level * c.lines[0].chain * m[0].ga);
  for (std::size_t i = 0; i < m.size(); ++i) {
    const Line& l = c.lines[i];
    const std::string what = std::string(c.what) + ", line at " + std::to_string(l.hz) + " Hz";
    EXPECT_LT(std::fabs(offset_hz(m[i], c.gap)), 2.0 * eps / (2.0 * kPi * c.gap)) << what;
    EXPECT_NEAR(std::abs(m[i].a) / std::abs(l.level * l.chain * m[i].ga) / reference, 1.0, 2.0 * eps) << what;
    EXPECT_NEAR(std::abs(m[i].b / m[i].a) / std::abs(m[i].gb / m[i].ga), 1.0, 2.0 * eps) << what;
  }
}

// A partial of a stored sound, S(f) under the shape g(τ), read ρ times faster: it sounds at ρ f
// under g(ρ t). The Gaskel reads its words through two 9 kHz low-passes.
Line gaskel_line(double rho, double level, double hz, std::function<double(double)> shape) {
  const double f = rho * hz;
  return {f, level, [=](double t) { return cd(shape(rho * t)); }, std::pow(low_pass(9000.0, f), 2)};
}

// A Merrant card's partial: the card (length L s, N addresses) is read in T = L / ρ, each address
// held for T / N, so a partial S(f) under g(τ) sounds at ρ f under g(ρ t), times the hold's mean
// sinc(ρ f T / N), through three one-pole low-passes at the card's corner and under the decay
// exp(−6.9078 t / min(d, T)). Played at 48 kHz and at whole octaves, where the address rate is 64/315
// (the crash's 128/525) of the frame rate or twice that: the hold's phases against the frames run
// through 315 values or more, so their mean is the sinc to 10⁻⁵, and the hold's images (at whole
// multiples of the address rate, folded by the frame rate) land 90 Hz or more from any line.
constexpr double kCardRate = 48000.0;
Line merrant_line(double rho, double length, double addresses, double corner, double decay, double level, double hz,
                  std::function<double(double)> shape) {
  const double f = rho * hz, T = length / rho;
  return {f, level, [=](double t) { return cd(shape(rho * t) * env(t, std::fmin(decay, T))); },
          sinc(f * T / addresses) * std::pow(low_pass(corner, f, kCardRate), 3)};
}

// Parts whose sound is a sum of sines at stated frequencies or ratios, each under a stated envelope,
// through filters that are linear where measured. ε = 0.5 % bounds what else reaches a line:
// - the other partials, 20 bins or more away in every window, under 10⁻⁵;
// - the stored sounds' position noise. Its generator steps linearly with the position, so it is a
//   sawtooth of 25.4 cycles over the sound: its low lines sit 1.7 to 15 Hz from a partial and 45 dB
//   or more below it by the windows' times (where they come closer, in the Gaskel's hat, four of its
//   ride's partials and the Merrant's hat and ride, those are left out), and its jumps, read
//   at the frames (at the card's addresses on the Merrant), fold its high lines back as a flat floor.
//   In the windows that floor moves a line by at most 0.2 % (one spread) in the Gaskel's hatop and
//   ride and far less elsewhere, but by 0.8 % in the Merrant's crash, whose noise (0.26, 36 Hz lines,
//   folded at its 11.7 kHz address rate) decays with its partials: there ε is three spreads, 2.5 %;
// - the parts' white noise: gone by the windows in most, and in the Tolvik's ride band-passed at
//   5.2 kHz and decaying faster than the partials, 0.2 % at most (one spread);
// - the tanh around the Tolvik's ride and snare, whose argument has fallen under 0.06 by the
//   windows, so its cubic term moves a line by under 0.1 %;
// - the Merrant's hold against its sinc and the 12-bit words and f32 output, under 10⁻⁴.
TEST(KitPartials, SinePartialsSoundAtTheirFrequenciesLevelsAndDecays) {
  const auto E = [](double k) { return [k](double tau) { return std::exp(-k * tau); }; };
  const auto gaskel = [](double rho, double scale, std::vector<std::pair<double, double>> partials,
                          std::function<double(double)> shape) {
    std::vector<Line> lines;
    for (const auto& [level, hz] : partials) lines.push_back(gaskel_line(rho, scale * level, hz, shape));
    return lines;
  };
  const auto merrant = [](double rho, double length, double addresses, double corner, double decay,
                           std::vector<std::pair<double, double>> partials, std::function<double(double)> shape) {
    std::vector<Line> lines;
    for (const auto& [level, hz] : partials)
      lines.push_back(merrant_line(rho, length, addresses, corner, decay, level, hz, shape));
    return lines;
  };
  const std::vector<std::pair<double, double>> kHatop = {{0.46, 317}, {0.4, 465}, {0.34, 621}, {0.29, 802}, {0.23, 1073}, {0.19, 1429}};
  const std::vector<std::pair<double, double>> kCrash = {{0.46, 312}, {0.4, 487}, {0.34, 743}, {0.28, 1097},
                                                         {0.22, 1613}, {0.17, 2311}, {0.12, 3277}};
  const std::vector<std::pair<double, double>> kBell = {{0.44, 523}, {0.26, 1046}, {0.16, 1567}, {0.1, 2093}};
  const std::vector<std::pair<double, double>> kCowbell = {{0.62, 562}, {0.48, 845}, {0.3, 1124}, {0.18, 1690}};
  const auto swell = [](double rise, double fall) {
    return [=](double tau) { return (1.0 - std::exp(-rise * tau)) * std::exp(-fall * tau); };
  };
  const double up7 = std::exp2(7.0 / 12.0);

  // The Ostrel's electric piano: M = 0.7 sin(b) + 0.22 sin(2b) + 0.1 sin(3.01 b), b = 220 ρ, sounds as
  // 0.9 (M env(d) + 0.35 e^(−9t) BP(4b, 1.6)(M)): each partial under env(d) + 0.35 e^(−9t) H(f).
  const auto piano = [](double rho, double d) {
    const double b = 220.0 * rho;
    std::vector<Line> lines;
    for (const auto& [level, ratio] : std::vector<std::pair<double, double>>{{0.7, 1.0}, {0.22, 2.0}, {0.1, 3.01}}) {
      const cd boost = 0.35 * band_pass(4.0 * b, 1.6, ratio * b);
      lines.push_back({ratio * b, level, [=](double t) { return env(t, d) + std::exp(-9.0 * t) * boost; }});
    }
    return lines;
  };
  // The Tolvik's ride: 0.5, 0.3, 0.18 at b, 1.51 b, 2.43 b under 1.6 e^(−22t) (b = 480 ρ), and its snare:
  // 0.55, 0.28 at b, 1.48 b under env(0.55 d) (b = 190); both through the output low-pass at 12 kHz.
  const auto tolvik = [](std::vector<std::pair<double, double>> partials, double b, std::function<double(double)> shape) {
    std::vector<Line> lines;
    for (const auto& [level, ratio] : partials)
      lines.push_back({ratio * b, level, [=](double t) { return cd(shape(t)); }, low_pass(12000.0, ratio * b)});
    return lines;
  };
  const auto ride = [](double t) { return 1.6 * std::exp(-22.0 * t); };
  const auto snare = [](double t) { return env(t, 0.55); };

  const PartCase cases[] = {
      // Gaskel stored sounds, under "BASIC" and at their longest decays (the sound's own length rules).
      {"gaskel hatop", "gaskel", 46, {{"program", 1}, {"hatop_decay", 2}}, gaskel(1, 0.5, kHatop, E(5.4)), 0.02, 0.2, 0.18},
      {"gaskel crash", "gaskel", 49, {{"program", 1}, {"crash_decay", 2}}, gaskel(1, 1, kCrash, swell(40, 1.5)), 0.2, 0.7, 0.6},
      // The ride's two groups fall at their own rates, E(9) under 1.1 × (0.45 S(520) + ...) and E(2.6)
      // under 0.42 × (0.4 S(640) + 0.32 S(913) + ... + 0.15 S(2611)).
      {"gaskel ride", "gaskel", 51, {{"program", 1}, {"ride_decay", 2}},
       [&] {
         std::vector<Line> lines = gaskel(1, 1.1, {{0.45, 520}}, E(9));
         for (const Line& l : gaskel(1, 0.42, {{0.4, 640}, {0.32, 913}, {0.15, 2611}}, E(2.6))) lines.push_back(l);
         return lines;
       }(),
       0.03, 0.35, 0.15},
      {"gaskel bell", "gaskel", 14, {{"program", 1}, {"bell_decay", 2}}, gaskel(1, 0.9, kBell, E(1.9)), 0.1, 0.5, 0.5},
      {"gaskel bell an octave down", "gaskel", 14, {{"program", 1}, {"bell_decay", 2}, {"bell_tune", -12}},
       gaskel(0.5, 0.9, kBell, E(1.9)), 0.2, 0.8, 0.8},
      {"gaskel vox", "gaskel", 53, {{"program", 1}, {"vox_decay", 2}}, gaskel(1, 0.9, {{0.55, 210}, {0.22, 420}, {0.18, 700}}, E(4.4)), 0.08, 0.3, 0.3},
      {"gaskel glass", "gaskel", 76, {{"program", 1}, {"glass_decay", 2}},
       gaskel(1, 0.8, {{0.42, 1867}, {0.28, 2790}, {0.18, 3721}, {0.1, 4651}}, E(4.4)), 0.05, 0.24, 0.24},
      {"gaskel cow a fifth up", "gaskel", 56, {{"program", 1}, {"cow_decay", 2}, {"cow_tune", 7}},
       gaskel(up7, 1.1, {{0.5, 540}, {0.5, 789}}, E(11)), 0.02, 0.09, 0.08},
      {"gaskel snare", "gaskel", 38, {{"program", 1}, {"snare_decay", 2}, {"snare_level", 0.6}},
       gaskel(1, 1, {{0.62, 182}, {0.3, 268}}, E(9)), 0.1, 0.09, 0.09},
      {"gaskel snare 2", "gaskel", 40, {{"program", 1}, {"snar2_decay", 2}, {"snar2_level", 0.6}},
       gaskel(1, 1, {{0.54, 214}, {0.3, 331}}, E(11)), 0.09, 0.08, 0.08},
      {"gaskel perc", "gaskel", 75, {{"program", 1}, {"perc_decay", 2}}, gaskel(1, 0.8, {{0.5, 940}, {0.3, 1310}}, E(26)), 0.03, 0.065, 0.07},
      // Merrant cards under "ROOM", their noise blend off, at their longest decays; the card's decay
      // (its length T, 60 dB in 0.3 s at the snare) is divided out so that it tilts no window.
      {"merrant cowbell", "merrant", 56, {{"program", 1}, {"kit_snap", 1}, {"cowbell_noise", 0}, {"cowbell_decay", 2}},
       merrant(1, 0.42, 4096, 2400, 2, kCowbell, E(9.5)), 0.08, 0.15, 0.16, 0.005, kCardRate, 0.42},
      {"merrant cowbell an octave up", "merrant", 56,
       {{"program", 1}, {"kit_snap", 1}, {"cowbell_noise", 0}, {"cowbell_decay", 2}, {"cowbell_pitch", 12}},
       merrant(2, 0.42, 4096, 2400, 2, kCowbell, E(9.5)), 0.04, 0.08, 0.08, 0.005, kCardRate, 0.21},
      {"merrant snare", "merrant", 38, {{"program", 1}, {"kit_snap", 1}, {"snare_noise", 0}, {"snare_decay", 2}},
       merrant(1, 0.3, 4096, 3400, 2, {{0.62, 182}, {0.3, 268}}, E(9)), 0.1, 0.09, 0.09, 0.005, kCardRate, 0.3},
      {"merrant crash", "merrant", 49, {{"program", 1}, {"kit_snap", 1}, {"crash_noise", 0}, {"crash_decay", 2}},
       merrant(1, 0.7, 8192, 2900, 2, kCrash, swell(26, 4.2)), 0.08, 0.3, 0.3, 0.025, kCardRate, 0.7},
      // Ostrel's electric piano at its own decay, and a fifth down at half the voice decay.
      {"ostrel electric piano", "ostrel", 12, {}, piano(1, 1.44), 0.1, 0.5, 0.5},
      {"ostrel electric piano a fifth down", "ostrel", 12, {{"ep_tune", -7}, {"voice_decay", 0.25}},
       piano(std::exp2(-7.0 / 12.0), 0.72), 0.05, 0.4, 0.4},
      // Tolvik's ride (its noise's decay short), and a fourth down; its snare once its noise has gone.
      {"tolvik ride", "tolvik", 51, {{"ride_decay", 0.2}}, tolvik({{0.5, 1}, {0.3, 1.51}, {0.18, 2.43}}, 480, ride), 0.14, 0.08, 0.08},
      {"tolvik ride a fourth down", "tolvik", 51, {{"ride_decay", 0.2}, {"ride_pitch", -5}},
       tolvik({{0.5, 1}, {0.3, 1.51}, {0.18, 2.43}}, 480 * std::exp2(-5.0 / 12.0), ride), 0.14, 0.08, 0.08},
      {"tolvik snare", "tolvik", 38, {{"snare_decay", 1}}, tolvik({{0.55, 1}, {0.28, 1.48}}, 190, snare), 0.3, 0.2, 0.2},
      // Welmo's snare: sin(b) env(d) + 0.6 sin(1.78 b) env(0.85 d) through LP(420 × 10^(1.8k)) at tone
      // k = 0, its decay 1 / (1/2 + 1/1) s from its own and its pad's.
      {"welmo snare", "welmo", 38, {{"synth_tone", 0.5}, {"synth_snare_tone", 0}, {"synth_snare_decay", 2}, {"snare_decay", 1}},
       {{190, 1, [](double t) { return cd(env(t, 2.0 / 3.0)); }, low_pass(420, 190)},
        {1.78 * 190, 0.6, [](double t) { return cd(env(t, 0.85 * 2.0 / 3.0)); }, low_pass(420, 1.78 * 190)}},
       0.1, 0.2, 0.2},
  };
  for (const PartCase& c : cases) check_part(c);
}

// Parts built from two band-limited squares at a stated ratio: the Tolvik's cowbell, s = 0.5 sq(b) +
// 0.5 sq(1.46 b) with b = 540, sounds as (0.2 s + 1.5 BP(1.3 b, 2.2)(s)) × env(d), so each square's
// line m (odd) stands at 0.5 × (4/(πm)) sinc²(f/rate) × |0.2 + 1.5 H(f)|, through the output low-pass.
// Over 0.3 s windows the squares' other lines and the few aliases of their high harmonics that land
// near a measured line (the nearest 33 Hz off, 70 dB down) leave every line within ε = 0.1 %.
TEST(KitPartials, SquarePartialsSoundAtTheirRatioThroughTheirBand) {
  for (const double pitch : {0.0, 5.0}) {
    const double b = 540.0 * std::exp2(pitch / 12.0);
    std::vector<Line> lines;
    for (const int m : {1, 3})
      for (const double ratio : {1.0, 1.46}) {
        const double f = m * ratio * b;
        lines.push_back({f, 0.5 * blep_square_line(m, f, kExactRate), [](double t) { return cd(env(t, 0.8)); },
                         (0.2 + 1.5 * band_pass(1.3 * b, 2.2, f)) * low_pass(12000.0, f)});
      }
    check_part({"tolvik cowbell", "tolvik", 56, {{"bell_decay", 0.8}, {"bell_pitch", pitch}}, lines, 0.05, 0.3, 0.3, 0.001});
  }
}

// Metallic parts whose source passes only linear filters: the Ostrel's open hat, 4.5 env(d) HP²(7000)
// of the source at its pitch; the Tobrin's closed hat, 5 (h + 0.5 BP(10500, 1.2)(h)) env(d) of h =
// HP²(8000) of the source at its pitch; the Welmo's ride, 0.45 LP(700 × 10^(2.1k)) of the source at
// 1.35 times its pitch under env(d). So each of the source's lines (as the metallic test above has
// them: the squares at s f_k, and their neighbours' products at s (f_k ± f_(k−1))) stands at its
// level times those filters' gain at its frequency, held against the part's 800 Hz square. The
// output is divided by the part's env(d) first, so the lines hold their levels from window to
// window. Lines the high-passes have taken under the noise are left out, and so is the sum 892.3 s,
// which products of the squares' harmonics crowd within a hertz. Over windows of 1.3 s and more the
// other lines leak in by under 0.02 %; the noise the hats add (0.02 and 0.06 times a uniform noise)
// moves a square's line by 0.1 % and 0.3 % (one spread) and the Ostrel's weaker product lines by 0.3 %:
// ε = 1 %. The Welmo's ride has no noise: ε = 0.2 %.
TEST(KitPartials, MetallicPartsSoundTheSourcesLinesThroughTheirFilters) {
  constexpr double kBase[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  struct Metal {
    const char* what;
    const char* fixture;
    double note;
    std::vector<std::pair<std::string, double>> panel;
    double scale, decay;
    std::function<cd(double)> chain;
    bool products;
    double from, length, eps;
  };
  const Metal parts[] = {
      {"ostrel open hat", "ostrel", 46, {{"oh_decay", 0.8}, {"voice_decay", 2}, {"oh_level", 0.3}}, 1.0, 3.2,
       [](double f) { return 4.5 * std::pow(1.0 - low_pass(7000, f), 2); }, true, 0.05, 2.0, 0.01},
      {"ostrel open hat, voice tune −100 cents", "ostrel", 46, {{"oh_decay", 0.8}, {"voice_decay", 2}, {"voice_tune", -100}, {"oh_level", 0.3}},
       std::exp2(-1.0 / 12.0), 3.2, [](double f) { return 4.5 * std::pow(1.0 - low_pass(7000, f), 2); }, true, 0.05, 2.0, 0.01},
      {"tobrin closed hat", "tobrin", 42, {{"ch_decay", 2}, {"ch_level", 0.2}}, 1.0, 2.0,
       [](double f) { return 5.0 * std::pow(1.0 - low_pass(8000, f), 2) * (1.0 + 0.5 * band_pass(10500, 1.2, f)); }, false, 0.02, 1.3, 0.01},
      {"welmo ride", "welmo", 51, {{"synth_ride_decay", 2}, {"synth_level", 0.5}}, 1.35, 2.0,
       [](double f) { return 0.45 * low_pass(700.0 * std::pow(10.0, 2.1 * 0.5), f); }, true, 0.02, 1.3, 0.002},
  };
  for (const Metal& p : parts) {
    std::vector<Line> lines;
    const auto add = [&](double f, double level) {
      lines.push_back({f, level, [d = p.decay](double t) { return cd(env(t, d)); }, p.chain(f)});
    };
    for (int k = 5; k >= 0; --k) add(p.scale * kBase[k], 0.125 * (k == 0 ? 1.35 : 1.0) * blep_square_line(1, p.scale * kBase[k], kExactRate));
    if (p.products)
      for (int k : {1, 2, 4, 5}) {
        const double f = p.scale * kBase[k], g = p.scale * kBase[k - 1];
        add(f + g, 0.125 * 0.35 * blep_square_line(1, f, kExactRate) * blep_square_line(1, g, kExactRate) / 2.0);
        if (k == 5) add(f - g, 0.125 * 0.35 * blep_square_line(1, f, kExactRate) * blep_square_line(1, g, kExactRate) / 2.0);
      }
    PartCase c{p.what, p.fixture, p.note, p.panel, lines, p.from, p.length, p.length, p.eps};
    c.flatten = p.decay;
    check_part(c);
  }
}

// The Welmo's ride adds 0.15 sin(4 b) env(0.3 d) (b = 480 Hz) to 0.45 LP(700 × 10^(2.1k))(m env(d)) of
// the metallic source at 1.35 times. The part's gain comes from the source's 1080 Hz square, 0.125
// (4/π) times the low-pass's gain, read as the metallic parts' test reads it (the output over env(d),
// a 1.3 s window: 0.2 %); the sine then stands at 1920 Hz at 0.15 of that gain, falling in 0.3 d. Its
// nearest neighbours, a product line at 1908 Hz (3 × 1.35 × 369.6 + 1.35 × 304.4) and the seventh
// harmonic of 277 Hz at 1940 Hz, stand 29 and 23 dB under it at the strike and fall more slowly: in
// quarter-second windows, 3 and 5 bins away, they lean on it by 0.2 % and 0.1 % in the first, and,
// the sine having fallen fourfold against them a tenth of a second on, by four times that in the
// second: ε = 1 %.
TEST(KitPartials, TheWelmosRideAddsASineAtFourTimesItsPitchFallingInThreeTenthsOfItsDecay) {
  constexpr double kDecay = 2.0, kEps = 0.01;
  const double k = 0.5;  // the tones at their middles
  const double square = 1.35 * 800.0, sine = 4.0 * 480.0;
  const auto frames = [](double s) { return static_cast<std::size_t>(s * kExactRate); };
  for (const double level : {0.5, 0.3}) {
    SCOPED_TRACE(level);
    Engine e = test::kit_engine("welmo");
    test::panel(e, "synth_ride_decay", kDecay);
    test::panel(e, "synth_level", level);
    note_on_entry(e, false, 51, kExactRate);
    const std::vector<float> out = test::render_frames(e, frames(1.4));
    ASSERT_LT(test::peak_of(out), 0.7);  // under the soft clip's knee
    std::vector<float> flat(out);
    for (std::size_t i = 0; i < flat.size(); ++i)
      flat[i] = static_cast<float>(out[i] / env(static_cast<double>(i) / kExactRate, kDecay));
    const double gain = std::abs(vesk::test::hann_tone(flat, square, frames(0.02), frames(1.3), kExactRate)) /
                        std::abs(0.45 * 0.125 * blep_square_line(1, square, kExactRate) *
                                 low_pass(700.0 * std::pow(10.0, 2.1 * k), square));
    const Line l{sine, 0.15, [](double t) { return cd(env(t, 0.3 * kDecay)); }};
    const Measured m = measure(out, l, frames(0.02), frames(0.25), frames(0.1), kExactRate);
    EXPECT_NEAR(std::abs(m.a) / std::abs(gain * l.level * m.ga), 1.0, 2.0 * kEps);
    EXPECT_NEAR(std::abs(m.b / m.a) / std::abs(m.gb / m.ga), 1.0, 2.0 * kEps);
    EXPECT_LT(std::fabs(offset_hz(m, 0.1)), 2.0 * kEps / (2.0 * kPi * 0.1));
  }
}

// The Cadrel's chord: three saws at 0.998 b, 1.002 × 1.2599 b and 0.999 × 1.4983 b (b = 130.8 Hz ×
// 2^(root/12)), summed over three, through LP(1500 + 2200 e^(−14t)) and under 1.1 env(d): each saw's
// fundamental (2/π of a plain saw 2p − 1) at its ratio, at one level through the low-pass's gain at
// its frequency (its corner moving slowly enough to be taken as it stands), falling in the row's
// 0.45 s. Struck by the "REGGAE" chord line alone, from the fourth eighth. The fundamentals lie only
// 35 to 39 Hz apart, and an envelope falling tenfold over a window would tilt the window and raise its
// side lobes there, so the output is divided by env(0.45 s) first: a wrong decay shows as a level
// that moves between the windows. Then the neighbours leak in by 0.15 % each and the saws' harmonics
// lie 70 Hz or more off, but the plain saws fold every harmonic above half the rate back, a floor
// as dense as noise (0.042 rms from each saw against its 2/π fundamental) that moves a fundamental by
// 0.3 % (one spread) in 0.28 s windows: ε = 1 %.
TEST(KitPartials, TheCadrelsChordIsThreeDetunedSawsOfAMajorTriad) {
  Engine e = test::kit_engine("cadrel");
  for (const char* line : {"drum", "bass", "acc"}) test::panel(e, std::string("part_") + line, 0);
  test::panel(e, "part_chord", 1);
  test::panel(e, "rhythm", 7);  // "REGGAE": chord line 00010000001
  test::panel(e, "swing", 0);
  test::panel(e, "root", 2);
  std::vector<float> out;
  const std::vector<Strike> strikes = test::play_blocks(e, 176, 256, 120.0, test::steady(0.0, 120.0, 256), &out);
  ASSERT_FALSE(strikes.empty());
  ASSERT_EQ(strikes[0].part, 9u);  // the chord
  ASSERT_LT(test::peak_of(out), 0.7);
  const double strike = static_cast<double>(strikes[0].frame) / kExactRate, b = 130.8 * std::exp2(2.0 / 12.0);
  std::vector<float> flat(out.size());
  for (std::size_t i = static_cast<std::size_t>(strikes[0].frame); i < out.size(); ++i)
    flat[i] = static_cast<float>(out[i] / env(static_cast<double>(i) / kExactRate - strike, 0.45));
  std::vector<Line> lines;
  for (const double ratio : {0.998, 1.002 * 1.2599, 0.999 * 1.4983}) {
    const double f = ratio * b;
    lines.push_back({f, 2.0 / kPi / 3.0, [=](double t) { return low_pass(1500.0 + 2200.0 * std::exp(-14.0 * (t - strike)), f); }});
  }
  const auto frames = [](double s) { return static_cast<std::size_t>(s * kExactRate); };
  const std::size_t from = static_cast<std::size_t>(strikes[0].frame) + frames(0.05), length = frames(0.28),
                    gap = frames(0.28);
  constexpr double kEps = 0.01;
  std::vector<Measured> m;
  for (const Line& l : lines) m.push_back(measure(flat, l, from, length, gap, kExactRate));
  for (std::size_t i = 0; i < m.size(); ++i) {
    const std::string what = "chord saw at " + std::to_string(lines[i].hz) + " Hz";
    EXPECT_LT(std::fabs(offset_hz(m[i], 0.28)), 2.0 * kEps / (2.0 * kPi * 0.28)) << what;
    EXPECT_NEAR((std::abs(m[i].a) / std::abs(m[i].ga)) / (std::abs(m[0].a) / std::abs(m[0].ga)), 1.0, 2.0 * kEps) << what;
    EXPECT_NEAR(std::abs(m[i].b / m[i].a) / std::abs(m[i].gb / m[i].ga), 1.0, 2.0 * kEps) << what;
  }
}

// The Cadrel's bass: x = 0.65 saw(b) + 0.45 sq(b/2) (b = 32.7 Hz × 2^((root + 12)/12), a fifth more
// at the line's third strike), y = LP(1540 e^(−9t) + 260)(x) at the row's third number 0.5, sounding as
// 0.95 tanh(1.5 y) env(0.4) times the row's 0.9 and "mix_bass". Its lines stand at the harmonics k of
// b/2. The corner moves far more slowly than the low-pass follows (its lag moves a level by under
// 0.1 %), so at each moment the wave is the steady cycle at that moment's corner: the saw's lines
// −2/(πj) at 2j and the square's PolyBLEP lines at odd k, each through the low-pass, summed up to half
// the rate, put through the tanh at 1024 points of one cycle and read as that cycle's harmonic k. A
// line's expected amplitude is the window's mean of that coefficient along the corner's path (taken
// every 10 ms and joined linearly: under 10⁻⁴ off). Struck by the "REGGAE" bass line alone, and the
// output divided by env(0.4) from the strike so that the fall tilts no window. What else reaches a
// line: the plain saw's folded harmonics, which the low-pass passes only near 0 Hz and far from the
// lines, and the cycle cut at half the rate, together under about 0.3 % (one spread), and the lag:
// ε = 1 %. The tanh's drive, the saw's and the square's weights and the corner's fall each move some
// line by more than that when changed by 3 to 6 %.
TEST(KitPartials, TheCadrelsBassIsASawAndASquareAnOctaveDownThroughItsLowPassAndTanh) {
  struct Case {
    double root;
    std::size_t strike;  // which of the bass line's strikes: the first at root + 12, the third a fifth up
    double semitones;
  };
  const Case cases[] = {{2, 0, 14}, {9, 0, 21}, {5, 2, 24}, {11, 2, 30}};
  constexpr double kMix = 0.5, kDecay = 0.4, kEps = 0.01;
  const auto corner = [](double t) { return 2200.0 * std::exp(-9.0 * t) * (0.6 * 0.5 + 0.4) + 260.0; };
  const auto frames = [](double s) { return static_cast<std::size_t>(s * kExactRate); };
  for (const Case& c : cases) {
    const double b = 32.7 * std::exp2(c.semitones / 12.0), f0 = 0.5 * b;
    SCOPED_TRACE("root " + std::to_string(c.root) + ", bass at " + std::to_string(b) + " Hz");
    Engine e = test::kit_engine("cadrel");
    for (const char* line : {"drum", "chord", "acc"}) test::panel(e, std::string("part_") + line, 0);
    test::panel(e, "part_bass", 1);
    test::panel(e, "arr_bass_1", 1);  // the first section of the arrangement, steps 0 to 10
    test::panel(e, "rhythm", 7);  // "REGGAE": bass line 10001000100
    test::panel(e, "swing", 0);
    test::panel(e, "root", c.root);
    test::panel(e, "volume", 1);
    test::panel(e, "mix_bass", kMix);
    std::vector<float> out;
    const std::vector<Strike> strikes = test::play_blocks(e, 384, 256, 120.0, test::steady(0.0, 120.0, 256), &out);
    std::vector<Strike> bass;
    for (const Strike& s : strikes)
      if (s.part == 8u) bass.push_back(s);
    ASSERT_GT(bass.size(), c.strike);
    ASSERT_EQ(bass[c.strike].frame, static_cast<std::int64_t>(4 * c.strike * 8192));  // steps 0, 4 and 8
    ASSERT_LT(test::peak_of(out), 0.7);  // under the soft clip's knee
    const std::size_t at = static_cast<std::size_t>(bass[c.strike].frame);
    std::vector<float> flat(out.size());
    for (std::size_t i = at; i < at + frames(0.5); ++i)
      flat[i] = static_cast<float>(out[i] / env(static_cast<double>(i - at) / kExactRate, kDecay));

    // The steady cycle's harmonics 1 to 6 at corner fc.
    constexpr int kLines = 6, kPoints = 1024;
    const int top = static_cast<int>(0.5 * kExactRate / f0);
    // e^(iπm/N): harmonic k at the midpoint (i + 1/2)/N of the cycle turns by k(2i + 1) of these.
    std::vector<cd> turn(2 * kPoints);
    for (int m = 0; m < 2 * kPoints; ++m) turn[m] = std::polar(1.0, kPi * m / kPoints);
    const auto at_point = [&](int k, int i) { return turn[(static_cast<std::size_t>(k) * (2 * i + 1)) % (2 * kPoints)]; };
    const auto cycle = [&](double fc) {
      std::vector<double> y(kPoints, 0.0);
      for (int k = 1; k <= top; ++k) {
        const double a = k % 2 ? 0.45 * blep_square_line(k, k * f0, kExactRate) : -0.65 * 2.0 / (kPi * (k / 2));
        const cd h = a * low_pass(fc, k * f0);  // a sin(2πkφ) through the low-pass: Im(h e^(2πikφ))
        for (int i = 0; i < kPoints; ++i) y[i] += std::imag(h * at_point(k, i));
      }
      std::vector<cd> lines(kLines + 1);
      for (int i = 0; i < kPoints; ++i) {
        const double g = 0.95 * std::tanh(1.5 * y[i]);
        for (int k = 1; k <= kLines; ++k) lines[k] += 2.0 / kPoints * g * std::conj(at_point(k, i));
      }
      return lines;
    };
    constexpr double kFrom = 0.1, kLength = 0.3, kStep = 0.01;
    std::vector<std::vector<cd>> path;
    for (double t = kFrom - kStep; t <= kFrom + kLength + 1.5 * kStep; t += kStep) path.push_back(cycle(corner(t)));
    for (int k = 1; k <= kLines; ++k) {
      const double start = static_cast<double>(at) / kExactRate;
      const auto along = [&, k](double t) {
        const double u = (t - start - (kFrom - kStep)) / kStep;
        const std::size_t i = std::min(static_cast<std::size_t>(std::max(u, 0.0)), path.size() - 2);
        const double w = u - static_cast<double>(i);
        return (1.0 - w) * path[i][k] + w * path[i + 1][k];
      };
      const double expected = kMix * 0.9 * std::abs(vesk::test::hann_mean(along, at + frames(kFrom), frames(kLength), kExactRate));
      const double measured = std::abs(vesk::test::hann_tone(flat, k * f0, at + frames(kFrom), frames(kLength), kExactRate));
      EXPECT_NEAR(measured / expected, 1.0, kEps) << "harmonic " << k << " at " << k * f0 << " Hz, expected " << expected;
    }
  }
}

// The largest amplitude standing 3 to 6 bins to either side of f in a window: what may lean on the
// line at f there. Discrete neighbours leak in by far less than their own size; white noise reaches
// the line's bin as it reaches those, and their largest of eight is about two of its spreads.
double clutter(const std::vector<float>& x, double f, std::size_t from, std::size_t length, double rate) {
  const double bin = rate / static_cast<double>(length);
  double most = 0.0;
  for (int k = 3; k <= 6; ++k)
    for (const int side : {-1, 1})
      most = std::fmax(most, std::abs(vesk::test::hann_tone(x, f + side * k * bin, from, length, rate)));
  return most;
}

// Parts whose partials pass a tanh (a fixed one after the partials are summed, or one the envelope
// drives) or sit under loud noise, so their levels are not the partials' own; their frequencies are.
// A tanh adds lines only at sums and differences of the partials' odd multiples, elsewhere, and keeps
// each line in its phase, so every stated partial stands at its frequency or ratio (times the
// part's pitch). Each line must stand 20 dB over what is around it (clutter) in both windows, and its
// phase turns between them by at most twice the clutter's share of it in each beyond its envelope's,
// which sets how far from the formula's frequency it may lie. The toms' and the congas' modes ride a
// pitch sweep g = 1 + A e^(−kt) whose phase the envelope carries.
TEST(KitPartials, ShapedAndNoisyPartsKeepTheirPartialsFrequencies) {
  struct Case {
    const char* what;
    const char* fixture;
    double note;
    std::vector<std::pair<std::string, double>> panel;
    std::vector<double> hz;   // the settled frequencies of the partials
    double sweep, rate;       // the pitch sweep's depth A and rate k, 0 where none
    double from, length, gap;
  };
  const auto semis = [](double s) { return std::exp2(s / 12.0); };
  const Case cases[] = {
      // Tobrin toms: a triangle at g b and a sine at g b × 1.5 × 2^(tune2 / 12), through tanh.
      {"tobrin low tom", "tobrin", 41, {{"lt_decay", 2}}, {98, 98 * 1.5}, 1.1, 45, 0.2, 0.5, 0.5},
      {"tobrin low tom, second tune +5", "tobrin", 41, {{"lt_decay", 2}, {"lt_tune2", 5}}, {98, 98 * 1.5 * semis(5)}, 1.1, 45, 0.2, 0.5, 0.5},
      {"tobrin high tom, tune +3, second tune −3", "tobrin", 48, {{"ht_decay", 2}, {"ht_tune", 3}, {"ht_tune2", -3}},
       {165 * semis(3), 165 * semis(3) * 1.5 * semis(-3)}, 1.1, 45, 0.2, 0.5, 0.5},
      // Cowbells: two squares at b and 1.44 b (Tobrin) or 1.48 b (Ostrel), band-passed, through tanh.
      {"tobrin cowbell", "tobrin", 56, {{"cb_decay", 2}}, {587, 587 * 1.44}, 0, 0, 0.05, 0.3, 0.3},
      {"tobrin cowbell, tune −4", "tobrin", 56, {{"cb_decay", 2}, {"cb_tune", -4}}, {587 * semis(-4), 587 * semis(-4) * 1.44}, 0, 0, 0.05, 0.3, 0.3},
      {"ostrel cowbell", "ostrel", 56, {{"cb_decay", 0.6}, {"voice_decay", 2}}, {540, 540 * 1.48}, 0, 0, 0.05, 0.4, 0.4},
      // Snares: the Tobrin's triangles at g and 1.83 g (g = b (1 + 0.6 e^(−90t))) under its snappy noise,
      // the Ostrel's at g and 1.61 g (g = b (1 + 0.35 e^(−120t))) once its shortest snap has gone.
      {"tobrin snare", "tobrin", 38, {{"sd_decay", 1}, {"sd_attack", 0}}, {185, 185 * 1.83}, 0.6, 90, 0.05, 0.15, 0.15},
      {"ostrel snare", "ostrel", 38, {{"sd_snap", 0.01}}, {190, 190 * 1.61}, 0.35, 120, 0.03, 0.09, 0.09},
      // The Tobrin's rim shot: a triangle at b and a sine at 3.5 b, through tanh.
      {"tobrin rim shot", "tobrin", 37, {{"rs_decay", 1}}, {500, 1750}, 0, 0, 0.05, 0.3, 0.3},
      // Metallic parts: the source's 800 Hz square at their scale, and the Tobrin ride's sines at
      // 1240 ρ and 2938.8 ρ (2.37 times).
      {"tobrin closed hat, tune +5", "tobrin", 42, {{"ch_decay", 2}, {"ch_tune", 5}}, {800 * semis(5)}, 0, 0, 0.1, 1.0, 1.0},
      {"tobrin open hat", "tobrin", 46, {{"oh_decay", 2}}, {800 * 1.045}, 0, 0, 0.1, 1.0, 1.0},
      {"tobrin ride", "tobrin", 51, {{"ri_decay", 2}}, {800 * 1.31, 1240, 2938.8}, 0, 0, 0.1, 1.0, 1.0},
      {"tobrin ride, tune −3", "tobrin", 51, {{"ri_decay", 2}, {"ri_tune", -3}},
       {800 * 1.31 * semis(-3), 1240 * semis(-3), 2938.8 * semis(-3)}, 0, 0, 0.1, 1.0, 1.0},
      {"tobrin crash", "tobrin", 49, {{"cr_decay", 2}}, {800 * 1.17}, 0, 0, 0.1, 1.0, 1.0},
      {"ostrel open hat, voice tune +100 cents", "ostrel", 46, {{"oh_decay", 0.8}, {"voice_decay", 2}, {"voice_tune", 100}},
       {800 * semis(1)}, 0, 0, 0.1, 1.0, 1.0},
      {"welmo ride", "welmo", 51, {{"synth_ride_decay", 2}}, {800 * 1.35}, 0, 0, 0.1, 1.0, 1.0},
      {"tolvik crash", "tolvik", 49, {{"crash_decay", 2}}, {800 * 0.8}, 0, 0, 0.1, 1.0, 1.0},
      {"tolvik open hat, pitch −5", "tolvik", 46, {{"ohat_decay", 2}, {"ohat_pitch", -5}}, {800 * semis(-5)}, 0, 0, 0.1, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    Engine e = test::kit_engine(c.fixture);
    for (const auto& [key, value] : c.panel) test::panel(e, key, value);
    note_on_entry(e, false, c.note, kExactRate);
    const auto frames = [](double s) { return static_cast<std::size_t>(s * kExactRate); };
    const std::vector<float> out = test::render_frames(e, frames(c.from + c.gap + c.length) + 1);
    const std::size_t from = frames(c.from), length = frames(c.length), gap = frames(c.gap);
    for (const double f : c.hz) {
      // The sweep's phase over the settled frequency's: 2π f (A / k)(1 − e^(−kt)).
      const Line l{f, 1.0, [&c, f](double t) {
                     return c.sweep == 0.0 ? cd(1.0) : std::polar(1.0, 2.0 * kPi * f * c.sweep / c.rate * (1.0 - std::exp(-c.rate * t)));
                   }};
      const Measured m = measure(out, l, from, length, gap, kExactRate);
      const double near_a = clutter(out, f, from, length, kExactRate) / std::abs(m.a);
      const double near_b = clutter(out, f, from + gap, length, kExactRate) / std::abs(m.b);
      const std::string what = std::string(c.what) + ", partial at " + std::to_string(f) + " Hz";
      EXPECT_LT(near_a, 0.1) << what;
      EXPECT_LT(near_b, 0.1) << what;
      EXPECT_LT(std::fabs(offset_hz(m, c.gap)), 2.0 * (near_a + near_b) / (2.0 * kPi * c.gap)) << what;
    }
  }
}

}  // namespace
}  // namespace vesk::engine
