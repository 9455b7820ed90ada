/*
 * Advances one voice's oscillator or linear glide by a single sample and works out how long its
 * delay line must be.
 */
#include "engine/generic/voice_record.h"

#include <cmath>

namespace vesk::engine {

double generic_osc_step(OscState& osc, double f, double sr) noexcept {
  if (!std::isfinite(f)) f = 0.0;
  f = f < 0.0 ? 0.0 : (f > sr * 0.25 ? sr * 0.25 : f);
  osc.phase += f / sr;
  // Keeps the fraction past 1, so 1.1 becomes 0.1 and the wrap costs no timing.
  if (osc.phase >= 1.0) osc.phase -= std::floor(osc.phase);
  switch (osc.waveform % 3) {
    case 0: return 2.0 * osc.phase - 1.0;
    case 1: return osc.phase < osc.pulse_width ? 1.0 : -1.0;
    default: return 4.0 * std::fabs(osc.phase - 0.5) - 1.0;
  }
}

void linear_glide_step(VoiceRecord& v) noexcept {
  if (!v.gliding) {
    v.current_hz = v.target_hz;
    return;
  }
  v.current_hz += v.glide_step;
  const bool arrived = v.glide_step < 0.0 ? v.current_hz <= v.target_hz : v.current_hz >= v.target_hz;
  if (arrived) {
    v.current_hz = v.target_hz;
    v.gliding = false;
  }
}

// At 44100 Hz, 44100 × 0.0057 = 251.37 rounds up to 252, and 4 more give 256.
std::size_t voice_delay_line_size(double rate) noexcept {
  return static_cast<std::size_t>(std::ceil(std::fmax(rate, 1.0) * 0.0057)) + 4;
}

}  // namespace vesk::engine
