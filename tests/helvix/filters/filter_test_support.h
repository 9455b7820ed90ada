#pragma once
// Small helpers of the filter tests: a seeded noise source and block runners.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "base/splitmix.h"
#include "helvix/filters/filter_core.h"

namespace vesk::helvix::test {

/// Deterministic white noise in -1..1 (xorshift).
class Noise {
 public:
  explicit Noise(std::uint32_t seed = 0x1234567u) : state_(seed) {}
  float next() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(state_) / 2147483648.0f - 1.0f;
  }

 private:
  std::uint32_t state_;
};

/// The filter probes' seeded stream (SplitMix64).
struct ProbeStream {
  std::uint64_t s;
  std::uint64_t next() { return splitmix64(s += kSplitMixGamma); }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  float unit() { return static_cast<float>(next() >> 40) / 16777216.0f; }  ///< 0..1
  float range(float a, float b) { return a + (b - a) * unit(); }
  bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }
};

/// A cutoff's integrator gain under the bilinear transform, pre-warped: tan(pi fc / fs).
inline double tan_pi(double fc, double fs) { return std::tan(std::numbers::pi * fc / fs); }

/// Settings at a quality with the given cutoff, resonance, drive and variant.
inline FilterSettings settings_at(std::uint8_t quality, float rate, float cutoff, float resonance, float variant,
                                  float drive = 0.0f) {
  FilterSettings s;
  filter_settings_set_quality(s, quality);
  s.sample_rate = rate;
  s.cutoff = cutoff;
  s.resonance = resonance;
  s.variant = variant;
  s.drive = drive;
  return s;
}

/// Leaves the data as it is and counts its destructions, to see where a handed-over filter ends.
class CountedFilter final : public FilterCore {
 public:
  explicit CountedFilter(int& destroyed) : destroyed_(destroyed) {}
  ~CountedFilter() override { ++destroyed_; }
  void prepare(const FilterSettings&) noexcept override {}
  void reset() noexcept override {}
  void process(std::span<float>, std::span<const float>) noexcept override {}
  float cost(std::uint8_t) const noexcept override { return 1.0f; }

 private:
  int& destroyed_;
};

}  // namespace vesk::helvix::test
