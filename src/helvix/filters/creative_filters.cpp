// Comb and flanger, phaser, formant and resonator: filters that take new settings at once, read
// the cutoff as their frequency and the variant as a control of their own, and have no solver.

#include "helvix/filters/creative_filters.h"

#include <cmath>
#include <new>
#include <vector>

#include "helvix/dsp/level_math.h"
#include "helvix/dsp/sample_buffer.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/filter_maths.h"
#include "helvix/filters/svf_filter.h"

namespace vesk::helvix {
namespace {

using namespace fmath;

// Four creative filters behind the FilterCore interface, built through one placement helper.
// prepare turns settings into coefficients without smoothing, and process then works through the
// block in place. A modulation entry counts in octaves: it scales the tuned frequencies, or for
// the comb shortens the delay. The unmodulated delay or angles are kept as members, so modulation
// starts from them afresh on each sample and never accumulates. The phaser and the SVF banks
// recompute coefficients on every modulated sample, which makes that the costly path. In the
// sample loops a non-finite output is written as 0.
float kept_rate(float rate) noexcept { return rate > 0.0f ? rate : 48000.0f; }

double clamp_freq(float f) noexcept {
  const double v = static_cast<double>(f);
  return v >= 20.0 ? (v <= 20000.0 ? v : 20000.0) : 20.0;  // NaN gives 20
}

// The input sample (non-finite becomes 0: the phaser's stage memories keep what they get, so a NaN
// there would silence it until a reset) and the frequency factor 2^m of a modulation entry (1 for
// an entry of exactly 0 or none, so the stored coefficients stay in use).
struct Tick {
  float x;
  bool modulated;
  double factor;
};
Tick tick_at(std::span<const float> data, std::span<const float> modulation, std::size_t i) noexcept {
  const float x = data[i];
  const bool mod = i < modulation.size() && modulation[i] != 0.0f;
  return {finite(x) ? x : 0.0f, mod, mod ? helvix_exp2_clamped(static_cast<double>(modulation[i])) : 1.0};
}

// tan(min(angle x factor, 0.45 pi)) by the Padé tangent on the half angle, as f32.
float mod_tan(double angle, double factor) noexcept {
  double w = angle * factor;
  // The negated test catches NaN as well as too large an angle; NaN goes to a tiny angle, not to
  // the top.
  if (!(w <= kTopAngle)) w = w != w ? 2e-5 * kPi : kTopAngle;
  return static_cast<float>(tan_doubled(w));
}

// Placement new leaves the memory with the caller, so an object built in place.storage must not be
// passed to delete.
template <typename T, typename... A>
T* construct(const FilterPlace& place, A&&... args) {
  static_assert(sizeof(T) <= kFilterStorageSize);
  return place.storage != nullptr ? new (place.storage) T(static_cast<A&&>(args)...)
                                  : new T(static_cast<A&&>(args)...);
}

// A feedback delay line one cutoff period long, whose output is also what it stores. The flanger
// shares the loop but skips the damping and uses the variant for the feedback's sign.
class CombFilter final : public FilterCore {
 public:
  // line_ views either the reserved memory, which must outlive the filter, or owned_. The reserved
  // line may be shorter than wanted, so its real size sets the longest delay. It is cleared here
  // because it can hold samples from earlier use.
  CombFilter(float rate, bool flanger, bool in_place, std::span<float> reserved)
      : rate_(kept_rate(rate)), polarity_(flanger ? -1.0f : 1.0f), flanger_(flanger) {
    const std::size_t want = comb_line_length(rate);
    if (in_place) {
      line_ = reserved.first(reserved.size() < want ? reserved.size() : want);
      for (float& v : line_) v = 0.0f;
    } else {
      owned_ = zeroed_f32(want);
      line_ = owned_;
    }
  }

  void prepare(const FilterSettings& s) noexcept override {
    if (s.sample_rate > 0.0f) rate_ = s.sample_rate;
    const double fs = rate_;
    const double f = clamp_freq(s.cutoff);
    const double len = static_cast<double>(line_.size());
    // One period in samples: a cutoff of 1000 at 48000 gives 48. The line is not resized when the
    // rate changes, so the limits below use its present length.
    double d = fs / f;
    if (d < 1.0) d = 1.0;
    if (d > len - 2.0) d = len - 2.0;
    delay_ = static_cast<float>(d);
    // At most 0.95, so that the echoes die away even at full resonance.
    feedback_ = static_cast<float>(clamp01(s.resonance) * 0.95);
    mix_ = static_cast<float>(clamp01(s.variant));
    frequency_ = static_cast<float>(f);
    if (flanger_) {
      polarity_ = s.variant < 0.5f ? -1.0f : 1.0f;
    } else {
      // The damping low-pass has its corner at half the cutoff. 1.4427 is 1 / ln 2, which turns
      // the exponential into a power of two: cutoff 1000 at 48000 gives 1 - exp(-0.0654), about
      // 0.063.
      double fd = f / 2.0;
      if (fd > 0.45 * fs) fd = 0.45 * fs;
      if (fd < 10.0) fd = 10.0;
      damping_coef_ = static_cast<float>(1.0 - helvix_exp2_clamped(-2.0 * kPi * fd / fs * 1.4426950408889634));
    }
  }

