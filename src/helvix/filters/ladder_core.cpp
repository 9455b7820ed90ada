// Ladder core (type 0): an input node and four saturating trapezoidal stages in a loop with
// resonance feedback; the cutoff coefficient is scaled with the resonance. Variant bit: output
// after two stages instead of four.

#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/zdf_core.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

class LadderCore final : public ZdfCore<LadderCore, 4, 9> {
 public:
  // States: s0..s3 (0..3), z1..z4 (4..7), z0 (8).
  void targets(const FilterSettings& s, double, double* t) noexcept {
    four_stage_targets(s, t);
    bit_ = s.variant >= 0.5f;
  }

  static void derive(double* c) noexcept {
    const double g = c[0];
    const double G = g / (g + 1.0);
    c[4] = G;
    c[5] = 1.0 - G;
    c[6] = G * G;
    c[7] = c[6] * G;
    c[8] = c[7] * G;
    c[9] = 1.0 / (c[1] * c[8] + 1.0);
    c[10] = 1.0 / g;
  }

  double mod_scale(const double* c) const noexcept { return four_stage_scale(c[1]); }

  double tick(double x, const double* c) noexcept {
    double* s = st_;
    double* z = st_ + 4;
    double& z0 = st_[8];
    const double k = c[1], G = c[4], H = c[5], E = c[10];
    const double xd = c[2] * x;
    // Responses of the stages to their memories alone.
    double m[4];
    m[0] = H * s[0];
    m[1] = H * s[1] + G * m[0];
    m[2] = H * s[2] + G * m[1];
    m[3] = H * s[3] + G * m[2];
    const double u_lin = c[9] * (xd - k * m[3]);
    const double gp[4] = {G, c[6], c[7], c[8]};
    double y_lin[4];
    for (int i = 0; i < 4; ++i) y_lin[i] = m[i] + gp[i] * u_lin;

    double y[4];
    double u;
    if (!solver_.on) {
      const double pts[5] = {z0 + u_lin, z[0] + y_lin[0], z[1] + y_lin[1], z[2] + y_lin[2], z[3] + y_lin[3]};
      u = solve(pts, xd, k, E, y);
      z0 = u - u_lin;
    } else {
      double est[5];
      est[1] = z[0] + y_lin[0];
      est[2] = z[1] + y_lin[1];
      est[3] = z[2] + y_lin[2];
      est[4] = z[3] + y_lin[3];
      est[0] = xd - k * est[4];
      const std::uint32_t steps = solver_.iterations > 0 ? solver_.iterations : 1;
      bool done = false;
      u = est[0];
      for (std::uint32_t it = 0; it < steps && !done; ++it) {
        u = solve(est, xd, k, E, y);
        double change = 0.0;
        for (int i = 0; i < 4; ++i) {
          const double d = y[i] > est[i + 1] ? y[i] - est[i + 1] : est[i + 1] - y[i];
          if (d > change) change = d;
        }
        est[0] = u;
        for (int i = 0; i < 4; ++i) est[i + 1] = y[i];
        done = converged(change);
      }
      if (!done) count_failure();
    }
    for (int i = 0; i < 4; ++i) {
      y[i] = clamp8(y[i]);
      z[i] = y[i] - y_lin[i];
      s[i] = 2.0 * y[i] - s[i];
    }
    return c[3] * (bit_ ? y[1] : y[3]);
  }

  float cost(std::uint8_t q) const noexcept override { return cost_row(q, 77, 236, 561); }

 private:
  // Every saturator replaced by its tangent at the given points (input node, then y1..y4); the
  // linear chain (E + a_i) y_i = E s + I_(i-1) - I_i + a_(i-1) y_(i-1) with u = x' - k y4 is
  // solved in closed form. Returns u and writes y.
  double solve(const double* pts, double xd, double k, double E, double* y) const noexcept {
    double a[5], I[5];
    for (int j = 0; j < 5; ++j) {
      a[j] = sat_slope(pts[j]);
      I[j] = sat_intercept(pts[j]);
    }
    double A[4], B[4];
    double pa = 0.0, pb = 1.0;  // y0 = u
    for (int i = 0; i < 4; ++i) {
      const double den = E + a[i + 1];
      const double alpha = (E * st_[i] + I[i] - I[i + 1]) / den;
      const double beta = a[i] / den;
      A[i] = alpha + beta * pa;
      B[i] = beta * pb;
      pa = A[i];
      pb = B[i];
    }
    const double u = (xd - k * A[3]) / (1.0 + k * B[3]);
    for (int i = 0; i < 4; ++i) y[i] = A[i] + B[i] * u;
    return u;
  }

  bool bit_ = false;
};

}  // namespace

FilterCore* make_ladder_core(float rate, const FilterPlace& place) {
  return build_zdf_core<LadderCore>(rate, place);
}

}  // namespace vesk::helvix
