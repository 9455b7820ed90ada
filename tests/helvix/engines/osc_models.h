#pragma once
// Plain models the oscillator and wavetable probes share: corrections placed one event at a time by
// absolute sample index, and the warp stages from their formulas.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "helvix/engines/blep_table.h"

namespace vesk::helvix::test {

// ---- Corrections placed one event at a time, kept by absolute sample index. ----

struct Corrections {
  const BlepTables& t;
  double J;
  double fraction;  // lag - J: corrections placed earlier by this
  std::vector<double> at, size, terms;  // each sample's correction, its terms' magnitudes and count

  // Placed as the oscillators place them (earlier by the whole lag's remainder), or by `shift`.
  explicit Corrections(const BlepTables& table) : Corrections(table, table.lag_fraction) {}
  Corrections(const BlepTables& table, double shift) : t(table), J(table.delay), fraction(shift) {}
  // The 1025-point curve the rows sample (point j = r + 32 k is row r, tap k), read at a real index.
  static double curve(const float (&rows)[33][32], int j) { return j < 1024 ? rows[j % 32][j / 32] : rows[32][31]; }
  static double point(const float (&rows)[33][32], double index) {
    const int j = std::min(static_cast<int>(std::floor(index)), 1023);
    return curve(rows, j) + (index - j) * (curve(rows, j + 1) - curve(rows, j));
  }
  // An event at fraction e of sample n's interval (sample n lies 1 - e after it).
  void add(std::size_t n, double e, double amount, bool ramp) {
    if (amount == 0 || !std::isfinite(amount)) return;
    if (at.size() < n + 40) at.resize(n + 64, 0.0), size.resize(n + 64, 0.0), terms.resize(n + 64, 0.0);
    double w = 1 - e;
    if (!std::isfinite(w)) w = 0;
    w = std::clamp(w, 0.0, 0.999999) - fraction;
    std::size_t first = 0;
    if (w < 0) w += 1, first = 1;
    if (w < 0) w = 0;
    for (std::size_t m = first; m < 32; ++m) {
      const double tau = static_cast<double>(m - first) + w;
      const double shape = point(ramp ? t.ramp : t.step, 32 * tau);
      const double ideal = ramp ? std::max(tau - J, 0.0) : (tau >= J ? 1.0 : 0.0);
      at[n + m] += amount * (shape - ideal);
      size[n + m] += std::fabs(amount) * (std::fabs(shape) + ideal);
      terms[n + m] += 1;
    }
  }
  double take(std::size_t n) const { return n < at.size() ? at[n] : 0.0; }
  // How far an f32 sum of the terms may stray: a few roundings of each term and of each partial sum.
  double tolerance(std::size_t n) const {
    return n < size.size() ? 2e-6 + (3 + terms[n]) * 1.2e-7 * size[n] : 2e-6;
  }
  void clear_from(std::size_t n) {
    for (std::size_t i = n; i < at.size(); ++i) at[i] = size[i] = 0;
  }
};

// ---- Warp stages, from their formulas. ----

struct ModelStage {
  int kind = 0;
  double k = 1, a = 1, b = 1;
};
struct ModelWarp {
  ModelStage st[2];
  bool identity = true, has_break = false;
  double break_x = 0, break_change = 0;
};

inline ModelWarp model_warp(const std::uint8_t (&types)[2], const float (&amounts)[2], double inc) {
  ModelWarp w;
  int warping = 0, last = -1;
  for (int s = 0; s < 2; ++s) {
    float f = amounts[s];
    if (std::isnan(f)) f = 0;
    f = std::clamp(f, 0.0f, 1.0f);
    const double g = 0.5 - 0.45 * f;
    ModelStage& st = w.st[s];
    if (f == 0) continue;
    switch (types[s]) {
      case 1: st = {1, 1 + 7.0 * f}; break;
      case 2: st = {2, g / (1 - g)}; break;
      case 3: st = {3, 1 / (1 - 0.9 * f)}; break;
      case 4:
        if (inc / 32 <= f / 2.0) st = {4, 1 - f / 2.0, 1 / (1 - f / 2.0), 1 / (f / 2.0)};
        break;
      case 5: st = {5, g, 0.5 / g, 0.5 / (1 - g)}; break;
      default: break;
    }
    if (st.kind) ++warping, last = s;
  }
  w.identity = warping == 0;
  if (warping == 1) {
    const ModelStage& st = w.st[last];
    if (st.kind == 3) w.has_break = true, w.break_x = 1 / st.k, w.break_change = -st.k;
    if (st.kind == 4) w.has_break = true, w.break_x = st.k, w.break_change = -(st.a + st.b);
    if (st.kind == 5) w.has_break = true, w.break_x = st.k, w.break_change = st.b - st.a;
  }
  return w;
}

inline double stage(const ModelStage& s, double x) {
  if (s.kind == 1) return x * s.k;
  if (s.kind < 2 || s.kind > 5) return x;
  const double whole = std::floor(x), f = x - whole;
  double y = f;
  if (s.kind == 2) y = f / (f + (1 - f) * s.k);
  if (s.kind == 3) y = std::min(f * s.k, 0.999999999);
  if (s.kind == 4) y = f < s.k ? f * s.a : (1 - f) * s.b;
  if (s.kind == 5) y = f < s.k ? f * s.a : (f - s.k) * s.b + 0.5;
  return whole + y;
}
inline double warp_of(const ModelWarp& w, double p) { return w.identity ? p : stage(w.st[1], stage(w.st[0], p)); }

}  // namespace vesk::helvix::test
