// A seeded random probe of the time and modulation units. Delay, chorus, ensemble, phaser, flanger,
// frequency shifter and filter unit run beside plain models of what they should do, under random
// parameter values (in range, at the edges, out of range, infinite, huge, tiny moves, NaN modulation),
// random block lengths and unequal spans, tempo and quality changes, resets and random signals (noise,
// sines, impulses, silence, huge and non-finite samples): every output sample is compared bit for bit,
// the tail answers after every call (one sample a call near each tail's end), allocation in process,
// and at the end that the tail dies away. The models use the shared value helpers (smoother times,
// turns, tanh, biquad designs, the filter cores and the halfband) and do everything else themselves.
// The convolution unit runs beside a direct convolution (within rounding), and the reverb is held to
// what its settings fix from outside: no allocation, finite output, mix 0 dry, its tail answers.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fx_test_support.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/halfband.h"
#include "helvix/dsp/series_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/convolution_unit.h"
#include "helvix/fx/delay_unit.h"
#include "helvix/fx/filter_shift_units.h"
#include "helvix/fx/modulation_units.h"
#include "helvix/fx/reverb_unit.h"
#include "helvix/filters/filter_core.h"
#include "helvix/params/param_table.h"
#include "seeded_rng.h"
#include "probe_rounds.h"

