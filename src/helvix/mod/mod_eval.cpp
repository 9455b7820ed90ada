// The Sound-scope evaluation of one cell: clocks, scopes, Sound-wide sources, routes and
// destinations in plan order.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/invariant.h"
#include "helvix/mod/mod_eval_shared.h"
#include "helvix/mod/route_transfer.h"

namespace vesk::helvix {

ModOutput mod_values_new(std::uint64_t count) {
  ModOutput out;
  out.values.assign(count, std::numeric_limits<float>::quiet_NaN());
  out.ramp_controls.reserve(kOutputRoom);
  out.ramps.reserve(kOutputRoom);
  return out;
}

void mod_output_clear(ModOutput& out) noexcept {
  // Each index was listed only after it was checked against these values (which never change size on
  // the audio thread), so none is checked again; four a turn, as most lists hold dozens.
  constexpr float kUnwritten = std::numeric_limits<float>::quiet_NaN();
  float* const values = out.values.data();
  const std::uint16_t* at = out.written.data();
  const std::uint16_t* const end = at + out.written.size();
  for (; end - at >= 4; at += 4) {
    assert(at[0] < out.values.size() && at[1] < out.values.size() && at[2] < out.values.size() &&
           at[3] < out.values.size());
    values[at[0]] = kUnwritten;
    values[at[1]] = kUnwritten;
    values[at[2]] = kUnwritten;
    values[at[3]] = kUnwritten;
  }
  for (; at != end; ++at) {
    assert(*at < out.values.size());
    values[*at] = kUnwritten;
  }
  out.written.clear();
  out.ramp_controls.clear();
  out.ramps.clear();
  out.span_count = 0;
}

namespace {

// The evaluator's arrays have fixed sizes and index them unchecked: a plan that names a position
// beyond them is a fault of the code that made it, stopped here once rather than in the walk.
void check_plan_bounds(const ModPlan& plan) noexcept {
  if (plan.routes.size() > kRoutePositions || plan.destinations.size() > kDestPositions)
    broken_invariant("a modulation plan holds more positions than the evaluator");
  for (const PlanStep& step : plan.order) {
    const std::size_t limit = step.kind == PlanStep::Source  ? kModSourceCount
                              : step.kind == PlanStep::Route ? kRoutePositions
                                                             : kDestPositions;
    if (step.index >= limit) broken_invariant("a modulation plan step is out of bounds");
  }
}

}  // namespace

std::unique_ptr<ModPlan> mod_install_plan(ModState& state, std::unique_ptr<ModPlan> plan) noexcept {
  if (plan) check_plan_bounds(*plan);
  // Started voices and held values are finished on the plan they began on.
  detail::run_pending_voices(state);
  mod_release_held_powers(state);
  mod_output_clear(state.output);
  for (auto& v : state.newest_route_values) v.fill(0.0f);
  for (EvalScratch& sc : state.scratches)
    for (DestAccumulator& a : sc.accumulators) a.cache_valid = false;
  // Until the next Sound-scope evaluation marks them again, every voice reads its own settings.
  state.shared.ready = 0;
  state.shared.stamp += 1;
  state.shared.per_voice = ~0u;
  state.shared.moved.fill(kAllSettings);
  state.shared.amount_per_voice.fill(true);
  state.voice_order_valid = false;
  state.sound_order_valid = false;
  state.voice_ramps_all = ~0ULL;  // every ramp made until the new plan's scopes are marked
  state.marks_valid = false;
  std::swap(state.plan, plan);
  return plan;
}

namespace detail {

double lfo_synced_rate(const ModState& state, const LfoParams& p) noexcept {
  static constexpr double kFixedBeats[6] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1.0, 2.0};
  static constexpr double kBars[6] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
  const double beats = p.div < 6 ? kFixedBeats[p.div] : kBars[std::min<int>(p.div, 11) - 6] * state.beats_per_bar;
  return (state.tempo / 60.0) / beats;
}

float run_lfo(ModState& state, const ModPlan& plan, std::size_t i, LfoState& ls, const LfoParams& p, double dt,
              bool ramp, std::array<float, kCellSamples>* ramp_out) noexcept {
  const LfoInputs in = lfo_inputs(state, plan, i, p);
  if (ramp && ramp_out != nullptr) {
    // The cell's value and the ramp's fifteen after it, their sines side by side.
    const double step = 1.0 / static_cast<double>(state.sample_rate);
    lfo_step_ramp(ls, in, dt, step, ramp_out->data(), kCellSamples);
    return (*ramp_out)[0];
  }
  return lfo_step(ls, in, dt);
}

float run_combiner(ModState& state, const ModPlan& plan, std::size_t k, CombinerState& cs, const CombinerParams& p,
                   const float* voice_values, double dt) noexcept {
  auto value_of = [&](std::uint8_t s) {
    return (voice_values != nullptr && state.per_voice[s]) ? voice_values[s] : state.source_values[s];
  };
  CombinerInputs in;
  in.amount = p.amount;
  in.operation = p.operation;
  switch (p.input_a) {
    case CombinerInput::Source:
      in.a = value_of(p.source_a);
      in.a_bipolar = state.bipolar[p.source_a];
      break;
    case CombinerInput::LayerA: in.a = state.follower_a; break;
    case CombinerInput::LayerB: in.a = state.follower_b; break;
    case CombinerInput::Sidechain: in.a = state.sidechain; break;
    default: break;
  }
  in.b = p.has_b ? value_of(p.source_b) : 0.0f;
  in.curve = plan.cmb_shapes[k] ? &*plan.cmb_shapes[k] : nullptr;
  return combiner_step(cs, in, static_cast<float>(dt));
}

float clamp11_nan0(float v) noexcept { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

}  // namespace detail

using namespace detail;

namespace {

static_assert(kModSourceCount < 64, "a set of sources is a 64-bit mask");

// The scope and polarity every source has before its settings are read, worked out once.
struct FixedSources {
  std::array<bool, kModSourceCount> per_voice{};
  std::array<bool, kModSourceCount> bipolar{};
  std::uint64_t per_voice_mask = 0;  ///< per_voice, bit s for source s
};

FixedSources fixed_sources() noexcept {
  FixedSources f;
  for (std::size_t s = 0; s < kModSourceCount; ++s) {
    f.per_voice[s] = mod_source_fixed_per_voice(static_cast<ModSourceId>(s));
    f.bipolar[s] = mod_source_fixed_bipolar(static_cast<ModSourceId>(s));
    if (f.per_voice[s]) f.per_voice_mask |= 1ULL << s;
  }
  return f;
}

// Bit s of mask set to on.
std::uint64_t with_bit(std::uint64_t mask, std::size_t s, bool on) noexcept {
  return (mask & ~(1ULL << s)) | (static_cast<std::uint64_t>(on) << s);
}

// flags[s] = bit s of mask for the first `count`, eight flags a store: each byte of the eight-fold
// copy of a mask byte keeps its own bit, which the added 0x7f carries to the byte's top (no byte
// carries into the next) and the shift brings down to 0 or 1.
void flags_from_mask(std::uint64_t mask, bool* flags, std::size_t count) noexcept {
  static_assert(sizeof(bool) == 1 && std::endian::native == std::endian::little);
  for (std::size_t at = 0; at < count; at += 8) {
    const std::uint64_t byte = (mask >> at) & 0xff;
    const std::uint64_t kept = (byte * 0x0101010101010101ULL) & 0x8040201008040201ULL;
    const std::uint64_t ones = ((kept + 0x7f7f7f7f7f7f7f7fULL) >> 7) & 0x0101010101010101ULL;
    std::memcpy(flags + at, &ones, std::min<std::size_t>(8, count - at));  // byte k: flag at + k
  }
}

const FixedSources kFixedSources = fixed_sources();

// Which of the settings a per-voice route of this cell moves (bit k: settings[k]): each voice reads
// those itself.
template <std::size_t N>
std::uint16_t moved_per_voice(const ModState& state, const ModPlan& plan, std::size_t dests,
                              const std::array<const Setting*, N>& settings) noexcept {
  std::uint16_t moved = 0;
  for (std::size_t k = 0; k < N; ++k) {
    const Setting* s = settings[k];
    if (s->index == kNoControl || s->index >= plan.param_dest.size()) continue;
    const std::uint16_t d = plan.param_dest[s->index];
    if (d != kNone16 && d < dests && state.dest_per_voice[d]) moved = static_cast<std::uint16_t>(moved | (1u << k));
  }
  return moved;
}

// Starts a new cell of shared voice setting reads and marks the sources whose reads stay per voice.
void mark_shared_params(ModState& state, const ModPlan& plan, std::size_t dests) noexcept {
  SharedSourceParams& sh = state.shared;
  sh.per_voice = 0;
  sh.moved.fill(0);
  const std::size_t routes = std::min(plan.routes.size(), kRoutePositions);
  for (std::size_t r = 0; r < routes; ++r) {
    sh.amount_per_voice[r] = moved_per_voice<1>(state, plan, dests, {&plan.routes[r].amount}) != 0;
  }
  for (std::size_t e = 0; e < 6; ++e) {
    const EnvelopeSettings& x = state.envelope_settings[e];
    sh.moved[e] = moved_per_voice<5>(state, plan, dests, {&x.a, &x.d, &x.s, &x.r, &x.curve});
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const LfoSettings& x = state.lfo_settings[i];
    sh.moved[src::kLfo1 + i] = moved_per_voice<10>(
        state, plan, dests,
        {&x.rate, &x.sync, &x.div, &x.shape, &x.mode, &x.poly, &x.trig, &x.phase, &x.fade, &x.smooth});
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const RandomSettings& x = state.random_settings[k];
    sh.moved[src::kRnd1 + k] = moved_per_voice<5>(state, plan, dests, {&x.type, &x.rate, &x.steps, &x.chance, &x.smooth});
  }
  for (std::size_t s = 0; s < sh.moved.size(); ++s)
    if (sh.moved[s] != 0) sh.per_voice |= 1u << s;
}

// The steps a voice evaluation of this cell may act on, in plan order: its sources (the used ones
// and the envelopes a voice may sound through), its routes and its destinations; and those the
// Sound scope acts on: its used sources, its routes and the newest voice's, its destinations.
void mark_voice_order(ModState& state, const ModPlan& plan) noexcept {
  state.voice_order_valid = false;
  state.sound_order_valid = false;
  // A voice makes a source's sixteen-sample ramp only where a route of its own reads it: a route of
  // the newest voice alone (onto a Sound-scope destination) is read only from that voice.
  std::uint64_t all = 0, newest = 0;
  for (std::size_t r = 0; r < std::min(plan.routes.size(), kRoutePositions); ++r) {
    const PlanRoute& pr = plan.routes[r];
    const std::uint8_t scope = state.route_scope[r];
    if (!plan.destinations[pr.destination].ramp || scope == 0 || (scope == 2 && pr.src_is_unison)) continue;
    std::uint64_t bits = 1ULL << pr.src;
    if (pr.src_b != kNone8) bits |= 1ULL << pr.src_b;
    if (pr.via != kNone8) bits |= 1ULL << pr.via;
    (scope == 1 ? all : newest) |= bits;
  }
  if (plan.routes.size() > kRoutePositions) all = ~0ULL;
  state.voice_ramps_all = all;
  state.voice_ramps_newest = newest & ~all;
  for (std::size_t r = 0; r < std::min(plan.routes.size(), kRoutePositions); ++r)
    state.route_lanes[r] = route_in_lanes(plan, static_cast<std::uint8_t>(r));
  if (plan.order.size() > state.voice_order.size()) return;
  std::size_t n = 0;
  for (const PlanStep step : plan.order) {
    bool keep = false;
    if (step.kind == PlanStep::Source) {
      keep = step.index < kModSourceCount && state.per_voice[step.index] &&
             (state.used[step.index] || step.index < kVoiceOrderLayers);
    } else if (step.kind == PlanStep::Route) {
      keep = step.index >= kRoutePositions || state.route_scope[step.index] != 0;
    } else {
      keep = step.index >= kDestPositions || state.dest_per_voice[step.index];
    }
    if (keep) state.voice_order[n++] = step;
  }
  state.voice_order_count = n;
  state.voice_order_valid = true;
  n = 0;
  for (const PlanStep step : plan.order) {
    bool keep = false;
    if (step.kind == PlanStep::Source) {
      keep = step.index >= kModSourceCount || (state.used[step.index] && !state.per_voice[step.index]);
    } else if (step.kind == PlanStep::Route) {
      keep = step.index >= kRoutePositions || state.route_scope[step.index] != 1;
    } else {
      keep = step.index >= kDestPositions || !state.dest_per_voice[step.index];
    }
    if (keep) state.sound_order[n++] = step;
  }
  state.sound_order_count = n;
  state.sound_order_valid = true;
}

}  // namespace

void mod_eval_block(ModState& state, std::uint64_t position, const ModBlockInput& input) noexcept {
  detail::run_pending_voices(state);
  mod_release_held_powers(state);
  state.scratch = &state.scratches[0];
  state.cell_serial += 1;
  state.shared.ready = 0;
  state.shared.stamp += 1;
  if (!state.plan) return;
  const ModPlan& plan = *state.plan;

  const double dt = advance_position(state.has_position, state.last_position, position, state.sample_rate);

  state.voices_before = state.voices_now;
  state.voices_now = 0;
  if (state.newest_now.valid) {
    state.newest_before = state.newest_now;
  } else if (state.voices_before == 0) {
    state.newest_before.valid = false;
  }
  const bool restart = state.restart;
  state.restart = false;
  state.newest_now.valid = false;
  state.starts_now = 0;

  state.perf_values = input.perf;
  state.follower_a = clamp01(input.follower_a);
  state.follower_b = clamp01(input.follower_b);
  state.sidechain = clamp01(input.sidechain);

  const ValueChain host{input.modulated, {}, {}, input.base};
  const ValueChain sound{state.output.values, input.modulated, {}, input.base};
  state.motion = read_quick_params(state.quick_settings, sound).motion;

  mod_output_clear(state.output);

  // Clocks.
  state.tempo = (input.tempo_valid && std::isfinite(input.tempo) && input.tempo >= 1.0 && input.tempo <= 1000.0)
                    ? input.tempo
                    : 120.0;
  state.beats_per_bar = (input.meter_num == 0 || input.meter_den == 0)
                            ? 4.0
                            : static_cast<double>(input.meter_num) * 4.0 / static_cast<double>(input.meter_den);
  state.free_time = static_cast<double>(position) / static_cast<double>(state.sample_rate);
  double beats;
  if (input.tempo_valid && input.position_valid && std::isfinite(input.position)) {
    const double bar_start = std::isfinite(input.bar_start)
                                 ? input.bar_start
                                 : state.beats_per_bar * std::floor(input.position / state.beats_per_bar);
    beats = std::max(input.position - bar_start, 0.0);
  } else {
    const double x = state.free_time * state.tempo / 60.0;
    beats = x - state.beats_per_bar * std::floor(x / state.beats_per_bar);
  }
  state.bar_time = beats * 60.0 / state.tempo;

  // Scopes and polarities of this cell: the fixed ones from a table, then the only settings that
  // move them (an LFO's poly switch, a random generator's type), read alone. The scopes and the used
  // sources are worked out in masks, which the reads and comparisons below take: the flags, written
  // a byte at a time, read back at once waited for those stores to land.
  std::uint64_t per_voice = kFixedSources.per_voice_mask;
  state.per_voice = kFixedSources.per_voice;
  state.bipolar = kFixedSources.bipolar;
  for (std::size_t i = 0; i < 8; ++i) {
    const bool pv = !(setting_value(state.lfo_settings[i].poly, host) >= 0.5f);
    state.per_voice[src::kLfo1 + i] = pv;
    per_voice = with_bit(per_voice, src::kLfo1 + i, pv);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    state.bipolar[src::kRnd1 + k] = round_capped(setting_value(state.random_settings[k].type, host), 5) != 2;
  }
  std::array<CombinerParams, 4> cmb_host{};
  for (std::size_t k = 0; k < 4; ++k) {
    const CombinerParams p = read_combiner_params(state.combiner_settings[k], host, state.combiner_host_memo[k]);
    cmb_host[k] = p;
    const bool pv = (p.input_a == CombinerInput::Source && ((per_voice >> p.source_a) & 1)) ||
                    (p.has_b && ((per_voice >> p.source_b) & 1));
    state.per_voice[src::kCmb1 + k] = pv;
    per_voice = with_bit(per_voice, src::kCmb1 + k, pv);
  }
  std::uint64_t used = plan.used_sources & ((1ULL << kModSourceCount) - 1);
  for (std::size_t k = 4; k-- > 0;) {
    if (!((used >> (src::kCmb1 + k)) & 1)) continue;
    const CombinerParams& p = cmb_host[k];
    if (p.input_a == CombinerInput::Source) used |= 1ULL << p.source_a;
    if (p.has_b) used |= 1ULL << p.source_b;
  }
  flags_from_mask(used, state.used.data(), kModSourceCount);
  for (std::uint64_t bits = per_voice; bits != 0; bits &= bits - 1)
    state.source_values[static_cast<std::size_t>(std::countr_zero(bits))] = 0.0f;
  const std::size_t dests = std::min(plan.destinations.size(), kDestPositions);
  const std::size_t routes = std::min(plan.routes.size(), kRoutePositions);
  // Up to three rounds settle the scopes; a round that changes no route's scope would be repeated
  // as it is by the next, so the rounds stop there. Scopes that settled on the plan in force and the
  // sources' scopes they were marked from would come out of a round as they are: no round runs.
  const bool settled = state.marks_valid && state.scopes_settled && per_voice == state.marked_per_voice;
  state.scopes_settled = settled;
  for (int round = 0; round < 3 && !settled; ++round) {
    for (std::size_t d = 0; d < dests; ++d) {
      const PlanDestination& pd = plan.destinations[d];
      bool pv = false;
      switch (pd.owner_kind) {
        case 0: pv = true; break;
        case 2: pv = pd.owner < kModSourceCount && state.per_voice[pd.owner]; break;
        case 3: {
          const std::uint8_t r = pd.owner < 64 ? plan.route_by_slot[pd.owner] : kNone8;
          pv = r != kNone8 && state.route_scope[r] == 1;
          break;
        }
        default: break;
      }
      state.dest_per_voice[d] = pv;
    }
    bool changed = false;
    for (std::size_t r = 0; r < routes; ++r) {
      const PlanRoute& pr = plan.routes[r];
      const bool from_voice = state.per_voice[pr.src] || (pr.src_b != kNone8 && state.per_voice[pr.src_b]) ||
                              (pr.via != kNone8 && state.per_voice[pr.via]);
      const std::uint8_t scope = state.dest_per_voice[pr.destination] ? 1 : (from_voice ? 2 : 0);
      changed = changed || scope != state.route_scope[r];
      state.route_scope[r] = scope;
    }
    if (!changed) {
      state.scopes_settled = true;
      break;
    }
  }

  // The marks follow the scopes alone, which seldom move: worked out again only when they did.
  if (!state.marks_valid || state.marked_per_voice != per_voice || state.marked_used != used ||
      state.marked_dest_per_voice != state.dest_per_voice || state.marked_route_scope != state.route_scope) {
    mark_shared_params(state, plan, dests);
    mark_voice_order(state, plan);
    state.marked_per_voice = per_voice;
    state.marked_used = used;
    state.marked_dest_per_voice = state.dest_per_voice;
    state.marked_route_scope = state.route_scope;
    state.marks_valid = true;
  }

  mod_clear_accumulators(state, plan);
  state.scratch->voice_ramp_mask = 0;
  state.sound_ramp_mask = 0;
  if (state.voices_before == 0) {
    // Only the plan's routes are read; the rest were cleared when the plan came in.
    for (std::size_t r = 0; r < routes; ++r) state.newest_route_values[r].fill(0.0f);
  }

  // A log destination's value waits for its exponential until a step that may read settings comes
  // (a Sound source or a Sound route's amount) or the cell ends: a run of destinations makes theirs
  // side by side.
  // The cell's own list skips the steps the Sound scope does not act on; the checks below stay.
  const PlanStep* const steps = state.sound_order_valid ? state.sound_order.data() : plan.order.data();
  const std::size_t step_count = state.sound_order_valid ? state.sound_order_count : plan.order.size();
  for (std::size_t at = 0; at < step_count; ++at) {
    const PlanStep step = steps[at];
    if (step.kind == PlanStep::Source) {
      const std::uint8_t s = step.index;
      if (!state.used[s] || state.per_voice[s]) continue;
      mod_release_held_powers(state);
      float value = state.source_values[s];
      if (s >= src::kLfo1 && s < src::kLfo1 + 8) {
        const std::size_t i = s - src::kLfo1;
        const LfoParams p = read_lfo_params(state.lfo_settings[i], sound);
        LfoState& ls = state.lfos[i];
        if (restart && p.restart == 1) lfo_restart(ls);
        if (state.held_voices < 1 && !ls.released) lfo_release(ls);
        const bool ramp = (plan.ramp_sources >> s) & 1;
        value = run_lfo(state, plan, i, ls, p, dt, ramp, &state.sound_ramps[s]);
        if (ramp) state.sound_ramp_mask |= 1ULL << s;
      } else if (s >= src::kCmb1 && s < src::kCmb1 + 4) {
        const std::size_t k = s - src::kCmb1;
        const CombinerParams p = read_combiner_params(state.combiner_settings[k], sound);
        value = run_combiner(state, plan, k, state.combiners[k], p, nullptr, dt);
      } else if (s == src::kPatA || s == src::kPatB) {
        value = clamp11_nan0(s == src::kPatA ? input.lane_a : input.lane_b);
      } else if (s >= src::kMacro1 && s < src::kMacro1 + 8) {
        value = clamp01(setting_value(state.macro_settings[s - src::kMacro1], sound));
      } else if (s == src::kXyX || s == src::kXyY) {
        const XyParams xy = read_xy_params(state.xy_settings, sound);
        value = s == src::kXyX ? xy.x : xy.y;
      } else if (s >= src::kVelocity && s < src::kVelocity + kPerfCount) {
        const float v = state.perf_values[s - src::kVelocity];
        value = s == src::kPitchBend ? clamp11_nan0(v) : clamp01(v);
      }
      state.source_values[s] = value;
    } else if (step.kind == PlanStep::Route) {
      const std::uint8_t r = step.index;
      const PlanRoute& pr = plan.routes[r];
      const PlanDestination& pd = plan.destinations[pr.destination];
      if (state.route_scope[r] == 0) {
        mod_release_held_powers(state);
        RouteInputs in = route_inputs(state, pr, nullptr, pd.ramp);
        in.amount = clampf(setting_value(pr.amount, sound), -1.0f, 1.0f);
        route_evaluate(state, plan, r, in, state.route_smoothing[r], state.route_identities[r], false, dt);
      } else if (state.route_scope[r] == 2) {
        LaneSums& sums = state.lane_sums[state.scratch->sums_at];
        const auto& newest = state.newest_route_values[r];
        if (pd.ramp) {
          lane_add_ramp(sums, state.scratch->accumulators[pr.destination], pr.destination, state.scratch->lane, newest);
        } else {
          lane_add(sums, pr.destination, state.scratch->lane, newest[0]);
        }
      }
    } else {
      const std::uint16_t d = step.index;
      if (state.dest_per_voice[d]) continue;
      const PlanDestination& pd = plan.destinations[d];
      const float base = pd.kind == 0 ? chain_value(host, pd.control) : 0.0f;
      destination_apply(state, plan, d, state.output, false, base, true);
    }
  }
  mod_release_held_powers(state);
}

}  // namespace vesk::helvix
