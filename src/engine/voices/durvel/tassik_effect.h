#pragma once
// Tassik's bucket-brigade effect over the sum of its voices: off, chorus, phase or ensemble. The
// delay ranges it sweeps come from the clock-cycle figures the manual model states (each line's
// clock period at its extremes, 128 stages), with the engine's own figure for any it does not state.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/dsp/chorus.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// The four delay ranges in seconds, each (shortest, longest).
struct DelayRanges {
  double chorus[2] = {0.0, 0.0};
  double ensemble[2] = {0.0, 0.0};
  double phase_at_0[2] = {0.0, 0.0};
  double phase_at_10[2] = {0.0, 0.0};
};

/// CT: one clock figure in seconds: the first stated value whose name holds `text` (case ignored),
/// read in its unit (µs or usec, msec, else seconds), a capital O after a digit or a point read as
/// nought, "a ~ b" as the mean of both sides (the first alone when only it reads); the default (µs)
/// when none is stated or it does not read.
double tassik_clock_figure(std::span<const ModelValue> values, std::string_view text, double default_us);
/// CT: the eight figures, paired smaller first and multiplied by 128 (a clock cycle to a line's delay).
DelayRanges tassik_clock_figures(std::span<const ModelValue> values);

/// The effect's state in the engine: the line, the sweep phases and the rate it was made for.
struct DurvelEffectState {
  EnsembleState ensemble;  ///< the 8192-sample line, write index, phases a, b, c and the ranges
  bool made = false;       ///< set by the first block with the effect on
};

/// CT: a state whose line is allocated, not yet made for a rate, with the ranges.
DurvelEffectState durvel_effect_state(const DelayRanges& ranges);

/// RT: runs the effect over the samples in place: `mode` rounded and held to 0..3 (0 off), the
/// intensity as read. The state is made anew (silent line, phases 0, 1/3, 2/3) when it was not made
/// or its rate differs from this one (below 1 or not a number: 1) by 10⁻⁹ or more.
void durvel_effect_pass(DurvelEffectState& state, std::span<float> samples, double mode, double intensity,
                        double sample_rate) noexcept;

}  // namespace vesk::engine
