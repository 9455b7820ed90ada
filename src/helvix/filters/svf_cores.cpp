// The two state-variable cores: the Morph SVF (type 4), whose variant morphs low-pass, notch,
// high-pass, band-pass and back, and the OTA (type 5) with a 24 dB low-pass and three 12 dB
// modes. Both saturate their band node; the resonance can drive them into self-oscillation.

#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/zdf_core.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

// The section takes 0.5 away for small signals, leaving sqrt 2.
constexpr double kFixedDamping = 1.9142135623730951;  // sqrt 2 + 0.5

// Damping from the resonance; the section's saturating term takes 0.5 away again.
double svf_damping(double r) noexcept {
  // Net of that 0.5, damping falls from 2 at r = 0 to 0.335 at 0.9 and -0.15 at 1, where small
  // signals grow until saturation holds them. The squared term starts at 0, so value and slope
  // both join smoothly at 0.9.
  if (r <= 0.9) return 2.0 - 1.85 * r + 0.5;
  const double v = (r - 0.9) / 0.1;
  return 2.0 - 1.85 * r - 0.3 * v * v + 0.5;
}

// v is the band node after clamping; m is its saturated value from before the clamp.
struct SectionOut {
  double lp, v, m;
};

// One saturating SVF section: C and R its damping terms, c6 = g / 2.
template <typename Core>
SectionOut svf_section(Core& core, double in, double& sa, double& sb, double& z, double g, double C, double R,
                       double c6) noexcept {
  // Solves C * v - c6 * sat(v) = f for the band node v. R = 1 / (C - c6) gives the linear answer
  // a: with g = 1 and damping 2.5, C is 4.5, c6 is 0.5 and R is 0.25.
  const double f = sa + g * (in - sb);
  const double a = R * f;
  const double p = z + a;
  // This secant estimate is the result when the solver is off and its starting point when it is
  // on.
  double v = f / (C - c6 * sat_secant(p));
  const ZdfSolver& solver = core.solver();
  if (solver.on) {
    const double tol = solver.tolerance / 1000.0 > 1e-12 ? solver.tolerance / 1000.0 : 1e-12;
    std::uint32_t left = solver.iterations;
    // The residual is tested before each move, so n iterations allow n moves and n + 1 tests. A
    // NaN never passes the test, but the countdown still ends the loop.
    for (;;) {
      const double r = (C * v - f - c6 * sat(v)) / (C - c6 * sat_slope(v));
      if ((r < 0.0 ? -r : r) <= tol) break;
      if (left == 0) {
        core.count_failure();
        break;
      }
      --left;
      v = v - r;
    }
  }
  const double m = sat(v);
  // Taken before the clamp, so the next prediction corrects for the saturation alone.
  z = v - a;
  v = clamp8(v);
  const double lp = clamp8(sb + g * v);
  sa = 2.0 * v - sa;
  sb = 2.0 * lp - sb;
  return {lp, v, m};
}

class MorphSvfCore final : public ZdfCore<MorphSvfCore, 6, 3> {
 public:
  static constexpr bool kTargetsFromSettings = true;

  // States: s1, s2, z.
  void targets(const FilterSettings& s, double, double* t) noexcept {
    t[0] = g_from(s);
    t[1] = svf_damping(resonance(s));
    drive_gains(static_cast<double>(s.drive), t);
    // Saved because t[3] is about to be overwritten by the low-pass share of the output gain.
    const double out = t[3];
    double lp = 1.0, bp = 0.0, hp = 0.0;
    const double var = static_cast<double>(s.variant);
    // Quarter steps land on pure shapes: 0 is low-pass, 0.25 low plus high (notch), 0.5 high-pass,
    // 0.75 band-pass and 1 low-pass again. Between them weights fade linearly, so 0.625 mixes half
    // band and half high. NaN or a value outside 0..1 keeps the low-pass.
    if (var >= 0.0 && var <= 1.0) {
      const double p = 4.0 * var;
      if (p < 1.0) {
        hp = p;
      } else if (p < 2.0) {
        lp = 2.0 - p;
        hp = 1.0;
      } else if (p < 3.0) {
        lp = 0.0;
        bp = p - 2.0;
        hp = 3.0 - p;
      } else {
        lp = p - 3.0;
        bp = 4.0 - p;
      }
    }
    t[3] = lp * out;
    t[4] = bp * out;
    t[5] = hp * out;
  }

