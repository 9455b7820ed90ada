#pragma once
// The Vesk58 spring tank: three springs of sixteen delay-and-allpass stages each, driven through a
// band-pass and a tanh, placed across the stereo field and freed of DC.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine::vesk58 {

inline constexpr int kSpringStages = 16;
inline constexpr int kMaxAllpass = 10;
/// The allpass coefficient of every stage.
inline constexpr double kSpringAllpass = -0.6825038059250564;

/// One spring: sixteen delay lines of equal power-of-two length sharing a write position.
struct Spring {
  std::vector<float> lines;  ///< kSpringStages x length
  std::size_t length = 0, mask = 0, write = 0;
  std::array<std::array<double, kMaxAllpass>, kSpringStages> allpass{};
  std::array<double, kSpringStages> lowpass{};
  std::array<double, kSpringStages> gain{}, gain_target{};
  double delay = 24;        ///< per-stage delay in samples
  double lowpass_coef = 0;
  int sections = 2;         ///< allpass sections per stage
  double feedback = 0;
  double output_gain = 1;
};

/// The tank: its springs, band-pass and DC filters.
struct SpringTank {
  std::array<Spring, 3> springs;
  double rate = 44100;
  double c5k = 0, c90 = 0, c30 = 0;
  double lp1 = 0, lp2 = 0, s90 = 0;
  double dc_left = 0, dc_right = 0;
  double last_pressure = -1;
  std::array<double, 3> pan_cos{}, pan_sin{};  ///< each spring's place across the stereo field
};

/// CT: a tank at a rate (clamped to 8000..768000), tuned at pressure 0.
SpringTank spring_tank_new(double rate);
/// RT: tunes the springs for a felt pressure 0..1 (the first tuning sets the stage gains at once).
void spring_tank_tune(SpringTank& tank, double pressure) noexcept;
/// RT: one sample of the send (left, right) in, the tank's stereo return (before the mix) out.
void spring_tank_step(SpringTank& tank, double drive_db_gain, double in_left, double in_right, double& out_left,
                      double& out_right) noexcept;

}  // namespace vesk::engine::vesk58
