// Drawn filter (type 16): a magnitude response of up to 64 points over log frequency from 20 Hz
// to 20 kHz becomes a 64-tap minimum-phase FIR by the cepstrum method on a 128-point FFT. The
// design works in the object's own arrays and a shared read-only plan, so it allocates nothing.

#include <new>

#include "helvix/dsp/fft.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/creative_filters.h"
#include "helvix/filters/filter_maths.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

constexpr double kLog2Of20 = 4.321928094887363;
constexpr double kLog2Of20k = 14.287712379549449;
constexpr double kDecades = 9.965784284662085;

// The 128-point plan every drawn filter reads; built once, never changed.
const FftPlan64& drawn_plan() {
  static const FftPlan64 plan = fft_plan_new(128);
  return plan;
}

class DrawnFilter final : public FilterCore {
 public:
  explicit DrawnFilter(float rate) : plan_(&drawn_plan()), rate_(rate > 0.0f ? rate : 48000.0f) {
    for (float& p : points_) p = 1.0f;
    design();
  }

  void prepare(const FilterSettings& s) noexcept override {
    const float r = s.sample_rate > 0.0f ? s.sample_rate : rate_;
    if (r != rate_) {
      rate_ = r;
      design();
    }
    mix_ = static_cast<float>(clamp01(s.variant));
  }

  void reset() noexcept override {
    for (float& h : history_) h = 0.0f;
    position_ = 0;
  }

  void process(std::span<float> data, std::span<const float>) noexcept override {
    for (float& sample : data) {
      // The sample goes into the history as it is: a non-finite one silences the outputs it reaches
      // (the 64 that follow it) and is gone when the ring comes round.
      const float x = sample;
      history_[position_] = x;
      float y = 0.0f;
      for (std::size_t j = 0; j < 64; ++j) y += taps_[j] * history_[(position_ - j) & 63];
      position_ = (position_ + 1) & 63;
      float out;
      if (mix_ >= 1.0f) {
        out = y;
      } else if (mix_ <= 0.0f) {
        out = x;
      } else {
        out = y * mix_ + x * (1.0f - mix_);
      }
      sample = finite(out) ? out : 0.0f;
    }
  }

  float cost(std::uint8_t q) const noexcept override { return q == 0 ? 66.0f : (q == 1 ? 132.0f : 264.0f); }

  void set_curve(std::span<const float> points) noexcept override {
    const std::size_t n = points.size() < 64 ? points.size() : 64;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = points[i];
      points_[i] = (!finite(v) || v > 1.0f) ? 1.0f : (v < 0.0f ? 0.0f : v);
    }
    count_ = n;
    design();
  }

 private:
  static double log_magnitude(double value) noexcept {
    return helvix_log2_checked(value > 1e-6 ? value : 1e-6) * 0.6931471805599453;
  }

  void design() noexcept {
    const std::size_t n = count_;
    for (std::size_t k = 0; k <= 64; ++k) {
      double lm = 0.0;
      if (n == 1) {
        lm = log_magnitude(points_[0]);
      } else if (n >= 2) {
        const double f = static_cast<double>(rate_) * static_cast<double>(k) / 128.0;
        double lf = helvix_log2_checked(f > 0.5 ? f : 0.5);
        if (lf < kLog2Of20) lf = kLog2Of20;
        if (lf > kLog2Of20k) lf = kLog2Of20k;
        const double pos = (lf - kLog2Of20) / kDecades * static_cast<double>(n - 1);
        const std::size_t j = static_cast<std::size_t>(pos);
        double value;
        if (j >= n - 1) {
          value = points_[n - 1];
        } else {
          value = points_[j] + (static_cast<double>(points_[j + 1]) - points_[j]) * (pos - static_cast<double>(j));
        }
        lm = log_magnitude(value);
      }
      re_[k] = lm;
      im_[k] = 0.0;
    }
    for (std::size_t j = 1; j <= 63; ++j) {
      re_[64 + j] = re_[64 - j];
      im_[64 + j] = 0.0;
    }
    fft_inverse(*plan_, re_, im_);
    for (std::size_t j = 1; j <= 63; ++j) re_[j] *= 2.0;
    for (std::size_t j = 64; j < 128; ++j) re_[j] = 0.0;
    for (double& v : im_) v = 0.0;
    fft_forward(*plan_, re_, im_);
    for (std::size_t k = 0; k < 128; ++k) {
      const double mag = helvix_exp2_clamped(re_[k] * 1.4426950408889634);
      const auto [s, c] = sin_cos_turns(im_[k] / 6.283185307179586);
      re_[k] = mag * c;
      im_[k] = mag * s;
    }
    fft_inverse(*plan_, re_, im_);
    for (std::size_t j = 0; j < 64; ++j) taps_[j] = static_cast<float>(re_[j]);
    design_rate_ = rate_;
  }

  const FftPlan64* plan_;
  float taps_[64] = {};
  float history_[64] = {};
  std::size_t position_ = 0;
  float points_[64];
  std::size_t count_ = 0;
  double re_[128] = {};
  double im_[128] = {};
  float rate_;
  float mix_ = 1.0f;
  float design_rate_ = 0.0f;
};

}  // namespace

FilterCore* make_drawn_filter(float rate, const FilterPlace& place) {
  static_assert(sizeof(DrawnFilter) <= kFilterStorageSize);
  return place.storage != nullptr ? new (place.storage) DrawnFilter(rate) : new DrawnFilter(rate);
}

void filter_tables_prepare() { (void)drawn_plan(); }

}  // namespace vesk::helvix
