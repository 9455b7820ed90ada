#pragma once
// The two circuits of the engine's shared DSP that the Vesk58 effect chain drives by named controls:
// the distortion pedal (one per channel) and the mono tape echo. The chain only sets controls and
// feeds samples, so these adapters are the one place that meets the shared circuits.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vesk::engine::vesk58 {

/// A distortion pedal channel with the knobs "dist", "color_mix_h", "color_mix_l" and "level".
class PedalUnit {
 public:
  /// CT: builds the circuit at a rate.
  void build(float sample_rate);
  /// RT: sets a knob (0..1; a value that is not finite is ignored).
  void set_control(std::string_view name, double value) noexcept;
  /// RT: processes min(in, out) samples.
  void process(const float* in, float* out, std::size_t n) noexcept;

 private:
  float rate_ = 44100.0f;
  float dist_ = 0.5f, high_ = 0.5f, low_ = 0.5f, level_ = 0.5f;
  float smooth_dist_ = 0.5f, lp_ = 0.0f, hp_ = 0.0f, dc_in_ = 0.0f, dc_out_ = 0.0f;
};

/// A mono tape echo with the controls "mode_selector", "repeat_rate", "intensity", "echo_volume",
/// "instrument_volume", "mic_volume" and "mic_volume_2".
class TapeEchoUnit {
 public:
  /// CT: builds the echo at a rate with its controls at their defaults.
  void build(float sample_rate);
  /// RT: sets a control (0..1; a value that is not finite is ignored).
  void set_control(std::string_view name, double value) noexcept;
  /// RT: recomputes what follows from the controls.
  void recompute() noexcept;
  /// RT: one sample: the input at the instrument level plus the echo at the echo level.
  float process(float input, float mic) noexcept;

 private:
  std::vector<float> line_;
  std::size_t mask_ = 0, write_ = 0;
  float rate_ = 44100.0f;
  float repeat_rate_ = 0.5f, intensity_ = 0.3f, echo_volume_ = 0.5f, instrument_volume_ = 1.0f;
  float mic_volume_ = 0.0f;
  float delay_target_ = 0.0f, delay_ = 0.0f;
  float echo_level_ = 0.5f, dry_level_ = 1.0f, feedback_ = 0.3f, tone_ = 0.0f, tone_state_ = 0.0f;
};

}  // namespace vesk::engine::vesk58
