#pragma once
// One Ovrisk voice: a morphing oscillator (triangle, saw, square) with a detuned second saw above the
// middle of its shape, a 5.5 Hz modulation of pitch and cutoff, a drum mode's falling pitch and
// noise, the tape mode's wow, flutter and saturation, a low-pass, an echo, and the rear patch that
// feeds the output back into the input. The voices are the engine's generic voice records with this
// state; the Ovrisk row mixes them and runs its tape loop.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The Ovrisk's state of one voice record.
struct OvriskVoiceState final : VoiceModelState {
  std::vector<float> echo_line;  ///< a third of a second at the voice's rate, zeroed by each note
  double osc_phase = 0.0, saw2_phase = 0.0;
  double lfo_phase = 0.0, wow_phase = 0.0, flutter_phase = 0.0;
  std::uint64_t hit_samples = 0;  ///< samples since the voice was last struck
  std::uint64_t echo_index = 0;
  double last_output = 0.0;       ///< the previous output sample, held to −1..1
  bool restrike = false;          ///< the sequencer struck the voice again
  bool hold_latch = false;        ///< a release found HOLD on and kept the voice

  /// Any: the echo line's length at a rate: max(round(0.33 × max(rate, 8000)), 1).
  static std::size_t echo_samples(double rate) noexcept;
  /// CT: the line reserved up to 192 kHz and sized for `rate`.
  explicit OvriskVoiceState(double rate);
  void start(double note, double rate) noexcept override;
  /// OFF: gives the echo line room for a third of a second at the new rate (may allocate).
  void rate_set(double rate) override;
  bool keeps_held(const GenericReads& reads) noexcept override;
  void restruck() noexcept override { restrike = true; }
};

/// The Ovrisk's keys, resolved when the engine is built.
struct OvriskKeys {
  ControlIndex hold, mode, shape, mod, env, filter, fx, volume, tape_speed, oct_up, oct_down, tuning, ext_patch, mic,
      line;
};

/// CT: the keys of an instance.
OvriskKeys ovrisk_keys(const IrInstance& instance);

/// Any: the envelope time of the "env" control: 0.002 × 2000^x s (2 ms to 4 s), x held to 0..1.
double ovrisk_env_seconds(double env) noexcept;
/// Any: the drum mode's pitch factor t seconds after a hit: 1 + 7 × e^(−t / 0.03).
double ovrisk_drum_pitch(double t) noexcept;
/// Any: the rear patch's input gain: 6 for the microphone, else 1 for the line, else 0; 0 unpatched.
double ovrisk_input_gain(bool ext_patch, bool mic, bool line) noexcept;

/// The oscillator's morph at a shape: two polyblep waves and their shares, and the second saw.
struct OvriskMorph {
  std::uint64_t wave_a = 0, wave_b = 3;  ///< 0 triangle, 3 rising saw, 4 square
  double share_a = 1.0, share_b = 0.0;
  double second_saw = 0.0;               ///< the detuned saw's amount
};
/// Any: the morph of a shape 0..1: triangle to saw up to 0.5, saw to square above it, with the
/// second saw joining above 0.5.
OvriskMorph ovrisk_morph(double shape) noexcept;

/// RT: renders out.size() samples of one voice and moves it on; a record without an Ovrisk state
/// renders zeros.
void ovrisk_voice_render(const OvriskKeys& keys, const double* values, VoiceRecord& voice,
                         std::span<float> out) noexcept;

}  // namespace vesk::engine
