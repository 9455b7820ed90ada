#pragma once
// The figures by which age colours a voice's sound. The module classifier works them out once per
// change of the instance; the voices read them as they render.

namespace vesk::engine {

/// Decay scaling, pitch offset and wander, amplifier bleed, resonance skew and dropouts.
struct AgeingFigures {
  double decay_time_scale = 1.0;
  double pitch_offset_cents = 0.0;
  double wander_rate_hz = 0.0;
  double wander_depth_cents = 0.0;
  double vca_bleed = 0.0;
  double resonance_skew = 0.0;
  double dropout_period_s = 0.0;
  double dropout_length_s = 0.0;
};

}  // namespace vesk::engine
