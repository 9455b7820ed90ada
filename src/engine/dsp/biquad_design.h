#pragma once
// Biquad coefficient designers: a three-mode design (low, band, high pass) with conservative clamps
// and gain normalisation, and the eight-type equaliser cookbook design with gain.

#include <cstdint>

namespace vesk::engine {

/// Coefficients already divided by a0: y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2.
struct BiquadCoefficients {
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/// RT: three-mode design, mode modulo 3 (0 low-pass, 1 band-pass with 0 dB peak, 2 high-pass);
/// frequency clamped to [1, 0.45 × rate], Q to [0.5, 8].
void engine_biquad_design(BiquadCoefficients& out, std::uint64_t mode, double frequency, double q,
                          double sample_rate) noexcept;

/// RT: eight-type design: 0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 all-pass, 5 peaking,
/// 6 low shelf, 7 and above high shelf. Frequency limited to [1, 0.49 × rate], Q to at least 0.05.
BiquadCoefficients engine_biquad_coefficients(std::uint8_t type, float sample_rate, float frequency, float q,
                                              float gain_db) noexcept;

/// Any: magnitude of the response at a frequency, in dB.
double biquad_magnitude_db(const BiquadCoefficients& c, double frequency, double sample_rate) noexcept;

}  // namespace vesk::engine
