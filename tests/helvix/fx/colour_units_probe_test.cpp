// A seeded random probe of the colour and dynamics units (Utility, Saturation, Distortion, Lo-fi, EQ,
// Compressor, Multiband, Limiter) and the signal helpers under them. Each unit runs beside a plain model
// of what it does, through random settings (in range, at the edges, hostile), random
// block lengths, resets and random signals; every output sample is compared with the model's, and the
// units must stay finite and allocate nothing while processing. VESK_COLOUR_PROBE_STEPS asks for
// longer runs.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fx_test_support.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/halfband.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/dynamics_units.h"
#include "helvix/fx/unit_factory.h"
#include "probe_rounds.h"

namespace vesk::helvix {
namespace {
namespace colour_probe {

using testing::TableValues;
constexpr float kInf = std::numeric_limits<float>::infinity();
// This is half the smallest positive f32 (2^-149), so a double at or below it rounds to 0 when
// cast to float. Testing a smoothed value against it therefore asks whether the value is zero as a
// float, without the cast.
constexpr double kTinyD = 7.006492321624085e-46;  // 2^-150

// ---- the signal helpers, plainly ---------------------------------------------------------------
namespace m {

// 2^x for doubles. The whole part n (rounded down) goes into the exponent bits, and the fraction
// through a Taylor series of e^f. For x = -1.5, trunc gives -1, the correction makes n = -2, the
// series gives 2^0.5 = 1.41421, and the scaling gives 0.35355. NaN gives 0. Results are compared
// bit for bit with helvix_exp2_clamped, so the order of the operations matters as much as the
// formula.
double exp2c(double x) {
  if (std::isnan(x)) return 0.0;
  // The clamp keeps n + 1023 within 1 to 2046, the exponent fields of normal doubles. One step
  // further on either side and the bit pattern built below would be a subnormal, zero or infinity.
  x = x < -1022.0 ? -1022.0 : (x > 1023.0 ? 1023.0 : x);
  double n = std::trunc(x);
  if (n > x) n -= 1.0;
  const double f = (x - n) * 0.6931471805599453;
  double s = 1.0, term = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = term * f / k;
    s += term;
  }
  return s * std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023.0) << 52);
}

// Base-2 logarithm split into an exponent and a mantissa. Zero, negative numbers and NaN give
// -1074, and infinity gives 1024, so the result is finite whatever comes in. For 1.5 the mantissa
// becomes 0.75 with e = 1, the series gives -0.41504, and the sum is 0.58496.
double log2c(double x) {
  if (!(x > 0.0)) return -1074.0;
  if (std::isinf(x)) return 1024.0;
  std::int64_t below = 0;
  // A subnormal has exponent field 0 and no implied leading one, so the bit split below would
  // misread it. Scaling by 2^54 makes it normal, and `below` takes the 54 off the exponent again.
  if (x < 2.2250738585072014e-308) {
    x *= 18014398509481984.0;  // 2^54
    below = 54;
  }
  const auto bits = std::bit_cast<std::uint64_t>(x);
  std::int64_t e = static_cast<std::int64_t>((bits >> 52) & 0x7ff) - 1023 - below;
  double mant = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  // Halving mantissas above the square root of 2 keeps s within about ±0.1716. The series in s
  // squared, which is then at most about 0.03, converges within the few terms used here.
  if (mant > 1.4142135623730951) {
    mant *= 0.5;
    e += 1;
  }
  const double s = (mant - 1.0) / (mant + 1.0), s2 = s * s;
  double p = s, sum = s;
  for (int k = 3; k <= 29; k += 2) {
    p *= s2;
    sum += p / k;
  }
  return 2.0 * sum * 1.4426950408889634 + static_cast<double>(e);
}

// Works on |x| in double and puts the sign back at the end, so the curve is exactly odd. NaN gives
// 0.
float tanh(float xf) {
  const double x = xf;
  if (std::isnan(x)) return 0.0f;
  const double a = std::fabs(x);
  double t;
  // Near zero e - 1 would subtract two almost equal numbers and lose digits, so a short odd
  // polynomial takes over below 0.04. Above 20 the result rounds to 1 in any case.
  if (a < 0.04) {
    const double a2 = a * a;
    t = a * (1.0 - a2 * (0.3333333333333333 - a2 * (0.13333333333333333 - a2 * (0.05396825396825397 - a2 * 0.021869488536155203))));
  } else if (a > 20.0) {
    t = 1.0;
  } else {
    const double e = exp2c(2.0 * a * 1.4426950408889634);
    t = (e - 1.0) / (e + 1.0);
  }
  return static_cast<float>(x < 0.0 ? -t : t);
}

// Decibels to a factor: the constant is log2(10) / 20, so 6 dB gives 1.99526. At -144 dB and
// below, and for NaN, the result is exactly 0. There is no upper clamp, so callers that pass an
// unbounded value can get an infinite gain.
float db2g(float db) { return (db <= -144.0f || std::isnan(db)) ? 0.0f : static_cast<float>(exp2c(db * 0.1660964047443681)); }
// The inverse of db2g with the same floor: zero, negative and NaN gains give -144, and so does a
// positive gain whose level lies lower. 0.5 gives -6.0206.
float g2db(float g) {
  if (!(g > 0.0f)) return -144.0f;
  const double r = log2c(g) * 20.0 / 3.321928094887362;
  return r < -144.0 ? -144.0f : static_cast<float>(r);
}

// Sine and cosine, in that order, of q quarter turns by their Taylor series. Each term comes from
// the one before: kc[k] is -(2k+1)(2k+2) and ks[k] is -(2k+2)(2k+3), so both tables must keep
// their order.
std::pair<double, double> quarter(double q) {
  const double r = q * 1.5707963267948966, r2 = r * r;
  static constexpr double kc[10] = {-2, -12, -30, -56, -90, -132, -182, -240, -306, -380};
  static constexpr double ks[10] = {-6, -20, -42, -72, -110, -156, -210, -272, -342, -420};
  double c = 1.0, ct = 1.0, s = r, st = r;
  for (int k = 0; k < 10; ++k) {
    ct = ct * r2 / kc[k];
    c += ct;
    st = st * r2 / ks[k];
    s += st;
  }
  return {s, c};
}

// Returns sine and cosine of x given in turns, not radians. The turn is cut into quarters and the
// quarter number picks signs and roles. For x = 0.3, k = 1 and u = 0.2; quarter gives 0.3090 and
// 0.9511, and case 1 returns 0.9511 and -0.3090, the sine and cosine of 108 degrees.
std::pair<double, double> sincos(double x) {
  double p = x - std::floor(x);
  // Catches NaN and infinite x, where the subtraction gives NaN, and a tiny negative x such as
  // -1e-20, where x + 1 rounds to exactly 1.
  if (!(p >= 0.0 && p < 1.0)) p = 0.0;
  const double t = 4.0 * p;
  double k = std::floor(t), u = t - k;
  if (k >= 4.0) {
    u = 1.0;
    k = 3.0;
  }
  double s, c;
  if (u <= 0.5) {
    std::tie(s, c) = quarter(u);
  } else {
    // In the upper half of a quarter the complement is evaluated and the two results change
    // places, since sin(u) = cos(1 - u). The series then never sees more than an eighth of a turn.
    std::tie(c, s) = quarter(1.0 - u);
  }
  switch (static_cast<int>(k)) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}

// Coefficients already divided by a0. The defaults pass a signal unchanged, which the EQ relies on
// for the second section of its one-section shapes.
struct Coefs {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
// The order is part of the tests: the helper test casts 0 to 4 into this enum to match its table
// of plain designers, and 6 and 7 to match the two shelves.
enum Shape { kLow, kHigh, kBand, kNotch, kAll, kPeak, kLowShelf, kHighShelf };

// Computes one section's coefficients from frequency, Q, gain in dB and sample rate, with NaN and
// out-of-range inputs replaced or clamped so that a0 stays positive. NaN frequency takes the
// lowest ratio, NaN Q acts as Q = 0.7071, and NaN gain as 0 dB.
Coefs design(Shape shape, float freq, float q, float gain, float rate) {
  const double rr = std::isnan(rate) ? 1.0 : std::max(static_cast<double>(rate), 1.0);
  double r = std::isnan(freq) ? 0.00002 : freq / rr;
  // The ratio stays off both 0 and half the rate, where the sine, and with it alpha, would vanish.
  // At 48 kHz the limits are 0.96 Hz and 23976 Hz.
  r = std::clamp(r, 0.00002, 0.4995);
  const auto [sn, c] = sincos(r);
  const double alpha = std::isnan(q) ? sn / 1.4142 : sn / (2.0 * std::max(static_cast<double>(q), 0.02));
  const float gdb = std::isnan(gain) ? 0.0f : std::clamp(gain, -60.0f, 60.0f);
  // A is the square root of the linear gain: the gain in dB is halved before conversion, so 12 dB
  // gives A = 1.995. The peak shape multiplies alpha by A above and divides by A below, which
  // makes the full gain at the centre.
  const double A = db2g(gdb / 2.0f), sa = std::sqrt(A);
  double b0, b1, b2, a0, a1, a2;
  switch (shape) {
    case kLow: b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case kHigh: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case kBand: b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case kNotch: b0 = 1; b1 = -2 * c; b2 = 1; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case kAll: b0 = 1 - alpha; b1 = -2 * c; b2 = 1 + alpha; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case kPeak: b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A; break;
    case kLowShelf:
      b0 = A * ((A + 1) - (A - 1) * c + 2 * sa * alpha); b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - 2 * sa * alpha); a0 = (A + 1) + (A - 1) * c + 2 * sa * alpha;
      a1 = -2 * ((A - 1) + (A + 1) * c); a2 = (A + 1) + (A - 1) * c - 2 * sa * alpha;
      break;
    default:
      b0 = A * ((A + 1) + (A - 1) * c + 2 * sa * alpha); b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - 2 * sa * alpha); a0 = (A + 1) - (A - 1) * c + 2 * sa * alpha;
      a1 = 2 * ((A - 1) - (A + 1) * c); a2 = (A + 1) - (A - 1) * c - 2 * sa * alpha;
      break;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Compares bit patterns rather than values, so +0 and -0 count as different and a rounding
// difference in the last bit is seen.
bool same(const Coefs& a, const BiquadCoefs& b) {
  return std::bit_cast<std::uint64_t>(a.b0) == std::bit_cast<std::uint64_t>(b.b0) &&
         std::bit_cast<std::uint64_t>(a.b1) == std::bit_cast<std::uint64_t>(b.b1) &&
         std::bit_cast<std::uint64_t>(a.b2) == std::bit_cast<std::uint64_t>(b.b2) &&
         std::bit_cast<std::uint64_t>(a.a1) == std::bit_cast<std::uint64_t>(b.a1) &&
         std::bit_cast<std::uint64_t>(a.a2) == std::bit_cast<std::uint64_t>(b.a2);
}

// Flushes to 0 what is smaller than 1e-30, and also NaN and infinity: both comparisons are false
// for NaN, and the upper limit is the largest finite f32. fls does the same for filter states in
// double, with a much lower threshold.
float fl(float x) { return (std::fabs(x) >= 1e-30f && std::fabs(x) <= 3.4028235e38f) ? x : 0.0f; }
double fls(double s) { return (std::fabs(s) >= 1e-200 && std::fabs(s) <= 1.7976931348623157e308) ? s : 0.0; }

// One biquad section in transposed direct form II; the output taken as f32 and flushed.
struct Section {
  Coefs c;
  double s1 = 0, s2 = 0;
  // y uses the old s1, and s1 uses the old s2, so the three statements cannot change places. tick
  // returns the raw double, while run rounds and flushes it. Since the states are flushed too, a
  // burst that overflows them leaves a section that works again on later samples.
  double tick(double x) {
    const double y = c.b0 * x + s1;
    s1 = fls(s2 + c.b1 * x - c.a1 * y);
    s2 = fls(c.b2 * x - c.a2 * y);
    return y;
  }
  float run(float x) { return fl(static_cast<float>(tick(x))); }
  void clear() { s1 = s2 = 0; }
};

// A one-pole glide towards a target, in a linear form (step) and a logarithmic form (the log_
// calls). One object must stay with one form, because value and target are plain numbers in the
// first and base-2 logarithms in the second.
struct Smooth {
  double value = 0, target = 0, coef = 1;
  void time(float seconds, float rate) {
    // The coefficient is 1 - e^(-1 / (seconds * rate)), so the distance to the target shrinks by a
    // factor e in the given time: 0.02 s at 48 kHz is 960 samples and a coefficient of about
    // 0.00104. A zero, negative or NaN time or rate gives 1, a jump in one step.
    coef = (seconds > 0.0f && rate > 0.0f) ? 1.0 - exp2c(-1.4426950408889634 / (static_cast<double>(seconds) * rate)) : 1.0;
  }
  double step() {
    value = value + (target - value) * coef;
    // Without this the value would approach its target without landing on it. Landing exactly lets
    // later tests such as w == 1.0f or a zero mix become true.
    if (std::fabs(target - value) <= std::fabs(target) * 1e-12 + 1e-18) value = target;
    // A NaN target, which clampf lets through, turns the value into NaN. Resetting it to 0 here
    // means the glide holds 0 while the NaN lasts and starts from 0 once the target is a number
    // again.
    if (std::isnan(value) || std::fabs(value) < 1e-30) value = 0.0;
    return value;
  }
  // The log form holds base-2 logarithms.
  // The floor is the double 1e-12, compared in double (a NaN takes it too).
  static double lg(float x) {
    const double v = x;
    // Gliding the logarithm moves by equal ratios: between 1000 and 4000 Hz the halfway point is
    // 2000, not 2500. The floor keeps zero, negative and NaN inputs out of the logarithm, so
    // log_step needs no NaN check of its own.
    return log2c(v > 1e-12 ? v : 1e-12);
  }
  void log_target(float x) { target = lg(x); }
  void log_snap(float x) { value = target = lg(x); }
  void log_step() {
    value = value + (target - value) * coef;
    if (std::fabs(target - value) <= 1e-13) value = target;
  }
  float log_value() const {
    const auto v = static_cast<float>(exp2c(value));
    return (std::isnan(v) || v < 1e-30f) ? 0.0f : v;
  }
};

// A DC blocker: the difference of neighbouring inputs plus a leaky memory of the output. At 5 Hz
// and 48 kHz the coefficient is about 0.999345. The cap below 1 keeps the memory leaking, and a
// bad rate gives 0, a plain difference.
struct Dc {
  double coef = 0, x1 = 0, y1 = 0;
  Dc(float freq, float rate) {
    if (!(rate > 0.0f)) coef = 0.0;
    else if (std::isnan(freq)) coef = 0.9999999;
    else coef = std::clamp(1.0 - 6.283185307179586 * freq / rate, 0.0, 0.9999999);
  }
  double step(double x) {
    const double y = x - x1 + coef * y1;
    x1 = x;
    y1 = y;
    return y;
  }
  void clear() { x1 = y1 = 0; }
};

// The factor-2 halfband: branch B0 and B1 of first-order allpass sections in f32, every value flushed.
struct Branch {
  std::vector<float> a, xp, yp;
  explicit Branch(std::vector<float> coefs) : a(coefs), xp(coefs.size()), yp(coefs.size()) {}
  float run(float x) {
    x = fl(x);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const float y = fl(xp[i] + a[i] * (x - yp[i]));
      xp[i] = x;
      yp[i] = y;
      x = y;
    }
    return x;
  }
  void clear() { std::fill(xp.begin(), xp.end(), 0.0f), std::fill(yp.begin(), yp.end(), 0.0f); }
};
// An instance has a single memory for its two branches, so it can serve one direction and one
// channel. The models that go both up and down keep separate instances for that reason.
struct Half {
  Branch b0{{0.0457282551f, 0.33250165f, 0.663202524f, 0.933855951f}}, b1{{0.168087885f, 0.504486322f, 0.803781211f}};
  // One input sample goes through both branches and comes out as two samples, the b0 output being
  // the earlier one.
  std::pair<float, float> up(float x) {
    x = fl(x);
    const float o0 = b0.run(x);
    return {o0, b1.run(x)};
  }
  float down(float x0, float x1) {
    // On the way down the pair is crossed over: the later sample goes through b0 and the earlier
    // through b1, then the two are averaged. Swapping them would change the delay between the
    // branches and spoil the cancellation.
    const float p = b0.run(fl(x1));
    return 0.5f * (p + b1.run(fl(x0)));
  }
  void clear() { b0.clear(), b1.clear(); }
};

// Both comparisons are false for NaN, so NaN passes through unchanged. That is deliberate in the
// models, which leave it to Smooth::step to turn it into 0; lowc is for values that go on into
// integer conversions.
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Where a NaN would become an index or a count, it takes the range's bottom.
float lowc(float x, float lo, float hi) { return std::isnan(x) ? lo : clampf(x, lo, hi); }

// The seed depends on the length of the instance name alone, so a model built with the unit's id
// starts the same noise sequence.
std::uint64_t noise_seed(std::size_t len) { return static_cast<std::uint64_t>(len) * 68719477171ULL ^ 11400714819323198485ULL; }
// A xorshift generator with a multiplied output. The top 24 bits, scaled by 2^-24, give a float in
// [0, 1) without rounding. Each call advances the state, so a model must draw exactly as often,
// and in the same order, as its unit.
float noise_draw(std::uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return static_cast<float>((s * 2685821657736338717ULL) >> 40) * 5.9604644775390625e-8f;
}

}  // namespace m

