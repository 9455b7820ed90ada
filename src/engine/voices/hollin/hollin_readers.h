#pragma once
// The Hollin's oscillator readers: an oscillator's pitch against the key ("oscN_freq" semitones plus
// "oscN_fine" cents) and its tone (which of sawtooth, pulse and triangle sound, the sawtooth's bend
// toward a triangle, the pulse width), as the Hollin render feeds them to the blended oscillator.

#include <cstdint>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// One oscillator's tone settings.
struct HollinOscTimbre {
  double shape = 0.0;       ///< 0..1: the sawtooth's blend toward the triangle
  bool saw_on = false;
  bool pulse_on = false;
  bool triangle_on = false;
  double pulse_width = 0.0;  ///< as read; the oscillator holds it to 0.1..0.9
};

/// The keys of one oscillator.
struct HollinOscKeys {
  ControlIndex freq, fine, saw, pulse, tri, shape, pw;
};

/// CT: the keys of oscillator `n` ("osc" + n + "_freq", ...).
HollinOscKeys hollin_osc_keys(const ControlTable& table, std::uint64_t n);

/// RT: the oscillator's offset from the key in semitones: freq + fine / 100.
double hollin_osc_pitch(const HollinOscKeys& keys, const double* values) noexcept;

/// RT: the oscillator's tone: its three switches read from `switch_values`, its shape (held to 0..1)
/// and width from `shape_values` (the Hollin reader passes the same values for both).
HollinOscTimbre hollin_osc_timbre(const HollinOscKeys& keys, const double* switch_values,
                                  const double* shape_values) noexcept;

}  // namespace vesk::engine
