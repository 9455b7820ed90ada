#pragma once
// One voice of the Durvel family: the engine's generic voice record with the family's own state.
// Durvel, Yavrik and Tassik share one path (two oscillators with width modulation, sync and cross
// modulation, noise, a sub-oscillator, a drive, a high-pass, a four-stage ladder and a gate-or-
// envelope amplifier); Parsek has its own, with three waves an oscillator, poly-mod and wheel-mod.
// A block re-reads the layer and the playing settings; what the start fixes stays with the voice.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/generic/voice_record.h"
#include "engine/voices/durvel/durvel_controls.h"

namespace vesk::engine {

/// The family's state of one voice record, made with the pool; a start fills it.
struct DurvelVoiceState final : VoiceModelState {
  bool started = false;  ///< false until durvel_voice_start: such a record renders silence
  double note = 0.0;
  double detune_cents = 0.0;
  std::uint64_t serial = 0;
  double osc1_phase = 0.0, osc2_phase = 0.0, sub_phase = 0.0;
  double osc2_last = 0.0;
  double lfo_phase = 0.0;
  double random_level = 0.0;
  std::uint64_t samples_since_start = 0;
  double pink1 = 0.0, pink2 = 0.0, pink3 = 0.0;
  double hpf1 = 0.0, hpf2 = 0.0;
  double ladder[4] = {0.0, 0.0, 0.0, 0.0};
  double gate_level = 0.0;
  double vca_gain = 0.0;
  double env1_scale = 1.0, env2_scale = 1.0;
  double peak = 0.0;  ///< the largest output magnitude of the last block
  double loudness = 0.0;  ///< the largest since the family's last prune or arpeggiator event
  std::uint32_t noise_seed = 0;
  std::uint8_t layer = 0;

  void start(double, double) noexcept override { started = false; }
};

/// CT: a state for one record of the pool.
std::unique_ptr<VoiceModelState> durvel_voice_state(double rate);
/// RT: the family's state of a record (null for a record without one).
DurvelVoiceState* durvel_state(VoiceRecord& voice) noexcept;
const DurvelVoiceState* durvel_state(const VoiceRecord& voice) noexcept;

/// RT: starts a voice in a record that the pool reset for the note at `rate`: its two envelopes from
/// the layer (times scaled by the key follow), the amplifier's envelope, and the family's state.
void durvel_voice_start(const DurvelKeys& keys, const double* values, VoiceRecord& voice, std::uint8_t layer,
                        std::uint64_t serial, double note, double rate, double detune_cents) noexcept;

/// What a block of a voice reads besides its controls.
struct DurvelBlockContext {
  const DurvelKeys* keys = nullptr;
  const double* values = nullptr;
  const VoiceAgeing* ageing = nullptr;
  bool has_oscillator = true;  ///< false: the design has no oscillator stage, every voice is silent
};

/// RT: renders out.size() samples of one voice (mono) and moves the voice on; a record the family
/// did not start renders zeros.
void durvel_voice_render(const DurvelBlockContext& context, VoiceRecord& voice, std::span<float> out) noexcept;

}  // namespace vesk::engine
