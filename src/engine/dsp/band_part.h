#pragma once
// The tone of the percussion voice's band parts: a PolyBLEP pulse through a one-pole low-pass,
// mixed with low-passed noise, each under its own exponential decay.

#include <cstdint>

namespace vesk::engine {

/// One sounding band part.
struct BandPartState {
  double phase = 0.0;
  double tone_lp = 0.0;
  double noise_lp = 0.0;
  double base_hz = 0.0;
  double pitch_factor = 1.0;
  double sample_rate = 44100.0;
  std::uint32_t noise = 0;
};

/// The part's settings.
struct BandPartValues {
  double decay_s = 0.0;
  double noise_mix = 0.0;
  double noise_colour = 0.0;
  double pulse_width = 0.5;
};

/// RT: one sample at `elapsed_s` seconds after the trigger.
double engine_band_part_tone(BandPartState& state, const BandPartValues& values, double elapsed_s) noexcept;
/// RT: true once the elapsed time exceeds decay × 1.3 + 0.05 s.
bool engine_band_part_ended(const BandPartValues& values, double elapsed_s) noexcept;

}  // namespace vesk::engine
