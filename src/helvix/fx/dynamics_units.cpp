/*
 * Evens out or limits the level of stereo blocks in place, with a compressor, a four-band
 * compressor and a peak limiter. The first two measure a level in dB, ask the shared gain curve
 * for the level that should come out, and let an envelope follow the difference before turning it
 * into a gain. The limiter measures peaks between the samples as well and drives its gain
 * directly. Parameters are read once per block into smoothers, which snap on the first block after
 * construction or reset, and envelopes and filters carry over, so a stream's blocks must come in
 * order.
 */
#include "helvix/fx/dynamics_units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "helvix/dsp/biquad.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/halfband.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/unit_preset.h"

namespace vesk::helvix {

namespace {

// 1 - 2^(-4.328... / (t x rate)): the envelope covers 95 % of a step in t.
double envelope_fraction(float seconds, float rate) noexcept {
  // For 0.01 s at 48 kHz the exponent is -4.328 / 480, which gives about 0.0062 per sample. After
  // 480 such steps 5 % of the distance is left.
  return 1.0 - helvix_exp2_clamped(-4.32808512266689 / (static_cast<double>(seconds) * rate));
}

Smoother linear_at(double start, float seconds, float rate) noexcept {
  Smoother s = linear_smoother_new(start);
  smoother_set_time(s, seconds, rate);
  return s;
}
Smoother log_at(float start, float seconds, float rate) noexcept {
  Smoother s = log_smoother_new(start);
  smoother_set_time(s, seconds, rate);
  return s;
}

// The list of preset parameters built from key names and their bound references.
template <std::size_t N>
std::array<PresetParam, N> bind_all(const ParamSource& params, std::string_view instance, const std::array<std::string, N>& keys,
                                    const std::array<float, N>& fallbacks) {
  // Position i of the keys goes with position i of the fallbacks. The units later read their
  // parameters by these positions.
  std::array<PresetParam, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = PresetParam{keys[i], unit_param_ref(params, instance, keys[i], fallbacks[i])};
  return out;
}

// ---------------------------------------------------------------------------------------------
struct Style {
  float ratio, knee, attack, release, detector;
};
// Indexed by the style parameter, with the fields in the order of Style. A detector of 0.5 or more
// means RMS, less means peak.
constexpr Style kStyles[6] = {{2, 6, 0.01f, 0.12f, 0}, {4, 0, 0.003f, 0.08f, 0}, {8, 24, 0.03f, 0.25f, 1},
                              {3, 12, 0.005f, 0.15f, 1}, {6, 4, 0.001f, 0.06f, 0}, {2, 12, 0.02f, 0.3f, 0}};

const std::array<std::string, 10> kCompKeys = {"style", "topology", "detect", "threshold", "ratio",
                                               "knee",  "attack",   "release", "makeup",   "mix"};
// Same order as kCompKeys. The values for ratio, knee, attack, release and detect repeat the first
// entry of kStyles.
constexpr std::array<float, 10> kCompFallbacks = {0, 0, 0, -18, 2, 6, 0.01f, 0.12f, 0, 1};

class CompressorUnit final : public FxUnit {
 public:
  CompressorUnit(std::string_view instance, const ParamSource& params, float rate)
      : keys_(kCompKeys), refs_(bind_all(params, instance, keys_, kCompFallbacks)), instance_(instance), rate_(unit_rate(rate)),
        threshold_(linear_at(-18, 0.02f, rate_)), ratio_(log_at(2, 0.015f, rate_)), knee_(linear_at(6, 0.02f, rate_)),
        makeup_(linear_at(0, 0.02f, rate_)), mix_(linear_at(1, 0.02f, rate_)),
        rms_coef_(1.0 - helvix_exp2_clamped(-1.4426950408889634 / (rate_ * 0.01))) {
    style_cache_.fill(NAN);
  }
  UnitKind kind() const noexcept override { return UnitKind::Compressor; }
  void reset() noexcept override {
    prev_out_ = {0, 0};
    ms_ = {0, 0};
    env_ = 0;
    // Forgetting the style makes the next block take the parameters as they stand, so settings
    // loaded together with a style are not replaced by the style's table.
    style_applied_ = kNone;
    started_ = false;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&CompressorUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    const std::array<float, 5> eff = resolve_style(v);
    const float ratio = std::clamp(eff[0], 1.0f, 20.0f), knee = std::clamp(eff[1], 0.0f, 36.0f);
    const float attack = std::clamp(eff[2], 0.0001f, 0.25f), release = std::clamp(eff[3], 0.01f, 2.5f);
    const bool rms = eff[4] >= 0.5f;
    // Forward measures the input. Otherwise the detector hears the unit's own last output, one
    // sample late, with its make-up gain included.
    const bool forward = choice_index(read(v, 1), 0, 1) == 0;
    threshold_.target = std::clamp(read(v, 3), -60.0f, 0.0f);
    makeup_.target = std::clamp(read(v, 8), -12.0f, 24.0f);
    // The mix scales the reduction in dB rather than blending two signals: 0.5 turns 6 dB of
    // reduction into 3, and 2 turns it into 12.
    mix_.target = std::clamp(read(v, 9), 0.0f, 2.0f);
    knee_.target = knee;
    log_smoother_set_target(ratio_, ratio);
    // On the first block the smoothers jump to their targets; otherwise the sound would begin with
    // a glide from the constructor's values.
    if (!started_) {
      started_ = true;
      threshold_.value = threshold_.target;
      makeup_.value = makeup_.target;
      mix_.value = mix_.target;
      knee_.value = knee_.target;
      log_smoother_snap(ratio_, ratio);
    }
    // Worked out anew per block, so attack and release changes take effect at block borders
    // without smoothing.
    attack_coef_ = envelope_fraction(attack, rate_);
    release_coef_ = envelope_fraction(release, rate_);
    for (std::size_t i = 0; i < n; ++i) {
      linear_smoother_step(threshold_);
      log_smoother_step(ratio_);
      linear_smoother_step(knee_);
      linear_smoother_step(makeup_);
      linear_smoother_step(mix_);
      const float L = clean_sample(left[i]), R = clean_sample(right[i]);
      const float det[2] = {forward ? L : prev_out_[0], forward ? R : prev_out_[1]};
      float level = 0;
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float l = 0;
        if (rms) {
          // A running mean of the squared signal. The product is formed in double, so quiet
          // samples do not lose their squares to float rounding.
          ms_[ch] = ms_[ch] + (static_cast<double>(det[ch]) * det[ch] - ms_[ch]) * rms_coef_;
          const auto m = static_cast<float>(ms_[ch]);
          l = m > 0.0f ? std::sqrt(m) : 0.0f;
        } else {
          l = std::fabs(det[ch]);
        }
        // The louder channel decides for both. One shared gain keeps the stereo image from
        // shifting when one side is hit harder.
        level = std::max(level, l);
      }
      const double level_db = gain_to_db(level);
      // The gain curve returns the wanted output level, and taking the input level away leaves the
      // reduction. At -6 dB with a threshold of -18, ratio 2 and knee 6 it gives -12, so the
      // target is -6. The bound at 0 keeps this stage from ever raising the level.
      const double target = std::min(dyn_gain_computer(level_db, static_cast<float>(threshold_.value), log_smoother_value(ratio_),
                                                       static_cast<float>(knee_.value)) - level_db, 0.0);
      // The envelope is in dB and not above zero. Heading further down uses the attack, heading
      // back to zero the release.
      env_ += (target - env_) * (target < env_ ? attack_coef_ : release_coef_);
      // The envelope stays f64 in the product; the mix and make-up are f32, and only the sum is rounded.
      const float gain = db_to_gain(static_cast<float>(env_ * static_cast<float>(mix_.value) + static_cast<float>(makeup_.value)));
      left[i] = L * gain;
      right[i] = R * gain;
      // Saved in either topology, so a switch to feedback starts from the real last output.
      prev_out_ = {left[i], right[i]};
    }
  }
  // The reduction is scaled away by the mix and the make-up is 0 dB, so the gain is 1 whatever the
  // envelope holds.
  bool tail_done() const noexcept override { return mix_.value <= kTiny && static_cast<float>(makeup_.value) == 0.0f; }
  float cost(const BlockValues&) const noexcept override { return 50.0f; }
  nlohmann::json state(const BlockValues& v) const override { return typed_state_json("qorvel-comp", "Compressor", instance_, refs_, v); }

