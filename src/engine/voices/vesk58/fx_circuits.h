#pragma once
// The two circuits of the engine's shared DSP that the Vesk58 effect chain drives by named controls:
// the distortion pedal (one per channel) and the mono tape echo. The chain only sets controls and
// feeds samples; these adapters are the one place that meets the shared circuits.

#include <cstddef>
#include <string_view>

#include "engine/dsp/distortion_pedal.h"
#include "engine/dsp/tape_echo_job.h"

namespace vesk::engine::vesk58 {

/// A distortion pedal channel with the knobs "dist", "color_mix_h", "color_mix_l" and "level".
class PedalUnit {
 public:
  /// CT: builds the engine's pedal circuit at a rate.
  void build(float sample_rate);
  /// RT: sets a knob (clamped to 0..1; a value that is not finite is ignored).
  void set_control(std::string_view name, double value) noexcept;
  /// RT: processes n samples (in and out may be the same buffer).
  void process(const float* in, float* out, std::size_t n) noexcept;
  /// RT: two pedals over n samples in place, a sample of each in turn: the same values as two
  /// process calls, with the two channels' independent work side by side.
  static void process_pair(PedalUnit& a, float* x, PedalUnit& b, float* y, std::size_t n) noexcept;
  /// RT: the knobs and tone glide on by n samples, as n samples of process would move them.
  void glide(std::size_t n) noexcept;

 private:
  PedalState pedal_;
};

/// The tape echo job with the controls "mode_selector", "repeat_rate", "intensity", "echo_volume",
/// "instrument_volume", "mic_volume" and "mic_volume_2" (panel positions 0..1).
class TapeEchoUnit {
 public:
  /// CT: builds the engine's tape echo job at a rate with its controls at their defaults.
  void build(float sample_rate);
  /// RT: sets a control's position (clamped to 0..1; a value that is not finite is ignored).
  void set_control(std::string_view name, double value) noexcept;
  /// RT: recomputes the job's targets from its panel.
  void recompute() noexcept;
  /// RT: one sample: the input at the instrument level plus the echo at the echo level.
  float process(float input, float mic) noexcept;
  /// RT: n samples of process(input[i], 0) into out, the tape a run at a time.
  void process_run(const float* input, float* out, std::size_t n) noexcept;
  /// RT: the heads' delays glide on by n samples, as n samples of process would move them.
  void glide_heads(std::size_t n) noexcept;

 private:
  TapeEchoJob job_;
};

}  // namespace vesk::engine::vesk58
