#include "helvix/mod/mod_generators.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/run_length.h"
#include "base/scalar_math.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/drawn_curves.h"
#include "helvix/mod/mod_sources.h"
#include "helvix/params/value_taper.h"

namespace vesk::helvix {
namespace {

constexpr float kLastPlace = 0.99999994f;  // the largest f32 below 1
constexpr int kMaxDraws = 16;
constexpr int kMaxCompletions = 80;

float smoothstep(float f) noexcept { return f * f * (3.0f - 2.0f * f); }

// 0..1 as a float, NaN reading 0.
float unit_fraction(double f) noexcept { return static_cast<float>(clamp01(f)); }


}  // namespace

float stream_draw(std::uint64_t& stream) noexcept {
  stream += kSplitMixGamma;
  const std::uint64_t w = splitmix64(stream);
  return static_cast<float>(w >> 40) * (1.0f / 16777216.0f);
}

float stream_draw_bipolar(std::uint64_t& stream) noexcept { return 2.0f * stream_draw(stream) - 1.0f; }

// ---- LFO -------------------------------------------------------------------------------------

void lfo_restart(LfoState& s) noexcept {
  s.started = 0;
  s.released = 0;
  s.elapsed = 0.0;
  s.end_phase = std::numeric_limits<double>::infinity();
}

void lfo_release(LfoState& s) noexcept {
  s.released = 1;
  s.end_phase = std::ceil(s.phase);
}

namespace {

// A phase's fraction as a place, below 1 in f32 too (one that would round up to 1 is the last place).
[[gnu::always_inline]] inline float place_of(double f) noexcept {
  return f >= 0.9999999701976776 ? kLastPlace : static_cast<float>(f);
}

// Settings of a free or note-started LFO that repeats with a shape that draws nothing.
[[gnu::always_inline]] inline bool plain_settings(const LfoParams& p) noexcept {
  return p.restart != 2 && p.mode == 0 && p.shape != 5 && p.shape != 6;
}
// A running LFO of such settings: its step moves only the elapsed time and the phase.
[[gnu::always_inline]] inline bool runs_plain(const LfoState& s, const LfoParams& p) noexcept {
  return s.started != 0 && plain_settings(p);
}

// An LFO call up to its shape: the phase moved on by dt (the random pair drawn as cycles pass) and the
// place in the cycle, 0..1, the shape reads. Every case; lfo_advance takes the common one inline.
[[gnu::noinline]] float lfo_advance_any(LfoState& s, const LfoInputs& in, double dt, bool& starting) noexcept {
  const LfoParams& p = in.params;
  const double offset = p.phase;
  starting = s.started == 0;
  double phase;
  if (starting) {
    s.started = 1;
    s.random_prev = stream_draw_bipolar(s.stream);
    s.random_next = stream_draw_bipolar(s.stream);
    if (p.restart == 0) {
      phase = in.free_clock * in.rate + offset;
    } else if (p.restart == 2) {
      phase = in.bar_clock * in.rate + offset;
    } else {
      phase = offset;
    }
    s.elapsed = 0.0;
    s.end_phase = std::numeric_limits<double>::infinity();
  } else {
    s.elapsed += dt;
    phase = p.restart == 2 ? in.bar_clock * in.rate + offset : s.phase + dt * in.rate;
  }
  if (!std::isfinite(phase)) {
    phase = std::isfinite(offset) ? offset : 0.0;
    s.cycle = static_cast<std::int64_t>(std::floor(phase));
  } else if (std::fabs(phase) > 1e9) {
    phase -= std::floor(phase);
    s.cycle = 0;
  } else if (starting) {
    s.cycle = static_cast<std::int64_t>(std::floor(phase));
  }
  switch (p.mode) {
    case 1: phase = std::min(phase, 1.0); break;
    case 2: phase = std::min(phase, s.released ? 1.0 : 0.5); break;
    case 3: if (s.released) phase = std::min(phase, s.end_phase); break;
    default: break;
  }
  s.phase = phase;
  const bool ended = ((p.mode == 1 || p.mode == 2) && phase >= 1.0) ||
                     (p.mode == 3 && s.released && phase >= s.end_phase);
  if (p.shape == 5 || p.shape == 6) {
    const std::int64_t i = ended ? std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(phase)) - 1, 0)
                                 : static_cast<std::int64_t>(std::floor(phase));
    if (i < s.cycle) {
      s.cycle = i;
    } else if (i > s.cycle) {
      if (i - s.cycle >= 17) s.cycle = i - kMaxDraws;
      for (std::int64_t c = s.cycle; c < i; ++c) {
        s.random_prev = s.random_next;
        s.random_next = stream_draw_bipolar(s.stream);
      }
      s.cycle = i;
    }
  }
  if (ended) return kLastPlace;
  return place_of(phase - std::floor(phase));
}

// lfo_advance_any, with the common call, a running free or note-started LFO that repeats with a
// shape that draws nothing, made here: only the elapsed time and the phase move (the general
// path's operations for it). `plain` is plain_settings(in.params), which a caller of many calls on
// the same settings takes once.
[[gnu::always_inline]] inline float lfo_advance(LfoState& s, const LfoInputs& in, double dt, bool& starting,
                                                bool plain) noexcept {
  if (plain && s.started != 0) {
    const double moved = s.phase + dt * in.rate;
    if (std::fabs(moved) <= 1e9) {  // finite and at most 1e9 (NaN and infinities fail)
      starting = false;
      s.elapsed += dt;
      s.phase = moved;
      return place_of(moved - floor_by_truncation(moved));
    }
  }
  return lfo_advance_any(s, in, dt, starting);
}
[[gnu::always_inline]] inline float lfo_advance(LfoState& s, const LfoInputs& in, double dt, bool& starting) noexcept {
  return lfo_advance(s, in, dt, starting, plain_settings(in.params));
}

