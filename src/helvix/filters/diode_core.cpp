// Diode core (type 2): a ladder whose stages see the differences of their neighbours. Each
// sample starts with a secant solve around the previous sample's node values; with the solver
// on, Newton steps on the full tridiagonal system with its feedback column follow.

#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/zdf_core.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

constexpr double kDiodeScale = 0.8366811795480773;  // 1 / 1.1951983915069504

class DiodeCore final : public ZdfCore<DiodeCore, 4, 8> {
 public:
  static constexpr bool kTargetsFromSettings = true;

  // States: s0..s3 (0..3), node values y1..y4 of the last sample (4..7).
  void targets(const FilterSettings& s, double, double* t) noexcept {
    t[0] = g_from(s) / 1.1951983915069504;
    t[1] = 19.306221884831885 * resonance(s);
    drive_gains(static_cast<double>(s.drive), t);
  }

  static void derive(double*) noexcept {}

  double mod_scale(const double*) const noexcept { return kDiodeScale; }

  double tick(double x, const double* c) noexcept {
    const double g = c[0], k = c[1];
    const double xd = c[2] * x;
    double* prev = st_ + 4;
    double a[4], b[4] = {0.0, 0.0, 0.0, 0.0}, y[4];
    differences(xd, k, prev, a);
    for (double& v : a) v = sat_secant(v);
    solve(xd, g, k, a, b, y);
    if (solver_.on) {
      if (solver_.iterations < 2) {
        count_failure();
      } else {
        double s0 = newton(xd, g, k, y);
        bool done = 1.0 * 0.1 * s0 * s0 < solver_.tolerance;
        for (std::uint32_t step = 1; !done && step < solver_.iterations - 1; ++step) {
          const double s1 = newton(xd, g, k, y);
          const double rho = s0 == 0.0 ? 1.0 : s1 / s0;
          if (rho < 0.9) done = 32.0 * s1 * rho / (1.0 - rho) < solver_.tolerance;
          s0 = s1;
        }
        if (!done) count_failure();
      }
    }
    for (int i = 0; i < 4; ++i) {
      y[i] = clamp8(y[i]);
      prev[i] = y[i];
      st_[i] = 2.0 * y[i] - st_[i];
    }
    return c[3] * y[3];
  }

  float cost(std::uint8_t q) const noexcept override { return cost_row(q, 61, 260, 652); }

 private:
  static void differences(double xd, double k, const double* y, double* d) noexcept {
    d[0] = xd - k * y[3] - y[0];
    d[1] = y[0] - y[1];
    d[2] = y[1] - y[2];
    d[3] = y[2] - y[3];
  }

  // One Newton step: every S(d) replaced by its tangent at the present differences, the linear
  // system solved; y is updated, and the largest node change is returned.
  double newton(double xd, double g, double k, double* y) const noexcept {
    double d[4], a[4], b[4], next[4];
    differences(xd, k, y, d);
    for (int j = 0; j < 4; ++j) {
      a[j] = sat_slope(d[j]);
      b[j] = sat_intercept(d[j]);
    }
    solve(xd, g, k, a, b, next);
    double change = 0.0;
    for (int i = 0; i < 4; ++i) {
      const double dd = next[i] > y[i] ? next[i] - y[i] : y[i] - next[i];
      if (dd > change) change = dd;
      y[i] = next[i];
    }
    return change;
  }

  // The four node equations with S(d_j) = b_j + a_j d_j, solved by elimination from the last
  // stage upwards (y4 in y3, y3 in y2, y2 in y1), then the first equation with its feedback term.
  void solve(double xd, double g, double k, const double* a, const double* b, double* y) const noexcept {
    const double* s = st_;
    const double ga0 = g * a[0], ga1 = g * a[1], ga2 = g * a[2], ga3 = g * a[3];
    const double p4 = (s[3] + g * b[3]) / (1.0 + ga3);
    const double q4 = ga3 / (1.0 + ga3);
    const double d3 = 1.0 + ga2 + ga3 - ga3 * q4;
    const double p3 = (s[2] + g * (b[2] - b[3]) + ga3 * p4) / d3;
    const double q3 = ga2 / d3;
    const double d2 = 1.0 + ga1 + ga2 - ga2 * q3;
    const double p2 = (s[1] + g * (b[1] - b[2]) + ga2 * p3) / d2;
    const double q2 = ga1 / d2;
    // y3 = r3 + t3 y1, y4 = r4 + t4 y1
    const double r3 = p3 + q3 * p2, t3 = q3 * q2;
    const double r4 = p4 + q4 * r3, t4 = q4 * t3;
    const double den = 1.0 + ga0 + ga1 + ga0 * k * t4 - ga1 * q2;
    y[0] = (s[0] + g * (b[0] - b[1]) + ga0 * xd - ga0 * k * r4 + ga1 * p2) / den;
    y[1] = p2 + q2 * y[0];
    y[2] = r3 + t3 * y[0];
    y[3] = r4 + t4 * y[0];
  }
};

}  // namespace

FilterCore* make_diode_core(float rate, const FilterPlace& place) {
  return build_zdf_core<DiodeCore>(rate, place);
}

}  // namespace vesk::helvix