namespace vesk::helvix {
namespace {
namespace time_probe {

using testing::TableValues;

// Starting value of the silence counters. It lies far above the counts the models wait for, so a
// fresh or reset model answers that its tail is done before any input has come, and one loud
// sample puts the counter to 0.
constexpr std::uint32_t kHeld = 2147483647;
// Largest 32-bit count. It serves both as the answer for an endless tail and as the ceiling where
// the silence counters stop, so that a very long silence cannot wrap a counter round to 0 and
// reopen a finished tail.
constexpr std::uint32_t kOnes = 4294967295U;

// ---- helpers every model shares --------------------------------------------------------------

float clean(float x) { return std::isfinite(x) ? x : 0.0f; }
// Stricter than clean: besides NaN and infinities it drops magnitudes below 1e-30, so feedback
// paths settle on an exact zero. The threshold is part of the bit comparison, so moving it changes
// late tail samples.
float flush(float x) { return (x != x || std::fabs(x) < 1e-30f || std::isinf(x)) ? 0.0f : x; }
// The same rule for double filter states, with a much lower floor. States may decay far below what
// a float can hold before they become zero, while the float output is flushed separately at 1e-30.
double flush_state(double x) { return (x != x || std::fabs(x) < 1e-200 || std::isinf(x)) ? 0.0 : x; }
float clampf(float v, float lo, float hi) { return std::clamp(v, lo, hi); }
// Counts samples in a row where both channels stay under 1e-6, and one louder sample in either
// channel starts it over. Callers pass values already put through clean, because a NaN would not
// compare reliably inside std::max.
void count_quiet(std::uint32_t& c, float l, float r) {
  if (std::max(std::fabs(l), std::fabs(r)) < 1e-6f) {
    if (c < kOnes) ++c;
  } else {
    c = 0;
  }
}

// One-pole glide: v is the current value, t the target, c the share of the remaining distance
// covered per sample. Changing t alone glides, while setting v as well jumps, which the models do
// in their first block.
struct Smooth {
  double v = 0, t = 0, c = 1;
  // Places value and target together, so nothing is left to glide. Only the coefficient comes from
  // the shared smoother helper; the stepping below is worked out independently.
  void at(double x, float seconds, double rate) {
    v = t = x;
    Smoother s{};
    smoother_set_time(s, seconds, static_cast<float>(rate));
    c = s.coef;
  }
  // The order matters for exact results: move, snap, then flush. With target 1 the value snaps
  // once it is about 1e-12 away, and with target 0 once it is within 1e-18. Without the snap, a
  // mix of 0 or 1 would only be approached and the output would keep a trace of the other signal.
  double step() {
    v = v + (t - v) * c;
    if (std::fabs(t - v) <= std::fabs(t) * 1e-12 + 1e-18) v = t;
    if (v != v || std::fabs(v) < 1e-30) v = 0;
    return v;
  }
};

// A sine and cosine pair used as an oscillator, with angles in turns, so 0.25 is a quarter circle.
// Multiplying by a fixed step replaces a sine call per sample; the rounding this gathers is taken
// out by unit().
struct Rot {
  double c = 1, s = 0;
  static Rot of(double turns) {
    const auto [sn, cs] = sin_cos_turns(turns);
    return {cs, sn};
  }
  // Angle addition. Both new parts are computed from the old pair before either is stored; writing
  // s first and reading it again for c would distort the rotation.
  void turn(const Rot& by) {
    const double s2 = s * by.c + c * by.s, c2 = c * by.c - s * by.s;
    s = s2;
    c = c2;
  }
  // Brings the pair back to length 1 without changing its angle. Since this alters the low bits,
  // the moments at which a model calls it must match the unit's own. A zero length is left alone,
  // to avoid dividing by it.
  void unit() {
    const double len = std::sqrt(c * c + s * s);
    if (len > 0) {
      c /= len;
      s /= len;
    }
  }
};

// A ring read back by four-point Lagrange interpolation.
struct Ring {
  std::vector<float> x;
  // Slot the next push will write. The newest sample is therefore at offset 1 behind w, not offset
  // 0, and the read offsets below count from there.
  std::size_t w = 0;
  explicit Ring(std::size_t n = 2) : x(n, 0.0f) {}
  // A NaN or infinity is stored as 0, so one bad sample cannot stay in the line and come back
  // through a feedback loop.
  void push(float v) {
    x[w] = std::isfinite(v) ? v : 0.0f;
    w = w + 1 == x.size() ? 0 : w + 1;
  }
  void clear() {
    std::fill(x.begin(), x.end(), 0.0f);
    w = 0;
  }
  // Delay counts back from the write position. For 2.25 the whole part is 2 and t is 0.25, the
  // four points are offsets 1 to 4, and the result lies between offsets 2 and 3. Delays under 2
  // are raised to 2, because the point before the whole part must be at least offset 1. A NaN
  // delay fails both comparisons and also becomes 2.
  float read(double delay, double max_delay) const {
    const double d = delay > max_delay ? max_delay : (delay >= 2 ? delay : 2.0);
    const double i = std::floor(d);
    const auto t = static_cast<float>(d - i);
    const auto n = static_cast<std::int64_t>(x.size());
    float p[4];
    for (int k = 0; k < 4; ++k) {
      // Offsets stay within 1 and n - 1, so the position is at worst n - 1 below zero and one
      // addition of n brings it back into the ring.
      const std::int64_t off = std::clamp<std::int64_t>(static_cast<std::int64_t>(i) - 1 + k, 1, n - 1);
      const std::int64_t at = static_cast<std::int64_t>(w) - off;
      const float v = x[static_cast<std::size_t>(at < 0 ? at + n : at)];
      p[k] = (v != v || std::fabs(v) < 1e-30f || std::fabs(v) > 3.4028235e38f) ? 0.0f : v;
    }
    // Coefficients of the cubic through the four points, placed at -1, 0, 1 and 2. At t = 0 the
    // result is p[1], and at t = 1 the terms sum to p[2], so neighbouring segments meet. The
    // arithmetic is float in this exact grouping; a rearranged but equal formula could differ in
    // the last bit and fail the comparison.
    const float c1 = p[2] - p[0] / 3.0f - p[1] / 2.0f - p[3] / 6.0f;
    const float c2 = (p[0] + p[2]) / 2.0f - p[1];
    const float c3 = (p[1] - p[2]) / 2.0f + (p[3] - p[0]) / 6.0f;
    const float y = ((c3 * t + c2) * t + c1) * t + p[1];
    return (y != y || std::fabs(y) < 1e-30f || std::fabs(y) > 3.4028235e38f) ? 0.0f : y;
  }
};

// Passes round a loop of gain fb that still count towards its tail. For 0.5 the log is -1, so
// ceil(9.97) gives 10, and for 0.95 it gives 135. Zero, negative and NaN gains give 0; a gain of 1
// or more does not decay and gives the endless count.
std::uint32_t repeats(float fb) {
  if (!(fb > 0)) return 0;
  if (fb >= 1) return kOnes;
  const double n = std::ceil(-9.965784284662087 / helvix_log2_checked(fb));
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

// A unit's keys, read the way every unit reads a bound row.
struct Reader {
  const TableValues* t = nullptr;
  std::string id;
  mutable std::vector<std::pair<const char*, std::uint32_t>> rows;  // looked up once per key (the keys are literals)
  float operator()(const char* key) const {
    std::uint32_t at = 0;
    // Compares the pointers, not the text. The same word at a second address merely adds another
    // row with the same index, but a key built in reused memory could hit a stale row, so keys
    // must stay in place as long as the reader.
    auto hit = std::find_if(rows.begin(), rows.end(), [&](const auto& e) { return e.first == key; });
    if (hit != rows.end()) {
      at = hit->second;
    } else {
      const ParamIndex found = helvix_param_table().index_of(id + "." + key);
      // An unknown key throws, so a misspelled name stops the test here rather than quietly
      // reading another row.
      if (!found) throw std::invalid_argument(id + "." + key);
      at = static_cast<std::uint32_t>(found.index);
      rows.emplace_back(key, at);
    }
    // The modulated value wins unless it is NaN, in which case the base is read. Infinite or
    // out-of-range values pass through unchanged, and each model limits them to its own range.
    const float m = t->modulated[at];
    return std::isnan(m) ? t->base[at] : m;
  }
};

// ---- models -------------------------------------------------------------------------------------

struct Model {
  // Contract of the models: process rewrites both buffers in place and must be called with the
  // same block lengths, in the same order, as the unit. tail_length is worked out from the
  // settings as they stand now, while tail_done depends on the state left by the last process
  // call, so the two can disagree just after a setting moves.
  virtual ~Model() = default;
  virtual void reset() = 0;
  virtual void process(const Reader& p, const UnitContext& ctx, float* l, float* r, std::size_t n) = 0;
  virtual std::uint32_t tail_length(const Reader& p) const = 0;
  virtual bool tail_done() const = 0;
  virtual std::string describe() const { return {}; }
  /// Silent input samples still to go before the tail says it is done (at most 0 when it is).
  virtual std::int64_t quiet_left() const = 0;
};

// Up to four voices read the two delay lines around 15 ms, each swept by up to 10 ms at full depth
// and a quarter turn after the one before. The first voice feeds the left side, the second the
// right, and later ones add to both at half level. Input silence alone decides when the tail is
// done, since there is no feedback.
struct ChorusModel final : Model {
  double rate;
  Ring line[2];
  double read_max;
  Rot ph[4], step{};
  std::uint64_t counter = 0;
  Smooth mix, depth;
  // Outside the range the rate is clamped to, so the first process call designs the step. Reset
  // leaves both the cached rate and the step as they are, and the sweep keeps its speed across a
  // reset.
  float rate_cache = -1;
  std::uint32_t silence = kHeld, needed;
  bool started = false;
  explicit ChorusModel(double r) : rate(r) {
    // At 48 kHz this gives 1200 + 24 = 1224 slots, a longest read of 1219 and a silence count of
    // 1216. The four-point read at 1219 reaches offset 1221, which is still inside the ring.
    const auto len = static_cast<std::size_t>(std::ceil(0.025 * rate)) + 24;
    line[0] = line[1] = Ring(len);
    read_max = static_cast<double>(len) - 5;
    needed = static_cast<std::uint32_t>(std::ceil(0.025 * rate)) + 16;
    reset();
  }
  void reset() override {
    line[0].clear();
    line[1].clear();
    for (int k = 0; k < 4; ++k) ph[k] = Rot::of(0.25 * k);
    mix.at(0.5, 0.003f, rate);
    depth.at(0, 0.003f, rate);
    started = false;
    counter = 0;
    silence = kHeld;
  }
  void process(const Reader& p, const UnitContext&, float* l, float* r, std::size_t n) override {
    const int voices = static_cast<int>(std::round(clampf(p("voices"), 1, 4)));
    const float hz = clampf(p("rate"), 0.05f, 10);
    if (std::fabs(hz - rate_cache) > 1e-6f) {
      step = Rot::of(hz / rate);
      rate_cache = hz;
    }
    depth.t = clampf(p("depth"), 0, 1);
    mix.t = clampf(p("mix"), 0, 1);
    // The first block after a reset starts at its targets, so the placeholder values set in reset
    // are not heard as a glide.
    if (!started) {
      depth.v = depth.t;
      mix.v = mix.t;
      started = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float L = clean(l[i]), R = clean(r[i]);
      const double d = depth.step();
      const auto m = static_cast<float>(mix.step());
      // Counts samples rather than calls, so the rescaling falls on the same samples however the
      // signal is cut into blocks. It comes before the turn; swapping the two would change the low
      // bits.
      if (counter % 64 == 0)
        for (Rot& q : ph) q.unit();
      ++counter;
      for (Rot& q : ph) q.turn(step);
      line[0].push(L);
      line[1].push(R);
      float rd[4][2];
      for (int k = 0; k < voices; ++k) {
        // The lines were pushed just above, so the newest sample is at offset 1 and the added 1.0
        // makes the rest a true delay. At 48 kHz and full depth the read runs from 241 to 1201; at
        // depth 0 it stays at 721.
        const double delay = 1.0 + rate * std::max(0.015 + 0.01 * d * ph[k].s, 0.0);
        rd[k][0] = line[0].read(delay, read_max);
        rd[k][1] = line[1].read(delay, read_max);
      }
      float wl, wr;
      if (voices == 1) {
        wl = 0.5f * rd[0][0];
        wr = 0.5f * rd[0][1];
      } else {
        wl = rd[0][0];
        wr = rd[1][1];
        for (int k = 2; k < voices; ++k) {
          wl += 0.5f * rd[k][0];
          wr += 0.5f * rd[k][1];
        }
      }
      l[i] = m * wl + L * (1 - m);
      r[i] = m * wr + R * (1 - m);
      count_quiet(silence, L, R);
    }
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (!(p("mix") > 0)) return 0;
    const double d = clampf(p("depth"), 0, 1);
    // Follows the depth: at 48 kHz and depth 0 this is 720 + 2 = 722. tail_done does not follow it
    // and waits for the full 1216 silent samples at that rate.
    return static_cast<std::uint32_t>(std::ceil(rate * std::max(0.015 + 0.01 * d, 0.0))) + 2;
  }
  bool tail_done() const override { return silence >= needed; }
  std::int64_t quiet_left() const override { return std::int64_t{needed} - silence; }
};

// Two to six voices with fixed base delays 10 ms apart, each moved by a fast and a slow rotor, are
// spread across the stereo field. All start phases differ, so the voices do not sweep together. As
// in the chorus there is no feedback, and the silent input samples decide the tail.
struct EnsembleModel final : Model {
  double rate;
  Ring line[2];
  double read_max;
  Rot fast[6], slow[6], fstep, sstep;
  Smooth mix, detune, width;
  std::uint32_t silence = kHeld, needed;
  bool started = false;
  explicit EnsembleModel(double r) : rate(r) {
    // 0.0657 s is the farthest read: the sixth voice's 62 ms plus the two sweeps of 2.5 and 1.2
    // ms. At 48 kHz that is 3153.6, rounded up to 3154, so 3178 slots. A longer sweep or a further
    // voice would need this figure raised in the tail counts as well.
    const auto len = static_cast<std::size_t>(std::ceil(0.0657 * rate)) + 24;
    line[0] = line[1] = Ring(len);
    read_max = static_cast<double>(len) - 5;
    needed = static_cast<std::uint32_t>(std::ceil(0.0657 * rate)) + 16;
    fstep = Rot::of(1.13 / rate);
    sstep = Rot::of(0.47 / rate);
    reset();
  }
  void reset() override {
    line[0].clear();
    line[1].clear();
    for (int k = 0; k < 6; ++k) {
      fast[k] = Rot::of((k + 1) * 0.6180339887498949);
      slow[k] = Rot::of((k + 1) * 0.6180339887498949 + 0.2912859970626636);
    }
    mix.at(0.5, 0.003f, rate);
    detune.at(0, 0.003f, rate);
    width.at(1, 0.003f, rate);
    started = false;
    silence = kHeld;
  }
  void process(const Reader& p, const UnitContext&, float* l, float* r, std::size_t n) override {
    const int v = std::clamp(static_cast<int>(std::round(clampf(p("voices"), 2, 6))), 2, 6);
    detune.t = clampf(p("detune"), 0, 1);
    width.t = clampf(p("width"), 0, 1);
    mix.t = clampf(p("mix"), 0, 1);
    if (!started) {
      detune.v = detune.t;
      width.v = width.t;
      mix.v = mix.t;
      started = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float L = clean(l[i]), R = clean(r[i]);
      const double dt = detune.step();
      const auto w = static_cast<float>(width.step());
      const auto m = static_cast<float>(mix.step());
      // All six pairs turn even when fewer voices sound, so a voice that is switched on later
      // enters at the phase it would have had all along.
      for (int k = 0; k < 6; ++k) {
        fast[k].turn(fstep);
        slow[k].turn(sstep);
      }
      line[0].push(L);
      line[1].push(R);
      float wl = 0, wr = 0;
      for (int k = 0; k < v; ++k) {
        const double delay =
            ((12 + 10 * k) * 0.001 + 0.0025 * dt * fast[k].s + 0.0012 * dt * slow[k].s) * rate;
        // The delay is limited first and the extra sample added afterwards, because the current
        // input already sits at offset 1.
        const double at = std::clamp(delay, 2.0, read_max) + 1.0;
        // Spreads the voices evenly from -1 to 1: three voices get -1, 0 and 1. The divisor is at
        // least 1 because v is held to 2 or more. Width 0 brings all of them to the centre, where
        // both gains below are 1.
        const float pan = (2.0f * static_cast<float>(k) / static_cast<float>(v - 1) - 1.0f) * w;
        // Pan only lowers the far side. At -1 the left gain is held to 1 and the right is 0; at
        // 0.5 the left is 0.5 and the right 1. Each side reads its own line, so a voice is not a
        // mono copy.
        wl += line[0].read(at, read_max) * std::min(1 - pan, 1.0f);
        wr += line[1].read(at, read_max) * std::min(1 + pan, 1.0f);
      }
      l[i] = m * wl + (1 - m) * L;
      r[i] = m * wr + (1 - m) * R;
      count_quiet(silence, L, R);
    }
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (!(p("mix") > 0)) return 0;
    return static_cast<std::uint32_t>(std::ceil(rate * 0.0657)) + 2;
  }
  bool tail_done() const override { return silence >= needed; }
  std::int64_t quiet_left() const override { return std::int64_t{needed} - silence; }
};

// The phaser's and the flanger's shared controls: the sweep's rate held to 0.05..10 Hz (its step kept
// while the rate moves less than 1e-6), and depth, feedback and mix, which start where they stand.
struct SweptModel : Model {
  Rot step;
  Smooth mix, depth, fb;
  float rate_cache;
  bool started = false;
  // The value given must be the rate for which the derived constructor has already designed its
  // step. If the knob stands there from the start, take_controls sees no change and that step
  // stays in use.
  explicit SweptModel(float first_rate) : rate_cache(first_rate) {}
  void take_controls(const Reader& p, double rate) {
    const float hz = clampf(p("rate"), 0.05f, 10);
    if (std::fabs(hz - rate_cache) > 1e-6f) {
      step = Rot::of(hz / rate);
      rate_cache = hz;
    }
    depth.t = clampf(p("depth"), 0, 1);
    fb.t = clampf(p("fb"), -0.95f, 0.95f);
    mix.t = clampf(p("mix"), 0, 1);
    // The derived reset clears the flag, so the next call places all three controls on their
    // targets instead of gliding from the reset values.
    if (!started) {
      depth.v = depth.t;
      fb.v = fb.t;
      mix.v = mix.t;
      started = true;
    }
  }
};

// A chain of up to twelve first-order allpass sections per channel, with the last one fed back to
// the input. Both channels share the coefficients, which one slow rotor sweeps. Changing the
// number of sections clears their history, and the tail is a fixed length that depends only on
// whether feedback is present.
struct PhaserModel final : SweptModel {
  double rate;
  float y[2][12]{}, x[2][12]{}, coef[12]{};
  Rot ph;
  std::uint64_t counter = 0;
  std::size_t in_use = 6;
  float last_fb = 0;
  std::uint32_t silence = kHeld;
  explicit PhaserModel(double r) : SweptModel(0.3f), rate(r) {
    step = Rot::of(0.3f / rate);
    mix.at(0.5, 0.003f, rate);
    depth.at(0, 0.003f, rate);
    fb.at(0.3, 0.003f, rate);
    design(1);
  }
  void design(double S) {
    for (int k = 0; k < 12; ++k) {
      // Each section sits 1.5 times above the one before, since 2 to the power 0.585 is 1.5: at S
      // = 1 they lie at 160, 240, 360 Hz and so on.
      const double f = S * 160 * helvix_exp2(static_cast<float>(k) * 0.5849625007211562f);
      // Holds the corner just under half the sample rate. It matters for the upper sections: at
      // full upward sweep the twelfth asks for about 39 kHz, which at 48 kHz has no finite tangent
      // within reach.
      const double wv = std::clamp(f / rate, 1e-5, 0.499999);
      // Half of wv in turns is the angle pi f / rate, so s / c is the tangent an allpass design
      // needs. The floor on c guards the division as the angle nears a quarter turn.
      const auto [s, c] = sin_cos_turns(wv / 2);
      const double t = s / std::max(c, 1e-9);
      coef[k] = static_cast<float>((1 - t) / (1 + t));
    }
  }
  void reset() override {
    std::fill(&y[0][0], &y[0][0] + 24, 0.0f);
    std::fill(&x[0][0], &x[0][0] + 24, 0.0f);
    ph = {};
    counter = 0;
    // The sweep restarts at phase 0 but keeps its speed. The step is rebuilt from the cached rate,
    // because take_controls will not rebuild it while the knob stays where it was.
    step = Rot::of(clampf(rate_cache, 0.05f, 10) / rate);
    mix.at(0.5, 0.003f, rate);
    depth.at(0, 0.003f, rate);
    fb.at(0, 0.003f, rate);
    // No allowed section count is 0, so the next process call always takes the branch that clears
    // the sections and notes the new count.
    in_use = 0;
    started = false;
    silence = kHeld;
    design(1);
  }
  void process(const Reader& p, const UnitContext&, float* l, float* r, std::size_t n) override {
    const auto poles = static_cast<std::size_t>(std::round(clampf(p("poles"), 2, 12)));
    if (poles != in_use) {
      std::fill(&y[0][0], &y[0][0] + 24, 0.0f);
      std::fill(&x[0][0], &x[0][0] + 24, 0.0f);
      in_use = poles;
    }
    take_controls(p, rate);
    for (std::size_t i = 0; i < n; ++i) {
      const float in[2] = {clean(l[i]), clean(r[i])};
      const double d = depth.step();
      const auto f = static_cast<float>(fb.step());
      const auto m = static_cast<float>(mix.step());
      last_fb = f;
      // The coefficients are redesigned every 16 samples by sample count and held in between. The
      // design uses the rotor before this sample's turn and the depth after its step. Full depth
      // moves the corners 1.5 octaves up and down.
      if (counter % 16 == 0) design(helvix_exp2(static_cast<float>(ph.s * d * 1.5)));
      ph.turn(step);
      ++counter;
      float out[2];
      for (int ch = 0; ch < 2; ++ch) {
        // The loop below has not yet overwritten the last section, so this is its output from the
        // previous sample, a one-sample feedback delay. The limit of 8 keeps the loop bounded for
        // huge inputs.
        float v = clampf(in[ch] + f * y[ch][poles - 1], -8, 8);
        for (std::size_t k = 0; k < poles; ++k) {
          float o = coef[k] * (v + y[ch][k]) - x[ch][k];
          if (!std::isfinite(o)) o = 0;
          x[ch][k] = v;
          y[ch][k] = o;
          v = o;
        }
        out[ch] = m * v + (1 - m) * in[ch];
      }
      l[i] = out[0];
      r[i] = out[1];
      count_quiet(silence, in[0], in[1]);
    }
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (!(p("mix") > 0)) return 0;
    const float f = clampf(p("fb"), -0.95f, 0.95f);
    // The lengths are given for 48 kHz and scale with the rate: without feedback 2560 becomes 5120
    // at 96 kHz. The knob decides here, while tail_done looks at the smoothed feedback the last
    // sample actually used.
    return static_cast<std::uint32_t>(rate / 48000 * (std::fabs(f) <= 1e-6f ? 2560 : 84000));
  }
  bool tail_done() const override { return silence >= rate / 48000 * (std::fabs(last_fb) <= 1e-6f ? 2560 : 84000); }
  std::int64_t quiet_left() const override {
    // Rounds up so that it reaches 0 exactly when tail_done turns true. At 22050 Hz with feedback
    // the threshold is 38587.5, so the 38588th silent sample is the one that ends the tail,
    // whereas tail_length cuts the same figure down to 38587.
    return static_cast<std::int64_t>(std::ceil(rate / 48000 * (std::fabs(last_fb) <= 1e-6f ? 2560 : 84000))) - silence;
  }
};

// One modulated read per channel is mixed with the input and fed back into the same line. The line
// is read before it is written, so the delay needs no extra sample here, unlike the chorus. The
// tail depends on depth and feedback, because each pass round the line repeats the sound.
struct FlangerModel final : SweptModel {
  double rate;
  Ring line[2];
  double read_max;
  Rot ph;
  std::uint64_t counter = 0;
  float last_depth = 0, last_fb = 0;
  std::uint32_t silence = kHeld;
  explicit FlangerModel(double r) : SweptModel(0.2f), rate(r) {
    const auto len = static_cast<std::size_t>(std::ceil(0.01 * rate)) + 24;
    line[0] = line[1] = Ring(len);
    read_max = static_cast<double>(len) - 5;
    step = Rot::of(0.2f / rate);
    mix.at(0.5, 0.003f, rate);
    depth.at(0.5, 0.003f, rate);
    fb.at(0.5, 0.003f, rate);
  }
  void reset() override {
    line[0].clear();
    line[1].clear();
    ph = {};
    counter = 0;
    step = Rot::of(clampf(rate_cache, 0.05f, 10) / rate);
    mix.at(0.5, 0.003f, rate);
    depth.at(0, 0.003f, rate);
    fb.at(0, 0.003f, rate);
    started = false;
    silence = kHeld;
  }
  void process(const Reader& p, const UnitContext&, float* l, float* r, std::size_t n) override {
    take_controls(p, rate);
    for (std::size_t i = 0; i < n; ++i) {
      const float in[2] = {clean(l[i]), clean(r[i])};
      const double d = depth.step();
      const auto f = static_cast<float>(fb.step());
      const auto m = static_cast<float>(mix.step());
      last_depth = static_cast<float>(d);
      last_fb = f;
      if (counter % 64 == 0) ph.unit();
      ++counter;
      ph.turn(step);
      // At 48 kHz and full depth this runs from 0.1 ms, or 4.8 samples, to 10 ms, or 480 samples.
      // At depth 0 the sweep has no effect and the delay stays at 4.8.
      const double delay = std::clamp(rate * (9.9 * d * (0.5 + 0.5 * ph.s) + 0.1) * 0.001, 2.0, read_max);
      float out[2];
      for (int ch = 0; ch < 2; ++ch) {
        const float w = line[ch].read(delay, read_max);
        // The written value is limited to 8, so a huge input cannot build up over repeated passes.
        // The wet output above takes w from before the feedback is added.
        line[ch].push(clampf(w * f + in[ch], -8, 8));
        out[ch] = m * w + (1 - m) * in[ch];
      }
      l[i] = out[0];
      r[i] = out[1];
      count_quiet(silence, in[0], in[1]);
    }
  }
  // Longest delay times the number of passes, plus one for the first. At 48 kHz with full depth
  // and feedback 0.5 it is 10 ms times 11, about 5280 samples. Feedback counts by magnitude, since
  // a negative one rings just as long, and the cap below 1 keeps the count finite.
  std::uint32_t span(double d, float f) const {
    const std::uint32_t k = repeats(std::min(std::fabs(f), 0.999999f));
    const double s = std::ceil((0.1 + 9.9 * d) * 0.001 * rate * (static_cast<double>(k) + 1));
    return s >= 4294967295.0 ? kOnes : static_cast<std::uint32_t>(s);
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (!(p("mix") > 0)) return 0;
    return span(clampf(p("depth"), 0, 1), clampf(p("fb"), -0.95f, 0.95f));
  }
  // Uses the smoothed depth and feedback of the last sample, not the knobs. The margin is added in
  // 64 bits, so a span at the 32-bit ceiling would not wrap to a small number.
  bool tail_done() const override { return silence >= static_cast<std::uint64_t>(span(last_depth, last_fb)) + 16; }
  std::int64_t quiet_left() const override { return std::int64_t{span(last_depth, last_fb)} + 16 - silence; }
};

// The quarter-turn splitter: two chains of seven z^-2 allpass sections.
struct Hilbert {
  static constexpr float kA[7] = {-0.994926453f, -0.982976854f, -0.953455746f, -0.879110813f,
                                  -0.707785964f, -0.393026948f, -0.0580440611f};
  static constexpr float kB[7] = {-0.998436213f, -0.990164876f, -0.971621275f, -0.924523234f,
                                  -0.809651017f, -0.567691267f, -0.20724389f};
  float sa[7][4]{}, sb[7][4]{};  // x1, x2, y1, y2
  // The previous input, fed to the second chain, which therefore runs one sample behind the first.
  // Resetting a channel must clear this along with the section states, as assigning a fresh object
  // does.
  float late = 0;
  // Each section computes y = a (x - y2) + x2 and passes y on as the next section's input. The
  // newest values are moved to the older places before being replaced; the other order would lose
  // the two-sample delay.
  static float chain(float (&s)[7][4], const float (&a)[7], float x) {
    for (int k = 0; k < 7; ++k) {
      const float y = a[k] * (x - s[k][3]) + s[k][1];
      s[k][1] = s[k][0];
      s[k][0] = x;
      s[k][3] = s[k][2];
      s[k][2] = y;
      x = y;
    }
    return x;
  }
  std::pair<float, float> run(float x) {
    // The first chain takes the current sample and the second the one before, so late is replaced
    // only after both have run.
    const float a = chain(sa, kA, x);
    const float b = chain(sb, kB, late);
    late = x;
    return {a, b};
  }
};

// Shifts the spectrum by splitting the signal into two parts a quarter turn apart and combining
// them with a rotor. The last wet sample goes through a DC blocker and two low-pass stages, then
// returns to the input as feedback. The feedback filters run on every sample, also while the shift
// is 0, so their state is current when it is turned on.
struct ShifterModel final : Model {
  double rate;
  Hilbert hp[2];
  Rot ph, step;
  std::uint64_t counter = 0;
  Smooth mix, fb;
  float dx[2]{}, dy[2]{};
  // Entries 0 and 1 are the first low-pass stage for left and right, 2 and 3 the second stage. A
  // Smooth serves as the filter, with its target as the input.
  Smooth lp[4];
  float memory[2]{};
  float shift_hz = 5;
  float dc;
  std::uint32_t silence = kHeld;
  float fb_last = 0;
  bool started = false;
  // Pole of the DC blocker, about 0.98691 at 48 kHz.
  explicit ShifterModel(double r) : rate(r), dc(static_cast<float>(1 - 628.3185307179587 / rate)) {
    // Matches the starting value of shift_hz. The two must agree, because process rebuilds the
    // step only when the frequency moves away from that cached value.
    step = Rot::of(5 / rate);
    mix.at(0.5, 0.003f, rate);
    fb.at(0, 0.003f, rate);
    // A 15 kHz corner at or above half the rate would filter nothing: such rates take 0.45 of the rate.
    const float lp_time = 2.0 * 15000.0 < rate ? 0.0000106103289f : static_cast<float>(1.0 / (2.0 * kPi * 0.45 * rate));
    for (Smooth& s : lp) s.at(0, lp_time, rate);
  }
  void reset() override {
    hp[0] = hp[1] = Hilbert{};
    ph = {};
    const float c = clampf(shift_hz, -2000, 2000);
    if (std::fabs(c - shift_hz) > 0.000000001f) {
      step = Rot::of(c / rate);
      shift_hz = c;
    }
    mix.at(0.5, 0.003f, rate);
    fb.at(0, 0.003f, rate);
    // Only values and targets are cleared. Calling at() here would need the corner time again,
    // since it also replaces the coefficient.
    for (Smooth& s : lp) s.v = s.t = 0;
    dx[0] = dx[1] = dy[0] = dy[1] = memory[0] = memory[1] = 0;
    counter = 0;
    silence = kHeld;
    fb_last = 0;
    started = false;
  }
  void process(const Reader& p, const UnitContext&, float* l, float* r, std::size_t n) override {
    // An empty call leaves the model untouched, so the jump to the targets waits for the first
    // block with samples. The chorus, by contrast, takes its controls even for an empty block.
    if (n == 0) return;
    const float freq = clampf(p("freq"), -2000, 2000);
    fb.t = clampf(p("fb"), 0, 0.95f);
    mix.t = clampf(p("mix"), 0, 1);
    if (!started) {
      started = true;
      fb.v = fb.t;
      mix.v = mix.t;
    }
    // Clamping lets a NaN through, so finiteness is tested here; otherwise the rotor step would
    // become NaN and stay so until the next change.
    if (std::isfinite(freq) && std::fabs(freq - shift_hz) > 0.000000001f) {
      step = Rot::of(freq / rate);
      shift_hz = freq;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (counter % 64 == 0) ph.unit();
      const auto m = static_cast<float>(mix.step());
      const auto f = static_cast<float>(fb.step());
      float back[2];
      for (int ch = 0; ch < 2; ++ch) {
        // Difference of input and previous input plus the decayed previous output, which removes a
        // steady offset from the feedback. dx is replaced only after y has used the old one.
        const float y = flush((memory[ch] - dx[ch]) + dc * dy[ch]);
        dx[ch] = memory[ch];
        dy[ch] = y;
        lp[ch].t = y;
        const auto s1 = static_cast<float>(lp[ch].step());
        lp[2 + ch].t = s1;
        back[ch] = static_cast<float>(lp[2 + ch].step());
      }
      const float in[2] = {clean(l[i]), clean(r[i])};
      float wet[2];
      // With practically no shift the input passes straight through, the rotor stands still and
      // the splitter gets no samples. memory still takes the input, so feedback has a source when
      // shifting starts again.
      if (std::fabs(freq) < 0.0001f) {
        for (int ch = 0; ch < 2; ++ch) memory[ch] = wet[ch] = in[ch];
      } else {
        ph.turn(step);
        for (int ch = 0; ch < 2; ++ch) {
          float x = clampf(in[ch] + f * back[ch], -8, 8);
          if (!std::isfinite(x) || std::fabs(x) < 1e-30f) x = 0;
          const auto [a, b] = hp[ch].run(x);
          // Turning the two parts by the rotor's angle and keeping one component moves the
          // frequencies instead of mirroring them to both sides. A negative frequency turns the
          // rotor backwards and shifts the other way.
          float y = a * static_cast<float>(ph.c) - b * static_cast<float>(ph.s);
          if (!std::isfinite(y)) y = 0;
          memory[ch] = wet[ch] = y;
        }
      }
      l[i] = in[0] * (1 - m) + wet[0] * m;
      r[i] = in[1] * (1 - m) + wet[1] * m;
      count_quiet(silence, in[0], in[1]);
      ++counter;
    }
    fb_last = static_cast<float>(fb.v);
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (!(p("mix") > 0)) return 0;
    const float f = std::max(p("fb"), -0.95f);
    return static_cast<std::uint32_t>(rate / 48000 * (f <= 0.95f && std::fabs(f) <= 0.000001f ? 18500 : 22000));
  }
  bool tail_done() const override { return quiet_left() <= 0; }
  std::int64_t quiet_left() const override {
    // The threshold is cut to whole samples before the subtraction: at 44.1 kHz without feedback
    // 16996.875 becomes 16996. tail_done is defined through this function, so the two cannot
    // disagree.
    return std::int64_t{static_cast<std::uint32_t>(rate / 48000 * (std::fabs(fb_last) <= 0.000001f ? 18500 : 22000))} - silence;
  }
};

// Biquad with two running states in double and float input and output. Coefficients and state are
// apart, so a design can change in mid-signal without dropping what the filter holds.
struct Section {
  BiquadCoefs k{};
  double z1 = 0, z2 = 0;
  float run(float xin) {
    const double x = xin;
    const double y = k.b0 * x + z1;
    // z1 takes the old z2, so this line has to come before z2 is replaced.
    z1 = flush_state(z2 + k.b1 * x - k.a1 * y);
    z2 = flush_state(k.b2 * x - k.a2 * y);
    return flush(static_cast<float>(y));
  }
};

// Two delay lines with a loop read, six further taps, drive and tone filters in the feedback,
// ping-pong or spread routing, freeze and ducking. A new delay time is reached either by sliding
// the read position or by crossfading from A to B. Silence is counted on what is written into the
// lines, not on the input, because feedback keeps them sounding after the input stops.
struct DelayModel final : Model {
  // Beats for each sync setting. Entry 0 is a placeholder, since sync 0 uses the time knob.
  // Setting 3 at 120 beats a minute gives 0.75 x 60 / 120 = 0.375 s.
  static constexpr double kBeats[7] = {0, 1, 0.5, 0.75, 0.25, 0.375, 0.125};
  double rate;
  Ring line[2];
  double read_max;
  double glide = 0.375, A = 0.375, B = 0.375;
  std::uint32_t xcount = 0, xlen;
  bool started = false, digi_active = false;
  Rot ph, ph0, step;
  Section hp[2], lp[2];
  Smooth mix, fb, duck, drive, spread, depth, level[6];
  float tempo = 120, rate_cache = -1, hp_cache = -1, lp_cache = -1;
  float ramp = 0, ramp_step, env = 0, attack, release;
  std::uint32_t silence = kHeld, needed = 0;
  DelayModel(double r, bool second) : rate(r) {
    const auto len = static_cast<std::size_t>(std::ceil(rate * 2.006)) + 24;
    line[0] = line[1] = Ring(len);
    read_max = static_cast<double>(len) - 5;
    // Length of the time crossfade, 960 samples at 48 kHz. The floor of 2 keeps it a real fade at
    // very low rates.
    xlen = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(0.02 * rate)), 2);
    ph0 = Rot::of(second ? 0.25 : 0.0);
    ph = ph0;
    ramp_step = static_cast<float>(1 / (0.01 * rate));
    // One-pole coefficients for the ducking envelope, with time constants of 10 and 250 ms: 2 to
    // the power -1.4427 / n equals e to the power -1 / n. At 48 kHz the attack covers about
    // 0.00208 of the distance per sample.
    attack = static_cast<float>(1 - helvix_exp2_clamped(-1.4426950408889634 / (0.01 * rate)));
    release = static_cast<float>(1 - helvix_exp2_clamped(-1.4426950408889634 / (0.25 * rate)));
    for (Smooth* s : {&mix, &fb, &duck, &drive, &spread, &depth}) s->at(0, 0.003f, rate);
    for (Smooth& s : level) s.at(0, 0.003f, rate);
  }
  // Loop time in seconds, held to 1 ms and 2 s. A tempo of 0 or less counts as 120, and sync
  // settings above 6 read the last entry. One beat at tempo 20 would be 3 s and becomes 2. A NaN
  // time becomes 0.375, and a NaN sync fails the test for above 0 and falls back to the time knob.
  static double loop_time(const Reader& p, float tp) {
    const float sv = p("sync");
    const double s = std::max(std::round(static_cast<double>(sv)), 0.0);
    double t = s > 0 ? kBeats[static_cast<int>(std::min(s, 6.0))] * 60 / (tp > 0 ? tp : 120.0f) : p("time");
    if (t != t) return 0.375;
    return std::clamp(t, 0.001, 2.0);
  }
  static constexpr const char* kLevel[6] = {"tap1.level", "tap2.level", "tap3.level", "tap4.level", "tap5.level", "tap6.level"};
  static constexpr const char* kRatio[6] = {"tap1.ratio", "tap2.ratio", "tap3.ratio", "tap4.ratio", "tap5.ratio", "tap6.ratio"};
  // Longest delay among the taps that can be heard, or 0 when all levels are 0. Each tap is capped
  // at 2 s: with t = 1 a ratio of 4 gives 2, not 4.
  static double longest(const Reader& p, double t) {
    double best = 0;
    for (int i = 0; i < 6; ++i) {
      if (clampf(p(kLevel[i]), 0, 1) > 0) best = std::max(best, std::min(t * clampf(p(kRatio[i]), 0.125f, 4), 2.0));
    }
    return best;
  }
  // Clears sound and envelope but keeps filter designs, cached settings and tempo. The smoothers
  // and delay times need no reset, because clearing started makes the next block place them on
  // their targets.
  void reset() override {
    line[0].clear();
    line[1].clear();
    for (Section* s : {&hp[0], &hp[1], &lp[0], &lp[1]}) s->z1 = s->z2 = 0;
    env = ramp = 0;
    xcount = 0;
    ph = ph0;
    started = false;
    silence = kHeld;
  }
  void process(const Reader& p, const UnitContext& ctx, float* l, float* r, std::size_t n) override {
    if (n == 0) return;
    // Kept because tail_length gets no context and must turn a sync setting into seconds with the
    // tempo of the last block.
    tempo = ctx.tempo;
    const double P = loop_time(p, tempo);
    const float rv = std::round(p("routing"));
    // Decided on the float before anything becomes an int, so a huge or infinite setting counts as
    // 2 and a NaN as 0. Casting first would be undefined for such values.
    const int routing = rv >= 2 ? 2 : (rv >= 1 ? 1 : 0);
    const bool digi = std::max(std::round(p("glide")), 0.0f) != 0;
    const float tgt[6] = {clampf(p("mix"), 0, 1), clampf(p("fb"), 0, 0.95f), clampf(p("duck"), 0, 1),
                          clampf(p("drive.amount"), 0, 1), clampf(p("spread"), 0, 1), clampf(p("mod.depth"), 0, 1)};
    float ratio[6], lev[6];
    for (int i = 0; i < 6; ++i) {
      ratio[i] = clampf(p(kRatio[i]), 0.125f, 4);
      lev[i] = clampf(p(kLevel[i]), 0, 1);
    }
    const float freeze_target = p("freeze") >= 0.5f ? 1.0f : 0.0f;
    // Same order as tgt above. The two arrays are walked by one index, so an entry added or moved
    // in one needs the same change in the other.
    Smooth* sm[6] = {&mix, &fb, &duck, &drive, &spread, &depth};
    // On the first block all delay positions, smoothers and the freeze ramp jump to their
    // settings, so no slide or fade is heard from old values.
    if (!started) {
      started = true;
      glide = A = B = P;
      digi_active = digi;
      for (int i = 0; i < 6; ++i) sm[i]->v = tgt[i];
      for (int i = 0; i < 6; ++i) level[i].v = lev[i];
      ramp = freeze_target;
    }
    for (int i = 0; i < 6; ++i) sm[i]->t = tgt[i];
    for (int i = 0; i < 6; ++i) level[i].t = lev[i];
    const float hpf = clampf(p("tone.hp"), 20, 1000), lpf = clampf(p("tone.lp"), 200, 20000);
    const auto rf = static_cast<float>(rate);
    // Filters are redesigned only when the corner moves by more than 0.001 Hz. The comparison is
    // with the last corner designed, so many small moves add up until they count. The states are
    // kept.
    if (std::fabs(hpf - hp_cache) > 0.001f) {
      hp[0].k = hp[1].k = biquad_highpass(hpf, 0.7071f, rf);
      hp_cache = hpf;
    }
    if (std::fabs(lpf - lp_cache) > 0.001f) {
      lp[0].k = lp[1].k = biquad_lowpass(lpf, 0.7071f, rf);
      lp_cache = lpf;
    }
    const float mrate = clampf(p("mod.rate"), 0.05f, 10);
    if (std::fabs(mrate - rate_cache) > 1e-6f) {
      step = Rot::of(mrate / rate);
      rate_cache = mrate;
    }
    // Rescaled once per call, not every 64 samples as in the chorus. The low bits therefore depend
    // on how the signal is cut into blocks, which is one reason model and unit must get identical
    // block lengths.
    ph.unit();
    double reach;
    if (digi) {
      // Entering crossfade mode starts from wherever the sliding read stood, so the switch itself
      // makes no jump.
      if (!digi_active) {
        A = B = glide;
        xcount = 0;
      }
      // A fade begins only when none is running and the time moved by more than half a sample. A
      // change made during a fade waits: A becomes B at the end, and a later block sees the
      // difference and starts the next one.
      if (xcount == 0 && std::fabs(P - A) > 0.5 / rate) {
        B = P;
        xcount = 1;
      }
      reach = xcount ? std::max(A, B) : A;
    } else {
      if (digi_active) {
        // Going back to sliding, the read starts from the target of a fade that was still running,
        // or else from the settled time.
        glide = xcount ? B : A;
        xcount = 0;
      }
      reach = std::max(glide, P);
    }
    digi_active = digi;
    // Silent writes needed before the tail is done: the farthest read plus 6 ms of modulation and
    // 16 samples, but not more than the line can hold. For a reach of 0.375 s at 48 kHz, no longer
    // tap and no modulation it is 18016.
    needed = static_cast<std::uint32_t>(
        std::min(rate * (std::max(reach, longest(p, reach)) + tgt[5] * 0.006) + 16, read_max));

    for (std::size_t i = 0; i < n; ++i) {
      const float L = clean(l[i]), R = clean(r[i]);
      ph.turn(step);
      for (Smooth* s : sm) s->step();
      float lv[6];
      for (int k = 0; k < 6; ++k) lv[k] = static_cast<float>(level[k].step());
      ramp = ramp < freeze_target ? std::min(ramp + ramp_step, freeze_target) : std::max(ramp - ramp_step, freeze_target);
      double x = 0, t0 = A, t1 = B;
      const bool fading = digi && xcount != 0;
      if (digi) {
        // The fade position runs from 1 / xlen to exactly 1, since the count starts at 1 and is
        // raised after the sample is used.
        if (fading) x = std::min(static_cast<double>(xcount) / xlen, 1.0);
      } else {
        // The sliding read moves at most a quarter of a sample per sample, so going from 0.375 s
        // to 0.5 s takes half a second. The min and max stop it exactly at P.
        glide = P > glide ? std::min(glide + 0.25 / rate, P) : std::max(glide - 0.25 / rate, P);
        t0 = glide;
      }
      const double mo = ph.s * static_cast<float>(depth.v) * 0.006 * rate;
      const auto at = [&](double t, int ch) {
        if (!fading) return line[ch].read(t * rate + mo, read_max);
        (void)t;
        return 0.0f;
      };
      // Reads at a multiple of the loop time. During a fade both times are read and blended in
      // double, then rounded to float once. Taps are capped at 2 s; the loop read has no need of
      // it, as its time is already limited.
      const auto read2 = [&](double mult, bool capped, int ch) {
        const double a = capped ? std::min(t0 * mult, 2.0) : t0 * mult;
        if (!fading) return at(a, ch);
        const double b = capped ? std::min(t1 * mult, 2.0) : t1 * mult;
        return static_cast<float>((1 - x) * line[ch].read(a * rate + mo, read_max) +
                                  x * line[ch].read(b * rate + mo, read_max));
      };
      const float main[2] = {read2(1, false, 0), read2(1, false, 1)};
      float tl = 0, tr = 0;
      for (int k = 0; k < 6; ++k) {
        // Tests the smoothed level, so a tap switched off fades out before it is skipped.
        if (!(lv[k] > 1e-7f)) continue;
        const float rl = read2(ratio[k], true, 0), rr = read2(ratio[k], true, 1);
        if (routing >= 2) {
          const float v = lv[k] * (rl + rr) / 2;
          // Even taps lean left and odd ones right. At full spread an even tap has gain 1 on the
          // left and 0 on the right; at spread 0 both gains are 1.
          const float pn = (k % 2 == 0 ? -1.0f : 1.0f) * static_cast<float>(spread.v);
          tl += v * std::min(1 - pn, 1.0f);
          tr += v * std::min(1 + pn, 1.0f);
        } else {
          tl += lv[k] * rl;
          tr += lv[k] * rr;
        }
      }
      float fo[2];
      for (int ch = 0; ch < 2; ++ch) {
        // The gain grows from 1 to 4 and is divided out again, so quiet sound keeps its level
        // while loud sound saturates, at about 0.25 when drive is full.
        const float g = 1 + 3 * static_cast<float>(drive.v);
        float s = helvix_tanh(g * main[ch]) / g;
        if (!std::isfinite(s)) s = 0;
        const float filt = lp[ch].run(hp[ch].run(s));
        // As the freeze ramp reaches 1, the filtered feedback gives way to the raw loop read at
        // gain 1 and the input is shut off by a, so the loop repeats unchanged.
        fo[ch] = static_cast<float>(fb.v) * (1 - ramp) * filt + ramp * main[ch];
      }
      const float a = 1 - ramp;
      float wl, wr;
      // Ping-pong: the input enters the left line as mono, the right line's feedback goes left and
      // the left line's goes right, so repeats alternate sides.
      if (routing == 1) {
        wl = fo[1] + a * (L + R) / 2;
        wr = fo[0];
      } else {
        wl = a * L + fo[0];
        wr = fo[1] + a * R;
      }
      wl = std::clamp(flush(wl), -50.0f, 50.0f);
      wr = std::clamp(flush(wr), -50.0f, 50.0f);
      line[0].push(wl);
      line[1].push(wr);
      if (std::fabs(wl) < 1e-6f && std::fabs(wr) < 1e-6f) {
        if (silence < kOnes) ++silence;
      } else {
        silence = 0;
      }
      const float pk = std::max(std::fabs(L), std::fabs(R));
      env = flush(env + (pk - env) * (pk > env ? attack : release));
      // Ducking uses its full amount once the envelope reaches 0.25, where 4 x env is 1. Only the
      // wet signal is lowered.
      const float dg = 1 - static_cast<float>(duck.v) * std::min(4 * env, 1.0f);
      const auto m = static_cast<float>(mix.v);
      l[i] = m * tl * dg + L * (1 - m);
      r[i] = m * tr * dg + R * (1 - m);
      // Advanced after the sample is finished, so the last one is heard wholly from B. Then B
      // becomes the settled time, and a count of 0 marks that no fade is running.
      if (fading && ++xcount > xlen) {
        A = B;
        xcount = 0;
      }
    }
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (p("freeze") >= 0.5f) return kOnes;
    if (!(clampf(p("mix"), 0, 1) > 0)) return 0;
    const double t = loop_time(p, tempo);
    const double lt = longest(p, t);
    if (!(lt > 0)) return 0;
    // First the longest tap, then the loop time for each repeat. With 0.5 s, one tap at ratio 1
    // and feedback 0.5 at 48 kHz: 24000 + 24000 x 10 = 264000 samples. The sum is a double, so an
    // oversized result is caught before the cast.
    const double total = std::round(lt * rate) + std::round(t * rate) * repeats(clampf(p("fb"), 0, 0.95f));
    return total >= 4294967295.0 ? kOnes : static_cast<std::uint32_t>(total);
  }
  bool tail_done() const override { return silence >= std::max<std::uint32_t>(needed, 16); }
  std::int64_t quiet_left() const override { return std::int64_t{std::max<std::uint32_t>(needed, 16)} - silence; }
  std::string describe() const override {
    char b[300];
    std::snprintf(b, sizeof b, "glide %.17g A %.17g B %.17g x %u ramp %g digi %d fb %.17g mix %.17g duck %.9g env %.9g",
                  glide, A, B, xcount, ramp, digi_active, fb.v, mix.v, duck.v, env);
    return b;
  }
};


// The filter unit over the layer filters' own cores (built here, as the unit builds its banks) and the
// shared halfband: what is checked is the unit's own work (type fades, when cores are prepared, the
// oversampling factor, the mix and the silence and tail counts).
struct FilterModel final : Model {
  // The first index of bank is the channel, the second the filter type. In over, entries 0 and 1
  // raise the rate for left and right, and 2 and 3 bring it back down.
  double rate;
  std::array<std::array<FilterPtr, 18>, 2> bank;
  std::array<Halfband, 4> over = {halfband_new(2), halfband_new(2), halfband_new(2), halfband_new(2)};
  // The model starts on type 4, so a first block asking for another type already runs a fade from
  // it.
  std::size_t current = 4, previous = 4;
  std::uint32_t factor = 1, fade_pos = 0, silent = kHeld, tail_limit = 12000;
  Smooth mix;
  float cut = 2000, res = 0, drive = 0;
  bool fading = false, started = false;
  std::uint8_t quality = 0;
  explicit FilterModel(double r) : rate(r) {
    for (auto& b : bank)
      for (int t = 0; t < 18; ++t) b[static_cast<std::size_t>(t)] = filter_build(static_cast<FilterType>(t), static_cast<float>(2 * rate));
    mix.at(1, 0.003f, rate);
  }
  // Samples a filter may go on ringing, by type and settings, but at least 12000. Type 13 at 48
  // kHz depends on the rate alone: 48000 x 5.773 / 12.5 is rounded up to 22169, plus 64 gives
  // 22233. Results beyond 32 bits become the endless count.
  static std::uint32_t ring(int type, float c_in, float r_in, double rate) {
    const double c = clampf(c_in, 20, 20000), r = clampf(r_in, 0, 1);
    double e;
    if (type >= 6 && type <= 11) {
      e = std::max(rate * helvix_exp2_clamped(r * 4.821928099238189) * 0.70710678 * 5.773 / c, 1.0);
    } else if (type == 13) {
      e = std::max(rate * 5.773 / 12.5, 1.0);
    } else if (type == 17) {
      e = std::max(rate * 2 * helvix_exp2_clamped(r * 4.584962500721156) * 5.773 / c, 1.0);
    } else if (type == 12 || type == 15) {
      const auto fb = static_cast<float>(r * 0.95);
      if (fb >= 1 || !(fb > 0.000001f)) return 12000;
      const double g = std::max(rate * 4 / 20 - 2, 1.0);
      // Loop length times the passes needed for the feedback to die away. With cut 20 and full
      // resonance at 48 kHz the loop is 2400 samples and 283 passes are needed, so the tail is
      // 679200 + 64. Negligible feedback has returned above, since its log would not give a usable
      // count.
      e = std::clamp(rate / c, 1.0, g) * std::ceil(helvix_log2_checked((1 - fb) * 0.00001) / helvix_log2_checked(fb));
    } else {
      return 12000;
    }
    const double total = std::ceil(e) + 64;
    return total >= 4294967295.0 ? kOnes : std::max<std::uint32_t>(static_cast<std::uint32_t>(total), 12000);
  }
  static int type_of(const Reader& p) {
    const float v = std::round(p("type"));
    return v > 17 ? 17 : (v > 0 ? static_cast<int>(v) : 0);
  }
  // Hands the stored cut, resonance, drive, quality and factor to both channels' filters of one
  // type. Callers must update those fields first, or the filter is prepared for the old settings.
  void prepare(std::size_t type) {
    FilterSettings st{};
    st.solver_on = quality != 0;
    st.solver_iterations = quality == 0 ? 0 : (quality == 1 ? 2 : 12);
    st.solver_tolerance = quality == 0 ? 0.0f : (quality == 1 ? 0.0001f : 0.0000001f);
    st.sample_rate = static_cast<float>(rate) * static_cast<float>(factor);
    st.cutoff = cut;
    st.resonance = res;
    st.drive = drive;
    st.variant = 0;
    st.quality = quality;
    for (auto& b : bank) b[type]->prepare(st);
  }
  void reset() override {
    for (auto& b : bank)
      for (FilterPtr& c : b) c->reset();
    for (Halfband& h : over) halfband_reset(h);
    fading = false;
    // started is not cleared here, so after a reset the mix glides from 1 to its setting. The
    // other models jump to theirs.
    mix.v = mix.t = 1;
    fade_pos = 0;
    silent = kHeld;
    tail_limit = 12000;
    // No setting compares close to NaN, and the explicit isnan test in process makes the next
    // block prepare the filter again.
    cut = NAN;
  }
  void process(const Reader& p, const UnitContext& ctx, float* l, float* r, std::size_t n) override {
    if (n == 0) return;
    const auto type = static_cast<std::size_t>(type_of(p));
    mix.t = clampf(p("mix"), 0, 1);
    if (!started) {
      mix.v = mix.t;
      started = true;
    }
    const std::uint8_t q = ctx.quality;
    std::uint32_t f = 1;
    // Only types 0 to 5 are oversampled, and only above quality 0. At quality 1 a rate of 48 kHz
    // doubles because 96000 reaches 88200, and 96 kHz stays at 1. At 22050 Hz the choice is 4,
    // which the cap below reduces to 2.
    if (type < 6 && q != 0) {
      const double S = q == 1 ? 88200 : 176400;
      std::uint32_t m = rate >= S ? 1 : (2 * rate >= S ? 2 : 4);
      while (rate * m > 384000) m /= 2;
      f = std::min<std::uint32_t>(m, 2);
    }
    if (type != current) {
      // A second change during a fade keeps the older filter as the source and starts the fade
      // over; the filter that was partly faded in is dropped.
      if (!fading) previous = current;
      current = type;
      fading = true;
      fade_pos = 0;
      if (f != factor) {
        // The halfband histories belong to the former factor, so they are cleared when it changes,
        // and the filters must then be prepared for the new rate.
        for (Halfband& h : over) halfband_reset(h);
        factor = f;
        if (previous != current) prepare(previous);  // the fading filter runs at the new rate too
      }
      prepare(current);
    }
    const float c = clampf(p("cut"), 20, 20000), rs = clampf(p("res"), 0, 1), dr = clampf(p("drive"), 0, 1);
    // Compared with the last prepared settings, so small moves add up until they pass the
    // threshold. A factor change seen here comes from the quality, as a type change has already
    // updated the factor above.
    if (std::isnan(cut) || std::fabs(c - cut) > 0.0001f || std::fabs(rs - res) > 0.00001f ||
        std::fabs(dr - drive) > 0.00001f || q != quality || f != factor) {
      cut = c;
      res = rs;
      drive = dr;
      quality = q;
      if (f != factor) {
        for (Halfband& h : over) halfband_reset(h);
        factor = f;
      }
      prepare(current);
      if (fading) prepare(previous);
    }
    tail_limit = ring(static_cast<int>(current), cut, res, rate);
    // During a fade both filters are still heard, so the longer of the two tails counts.
    if (fading) tail_limit = std::max(tail_limit, ring(static_cast<int>(previous), cut, res, rate));
    const auto fade_len = static_cast<std::uint32_t>(std::ceil(rate * 0.01));
    // The fade ends only at the edge of such a chunk, and the local buffers hold 16 samples, or 32
    // when doubled.
    for (std::size_t from = 0; from < n; from += 16) {
      const std::size_t m = std::min<std::size_t>(16, n - from);
      float dry[2][16], wet[2][16], ramp[16];
      for (std::size_t i = 0; i < m; ++i) {
        dry[0][i] = clean(l[from + i]);
        dry[1][i] = clean(r[from + i]);
        count_quiet(silent, dry[0][i], dry[1][i]);
      }
      if (fading) {
        for (std::size_t k = 0; k < m; ++k)
          ramp[k] = std::min(static_cast<float>(fade_pos + k + 1) / static_cast<float>(fade_len), 1.0f);
        fade_pos += static_cast<std::uint32_t>(m);
      }
      for (int ch = 0; ch < 2; ++ch) {
        const std::size_t len = m * factor;
        float a[32], b[32];
        if (factor == 1) {
          std::copy_n(dry[ch], m, a);
        } else {
          halfband_upsample(over[static_cast<std::size_t>(ch)], std::span<const float>(dry[ch], m), std::span(a, len));
        }
        // The filters work in place, so the copy is taken first and both types get the same input
        // during a fade.
        std::copy_n(a, len, b);
        bank[static_cast<std::size_t>(ch)][current]->process(std::span(a, len), {});
        if (fading) {
          bank[static_cast<std::size_t>(ch)][previous]->process(std::span(b, len), {});
          // One ramp value serves all samples of its oversampled group: at factor 2, samples 0 and
          // 1 both use ramp[0].
          for (std::size_t k = 0; k < len; ++k) a[k] = b[k] + (a[k] - b[k]) * ramp[k / factor];
        }
        if (factor == 1) {
          std::copy_n(a, m, wet[ch]);
        } else {
          halfband_downsample(over[2 + static_cast<std::size_t>(ch)], std::span<const float>(a, len), std::span(wet[ch], m));
        }
      }
      // Cleared after both channels have run, so left and right end the fade at the same sample.
      if (fading && fade_pos >= fade_len) fading = false;
      for (std::size_t i = 0; i < m; ++i) {
        const auto mx = static_cast<float>(mix.step());
        for (int ch = 0; ch < 2; ++ch) {
          float w = wet[ch][i];
          if (std::isnan(w) || std::fabs(w) < 1e-30f) w = 0;
          (ch == 0 ? l : r)[from + i] = w * mx + dry[ch][i] * (1 - mx);
        }
      }
    }
  }
  std::uint32_t tail_length(const Reader& p) const override {
    if (!(p("mix") > 0)) return 0;
    return ring(type_of(p), p("cut"), p("res"), rate);
  }
  bool tail_done() const override { return silent >= tail_limit; }
  std::int64_t quiet_left() const override { return std::int64_t{tail_limit} - silent; }
};


// ---- the driver ---------------------------------------------------------------------------------

struct Knob {
  // lo and hi are the ends of the normal range. The probe also draws values at and beyond them.
  const char* key;
  float lo, hi;
};

// Ties an id to its knobs and to the two builders, so one driver can run all the units. A knob
// missing from the list is simply left at its default by the random moves.
struct UnitCase {
  const char* id;
  std::vector<Knob> knobs;
  std::function<std::unique_ptr<FxUnit>(const char*, float)> make;
  std::function<std::unique_ptr<Model>(const char*, double)> model;
};

std::vector<UnitCase> cases() {
  std::vector<Knob> delay = {{"routing", 0, 2}, {"glide", 0, 1}, {"time", 0.001f, 2}, {"sync", 0, 6},
                             {"fb", 0, 0.95f}, {"mix", 0, 1}, {"spread", 0, 1}, {"drive.amount", 0, 1},
                             {"tone.lp", 200, 20000}, {"tone.hp", 20, 1000}, {"mod.depth", 0, 1},
                             {"mod.rate", 0.05f, 10}, {"duck", 0, 1}, {"freeze", 0, 1}};
  static const char* const kTaps[12] = {"tap1.ratio", "tap1.level", "tap2.ratio", "tap2.level",
                                        "tap3.ratio", "tap3.level", "tap4.ratio", "tap4.level",
                                        "tap5.ratio", "tap5.level", "tap6.ratio", "tap6.level"};
  // Even entries are ratios from 0.125 to 4, odd entries are levels from 0 to 1, matching the
  // alternating order of kTaps.
  for (int i = 0; i < 12; ++i) delay.push_back({kTaps[i], i % 2 ? 0.0f : 0.125f, i % 2 ? 1.0f : 4.0f});
  const auto delay_make = [](const char* id, float rate) { return delay_unit_new(id, helvix_param_table(), rate); };
  const auto delay_model = [](const char* id, double rate) -> std::unique_ptr<Model> {
    // The last character of the id picks the delay whose modulation starts a quarter turn later,
    // the one respect in which the two delay models differ.
    return std::make_unique<DelayModel>(rate, std::string(id).back() == '2');
  };
  return {
      {"chor1", {{"voices", 1, 4}, {"rate", 0.05f, 10}, {"depth", 0, 1}, {"mix", 0, 1}},
       [](const char* id, float rate) { return chorus_unit_new(id, helvix_param_table(), rate); },
       [](const char*, double rate) -> std::unique_ptr<Model> { return std::make_unique<ChorusModel>(rate); }},
      {"ens1", {{"voices", 2, 6}, {"detune", 0, 1}, {"width", 0, 1}, {"mix", 0, 1}},
       [](const char* id, float rate) { return ensemble_unit_new(id, helvix_param_table(), rate); },
       [](const char*, double rate) -> std::unique_ptr<Model> { return std::make_unique<EnsembleModel>(rate); }},
      {"phas1", {{"poles", 2, 12}, {"rate", 0.05f, 10}, {"depth", 0, 1}, {"fb", -0.95f, 0.95f}, {"mix", 0, 1}},
       [](const char* id, float rate) { return phaser_unit_new(id, helvix_param_table(), rate); },
       [](const char*, double rate) -> std::unique_ptr<Model> { return std::make_unique<PhaserModel>(rate); }},
      {"flng1", {{"rate", 0.05f, 10}, {"depth", 0, 1}, {"fb", -0.95f, 0.95f}, {"mix", 0, 1}},
       [](const char* id, float rate) { return flanger_unit_new(id, helvix_param_table(), rate); },
       [](const char*, double rate) -> std::unique_ptr<Model> { return std::make_unique<FlangerModel>(rate); }},
      {"shift1", {{"freq", -2000, 2000}, {"fb", 0, 0.95f}, {"mix", 0, 1}},
       [](const char* id, float rate) { return shifter_unit_new(id, helvix_param_table(), rate); },
       [](const char*, double rate) -> std::unique_ptr<Model> { return std::make_unique<ShifterModel>(rate); }},
      {"filt1", {{"type", 0, 17}, {"cut", 20, 20000}, {"res", 0, 1}, {"drive", 0, 1}, {"mix", 0, 1}},
       [](const char* id, float rate) { return filter_unit_new(id, helvix_param_table(), rate); },
       [](const char*, double rate) -> std::unique_ptr<Model> { return std::make_unique<FilterModel>(rate); }},
      {"delay1", delay, delay_make, delay_model},
      {"delay2", delay, delay_make, delay_model},
  };
}

// Comparing bit patterns tells -0 from 0 and lets two NaNs with the same bits count as equal,
// neither of which == would do.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Drives one unit and its model through the same random history. All choices come from the one
// generator, so a seed repeats a whole run, and an added or removed draw changes everything after
// it. The trace gathers recent events for failure messages.
struct Probe {
  const UnitCase& c;
  test::SeededRng rng;
  unsigned seed;
  float rate;
  TableValues t;
  Reader reader;
  std::unique_ptr<FxUnit> unit;
  std::unique_ptr<Model> model;
  UnitContext ctx{};
  double phase = 0, hz = 440;
  int signal = 0;
  std::string trace;
  long steps = 0, loud = 0, tail_samples = 0;
  // Set once samples near the largest float went in: sums of copies may then overflow, as they would.
  bool huge = false;

