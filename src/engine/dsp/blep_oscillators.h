#pragma once
// Band-limited oscillator functions of the keyboard voices. Each is a pure function of a phase in
// cycles (any real value, wrapped first) and the phase increment per sample; the caller keeps and
// advances the phase. Edges are smoothed with the polynomial band-limited step (PolyBLEP);
// dt ≤ 0 switches the correction off.

#include <cstdint>

namespace vesk::engine {

/// Saw and pulse switches of the two-layer keyboards.
struct OscillatorSwitches {
  std::uint8_t mode = 0;         ///< 2: use `shape`; otherwise bit 0 = saw on
  std::uint8_t pulse = 0;        ///< bit 0 = pulse on
  std::uint64_t shape = 0;       ///< shape type used in mode 2
};

/// Any: the correction for a wrapped phase t: 2u − u² − 1 within dt after the edge, u² + 2u + 1
/// within dt before it, else 0. Inline: oscillators call it per sample.
inline double polyblep(double t, double dt) noexcept {
  if (dt <= 0.0) return 0.0;
  if (t < dt) {
    const double u = t / dt;
    return 2.0 * u - u * u - 1.0;
  }
  if (t > 1.0 - dt) {
    const double u = (t - 1.0) / dt;
    return u * u + 2.0 * u + 1.0;
  }
  return 0.0;
}

/// RT: 0 triangle, 1 saw, 2 pulse (width clamped to 0.05..0.95), 3 and above square.
double engine_polyblep_pulse(std::uint64_t shape, double phase, double dt, double width) noexcept;
/// RT: saw and/or pulse by the switches; both on are mixed × 0.7.
double engine_saw_pulse_sample(const OscillatorSwitches& sw, double phase, double dt, double width) noexcept;
/// RT: 0 triangle, 1 lopsided triangle, 2 falling ramp, 3 rising saw, 4 square, 5+ narrow pulse.
double engine_polyblep_step(std::uint64_t shape, double phase, double dt) noexcept;
/// RT: the mean of the enabled shapes: saw (blended towards triangle by c), pulse (width 0.1..0.9),
/// triangle; 0 when none is on.
double engine_blep_osc_sample(bool saw_on, bool pulse_on, bool triangle_on, double c, double width, double phase,
                              double dt) noexcept;

}  // namespace vesk::engine
