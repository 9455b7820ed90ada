#pragma once
// How one compiled route turns its sources into a contribution, and how a destination's gathered
// contributions become the value written to an evaluator output. Modulation adds in position
// space: an amount of 1 is the destination's whole travel.

#include <cstdint>

#include "helvix/mod/mod_state.h"

namespace vesk::helvix {

/// The sources of one route for one evaluation.
struct RouteInputs {
  float a = 0.0f, b = 0.0f, via = 0.0f;           ///< values of src, src_b, via (0 when none)
  std::uint8_t bipolar = 0;                       ///< bit 0 a, bit 1 b, bit 2 via
  float amount = 0.0f;                            ///< the route amount read, clamped to -1..1
  const float* ramp_a = nullptr;                  ///< 16 values of src, or null
  const float* ramp_b = nullptr;                  ///< 16 values of src_b, or null
  const float* ramp_via = nullptr;                ///< 16 values of via, or null
};

/// RT: v into lane `lane`'s plain sum of position d: the first value written, later ones added.
inline void lane_add(LaneSums& sums, std::uint16_t d, std::size_t lane, float v) noexcept {
  const auto bit = static_cast<std::uint16_t>(1u << lane);
  float& sum = sums.sums[d][lane];
  if (sums.written[d].sum & bit) {
    sum += v;
  } else {
    sum = v;
    sums.written[d].sum = static_cast<std::uint16_t>(sums.written[d].sum | bit);
  }
}
/// RT: sixteen values into acc's ramp sums, which belong to lane `lane` of position d, as lane_add.
inline void lane_add_ramp(LaneSums& sums, DestAccumulator& acc, std::uint16_t d, std::size_t lane,
                          const std::array<float, kCellSamples>& values) noexcept {
  const auto bit = static_cast<std::uint16_t>(1u << lane);
  if (sums.written[d].ramp & bit) {
    for (std::size_t k = 0; k < kCellSamples; ++k) acc.ramp_sum[k] += values[k];
  } else {
    acc.ramp_sum = values;
    sums.written[d].ramp = static_cast<std::uint16_t>(sums.written[d].ramp | bit);
  }
}

/// RT: the shaped, smoothed and via-scaled value of a route for one instant.
float route_transfer(const PlanRoute& route, const ShapePoint* points, std::size_t count, float a, float b,
                     float via, std::uint8_t bipolar, float& smoothing, bool reset, double dt) noexcept;
/// RT: evaluates route r once (16 times for a ramp destination) into the accumulators, or into
/// newest_route_values when newest is set.
void route_evaluate(ModState& state, const ModPlan& plan, std::uint8_t r, const RouteInputs& in,
                    float& smoothing, std::uint32_t& identity, bool newest, double dt) noexcept;
/// RT: route_evaluate of route r for each voice k of a phase-by-phase group with take[k] set, on
/// ins[k], the voice's own smoothing, identity, dt and scratch (the state's voice scratches in group
/// order), voices in order.
void route_evaluate_voices(ModState& state, const ModPlan& plan, std::uint8_t r, EvalVoice* group,
                           const RouteInputs* ins, const bool* take, std::size_t n, bool newest) noexcept;
/// RT: whether route r's transfers can run in lanes: an adding route without smoothing or a drawn curve.
inline bool transfers_in_lanes(const PlanRoute& r) noexcept {
  return r.mode == 0 && r.curve < 7 && !(r.rise > 0.0f || r.fall > 0.0f);
}
/// RT: whether route r of a voice group goes through route_evaluate_lanes: one value per voice (no
/// ramp destination), not a unison route, its transfers in lanes.
inline bool route_in_lanes(const ModPlan& plan, std::uint8_t ri) noexcept {
  const PlanRoute& r = plan.routes[ri];
  return !plan.destinations[r.destination].ramp && !r.src_is_unison && transfers_in_lanes(r);
}
/// The voices of a group that take a route, in order: each one's state and scratch, found once per
/// group rather than once per route.
struct LaneVoices {
  std::array<ModVoiceState*, kEvalVoices> states{};
  std::array<EvalScratch*, kEvalVoices> scratches{};
  std::size_t count = 0;
  bool in_order = false;  ///< voice j is lane j of the group's sums and sources' rows
};
/// RT: route_evaluate_voices of such a route for the voices of lanes, in order, their transfers side
/// by side: the inputs read as route_inputs reads them, amounts[j] each voice's amount read
/// (amounts[0] for all of them when amounts_shared).
void route_evaluate_lanes(ModState& state, const ModPlan& plan, std::uint8_t r, const LaneVoices& lanes,
                          const float* amounts, bool amounts_shared, bool newest) noexcept;
/// RT: a perf.unisonindex route of a voice: a centre shift and a half-span on its destination.
void route_unison_span(ModState& state, const ModPlan& plan, std::uint8_t r, const RouteInputs& in) noexcept;
/// RT: writes destination d's gathered contributions into out (or the offset tables). With `hold`, a
/// log-ranged control's value is left to mod_release_held_powers (which the caller runs before
/// anything reads it): its row is listed as written now, its value made then.
void destination_apply(ModState& state, const ModPlan& plan, std::uint16_t d, ModOutput& out, bool spans,
                       float base, bool hold = false) noexcept;
/// The outputs of a phase-by-phase group's voices, found once per group rather than once per
/// destination: voice k's in outputs[k], and the fewest values any of them holds.
struct GroupOutputs {
  std::array<ModOutput*, kEvalVoices> outputs;  ///< left uncleared until found
  std::size_t least_values = 0;
  bool found = false;  ///< the fields above hold the group's
};
/// RT: destination_apply (with spans, holding) of destination d for each voice of a phase-by-phase
/// group, whose scratches are the state's voice scratches in group order; x is the base they share.
void destination_apply_voices(ModState& state, const ModPlan& plan, std::uint16_t d, EvalVoice* group,
                              std::size_t n, float x) noexcept;
/// RT: as above, with the group's outputs in outs, found there at the first destination that writes
/// one (no step resizes an output).
void destination_apply_voices(ModState& state, const ModPlan& plan, std::uint16_t d, const EvalVoice* group,
                              GroupOutputs& outs, std::size_t n, float x) noexcept;
namespace detail {
/// RT: mod_release_held_powers of at least one held value.
void release_held_powers(ModState& state) noexcept;
}  // namespace detail
/// RT: makes the values destination_apply held back, their exponentials side by side, into their
/// outputs. Most steps hold none: that costs a test, not a call.
inline void mod_release_held_powers(ModState& state) noexcept {
  if (state.held_count != 0) detail::release_held_powers(state);
}
/// RT: the value of a destination at a position (limited to 0..1).
float dest_value_at(const PlanDestination& dest, double position) noexcept;
/// RT: clears the offset rows the plan uses of state.scratch and, when it is a lane 0 (the Sound scope's,
/// or a group's first voice's, which starts before the others), the written flags of all its lanes.
void mod_clear_accumulators(ModState& state, const ModPlan& plan) noexcept;

}  // namespace vesk::helvix
