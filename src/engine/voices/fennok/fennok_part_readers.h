#pragma once
// The Fennok's part readers: an oscillator ("osc1_..." or "osc2_..."), a filter ("filter_..._1" or
// "_2", its cutoff given by the caller) and an envelope ("env1_..." or "env2_...").

#include <cstdint>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// One oscillator.
struct FennokOscillator {
  double shape = 0.0;         ///< −1..1: a saw at 0, toward the pulse on the right, the wave on the left
  std::uint64_t wave = 1;     ///< 1..64: the wave the shape morphs toward on its left (1 sine, 2 triangle)
  double pulse_width = 0.0;   ///< 0..1
  double semitone = 0.0;      ///< rounded interval from the key
  double key_follow = 0.0;    ///< 0..2
};
/// One filter.
struct FennokFilter {
  double cutoff = 0.0;        ///< as the caller gives it
  double resonance = 0.0;     ///< 0..1
  double env_amount = 0.0;    ///< 0..1
  double key_follow = 0.0;    ///< −1..1
  std::uint64_t mode = 0;     ///< 0 low-pass, 1 high-pass, 2 band-pass, 3 band-stop
};
/// One envelope.
struct FennokEnvelope {
  double attack = 0.0, decay = 0.0;  ///< seconds, at least 0
  double sustain = 0.0;              ///< 0..1
  double sustain_time = 0.0;         ///< −1..1: 0 holds the sustain, toward −1 it falls, toward +1 it rises
  double release = 0.0;              ///< seconds, at least 0
};

struct FennokOscillatorKeys {
  ControlIndex shape, wave, pw, semitone, keyfollow;
};
struct FennokFilterKeys {
  ControlIndex resonance, env, key, mode;
};
struct FennokEnvelopeKeys {
  ControlIndex attack, decay, sustain, time, release;
};

/// CT: the keys of part n (1 or 2).
FennokOscillatorKeys fennok_oscillator_keys(const ControlTable& table, int n);
FennokFilterKeys fennok_filter_keys(const ControlTable& table, int n);
FennokEnvelopeKeys fennok_envelope_keys(const ControlTable& table, int n);

/// RT: the parts under these values.
FennokOscillator fennok_read_oscillator(const FennokOscillatorKeys& keys, const double* values) noexcept;
FennokFilter fennok_read_filter(const FennokFilterKeys& keys, const double* values, double cutoff) noexcept;
FennokEnvelope fennok_read_envelope(const FennokEnvelopeKeys& keys, const double* values) noexcept;

}  // namespace vesk::engine
