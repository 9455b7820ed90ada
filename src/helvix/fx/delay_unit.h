#pragma once
// The delay unit: a stereo tape-style delay with free or tempo-synced time, six taps, a driven and
// filtered feedback loop, modulation, three routings, Tape or Digi time changes, ducking and freeze.

#include <memory>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// CT: the delay of an instance ("delay1", "delay2").
std::unique_ptr<FxUnit> delay_unit_new(std::string_view instance, const ParamSource& params, float sample_rate);
/// Any: the loop time in seconds for a sync choice, free time and tempo (0.001..2 s).
double delay_time(float sync, float time, float tempo) noexcept;
/// Any: passes for a repeat to fall by 60 dB at a feedback (all ones from 1 up).
std::uint32_t feedback_repeats(float fb) noexcept;

}  // namespace vesk::helvix