// The shape's value at place g (the sine included).
float lfo_shape_value(const LfoState& s, const LfoInputs& in, float g) noexcept {
  float value = 0.0f;
  switch (in.params.shape) {
    case 0: value = sin_turns(g); break;
    case 1: {
      const float h = (g + 0.25f) - std::floor(g + 0.25f);
      value = 1.0f - 4.0f * std::fabs(h - 0.5f);
      break;
    }
    case 2: value = 2.0f * g - 1.0f; break;
    case 3: value = 1.0f - 2.0f * g; break;
    case 4: value = g < 0.5f ? 1.0f : -1.0f; break;
    case 5: value = s.random_prev; break;
    case 6: {
      const float f = std::isnan(g) ? 0.0f : std::clamp(g, 0.0f, 1.0f);
      value = s.random_prev + (s.random_next - s.random_prev) * smoothstep(f);
      break;
    }
    default: {
      const LfoShape* shape = in.shape;
      if (shape == nullptr || !shape->present) break;
      if (in.offsets != nullptr && (in.offsets->changed & 1)) {
        std::array<ShapePoint, kMaxShapePoints> moved;
        float prev_x = 0.0f;
        for (std::size_t k = 0; k < shape->count; ++k) {
          const ShapePoint& pt = shape->points[k];
          moved[k].x = std::max(prev_x, std::min(pt.x + in.offsets->x[k], 0.999999f));
          moved[k].y = std::clamp(pt.y + 2.0f * in.offsets->y[k], -1.0f, 1.0f);
          moved[k].bend = pt.bend;
          prev_x = moved[k].x;
        }
        value = shape_eval_periodic(moved.data(), shape->count, g);
      } else {
        value = shape_eval_periodic(shape->points.data(), shape->count, g);
      }
      break;
    }
  }
  return value;
}

// Whether a call smooths towards the shape's value, and the exponent of its smoothing factor.
bool lfo_smooths(const LfoState& s, const LfoParams& p, double dt, bool starting) noexcept {
  return dt > 0.0 && p.smooth > 0.0f && !starting && std::isfinite(s.last_output);
}
double lfo_smooth_exponent(const LfoParams& p, double dt) noexcept { return -(dt / p.smooth) * 1.4426950216293335; }

// The fade-in (by the seconds elapsed at this call) and, when the call smooths, the smoothing by
// the factor 1 - a.
float lfo_finish_with(LfoState& s, const LfoParams& p, double elapsed, float value, bool smooth, double a) noexcept {
  if (p.fade > 0.0f && elapsed < p.fade) value *= static_cast<float>(elapsed / p.fade);
  if (smooth) value = s.last_output + (value - s.last_output) * static_cast<float>(1.0 - a);
  s.last_output = value;
  return value;
}

float lfo_finish(LfoState& s, const LfoParams& p, double dt, bool starting, double elapsed, float value) noexcept {
  const bool smooth = lfo_smooths(s, p, dt, starting);
  return lfo_finish_with(s, p, elapsed, value, smooth, smooth ? helvix_exp2_clamped(lfo_smooth_exponent(p, dt)) : 0.0);
}

}  // namespace

float lfo_step(LfoState& s, const LfoInputs& in, double dt) noexcept {
  bool starting = false;
  const float g = lfo_advance(s, in, dt, starting);
  return lfo_finish(s, in.params, dt, starting, s.elapsed, lfo_shape_value(s, in, g));
}

namespace {

// lfo_advance's common call for n LFOs of plain settings: those running, whose phase stays in
// range, move on here, in a loop without calls (so their values stay in registers); the others,
// left as they were, go to `rest` for the general call. The count of those left.
[[gnu::always_inline]] inline std::size_t advance_plain_many(LfoState* const* states, double rate, const double* dt,
                                                             float* places, bool* starting, std::uint8_t* rest,
                                                             std::size_t n) noexcept {
  std::size_t left = 0;
  for (std::size_t k = 0; k < n; ++k) {
    LfoState& s = *states[k];
    const double moved = s.phase + dt[k] * rate;
    if (s.started != 0 && std::fabs(moved) <= 1e9) {
      starting[k] = false;
      s.elapsed += dt[k];
      s.phase = moved;
      places[k] = place_of(moved - floor_by_truncation(moved));
    } else {
      rest[left++] = static_cast<std::uint8_t>(k);
    }
  }
  return left;
}

}  // namespace

void lfo_advance_many(LfoState* const* states, const LfoInputs& in, const double* dt, float* places, bool* starting,
                      float* out, std::size_t n) noexcept {
  constexpr std::size_t kRun = 16;
  const bool sine = in.params.shape == 0;
  const bool plain = plain_settings(in.params);
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t count = std::min(kRun, n - from);
    std::array<std::uint8_t, kRun> rest;
    std::size_t left = count;
    if (plain) {
      left = advance_plain_many(states + from, in.rate, dt + from, places + from, starting + from, rest.data(), count);
    } else {
      for (std::size_t k = 0; k < count; ++k) rest[k] = static_cast<std::uint8_t>(k);
    }
    for (std::size_t j = 0; j < left; ++j) {
      const std::size_t k = from + rest[j];
      bool first = false;
      places[k] = lfo_advance_any(*states[k], in, dt[k], first);
      starting[k] = first;
    }
    if (!sine) {
      for (std::size_t k = from; k < from + count; ++k) out[k] = lfo_shape_value(*states[k], in, places[k]);
    }
  }
}

void lfo_finish_many(LfoState* const* states, const LfoInputs& in, const double* dt, const bool* starting,
                     float* out, std::size_t n) noexcept {
  // Without smoothing or a fade-in every finish keeps its value: only the smoothing memories are set.
  if (!(in.params.smooth > 0.0f) && !(in.params.fade > 0.0f)) {
    for (std::size_t k = 0; k < n; ++k) states[k]->last_output = out[k];
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    LfoState& s = *states[k];
    out[k] = lfo_finish(s, in.params, dt[k], starting[k], s.elapsed, out[k]);
  }
}