// ---- parameters: one reference per key, read by the block-value rule -----------------------------
struct Ref {
  int index = -1;
  float fallback = 0;
};
// Looks up "instance.key" once. A key missing from the table gets index -1, and get then returns
// the fallback.
Ref ref_of(const std::string& instance, const std::string& key, float fallback) {
  const ParamIndex found = helvix_param_table().index_of(instance + "." + key);
  return {found ? static_cast<int>(found.index) : -1, fallback};
}
// A modulated value wins over the base value, and NaN in the modulated array stands for no
// modulation. A NaN drawn as a modulation therefore just selects the base, whereas a NaN base
// value does reach the model.
float get(const TableValues& t, const Ref& r) {
  if (r.index < 0) return r.fallback;
  const float mod = t.modulated[static_cast<std::size_t>(r.index)];
  return std::isnan(mod) ? t.base[static_cast<std::size_t>(r.index)] : mod;
}

// What a probe draws for a parameter: a range, whether it is a choice.
struct Knob {
  const char* key;
  float lo, hi;
  bool choice;
};

// A unit's model: the same calls as the unit.
struct Model {
  virtual ~Model() = default;
  virtual void reset() = 0;
  virtual void process(const TableValues& t, float* l, float* r, std::size_t n) = 0;
  // The answer is three-way so that -1 can switch the comparison off; 0 and 1 are compared with
  // the unit's bool.
  virtual int tail_done() const { return -1; }  // -1 = not modelled
  // A measured promise of the unit (a limiter's ceiling) that the run broke.
  virtual bool broken() const { return false; }
  // The tail length and cost for a block's values; -1 = not modelled.
  virtual std::int64_t tail_length(const TableValues&) const { return 0; }
  virtual float cost(const TableValues&) const = 0;
};

