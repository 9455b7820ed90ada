/*
 * Computes naive waveforms from a phase and adds a polynomial correction around each jump. The
 * public functions wrap the phase once and then choose or mix shapes through the shared pulse, saw
 * and square helpers. No state is kept, so the same arguments give the same sample.
 */
#include "engine/dsp/blep_oscillators.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::wrap_phase;

namespace {

double pulse_wave(double p, double dt, double w) noexcept {
  // The second correction needs the phase since the falling edge at w: with w = 0.25 and p = 0.30
  // the sum 1.05 wraps to 0.05. Adding 1 first keeps the argument positive.
  return (p < w ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(wrap_phase(p + 1.0 - w), dt);
}
// The saw drops by 2 at the wrap, so the correction for a rising edge is subtracted.
double saw_wave(double p, double dt) noexcept { return 2.0 * p - 1.0 - polyblep(p, dt); }
double square_wave(double p, double dt) noexcept {
  return (p < 0.5 ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(wrap_phase(p + 0.5), dt);
}

}  // namespace

double engine_polyblep_pulse(std::uint64_t shape, double phase, double dt, double width) noexcept {
  const double p = wrap_phase(phase);
  switch (shape) {
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 1: return saw_wave(p, dt);
    case 2: return pulse_wave(p, dt, dsp::clamp_tolerant(width, 0.05, 0.95));
    default: return square_wave(p, dt);
  }
}

double engine_saw_pulse_sample(const OscillatorSwitches& sw, double phase, double dt, double width) noexcept {
  // Mode 2 ignores the pulse switch; for other modes bit 0 alone decides the saw.
  if (sw.mode == 2) return engine_polyblep_pulse(sw.shape, phase, dt, width);
  const double p = wrap_phase(phase);
  const bool saw_on = (sw.mode & 1) != 0;
  const bool pulse_on = (sw.pulse & 1) != 0;
  const double saw = saw_on ? saw_wave(p, dt) : 0.0;
  const double pulse = pulse_on ? pulse_wave(p, dt, dsp::clamp_tolerant(width, 0.05, 0.95)) : 0.0;
  if (saw_on && pulse_on) return (saw + pulse) * 0.7;
  if (saw_on) return saw;
  if (pulse_on) return pulse;
  return 0.0;
}

double engine_polyblep_step(std::uint64_t shape, double phase, double dt) noexcept {
  const double p = wrap_phase(phase);
  switch (shape > 5 ? 5 : shape) {
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 1: {
      // The second slope of 8/3 ends at 1 − 0.5 × 8/3 = −1/3, leaving a drop of 2/3 to −1 at the
      // wrap. That is a third of a full step of 2, hence the correction divided by 3.
      const double v = p < 0.5 ? 4.0 * p - 1.0 : 1.0 - (p - 0.5) * 2.6666666666666665;
      return v - polyblep(p, dt) / 3.0;
    }
    case 2: return 1.0 - 2.0 * p + polyblep(p, dt);
    case 3: return saw_wave(p, dt);
    case 4: return square_wave(p, dt);
    default:
      return (p < 0.15 ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(wrap_phase(p + 0.85), dt);
  }
}

double engine_blep_osc_sample(bool saw_on, bool pulse_on, bool triangle_on, double c, double width, double phase,
                              double dt) noexcept {
  const double p = wrap_phase(phase);
  // This triangle starts at 1 and reaches −1 at mid-cycle, the reverse of the triangle in the
  // other functions.
  const double tri = 4.0 * std::fabs(p - 0.5) - 1.0;
  double sum = 0.0;
  int count = 0;
  if (saw_on) {
    sum += c * tri + (1.0 - c) * saw_wave(p, dt);
    ++count;
  }
  if (pulse_on) {
    sum += pulse_wave(p, dt, dsp::clamp_tolerant(width, 0.1, 0.9));
    ++count;
  }
  if (triangle_on) {
    sum += tri;
    ++count;
  }
  return count == 0 ? 0.0 : sum / count;
}

}  // namespace vesk::engine
