#include "helvix/mod/route_transfer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/drawn_curves.h"
#include "helvix/params/value_taper.h"

namespace vesk::helvix {
namespace {

// Voices of a group up to which a route's transfers or a destination's linear values are made one
// voice at a time rather than in sixteen lanes.
constexpr std::size_t kFewLanes = 2;

float to_polarity(float v, bool bipolar_source, bool bipolar_route) noexcept {
  if (bipolar_route) return bipolar_source ? v : 2.0f * v - 1.0f;
  return bipolar_source ? (v + 1.0f) / 2.0f : v;
}

float via_unit(float via, bool bipolar) noexcept {
  return clamp01(bipolar ? (via + 1.0f) / 2.0f : via);
}

float drawn_value(const ShapePoint* points, std::size_t count, float u) noexcept {
  if (points == nullptr) return u;
  return clamp01(curve_eval(points, count, u));
}

[[gnu::always_inline]] inline float curve_shape(std::uint8_t curve, const ShapePoint* points, std::size_t count,
                                               float u) noexcept {
  switch (curve) {
    case 0: return u;
    case 1: return u * u;
    case 2: return 1.0f - (1.0f - u) * (1.0f - u);
    case 3: return u * u * (3.0f - 2.0f * u);
    case 4: return 2.0f * u - u * u * (3.0f - 2.0f * u);
    case 5: return std::min(std::floor(4.0f * u), 3.0f) / 3.0f;
    case 6: return std::min(std::floor(8.0f * u), 7.0f) / 7.0f;
    default: return drawn_value(points, count, u);
  }
}

const ShapePoint* route_points(const ModPlan& plan, const PlanRoute& r, std::size_t& count) noexcept {
  if (r.drawn == kNone16 || r.drawn >= plan.drawn.size()) {
    count = 0;
    return nullptr;
  }
  count = plan.drawn[r.drawn].size();
  return plan.drawn[r.drawn].data();
}

float route_amount(const ModState& state, const PlanRoute& r, float amount) noexcept {
  if (r.src_is_generator) amount *= 1.0f + state.motion;
  if (std::isnan(amount)) return amount;
  return std::clamp(amount, -1.0f, 1.0f);
}

// The transfer itself, kept in this file so the route loop below can take it inline.
inline float transfer_value(const PlanRoute& r, const ShapePoint* points, std::size_t count, float a, float b,
                            float via, std::uint8_t bipolar, float& smoothing, bool reset, double dt) noexcept {
  const bool bi = r.pol == 1;
  float x = to_polarity(a, bipolar & 1, bi);
  if (r.mode == 1) {
    const float bb = to_polarity(b, bipolar & 2, bi);
    const float m = r.via != kNone8 ? via_unit(via, bipolar & 4) * r.via_amount : 0.0f;
    x = x + (bb - x) * m;
  }
  float u = std::fabs(x);
  u = std::isnan(u) ? 0.0f : std::min(u, 1.0f);
  const float shape = curve_shape(r.curve, points, count, u);
  const float y = x < 0.0f ? -shape : shape;
  float out = y;
  if (!reset && (r.rise > 0.0f || r.fall > 0.0f)) {
    const float p = smoothing;
    if (y > p && r.rise > 0.0f) {
      out = std::min(y, p + static_cast<float>(dt / r.rise));
    } else if (y <= p && r.fall > 0.0f) {
      out = std::max(y, p - static_cast<float>(dt / r.fall));
    }
  }
  smoothing = out;
  if (r.via != kNone8 && r.mode == 0) {
    out *= (1.0f - r.via_amount) + r.via_amount * via_unit(via, bipolar & 4);
  }
  return out;
}

}  // namespace

float route_transfer(const PlanRoute& r, const ShapePoint* points, std::size_t count, float a, float b, float via,
                     std::uint8_t bipolar, float& smoothing, bool reset, double dt) noexcept {
  return transfer_value(r, points, count, a, b, via, bipolar, smoothing, reset, dt);
}

namespace {

// transfer_value of an adding route without smoothing on sixteen inputs (a ramp's instants, or a
// voice group's voices: kEvalVoices is as many) of the same polarity bits, the curve fixed: the same
// operations on each input, with the route's decisions taken once, so the loops run in lanes.
// shaped[k] is the value before the via (the smoothing memory), out[k] the transfer's value. The
// portable and the wide kernels take this body inline, so both do the same operations per lane.
template <std::uint8_t Curve>
[[gnu::always_inline]] inline void transfer_many(const PlanRoute& r, const float* a, const float* via,
                                                 std::uint8_t bipolar, float* shaped, float* out) noexcept {
  const bool bi = r.pol == 1;
  const bool bipolar_a = bipolar & 1;
  const auto shaped_at = [&](std::size_t k) __attribute__((always_inline)) {
    const float x = to_polarity(a[k], bipolar_a, bi);
    float u = std::fabs(x);
    u = std::isnan(u) ? 0.0f : std::min(u, 1.0f);
    const float shape = curve_shape(Curve, nullptr, 0, u);
    return x < 0.0f ? -shape : shape;
  };
  // Both arrays are written from the value in hand: reading the shaped values back (a copy, or the
  // via's loop) waited for their stores to land.
  if (r.via != kNone8) {
    const bool bipolar_via = bipolar & 4;
    for (std::size_t k = 0; k < kCellSamples; ++k) {
      const float y = shaped_at(k);
      shaped[k] = y;
      out[k] = y * ((1.0f - r.via_amount) + r.via_amount * via_unit(via[k], bipolar_via));
    }
  } else {
    for (std::size_t k = 0; k < kCellSamples; ++k) {
      const float y = shaped_at(k);
      shaped[k] = y;
      out[k] = y;
    }
  }
}

// transfer_many for curve c (0..6).
[[gnu::always_inline]] inline void transfer_many_body(std::uint8_t c, const PlanRoute& r, const float* a,
                                                      const float* via, std::uint8_t bipolar, float* shaped,
                                                      float* out) noexcept {
  switch (c) {
    case 0: return transfer_many<0>(r, a, via, bipolar, shaped, out);
    case 1: return transfer_many<1>(r, a, via, bipolar, shaped, out);
    case 2: return transfer_many<2>(r, a, via, bipolar, shaped, out);
    case 3: return transfer_many<3>(r, a, via, bipolar, shaped, out);
    case 4: return transfer_many<4>(r, a, via, bipolar, shaped, out);
    case 5: return transfer_many<5>(r, a, via, bipolar, shaped, out);
    default: return transfer_many<6>(r, a, via, bipolar, shaped, out);
  }
}

// The arrays written never overlap those read or each other (every caller passes arrays of its own):
// said so, the loops need no overlap checks.
void transfer_many_portable(std::uint8_t c, const PlanRoute& r, const float* __restrict a,
                            const float* __restrict via, std::uint8_t bipolar, float* __restrict shaped,
                            float* __restrict out) noexcept {
  transfer_many_body(c, r, a, via, bipolar, shaped, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void transfer_many_wide(std::uint8_t c, const PlanRoute& r, const float* __restrict a,
                                                const float* __restrict via, std::uint8_t bipolar,
                                                float* __restrict shaped, float* __restrict out) noexcept {
  transfer_many_body(c, r, a, via, bipolar, shaped, out);
}
#endif

// transfer_many for curve c on the kernels in use.
void transfer_many_of(std::uint8_t c, const PlanRoute& r, const float* a, const float* via, std::uint8_t bipolar,
                      float* shaped, float* out) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return transfer_many_wide(c, r, a, via, bipolar, shaped, out);
#endif
  transfer_many_portable(c, r, a, via, bipolar, shaped, out);
}

// A ramp's sixteen transfers through transfer_many, times the amount; gives the last shaped value.
// A ramp is read where it is (a copy aside, read back at once, waited for its stores to land); a
// value held over the cell fills sixteen lanes.
float transfer_lanes(const PlanRoute& r, const RouteInputs& in, float amount, float* values) noexcept {
  std::array<float, kCellSamples> a, via, shaped, out;
  const float* a_lanes = in.ramp_a;
  if (!a_lanes) {
    a.fill(in.a);
    a_lanes = a.data();
  }
  const float* via_lanes = in.ramp_via;
  if (!via_lanes) {
    via.fill(in.via);
    via_lanes = via.data();
  }
  transfer_many_of(r.curve, r, a_lanes, via_lanes, in.bipolar, shaped.data(), out.data());
  for (std::size_t k = 0; k < kCellSamples; ++k) values[k] = amount * out[k];
  return shaped[kCellSamples - 1];
}

// One value of route ri into scratch sc's plain sum of position d, or into newest_route_values when
// newest is set.
inline void add_route_value(ModState& state, std::uint8_t ri, bool newest, const EvalScratch& sc, std::uint16_t d,
                            float v) noexcept {
  if (newest) {
    state.newest_route_values[ri].fill(v);
  } else {
    lane_add(state.lane_sums[sc.sums_at], d, sc.lane, v);
  }
}

// Route ri's contribution for one evaluation into scratch sc's sums of destination d, or into
// newest_route_values when newest is set; what depends on the route alone comes in from the caller.
[[gnu::always_inline]] inline void route_contribute(ModState& state, const PlanRoute& r, std::uint8_t ri, const ShapePoint* points,
                             std::size_t count, bool ramp, const RouteInputs& in, float& smoothing,
                             std::uint32_t& identity, bool newest, double dt, EvalScratch& sc,
                             std::uint16_t d) noexcept {
  const bool reset = identity != r.identity;
  identity = r.identity;
  const float amount = route_amount(state, r, in.amount);
  if (!ramp) {
    const float v =
        amount * transfer_value(r, points, count, in.a, in.b, in.via, in.bipolar, smoothing, reset, dt);
    add_route_value(state, ri, newest, sc, d, v);
    return;
  }
  DestAccumulator& acc = sc.accumulators[d];
  const double step = 1.0 / static_cast<double>(state.sample_rate);
  std::array<float, kCellSamples> values;
  if (!in.ramp_a && !in.ramp_b && !in.ramp_via && !(r.rise > 0.0f || r.fall > 0.0f)) {
    // Inputs held over the cell and no smoothing: the sixteen transfers are one.
    values.fill(amount * transfer_value(r, points, count, in.a, in.b, in.via, in.bipolar, smoothing, reset, step));
  } else if (transfers_in_lanes(r)) {
    smoothing = transfer_lanes(r, in, amount, values.data());
  } else {
    for (std::size_t k = 0; k < kCellSamples; ++k) {
      const float a = in.ramp_a ? in.ramp_a[k] : in.a;
      const float b = in.ramp_b ? in.ramp_b[k] : in.b;
      const float via = in.ramp_via ? in.ramp_via[k] : in.via;
      values[k] = amount * transfer_value(r, points, count, a, b, via, in.bipolar, smoothing, reset && k == 0, step);
    }
  }
  if (newest) {
    state.newest_route_values[ri] = values;
    return;
  }
  lane_add_ramp(state.lane_sums[sc.sums_at], acc, d, sc.lane, values);
}

}  // namespace

void route_evaluate(ModState& state, const ModPlan& plan, std::uint8_t ri, const RouteInputs& in,
                    float& smoothing, std::uint32_t& identity, bool newest, double dt) noexcept {
  assert(ri < kRoutePositions);
  const PlanRoute& r = plan.routes[ri];
  std::size_t count = 0;
  const ShapePoint* points = route_points(plan, r, count);
  assert(r.destination < kDestPositions);
  route_contribute(state, r, ri, points, count, plan.destinations[r.destination].ramp != 0, in, smoothing, identity,
                   newest, dt, *state.scratch, r.destination);
}

void route_evaluate_voices(ModState& state, const ModPlan& plan, std::uint8_t ri, EvalVoice* group,
                           const RouteInputs* ins, const bool* take, std::size_t n, bool newest) noexcept {
  assert(ri < kRoutePositions);
  const PlanRoute& r = plan.routes[ri];
  std::size_t count = 0;
  const ShapePoint* points = route_points(plan, r, count);
  assert(r.destination < kDestPositions);
  const bool ramp = plan.destinations[r.destination].ramp != 0;
  EvalScratch* const scratches = state.scratches.data() + 1;
  for (std::size_t k = 0; k < n; ++k) {
    if (!take[k]) continue;
    ModVoiceState& v = *group[k].voice;
    route_contribute(state, r, ri, points, count, ramp, ins[k], v.route_smoothing[ri], v.route_identities[ri], newest,
                     group[k].dt, scratches[k], r.destination);
  }
}

void route_evaluate_lanes(ModState& state, const ModPlan& plan, std::uint8_t ri, const LaneVoices& lanes,
                          const float* amounts, bool amounts_shared, bool newest) noexcept {
  assert(ri < kRoutePositions);
  const std::size_t m = lanes.count;
  assert(m <= kEvalVoices);
  const PlanRoute& r = plan.routes[ri];
  assert(r.destination < kDestPositions);
  // What route_inputs would give each voice: the polarity bits and the scope of each end are the
  // cell's, the same for every voice.
  std::uint8_t bipolar = state.bipolar[r.src] ? 1 : 0;
  const bool a_voice = state.per_voice[r.src];
  const bool has_via = r.via != kNone8;
  const bool via_voice = has_via && state.per_voice[r.via];
  if (r.src_b != kNone8 && state.bipolar[r.src_b]) bipolar |= 2;
  if (has_via && state.bipolar[r.via]) bipolar |= 4;
  if (m <= kFewLanes) {
    // A voice or two: each one's transfer alone (the same operations as a lane's) costs less than
    // sixteen lanes.
    for (std::size_t j = 0; j < m; ++j) {
      ModVoiceState& v = *lanes.states[j];
      const float a = a_voice ? v.source_values[r.src] : state.source_values[r.src];
      const float via = !has_via ? 0.0f : via_voice ? v.source_values[r.via] : state.source_values[r.via];
      float shaped = 0.0f;
      const float t = transfer_value(r, nullptr, 0, a, 0.0f, via, bipolar, shaped, true, 0.0);
      const float value = route_amount(state, r, amounts[amounts_shared ? 0 : j]) * t;
      v.route_identities[ri] = r.identity;
      v.route_smoothing[ri] = shaped;
      if (newest) {
        if (j + 1 == m) state.newest_route_values[ri].fill(value);
      } else {
        add_route_value(state, ri, false, *lanes.scratches[j], r.destination, value);
      }
    }
    return;
  }
  // Each end's lane values, the choice the route's, taken once: the voices' values from the group's
  // row of the source where the voices are the group's in order and all of them wrote it (the lanes
  // past the group's voices hold values nobody reads), else gathered voice by voice after zeros.
  std::array<float, kEvalVoices> a{}, via{}, shaped, out;
  const auto lanes_of = [&](std::uint8_t s, std::array<float, kEvalVoices>& gathered, bool voice) -> const float* {
    if (!voice) {
      std::fill_n(gathered.begin(), m, state.source_values[s]);
    } else if (lanes.in_order && ((state.group_source_rows >> s) & 1)) {
      return state.group_sources[s].data();
    } else {
      for (std::size_t j = 0; j < m; ++j) gathered[j] = lanes.states[j]->source_values[s];
    }
    return gathered.data();
  };
  const float* const a_lanes = lanes_of(r.src, a, a_voice);
  const float* const via_lanes = has_via ? lanes_of(r.via, via, via_voice) : via.data();
  static_assert(kEvalVoices == kCellSamples, "a group's voices fill the transfers' lanes");
  transfer_many_of(r.curve, r, a_lanes, via_lanes, bipolar, shaped.data(), out.data());
  // Each voice's value: its amount (clamped once for all when shared, in all the lanes) times its
  // transfer.
  std::array<float, kEvalVoices> values;
  if (amounts_shared) {
    const float amount = route_amount(state, r, amounts[0]);
    for (std::size_t j = 0; j < kEvalVoices; ++j) values[j] = amount * out[j];
  } else {
    for (std::size_t j = 0; j < m; ++j) values[j] = route_amount(state, r, amounts[j]) * out[j];
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(m), values.end(), 0.0f);
  }
  if (newest) {
    for (std::size_t j = 0; j < m; ++j) {
      ModVoiceState& v = *lanes.states[j];
      v.route_identities[ri] = r.identity;
      v.route_smoothing[ri] = shaped[j];
    }
    // Every voice writes the same row: the last one's value is the one that stays.
    if (m > 0) state.newest_route_values[ri].fill(values[m - 1]);
    return;
  }
  for (std::size_t j = 0; j < m; ++j) {
    ModVoiceState& v = *lanes.states[j];
    v.route_identities[ri] = r.identity;
    v.route_smoothing[ri] = shaped[j];
  }
  const std::uint16_t d = r.destination;
  if (!lanes.in_order) {
    for (std::size_t j = 0; j < m; ++j) add_route_value(state, ri, false, *lanes.scratches[j], d, values[j]);
    return;
  }
  // The group's sums of the position in lanes: where no voice wrote one yet the values themselves,
  // where every voice did their sums with them (the lanes past the group's voices take values nobody
  // reads), and lane by lane where some did.
  LaneSums& sums = state.lane_sums[lanes.scratches[0]->sums_at];
  auto& row = sums.sums[d];
  const auto active = static_cast<std::uint16_t>((1u << m) - 1u);
  const auto had = static_cast<std::uint16_t>(sums.written[d].sum & active);
  if (had == 0) {
    for (std::size_t j = 0; j < kEvalVoices; ++j) row[j] = values[j];
  } else if (had == active) {
    for (std::size_t j = 0; j < kEvalVoices; ++j) row[j] += values[j];
  } else {
    for (std::size_t j = 0; j < m; ++j) row[j] = ((had >> j) & 1) ? row[j] + values[j] : values[j];
  }
  sums.written[d].sum = static_cast<std::uint16_t>(sums.written[d].sum | active);
}

void route_unison_span(ModState& state, const ModPlan& plan, std::uint8_t ri, const RouteInputs& in) noexcept {
  const PlanRoute& r = plan.routes[ri];
  std::size_t count = 0;
  const ShapePoint* points = route_points(plan, r, count);
  const bool drawn = r.curve >= 7;
  float hi = drawn ? drawn_value(points, count, 1.0f) : 1.0f;
  float lo = r.pol == 1 ? hi : (drawn ? drawn_value(points, count, 0.0f) : 0.0f);
  if (r.pol == 1) lo = -lo;
  if (r.via != kNone8) {
    const float f = (1.0f - r.via_amount) + r.via_amount * via_unit(in.via, in.bipolar & 4);
    hi *= f;
    lo *= f;
  }
  const float amount = route_amount(state, r, in.amount) * 0.5f;
  assert(r.destination < kDestPositions);
  const EvalScratch& sc = *state.scratch;
  DestAccumulator& acc = state.scratch->accumulators[r.destination];
  LaneSums& sums = state.lane_sums[sc.sums_at];
  const float center = amount * (lo + hi);
  if (center != 0.0f && !plan.destinations[r.destination].stepped) lane_add(sums, r.destination, sc.lane, center);
  const float half = amount * (hi - lo);
  const auto bit = static_cast<std::uint16_t>(1u << sc.lane);
  std::uint16_t& written = sums.written[r.destination].span;
  if (written & bit) {
    acc.unison_span += half;
  } else {
    acc.unison_span = half;
    written = static_cast<std::uint16_t>(written | bit);
  }
}

namespace {

// dest_value_at up to its exponential: the value itself, or (exp set) the exponent whose 2^x,
// through dest_exp_value, gives it. Split so that several exponentials can run side by side.
struct DestPoint {
  float value = 0.0f;
  double x = 0.0;
  bool exp = false;
};

// (clamp01 gives what a NaN test to 0 and std::clamp to 0..1 give, -0.0 included, with fewer tests.)
inline DestPoint dest_point(const PlanDestination& d, double p) noexcept {
  if (!(d.min <= d.max)) broken_invariant("min > max, or either was NaN");
  p = clamp01(p);
  if (d.span > 0.0 && (d.taper == 1 || d.taper == 3)) {
    double x;
    if (d.taper == 1) {
      x = p * d.span;
    } else {
      if (p == 0.0) return {0.0f, 0.0, false};
      if (p <= kTaperOffStep) return {d.min, 0.0, false};
      x = (p - kTaperOffStep) / (1.0 - kTaperOffStep) * d.span;
    }
    return {0.0f, x, true};
  }
  if (d.taper == static_cast<std::uint8_t>(TaperKind::Linear)) {
    // param_norm_to_value's linear branch written out (p already lies in 0..1): the same operations.
    const double lo = d.min, hi = d.max;
    return {static_cast<float>(lo + (hi - lo) * p), 0.0, false};
  }
  return {static_cast<float>(param_norm_to_value(static_cast<TaperKind>(d.taper), p, d.min, d.max)), 0.0, false};
}

// The value of a log destination from 2^x.
inline float dest_exp_value(const PlanDestination& d, double power) noexcept {
  const double v = static_cast<double>(d.min) * power;
  return static_cast<float>(std::clamp(v, static_cast<double>(d.min), static_cast<double>(d.max)));
}

// The position of base x in destination d, from the accumulator's cache when it holds x's.
inline double cached_position(DestAccumulator& acc, const PlanDestination& d, float x) noexcept {
  if (!acc.cache_valid || std::bit_cast<std::uint32_t>(x) != std::bit_cast<std::uint32_t>(acc.cached_base)) {
    acc.cached_position = param_value_to_norm(static_cast<TaperKind>(d.taper), x, d.min, d.max);
    acc.cached_base = x;
    acc.cache_valid = true;
  }
  return acc.cached_position;
}

inline float dest_value_of(const PlanDestination& d, double p) noexcept {
  const DestPoint q = dest_point(d, p);
  return q.exp ? dest_exp_value(d, helvix_exp2_clamped(q.x)) : q.value;
}

// dest_point's linear branch (p = position + sum, NaN read as 0, clamped to 0..1, lo + (hi - lo) * p)
// on sixteen sums (a ramp's, or a voice group's), t where a sum is 0: in lanes, each value from its
// own sum alone. The portable and the wide kernels take this body inline, so both do the same
// operations per lane.
[[gnu::always_inline]] inline void linear_ramp_body(double lo, double hi, double position, float t, const float* sums,
                                                    float* values) noexcept {
  for (std::size_t i = 0; i < kCellSamples; ++i) {
    const double p = clamp01(position + sums[i]);
    const float v = static_cast<float>(lo + (hi - lo) * p);
    values[i] = sums[i] == 0.0f ? t : v;
  }
}

// The values never overlap the sums (each caller's own array): said so, the loop needs no overlap check.
void linear_ramp_portable(double lo, double hi, double position, float t, const float* __restrict sums,
                          float* __restrict values) noexcept {
  linear_ramp_body(lo, hi, position, t, sums, values);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void linear_ramp_wide(double lo, double hi, double position, float t,
                                              const float* __restrict sums, float* __restrict values) noexcept {
  linear_ramp_body(lo, hi, position, t, sums, values);
}
#endif

// linear_ramp_body on the kernels in use.
void linear_ramp_lanes(double lo, double hi, double position, float t, const float* sums, float* values) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return linear_ramp_wide(lo, hi, position, t, sums, values);
#endif
  linear_ramp_portable(lo, hi, position, t, sums, values);
}

// A ramp destination's sixteen values from its sums: t where a sum is 0, and a sum with the bits of
// the one before gives that one's value.
void ramp_values(const PlanDestination& d, const DestAccumulator& acc, double position, float t,
                 std::array<float, kCellSamples>& values) noexcept {
  if (d.taper == static_cast<std::uint8_t>(TaperKind::Linear)) {
    // dest_point's linear branch on all sixteen sums, in lanes: each value depends on its own sum
    // alone, so the repeats need no copying. Sums held over the cell (routes from sources without
    // a ramp) give one value, made once.
    if (!(d.min <= d.max)) broken_invariant("min > max, or either was NaN");
    const double lo = d.min, hi = d.max;
    // Each sum's bits against the first's, read where they are (a whole copy would read back stores
    // that have not landed).
    const std::uint32_t first = std::bit_cast<std::uint32_t>(acc.ramp_sum[0]);
    std::uint32_t differ = 0;
    for (std::size_t i = 0; i < kCellSamples; ++i) differ |= std::bit_cast<std::uint32_t>(acc.ramp_sum[i]) ^ first;
    if (differ == 0) {
      const double p = clamp01(position + acc.ramp_sum[0]);
      const float v = static_cast<float>(lo + (hi - lo) * p);
      values.fill(acc.ramp_sum[0] == 0.0f ? t : v);
      return;
    }
    linear_ramp_lanes(lo, hi, position, t, acc.ramp_sum.data(), values.data());
    return;
  }
  for (std::size_t i = 0; i < kCellSamples; ++i) {
    if (i > 0 && std::bit_cast<std::uint32_t>(acc.ramp_sum[i]) == std::bit_cast<std::uint32_t>(acc.ramp_sum[i - 1])) {
      values[i] = values[i - 1];
      continue;
    }
    values[i] = acc.ramp_sum[i] == 0.0f ? t : dest_value_of(d, position + acc.ramp_sum[i]);
  }
}

}  // namespace

float dest_value_at(const PlanDestination& d, double p) noexcept { return dest_value_of(d, p); }

void detail::release_held_powers(ModState& state) noexcept {
  const std::size_t n = state.held_count;
  state.held_count = 0;
  if (n == 0 || !state.plan) return;
  const ModPlan& plan = *state.plan;
  constexpr std::size_t kGroup = 64;
  std::array<double, kGroup> powers;
  for (std::size_t from = 0; from < n; from += kGroup) {
    const std::size_t count = std::min(kGroup, n - from);
    for (std::size_t k = 0; k < count; ++k) powers[k] = state.held_powers[from + k].x;
    helvix_exp2_clamped_many(powers.data(), powers.data(), count);
    for (std::size_t k = 0; k < count; ++k) {
      const HeldPower& h = state.held_powers[from + k];
      const PlanDestination& d = plan.destinations[h.dest];
      float v = dest_exp_value(d, powers[k]);
      if (d.stepped) v = round_half_away(v);
      h.out->values[d.control] = v;
    }
  }
}

namespace {

void clear_offsets(EvalScratch& sc, const ModPlan& plan) noexcept;

}  // namespace

void mod_clear_accumulators(ModState& state, const ModPlan& plan) noexcept {
  // Lane 0 starts its sums' evaluations (a group's voices start in lane order): every lane's flags of
  // the plan's positions (no route or step writes another) in one short fill.
  EvalScratch& sc = *state.scratch;
  if (sc.lane == 0) {
    LaneSums& sums = state.lane_sums[sc.sums_at];
    std::fill_n(sums.written.begin(), std::min(plan.destinations.size(), kDestPositions), LaneFlags{});
  }
  clear_offsets(sc, plan);
}

namespace {

void clear_offsets(EvalScratch& sc, const ModPlan& plan) noexcept {
  // Most plans route onto no LFO point and no envelope stage: one test for all of them.
  if (plan.offset_owners == 0) return;
  for (std::size_t l = 0; l < 8; ++l) {
    if (plan.lfo_dests[l].empty()) continue;
    LfoPointOffsets& o = sc.lfo_offsets[l];
    o.changed = 0;
    for (const std::uint16_t d : plan.lfo_dests[l]) {
      const std::uint8_t item = plan.destinations[d].item;
      assert(item < o.x.size());
      o.x[item] = 0.0f;
      o.y[item] = 0.0f;
    }
  }
  for (std::size_t e = 0; e < 6; ++e) {
    if (plan.env_dests[e].empty()) continue;
    EnvelopeStageOffsets& o = sc.env_offsets[e];
    o.changed = 0;
    for (const std::uint16_t d : plan.env_dests[e]) {
      const std::uint8_t item = plan.destinations[d].item;
      assert(item < o.time.size());
      o.time[item] = 0.0f;
      o.level[item] = 0.0f;
    }
  }
}

// The group's outputs into g, taken inline (a call would spill the destination's values around it).
[[gnu::always_inline]] inline void find_group_outputs(GroupOutputs& g, const EvalVoice* group, std::size_t n) noexcept {
  assert(n <= kEvalVoices);
  g.least_values = n == 0 ? 0 : group[0].output->values.size();
  for (std::size_t k = 0; k < n; ++k) {
    g.outputs[k] = group[k].output;
    g.least_values = std::min(g.least_values, group[k].output->values.size());
  }
  g.found = true;
}

}  // namespace

void destination_apply_voices(ModState& state, const ModPlan& plan, std::uint16_t di, EvalVoice* group,
                              std::size_t n, float x) noexcept {
  GroupOutputs outs;
  destination_apply_voices(state, plan, di, group, outs, n, x);
}

void destination_apply_voices(ModState& state, const ModPlan& plan, std::uint16_t di, const EvalVoice* group,
                              GroupOutputs& outs, std::size_t n, float x) noexcept {
  assert(di < kDestPositions);
  const PlanDestination& d = plan.destinations[di];
  assert(n <= kEvalVoices);
  EvalScratch* const scratches = state.scratches.data() + 1;
  // The group's sums: voice k's in lane k.
  const LaneSums& sums = state.lane_sums[scratches[0].sums_at];
  const auto active = static_cast<unsigned>((1u << n) - 1u);
  // Offsets, and a voice with a unison span: the one-voice path.
  const auto alone = [&](std::size_t k) {
    state.scratch = &scratches[k];
    destination_apply(state, plan, di, *group[k].output, true, x, true);
  };
  if (d.kind != 0) {
    for (std::size_t k = 0; k < n; ++k) alone(k);
    return;
  }
  // A control no route of the group's voices wrote leaves every output as it is.
  // (Only route steps write these flags: the calls below leave them as they are.)
  const LaneFlags flags = sums.written[di];
  if (!flags.any_of(active)) return;
  // The base and its position are the same for every voice of the group.
  const auto taper = static_cast<TaperKind>(d.taper);
  const double position = cached_position(scratches[0].accumulators[di], d, x);
  const bool in_range = x >= d.min && x <= d.max;
  const bool spans = !d.stepped;
  // A voice with a span goes alone; each other voice whose sums were written takes its value below.
  // Each voice writes only its own output, so the order across voices changes nothing.
  const unsigned spanned = spans ? flags.span & active : 0u;
  for (unsigned bits = spanned; bits != 0; bits &= bits - 1) alone(static_cast<std::size_t>(std::countr_zero(bits)));
  if (!d.ramp) {
    // dest_point's choice of branch is the destination's, taken once; its linear branch is written
    // out below (the same operations).
    const bool linear = !(d.span > 0.0 && (d.taper == 1 || d.taper == 3)) &&
                        d.taper == static_cast<std::uint8_t>(TaperKind::Linear);
    const double lo = d.min, hi = d.max;
    const std::uint16_t control = d.control;
    const bool stepped = !spans;
    const unsigned written = flags.sum & active & ~spanned;
    // No voice's sum written: every output stays as it is.
    if (written == 0) return;
    if (!outs.found) find_group_outputs(outs, group, n);
    // Every voice's output holds the control: no voice's size to test.
    const bool inside_all = control < outs.least_values;
    const auto& row = sums.sums[di];
    // A linear destination whose base lies in range (so min <= max) makes the values of more than a
    // few voices side by side, from their sums (x where a sum is 0; the lanes past the group's voices
    // give values nobody reads); then each written one goes to its voice's output.
    static_assert(kEvalVoices == kCellSamples, "a group's sums fill the ramp lanes");
    if (linear && in_range && n > kFewLanes) {
      std::array<float, kEvalVoices> values;
      linear_ramp_lanes(lo, hi, position, x, row.data(), values.data());
      const auto put = [&](std::size_t k) {
        ModOutput& out = *outs.outputs[k];
        out.values[control] = stepped ? round_half_away(values[k]) : values[k];
        out.written.push_back(control);
      };
      // Most often every voice wrote its sum and holds the control: the voices in order, no bits to walk.
      if (inside_all && written == active) {
        for (std::size_t k = 0; k < n; ++k) put(k);
        return;
      }
      for (unsigned bits = written; bits != 0; bits &= bits - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(bits));
        if (!inside_all && control >= outs.outputs[k]->values.size()) continue;
        put(k);
      }
      return;
    }
    for (unsigned bits = written; bits != 0; bits &= bits - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(bits));
      ModOutput& out = *outs.outputs[k];
      if (!inside_all && control >= out.values.size()) continue;
      const float sum = row[k];
      float v;
      if (sum == 0.0f && in_range) {
        v = x;
      } else if (linear) {
        if (!(lo <= hi)) broken_invariant("min > max, or either was NaN");
        const double p = clamp01(position + sum);
        v = static_cast<float>(lo + (hi - lo) * p);
      } else {
        const DestPoint q = dest_point(d, position + sum);
        if (q.exp && state.held_count < state.held_powers.size()) {
          state.held_powers[state.held_count++] = HeldPower{&out, q.x, di};
          out.written.push_back(d.control);
          continue;
        }
        v = q.exp ? dest_exp_value(d, helvix_exp2_clamped(q.x)) : q.value;
      }
      if (stepped) v = round_half_away(v);
      out.values[control] = v;
      out.written.push_back(control);
    }
    return;
  }
  float t = in_range ? x : static_cast<float>(param_norm_to_value(taper, std::clamp(position, 0.0, 1.0), d.min, d.max));
  if (d.stepped) t = round_half_away(t);
  const unsigned ramps = flags.ramp & active & ~spanned;
  if (ramps == 0) return;
  if (!outs.found) find_group_outputs(outs, group, n);
  for (unsigned bits = ramps; bits != 0; bits &= bits - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(bits));
    const DestAccumulator& acc = scratches[k].accumulators[di];
    ModOutput& out = *outs.outputs[k];
    std::array<float, kCellSamples> values;
    ramp_values(d, acc, position, t, values);
    out.ramp_controls.push_back(d.control);
    out.ramps.push_back(values);
    if (d.control < out.values.size()) {
      out.values[d.control] = values[0];
      out.written.push_back(d.control);
    }
  }
}

