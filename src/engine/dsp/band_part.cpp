/*
 * Produces a percussive tone one sample at a time from state that carries the phase, two filter
 * memories and the noise seed. The envelopes depend on the elapsed time the caller passes in, and
 * the end test reads the same decay setting.
 */
#include "engine/dsp/band_part.h"

#include <cmath>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

double engine_band_part_tone(BandPartState& s, const BandPartValues& v, double t) noexcept {
  const double sr = s.sample_rate;
  const double fmax = 0.45 * sr;
  const double f = clamp_tolerant(s.base_hz * s.pitch_factor, 20.0, fmax);
  const double dt = f / sr;
  const double p = s.phase;
  s.phase = dsp::wrap_phase(s.phase + dt);
  const double w = clamp_tolerant(v.pulse_width, 0.02, 0.98);
  const double pulse = (p < w ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(dsp::wrap_phase(p - w), dt);
  // A pulse of width w averages 2w − 1, which is removed before dividing by the larger remaining
  // peak: w = 0.75 gives levels 1/3 and −1.
  const double centred = (pulse - (2.0 * w - 1.0)) / (std::fabs(2.0 * w - 1.0) + 1.0);
  const double tone_cut = clamp_tolerant(3.5 * f, 80.0, fmax);
  s.tone_lp += dsp::one_pole_coefficient(tone_cut, sr) * (centred - s.tone_lp);
  const double n = dsp::lcg_white(dsp::lcg_next(s.noise));
  // Colour scales the tone's cutoff from a tenth at 0, through unity at 0.5, to ten times at 1.
  const double noise_cut =
      clamp_tolerant(tone_cut * std::pow(10.0, 2.0 * clamp_tolerant(v.noise_colour, 0.0, 1.0) - 1.0), 60.0, fmax);
  s.noise_lp += dsp::one_pole_coefficient(noise_cut, sr) * (n - s.noise_lp);
  const double d = std::fmax(v.decay_s, 0.005);
  const double m = clamp_tolerant(v.noise_mix, 0.0, 1.0);
  // exp(−6.9078) is about 0.001, so the tone is 60 dB down after 0.7 d and the noise after d.
  return (1.0 - m) * s.tone_lp * std::exp(-6.9078 * t / std::fmax(0.7 * d, 0.001)) +
         m * s.noise_lp * std::exp(-6.9078 * t / std::fmax(d, 0.001));
}

bool engine_band_part_ended(const BandPartValues& v, double elapsed_s) noexcept {
  return elapsed_s > v.decay_s * 1.3 + 0.05;
}

}  // namespace vesk::engine
