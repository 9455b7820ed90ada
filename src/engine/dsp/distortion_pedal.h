#pragma once
// Circuit-level model of a distortion pedal: input high-pass, op-amp gain stage with a rail tanh
// and a frequency-dependent feedback pole, coupling high-pass, diode clipping stages solved at four
// times the rate, DC blocker, three-band equaliser and a soft output limiter. Knob changes are
// smoothed and turned into coefficients every 16 samples.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/dsp/analog_stage.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/gliding_biquad.h"
#include "engine/dsp/panel_controls.h"

namespace vesk::engine {

/// Read-only description of a pedal circuit.
struct PedalModel {
  bool shelf_mode = false;
  float shelf_corner = 0.0f;
  std::int32_t diode_type = 0;
  float custom_forward_voltage = 0.0f;
  float clipper_resistance = 0.0f;
  float clipper_capacitance = 0.0f;
  std::uint32_t forward_diodes = 0;
  std::uint32_t reverse_diodes = 0;
  std::string_view id;
  std::string_view name;
  float (*drive_curve)(float) = nullptr;
  std::span<const DiodeStage> extra_stages;
  float (*level_curve)(float) = nullptr;
  float input_high_pass = 0.0f;
  float drive_pot = 0.0f;
  float drive_offset = 0.0f;
  float gain_resistor = 1.0f;
  float feedback_capacitance = 0.0f;
  float pre_clip_drive = 1.0f;
  float coupling_high_pass = 0.0f;
  float clipper_reference = 1.0f;
  float noise_level = 0.0f;
};

/// Any: the engine's one pedal model, "kelver-kg-2".
const PedalModel& kelver_kg2_model() noexcept;

/// One channel of a pedal.
struct PedalState {
  Panel panel;
  std::vector<ClipperStage> extra_stages;
  GlidingBiquad eq[3];
  const PedalModel* model = nullptr;
  double input_hp_state = 0.0, input_hp_k = 0.0;
  double shelf_state = 0.0, shelf_k = 0.0;
  double feedback_state = 0.0, feedback_k = 0.0;
  double coupling_state = 0.0, coupling_k = 0.0;
  ClipperStage main_stage;
  double dc_r = 0.0, dc_prev_in = 0.0, dc_prev_out = 0.0;
  std::uint32_t refresh_counter = 0;
  double sample_rate = 44100.0;
  /// The knob positions, smoothed towards their targets with a 10 ms coefficient; 0.5 at the start.
  dsp::SmoothedValue dist{0.5, 0.5}, color_l{0.5, 0.5}, color_h{0.5, 0.5}, level{0.5, 0.5};
  double opamp_gain = 1.0;
  double shelf_amount = 0.0;
  double clipper_input_scale = 1.0;
  double colour_range_db = 0.0;
  double output_gain = 1.0;
  std::uint32_t noise_state = 0x12345678u;
  /// What the refreshes last made and from which knob positions (dist, color_l, color_h, level; NaN
  /// before the first): a refresh whose knob has not moved reuses its values, the same inputs' values.
  double made_from[4] = {NAN, NAN, NAN, NAN};
  BiquadCoefs made_eq[3];
  double made_output_gain = 1.0;
  double knob_decay = 0.0, knob_decay_for = NAN;  ///< (1 - c)^16 for the knobs' coefficient c
};

/// CT: the four-knob panel: LEVEL, COLOR MIX L, COLOR MIX H, DIST (0..10, default 5, "recalled").
std::vector<PanelControl> engine_fx_pedal_panel();
/// CT: a pedal channel with all knobs at 0.5 (allocates its panel and stages).
PedalState engine_fx_pedal_new(const PedalModel& model, float sample_rate);
/// RT: sets one knob ("dist", "level", "color_mix_l", "color_mix_h") to clamp(value, 0, 1);
/// unknown keys and non-finite values change nothing.
void engine_fx_set_control(PedalState& pedal, std::string_view key, float position) noexcept;
/// RT: fills min(input, output) samples.
void engine_fx_chain_step(PedalState& pedal, std::span<const float> input, std::span<float> output) noexcept;
/// RT: one sample through the chain.
float engine_fx_pedal_sample(PedalState& pedal, float x) noexcept;
/// RT: two channels (say left and right) over n samples each in place: the values of n samples
/// through each, the two channels' clipping stages solved side by side.
void engine_fx_pedal_run_pair(PedalState& a, float* x, PedalState& b, float* y, std::size_t n) noexcept;
/// RT: sixteen smoothing steps at once and fresh coefficients.
void engine_fx_pedal_refresh(PedalState& pedal) noexcept;
/// RT: the knobs' smoothing and the tone bands' glides over n samples, on the refreshes n samples
/// of the circuit would take, its signal state left as it is.
void engine_fx_pedal_glide(PedalState& pedal, std::size_t n) noexcept;
/// CT: the largest COLOR MIX H boost (dB) for which the two mid bands together stay under 21 dB.
float engine_fx_colour_range(float sample_rate) noexcept;

}  // namespace vesk::engine