  // The delay, feedback and mix stay, so no new prepare is needed afterwards.
  void reset() noexcept override {
    for (float& v : line_) v = 0.0f;
    write_ = 0;
    damping_state_ = 0.0f;
  }

  void process(std::span<float> data, std::span<const float> modulation) noexcept override {
    const std::size_t L = line_.size();
    // A line this short passes the input through unchanged; the return also keeps the modulo below
    // from dividing by zero.
    if (L < 4) return;
    const float top = static_cast<float>(L - 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // A non-finite input makes y non-finite, which is what is cleared: the line keeps 0, not the echo.
      const float x = data[i];
      float D = delay_;
      // An octave up halves the delay, 48 samples becoming 24, and an octave down doubles it.
      if (i < modulation.size() && modulation[i] != 0.0f) D = delay_ * helvix_exp2(-modulation[i]);
      // Written as a negation so that a NaN delay also becomes 1; the conversion to an integer
      // below needs a finite, positive value.
      if (!(D >= 1.0f)) D = 1.0f;
      if (D > top) D = top;
      const std::size_t n = static_cast<std::size_t>(D);
      const float u = D - static_cast<float>(n);
      // L is added before the index is formed because the arithmetic is unsigned; n is at most L -
      // 2, so L - n cannot wrap.
      const std::size_t j = (L - n + write_) % L;
      float tap = line_[j] + u * (line_[(j + 1) % L] - line_[j]);
      if (!flanger_) {
        // The low-pass runs at every mix, so its state is current when the variant brings it in.
        damping_state_ += damping_coef_ * (tap - damping_state_);
        tap = mix_ * damping_state_ + (1.0f - mix_) * tap;
      }
      float y = x + tap * feedback_ * polarity_;
      // This has to come before the write: a NaN stored in the line would return through the tap
      // and stay in damping_state_.
      if (!finite(y)) y = 0.0f;
      line_[write_] = y;
      data[i] = y;
      write_ = (write_ + 1) % L;
    }
  }

  float cost(std::uint8_t q) const noexcept override { return (flanger_ ? 3.0f : 6.0f) * quality_factor(q); }

 private:
  std::vector<float> owned_;
  std::span<float> line_;
  std::size_t write_ = 0;
  float rate_;
  float delay_ = 2.0f;
  float feedback_ = 0.0f;
  float polarity_;
  float damping_state_ = 0.0f;
  float damping_coef_ = 0.5f;
  float mix_ = 0.0f;
  float frequency_ = 1000.0f;
  bool flanger_;
};

// One to six first-order allpass stages in series, with the last stage's output fed back to the
// first.
class PhaserFilter final : public FilterCore {
 public:
  explicit PhaserFilter(float rate) : rate_(kept_rate(rate)) {}

  void prepare(const FilterSettings& s) noexcept override {
    if (s.sample_rate > 0.0f) rate_ = s.sample_rate;
    const double fs = rate_;
    const double v = clamp01(s.variant);
    // Variant 0.5 gives index 3 and so four stages; variant 1 gives 6, which the limit brings to 5
    // and so six stages.
    const std::size_t idx = static_cast<std::size_t>(6.0 * v);
    n_ = (idx < 5 ? idx : 5) + 1;
    feedback_ = static_cast<float>(clamp01(s.resonance) * 0.9);
    const double f0 = clamp_freq(s.cutoff);
    centre_ = static_cast<float>(f0);
    for (std::size_t i = 0; i < n_; ++i) {
      // Spreads the stages evenly from an octave below the cutoff to an octave above: three stages
      // sit at f0 / 2, f0 and 2 * f0. A single stage sits at f0, which also avoids dividing by
      // zero.
      const double u = n_ >= 2 ? 2.0 * static_cast<double>(i) / static_cast<double>(n_ - 1) - 1.0 : 0.0;
      double f = helvix_exp2_clamped(u) * f0;
      if (f > 0.45 * fs) f = 0.45 * fs;
      angle_[i] = f * kPi / fs;
      stage_[i].coef = allpass_coef(static_cast<float>(tan_doubled(angle_[i])));
    }
  }

  void reset() noexcept override {
    for (Stage& st : stage_) st = Stage{};
  }

