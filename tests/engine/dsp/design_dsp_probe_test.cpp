// A seeded random probe of the DSP the modelled designs share: the filters and control laws, the
// band-limited oscillators, partial laws and band part, the reverb and its sibling states, the
// choruses and ensemble, the tape delay and tape echo job, and the hardware panels. Each unit runs
// beside a plain model of its own (written from what the unit is meant to compute, not from its
// code) with random settings (in range, on the edges, hostile), random block lengths, settings
// changed mid-stream, resets, rate changes and random signals; every output is compared with the
// model (bits where the arithmetic is fixed), the first mismatch reported with its seed and step.
// Realtime entry points must not allocate; finite inputs must give finite outputs.
// VESK_DSP_PROBE_STEPS asks for longer runs (episodes per unit and seed).
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "engine/dsp/band_part.h"
#include "engine/dsp/biquad_design.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/chorus.h"
#include "engine/dsp/control_laws.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/dsp/gliding_biquad.h"
#include "engine/dsp/panel_controls.h"
#include "engine/dsp/partial_laws.h"
#include "engine/dsp/reverb_states.h"
#include "engine/dsp/stereo_reverb.h"
#include "engine/dsp/tape_echo_job.h"
#include "engine/dsp/two_pole_filter.h"
#include "kernel_forms.h"
#include "signals.h"

namespace vesk::engine {
namespace {
namespace dsp_probe {

// These three feed the hostile table in wild() and the low-rate table in the reverb probe.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
// One full cycle in radians; the modulation models keep phase in cycles from 0 to 1 and multiply
// by this just before taking the sine.
constexpr double kTau = 2.0 * kPi;

// ---- the probe: draws, checks, the first mismatch ----------------------------------------------

struct Probe {
  // Kept unchanged for the report, while state moves on with each draw.
  std::uint64_t seed;
  std::uint64_t state;
  const char* unit = "";
  // Counts samples and panel rows. The same Probe serves all episodes of a unit and step is not
  // reset between them, so a reported step is a running total for the unit, not a position within
  // one episode.
  unsigned step = 0;
  // Sticky: once set, the checks report nothing more and the loops that test it stop, so one
  // mismatch does not bury the log under its consequences.
  bool failed = false;
  // Summed over all rt() calls of a unit and compared with zero once, after its episodes.
  std::size_t rt_allocations = 0;

  explicit Probe(std::uint64_t s) : seed(s), state(s * 0x9E3779B97F4A7C15ull + 1) {}
  // A SplitMix64 step: the state moves by a fixed odd constant and the shifts and multiplications
  // mix a copy of it. The sequence depends on the seed alone, so adding or removing one draw
  // anywhere changes all the settings drawn after it.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 fit a double exactly, so the result runs from 0 up to but not
  // including 1.
  double unit01() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double in(double lo, double hi) { return lo + (hi - lo) * unit01(); }
  // n must not be zero. The modulo favours low values by an amount too small to matter for the
  // small n used here.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Uses up one draw whatever the answer, so the random stream stays the same length on both
  // outcomes.
  bool chance(double p) { return unit01() < p; }
  // A setting meant for lo..hi: mostly inside, sometimes on or just past an edge, sometimes wild.
  double wild(double lo, double hi) {
    // Of 20 equal outcomes, 13 fall inside, one sits on each edge, one lies past an edge by up to
    // the width of the range, and the last four pick from the hostile table.
    const std::uint64_t k = below(20);
    if (k < 13) return in(lo, hi);
    if (k == 13) return lo;
    if (k == 14) return hi;
    if (k == 15) return chance(0.5) ? lo - (hi - lo) * unit01() : hi + (hi - lo) * unit01();
    // 1e30 still fits a float while 1e300 is beyond its range, so settings that are narrowed to
    // float meet both cases. The two zeros differ in their bits, and 5e-324 is the smallest
    // positive double.
    static constexpr double kHostile[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e30, -1e30, 0.0, -0.0, 5e-324};
    return kHostile[below(std::size(kHostile))];
  }
  // Finite on all paths, so a non-finite output can be blamed on the settings or the unit. One
  // draw in ten may reach 4 in size to push past full scale.
  double signal() {
    const std::uint64_t k = below(10);
    if (k == 0) return 0.0;
    if (k == 1) return chance(0.5) ? 1.0 : -1.0;
    if (k == 2) return in(-4.0, 4.0);
    return in(-1.0, 1.0);
  }
  // A level for a block's signal: mostly full scale, sometimes down where states get flushed.
  double scale() {
    // 1e-190 and 1e-300 lie around the 1e-200 threshold under which the glide and tape models zero
    // their states. A float input turns both into zero, whereas the filters that take doubles see
    // them as they are.
    static constexpr double kScales[] = {1.0, 1.0, 1.0, 1.0, 1e-20, 1e-190, 1e-300};
    return kScales[below(std::size(kScales))];
  }
  double rate() {
    static constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 192000.0};
    return chance(0.7) ? kRates[below(std::size(kRates))] : in(8000.0, 200000.0);
  }

