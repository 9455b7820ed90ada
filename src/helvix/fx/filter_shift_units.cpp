/*
 * Two stereo effects behind the FxUnit interface, each mixing a processed signal with the dry
 * input in place. The first runs one of 18 filter cores per channel in chunks of 16 frames, at the
 * host rate or twice it, and crossfades for 10 ms when the type changes. The second shifts
 * frequencies by turning a Hilbert pair with a phasor, and feeds its own output back through a
 * high-pass and two low-passes. Both read their parameters once per block and count silent input;
 * tail_done holds once that count reaches their ring time.
 */
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/filter_shift_units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/halfband.h"
#include "helvix/dsp/hilbert_pair.h"
#include "helvix/dsp/series_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/filters/filter_core.h"

namespace vesk::helvix {

namespace {

constexpr std::size_t kTypes = 18;
// Frames per pass of run. The stack buffers there are this long, or twice as long for the doubled
// rate, and a finished fade is only dropped at the end of a pass.
constexpr std::size_t kChunk = 16;

// ---------------------------------------------------------------------------------------------
class FilterUnit final : public FxUnit {
 public:
  FilterUnit(std::string_view instance, const ParamSource& params, float sample_rate) : rate_(unit_rate(sample_rate)) {
    static constexpr const char* kKeys[5] = {"type", "cut", "res", "drive", "mix"};
    static constexpr float kDefaults[5] = {4, 2000, 0, 0, 1};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    // Each channel has its own 18 cores, so left and right never share filter state. They are
    // built for 2 * rate_, the highest rate factor_for can ask for.
    for (auto& bank : banks_) {
      for (std::size_t t = 0; t < kTypes; ++t) bank[t] = filter_build(static_cast<FilterType>(t), static_cast<float>(2.0 * rate_));
    }
    mix_ = linear_smoother_new(1.0);
    smoother_set_time(mix_, 0.003f, static_cast<float>(rate_));
  }
  UnitKind kind() const noexcept override { return UnitKind::Filter; }
  void reset() noexcept override {
    for (auto& bank : banks_) {
      for (FilterPtr& core : bank) {
        if (core) core->reset();
      }
    }
    for (Halfband& h : over_) halfband_reset(h);
    fading_ = false;
    mix_.value = mix_.target = 1.0;
    fade_pos_ = 0;
    silent_ = kHeldSilence;
    tail_limit_ = 12000;
    // NaN marks the stored settings as stale, so the next run prepares the core again even when no
    // parameter has moved.
    stored_cut_ = NAN;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override;
  // process's work (fx_run_widest).
  void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    // Written as a negated test so that a NaN mix gives no tail either, like a mix of 0.
    if (!(param_ref_read(refs_[4], v) > 0.0f)) return 0;
    return filter_ring_estimate(type_of(v), std::clamp(param_ref_read(refs_[1], v), 20.0f, 20000.0f),
                                std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f), rate_);
  }
  bool tail_done() const noexcept override { return silent_ >= tail_limit_; }
  float cost(const BlockValues& v) const noexcept override {
    static constexpr float kAnalogue[6] = {219, 219, 219, 99, 99, 219};
    const int type = type_of(v);
    // The first six types have fixed costs. The others ask the left channel's core, as both
    // channels hold the same types.
    if (type < 6) return kAnalogue[type];
    const FilterPtr& core = banks_[0][static_cast<std::size_t>(type)];
    return core ? 0.5f * core->cost(1) + 3.0f : 3.0f;
  }

