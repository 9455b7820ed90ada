/*
 * Applies bass mono, stereo width, pan and gain, in that order, to a stereo block in place. Each
 * block turns the settings into smoother targets, and the sample loop then steps the smoothers so
 * that a changed setting ramps instead of jumping. The first block after construction or a reset
 * takes its settings at once. Smoother values and filter state carry over from block to block, so
 * blocks must come in stream order.
 */
#include "helvix/fx/utility_unit.h"

#include <algorithm>
#include <cmath>

#include "helvix/dsp/level_math.h"

namespace vesk::helvix {

// A NaN rate fails the test as well and becomes 48000. The rate is settled in the initialiser list
// because the smoother times below are worked out from it.
UtilityUnit::UtilityUnit(const ParamSource& params, std::string_view instance, float sample_rate)
    : gain_(unit_param_ref(params, instance, "gain", 0.0f)),
      width_(unit_param_ref(params, instance, "width", 1.0f)),
      pan_(unit_param_ref(params, instance, "pan", 0.0f)),
      mono_(unit_param_ref(params, instance, "mono", 0.0f)),
      sample_rate_(sample_rate > 1000.0f ? sample_rate : 48000.0f) {
  smoother_set_time(gain_s_, 0.002f, sample_rate_);
  smoother_set_time(width_s_, 0.002f, sample_rate_);
  smoother_set_time(pan_s_, 0.002f, sample_rate_);
  smoother_set_time(mono_s_, 0.005f, sample_rate_);
}

void UtilityUnit::reset() noexcept {
  started_ = false;
  mono_active_ = false;
  // A mono setting above 0.5 is then more than 0.001 away from this, so the next use computes the
  // coefficients afresh.
  mono_freq_ = 0.0f;
  lows_ = {};
}

float UtilityUnit::cost(const BlockValues& values) const noexcept {
  return param_ref_read(mono_, values) > 0.5f ? 16.0f : 6.0f;
}

void UtilityUnit::process(const BlockValues& values, const UnitContext& ctx, std::span<float> left,
                          std::span<float> right) noexcept {
  fx_run_widest<&UtilityUnit::run>(*this, values, ctx, left, right);
}

[[gnu::always_inline]] inline void UtilityUnit::run(const BlockValues& values, const UnitContext&,
                                                    std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  const float mono = param_ref_read(mono_, values);
  gain_s_.target = gain_memo_.get(param_ref_read(gain_, values), db_to_gain);
  width_s_.target = std::clamp(param_ref_read(width_, values), 0.0f, 2.0f);
  pan_s_.target = std::clamp(param_ref_read(pan_, values), -1.0f, 1.0f);
  mono_s_.target = mono > 0.5f ? 1.0 : 0.0;
  if (!started_) {
    gain_s_.value = gain_s_.target;
    width_s_.value = width_s_.target;
    pan_s_.value = pan_s_.target;
    mono_s_.value = mono > 0.5f ? 1.0 : 0.0;
    started_ = true;
  }
  if (mono > 0.5f) {
    if (std::fabs(mono - mono_freq_) > 0.001f) {
      lowpass_ = biquad_lowpass(mono, 0.7071f, sample_rate_);
      mono_freq_ = mono;
    }
    if (!mono_active_) {
      lows_ = {};
      mono_active_ = true;
    }
  }
  // Smoothers at rest stay so for the whole call: their steps are skipped (they would change nothing).
  const bool w_rests = linear_smoother_resting(width_s_), p_rests = linear_smoother_resting(pan_s_);
  const bool m_rests = linear_smoother_resting(mono_s_), g_rests = linear_smoother_resting(gain_s_);
  if (w_rests && p_rests && m_rests && g_rests && !mono_active_ && static_cast<float>(width_s_.value) == 1.0f &&
      static_cast<float>(pan_s_.value) == 0.0f && static_cast<float>(gain_s_.value) == 1.0f) {
    // At rest at the neutral settings every step below passes the cleaned samples through.
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = clean_sample(left[i]);
      right[i] = clean_sample(right[i]);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto w = static_cast<float>(w_rests ? width_s_.value : linear_smoother_step(width_s_));
    const auto p = static_cast<float>(p_rests ? pan_s_.value : linear_smoother_step(pan_s_));
    const double amount = m_rests ? mono_s_.value : linear_smoother_step(mono_s_);
    const auto g = static_cast<float>(g_rests ? gain_s_.value : linear_smoother_step(gain_s_));
    // A NaN or infinity let into the recursive filter would stay in lows_ and spoil later samples,
    // so it becomes 0 first.
    float l = std::isfinite(left[i]) ? left[i] : 0.0f;
    float r = std::isfinite(right[i]) ? right[i] : 0.0f;
    if (mono_active_) {
      const float low_l = flush_sample(static_cast<float>(biquad_tick(lowpass_, lows_[0], l)));
      const float low_r = flush_sample(static_cast<float>(biquad_tick(lowpass_, lows_[1], r)));
      // With lows of 0.4 and 0.2, m is 0.3: at amount 1 the left loses 0.1 and the right gains
      // 0.1, while the content above the lows stays as it was.
      const float m = (low_l + low_r) / 2.0f;
      l += (m - low_l) * static_cast<float>(amount);
      r += (m - low_r) * static_cast<float>(amount);
    }
    if (w == 0.0f) {
      // No side left: both channels take the one mean (l + d and r - d round apart by an ulp).
      l = r = (l + r) / 2.0f;
    } else if (w != 1.0f) {
      // Width 2 with l = 1 and r = 0 gives d = 0.5, so 1.5 and -0.5: the difference doubles and
      // the sum stays 1.
      const float d = (w - 1.0f) * (l - r) / 2.0f;
      l += d;
      r -= d;
    }
    if (p != 0.0f) {
      // Pan attenuates one side and never boosts the other: 0.5 halves the left and leaves the
      // right at factor 1.
      l *= std::min(1.0f - p, 1.0f);
      r *= std::min(1.0f + p, 1.0f);
    }
    if (g != 1.0f) {
      l *= g;
      r *= g;
    }
    left[i] = l;
    right[i] = r;
  }
  // The filter keeps running after mono is turned off until the fade has reached 0; stopping it
  // sooner would make the bass jump.
  if (mono <= 0.5f && mono_active_ && static_cast<float>(mono_s_.value) == 0.0f) mono_active_ = false;
}

}  // namespace vesk::helvix
