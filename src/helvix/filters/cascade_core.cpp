// Cascade core (type 1): four one-pole stages on a saturated input node with resonance feedback.
// Variants 0 and 2 saturate every stage, 1 and 3 only the input; 2 and 3 take the output after
// two stages.

#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/zdf_core.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

// Four one-pole stages whose input node u depends on the fourth stage's output of the same sample,
// u = driven input - k * y[3], so every sample needs an implicit solve. tick solves the linear
// version first, adds the correction left by the last sample, and from that guess either makes one
// secant solve or runs Newton steps. The solved stage outputs then advance the states. derive must
// have filled c[4] to c[7] from c[0] and c[1] before tick reads them.
class CascadeCore final : public ZdfCore<CascadeCore, 4, 5> {
 public:
  static constexpr bool kTargetsFromSettings = true;

  // States: s0..s3 (0..3), z (4).
  void targets(const FilterSettings& s, double, double* t) const noexcept { four_stage_targets(s, t); }
  void take_settings(const FilterSettings& s) noexcept { index_ = variant_index4(s.variant); }

  // With g = 1 and k = 4, G is 0.5, G^4 is 0.0625 and c[7] is 1 / 1.25 = 0.8, the closed-loop gain
  // of the linear solve.
  static void derive(double* c) noexcept {
    const double g = c[0];
    const double G = g / (g + 1.0);
    c[4] = G;
    c[5] = 1.0 - G;
    c[6] = G * G * G * G;
    c[7] = 1.0 / (c[1] * c[6] + 1.0);
  }

  double mod_scale(const double* c) const noexcept { return four_stage_scale(c[1]); }

  double tick(double x, const double* c) noexcept {
    double* s = st_;
    double& z = st_[4];
    const double k = c[1], G = c[4], H = c[5];
    const bool saturating = (index_ & 1) == 0;
    const double xd = c[2] * x;
    // The part of the fourth output that comes from the states alone, with every stage taken as
    // linear.
    const double n4 = H * s[3] + G * (H * s[2] + G * (H * s[1] + G * (H * s[0])));
    const double u_lin = c[7] * (xd - k * n4);
    const double p = z + u_lin;
    double y[4];
    double u;
    if (!solver_.on) {
      // Secants of every saturator at the values the stages take for the input p.
      double sig[4];
      sig[0] = sat_secant(p);
      double prev = H * s[0] + G * sat(p);
      for (int i = 1; i < 4; ++i) {
        sig[i] = saturating ? sat_secant(prev) : 1.0;
        prev = H * s[i] + G * (saturating ? sat(prev) : prev);
      }
      double A = 0.0, B = 1.0;
      double As[4], Bs[4];
      for (int i = 0; i < 4; ++i) {
        A = H * s[i] + G * sig[i] * A;
        B = G * sig[i] * B;
        As[i] = A;
        Bs[i] = B;
      }
      // Each stage is now a line A + B * u, so the feedback equation is linear in u and needs one
      // division.
      u = (xd - k * As[3]) / (1.0 + k * Bs[3]);
      for (int i = 0; i < 4; ++i) y[i] = As[i] + Bs[i] * u;
    } else {
      // At least one step must run, since d and n are read after the loop.
      const std::uint32_t steps = solver_.iterations > 0 ? solver_.iterations : 1;
      u = p;
      double d[4];
      double n = 0.0;
      bool done = false;
      for (std::uint32_t it = 0; it < steps && !done; ++it) {
        y[0] = H * s[0] + G * sat(u);
        d[0] = G * sat_slope(u);
        for (int i = 1; i < 4; ++i) {
          if (saturating) {
            y[i] = H * s[i] + G * sat(y[i - 1]);
            d[i] = G * sat_slope(y[i - 1]) * d[i - 1];
          } else {
            y[i] = H * s[i] + G * y[i - 1];
            d[i] = G * d[i - 1];
          }
        }
        const double F = u - xd + k * y[3];
        const double dF = 1.0 + k * d[3];
        n = F / dF;
        u = u - n;
        done = converged(n);
      }
      if (!done) count_failure();
      // The stages were evaluated before the last step moved u by -n; this carries them along
      // their slopes to the new u.
      for (int i = 0; i < 4; ++i) y[i] -= d[i] * n;
    }
    for (int i = 0; i < 4; ++i) {
      y[i] = clamp8(y[i]);
      s[i] = 2.0 * y[i] - s[i];
    }
    z = u - u_lin;
    return c[3] * (index_ >= 2 ? y[1] : y[3]);
  }

  float cost(std::uint8_t q) const noexcept override {
    return (index_ & 1) == 0 ? cost_row(q, 47, 105, 312) : cost_row(q, 33, 69, 138);
  }

 private:
  int index_ = 0;
};

}  // namespace

FilterCore* make_cascade_core(float rate, const FilterPlace& place) {
  return build_zdf_core<CascadeCore>(rate, place);
}

}  // namespace vesk::helvix
