#pragma once
// The small signals the kits' part synths are written in: the part's noise, exponential envelopes,
// one-pole low- and high-passes, the constant-peak band-pass and phases. Each synth calls them in a
// fixed order every frame, so each call takes the next places of the part's synth state for its
// memories (a synth that uses the metallic source starts after its six phases).

#include <cmath>
#include <cstdint>

#include "engine/dsp/dsp_math.h"
#include "engine/voices/kits/kit_machinery.h"

namespace vesk::engine {

/// Any: exp(−6.9078 t / max(d, 0.001)): a thousandth at t = d.
inline double part_env(double t, double d) noexcept { return std::exp(-6.9078 * t / std::fmax(d, 0.001)); }
/// Any: a triangle of a phase, 1 − 4 |p − 0.5|.
inline double part_tri(double p) noexcept { return 1.0 - 4.0 * std::fabs(p - 0.5); }
/// Any: the one-pole coefficient exp(−2π f / rate).
inline double pole(double f, double rate) noexcept { return std::exp(-dsp::kTwoPi * f / rate); }
/// RT: the part's next noise value in [−1, 1) from the voices' generator.
inline double kit_noise(std::uint32_t& seed) noexcept { return dsp::lcg_white(dsp::lcg_next(seed)); }

/// Any: the noise of a read position o (0 to 1) through a stored sound: a value in [−1, 1) that
/// depends only on the position, so every strike of a part plays the same noise.
inline double stored_position_noise(double o) noexcept {
  auto v = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(o * 65536.0)));
  return dsp::lcg_white(dsp::lcg_next(v));
}
/// Any: Σ level × sin(2π f t) over (level, f) pairs.
template <std::size_t N>
double sine_sum(const double (&pairs)[N][2], double t) noexcept {
  double sum = 0.0;
  for (const auto& p : pairs) sum += p[0] * std::sin(dsp::kTwoPi * p[1] * t);
  return sum;
}

/// One frame of a part synth: its memories taken in call order from a first place on.
class PartSignals {
 public:
  /// RT: memories from place `first` of the part's synth state.
  explicit PartSignals(SoundingPart& part, std::size_t first = 0) noexcept : p_(part), next_(first) {}

  /// RT: the part's rate.
  double rate() const noexcept { return p_.rate; }
  /// RT: the part's next noise value.
  double noise() noexcept { return kit_noise(p_.seed); }
  /// RT: a phase at `f` Hz: the value before this frame's step, wrapped into [0, 1).
  double phase(double f) noexcept {
    double& s = take();
    const double p = s;
    s = dsp::wrap_phase(s + f / p_.rate);
    return p;
  }
  /// RT: sin(2π p) of a phase at `f` Hz.
  double sine(double f) noexcept { return std::sin(dsp::kTwoPi * phase(f)); }
  /// RT: a one-pole low-pass at `f` Hz.
  double lp(double f, double x) noexcept {
    double& y = take();
    y += (1.0 - pole(f, p_.rate)) * (x - y);
    return y;
  }
  /// RT: a one-pole high-pass at `f` Hz: y ← a (y + x − x_prev).
  double hp(double f, double x) noexcept {
    double& y = take();
    double& x1 = take();
    y = pole(f, p_.rate) * (y + x - x1);
    x1 = x;
    return y;
  }
  /// RT: the two-pole band-pass with a constant 0 dB peak at `f` Hz.
  double bp(double f, double q, double x) noexcept {
    double& x1 = take();
    double& x2 = take();
    double& y1 = take();
    double& y2 = take();
    const double w = dsp::kTwoPi * dsp::clamp_tolerant(f / p_.rate, 0.0005, 0.45);
    const double alpha = std::sin(w) / (2.0 * q);
    const double y = (2.0 * std::cos(w) / (1.0 + alpha)) * y1 + (alpha / (1.0 + alpha)) * (x - x2) -
                     ((1.0 - alpha) / (1.0 + alpha)) * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  /// RT: the next place itself, for a memory a synth keeps in its own way.
  double& take() noexcept { return p_.synth[next_++ % p_.synth.size()]; }

 private:
  SoundingPart& p_;
  std::size_t next_;
};

/// RT: a band-limited square of a phase (+1 before one half, −1 after, PolyBLEP at both edges when
/// the step is above 0), the phase taken from the signals at `f` Hz.
double part_square(PartSignals& s, double f) noexcept;

}  // namespace vesk::engine
