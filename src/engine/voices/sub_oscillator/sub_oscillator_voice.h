#pragma once
// The sub-oscillator design's voice: one oscillator with a ramp and a pulse, a square sub-oscillator
// an octave down, noise, an optional second oscillator (the duophonic variant), a stepped high-pass,
// a resonant four-pole low-pass, an envelope-or-gate amplifier, a delayed sine LFO and a two-mode
// chorus. Its voices are the engine's generic voice records; this reads the design's controls each
// block and renders one voice.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/controls/control_spec.h"
#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The design's features (tags and blocks) and its keys, resolved when the engine is built.
struct SubOscillatorDesign {
  bool filter = false, amplifier = false, lfo = false, sub = false, noise = false, highpass = false, chorus = false;
  bool second_oscillator = false;      ///< block "duophonic-oscillator-allocation"
  bool first_level = false;            ///< the second oscillator and block "oscillator-mixer"
  bool own_filter_envelope = false;    ///< the table has "filter_decay"
  bool has_octave = false, has_glide = false, has_glide_law = false, has_mod_wheel = false,
       has_waveform_position = false;
  double pitch_extent_cents = 50.0;            ///< "DCO LFO modulation range" in cents
  std::optional<double> cutoff_extent_octaves;  ///< "VCF LFO modulation range" in octaves
  std::optional<std::string> absence;  ///< the oscillator-absence note, when the design has no oscillator
  ControlIndex bend, bend_pitch_depth, tuning, transpose, octave, glide, glide_law, saw_on, pulse_on, pwm_source,
      sub_level, noise_level, osc2_wave, osc2_octave, osc2_tune, osc2_level, osc1_level, waveform_position, hpf_step,
      filter_key_track, env_polarity, mod_wheel, filter_lfo, bend_filter_depth, vca_mode, lfo_rate, lfo_trigger,
      lfo_delay, chorus_i, chorus_ii;
  ShapedKey width, cutoff, resonance, env_mod, volume, lfo_depth;
};

/// CT: the design of an instance.
SubOscillatorDesign sub_oscillator_design(const IrInstance& instance);

/// The sentence of a design whose every source is off.
inline constexpr std::string_view kSubOscillatorSilence =
    "every source is off: the saw and the pulse are switched out and the sub-oscillator, the second oscillator and "
    "the noise are at nothing, so the mix is silent";

/// RT: why the design is silent under these values (the oscillator-absence note, or every source
/// off), or nothing when it can sound.
std::optional<std::string_view> subosc_silence_note(const SubOscillatorDesign& design, const double* values) noexcept;

/// RT: renders left.size() samples of one voice: the left channel into `left`, the right channel
/// into `right` when it is as long (else it is dropped). Updates the voice record.
void subosc_voice_render(const SubOscillatorDesign& design, const double* values, const VoiceAgeing& ageing,
                         VoiceRecord& voice, std::span<float> left, std::span<float> right) noexcept;

}  // namespace vesk::engine
