#pragma once
// The second-oscillator design's voice: two oscillators (ramp, pulse or triangle; the second tuned
// against the first and optionally hard-synced to it), a filter that morphs from low-pass through
// notch to high-pass or runs as a band-pass, a shaped LFO routed as the design's routes say, two
// envelopes, an output drive and, in designs that have them, a bit-reducing path and a chorus. Its
// voices are the engine's generic voice records; this reads the controls each block and renders one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The design's features and keys, resolved when the engine is built.
struct SecondOscillatorDesign {
  bool filter = false, amplifier = false, lfo = false, bit_path = false, chorus = false;
  bool lfo_to_pitch = false;      ///< a control route from the LFO to the oscillator
  bool lfo_to_cutoff = false;     ///< a control route from the LFO to the filter
  bool filter_on_envelope2 = false;
  bool has_oscillator_level = false, has_bend = false, has_octave = false, has_glide = false, has_out_drive = false,
       has_lfo_shape = false, has_filter_band = false, has_filter_invert = false, has_filter_velocity = false,
       has_filter_morph = false;
  std::optional<std::string> absence;
  ControlIndex oscillator_level, bend, bend_range, tuning, pitch_bend, octave, path_mix, bit_depth, chorus_level,
      osc2_frequency, osc2_fine, out_drive, lfo_shape, filter_band, filter_invert, osc2_sync, osc2_level,
      waveform_position, osc2_waveform, filter_key_track, filter_velocity, filter_morph, lfo_rate, lfo_delay,
      filter_lfo;
  ShapedKey width, osc2_width, cutoff, resonance, env_mod, volume, lfo_depth;
};

/// CT: the design of an instance.
SecondOscillatorDesign second_oscillator_design(const IrInstance& instance);

/// The sentence of a design whose two oscillators are at nothing.
inline constexpr std::string_view kSecondOscillatorSilence =
    "both oscillators are at nothing, so the voice has no source and is silent";

/// RT: why the design is silent under these values, or nothing.
std::optional<std::string_view> osc2_silence_note(const SecondOscillatorDesign& design, const double* values) noexcept;

/// Any: the bit path's reduction of a sample: min(round(clamp(x, −1, 1) × steps), steps − 1) / steps.
double osc2_bit_reduced(double x, double steps) noexcept;
/// Any: the LFO's sample-and-hold value of an LFO cycle, the same for that cycle in every voice.
double osc2_held_random(std::uint64_t cycle) noexcept;

/// RT: renders left.size() samples of one voice; the right channel (filled only by the digital
/// output stage, else the left samples) goes to `right` when it is as long. Updates the record.
void osc2_voice_render(const SecondOscillatorDesign& design, const double* values, const VoiceAgeing& ageing,
                       VoiceRecord& voice, std::span<float> left, std::span<float> right) noexcept;

}  // namespace vesk::engine
