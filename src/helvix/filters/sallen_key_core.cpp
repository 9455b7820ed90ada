// Sallen-Key core (type 3): two integrators around one saturating node, solved per sample by a
// linearised step or Newton iteration. Variant 1 (variant >= 0.5) is the alternative network.

#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/zdf_core.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

// targets() fills c[0..3] (g, k, input gain, output gain), derive() works out c[4..14] from g and
// k, and tick() reads both. The output is the saturated node q times c[3], in either network.
class SallenKeyCore final : public ZdfCore<SallenKeyCore, 4, 3> {
 public:
  // Its targets() also clears the memories when the variant bit changes: always run.
  static constexpr bool kTargetsFromSettings = false;

  // States: s0, s1, z.
  void targets(const FilterSettings& s, double, double* t) noexcept {
    t[0] = g_from(s);
    t[1] = 1.0 + 2.1 * resonance(s);
    drive_gains(static_cast<double>(s.drive), t);
    const bool bit = s.variant >= 0.5f;
    // The two networks store different node values in s0, s1 and z, so memories left by one would
    // be wrong starting values for the other.
    if (bit != variant_) clear_state();
    variant_ = bit;
  }

  // Order matters: c[8] reads c[6], and the reciprocals read the sums above them. Both networks
  // share the linear denominator g * g + (3 - k) * g + 1, which stays positive for positive g
  // while k < 5. With g = 1 and k = 1, c[12] is 1/4 and c[9] is 3/4.
  static void derive(double* c) noexcept {
    const double g = c[0], k = c[1];
    const double d = 2.0 * g + 1.0;
    c[4] = 1.0 / d;
    c[5] = g / d;
    c[6] = 2.0 * k * g / d;
    c[7] = g + 1.0 - g * g / d;
    c[8] = g * c[6] - k * g;
    c[9] = 1.0 / (c[7] + c[8]);
    c[10] = k * g;
    c[11] = g * (g + 3.0) + 1.0;
    c[12] = 1.0 / (c[11] - k * g);
    c[13] = g + 1.0;
    c[14] = d;
  }

  double mod_scale(const double*) const noexcept { return 1.0; }

  double tick(double x, const double* c) noexcept {
    double& s0 = st_[0];
    double& s1 = st_[1];
    double& z = st_[2];
    const double g = c[0], kg = c[10];
    const double xd = c[2] * x;
    if (variant_) {
      const double e = xd - (g + 1.0) * s1 - s0;
      // f solves the node with the saturation taken as linear. Adding z, the last sample's gap
      // between solved and linear values, predicts where to linearise.
      const double f = c[12] * e;
      const double p = z + f;
      double o = e / (c[11] - kg * sat_secant(p));
      double q;
      if (solver_.on) {
        // At least one step runs even for an iteration count of 0, because q below needs a
        // computed r.
        const std::uint32_t steps = solver_.iterations > 0 ? solver_.iterations : 1;
        bool done = false;
        double o_old = o, r = 0.0;
        for (std::uint32_t it = 0; it < steps && !done; ++it) {
          r = (c[11] * o - kg * sat(o) - e) / (c[11] - kg * sat_slope(o));
          o_old = o;
          o = o - r;
          done = converged(r);
        }
        if (!done) count_failure();
        // q is the tangent at o_old evaluated at the new o, not sat(o). This keeps c[11] * o - kg
        // * q = e, apart from rounding, even when the iteration stops early.
        q = sat(o_old) - sat_slope(o_old) * r;
      } else {
        q = sat_secant(p) * o;
      }
      const double v = clamp8(s1 + g * o);
      const double w = clamp8(xd - s1 - (g + 1.0) * o);
      s0 = 2.0 * w - s0;
      s1 = 2.0 * v - s1;
      z = o - f;
      return c[3] * q;
    }
    const double d = c[4] * (g * xd + s1);
    const double e = c[9] * (s0 + g * d);
    const double p = z + e;
    if (solver_.on) {
      const std::uint32_t steps = solver_.iterations > 0 ? solver_.iterations : 1;
      double f = p, f_old = p, r = 0.0;
      bool done = false;
      for (std::uint32_t it = 0; it < steps && !done; ++it) {
        // Newton step on c[7] * f + c[8] * sat(f) = s0 + g * d, the node equation after the second
        // integrator has been eliminated.
        r = (c[7] * f + c[8] * sat(f) - (s0 + g * d)) / (c[7] + c[8] * sat_slope(f));
        f_old = f;
        f = f - r;
        done = converged(r);
      }
      if (!done) count_failure();
      const double q = sat(f_old) - sat_slope(f_old) * r;
      f = clamp8(f);
      const double t = clamp8(d + c[5] * f - c[6] * q);
      z = f - e;
      s0 = 2.0 * f - s0;
      s1 = 2.0 * t - s1;
      return c[3] * q;
    }
    // Without the solver, sat is replaced by its tangent b + a * t at p, leaving two linear
    // equations solved by Cramer's rule. Here t is the saturating node, called f in the solver
    // branch, and u is the second integrator.
    const double a = sat_slope(p), b = sat_intercept(p);
    const double x2 = g * xd + s1 - 2.0 * b * kg;
    const double o2 = (g + 1.0) - a * kg;
    const double m = 1.0 / (o2 * c[14] + g * (2.0 * a * kg - g));
    const double t = clamp8(((s0 + b * kg) * c[14] + g * x2) * m);
    const double u = clamp8((o2 * x2 - (s0 + b * kg) * (2.0 * a * kg - g)) * m);
    z = t - e;
    s0 = 2.0 * t - s0;
    s1 = 2.0 * u - s1;
    return c[3] * (b + a * t);
  }

  float cost(std::uint8_t q) const noexcept override {
    return variant_ ? cost_row(q, 19, 61, 130) : cost_row(q, 27, 61, 131);
  }

 private:
  bool variant_ = false;
};

}  // namespace

FilterCore* make_sallen_key_core(float rate, const FilterPlace& place) {
  return build_zdf_core<SallenKeyCore>(rate, place);
}

}  // namespace vesk::helvix