 private:
  static constexpr std::uint32_t kNone = 4294967295U;
  float read(const BlockValues& v, std::size_t i) const noexcept { return param_ref_read(refs_[i].ref, v); }
  std::array<float, 5> resolve_style(const BlockValues& v) noexcept {
    const auto s = static_cast<std::uint32_t>(choice_index(read(v, 0), 0, 5));
    // In the field order of Style, which is not that of the keys: detect, key 2, comes last. The
    // loop below compares the two lists by position.
    const std::array<float, 5> p = {read(v, 4), read(v, 5), read(v, 6), read(v, 7), read(v, 2)};
    const Style& st = kStyles[s];
    const std::array<float, 5> t = {st.ratio, st.knee, st.attack, st.release, st.detector};
    if (style_applied_ == kNone) {
      style_applied_ = s;
      // NaN differs from everything, so with this cache the comparison below picks the parameter
      // for all five settings. That lasts until the style changes.
      style_cache_.fill(NAN);
      effective_ = p;
    } else if (s == style_applied_) {
      // A setting the user has not touched since the style change keeps the style's value; one
      // that has moved away wins over it. If the ratio stood at 2 when style 1 was picked, 4
      // applies until the ratio parameter reads something else.
      for (std::size_t i = 0; i < 5; ++i) effective_[i] = p[i] != style_cache_[i] ? p[i] : t[i];
    } else {
      // A change of style notes where the parameters stand now and takes the whole table entry,
      // including settings that had been moved by hand before.
      style_cache_ = p;
      style_applied_ = s;
      effective_ = t;
    }
    return effective_;
  }

