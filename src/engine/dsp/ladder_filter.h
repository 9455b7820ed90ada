#pragma once
// The four-stage transistor-ladder low-pass of the keyboard voices: four trapezoidal one-pole stages
// in series, the fourth stage's state fed back through a soft limit at the input.

namespace vesk::engine {

/// The four stages' states, zero for a new filter.
struct LadderState {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
};

/// The four stages' outputs of one sample (y2 is the 12 dB tap, y4 the 24 dB one).
struct LadderOutputs {
  double y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;
};

/// RT: one sample with g = tan(π × cutoff / rate) and feedback k: G = g / (1 + g);
/// S = (G³ s1 + G² s2 + G s3 + s4) / (1 + g); the first stage takes tanh((x − k S) / (1 + k G⁴));
/// each stage v = G (in − s), y = s + v, s = y + v, its y feeding the next.
LadderOutputs ladder_step(LadderState& state, double x, double g, double k) noexcept;

}  // namespace vesk::engine
