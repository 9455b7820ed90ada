#pragma once
// The generic voice's LFO: rate, depth (after the design's taper), a fade-in delay and a destination
// (0 off, 1 cutoff by up to an octave, 2 pitch by up to 50 cents, 255 no LFO).

#include <cstdint>
#include <utility>

#include "engine/generic/generic_controls.h"

namespace vesk::engine {

/// LFO settings read once per call.
struct GenericLfo {
  double rate = 0.0;
  double depth = 0.0;
  double delay = 0.0;
  std::uint8_t destination = 255;
};

/// RT: the settings: no LFO without the tag "lfo" or a control "lfo_rate".
GenericLfo read_generic_lfo(const GenericReads& r) noexcept;
/// RT: advances the phase; returns (pitch factor, cutoff factor). A destination of 255 returns (1, 1)
/// and leaves the phase.
std::pair<double, double> generic_lfo_step(const GenericLfo& lfo, double& phase, std::uint64_t t,
                                           double sample_rate) noexcept;

}  // namespace vesk::engine