void lfo_step_many(LfoState* const* states, const LfoInputs& in, const double* dt, float* out,
                   std::size_t n) noexcept {
  constexpr std::size_t kRun = 16;
  const bool sine = in.params.shape == 0;
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t count = std::min(kRun, n - from);
    std::array<float, kRun> places;
    std::array<bool, kRun> starting;
    lfo_advance_many(states + from, in, dt + from, places.data(), starting.data(), out + from, count);
    if (sine) sin_turns_many(places.data(), out + from, count);
    lfo_finish_many(states + from, in, dt + from, starting.data(), out + from, count);
  }
}

void lfo_step_each(LfoState* const* states, const LfoInputs* inputs, const double* dt, float* out,
                   std::size_t n) noexcept {
  constexpr std::size_t kRun = 16;
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t count = std::min(kRun, n - from);
    std::array<bool, kRun> starting;
    std::array<float, kRun> sines;
    std::array<std::uint8_t, kRun> sine_at;
    std::size_t sine_count = 0;
    for (std::size_t k = 0; k < count; ++k) {
      LfoState& s = *states[from + k];
      const LfoInputs& in = inputs[from + k];
      bool first = false;
      const float place = lfo_advance(s, in, dt[from + k], first);
      starting[k] = first;
      if (in.params.shape == 0) {
        sines[sine_count] = place;
        sine_at[sine_count++] = static_cast<std::uint8_t>(k);
      } else {
        out[from + k] = lfo_shape_value(s, in, place);
      }
    }
    if (sine_count == count) {
      sin_turns_many(sines.data(), out + from, count);  // all sines: already in order
    } else if (sine_count > 0) {
      sin_turns_many(sines.data(), sines.data(), sine_count);
      for (std::size_t j = 0; j < sine_count; ++j) out[from + sine_at[j]] = sines[j];
    }
    // The smoothing factors' exponentials side by side too.
    std::array<bool, kRun> smooth;
    std::array<double, kRun> powers;
    std::size_t power_count = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const LfoParams& p = inputs[from + k].params;
      smooth[k] = lfo_smooths(*states[from + k], p, dt[from + k], starting[k]);
      if (smooth[k]) powers[power_count++] = lfo_smooth_exponent(p, dt[from + k]);
    }
    helvix_exp2_clamped_many(powers.data(), powers.data(), power_count);
    for (std::size_t k = 0, j = 0; k < count; ++k) {
      LfoState& s = *states[from + k];
      const double a = smooth[k] ? powers[j++] : 0.0;
      out[from + k] = lfo_finish_with(s, inputs[from + k].params, s.elapsed, out[from + k], smooth[k], a);
    }
  }
}

void lfo_ramp(LfoState& s, LfoInputs in, double step, float* out, std::size_t n) noexcept {
  constexpr std::size_t kRun = 16;
  const double bar_clock = in.bar_clock, free_clock = in.free_clock;
  const bool sine = in.params.shape == 0;
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t count = std::min(kRun, n - from);
    std::array<float, kRun> places;
    std::array<double, kRun> elapsed;
    std::array<bool, kRun> starting;
    // The phases one after another (each call moves the state on), the sines of a run side by side,
    // then each value's fade and smoothing in order.
    for (std::size_t k = 0; k < count; ++k) {
      const double ahead = static_cast<double>(from + k + 1);
      in.bar_clock = bar_clock + ahead * step;
      in.free_clock = free_clock + ahead * step;
      bool first = false;
      places[k] = lfo_advance(s, in, step, first);
      starting[k] = first;
      elapsed[k] = s.elapsed;
      if (!sine) out[from + k] = lfo_shape_value(s, in, places[k]);
    }
    if (sine) sin_turns_many(places.data(), out + from, count);
    for (std::size_t k = 0; k < count; ++k) {
      out[from + k] = lfo_finish(s, in.params, step, starting[k], elapsed[k], out[from + k]);
    }
  }
}