// ---- Utility ----------------------------------------------------------------------------------------
struct UtilityModel final : Model {
  Ref gain, width, pan, mono;
  m::Smooth gs, ws, ps, ms;
  m::Section lo[2];
  float rate, mono_freq = 0;
  bool started = false, active = false;
  UtilityModel(const std::string& id, float sr)
      : gain(ref_of(id, "gain", 0)), width(ref_of(id, "width", 1)), pan(ref_of(id, "pan", 0)), mono(ref_of(id, "mono", 0)),
        rate(sr > 1000.0f ? sr : 48000.0f) {
    gs.time(0.002f, rate), ws.time(0.002f, rate), ps.time(0.002f, rate), ms.time(0.005f, rate);
  }
  // The smoothers are not touched here. Clearing `started` makes the next block snap them to its
  // targets, and mono_freq = 0 makes the next use of the low pass design it afresh.
  void reset() override {
    started = active = false;
    mono_freq = 0;
    lo[0].clear(), lo[1].clear();
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    const float mo = get(t, mono);
    gs.target = m::db2g(get(t, gain));
    ws.target = m::clampf(get(t, width), 0, 2);
    ps.target = m::clampf(get(t, pan), -1, 1);
    ms.target = mo > 0.5f ? 1 : 0;
    // The first block after construction or reset starts at its settings rather than gliding in
    // from old values.
    if (!started) {
      gs.value = gs.target, ws.value = ws.target, ps.value = ps.target, ms.value = ms.target;
      started = true;
    }
    // NaN fails this comparison, so it counts as mono off. The filter is designed again only when
    // the frequency has moved by more than 0.001 Hz.
    if (mo > 0.5f) {
      if (std::fabs(mo - mono_freq) > 0.001f) {
        lo[0].c = lo[1].c = m::design(m::kLow, mo, 0.7071f, 0, rate);
        mono_freq = mo;
      }
      // While inactive the two low passes do not run, so their states are stale. Clearing them at
      // activation keeps old signal from leaking into the first samples.
      if (!active) {
        lo[0].clear(), lo[1].clear();
        active = true;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto w = static_cast<float>(ws.step());
      const auto p = static_cast<float>(ps.step());
      const double amount = ms.step();
      const auto g = static_cast<float>(gs.step());
      // A non-finite input sample counts as silence before it can reach a filter.
      float l = std::isfinite(L[i]) ? L[i] : 0, r = std::isfinite(R[i]) ? R[i] : 0;
      if (active) {
        const float a = lo[0].run(l), b = lo[1].run(r);
        const float mid = (a + b) / 2;
        // Swaps each channel's own low band for the mean of both low bands, faded by amount; the
        // content above the low pass stays stereo. With lows of 1 and 0 and amount 1, the left
        // loses 0.5 and the right gains 0.5.
        l += (mid - a) * static_cast<float>(amount);
        r += (mid - b) * static_cast<float>(amount);
      }
      if (w == 0.0f) {  // width 0 is mono: both channels take the mean
        l = r = (l + r) / 2;
      } else if (w != 1.0f) {
        // Scales the difference of the channels and keeps their mean. With width 2 and inputs 1
        // and 0, d is 0.5 and the outputs are 1.5 and -0.5.
        const float d = (w - 1) * (l - r) / 2;
        l += d;
        r -= d;
      }
      if (p != 0.0f) {
        // This is a balance control: one side is turned down and the other is left at unity. A pan
        // of 0.5 halves the left and leaves the right alone.
        l *= std::min(1 - p, 1.0f);
        r *= std::min(1 + p, 1.0f);
      }
      L[i] = g == 1.0f ? l : l * g;
      R[i] = g == 1.0f ? r : r * g;
    }
    // The filters run on after mono is switched off until the fade has reached 0, which avoids a
    // jump. Only then may the next activation clear them.
    if (!(mo > 0.5f) && active && static_cast<float>(ms.value) == 0.0f) active = false;
  }
  int tail_done() const override { return 1; }
  float cost(const TableValues& t) const override { return get(t, mono) > 0.5f ? 16.0f : 6.0f; }
};


// ---- Saturation -----------------------------------------------------------------------------------------
// The tape curve's arctangent: three half-angle reductions, a four-term series, times 8, scaled by 2/pi.
double tape_a(double v) {
  // Each pass replaces tan(x) by tan(x / 2). After three the angle is at most 11.25 degrees and
  // |v| at most about 0.199, small enough for four terms, and the factor 8 undoes the halvings.
  // For v = 1 the result is 0.5.
  for (int k = 0; k < 3; ++k) v = v / (std::sqrt(v * v + 1) + 1);
  const double v2 = v * v;
  return 8 * (v - v * v2 / 3 + v * v2 * v2 / 5 - v * v2 * v2 * v2 / 7) * 0.6366197723675814;
}

struct SaturationModel final : Model {
  // The position in this list is the number used with refs in the code below, and kFall holds the
  // fallbacks in the same order. A key inserted in the middle shifts all three.
  static constexpr const char* kKeys[21] = {"mode", "drive", "tone", "mix", "output", "band", "band.freq",
                                            "band1.drive", "band1.mix", "band1.output", "band2.drive", "band2.mix",
                                            "band2.output", "band3.drive", "band3.mix", "band3.output", "tape.speed",
                                            "tape.bias", "tape.hiss", "tape.wow", "tube.bias"};
  Ref refs[21];
  m::Half up[2], down[2];
  std::vector<m::Dc> pre, post;
  struct Ring {
    std::vector<float> buf;
    std::size_t next = 0;  // where the next sample goes
    // back(1) is the newest sample, since next already points past it. Adding the size before
    // subtracting keeps the unsigned arithmetic from going below zero.
    float back(std::size_t k) const { return buf[(next + buf.size() - k) % buf.size()]; }
    // Reads between two samples by linear interpolation: D = 2.25 gives 0.75 of back(2) plus 0.25
    // of back(3). Delays of 1 or less give the newest sample, and long ones stop two short of the
    // buffer size, so back(w + 1) stays inside.
    float read(double D) const {
      const double top = static_cast<double>(buf.size()) - 2;
      if (D <= 1) return back(1);
      if (D >= top) return back(buf.size() - 2);
      const auto w = static_cast<std::size_t>(D);
      const double f = D - static_cast<double>(w);
      return m::fl(static_cast<float>(back(w) * (1 - f) + back(w + 1) * f));
    }
  } wow[2];
  m::Section pre_s[2][2], post_s[2][2], tone_s[2][2];
  m::Smooth sm[9];  // drive, tone, mix, output, speed, tape bias, hiss, wow, tube bias
  // reset leaves this generator alone, so the hiss carries on from where it was, unlike the Lo-fi
  // noise, which starts over.
  std::uint64_t noise;
  // Samples since the last reset. It is the clock of the two wow sines, which therefore start at
  // phase 0 after a reset.
  std::uint64_t count = 0;
  float rate;
  int mode = 1;
  bool started = false;
  SaturationModel(const std::string& id, float sr) : noise(m::noise_seed(id.size())), rate(sr > 1000.0f ? sr : 48000.0f) {
    static constexpr float kFall[21] = {1, 6, 0, 1, 0, 1, 6000, 6, 1, 0, 6, 1, 0, 6, 1, 0, 22.5f, 0, 0, 0, 0.3f};
    for (int k = 0; k < 21; ++k) refs[k] = ref_of(id, kKeys[k], kFall[k]);
    for (int c = 0; c < 2; ++c) pre.emplace_back(5, rate), post.emplace_back(5, rate);
    // 0.00042 s is the largest delay the wow can ask for (0.0002 * 2 + 0.00002), doubled because
    // the ring runs at twice the rate. At 48 kHz that makes 41 + 8 = 49 samples, and the search
    // for a power of two holding 8 more ends at 64.
    const std::size_t want = static_cast<std::size_t>(std::ceil(rate * 0.00042 * 2)) + 8;
    std::size_t len = 1;
    while (len < want + 8) len *= 2;
    for (Ring& r : wow) r.buf.assign(len, 0.0f);
    static constexpr double kStart[9] = {6, 0, 1, 0, 22.5, 0, 0, 0, 0.3};
    for (int k = 0; k < 9; ++k) {
      sm[k].value = sm[k].target = kStart[k];
      sm[k].time(0.02f, rate);
    }
  }
  void reset() override {
    for (int c = 0; c < 2; ++c) {
      up[c].clear(), down[c].clear(), pre[c].clear(), post[c].clear();
      for (int k = 0; k < 2; ++k) pre_s[c][k].clear(), post_s[c][k].clear(), tone_s[c][k].clear();
      std::fill(wow[c].buf.begin(), wow[c].buf.end(), 0.0f);
      wow[c].next = 0;
    }
    count = 0;
    started = false;
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    const float md = std::round(get(t, refs[0]));
    mode = md >= 2 ? 2 : (md >= 1 ? 1 : 0);  // negative (and NaN) as 0
    const float tg[9] = {m::clampf(get(t, refs[1]), 0, 36),   m::clampf(get(t, refs[2]), -1, 1),
                         m::clampf(get(t, refs[3]), 0, 1),    m::clampf(get(t, refs[4]), -18, 18),
                         m::clampf(get(t, refs[16]), 15, 30), m::clampf(get(t, refs[17]), -1, 1),
                         m::clampf(get(t, refs[18]), 0, 1),   m::clampf(get(t, refs[19]), 0, 1),
                         m::clampf(get(t, refs[20]), -1, 1)};
    for (int k = 0; k < 9; ++k) {
      sm[k].target = tg[k];
      if (!started) sm[k].value = tg[k];
    }
    started = true;
    const bool tape = mode == 0;
    // Filter settings are taken once per block, from the smoothed values as the previous block
    // left them. The per-sample steps come later, so a change of tone or speed reaches the filters
    // one block after it reaches the smoother.
    const auto T = static_cast<float>(sm[1].value);
    const auto F = static_cast<float>(2 * sm[4].value);
    for (int c = 0; c < 2; ++c) {
      // The two shelves tilt the spectrum around 1200 Hz: at tone 1 the highs go up 3 dB and the
      // lows down 3 dB. At tone 0 both are flat.
      tone_s[c][0].c = m::design(m::kHighShelf, 1200, 0.7071068f, 3 * T, rate);
      tone_s[c][1].c = m::design(m::kLowShelf, 1200, 0.7071068f, -3 * T, rate);
      // The Tape shelves are designed only while Tape is selected, as the other modes do not run
      // them. Their frequency is twice the smoothed speed value, 45 Hz at 22.5.
      if (tape) {
        pre_s[c][0].c = m::design(m::kHighShelf, F, 0.7071068f, 3, rate);
        pre_s[c][1].c = m::design(m::kLowShelf, F, 0.7071068f, -3, rate);
        post_s[c][0].c = m::design(m::kLowShelf, F, 0.7071068f, -3, rate);
        post_s[c][1].c = m::design(m::kHighShelf, F, 0.7071068f, 3, rate);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (m::Smooth& x : sm) x.step();
      const double g = m::db2g(static_cast<float>(sm[0].value));
      const double b = tape ? sm[5].value : sm[8].value;
      // The curve's value at the bias alone. Subtracting it and dividing by 1 minus it makes
      // silence map to 0 and a large positive drive approach 1, whatever the bias. With Tape bias
      // 1 this is 0.5, and the curve's limit becomes (1 - 0.5) / 0.5 = 1.
      const double ab = tape_a(b);
      const double tb = m::tanh(static_cast<float>(b));
      double d = 0;
      if (tape) {
        const double tt = static_cast<double>(count) / rate;
        // The delay in seconds: a slow sine at 0.6 Hz, raised so that it does not go below 0, plus
        // a tenth as much at 7 Hz. The fast part can pull the sum slightly negative near the slow
        // sine's low point, hence the max.
        d = std::max(sm[7].value * 0.0002 * (1 + m::sincos(0.6 * tt).first) + sm[7].value * 0.00002 * m::sincos(7 * tt).first, 0.0);
      }
      const float level = m::db2g(static_cast<float>(sm[3].value)), mx = static_cast<float>(sm[2].value);
      // The hiss setting is added in decibels to -58, so 0 gives -58 dB and 1 gives -57 dB.
      const float hiss = m::db2g(static_cast<float>(sm[6].value) - 58.0f);
      float* io[2] = {L + i, R + i};
      for (int c = 0; c < 2; ++c) {
        // x is also the dry part of the mix below, so a bad input sample is replaced there as
        // well.
        const float x = std::isfinite(*io[c]) ? *io[c] : 0;
        float v = m::fl(static_cast<float>(pre[c].step(x)));
        // Outside Tape the pairs pass the signal unchanged and keep their states for Tape's return
        // (run as identity sections, the states Tape left would leak into two samples).
        if (tape) v = pre_s[c][1].run(pre_s[c][0].run(v));
        const auto [s0, s1] = up[c].up(v);
        float y[2];
        const float s[2] = {s0, s1};
        for (int k = 0; k < 2; ++k) {
          const double u = g * s[k];
          if (mode == 0) y[k] = m::fl(static_cast<float>((tape_a(u + b) - ab) / (1 - ab)));
          else if (mode == 1) y[k] = m::fl(m::tanh(static_cast<float>(u)));
          // Both tangents are f32, and so is their difference (as in the unit).
          else y[k] = m::fl(static_cast<float>((m::tanh(static_cast<float>(u + b)) - static_cast<float>(tb)) / (1 - tb)));
        }
        if (tape) {
          // Both samples of the pair are written first and then read back. With no wow D is 1, so
          // y[0] reads two back and y[1] one back, which returns the same pair undelayed.
          for (float z : y) {
            wow[c].buf[wow[c].next] = z;
            wow[c].next = (wow[c].next + 1) % wow[c].buf.size();
          }
          const double D = 1 + d * rate * 2;
          y[0] = wow[c].read(D + 1), y[1] = wow[c].read(D);
        }
        const float w0 = m::fl(down[c].down(y[0], y[1]));
        float w = m::fl(static_cast<float>(post[c].step(w0)));
        if (tape) w = post_s[c][1].run(post_s[c][0].run(w));
        w = tone_s[c][1].run(tone_s[c][0].run(w));
        // Noise is drawn once per channel and sample, left before right, and only in Tape. Any
        // other order or count would shift the sequence against the unit's.
        if (tape) w += hiss * (2 * m::noise_draw(noise) - 1);
        // The unit promises never to emit NaN or infinity: an overflowing output counts as 0.
        const float out = level * (mx * w + (1 - mx) * x);
        *io[c] = std::isfinite(out) ? out : 0.0f;
      }
      ++count;
    }
  }
  // Here "done" means that the unit hands the dry signal through: mix has faded to zero and the
  // output level is at 0 dB.
  int tail_done() const override { return sm[2].value <= kTinyD && static_cast<float>(sm[3].value) == 0.0f; }
  std::int64_t tail_length(const TableValues&) const override {
    // R is the coefficient of the 5 Hz DC blocker, and the result is the number of samples after
    // which R^k has fallen to 0.001. At 48 kHz that is about 10550 samples.
    const double R = 1 - 31.41592653589793 / rate;
    if (!(R > 0 && R < 1)) return 0;
    const double k = std::ceil(m::log2c(0.001) / m::log2c(R));  // ln ratio = log2 ratio
    return k > 0 ? static_cast<std::int64_t>(k) : 0;
  }
  float cost(const TableValues& t) const override { return std::round(get(t, refs[0])) >= 1 ? 43.0f : 79.0f; }
};

// ---- Distortion -------------------------------------------------------------------------------------
struct DistortionModel final : Model {
  Ref mode, drive, tone, mix;
  m::Half up[2], down[2];
  m::Dc pre[2], post[2];
  m::Section tone_s[2][2];
  m::Smooth sd, st, sm;
  float rate;
  // Counts quiet input samples since the last loud one. It starts high so that a fresh or reset
  // unit reports its tail as done before it has heard anything.
  std::uint32_t silent = 2147483647, tail;
  bool started = false;
  // pre and post are declared before rate and so are initialised before it, which is why they
  // repeat the choice of rate instead of using the member. tail comes after rate and may use it.
  DistortionModel(const std::string& id, float sr)
      : mode(ref_of(id, "mode", 0)), drive(ref_of(id, "drive", 12)), tone(ref_of(id, "tone", 0)), mix(ref_of(id, "mix", 1)),
        pre{m::Dc(5, sr > 1000 ? sr : 48000), m::Dc(5, sr > 1000 ? sr : 48000)},
        post{m::Dc(5, sr > 1000 ? sr : 48000), m::Dc(5, sr > 1000 ? sr : 48000)}, rate(sr > 1000.0f ? sr : 48000.0f),
        tail(static_cast<std::uint32_t>(0.45 * rate)) {
    sd.time(0.003f, rate), st.time(0.003f, rate), sm.time(0.003f, rate);
    sm.value = sm.target = 1;
  }
  void reset() override {
    for (int c = 0; c < 2; ++c) {
      up[c].clear(), down[c].clear(), pre[c].clear(), post[c].clear(), tone_s[c][0].clear(), tone_s[c][1].clear();
    }
    silent = 2147483647;
    started = false;
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    const float md = std::round(get(t, mode));
    // Comparisons instead of a plain cast keep NaN and huge values out of the integer conversion:
    // NaN fails both and selects curve 0, and infinity selects 3.
    const int curve = md > 3 ? 3 : (md > 0 ? static_cast<int>(md) : 0);
    sd.target = m::clampf(get(t, drive), 0, 36);
    st.target = m::clampf(get(t, tone), -1, 1);
    sm.target = m::clampf(get(t, mix), 0, 1);
    if (!started) {
      sd.value = sd.target, st.value = st.target, sm.value = sm.target;
      started = true;
    }
    const auto T = static_cast<float>(st.value);
    for (auto& ch : tone_s) {
      ch[0].c = m::design(m::kHighShelf, 1200, 0.7071068f, 3 * T, rate);
      ch[1].c = m::design(m::kLowShelf, 1200, 0.7071068f, -3 * T, rate);
    }
    for (std::size_t i = 0; i < n; ++i) {
      sd.step(), st.step(), sm.step();
      const float g = m::db2g(static_cast<float>(sd.value));
      // Undoes the drive after the curve. For tanh a quiet signal keeps its level: at 12 dB g is
      // 3.98, so 0.01 becomes 0.0398 and then about 0.01 again. The rectifier is scaled likewise,
      // while the clipper and the folder keep a factor of 1.
      const float a = curve == 0 ? 1 / std::max(g, 0.000001f) : (curve == 3 ? 1 / std::max(g, 1.0f) : 1.0f);
      float* io[2] = {L + i, R + i};
      float dry[2];
      for (int c = 0; c < 2; ++c) {
        const float x = std::isfinite(*io[c]) ? *io[c] : 0;
        dry[c] = x;
        const float d = m::fl(static_cast<float>(pre[c].step(x)));
        const auto [s0, s1] = up[c].up(d);
        float y[2];
        const float s[2] = {s0, s1};
        for (int k = 0; k < 2; ++k) {
          const float u = g * s[k];
          if (curve == 0) y[k] = a * m::tanh(u);
          else if (curve == 1) y[k] = u > 1 ? 1.0f : (u < -1 ? -1.0f : u);
          else if (curve == 2) {
            // Folds the signal back at ±1 with a period of 2: u = 1.3 gives 0.7, and u = -2.4 has
            // a remainder of 0.4 and gives -0.4.
            const float au = std::fabs(u), mm = au - 2 * std::floor(au / 2);
            y[k] = std::copysign(mm <= 1 ? mm : 2 - mm, u);
          } else y[k] = a * std::fabs(u);
        }
        const float wet0 = m::fl(down[c].down(y[0], y[1]));
        const double w = post[c].step(wet0);
        const float wet = tone_s[c][1].run(tone_s[c][0].run(static_cast<float>(w)));
        const auto mx = static_cast<float>(sm.value);
        *io[c] = mx * wet + (1 - mx) * x;
      }
      // Silence is judged on both dry inputs together, and one loud channel restarts the count.
      // The count stops at its maximum, since wrapping to 0 would bring a finished tail back.
      if (std::fabs(dry[0]) < 1e-6f && std::fabs(dry[1]) < 1e-6f) {
        if (silent < 4294967295U) ++silent;
      } else {
        silent = 0;
      }
    }
  }
  int tail_done() const override { return silent >= tail; }
  float cost(const TableValues&) const override { return 38; }
};

// ---- Lo-fi --------------------------------------------------------------------------------------------
struct LofiModel final : Model {
  Ref bits, srate, noise, mix;
  // phase starts at 1 so that the first sample crosses the threshold and is captured, whatever the
  // step.
  float held[2] = {0, 0}, phase = 1.0f, rate;
  std::uint64_t seed, state;
  m::Smooth sm, sn;
  std::uint32_t silent = 2147483647, tail;
  bool started = false;
  // How long a held value may still sound after the input stops: the samples in one hold, rounded
  // up, plus 2. A rate of 12000 at 48 kHz gives a step of 0.25 and a length of 6.
  static std::uint32_t hold_len(float step) {
    return step >= 1 ? 2 : static_cast<std::uint32_t>(std::ceil(1 / step)) + 2;
  }
  LofiModel(const std::string& id, float sr)
      : bits(ref_of(id, "bits", 12)), srate(ref_of(id, "rate", 12000)), noise(ref_of(id, "noise", 0)), mix(ref_of(id, "mix", 1)),
        rate(sr > 1000.0f ? sr : 48000.0f), seed(m::noise_seed(id.size())), state(seed) {
    sm.time(0.003f, rate), sn.time(0.003f, rate);
    sm.value = sm.target = 1;
    tail = hold_len(std::min(200 / rate, 1.0f));
  }
  // Restores the noise state as well, so the unit repeats the same noise after a reset.
  void reset() override {
    phase = 1;
    held[0] = held[1] = 0;
    state = seed;
    sm.value = sm.target = 1;
    sn.value = sn.target = 0;
    started = false;
    silent = 2147483647;
    tail = hold_len(std::min(200 / rate, 1.0f));
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    const float B = m::lowc(std::round(m::lowc(get(t, bits), 1, 24)), 1, 24);
    // Quantisation steps per unit of amplitude: 8 bits give 128, and 1 bit gives 1. B is a whole
    // number from 1 to 24 here, NaN having become 1, so the integer cast is in range.
    const float Q = B <= 1 ? 1.0f : std::ldexp(1.0f, static_cast<int>(B) - 1);
    const float step = std::min(m::lowc(get(t, srate), 200, 48000) / rate, 1.0f);
    tail = hold_len(step);
    sn.target = m::clampf(get(t, noise), 0, 1);
    sm.target = m::clampf(get(t, mix), 0, 1);
    if (!started) {
      sn.value = sn.target, sm.value = sm.target;
      started = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float dl = std::isfinite(L[i]) ? L[i] : 0, dr = std::isfinite(R[i]) ? R[i] : 0;
      // A new sample is taken when the phase passes 1, and the remainder is kept so that the
      // average rate is right for steps that do not divide evenly. With a step of 0.25 from phase
      // 1 the captures fall on samples 0, 3, 7 and 11.
      const float p = step + phase;
      if (p >= 1) {
        phase = p - std::floor(p);
        held[0] = dl, held[1] = dr;
      } else {
        phase = p;
      }
      sm.step(), sn.step();
      const float dry[2] = {dl, dr};
      float* io[2] = {L + i, R + i};
      for (int c = 0; c < 2; ++c) {
        float e = 0;
        // The noise is added before rounding and reaches at most one quantisation step either way.
        // No number is drawn while the amount is zero, so the generator stands still during that
        // time.
        if (sn.value > kTinyD) e = (2 * m::noise_draw(state) - 1) * static_cast<float>(sn.value) / Q;
        // Rounds to the nearest step, halves upwards. With 3 bits Q is 4, so 0.3 becomes
        // floor(1.7) / 4 = 0.25.
        const float wet = m::clampf(std::floor((held[c] + e) * Q + 0.5f) / Q, -1, 1);
        const auto mx = static_cast<float>(sm.value);
        *io[c] = wet * mx + dry[c] * (1 - mx);
      }
      if (std::fabs(dl) < 1e-6f && std::fabs(dr) < 1e-6f) {
        if (silent < 4294967295U) ++silent;
      } else {
        silent = 0;
      }
    }
  }
  int tail_done() const override { return silent >= tail; }
  // Computed from the given parameter values, not from the last processed block. A mix of 0 or NaN
  // gives no tail, because the held sample is not heard.
  std::int64_t tail_length(const TableValues& t) const override {
    return get(t, mix) > 0 ? hold_len(std::min(m::lowc(get(t, srate), 200, 48000) / rate, 1.0f)) : 0;
  }
  float cost(const TableValues&) const override { return 10; }
};

// ---- the gain computer shared by the compressor and the multiband unit ------------------------------
double gain_computer(double in, double T, double R, double W) {
  const double over = in - T;
  R = std::max(R, 1.0);
  const double lower = W > kTinyD ? -W : -0.0;
  if (2 * over < lower) return in;
  if (W <= kTinyD || W < 2 * std::fabs(over)) return T + over / R;
  // Inside the knee a parabola joins the two straight lines. At the threshold with W = 12 and R =
  // 4, x is 6 and the change is -0.75 * 36 / 24 = -1.125 dB.
  const double x = over + W / 2;
  return in + (1 / R - 1) * x * x / (2 * W);
}
// The constant is 3 / ln 2, so the exponent is e^-3: the envelope covers about 95 percent of the
// distance in the given time, where Smooth::time covers about 63 percent.
double env_coef(float seconds, float rate) { return 1.0 - m::exp2c(-4.32808512266689 / (static_cast<double>(seconds) * rate)); }

// ---- Compressor -------------------------------------------------------------------------------------
struct CompressorModel final : Model {
  Ref style, topology, detect, threshold, ratio, knee, attack, release, makeup, mix;
  double ms[2] = {0, 0}, env = 0, attack_c = 0, release_c = 0, rms_c;
  m::Smooth sth, sra, skn, smk, smx;
  float prev[2] = {0, 0}, rate;
  // The style whose values are in force. The largest 32-bit number means none yet, as after
  // construction and reset.
  std::uint32_t applied = 4294967295U;
  // cache holds the parameter values as they were when the style last changed, and eff holds the
  // values in use. Both keep the order ratio, knee, attack, release, detect, the same as the
  // columns of kStyles.
  float cache[5], eff[5] = {2, 6, 0.01f, 0.12f, 0};
  bool started = false, forward = true, rms = false;
  static constexpr float kStyles[6][5] = {{2, 6, 0.01f, 0.12f, 0}, {4, 0, 0.003f, 0.08f, 0}, {8, 24, 0.03f, 0.25f, 1},
                                          {3, 12, 0.005f, 0.15f, 1}, {6, 4, 0.001f, 0.06f, 0}, {2, 12, 0.02f, 0.3f, 0}};
  CompressorModel(const std::string& id, float sr)
      : style(ref_of(id, "style", 0)), topology(ref_of(id, "topology", 0)), detect(ref_of(id, "detect", 0)),
        threshold(ref_of(id, "threshold", -18)), ratio(ref_of(id, "ratio", 2)), knee(ref_of(id, "knee", 6)),
        attack(ref_of(id, "attack", 0.01f)), release(ref_of(id, "release", 0.12f)), makeup(ref_of(id, "makeup", 0)),
        mix(ref_of(id, "mix", 1)), rate(sr > 1000.0f ? sr : 48000.0f) {
    rms_c = 1.0 - m::exp2c(-1.4426950408889634 / (static_cast<double>(rate) * 0.01));
    sth.value = sth.target = -18, skn.value = skn.target = 6, smx.value = smx.target = 1;
    sra.log_snap(2);
    sth.time(0.02f, rate), sra.time(0.015f, rate), skn.time(0.02f, rate), smk.time(0.02f, rate), smx.time(0.02f, rate);
    std::fill(cache, cache + 5, NAN);
  }
  void reset() override {
    prev[0] = prev[1] = 0;
    ms[0] = ms[1] = env = 0;
    applied = 4294967295U;
    started = false;
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    const float sr = std::round(get(t, style));
    const auto s = static_cast<std::uint32_t>(sr > 5 ? 5 : (sr > 0 ? sr : 0));
    const float p[5] = {get(t, ratio), get(t, knee), get(t, attack), get(t, release), get(t, detect)};
    // On the first block the parameters themselves apply, not the style's row. The cache is filled
    // with NaN, which differs from every number, so they go on applying until the style changes.
    if (applied == 4294967295U) {
      applied = s;
      std::fill(cache, cache + 5, NAN);
      std::copy(p, p + 5, eff);
    } else if (s == applied) {
      // After a style change a value comes from the style's row while its parameter stays where it
      // was. With style 1 chosen at ratio 2 the ratio is 4; moving the parameter to 3 gives 3, and
      // moving it back to 2 gives 4 again.
      for (int k = 0; k < 5; ++k) eff[k] = p[k] != cache[k] ? p[k] : kStyles[s][k];
    } else {
      std::copy(p, p + 5, cache);
      applied = s;
      std::copy(kStyles[s], kStyles[s] + 5, eff);
    }
    const float e_ratio = m::clampf(eff[0], 1, 20), e_knee = m::clampf(eff[1], 0, 36);
    const float e_att = m::clampf(eff[2], 0.0001f, 0.25f), e_rel = m::clampf(eff[3], 0.01f, 2.5f);
    rms = eff[4] >= 0.5f;
    const float topo = std::round(get(t, topology));
    forward = !(topo > 0);
    sth.target = m::clampf(get(t, threshold), -60, 0);
    smk.target = m::clampf(get(t, makeup), -12, 24);
    smx.target = m::clampf(get(t, mix), 0, 2);
    skn.target = e_knee;
    sra.log_target(e_ratio);
    if (!started) {
      started = true;
      sth.value = sth.target, smk.value = smk.target, smx.value = smx.target, skn.value = skn.target;
      sra.value = sra.target;
    }
    attack_c = env_coef(e_att, rate), release_c = env_coef(e_rel, rate);
    for (std::size_t i = 0; i < n; ++i) {
      sth.step(), sra.log_step(), skn.step(), smk.step(), smx.step();
      const float x[2] = {std::isfinite(L[i]) ? L[i] : 0, std::isfinite(R[i]) ? R[i] : 0};
      float level = 0;
      for (int c = 0; c < 2; ++c) {
        // In the feedback topology the detector hears the previous output sample, since the
        // current one depends on the gain still to be found.
        const float d = forward ? x[c] : prev[c];
        float lv;
        if (rms) {
          // The running mean square is updated only in RMS mode, so a switch to it resumes from
          // the value left there earlier.
          ms[c] = ms[c] + (static_cast<double>(d) * d - ms[c]) * rms_c;
          lv = ms[c] > 0 ? std::sqrt(static_cast<float>(ms[c])) : 0.0f;
        } else {
          lv = std::fabs(d);
        }
        // The louder channel sets one gain for both, which keeps the stereo image in place.
        level = std::max(level, lv);
      }
      const double level_db = m::g2db(level);
      // The reduction wanted in dB, zero or negative. The min removes a small positive result that
      // rounding could give.
      const double target = std::min(gain_computer(level_db, static_cast<float>(sth.value), sra.log_value(),
                                                   static_cast<float>(skn.value)) - level_db, 0.0);
      // A target below the envelope asks for more reduction and uses the attack; otherwise the
      // release applies. The envelope moves in dB, not in linear gain.
      env = env + (target - env) * (target < env ? attack_c : release_c);
      // Mix scales the reduction in dB rather than blending dry and wet, so a mix of 2 doubles it:
      // 4.5 dB becomes 9 dB. Makeup is added afterwards and is not scaled.
      const float gain = m::db2g(static_cast<float>(env * static_cast<float>(smx.value) + static_cast<float>(smk.value)));
      L[i] = x[0] * gain, R[i] = x[1] * gain;
      prev[0] = L[i], prev[1] = R[i];
    }
  }
  int tail_done() const override { return smx.value <= kTinyD && static_cast<float>(smk.value) == 0.0f; }
  float cost(const TableValues&) const override { return 50; }
};

// ---- Limiter ----------------------------------------------------------------------------------------
struct LimiterModel final : Model {
  Ref style, target, link, gain, ceiling, release, hold;
  m::Half half[2];
  float g[2] = {1, 1}, rate;
  std::uint32_t h[2] = {0, 0}, hold_n = 0;
  double release_c = 0;
  m::Smooth sin_g, sceil;
  bool started = false;
  LimiterModel(const std::string& id, float sr)
      : style(ref_of(id, "style", 0)), target(ref_of(id, "target", 1)), link(ref_of(id, "link", 0)), gain(ref_of(id, "gain", 0)),
        ceiling(ref_of(id, "ceiling", -1)), release(ref_of(id, "release", 0.08f)), hold(ref_of(id, "hold", 0.005f)),
        rate(sr > 1000.0f ? sr : 48000.0f) {
    sceil.value = sceil.target = -1;
    sin_g.time(0.02f, rate), sceil.time(0.02f, rate);
  }
  void reset() override {
    half[0].clear(), half[1].clear();
    g[0] = g[1] = 1;
    h[0] = h[1] = 0;
    started = false;
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    const float st = m::lowc(std::round(get(t, style)), 0, 2), lk = m::lowc(std::round(get(t, link)), 0, 2);
    sin_g.target = m::clampf(get(t, gain), -12, 24);
    sceil.target = m::clampf(get(t, ceiling), -30, 0);
    const float rel = m::clampf(get(t, release), 0.001f, 1), hl = m::lowc(get(t, hold), 0, 0.05f);
    if (!started) {
      started = true;
      sin_g.value = sin_g.target, sceil.value = sceil.target;
    }
    release_c = 1.0 - m::exp2c(-1.4426950408889634 / (static_cast<double>(rel) * rate));
    hold_n = static_cast<std::uint32_t>(std::round(hl * rate));
    // The knee width in dB that the style selects.
    const float K = st == 0 ? 0.5f : (st == 1 ? 2.0f : 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
      sin_g.step(), sceil.step();
      const float gi = m::db2g(static_cast<float>(sin_g.value)), cg = m::db2g(static_cast<float>(sceil.value));
      // An input that overflows under the input gain counts as 0 too (else inf times a zero gain).
      float x[2] = {std::isfinite(L[i]) ? L[i] * gi : 0, std::isfinite(R[i]) ? R[i] * gi : 0}, tg[2];
      for (float& v : x) v = std::isfinite(v) ? v : 0.0f;
      for (int c = 0; c < 2; ++c) {
        // Very small samples are flushed only on the way into the upsampler; the output below
        // still uses x[c] itself.
        const float fed = (std::fabs(x[c]) < 1e-30f || !std::isfinite(x[c])) ? 0.0f : x[c];
        const auto [u0, u1] = half[c].up(fed);
        // The peak covers the sample and the two interpolated values of the halfband, so a crest
        // between samples is limited as well.
        const float pk = std::max({std::fabs(x[c]), std::fabs(u0), std::fabs(u1)});
        if (pk > 0) {
          const float over = m::g2db(pk) - m::g2db(cg);
          // The reduction in dB grows quadratically across the knee and one for one above it. With
          // a 2 dB knee, a peak exactly at the ceiling is reduced by 1 / 4 = 0.25 dB.
          const float r = over <= -K / 2 ? 0.0f : (over < K / 2 ? (over + K / 2) * (over + K / 2) / (2 * K) : over);
          float v = std::min(m::db2g(-r), 1.0f);
          // cg / p, one step lower where the rounded quotient would carry the peak over the ceiling,
          // so that no output sample exceeds the ceiling level.
          float hard = cg > 0 ? cg / pk : 1.0f;
          if (cg > 0 && pk * hard > cg) hard = std::nextafter(hard, 0.0f);
          if (hard < v) v = hard;
          tg[c] = v;
        } else {
          tg[c] = 1;
        }
      }
      // Link 0 gives both channels the smaller gain. 1 limits the left channel alone and 2 the
      // right alone, the other being asked for a gain of 1.
      if (lk == 0) tg[0] = tg[1] = std::min(tg[0], tg[1]);
      else if (lk == 1) tg[1] = 1;
      else tg[0] = 1;
      for (int c = 0; c < 2; ++c) {
        // The gain drops at once to a lower target and arms the hold. It then stays put for hold_n
        // samples before gliding back up; a target equal to the current gain does not arm the hold
        // again.
        if (tg[c] < g[c]) {
          g[c] = tg[c];
          h[c] = hold_n;
        } else if (h[c] > 0) {
          --h[c];
        } else {
          g[c] = g[c] + (tg[c] - g[c]) * static_cast<float>(release_c);
        }
      }
      L[i] = x[0] * g[0], R[i] = x[1] * g[1];
      // A channel limited by its own peaks (or both, linked) never exceeds the ceiling.
      over_ceiling = over_ceiling || (lk != 2 && std::fabs(L[i]) > cg) || (lk != 1 && std::fabs(R[i]) > cg);
    }
  }
  // reset does not clear this flag, so a single sample over the ceiling is still reported after a
  // reset. The driver asks after every processed block.
  bool over_ceiling = false;
  bool broken() const override { return over_ceiling; }
  int tail_done() const override { return static_cast<float>(sin_g.value) == 0.0f && g[0] >= 1 && g[1] >= 1; }
  float cost(const TableValues&) const override { return 98; }
};

// ---- EQ -----------------------------------------------------------------------------------------------
float choice(float v, float hi) {
  const float r = std::round(v);
  return std::isnan(r) ? 0.0f : m::clampf(r, 0, hi);
}

struct EqModel final : Model {
  struct Band {
    Ref type, chan, on, freq, gain, q, dyn, threshold, attack, release;
    m::Section mid[2], side[2], det_mid, det_side;
    m::Smooth freq_s, q_s, gain_s, dyn_s, thr_s;
    double env = 0, att = 0, rel = 0;
    float stype = -1, schan = -1;
    bool is_on = false, started = false;
    // A band moves its gain with the signal only if its shape has a gain: peak (0), low shelf (3)
    // and high shelf (4).
    bool dynamic() const { return dyn_s.value > kTinyD && (stype == 0 || stype == 3 || stype == 4); }
  };
  Ref channel, out_gain, mix;
  Band bands[8];
  m::Smooth out_s, mix_s;
  float rate;
  // Counts processed samples and sets the 16-sample grid on which coefficients are renewed. reset
  // leaves it alone, so the grid runs on across resets and is independent of block lengths.
  std::uint32_t counter = 0;
  bool started = false;
  float uchan = 0;
  EqModel(const std::string& id, float sr)
      : channel(ref_of(id, "channel", 0)), out_gain(ref_of(id, "out.gain", 0)), mix(ref_of(id, "mix", 1)),
        rate(sr > 1000.0f ? sr : 48000.0f) {
    out_s.time(0.02f, rate), mix_s.time(0.02f, rate);
    mix_s.value = mix_s.target = 1;
    for (int b = 0; b < 8; ++b) {
      Band& B = bands[b];
      const std::string p = "band" + std::to_string(b + 1) + ".";
      B.type = ref_of(id, p + "type", 0), B.chan = ref_of(id, p + "chan", 0), B.on = ref_of(id, p + "on", 0);
      B.freq = ref_of(id, p + "freq", 1000), B.gain = ref_of(id, p + "gain", 0), B.q = ref_of(id, p + "q", 1);
      B.dyn = ref_of(id, p + "dyn", 0), B.threshold = ref_of(id, p + "threshold", -24);
      B.attack = ref_of(id, p + "attack", 0.01f), B.release = ref_of(id, p + "release", 0.25f);
      B.freq_s.log_snap(1000), B.q_s.log_snap(1);
      B.freq_s.time(0.015f, rate), B.q_s.time(0.015f, rate);
      B.gain_s.time(0.02f, rate), B.dyn_s.time(0.02f, rate), B.thr_s.time(0.02f, rate);
      B.thr_s.value = B.thr_s.target = -24;
      B.stype = 0, B.schan = 0;
    }
  }
  void clear(Band& B) {
    B.env = 0;
    for (auto* sec : {&B.mid[0], &B.mid[1], &B.side[0], &B.side[1], &B.det_mid, &B.det_side}) sec->clear();
  }
  void reset() override {
    for (Band& B : bands) {
      clear(B);
      B.started = false;
      // -1 matches no real type or channel, so the next block sees a change and clears the band.
      B.stype = B.schan = -1;
    }
    started = false;
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    mix_s.target = m::clampf(get(t, mix), 0, 1);
    out_s.target = m::clampf(get(t, out_gain), -18, 18);
    uchan = choice(get(t, channel), 2);
    if (!started) {
      started = true;
      mix_s.value = mix_s.target, out_s.value = out_s.target;
    }
    for (Band& B : bands) {
      const float ty = choice(get(t, B.type), 7), ch = choice(get(t, B.chan), 2);
      const bool on = get(t, B.on) >= 0.5f;
      const float f = m::clampf(get(t, B.freq), 20, 20000), q = m::clampf(get(t, B.q), 0.1f, 18);
      B.freq_s.log_target(f), B.q_s.log_target(q);
      B.gain_s.target = m::clampf(get(t, B.gain), -18, 18);
      B.dyn_s.target = m::clampf(get(t, B.dyn), 0, 1);
      B.thr_s.target = m::clampf(get(t, B.threshold), -60, 0);
      if (!B.started) {
        B.started = true;
        B.freq_s.log_snap(f), B.q_s.log_snap(q);
        B.gain_s.value = B.gain_s.target, B.dyn_s.value = B.dyn_s.target, B.thr_s.value = B.thr_s.target;
      }
      // States built up by one shape do not fit another, so the filters and the envelope start
      // from zero when the type or the channel changes.
      if (ty != B.stype || ch != B.schan) {
        B.stype = ty, B.schan = ch;
        clear(B);
      }
      B.is_on = on;
      B.att = env_coef(m::clampf(get(t, B.attack), 0.0001f, 1), rate);
      B.rel = env_coef(m::clampf(get(t, B.release), 0.01f, 3), rate);
    }
    for (std::size_t i = 0; i < n; ++i) {
      mix_s.step(), out_s.step();
      for (Band& B : bands) B.freq_s.log_step(), B.q_s.log_step(), B.gain_s.step(), B.dyn_s.step(), B.thr_s.step();
      // Coefficients are costly and are renewed on one sample in 16, while the smoothers move on
      // every sample. The envelope read here is the one left by the previous sample.
      if (counter % 16 == 0) {
        for (Band& B : bands) {
          const float f = B.freq_s.log_value(), q = B.q_s.log_value();
          float g = static_cast<float>(B.gain_s.value);
          if (B.dynamic()) {
            // The gain moves between a static share and the full value: with gain 12 and dyn 0.5
            // the share is 6 dB, and an envelope of 0.5 gives 9 dB.
            const float sv = (1 - static_cast<float>(B.dyn_s.value)) * g;
            g = sv + (g - sv) * static_cast<float>(B.env);
          }
          m::Coefs c0, c1;
          switch (static_cast<int>(B.stype)) {
            case 0: c0 = m::design(m::kPeak, f, q, g, rate); break;
            // Low and high pass are two sections whose Q values together make a fourth-order
            // Butterworth response. The band's own Q setting has no effect on them.
            case 1: c0 = m::design(m::kLow, f, 0.5411961f, 0, rate), c1 = m::design(m::kLow, f, 1.306563f, 0, rate); break;
            case 2: c0 = m::design(m::kHigh, f, 0.5411961f, 0, rate), c1 = m::design(m::kHigh, f, 1.306563f, 0, rate); break;
            case 3: c0 = m::design(m::kLowShelf, f, q, g, rate); break;
            case 4: c0 = m::design(m::kHighShelf, f, q, g, rate); break;
            case 5: c0 = m::design(m::kNotch, f, q, 0, rate); break;
            case 6: c0 = m::design(m::kBand, f, q, 0, rate); break;
            default: c0 = m::design(m::kAll, f, q, 0, rate); break;
          }
          B.mid[0].c = B.side[0].c = c0, B.mid[1].c = B.side[1].c = c1;
          B.det_mid.c = B.det_side.c = m::design(m::kBand, f, m::clampf(q, 0.5f, 8), 0, rate);
        }
      }
      const double l = std::isfinite(L[i]) ? L[i] : 0, r = std::isfinite(R[i]) ? R[i] : 0;
      // The bands work on half the sum and half the difference of the channels; M + S and M - S
      // rebuild left and right at the end.
      double M = (l + r) * 0.5, S = (l - r) * 0.5;
      for (Band& B : bands) {
        bool fm, fs;
        // Channel setting 0 lets the bands work on mid and side, 1 on mid only and 2 on side only,
        // and the band's own setting narrows this further. A band left with neither is skipped,
        // and its states and envelope stand still.
        if (uchan == 0) fm = B.is_on && B.schan != 2, fs = B.is_on && B.schan != 1;
        else if (uchan == 1) fm = B.is_on && B.schan != 2, fs = false;
        else fm = false, fs = B.is_on && B.schan != 1;
        if (!fm && !fs) continue;
        if (B.dynamic()) {
          float level = 0;
          if (fm) level = std::fabs(m::fl(static_cast<float>(B.det_mid.tick(M))));
          if (fs) level = std::max(level, std::fabs(m::fl(static_cast<float>(B.det_side.tick(S)))));
          // The detector opens linearly over the 6 dB above the threshold: with a threshold of
          // -24, a level of -21 gives 0.5.
          const double tt = std::clamp((m::g2db(level) - B.thr_s.value) / 6, 0.0, 1.0);
          B.env = std::clamp(B.env + (tt - B.env) * (tt > B.env ? B.att : B.rel), 0.0, 1.0);
        }
        // The bands are in series, so each hears, and detects on, the output of those before it.
        if (fm) M = B.mid[1].run(m::fl(static_cast<float>(B.mid[0].tick(M))));
        if (fs) S = B.side[1].run(m::fl(static_cast<float>(B.side[0].tick(S))));
      }
      const double go = m::db2g(static_cast<float>(out_s.value)), mx = static_cast<float>(mix_s.value);
      // The output gain applies to the filtered part only. At mix 0 the dry sample comes back
      // unscaled.
      L[i] = static_cast<float>((1 - mx) * l + (M + S) * go * mx);
      R[i] = static_cast<float>((1 - mx) * r + (M - S) * go * mx);
      ++counter;
    }
  }
  int tail_done() const override {
    for (const Band& B : bands) {
      if (B.is_on) return 0;
    }
    return 1;
  }
  std::int64_t tail_length(const TableValues& t) const override {
    if (!(get(t, mix) > 0)) return 0;
    const float ch = choice(get(t, channel), 2);
    std::int64_t longest = 0;
    for (const Band& B : bands) {
      if (!(get(t, B.on) >= 0.5f)) continue;
      const float bc = choice(get(t, B.chan), 2);
      if ((ch == 1 && bc == 2) || (ch == 2 && bc == 1)) continue;
      for (const m::Section& sec : B.mid) {
        if (sec.c.a2 > 0 && sec.c.a2 < 1) {
          // For complex poles a2 is the squared pole radius, so this is the time for the ringing
          // to fall by a factor of 1000. With a2 = 0.98 it gives 684 samples. The side sections
          // hold the same coefficients and need no check of their own.
          longest = std::max(longest, static_cast<std::int64_t>(std::ceil(-13.815510557964274 / (m::log2c(sec.c.a2) * 0.6931471805599453))));
        }
      }
    }
    return longest;
  }
  float cost(const TableValues&) const override { return 72; }
};

// ---- Multiband ------------------------------------------------------------------------------------------
struct MultibandModel final : Model {
  // The same second-order section twice in a row with Q 0.7071, a fourth-order Linkwitz-Riley
  // filter. Such a low and high pass at one frequency add up to an allpass.
  struct Pair {
    m::Section s[2][2];  // [channel][section]
    void set(const m::Coefs& c) {
      for (auto& ch : s) ch[0].c = ch[1].c = c;
    }
    float run(int ch, float x) { return s[ch][1].run(s[ch][0].run(x)); }
  };
  struct Band {
    Ref threshold, ratio, knee, attack, release, makeup;
    m::Smooth thr, rat, kn, mk;
    double env = 0, att = 0, rel = 0;
  };
  Ref xo[3], mix;
  Pair lp[3], hp[3];
  m::Section ap[3][2];  // f1 and f3 only
  // The frequencies the filters were last designed for; -1 makes the first block design them.
  // reset clears filter states but keeps these, since the coefficients remain right.
  float stored_pair[3] = {-1, -1, -1}, stored_ap[3] = {-1, -1, -1};
  Band bands[4];
  m::Smooth xs[3], mix_s;
  float rate;
  bool started = false;
  MultibandModel(const std::string& id, float sr) : mix(ref_of(id, "mix", 1)), rate(sr > 1000.0f ? sr : 48000.0f) {
    const float fb[3] = {120, 1200, 6000};
    for (int k = 0; k < 3; ++k) {
      xo[k] = ref_of(id, "xover" + std::to_string(k + 1) + ".freq", fb[k]);
      xs[k].log_snap(1000);
      xs[k].time(0.015f, rate);
    }
    mix_s.value = mix_s.target = 1;
    mix_s.time(0.02f, rate);
    for (int b = 0; b < 4; ++b) {
      Band& B = bands[b];
      const std::string p = "band" + std::to_string(b + 1) + ".";
      B.threshold = ref_of(id, p + "threshold", -18), B.ratio = ref_of(id, p + "ratio", 2), B.knee = ref_of(id, p + "knee", 6);
      B.attack = ref_of(id, p + "attack", 0.01f), B.release = ref_of(id, p + "release", 0.12f), B.makeup = ref_of(id, p + "makeup", 0);
      B.thr.value = B.thr.target = -18, B.kn.value = B.kn.target = 6;
      B.rat.log_snap(2);
      B.thr.time(0.02f, rate), B.rat.time(0.015f, rate), B.kn.time(0.02f, rate), B.mk.time(0.02f, rate);
    }
  }
  void reset() override {
    for (int k = 0; k < 3; ++k) {
      for (auto& ch : lp[k].s) ch[0].clear(), ch[1].clear();
      for (auto& ch : hp[k].s) ch[0].clear(), ch[1].clear();
      ap[k][0].clear(), ap[k][1].clear();
    }
    for (Band& B : bands) B.env = 0;
    started = false;
  }
  void process(const TableValues& t, float* L, float* R, std::size_t n) override {
    if (n == 0) return;
    mix_s.target = m::clampf(get(t, mix), 0, 2);
    if (!started) mix_s.value = mix_s.target;
    float f[3];
    for (int k = 0; k < 3; ++k) {
      const float v = m::clampf(get(t, xo[k]), 20, 20000);
      xs[k].log_target(v);
      if (!started) xs[k].log_snap(v);
    }
    for (int k = 0; k < 3; ++k) f[k] = m::clampf(xs[k].log_value(), 20, 20000);
    // Keeps the crossovers at least an octave apart by pushing the upper ones up: 1000, 1500 and
    // 2500 become 1000, 2000 and 4000. If there is no room below 20000, as with a first crossover
    // of 8000, the fixed set 5000, 10000 and 20000 is used.
    f[1] = std::max(f[1], 2 * f[0]);
    if (f[2] < 2 * f[1]) {
      if (2 * f[1] > 20000) f[0] = 5000, f[1] = 10000, f[2] = 20000;
      else f[2] = 2 * f[1];
    }
    for (int k = 0; k < 3; ++k) {
      // The frequencies come from the smoothers as the last block left them, and a move of less
      // than 0.001 Hz does not cause a new design.
      if (std::fabs(f[k] - stored_pair[k]) >= 0.001f) {
        stored_pair[k] = f[k];
        lp[k].set(m::design(m::kLow, f[k], 0.70710677f, 0, rate));
        hp[k].set(m::design(m::kHigh, f[k], 0.70710677f, 0, rate));
      }
      if (k != 1 && std::fabs(f[k] - stored_ap[k]) >= 0.001f) {
        stored_ap[k] = f[k];
        ap[k][0].c = ap[k][1].c = m::design(m::kAll, f[k], 0.70710677f, 0, rate);
      }
    }
    for (Band& B : bands) {
      B.thr.target = m::clampf(get(t, B.threshold), -60, 0);
      B.rat.log_target(m::clampf(get(t, B.ratio), 1, 20));
      B.kn.target = m::clampf(get(t, B.knee), 0, 36);
      B.mk.target = m::clampf(get(t, B.makeup), -12, 24);
      if (!started) B.thr.value = B.thr.target, B.rat.value = B.rat.target, B.kn.value = B.kn.target, B.mk.value = B.mk.target;
      B.att = env_coef(m::clampf(get(t, B.attack), 0.0001f, 0.25f), rate);
      B.rel = env_coef(m::clampf(get(t, B.release), 0.01f, 2.5f), rate);
    }
    started = true;
    for (std::size_t i = 0; i < n; ++i) {
      mix_s.step();
      for (auto& x : xs) x.log_step();
      float band[4][2];
      float* io[2] = {L + i, R + i};
      for (int c = 0; c < 2; ++c) {
        const float x = std::isfinite(*io[c]) ? *io[c] : 0;
        // The middle crossover splits first. Each half then goes through the allpass of the
        // crossover it does not meet itself, so both halves get the same phase shift and the four
        // bands still add up flat.
        const float low = ap[2][c].run(lp[1].run(c, x)), high = ap[0][c].run(hp[1].run(c, x));
        band[0][c] = lp[0].run(c, low), band[1][c] = hp[0].run(c, low);
        band[2][c] = lp[2].run(c, high), band[3][c] = hp[2].run(c, high);
      }
      float out[2] = {0, 0};
      for (int k = 0; k < 4; ++k) {
        Band& B = bands[k];
        B.thr.step(), B.rat.log_step(), B.kn.step(), B.mk.step();
        // The louder channel of the band drives one gain for both, as in the compressor.
        const float in = m::g2db(std::max(std::fabs(band[k][0]), std::fabs(band[k][1])));
        const double target = std::min(gain_computer(in, static_cast<float>(B.thr.value), B.rat.log_value(),
                                                     static_cast<float>(B.kn.value)) - in, 0.0);
        B.env = B.env + (target - B.env) * (target < B.env ? B.att : B.rel);
        const float g = m::db2g(static_cast<float>(B.env * static_cast<float>(mix_s.value) + static_cast<float>(B.mk.value)));
        out[0] += band[k][0] * g, out[1] += band[k][1] * g;
      }
      // An overflowing sum (opposite bands past the f32 limit give NaN) counts as 0.
      L[i] = std::isfinite(out[0]) ? out[0] : 0, R[i] = std::isfinite(out[1]) ? out[1] : 0;
    }
  }
  int tail_done() const override {
    bool done = mix_s.value <= kTinyD;
    // With mix 0 and every makeup at 0 dB the band gains are exactly 1.
    for (const Band& B : bands) done = done && static_cast<float>(B.mk.value) == 0.0f;
    return done;
  }
  // The impulse response length of one section: the last step with an output of at least 0.001 of
  // the peak so far, the scan ending early after 64 outputs below 0.0001 of it.
  static std::int64_t ir_length(const m::Coefs& c) {
    // Measured on a fresh copy with zero states, so the running filters are not disturbed.
    m::Section sec{c};
    double peak = 0;
    std::int64_t last = 0;
    int quiet = 0;
    for (std::int64_t k = 0; k <= 32767; ++k) {
      const double y = std::fabs(sec.run(k == 0 ? 1.0f : 0.0f));
      peak = std::max(peak, y);
      if (k >= 1 && y >= 0.001 * peak) last = k;
      quiet = (peak > 0 && y < 0.0001 * peak) ? quiet + 1 : 0;
      if (quiet >= 64) break;
    }
    return last;
  }
  // Uses the coefficients of the last processed block, not the values passed in.
  std::int64_t tail_length(const TableValues&) const override {
    std::int64_t longest = 0;
    for (int k = 0; k < 3; ++k) longest = std::max({longest, ir_length(lp[k].s[0][0].c), ir_length(hp[k].s[0][0].c)});
    return longest;
  }
  float cost(const TableValues&) const override { return 326; }
};

// ---- the driver -----------------------------------------------------------------------------------
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>((next() >> 40) * 5.9604644775390625e-8); }
};

