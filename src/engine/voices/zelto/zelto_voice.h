#pragma once
// The Zelto's voice on a generic voice record: three free-running oscillators of six band-limited waves
// with footage switches, a mixer of the oscillators, noise and the headphone cable's feedback, a
// modulation mix of oscillator 3 and the noise that the wheel sends to the pitch and the cutoff, a
// 24 dB low-pass with keyboard tracking and its contour, and the loudness contour.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The Zelto's controls, resolved in the design's table.
struct ZeltoKeys {
  std::array<ControlIndex, 3> octave, wave;
  std::array<MixOscKeys, 3> mix;
  ControlIndex osc2_tune, osc3_tune, osc3_key, noise_level, mix_noise_on, mix_ext, mix_ext_on, ext_patch, phones;
  ControlIndex filter_kbd_1, filter_kbd_2, sustain, decay, envelope2_sustain, envelope2_decay, bend, bend_pitch_depth;
  ControlIndex tuning, volume, mod_mix, mod_wheel, osc_mod_on, filter_mod_on, porta, main_on;
  ShapedKey cutoff, resonance, env_mod;
  bool has_kbd_1 = false, has_kbd_2 = false;
  bool has_oscillator = true;
};

/// The Zelto's state of one generic voice record.
struct ZeltoVoiceState final : VoiceModelState {
  std::array<double, 3> osc_phase{};
  double block_peak = 0.0;
  double phones_out = 0.0;  ///< the last output times the phones level

  /// RT: a new voice on the record: everything back to zero, the oscillators too (they run free
  /// only within one voice).
  void start(double note, double rate) noexcept override;
};

inline constexpr std::string_view kZeltoMainOff = "the main switch is off, so the instrument is silent";
inline constexpr std::string_view kThreeOscillatorsOut =
    "every source is out of the mix: the three oscillators and the noise are switched out or at nothing, so the voice "
    "is silent";

/// CT: the keys in the instance's table.
ZeltoKeys zelto_keys(const IrInstance& instance);
/// RT: an oscillator's level in the mixer: its level held to 0..1 while its switch is on, else 0.
double zelto_mix_level(const MixOscKeys& keys, const double* values) noexcept;
/// CT: why the voice is silent, or none.
std::optional<std::string> zelto_silence_note(const IrInstance& instance, const ZeltoKeys& keys, const double* values);
/// RT: renders the voice into `out` and advances it; a record without Zelto state renders silence.
void zelto_render_voice(const ZeltoKeys& keys, const double* values, const VoiceAgeing& ageing, VoiceRecord& voice,
                        std::span<float> out) noexcept;

}  // namespace vesk::engine