namespace {

// A plain positive ramp's calls k = 1..count-1 after `phase`: each adds step to the seconds (into
// elapsed[k]) and inc to the phase, in order. Their phases go to vectors as they are made, phase 0
// and those past count as zero, so the places read them from registers (stored and read back as
// vectors, the first read waited for the scalar stores to land). False, with places untouched and
// phase and seconds as they were, where the last phase is above 1e9 or not a number. Else the places
// of all sixteen: place_of of each fraction (every phase above zero and at most 1e9), the floor by
// truncation through 32-bit integers (exact there), place_of as a min (a fraction at or above
// 1 - 2^-25, where place_of gives the last place, converts to 1). Taken inline into the portable and
// the wide kernel, so both do the same operations.
template <class Count>
[[gnu::always_inline]] inline bool plain_ramp_body(double& phase, double& seconds, double inc, double step,
                                                   double* elapsed, float* places, Count count) noexcept {
  using Phases = double __attribute__((vector_size(32)));
  using Wholes = std::int32_t __attribute__((vector_size(16)));
  double ph = phase, sec = seconds;
  const auto next = [&](std::size_t k) {
    if (k == 0 || k >= count) return 0.0;
    sec += step;
    ph = ph + inc;
    elapsed[k] = sec;
    return ph;
  };
  // The vectors pass by reference: by value they would change the portable kernel's calling convention.
  const auto four = [&](std::size_t k, Phases& x) __attribute__((always_inline)) {
    const double a = next(k);
    const double b = next(k + 1);
    const double c = next(k + 2);
    const double d = next(k + 3);
    x = Phases{a, b, c, d};
  };
  Phases x0, x1, x2, x3;
  four(0, x0);
  four(4, x1);
  four(8, x2);
  four(12, x3);
  if (!(ph <= 1e9)) return false;
  const auto place = [](const Phases& x, float* to) __attribute__((always_inline)) {
    const FloatLanes last = {kLastPlace, kLastPlace, kLastPlace, kLastPlace};
    const Phases whole = __builtin_convertvector(__builtin_convertvector(x, Wholes), Phases);
    const FloatLanes f = __builtin_convertvector(x - whole, FloatLanes);
    const FloatLanes p = f < last ? f : last;
    __builtin_memcpy(to, &p, sizeof p);
  };
  place(x0, places);
  place(x1, places + 4);
  place(x2, places + 8);
  place(x3, places + 12);
  phase = ph;
  seconds = sec;
  return true;
}

bool plain_ramp_portable(double& phase, double& seconds, double inc, double step, double* elapsed, float* places,
                         std::size_t n) noexcept {
  bool done = false;
  with_run_length<16>(n, [&](auto count) { done = plain_ramp_body(phase, seconds, inc, step, elapsed, places, count); });
  return done;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] bool plain_ramp_wide(double& phase, double& seconds, double inc, double step, double* elapsed,
                                             float* places, std::size_t n) noexcept {
  bool done = false;
  with_run_length<16>(n, [&](auto count) { done = plain_ramp_body(phase, seconds, inc, step, elapsed, places, count); });
  return done;
}
#endif

// plain_ramp_body on the kernels in use.
bool plain_ramp(double& phase, double& seconds, double inc, double step, double* elapsed, float* places,
                std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return plain_ramp_wide(phase, seconds, inc, step, elapsed, places, n);
#endif
  return plain_ramp_portable(phase, seconds, inc, step, elapsed, places, n);
}

// lfo_advance's calls k = 1..n-1 (n <= 16) of a ramp on a running free or note-started LFO that
// repeats (mode 0) with a shape that draws nothing, into w from k = 1 (the copy is s): each only
// adds to the elapsed time and the phase, so the loop keeps them in registers. The same operations
// in the same order; false (the state as it was) where a phase leaves the plain range, for the
// general calls to take over.
template <bool kPositive>
[[gnu::always_inline]] inline bool ramp_plain_run(LfoState& s, double inc, double step, LfoRampWork& w,
                                                  std::size_t n) noexcept {
  double phase = s.phase;
  double seconds = s.elapsed;
  if constexpr (kPositive) {
    // Every phase here is above zero and each at least the one before: the last one tells whether
    // all are finite and at most 1e9. Their places are then made side by side, all sixteen (those
    // past n on zeros, unread), and the first call's place and start put back.
    const float first_place = w.places[0];
    const bool first_start = w.starting[0];
    if (!plain_ramp(phase, seconds, inc, step, w.elapsed.data(), w.places.data(), n)) return false;
    w.starting.fill(false);
    w.places[0] = first_place;
    w.starting[0] = first_start;
  } else {
    for (std::size_t k = 1; k < n; ++k) {
      seconds += step;
      phase = phase + inc;
      if (!std::isfinite(phase) || std::fabs(phase) > 1e9) return false;
      w.places[k] = place_of(phase - std::floor(phase));
      w.elapsed[k] = seconds;
      w.starting[k] = false;
    }
  }
  s.phase = phase;
  s.elapsed = seconds;
  return true;
}

bool ramp_plain_places(LfoState& s, const LfoInputs& in, double step, LfoRampWork& w, std::size_t n) noexcept {
  if (!runs_plain(s, in.params)) return false;
  const double inc = step * in.rate;
  return inc > 0.0 && s.phase >= 0.0 ? ramp_plain_run<true>(s, inc, step, w, n)
                                     : ramp_plain_run<false>(s, inc, step, w, n);
}

}  // namespace

void lfo_ramp_places(LfoState& s, const LfoInputs& in, double dt, double step, float* out, std::size_t n,
                     LfoRampWork& w) noexcept {
  const double bar_clock = in.bar_clock, free_clock = in.free_clock;
  const bool sine = in.params.shape == 0;
  w.sine = sine;
  bool first = false;
  w.places[0] = lfo_advance(s, in, dt, first);
  w.starting[0] = first;
  w.elapsed[0] = s.elapsed;
  if (!sine) out[0] = lfo_shape_value(s, in, w.places[0]);
  // The ramp's copy leaves from the state after the first call; its smoothing memory is filled in
  // by the finish, once the first value is done (the phases never read it).
  w.copy = s;
  if (sine && ramp_plain_places(w.copy, in, step, w, n)) return;
  // The general calls move a copy's clocks (the caller's record is read in place).
  LfoInputs later = in;
  for (std::size_t k = 1; k < n; ++k) {
    const double ahead = static_cast<double>(k);
    later.bar_clock = bar_clock + ahead * step;
    later.free_clock = free_clock + ahead * step;
    w.places[k] = lfo_advance(w.copy, later, step, first);
    w.starting[k] = first;
    w.elapsed[k] = w.copy.elapsed;
    if (!sine) out[k] = lfo_shape_value(w.copy, later, w.places[k]);
  }
}

void lfo_ramp_finish(LfoState& s, const LfoInputs& in, double dt, double step, float* out, std::size_t n,
                     LfoRampWork& w) noexcept {
  // Without smoothing and past any fade-in, every finish keeps its value as it is: only the
  // smoothing memories are set (the state's to the first value, the copy's to the last).
  const LfoParams& p = in.params;
  bool fading = false;
  if (p.fade > 0.0f) {
    for (std::size_t k = 0; k < n; ++k) fading = fading || w.elapsed[k] < p.fade;
  }
  if (n > 0 && !(p.smooth > 0.0f) && !fading) {
    s.last_output = out[0];
    w.copy.last_output = out[n - 1];
    return;
  }
  out[0] = lfo_finish(s, in.params, dt, w.starting[0], w.elapsed[0], out[0]);
  w.copy.last_output = s.last_output;
  // The ramp's calls all move by `step`: one smoothing factor serves them.
  bool have_factor = false;
  double a = 0.0;
  for (std::size_t k = 1; k < n; ++k) {
    const bool smooth = lfo_smooths(w.copy, in.params, step, w.starting[k]);
    if (smooth && !have_factor) {
      a = helvix_exp2_clamped(lfo_smooth_exponent(in.params, step));
      have_factor = true;
    }
    out[k] = lfo_finish_with(w.copy, in.params, w.elapsed[k], out[k], smooth, a);
  }
}