// name is the label in messages and test names, while the unit's parameter prefix comes from
// kRackUnitIds[slot].
struct Case {
  const char* name;
  std::size_t slot;
  std::vector<Knob> knobs;
  std::function<std::unique_ptr<Model>(const std::string&, float)> make;
  float tol;        // 0: the same bits; else |difference| <= tol x max(floor, |model|)
  float floor = 1;
};

// Of twelve equally likely outcomes, one each is the low edge, the high edge, a hostile value and
// a value up to two ranges outside. The remaining draws are ordinary ones.
float draw_knob(Rng& rng, const Knob& k) {
  const std::uint32_t c = rng.below(12);
  static constexpr float kHostile[] = {NAN, kInf, -kInf, 1e30f, -1e30f, 3.4e38f, -3.4e38f, 1e-40f};
  if (c == 0) return k.lo;
  if (c == 1) return k.hi;
  if (c == 2) return kHostile[rng.below(8)];
  if (c == 3) return rng.below(2) ? k.lo - (k.hi - k.lo) * rng.uniform(0, 2) : k.hi + (k.hi - k.lo) * rng.uniform(0, 2);
  if (k.choice) {
    // The min catches the rare draw that rounds up to hi + 1. One outcome moves the choice by a
    // half, to test how ties are rounded.
    const float v = std::floor(rng.uniform(k.lo, k.hi + 1));
    return c == 4 ? v + (rng.below(2) ? 0.5f : -0.5f) : std::min(v, k.hi);
  }
  return rng.uniform(k.lo, k.hi);
}