  std::string where() const {
    std::ostringstream o;
    o << unit << ": seed " << seed << " step " << step;
    return o.str();
  }
  // Returns true just when nothing has failed so far, this check included, so callers can use it
  // to leave early.
  bool truth(const char* what, bool ok) {
    if (failed || ok) return !failed;
    ADD_FAILURE() << where() << ": " << what;
    failed = true;
    return false;
  }
  // NaNs match whatever their payload; everything else must agree in all bits, which makes +0 and
  // -0 different.
  static bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
  // Float results widen to double exactly, so the same check serves both types. The report prints
  // hexadecimal first because a last-bit difference can vanish in the decimal form.
  bool bits(const char* what, double got, double want) {
    if (failed) return false;
    if (same(got, want)) return true;
    ADD_FAILURE() << where() << ": " << what << " got " << std::hexfloat << got << " want " << want
                  << std::defaultfloat << " (" << got << " vs " << want << ")";
    failed = true;
    return false;
  }
  // The tolerance is relative when the wanted value is above 1 in size and absolute below that:
  // want 200 with tol 0.01 allows 2, want 0.3 allows 0.01. A lone NaN fails, because its
  // comparison is false.
  bool near(const char* what, double got, double want, double tol) {
    if (failed) return false;
    if (same(got, want) || std::fabs(got - want) <= tol * std::fmax(1.0, std::fabs(want))) return true;
    ADD_FAILURE() << where() << ": " << what << " got " << got << " want " << want << " (tolerance " << tol << ")";
    failed = true;
    return false;
  }
  // A finite output for finite settings and signals.
  bool finite(const char* what, double v, bool inputs_finite) {
    // Passes without looking when the inputs were not finite. Callers may drop the result, since a
    // failure is remembered in failed.
    return !inputs_finite || truth(what, std::isfinite(v));
  }
};

// Runs an RT call and counts what it allocates.
template <class F>
auto rt(Probe& p, F&& f) {
  // The count is read straight after the call and before the result is handed back, so allocations
  // made by the models, the checks or a failure report stay out of it. A void result cannot be
  // held in a variable, hence the two branches.
  const vesk::test::AllocationScope scope;
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    p.rt_allocations += scope.count();
  } else {
    auto r = f();
    p.rt_allocations += scope.count();
    return r;
  }
}

// The model's clamp: NaN stays NaN; crossed bounds give the upper one.
double clampm(double x, double lo, double hi) {
  // With crossed bounds, lo 5 and hi 3, the inputs 0, 4 and 10 all give 3.
  if (std::isnan(x)) return x;
  return x < lo ? (lo > hi ? hi : lo) : (x > hi ? hi : x);
}
bool finite_all(std::initializer_list<double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// ---- models of the filters and control laws -----------------------------------------------------

struct Coefs {
  // Normalised so that a0 is 1. The order b0, b1, b2, a1, a2 is the one load() and as_coefs() rely
  // on.
  double b0, b1, b2, a1, a2;
};
Coefs divided(double b0, double b1, double b2, double a0, double a1, double a2) {
  // Five separate divisions: multiplying by a reciprocal of a0 could round differently, and the
  // results are compared bit for bit.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Low-pass, band-pass and high-pass for mode modulo 3 equal to 0, 1 and 2. Cutoff is held to 1 Hz
// up to 0.45 of the rate and Q to 0.5..8, while a NaN setting passes through the clamps into the
// coefficients.
Coefs model_design(std::uint64_t mode, double freq, double q, double sr) {
  const double f = clampm(freq, 1.0, 0.45 * sr);
  const double Q = clampm(q, 0.5, 8.0);
  const double w = 2.0 * kPi * f / sr;
  const double alpha = std::sin(w) / (2.0 * Q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
  double b0, b1, b2;
  switch (mode % 3) {
    case 0: b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, b2 = (1.0 - c) / 2.0; break;
    case 1: b0 = alpha, b1 = 0.0, b2 = -alpha; break;
    default: b0 = (1.0 + c) / 2.0, b1 = -(1.0 + c), b2 = (1.0 + c) / 2.0; break;
  }
  // The gain is measured at DC for the low-pass and at Nyquist for the high-pass. On paper it is
  // already 1, as 2(1 - c) stands over 2 - 2c, so the division removes rounding error alone;
  // leaving it out would still change the last bits that the probe compares.
  if (mode % 3 != 1) {
    const double g = mode % 3 == 0 ? (b0 + b1 + b2) / (a0 + a1 + a2) : (b0 - b1 + b2) / (a0 - a1 + a2);
    // A gain that is NaN or no larger than 1e-12 is not divided by, and the coefficients stay as
    // they were.
    if (std::fabs(g) > 1e-12) b0 /= g, b1 /= g, b2 /= g;
  }
  return divided(b0, b1, b2, a0, a1, a2);
}

// The well-known cookbook biquads: 0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 all-pass, 5
// peak, 6 low shelf, and a high shelf for 7 and anything above. The rate arrives as a float, so a
// fractional rate is rounded before any arithmetic.
Coefs model_cookbook(std::uint8_t type, float srf, float freq, float qf, float gain) {
  const double sr = srf;
  // fmax returns the other operand when one is NaN, so a NaN frequency becomes 1 Hz here, unlike
  // clampm, which would keep the NaN. The Q floor below works the same way and gives 0.05.
  const double f = std::fmin(0.49 * sr, std::fmax(static_cast<double>(freq), 1.0));
  // Half the gain in decibels, because the peak and shelf formulas reach A squared: 12 dB gives A
  // of about 1.995 and a shelf gain of about 3.98.
  const double A = std::pow(10.0, static_cast<double>(gain) / 40.0);
  const double Q = std::fmax(static_cast<double>(qf), 0.05);
  const double w = 2.0 * kPi * f / sr;
  const double al = std::sin(w) / (2.0 * Q);
  const double c = std::cos(w);
  const double be = 2.0 * std::sqrt(A) * al;
  switch (type) {
    case 0: return divided((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
    case 1: return divided((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
    case 2: return divided(al, 0, -al, 1 + al, -2 * c, 1 - al);
    case 3: return divided(1, -2 * c, 1, 1 + al, -2 * c, 1 - al);
    case 4: return divided(1 - al, -2 * c, 1 + al, 1 + al, -2 * c, 1 - al);
    case 5: return divided(1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
    case 6:
      return divided(A * ((A + 1) - (A - 1) * c + be), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - be),
                     (A + 1) + (A - 1) * c + be, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - be);
    default:
      return divided(A * ((A + 1) + (A - 1) * c + be), -2 * A * ((A - 1) + (A + 1) * c),
                     A * ((A + 1) + (A - 1) * c - be), (A + 1) - (A - 1) * c + be, 2 * ((A - 1) - (A + 1) * c),
                     (A + 1) - (A - 1) * c - be);
  }
}

// The chain stops at the first coefficient that differs, so one bad design gives one report.
bool same_coefs(Probe& p, const char* what, const BiquadCoefs& got, const Coefs& want) {
  return p.bits(what, got.b0, want.b0) && p.bits(what, got.b1, want.b1) && p.bits(what, got.b2, want.b2) &&
         p.bits(what, got.a1, want.a1) && p.bits(what, got.a2, want.a2);
}

// A trapezoidal state-variable filter. The two integrator memories are the whole state, and the
// coefficients are worked out again on each sample, so the cutoff may jump without any glide.
struct SvfModel {
  double ic1 = 0.0, ic2 = 0.0;
  double step(double x, double cutoff, double q, double m, double sr) {
    const double f = clampm(cutoff, 5.0, 0.45 * sr);
    const double k = 1.0 / clampm(q, 0.5, 10.0);
    // The tangent pre-warps the cutoff, so the filter's corner falls on the requested frequency in
    // spite of the bilinear mapping; the sine check at the end of probe_filters depends on that.
    const double g = std::tan(kPi * f / sr);
    const double a1 = 1.0 / (g * (g + k) + 1.0), a2 = g * a1, a3 = g * a2;
    const double d = x - ic2;
    // Both outputs are formed from the old memories; updating ic1 or ic2 before the pair is
    // complete would mix two samples' states.
    const double band = a1 * ic1 + a2 * d;
    const double low = ic2 + a2 * ic1 + a3 * d;
    ic1 = 2.0 * band - ic1;
    ic2 = 2.0 * low - ic2;
    const double high = x - k * band - low, notch = low + high;
    // A morph that is NaN or infinite means plain low-pass instead of spoiling the output.
    if (!std::isfinite(m)) return low;
    // The morph passes from low-pass at 0 through notch at 0.5 to high-pass at 1. At 0.25 the
    // result is half low and half notch, and at 0.75 it is half notch and half high.
    const double t = clampm(m, 0.0, 1.0);
    if (t < 0.5) return low * (1.0 - 2.0 * t) + notch * (2.0 * t);
    const double u = 2.0 * t - 1.0;
    return notch * (1.0 - u) + high * u;
  }
};

// One direct-form biquad that remembers two inputs and two outputs.
struct StageModel {
  Coefs c{};
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    // The terms are summed in this order on purpose: floating-point addition is not associative,
    // and the bits are compared.
    const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    // The older values move first, or x1 and y1 would be overwritten before x2 and y2 could take
    // them.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};
// Two identical second-order stages in series.
struct FourPoleModel {
  StageModel s[2];
  std::uint64_t mode = 0;
  double step(double x, double cutoff, double r, double sr) {
    // Resonance 0 gives each stage a Q of 0.7071 and resonance 1 gives 0.7071 x 5.6569 = 4,
    // exponentially in between. A non-finite resonance counts as 0.
    const double q = std::isfinite(r) ? 0.70710678 * std::pow(5.65685425898476, clampm(r, 0.0, 1.0)) : 0.70710678;
    s[0].c = s[1].c = model_design(mode, cutoff, q, sr);
    return s[1].step(s[0].step(x));
  }
};

// A biquad whose coefficients move towards a target by the fraction g on each sample. It uses the
// transposed form, so the two memories already hold products with earlier coefficients.
struct GlideModel {
  double cur[5], tgt[5];
  double s1 = 0, s2 = 0, g = 1.0;
  bool settled = true;
  float step(float xin) {
    if (!settled) {
      double d = 0.0;
      // The distance is taken before the move, and the jump to the exact target happens on a step
      // that began within 1e-12 of it. With g = 1 the first step lands on the target, give or take
      // rounding, and the second one settles.
      for (int i = 0; i < 5; ++i) d = std::fmax(d, std::fabs(tgt[i] - cur[i]));
      for (int i = 0; i < 5; ++i) cur[i] += g * (tgt[i] - cur[i]);
      if (d < 1e-12) {
        for (int i = 0; i < 5; ++i) cur[i] = tgt[i];
        settled = true;
      }
    }
    const double x = xin;
    const double y = cur[0] * x + s1;
    s1 = cur[1] * x - cur[3] * y + s2;
    s2 = cur[2] * x - cur[4] * y;
    // A decaying tail is cut to zero here, before it can shrink into denormal numbers.
    if (std::fabs(s1) < 1e-200) s1 = 0.0;
    if (std::fabs(s2) < 1e-200) s2 = 0.0;
    // The recursion above has used the full double; just the returned value is narrowed.
    return static_cast<float>(y);
  }
};
void load(double (&to)[5], const Coefs& c) { to[0] = c.b0, to[1] = c.b1, to[2] = c.b2, to[3] = c.a1, to[4] = c.a2; }
BiquadCoefs as_coefs(const Coefs& c) { return {c.b0, c.b1, c.b2, c.a1, c.a2}; }

// Taper 255 skips both the taper and the clean-up, so a NaN position comes out as NaN Hz unless a
// later step removes it. With the other tapers a non-finite position counts as 0.
double model_cutoff(double x, std::uint8_t taper, const ControlCorrection* corr) {
  if (taper != 255) {
    x = std::isfinite(x) ? clampm(x, 0.0, 1.0) : 0.0;
    // Taper 1 starts slowly: 0.5 gives (10 - 1) / 99 = 0.091. Taper 2 is its mirror image and
    // gives 0.909 for the same position.
    if (taper == 1) x = (std::pow(10.0, 2.0 * x) - 1.0) / 99.0;
    if (taper == 2) x = 1.0 - (std::pow(10.0, 2.0 * (1.0 - x)) - 1.0) / 99.0;
  }
  // Scale and offset come first and health multiplies their sum, so health 0 pulls the cutoff down
  // to 20 Hz whatever the offset.
  if (corr) x = clampm((x * corr->scale + corr->offset) * corr->health, 0.0, 1.0);
  // Exponential from 20 Hz to 16 kHz; position 0.5 gives 20 x 28.28, about 566 Hz.
  return 20.0 * std::pow(800.0, clampm(x, 0.0, 1.0));
}

// The sweep counts as bypassed when three things hold together: no count, a lower band edge at or
// above 18 kHz, and both amounts exactly zero.
bool model_sweep_bypassed(const SweepSettings& s, double sr) {
  const double top = std::fmin(0.45 * sr, 20000.0);
  if (s.count != 0) return false;
  const double upper = clampm(s.centre_hz * std::exp2(s.span_octaves), 20.0, top);
  const double lower = clampm(s.centre_hz * std::exp2(-s.span_octaves), 20.0, top);
  // The smaller edge is taken because a negative span swaps the two.
  const double e = std::fmax(std::fmin(upper, lower), 1.0);
  // The fade weight is 1 for an edge at 9 kHz or below and 0 from 18 kHz up. A NaN weight compares
  // unequal to zero and so counts as not bypassed.
  const double t = clampm(std::log2(18000.0 / e), 0.0, 1.0);
  if (t * t * (3.0 - 2.0 * t) != 0.0) return false;
  return s.amount_a == 0.0 && s.amount_b == 0.0;
}

// The order of the returned layers is part of the answer, as {1, 0} and {0, 1} are different
// results. A note equal to the split point belongs to the upper side.
std::vector<int> model_layers(const LayerAssignmentSettings& s, double note) {
  const bool below = note < s.split_point, layers = (s.layer_switch & 1) != 0;
  if (s.mode == 2) {
    if (s.key_mode == 1) return {below ? 1 : 0};
    if (s.key_mode == 2) return {0, 1};
    return {0};
  }
  // With an odd mode, split 60 and the layer switch on, note 59 gives {1, 0} and note 60 gives
  // {0}. In the remaining modes the split point plays no part.
  if (s.mode & 1) return below ? (layers ? std::vector<int>{1, 0} : std::vector<int>{1}) : std::vector<int>{0};
  return layers ? std::vector<int>{1, 0} : std::vector<int>{1};
}

// Three running filters share one input stream and are compared on each sample; after each block
// the stateless designers and control laws are checked at fresh settings. The end of the episode
// tests gains that follow from theory and not from the models.
void probe_filters(Probe& p) {
  p.unit = "filters";
  const double sr = p.rate();
  SvfModel svf_m;
  TwoPoleState svf;
  FourPoleModel four_m;
  FourPoleFilter four;
  // Modes up to 6 also cover the values that must wrap round modulo 3.
  four.mode = four_m.mode = p.next() % 7;
  GlideModel glide_m;
  // Both sides begin settled on the same coefficients, so the first block may run with no glide at
  // all.
  const Coefs start = model_cookbook(static_cast<std::uint8_t>(p.below(9)), static_cast<float>(sr), 1000.0f, 0.7f, 0.0f);
  GlidingBiquad glide = gliding_biquad_at(as_coefs(start), 1.0);
  load(glide_m.cur, start);
  load(glide_m.tgt, start);
  double cut = 0, q = 0, morph = 0, res = 0, gl = 1.0;
  bool poisoned = false;  // a non-finite setting since the last reset may stay in the states
  for (int block = 0; block < 12 && !p.failed; ++block) {
    // New settings mid-stream, or a reset of every state.
    cut = p.wild(1.0, 0.5 * sr), q = p.wild(0.3, 12.0), morph = p.wild(0.0, 1.0), res = p.wild(0.0, 1.0);
    // A reset clears the states of the first two filters and keeps the four-pole's mode. The
    // gliding biquad runs on through it, which lets its glides cross block borders.
    if (p.chance(0.1)) {
      svf = {}, svf_m = {}, four = FourPoleFilter{{}, four_m.mode}, four_m = {{}, four_m.mode};
      poisoned = false;
    }
    if (p.chance(0.5)) {
      const float f = static_cast<float>(p.wild(1.0, 0.5 * sr)), qq = static_cast<float>(p.wild(0.05, 10.0));
      const float gain = static_cast<float>(p.in(-60.0, 60.0));
      const Coefs t = model_cookbook(static_cast<std::uint8_t>(p.below(12)), static_cast<float>(sr), f, qq, gain);
      gl = p.chance(0.3) ? 1.0 : p.in(0.0001, 0.5);
      glide.target = as_coefs(t);
      glide.glide = glide_m.g = gl;
      // The flag has to be cleared along with the new target, since a settled filter does not look
      // at its target.
      glide.settled = glide_m.settled = false;
      load(glide_m.tgt, t);
    }
    // Evaluated after the reset, because the settings drawn above already apply to the coming
    // block.
    poisoned = poisoned || !finite_all({cut, q, morph, res});
    const bool fine = !poisoned;
    const std::uint64_t n = 1 + p.below(p.chance(0.2) ? 600 : 40);
    const double level = p.scale();
    for (std::uint64_t i = 0; i < n && !p.failed; ++i, ++p.step) {
      const double x = p.signal() * level;
      const double a = rt(p, [&] { return engine_two_pole_step(svf, x, cut, q, morph, sr); });
      // Leaves at the first mismatch: the states have parted by then and later samples would tell
      // nothing new.
      if (!p.bits("two-pole output", a, svf_m.step(x, cut, q, morph, sr))) return;
      p.finite("two-pole output finite", a, fine);
      const double b = rt(p, [&] { return engine_resonance_law(four, x, cut, res, sr); });
      if (!p.bits("four-pole output", b, four_m.step(x, cut, res, sr))) return;
      p.finite("four-pole output finite", b, fine);
      const float xf = static_cast<float>(x);
      const float c = rt(p, [&] { return engine_gliding_biquad_step(glide, xf); });
      if (!p.bits("gliding biquad output", c, glide_m.step(xf))) return;
      // Comparing the flag and a memory finds a glide that ends one step early or late even when
      // the rounded float output hides it.
      p.truth("gliding biquad settles as the model", glide.settled == glide_m.settled);
      p.bits("gliding biquad state", glide.s1, glide_m.s1);
    }
    // The designers alone, at random (and hostile) settings.
    const std::uint64_t mode = p.next();
    const double f = p.wild(1.0, 0.5 * sr), qd = p.wild(0.3, 12.0);
    BiquadCoefs got{};
    rt(p, [&] { engine_biquad_design(got, mode, f, qd, sr); });
    same_coefs(p, "three-mode design", got, model_design(mode, f, qd, sr));
    const auto type = static_cast<std::uint8_t>(p.below(256));
    const float ff = static_cast<float>(p.wild(1.0, 0.5 * sr)), fq = static_cast<float>(p.wild(0.0, 10.0));
    const float fg = static_cast<float>(p.wild(-30.0, 30.0));
    same_coefs(p, "eight-type design",
               rt(p, [&] { return engine_biquad_coefficients(type, static_cast<float>(sr), ff, fq, fg); }),
               model_cookbook(type > 7 ? 7 : type, static_cast<float>(sr), ff, fq, fg));
    // The control laws.
    const double x = p.wild(0.0, 1.0);
    static constexpr std::uint8_t kTapers[] = {0, 1, 2, 255};
    const std::uint8_t taper = kTapers[p.below(4)];
    const ControlCorrection corr{p.wild(0.0, 2.0), p.wild(-0.5, 0.5), p.wild(0.0, 1.0)};
    const bool with = p.chance(0.5);
    const double hz = rt(p, [&] { return cutoff_law_hz(x, taper, with ? &corr : nullptr); });
    p.bits("cutoff law", hz, model_cutoff(x, taper, with ? &corr : nullptr));
    // The tiny margin is for rounding in pow at the top end, where the exact answer is 16000.
    p.truth("cutoff law stays in 20..16000 Hz", std::isnan(hz) || (hz >= 20.0 && hz <= 16000.0 * (1 + 1e-15)));
    const float ex = static_cast<float>(p.wild(0.0, 1.0));
    // NaN and negative inputs are expected to act as 0 and inputs above 1 as 1. The curve then
    // runs from 0 to about 1, because e^3.47 - 1 is about 31.137; an input of 0.5 gives about
    // 0.15.
    const float et = std::isnan(ex) ? 0.0f : (ex < 0.0f ? 0.0f : (ex > 1.0f ? 1.0f : ex));
    p.bits("exp curve", engine_exp_curve(ex), (std::exp(3.47f * et) - 1.0f) / 31.136742f);
    // Weighted towards zero count, zero amounts and high centres, since independent uniform draws
    // would hardly ever meet all the bypass conditions at once.
    SweepSettings sw{p.chance(0.3) ? p.below(3) : 0, p.chance(0.5) ? p.in(8000.0, 30000.0) : p.wild(20.0, 20000.0),
                     p.chance(0.3) ? 0.0 : p.wild(0.0, 4.0), p.chance(0.5) ? 0.0 : p.in(-1, 1),
                     p.chance(0.5) ? 0.0 : p.in(-1, 1)};
    // Band edges on either side of 18 kHz, by a hair: audible just below it, silent from it up.
    if (p.chance(0.3)) sw.centre_hz = 18000.0 * std::exp2(std::fabs(sw.span_octaves)) * (1.0 + p.in(-1e-3, 1e-3));
    // Below 40 kHz the top limit of 0.45 times the rate is under 18 kHz and bypass is impossible,
    // so most draws are lifted to 44.1 kHz or more, where the limit is at least 19845 Hz.
    const double ssr = p.chance(0.8) ? std::fmax(sr, 44100.0) : p.in(45.0, 200000.0);
    const bool bypassed = rt(p, [&] { return engine_sweep_bypassed(sw, ssr); });
    p.truth("sweep bypass as the model", bypassed == model_sweep_bypassed(sw, ssr));
    const LayerAssignmentSettings ls{static_cast<std::uint8_t>(p.below(6)), static_cast<std::uint8_t>(p.below(4)),
                                     p.below(4), std::floor(p.in(30.0, 90.0))};
    // Often exactly on the split, to pin down that the comparison is strict.
    const double note = p.chance(0.3) ? ls.split_point : std::floor(p.in(20.0, 100.0));
    const LayerList got_l = rt(p, [&] { return durvel_layer_assignment(ls, note); });
    const std::vector<int> want_l = model_layers(ls, note);
    // The count is compared first, which keeps the index below within both lists.
    bool same_l = got_l.count == want_l.size();
    for (std::size_t i = 0; same_l && i < want_l.size(); ++i) same_l = got_l.layer[i] == want_l[i];
    p.truth("layer assignment as the model", same_l);
  }
  if (p.failed) return;
  // What the designs are for: a low-pass stage's gain at its cutoff is its Q, and at DC it is 1;
  // the state-variable filter's low-pass answers a sine at its cutoff with q times its amplitude.
  const double fc = p.in(50.0, 0.3 * sr), qq = p.in(0.5, 8.0);
  BiquadCoefs lp{};
  engine_biquad_design(lp, 0, fc, qq, sr);
  p.near("low-pass gain at cutoff", biquad_magnitude_db(lp, fc, sr), 20.0 * std::log10(qq), 1e-6);
  p.near("low-pass gain at DC", biquad_magnitude_db(lp, 0.0, sr), 0.0, 1e-9);
  BiquadCoefs hp{};
  engine_biquad_design(hp, 2, fc, qq, sr);
  p.near("high-pass gain at Nyquist", biquad_magnitude_db(hp, 0.5 * sr, sr), 0.0, 1e-9);
  TwoPoleState s;
  // At a sixteenth of the rate the low-pass lags by a quarter cycle, which is four whole samples,
  // so a sample lands on the peak itself. The 3000 samples skipped let the start-up transient die
  // away, even at q = 4.
  const double fs = sr / 16.0, qs = p.in(0.5, 4.0);
  double peak = 0.0;
  for (int i = 0; i < 4000; ++i) {
    const double y = engine_two_pole_step(s, std::sin(kTau * fs * i / sr), fs, qs, 0.0, sr);
    if (i >= 3000) peak = std::fmax(peak, std::fabs(y));
  }
  p.near("two-pole low-pass gain at cutoff", peak, qs, 0.01);
}

// ---- models of the oscillators, partial laws and band part ---------------------------------------

double mwrap(double x) {
  double p = x - std::trunc(x);
  if (p < 0.0) p += 1.0;
  return p;
}
// A rising ramp from -1 to 1, with the drop at the wrap softened by the correction from the test
// signals.
double msaw(double p, double dt) { return 2.0 * p - 1.0 - vesk::test::blep_step(p, dt); }
// The rising edge at phase 0 adds a correction and the falling edge at w subtracts one. The second
// phase is measured from w, with 1 added first so that it does not go negative.
double mpulse(double p, double dt, double w) {
  return (p < w ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(mwrap(p + 1.0 - w), dt);
}
// The pulse at width 0.5 on paper, but p + 0.5 can round differently from p + 1 - 0.5, so the
// square has its own formula.
double msquare(double p, double dt) { return (p < 0.5 ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(mwrap(p + 0.5), dt); }

// Shapes 0 to 2 are triangle, saw and pulse, and anything higher is a square. The triangle has no
// jump and ignores dt.
double model_pulse(std::uint64_t shape, double phase, double dt, double width) {
  const double p = mwrap(phase);
  if (shape == 0) return 1.0 - 4.0 * std::fabs(p - 0.5);
  if (shape == 1) return msaw(p, dt);
  if (shape == 2) return mpulse(p, dt, clampm(width, 0.05, 0.95));
  return msquare(p, dt);
}
double model_saw_pulse(const OscillatorSwitches& sw, double phase, double dt, double width) {
  // Mode 2 passes the shape on to the plain pulse oscillator; in the other modes bit 0 of mode
  // turns on the saw and bit 0 of pulse the pulse.
  if (sw.mode == 2) return model_pulse(sw.shape, phase, dt, width);
  const double p = mwrap(phase);
  const bool saw = sw.mode & 1, pulse = sw.pulse & 1;
  const double a = saw ? msaw(p, dt) : 0.0, b = pulse ? mpulse(p, dt, clampm(width, 0.05, 0.95)) : 0.0;
  // The 0.7 applies when both waves sound, and a single wave keeps its full level.
  return saw && pulse ? (a + b) * 0.7 : saw ? a : pulse ? b : 0.0;
}
double model_step(std::uint64_t shape, double phase, double dt) {
  const double p = mwrap(phase);
  switch (shape > 5 ? 5 : shape) {
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    // Rises from -1 to 1 in the first half and falls to -1/3 in the second, which leaves a drop of
    // 2/3 at the wrap. That is a third of the saw's drop of 2, hence a third of the correction.
    case 1: return (p < 0.5 ? 4.0 * p - 1.0 : 1.0 - (p - 0.5) * 2.6666666666666665) - vesk::test::blep_step(p, dt) / 3.0;
    case 2: return 1.0 - 2.0 * p + vesk::test::blep_step(p, dt);
    case 3: return msaw(p, dt);
    case 4: return msquare(p, dt);
    // A pulse of 15% width. Adding 0.85 is the same shift as subtracting 0.15, without going below
    // zero.
    default: return (p < 0.15 ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(mwrap(p + 0.85), dt);
  }
}
double model_blep_osc(bool saw, bool pulse, bool tri_on, double c, double width, double phase, double dt) {
  const double p = mwrap(phase);
  // Upside down compared with the other triangles: 1 at phase 0 and -1 at 0.5.
  const double tri = 4.0 * std::fabs(p - 0.5) - 1.0;
  double sum = 0.0;
  int count = 0;
  // The blend is not clamped, so a blend outside 0..1 extrapolates between saw and triangle. The
  // waves are added in this fixed order and averaged over the number switched on.
  if (saw) sum += c * tri + (1.0 - c) * msaw(p, dt), ++count;
  if (pulse) sum += mpulse(p, dt, clampm(width, 0.1, 0.9)), ++count;
  if (tri_on) sum += tri, ++count;
  return count == 0 ? 0.0 : sum / count;
}

// Gives the amplitude and phase of harmonic nu under a law, with x as the law's control. Harmonic
// 0 would divide by zero in several laws, and the probe does not draw it.
Partial model_partial(std::int64_t law, std::uint64_t nu, double x) {
  const double n = static_cast<double>(nu);
  switch (law) {
    case 0: return {1.0 / n, 0.0};
    case 1: return {nu % 2 == 1 ? 1.0 / n : 0.0, 0.0};
    case 2: return {std::pow(n, -0.5), 0.0};
    case 3: return {std::pow(n, -0.8) * (0.55 * std::sin(6.5 * x + 1.4 * n) + 1.0), x * 1.6 * n};
    case 4: {
      if (nu == 1) return {1.0, 0.0};
      static constexpr std::uint64_t kN[7] = {2, 3, 4, 6, 8, 10, 12};
      static constexpr double kW[7] = {0.8, 0.6, 0.7, 0.4, 0.5, 0.3, 0.3};
      // Seven harmonics fade in one after another as x rises, each over a seventh of its travel.
      // At x = 0.5 the scaled position is 3.5: harmonics 2, 3 and 4 are full, harmonic 6 is
      // halfway at 0.4 x 0.5 = 0.2, and 8, 10 and 12 are silent.
      for (int a = 1; a <= 7; ++a) {
        if (kN[a - 1] != nu) continue;
        const double y = clampm(7.0 * x - (a - 1), 0.0, 1.0);
        return {kW[a - 1] * (y * y * (3.0 - 2.0 * y)), 0.0};
      }
      return {0.0, 0.0};
    }
    case 5: {
      // Two bumps that move up the harmonics with x: their centres go from 2 to 7 and from 5 to
      // 17. The 0.05 keeps the harmonics away from both audible.
      const double u = (n - (5.0 * x + 2.0)) / 1.5, v = (n - (12.0 * x + 5.0)) * 0.5;
      return {(std::exp(-(u * u)) + 0.7 * std::exp(-(v * v)) + 0.05) / n, 0.0};
    }
    case 6:
      return {std::pow(n, -0.7) * (nu % 3 == 1 ? 1.0 : 0.3) * (0.4 * std::sin(3.0 * x + 2.1 * n) + 1.0), x * 0.9 * n};
    default: {
      // True when exactly one bit is set, so for harmonics 1, 2, 4, 8 and so on.
      const bool two = nu != 0 && (nu & (nu - 1)) == 0;
      // The low 32 bits of the product scatter the phases. They survive the 64-bit wrap-around
      // unchanged, so even huge harmonic numbers have a defined phase. Laws -1, 7 and 8 end up
      // here too.
      const double h = static_cast<double>((nu * 2654435761ull) & 0xFFFFFFFFull);
      return {(two ? 1.0 : 0.2) * std::pow(n, -0.5), x * h * 0x1p-32 * (2.0 * kPi)};
    }
  }
}

// A pulse through a one-pole low-pass, mixed with noise through another, each with its own decay.
// The random state must start equal to the unit's, which the probe arranges.
struct BandModel {
  double phase = 0, tone = 0, noise_lp = 0;
  std::uint32_t noise = 0;
  double step(const BandPartState& cfg, const BandPartValues& v, double t) {
    const double sr = cfg.sample_rate, fmax = 0.45 * sr;
    const double f = clampm(cfg.base_hz * cfg.pitch_factor, 20.0, fmax), dt = f / sr;
    // The sample is made from the phase before it advances.
    const double p = phase;
    phase = mwrap(phase + dt);
    const double w = clampm(v.pulse_width, 0.02, 0.98);
    const double pulse = (p < w ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(mwrap(p - w), dt);
    // A pulse averages 2w - 1, which is removed and the peak scaled back to 1. With w = 0.25 the
    // levels 1 and -1 become 1.5 and -0.5, then 1 and -1/3.
    const double centred = (pulse - (2.0 * w - 1.0)) / (std::fabs(2.0 * w - 1.0) + 1.0);
    const double tone_cut = clampm(3.5 * f, 80.0, fmax);
    tone += (1.0 - std::exp(-2.0 * kPi * tone_cut / sr)) * (centred - tone);
    // A linear congruential generator that relies on 32-bit wrap-around. The top 24 bits are used,
    // mapped to -1 up to just under 1.
    noise = noise * 1664525u + 1013904223u;
    const double nz = static_cast<double>(noise >> 8) * 0x1p-24 * 2.0 - 1.0;
    // Colour 0 puts the noise cutoff at a tenth of the tone cutoff, 0.5 at the same frequency and
    // 1 at ten times it, before the limits apply.
    const double noise_cut = clampm(tone_cut * std::pow(10.0, 2.0 * clampm(v.noise_colour, 0.0, 1.0) - 1.0), 60.0, fmax);
    noise_lp += (1.0 - std::exp(-2.0 * kPi * noise_cut / sr)) * (nz - noise_lp);
    // A decay of NaN or under 5 ms counts as 5 ms.
    const double d = std::fmax(v.decay_s, 0.005), m = clampm(v.noise_mix, 0.0, 1.0);
    // e^-6.9078 is a thousandth, so the noise has fallen 60 dB after d seconds and the tone after
    // 0.7 d.
    return (1.0 - m) * tone * std::exp(-6.9078 * t / std::fmax(0.7 * d, 0.001)) +
           m * noise_lp * std::exp(-6.9078 * t / std::fmax(d, 0.001));
  }
};

// The oscillators hold no state, so all of them are asked about the same phase. The second half
// measures pitch and step size directly, then runs the band part, which does carry state.
void probe_oscillators(Probe& p) {
  p.unit = "oscillators";
  const double sr = p.rate();
  for (int block = 0; block < 8 && !p.failed; ++block) {
    const double hz = p.chance(0.8) ? p.in(20.0, 0.45 * sr) : p.wild(0.0, sr);
    double dt = hz / sr;
    // A still phase is an edge case of its own, as the correction's width shrinks to nothing.
    if (p.chance(0.1)) dt = 0.0;
    const double width = p.wild(0.0, 1.0), blend = p.wild(0.0, 1.0);
    const std::uint64_t shape = p.below(9);
    const OscillatorSwitches sw{static_cast<std::uint8_t>(p.below(5)), static_cast<std::uint8_t>(p.below(4)),
                                p.below(6)};
    const bool s1 = p.chance(0.5), s2 = p.chance(0.5), s3 = p.chance(0.5);
    double phase = p.chance(0.8) ? p.in(0.0, 1.0) : p.wild(-3.0, 3.0);
    const std::uint64_t n = 1 + p.below(300);
    for (std::uint64_t i = 0; i < n && !p.failed; ++i, ++p.step) {
      if (!p.bits("polyblep pulse", rt(p, [&] { return engine_polyblep_pulse(shape, phase, dt, width); }),
                  model_pulse(shape, phase, dt, width)) ||
          !p.bits("saw and pulse", rt(p, [&] { return engine_saw_pulse_sample(sw, phase, dt, width); }),
                  model_saw_pulse(sw, phase, dt, width)) ||
          !p.bits("polyblep step", rt(p, [&] { return engine_polyblep_step(shape, phase, dt); }),
                  model_step(shape, phase, dt)) ||
          !p.bits("blep oscillator",
                  rt(p, [&] { return engine_blep_osc_sample(s1, s2, s3, blend, width, phase, dt); }),
                  model_blep_osc(s1, s2, s3, blend, width, phase, dt)))
        return;
      // Left unwrapped, so the phase climbs through many cycles and the units have to wrap it
      // themselves; now and then it jumps, backwards as well.
      phase += p.chance(0.97) ? dt : p.wild(-2.0, 2.0);
    }
    // Partial laws, including laws past the table and harmonics far past any table.
    const std::int64_t law = static_cast<std::int64_t>(p.below(10)) - 1;
    // Both branches give at least 1, the second through the set low bit.
    const std::uint64_t h = p.chance(0.9) ? 1 + p.below(64) : p.next() | 1;
    const double x = p.wild(0.0, 1.0);
    const Partial got = rt(p, [&] { return engine_partial_amplitude(law, h, x); });
    const Partial want = model_partial(law, h, x);
    // (The drawbar law's weight may join the smoothstep's product before its last factor: an ulp.)
    if (law == 4) p.near("partial amplitude", got.amplitude, want.amplitude, 1e-15);
    else p.bits("partial amplitude", got.amplitude, want.amplitude);
    p.bits("partial phase", got.phase, want.phase);
  }
  if (p.failed) return;
  // The pitch (upward zero crossings of the saw and the square) and the band limit: the saw's wrap
  // is spread over two samples, no step larger than 1.5 plus its slope, where the naive saw jumps 2.
  const double f0 = p.in(200.0, 0.05 * sr), dt = f0 / sr;
  double phase = p.unit01(), prev_saw = 0.0, prev_sq = 0.0, big = 0.0;
  int up_saw = 0, up_sq = 0;
  // A quarter of a second holds at least about 50 cycles of the lowest pitch drawn.
  const int samples = static_cast<int>(sr * 0.25);
  for (int i = 0; i < samples; ++i) {
    const double saw = engine_polyblep_step(3, phase, dt), sq = engine_polyblep_step(4, phase, dt);
    if (i > 0) {
      // The comparison adds 1 for each upward crossing and 0 otherwise.
      up_saw += prev_saw < 0.0 && saw >= 0.0;
      up_sq += prev_sq < 0.0 && sq >= 0.0;
      big = std::fmax(big, std::fabs(saw - prev_saw));
    }
    prev_saw = saw, prev_sq = sq;
    phase = mwrap(phase + dt);
  }
  // (The samples after the first span `cycles` periods: the crossings in them are one of the two
  // whole numbers about that.)
  const double cycles = f0 * (samples - 1) / sr;
  // near() multiplies its tolerance by the wanted value, so 1/cycles allows the count to be off by
  // one crossing.
  p.near("saw pitch from zero crossings", up_saw, cycles, 1.0 / cycles);
  p.near("square pitch from zero crossings", up_sq, cycles, 1.0 / cycles);
  p.truth("the saw's wrap is band limited", big <= 1.5 + 2.0 * dt + 1e-9);

  // The band part against its model, with its end time.
  BandPartState st;
  st.sample_rate = p.chance(0.8) ? sr : p.in(400.0, 200000.0);
  st.base_hz = p.wild(20.0, 2000.0);
  st.pitch_factor = p.chance(0.7) ? 1.0 : p.wild(0.25, 4.0);
  st.noise = static_cast<std::uint32_t>(p.next());
  BandModel m;
  // Equal seeds are a precondition for matching the noise bits.
  m.noise = st.noise;
  const BandPartValues v{p.wild(0.0, 1.0), p.wild(0.0, 1.0), p.wild(0.0, 1.0), p.wild(0.0, 1.0)};
  const bool fine = finite_all({st.base_hz, st.pitch_factor, v.decay_s, v.noise_mix, v.noise_colour, v.pulse_width});
  const int len = 1 + static_cast<int>(p.below(800));
  for (int i = 0; i < len && !p.failed; ++i, ++p.step) {
    // Time comes from the index and not from a running sum, so no rounding error builds up.
    const double t = i / st.sample_rate;
    const double y = rt(p, [&] { return engine_band_part_tone(st, v, t); });
    if (!p.bits("band part tone", y, m.step(st, v, t))) return;
    // Base and factor can each be finite while their product overflows, for instance 1e300 times
    // 1e300, so such pairs are left out of the finite check.
    p.finite("band part finite", y, fine && std::fabs(st.base_hz * st.pitch_factor) < 1e300);
  }
  const double t = p.chance(0.3) ? v.decay_s * 1.3 + 0.05 : p.wild(0.0, 2.0);
  // In the branch that lands t on the limit itself the part must not have ended yet, since the
  // comparison is strict. A decay of 0.5 s puts the limit at 0.7 s.
  p.truth("band part end time", engine_band_part_ended(v, t) == (t > v.decay_s * 1.3 + 0.05));
}

// ---- models of the reverb and its sibling states --------------------------------------------------

struct LineModel {
  // One circular float buffer with a single index for reading and writing, so the delay equals the
  // buffer's length. d is the damping memory, which the combs use and the all-passes leave alone.
  std::vector<float> b;
  std::size_t i = 0;
  double d = 0.0;
};
struct ReverbModel {
  LineModel comb[2][4], ap[2][2];
  double sr = 0.0;
  static std::size_t length(double base, double spread, double rate) {
    // Lengths are given for 44.1 kHz and scaled: 1116 stays 1116 there and becomes 1215 at 48 kHz.
    // The right channel is 23 samples longer per line, and two samples is the shortest line.
    const double v = std::round((base + spread) * (std::fmax(rate, 1.0) / 44100.0));
    return v < 2.0 ? 2 : static_cast<std::size_t>(v);
  }
  explicit ReverbModel(double rate) : sr(rate) {
    static constexpr double kComb[4] = {1116, 1188, 1277, 1356}, kAp[2] = {556, 441};
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < 4; ++k) comb[ch][k].b.assign(length(kComb[k], ch * 23.0, rate), 0.0f);
      for (int k = 0; k < 2; ++k) ap[ch][k].b.assign(length(kAp[k], ch * 23.0, rate), 0.0f);
    }
  }
  // Four combs in parallel feed two all-passes in series. The caller must already have raised T to
  // its floor, as it is divided by here.
  double channel(int ch, double x, double T) {
    const double xin = 0.25 * x;
    double s = 0.0;
    for (LineModel& c : comb[ch]) {
      const double L = static_cast<double>(c.b.size());
      // Read before the write below, because the oldest sample sits in the very slot that gets
      // overwritten.
      const double out = c.b[c.i];
      c.d = 0.75 * out + 0.25 * c.d;
      // Chosen so that the loop falls 60 dB in T seconds: L = 1116 at 44.1 kHz with T = 2 gives
      // 10^-0.038, about 0.916. The cap of 0.998 keeps an endless T from holding the energy
      // forever.
      const double g = std::fmin(0.998, std::pow(10.0, -3.0 * L / (sr * T)));
      c.b[c.i] = static_cast<float>(xin + g * c.d);
      if (++c.i == c.b.size()) c.i = 0;
      // The sum takes the undamped output; the damping acts inside the feedback alone.
      s += out;
    }
    for (LineModel& a : ap[ch]) {
      const double o = a.b[a.i];
      a.b[a.i] = static_cast<float>(s + 0.5 * o);
      if (++a.i == a.b.size()) a.i = 0;
      // The next all-pass takes this one's output, so the order of the two matters.
      s = o - 0.5 * s;
    }
    return s;
  }
};

void probe_reverb(Probe& p) {
  p.unit = "reverb";
  double sr = p.rate();
  StereoReverb rv = engine_reverb_new(sr);
  // Room is set aside once here, so that the restarts below can change rate without allocating.
  engine_reverb_reserve(rv, 200000.0);
  ReverbModel m(sr);
  bool sizes = true;
  for (int ch = 0; ch < 2; ++ch) {
    const ReverbChannel& c = ch == 0 ? rv.left : rv.right;
    for (int k = 0; k < 4; ++k) sizes = sizes && c.combs[k].buffer.size() == m.comb[ch][k].b.size();
    for (int k = 0; k < 2; ++k) sizes = sizes && c.allpasses[k].buffer.size() == m.ap[ch][k].b.size();
  }
  // The lines must have equal lengths before any sample runs, or all later comparisons would
  // differ for the same dull reason.
  if (!p.truth("reverb line lengths", sizes)) return;
  for (int block = 0; block < 10 && !p.failed; ++block) {
    const double T = p.wild(0.0, 20.0);
    if (p.chance(0.1)) {
      // A new rate, in place and without allocating: where the lines were reserved for it, they
      // take its lengths; past that they keep theirs (and the old rate), silenced.
      const double want = p.chance(0.8) ? p.rate() : p.in(210000.0, 400000.0);
      const bool room = rt(p, [&] { return engine_reverb_restart(rv, want); });
      if (!p.truth("reverb restart has room up to the reserved rate", room == (want <= 200000.0))) return;
      if (room) sr = want;
      // Rebuilt in both cases: at the new rate if there was room, else at the old one, with silent
      // lines either way.
      m = ReverbModel(sr);
    }
    const std::uint64_t n = 1 + p.below(p.chance(0.3) ? 3000 : 100);
    // The unit is given the raw T and has to apply this floor itself; NaN also becomes 0.05.
    const double Tm = std::fmax(T, 0.05);
    for (std::uint64_t i = 0; i < n && !p.failed; ++i, ++p.step) {
      // A hostile input may put NaN or infinity into the lines, where it goes round until a
      // restart. The probe therefore compares bits here and makes no check for finite output.
      const double x = p.chance(0.05) ? p.wild(-1, 1) : p.signal();
      const auto [l, r] = rt(p, [&] { return engine_reverb_process(rv, x, T); });
      const double ml = m.channel(0, x, Tm), mr = m.channel(1, x, Tm);
      if (!p.bits("reverb left", l, ml) || !p.bits("reverb right", r, mr)) return;
    }
  }
  if (p.failed) return;
  // The sibling states' construction.
  // (Rates below the floor, zero, negative or NaN; a rate past any memory is not asked for.)
  static constexpr double kLow[] = {0.0, -1.0, kNaN, 1.0, 7999.0, 8000.0};
  const double w0 = p.chance(0.2) ? kLow[p.below(std::size(kLow))] : p.rate();
  const std::uint32_t seed = static_cast<std::uint32_t>(p.next());
  const RoomState room = engine_reverb_state_new(seed, w0);
  // The floor also replaces a NaN rate by 8000.
  const double w = std::fmax(w0, 8000.0);
  // These lengths are cut off, whereas the reverb's are rounded.
  const auto tz = [](double v) { return static_cast<std::size_t>(std::trunc(v)); };
  p.truth("room early line", room.early.size() == tz(0.03 * w) + 8);
  p.truth("room long line", room.long_line.size() == std::max<std::size_t>(tz(0.3 * w), 1));
  p.truth("room combs", room.combs[0].size() == tz(w * 1116 / 44100) + 1 &&
                            room.combs[1].size() == tz(w * 1356 / 44100) + 1 &&
                            room.combs[2].size() == tz(w * 1557 / 44100) + 1);
  for (std::uint32_t i = 1; i <= 2; ++i) {
    // The multiplication wraps at 32 bits by design; the top 24 bits then give a value from -1 up
    // to just under 1.
    const std::uint32_t v = seed * 2654435761u + 40503u * i;
    p.bits("room random value", room.random[i - 1], static_cast<double>(v >> 8) * 0x1p-24 * 2.0 - 1.0);
  }
  p.bits("room rate", room.rate, w);
  // The spring at a rate, sometimes one whose line length lands on a power of two or just past it.
  const double k2 = static_cast<double>(1u << (9 + p.below(5)));
  const double ws = p.chance(0.5) ? p.rate() : (k2 - 64.0 + static_cast<double>(p.below(2)) + 0.5) / 0.01875;
  const SpringLineSet spring = engine_spring_line_new(ws);
  // The smallest power of two that holds the delay plus 64 samples, so that an index can be
  // wrapped with a mask. The rates above aim at a need of exactly 512, say, which gives 512, or of
  // 513, which gives 1024; their extra 0.5 keeps rounding from tipping the truncation.
  std::uint64_t N = 1;
  while (N < tz(ws * 0.01875) + 64) N *= 2;
  p.truth("spring line length", spring.n == N && spring.mask == N - 1 && spring.buffer.size() == 16 * N &&
                                    spring.allpass.size() == 160);
  p.truth("spring defaults", spring.gain[7] == 0.9 && spring.target_gain[15] == 0.9 && spring.read_delay == 300.0 &&
                                 spring.allpass_coefficient == -0.6 && spring.damping_coefficient == 0.5 &&
                                 spring.allpass_sections == 7 && spring.output_gain == 1.0);
}

// ---- models of the choruses and the ensemble -------------------------------------------------------

struct RingModel {
  // w is the next slot to write, so the newest sample is one behind it.
  std::vector<float> b;
  std::size_t w = 0;
  double ph1 = 0.0, ph2 = 0.0;
  void write(double x) {
    b[w] = static_cast<float>(x);
    w = (w + 1) % b.size();
  }
  double back(std::size_t k) const {  // k steps before the newest sample
    const std::size_t L = b.size();
    // The length is added twice so that the unsigned sum cannot go below zero. With L = 8, w = 3
    // and k = 5 this is 13 mod 8 = 5, three slots before slot 0 and five before the newest in slot
    // 2.
    return b[(w + L - 1 + L - (k % L)) % L];
  }
  double read(double d) const {
    if (std::isnan(d)) return d;  // whichever samples it lies between, it weighs them by NaN
    // Linear between two neighbours: a delay of 1.25 takes 0.75 of the sample one step back and
    // 0.25 of the one two steps back.
    const double i = std::floor(d), f = d - i;
    const auto k = static_cast<std::size_t>(i);
    return (1.0 - f) * back(k) + f * back(k + 1);
  }
};
double mfrac(double x) { return x - std::floor(x); }

// Writes the input first, so delay 0 would mean the current sample. The phase moves before it is
// used, and a negative rate holds it still.
std::pair<double, double> model_chorus(RingModel& r, double x, double rate, double depth, double sr) {
  r.write(x);
  r.ph1 = mfrac(r.ph1 + std::fmax(rate, 0.0) / sr);
  const double L = static_cast<double>(r.b.size());
  // 3.5 ms with a swing of up to 2.2 ms: at 48 kHz and full depth the delay runs from 62.4 to
  // 273.6 samples. The upper limit leaves the second neighbour inside the ring, which matters for
  // the very short lines the probe creates.
  const double d = clampm(sr * (clampm(depth, 0.0, 1.0) * 0.0022 * std::sin(kTau * r.ph1) + 0.0035), 1.0, L - 2.0);
  const double v = r.read(d);
  // The delayed voice is added on the left and subtracted on the right, which makes stereo from
  // one input.
  return {(x + v) * 0.70710678, (x - v) * 0.70710678};
}
std::pair<double, double> model_chorus_mod(RingModel& r, bool l1, bool l2, double x, double sr) {
  r.write(x);
  // With both switches off the input passes through and the phases stand still, but the sample has
  // been written, so the line is already filled when a switch comes on.
  if (!l1 && !l2) return {x, x};
  r.ph1 = mfrac(r.ph1 + 0.513 / sr);
  r.ph2 = mfrac(r.ph2 + 0.863 / sr);
  const double g = (l1 ? std::sin(kTau * r.ph1) : 0.0) + (l2 ? std::sin(kTau * r.ph2) : 0.0);
  // With both on, the two sines are averaged, so the swing stays within the same 1.1 ms.
  const double h = l1 && l2 ? 2.0 : 1.0;
  const double d = clampm(sr * (g * 0.0011 / h + 0.0035), 1.0, static_cast<double>(r.b.size()) - 2.0);
  const double v = r.read(d);
  return {(x + v) * 0.70710678, (x - v) * 0.70710678};
}

// Here w is the slot of the newest sample while the taps are read, as it moves on at the end of a
// step; RingModel moves it right after the write. The three phases are shared by all modes, so a
// change of mode carries on from wherever they are.
struct EnsembleModel {
  std::vector<float> b = std::vector<float>(8192, 0.0f);
  std::size_t w = 0;
  double ph[3] = {0.0, 1.0 / 3.0, 2.0 / 3.0};
  double tap(double sr, double lo, double hi, double phase) const {
    // A triangle from 0 at phase 0 to 1 at phase 0.5. If hi lies below lo, the same formula just
    // sweeps the other way.
    const double s = (1.0 - 4.0 * std::fabs(mfrac(phase) - 0.5)) * 0.5 + 0.5;
    // 8190 keeps the older neighbour, one step further back, within the 8192 slots.
    const double d = clampm(sr * (lo + (hi - lo) * s), 1.0, 8190.0);
    if (std::isnan(d)) return d;
    const double i = std::floor(d), f = d - i;
    const auto k = static_cast<std::size_t>(i);
    return (1.0 - f) * b[(w - k) & 8191] + f * b[(w - k - 1) & 8191];
  }
  std::pair<float, double> step(const EnsembleState& cfg, std::uint64_t mode, float in, double amount) {
    // Other modes leave the ring and the phases untouched, so a later return to modes 1 to 3 meets
    // the old contents.
    if (mode < 1 || mode > 3) return {in, 0.0};
    const double a = clampm(amount, 0.0, 1.0), sr = cfg.sample_rate;
    b[w] = in;
    double wet;
    if (mode == 1) {
      const double rate = 3.7 * a + 0.3;
      // The second tap runs at twice the first one's rate. At amount 0.5 the rates are 2.15 and
      // 4.3 Hz.
      ph[0] = mfrac(ph[0] + rate / sr), ph[1] = mfrac(ph[1] + 2.0 * rate / sr);
      wet = (tap(sr, cfg.mode1_lo, cfg.mode1_hi, ph[0]) + tap(sr, cfg.mode1_lo, cfg.mode1_hi, ph[1])) / 2.0;
    } else if (mode == 2) {
      ph[0] = mfrac(ph[0] + 0.4 / sr);
      // The amount moves both ends of the delay range here, while the modulation stays at 0.4 Hz.
      const double lo = cfg.mode2_a_lo + (cfg.mode2_b_lo - cfg.mode2_a_lo) * a;
      const double hi = cfg.mode2_a_hi + (cfg.mode2_b_hi - cfg.mode2_a_hi) * a;
      wet = tap(sr, lo, hi, ph[0]);
    } else {
      const double rate = 3.25 * a + 0.25;
      // One rate for all three, so whatever distance the phases had when this mode began is kept.
      for (double& q : ph) q = mfrac(q + rate / sr);
      wet = (tap(sr, cfg.mode3_lo, cfg.mode3_hi, ph[0]) + tap(sr, cfg.mode3_lo, cfg.mode3_hi, ph[1]) +
             tap(sr, cfg.mode3_lo, cfg.mode3_hi, ph[2])) / 3.0;
    }
    w = (w + 1) & 8191;
    // The mix is narrowed to float, but the wet half is returned as the unrounded double.
    return {static_cast<float>(static_cast<double>(in) * 0.5 + wet * 0.5), wet * 0.5};
  }
};

void probe_chorus(Probe& p) {
  p.unit = "chorus";
  double sr = p.rate();
  // Lines of 4 to 15 samples are far shorter than the 3.5 ms delay, so the clamp is at work on
  // nearly all reads there.
  const std::size_t L = p.chance(0.3) ? 4 + p.below(12) : 64 + p.below(4096);
  // Two separate lines, because each step call writes its input and a shared line would receive
  // each sample twice.
  ChorusLine one = chorus_line_new(L), two = chorus_line_new(L);
  RingModel m1{std::vector<float>(L, 0.0f)}, m2{std::vector<float>(L, 0.0f)};
  EnsembleState ens;
  EnsembleModel me;
  ens.sample_rate = sr;
  // Low and high ends are drawn independently, so reversed ranges occur too; the wild draws can
  // ask for more delay than the ensemble's ring holds.
  auto ranges = [&] {
    double* r[8] = {&ens.mode1_lo, &ens.mode1_hi, &ens.mode3_lo, &ens.mode3_hi,
                    &ens.mode2_a_lo, &ens.mode2_a_hi, &ens.mode2_b_lo, &ens.mode2_b_hi};
    for (double* v : r) *v = p.chance(0.95) ? p.in(0.0005, 0.03) : p.wild(0.0, 0.2);
  };
  ranges();
  bool poisoned = false;  // a non-finite rate or depth leaves the phase NaN for good
  for (int block = 0; block < 10 && !p.failed; ++block) {
    // Rates, depths and modes move mid-stream; the ranges and the rate sometimes too.
    const double rate = p.wild(0.0, 10.0), depth = p.wild(0.0, 1.0), amount = p.wild(0.0, 1.0);
    const bool l1 = p.chance(0.6), l2 = p.chance(0.6);
    const std::uint64_t mode = p.below(5);
    if (p.chance(0.2)) ranges();
    // The rings keep their contents across a rate change, as the model's do.
    if (p.chance(0.1)) ens.sample_rate = sr = p.rate();
    poisoned = poisoned || !finite_all({rate, depth});
    const bool fine = !poisoned;
    const std::uint64_t n = 1 + p.below(p.chance(0.3) ? 2000 : 64);
    for (std::uint64_t i = 0; i < n && !p.failed; ++i, ++p.step) {
      const double x = p.signal();
      const auto a = rt(p, [&] { return engine_chorus_step(one, x, rate, depth, sr); });
      const auto am = model_chorus(m1, x, rate, depth, sr);
      if (!p.bits("chorus left", a.first, am.first) || !p.bits("chorus right", a.second, am.second)) return;
      p.finite("chorus finite", a.first, fine);
      const auto b = rt(p, [&] { return engine_chorus_mod_step(two, l1, l2, x, sr); });
      const auto bm = model_chorus_mod(m2, l1, l2, x, sr);
      if (!p.bits("dual chorus left", b.first, bm.first) || !p.bits("dual chorus right", b.second, bm.second)) return;
      const float xf = static_cast<float>(x);
      const EnsembleOut e = rt(p, [&] { return engine_ensemble_step(ens, mode, xf, amount); });
      const auto em = me.step(ens, mode, xf, amount);
      if (!p.bits("ensemble mixed", e.mixed, em.first) || !p.bits("ensemble wet", e.wet_half, em.second)) return;
    }
  }
  if (p.failed) return;
  // Depth 0 is a fixed 3.5 ms delay: an impulse comes back split between the two samples about it.
  ChorusLine c = chorus_line_new(2048);
  // At 44.1 kHz the delay is 154.35 samples, so sample 154 should carry 0.65 of the impulse and
  // sample 155 the other 0.35.
  const double d = sr * 0.0035, i0 = std::floor(d), f = d - i0;
  std::vector<double> right;
  for (int i = 0; i < static_cast<int>(i0) + 3; ++i)
    right.push_back(engine_chorus_step(c, i == 0 ? 1.0 : 0.0, 1.0, 0.0, sr).second);
  // The input is zero by then, so the right output is minus the delayed voice times 0.7071;
  // dividing that out leaves the tap's weight.
  p.near("chorus delay tap i", -right[static_cast<std::size_t>(i0)] / 0.70710678, 1.0 - f, 1e-6);
  p.near("chorus delay tap i + 1", -right[static_cast<std::size_t>(i0) + 1] / 0.70710678, f, 1e-6);
}

// ---- models of the tape delay and the tape echo job ---------------------------------------------

double unit_of(std::uint32_t s) { return static_cast<double>(s) * 0x1p-32 * 2.0 - 1.0; }
// A xorshift generator that advances the caller's state in place. Zero would stay zero, so the
// state has to start from something else.
std::uint32_t xs(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Shapes 0 to 2 are sine, triangle and square; anything higher glides in a straight line between
// random levels, one new level per cycle.
struct ModModel {
  double phase = 0, inc = 0, last = 0, next = 0;
  std::uint32_t random = 0;
  std::uint8_t shape = 0;
  double step() {
    double v;
    if (shape == 0) v = std::sin(kTau * phase);
    else if (shape == 1) v = 1.0 - 4.0 * std::fabs(phase - 0.5);
    else if (shape == 2) v = phase < 0.49999998 ? 1.0 : -1.0;
    else v = last + (next - last) * phase;
    phase += inc;
    // One subtraction is enough because inc stays well below 1 at the rates used. The next random
    // level is drawn whatever the shape, so the generator stays in step when the shape changes
    // mid-stream.
    if (phase >= 1.0) {
      phase -= 1.0;
      last = next;
      next = unit_of(xs(random));
    }
    return v;
  }
};

// The signal path is feedback sum, pre-emphasis, saturation, tape, four moving heads, de-emphasis,
// two tone filters and hiss; the output is kept for the next sample's feedback.
struct TapeModel {
  std::vector<float> tape;
  std::size_t w = 0;
  double cur[4], tgt[4], glide[4], gain[4];
  ModModel wow, flutter;
  double wow_depth, flutter_depth;
  GlideModel pre, de;
  double lp[2] = {0, 0}, k = 0, tone_cur = 5000, tone_tgt = 5000, tone_smooth = 0;
  std::uint64_t counter = 0;
  double hiss = 0, prev = 0, saturation = 1.0, sr = 0;
  std::uint32_t hiss_state = 1592621726u;

  TapeModel(double rate, double seconds, double glide_ms, double deviation, double hiss_level) : sr(rate) {
    // 48 kHz and 0.66 s give 31680 + 20 samples. The extra 20 leave room for the limits at the far
    // end of the tape.
    tape.assign(static_cast<std::size_t>(std::trunc(rate * seconds)) + 20, 0.0f);
    // The one-pole step for a time constant of glide_ms; 300 ms at 48 kHz gives about 0.00007 per
    // sample.
    const double head_glide = 1.0 - std::exp(-1.0 / (glide_ms / 1000.0 * rate));
    for (int h = 0; h < 4; ++h) cur[h] = tgt[h] = 0.1, glide[h] = head_glide, gain[h] = 0;
    // Both random levels start equal, so the random shape holds still through its first cycle.
    wow = {0.0, 0.8 / rate, unit_of(270369u), unit_of(270369u), 270369u, 0};
    flutter = {0.0, 9.0 / rate, unit_of(540738u), unit_of(540738u), 540738u, 0};
    // The divisors are 2 pi times 0.8 Hz and 2 pi times 9 Hz, which turn a peak speed deviation
    // into a swing in seconds. A deviation of 0.002 gives the wow 0.000265 s, about 12.7 samples
    // at 48 kHz, and the flutter about 0.57 samples.
    wow_depth = 2.0 * deviation / 3.0 / 5.0265484;
    flutter_depth = deviation / 3.0 / 56.548668;
    // The two shelves mirror each other at +12 and -12 dB, so at levels where the tape is close to
    // linear they cancel.
    const Coefs up = model_cookbook(7, static_cast<float>(rate), 2200.0f, 0.70710677f, 12.0f);
    const Coefs down = model_cookbook(7, static_cast<float>(rate), 2200.0f, 0.70710677f, -12.0f);
    load(pre.cur, up), load(pre.tgt, up), load(de.cur, down), load(de.tgt, down);
    tone_smooth = 1.0 - std::exp(-1.0 / (0.06 * rate));
    k = 1.0 - std::exp(-2.0 * kPi * std::fmin(0.49 * rate, 5000.0) / rate);
    // Noise spread evenly over -1..1 has an RMS of one over the square root of 3; this factor
    // makes the given level the RMS of the hiss.
    hiss = hiss_level * 1.7320508;
  }
  float read(float delay) const {
    const double N = static_cast<double>(tape.size());
    // At least one sample back, because the curve also needs the sample one step newer than the
    // read point, and at most N - 5, which keeps the older neighbours inside the tape.
    const double d = clampm(static_cast<double>(delay), 1.0, N - 5.0);
    const double i = std::floor(d);
    const float f = static_cast<float>(d - i);
    // NaN must not be converted to an integer, so slot 0 stands in for it; the fraction is still
    // NaN and carries it to the result.
    const std::size_t n = tape.size(), at = (w + n - (std::isnan(i) ? 0 : static_cast<std::size_t>(i)) % n) % n;
    // From newest to oldest: p1, p0, q0, q1. The result lies between p0 at f = 0 and q0 at f = 1.
    const float p1 = tape[(at + 1) % n], p0 = tape[at], q0 = tape[(at + n - 1) % n], q1 = tape[(at + n - 2) % n];
    // A cubic through four points, worked in float throughout, since doubles would give other
    // bits.
    return p0 + f * ((q0 - p1) * 0.5f + f * (p1 - 2.5f * p0 + 2.0f * q0 - 0.5f * q1 +
                                             f * (1.5f * (p0 - q0) + 0.5f * (q1 - p1))));
  }
  float step(float input, float feedback) {
    // The tone moves once in 16 samples, starting with the very first, and makes up the skipped
    // steps at once through the 16th power. This saves the exponential on the samples between.
    if (counter % 16 == 0) {
      tone_cur = tone_tgt + std::pow(1.0 - tone_smooth, 16.0) * (tone_cur - tone_tgt);
      k = 1.0 - std::exp(-2.0 * kPi * clampm(tone_cur, 0.01, 0.49 * sr) / sr);
    }
    ++counter;
    // Last sample's output returns here, hiss included. The sum is formed in double and narrowed
    // once.
    const float x = static_cast<float>(static_cast<double>(input) + static_cast<double>(feedback) * prev);
    // The tanh keeps the level on tape below the saturation value, which is what stops a feedback
    // above 1 from growing without end; small signals pass nearly unchanged.
    const double y = saturation * std::tanh(static_cast<double>(pre.step(x)) / saturation);
    // Moved before the write, so w is the newest sample while the heads read.
    w = (w + 1) % tape.size();
    tape[w] = static_cast<float>(y);
    // Both modulators advance even with zero depth or silent heads, so their phases do not depend
    // on the other settings.
    const double m = sr * (wow.step() * wow_depth + flutter.step() * flutter_depth);
    double sum = 0.0;
    for (int h = 0; h < 4; ++h) {
      // A silent head also stops gliding, which is why the echo model places it afresh when it
      // comes back.
      if (gain[h] == 0.0) continue;
      cur[h] += glide[h] * (tgt[h] - cur[h]);
      // Never nearer than two samples. fmax also turns a NaN position into 2, so a wild head
      // target cannot put NaN on the tape.
      sum += gain[h] * read(static_cast<float>(std::fmax(m + cur[h], 2.0)));
    }
    const double e = de.step(static_cast<float>(sum));
    for (double& s : lp) {
      // The first filter takes the de-emphasised sum and the second takes the first one's new
      // value, so the loop's order is part of the result.
      s += k * ((&s == lp ? e : lp[0]) - s);
      if (std::fabs(s) < 1e-200) s = 0.0;
    }
    // Added after the tone filters, and drawn on each sample even at level zero so that the random
    // state keeps pace.
    const double out = lp[1] + hiss * unit_of(xs(hiss_state));
    // The fed-back copy is cut to zero below 1e-25, while the returned sample is not.
    prev = std::fabs(out) < 1e-25 ? 0.0 : out;
    return static_cast<float>(out);
  }
};

// The panel rule: min + (max − min) × clamp(position, 0, 1), whole for switches, selectors and others.
double model_panel_value(const Panel& panel, const char* key) {
  for (std::size_t i = 0; i < panel.controls.size(); ++i) {
    const PanelControl& c = panel.controls[i];
    // The first control with the key wins.
    if (c.key != key) continue;
    const double v = static_cast<double>(c.min) +
                     (static_cast<double>(c.max) - c.min) * clampm(static_cast<double>(panel.positions[i]), 0.0, 1.0);
    // A selector with maximum 5 at position 0.5 has the value 2.5, which rounds away from zero to
    // 3.
    return c.kind == 1 || c.kind == 2 || c.kind == 3 ? std::round(v) : v;
  }
  return 0.0;
}

// A gain that closes the fraction k of its distance per sample. An initial set jumps straight to
// the value, so a new unit does not fade in.
struct Smoothed {
  double cur, tgt, k;
  void set(double v, bool initial) {
    tgt = v;
    if (initial) cur = v;
  }
  void step() { cur += k * (tgt - cur); }
};

// The tape model wrapped in panel-driven gains. apply() turns the panel into targets and process()
// glides towards them, so apply(…, true) has to come before the first sample.
struct EchoModel {
  TapeModel tape;
  bool te150;
  bool dry_muted = false;
  double sr;
  Smoothed instrument, mic, echo, feedback, dry, send, level;
  EchoModel(bool te, double rate) : tape(rate, 0.66, 300.0, 0.002, 2.5e-4), te150(te), sr(rate) {
    // Time constants of 10 ms and 20 ms; the send into the tape uses the slower one.
    const double k10 = 1.0 - std::exp(-1.0 / (0.01 * rate)), k20 = 1.0 - std::exp(-1.0 / (0.02 * rate));
    instrument = mic = echo = feedback = {0.0, 0.0, k10};
    dry = level = {1.0, 1.0, k10};
    send = {1.0, 1.0, k20};
  }
  void apply(const Panel& p, bool initial) {
    const double r = model_panel_value(p, "repeat_rate") / 10.0;
    instrument.set((te150 ? 10.0 : 2.8183827) * model_panel_value(p, "instrument_volume") / 10.0, initial);
    // The two microphone knobs share one input, so their values add up.
    const double mics = model_panel_value(p, "mic_volume") + model_panel_value(p, "mic_volume_2");
    mic.set((te150 ? 56.329113 : 58.333332) * mics / 10.0, initial);
    // Heads by number from 1, with 0 for no second head: selector position 0 plays head 3 alone
    // and position 3 plays heads 2 and 3.
    static constexpr int kHeads[6][2] = {{3, 0}, {2, 0}, {1, 0}, {2, 3}, {1, 3}, {1, 2}};
    const int mode = static_cast<int>(std::fmin(model_panel_value(p, "mode_selector"), 5.0));
    const int count = kHeads[mode][1] ? 2 : 1;
    double sec[3], tone;
    if (te150) {
      // Turning the rate from 0 to 10 takes u from 70 to 20, so the first head's delay shrinks
      // from 0.21 s to 0.06 s. The tone rises along with it, from 0.29 to 1.
      const double u = 70.0 - 50.0 * r;
      sec[0] = 3.0 * u / 1000.0, sec[1] = 5.785714 * u / 1000.0, sec[2] = 8.571428 * u / 1000.0;
      tone = 20.0 / u;
    } else {
      // Here v grows from 12 to 40. At repeat rate 5 it is 26, and the third head plays after 7.2
      // / 26 = 0.277 s.
      const double v = 12.0 + 28.0 * r;
      sec[0] = 2.4 / v, sec[1] = 4.8 / v, sec[2] = 7.2 / v;
      tone = v / 40.0;
    }
    // The full swing of wow and flutter plus 12 samples is held back, so that a modulated head
    // stays on the tape.
    const double top = static_cast<double>(tape.tape.size()) - 12.0 - sr * (tape.wow_depth + tape.flutter_depth);
    for (int h = 0; h < 3; ++h) {
      // Two heads play at 0.707 each, which keeps their combined power near that of one.
      const double g = (kHeads[mode][0] == h + 1 || kHeads[mode][1] == h + 1) ? 1.0 / std::sqrt(double(count)) : 0.0;
      tape.tgt[h] = clampm(sec[h] * sr, 3.0, top);
      // Must look at the old gain before the next line replaces it. A head coming out of silence
      // starts at its new place; one already playing glides there, which bends the pitch.
      if (tape.gain[h] == 0.0 && g != 0.0) tape.cur[h] = tape.tgt[h];
      tape.gain[h] = g;
    }
    tape.tone_tgt = clampm(tone * 10000.0, 500.0, 0.45 * sr);
    if (initial) tape.tone_cur = tape.tone_tgt;
    const double i = model_panel_value(p, "intensity");
    // Two straight pieces that meet at 1: 8.5 gives unity feedback and 10 gives 1.2, where the
    // echoes sustain themselves against the tape's saturation.
    feedback.set(i <= 8.5 ? i / 8.5 : 1.0 + (i - 8.5) * 0.2 / 1.5, initial);
    echo.set(model_panel_value(p, "echo_volume") / 10.0, initial);
    // One of the two models has this switch. It closes the send into the tape and lifts the dry
    // gain, and echoes already on the tape go on playing.
    const bool normal = !te150 && model_panel_value(p, "echo_normal") >= 0.5;
    send.set(normal ? 0.0 : 1.0, initial);
    dry.set(normal ? 1.3335215 : 1.0, initial);
    static constexpr double k101[3] = {1.0, 0.38571429, 0.1}, k150[3] = {1.0, 0.31573033, 0.099999994};
    const int li = static_cast<int>(std::fmin(model_panel_value(p, te150 ? "output_level" : "h_m_l"), 2.0));
    double lv = te150 ? k150[li] : k101[li];
    // The upper half of the power control takes the level to zero, whatever the output setting.
    if (model_panel_value(p, "power") >= 0.5) lv = 0.0;
    level.set(lv, initial);
  }
  float process(float in, float micin) {
    // The gains move before they are used, so the first sample after a change already has one step
    // of it.
    instrument.step(), mic.step(), send.step(), feedback.step();
    const double a = static_cast<double>(in) * instrument.cur + static_cast<double>(micin) * mic.cur;
    const double wet = tape.step(static_cast<float>(a * send.cur), static_cast<float>(feedback.cur));
    dry.step(), echo.step(), level.step();
    // Muting removes the dry signal from the output alone; the tape is still fed.
    double out = ((dry_muted ? 0.0 : a * dry.cur) + wet * echo.cur) * level.cur;
    // Up to 2 the output is untouched; above that it bends smoothly towards 3. An input of 3 gives
    // 2 + tanh(1), about 2.76.
    if (std::fabs(out) > 2.0) out = (out < 0 ? -1.0 : 1.0) * (2.0 + std::tanh(std::fabs(out) - 2.0));
    return static_cast<float>(out);
  }
};

void probe_tape_delay(Probe& p) {
  p.unit = "tape delay";
  const vesk::test::KernelFormScope restore;
  // One of three kernel forms is chosen per episode, and each has to give the model's exact bits.
  const int form = static_cast<int>(p.below(3));
  vesk::test::use_kernel_form(form);
  const double sr = p.chance(0.8) ? p.rate() : p.in(2000.0, 200000.0);
  // The shortest tape, 1 ms at 2 kHz, has 22 samples, so the limits at both ends come into play.
  const double secs = p.chance(0.5) ? 0.66 : p.in(0.001, 1.0), glide_ms = p.in(0.1, 500.0);
  const double dev = p.chance(0.7) ? 0.002 : p.in(0.0, 0.02);
  const double hiss = p.chance(0.3) ? 2.5e-4 : p.chance(0.6) ? 0.0 : p.in(0.0, 0.01);
  // Two copies of one delay: step is driven sample by sample and run by whole blocks, and both
  // must equal the same model.
  TapeDelay step = engine_tape_delay_new(sr, secs, glide_ms, dev, hiss), run = step;
  TapeModel m(sr, secs, glide_ms, dev, hiss);
  if (!p.truth("tape length", step.tape.size() == m.tape.size())) return;
  const double N = static_cast<double>(m.tape.size());
  std::vector<float> in(4096), fb(4096), out(4096);
  // A wild gain, feedback or tone setting may leave a NaN circulating on the tape for good.
  const auto tame = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e6; };
  bool poisoned = false;
  for (int block = 0; block < 10 && !p.failed; ++block) {
    // Heads, wow shapes, the tone target and the saturation moved mid-stream on both copies alike.
    for (int h = 0; h < 4; ++h) {
      if (!p.chance(0.5)) continue;
      const double t = p.chance(0.9) ? p.in(3.0, N - 12.0) : p.wild(0.0, N + 20);
      const double g = p.chance(0.3) ? 0.0 : p.wild(0.0, 1.0);
      const bool jump = p.chance(0.3);
      for (TapeHead* hd : {&step.heads[h], &run.heads[h]}) {
        hd->target = t, hd->gain = g;
        // Setting current as well skips the glide; without it the head travels to the new target
        // over many samples.
        if (jump) hd->current = t;
      }
      m.tgt[h] = t, m.gain[h] = g;
      // Gains count here but targets do not, because read positions are limited on both sides
      // before they reach the tape.
      poisoned = poisoned || !tame(g);
      if (jump) m.cur[h] = t;
    }
    if (p.chance(0.2)) {
      const auto a = static_cast<std::uint8_t>(p.below(5)), b = static_cast<std::uint8_t>(p.below(5));
      step.wow.shape = run.wow.shape = m.wow.shape = a;
      step.flutter.shape = run.flutter.shape = m.flutter.shape = b;
    }
    if (p.chance(0.3)) step.tone_target_hz = run.tone_target_hz = m.tone_tgt = p.wild(100.0, 20000.0);
    if (p.chance(0.1)) step.saturation = run.saturation = m.saturation = p.in(0.2, 2.0);
    if (p.chance(0.15)) {
      // The emphases glide to new shelves.
      const Coefs t = model_cookbook(7, static_cast<float>(sr), static_cast<float>(p.in(500.0, 5000.0)), 0.7f,
                                     static_cast<float>(p.in(-12.0, 12.0)));
      const double g = p.chance(0.5) ? 1.0 : p.in(0.001, 0.5);
      for (TapeDelay* d : {&step, &run}) {
        d->pre_emphasis.target = as_coefs(t);
        d->pre_emphasis.glide = g;
        // The pre-emphasis alone is changed, so from here on the two shelves no longer cancel.
        d->pre_emphasis.settled = false;
      }
      load(m.pre.tgt, t), m.pre.g = g, m.pre.settled = false;
    }
    const std::size_t n = 1 + p.below(p.chance(0.3) ? 4096 : 200);
    const float feedback = static_cast<float>(p.chance(0.9) ? p.in(0.0, 1.2) : p.wild(0.0, 1.0));
    // Silent blocks let the tail die away towards the thresholds where the states are cut to zero.
    const bool silent = p.chance(0.2);
    const double level = p.scale();
    poisoned = poisoned || !tame(feedback) || !tame(m.tone_tgt);
    for (std::size_t i = 0; i < n; ++i) {
      in[i] = silent ? 0.0f : static_cast<float>(p.signal() * 0.5 * level);
      // A few samples have a different feedback, so a block kernel that took one value for the
      // whole block would be caught.
      fb[i] = p.chance(0.99) ? feedback : static_cast<float>(p.in(0.0, 1.0));
    }
    // The block copy runs first over all n samples, which is possible because it shares nothing
    // with the step copy but the inputs.
    rt(p, [&] { engine_tape_delay_run(run, in.data(), fb.data(), out.data(), n); });
    for (std::size_t i = 0; i < n && !p.failed; ++i, ++p.step) {
      const float y = rt(p, [&] { return engine_tape_delay_step(step, in[i], fb[i]); });
      const float want = m.step(in[i], fb[i]);
      if (!p.bits("tape step", y, want) || !p.bits("tape run", out[i], want)) {
        // Tells which kernel form and which place in the block went wrong, which the running step
        // number cannot show.
        std::printf("kernel form %s, block %d sample %zu of %zu\n", vesk::test::kKernelForms[form].name, block, i, n);
        for (int h = 0; h < 4; ++h)
          std::printf("head %d at %g to %g, gain %g\n", h, m.cur[h], m.tgt[h], m.gain[h]);
        return;
      }
      p.finite("tape finite", y, !poisoned);
    }
    // Cubic reads at random delays, between the whole steps and past both ends.
    for (int r = 0; r < 8 && !p.failed; ++r) {
      const float d = static_cast<float>(p.chance(0.8) ? p.in(1.0, N - 5.0) : p.wild(0.0, N));
      // Both tapes stand at the same position after the block, so any delay can be compared
      // without moving them.
      p.bits("cubic read", rt(p, [&] { return engine_delay_read_cubic(step, d); }), m.read(d));
    }
  }
}

void probe_tape_echo(Probe& p) {
  p.unit = "tape echo";
  const bool te150 = p.chance(0.5);
  const float srf = static_cast<float>(p.chance(0.8) ? p.rate() : p.in(2000.0, 200000.0));
  TapeEchoJob job = engine_tape_echo_job(te150, srf), run = job;
  // The run copy hears no microphone; the process copy sometimes does.
  EchoModel m(te150, srf), m_run(te150, srf);
  // Jumps to the opening gains, as a newly built job is expected to have done.
  m.apply(job.panel, true);
  m_run.apply(run.panel, true);
  const std::size_t controls = job.panel.controls.size();
  std::vector<float> in(4096), mic(4096), out(4096);
  for (int block = 0; block < 12 && !p.failed; ++block) {
    if (block > 0) {
      // Knobs and switches moved; the panel applied again so the gains glide.
      for (int k = 0, moves = 1 + static_cast<int>(p.below(4)); k < moves; ++k) {
        const std::size_t c = p.below(controls);
        double pos = p.chance(0.9) ? p.unit01() : p.wild(0.0, 1.0);
        // NaN would spread into the gains. 1.5 is clamped to the top of the range instead, so each
        // position gives a finite control value and the finite check below needs no exception.
        if (std::isnan(pos)) pos = 1.5;
        job.panel.positions[c] = run.panel.positions[c] = static_cast<float>(pos);
      }
      // The right-hand side is read before any of the four flags changes, so all of them flip
      // together.
      if (p.chance(0.1)) job.dry_muted = run.dry_muted = m.dry_muted = m_run.dry_muted = !m.dry_muted;
      rt(p, [&] {
        engine_tape_echo_apply_panel(job, false);
        engine_tape_echo_apply_panel(run, false);
      });
      // The model applies the same panel once on its side, before either copy runs on.
      m.apply(job.panel, false);
      m_run.apply(run.panel, false);
    }
    const std::size_t n = 1 + p.below(p.chance(0.3) ? 4096 : 300);
    const bool with_mic = p.chance(0.4);
    const double level = p.scale();
    for (std::size_t i = 0; i < n; ++i) {
      in[i] = static_cast<float>(p.chance(0.1) ? 0.0 : p.signal() * level);
      // Kept to a twentieth because each microphone knob reaches a gain of 56 or 58.
      mic[i] = with_mic ? static_cast<float>(p.signal() * 0.05) : 0.0f;
    }
    rt(p, [&] { engine_tape_echo_run(run, in.data(), out.data(), n); });
    for (std::size_t i = 0; i < n && !p.failed; ++i, ++p.step) {
      const float y = rt(p, [&] { return engine_tape_echo_process(job, in[i], mic[i]); });
      if (!p.bits("tape echo process", y, m.process(in[i], mic[i])) ||
          !p.bits("tape echo run", out[i], m_run.process(in[i], 0.0f))) {
        std::printf("block %d sample %zu of %zu\n", block, i, n);
        return;
      }
      p.finite("tape echo finite", y, true);
    }
  }
  if (p.failed) return;
  // The echo's time: with the dry path muted and no hiss, a new TE-101's impulse comes back from
  // head 3 (7.2/26 s at repeat rate 5), centred on its delay.
  TapeEchoJob e = engine_tape_echo_job(false, 48000.0f);
  e.dry_muted = true;
  e.delay.hiss_level = 0.0;
  // Repeat rate 5 gives about 13292 samples. The 16000 samples run reach this first echo but not
  // the second, at twice the distance.
  const double expect = 7.2 / 26.0 * 48000.0;
  int at = -1;
  float best = 0.0f;
  for (int i = 0; i < 16000; ++i) {
    const float y = std::fabs(engine_tape_echo_process(e, i == 0 ? 1.0f : 0.0f, 0.0f));
    // The strict comparison keeps the first of equal peaks.
    if (y > best) best = y, at = i;
  }
  // (Late by at most the wow and flutter's reach and the few samples of the playback filters.)
  const double reach = 48000.0 * (e.delay.wow_depth_s + e.delay.flutter_depth_s) + 8.0;
  // Dividing by expect undoes near()'s relative scale, so the allowance is reach itself: about 21
  // samples with the default wow and flutter.
  p.near("first echo at head 3's delay", at, expect, reach / expect);
}

// ---- models of the panels ---------------------------------------------------------------------

std::string model_key(const std::string& label) {
  // "ECHO / NORMAL" becomes "echo_normal": each run of other characters makes one underscore, and
  // none at either end. Bytes from 128 up count as separators, and a label without letters or
  // digits gives an empty key.
  std::string key;
  bool gap = false;
  // The unsigned type is needed because isalnum and tolower are undefined for negative values.
  for (unsigned char c : label) {
    if (std::isalnum(c) && c < 128) {
      if (gap && !key.empty()) key += '_';
      gap = false;
      key += static_cast<char>(std::tolower(c));
    } else {
      gap = true;
    }
  }
  return key;
}
// The tests run in order and the first hit decides, so their order is the rule. Results are 0 for
// a continuous control, 1 switch, 2 selector, 3 other, 4 trimmer and 5 group.
int model_kind(const std::string& word, bool positions) {
  std::string w;
  for (unsigned char c : word) w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
  const auto has = [&](const char* t) { return w.find(t) != std::string::npos; };
  if (has("trimmer")) return 4;
  // Named positions make a selector of anything but a trimmer, even a knob.
  if (positions) return 2;
  if (has("selector") || has("rotary switch") || has("position")) return 2;
  if (!w.empty() && w[0] >= '0' && w[0] <= '9') return 5;
  // Before the knob words, so that "knob pair" is a group and not a knob.
  for (const char* t : {"group", "pair", "keys", "cluster", "bank"})
    if (has(t)) return 5;
  for (const char* t :
       {"knob", "dial", "potentiometer", "slider", "fader", "wheel", "encoder", "pedal", "treadle", "joystick"})
    if (has(t)) return 0;
  // "rotary switch" has been taken as a selector above, and a lone "footswitch" falls through to
  // 3.
  if (has("switch") && !has("footswitch")) return 1;
  for (const char* t : {"lever", "rocker", "toggle"})
    if (has(t)) return 1;
  return 3;
}

// Pieces are joined without a separator, so neighbours may run together into words that are not in
// the list; upper case, punctuation and a non-ASCII letter are mixed in.
std::string random_text(Probe& p, std::size_t most) {
  static const char* const kBits[] = {"KNOB", "switch", " ", "/", "(", ")", "Slide", "footswitch", "TRIM", "trimmer",
                                      "rotary switch", "Position", "3", "group", "pair", "Keys", "bank", "fader",
                                      "Toggle", "lever", "push button", "\xc3\xa9", "-", "_", "dB", "A", "z9", "pedal",
                                      "selector", "cluster", "Rocker", "wheel", "  ", "."};
  std::string s;
  const std::size_t parts = p.below(most + 1);
  for (std::size_t i = 0; i < parts; ++i) s += kBits[p.below(std::size(kBits))];
  if (p.chance(0.05)) s = std::string(300, ' ') + s;  // a word past any short buffer
  return s;
}

void probe_panels(Probe& p) {
  p.unit = "panels";
  // Random rows: keys, kinds, ranges, sources and unique keys against the model.
  std::vector<std::string> labels, words, sources;
  std::vector<std::vector<std::string>> names;
  const std::size_t rows = p.below(12);
  for (std::size_t r = 0; r < rows; ++r) {
    // Repeated labels are forced often, since unique keys are only put to the test by duplicates.
    labels.push_back(p.chance(0.3) && !labels.empty() ? labels[p.below(labels.size())] : random_text(p, 4));
    words.push_back(random_text(p, 3));
    names.emplace_back();
    if (p.chance(0.3))
      for (std::size_t k = 0, c = p.below(5); k < c; ++k) names.back().push_back(random_text(p, 2));
    static const char* const kSources[] = {"", "manual", "recalled", "photo", "Manual", "recalled "};
    // "Manual" and "recalled " differ from the known words by a capital and a trailing space, and
    // must count as unknown.
    sources.push_back(kSources[p.below(6)]);
  }
  // The views point into the strings of names, which is complete by now; adding to it later could
  // move the strings and leave the views dangling. The same holds for labels, words and sources,
  // which the rows refer to.
  std::vector<std::vector<std::string_view>> name_views(rows);
  PanelModelSpec spec{"probe", "Probe", p.chance(0.5) ? "manual" : "photo", {}};
  for (std::size_t r = 0; r < rows; ++r) {
    for (const std::string& n : names[r]) name_views[r].push_back(n);
    spec.rows.push_back({labels[r], words[r], name_views[r],
                         sources[r].empty() ? std::nullopt : std::optional<std::string_view>(sources[r])});
  }
  const std::vector<PanelControl> got = panel_from_model(spec);
  if (!p.truth("panel row count", got.size() == rows)) return;
  std::vector<std::string> keys;
  for (std::size_t r = 0; r < rows && !p.failed; ++r, ++p.step) {
    const PanelControl& c = got[r];
    const int kind = model_kind(words[r], !names[r].empty());
    std::string key = model_key(labels[r]);
    const std::string base = key;
    // A repeated "level" becomes "level_2", then "level_3". The search covers all earlier final
    // keys, so a label that spells "level_2" by itself is avoided as well.
    for (int k = 2; std::find(keys.begin(), keys.end(), key) != keys.end(); ++k) key = base + "_" + std::to_string(k);
    keys.push_back(key);
    const std::string src = sources[r].empty() ? std::string(spec.default_source) : sources[r];
    // Unknown words share the code 1 with "photo".
    const int source = src == "recalled" ? 2 : src == "manual" ? 0 : 1;
    // Three named positions give the values 0 to 2. A selector without names gets two positions, 0
    // and 1.
    const float max = kind == 2 ? (names[r].empty() ? 1.0f : static_cast<float>(names[r].size() - 1)) : 1.0f;
    const float def = kind == 0 || kind == 4 ? 0.5f : 0.0f;
    p.truth("panel control kind", c.kind == kind);
    p.truth("panel control key", c.key == key);
    p.truth("panel control label", c.label == labels[r]);
    p.truth("panel control source", c.source == source);
    p.truth("panel control range", c.min == 0.0f && c.max == max && c.default_value == def);
    p.truth("panel control positions", kind == 2 ? c.positions == names[r] : c.positions.empty());
  }
  // Positions from defaults, and values read back at random positions.
  Panel panel = panel_positions_new(got);
  for (std::size_t r = 0; r < rows && !p.failed; ++r, ++p.step) {
    const PanelControl& c = got[r];
    const float span = c.max - c.min;
    // A selector with a single name has no span, so its position is set to 0 instead of dividing
    // by zero.
    const float want = span == 0.0f ? 0.0f : std::fmin(std::fmax((c.default_value - c.min) / span, 0.0f), 1.0f);
    p.bits("default position", panel.positions[r], want);
    panel.positions[r] = static_cast<float>(p.wild(0.0, 1.0));
    // The lookup goes by key, and reaches row r because the keys were just shown to be unique.
    const double value = rt(p, [&] { return panel_value(panel, got[r].key); });
    p.bits("control value", value, model_panel_value(panel, got[r].key.c_str()));
  }
  p.bits("value of a key the panel lacks", panel_value(panel, "no such key at all"), 0.0);
}

// The panels the tape echo job builds, row by row.
struct PanelRow {
  // One expected control: its key, label, kind, maximum, default and number of named positions.
  // The minimum is zero in all of them and is checked in the test.
  const char* key;
  const char* label;
  int kind;
  float max, def;
  std::size_t positions;
};
// Two controls have the same label, so the second key carries "_2". A selector's maximum is one
// less than its number of positions.
constexpr PanelRow kTe101[] = {
    {"mic_volume", "MIC VOLUME", 0, 10, 0, 0},         {"mic_volume_2", "MIC VOLUME", 0, 10, 0, 0},
    {"instrument_volume", "INSTRUMENT VOLUME", 0, 10, 10, 0}, {"mode_selector", "MODE SELECTOR", 2, 5, 0, 6},
    {"repeat_rate", "REPEAT RATE", 0, 10, 5, 0},       {"intensity", "INTENSITY", 0, 10, 3, 0},
    {"echo_volume", "ECHO VOLUME", 0, 10, 5, 0},       {"echo_normal", "ECHO / NORMAL", 2, 1, 0, 2},
    {"h_m_l", "H M L", 2, 2, 0, 3},                    {"power", "POWER", 2, 1, 0, 2}};
// Differs from the table above near the end: "output_level" stands where the other has "h_m_l",
// and there is no "echo_normal".
constexpr PanelRow kTe150[] = {
    {"mic_volume", "MIC VOLUME", 0, 10, 0, 0},         {"mic_volume_2", "MIC VOLUME", 0, 10, 0, 0},
    {"instrument_volume", "INSTRUMENT VOLUME", 0, 10, 10, 0}, {"mode_selector", "MODE SELECTOR", 2, 5, 0, 6},
    {"repeat_rate", "REPEAT RATE", 0, 10, 5, 0},       {"intensity", "INTENSITY", 0, 10, 3, 0},
    {"echo_volume", "ECHO VOLUME", 0, 10, 5, 0},       {"output_level", "(output level)", 2, 2, 0, 3},
    {"power", "POWER", 2, 1, 0, 2}};

// ---- the tests --------------------------------------------------------------------------------

unsigned episodes() {
  // Read anew at each call; without the variable a unit of weight 1 runs 6 episodes.
  const char* env = std::getenv("VESK_DSP_PROBE_STEPS");
  return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 6u;
}

using Unit = void (*)(Probe&);
// The weight balances slow units against quick ones and is also mixed into the probe's seed.
struct UnitCase {
  const char* name;
  Unit run;
  unsigned weight;  // episodes per default episode
};
constexpr UnitCase kUnits[] = {{"filters", probe_filters, 2},   {"oscillators", probe_oscillators, 2},
                               {"reverb", probe_reverb, 1},     {"chorus", probe_chorus, 2},
                               {"tape delay", probe_tape_delay, 2}, {"tape echo", probe_tape_echo, 1},
                               {"panels", probe_panels, 4}};

class DesignDspProbe : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(DesignDspProbe, EveryUnitFollowsItsModelSampleBySample) {
  for (const UnitCase& u : kUnits) {
    // A mismatch reports this combined seed and not the test parameter: parameter 7 with weight 2
    // shows as 919.
    Probe p(GetParam() * 131 + u.weight);
    // One Probe runs through all episodes, so the random stream goes on and each episode draws new
    // settings. To reach a late failure again, the earlier episodes have to run as well.
    for (unsigned e = 0; e < episodes() * u.weight && !p.failed; ++e) u.run(p);
    // An EXPECT, so allocations are reported even when the unit has also failed a comparison.
    EXPECT_EQ(p.rt_allocations, 0u) << u.name << ": realtime calls allocated, seed " << GetParam();
    if (p.failed) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DesignDspProbe, ::testing::Values(1u, 7u, 42u, 1234u, 98765u));

TEST(DesignDspProbeTables, TapeEchoPanelsAreTheUnitsOwn) {
  for (const bool te150 : {false, true}) {
    const std::vector<PanelControl> got = engine_tape_echo_panel(te150);
    // The tables have different lengths and therefore different types; spans let one loop handle
    // both.
    const std::span<const PanelRow> want = te150 ? std::span<const PanelRow>(kTe150) : std::span<const PanelRow>(kTe101);
    // An ASSERT, because the loop below indexes both lists up to the expected size.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].key);
      EXPECT_EQ(got[i].key, want[i].key);
      EXPECT_EQ(got[i].label, want[i].label);
      EXPECT_EQ(got[i].kind, want[i].kind);
      EXPECT_EQ(got[i].min, 0.0f);
      EXPECT_EQ(got[i].max, want[i].max);
      EXPECT_EQ(got[i].default_value, want[i].def);
      EXPECT_EQ(got[i].positions.size(), want[i].positions);
      // The code for a source that is neither "manual" nor "recalled".
      EXPECT_EQ(got[i].source, 1);
    }
  }
  // Every described unit's knobs run 0..10 from 5, with keys unique in the panel.
  for (const PanelModelSpec& m : tape_echo_panel_models()) {
    const std::vector<PanelControl> got = engine_tape_echo_model_panel(m.id);
    ASSERT_EQ(got.size(), m.rows.size()) << m.id;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The same word rule as in the random panels, now applied to the real descriptions.
      EXPECT_EQ(got[i].kind, model_kind(std::string(m.rows[i].kind_word), !m.rows[i].position_names.empty())) << m.id;
      if (got[i].kind == 0) {
        EXPECT_TRUE(got[i].min == 0.0f && got[i].max == 10.0f && got[i].default_value == 5.0f);
      }
      // Compares each key with all those before it, which covers each pair once.
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(got[i].key, got[j].key) << m.id;
    }
  }
}

}  // namespace dsp_probe
}  // namespace
}  // namespace vesk::engine
