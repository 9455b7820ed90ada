#pragma once
// The Vesk58 spring tank: three springs of sixteen delay-and-allpass stages each, driven through a
// band-pass and a tanh, placed across the stereo field and freed of DC.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dsp/reverb_states.h"

namespace vesk::engine::vesk58 {

inline constexpr int kSpringStages = 16;
inline constexpr int kMaxAllpass = 10;  ///< allpass states per stage in a line set
/// The allpass coefficient of every stage.
inline constexpr double kSpringAllpass = -0.6825038059250564;

/// The tank: its springs, band-pass and DC filters.
struct SpringTank {
  std::array<SpringLineSet, 3> springs;  ///< the engine's spring line sets, one per spring
  double rate = 44100;
  double c5k = 0, c90 = 0, c30 = 0;
  double lp1 = 0, lp2 = 0, s90 = 0;
  double dc_left = 0, dc_right = 0;
  double last_pressure = -1;
  bool gains_moving = false;  ///< whether a stage gain may still glide towards its target
  std::array<double, 3> pan_cos{}, pan_sin{};  ///< each spring's place across the stereo field
};

/// CT: a tank at a rate (clamped to 8000..768000), tuned at pressure 0.
SpringTank spring_tank_new(double rate);
/// RT: tunes the springs for a felt pressure 0..1 (the first tuning sets the stage gains at once).
void spring_tank_tune(SpringTank& tank, double pressure) noexcept;
/// RT: one sample of the send (left, right) in, the tank's stereo return (before the mix) out.
void spring_tank_step(SpringTank& tank, double drive_db_gain, double in_left, double in_right, double& out_left,
                      double& out_right) noexcept;
/// RT: n samples of the send through the tank, each return times `mix` added to out (as floats);
/// the largest |return| back. The same values as n steps, side by side in the widest lanes in use.
double spring_tank_mix(SpringTank& tank, double drive_gain, double mix, const float* in_left, const float* in_right,
                       float* out_left, float* out_right, std::size_t n) noexcept;

}  // namespace vesk::engine::vesk58