// Random signals of a few kinds, both channels; phases run on across blocks.
struct Signals {
  double phase = 0, freq = 0.01;
  float amp = 0.5f;
  int kind = 0;
  void pick(Rng& rng, float rate) {
    kind = static_cast<int>(rng.below(9));
    // The frequency is drawn evenly on a logarithmic scale from 15 Hz to 0.45 of the rate and
    // stored as cycles per sample.
    freq = std::exp(rng.uniform(std::log(15.0f), std::log(0.45f * rate))) / rate;
    const float amps[] = {1e-7f, 0.001f, 0.1f, 0.5f, 1, 1.5f, 4, 30};
    amp = amps[rng.below(8)];
  }
  void fill(Rng& rng, float* l, float* r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      float a = 0, b = 0;
      switch (kind) {
        case 0: break;                                                    // silence
        case 1: a = amp * rng.uniform(-1, 1), b = amp * rng.uniform(-1, 1); break;  // noise
        case 2: case 3:                                                   // sines, the right a quarter turn on
          a = amp * static_cast<float>(std::sin(6.283185307179586 * phase));
          b = kind == 2 ? a : amp * static_cast<float>(std::cos(6.283185307179586 * phase));
          phase += freq;
          phase -= std::floor(phase);
          break;
        case 4: a = b = rng.below(20) == 0 ? amp : 0.0f; break;           // impulses
        case 5: a = amp, b = -amp * 0.5f; break;                          // DC
        case 6: {                                                         // hostile samples in noise
          static constexpr float kBad[] = {NAN, kInf, -kInf, 1e30f, -3e38f, 1e-38f, 1e-45f, 0.0f};
          a = rng.below(4) ? amp * rng.uniform(-1, 1) : kBad[rng.below(8)];
          b = rng.below(4) ? amp * rng.uniform(-1, 1) : kBad[rng.below(8)];
          break;
        }
        case 7: a = 1e-33f * (rng.below(2) ? 1 : -1), b = 3e-39f; break;  // below the flush level
        default: a = rng.below(2) ? amp : -amp, b = -a; break;            // loud square
      }
      l[i] = a, r[i] = b;
    }
  }
};

