#pragma once
// The Belvo's part readers: an oscillator ("osc1_..." or "osc2_..."), an LFO ("lfo1_..." or
// "lfo2_...") and an envelope ("feg" or "aeg" and "_a", "_d", "_s", "_r") whose decay the design's
// ageing stretches.

#include <cstdint>
#include <string_view>

#include "engine/controls/control_spec.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

/// One oscillator.
struct BelvoOscillator {
  std::uint64_t wave = 0;  ///< 0..6
  double pulse_width = 0.0, pwm = 0.0, coarse = 0.0, fine = 0.0;  ///< as read
};
/// One LFO.
struct BelvoLfo {
  std::uint64_t wave = 0;  ///< 0 triangle, 1 saw, 2 square, 3 sample and hold, 4 random
  double rate = 0.0, fade = 0.0, pitch = 0.0, filter = 0.0, amp = 0.0;  ///< as read
  bool sync = false;       ///< the rate follows the tempo by a division
};

struct BelvoOscillatorKeys {
  ControlIndex wave, pw, pwm, coarse, fine;
};
struct BelvoLfoKeys {
  ControlIndex wave, rate, fade, sync, pitch, filter, amp;
};

/// CT: the keys of oscillator or LFO n (1 or 2).
BelvoOscillatorKeys belvo_oscillator_keys(const ControlTable& table, int n);
BelvoLfoKeys belvo_lfo_keys(const ControlTable& table, int n);

/// RT: the parts under these values.
BelvoOscillator belvo_read_oscillator(const BelvoOscillatorKeys& keys, const double* values) noexcept;
BelvoLfo belvo_read_lfo(const BelvoLfoKeys& keys, const double* values) noexcept;
/// RT: an envelope of keys made by prefixed_adsr_keys: attack and release as read, the decay times
/// the ageing's decay scale, the sustain held to 0..1.
Adsr belvo_read_envelope(const AdsrKeys& keys, const double* values, double decay_scale) noexcept;

}  // namespace vesk::engine
