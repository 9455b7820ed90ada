#include "engine/voices/vesk58/spring_tank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine::vesk58 {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTuning[3] = {0.0, 0.6, -0.5};
// Angle of each spring across the stereo field, in quarter turns.
constexpr double kAngle[3] = {0.1, 0.9, 0.5};
// Pressure damps the middle stages most: the felt's contact profile along the spring.
constexpr double kStageDamping[kSpringStages] = {
    2.3547022296838183e-46, 7.679775559800608e-32, 4.2562374118809886e-20, 4.008371313283802e-11,
    0.00006414677540223873, 0.17444016861724218,   0.8060889163646651,     0.006329715427485758,
    0.006329715427485758,   0.8060889163646651,    0.17444016861724218,    0.00006414677540223873,
    4.008371313283802e-11,  4.2562374118809886e-20, 7.679775559800608e-32, 2.3547022296838183e-46};

double flush(double x) noexcept { return std::abs(x) < 1e-18 ? 0.0 : x; }

}  // namespace

SpringTank spring_tank_new(double rate) {
  SpringTank tank;
  tank.rate = std::clamp(rate, 8000.0, 768000.0);
  tank.c5k = 1.0 - std::exp(-2.0 * kPi * 5000.0 / tank.rate);
  tank.c90 = 1.0 - std::exp(-2.0 * kPi * 90.0 / tank.rate);
  tank.c30 = 1.0 - std::exp(-2.0 * kPi * 30.0 / tank.rate);
  for (std::size_t i = 0; i < 3; ++i) {
    tank.pan_cos[i] = std::cos(kAngle[i] * kPi / 2.0);
    tank.pan_sin[i] = std::sin(kAngle[i] * kPi / 2.0);
  }
  for (SpringLineSet& s : tank.springs) s = engine_spring_line_new(tank.rate);
  spring_tank_tune(tank, 0.0);
  return tank;
}

void spring_tank_tune(SpringTank& tank, double pressure) noexcept {
  const double rate = tank.rate;
  // Group delay of one allpass section at 1 kHz.
  const double tau = 0.5341885548978129 / (1.4658114451021871 - 1.3650076118501129 * std::cos(2.0 * kPi * 1000.0 / rate));
  const double lp = 1.0 - std::exp(-2.0 * kPi * std::min(0.45 * rate, 8662.5) / rate);
  const bool first = tank.last_pressure < 0.0;
  for (int i = 0; i < 3; ++i) {
    SpringLineSet& s = tank.springs[static_cast<std::size_t>(i)];
    const double f = std::clamp((kTuning[i] * 0.12 + 1.0) * 300.0, 60.0, 360.0);
    const double t = std::clamp(f / 180.0 * 0.033 / 0.6791236066388202, 0.008, 0.15);
    const double u = std::clamp(std::round(std::sqrt(f / 0.95625 / 200.0) * 112.0), 32.0, 160.0);
    s.allpass_sections = static_cast<std::uint64_t>(std::clamp(std::round(u / 16.0), 2.0, 10.0));
    s.read_delay = std::min(std::max((rate * t - 8.0 * static_cast<double>(s.allpass_sections) * tau) / 8.0, 24.0),
                            static_cast<double>(s.n) - 8.0);
    s.allpass_coefficient = kSpringAllpass;
    s.damping_coefficient = lp;
    const double c = std::pow(10.0, -3.0 * 2.0 * t / 2.99);
    s.output_gain = std::clamp(std::pow((1.0 - c) / 0.11652217735652248, 0.8), 0.25, 1.6);
    const double per_stage = std::pow(c, 1.0 / 16.0);
    for (int j = 0; j < kSpringStages; ++j) {
      s.target_gain[j] = (1.0 - kStageDamping[j] * 0.7 * pressure) * per_stage;
      if (first) s.gain[j] = s.target_gain[j];
    }
  }
  tank.last_pressure = pressure;
}

void spring_tank_step(SpringTank& tank, double drive_gain, double in_left, double in_right, double& out_left,
                      double& out_right) noexcept {
  const double m = (in_left + in_right) * 0.5;
  tank.lp1 += tank.c5k * (m - tank.lp1);
  tank.lp2 += tank.c5k * (tank.lp1 - tank.lp2);
  tank.s90 += tank.c90 * (tank.lp2 - tank.s90);
  const double driven = std::tanh(drive_gain * (tank.lp2 - tank.s90));
  double left = 0.0, right = 0.0;
  for (int i = 0; i < 3; ++i) {
    SpringLineSet& s = tank.springs[static_cast<std::size_t>(i)];
    double x = 0.7 * driven + s.feedback;
    double tap = 0.0;
    const double read_pos = static_cast<double>(s.write_index) - s.read_delay;
    const double fl = std::floor(read_pos);
    const double fr = read_pos - fl;
    const std::size_t r0 = static_cast<std::size_t>(static_cast<long long>(fl)) & s.mask;
    const std::size_t r1 = (r0 + 1) & s.mask;
    const double a = s.allpass_coefficient;
    const auto sections = static_cast<std::size_t>(s.allpass_sections);
    for (std::size_t j = 0; j < kSpringStages; ++j) {
      float* line = s.buffer.data() + j * s.n;
      line[s.write_index] = static_cast<float>(flush(x));
      double y = static_cast<double>(line[r0]) + fr * (static_cast<double>(line[r1]) - static_cast<double>(line[r0]));
      double* ap = s.allpass.data() + j * kMaxAllpass;
      for (std::size_t k = 0; k < sections; ++k) {
        const double out = a * y + ap[k];
        ap[k] = y - a * out;
        y = out;
      }
      s.damping[j] = flush(s.damping[j] + s.damping_coefficient * (y - s.damping[j]));
      s.gain[j] += (s.target_gain[j] - s.gain[j]) * 0.01;
      x = s.damping[j] * s.gain[j];
      if (j == 7) tap = x;
    }
    s.feedback = -x;
    s.write_index = (s.write_index + 1) & s.mask;
    left += tap * s.output_gain * tank.pan_cos[static_cast<std::size_t>(i)];
    right += tap * s.output_gain * tank.pan_sin[static_cast<std::size_t>(i)];
  }
  const double ul = left * 0.9237604307034014, ur = right * 0.9237604307034014;
  tank.dc_left += tank.c30 * (ul - tank.dc_left);
  tank.dc_right += tank.c30 * (ur - tank.dc_right);
  out_left = (ul - tank.dc_left) * 1.1;
  out_right = (ur - tank.dc_right) * 1.1;
}

}  // namespace vesk::engine::vesk58
