#include "engine/voices/vesk58/spring_tank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/libm_lanes.h"
#include "base/wide_kernels.h"
#include "engine/voices/vesk58/voice_osc.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTuning[3] = {0.0, 0.6, -0.5};
// Angle of each spring across the stereo field, in quarter turns.
constexpr double kAngle[3] = {0.1, 0.9, 0.5};
// The gain on the tank's output after its DC filters.
constexpr double kOutputGain = 1.1;
// Pressure damps the middle stages most: the felt's contact profile along the spring.
constexpr double kStageDamping[kSpringStages] = {
    2.3547022296838183e-46, 7.679775559800608e-32, 4.2562374118809886e-20, 4.008371313283802e-11,
    0.00006414677540223873, 0.17444016861724218,   0.8060889163646651,     0.006329715427485758,
    0.006329715427485758,   0.8060889163646651,    0.17444016861724218,    0.00006414677540223873,
    4.008371313283802e-11,  4.2562374118809886e-20, 7.679775559800608e-32, 2.3547022296838183e-46};

}  // namespace

SpringTank spring_tank_new(double rate) {
  SpringTank tank;
  tank.rate = std::clamp(rate, 8000.0, 768000.0);
  tank.c5k = 1.0 - std::exp(-2.0 * kPi * 5000.0 / tank.rate);
  tank.c90 = 1.0 - std::exp(-2.0 * kPi * 90.0 / tank.rate);
  tank.c30 = 1.0 - std::exp(-2.0 * kPi * 30.0 / tank.rate);
  for (std::size_t i = 0; i < 3; ++i) {
    tank.pan_cos[i] = std::cos(kAngle[i] * kPi / 2.0);
    tank.pan_sin[i] = std::sin(kAngle[i] * kPi / 2.0);
  }
  for (SpringLineSet& s : tank.springs) s = engine_spring_line_new(tank.rate);
  spring_tank_tune(tank, 0.0);
  return tank;
}

void spring_tank_tune(SpringTank& tank, double pressure) noexcept {
  const double rate = tank.rate;
  // Group delay of one allpass section at 1 kHz.
  const double tau = 0.5341885548978129 / (1.4658114451021871 - 1.3650076118501129 * std::cos(2.0 * kPi * 1000.0 / rate));
  const double lp = 1.0 - std::exp(-2.0 * kPi * std::min(0.45 * rate, 8662.5) / rate);
  const bool first = tank.last_pressure < 0.0;
  for (int i = 0; i < 3; ++i) {
    SpringLineSet& s = tank.springs[static_cast<std::size_t>(i)];
    const double f = std::clamp((kTuning[i] * 0.12 + 1.0) * 300.0, 60.0, 360.0);
    const double t = std::clamp(f / 180.0 * 0.033 / 0.6791236066388202, 0.008, 0.15);
    const double u = std::clamp(std::round(std::sqrt(f / 0.95625 / 200.0) * 112.0), 32.0, 160.0);
    s.allpass_sections = static_cast<std::uint64_t>(std::clamp(std::round(u / 16.0), 2.0, 10.0));
    s.read_delay = std::min(std::max((rate * t - 8.0 * static_cast<double>(s.allpass_sections) * tau) / 8.0, 24.0),
                            static_cast<double>(s.n) - 8.0);
    s.allpass_coefficient = kSpringAllpass;
    s.damping_coefficient = lp;
    const double c = std::pow(10.0, -3.0 * 2.0 * t / 2.99);
    s.output_gain = std::clamp(std::pow((1.0 - c) / 0.11652217735652248, 0.8), 0.25, 1.6);
    const double per_stage = std::pow(c, 1.0 / 16.0);
    for (int j = 0; j < kSpringStages; ++j) {
      s.target_gain[j] = (1.0 - kStageDamping[j] * 0.7 * pressure) * per_stage;
      if (first) s.gain[j] = s.target_gain[j];
    }
  }
  tank.gains_moving = !first;
  tank.last_pressure = pressure;
}

