#pragma once
// Pieces of the evaluation that the Sound-scope and the voice evaluation share. Internal to the
// modulation code.

#include <array>
#include <cmath>

#include "base/scalar_math.h"
#include "helvix/mod/mod_state.h"
#include "helvix/mod/route_transfer.h"

namespace vesk::helvix::detail {

/// Sources below this one stay in a voice's step list even when no route reads them (a voice's
/// layer envelope runs for its amp ramp).
inline constexpr std::uint8_t kVoiceOrderLayers = 6;

/// RT: a synced LFO's rate in Hz from tempo and division.
double lfo_synced_rate(const ModState& state, const LfoParams& p) noexcept;
/// RT: an LFO's rate in Hz from its rate setting, or from tempo and division.
inline double lfo_rate(const ModState& state, const LfoParams& p) noexcept {
  if (p.sync) return lfo_synced_rate(state, p);
  return std::isfinite(p.rate) ? static_cast<double>(p.rate) : 0.0;
}
/// RT: the rest of what LFO i reads besides its state in this cell, with the settings in in.params
/// (inline: each voice of a group makes its own). Written field by field where the record is kept:
/// a record built aside and copied over reads back stores that have not landed yet.
inline void lfo_inputs_into(LfoInputs& in, const ModState& state, const ModPlan& plan, std::size_t i) noexcept {
  in.rate = lfo_rate(state, in.params);
  in.bar_clock = state.bar_time;
  in.free_clock = state.free_time;
  in.shape = plan.lfo_shapes[i].present ? &plan.lfo_shapes[i] : nullptr;
  in.offsets = plan.lfo_dests[i].empty() ? nullptr : &state.scratch->lfo_offsets[i];
}
/// RT: what LFO i reads besides its state in this cell, with these settings.
inline LfoInputs lfo_inputs(const ModState& state, const ModPlan& plan, std::size_t i, const LfoParams& p) noexcept {
  LfoInputs in;
  in.params = p;
  lfo_inputs_into(in, state, plan, i);
  return in;
}
/// RT: runs LFO i once; with ramp, 15 more one-sample steps on a copy fill ramp_out.
float run_lfo(ModState& state, const ModPlan& plan, std::size_t i, LfoState& ls, const LfoParams& p, double dt,
              bool ramp, std::array<float, kCellSamples>* ramp_out) noexcept;
/// RT: runs combiner k; voice_values (or null at Sound scope) serve its per-voice inputs.
float run_combiner(ModState& state, const ModPlan& plan, std::size_t k, CombinerState& cs, const CombinerParams& p,
                   const float* voice_values, double dt) noexcept;
/// RT: the source values, polarities and ramps of route r (inline: its record is filled in place).
inline RouteInputs route_inputs(const ModState& state, const PlanRoute& r, const float* voice_values, bool ramp) noexcept {
  RouteInputs in;
  auto fetch = [&](std::uint8_t s, float& value, const float*& ramp_values, std::uint8_t bit) {
    if (s == kNone8) return;
    const bool voice = voice_values != nullptr && state.per_voice[s];
    value = voice ? voice_values[s] : state.source_values[s];
    if (state.bipolar[s]) in.bipolar |= bit;
    if (!ramp || s >= 14) return;
    if (voice) {
      if (state.scratch->voice_ramp_mask & (1u << s)) ramp_values = state.scratch->voice_ramps[s].data();
    } else if (state.sound_ramp_mask & (1ULL << s)) {
      ramp_values = state.sound_ramps[s].data();
    }
  };
  fetch(r.src, in.a, in.ramp_a, 1);
  fetch(r.src_b, in.b, in.ramp_b, 2);
  fetch(r.via, in.via, in.ramp_via, 4);
  return in;
}

/// RT: the seconds since the last evaluated position (0 on the first call or when the position went
/// back), then marks `position` as the last one (inline: each voice's evaluation starts with it).
inline double advance_position(bool& has_position, std::uint64_t& last_position, std::uint64_t position,
                               float sample_rate) noexcept {
  double dt = 0.0;
  if (has_position && position >= last_position) {
    dt = static_cast<double>(position - last_position) / static_cast<double>(sample_rate);
  }
  has_position = true;
  last_position = position;
  return dt;
}
/// RT: runs the steps of the voices mod_eval_voice started and left waiting (none: nothing).
void run_pending_voices(ModState& state) noexcept;
/// RT: -1..1, NaN reading 0.
float clamp11_nan0(float v) noexcept;

}  // namespace vesk::helvix::detail
