#pragma once
// First-order DC blocker: y = x - x1 + R y1.

namespace vesk::helvix {

/// DC blocker state and coefficient.
struct DcBlocker {
  double coef = 0.0;  ///< pole radius R, 0 .. 0.9999999
  double x1 = 0.0;    ///< previous input
  double y1 = 0.0;    ///< previous output
};

/// Any: a blocker with its corner at `frequency` Hz; coef 0 when the rate is not above 0.
DcBlocker dc_blocker_new(float frequency, float sample_rate) noexcept;
/// RT: filters one sample (inline: units call it per sample and channel).
inline double dc_blocker_step(DcBlocker& blocker, double x) noexcept {
  const double y = x - blocker.x1 + blocker.coef * blocker.y1;
  blocker.x1 = x;
  blocker.y1 = y;
  return y;
}

}  // namespace vesk::helvix