  std::array<std::string, 10> keys_;
  std::array<PresetParam, 10> refs_;
  std::string instance_;
  float rate_;
  std::array<double, 2> ms_{};
  double env_ = 0;
  Smoother threshold_, ratio_, knee_, makeup_, mix_;
  double attack_coef_ = 0, release_coef_ = 0;
  double rms_coef_;
  std::array<float, 2> prev_out_{};
  std::uint32_t style_applied_ = kNone;
  std::array<float, 5> style_cache_{};
  std::array<float, 5> effective_ = {2, 6, 0.01f, 0.12f, 0};
  bool started_ = false;
};

// ---------------------------------------------------------------------------------------------
struct Section {
  BiquadCoefs c;
  BiquadState s;
  float run(float x) noexcept { return flush_sample(static_cast<float>(biquad_tick(c, s, x))); }
};

// One split point for two channels. Low and high each run two equal second-order sections in a
// row, with the same design for both channels. The allpass array is different: its index is the
// channel, not a second stage.
struct Crossover {
  std::array<std::array<Section, 2>, 2> low{};   // [channel][pair section]
  std::array<std::array<Section, 2>, 2> high{};
  BiquadCoefs low_design{}, high_design{};
  float pair_freq = -1;
  std::array<Section, 2> allpass{};
  BiquadCoefs allpass_design{};
  float allpass_freq = -1;
  void design(float f, float rate, bool with_allpass) noexcept {
    // Redesigns only when the frequency has really moved, so a resting crossover costs nothing.
    // The -1 it starts from lies outside the allowed range and forces the first design. The
    // filters' memories are kept, which lets the sound run on through a sweep.
    if (std::fabs(f - pair_freq) >= 0.001f) {
      pair_freq = f;
      low_design = biquad_lowpass(f, 0.70710677f, rate);
      high_design = biquad_highpass(f, 0.70710677f, rate);
      for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t k = 0; k < 2; ++k) {
          low[ch][k].c = low_design;
          high[ch][k].c = high_design;
        }
      }
    }
    // Has its own remembered frequency, since a split may be designed without its allpass.
    if (with_allpass && std::fabs(f - allpass_freq) >= 0.001f) {
      allpass_freq = f;
      allpass_design = biquad_allpass(f, 0.70710677f, rate);
      for (Section& s : allpass) s.c = allpass_design;
    }
  }
  float low_pass(std::size_t ch, float x) noexcept { return low[ch][1].run(low[ch][0].run(x)); }
  float high_pass(std::size_t ch, float x) noexcept { return high[ch][1].run(high[ch][0].run(x)); }
  // Keeps the designs and their frequencies and empties the memories alone; design would otherwise
  // skip the filters as unchanged and leave them without coefficients.
  void clear() noexcept {
    for (auto& ch : low) for (Section& s : ch) s.s = {};
    for (auto& ch : high) for (Section& s : ch) s.s = {};
    for (Section& s : allpass) s.s = {};
  }
};

// Impulse response length of one section: the last step whose output is at least 0.001 of the peak.
std::uint32_t response_length(const BiquadCoefs& c) noexcept {
  // Works on a copy with empty memories, so the running filters are not disturbed.
  Section s{c, {}};
  double peak = 0;
  std::uint32_t last = 0;
  std::uint32_t quiet = 0;
  for (std::uint32_t step = 0; step <= 32767; ++step) {
    const float y = std::fabs(s.run(step == 0 ? 1.0f : 0.0f));
    // The peak is the largest so far, not the final one. A response that is still rising therefore
    // keeps moving last along.
    peak = std::max<double>(peak, y);
    if (step >= 1 && y >= 0.001 * peak && peak > 0) last = step;
    // Stops after 64 steps in a row under 0.0001 of the peak. Asking for a whole stretch keeps a
    // zero crossing of a ringing filter from ending the search early; the loop's limit bounds the
    // work for very slow filters.
    quiet = (peak > 0 && y < 0.0001 * peak) ? quiet + 1 : 0;
    if (quiet >= 64) break;
  }
  return last;
}

