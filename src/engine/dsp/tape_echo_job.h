#pragma once
// A modelled tape echo unit: its panel, the tape delay and the smoothed gains that the panel sets.
// The job builds the TE-101 (model flag false) and the TE-150 (true); the other described units
// have panels only.

#include <span>
#include <string_view>
#include <vector>

#include "engine/dsp/dsp_math.h"
#include "engine/dsp/panel_controls.h"
#include "engine/dsp/tape_delay.h"

namespace vesk::engine {

/// One tape echo unit.
struct TapeEchoJob {
  Panel panel;
  TapeDelay delay;
  dsp::SmoothedValue instrument, microphone, echo_volume, feedback, dry, send, output_level;
  bool te150 = false;
  bool dry_muted = false;
  double sample_rate = 44100.0;
};

/// CT: the described tape echo units in table order (the table is built on the first call).
std::span<const PanelModelSpec> tape_echo_panel_models();
/// CT: the panel of a described unit; every knob 0..10 with default 5. An id that is not one of the
/// described units is a broken invariant ("engine is on the panel list").
std::vector<PanelControl> engine_tape_echo_model_panel(std::string_view model_id);
/// CT: the TE-101 or TE-150 panel with the job's defaults.
std::vector<PanelControl> engine_tape_echo_panel(bool te150);
/// CT: a job at a rate with its panel applied (allocates the tape).
TapeEchoJob engine_tape_echo_job(bool te150, float sample_rate);
/// RT: turns panel positions into targets (and current values when `initial`).
void engine_tape_echo_apply_panel(TapeEchoJob& job, bool initial) noexcept;
/// RT: one output sample for an instrument and a microphone input.
float engine_tape_echo_process(TapeEchoJob& job, float instrument, float microphone) noexcept;
/// RT: n output samples for n instrument samples, the microphone silent: the values of n calls of
/// engine_tape_echo_process(job, instrument[i], 0), the tape taken a run at a time.
void engine_tape_echo_run(TapeEchoJob& job, const float* instrument, float* out, std::size_t n) noexcept;

}  // namespace vesk::engine