namespace {

// Every stage reads its line at least 24 samples back, never where this sample writes, so the sixteen
// stages of a spring do not wait on each other within a sample: they run side by side, W to a vector,
// each lane doing a stage's own operations in its own order (the same bits as one stage at a time),
// and the sixteen writes follow. The lines lie interleaved, a sample's sixteen stages side by side,
// so that a stage group reads and writes neighbouring floats. The allpass states lie section by
// section, stage j of section k at k x 16 + j.
using SpringLanes2 = double __attribute__((vector_size(16)));
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
using SpringLanes4 = double __attribute__((vector_size(32)));
using SpringLanes8 = double __attribute__((vector_size(64)));
#endif
// The floats of a vector's lanes.
template <class V>
struct SpringFloats;
template <>
struct SpringFloats<SpringLanes2> {
  using type = float __attribute__((vector_size(8)));
};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <>
struct SpringFloats<SpringLanes4> {
  using type = float __attribute__((vector_size(16)));
};
template <>
struct SpringFloats<SpringLanes8> {
  using type = float __attribute__((vector_size(32)));
};
#endif
// Loads, stores and the flush below 1e-18 through references: the vectors never cross a call by value.
template <class V>
[[gnu::always_inline]] inline void spring_load(V& v, const double* p) noexcept {
  std::memcpy(&v, p, sizeof(V));
}
template <class V>
[[gnu::always_inline]] inline void spring_store(double* p, const V& v) noexcept {
  std::memcpy(p, &v, sizeof(V));
}
// W floats widened to doubles, and doubles narrowed to floats (each lane as static_cast does it).
template <class V>
[[gnu::always_inline]] inline void spring_load_floats(V& v, const float* p) noexcept {
  typename SpringFloats<V>::type f;
  std::memcpy(&f, p, sizeof f);
  v = __builtin_convertvector(f, V);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four floats a lane each: the vectoriser makes this one widening load, where the generic conversion
// becomes two halves through the stack.
[[gnu::always_inline]] inline void spring_load_floats(SpringLanes4& v, const float* p) noexcept {
  v = SpringLanes4{p[0], p[1], p[2], p[3]};
}
[[gnu::always_inline]] inline void spring_load_floats(SpringLanes8& v, const float* p) noexcept {
  v = SpringLanes8{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
}
#endif
template <class V>
[[gnu::always_inline]] inline void spring_store_floats(float* p, const V& v) noexcept {
  using F = typename SpringFloats<V>::type;
  const F f = __builtin_convertvector(v, F);
  std::memcpy(p, &f, sizeof f);
}
// The lanes' bits, and their comparisons' masks.
template <class V>
using SpringBits = decltype(V{} < V{});
// |x| < 1e-18 gives 0, lane by lane (NaN passes), by the magnitude's one comparison.
// (A select rather than an and with the mask: eight-lane masks live in mask registers, and making
// them a vector scalarises the comparison.)
template <class V>
[[gnu::always_inline]] inline void spring_flush(V& x) noexcept {
  const V magnitude = reinterpret_cast<V>(reinterpret_cast<SpringBits<V>>(x) & 0x7fffffffffffffff);
  x = magnitude < 1e-18 ? V{} : x;
}

// The last lane of prev, then the first W - 1 lanes of cur: the outputs of stages g W - 1 .. g W + W - 2,
// the inputs of group g's lines, made in registers (through memory, a vector load would span two
// stores and miss their forwarding).
[[gnu::always_inline]] inline void spring_shift_in(SpringLanes2& v, const SpringLanes2& prev,
                                                   const SpringLanes2& cur) noexcept {
  v = __builtin_shufflevector(prev, cur, 1, 2);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::always_inline]] inline void spring_shift_in(SpringLanes4& v, const SpringLanes4& prev,
                                                   const SpringLanes4& cur) noexcept {
  v = __builtin_shufflevector(prev, cur, 3, 4, 5, 6);
}
[[gnu::always_inline]] inline void spring_shift_in(SpringLanes8& v, const SpringLanes8& prev,
                                                   const SpringLanes8& cur) noexcept {
  v = __builtin_shufflevector(prev, cur, 7, 8, 9, 10, 11, 12, 13, 14);
}
#endif

// One spring for one sample, in three parts: its lines read at the delay, its allpass sections one
// at a time, and the damping, gains and writes (x enters stage 0; the eighth stage's output is the
// tap). A sample runs each part for all three springs before the next, so that the springs' allpass
// chains (one per stage group, a section after another) run side by side rather than one spring's
// after another's.
template <class V>
struct SpringRow {
  static constexpr std::size_t W = sizeof(V) / sizeof(double);
  static constexpr std::size_t G = kSpringStages / W;
  V y[G];
};

// The rows at at0 and at1 (the read position's row and the next), fr of the way from the first.
template <class V>
[[gnu::always_inline]] inline void spring_read_rows(const float* at0, const float* at1, double fr,
                                                    SpringRow<V>& row) noexcept {
  constexpr std::size_t W = SpringRow<V>::W, G = SpringRow<V>::G;
  for (std::size_t g = 0; g < G; ++g) {
    V y0, y1;
    spring_load_floats(y0, at0 + g * W);
    spring_load_floats(y1, at1 + g * W);
    row.y[g] = y0 + fr * (y1 - y0);
  }
}

// The lines read with the write index at w (the spring's own, or the next sample's).
template <class V>
[[gnu::always_inline]] inline void spring_read(const SpringLineSet& s, std::uint64_t w, SpringRow<V>& row) noexcept {
  // (w is below n, so through a signed integer the same value, without an unsigned conversion's test.)
  const double read_pos = static_cast<double>(static_cast<std::int64_t>(w)) - s.read_delay;
  const double fl = std::floor(read_pos);
  const double fr = read_pos - fl;
  const std::size_t r0 = static_cast<std::size_t>(static_cast<long long>(fl)) & s.mask;
  const std::size_t r1 = (r0 + 1) & s.mask;
  // (The rows' starts once: offsets from them are the loads' displacements.)
  const float* const buffer = s.buffer.data();
  spring_read_rows(buffer + r0 * kSpringStages, buffer + r1 * kSpringStages, fr, row);
}

// Whether every spring's read position lies on the row of its write index less ceil(delay), at every
// write index, so that a run can step its rows in integers. A whole delay gives an exact position;
// otherwise the position lies between two rows, the delay's fraction below the upper one, and rounds
// onto it only where that fraction is within half a unit in the last place of the position (at most
// n x 2^-53): a larger fraction keeps the floor on the row below.
[[gnu::always_inline]] inline bool spring_rows_whole(const SpringTank& tank) noexcept {
  for (const SpringLineSet& s : tank.springs) {
    const double fraction = s.read_delay - std::floor(s.read_delay);  // (exact: the two lie within a factor 2)
    if (fraction != 0.0 && fraction <= static_cast<double>(s.n) * 0x1p-52) return false;
  }
  return true;
}

// An allpass section of a spring: its states at ap, its coefficient a (both taken once per sample by
// the caller: the states' stores could alias the spring's fields, so reads of them would be repeated).
template <class V>
[[gnu::always_inline]] inline void spring_section(double* ap, double a, SpringRow<V>& row) noexcept {
  constexpr std::size_t W = SpringRow<V>::W, G = SpringRow<V>::G;
  for (std::size_t g = 0; g < G; ++g) {
    V state;
    spring_load(state, ap + g * W);
    const V o = a * row.y[g] + state;
    state = row.y[g] - a * o;
    spring_store(ap + g * W, state);
    row.y[g] = o;
  }
}

// One spring's rows of two samples through its allpass sections: each section takes the first sample
// and the second in turn (its state passed on in a register), so that two samples' chains run side by
// side where one sample's waited on each step; each sample's operations are those spring_section makes.
// A section's output o is the next section's input, and its a o (for the state) is carried on as the
// next section's a y rather than taken again (the same product, so the same bits). Carried, a group
// holds o and a o for each sample: the stage groups go kSpringBand at a time through all the sections
// (four groups' values would not stay in sixteen registers, and a value spilled between sections puts
// a store and its reload on the chains), the other groups' rows waiting in registers.
constexpr std::size_t kSpringBand = 2;
// The sections of every spring (their count hangs on the springs' tuning alone, not on the rate).
constexpr std::size_t kUsualSections = 9;
template <class V>
[[gnu::always_inline]] inline void spring_sections_pair(SpringLineSet& s, SpringRow<V>& r0, SpringRow<V>& r1) noexcept {
  constexpr std::size_t W = SpringRow<V>::W, G = SpringRow<V>::G, B = kSpringBand;
  static_assert(G % B == 0);
  double* const ap = s.allpass.data();
  const double a = s.allpass_coefficient;
  const std::size_t sections = s.allpass_sections;
  V y0[G], y1[G];
  for (std::size_t g = 0; g < G; ++g) {
    y0[g] = r0.y[g];
    y1[g] = r1.y[g];
  }
  // (Written out, so that the rows stay in registers rather than in arrays indexed at run time.)
#pragma GCC unroll 8
  for (std::size_t g0 = 0; g0 < G; g0 += B) {
    V t0[B], t1[B];
    for (std::size_t b = 0; b < B; ++b) {
      t0[b] = a * y0[g0 + b];
      t1[b] = a * y1[g0 + b];
    }
    // Always inline, as the kernel around it: on its own (an unoptimised build) it would pass the
    // wide values through memory.
    const auto section = [&](std::size_t k) __attribute__((always_inline)) {
      for (std::size_t b = 0; b < B; ++b) {
        const std::size_t g = g0 + b;
        double* const at = ap + k * kSpringStages + g * W;
        V state;
        spring_load(state, at);
        const V o0 = t0[b] + state;
        t0[b] = a * o0;
        state = y0[g] - t0[b];
        const V o1 = t1[b] + state;
        t1[b] = a * o1;
        state = y1[g] - t1[b];
        y0[g] = o0;
        y1[g] = o1;
        spring_store(at, state);
      }
    };
    std::size_t k = 0;
    if (sections == kUsualSections) {
      // The usual count written out: no count or steps of the loop below.
#pragma GCC unroll 9
      for (; k < kUsualSections; ++k) section(k);
    }
    for (; k < sections; ++k) section(k);
  }
  for (std::size_t g = 0; g < G; ++g) {
    r0.y[g] = y0[g];
    r1.y[g] = y1[g];
  }
}

// A stage group's damping for the row's outputs y (flushed below 1e-18).
template <class V>
[[gnu::always_inline]] inline void spring_damp(V& d, double dc, const V& y) noexcept {
  d = d + dc * (y - d);
  spring_flush(d);
}

// The lines' inputs into the row at dest: stage 0's line takes x, stage j's the output of stage j - 1.
template <class V>
[[gnu::always_inline]] inline void spring_store_lines(float* dest, double x, const V* x_out) noexcept {
  constexpr std::size_t W = SpringRow<V>::W, G = SpringRow<V>::G;
  for (std::size_t g = 0; g < G; ++g) {
    // (Group 0's vector is its outputs turned by a lane with x put in lane 0: one permute and one
    // insert, where shifting in from a vector made of x took three more instructions.)
    V v;
    spring_shift_in(v, g == 0 ? x_out[0] : x_out[g - 1], x_out[g]);
    if (g == 0) v[0] = x;
    spring_flush(v);
    spring_store_floats(dest + g * W, v);
  }
}

// The stage gains glide towards their targets only while `moving`; `moved` then gets 1 in the lanes
// whose gain changed.
template <class V>
[[gnu::always_inline]] inline double spring_write(SpringLineSet& s, double x, const SpringRow<V>& row, bool moving,
                                                  V& moved) noexcept {
  constexpr std::size_t W = SpringRow<V>::W, G = SpringRow<V>::G;
  const double dc = s.damping_coefficient;
  V x_out[G];
  for (std::size_t g = 0; g < G; ++g) {
    V d, gain;
    spring_load(d, s.damping + g * W);
    spring_damp(d, dc, row.y[g]);
    spring_store(s.damping + g * W, d);
    spring_load(gain, s.gain + g * W);
    if (moving) {
      V target;
      spring_load(target, s.target_gain + g * W);
      const V next = gain + (target - gain) * 0.01;
      // (On the bits: an unchanged gain has the same bits, and the integer comparison stays in lanes.)
      moved = reinterpret_cast<SpringBits<V>>(next) != reinterpret_cast<SpringBits<V>>(gain) ? V{} + 1.0 : moved;
      gain = next;
      spring_store(s.gain + g * W, gain);
    }
    x_out[g] = d * gain;
  }
  const std::size_t w = s.write_index;
  spring_store_lines(s.buffer.data() + w * kSpringStages, x, x_out);
  s.feedback = -x_out[G - 1][W - 1];
  s.write_index = (w + 1) & s.mask;
  return x_out[7 / W][7 % W];  // stage 7's output
}

// The band-pass and its tanh run ahead of the springs, kSpringAhead samples at a time, so that the
// tanh are taken side by side (the band-pass does not hear the springs). (At rest, a spring's
// pipeline fills and drains and its states are loaded and stored once a chunk: 128 halves what 64
// spent on that.)
constexpr std::size_t kSpringAhead = 128;

// One spring through m samples (at most kSpringAhead) with its gains at rest, the usual section count
// and its rows a whole lag behind its writes (spring_rows_whole), into taps[j] (stage 7's outputs):
// per sample the read, sections and write spring_sample makes, in the same order
// for each state (a spring at rest hears no other). Its allpass states and dampings are locals over
// the run (in registers where they fit, where through memory each section's state waited on a store's
// forwarding every sample), and the samples go through a pipeline of kSpringSteps steps: a step takes
// the next sample's read, a sample's first three sections, the previous ones' next three and last
// three, and the write of the one before those, so that several short chains run side by side rather
// than one long one. (A write comes after later samples' reads: every read lies at least 24 samples
// behind.)
constexpr std::size_t kSpringSteps = 4;
template <class V>
[[gnu::always_inline]] inline void spring_run_at_rest(SpringLineSet& s, const double* driven, double* taps,
                                                      std::size_t m) noexcept {
  constexpr std::size_t W = SpringRow<V>::W, G = SpringRow<V>::G, K = kUsualSections, P = kSpringSteps;
  constexpr std::size_t S = (K + P - 1) / P;  // sections a step
  double* const ap = s.allpass.data();
  const double a = s.allpass_coefficient, dc = s.damping_coefficient;
  V state[K][G], damping[G], gain[G];
  for (std::size_t k = 0; k < K; ++k)
    for (std::size_t g = 0; g < G; ++g) spring_load(state[k][g], ap + k * kSpringStages + g * W);
  for (std::size_t g = 0; g < G; ++g) {
    spring_load(damping[g], s.damping + g * W);
    spring_load(gain[g], s.gain + g * W);
  }
  const std::uint64_t w0 = s.write_index, mask = s.mask;
  double feedback = s.feedback;
  float* const buffer = s.buffer.data();
  // Each step's sample: its row y (the first step's read a step ahead, so that its sections do not
  // wait on the loads); each step takes its own a y, and a section's a o is the next one's a y (the
  // same product each time).
  V y[P + 1][G] = {};
  // The rows stepped in integers (see spring_rows_whole), off the chain of the position's
  // floating-point steps, which make only its fraction.
  const double delay = s.read_delay;
  const std::uint64_t lag = static_cast<std::uint64_t>(std::ceil(delay));
  // The positions' fractions taken for the run first, side by side in lanes, so that the steps' adder
  // ports are left to the sections. (The write index, below n, is the same value through 32 bits,
  // which converts in lanes.)
  double fraction[kSpringAhead];
  for (std::size_t j = 0; j < m; ++j) {
    const double read_pos = static_cast<double>(static_cast<std::int32_t>((w0 + j) & mask)) - delay;
    fraction[j] = read_pos - std::floor(read_pos);
  }
  // Step j: sample j - p at step p, where 0 <= j - p < m (or every step, with `all`); the read of
  // sample j + 1.
  const auto read = [&](std::size_t j) __attribute__((always_inline)) {
    const std::size_t r0 = (w0 + j - lag) & mask;
    SpringRow<V> row;
    spring_read_rows(buffer + r0 * kSpringStages, buffer + ((r0 + 1) & mask) * kSpringStages, fraction[j], row);
    for (std::size_t g = 0; g < G; ++g) y[0][g] = row.y[g];
  };
  const auto step = [&](std::size_t j, bool all) __attribute__((always_inline)) {
    const auto on = [&](std::size_t p) { return all || (j >= p && j - p < m); };
#pragma GCC unroll 9
    for (std::size_t p = P; p > 0; --p)
      for (std::size_t g = 0; g < G; ++g) y[p][g] = y[p - 1][g];
    if (all || j + 1 < m) read(j + 1);
    // The write first: its sample's sections were done in the last step, so its damping's chain
    // starts here and runs beside the sections, where placed after them it held up the step's end.
    if (on(P - 1)) {
      const std::size_t at = j - (P - 1);
      V x_out[G];
      for (std::size_t g = 0; g < G; ++g) {
        spring_damp(damping[g], dc, y[P][g]);
        x_out[g] = damping[g] * gain[g];
      }
      spring_store_lines(buffer + ((w0 + at) & mask) * kSpringStages, 0.7 * driven[at] + feedback, x_out);
      feedback = -x_out[G - 1][W - 1];
      taps[at] = x_out[7 / W][7 % W];
    }
    V t[P][G];
#pragma GCC unroll 9
    for (std::size_t p = 0; p < P; ++p)
      for (std::size_t g = 0; g < G; ++g) t[p][g] = a * y[p + 1][g];
#pragma GCC unroll 9
    for (std::size_t i = 0; i < S; ++i)
#pragma GCC unroll 9
      for (std::size_t p = 0; p < P; ++p) {
        const std::size_t k = p * S + i;
        if (k >= K || !on(p)) continue;
        for (std::size_t g = 0; g < G; ++g) {
          const V o = t[p][g] + state[k][g];
          t[p][g] = a * o;
          state[k][g] = y[p + 1][g] - t[p][g];
          y[p + 1][g] = o;
        }
      }
  };
  // The pipeline fills (for a short run, it drains too), runs full, and drains.
  if (m > 0) read(0);
  std::size_t j = 0;
  for (; j + 1 < P; ++j) step(j, false);
  for (; j + 1 < m; ++j) step(j, true);
  for (; j + 1 < m + P; ++j) step(j, false);
  for (std::size_t k = 0; k < K; ++k)
    for (std::size_t g = 0; g < G; ++g) spring_store(ap + k * kSpringStages + g * W, state[k][g]);
  for (std::size_t g = 0; g < G; ++g) spring_store(s.damping + g * W, damping[g]);
  s.write_index = (w0 + m) & mask;
  s.feedback = feedback;
}

// The band-pass before the drive: the tanh's argument for a sample.
[[gnu::always_inline]] inline double spring_drive_arg(SpringTank& tank, double drive_gain, double in_left,
                                                      double in_right) noexcept {
  const double m = (in_left + in_right) * 0.5;
  tank.lp1 += tank.c5k * (m - tank.lp1);
  tank.lp2 += tank.c5k * (tank.lp1 - tank.lp2);
  tank.s90 += tank.c90 * (tank.lp2 - tank.s90);
  return drive_gain * (tank.lp2 - tank.s90);
}

// The springs' taps of one sample (their stage 7 outputs, spring i's at taps[i x stride]) placed across
// the field, before the DC filters.
[[gnu::always_inline]] inline void spring_place(const SpringTank& tank, const double* taps, std::size_t stride,
                                                double& ul, double& ur) noexcept {
  double left = 0.0, right = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const SpringLineSet& s = tank.springs[i];
    left += taps[i * stride] * s.output_gain * tank.pan_cos[i];
    right += taps[i * stride] * s.output_gain * tank.pan_sin[i];
  }
  ul = left * 0.9237604307034014;
  ur = right * 0.9237604307034014;
}

// The DC filters' step for one sample placed across the field.
[[gnu::always_inline]] inline void spring_dc_step(SpringTank& tank, double ul, double ur) noexcept {
  tank.dc_left += tank.c30 * (ul - tank.dc_left);
  tank.dc_right += tank.c30 * (ur - tank.dc_right);
}

// The DC filters of one sample from the springs' taps, placed across the field.
[[gnu::always_inline]] inline void spring_outputs(SpringTank& tank, const double* taps, double& out_left,
                                                  double& out_right) noexcept {
  double ul, ur;
  spring_place(tank, taps, 1, ul, ur);
  spring_dc_step(tank, ul, ur);
  out_left = (ul - tank.dc_left) * kOutputGain;
  out_right = (ur - tank.dc_right) * kOutputGain;
}

// The springs' writes and the DC filters for one sample whose allpass sections are done, from the
// driven input (the band-pass's tanh).
template <class V>
[[gnu::always_inline]] inline void spring_finish(SpringTank& tank, double driven, const SpringRow<V>* rows,
                                                 double& out_left, double& out_right) noexcept {
  const bool moving = tank.gains_moving;
  V moved = {};
  double taps[3];
  for (std::size_t i = 0; i < 3; ++i) {
    SpringLineSet& s = tank.springs[i];
    taps[i] = spring_write(s, 0.7 * driven + s.feedback, rows[i], moving, moved);
  }
  // A glide step that changed no gain leaves them where every later one would (the same values in,
  // the same out): they rest until the next tuning.
  if (moving) {
    bool any = false;
    for (std::size_t l = 0; l < SpringRow<V>::W; ++l) any = any || moved[l] != 0.0;
    tank.gains_moving = any;
  }
  spring_outputs(tank, taps, out_left, out_right);
}

// One sample through the springs and the DC filters, from the driven input (the band-pass's tanh).
template <class V>
[[gnu::always_inline]] inline void spring_sample(SpringTank& tank, double driven, double& out_left,
                                                 double& out_right) noexcept {
  SpringRow<V> rows[3];
  std::size_t common = kMaxAllpass;
  double* ap[3];
  double a[3];
  for (std::size_t i = 0; i < 3; ++i) {
    spring_read(tank.springs[i], tank.springs[i].write_index, rows[i]);
    common = std::min(common, static_cast<std::size_t>(tank.springs[i].allpass_sections));
    ap[i] = tank.springs[i].allpass.data();
    a[i] = tank.springs[i].allpass_coefficient;
  }
  // (With sixteen registers the springs go one after another: three springs' groups side by side
  // would not stay in registers, and a value spilled between sections puts a store and its reload
  // on every section's chain.)
  if constexpr (SpringRow<V>::W <= 4) common = 0;
  for (std::size_t k = 0; k < common; ++k)
    for (std::size_t i = 0; i < 3; ++i) spring_section(ap[i] + k * kSpringStages, a[i], rows[i]);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = common; k < tank.springs[i].allpass_sections; ++k)
      spring_section(ap[i] + k * kSpringStages, a[i], rows[i]);
  spring_finish(tank, driven, rows, out_left, out_right);
}

