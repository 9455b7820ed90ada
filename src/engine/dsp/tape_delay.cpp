#include "engine/dsp/tape_delay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/libm_lanes.h"
#include "base/wide_kernels.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

namespace {

TapeModulator modulator(double hz, double sr, std::uint32_t seed) noexcept {
  TapeModulator m;
  m.increment = hz / sr;
  m.sample_rate = sr;
  m.random = seed;
  m.last = m.next = dsp::unit_noise(seed);
  m.shape = 0;
  return m;
}

// A wrap's new random target.
[[gnu::always_inline]] inline void modulator_draw(TapeModulator& m) noexcept {
  m.last = m.next;
  m.next = dsp::unit_noise(dsp::xorshift32(m.random));
}

[[gnu::always_inline]] inline double modulator_step(TapeModulator& m) noexcept {
  double v;
  switch (m.shape) {
    case 0: v = std::sin(dsp::kTwoPi * m.phase); break;
    case 1: v = 1.0 - 4.0 * std::fabs(m.phase - 0.5); break;
    case 2: v = m.phase < 0.49999998 ? 1.0 : -1.0; break;
    default: v = m.last + (m.next - m.last) * m.phase; break;
  }
  m.phase += m.increment;
  if (m.phase >= 1.0) {
    m.phase -= 1.0;
    modulator_draw(m);
  }
  return v;
}

// The values of n steps of the wow and the flutter into wow and flutter. Sines take their n phases
// first (both modulators' in one loop, so that their two chains of phases run side by side), then the
// sin of each by the lane form (the library's values, several at a time): in the step, each call had
// the step's values saved and restored around it.
[[gnu::always_inline]] inline void modulators_run(TapeModulator& a, TapeModulator& b, std::size_t n, double* va,
                                                  double* vb) noexcept {
  if (a.shape != 0 || b.shape != 0) {
    for (std::size_t j = 0; j < n; ++j) va[j] = modulator_step(a);
    for (std::size_t j = 0; j < n; ++j) vb[j] = modulator_step(b);
    return;
  }
  // (The wraps' draws come after the phases: the sine does not read the targets they move.)
  // A wrap is rare (a few a second): the loop leaves at one and takes it outside, so that each phase's
  // chain is its additions alone (as a select in the loop, each addition waited on the test before it).
  double phase_a = a.phase, phase_b = b.phase;
  const double increment_a = a.increment, increment_b = b.increment;
  std::size_t wraps_a = 0, wraps_b = 0;
  for (std::size_t j = 0; j < n; ++j) {
    for (; j < n; ++j) {
      va[j] = dsp::kTwoPi * phase_a;
      vb[j] = dsp::kTwoPi * phase_b;
      phase_a += increment_a;
      phase_b += increment_b;
      if (phase_a >= 1.0 || phase_b >= 1.0) break;
    }
    if (j == n) break;
    if (phase_a >= 1.0) {
      phase_a -= 1.0;
      ++wraps_a;
    }
    if (phase_b >= 1.0) {
      phase_b -= 1.0;
      ++wraps_b;
    }
  }
  a.phase = phase_a;
  b.phase = phase_b;
  for (; wraps_a > 0; --wraps_a) modulator_draw(a);
  for (; wraps_b > 0; --wraps_b) modulator_draw(b);
  sin_lanes(va, va, n);
  sin_lanes(vb, vb, n);
}

[[gnu::always_inline]] inline double one_pole(double& state, double k, double x) noexcept {
  state = dsp::flush_below(state + k * (x - state), 1e-200);
  return state;
}

}  // namespace