  void process(std::span<float> data, std::span<const float> modulation) noexcept override {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const auto [x, mod, factor] = tick_at(data, modulation, i);
      // The feedback takes the last stage's output of the previous sample, so the loop needs no
      // solve.
      float in = x + feedback_ * stage_[n_ - 1].prev_out;
      for (std::size_t k = 0; k < n_; ++k) {
        Stage& st = stage_[k];
        // With fixed coefficients every stage is a stable allpass and the feedback stays below 1,
        // so the nodes need no bound and a loud input passes at its level. A coefficient that
        // jumps every sample (audio-rate FM) can pump energy into a direct-form allpass without
        // bound: only those samples hold the nodes to -8..8, as the analogue cores do.
        float out;
        if (mod) {
          out = clamp_node(allpass_coef(mod_tan(angle_[k], factor)) * (in + st.prev_out) - st.prev_in);
        } else {
          out = st.coef * (in + st.prev_out) - st.prev_in;
        }
        st.prev_in = in;
        st.prev_out = out;
        in = out;
      }
      data[i] = finite(in) ? in : 0.0f;
    }
  }

  float cost(std::uint8_t q) const noexcept override {
    return static_cast<float>(2 * n_ + 1) * quality_factor(q);
  }

 private:
  // For t above 0 the result lies strictly between -1 and 1, which keeps the stage's pole stable;
  // t = 1 gives 0 and t = 0.5 gives 1/3.
  static float allpass_coef(float t) noexcept { return (1.0f - t) / (1.0f + t); }
  // NaN fails the first comparison and ends as 0, while 12 becomes 8.
  static float clamp_node(float v) noexcept { return v >= -8.0f ? (v <= 8.0f ? v : 8.0f) : (v != v ? 0.0f : -8.0f); }

  struct Stage {
    float coef = 0.0f, prev_in = 0.0f, prev_out = 0.0f;
  };
  double angle_[6] = {};
  Stage stage_[6];
  std::size_t n_ = 1;
  float rate_;
  float feedback_ = 0.0f;
  float centre_ = 1000.0f;
};

// Parallel SVF band-passes (formant and resonator) sharing the process loop.
template <int N>
class SvfBank : public FilterCore {
 public:
  // Clears the integrator memories alone; coefficients and weights stay in force.
  void reset() noexcept override {
    for (int i = 0; i < N; ++i) ic1_[i] = ic2_[i] = 0.0f;
  }

  void process(std::span<float> data, std::span<const float> modulation) noexcept override {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const Tick t = tick_at(data, modulation, i);
      const bool mod = t.modulated;
      const double factor = t.factor;
      // The bands take the input as it is: a non-finite sample clears the memories it reaches (the
      // stage update keeps only finite values) and its output is written as 0.
      const float x = data[i];
      float y = 0.0f;
      for (int b = 0; b < N; ++b) {
        // The damping k_ is not modulated, so a band keeps its Q while its frequency moves.
        const SvfStageCoefs c = mod ? svf_stage_coefs(mod_tan(angle_[b], factor), k_[b]) : coefs_[b];
        y += weight_[b] * svf_step(c, x, ic1_[b], ic2_[b]).band;
      }
      data[i] = finite(y) ? y : 0.0f;
    }
  }

 protected:
  SvfStageCoefs coefs_[N];
  float ic1_[N] = {}, ic2_[N] = {};
  double angle_[N] = {};
  float weight_[N] = {};
  float k_[N] = {};
  float rate_ = 48000.0f;

  // The limit meets the formula, since 1 / 0.02 is 50; the test also takes zero, negative and NaN
  // values of q.
  static float damping(double q) noexcept {
    if (q != q || q < 0.02) return 50.0f;
    return static_cast<float>(1.0 / q);
  }
  static float tuned_g(double f, double fs) noexcept {
    const double r = fs > 1.0 ? fs : 1.0;
    return tan_turn_f32(f != f ? 2e-5 : f / r);
  }
};

// Three vowel-like bands. The weights are zero until prepare has run, so the bank is silent before
// that.
class FormantFilter final : public SvfBank<3> {
 public:
  explicit FormantFilter(float rate) {
    rate_ = kept_rate(rate);
    const double nominal[3] = {800.0, 1150.0, 2900.0};
    const float k[3] = {0.1f, 1.0f / 12.0f, 1.0f / 24.0f};
    for (int b = 0; b < 3; ++b) {
      k_[b] = k[b];
      coefs_[b] = svf_stage_coefs(tuned_g(nominal[b], rate_), k[b]);
    }
  }