unsigned probe_steps() {
  const char* env = std::getenv("VESK_COLOUR_PROBE_STEPS");
  return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 800u;
}

// Runs one unit beside its model for a seed; stops at the first difference, naming seed, step and sample.
// Adds the seed's loud output samples to `loud_sum`: the walk's coverage is judged over all the seeds of
// a run, since a single walk may by chance pick mostly quiet signals and settings.
void probe(const Case& c, std::uint64_t seed, unsigned steps, std::uint64_t& loud_sum) {
  // The slot is mixed into the seed, so two units do not walk the same path for the same seed.
  Rng rng{seed * 0x9e3779b97f4a7c15ULL + c.slot};
  static constexpr float kRates[] = {48000, 44100, 96000, 800};
  // 800 is below the models' limit of 1000 and tests the fallback to 48000; the context gets the
  // rate that is then in force.
  const float rate = kRates[rng.below(4)];
  const std::string id(kRackUnitIds[c.slot]);
  std::unique_ptr<FxUnit> unit = fx_unit_new(c.slot, helvix_param_table(), nullptr, rate);
  std::unique_ptr<Model> model = c.make(id, rate);
  TableValues t;
  const UnitContext ctx{rate > 1000 ? rate : 48000.0f, 120.0f, 1};
  Signals sig;
  sig.pick(rng, ctx.sample_rate);
  std::vector<float> l, r, ml, mr;
  std::string trace;
  unsigned edits = 0, loud = 0;
  for (unsigned step = 0; step < steps; ++step) {
    // Of 100 draws, 22 change a parameter, 3 reset, 7 change the signal and 68 process a block.
    const std::uint32_t op = rng.below(100);
    if (op < 22) {
      const Knob& k = c.knobs[rng.below(static_cast<std::uint32_t>(c.knobs.size()))];
      const ParamIndex found = helvix_param_table().index_of(id + "." + k.key);
      if (!found) continue;
      const float v = draw_knob(rng, k);
      const bool mod = rng.below(4) == 0;
      (mod ? t.modulated : t.base)[found.index] = v;
      ++edits;
      trace += std::string(" ") + (mod ? "~" : "") + k.key + "=" + std::to_string(v);
    } else if (op < 25) {
      unit->reset();
      model->reset();
      trace += " reset";
    } else if (op < 32) {
      sig.pick(rng, ctx.sample_rate);
      trace += " sig" + std::to_string(sig.kind);
    } else {
      // Most blocks have 0 to 16 samples and one in eight up to 79, so empty blocks and odd
      // lengths both occur.
      const std::size_t n = rng.below(8) == 0 ? rng.below(80) : rng.below(17);
      l.resize(n), r.resize(n);
      sig.fill(rng, l.data(), r.data(), n);
      ml = l, mr = r;
      const std::vector<float> in_l = l, in_r = r;
      // Now and then a right span longer than the left: the shorter length counts.
      std::vector<float> r_long = r;
      const bool longer = rng.below(6) == 0;
      // The extra samples hold 0.25 as a marker, and the first of them is checked after the call.
      if (longer) r_long.resize(n + 3, 0.25f);
      {
        // The count covers the unit's process alone: the buffers are sized before the scope opens,
        // and the model, which may allocate, runs after it.
        const vesk::test::AllocationScope scope;
        unit->process(t.values(), ctx, l, r_long);
        ASSERT_EQ(scope.count(), 0u) << c.name << " allocated; seed " << seed << " step " << step;
      }
      if (longer) {
        ASSERT_EQ(r_long[n], 0.25f) << c.name << " wrote beyond the shorter span";
      }
      model->process(t, ml.data(), mr.data(), n);
      trace += " run" + std::to_string(n);
      if (trace.size() > 6000) trace.erase(0, trace.size() - 6000);
      for (std::size_t i = 0; i < n; ++i) {
        const float got[2] = {l[i], r_long[i]}, want[2] = {ml[i], mr[i]};
        // Loudness is counted on the left channel only.
        loud += std::fabs(got[0]) > 1e-3f ? 1 : 0;
        for (int ch = 0; ch < 2; ++ch) {
          // Only a model that itself overflows (no clamp on a gain, an input near the f32 limit)
          // may give a non-finite sample, and then the same one.
          ASSERT_TRUE(std::isfinite(got[ch]) || !std::isfinite(want[ch]))
              << c.name << " not finite; seed " << seed << " step " << step << " sample " << i << " unit " << got[ch]
              << " model " << want[ch] << " in " << in_l[i] << " " << in_r[i] << "\n  trace:" << trace;
          // Near the f32 limit the EQ's f32 arithmetic parts from the model's f64.
          if (c.slot == 0 && std::fabs(want[ch]) > 1e37f) continue;
          // Both NaN only where the model itself gives NaN (the Utility's unclamped gain).
          const bool ok = (std::isnan(got[ch]) && std::isnan(want[ch])) ||
                          got[ch] == want[ch] ||
                          (c.tol > 0 && std::fabs(got[ch] - want[ch]) <= c.tol * std::max(c.floor, std::fabs(want[ch])));
          ASSERT_TRUE(ok) << c.name << " seed " << seed << " step " << step << " sample " << i << "/" << n
                          << (ch ? " right" : " left") << ": unit " << got[ch] << " model " << want[ch]
                          << " (rate " << rate << ")\n  trace:" << trace;
        }
      }
      ASSERT_FALSE(model->broken()) << c.name << " broke its promise; seed " << seed << " step " << step;
      // Tails and costs now and then (the multiband's scan of its sections is long).
      if (rng.below(c.slot == 4 ? 40 : 4) == 0) {
        ASSERT_EQ(static_cast<std::int64_t>(unit->tail_length(t.values())), model->tail_length(t))
            << c.name << " tail_length; seed " << seed << " step " << step << "\n  trace:" << trace;
        ASSERT_EQ(unit->cost(t.values()), model->cost(t)) << c.name << " cost; seed " << seed << " step " << step;
      }
      if (model->tail_done() >= 0) {
        // This follows both process calls with no parameter change in between, so unit and model
        // are asked about the same block.
        ASSERT_EQ(unit->tail_done(), model->tail_done() == 1) << c.name << " tail_done; seed " << seed << " step " << step
                                                              << "\n  trace:" << trace;
      }
    }
  }
  // The walk reached the parameters; whether it sounded is judged over the run (loud_sum).
  EXPECT_GT(edits, steps / 10) << c.name << " seed " << seed;
  loud_sum += loud;
}

