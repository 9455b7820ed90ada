#pragma once
// The Morvah's voice on a generic voice record: up to two layers per key, each with three detunable
// copies of a sawtooth and a square, a square sub-oscillator, a ring modulator, a resonant high-pass,
// a brilliance tilt, a four-stage low-pass with its own envelope and an amplifier envelope; vibrato,
// tremolo, a ribbon, a bender and touch act on the layers that have them switched on.

#include <array>
#include <cstdint>
#include <span>

#include "engine/generic/voice_record.h"
#include "engine/voices/morvah/morvah_layer.h"

namespace vesk::engine {

struct IrInstance;

/// The Morvah's controls, resolved in the design's table.
struct MorvahKeys {
  std::array<MorvahLayerKeys, 2> layers;
  ControlIndex tuning, octave, mix_bal, layer_mode, voice_mode, vib_spd, vib_depth, vib_dly, trem_spd, trem_depth;
  ControlIndex ring_frq, ring_lvl, ring_env, sub_lvl, sub_oct, touch_on, touch_amt, touch_pit, touch_brl, touch_lvl;
  ControlIndex bend, bend_pitch_depth, bend_on, ribbon, stick_cut, bend_filter_depth, volume;
  bool has_octave = false;
};

/// One layer's running state.
struct MorvahLayerState {
  std::array<double, 4> lp{};
  double hp_low = 0.0, hp_band = 0.0;
  double fenv_level = 0.0, aenv_level = 0.0;
  std::uint8_t fenv_stage = 0, aenv_stage = 0;  ///< 0 attack, 1 decay, 2 release
  std::array<double, 3> osc_phase{};            ///< centre, upper and lower copy
  double sub_phase = 0.0, pwm_phase = 0.0, ring_phase = 0.0;
  double tone_smooth = 0.0;
};

/// The Morvah's state of one generic voice record.
struct MorvahVoiceState final : VoiceModelState {
  std::array<MorvahLayerState, 2> layers;
  double vib_phase = 0.0, trem_phase = 0.0;
  double ring_gain = 1.0, touch_env = 1.0;
  std::array<double, 2> last_out{};
  bool initialised = false;

  /// RT: a new note: everything at zero but the ring and touch envelopes at 1.
  void start(double note, double rate) noexcept override;
};

/// CT: the keys in the instance's table.
MorvahKeys morvah_keys(const IrInstance& instance);
/// RT: the two layers' weights of a note from the balance and the layer mode.
std::array<double, 2> morvah_layer_weights(const MorvahKeys& keys, const double* values, double note) noexcept;
/// RT: renders the voice into `out` and advances it; a record without Morvah state renders silence.
void morvah_render_voice(const MorvahKeys& keys, const double* values, VoiceRecord& voice,
                         std::span<float> out) noexcept;

}  // namespace vesk::engine