// Two samples through the springs. Every read lies at least 24 samples behind its write index, so the
// second sample's reads do not see the first's writes and both read first; then the sections
// (spring_sections_pair) and the writes in order. Each value is one spring_sample makes.
template <class V>
[[gnu::always_inline]] inline void spring_sample_pair(SpringTank& tank, const double* driven, double* out_left,
                                                      double* out_right) noexcept {
  if (!tank.gains_moving) {
    // With the gains at rest (the usual case) the springs do not meet until the outputs: each spring
    // reads, runs its sections and writes both samples in turn, its rows in registers throughout
    // (as arrays across the three springs they went through memory between the parts).
    double taps[2][3];
    for (std::size_t i = 0; i < 3; ++i) {
      SpringLineSet& s = tank.springs[i];
      SpringRow<V> r0, r1;
      spring_read(s, s.write_index, r0);
      spring_read(s, (s.write_index + 1) & s.mask, r1);
      spring_sections_pair(s, r0, r1);
      V unused = {};
      taps[0][i] = spring_write(s, 0.7 * driven[0] + s.feedback, r0, false, unused);
      taps[1][i] = spring_write(s, 0.7 * driven[1] + s.feedback, r1, false, unused);
    }
    spring_outputs(tank, taps[0], out_left[0], out_right[0]);
    spring_outputs(tank, taps[1], out_left[1], out_right[1]);
    return;
  }
  SpringRow<V> first[3], second[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const SpringLineSet& s = tank.springs[i];
    spring_read(s, s.write_index, first[i]);
    spring_read(s, (s.write_index + 1) & s.mask, second[i]);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    // (The rows in locals over the sections: as array elements they were kept in memory.)
    SpringRow<V> r0 = first[i], r1 = second[i];
    spring_sections_pair(tank.springs[i], r0, r1);
    first[i] = r0;
    second[i] = r1;
  }
  spring_finish(tank, driven[0], first, out_left[0], out_right[0]);
  spring_finish(tank, driven[1], second, out_left[1], out_right[1]);
}