 private:
  int type_of(const BlockValues& v) const noexcept {
    return choice_index(param_ref_read(refs_[0], v), 0, 17);
  }
  // Only types 0 to 5 are oversampled, and only above quality 0. At 44100 Hz and quality 1, twice
  // the rate just reaches 88200 and gives 2; at 192000 Hz the rate is already past it and gives 1.
  std::uint32_t factor_for(int type, std::uint8_t quality) const noexcept {
    if (type >= 6 || quality == 0 || !(rate_ > 0)) return 1;
    const double S = quality == 1 ? 88200.0 : 176400.0;
    std::uint32_t m = rate_ >= S ? 1 : (2 * rate_ >= S ? 2 : 4);
    // Never below 1: a host rate past 384 kHz runs the filter at its own rate.
    while (m > 1 && rate_ * m > 384000.0) m /= 2;
    // A 4 is cut to 2, as for 48000 Hz at quality 2: the cores are built for twice the rate, and
    // the half-band stages and run's buffers handle a doubling only.
    return std::min<std::uint32_t>(m, 2);
  }
  // Works from the stored_ members and factor_, not from the block's values, so callers must
  // update those first. Both channels get the same settings.
  void prepare_type(std::size_t type) noexcept {
    FilterSettings settings{};
    filter_settings_set_quality(settings, stored_quality_);
    settings.sample_rate = static_cast<float>(rate_) * static_cast<float>(factor_);
    settings.cutoff = stored_cut_;
    settings.resonance = stored_res_;
    settings.drive = stored_drive_;
    settings.variant = 0;
    for (auto& bank : banks_) {
      if (bank[type]) bank[type]->prepare(settings);
    }
  }
  // A type whose core is missing leaves the data as it is, so it passes the signal through. The
  // filter works in place.
  void run_core(std::size_t ch, std::size_t type, std::span<float> data) noexcept {
    if (banks_[ch][type]) banks_[ch][type]->process(data, {});
  }

  std::array<ParamRef, 5> refs_{};
  // Entries 0 and 1 upsample left and right, entries 2 and 3 downsample them. Each holds its own
  // history and must stay with its channel and direction.
  std::array<Halfband, 4> over_ = {halfband_new(2), halfband_new(2), halfband_new(2), halfband_new(2)};
  double rate_;
  std::array<std::array<FilterPtr, kTypes>, 2> banks_;
  // current_ is the type in use or fading in; previous_ matters only while fading_ is set.
  std::size_t current_ = 4, previous_ = 4;
  std::uint32_t factor_ = 1;
  Smoother mix_{};
  float stored_cut_ = 2000, stored_res_ = 0, stored_drive_ = 0;
  std::uint32_t fade_pos_ = 0;
  std::uint32_t silent_ = kHeldSilence;
  std::uint32_t tail_limit_ = 12000;
  bool fading_ = false, started_ = false;
  std::uint8_t stored_quality_ = 0;
};

void FilterUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                         std::span<float> right) noexcept {
  fx_run_widest<&FilterUnit::run>(*this, v, ctx, left, right);
}