template <class M>
std::function<std::unique_ptr<Model>(const std::string&, float)> maker() {
  return [](const std::string& id, float rate) { return std::make_unique<M>(id, rate); };
}

std::vector<Knob> eq_knobs() {
  // Keys outlive the table: they are built once.
  static std::vector<std::string> keys;
  std::vector<Knob> out = {{"channel", 0, 2, true}, {"out.gain", -18, 18, false}, {"mix", 0, 1, false}};
  static const Knob band[] = {{"type", 0, 7, true}, {"chan", 0, 2, true}, {"on", 0, 1, true}, {"freq", 20, 20000, false},
                              {"gain", -18, 18, false}, {"q", 0.1f, 18, false}, {"dyn", 0, 1, false},
                              {"threshold", -60, 0, false}, {"attack", 0.0001f, 1, false}, {"release", 0.01f, 3, false}};
  // The whole list is filled before the first c_str is taken. A later push_back could move the
  // strings and leave the knobs with dangling pointers.
  if (keys.empty()) {
    for (int b = 1; b <= 8; ++b) for (const Knob& k : band) keys.push_back("band" + std::to_string(b) + "." + k.key);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Keys are stored band by band, ten at a time, so i % 10 finds the knob a key was made from.
    const Knob& k = band[i % 10];
    // The first bands more often, so that a few bands are on at once.
    if (i < 30 || i % 3 == 0) out.push_back({keys[i].c_str(), k.lo, k.hi, k.choice});
  }
  return out;
}

std::vector<Knob> mb_knobs() {
  static std::vector<std::string> keys;
  std::vector<Knob> out = {{"xover1.freq", 20, 20000, false}, {"xover2.freq", 20, 20000, false},
                           {"xover3.freq", 20, 20000, false}, {"mix", 0, 2, false}};
  static const Knob band[] = {{"threshold", -60, 0, false}, {"ratio", 1, 20, false}, {"knee", 0, 36, false},
                              {"attack", 0.0001f, 0.25f, false}, {"release", 0.01f, 2.5f, false}, {"makeup", -12, 24, false}};
  if (keys.empty()) {
    for (int b = 1; b <= 4; ++b) for (const Knob& k : band) keys.push_back("band" + std::to_string(b) + "." + k.key);
  }
  // Six keys per band, in the order of the table above, so i % 6 recovers the range.
  for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i].c_str(), band[i % 6].lo, band[i % 6].hi, band[i % 6].choice});
  return out;
}

// Saturation and distortion tilt their tone through shelves, whose square root of A the designers
// take by Newton's iteration (an ulp from the correctly rounded root at times): a few ulps of
// tolerance there, the same bits elsewhere.
const std::vector<Case>& cases() {
  // The last one or two numbers of a row are the tolerance and its floor. With 1e-6 and 1e-3 the
  // allowed difference is relative down to a sample of 0.001 and stays at 1e-9 below that.
  static const std::vector<Case> all = {
      {"util1", 23, {{"gain", -24, 24, false}, {"width", 0, 2, false}, {"pan", -1, 1, false}, {"mono", 0, 500, false}},
       maker<UtilityModel>(), 0},
      {"sat1", 6,
       {{"mode", 0, 2, true}, {"drive", 0, 36, false}, {"tone", -1, 1, false}, {"mix", 0, 1, false},
        {"output", -18, 18, false}, {"tape.speed", 15, 30, false}, {"tape.bias", -1, 1, false},
        {"tape.hiss", 0, 1, false}, {"tape.wow", 0, 1, false}, {"tube.bias", -1, 1, false}, {"band1.drive", 0, 36, false}},
       maker<SaturationModel>(), 1e-6f, 1e-3f},
      {"dist1", 12, {{"mode", 0, 3, true}, {"drive", 0, 36, false}, {"tone", -1, 1, false}, {"mix", 0, 1, false}},
       maker<DistortionModel>(), 1e-6f, 1e-3f},
      {"lofi1", 14, {{"bits", 1, 24, true}, {"rate", 200, 48000, false}, {"noise", 0, 1, false}, {"mix", 0, 1, false}},
       maker<LofiModel>(), 0},
      {"comp1", 2,
       // The style three times over: a style's values hold only until a parameter moves.
       {{"style", 0, 5, true}, {"style", 0, 5, true}, {"style", 0, 5, true}, {"topology", 0, 1, true}, {"detect", 0, 1, true}, {"threshold", -60, 0, false},
        {"ratio", 1, 20, false}, {"knee", 0, 36, false}, {"attack", 0.0001f, 0.25f, false}, {"release", 0.01f, 2.5f, false},
        {"makeup", -12, 24, false}, {"mix", 0, 2, false}},
       maker<CompressorModel>(), 0},
      {"lim1", 5,
       {{"style", 0, 2, true}, {"target", 0, 2, true}, {"link", 0, 2, true}, {"gain", -12, 24, false},
        {"ceiling", -30, 0, false}, {"release", 0.001f, 1, false}, {"hold", 0, 0.05f, false}},
       maker<LimiterModel>(), 0},
      // The EQ's last mix runs in f32 rather than f64: a tolerance.
      {"eq1", 0, eq_knobs(), maker<EqModel>(), 1e-5f},
      {"mb1", 4, mb_knobs(), maker<MultibandModel>(), 0},
  };
  return all;
}

class ColourUnitsProbe : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ColourUnitsProbe, UnitFollowsItsModelSampleBySample) {
  const Case& c = cases()[GetParam()];
  const std::vector<std::uint64_t> seeds = vesk::test::probe_seeds({1u, 2u, 3u, 17u, 4242u});
  const unsigned steps = probe_steps();
  std::uint64_t loud = 0;
  for (std::uint64_t seed : seeds) {
    probe(c, seed, steps, loud);
    // A failed ASSERT inside probe only returns from probe, so the test has to look for it before
    // it starts the next seed.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The walks sounded: on average more loud output samples than steps per seed.
  EXPECT_GT(loud, static_cast<std::uint64_t>(steps) * seeds.size()) << c.name << " over " << seeds.size() << " seeds";
}

// The test range follows the size of the table, so a new row is picked up by itself. Its name
// becomes part of the test name and must consist of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Units, ColourUnitsProbe, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& p) { return std::string(cases()[p.param].name); });

// The helpers the units stand on, against plain models, bit for bit.
TEST(ColourUnitsProbeHelpers, SeriesLevelsDesignersAndHalfbandMatchPlainModels) {
  Rng rng{99};
  for (int i = 0; i < 20000; ++i) {
    // Magnitudes run from near 0 to about 3160, past both clamps of the exponential. The divisions
    // below bring the same number into useful ranges for tanh and for decibels.
    const double x = rng.uniform(-1.0f, 1.0f) * std::pow(10.0, rng.uniform(-3, 3.5f));
    const double ex = m::exp2c(x), lx = m::log2c(std::fabs(x));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(helvix_exp2_clamped(x)), std::bit_cast<std::uint64_t>(ex)) << x;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(helvix_log2_checked(std::fabs(x))), std::bit_cast<std::uint64_t>(lx)) << x;
    const auto f = static_cast<float>(x / 50);
    ASSERT_EQ(helvix_tanh(f), m::tanh(f)) << f;
    ASSERT_EQ(db_to_gain(static_cast<float>(x / 10)), m::db2g(static_cast<float>(x / 10))) << x;
    ASSERT_EQ(gain_to_db(static_cast<float>(x)), m::g2db(static_cast<float>(x))) << x;
    const auto [s, co] = sin_cos_turns(x);
    const auto [ms, mc] = m::sincos(x);
    ASSERT_EQ(s, ms) << x;
    ASSERT_EQ(co, mc) << x;
  }
  // The many-at-once forms give the same bits as one at a time.
  for (int i = 0; i < 2000; ++i) {
    // 37 is no multiple of 2, 4 or 8, so a loop that works in groups has a remainder to handle.
    float in[37], out[37], db[37], g[37];
    for (float& v : in) v = rng.uniform(-1, 1) * std::pow(10.0f, rng.uniform(-4, 1.6f));
    helvix_tanh_many(in, out, 37);
    db_to_gain_many(in, db, 37);
    gain_to_db_many(in, g, 37);
    for (int k = 0; k < 37; ++k) {
      ASSERT_EQ(out[k], m::tanh(in[k])) << in[k];
      ASSERT_EQ(db[k], m::db2g(in[k])) << in[k];
      ASSERT_EQ(g[k], m::g2db(in[k])) << in[k];
    }
  }
  for (double x : {0.0, -0.0, 1e-310, 5e-324, 1e308, static_cast<double>(NAN), static_cast<double>(kInf), 5000.0, -5000.0}) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(helvix_log2_checked(x)), std::bit_cast<std::uint64_t>(m::log2c(x))) << x;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(helvix_exp2_clamped(x)), std::bit_cast<std::uint64_t>(m::exp2c(x))) << x;
  }
  using D = BiquadCoefs (*)(float, float, float, float);
  const D gains[] = {biquad_peak, biquad_low_shelf, biquad_high_shelf};
  using P = BiquadCoefs (*)(float, float, float);
  // The order must match the first five values of Shape, because k indexes both.
  const P plains[] = {biquad_lowpass, biquad_highpass, biquad_bandpass, biquad_notch, biquad_allpass};
  for (int i = 0; i < 5000; ++i) {
    // Frequencies from 1 to about 60000 Hz and Q from 0.0067 to 20 reach beyond the designers'
    // clamps; gains of ±80 dB below do the same. The NaN cases fall at different intervals, so
    // they occur both alone and together.
    const float f = i % 50 == 0 ? NAN : std::exp(rng.uniform(0, 11)), q = i % 70 == 0 ? NAN : std::exp(rng.uniform(-5, 3));
    const float g = i % 90 == 0 ? NAN : rng.uniform(-80, 80), rate = i % 3 == 0 ? 44100.0f : 48000.0f;
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(m::same(m::design(static_cast<m::Shape>(k), f, q, 0, rate), plains[k](f, q, rate))) << k << " " << f << " " << q;
    ASSERT_TRUE(m::same(m::design(m::kPeak, f, q, g, rate), biquad_peak(f, q, g, rate))) << f << " " << q << " " << g;
    // The shelves take sqrt(A) from the designers' own Newton iteration, which ends up to an ulp
    // away from the correctly rounded root a quarter of the time: they agree to double precision.
    for (int k = 1; k < 3; ++k) {
      const m::Coefs want = m::design(static_cast<m::Shape>(5 + k), f, q, g, rate);
      const BiquadCoefs got = gains[k](f, q, g, rate);
      const double w[5] = {want.b0, want.b1, want.b2, want.a1, want.a2}, h[5] = {got.b0, got.b1, got.b2, got.a1, got.a2};
      for (int j = 0; j < 5; ++j) ASSERT_NEAR(h[j], w[j], 1e-14 * std::max(1.0, std::fabs(w[j]))) << k << " " << f << " " << q << " " << g;
    }
  }
  Halfband up = halfband_new(2), down = halfband_new(2);
  m::Half mu, md;
  for (int i = 0; i < 4000; ++i) {
    // NaN and infinity are mixed in to show that the filters flush them and carry on exactly as
    // the model does.
    const float x = i % 97 == 0 ? NAN : (i % 89 == 0 ? kInf : rng.uniform(-2, 2));
    float two[2], one = 0;
    halfband_upsample(up, std::span<const float>(&x, 1), two);
    const auto [a, b] = mu.up(x);
    ASSERT_EQ(two[0], a) << i;
    ASSERT_EQ(two[1], b) << i;
    halfband_downsample(down, two, std::span<float>(&one, 1));
    ASSERT_EQ(one, md.down(a, b)) << i;
  }
}

// The factory builds each probed slot's kind; an index beyond the last slot gives a pass-through
// placeholder of kind 16.
TEST(ColourUnitsProbeHelpers, FactoryBuildsEachKindAndAPassThroughBeyondTheLastSlot) {
  struct Row {
    std::size_t slot;
    UnitKind kind;
  };
  const Row rows[] = {{0, UnitKind::Eq},         {1, UnitKind::Eq},         {2, UnitKind::Compressor}, {3, UnitKind::Compressor},
                      {4, UnitKind::Multiband},  {5, UnitKind::Limiter},    {6, UnitKind::Saturation}, {7, UnitKind::Saturation},
                      {12, UnitKind::Distortion}, {13, UnitKind::Distortion}, {14, UnitKind::Lofi},     {23, UnitKind::Utility},
                      {24, UnitKind::Utility}};
  for (const Row& row : rows) EXPECT_EQ(fx_unit_new(row.slot, helvix_param_table(), nullptr, 48000.0f)->kind(), row.kind) << row.slot;
  TableValues t;
  auto unit = fx_unit_new(25, helvix_param_table(), nullptr, 48000.0f);
  EXPECT_EQ(unit->kind(), UnitKind::Utility);
  EXPECT_TRUE(unit->tail_done());
  std::vector<float> l = {1.0f, NAN, -3.0f}, r = {0.5f, 2.0f, kInf};
  // The placeholder leaves NaN and infinity as they are, so it does not even clean its input as
  // the real units do.
  unit->process(t.values(), UnitContext{}, l, r);
  EXPECT_EQ(l[0], 1.0f);
  EXPECT_TRUE(std::isnan(l[1]));
  EXPECT_EQ(r[2], kInf);
}