  Probe(const UnitCase& uc, unsigned s) : c(uc), rng{s * 2654435761u + 17u}, seed(s) {
    static const float kRates[] = {48000, 44100, 96000, 22050, 500};
    rate = kRates[rng.below(5)];
    reader.t = &t;
    reader.id = c.id;
    unit = c.make(c.id, rate);
    // At the 500 Hz setting the model runs as if at 48000, so the unit is expected to take that
    // rate in place of one so low.
    model = c.model(c.id, rate > 1000 ? static_cast<double>(rate) : 48000.0);
    ctx.sample_rate = rate;
    trace = "rate " + std::to_string(rate);
  }
  float uniform() { return static_cast<float>(rng.next() % 1000001u) / 1000000.0f; }
  // Of 40 outcomes, 26 lie inside the range, 4 on an edge, 4 beyond it and 6 come from the hostile
  // list. For a knob from 0 to 1 the values beyond run from -2 to 3.
  float draw(const Knob& k) {
    const int how = rng.below(40);
    if (how < 26) return k.lo + (k.hi - k.lo) * uniform();
    if (how < 30) return how % 2 ? k.lo : k.hi;
    if (how < 34) return how % 2 ? k.lo - (k.hi - k.lo + 1) * uniform() : k.hi + (k.hi - k.lo + 1) * uniform();
    static const float kHostile[] = {INFINITY, -INFINITY, 1e30f, -1e30f, 3.4e38f, 0.4999f, -0.5f};
    return kHostile[rng.below(7)];
  }
  void set(const Knob& k) {
    const ParamIndex idx = helvix_param_table().index_of(std::string(c.id) + "." + k.key);
    ASSERT_TRUE(idx) << k.key;
    const float v = draw(k);
    // One change in four goes to the modulated row, and one in three of those is NaN. A number put
    // there hides later base changes of that knob until a NaN replaces it.
    if (rng.below(4) == 0) {
      // A modulated value, or NaN modulation, which reads the base.
      t.modulated[idx.index] = rng.below(3) == 0 ? NAN : v;
      trace += std::string(" mod ") + k.key + "=" + std::to_string(t.modulated[idx.index]);
    } else {
      t.base[idx.index] = v;
      trace += std::string(" ") + k.key + "=" + std::to_string(v);
    }
  }
  // Signals 0 to 5 are silence, noise, a sine, sparse impulses, hostile values and faint noise.
  // The sine's phase lives in the probe, so it runs on smoothly across blocks.
  float sample() {
    switch (signal) {
      case 0: return 0.0f;
      case 1: return 2 * uniform() - 1;
      case 2: phase += hz / rate; return static_cast<float>(0.8 * std::sin(6.283185307179586 * phase));
      case 3: return rng.below(50) == 0 ? 1.0f : 0.0f;
      case 4: { static const float kBad[] = {1e30f, -3e38f, NAN, INFINITY, -INFINITY, 1e-35f, 7.0f};
                return kBad[rng.below(7)]; }
      default: return 1e-3f * (2 * uniform() - 1);
    }
  }
  // With extra above 0 the left span is longer than the right. The unit should stop at the shorter
  // one, so the surplus holds 0.25 and must come back unchanged.
  void run_block(std::size_t n, std::size_t extra) {
    std::vector<float> l(n + extra), r(n);
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = sample();
      r[i] = rng.below(4) == 0 ? l[i] : sample();
    }
    for (std::size_t i = n; i < n + extra; ++i) l[i] = 0.25f;
    for (std::size_t i = 0; i < n; ++i) huge = huge || std::fabs(l[i]) > 1e36f || std::fabs(r[i]) > 1e36f;
    // Copied before the unit runs, since both sides rewrite their buffers in place.
    std::vector<float> ml = l, mr = r;
    {
      // The scope closes before the model runs. The model may allocate, for instance when its
      // reader caches a key.
      test::AllocationScope scope;
      unit->process(t.values(), ctx, std::span(l), std::span(r));
      ASSERT_EQ(scope.count(), 0u) << c.id << " allocated in process, seed " << seed;
    }
    model->process(reader, ctx, ml.data(), mr.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      if (bits(l[i]) != bits(ml[i]) || bits(r[i]) != bits(mr[i])) {
        FAIL() << c.id << " seed " << seed << " step " << steps << " sample " << i << " of " << n << ": unit ("
               << l[i] << ", " << r[i] << ") model (" << ml[i] << ", " << mr[i] << ")\n  model: " << model->describe() << "\n  trace:" << trace;
      }
      if (!huge) {
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << c.id << " seed " << seed << " step " << steps;
      }
      // Only reported when the steps are set from outside; it shows that a run was not comparing
      // silence with silence.
      if (std::fabs(l[i]) > 1e-3f) ++loud;
    }
    for (std::size_t i = n; i < n + extra; ++i) ASSERT_EQ(l[i], 0.25f) << c.id << ": wrote past the shorter span";
  }
  // Close to where the model's tail ends: one sample a call, so the sample it ends at is compared exactly.
  bool near_end() const {
    // True from 39 samples before the end to one after it, so the calls just before and just after
    // the change are both checked.
    const std::int64_t left = model->quiet_left();
    return left > -2 && left < 40;
  }
  void check_tail() {
    ASSERT_EQ(unit->tail_done(), model->tail_done()) << c.id << " seed " << seed << " step " << steps << " trace:" << trace;
    ASSERT_EQ(unit->tail_length(t.values()), model->tail_length(reader))
        << c.id << " seed " << seed << " step " << steps << " trace:" << trace;
  }
  // One random event, then usually a block. Of 100 draws, 25 set knobs, 6 nudge one, 2 reset, 3
  // change tempo and quality, 8 change the signal and 1 starts a long silence; the remaining 55
  // only run a block.
  void step() {
    ++steps;
    const int what = rng.below(100);
    if (what < 25) {
      const int k = 1 + rng.below(3);
      for (int i = 0; i < k; ++i) set(c.knobs[static_cast<std::size_t>(rng.below(static_cast<int>(c.knobs.size())))]);
    } else if (what < 31) {
      // A tiny move, about the size of the thresholds below which units keep their designs.
      const Knob& k = c.knobs[static_cast<std::size_t>(rng.below(static_cast<int>(c.knobs.size())))];
      const ParamIndex idx = helvix_param_table().index_of(std::string(c.id) + "." + k.key);
      // Step sizes go from 1e-2 down to 1e-7, scaled by the value once it exceeds 1, so large
      // settings such as a cutoff still move. A base left infinite goes back to the lower end
      // instead.
      const float by = (rng.below(2) ? 1.0f : -1.0f) * std::pow(10.0f, -2.0f - static_cast<float>(rng.below(6)));
      t.base[idx.index] = std::isfinite(t.base[idx.index]) ? t.base[idx.index] + by * std::max(1.0f, std::fabs(t.base[idx.index])) : k.lo;
      trace += std::string(" nudge ") + k.key + "=" + std::to_string(t.base[idx.index]);
    } else if (what < 33) {
      // Both sides are reset at the same point, which keeps their histories equal. Clearing huge
      // brings back the finite-output check, as the oversized samples are gone from the lines.
      unit->reset();
      model->reset();
      huge = false;
      trace += " reset";
    } else if (what < 36) {
      static const float kTempo[] = {120, 60, 20, 300, 0, -5, 97.3f, 180};
      ctx.tempo = kTempo[rng.below(8)];
      ctx.quality = static_cast<std::uint8_t>(rng.below(3));
      trace += " tempo=" + std::to_string(ctx.tempo) + " quality=" + std::to_string(ctx.quality);
    } else if (what < 44) {
      signal = rng.below(6);
      hz = 20 + 8000 * uniform();
      trace += " signal" + std::to_string(signal);
    }
    if (what >= 99) {
      // A long silence, in short calls, so tails end and the moment they say so is checked closely.
      const int calls = 100 + rng.below(1500);
      trace += " silence" + std::to_string(calls);
      const int keep = signal;
      signal = 0;
      for (int i = 0; i < calls; ++i) {
        run_block(near_end() ? 1 : 1 + static_cast<std::size_t>(rng.below(16)), 0);
        // A fatal assertion leaves only the function it stands in, so each caller has to look for
        // the failure itself, or the run would go on with the two sides out of step.
        if (::testing::Test::HasFatalFailure()) return;
        // Far from the end only about one call in eight compares the tail answers; close to it
        // each call does.
        if (!near_end() && rng.below(8) != 0) continue;
        check_tail();
        if (::testing::Test::HasFatalFailure()) return;
      }
      signal = keep;
    }
    // About one block in twenty is empty, and the others hold 1 to 16 samples. An empty call still
    // has to leave unit and model in the same state.
    const std::size_t n = rng.below(20) == 0 ? 0 : 1 + static_cast<std::size_t>(rng.below(16));
    const std::size_t extra = rng.below(8) == 0 ? 1 + static_cast<std::size_t>(rng.below(4)) : 0;
    trace += " run" + std::to_string(n);
    if (trace.size() > 1200) trace.erase(0, trace.size() - 1200);
    run_block(n, extra);
    if (::testing::Test::HasFatalFailure()) return;
    check_tail();
  }
  // Silence with settings that end: the tail dies away and the unit says so.
  void tail_ends() {
    if (std::string(c.id).rfind("delay", 0) == 0) {
      // A frozen delay has an endless tail, so freeze is turned off. The modulated row needs NaN
      // as well, because a number there would win over the new base.
      t.base[helvix_param_table().index_of(std::string(c.id) + ".freeze").index] = 0;
      t.modulated[helvix_param_table().index_of(std::string(c.id) + ".freeze").index] = NAN;
    }
    if (std::string(c.id).rfind("delay", 0) == 0) {
      // Settings whose repeats die within seconds.
      for (const auto& [key, v] : {std::pair{".fb", 0.3f}, {".sync", 0.0f}, {".time", 0.05f}, {".glide", 1.0f}}) {
        // With glide at 1 the new time is reached by a 20 ms crossfade. Sliding from 2 s down to
        // 0.05 s at a quarter of a second per second would take 7.8 s.
        t.base[helvix_param_table().index_of(std::string(c.id) + key).index] = v;
        t.modulated[helvix_param_table().index_of(std::string(c.id) + key).index] = NAN;
      }
    }
    signal = 0;
    // The bound turns a tail that does not end into a failed test instead of an endless loop.
    for (tail_samples = 0; tail_samples < 600000 && !unit->tail_done();) {
      const std::size_t n = near_end() ? 1 : 16;
      run_block(n, 0);
      tail_samples += static_cast<long>(n);
      if (::testing::Test::HasFatalFailure()) return;
      check_tail();
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(unit->tail_done()) << c.id << " seed " << seed << ": tail never ended";
    ASSERT_TRUE(model->tail_done());
  }
};

// The convolution unit beside a direct convolution: the head uses the block's length, each partition
// class the length its last block boundary saw; predelay, tilt shelves and mix as the unit applies
// them. The classes' transforms round in f32, so outputs agree within a small tolerance, while the
// tail answers agree exactly.
struct ConvModel {
  double rate;
  std::vector<float> ir[2];
  std::vector<float> dry[2], wet[2];  // since the last reset
  std::vector<float> ring[2];
  std::size_t pre_at = 0;
  static constexpr std::size_t kNever = ~std::size_t{0};
  // Position of the last nonzero sample sent to the convolution, per channel. Once it is a whole
  // impulse length back, all products are 0 and the sum can be skipped, which saves time without
  // changing the result.
  std::size_t last_loud[2] = {kNever, kNever};
  Section shelf[2][2];
  Smooth mix, tone;
  std::uint64_t H = 0, P = 0, class_H[3] = {0, 0, 0};
  std::uint32_t silent = kHeld;
  bool started = false;
  ConvModel(double r, std::vector<float> l, std::vector<float> rr) : rate(r) {
    ir[0] = std::move(l);
    ir[1] = std::move(rr);
    reset();
  }
  // H and P keep their last values, but the silence counter is set so high that the tail still
  // reads as done. The class lengths go to 0, so no partition sounds until its first block
  // boundary after the reset.
  void reset() {
    pre_at = 0;
    last_loud[0] = last_loud[1] = kNever;
    for (int ch = 0; ch < 2; ++ch) {
      dry[ch].clear();
      wet[ch].clear();
      ring[ch].assign(static_cast<std::size_t>(std::ceil(rate * 0.25)) + 16, 0.0f);
      for (Section& q : shelf[ch]) q.z1 = q.z2 = 0;
    }
    mix.at(0.3, 0.003f, rate);
    tone.at(0, 0.003f, rate);
    class_H[0] = class_H[1] = class_H[2] = 0;
    silent = kHeld;
    started = false;
  }
  std::uint64_t length(const Reader& p) const {
    // Taps in use: a length of 0.05 s at 48 kHz is 2400, and lengths beyond the impulse use all of
    // it.
    return std::min<std::uint64_t>(ir[0].size(), static_cast<std::uint64_t>(std::ceil(rate * clampf(p("len"), 0.01f, 2))));
  }
  std::uint64_t predelay(const Reader& p) const {
    const float pre = p("pre");
    if (!(pre > 0)) return 0;
    // Any predelay above 0 lasts at least one sample, so a tiny setting still sends the sound
    // through the ring.
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(clampf(pre, 0, 0.25f) * rate)), 1);
  }
  void process(const Reader& p, float* l, float* r, std::size_t n) {
    tone.t = clampf(p("tone"), -1, 1);
    mix.t = clampf(p("mix"), 0, 1);
    if (!started) {
      tone.v = tone.t;
      mix.v = mix.t;
      started = true;
    }
    // Read before the loop steps the smoother, so the shelves use the tone reached at the end of
    // the previous call and hold it for this one. The result depends on the block split, and the
    // unit must see the same one.
    const auto T = static_cast<float>(tone.v);
    for (int ch = 0; ch < 2; ++ch) {
      shelf[ch][0].k = biquad_high_shelf(1200, 0.7071068f, 3 * T, static_cast<float>(rate));
      shelf[ch][1].k = biquad_low_shelf(1200, 0.7071068f, -3 * T, static_cast<float>(rate));
    }
    H = length(p);
    P = predelay(p);
    // Tap ranges of the three partition classes; taps 0 to 63 are the head. The lower bound is
    // also the class's block length.
    static constexpr std::uint64_t kLo[3] = {64, 512, 4096}, kHi[3] = {512, 4096, 98304};
    for (std::size_t i = 0; i < n; ++i) {
      tone.step();
      const auto m = static_cast<float>(mix.step());
      float* io[2] = {l + i, r + i};
      float in[2];
      for (int ch = 0; ch < 2; ++ch) {
        const float x = clean(*io[ch]);
        in[ch] = x;
        const std::size_t at = dry[ch].size();
        dry[ch].push_back(x);
        float w = x;
        if (P > 0) {
          // The ring moves only while a predelay is set: switched on again, it plays what it held.
          const std::size_t back = std::min<std::size_t>(P, ring[ch].size() - 1);
          // The slot is read before the current input is stored, so a predelay of 1 gives the
          // previous sample. Adding the ring size first keeps the unsigned subtraction from going
          // below zero.
          w = flush(ring[ch][(pre_at + ring[ch].size() - back) % ring[ch].size()]);
          ring[ch][pre_at] = x;
        }
        wet[ch].push_back(w);
        if (w != 0.0f) last_loud[ch] = at;
        const bool quiet = last_loud[ch] == kNever || at - last_loud[ch] >= ir[ch].size();  // every tap reads silence
        // Taps reaching back past the last reset give 0, since the history starts there.
        const auto tap = [&](std::uint64_t k) { return k <= at ? static_cast<double>(ir[ch][k]) * wet[ch][at - k] : 0.0; };
        double sum = 0;
        // The head follows a new length at once, while the classes below use the length they noted
        // at their own last boundary. After a shortened setting, the later taps therefore sound on
        // for a while.
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(H, 64) && !quiet; ++k) sum += tap(k);
        for (int c = 0; c < 3 && !quiet; ++c)
          for (std::uint64_t k = kLo[c]; k < std::min(kHi[c], class_H[c]); ++k) sum += tap(k);
        const float y = shelf[ch][1].run(shelf[ch][0].run(static_cast<float>(sum)));
        *io[ch] = m * y + (1 - m) * x;
      }
      // Advanced once per sample, after both channels have used the same position.
      if (P > 0) pre_at = (pre_at + 1) % ring[0].size();
      const std::size_t S = dry[0].size();
      // S counts samples since the reset, so sample 512 updates the 64 and 512 classes and sample
      // 4096 all three. This follows the output, and a new length takes effect with the next
      // sample.
      for (int c = 0; c < 3; ++c)
        if (S % kLo[c] == 0) class_H[c] = H;
      count_quiet(silent, in[0], in[1]);
    }
  }
  std::uint32_t tail_length(const Reader& p) const {
    if (!(p("mix") > 0)) return 0;
    const std::uint64_t total = length(p) + predelay(p);
    return total > kOnes ? kOnes : static_cast<std::uint32_t>(total);
  }
  bool tail_done() const { return silent >= std::max<std::uint32_t>(static_cast<std::uint32_t>(H + P + 8), 8); }
};