[[gnu::always_inline]] inline void FilterUnit::run(const BlockValues& v, const UnitContext& ctx,
                                                   std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  const auto type = static_cast<std::size_t>(type_of(v));
  mix_.target = std::clamp(param_ref_read(refs_[4], v), 0.0f, 1.0f);
  // The first block takes its mix at once; later blocks glide to theirs over the smoother's time.
  if (!started_) {
    mix_.value = mix_.target;
    started_ = true;
  }
  const std::uint8_t quality = ctx.quality > 2 ? 2 : ctx.quality;
  const std::uint32_t factor = factor_for(static_cast<int>(type), quality);
  if (type != current_) {
    // A further change during a fade keeps the filter already fading out and replaces only the one
    // coming in, so at most two cores run per channel.
    if (!fading_) previous_ = current_;
    current_ = type;
    fading_ = true;
    fade_pos_ = 0;
    if (factor != factor_) {
      // The half-band stages stand still while the factor is 1, so their history is old by the
      // time they are used again.
      for (Halfband& h : over_) halfband_reset(h);
      factor_ = factor;
      // The filter fading out now runs at the new factor's rate too: designed for the old one, its
      // cutoff would be off by the ratio of the two for the fade.
      if (previous_ != current_) prepare_type(previous_);
    }
    // A core that was not in use missed the parameter changes since it last ran, because the check
    // below prepares only the current core and the one fading out.
    prepare_type(current_);
  }
  const float cut = std::clamp(param_ref_read(refs_[1], v), 20.0f, 20000.0f);
  const float res = std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f);
  const float drive = std::clamp(param_ref_read(refs_[3], v), 0.0f, 1.0f);
  // The NaN left by reset needs its own test, since comparing with NaN is false. The differences
  // are taken from the last prepared values, so slow drift still gets through: a resonance rising
  // by 0.000004 a block triggers on the third, at 0.000012.
  if (std::isnan(stored_cut_) || std::fabs(cut - stored_cut_) > 0.0001f || std::fabs(res - stored_res_) > 0.00001f ||
      std::fabs(drive - stored_drive_) > 0.00001f || quality != stored_quality_ || factor != factor_) {
    stored_cut_ = cut;
    stored_res_ = res;
    stored_drive_ = drive;
    stored_quality_ = quality;
    // True here when the quality alone changed the factor; a type change has already brought
    // factor_ up to date.
    if (factor != factor_) {
      for (Halfband& h : over_) halfband_reset(h);
      factor_ = factor;
    }
    prepare_type(current_);
    if (fading_) prepare_type(previous_);
  }
  tail_limit_ = filter_ring_estimate(static_cast<int>(current_), stored_cut_, stored_res_, rate_);
  // Both filters sound during a fade, so the longer of the two rings counts.
  if (fading_) tail_limit_ = std::max(tail_limit_, filter_ring_estimate(static_cast<int>(previous_), stored_cut_, stored_res_, rate_));
  const auto fade_len = static_cast<std::uint32_t>(std::ceil(rate_ * 0.01));

  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    std::array<std::array<float, kChunk>, 2> dry{};
    // Takes a cleaned copy of the input, as the outputs are written over the same spans and the
    // mix still needs the dry signal at the end.
    for (std::size_t i = 0; i < m; ++i) {
      dry[0][i] = clean_sample(left[start + i]);
      dry[1][i] = clean_sample(right[start + i]);
      count_silence(silent_, dry[0][i], dry[1][i]);
    }
    std::array<float, kChunk> ramp{};
    if (fading_) {
      // Reaches exactly 1 on the last frame of the fade. At 48000 Hz fade_len is 480, so the ramp
      // runs from 1/480 to 480/480 over 30 full chunks.
      for (std::size_t k = 0; k < m; ++k) ramp[k] = std::min(static_cast<float>(fade_pos_ + k + 1) / static_cast<float>(fade_len), 1.0f);
      // Advanced once per chunk and outside the channel loop, so both channels share one ramp.
      fade_pos_ += static_cast<std::uint32_t>(m);
    }
    std::array<std::array<float, kChunk>, 2> wet{};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      if (factor_ == 1) {
        std::array<float, kChunk> cur = dry[ch];
        // Both filters start from the same dry input, so each needs its own copy to work on in
        // place.
        std::array<float, kChunk> prev = dry[ch];
        run_core(ch, current_, std::span(cur).first(m));
        if (fading_) {
          run_core(ch, previous_, std::span(prev).first(m));
          for (std::size_t k = 0; k < m; ++k) cur[k] = prev[k] + (cur[k] - prev[k]) * ramp[k];
        }
        wet[ch] = cur;
      } else {
        std::array<float, 2 * kChunk> up{};
        halfband_upsample(over_[ch], std::span<const float>(dry[ch].data(), m), std::span(up).first(2 * m));
        // The filters share one upsampled signal and are blended before the way down. Each
        // half-band stage thus steps once per chunk, fading or not, and its history stays
        // continuous.
        std::array<float, 2 * kChunk> cur = up;
        std::array<float, 2 * kChunk> prev = up;
        run_core(ch, current_, std::span(cur).first(2 * m));
        if (fading_) {
          run_core(ch, previous_, std::span(prev).first(2 * m));
          // Two samples at the doubled rate belong to one host frame and take the same gain: k of
          // 0 and 1 both read ramp[0].
          for (std::size_t k = 0; k < 2 * m; ++k) cur[k] = prev[k] + (cur[k] - prev[k]) * ramp[k / 2];
        }
        halfband_downsample(over_[2 + ch], std::span<const float>(cur.data(), 2 * m), std::span(wet[ch]).first(m));
      }
    }
    // Cleared only after both channels have used the ramp; clearing it in the loop would leave the
    // right channel without its blend.
    if (fading_ && fade_pos_ >= fade_len) fading_ = false;
    for (std::size_t i = 0; i < m; ++i) {
      const auto mix = static_cast<float>(linear_smoother_step(mix_));
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float w = wet[ch][i];
        // A NaN from a filter becomes silence instead of reaching the output, and values too small
        // to hear are dropped to zero.
        if (std::isnan(w) || std::fabs(w) < 1e-30f) w = 0.0f;
        (ch == 0 ? left : right)[start + i] = w * mix + dry[ch][i] * (1.0f - mix);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
class ShifterUnit final : public FxUnit {
 public:
  // The coefficient is 1 - 2 * pi * 100 / rate, which sets the feedback's DC blocker to about 100
  // Hz; at 48000 Hz it is about 0.98691.
  ShifterUnit(std::string_view instance, const ParamSource& params, float sample_rate)
      : rate_(unit_rate(sample_rate)), dc_coef_(static_cast<float>(1.0 - 628.3185307179587 / rate_)) {
    static constexpr const char* kKeys[3] = {"freq", "fb", "mix"};
    static constexpr float kDefaults[3] = {5, 0, 0.5f};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    step_from(5.0f);
    init_smoothers();
  }
  UnitKind kind() const noexcept override { return UnitKind::Shifter; }
  void reset() noexcept override {
    hilbert_ = {hilbert_pair_new(), hilbert_pair_new()};
    phasor_ = {1.0, 0.0};
    const float clamped = std::clamp(shift_hz_, -2000.0f, 2000.0f);
    if (std::fabs(clamped - shift_hz_) > 0.000000001f) step_from(clamped);
    init_smoothers();
    dc_x_ = dc_y_ = memory_ = {0, 0};
    counter_ = 0;
    silent_ = kHeldSilence;
    fb_last_ = 0;
    // Makes the next block take its feedback and mix at once, so the start values from
    // init_smoothers are not heard as a glide.
    started_ = false;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&ShifterUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    const float freq = std::clamp(param_ref_read(refs_[0], v), -2000.0f, 2000.0f);
    fb_.target = std::clamp(param_ref_read(refs_[1], v), 0.0f, 0.95f);
    mix_.target = std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f);
    if (!started_) {
      started_ = true;
      fb_.value = fb_.target;
      mix_.value = mix_.target;
    }
    // A NaN frequency passes through the clamp, so it is stopped here and the last valid step
    // stays in use.
    if (std::isfinite(freq) && std::fabs(freq - shift_hz_) > 0.000000001f) step_from(freq);
    for (std::size_t i = 0; i < n; ++i) {
      // Each turn multiplies rounding errors into the phasor's length, which would slowly change
      // the output level. Every 64 samples it is scaled back to length 1; counter_ runs on across
      // blocks.
      if (counter_ % 64 == 0) {
        const double length = std::sqrt(phasor_.first * phasor_.first + phasor_.second * phasor_.second);
        if (length > 0) phasor_ = {phasor_.first / length, phasor_.second / length};
      }
      const auto mix = static_cast<float>(linear_smoother_step(mix_));
      const auto fb = static_cast<float>(linear_smoother_step(fb_));
      float feedback[2];
      for (std::size_t ch = 0; ch < 2; ++ch) {
        // The feedback comes from the previous sample's output in memory_, so the loop has a delay
        // of one sample. This step is a one-pole high-pass that keeps a constant offset from
        // building up.
        float y = (memory_[ch] - dc_x_[ch]) + dc_coef_ * dc_y_[ch];
        if (std::isnan(y) || std::fabs(y) < 1e-30f) y = 0;
        dc_x_[ch] = memory_[ch];
        dc_y_[ch] = y;
        // The smoothers serve as one-pole low-passes here: the signal is set as the target and the
        // value follows it. The second stage takes the first one's output.
        lowpass_[ch].target = y;
        const auto first = static_cast<float>(linear_smoother_step(lowpass_[ch]));
        lowpass_[2 + ch].target = first;
        feedback[ch] = static_cast<float>(linear_smoother_step(lowpass_[2 + ch]));
      }
      const float in[2] = {clean_sample(left[i]), clean_sample(right[i])};
      float wet[2];
      // With no shift the input passes straight through. The phasor and Hilbert filters stand
      // still, while memory_ follows the input so that the feedback filters keep tracking it.
      if (std::fabs(freq) < 0.0001f) {
        memory_ = {in[0], in[1]};
        wet[0] = in[0];
        wet[1] = in[1];
      } else {
        // A complex multiplication by step_, turning the phasor by one sample's angle. Both parts
        // must be worked out before either is stored.
        const double c = phasor_.first * step_.first - phasor_.second * step_.second;
        const double s = phasor_.second * step_.first + phasor_.first * step_.second;
        phasor_ = {c, s};
        for (std::size_t ch = 0; ch < 2; ++ch) {
          // The clamp bounds what enters the loop at 8 in either direction, whatever the feedback
          // adds.
          const float x = flush_sample(std::clamp(in[ch] + fb * feedback[ch], -8.0f, 8.0f));
          const HilbertOut ab = hilbert_pair_step(hilbert_[ch], x);
          // The real part of the Hilbert pair times the phasor, which moves the spectrum one way
          // instead of making a mirrored copy. A negative frequency turns the phasor backwards and
          // shifts down.
          float y = ab.a * static_cast<float>(c) - ab.b * static_cast<float>(s);
          if (!std::isfinite(y)) y = 0;
          memory_[ch] = y;
          wet[ch] = y;
        }
      }
      left[i] = in[0] * (1.0f - mix) + wet[0] * mix;
      right[i] = in[1] * (1.0f - mix) + wet[1] * mix;
      count_silence(silent_, in[0], in[1]);
      ++counter_;
    }
    fb_last_ = static_cast<float>(fb_.value);
  }
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    if (!(param_ref_read(refs_[2], v) > 0.0f)) return 0;
    // At 48000 Hz the tail is 18500 samples without feedback and 22000 with it, scaled by the
    // rate: 44100 Hz without feedback gives 16996. A NaN feedback takes the longer value.
    const float fb = std::max(param_ref_read(refs_[1], v), -0.95f);
    const bool none = fb <= 0.95f && std::fabs(fb) <= 0.000001f;
    return static_cast<std::uint32_t>(rate_ / 48000.0 * (none ? 18500.0 : 22000.0));
  }
  bool tail_done() const noexcept override {
    // Uses the smoothed feedback at the end of the last block, not the parameter, so the longer
    // bound holds while the feedback is still gliding down to zero.
    const auto bound = static_cast<std::uint32_t>(rate_ / 48000.0 * (std::fabs(fb_last_) <= 0.000001f ? 18500.0 : 22000.0));
    return silent_ >= bound;
  }
  float cost(const BlockValues&) const noexcept override { return 43.0f; }

 private:
  void step_from(float freq) noexcept {
    // The angle is in turns per sample: 5 Hz at 48000 Hz is 5/48000, a full turn every 9600
    // samples. The helper returns sine first, while step_ keeps cosine first.
    const auto [s, c] = sin_cos_turns(freq / rate_);
    step_ = {c, s};
    shift_hz_ = freq;
  }
  void init_smoothers() noexcept {
    mix_ = linear_smoother_new(0.5);
    fb_ = linear_smoother_new(0.0);
    smoother_set_time(mix_, 0.003f, static_cast<float>(rate_));
    smoother_set_time(fb_, 0.003f, static_cast<float>(rate_));
    // The feedback's 15 kHz low-pass takes away what the shifts carry up to the top. With that corner
    // at or above half the rate its time is under a sample and it filters nothing: the loop then
    // kept its top for ever (at 24 kHz it grew, at 22.05 kHz it lost 0.6 dB a second), so such rates
    // hold the corner at 0.45 of the rate.
    const float lp_time = 2.0 * 15000.0 < rate_ ? 0.0000106103289f
                                                : static_cast<float>(1.0 / (2.0 * kPi * 0.45 * rate_));
    for (Smoother& lp : lowpass_) {
      lp = linear_smoother_new(0.0);
      smoother_set_time(lp, lp_time, static_cast<float>(rate_));
    }
  }
  std::array<ParamRef, 3> refs_{};
  // Must stay declared before dc_coef_, whose initialiser reads it.
  double rate_;
  std::array<HilbertPair, 2> hilbert_ = {hilbert_pair_new(), hilbert_pair_new()};
  std::pair<double, double> phasor_{1.0, 0.0};
  std::pair<double, double> step_{1.0, 0.0};
  std::uint64_t counter_ = 0;
  Smoother mix_{}, fb_{};
  std::array<float, 2> dc_x_{}, dc_y_{};
  std::array<Smoother, 4> lowpass_{};
  std::array<float, 2> memory_{};
  // The frequency step_ was made for; both change only in step_from.
  float shift_hz_ = 5.0f;
  float dc_coef_;
  std::uint32_t silent_ = kHeldSilence;
  float fb_last_ = 0;
  bool started_ = false;
};

}  // namespace

