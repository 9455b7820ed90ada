#pragma once
// Stereo comb-and-all-pass reverb of the parallel-comb design: per channel four damped feedback
// combs into two series all-passes, the right channel's lines 23 samples longer.

#include <cstdint>
#include <utility>

#include "engine/dsp/comb_allpass.h"

namespace vesk::engine {

/// One channel's lines.
using ReverbChannel = CombAllPassBank<float>;

/// Both channels and the rate the decay law uses.
struct StereoReverb {
  ReverbChannel left;
  ReverbChannel right;
  double sample_rate = 44100.0;
};

/// Any: max(2, round((base + spread) × max(rate, 1) / 44100)).
std::uint64_t reverb_line_length(double base, std::uint64_t spread, double sample_rate) noexcept;
/// CT: one channel's four combs (1116, 1188, 1277, 1356) and two all-passes (556, 441) plus spread.
ReverbChannel engine_reverb_buffers(double sample_rate, std::uint64_t spread);
/// CT: a reverb at a rate (allocates its lines).
StereoReverb engine_reverb_new(double sample_rate);
/// RT: silences every line in place (buffers, positions and damping states), allocating nothing.
void engine_reverb_clear(StereoReverb& reverb) noexcept;
/// CT: room in every line for the lengths of rates up to `most_rate` (the lines keep their contents).
void engine_reverb_reserve(StereoReverb& reverb, double most_rate);
/// RT: the reverb made anew for a rate without allocating: silent lines of the rate's lengths when
/// each has the room (engine_reverb_reserve), else the lines kept at their lengths and silenced;
/// false in that case.
bool engine_reverb_restart(StereoReverb& reverb, double sample_rate) noexcept;
/// RT: one sample in, (left, right) out; decay time T (s) at least 0.05, comb gains capped at 0.998.
std::pair<double, double> engine_reverb_process(StereoReverb& reverb, double x, double decay_s) noexcept;

}  // namespace vesk::engine