TEST(TimeUnitsProbe, ConvolutionFollowsADirectConvolution) {
  std::size_t longest_of_all = 0;  // the probe's own seed reaches the 4096 class; another may not
  for (const unsigned seed : vesk::test::probe_seeds({3u})) {
    test::SeededRng rng{seed};
    const auto uniform = [&] { return static_cast<float>(rng.next() % 1000001u) / 1000000.0f; };
    auto impulse = std::make_shared<ImpulseResponse>();
    // Decaying noise of 4400 taps, enough to put 304 of them into the class that starts at 4096.
    for (std::size_t k = 0; k < 4400; ++k) {
      const float decay = std::exp(-static_cast<float>(k) / 1200.0f) * 0.05f;
      impulse->left.push_back((2 * uniform() - 1) * decay);
      impulse->right.push_back((2 * uniform() - 1) * decay);
    }
    impulse->sample_rate = 48000.0f;
    TableValues t;
    Reader reader;
    reader.t = &t;
    reader.id = "conv1";
    auto unit = convolve_unit_build("conv1", helvix_param_table(), impulse, 48000.0f);
    ConvModel model(48000.0, impulse->left, impulse->right);
    const Knob knobs[] = {{"pre", 0, 0.25f}, {"len", 0.01f, 2}, {"tone", -1, 1}, {"mix", 0, 1}};
    std::string trace;
    int signal = 1;
    double worst = 0;
    std::size_t longest_run = 0;
    for (int step = 0; step < 2200; ++step) {
      const int what = rng.below(100);
      if (what < 10) {
        const Knob& k = knobs[rng.below(4)];
        const int how = rng.below(10);
        const float v = how < 6 ? k.lo + (k.hi - k.lo) * uniform()
                                : (how < 8 ? (how % 2 ? k.lo : k.hi) : (how % 2 ? -INFINITY : 1e30f));
        // Short lengths now and then, so the truncated partitions move.
        t.set(std::string("conv1.") + k.key, k.key[0] == 'l' && how < 4 ? 0.001f + 0.12f * uniform() : v);
        trace += std::string(" ") + k.key + "=" + std::to_string(v);
      } else if (what == 10 && rng.below(10) == 0) {
        // Rarely, so the 4096 class fires between resets.
        unit->reset();
        model.reset();
        trace += " reset";
      } else if (what < 17) {
        signal = rng.below(5);
      }
      // Now and then silence until the tail is done, the last samples one a call.
      const bool until_done = what == 17 && rng.below(8) == 0;
      if (until_done) {
        signal = 0;
        trace += " until-done";
      }
      for (int call = 0; call < (until_done ? 40000 : 1); ++call) {
      // The same threshold as in tail_done, as samples still to go. Runs shrink to one sample
      // below 40, and the loop leaves only after three samples past the end, so the answer is
      // compared on both sides of the change.
      const std::int64_t left = std::int64_t{std::max<std::uint32_t>(static_cast<std::uint32_t>(model.H + model.P + 8), 8)} - model.silent;
      if (until_done && left < -2) break;
      const std::size_t n = until_done ? (left < 40 ? 1 : 16) : static_cast<std::size_t>(rng.below(17));
      std::vector<float> l(n), r(n);
      for (std::size_t i = 0; i < n; ++i) {
        const float v = signal == 0 ? 0.0f : signal == 1 ? 0.6f * uniform() - 0.3f : signal == 2 ? (rng.below(40) == 0 ? 1.0f : 0.0f)
                      : signal == 3 ? (rng.below(8) == 0 ? NAN : INFINITY) : 1e-3f * uniform();
        l[i] = v;
        r[i] = signal == 1 ? 0.6f * uniform() - 0.3f : v;
      }
      std::vector<float> ml = l, mr = r;
      {
        test::AllocationScope scope;
        unit->process(t.values(), UnitContext{}, std::span(l), std::span(r));
        ASSERT_EQ(scope.count(), 0u);
      }
      model.process(reader, ml.data(), mr.data(), n);
      longest_run = std::max(longest_run, model.dry[0].size());
      trace += " run" + std::to_string(n);
      if (trace.size() > 800) trace.erase(0, trace.size() - 800);
      for (std::size_t i = 0; i < n; ++i) {
        worst = std::max({worst, std::fabs(static_cast<double>(l[i]) - ml[i]), std::fabs(static_cast<double>(r[i]) - mr[i])});
        ASSERT_NEAR(l[i], ml[i], 2e-6) << "seed " << seed << " step " << step << " sample " << i << " trace:" << trace;
        ASSERT_NEAR(r[i], mr[i], 2e-6) << "seed " << seed << " step " << step << " sample " << i << " trace:" << trace;
      }
      ASSERT_EQ(unit->tail_done(), model.tail_done()) << "seed " << seed << " step " << step << " trace:" << trace;
      ASSERT_EQ(unit->tail_length(t.values()), model.tail_length(reader)) << "seed " << seed << " step " << step;
      }
    }
    longest_of_all = std::max(longest_of_all, longest_run);
    if (std::getenv("VESK_TIME_PROBE_STEPS")) std::printf("conv seed %u: worst %g\n", seed, worst);
  }
  // More than 8192 samples without a reset cross the 4096 boundary twice, so the last class has
  // both noted a length and been heard with it.
  EXPECT_GT(longest_of_all, 8192u) << "the 4096 class never fired twice between resets";
}

