// Ladder core (type 0): an input node and four saturating trapezoidal stages in a loop with
// resonance feedback; the cutoff coefficient is scaled with the resonance. Variant bit: output
// after two stages instead of four.

#include <bit>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

  // Two ladders (the two channels of a stage) in the two lanes of a vector: per sample each core's
  // ramp and modulation as in process, then both ticks at once, each lane doing the scalar tick's
  // operations. A sample where either input is not finite runs the scalar path for both.
  bool process_pair(FilterCore& other, std::span<float> data, std::span<float> other_data,
                    std::span<const float> modulation) noexcept override {
    auto* o = dynamic_cast<LadderCore*>(&other);
    if (o == nullptr || o == this || other_data.size() != data.size() || solver_.on != o->solver_.on ||
        solver_.iterations != o->solver_.iterations || solver_.tolerance != o->solver_.tolerance)
      return false;
    LadderCore* cores[2] = {this, o};
    float* out[2] = {data.data(), other_data.data()};
    double mod_set[2][16];
    // The memories stay in lanes over the run (written back around the rare scalar samples), and the
    // lane coefficients are packed again only when a ramp or modulation moves them.
    PairState st = load_pair(*o);
    PairCoefs pc{};
    bool packed_base = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const double* set[2];
      bool moved = false;
      for (int l = 0; l < 2; ++l) {
        LadderCore& c = *cores[l];
        if (c.ramp_remaining_ > 0) {
          for (int j = 0; j < kBase; ++j) c.c_[j] += c.step_[j];
          --c.ramp_remaining_;
          derive(c.c_);
          moved = true;
        }
        set[l] = c.c_;
        if (i < modulation.size()) {
          c.modulated(static_cast<double>(modulation[i]), mod_set[l]);
          set[l] = mod_set[l];
        }
      }
      if (i < modulation.size()) {
        pc = pack(set[0], set[1]);
        packed_base = false;
      } else if (moved || !packed_base) {
        pc = pack(set[0], set[1]);
        packed_base = true;
      }
      const double x0 = static_cast<double>(out[0][i]), x1 = static_cast<double>(out[1][i]);
      double y[2];
      if (finite(x0) && finite(x1)) {
        tick_pair(*o, st, pc, flush_tiny(x0), flush_tiny(x1), y);
      } else {
        store_pair(*o, st);
        y[0] = finite(x0) ? tick(flush_tiny(x0), set[0]) : x0;
        y[1] = finite(x1) ? o->tick(flush_tiny(x1), set[1]) : x1;
        st = load_pair(*o);
      }
      for (int l = 0; l < 2; ++l) {
        if (!finite(y[l])) {
          store_pair(*o, st);
          cores[l]->clear_state();
          st = load_pair(*o);
          out[l][i] = 0.0f;
        } else {
          out[l][i] = static_cast<float>(y[l]);
        }
      }
    }
    store_pair(*o, st);
    for (LadderCore* c : cores) {
      const std::uint64_t total = static_cast<std::uint64_t>(c->pending_) + data.size();
      c->pending_ = total > 4294967295ULL ? 4294967295U : static_cast<std::uint32_t>(total);
    }
    return true;
  }

 private:
  using D2 = double __attribute__((vector_size(16)));

  static D2 lanes(const double* a, const double* b, int j) noexcept { return D2{a[j], b[j]}; }
  template <class T>
  static T splat(double x) noexcept {
    if constexpr (std::is_same_v<T, double>)
      return x;
    else
      return T{x, x};
  }
  static D2 magnitude(D2 v) noexcept {
    using Bits = std::uint64_t __attribute__((vector_size(16)));
    return std::bit_cast<D2>(std::bit_cast<Bits>(v) & 0x7fffffffffffffffULL);
  }
  // Limits keeping a NaN (a comparison with NaN is false, so v comes back).
  static D2 at_most(double c, D2 v) noexcept {
#if defined(__SSE2__)
    return D2(_mm_min_pd(__m128d{c, c}, __m128d(v)));  // v when either is NaN, as below
#else
    return c < v ? D2{c, c} : v;
#endif
  }
  static D2 at_least(double c, D2 v) noexcept {
#if defined(__SSE2__)
    return D2(_mm_max_pd(__m128d{c, c}, __m128d(v)));
#else
    return c > v ? D2{c, c} : v;
#endif
  }
  static D2 clamp8_lanes(D2 v) noexcept { return at_least(-8.0, at_most(8.0, v)); }
  // The saturator's slope and intercept: outside -1..1 both polynomials, read at the limit, give the
  // outside values exactly ((1 - 1)^2 = 0 and 4/15 x 2 = 8/15), so the input is limited instead.
  static void sat_lanes(D2 v, D2& slope, D2& intercept) noexcept {
    const D2 w = at_least(-1.0, at_most(1.0, v));
    const D2 a = 1.0 - w * w;
    slope = a * a;
    const D2 w2 = w * w;
    intercept = (4.0 / 15.0) * (w2 * w) * (5.0 - 3.0 * w2);
  }

  // solve() with lane 0 on this core's memories and lane 1 on o's.
  D2 solve_lanes(const D2* pts, D2 xd, D2 k, D2 E, const D2* s, D2* y) const noexcept {
    D2 a[5], I[5];
    for (int j = 0; j < 5; ++j) sat_lanes(pts[j], a[j], I[j]);
    return solve_chain(a, I, xd, k, E, s, y);
  }

  // The memories of this core (lane 0) and o (lane 1).
  struct PairState {
    D2 s[4], z[4], z0;
  };
  PairState load_pair(const LadderCore& o) const noexcept {
    PairState p;
    for (int i = 0; i < 4; ++i) {
      p.s[i] = lanes(st_, o.st_, i);
      p.z[i] = lanes(st_ + 4, o.st_ + 4, i);
    }
    p.z0 = lanes(st_, o.st_, 8);
    return p;
  }
  void store_pair(LadderCore& o, const PairState& p) noexcept {
    for (int i = 0; i < 4; ++i) {
      st_[i] = p.s[i][0];
      o.st_[i] = p.s[i][1];
      st_[4 + i] = p.z[i][0];
      o.st_[4 + i] = p.z[i][1];
    }
    st_[8] = p.z0[0];
    o.st_[8] = p.z0[1];
  }
  // The coefficients a tick reads, lane 0 from set c0 and lane 1 from c1.
  struct PairCoefs {
    D2 k, G, H, E, in_gain, out_gain, feed, g2, g3, g4;
  };
  static PairCoefs pack(const double* c0, const double* c1) noexcept {
    return {lanes(c0, c1, 1), lanes(c0, c1, 4), lanes(c0, c1, 5), lanes(c0, c1, 10), lanes(c0, c1, 2),
            lanes(c0, c1, 3), lanes(c0, c1, 9), lanes(c0, c1, 6), lanes(c0, c1, 7), lanes(c0, c1, 8)};
  }

  // tick() of this core (lane 0, input x0) and o (lane 1, input x1) on the lane memories.
  void tick_pair(LadderCore& o, PairState& st, const PairCoefs& c, double x0, double x1, double* out) noexcept {
    D2* s = st.s;
    D2* z = st.z;
    const D2 k = c.k, G = c.G, H = c.H, E = c.E;
    const D2 xd = c.in_gain * D2{x0, x1};
    D2 m[4];
    m[0] = H * s[0];
    m[1] = H * s[1] + G * m[0];
    m[2] = H * s[2] + G * m[1];
    m[3] = H * s[3] + G * m[2];
    const D2 u_lin = c.feed * (xd - k * m[3]);
    const D2 gp[4] = {G, c.g2, c.g3, c.g4};
    D2 y_lin[4];
    for (int i = 0; i < 4; ++i) y_lin[i] = m[i] + gp[i] * u_lin;

    D2 y[4] = {};
    if (!solver_.on) {
      const D2 pts[5] = {st.z0 + u_lin, z[0] + y_lin[0], z[1] + y_lin[1], z[2] + y_lin[2], z[3] + y_lin[3]};
      const D2 u = solve_lanes(pts, xd, k, E, s, y);
      st.z0 = u - u_lin;
    } else {
      D2 est[5];
      for (int i = 0; i < 4; ++i) est[i + 1] = z[i] + y_lin[i];
      est[0] = xd - k * est[4];
      const std::uint32_t steps = solver_.iterations > 0 ? solver_.iterations : 1;
      using M2 = decltype(D2{} < D2{});
      M2 done = {0, 0};
      const double tol = solver_.tolerance;
      for (std::uint32_t it = 0; it < steps && !(done[0] && done[1]); ++it) {
        D2 yn[4];
        const D2 un = solve_lanes(est, xd, k, E, s, yn);
        D2 change = {0.0, 0.0};
        for (int i = 0; i < 4; ++i) {
          // |a - b| is a - b or b - a exactly, as the scalar solver picks.
          const D2 d = magnitude(yn[i] - est[i + 1]);
          change = d > change ? d : change;
        }
        const M2 active = done == 0;
        if (active[0] && active[1]) {
          est[0] = un;
          for (int i = 0; i < 4; ++i) y[i] = est[i + 1] = yn[i];
        } else {
          est[0] = active ? un : est[0];
          for (int i = 0; i < 4; ++i) {
            y[i] = active ? yn[i] : y[i];
            est[i + 1] = active ? yn[i] : est[i + 1];
          }
        }
        done = done | (active & (1.0 * 4.0 * change * change < tol));
      }
      if (!done[0]) count_failure();
      if (!done[1]) o.count_failure();
    }
    for (int i = 0; i < 4; ++i) {
      y[i] = clamp8_lanes(y[i]);
      z[i] = y[i] - y_lin[i];
      s[i] = 2.0 * y[i] - s[i];
    }
    out[0] = c.out_gain[0] * (bit_ ? y[1][0] : y[3][0]);
    out[1] = c.out_gain[1] * (o.bit_ ? y[1][1] : y[3][1]);
  }

  // Every saturator replaced by its tangent at the given points (input node, then y1..y4); the
  // linear chain (E + a_i) y_i = E s + I_(i-1) - I_i + a_(i-1) y_(i-1) with u = x' - k y4 is
  // solved in closed form. Returns u and writes y.
  double solve(const double* pts, double xd, double k, double E, double* y) const noexcept {
    double a[5], I[5];
    for (int j = 0; j < 5; ++j) {
      a[j] = sat_slope(pts[j]);
      I[j] = sat_intercept(pts[j]);
    }
    return solve_chain(a, I, xd, k, E, st_, y);
  }

  // The linear chain in closed form from the tangents' slopes a and intercepts I, for one channel
  // (T = double) or two side by side (T = D2, each lane the same operations). Returns u, writes y.
  template <class T>
  static T solve_chain(const T* a, const T* I, T xd, T k, T E, const T* s, T* y) noexcept {
    T A[4], B[4];
    T pa = splat<T>(0.0), pb = splat<T>(1.0);  // y0 = u
    for (int i = 0; i < 4; ++i) {
      const T den = E + a[i + 1];
      const T alpha = (E * s[i] + I[i] - I[i + 1]) / den;
      const T beta = a[i] / den;
      A[i] = alpha + beta * pa;
      B[i] = beta * pb;
      pa = A[i];
      pb = B[i];
    }
    const T u = (xd - k * A[3]) / (1.0 + k * B[3]);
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