// Whether samples go through the springs two at a time (the four-lane form: with two lanes the rows
// of two samples do not fit in sixteen registers; the eight-lane form runs the springs side by side).
template <class V>
inline constexpr bool kSpringPairs = SpringRow<V>::W == 4;
// Whether springs at rest run a chunk at a time, one after another (the eight-lane form: a spring's
// sixteen stages are two vectors, its nine sections' states eighteen, most of them staying within the
// thirty-two registers).
template <class V>
inline constexpr bool kSpringRuns = SpringRow<V>::W == 8;
// Whether every spring has the usual section count.
[[gnu::always_inline]] inline bool spring_sections_usual(const SpringTank& tank) noexcept {
  for (const SpringLineSet& s : tank.springs)
    if (s.allpass_sections != kUsualSections) return false;
  return true;
}

// Whether n floats at out lie clear of n at either input.
[[gnu::always_inline]] inline bool spring_apart(const float* out, std::size_t n, const float* in_a,
                                                const float* in_b) noexcept {
  const auto clear = [&](const float* in) {
    const std::uintptr_t o = reinterpret_cast<std::uintptr_t>(out), i = reinterpret_cast<std::uintptr_t>(in);
    return o + n * sizeof(float) <= i || i + n * sizeof(float) <= o;
  };
  return clear(in_a) && clear(in_b);
}

