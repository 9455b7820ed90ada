#pragma once
// One Fyrnel voice on a generic voice record: three wavetable oscillators (one at pitch, one detuned,
// one an octave down) and noise through a mixer, a drive stage and a 12 or 24 dB low-pass in stereo,
// with a wave envelope and an LFO that move the wave position. The record keeps the note, the glide,
// the gate and the amplifier and filter envelopes; the Fyrnel's own state rides in its model state.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/fyrnel/fyrnel_waves.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The Fyrnel's controls, resolved in the design's table.
struct FyrnelKeys {
  ControlIndex table, wave_pos, wave_env, wave_lfo, detune, mix_dco1, mix_dco2, mix_dco3, noise_level, spread, pan;
  ControlIndex filter_env, filter_key, filter_drive, volume, filter_slope, lfo_wave, lfo_rate, lfo_depth, lfo_delay;
  ControlIndex lfo_key, tuning, sustain, release, envelope2_sustain, envelope2_release;
  ControlIndex wenv_attack, wenv_decay, wenv_sustain, wenv_release;
  ShapedKey cutoff, resonance;
  bool has_oscillator = true;  ///< the design has an oscillator stage
};

/// The Fyrnel's state of one generic voice record.
struct FyrnelVoiceState final : VoiceModelState {
  Envelope wave_env;
  std::array<double, 3> phase{};         ///< DCOs 1, 2, 3 in cycles
  double lfo_phase = 0.0;
  double lfo_hold = 0.0;                 ///< the random LFO's level, −1..1
  std::array<BiquadStage, 4> filters{};  ///< left 1, left 2, right 1, right 2
  double block_peak = 0.0;
  std::uint32_t generator = 0;
  bool wave_env_released = false;
  bool fresh = true;                     ///< a note started and the controls have not yet set it up

  /// RT: a new note: the generator seeded from the note, everything else from zero.
  void start(double note, double rate) noexcept override;
};

/// CT: the keys in the instance's table.
FyrnelKeys fyrnel_keys(const IrInstance& instance);
/// CT: why the voice is silent: the design's missing oscillator stage, or every source out of the mix.
std::optional<std::string> fyrnel_silence_note(const IrInstance& instance, const FyrnelKeys& keys, const double* values);
/// RT: sets up a started voice from the controls: its wave envelope and the LFO's starting phase.
void fyrnel_voice_setup(const FyrnelKeys& keys, const double* values, FyrnelVoiceState& state, double rate) noexcept;
/// RT: renders the voice into `out` (mono: the mean of its two channels) and advances it.
void fyrnel_render(const FyrnelKeys& keys, const double* values, const VoiceAgeing& ageing, FyrnelWaveCache& waves,
                   VoiceRecord& voice, std::span<float> out) noexcept;

}  // namespace vesk::engine
