#pragma once
// The convolution unit: an impulse response applied without latency, the first 64 taps directly
// and the rest by three classes of uniformly partitioned FFT convolution (64, 512, 4096).

#include <memory>
#include <vector>

#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {

/// An impulse response: one or two channels of samples recorded at a rate.
struct ImpulseResponse {
  std::vector<float> left;   ///< channel 0
  std::vector<float> right;  ///< channel 1; empty for a mono impulse
  float sample_rate = 48000.0f;  ///< the rate the impulse was recorded at
};

/// CT: an impulse resampled to another rate (four-point Lagrange interpolation).
std::vector<float> resample_impulse(const std::vector<float>& samples, double from_rate, double to_rate);
/// CT: the convolution unit "conv1"; without an impulse it passes the signal dry.
std::unique_ptr<FxUnit> convolve_unit_build(std::string_view instance, const ParamSource& params,
                                            std::shared_ptr<const ImpulseResponse> impulse, float sample_rate);

}  // namespace vesk::helvix
