#pragma once
// Trapezoidal (zero-delay-feedback) two-pole state-variable filter whose output morphs from
// low-pass (0) through notch (0.5) to high-pass (1).

namespace vesk::engine {

/// The filter's two integrator states; zero for a new filter.
struct TwoPoleState {
  double ic1 = 0.0;
  double ic2 = 0.0;
};

/// The filter's outputs for one sample.
struct TwoPoleOutputs {
  double low = 0.0, band = 0.0, high = 0.0, notch = 0.0;
};

/// RT: one sample, every output. Cutoff clamped to [5, 0.45 × rate], q to [0.5, 10].
TwoPoleOutputs engine_two_pole_outputs(TwoPoleState& state, double x, double cutoff_hz, double q,
                                       double sample_rate) noexcept;

/// RT: one sample. Cutoff clamped to [5, 0.45 × rate], q to [0.5, 10]; a non-finite morph gives
/// the low-pass output.
double engine_two_pole_step(TwoPoleState& state, double x, double cutoff_hz, double q, double morph,
                            double sample_rate) noexcept;

}  // namespace vesk::engine