void destination_apply(ModState& state, const ModPlan& plan, std::uint16_t di, ModOutput& out, bool spans,
                       float x, bool hold) noexcept {
  const PlanDestination& d = plan.destinations[di];
  // Positions come from the plan's own tables, in range by construction.
  assert(di < kDestPositions);
  EvalScratch& sc = *state.scratch;
  DestAccumulator& acc = sc.accumulators[di];
  const LaneSums& sums = state.lane_sums[sc.sums_at];
  const DestWritten w = lane_written(sums, di, sc.lane);
  const float sum = sums.sums[di][sc.lane];
  if (d.kind == 1) {
    if (!w.sum) return;
    assert(d.slot < sc.lfo_offsets.size());
    LfoPointOffsets& o = sc.lfo_offsets[d.slot];
    assert(d.item < o.x.size());
    (d.coordinate == 0 ? o.x : o.y)[d.item] = sum;
    o.changed |= 1;
    return;
  }
  if (d.kind == 2) {
    if (!w.sum) return;
    assert(d.slot < sc.env_offsets.size());
    EnvelopeStageOffsets& o = sc.env_offsets[d.slot];
    assert(d.item < o.time.size());
    (d.coordinate == 0 ? o.time : o.level)[d.item] = sum;
    o.changed |= 1;
    return;
  }
  const auto taper = static_cast<TaperKind>(d.taper);
  const double position = cached_position(acc, d, x);
  const bool in_range = x >= d.min && x <= d.max;
  auto plain_value = [&]() {
    float v = (sum == 0.0f && in_range) ? x : dest_value_at(d, position + sum);
    if (d.stepped) v = round_half_away(v);
    return v;
  };
  const bool inside = d.control < out.values.size();
  bool listed = false;
  if (!d.ramp) {
    // Held back: a log value whose row nothing reads before the release, and no span needs it now.
    if (hold && w.sum && inside && !(sum == 0.0f && in_range) &&
        !(spans && w.span && !d.stepped) && state.held_count < state.held_powers.size()) {
      const DestPoint q = dest_point(d, position + sum);
      if (q.exp) {
        state.held_powers[state.held_count++] = HeldPower{&out, q.x, di};
        out.written.push_back(d.control);
        if (state.held_count == state.held_powers.size()) mod_release_held_powers(state);
        return;
      }
    }
    if (w.sum) {
      const float v = plain_value();
      if (inside) out.values[d.control] = v;
      listed = inside;
    }
  } else if (w.ramp) {
    float t = in_range ? x : static_cast<float>(param_norm_to_value(taper, std::clamp(position, 0.0, 1.0), d.min, d.max));
    if (d.stepped) t = round_half_away(t);
    std::array<float, kCellSamples> values;
    ramp_values(d, acc, position, t, values);
    out.ramp_controls.push_back(d.control);
    out.ramps.push_back(values);
    if (inside) out.values[d.control] = values[0];
    listed = inside;
  }
  // The plain and the ramp value are listed at one place, which the compiler takes inline.
  if (listed) out.written.push_back(d.control);
  if (spans && w.span && !d.stepped) {
    float v = w.sum ? plain_value() : x;
    const float span = acc.unison_span;
    if (span != 0.0f || !(v >= d.min && v <= d.max)) {
      const double q = std::clamp(param_value_to_norm(taper, v, d.min, d.max) + span, 0.0, 1.0);
      v = static_cast<float>(param_norm_to_value(taper, q, d.min, d.max));
    }
    if (out.span_count < kMaxSpans) out.spans[out.span_count++] = UnisonSpan{v, d.control};
  }
}

}  // namespace vesk::helvix