void lfo_step_ramp(LfoState& s, LfoInputs in, double dt, double step, float* out, std::size_t n) noexcept {
  constexpr std::size_t kRun = 16;
  if (n == 0) return;
  if (n > kRun) {
    out[0] = lfo_step(s, in, dt);
    LfoState copy = s;
    lfo_ramp(copy, in, step, out + 1, n - 1);
    return;
  }
  LfoRampWork work;
  lfo_ramp_places(s, in, dt, step, out, n, work);
  if (work.sine) sin_turns_many(work.places.data(), out, n);
  lfo_ramp_finish(s, in, dt, step, out, n, work);
}

// ---- Envelope --------------------------------------------------------------------------------

namespace {

bool offsets_present(const EnvelopeStageOffsets* o) noexcept { return o != nullptr && (o->changed & 1); }

float stage_level(const EnvelopeShape& shape, const EnvelopeParams& params, const EnvelopeStageOffsets* o,
                  std::uint8_t i) noexcept {
  float level = i == shape.sustain ? params.sustain : shape.level[i];
  if (offsets_present(o)) level += o->level[i];
  return clamp01(level);
}

int stage_group(const EnvelopeShape& shape, std::uint8_t i) noexcept {
  if (i <= shape.peak) return 0;
  if (shape.sustain != 255 && i > shape.sustain) return 2;
  return 1;
}

float stage_time(const EnvelopeShape& shape, const EnvelopeStageOffsets* o, std::uint8_t j) noexcept {
  const float t = shape.time[j];
  if (!offsets_present(o) || o->time[j] == 0.0f) return t;
  const double pos = param_value_to_norm(TaperKind::LogOff, t, 0.001, 20.0) + o->time[j];
  return static_cast<float>(param_norm_to_value(TaperKind::LogOff, pos, 0.001, 20.0));
}

float curvature(float e) noexcept {
  if (std::isnan(e)) e = 0.0f;
  e = std::clamp(e, -1.0f, 1.0f);
  return e > 0.0f ? 5.0f * (1.0f + 3.0f * e) : 5.0f * (1.0f + e);
}

}  // namespace

namespace {

// The segment shape with its denominator taken from (or put into) the state's one-entry cache:
// a stage keeps its curvature for many calls, and the series exp2 is the envelope's main cost.
float segment_cached(EnvelopeState& s, double q, float z) noexcept {
  if (q <= 0x1p-150) return 0.0f;
  if (q >= 1.0 - 0x1p-25) return 1.0f;
  if (z < 0.05f) return static_cast<float>(q);
  const float k = -1.442695f * z;
  if (std::bit_cast<std::uint32_t>(z) != std::bit_cast<std::uint32_t>(s.cached_z)) {
    s.cached_z = z;
    s.cached_denominator = 1.0f - helvix_exp2(k);
  }
  return (1.0f - helvix_exp2(k * static_cast<float>(q))) / s.cached_denominator;
}

}  // namespace

float envelope_segment(double q, float z) noexcept {
  if (q <= 0x1p-150) return 0.0f;
  if (q >= 1.0 - 0x1p-25) return 1.0f;
  if (z < 0.05f) return static_cast<float>(q);
  const float k = -1.442695f * z;
  return (1.0f - helvix_exp2(k * static_cast<float>(q))) / (1.0f - helvix_exp2(k));
}

StagePoint envelope_stage_point(const EnvelopeShape& shape, const EnvelopeParams& params,
                                const EnvelopeStageOffsets* o, std::uint8_t i) noexcept {
  StagePoint sp;
  sp.level = stage_level(shape, params, o, i);
  const int group = stage_group(shape, i);
  const float big_t = group == 0 ? params.attack : (group == 1 ? params.decay : params.release);
  float sum = shape.sums[static_cast<std::size_t>(group)];
  if (offsets_present(o)) {
    sum = 0.0f;
    for (std::uint8_t j = 0; j < shape.count; ++j) {
      if (stage_group(shape, j) == group) sum += stage_time(shape, o, j);
    }
  }
  sp.duration = sum > 0.0f ? big_t * stage_time(shape, o, i) / sum : 0.0f;
  sp.z = curvature(shape.curve[i] + params.curve);
  return sp;
}

