#pragma once
// What the kit probes share: the plain signals their models are written in (noise, phases, one-pole
// and band-pass filters, exponential decays), their draws of rates and of values at and past a
// range's ends, and a kit engine's panel as a host sets it and the kit reads it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "kit_harness.h"

namespace vesk::engine::kit_probe {

inline constexpr double kPi2 = 6.283185307179586;  // 2π
inline constexpr double kRates[] = {8000.0, 11025.0, 22050.0, 32768.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

inline double uni(std::mt19937_64& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
inline int pick(std::mt19937_64& g, int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); }
/// A value mostly inside [lo, hi], sometimes at an end or past it.
inline double edgy(std::mt19937_64& g, double lo, double hi, double past) {
  switch (pick(g, 8)) {
    case 0: return lo;
    case 1: return hi;
    case 2: return lo - uni(g, 0.0, past);
    case 3: return hi + uni(g, 0.0, past);
    default: return uni(g, lo, hi);
  }
}
inline double rate_of(std::mt19937_64& g) { return kRates[pick(g, static_cast<int>(std::size(kRates)))]; }

// --- the plain signals the voices are written in ---

inline std::uint32_t seed_for(std::uint64_t serial) { return static_cast<std::uint32_t>(serial) * 0x9E3779B1u ^ 0x2545F491u; }
inline double noise(std::uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return 2.0 * static_cast<double>(s >> 8) / 16777216.0 - 1.0;
}
inline double wrap(double x) { return x - std::floor(x); }
inline double env(double t, double x) { return std::exp(-6.9078 * t / std::max(x, 0.001)); }
struct Lp {
  double y = 0.0;
  double operator()(double f, double r, double x) { return y += (1.0 - std::exp(-kPi2 * f / r)) * (x - y); }
};
struct Hp {
  double y = 0.0, x1 = 0.0;
  double operator()(double f, double r, double x) {
    y = std::exp(-kPi2 * f / r) * (y + x - x1);
    x1 = x;
    return y;
  }
};
struct Bp {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  double operator()(double f, double q, double r, double x) {
    const double w = kPi2 * std::clamp(f / r, 0.0005, 0.45);
    const double a = std::sin(w) / (2.0 * q);
    const double y = (2.0 * std::cos(w) / (1.0 + a)) * y1 + (a / (1.0 + a)) * (x - x2) - ((1.0 - a) / (1.0 + a)) * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};
struct Phase {
  double p = 0.0;
  double operator()(double f, double r) {
    const double old = p;
    p = wrap(p + f / r);
    return old;
  }
};

/// Every field of a strike's parameters the same (as numbers: NaN differs from itself).
inline bool same_part_params(const PartParams& a, const PartParams& b) {
  return a.level == b.level && a.tune == b.tune && a.third == b.third && a.decay == b.decay &&
         a.velocity == b.velocity && a.sixth == b.sixth && a.seventh == b.seventh && a.eighth == b.eighth &&
         a.start == b.start;
}

// --- a kit engine's panel ---

/// A panel value as the kit reads it.
inline double panel_value(Engine& e, const std::string& key) {
  return kit_values(e)[e.instance.controls.index_of(key).value];
}
/// Sets a panel value to its 17 digits; one the panel refuses leaves the old one (a model reads the
/// values back with panel_value).
inline void panel_try(Engine& e, const std::string& key, double v) {
  char num[64];
  std::snprintf(num, sizeof num, "%.17g", v);
  (void)apply_command_json(e, R"({"type":"panel.set","payload":{"key":")" + key + R"(","value":)" + num + "}}",
                           host_participant());
}
/// A value mostly in [lo, hi], sometimes at or past an end, now and then huge.
inline double wild(std::mt19937_64& g, double lo, double hi, double past) {
  static constexpr double kHuge[] = {1e300, -1e300, 1e30, -1e30};
  return pick(g, 10) == 0 ? kHuge[pick(g, 4)] : edgy(g, lo, hi, past);
}

}  // namespace vesk::engine::kit_probe
