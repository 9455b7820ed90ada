#pragma once
// A host whose tempo map ramps linearly in time, as hosts report a ramp: each block gets the tempo at
// its first frame and the beat the map gives there (the map's exact integral), while a player runs
// its block at that one tempo and so ends a little off where the next block begins.

#include <algorithm>
#include <cmath>

namespace vesk::test {

/// From `t0` to `t1` beats a minute over `secs` seconds, after `lead` frames at `t0`.
struct HostRamp {
  double t0 = 120.0, t1 = 120.0, secs = 1.0, lead = 0.0, rate = 48000.0;

  double tempo(double frame) const {
    const double x = (frame - lead) / rate;
    return x <= 0 ? t0 : x >= secs ? t1 : t0 + (t1 - t0) * x / secs;
  }
  double beat(double frame) const {
    const double x = std::fmin((frame - lead) / rate, secs);
    const double before = lead * t0 / 60.0 / rate;
    if (x <= 0) return frame * t0 / 60.0 / rate;
    const double ramped = (t0 * x + 0.5 * (t1 - t0) * x * x / secs) / 60.0;
    return before + ramped + t1 * std::fmax((frame - lead) / rate - secs, 0.0) / 60.0;
  }
};

}  // namespace vesk::test
