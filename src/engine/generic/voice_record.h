#pragma once
// One note of the engine's generic voice: oscillator, four-pole filter, two envelopes, glide and
// counters. Records live in a pool sized when the sample rate is set; a note resets one in place.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dsp/four_pole_filter.h"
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
};

/// One generic voice. Fields for the keyboard models' own renders are theirs; a model's own state
/// rides in `model_state`.
struct VoiceRecord {
  Envelope envelope;
  Envelope envelope2;
  std::vector<float> delay_line;  ///< short buffer for model renders; sized by the pool
  std::uint64_t delay_state[3] = {};
  double note = 0.0;
  double sample_rate = 44100.0;
  double target_hz = 0.0;
  double current_hz = 0.0;
  double velocity_scale = 1.0;
  double glide_step = 0.0;
  std::uint64_t glide_spare[2] = {};
  double lfo_phase = 0.0;
  std::uint64_t lfo_spare[2] = {};
  std::int64_t spare_index = -1;
  std::uint64_t sample_counter = 0;
  std::uint64_t clip_count = 0;
  double spare_gain = 1.0;
  OscState osc1;
  FourPoleFilter filter;
  double last_gain = 1.0;
  OscState osc2;
  OscState osc3;
  OscState osc4;
  std::uint32_t noise_seed = 0;
  bool held = true;
  bool accent = false;
  bool gliding = false;
  bool amp_on_envelope2 = false;
  std::unique_ptr<VoiceModelState> model_state;  ///< the voice model's own state, when it keeps one
};

/// Any: the record's loudness envelope (envelope2 when the amplifier follows it).
inline const Envelope& loudness_envelope(const VoiceRecord& v) noexcept {
  return v.amp_on_envelope2 ? v.envelope2 : v.envelope;
}

/// RT: one naive oscillator sample; frequency limited to [0, rate / 4] (non-finite: 0).
double generic_osc_step(OscState& osc, double frequency, double sample_rate) noexcept;

/// Any: the size of a voice's delay line at a rate: ceil(max(rate, 1) × 0.0057) + 4.
std::size_t voice_delay_line_size(double rate) noexcept;

}  // namespace vesk::engine
