#pragma once
// The Mosvar's voice on a generic voice record: three naive oscillators of five waves with footages,
// fine tune, keyboard switches and hard sync of oscillators 2 and 3 to oscillator 1; a mixer of the
// oscillators, noise and the headphone cable; a 12 dB high-pass spaced from the 24 dB low-pass; a bus
// whose LFO, wheel and pad rows reach pitch, cutoff and pulse width; and a 440 Hz tuning tone.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The Mosvar's controls, resolved in the design's table.
struct MosvarKeys {
  std::array<ControlIndex, 3> octave, wave, tune, key;
  std::array<MixOscKeys, 3> mix;
  ControlIndex osc2_sync, osc3_sync, noise_level, mix_noise_on, mix_ext, mix_ext_on, ext_patch;
  ControlIndex filter_lp_on, filter_hp_on, filter_link, filter_key_track, filter_space, volume, lfo_rate, lfo_wave;
  ControlIndex lfo_depth, mod_wheel, mod_amount, pad_x, pad_y, pad_x_amount, pad_y_amount, tuning_tone;
  std::array<ControlIndex, 9> bus;  ///< lfo, wheel, pad rows × pitch, filter, wave
  ControlIndex bend, bend_pitch_depth, tuning, glide, porta;
  ShapedKey cutoff, resonance, env_mod;
  bool has_oscillator = true;
};

/// The Mosvar's state of one generic voice record.
struct MosvarVoiceState final : VoiceModelState {
  double sh_level = 0.0;      ///< the LFO's sample-and-hold level
  double tone_phase = 0.0;
  double block_peak = 0.0;
  double last_out = 0.0;      ///< the last output, what the headphone cable carries
  std::uint32_t rng = 0;      ///< the xorshift state of the sample and hold
  bool glide_pending = false; ///< a legato move asked for a glide

  /// RT: a new note: the sample and hold seeded from it.
  void start(double note, double rate) noexcept override;
  /// RT: a legato move: the glide is set up at the next block.
  void legato_moved(bool gliding) noexcept override { glide_pending = gliding; }
};

/// CT: the keys in the instance's table.
MosvarKeys mosvar_keys(const IrInstance& instance);
/// CT: why the voice is silent, or none.
std::optional<std::string> mosvar_silence_note(const IrInstance& instance, const MosvarKeys& keys, const double* values);
/// RT: renders the voice into `out` and advances it; a record without Mosvar state renders silence.
void mosvar_render_voice(const MosvarKeys& keys, const double* values, const VoiceAgeing& ageing, VoiceRecord& voice,
                         std::span<float> out) noexcept;

}  // namespace vesk::engine
