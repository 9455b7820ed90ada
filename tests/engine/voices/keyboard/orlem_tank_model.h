#pragma once
// A plain model of the Orlem's spring tank, for the keyboard voices' tests.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vesk::engine::test {

// The spring tank: four combs, each read, damped 0.8 v + 0.2 × its damping and written back as the
// input plus 0.84 × the damping, summed into two all-passes that keep b + 0.5 e and pass e − b, a
// quarter of that out; each line trunc((base + spread) × rate / 44100) samples long (at least one).
struct OrlemTankModel {
  struct Line {
    std::vector<double> buf;
    std::size_t pos = 0;
    double damp = 0.0;
  };
  std::array<Line, 4> combs;
  std::array<Line, 2> allpasses;
  OrlemTankModel(double spread, double rate) {
    const double cb[4] = {1557, 1617, 1491, 1422}, ab[2] = {225, 556};
    const auto len = [&](double base) {
      return static_cast<std::size_t>(std::max(std::trunc((base + spread) * rate / 44100.0), 1.0));
    };
    for (int i = 0; i < 4; ++i) combs[i].buf.assign(len(cb[i]), 0.0);
    for (int i = 0; i < 2; ++i) allpasses[i].buf.assign(len(ab[i]), 0.0);
  }
  double step(double in) {
    double b = 0.0;
    for (Line& c : combs) {
      const double v = c.buf[c.pos];
      c.damp = 0.8 * v + 0.2 * c.damp;
      c.buf[c.pos] = in + 0.84 * c.damp;
      c.pos = (c.pos + 1) % c.buf.size();
      b += v;
    }
    for (Line& a : allpasses) {
      const double e = a.buf[a.pos];
      a.buf[a.pos] = b + 0.5 * e;
      a.pos = (a.pos + 1) % a.buf.size();
      b = e - b;
    }
    return 0.25 * b;
  }
};

}  // namespace vesk::engine::test