std::array<std::string, 28> multiband_keys() {
  std::array<std::string, 28> keys;
  keys[0] = "xover1.freq";
  keys[1] = "xover2.freq";
  keys[2] = "xover3.freq";
  static constexpr const char* kBand[6] = {"threshold", "ratio", "knee", "attack", "release", "makeup"};
  for (std::size_t b = 0; b < 4; ++b) {
    // Parameter k of band b sits at 3 + b x 6 + k, so band3.ratio is at 3 + 12 + 1 = 16. The four
    // bands fill positions 3 to 26, which puts the mix at 27.
    for (std::size_t k = 0; k < 6; ++k) keys[3 + b * 6 + k] = "band" + std::to_string(b + 1) + "." + kBand[k];
  }
  keys[27] = "mix";
  return keys;
}
std::array<float, 28> multiband_fallbacks() {
  std::array<float, 28> f{};
  f[0] = 120;
  f[1] = 1200;
  f[2] = 6000;
  for (std::size_t b = 0; b < 4; ++b) {
    const float band[6] = {-18, 2, 6, 0.01f, 0.12f, 0};
    // Must follow the layout of multiband_keys, because the two arrays are paired by position when
    // the references are bound.
    for (std::size_t k = 0; k < 6; ++k) f[3 + b * 6 + k] = band[k];
  }
  f[27] = 1;
  return f;
}