template <class V>
[[gnu::always_inline]] inline double spring_mix_run(SpringTank& tank, double drive_gain, double mix,
                                                    const float* in_left, const float* in_right, float* out_left,
                                                    float* out_right, std::size_t n) noexcept {
  double peak = 0.0;
  // Two chunks' drive: the springs at rest take the next chunk's band-pass into the loop of this
  // one's outputs, so that the two filters' chains run side by side (each a sample's steps in the
  // same order as on its own). The outputs' writes come before the next chunk's reads there, so only
  // where they cannot reach the inputs.
  double driven_in[2][kSpringAhead];
  const bool apart = spring_apart(out_left, n, in_left, in_right) && spring_apart(out_right, n, in_left, in_right);
  const bool outs_apart = spring_apart(out_left, n, out_right, out_right);
  bool driven_ahead = false;
  for (std::size_t at = 0, c = 0; at < n; at += kSpringAhead, ++c) {
    const std::size_t m = std::min(kSpringAhead, n - at);
    double* const driven = driven_in[c & 1];
    double* const driven_next = driven_in[(c + 1) & 1];
    if (!driven_ahead)
      for (std::size_t i = 0; i < m; ++i)
        driven[i] = spring_drive_arg(tank, drive_gain, in_left[at + i], in_right[at + i]);
    driven_ahead = false;
    tanh_lanes(driven, driven, m);
    // A sample's return into the peak and, times the mix, into the outputs.
    const auto emit = [&](std::size_t i, double l, double r) noexcept {
      peak = std::max(peak, std::max(std::abs(l), std::abs(r)));
      out_left[at + i] += static_cast<float>(mix * l);
      out_right[at + i] += static_cast<float>(mix * r);
    };
    if constexpr (kSpringRuns<V>) {
      if (!tank.gains_moving && spring_sections_usual(tank) && spring_rows_whole(tank)) {
        // The springs at rest one after another over the chunk, then the outputs: the taps placed
        // across the field W samples at a time, the DC filters sample by sample (beside the next
        // chunk's band-pass), and the returns, the peak and the mix W at a time again. Each lane's
        // operations are one sample's, in the same order. (Only where the two outputs lie apart: where
        // they meet, a sample's two sums into one float must keep their order.)
        double taps[3][kSpringAhead];
        for (std::size_t i = 0; i < 3; ++i) spring_run_at_rest<V>(tank.springs[i], driven, taps[i], m);
        const std::size_t ahead = apart ? std::min(kSpringAhead, n - at - m) : 0;
        double placed[2][kSpringAhead], dc[2][kSpringAhead];
        for (std::size_t i = 0; i < m; ++i)
          spring_place(tank, &taps[0][i], kSpringAhead, placed[0][i], placed[1][i]);
        std::size_t i = 0;
        for (; i < ahead; ++i) {
          spring_dc_step(tank, placed[0][i], placed[1][i]);
          dc[0][i] = tank.dc_left;
          dc[1][i] = tank.dc_right;
          driven_next[i] = spring_drive_arg(tank, drive_gain, in_left[at + m + i], in_right[at + m + i]);
        }
        for (; i < m; ++i) {
          spring_dc_step(tank, placed[0][i], placed[1][i]);
          dc[0][i] = tank.dc_left;
          dc[1][i] = tank.dc_right;
        }
        driven_ahead = ahead > 0;
        constexpr std::size_t W = SpringRow<V>::W;
        using F = typename SpringFloats<V>::type;
        std::size_t j = 0;
        if (outs_apart) {
          V peaks = {};
          for (; j + W <= m; j += W) {
            V ul, ur, dl, dr;
            spring_load(ul, placed[0] + j);
            spring_load(ur, placed[1] + j);
            spring_load(dl, dc[0] + j);
            spring_load(dr, dc[1] + j);
            const V l = (ul - dl) * kOutputGain, r = (ur - dr) * kOutputGain;
            const V al = reinterpret_cast<V>(reinterpret_cast<SpringBits<V>>(l) & 0x7fffffffffffffff);
            const V ar = reinterpret_cast<V>(reinterpret_cast<SpringBits<V>>(r) & 0x7fffffffffffffff);
            // (std::max's own comparisons: a NaN return leaves the peak as it was.)
            const V top = al < ar ? ar : al;
            peaks = peaks < top ? top : peaks;
            F fl, fr;
            std::memcpy(&fl, out_left + at + j, sizeof fl);
            fl += __builtin_convertvector(mix * l, F);
            std::memcpy(out_left + at + j, &fl, sizeof fl);
            std::memcpy(&fr, out_right + at + j, sizeof fr);
            fr += __builtin_convertvector(mix * r, F);
            std::memcpy(out_right + at + j, &fr, sizeof fr);
          }
          // (The largest of values that are never NaN: the same in any order.)
          for (std::size_t lane = 0; lane < W; ++lane) peak = std::max(peak, peaks[lane]);
        }
        for (; j < m; ++j)
          emit(j, (placed[0][j] - dc[0][j]) * kOutputGain, (placed[1][j] - dc[1][j]) * kOutputGain);
        continue;
      }
    }
    for (std::size_t i = 0; i < m;) {
      double l[2], r[2];
      if (kSpringPairs<V> && i + 1 < m) {
        // (Both samples' emits written out: no count of the samples taken.)
        spring_sample_pair<V>(tank, driven + i, l, r);
        emit(i, l[0], r[0]);
        emit(i + 1, l[1], r[1]);
        i += 2;
      } else {
        spring_sample<V>(tank, driven[i], l[0], r[0]);
        emit(i, l[0], r[0]);
        i += 1;
      }
    }
  }
  return peak;
}

