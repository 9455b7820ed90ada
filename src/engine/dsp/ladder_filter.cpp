/*
 * Solves the ladder's feedback for the current sample, then runs its four stages in order.
 */
#include "engine/dsp/ladder_filter.h"

#include <cmath>

namespace vesk::engine {

LadderOutputs ladder_step(LadderState& st, double x, double g, double k) noexcept {
  const double big = g / (1.0 + g);
  const double g2 = big * big;
  const double g3 = g2 * big;
  const double g4 = g3 * big;
  double* s = st.s;
  const double feedback = (g3 * s[0] + g2 * s[1] + big * s[2] + s[3]) / (1.0 + g);
  // The fourth output is G⁴ in + S, so dividing by 1 + k G⁴ closes the loop without a sample's
  // delay; tanh then limits the result.
  double in = std::tanh((x - k * feedback) / (1.0 + k * g4));
  double y[4];
  for (int i = 0; i < 4; ++i) {
    const double v = big * (in - s[i]);
    y[i] = s[i] + v;
    s[i] = y[i] + v;
    in = y[i];
  }
  return {y[0], y[1], y[2], y[3]};
}

}  // namespace vesk::engine
