#pragma once
// Second-order filter designers (the cookbook set, evaluated in double precision), a frequency
// response probe and the zero-delay-feedback state-variable designer. No allocation.

#include <utility>

namespace vesk::helvix {

/// b0, b1, b2, a1, a2, already divided by a0: y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2.
struct BiquadCoefs {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/// The cookbook's eight shapes, in the order the engine's equaliser numbers them.
enum class BiquadShape : unsigned char { lowpass, highpass, bandpass, notch, allpass, peak, low_shelf, high_shelf };

/// A design before the division by a0.
struct BiquadRaw {
  double b0, b1, b2, a0, a1, a2;
};

/// State-variable filter: coefficients a1, a2, a3, k and state ic1, ic2 and the last outputs.
struct Svf {
  float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;  ///< coefficients
  float ic1 = 0.0f, ic2 = 0.0f;                     ///< integrator states
  float low = 0.0f, band = 0.0f, high = 0.0f;       ///< last outputs
};

/// Any: the cookbook formulas of a shape from cos w0, alpha = sin w0 / 2Q, the gain A = 10^(dB/40)
/// and its square root (A and its root matter to the peak and the shelves only). Every designer
/// of the project computes its coefficients here, so they share the same bits.
BiquadRaw biquad_cookbook(BiquadShape shape, double cos_w0, double alpha, double a, double sqrt_a) noexcept;
/// Any: the raw design divided by a0.
BiquadCoefs biquad_normalise(const BiquadRaw& r) noexcept;

/// Any: (cos w0, alpha), the common first step of the designers.
std::pair<double, double> biquad_angle(float frequency, float q, float rate) noexcept;
/// Any: low-pass.
BiquadCoefs biquad_lowpass(float frequency, float q, float rate) noexcept;
/// Any: high-pass.
BiquadCoefs biquad_highpass(float frequency, float q, float rate) noexcept;
/// Any: band-pass with 0 dB peak gain.
BiquadCoefs biquad_bandpass(float frequency, float q, float rate) noexcept;
/// Any: notch.
BiquadCoefs biquad_notch(float frequency, float q, float rate) noexcept;
/// Any: all-pass.
BiquadCoefs biquad_allpass(float frequency, float q, float rate) noexcept;
/// Any: peaking; gain clamped to -60..60 dB.
BiquadCoefs biquad_peak(float frequency, float q, float gain_db, float rate) noexcept;
/// Any: low shelf; gain clamped to -60..60 dB.
BiquadCoefs biquad_low_shelf(float frequency, float q, float gain_db, float rate) noexcept;
/// Any: high shelf; gain clamped to -60..60 dB.
BiquadCoefs biquad_high_shelf(float frequency, float q, float gain_db, float rate) noexcept;

/// Any: complex response (real, imaginary) at a frequency; (0, 0) for a zero denominator.
std::pair<float, float> biquad_response(const BiquadCoefs& c, float frequency, float rate) noexcept;
/// Any: level of the response in dB (gain_to_db of its magnitude).
float biquad_response_db(const BiquadCoefs& c, float frequency, float rate) noexcept;

/// Any: designs the four coefficients of an Svf, leaving its state alone.
void svf_design(Svf& svf, float frequency, float q, float rate) noexcept;
/// Any: an Svf designed for 1000 Hz, Q 0.7071068 at 48000 Hz with cleared state.
Svf svf_default() noexcept;

}  // namespace vesk::helvix
