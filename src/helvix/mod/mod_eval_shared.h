#pragma once
// Pieces of the evaluation that the Sound-scope and the voice evaluation share. Internal to the
// modulation code.

#include <array>

#include "base/scalar_math.h"
#include "helvix/mod/mod_state.h"
#include "helvix/mod/route_transfer.h"

namespace vesk::helvix::detail {

/// Sources below this one stay in a voice's step list even when no route reads them (a voice's
/// layer envelope runs for its amp ramp).
inline constexpr std::uint8_t kVoiceOrderLayers = 6;

/// RT: an LFO's rate in Hz from its rate setting, or from tempo and division.
double lfo_rate(const ModState& state, const LfoParams& p) noexcept;
/// RT: what LFO i reads besides its state in this cell, with these settings.
LfoInputs lfo_inputs(const ModState& state, const ModPlan& plan, std::size_t i, const LfoParams& p) noexcept;
/// RT: runs LFO i once; with ramp, 15 more one-sample steps on a copy fill ramp_out.
float run_lfo(ModState& state, const ModPlan& plan, std::size_t i, LfoState& ls, const LfoParams& p, double dt,
              bool ramp, std::array<float, kCellSamples>* ramp_out) noexcept;
/// RT: runs combiner k; voice_values (or null at Sound scope) serve its per-voice inputs.
float run_combiner(ModState& state, const ModPlan& plan, std::size_t k, CombinerState& cs, const CombinerParams& p,
                   const float* voice_values, double dt) noexcept;
/// RT: the source values, polarities and ramps of route r.
RouteInputs route_inputs(const ModState& state, const PlanRoute& r, const float* voice_values, bool ramp) noexcept;
/// RT: the seconds since the last evaluated position (0 on the first call or when the position went
/// back), then marks `position` as the last one.
double advance_position(bool& has_position, std::uint64_t& last_position, std::uint64_t position,
                        float sample_rate) noexcept;
/// RT: runs the steps of the voices mod_eval_voice started and left waiting (none: nothing).
void run_pending_voices(ModState& state) noexcept;
/// RT: -1..1, NaN reading 0.
float clamp11_nan0(float v) noexcept;

}  // namespace vesk::helvix::detail