  static void derive(double* c) noexcept {
    const double g = c[0];
    c[6] = g * (g + c[1]) + 1.0;
    c[7] = g / 2.0;
    c[8] = 1.0 / (c[6] - c[7]);
  }

  double mod_scale(const double*) const noexcept { return 1.0; }

  double tick(double x, const double* c) noexcept {
    const double xd = c[2] * x;
    const SectionOut o = svf_section(*this, xd, st_[0], st_[1], st_[2], c[0], c[6], c[8], c[7]);
    // The high-pass is rebuilt as the input to the first integrator, with m / 2 as the saturating
    // term that offsets the extra 0.5 in the damping.
    return c[3] * o.lp + c[4] * o.v + c[5] * (o.m / 2.0 + xd - c[1] * o.v - o.lp);
  }

  float cost(std::uint8_t q) const noexcept override { return cost_row(q, 25, 92, 188); }
};

// Mode 0 runs two sections in series; the other modes run one section on the first three states
// and tap its low, high or band output.
class OtaCore final : public ZdfCore<OtaCore, 4, 6> {
 public:
  static constexpr bool kTargetsFromSettings = true;

  // States: s0, s1, z0 (first section), s2, s3, z1 (second section).
  void targets(const FilterSettings& s, double, double* t) noexcept {
    t[0] = g_from(s);
    t[1] = svf_damping(resonance(s));
    drive_gains(static_cast<double>(s.drive), t);
  }
  // The mode is kept outside targets(), which therefore depends on the settings alone.
  void take_settings(const FilterSettings& s) noexcept { index_ = variant_index4(s.variant); }

  // c[4] and c[7] serve the fixed-damping section, c[5] and c[8] the resonant one; c[6] is shared.
  static void derive(double* c) noexcept {
    const double g = c[0];
    c[4] = g * (g + kFixedDamping) + 1.0;
    c[5] = g * (g + c[1]) + 1.0;
    c[6] = g / 2.0;
    c[7] = 1.0 / (c[4] - c[6]);
    c[8] = 1.0 / (c[5] - c[6]);
  }

  double mod_scale(const double*) const noexcept { return 1.0; }

  double tick(double x, const double* c) noexcept {
    const double xd = c[2] * x;
    const double g = c[0];
    if (index_ == 0) {
      const SectionOut a = svf_section(*this, xd, st_[0], st_[1], st_[2], g, c[4], c[7], c[6]);
      // Resonance acts only in this second section. Each section solves by itself, so one sample
      // can count two failures.
      const SectionOut b = svf_section(*this, a.lp, st_[3], st_[4], st_[5], g, c[5], c[8], c[6]);
      return c[3] * b.lp;
    }
    const SectionOut o = svf_section(*this, xd, st_[0], st_[1], st_[2], g, c[5], c[8], c[6]);
    if (index_ == 1) return c[3] * o.lp;
    if (index_ == 2) return c[3] * (o.m / 2.0 + xd - c[1] * o.v - o.lp);
    return c[3] * o.v;
  }

  float cost(std::uint8_t q) const noexcept override {
    return index_ == 0 ? cost_row(q, 46, 140, 308) : cost_row(q, 23, 88, 180);
  }

 private:
  int index_ = 0;
};

}  // namespace

FilterCore* make_morph_svf_core(float rate, const FilterPlace& place) {
  return build_zdf_core<MorphSvfCore>(rate, place);
}

FilterCore* make_ota_core(float rate, const FilterPlace& place) {
  return build_zdf_core<OtaCore>(rate, place);
}

}  // namespace vesk::helvix
