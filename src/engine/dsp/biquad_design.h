#pragma once
// The engine's biquad designs over the shared cookbook (helvix/dsp/biquad.h): a three-mode design
// (low, band, high pass) with conservative clamps and gain normalisation, and the eight-type
// equaliser design with gain.

#include <cstdint>

#include "helvix/dsp/biquad.h"

namespace vesk::engine {

using helvix::BiquadCoefs;

/// RT: three-mode design, mode modulo 3 (0 low-pass, 1 band-pass with 0 dB peak, 2 high-pass);
/// frequency clamped to [1, 0.45 × rate], Q to [0.5, 8].
void engine_biquad_design(BiquadCoefs& out, std::uint64_t mode, double frequency, double q,
                          double sample_rate) noexcept;

/// RT: eight-type design: 0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 all-pass, 5 peaking,
/// 6 low shelf, 7 and above high shelf. Frequency limited to [1, 0.49 × rate], Q to at least 0.05.
BiquadCoefs engine_biquad_coefficients(std::uint8_t type, float sample_rate, float frequency, float q,
                                       float gain_db) noexcept;

/// Any: magnitude of the response at a frequency, in dB.
double biquad_magnitude_db(const BiquadCoefs& c, double frequency, double sample_rate) noexcept;

}  // namespace vesk::engine