double spring_mix_pairs(SpringTank& tank, double drive_gain, double mix, const float* in_left, const float* in_right,
                        float* out_left, float* out_right, std::size_t n) noexcept {
  return spring_mix_run<SpringLanes2>(tank, drive_gain, mix, in_left, in_right, out_left, out_right, n);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] double spring_mix_quads(SpringTank& tank, double drive_gain, double mix, const float* in_left,
                                                const float* in_right, float* out_left, float* out_right,
                                                std::size_t n) noexcept {
  return spring_mix_run<SpringLanes4>(tank, drive_gain, mix, in_left, in_right, out_left, out_right, n);
}
// Eight lanes where the 32-register kernels are in use (AVX-512): a spring's sixteen stages are two
// vectors, half the instructions of four-lane vectors for the same lane operations.
[[gnu::target("avx2,avx512f,avx512vl")]] double spring_mix_eights(SpringTank& tank, double drive_gain, double mix,
                                                                  const float* in_left, const float* in_right,
                                                                  float* out_left, float* out_right,
                                                                  std::size_t n) noexcept {
  return spring_mix_run<SpringLanes8>(tank, drive_gain, mix, in_left, in_right, out_left, out_right, n);
}
#endif

}  // namespace

void spring_tank_step(SpringTank& tank, double drive_gain, double in_left, double in_right, double& out_left,
                      double& out_right) noexcept {
  spring_sample<SpringLanes2>(tank, std::tanh(spring_drive_arg(tank, drive_gain, in_left, in_right)), out_left,
                              out_right);
}

double spring_tank_mix(SpringTank& tank, double drive_gain, double mix, const float* in_left, const float* in_right,
                       float* out_left, float* out_right, std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use())
    return spring_mix_eights(tank, drive_gain, mix, in_left, in_right, out_left, out_right, n);
  if (wide_kernels_in_use())
    return spring_mix_quads(tank, drive_gain, mix, in_left, in_right, out_left, out_right, n);
#endif
  return spring_mix_pairs(tank, drive_gain, mix, in_left, in_right, out_left, out_right, n);
}

}  // namespace vesk::engine::vesk58