class MultibandUnit final : public FxUnit {
 public:
  MultibandUnit(std::string_view instance, const ParamSource& params, float rate)
      : keys_(multiband_keys()), refs_(bind_all(params, instance, keys_, multiband_fallbacks())), instance_(instance),
        rate_(unit_rate(rate)), mix_(linear_at(1, 0.02f, rate_)) {
    for (Smoother& x : xover_) x = log_at(1000, 0.015f, rate_);
    for (Band& b : bands_) {
      b.threshold = linear_at(-18, 0.02f, rate_);
      b.ratio = log_at(2, 0.015f, rate_);
      b.knee = linear_at(6, 0.02f, rate_);
      b.makeup = linear_at(0, 0.02f, rate_);
    }
  }
  UnitKind kind() const noexcept override { return UnitKind::Multiband; }
  void reset() noexcept override {
    for (Crossover& x : cross_) x.clear();
    for (Band& b : bands_) {
      b.env = 0;
      b.meter = 0;
    }
    started_ = false;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&MultibandUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    mix_.target = std::clamp(read(v, 27), 0.0f, 2.0f);
    if (!started_) mix_.value = mix_.target;
    for (std::size_t k = 0; k < 3; ++k) {
      const float f = std::clamp(read(v, k), 20.0f, 20000.0f);
      log_smoother_set_target(xover_[k], f);
      if (!started_) log_smoother_snap(xover_[k], f);
    }
    // The splits use the smoothed frequencies at the start of the block. The smoothers go on per
    // sample below, but the filters follow once per block.
    float f1 = std::clamp(log_smoother_value(xover_[0]), 20.0f, 20000.0f);
    float f2 = std::clamp(log_smoother_value(xover_[1]), 20.0f, 20000.0f);
    float f3 = std::clamp(log_smoother_value(xover_[2]), 20.0f, 20000.0f);
    // Neighbouring splits are kept at least an octave apart, with the lowest one leading: 120 and
    // 200 become 120 and 240.
    f2 = std::max(f2, 2.0f * f1);
    if (f3 < 2.0f * f2) {
      if (2.0f * f2 > 20000.0f) {
        // No room is left for the third split under 20 kHz, so a fixed set an octave apart takes
        // over. A first split at 8000 pushes the second to 16000, which would need 32000 for the
        // third.
        f1 = 5000;
        f2 = 10000;
        f3 = 20000;
      } else {
        f3 = 2.0f * f2;
      }
    }
    // The outer splits also need an allpass, which runs on the opposite half of the signal. The
    // middle split has no use for one.
    cross_[0].design(f1, rate_, true);
    cross_[1].design(f2, rate_, false);
    cross_[2].design(f3, rate_, true);
    for (std::size_t b = 0; b < 4; ++b) {
      Band& band = bands_[b];
      const std::size_t base = 3 + b * 6;
      band.threshold.target = std::clamp(read(v, base), -60.0f, 0.0f);
      const float ratio = std::clamp(read(v, base + 1), 1.0f, 20.0f);
      log_smoother_set_target(band.ratio, ratio);
      band.knee.target = std::clamp(read(v, base + 2), 0.0f, 36.0f);
      band.makeup.target = std::clamp(read(v, base + 5), -12.0f, 24.0f);
      if (!started_) {
        band.threshold.value = band.threshold.target;
        log_smoother_snap(band.ratio, ratio);
        band.knee.value = band.knee.target;
        band.makeup.value = band.makeup.target;
      }
      band.attack = envelope_fraction(std::clamp(read(v, base + 3), 0.0001f, 0.25f), rate_);
      band.release = envelope_fraction(std::clamp(read(v, base + 4), 0.01f, 2.5f), rate_);
    }
    // Set after the band loop, because the bands, the mix and the crossovers all test it to decide
    // whether to snap.
    started_ = true;
    for (std::size_t i = 0; i < n; ++i) {
      const auto mix = static_cast<float>(linear_smoother_step(mix_));
      for (Smoother& x : xover_) log_smoother_step(x);
      std::array<std::array<float, 4>, 2> bands{};
      const float in[2] = {clean_sample(left[i]), clean_sample(right[i])};
      for (std::size_t ch = 0; ch < 2; ++ch) {
        // The middle split comes first, then each half is split again. The halves therefore pass
        // through different filters, and their phases would no longer match when the bands are
        // added up.
        const float low = cross_[1].low_pass(ch, in[ch]);
        const float high = cross_[1].high_pass(ch, in[ch]);
        // A split's low and high parts sum to an allpass at its own frequency. Giving the low half
        // the allpass of the upper split, and the high half that of the lower one, turns both by
        // the same phase, so with equal gains the four bands add up without a dip.
        const float low2 = cross_[2].allpass[ch].run(low);
        const float high2 = cross_[0].allpass[ch].run(high);
        // Ordered from the lowest band to the highest, the order of band1 to band4 in the keys.
        bands[ch] = {cross_[0].low_pass(ch, low2), cross_[0].high_pass(ch, low2), cross_[2].low_pass(ch, high2),
                     cross_[2].high_pass(ch, high2)};
      }
      float out[2] = {0, 0};
      for (std::size_t b = 0; b < 4; ++b) {
        Band& band = bands_[b];
        linear_smoother_step(band.threshold);
        log_smoother_step(band.ratio);
        linear_smoother_step(band.knee);
        linear_smoother_step(band.makeup);
        // Both channels of a band follow the louder one, as in the compressor, but the level is
        // the plain peak with no RMS choice.
        const double level_db = gain_to_db(std::max(std::fabs(bands[0][b]), std::fabs(bands[1][b])));
        const double target = std::min(dyn_gain_computer(level_db, static_cast<float>(band.threshold.value),
                                                         log_smoother_value(band.ratio), static_cast<float>(band.knee.value)) - level_db, 0.0);
        // Each band has its own envelope, so a loud bass does not pull the treble down.
        band.env += (target - band.env) * (target < band.env ? band.attack : band.release);
        // The mix scales this reduction in dB, and the make-up is added after it so that it
        // applies at any mix.
        const float g = db_to_gain(static_cast<float>(band.env * mix + static_cast<float>(band.makeup.value)));
        for (std::size_t ch = 0; ch < 2; ++ch) {
          out[ch] += bands[ch][b] * g;
          band.meter = std::max(band.meter, std::fabs(bands[ch][b] * g));
        }
      }
      // Bands near the f32 limit can overflow under their make-up, opposite ones summing to NaN.
      left[i] = clean_sample(out[0]);
      right[i] = clean_sample(out[1]);
    }
  }
  std::uint32_t tail_length(const BlockValues&) const noexcept override {
    std::uint32_t longest = 0;
    // Measured on the current designs by running an impulse through each of the six filters, up to
    // 32768 steps apiece, so a call is far from free for low crossovers.
    for (const Crossover& x : cross_) longest = std::max({longest, response_length(x.low_design), response_length(x.high_design)});
    return longest;
  }
  bool tail_done() const noexcept override {
    if (mix_.value > kTiny) return false;
    for (const Band& b : bands_) {
      if (static_cast<float>(b.makeup.value) != 0.0f) return false;
    }
    return true;
  }
  float cost(const BlockValues&) const noexcept override { return 326.0f; }
  nlohmann::json state(const BlockValues& v) const override { return typed_state_json("qorvel-mb", "Multiband", instance_, refs_, v); }

 private:
  struct Band {
    Smoother threshold, ratio, knee, makeup;
    double env = 0, attack = 0, release = 0;
    float meter = 0;
  };
  float read(const BlockValues& v, std::size_t i) const noexcept { return param_ref_read(refs_[i].ref, v); }
  std::array<std::string, 28> keys_;
  std::array<PresetParam, 28> refs_;
  std::string instance_;
  float rate_;
  std::array<Crossover, 3> cross_{};
  std::array<Band, 4> bands_{};
  std::array<Smoother, 3> xover_{};
  Smoother mix_;
  bool started_ = false;
};

// ---------------------------------------------------------------------------------------------
const std::array<std::string, 7> kLimitKeys = {"style", "target", "link", "gain", "ceiling", "release", "hold"};
constexpr std::array<float, 7> kLimitFallbacks = {0, 1, 0, 0, -1, 0.08f, 0.005f};