// Each group of types has its own decay estimate e in samples; 64 is added and the result is never
// below 12000. Types without a formula get 12000.
std::uint32_t filter_ring_estimate(int type, float cut_in, float res_in, double rate) noexcept {
  const double cut = std::clamp(cut_in, 20.0f, 20000.0f);
  const double res = std::clamp(res_in, 0.0f, 1.0f);
  double e = 0;
  if (type >= 6 && type <= 11) {
    // The factor grows from 1 to about 28.28, so q * 0.7071 goes from 0.7071 to 20. At 48000 Hz,
    // 20 Hz and full resonance this gives 277104, or 277168 with the margin.
    const double q = helvix_exp2_clamped(res * 4.821928099238189);
    e = std::max(rate * q * 0.70710678 * 5.773 / cut, 1.0);
  } else if (type == 13) {
    // Depends on the rate alone, not on cutoff or resonance: 48000 Hz gives 22168.32, so 22169 +
    // 64 = 22233.
    e = std::max(rate * 5.773 / 12.5, 1.0);
  } else if (type == 17) {
    // Grows from 1 to about 24 over the resonance range.
    const double q = helvix_exp2_clamped(res * 4.584962500721156);
    e = std::max(rate * 2.0 * q * 5.773 / cut, 1.0);
  } else if (type == 12 || type == 15) {
    const auto fb = static_cast<float>(res * 0.95);
    // Without feedback there is nothing to repeat, and the logarithm of 0 or 1 below could not be
    // used as a divisor.
    if (fb >= 1.0f || !(fb > 0.000001f)) return 12000;
    const double g = std::max(rate * 4.0 / 20.0 - 2.0, 1.0);
    const double c = std::clamp(rate / cut, 1.0, g);
    // One pass of the loop lasts c samples, and the quotient counts passes until fb to that power
    // falls to (1 - fb) * 0.00001. At 48000 Hz, 1000 Hz and full resonance, c is 48 and 283 passes
    // are needed: 13584 samples.
    e = c * std::ceil(helvix_log2_checked((1.0 - fb) * 0.00001) / helvix_log2_checked(fb));
  } else {
    return 12000;
  }
  const double total = std::ceil(e) + 64.0;
  // Tested before the cast, since converting a double beyond the 32-bit range is undefined.
  return total >= 4294967295.0 ? kAllOnes : std::max<std::uint32_t>(static_cast<std::uint32_t>(total), 12000);
}

std::unique_ptr<FxUnit> filter_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<FilterUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> shifter_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<ShifterUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