namespace {

// A running stage's output as the step leaves it to be made: its progress, curvature and target.
struct SegmentDue {
  double q = 0.0;
  float z = 0.0f;
  float level = 0.0f;
  bool due = false;
};

// The step's walk through the stages; with `due` set, a running stage's output is left in it.
[[gnu::noinline]] void envelope_walk_any(EnvelopeState& s, const EnvelopeShape& shape, const EnvelopeParams& params,
                                         const EnvelopeStageOffsets* o, double dt, SegmentDue* due) noexcept {
  if (!(dt > 0.0)) dt = 0.0;
  for (int completions = 0; completions < kMaxCompletions;) {
    if (s.phase == 1) {
      const std::uint8_t sus = shape.sustain < shape.count ? shape.sustain : static_cast<std::uint8_t>(0);
      s.output = stage_level(shape, params, o, sus);
      break;
    }
    if (s.phase != 0 && s.phase != 2) break;
    // A plan swapped under a running envelope may have fewer stages: finish it safely.
    if (s.stage != 255 && s.stage >= shape.count) {
      if (s.phase == 0) {
        s.phase = 3;
        break;
      }
      s.stage = 255;
    }
    StagePoint sp;
    if (s.phase == 2 && s.stage == 255) {
      sp = StagePoint{0.0f, params.release, curvature(params.curve)};
    } else {
      sp = envelope_stage_point(shape, params, o, s.stage);
    }
    if (sp.duration > 0.0f) {
      const double remaining = (1.0 - s.progress) * sp.duration;
      if (dt < remaining) {
        s.progress += dt / sp.duration;
        if (due) {
          *due = SegmentDue{s.progress, sp.z, sp.level, true};
        } else {
          s.output = s.start_level + (sp.level - s.start_level) * segment_cached(s, s.progress, sp.z);
        }
        break;
      }
      dt -= remaining;
    }
    s.start_level = s.output = sp.level;
    s.progress = 0.0;
    ++completions;
    if (s.phase == 0) {
      if (shape.loop_start != 255 && s.stage == shape.loop_end) {
        s.stage = shape.loop_start;
      } else if (shape.sustain != 255 && s.stage == shape.sustain) {
        s.phase = 1;
      } else if (s.stage + 1 < shape.count) {
        ++s.stage;
      } else {
        s.phase = 3;
      }
    } else {
      if (s.stage == 255 || s.stage + 1 >= shape.count) {
        s.phase = 3;
      } else {
        ++s.stage;
      }
    }
  }
}

// envelope_walk_any, with a held envelope (its output the sustain level) and a finished one (left
// as it is) taken inline: most steps of a held note are one of these.
[[gnu::always_inline]] inline void envelope_walk(EnvelopeState& s, const EnvelopeShape& shape,
                                                 const EnvelopeParams& params, const EnvelopeStageOffsets* o,
                                                 double dt, SegmentDue* due) noexcept {
  if (s.phase == 1) {
    const std::uint8_t sus = shape.sustain < shape.count ? shape.sustain : static_cast<std::uint8_t>(0);
    s.output = stage_level(shape, params, o, sus);
    return;
  }
  if (s.phase != 0 && s.phase != 2) return;
  envelope_walk_any(s, shape, params, o, dt, due);
}

// A release asked for starts from the output the step made.
void envelope_take_release(EnvelopeState& s, const EnvelopeShape& shape) noexcept {
  if (s.release_request) {
    s.release_request = 0;
    if (s.phase == 0 || s.phase == 1) {
      s.start_level = s.output;
      s.progress = 0.0;
      s.phase = 2;
      s.stage = (shape.sustain != 255 && shape.sustain + 1 < shape.count)
                    ? static_cast<std::uint8_t>(shape.sustain + 1)
                    : static_cast<std::uint8_t>(255);
    }
  }
}

}  // namespace

void envelope_step(EnvelopeState& s, const EnvelopeShape& shape, const EnvelopeParams& params,
                   const EnvelopeStageOffsets* o, double dt) noexcept {
  envelope_walk(s, shape, params, o, dt, nullptr);
  envelope_take_release(s, shape);
}

void envelope_step_many(EnvelopeState* const* states, const EnvelopeShape& shape, const EnvelopeParams& params,
                        const EnvelopeStageOffsets* o, const double* dt, std::size_t n) noexcept {
  constexpr std::size_t kRun = 16;
  for (std::size_t base = 0; base < n; base += kRun) {
    const std::size_t count = n - base < kRun ? n - base : kRun;
    std::array<SegmentDue, kRun> due;
    for (std::size_t k = 0; k < count; ++k) envelope_walk(*states[base + k], shape, params, o, dt[base + k], &due[k]);
    // segment_cached's exponentials of every envelope (with a denominator its cache lacks) at once.
    std::array<double, 2 * kRun> e;
    std::array<std::uint8_t, kRun> at{}, denominator_at{};
    std::size_t exps = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const SegmentDue& d = due[k];
      if (!d.due || d.q <= 0x1p-150 || d.q >= 1.0 - 0x1p-25 || d.z < 0.05f) continue;
      const float kz = -1.442695f * d.z;
      if (std::bit_cast<std::uint32_t>(d.z) != std::bit_cast<std::uint32_t>(states[base + k]->cached_z)) {
        denominator_at[k] = static_cast<std::uint8_t>(exps + 1);
        e[exps++] = kz;
      }
      at[k] = static_cast<std::uint8_t>(exps + 1);
      e[exps++] = kz * static_cast<float>(d.q);
    }
    helvix_exp2_clamped_many(e.data(), e.data(), exps);
    for (std::size_t k = 0; k < count; ++k) {
      EnvelopeState& s = *states[base + k];
      const SegmentDue& d = due[k];
      if (d.due) {
        float f;
        if (at[k] == 0) {
          f = segment_cached(s, d.q, d.z);  // no exponential to make
        } else {
          if (denominator_at[k] != 0) {
            s.cached_z = d.z;
            s.cached_denominator = 1.0f - static_cast<float>(e[denominator_at[k] - 1u]);
          }
          f = (1.0f - static_cast<float>(e[at[k] - 1u])) / s.cached_denominator;
        }
        s.output = s.start_level + (d.level - s.start_level) * f;
      }
      envelope_take_release(s, shape);
    }
  }
}