// A peak level at or under which the limiter's reduction is surely zero: 0.1 dB under the knee's
// lower edge for a ceiling of `ceiling_db` and a knee of `knee` dB, far more than the logarithm's
// and the float arithmetic's errors.
float quiet_peak_level(float ceiling_db, float knee) noexcept {
  // The factor is log2(10) / 20, which turns dB into a power of two. A ceiling of -1 dB with a
  // knee of 2 gives -2.1 dB, a peak of about 0.785.
  return static_cast<float>(helvix_exp2_clamped((static_cast<double>(ceiling_db) - knee / 2.0 - 0.1) * 0.16609640474436813));
}

// The hard limit cg / p, one step lower where the rounded quotient would carry the peak itself a
// step over the ceiling: a sample at most p in size times it stays at or under cg.
inline float hard_gain(float cg, float p) noexcept {
  // Needs p above 0, which the caller checks. One float step down is enough, since the quotient is
  // already the nearest float to the exact one.
  const float h = cg / p;
  return p * h > cg ? std::nextafter(h, 0.0f) : h;
}

class LimiterUnit final : public FxUnit {
 public:
  LimiterUnit(std::string_view instance, const ParamSource& params, float rate)
      : keys_(kLimitKeys), refs_(bind_all(params, instance, keys_, kLimitFallbacks)), instance_(instance), rate_(unit_rate(rate)),
        input_gain_(linear_at(0, 0.02f, rate_)), ceiling_(linear_at(-1, 0.02f, rate_)) {}
  UnitKind kind() const noexcept override { return UnitKind::Limiter; }
  // The gains start at 1 with no hold pending, so old reductions do not duck the first samples
  // that follow.
  void reset() noexcept override {
    for (Halfband& h : over_) halfband_reset(h);
    gain_ = {1, 1};
    hold_ = {0, 0};
    started_ = false;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&LimiterUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    const int style = choice_index(read(v, 0), 0, 2);
    const int link = choice_index(read(v, 2), 0, 2);
    input_gain_.target = std::clamp(read(v, 3), -12.0f, 24.0f);
    ceiling_.target = std::clamp(read(v, 4), -30.0f, 0.0f);
    if (!started_) {
      started_ = true;
      input_gain_.value = input_gain_.target;
      ceiling_.value = ceiling_.target;
    }
    const float release = std::clamp(read(v, 5), 0.001f, 1.0f);
    // 1 - e^(-1 / (r x rate)), the share of the way back to the target covered per sample: about
    // 0.00026 for 0.08 s at 48 kHz. The memo saves the exponential while the release stays put.
    const float release_coef = release_memo_.get(release, [&](float r) {
      return static_cast<float>(1.0 - helvix_exp2_clamped(-1.4426950408889634 / (static_cast<double>(r) * rate_)));
    });
    // The default of 0.005 s is 240 samples at 48 kHz. A new value applies from the next drop on;
    // a hold already counting keeps its length.
    hold_samples_ = static_cast<std::uint32_t>(std::round(clamp_nan_low(read(v, 6), 0.0f, 0.05f) * rate_));
    // The width of the soft knee in dB, chosen by style.
    static constexpr float kKnee[3] = {0.5f, 2.0f, 1.0f};
    const float K = kKnee[style];
    const bool in_rests = linear_smoother_resting(input_gain_), ceiling_rests = linear_smoother_resting(ceiling_);
    // In runs of up to 16 samples: each sample's gain target first (it depends on the input alone),
    // the reductions' gains of the run at once, then the gain followers in sample order.
    constexpr std::size_t kRun = 16;
    for (std::size_t from = 0; from < n; from += kRun) {
      const std::size_t m = std::min(kRun, n - from);
      // Only the entries a run may read before it writes them are cleared (the hard gains and
      // reductions of samples without a peak); the rest are set first.
      std::array<std::array<float, 2>, kRun> x, hard{};
      std::array<std::array<bool, 2>, kRun> peaked;
      std::array<float, 2 * kRun> reduce{}, peak, peak_db;
      std::array<float, kRun> ceiling;
      std::array<std::array<float, kRun>, 2> fed;
      for (std::size_t i = 0; i < m; ++i) {
        const float g_in = in_gain_memo_.get(static_cast<float>(in_rests ? input_gain_.value : linear_smoother_step(input_gain_)), db_to_gain);
        ceiling[i] = ceiling_memo_.get(static_cast<float>(ceiling_rests ? ceiling_.value : linear_smoother_step(ceiling_)), db_to_gain);
        // A sample the input gain carries past the f32 range counts as 0 too: its peak would give a
        // zero gain, and inf times that gain is NaN.
        x[i] = {clean_sample(clean_sample(left[from + i]) * g_in), clean_sample(clean_sample(right[from + i]) * g_in)};
        for (std::size_t ch = 0; ch < 2; ++ch) {
          // This copy feeds the oversamplers alone. The sound itself stays at the plain rate and
          // is just multiplied by a gain, so the limiter adds no delay.
          fed[ch][i] = flush_sample(x[i][ch]);
        }
      }
      // Both channels' oversamplers over the run at once, side by side (each state is the channel's own).
      std::array<std::array<float, 2 * kRun>, 2> up;
      halfband_upsample_pair(over_[0], over_[1], std::span<const float>(fed[0].data(), m),
                             std::span<const float>(fed[1].data(), m), std::span<float>(up[0].data(), 2 * m),
                             std::span<float>(up[1].data(), 2 * m));
      // Peaks are stored with the channels interleaved, sample i of channel ch at i x 2 + ch, and
      // the arrays derived from them share that layout. A peak is the largest of the sample and
      // its two oversampled values, so a wave that crests between samples is caught too.
      for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t i = 0; i < m; ++i)
          peak[i * 2 + ch] = std::max({std::fabs(x[i][ch]), std::fabs(up[ch][2 * i]), std::fabs(up[ch][2 * i + 1])});
      }
      // Only peaks that may reach the knee go through the logarithm: one at or under the quiet
      // level of its sample's ceiling lies well below the knee whatever its level, and its reduction
      // is zero as the logarithm would give it (-144 dB stands in for its level).
      std::array<float, 2 * kRun> loud;
      std::array<std::uint8_t, 2 * kRun> loud_at;
      std::size_t loud_count = 0;
      for (std::size_t i = 0; i < m; ++i) {
        // The level depends on the ceiling and the knee, so both form the memo's key; with a
        // resting ceiling it is worked out once.
        const float quiet = quiet_peak_.get(std::array<float, 2>{ceiling[i], K}, [&](std::array<float, 2> ck) {
          return quiet_peak_level(ceiling_db_memo_.get(ck[0], gain_to_db), ck[1]);
        });
        // Without a branch (loud and quiet peaks alternate as the signal does): each peak is written
        // as the next loud one, and counted only when it is.
        for (std::size_t ch = 0; ch < 2; ++ch) {
          const std::size_t q = i * 2 + ch;
          peak_db[q] = -144.0f;
          loud[loud_count] = peak[q];
          loud_at[loud_count] = static_cast<std::uint8_t>(q);
          loud_count += peak[q] <= quiet ? 0 : 1;
        }
      }
      gain_to_db_many(loud.data(), loud.data(), loud_count);
      for (std::size_t j = 0; j < loud_count; ++j) peak_db[loud_at[j]] = loud[j];
      for (std::size_t i = 0; i < m; ++i) {
        const float cg = ceiling[i];
        for (std::size_t ch = 0; ch < 2; ++ch) {
          const float p = peak[i * 2 + ch];
          peaked[i][ch] = p > 0.0f;
          if (peaked[i][ch]) {
            const float over = peak_db[i * 2 + ch] - ceiling_db_memo_.get(cg, gain_to_db);
            // Above the knee the reduction is the full excess, below it none, and between them a
            // parabola joins the two. With K = 2, a peak right at the ceiling is reduced by 1 / 4
            // = 0.25 dB and one 1 dB over by 4 / 4 = 1 dB, where the straight part takes over.
            const float r = over <= -K / 2 ? 0.0f : (over < K / 2 ? (over + K / 2) * (over + K / 2) / (2 * K) : over);
            // Worked out by division as a second bound beside the reduction in dB, whose logarithm
            // and power carry small errors.
            hard[i][ch] = cg > 0.0f ? hard_gain(cg, p) : 1.0f;
            reduce[i * 2 + ch] = -r;
          }
        }
      }
      // Only reductions other than zero go through the series; a zero one (below the knee) takes the
      // gain of -0 dB worked out once, as the series would give it.
      std::array<float, 2 * kRun> dense;
      std::array<std::uint8_t, 2 * kRun> where;
      std::size_t count = 0;
      for (std::size_t q = 0; q < 2 * m; ++q) {
        const bool reduces = reduce[q] != 0.0f;
        dense[count] = reduce[q];
        where[count] = static_cast<std::uint8_t>(q);
        count += reduces ? 1 : 0;
        // From here on reduce holds gains instead of dB. Entries packed for the series get their
        // gain two lines further down.
        reduce[q] = reduces ? reduce[q] : zero_reduction_gain_;
      }
      db_to_gain_many(dense.data(), dense.data(), count);
      for (std::size_t j = 0; j < count; ++j) reduce[where[j]] = dense[j];
      // The followers held in locals over the run: as members, each output store (a float that might
      // alias them) made them go through memory, in their chains.
      std::array<float, 2> gain = gain_;
      std::array<std::uint32_t, 2> hold = hold_;
      for (std::size_t i = 0; i < m; ++i) {
        float t[2];
        // fmin's result by comparisons: the hard gain is never NaN (a finite ceiling over a peak
        // above 0), so a NaN reduction gives way to it as fmin would, and no zero carries a sign.
        for (std::size_t ch = 0; ch < 2; ++ch) {
          const float red = reduce[i * 2 + ch], lim = hard[i][ch];
          const float lower = red < lim ? red : lim;
          t[ch] = peaked[i][ch] ? (lower < 1.0f ? lower : 1.0f) : 1.0f;
        }
        // Link 0 gives both channels the lower target, which keeps the stereo image still. With 1
        // the left channel alone is limited, with 2 the right alone; the other then gets the input
        // gain and no ceiling.
        if (link == 0) {
          t[0] = t[1] = std::min(t[0], t[1]);
        } else if (link == 1) {
          t[1] = 1.0f;
        } else {
          t[0] = 1.0f;
        }
        float out[2];
        // A drop takes the target and starts the hold, a hold counts down, else the gain releases:
        // chosen without a branch (a drop follows the signal), each case's value as before.
        for (std::size_t ch = 0; ch < 2; ++ch) {
          // An equal target is not a drop, so it does not restart the hold. A deeper peak during a
          // hold does, and takes effect on the very same sample.
          const bool drop = t[ch] < gain[ch], held = hold[ch] > 0;
          // Held to the target: rounding must not carry a recovering gain past it.
          const float released = std::min(gain[ch] + (t[ch] - gain[ch]) * release_coef, t[ch]);
          gain[ch] = drop ? t[ch] : (held ? gain[ch] : released);
          // After a drop to 0.5 with a hold of 240, the next 240 samples without a deeper target
          // keep 0.5 while the count runs to 0; the one after them begins the release.
          hold[ch] = drop ? hold_samples_ : (held ? hold[ch] - 1 : hold[ch]);
          out[ch] = x[i][ch] * gain[ch];
        }
        left[from + i] = out[0];
        right[from + i] = out[1];
      }
      // The locals go back to the members at the end of the run, ready for the next run or block.
      gain_ = gain;
      hold_ = hold;
    }
  }
  bool tail_done() const noexcept override {
    return static_cast<float>(input_gain_.value) == 0.0f && gain_[0] >= 1.0f && gain_[1] >= 1.0f;
  }
  float cost(const BlockValues&) const noexcept override { return 98.0f; }
  nlohmann::json state(const BlockValues& v) const override { return typed_state_json("qorvel-limit", "Limiter", instance_, refs_, v); }

 private:
  float read(const BlockValues& v, std::size_t i) const noexcept { return param_ref_read(refs_[i].ref, v); }
  std::array<std::string, 7> keys_;
  std::array<PresetParam, 7> refs_;
  std::string instance_;
  float rate_;
  std::array<Halfband, 2> over_ = {halfband_new(2), halfband_new(2)};
  std::array<float, 2> gain_ = {1, 1};
  std::array<std::uint32_t, 2> hold_{};
  Smoother input_gain_, ceiling_;
  LastResult<float, float> in_gain_memo_, ceiling_memo_, ceiling_db_memo_, release_memo_;
  // Depends on nothing but its key, so it may outlive a reset.
  LastResult<std::array<float, 2>, float> quiet_peak_;  // (ceiling gain, knee) -> quiet_peak_level
  std::uint32_t hold_samples_ = 0;
  bool started_ = false;
  // The gain of a reduction of zero (-0 dB: a peak below the knee).
  float zero_reduction_gain_ = db_to_gain(-0.0f);
};

}  // namespace

double dyn_gain_computer(double in, double threshold, double ratio, double knee) noexcept {
  const double over = in - threshold;
  ratio = std::max(ratio, 1.0);
  // Both sides of the comparison are doubled, so the knee's lower edge at half its width below the
  // threshold reads as -knee. Without a knee the edge is the threshold itself.
  const double lower = knee > kTiny ? -knee : -0.0;
  if (2.0 * over < lower) return in;
  // Above the knee, or at or above the threshold when there is none, the excess is divided by the
  // ratio: 12 dB over at ratio 2 comes out 6 dB over.
  if (knee <= kTiny || knee < 2.0 * std::fabs(over)) return threshold + over / ratio;
  // x is the distance from the knee's lower edge. With a knee of 6 and a ratio of 2, a level right
  // at the threshold has x = 3 and loses 0.5 x 9 / 12 = 0.375 dB. At the upper edge x = 6 loses
  // 1.5 dB, exactly what the straight part gives there, so the curve has no step.
  const double x = over + knee / 2.0;
  return in + (1.0 / ratio - 1.0) * x * x / (2.0 * knee);
}

std::unique_ptr<FxUnit> compressor_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<CompressorUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> multiband_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<MultibandUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> limiter_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<LimiterUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