// The reverb, checked for what its text fixes outside its network's arithmetic: random settings
// (hostile ones too), signals and calls leave it allocation-free with finite output; mix 0 passes the
// input exactly; the tail length follows its formula where the fit is flat (no band gains, no damping)
// and is endless while frozen; a fresh or reset unit reports its tail done; and silence ends the tail.
TEST(TimeUnitsProbe, ReverbKeepsItsOuterPromises) {
  const Knob knobs[] = {{"mode", 0, 2}, {"size", 0, 1}, {"decay", 0.2f, 12}, {"predelay", 0, 0.25f}, {"damp", 0, 1},
                        {"width", 0, 1.5f}, {"mix", 0, 1}, {"duck", 0, 1}, {"freeze", 0, 1}, {"rate1.gain", -6, 6},
                        {"rate3.freq", 40, 20000}, {"rate6.gain", -6, 6}};
  for (const char* id : {"verb1", "verb2"}) {
    test::SeededRng rng{id[4] == '1' ? 21u : 22u};
    const auto uniform = [&] { return static_cast<float>(rng.next() % 1000001u) / 1000000.0f; };
    TableValues t;
    const auto key = [&](const char* k) { return std::string(id) + "." + k; };
    auto unit = reverb_unit_new(id, helvix_param_table(), 48000.0f);
    ASSERT_TRUE(unit->tail_done()) << id << ": a fresh unit is silent";
    std::string trace;
    for (int step = 0; step < 600; ++step) {
      const int what = rng.below(100);
      if (what < 12) {
        const Knob& k = knobs[rng.below(12)];
        const int how = rng.below(10);
        const float v = how < 7 ? k.lo + (k.hi - k.lo) * uniform() : (how == 7 ? k.hi : (how == 8 ? 1e30f : -INFINITY));
        t.set(key(k.key), v);
        trace += std::string(" ") + k.key + "=" + std::to_string(v);
      } else if (what < 14) {
        unit->reset();
        ASSERT_TRUE(unit->tail_done()) << id << ": a reset unit is silent";
        trace += " reset";
      }
      const std::size_t n = static_cast<std::size_t>(rng.below(17));
      std::vector<float> l(n), r(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Hostile values go only into the left input. The right output must therefore be finite at
        // every sample, while the left is tested only where its own input was ordinary.
        l[i] = rng.below(30) == 0 ? (rng.below(2) ? NAN : 1e30f) : 0.8f * uniform() - 0.4f;
        r[i] = 0.8f * uniform() - 0.4f;
      }
      const std::vector<float> dry_l = l, dry_r = r;
      {
        test::AllocationScope scope;
        unit->process(t.values(), UnitContext{}, std::span(l), std::span(r));
        ASSERT_EQ(scope.count(), 0u) << id;
      }
      const float mix = t.base[helvix_param_table().index_of(key("mix")).index];
      for (std::size_t i = 0; i < n; ++i) {
        // 1e30 inputs may saturate the network's clamp but never make it non-finite.
        ASSERT_TRUE(std::isfinite(r[i])) << id << " step " << step << trace;
        if (std::isfinite(dry_l[i]) && std::fabs(dry_l[i]) < 1) {
          ASSERT_TRUE(std::isfinite(l[i])) << id << " step " << step;
        }
      }
      // Freeze is tested before mix: a frozen reverb reports an endless tail even when its mix is
      // 0.
      const bool frozen = t.base[helvix_param_table().index_of(key("freeze")).index] >= 0.5f;
      if (frozen) {
        ASSERT_EQ(unit->tail_length(t.values()), kOnes) << id << trace;
      } else if (!(mix > 0)) {
        ASSERT_EQ(unit->tail_length(t.values()), 0u) << id << trace;
      }
      if (trace.size() > 600) trace.erase(0, trace.size() - 600);
    }
    // Mix 0 passes the input exactly (once its 3 ms glide has snapped), and a flat fit gives
    // (decay + predelay) x rate.
    for (const auto& [k, v] : {std::pair{"mix", 0.0f}, {"freeze", 0.0f}, {"damp", 0.0f}, {"rate1.gain", 0.0f},
                               {"rate2.gain", 0.0f}, {"rate3.gain", 0.0f}, {"rate4.gain", 0.0f}, {"rate5.gain", 0.0f},
                               {"rate6.gain", 0.0f}, {"decay", 1.5f}, {"predelay", 0.02f}})
      t.set(key(k), v);
    unit->reset();  // from silence, so the faint signal below is all the network holds
    std::vector<float> l(16), r(16);
    for (int b = 0; b < 420; ++b) {
      for (std::size_t i = 0; i < 16; ++i) l[i] = r[i] = 2e-4f * uniform() - 1e-4f;
      const std::vector<float> dry = l;
      unit->process(t.values(), UnitContext{}, std::span(l), std::span(r));
      // Block 400 begins 6400 samples after the reset, about 133 ms at 48 kHz, which leaves a 3 ms
      // mix glide time to land exactly on 0. The comparison is exact from there on.
      if (b >= 400) {
        ASSERT_EQ(l, dry) << id << ": mix 0 is not the dry signal";
      }
    }
    t.set(key("mix"), 0.5f);
    // Mix had to rise first, because at 0 the length is 0. The sum is (1.5 + 0.02) x 48000 = 72960
    // samples, with the predelay widened from float as the stored value would be.
    ASSERT_EQ(unit->tail_length(t.values()), static_cast<std::uint32_t>(std::round((1.5 + static_cast<double>(0.02f)) * 48000)));
    // Silence ends the tail (a faint input and a short decay, so the silence count sets the end).
    t.set(key("decay"), 0.2f);
    long quiet = 0;
    for (; quiet < 20 * 48000 && !unit->tail_done(); quiet += 16) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      unit->process(t.values(), UnitContext{}, std::span(l), std::span(r));
    }
    ASSERT_TRUE(unit->tail_done()) << id << ": the tail never ended";
    // Not before the network, the diffusers and the predelay have had time to fall quiet.
    // At 48 kHz: predelay, early span, the longest line and twice the diffusers' delays.
    const long needed = 12000 + 9600 + 6002 + 2 * (149 + 211 + 293 + 421) + 64;
    // The parts add up to 29814 samples. quiet grows in steps of 16, so an end one block sooner is
    // still accepted.
    EXPECT_GE(quiet, needed - 16) << id << ": the tail ended too soon";
    t.set(key("freeze"), 0.5f);
    EXPECT_EQ(unit->tail_length(t.values()), kOnes) << id << ": freeze from 0.5 holds the tail";
    for (std::size_t i = 0; i < 16; ++i) ASSERT_LT(std::fabs(l[i]), 1e-5f) << id << ": quiet output when the tail is done";
  }
}