namespace {

// The steps of a ramp that stays inside the running stage: each step's progress is known before any
// shape is made (the shape never feeds back into the progress), so the exponentials, with the
// denominator's as one more, go to one side-by-side call. False (and nothing written) when a step
// would reach the stage's end or the state is not a plain running stage.
bool ramp_within_stage(const EnvelopeState& s, const EnvelopeShape& shape, const EnvelopeParams& params,
                       const EnvelopeStageOffsets* o, double dt, float* out, std::size_t n) noexcept {
  constexpr std::size_t kMost = 31;
  if (n == 0 || n > kMost || !(dt > 0.0) || s.release_request) return false;
  if (s.phase != 0 && s.phase != 2) return false;
  if (s.stage != 255 && s.stage >= shape.count) return false;
  const StagePoint sp = (s.phase == 2 && s.stage == 255) ? StagePoint{0.0f, params.release, curvature(params.curve)}
                                                         : envelope_stage_point(shape, params, o, s.stage);
  if (!(sp.duration > 0.0f)) return false;
  std::array<double, kMost + 1> q;
  double progress = s.progress;
  for (std::size_t k = 0; k < n; ++k) {
    const double remaining = (1.0 - progress) * sp.duration;
    if (!(dt < remaining)) return false;
    progress += dt / sp.duration;
    q[k] = progress;
  }
  // segment_cached's cases, with its exponentials gathered.
  const float z = sp.z;
  const float kz = -1.442695f * z;
  std::array<double, kMost + 1> e;
  std::size_t count = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (q[k] > 0x1p-150 && q[k] < 1.0 - 0x1p-25 && !(z < 0.05f)) e[count++] = kz * static_cast<float>(q[k]);
  if (count > 0) {
    e[count] = kz;
    helvix_exp2_clamped_many(e.data(), e.data(), count + 1);
  }
  const float denominator = count > 0 ? 1.0f - static_cast<float>(e[count]) : 1.0f;
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    float f;
    if (q[k] <= 0x1p-150) {
      f = 0.0f;
    } else if (q[k] >= 1.0 - 0x1p-25) {
      f = 1.0f;
    } else if (z < 0.05f) {
      f = static_cast<float>(q[k]);
    } else {
      f = (1.0f - static_cast<float>(e[at++])) / denominator;
    }
    out[k] = s.start_level + (sp.level - s.start_level) * f;
  }
  return true;
}

}  // namespace

void envelope_ramp(const EnvelopeState& from, const EnvelopeShape& shape, const EnvelopeParams& params,
                   const EnvelopeStageOffsets* offsets, double dt, float* out, std::size_t n) noexcept {
  // A held or finished envelope with no release waiting: every step gives the same value (the
  // sustain level, or the output left as it is), so it is made once.
  if (!from.release_request && from.phase != 0 && from.phase != 2) {
    float value = from.output;
    if (from.phase == 1) {
      const std::uint8_t sus = shape.sustain < shape.count ? shape.sustain : static_cast<std::uint8_t>(0);
      value = stage_level(shape, params, offsets, sus);
    }
    std::fill(out, out + n, value);
    return;
  }
  if (ramp_within_stage(from, shape, params, offsets, dt, out, n)) return;
  EnvelopeState s = from;
  for (std::size_t k = 0; k < n; ++k) {
    envelope_step(s, shape, params, offsets, dt);
    out[k] = s.output;
  }
}

// ---- Combiner --------------------------------------------------------------------------------

