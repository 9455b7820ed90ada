#pragma once
// The Utility unit: gain, stereo width, pan and bass mono.

#include <array>

#include "helvix/dsp/smoother.h"
#include "helvix/fx/biquad_state.h"
#include "helvix/fx/fx_unit.h"
#include "helvix/fx/unit_helpers.h"

namespace vesk::helvix {

class UtilityUnit final : public FxUnit {
 public:
  /// CT: binds "<instance>.gain/width/pan/mono"; 48000 Hz when the rate is not above 1000.
  UtilityUnit(const ParamSource& params, std::string_view instance, float sample_rate);
  UnitKind kind() const noexcept override { return UnitKind::Utility; }
  void reset() noexcept override;
  void process(const BlockValues& values, const UnitContext& ctx, std::span<float> left,
               std::span<float> right) noexcept override;
  float cost(const BlockValues& values) const noexcept override;

 private:
  // process's work (fx_run_widest).
  void run(const BlockValues& values, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;

  ParamRef gain_, width_, pan_, mono_;
  Smoother gain_s_, width_s_, pan_s_, mono_s_;
  LastResult<float, float> gain_memo_;  // the gain setting (dB) and its factor
  BiquadCoefs lowpass_;
  std::array<BiquadState, 2> lows_{};
  float sample_rate_;
  float mono_freq_ = 0.0f;
  bool started_ = false;
  bool mono_active_ = false;
};

}  // namespace vesk::helvix