  void prepare(const FilterSettings& s) noexcept override {
    if (s.sample_rate > 0.0f) rate_ = s.sample_rate;
    const double fs = rate_;
    const double v = clamp01(s.variant);
    const double sc = clamp_freq(s.cutoff) / 8000.0;
    // At a cutoff of 8000 the scale is 1: variant 0 gives 800, 1150 and 2900 Hz, and variant 1
    // gives 325, 700 and 2530 Hz.
    const double f[3] = {(800.0 - 475.0 * v) * sc, (1150.0 - 450.0 * v) * sc, (2900.0 - 370.0 * v) * sc};
    // Full resonance narrows every band to a quarter. The widths do not follow the cutoff, so
    // raising it sharpens the bands too.
    const double c = 1.0 - 0.75 * clamp01(s.resonance);
    auto at_least_one = [](double b) { return b > 1.0 ? b : 1.0; };
    const double bw[3] = {at_least_one((80.0 - 30.0 * v) * c), at_least_one((90.0 - 30.0 * v) * c),
                          at_least_one((120.0 + 50.0 * v) * c)};
    const double db[3] = {0.0, -4.0 - 12.0 * v, -20.0 - 15.0 * v};
    for (int b = 0; b < 3; ++b) {
      k_[b] = damping(f[b] / bw[b]);
      coefs_[b] = svf_stage_coefs(tuned_g(f[b], fs), k_[b]);
      // 199.31569 converts decibels to cents: -6.02 dB is -1200 cents, a ratio of one half.
      weight_[b] = k_[b] * cents_to_ratio(static_cast<float>(db[b] * 199.31569));
      angle_[b] = (f[b] / fs < 0.45 ? f[b] / fs : 0.45) * kPi;
    }
  }

  float cost(std::uint8_t q) const noexcept override { return q == 0 ? 21.0f : (q == 1 ? 42.0f : 84.0f); }
};

// Six equally weighted bands tuned to the partials of a string, with the variant setting its
// stiffness.
class ResonatorFilter final : public SvfBank<6> {
 public:
  explicit ResonatorFilter(float rate) {
    rate_ = kept_rate(rate);
    for (int b = 0; b < 6; ++b) {
      k_[b] = 1.0f;
      weight_[b] = 0.5f;
      coefs_[b] = svf_stage_coefs(tuned_g(1000.0, rate_), 0.5f);
    }
  }

  void prepare(const FilterSettings& s) noexcept override {
    if (s.sample_rate > 0.0f) rate_ = s.sample_rate;
    const double fs = rate_;
    const double f0 = clamp_freq(s.cutoff);
    const double b = clamp01(s.variant) * 0.03;
    // The exponent's factor is log2 of 24, so resonance 0 to 1 runs Q from 2 to 48 in equal
    // ratios.
    const float q = static_cast<float>(2.0 * helvix_exp2_clamped(4.584962500721156 * clamp01(s.resonance)));
    const float k = damping(static_cast<double>(q));
    for (int n = 1; n <= 6; ++n) {
      const double nn = static_cast<double>(n);
      // Variant 0 gives exact harmonics. At variant 1, b is 0.03, and with f0 = 100 the sixth
      // partial is 600 * sqrt(2.08), about 865 Hz.
      const double stiff = 1.0 + b * nn * nn;
      double f = f0 * nn * std::sqrt(stiff);  // partials of a stiff string
      // Partials above the limit are not dropped but gather at it, 21600 Hz for a rate of 48000.
      if (f > 0.45 * fs) f = 0.45 * fs;
      const float fn = static_cast<float>(f);
      coefs_[n - 1] = svf_stage_coefs(tuned_g(fn, fs), k);
      // Uses the rounded fn, as the coefficients do, so both describe the same frequency.
      angle_[n - 1] = static_cast<double>(fn) * kPi / fs;
      weight_[n - 1] = k / 2.0f;
      k_[n - 1] = k;
    }
  }

  float cost(std::uint8_t q) const noexcept override { return q == 0 ? 42.0f : (q == 1 ? 84.0f : 168.0f); }
};

}  // namespace

// At 48000 this is 9604 samples, while the lowest cutoff, 20 Hz, needs 2400; the rest leaves about
// two octaves for downward modulation.
std::size_t comb_line_length(float rate) noexcept {
  const double fs = rate > 0.0f ? static_cast<double>(rate) : 48000.0;
  return static_cast<std::size_t>(0.2 * fs) + 4;
}

// The comb is the one filter here that needs memory beyond its own object; comb_line is ignored on
// the heap.
FilterCore* make_comb_filter(float rate, bool flanger, const FilterPlace& place) {
  return construct<CombFilter>(place, rate, flanger, place.storage != nullptr, place.comb_line);
}
FilterCore* make_formant_filter(float rate, const FilterPlace& place) { return construct<FormantFilter>(place, rate); }
FilterCore* make_phaser_filter(float rate, const FilterPlace& place) { return construct<PhaserFilter>(place, rate); }
FilterCore* make_resonator_filter(float rate, const FilterPlace& place) {
  return construct<ResonatorFilter>(place, rate);
}

}  // namespace vesk::helvix