float combiner_step(CombinerState& s, const CombinerInputs& in, float dt) noexcept {
  const float a = std::isfinite(in.a) ? in.a : 0.0f;
  const float b = std::isfinite(in.b) ? in.b : 0.0f;
  const float m = std::isfinite(in.amount) ? in.amount : 0.0f;
  if (!std::isfinite(s.held)) s.held = a;
  const float au = (a + 1.0f) / 2.0f;
  const bool first = s.initialised == 0;
  s.initialised = 1;
  float v = 0.0f;
  switch (in.operation) {
    case 0: v = a + m * b; break;
    case 1: v = a * (1.0f - m + m * b); break;
    case 2: v = a + m * ((in.a_bipolar ? -a : 1.0f - a) - a); break;
    case 3: v = a + m * (std::fabs(a) - a); break;
    case 4: {
      const float n = std::round(30.0f * m + 2.0f) - 1.0f;
      v = in.a_bipolar ? std::round(au * n) / n * 2.0f - 1.0f : std::round(a * n) / n;
      break;
    }
    case 5: {
      if (first) {
        s.held = a;
      } else {
        const float tau_ms = helvix_exp2(12.287712f * m);
        s.held = s.held + (a - s.held) * (1.0f - helvix_exp2(dt / (tau_ms * 0.001f) * -1.442695f));
      }
      v = s.held;
      break;
    }
    case 6: {
      float h = a;
      if (in.curve != nullptr) {
        const std::vector<ShapePoint>& c = *in.curve;
        const float x = in.a_bipolar ? au : a;
        const float y = clamp01(curve_eval(c.data(), c.size(), clamp01(x)));
        h = in.a_bipolar ? 2.0f * y - 1.0f : y;
      }
      v = a + m * (h - a);
      break;
    }
    case 7: v = a + (b - a) * m; break;
    case 8: v = (m < (in.a_bipolar ? au : a)) ? 1.0f : 0.0f; break;
    default: {
      const float mag = std::fabs(a);
      if (first) {
        s.held = mag;
      } else {
        const float tau = s.held < mag ? 0.001f : 0.01f * helvix_exp2(6.643856f * m);
        s.held = s.held + (mag - s.held) * (1.0f - helvix_exp2(dt / tau * -1.442695f));
      }
      v = s.held;
      break;
    }
  }
  if (std::isnan(v)) v = 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

// ---- Random generator ------------------------------------------------------------------------

namespace {

// The draws of the smooth, stepped and gate types for the steps passed up to `whole` (at most
// kMaxDraws of them; a longer jump keeps the last pair).
[[gnu::always_inline]] inline void draw_pair_steps(RandomState& s, const RandomParams& p, std::uint8_t type,
                                                   std::int64_t whole) noexcept {
  for (int n = 0; s.counter < whole && n < kMaxDraws; ++n, ++s.counter) {
    s.prev = s.cur;
    if (type == 2) {
      s.cur = stream_draw(s.stream) < p.chance ? 1.0f : 0.0f;
    } else {
      s.cur = stream_draw_bipolar(s.stream);
    }
  }
  s.counter = whole;
}

// The value of a stepped or gate type at fraction f of its step: the pair's glide over the smoothing
// part, then the step's own value.
[[gnu::always_inline]] inline float stepped_value(const RandomState& s, const RandomParams& p, float f) noexcept {
  if (p.smooth > 0.0f && f < p.smooth) return s.prev + (f / p.smooth) * (s.cur - s.prev);
  return s.cur;
}

// The smooth, stepped or gate type's value at fraction f of its step.
[[gnu::always_inline]] inline float pair_value(const RandomState& s, const RandomParams& p, std::uint8_t type,
                                               float f) noexcept {
  if (type == 0) return s.prev + (s.cur - s.prev) * smoothstep(f);
  return stepped_value(s, p, f);
}

// The end of random_step's common call where a step passed: the draws, then the value. Out of line:
// most calls pass no step, and without the draws' calls inline they need no stack.
[[gnu::noinline]] float pair_value_after_draws(RandomState& s, const RandomParams& p, std::uint8_t type,
                                               std::int64_t whole, double floor_position) noexcept {
  draw_pair_steps(s, p, type, whole);
  return pair_value(s, p, type, unit_fraction(s.position - floor_position));
}

// random_step of every type and state.
[[gnu::noinline]] float random_step_any(RandomState& s, const RandomParams& p, std::uint64_t source_stream,
                                        std::uint32_t start_number, double dt) noexcept {
  const std::uint8_t type = p.type;
  const std::uint32_t steps = p.steps < 1 ? 1 : (p.steps > 64 ? 64 : p.steps);
  if (!s.started) {
    s.started = 1;
    s.position = 0.0;
    s.counter = 0;
    switch (type) {
      case 2: {
        const float u = stream_draw(s.stream);
        s.prev = s.cur = u < p.chance ? 1.0f : 0.0f;
        break;
      }
      case 3:
        for (float& r : s.reg) r = stream_draw_bipolar(s.stream);
        s.index = 0;
        s.prev = s.cur = s.reg[0];
        break;
      case 4: {
        const std::uint64_t draw = 1 + (start_number % steps);
        const std::uint64_t w = splitmix64(source_stream + draw * kSplitMixGamma);
        s.voice_value = 2.0f * (static_cast<float>(w >> 40) * (1.0f / 16777216.0f)) - 1.0f;
        break;
      }
      case 5:
        for (DriftLayer& layer : s.drift) {
          layer.prev = stream_draw_bipolar(s.stream);
          layer.next = stream_draw_bipolar(s.stream);
          layer.position = 0.0;
          layer.counter = 0;
        }
        break;
      default: {
        const float v = stream_draw_bipolar(s.stream);
        s.prev = s.cur = v;
        break;
      }
    }
  } else {
    double x = dt * static_cast<double>(p.rate);
    if (!std::isfinite(x) || x < 0.0) x = 0.0;
    s.position += x;
    const auto whole = static_cast<std::int64_t>(floor_by_truncation(s.position));
    switch (type) {
      case 4: break;
      case 5: {
        static constexpr double kLayerRates[3] = {0.25, 0.0833333358168602, 0.02500000037252903};
        for (std::size_t l = 0; l < 3; ++l) {
          DriftLayer& layer = s.drift[l];
          layer.position += x * kLayerRates[l];
          const auto lw = static_cast<std::int64_t>(std::floor(layer.position));
          for (int n = 0; layer.counter < lw && n < kMaxDraws; ++n, ++layer.counter) {
            layer.prev = layer.next;
            layer.next = stream_draw_bipolar(s.stream);
          }
          layer.counter = lw;
        }
        break;
      }
      case 3: {
        for (int n = 0; s.counter < whole && n < kMaxDraws; ++n) {
          ++s.counter;
          s.index = static_cast<std::uint8_t>((s.index + 1) % steps);
          const float u = stream_draw(s.stream);
          if (u < p.chance) s.reg[s.index] = stream_draw_bipolar(s.stream);
          s.prev = s.cur;
          s.cur = s.reg[s.index];
        }
        if (s.counter < whole) s.counter = whole;
        break;
      }
      default: draw_pair_steps(s, p, type, whole); break;
    }
  }
  const float f = unit_fraction(s.position - std::floor(s.position));
  switch (type) {
    case 0: return s.prev + (s.cur - s.prev) * smoothstep(f);
    case 4: return s.voice_value;
    case 5: {
      float v = 0.0f;
      static constexpr float kWeights[3] = {0.55f, 0.3f, 0.15f};
      for (std::size_t l = 0; l < 3; ++l) {
        const DriftLayer& layer = s.drift[l];
        const float fl = unit_fraction(layer.position - std::floor(layer.position));
        v += kWeights[l] * (layer.prev + (layer.next - layer.prev) * smoothstep(fl));
      }
      return v;
    }
    default: return stepped_value(s, p, f);
  }
}

}  // namespace

float random_step(RandomState& s, const RandomParams& p, std::uint64_t source_stream,
                  std::uint32_t start_number, double dt) noexcept {
  // The common call, a started generator of the smooth, stepped or gate type: the position moves
  // on, a step passed draws, and the value reads from the pair (random_step_any's operations).
  const std::uint8_t type = p.type;
  if (s.started == 0 || type > 2) return random_step_any(s, p, source_stream, start_number, dt);
  double x = dt * static_cast<double>(p.rate);
  if (!std::isfinite(x) || x < 0.0) x = 0.0;
  s.position += x;
  const double floor_position = floor_by_truncation(s.position);
  const auto whole = static_cast<std::int64_t>(floor_position);
  if (s.counter < whole) return pair_value_after_draws(s, p, type, whole, floor_position);
  s.counter = whole;
  return pair_value(s, p, type, unit_fraction(s.position - floor_position));
}

}  // namespace vesk::helvix