TapeDelay engine_tape_delay_new(double sr, double tape_seconds, double head_glide_ms, double pitch_deviation,
                                double hiss_level) {
  TapeDelay t;
  t.sample_rate = sr;
  const double len = std::trunc(sr * tape_seconds);
  t.tape.assign((len > 0.0 ? static_cast<std::size_t>(len) : 0) + 20, 0.0f);
  const double glide = dsp::smoothing_coefficient(head_glide_ms / 1000.0, sr);
  for (TapeHead& h : t.heads) h = TapeHead{0.1, 0.1, glide, 0.0};
  t.wow = modulator(0.8, sr, 270369u);
  t.flutter = modulator(9.0, sr, 540738u);
  t.wow_depth_s = 2.0 * pitch_deviation / 3.0 / 5.0265484;
  t.flutter_depth_s = pitch_deviation / 3.0 / 56.548668;
  const float srf = static_cast<float>(sr);
  t.pre_emphasis = gliding_biquad_at(engine_biquad_coefficients(7, srf, 2200.0f, 0.70710677f, 12.0f), 1.0);
  t.de_emphasis = gliding_biquad_at(engine_biquad_coefficients(7, srf, 2200.0f, 0.70710677f, -12.0f), 1.0);
  t.tone_current_hz = t.tone_target_hz = 5000.0;
  t.tone_smoothing = dsp::smoothing_coefficient(0.06, sr);
  t.tone_k = dsp::one_pole_coefficient(std::fmin(0.49 * sr, 5000.0), sr);
  t.hiss_level = hiss_level * 1.7320508;
  return t;
}

void engine_tape_delay_glide(TapeDelay& delay, std::size_t n) noexcept {
  for (TapeHead& h : delay.heads) {
    if (h.gain == 0.0) continue;
    // The steps one by one, as the heads take them awake: the same bits however a host cuts the
    // blocks (a power for the n steps would round by n). The glide never lands on the target; it
    // stops a few steps of rounding short, where a step leaves the head where it is and every
    // later one does too: the steps end there, as the awake run's do.
    for (std::size_t i = 0; i < n; ++i) {
      const double moved = h.current + h.glide * (h.target - h.current);
      if (std::bit_cast<std::uint64_t>(moved) == std::bit_cast<std::uint64_t>(h.current)) break;
      h.current = moved;
    }
  }
}

double tape_head_delay_limit(const TapeDelay& t) noexcept {
  return static_cast<double>(t.tape.size()) - 12.0 - t.sample_rate * (t.wow_depth_s + t.flutter_depth_s);
}

