#pragma once
// One note of the engine's generic voice: oscillator, four-pole filter, two envelopes, glide and
// counters. Records live in a pool sized when the sample rate is set; a note resets one in place.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dsp/chorus.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/dsp/two_pole_filter.h"
#include "engine/generic/envelope.h"

namespace vesk::engine {

/// Oscillator state: phase 0..1, waveform (modulo 3: 0 saw, 1 pulse, 2 triangle), pulse width.
struct OscState {
  double phase = 0.0;
  std::uint64_t waveform = 0;
  double pulse_width = 2.0 / 3.0;
};

class GenericReads;

/// A voice model's own state in one generic voice record (a tape, a drift, a room, ...): the model
/// makes one per record when the voice pool is sized, and each note restarts it in place.
struct VoiceModelState {
  virtual ~VoiceModelState() = default;
  /// RT: a new note starts in the record (`rate` positive and finite). Allocation-free.
  virtual void start(double note, double rate) noexcept = 0;
  /// RT: a release reaches the voice: true when the model keeps it held instead (nothing else of
  /// the release happens then).
  virtual bool keeps_held(const GenericReads& reads) noexcept {
    (void)reads;
    return false;
  }
  /// RT: the sequencer strikes the sounding voice again (no new record). Allocation-free.
  virtual void restruck() noexcept {}
  /// RT: a legato key moved the voice to a new note without a strike; `gliding` says whether the
  /// move glides. Allocation-free.
  virtual void legato_moved(bool gliding) noexcept { (void)gliding; }
  /// OFF: the engine's rate changed: what the state sized for the old rate is sized again (may
  /// allocate); the next note starts at the new rate.
  virtual void rate_set(double rate) { (void)rate; }
};

/// One generic voice. Fields for the keyboard models' own renders are theirs; a model's own state
/// rides in `model_state`.
struct VoiceRecord {
  Envelope envelope;
  Envelope envelope2;
  ChorusLine chorus;              ///< the voice's chorus delay line; sized by the pool
  double note = 0.0;
  double sample_rate = 44100.0;
  double target_hz = 0.0;
  double current_hz = 0.0;
  double velocity_scale = 1.0;    ///< fixed gain of the voice; the keyboard renders read it as the velocity
  double glide_step = 0.0;        ///< Hz per sample of a linear glide
  double glide_octave_rate = 0.0; ///< octaves per sample of a glide in pitch
  double glide_coefficient = 0.0; ///< share of the remaining interval an exponential glide covers a sample
  double lfo_phase = 0.0;
  std::uint64_t lfo_cycles = 0;   ///< LFO cycles completed
  std::int64_t held_cycle = -1;   ///< the LFO cycle whose sample-and-hold value is held
  double held_value = 0.0;        ///< that value
  std::uint64_t sample_counter = 0;
  std::uint64_t clip_count = 0;
  OscState osc1;
  FourPoleFilter filter;
  double last_gain = 1.0;
  OscState osc2;
  OscState osc3;
  OscState osc4;
  double highpass = 0.0;          ///< a one-pole high-pass state of the model renders
  TwoPoleState two_pole;          ///< a state-variable filter's integrators of the model renders
  std::uint32_t noise_seed = 0;
  bool held = true;
  bool accent = false;
  bool gliding = false;
  bool amp_on_envelope2 = false;
  bool sequenced = false;  ///< the step player has sounded a step on it: no key's note names it any more
  std::unique_ptr<VoiceModelState> model_state;  ///< the voice model's own state, when it keeps one
};

/// Any: the record's loudness envelope (envelope2 when the amplifier follows it).
inline const Envelope& loudness_envelope(const VoiceRecord& v) noexcept {
  return v.amp_on_envelope2 ? v.envelope2 : v.envelope;
}

/// RT: one sample of a linear glide: while the voice glides its frequency moves by the step and takes
/// the target once it reaches or passes it (in the step's direction), ending the glide; otherwise the
/// frequency is the target.
void linear_glide_step(VoiceRecord& v) noexcept;

/// RT: one naive oscillator sample; frequency limited to [0, rate / 4] (non-finite: 0).
double generic_osc_step(OscState& osc, double frequency, double sample_rate) noexcept;

/// Any: the size of a voice's delay line at a rate: ceil(max(rate, 1) × 0.0057) + 4.
std::size_t voice_delay_line_size(double rate) noexcept;

}  // namespace vesk::engine