// The variable replaces the default of 1000 steps and also switches on the printed summaries. Text
// that is not a number parses as 0, which leaves only the final tail check to run.
unsigned probe_steps() {
  const char* env = std::getenv("VESK_TIME_PROBE_STEPS");
  return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 1000u;
}

class TimeUnitsProbe : public ::testing::TestWithParam<unsigned> {};

// Each unit gets its own probe from the same seed. The sample rate is the first draw, so one seed
// runs all eight cases at the same rate, and a failure in one stops the later ones for that seed.
TEST_P(TimeUnitsProbe, UnitsFollowTheirModelsSampleForSample) {
  for (const UnitCase& c : cases()) {
    Probe probe(c, GetParam());
    for (unsigned i = 0; i < probe_steps(); ++i) {
      probe.step();
      if (::testing::Test::HasFatalFailure()) return;
    }
    probe.tail_ends();
    if (::testing::Test::HasFatalFailure()) return;
    if (std::getenv("VESK_TIME_PROBE_STEPS")) std::printf("%s: %ld loud samples, tail %ld\n", c.id, probe.loud, probe.tail_samples);
  }
}

// The rows never hold NaN (values are sanitised where they enter), but a unit is handed whatever
// block values its caller has: a NaN in every row leaves it running, with finite output.
TEST(TimeUnitsProbe, NaNRowsLeaveEveryUnitRunning) {
  for (const UnitCase& c : cases()) {
    TableValues t;
    for (const Knob& k : c.knobs) t.set(std::string(c.id) + "." + k.key, NAN);
    auto unit = c.make(c.id, 48000.0f);
    test::SeededRng rng{5};
    std::vector<float> l(16), r(16);
    for (int b = 0; b < 64; ++b) {
      for (std::size_t i = 0; i < 16; ++i) {
        l[i] = static_cast<float>(rng.below(2001) - 1000) / 1000.0f;
        r[i] = -l[i];
      }
      unit->process(t.values(), UnitContext{}, std::span(l), std::span(r));
      for (std::size_t i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << c.id << " block " << b;
    }
    (void)unit->tail_length(t.values());
    (void)unit->tail_done();
  }
}

// Every routing from 2 up is Spread, however large (a huge value once fell out of the int it was cast to).
TEST(TimeUnitsProbe, DelayRoutingFromTwoUpIsSpread) {
  // Plays one impulse through a fully wet, fully spread delay for 19200 samples, 0.4 s at 48 kHz,
  // with a fresh unit each time, so that nothing but the routing can differ between results.
  const auto render = [](float routing) {
    TableValues t;
    t.set("delay1.routing", routing);
    t.set("delay1.spread", 1.0f);
    t.set("delay1.mix", 1.0f);
    auto unit = delay_unit_new("delay1", helvix_param_table(), 48000.0f);
    std::vector<float> in(19200, 0.0f);
    in[10] = 1.0f;
    return testing::run(*unit, t, in);
  };
  const std::vector<float> spread = render(2.0f);
  for (const float routing : {3.0f, 1e30f, INFINITY}) EXPECT_EQ(render(routing), spread) << routing;
  // Shows that the routing does change this output; without it, the equal results above could come
  // from a render that ignores the setting or stays silent.
  EXPECT_NE(render(0.0f), spread);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TimeUnitsProbe, ::testing::Values(1u, 7u, 42u));

}  // namespace time_probe
}  // namespace
}  // namespace vesk::helvix