// Every parameter of every probed unit set to each hostile value alone, through a loud block: the
// unit follows its model (NaN and infinite choices included) and stays finite.
TEST(ColourUnitsProbeHelpers, EachHostileSettingAloneFollowsTheModel) {
  static constexpr float kBad[] = {NAN, kInf, -kInf, 1e30f, -1e30f, 3.4e38f, 2.5f, -0.5f};
  for (const Case& c : cases()) {
    const std::string id(kRackUnitIds[c.slot]);
    for (const Knob& k : c.knobs) {
      const ParamIndex found = helvix_param_table().index_of(id + "." + k.key);
      if (!found) continue;
      for (float bad : kBad) {
        TableValues t;
        t.base[found.index] = bad;
        auto unit = fx_unit_new(c.slot, helvix_param_table(), nullptr, 48000.0f);
        auto model = c.make(id, 48000.0f);
        std::vector<float> l(64), r(64);
        // The parameter index is the seed, so the values of one parameter are all tried with the
        // same noise.
        Rng rng{found.index};
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = rng.uniform(-1, 1), r[i] = rng.uniform(-1, 1);
        std::vector<float> ml = l, mr = r;
        unit->process(t.values(), UnitContext{}, l, r);
        model->process(t, ml.data(), mr.data(), l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
          ASSERT_TRUE((std::isfinite(l[i]) && std::isfinite(r[i])) || !std::isfinite(ml[i])) << c.name << " " << k.key << "=" << bad;
          const float tol = c.tol * std::max(1.0f, std::fabs(ml[i]));
          ASSERT_TRUE(l[i] == ml[i] || std::fabs(l[i] - ml[i]) <= tol || (std::isnan(l[i]) && std::isnan(ml[i])))
              << c.name << " " << k.key << "=" << bad << " sample " << i << ": unit " << l[i] << " model " << ml[i];
        }
      }
    }
  }
}

// At mix 0 the EQ gives the dry input exactly, whatever its bands do: also when a band rings near the
// f32 limit and the output gain is above 0 dB.
TEST(ColourUnitsProbeHelpers, EqAtZeroMixGivesTheDryInputEvenNearTheFloatLimit) {
  struct Row {
    float first_l, first_r;
  };
  const Row rows[] = {{3e38f, 3e38f}, {3e38f, -3e38f}, {-3.4e38f, 1.0f}, {kInf, 3e38f}};
  for (const Row& row : rows) {
    TableValues t;
    t.set("eq1.mix", 0.0f);
    t.set("eq1.out.gain", 18.0f);
    t.set("eq1.band1.on", 1.0f);
    t.set("eq1.band1.gain", 18.0f);
    t.set("eq1.band1.q", 18.0f);
    t.set("eq1.band2.on", 1.0f);
    t.set("eq1.band2.chan", 2.0f);
    t.set("eq1.band2.type", 3.0f);
    t.set("eq1.band2.gain", 18.0f);
    auto unit = fx_unit_new(0, helvix_param_table(), nullptr, 48000.0f);
    std::vector<float> l(64), r(64);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * static_cast<float>(std::sin(0.13 * static_cast<double>(i)));
    l[0] = row.first_l, r[0] = row.first_r;
    const std::vector<float> dl = l, dr = r;
    // The block is split in two so that the ringing set off by the huge first sample is still in
    // the filters when the second call starts.
    unit->process(t.values(), UnitContext{}, std::span(l).subspan(0, 16), std::span(r).subspan(0, 16));
    unit->process(t.values(), UnitContext{}, std::span(l).subspan(16), std::span(r).subspan(16));
    for (std::size_t i = 0; i < l.size(); ++i) {
      // Dry means the input after the unit's own replacement of non-finite samples by 0, hence the
      // exception for infinity.
      ASSERT_EQ(l[i], std::isfinite(dl[i]) ? dl[i] : 0.0f) << row.first_l << " sample " << i;
      ASSERT_EQ(r[i], std::isfinite(dr[i]) ? dr[i] : 0.0f) << row.first_r << " sample " << i;
    }
  }
}

// ---- measured properties -------------------------------------------------------------------------
struct Setting {
  const char* key;
  float value;
};

// A unit of a slot with the settings, run in 16-sample chunks over a stereo signal, in place.
void run_unit(std::size_t slot, const std::vector<Setting>& settings, std::vector<float>& l, std::vector<float>& r) {
  TableValues t;
  for (const Setting& st : settings) t.set(std::string(kRackUnitIds[slot]) + "." + st.key, st.value);
  auto unit = fx_unit_new(slot, helvix_param_table(), nullptr, 48000.0f);
  for (std::size_t i = 0; i < l.size(); i += 16) {
    const std::size_t n = std::min<std::size_t>(16, l.size() - i);
    unit->process(t.values(), UnitContext{}, std::span(l).subspan(i, n), std::span(r).subspan(i, n));
  }
}

float peak_db(const std::vector<float>& x, std::size_t from) {
  float p = 0;
  for (std::size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
  return 20.0f * std::log10(p);
}

// The level of a sine of hz in x[from..], in dB, by projection on sine and cosine (a sample peak
// would miss the crest of a phase-shifted sine).
float tone_db(const std::vector<float>& x, std::size_t from, double hz) {
  double a = 0, b = 0;
  for (std::size_t i = from; i < x.size(); ++i) {
    const double w = 6.283185307179586 * hz * static_cast<double>(i) / 48000.0;
    a += x[i] * std::sin(w);
    b += x[i] * std::cos(w);
  }
  const double n = static_cast<double>(x.size() - from);
  return static_cast<float>(20 * std::log10(2 * std::sqrt(a * a + b * b) / n + 1e-300));
}

std::vector<float> sine(double hz, float amp, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = amp * static_cast<float>(std::sin(6.283185307179586 * hz * static_cast<double>(i) / 48000.0));
  return x;
}

// A settled compressor reduces a steady level by what the gain computer gives for it, scaled by mix.
TEST(ColourUnitsProbeHelpers, CompressorSettlesOnTheGainComputersReduction) {
  struct Row {
    float threshold, ratio, knee, mix, level_db, reduction_db;
  };
  // Reductions worked out by hand. In the last row 24 dB over at 20:1 leaves 1.2 dB, a reduction
  // of 22.8. The row at -26 sits on the lower edge of a 12 dB knee, where the reduction is still
  // 0.
  const Row rows[] = {
      {-20, 4, 0, 1, -14, 4.5f},   {-20, 4, 0, 2, -14, 9.0f},  {-20, 4, 12, 1, -20, 1.125f},
      {-20, 4, 12, 1, -26, 0.0f},  {-20, 4, 0, 0, -14, 0.0f},  {-30, 20, 0, 1, -6, 22.8f},
  };
  for (const Row& row : rows) {
    const float level = std::pow(10.0f, row.level_db / 20);
    // A constant level with opposite signs: the detector takes absolute values, so both channels
    // count the same and the level has no ripple.
    std::vector<float> l(24000, level), r(24000, -level);
    run_unit(2, {{"threshold", row.threshold}, {"ratio", row.ratio}, {"knee", row.knee}, {"mix", row.mix},
                 {"attack", 0.0001f}, {"release", 0.01f}, {"makeup", 0}},
             l, r);
    EXPECT_NEAR(20 * std::log10(std::fabs(l.back())) - row.level_db, -row.reduction_db, 0.01) << row.threshold << " " << row.ratio << " " << row.knee << " " << row.mix;
  }
}

// An EQ band's response at a test frequency is the one its shape gives.
TEST(ColourUnitsProbeHelpers, EqBandResponseAtItsFrequency) {
  struct Row {
    float type, freq, gain, q, test_hz, want_db, tol_db;
  };
  // The stop-band values follow from a fourth-order slope: five times the cutoff gives 80 *
  // log10(5) = 56 dB, and a tenth of it gives 80 dB. The wider tolerance leaves room for the
  // bending of the frequency scale near half the rate.
  const Row rows[] = {
      {0, 1000, 12, 1, 1000, 12, 0.1f},      {0, 1000, -9, 2, 1000, -9, 0.1f},     {0, 1000, 12, 1, 100, 0.4f, 0.5f},
      {1, 1000, 0, 1, 100, 0, 0.1f},         {1, 1000, 0, 1, 5000, -56, 4.0f},     {2, 1000, 0, 1, 5000, 0, 0.1f},
      {2, 1000, 0, 1, 100, -80, 4.0f},       {3, 1000, 6, 0.7071f, 40, 6, 0.3f},   {4, 1000, -6, 0.7071f, 15000, -6, 0.3f},
      {5, 1000, 0, 2, 1000, -40, -1},     {6, 1000, 0, 2, 1000, 0, 0.1f},       {7, 1000, 0, 1, 3000, 0, 0.05f},
  };
  for (const Row& row : rows) {
    std::vector<float> l = sine(row.test_hz, 0.25f, 48000), r = l;
    run_unit(0, {{"band1.on", 1}, {"band1.type", row.type}, {"band1.freq", row.freq}, {"band1.gain", row.gain}, {"band1.q", row.q}},
             l, r);
    // Only the second half second is measured, after the filter has settled, and the level of the
    // input sine is taken off.
    const float got = tone_db(l, 24000, row.test_hz) - 20 * std::log10(0.25f);
    // A negative tolerance asks for at most want_db (a notch's depth).
    if (row.tol_db < 0) {
      EXPECT_LT(got, row.want_db) << "type " << row.type << " at " << row.test_hz;
    } else {
      EXPECT_NEAR(got, row.want_db, row.tol_db) << "type " << row.type << " at " << row.test_hz;
    }
  }
}

// The limiter holds a loud sine under its ceiling and passes a quiet one unchanged.
TEST(ColourUnitsProbeHelpers, LimiterHoldsTheCeilingAndPassesQuietSignals) {
  struct Row {
    float gain, style, link;
    bool limits;
  };
  // In the last row the sine peaks at about -6 dB, below the knee under the -1 dB ceiling, so the
  // gain stays at exactly 1 and the output must equal the input.
  const Row rows[] = {{12, 0, 0, true}, {24, 1, 0, true}, {18, 2, 0, true}, {0, 0, 0, false}};
  const float cg = db_to_gain(-1.0f);
  for (const Row& row : rows) {
    std::vector<float> l = sine(997, 0.5f, 24000), r = sine(1501, 0.5f, 24000);
    const std::vector<float> dry = l;
    run_unit(5, {{"gain", row.gain}, {"style", row.style}, {"link", row.link}, {"ceiling", -1}}, l, r);
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_LE(std::fabs(l[i]), cg) << row.gain << " sample " << i;
      ASSERT_LE(std::fabs(r[i]), cg) << row.gain << " sample " << i;
      if (!row.limits) {
        ASSERT_EQ(l[i], dry[i]) << i;
      }
    }
    if (row.limits) {
      // The lower bound shows that the limiter does not simply turn the signal down far more than
      // needed.
      EXPECT_GT(peak_db(l, 12000), -2.5f) << row.gain;
    }
  }
}

// At mix 0 and no make-up the multiband's bands sum to all-pass responses: flat in magnitude.
TEST(ColourUnitsProbeHelpers, MultibandAtZeroMixIsFlat) {
  for (double hz : {42.0, 1200.0, 15000.0}) {  // whole periods in the measured 8000 samples
    std::vector<float> l = sine(hz, 0.5f, 16000), r = l;
    run_unit(4, {{"mix", 0}}, l, r);
    EXPECT_NEAR(tone_db(l, 8000, hz) - 20 * std::log10(0.5f), 0.0f, 0.02f) << hz;
  }
}

// Tape hiss sits near -58 dB even at hiss 0 (uniform noise: RMS 1/sqrt(3) of its peak); the other
// curves add none; Lo-fi at one bit gives only -1, 0 and 1.
TEST(ColourUnitsProbeHelpers, TapeHissLevelAndOneBitLofi) {
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    std::vector<float> l(48000, 0.0f), r = l;
    run_unit(6, {{"mode", mode}, {"tape.hiss", 0}, {"mix", 1}, {"output", 0}}, l, r);
    double e = 0;
    for (float x : l) e += static_cast<double>(x) * x;
    const double rms_db = 10 * std::log10(e / static_cast<double>(l.size()) + 1e-30);
    if (mode == 0) {
      // The RMS of uniform noise is its peak divided by the square root of 3, which is 4.77 dB
      // lower.
      EXPECT_NEAR(rms_db, -58 - 4.77, 0.5);
    } else {
      EXPECT_LT(rms_db, -200);
    }
  }
  std::vector<float> l = sine(440, 0.9f, 4800), r = l;
  run_unit(14, {{"bits", 1}, {"rate", 48000}, {"mix", 1}}, l, r);
  // At one bit there is one step per unit, so samples of at least 0.5 in size go to the nearest of
  // -1 and 1 (a tie of -0.5 goes to 0) and the rest to 0.
  for (float x : l) ASSERT_TRUE(x == -1.0f || x == 0.0f || x == 1.0f) << x;
}

// The saturation never emits infinity, even for dry samples near the f32 limit under +18 dB.
TEST(ColourUnitsProbeHelpers, SaturationNeverEmitsInfinity) {
  for (float mix : {0.0f, 0.5f}) {
    std::vector<float> l = {3e38f, -3.4e38f, 0.5f, 3e38f}, r = {-3e38f, 1.0f, 3.4e38f, 0.0f};
    // +18 dB is a factor of about 7.9, which carries dry samples of 3e38 past the f32 limit unless
    // the unit handles the overflow.
    run_unit(6, {{"mode", 1}, {"mix", mix}, {"output", 18}}, l, r);
    for (std::size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << mix << " sample " << i;
  }
}
}  // namespace colour_probe
}  // namespace
}  // namespace vesk::helvix
