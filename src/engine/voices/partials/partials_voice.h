#pragma once
// The partials design's voice: four partial oscillators in an upper tone (partials 1 and 2) and a
// lower tone (3 and 4), played whole, dual or divided at middle C, a burst of filtered noise for
// the attack, a pitch envelope, joystick bend and modulation, a resonant low-pass and an optional
// chorus and reverb. Its voices are the engine's generic voice records, each with a PartialsState.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/dsp/stereo_reverb.h"
#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The design's own state of one voice record.
struct PartialsState final : VoiceModelState {
  Envelope pitch_envelope;         ///< jumps to 1, then falls to a tenth in the pitch envelope time
  bool pitch_time_read = false;    ///< the note (or else the voice's first block) read that time
  StereoReverb reverb;             ///< made with the pool, silenced by each note
  OscState partials[4];
  double attack_level = 1.0;
  double attack_lowpass = 0.0;
  std::uint32_t noise = 0x13579bdfu;

  explicit PartialsState(double rate);
  void start(double note, double rate) noexcept override;
  /// OFF: the reverb made again for the new rate.
  void rate_set(double rate) override;
};

/// The design's keys and tags, resolved when the engine is built.
struct PartialsDesign {
  bool chorus_tag = false, reverb_tag = false;
  bool has_chorus_on = false, has_reverb_on = false, has_joy_bend = false, has_joy_mod = false, has_porta = false,
       has_octave = false;
  bool has_partial[4] = {false, false, false, false};
  std::optional<std::string> absence;
  ControlIndex joy_bend, bend, bend_range, tuning, pitch_bend, reference_pitch, octave, porta, waveform_position,
      partial[4], tone_balance, upper_level, lower_level, key_mode, sample_mix, filter_key_track, tone_trim, lfo_rate,
      lfo_depth, mod, lfo_delay, pitch_env_depth, pitch_env_time, chorus_on, chorus_level, chorus_rate, chorus_depth,
      reverb_on, reverb_level, reverb_time, joy_mod;
  ShapedKey width, cutoff, resonance, env_mod, volume;
};

/// CT: the design of an instance.
PartialsDesign partials_design(const IrInstance& instance);

/// The sentence of a design whose partials are all switched out.
inline constexpr std::string_view kPartialsSilence =
    "all four partials are switched out, so the voice has no source and is silent";

/// RT: why the design is silent under these values, or nothing.
std::optional<std::string_view> partials_silence_note(const PartialsDesign& design, const double* values) noexcept;

/// The two tones' gains of a note.
struct PartialsToneGains {
  double upper = 0.0, lower = 0.0;
};
/// Any: upper = min(2 × balance, 1) × upper level, lower = min(2 × (1 − balance), 1) × lower level;
/// key mode 0 keeps the upper alone, 2 gives notes below 60 the lower and the others the upper.
PartialsToneGains partials_tone_gains(double balance, double upper_level, double lower_level, double key_mode,
                                      double note) noexcept;

/// CT: a state for one record of the pool, its reverb made at the rate.
std::unique_ptr<VoiceModelState> partials_voice_state(double rate);

/// RT: the pitch envelope's time of a new note, read from the design's "pitch_env_time".
void partials_read_pitch_time(const PartialsDesign& design, const double* values, VoiceRecord& voice) noexcept;

/// RT: renders left.size() samples of one voice; the right channel goes to `right` when it is as
/// long. A record without a PartialsState renders zeros and is left alone.
void partials_voice_render(const PartialsDesign& design, const double* values, const VoiceAgeing& ageing,
                           VoiceRecord& voice, std::span<float> left, std::span<float> right) noexcept;

}  // namespace vesk::engine