namespace {

// The cubic through the points about whole delay i (below n, the tape's length) at fraction f, with
// the write index at w (below n).
[[gnu::always_inline]] inline float read_cubic_points(const float* tape, std::uint64_t n, std::uint64_t w,
                                                    std::uint64_t i, float f) noexcept {
  float p1, p0, q0, q1;
  // The point at delay i, w - i modulo n (i below n).
  const std::uint64_t at_i = w >= i ? w - i : w + n - i;
  if (at_i >= 2 && at_i + 2 <= n) {
    // The usual case: the four points at_i - 2 .. at_i + 1 lie side by side, none wrapping (behind
    // the write index or, for a delay past it, from the tape's end back).
    const float* const p = tape + at_i;
    p1 = p[1];
    p0 = p[0];
    q0 = p[-1];
    q1 = p[-2];
  } else {
    const std::uint64_t base = w + n - i;  // index of delay i, before the modulo
    // The four indices stay below 3n (write index and i below n), so the modulo is at most two
    // subtractions rather than an integer division each.
    auto at = [&](std::uint64_t k) { return tape[k >= n ? (k >= 2 * n ? k - 2 * n : k - n) : k]; };
    p1 = at(base + 1);
    p0 = at(base);
    q0 = at(base + n - 1);
    q1 = at(base + n - 2);
  }
  return p0 + f * ((q0 - p1) * 0.5f + f * (p1 - 2.5f * p0 + 2.0f * q0 - 0.5f * q1 +
                                           f * (1.5f * (p0 - q0) + 0.5f * (q1 - p1))));
}

// read_cubic_from_2 of L (4 or 8) samples side by side, sample l at delay d[l] with the write index
// at w + l (w + L - 1 below n), into y; false, having set nothing, where a sample's four points do
// not lie side by side before the tape's end (the whole delays fit int32 lanes: they stay below n,
// and the tape is shorter than 2^31). Each lane does the scalar read's operations: the same bits.
template <std::size_t L>
struct TapeLanes;
template <>
struct TapeLanes<4> {
  using D = double __attribute__((vector_size(32)));
  using F = float __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct TapeLanes<8> {
  using D = double __attribute__((vector_size(64)));
  using F = float __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
};
template <std::size_t L>
[[gnu::always_inline]] inline bool read_cubic_from_2_lanes(const float* tape, std::uint64_t n, std::uint64_t w,
                                                          const typename TapeLanes<L>::D& delay,
                                                          typename TapeLanes<L>::F& y) noexcept {
  using D = typename TapeLanes<L>::D;
  using F = typename TapeLanes<L>::F;
  using I = typename TapeLanes<L>::I;
  const F x = __builtin_convertvector(delay, F);
  const D back = __builtin_convertvector(x, D);
  const D limit = D{} + (static_cast<double>(n) - 5.0);
  const D d = limit < back ? limit : back;  // std::min(back, limit)
  // d is at least 2: its floor is its truncation.
  const I whole = __builtin_convertvector(d, I);
  const F f = __builtin_convertvector(d - __builtin_convertvector(whole, D), F);
  F q1, q0, p0, p1;
  // The usual case: the samples on one whole delay, lane l's points l on from lane 0's (no wrap
  // between the first lane and the last), so that each point of the L is one load.
  const std::uint64_t i0 = static_cast<std::uint64_t>(whole[0]);
  const std::uint64_t at0 = w >= i0 ? w - i0 : w + n - i0;
  const I same = whole == (I{} + whole[0]);
  bool one_whole = true;
  for (std::size_t l = 1; l < L; ++l) one_whole = one_whole && same[l] != 0;
  if (one_whole && (w >= i0) == (w + L - 1 >= i0) && at0 >= 2 && at0 + L + 1 <= n) {
    const float* const p = tape + at0;
    std::memcpy(&q1, p - 2, sizeof q1);
    std::memcpy(&q0, p - 1, sizeof q0);
    std::memcpy(&p0, p, sizeof p0);
    std::memcpy(&p1, p + 1, sizeof p1);
  } else {
    for (std::size_t l = 0; l < L; ++l) {
      const std::uint64_t i = static_cast<std::uint64_t>(whole[l]), wl = w + l;
      const std::uint64_t at_i = wl >= i ? wl - i : wl + n - i;
      if (!(at_i >= 2 && at_i + 2 <= n)) return false;
      const float* const p = tape + at_i;
      q1[l] = p[-2];
      q0[l] = p[-1];
      p0[l] = p[0];
      p1[l] = p[1];
    }
  }
  y = p0 + f * ((q0 - p1) * 0.5f + f * (p1 - 2.5f * p0 + 2.0f * q0 - 0.5f * q1 +
                                        f * (1.5f * (p0 - q0) + 0.5f * (q1 - p1))));
  return true;
}

// The cubic read with the write index at w (below n, the tape's length).
[[gnu::always_inline]] inline float read_cubic_at(const float* tape, std::uint64_t n, std::uint64_t w,
                                                float delay_samples) noexcept {
  const double d = dsp::clamp_tolerant(static_cast<double>(delay_samples), 1.0, static_cast<double>(n) - 5.0);
  const double fi = std::floor(d);
  const float f = static_cast<float>(d - fi);
  // The clamp keeps a number's whole delay below n; a NaN one (whose fraction makes the read NaN
  // anyway) reads at 0 rather than being converted, which is undefined.
  const std::uint64_t i = std::isnan(fi) ? 0 : static_cast<std::uint64_t>(fi);
  return read_cubic_points(tape, n, w, i, f);
}

// read_cubic_at for a delay of at least 2 (never NaN), as the heads read: the clamp's lower bound
// passes it, and its whole part (at most n - 5) needs no modulo or unsigned conversion's test.
[[gnu::always_inline]] inline float read_cubic_from_2(const float* tape, std::uint64_t n, std::uint64_t w,
                                                    float delay_samples) noexcept {
  const double d = std::min(static_cast<double>(delay_samples), static_cast<double>(n) - 5.0);
  const double fi = std::floor(d);
  const float f = static_cast<float>(d - fi);
  return read_cubic_points(tape, n, w, static_cast<std::uint64_t>(static_cast<std::int64_t>(fi)), f);
}

}  // namespace

float engine_delay_read_cubic(const TapeDelay& t, float delay_samples) noexcept {
  return read_cubic_at(t.tape.data(), t.tape.size(), t.write_index, delay_samples);
}

namespace {

// A step in three parts: the tone's refresh (every 16 samples), the write side (input and feedback
// through the pre-emphasis and the saturation onto the tape) and the read side (the heads through
// the de-emphasis and tone, plus hiss). The write side's tanh argument and store are apart so that a
// run can take its tanh side by side.
[[gnu::always_inline]] inline void tape_tone_tick(TapeDelay& t) noexcept {
  if (t.counter % 16 == 0) {
    // Compared by value: a NaN input (which may carry the bits of the NaN that marks "none yet") is
    // never taken for the one the value was made from.
    if (t.tone_smoothing != t.tone_decay_for) {
      t.tone_decay = std::pow(1.0 - t.tone_smoothing, 16.0);
      t.tone_decay_for = t.tone_smoothing;
    }
    t.tone_current_hz = t.tone_target_hz + t.tone_decay * (t.tone_current_hz - t.tone_target_hz);
    // A cutoff at rest keeps its coefficient.
    if (t.tone_current_hz != t.tone_k_for) {
      const double sr = t.sample_rate;
      const double fc = dsp::clamp_tolerant(t.tone_current_hz, 0.01, 0.49 * sr);
      t.tone_k = dsp::one_pole_coefficient(fc, sr);
      t.tone_k_for = t.tone_current_hz;
    }
  }
  ++t.counter;
}

double tape_drive_arg(TapeDelay& t, float input, float feedback, double previous_output) noexcept {
  const float x = static_cast<float>(static_cast<double>(input) + static_cast<double>(feedback) * previous_output);
  return engine_gliding_biquad_step(t.pre_emphasis, x) / t.saturation;
}

[[gnu::always_inline]] inline std::uint64_t tape_next_index(const TapeDelay& t, std::uint64_t w) noexcept {
  return w + 1 >= t.tape.size() ? 0 : w + 1;
}

// The read side with the write index at this sample's write.
double tape_read_side(TapeDelay& t) noexcept {
  const double wow = modulator_step(t.wow);
  const double flutter = modulator_step(t.flutter);
  const double m = t.sample_rate * (wow * t.wow_depth_s + flutter * t.flutter_depth_s);
  double sum = 0.0;
  for (TapeHead& h : t.heads) {
    if (h.gain == 0.0) continue;
    h.current += h.glide * (h.target - h.current);
    // std::fmax's value against 2 (a NaN gives 2), without the library call.
    const double d = m + h.current;
    sum += h.gain * engine_delay_read_cubic(t, static_cast<float>(d > 2.0 ? d : 2.0));
  }
  const double e = engine_gliding_biquad_step(t.de_emphasis, static_cast<float>(sum));
  const double toned = one_pole(t.tone_lp[1], t.tone_k, one_pole(t.tone_lp[0], t.tone_k, e));
  const double out = toned + t.hiss_level * dsp::unit_noise(dsp::xorshift32(t.hiss_random));
  t.previous_output = dsp::flush_below(out, 1e-25);
  return out;
}

// Whether every read of the next n samples lies before the run's own writes: sample j reads from
// floor(delay) - 1 samples back, and a delay stays above the lower of its head's position and target
// less the modulation's reach (each modulator stays within +-1).
[[gnu::always_inline]] inline bool tape_reads_behind(const TapeDelay& t, std::size_t n) noexcept {
  const double reach = t.sample_rate * (std::fabs(t.wow_depth_s) + std::fabs(t.flutter_depth_s));
  for (const TapeHead& h : t.heads) {
    if (h.gain == 0.0) continue;
    if (!(h.glide >= 0.0 && h.glide <= 1.0)) return false;
    const double limit = static_cast<double>(n) + 4.0;  // (NaN anywhere fails)
    if (!(h.current - reach >= limit && h.target - reach >= limit)) return false;
    // An infinite position or target glides into NaN, which a step reads at delay 2: in front of
    // the run's writes.
    if (!(h.current < HUGE_VAL && h.target < HUGE_VAL)) return false;
  }
  return true;
}

// Of m steps of tape_next_index from w (both below n), how many come before the wrap to the tape's
// start: step j lands at w + 1 + j below that count, and at j less it from there (m below n: one wrap).
[[gnu::always_inline]] inline std::size_t tape_steps_before_end(std::uint64_t n, std::uint64_t w,
                                                                std::size_t m) noexcept {
  return static_cast<std::size_t>(std::min<std::uint64_t>(m, n - 1 - w));
}

// The longest run whose parts go loop by loop.
constexpr std::size_t kTapeRun = 64;

// The head reads' sums of m (at most kTapeRun) read sides whose reads lie behind the run's writes,
// each at its own write index, loop by loop: each modulator's values, the tone's ticks (tone_k gets each
// sample's tone coefficient), then each head's glide and reads. Each part steps its own state once
// per sample in order and the heads add up in order: the sums of m read sides. The write index moves
// on by m.
[[gnu::always_inline]] inline void tape_read_sums(TapeDelay& t, std::size_t m, double* sum, double* tone_k) noexcept {
  double mod[kTapeRun], wow[kTapeRun], flutter[kTapeRun];
  modulators_run(t.wow, t.flutter, m, wow, flutter);
  // The ticks refresh only where the count is a multiple of 16: between those, each sample takes the
  // coefficient as it stands, in spans (the count moves on by the span).
  for (std::size_t j = 0; j < m;) {
    if (t.counter % 16 == 0) {
      tape_tone_tick(t);
      tone_k[j++] = t.tone_k;
      continue;
    }
    const std::size_t span = std::min<std::size_t>(m - j, 16 - t.counter % 16);
    const double k = t.tone_k;
    for (std::size_t e = j + span; j < e; ++j) tone_k[j] = k;
    t.counter += span;
  }
  // (In a loop of their own, with the depths in locals, the sums and offsets go four to a vector.)
  const double rate = t.sample_rate, wow_depth = t.wow_depth_s, flutter_depth = t.flutter_depth_s;
  for (std::size_t j = 0; j < m; ++j) {
    mod[j] = rate * (wow[j] * wow_depth + flutter[j] * flutter_depth);
    sum[j] = 0.0;
  }
  const float* const tape = t.tape.data();
  const std::uint64_t n = t.tape.size();
  const std::uint64_t w0 = t.write_index;
  for (TapeHead& h : t.heads) {
    if (h.gain == 0.0) continue;
    std::uint64_t w = w0;
    // A glide step that leaves the head where it is leaves it there at every later step of the run
    // (the same values in, the same out): a head at rest reads at its place without the steps, whose
    // chain a sample long would bound the loop.
    const double moved = h.current + h.glide * (h.target - h.current);
    if (std::bit_cast<std::uint64_t>(moved) == std::bit_cast<std::uint64_t>(h.current)) {
      const double at = h.current;
      const auto read = [&](std::size_t j, std::uint64_t wj) __attribute__((always_inline)) {
        const double d = mod[j] + at;
        sum[j] += h.gain * read_cubic_from_2(tape, n, wj, static_cast<float>(d > 2.0 ? d : 2.0));
      };
      if (m < n) {
        // Sample j's write index in two spans, without tape_next_index's test a sample; in the first,
        // eight samples side by side where their points allow, then four.
        const std::size_t before_end = tape_steps_before_end(n, w0, m);
        std::size_t k = 0;
        const auto lanes = [&]<std::size_t L>() __attribute__((always_inline)) {
          using D = typename TapeLanes<L>::D;
          for (; k + L <= before_end && n < 2147483648U; k += L) {
            D d;
            std::memcpy(&d, mod + k, sizeof d);
            d += at;
            d = d > 2.0 ? d : D{} + 2.0;  // std::fmax's value against 2, as read takes it
            typename TapeLanes<L>::F y;
            if (read_cubic_from_2_lanes<L>(tape, n, w0 + 1 + k, d, y)) {
              // Each lane's sum as read adds it: in lanes, with the sums in memory between the heads.
              D s;
              std::memcpy(&s, sum + k, sizeof s);
              s += h.gain * __builtin_convertvector(y, D);
              std::memcpy(sum + k, &s, sizeof s);
            } else {
              for (std::size_t l = 0; l < L; ++l) read(k + l, w0 + 1 + k + l);
            }
          }
        };
        lanes.template operator()<8>();
        lanes.template operator()<4>();
        for (; k < before_end; ++k) read(k, w0 + 1 + k);
        for (std::size_t j = before_end; j < m; ++j) read(j, j - before_end);
      } else {
        for (std::size_t j = 0; j < m; ++j) {
          w = tape_next_index(t, w);
          read(j, w);
        }
      }
      continue;
    }
    for (std::size_t j = 0; j < m; ++j) {
      w = tape_next_index(t, w);
      h.current += h.glide * (h.target - h.current);
      // std::fmax's value against 2 (a NaN gives 2), without the library call.
      const double d = mod[j] + h.current;
      sum[j] += h.gain * read_cubic_from_2(tape, n, w, static_cast<float>(d > 2.0 ? d : 2.0));
    }
  }
  // m steps of tape_next_index from an index below n: (w0 + m) mod n.
  std::uint64_t w = w0 + m;
  while (w >= n) w -= n;
  t.write_index = w;
}

// The filters of m samples from the heads' sums while an emphasis glides: each read side's
// de-emphasis, tone and hiss (out gets the outputs), then its write side's argument (the pre-emphasis
// of input and feedback times the output before it, over the saturation) into driven.
[[gnu::always_inline]] inline void tape_filters_run(TapeDelay& t, std::size_t m, const double* sum,
                                                    const double* tone_k, const float* input, const float* feedback,
                                                    float* out, double* driven) noexcept {
  double lp0 = t.tone_lp[0], lp1 = t.tone_lp[1];
  double previous = t.previous_output;
  std::uint32_t hiss = t.hiss_random;
  for (std::size_t j = 0; j < m; ++j) {
    const float x = static_cast<float>(static_cast<double>(input[j]) + static_cast<double>(feedback[j]) * previous);
    driven[j] = engine_gliding_biquad_step(t.pre_emphasis, x) / t.saturation;
    const double e = engine_gliding_biquad_step(t.de_emphasis, static_cast<float>(sum[j]));
    const double toned = one_pole(lp1, tone_k[j], one_pole(lp0, tone_k[j], e));
    const double y = toned + t.hiss_level * dsp::unit_noise(dsp::xorshift32(hiss));
    previous = dsp::flush_below(y, 1e-25);
    out[j] = static_cast<float>(y);
  }
  t.tone_lp[0] = lp0;
  t.tone_lp[1] = lp1;
  t.previous_output = previous;
  t.hiss_random = hiss;
}

// The same for settled emphases, their coefficients and states held in locals, and skewed: the
// filters' chains (de-emphasis, the tone's two poles, pre-emphasis) are each a sample long, and run as
// one sample's chain after another they waited on each other. Step j takes sample j's de-emphasis,
// sample j - 1's first pole and sample j - 2's second pole, hiss and pre-emphasis (which takes the
// output before it, made a step earlier), so a step's parts do not wait on each other. Each filter
// steps once per sample in order, with the same operations: the same values.
// With Deferred, the states' flushes (flush_below at 1e-200: gliding_biquad_equation's and one_pole's)
// are left out of the chains, each state's value kept as it was made; the run is taken only if none
// of those flushes would have changed a bit (then every state, and so every value, is the one the
// flushes give), and returns false, having changed nothing in t, where one would (out and driven are
// then scratch). A flush in a chain cost a test, a move to an integer register and back a sample.
template <bool Deferred>
[[gnu::always_inline]] inline bool tape_filters_settled(TapeDelay& t, std::size_t m, const double* sum,
                                                        const double* tone_k, const float* input,
                                                        const float* feedback, float* out,
                                                        double* driven) noexcept {
  const BiquadCoefs dc = t.de_emphasis.current, pc = t.pre_emphasis.current;
  double d1 = t.de_emphasis.s1, d2 = t.de_emphasis.s2, p1 = t.pre_emphasis.s1, p2 = t.pre_emphasis.s2;
  double lp0 = t.tone_lp[0], lp1 = t.tone_lp[1];
  std::uint32_t hiss = t.hiss_random;
  const double hiss_level = t.hiss_level, saturation = t.saturation;
  // Each sample's de-emphasis and first pole, and the outputs before each sample (previous[j] before
  // sample j).
  double e[kTapeRun], first[kTapeRun], previous[kTapeRun + 1];
  // With Deferred, the six states each sample made, unflushed.
  constexpr std::size_t kStates = 6;
  double made[Deferred ? kStates * kTapeRun : 1];
  previous[0] = t.previous_output;
  // A state as its step leaves it: flushed, or with Deferred kept as made (at made[slot]).
  const auto settle = [&](double v, std::size_t slot) __attribute__((always_inline)) {
    if constexpr (Deferred) {
      made[slot] = v;
      return v;
    } else {
      (void)slot;
      return dsp::flush_below(v, 1e-200);
    }
  };
  // gliding_biquad_equation and one_pole, their states through settle.
  const auto biquad = [&](const BiquadCoefs& c, double& s1, double& s2, float x_in,
                          std::size_t slot) __attribute__((always_inline)) {
    const double x = x_in;
    const double y = c.b0 * x + s1;
    s1 = settle(c.b1 * x - c.a1 * y + s2, slot);
    s2 = settle(c.b2 * x - c.a2 * y, slot + 1);
    return static_cast<float>(y);
  };
  const auto pole = [&](double& state, double k, double x, std::size_t slot) __attribute__((always_inline)) {
    state = settle(state + k * (x - state), slot);
    return state;
  };
  const auto step = [&](std::size_t j, bool all) __attribute__((always_inline)) {
    if (all || j < m) e[j] = biquad(dc, d1, d2, static_cast<float>(sum[j]), kStates * j);
    if (all || (j >= 1 && j - 1 < m)) first[j - 1] = pole(lp0, tone_k[j - 1], e[j - 1], kStates * (j - 1) + 2);
    if (all || (j >= 2 && j - 2 < m)) {
      const std::size_t i = j - 2;
      const float x =
          static_cast<float>(static_cast<double>(input[i]) + static_cast<double>(feedback[i]) * previous[i]);
      driven[i] = biquad(pc, p1, p2, x, kStates * i + 3) / saturation;
      const double toned = pole(lp1, tone_k[i], first[i], kStates * i + 5);
      const double y = toned + hiss_level * dsp::unit_noise(dsp::xorshift32(hiss));
      previous[i + 1] = dsp::flush_below(y, 1e-25);
      out[i] = static_cast<float>(y);
    }
  };
  std::size_t j = 0;
  for (; j < 2; ++j) step(j, false);
  for (; j < m; ++j) step(j, true);
  for (; j < m + 2; ++j) step(j, false);
  if constexpr (Deferred) {
    if (!flush_keeps(made, kStates * m, [](double v) { return dsp::flush_below(v, 1e-200); })) return false;
  }
  t.de_emphasis.s1 = d1;
  t.de_emphasis.s2 = d2;
  t.pre_emphasis.s1 = p1;
  t.pre_emphasis.s2 = p2;
  t.tone_lp[0] = lp0;
  t.tone_lp[1] = lp1;
  t.previous_output = previous[m];
  t.hiss_random = hiss;
  return true;
}
}  // namespace

float engine_tape_delay_step(TapeDelay& t, float input, float feedback) noexcept {
  tape_tone_tick(t);
  const double y = t.saturation * std::tanh(tape_drive_arg(t, input, feedback, t.previous_output));
  t.write_index = tape_next_index(t, t.write_index);
  t.tape[t.write_index] = static_cast<float>(y);
  return static_cast<float>(tape_read_side(t));
}

namespace {

// engine_tape_delay_run's work, taken inline into the portable and the wide build (the same operations).
[[gnu::always_inline]] inline void tape_delay_run_body(TapeDelay& t, const float* input, const float* feedback,
                                                       float* out, std::size_t n) noexcept {
  for (std::size_t at = 0; at < n;) {
    const std::size_t m = std::min(kTapeRun, n - at);
    if (!tape_reads_behind(t, m)) {
      for (std::size_t j = 0; j < m; ++j) out[at + j] = engine_tape_delay_step(t, input[at + j], feedback[at + j]);
      at += m;
      continue;
    }
    // The read sides' head reads first (none reads what the run writes), then the filters of both
    // sides, sample by sample (a write side takes the output of the read side before it), then the
    // write sides' tanh side by side and their stores.
    const std::uint64_t w0 = t.write_index;
    double sum[kTapeRun], tone_k[kTapeRun], driven[kTapeRun];
    tape_read_sums(t, m, sum, tone_k);
    if (t.de_emphasis.settled && t.pre_emphasis.settled) {
      // The flushes put off unless one changed a state in a recent run (a filter decaying into
      // silence, or held at a zero of the wrong sign): those runs take them in the chains.
      if (!t.flushes.may_defer()) {
        tape_filters_settled<false>(t, m, sum, tone_k, input + at, feedback + at, out + at, driven);
      } else if (!tape_filters_settled<true>(t, m, sum, tone_k, input + at, feedback + at, out + at, driven)) {
        t.flushes.refused();
        tape_filters_settled<false>(t, m, sum, tone_k, input + at, feedback + at, out + at, driven);
      }
    } else
      tape_filters_run(t, m, sum, tone_k, input + at, feedback + at, out + at, driven);
    tanh_lanes(driven, driven, m);
    // The stores at tape_next_index's steps from w0: on a tape longer than the run, in two spans (up to
    // the tape's end and from its start), so that each goes four to a vector.
    float* const tape = t.tape.data();
    const std::uint64_t length = t.tape.size();
    const double saturation = t.saturation;
    if (m < length) {
      const std::size_t before_end = tape_steps_before_end(length, w0, m);
      for (std::size_t j = 0; j < before_end; ++j) tape[w0 + 1 + j] = static_cast<float>(saturation * driven[j]);
      for (std::size_t j = before_end; j < m; ++j) tape[j - before_end] = static_cast<float>(saturation * driven[j]);
    } else {
      std::uint64_t w = w0;
      for (std::size_t j = 0; j < m; ++j) {
        w = tape_next_index(t, w);
        tape[w] = static_cast<float>(saturation * driven[j]);
      }
    }
    at += m;
  }
}

void tape_delay_run_portable(TapeDelay& t, const float* input, const float* feedback, float* out,
                             std::size_t n) noexcept {
  tape_delay_run_body(t, input, feedback, out, n);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Built for the wide kernels: the floors one rounding instruction instead of the portable build's
// bit work, and three-operand encodings.
[[gnu::target("avx2")]] void tape_delay_run_wide(TapeDelay& t, const float* input, const float* feedback, float* out,
                                                 std::size_t n) noexcept {
  tape_delay_run_body(t, input, feedback, out, n);
}
// With 32 vector registers: the settled filters' coefficients and states, and the reads' constants,
// stay in registers instead of being spilled and read back each sample.
[[gnu::target("avx2,avx512f,avx512vl")]] void tape_delay_run_wide32(TapeDelay& t, const float* input,
                                                                     const float* feedback, float* out,
                                                                     std::size_t n) noexcept {
  tape_delay_run_body(t, input, feedback, out, n);
}
#endif

}  // namespace

void engine_tape_delay_run(TapeDelay& t, const float* input, const float* feedback, float* out,
                           std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use()) return tape_delay_run_wide32(t, input, feedback, out, n);
  if (wide_kernels_in_use()) return tape_delay_run_wide(t, input, feedback, out, n);
#endif
  tape_delay_run_portable(t, input, feedback, out, n);
}

}  // namespace vesk::engine
