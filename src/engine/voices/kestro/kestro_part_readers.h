#pragma once
// The Kestro's part readers: an oscillator ("osc_a_..." to "osc_d_...") and its two envelopes, the
// filter's ("feg_...") and the amplifier's ("aeg_..."), read as prefixed envelopes.

#include <cstdint>
#include <string_view>

#include "engine/controls/control_spec.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

/// One oscillator.
struct KestroOscillator {
  std::uint64_t wave = 0;  ///< 0..31
  double coarse = 0.0;     ///< whole semitones, rounded
  double fine = 0.0;       ///< cents, as read
  double level = 0.0;      ///< 0..1, before the joystick's weight
};

struct KestroOscillatorKeys {
  ControlIndex wave, coarse, fine, level;
};

/// CT: the keys of oscillator "a", "b", "c" or "d".
KestroOscillatorKeys kestro_oscillator_keys(const ControlTable& table, std::string_view letter);
/// RT: the oscillator under these values.
KestroOscillator kestro_read_oscillator(const KestroOscillatorKeys& keys, const double* values) noexcept;

}  // namespace vesk::engine
