#include "helvix/fx/eq_unit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "helvix/dsp/biquad.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/param_rows.h"
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/unit_preset.h"

namespace vesk::helvix {

namespace {

constexpr std::size_t kEqBands = 8;
constexpr std::size_t kPerBand = 10;
constexpr std::size_t kParams = 3 + kEqBands * kPerBand;
enum BandKey { Type, Chan, On, Freq, Gain, Q, Dyn, Threshold, Attack, Release };
enum Shape { Bell, LowCut, HighCut, LowShelf, HighShelf, Notch, BandPass, AllPass };

std::array<std::string, kParams> eq_keys() {
  std::array<std::string, kParams> keys;
  keys[0] = "channel";
  keys[1] = "out.gain";
  keys[2] = "mix";
  static constexpr const char* kBand[kPerBand] = {"type", "chan", "on", "freq", "gain", "q", "dyn", "threshold", "attack", "release"};
  for (std::size_t b = 0; b < kEqBands; ++b) {
    for (std::size_t k = 0; k < kPerBand; ++k) keys[3 + b * kPerBand + k] = "band" + std::to_string(b + 1) + "." + kBand[k];
  }
  return keys;
}

float fallback(std::size_t i) noexcept {
  static constexpr float kUnit[3] = {0, 0, 1};
  static constexpr float kBand[kPerBand] = {0, 0, 0, 1000, 0, 1, 0, -24, 0.01f, 0.25f};
  return i < 3 ? kUnit[i] : kBand[(i - 3) % kPerBand];
}

struct Sections {
  std::array<BiquadCoefs, 2> c{};
  std::array<BiquadState, 2> s{};
  float run(double x) noexcept { return run_sections(c, s, x); }
};

struct EqBand {
  Sections mid, side;
  std::array<BiquadCoefs, 2> copy{};
  BiquadCoefs detect_c{};
  std::array<BiquadState, 2> detect_s{};  // mid, side
  Smoother freq, q, gain, dyn, threshold;
  double env = 0;
  double attack = 0, release = 0;
  LastResult<float, double> attack_memo, release_memo;
  LastResult<float, double> freq_log, q_log;  // a setting and its smoother's target
  // The inputs of the last design: the same inputs give the same coefficients.
  std::array<double, 5> designed_from{};
  std::uint32_t designed_type = 99;
  bool designed = false;
  std::uint32_t type = 0, chan = 0;
  bool on = false;
  bool started = false;
  // Every smoother of the band was found at rest and none has had a new target or a snap since:
  // a smoother at rest is not stepped, so it still rests and the checks can be skipped.
  bool rest_known = false;
  void clear_states() noexcept {
    env = 0;
    mid.s = {};
    side.s = {};
    detect_s = {};
  }
};

bool dynamic(const EqBand& b) noexcept {
  return b.dyn.value > kTiny && (b.type == Bell || b.type == LowShelf || b.type == HighShelf);
}

class EqUnit final : public FxUnit {
 public:
  EqUnit(std::string_view instance, const ParamSource& params, float sample_rate)
      : keys_(eq_keys()), instance_(instance), rate_(sample_rate > 1000.0f ? sample_rate : 48000.0f) {
    for (std::size_t i = 0; i < kParams; ++i) refs_[i] = PresetParam{keys_[i], unit_param_ref(params, instance, keys_[i], fallback(i))};
    for (std::size_t i = 0; i < kEqBands * kPerBand; ++i) band_rows_.set(i, refs_[3 + i].ref);
    out_gain_ = linear_smoother_new(0);
    smoother_set_time(out_gain_, 0.02f, rate_);
    mix_ = linear_smoother_new(1);
    smoother_set_time(mix_, 0.02f, rate_);
    for (EqBand& b : bands_) {
      b.freq = log_smoother_new(1000);
      b.q = log_smoother_new(1);
      smoother_set_time(b.freq, 0.015f, rate_);
      smoother_set_time(b.q, 0.015f, rate_);
      b.gain = linear_smoother_new(0);
      b.dyn = linear_smoother_new(0);
      b.threshold = linear_smoother_new(-24);
      for (Smoother* s : {&b.gain, &b.dyn, &b.threshold}) smoother_set_time(*s, 0.02f, rate_);
    }
  }
  UnitKind kind() const noexcept override { return UnitKind::Eq; }
  void reset() noexcept override {
    for (EqBand& b : bands_) {
      b.clear_states();
      b.started = false;
      b.type = b.chan = 99;
    }
    started_ = false;
    bands_started_ = false;
    designs_settled_ = false;
  }
  void process(const BlockValues& v, const UnitContext&, std::span<float> left, std::span<float> right) noexcept override;
  // process's work (fx_run_widest).
  void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;
  std::uint32_t tail_length(const BlockValues& v) const noexcept override;
  bool tail_done() const noexcept override {
    return std::none_of(bands_.begin(), bands_.end(), [](const EqBand& b) { return b.on; });
  }
  float cost(const BlockValues&) const noexcept override { return 72.0f; }
  nlohmann::json state(const BlockValues& v) const override { return typed_state_json("qorvel-eq", "EQ", instance_, refs_, v); }

 private:
  float read(const BlockValues& v, std::size_t i) const noexcept { return param_ref_read(refs_[i].ref, v); }
  float band_read(const BlockValues& v, std::size_t b, BandKey k) const noexcept { return read(v, 3 + b * kPerBand + k); }
  static std::uint32_t choice(float x, int top) noexcept { return static_cast<std::uint32_t>(choice_index(x, 0, top)); }
  static bool runs(std::uint32_t unit_channel, const EqBand& b, bool& on_mid, bool& on_side) noexcept {
    if (!b.on) return false;
    if (unit_channel == 0) {
      on_mid = b.chan != 2;
      on_side = b.chan != 1;
      return true;
    }
    if (unit_channel == 1) {
      on_mid = true;
      on_side = false;
      return b.chan != 2;
    }
    on_mid = false;
    on_side = true;
    return b.chan != 1;
  }
  // The band's coefficients for its values as they stand, made again only where those changed (the
  // test inline: most calls find them unchanged).
  [[gnu::always_inline]] void design(EqBand& b) noexcept {
    const bool dyn = dynamic(b);
    const std::array<double, 5> from = {b.freq.value, b.q.value, b.gain.value, dyn ? b.dyn.value : 0.0,
                                        dyn ? b.env : 0.0};
    if (b.designed && b.designed_type == b.type && std::memcmp(from.data(), b.designed_from.data(), sizeof from) == 0)
      return;
    redesign(b, from);
  }
  void redesign(EqBand& b, const std::array<double, 5>& from) noexcept;

  std::array<std::string, kParams> keys_;
  std::array<PresetParam, kParams> refs_{};
  // The bands' references (refs_ from 3 on), read all at once each call, and the settings the last
  // call read from them (band k's from k * kPerBand, by key), for a call that reads the same.
  ParamRows<kEqBands * kPerBand> band_rows_;
  std::array<float, kEqBands * kPerBand> settings_{};
  std::array<EqBand, kEqBands> bands_{};
  std::string instance_;
  Smoother out_gain_, mix_;
  float rate_;
  LastResult<float, float> out_gain_memo_;
  std::uint32_t counter_ = 0;
  std::uint32_t channel_ = 0;
  bool started_ = false;
  // Every band has started (each call starts those that have not).
  bool bands_started_ = false;
  // The last designs were made by a call in which nothing glided and no band ran, and since then no
  // band's settings have changed and no call has stepped or run a band: the designs' inputs are as
  // they left them, so designs made now would change nothing.
  bool designs_settled_ = false;
};

void EqUnit::redesign(EqBand& b, const std::array<double, 5>& from) noexcept {
  b.designed = true;
  b.designed_type = b.type;
  b.designed_from = from;
  const float f = log_smoother_value(b.freq);
  const float q = log_smoother_value(b.q);
  float g = static_cast<float>(b.gain.value);
  if (dynamic(b)) {
    const float s = (1.0f - static_cast<float>(b.dyn.value)) * g;
    g = s + (g - s) * static_cast<float>(b.env);
  }
  std::array<BiquadCoefs, 2> c{};
  switch (b.type) {
    case Bell: c[0] = biquad_peak(f, q, g, rate_); break;
    case LowCut: c = {biquad_lowpass(f, 0.5411961f, rate_), biquad_lowpass(f, 1.306563f, rate_)}; break;
    case HighCut: c = {biquad_highpass(f, 0.5411961f, rate_), biquad_highpass(f, 1.306563f, rate_)}; break;
    case LowShelf: c[0] = biquad_low_shelf(f, q, g, rate_); break;
    case HighShelf: c[0] = biquad_high_shelf(f, q, g, rate_); break;
    case Notch: c[0] = biquad_notch(f, q, rate_); break;
    case BandPass: c[0] = biquad_bandpass(f, q, rate_); break;
    default: c[0] = biquad_allpass(f, q, rate_); break;
  }
  b.mid.c = c;
  b.side.c = c;
  b.copy = c;
  b.detect_c = biquad_bandpass(f, std::clamp(q, 0.5f, 8.0f), rate_);
}

void EqUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                     std::span<float> right) noexcept {
  fx_run_widest<&EqUnit::run>(*this, v, ctx, left, right);
}

// Mid and side of a sample pair, in f64: they stay so until a band's section takes them, so that
// with no band running a sample leaves as it came, whatever the mix.
inline double mid_of(float l, float r) noexcept { return (static_cast<double>(l) + r) * 0.5; }
inline double side_of(float l, float r) noexcept { return (static_cast<double>(l) - r) * 0.5; }

// An output sample, dry share plus the mid-side sum, in f64 and rounded once.
inline float eq_out(float dry, double mid, double side, float g_out, float mix) noexcept {
  return static_cast<float>((1.0 - mix) * dry + (mid + side) * g_out * mix);
}

[[gnu::always_inline]] inline void EqUnit::run(const BlockValues& v, const UnitContext&,
                                               std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  mix_.target = std::clamp(read(v, 2), 0.0f, 1.0f);
  out_gain_.target = std::clamp(read(v, 1), -18.0f, 18.0f);
  channel_ = choice(read(v, 0), 2);
  if (!started_) {
    started_ = true;
    mix_.value = mix_.target;
    out_gain_.value = out_gain_.target;
  }
  std::array<float, kEqBands * kPerBand> all_settings;
  param_rows_read(band_rows_, v, all_settings);
  // Every band's settings as the last call's, bit for bit: the loop below would pass over each band.
  const bool all_same = bands_started_ && std::memcmp(all_settings.data(), settings_.data(), sizeof settings_) == 0;
  for (std::size_t k = 0; k < kEqBands && !all_same; ++k) {
    EqBand& b = bands_[k];
    std::array<float, kPerBand> settings;
    std::memcpy(settings.data(), all_settings.data() + k * kPerBand, sizeof settings);
    float* const last = settings_.data() + k * kPerBand;
    // The same settings, bit for bit, as the last call's (after the band started): what follows
    // would leave the band as that call left it (the same targets, type, channel, switch and times).
    if (b.started && std::memcmp(settings.data(), last, sizeof settings) == 0) continue;
    std::memcpy(last, settings.data(), sizeof settings);
    designs_settled_ = false;
    const std::uint32_t type = choice(settings[Type], 7);
    const std::uint32_t chan = choice(settings[Chan], 2);
    const float freq = std::clamp(settings[Freq], 20.0f, 20000.0f);
    const float q = std::clamp(settings[Q], 0.1f, 18.0f);
    const std::array<double, 5> old_targets = {b.freq.target, b.q.target, b.gain.target, b.dyn.target, b.threshold.target};
    // The targets' logarithms, worked out again only when a setting changes.
    b.freq.target = b.freq_log.get(freq, [&](float x) { return log_smoother_set_target(b.freq, x); });
    b.q.target = b.q_log.get(q, [&](float x) { return log_smoother_set_target(b.q, x); });
    b.gain.target = std::clamp(settings[Gain], -18.0f, 18.0f);
    b.dyn.target = std::clamp(settings[Dyn], 0.0f, 1.0f);
    b.threshold.target = std::clamp(settings[Threshold], -60.0f, 0.0f);
    if (!b.started) {
      b.started = true;
      log_smoother_snap(b.freq, freq);
      log_smoother_snap(b.q, q);
      b.gain.value = b.gain.target;
      b.dyn.value = b.dyn.target;
      b.threshold.value = b.threshold.target;
      b.rest_known = false;
    }
    const std::array<double, 5> new_targets = {b.freq.target, b.q.target, b.gain.target, b.dyn.target, b.threshold.target};
    if (std::memcmp(old_targets.data(), new_targets.data(), sizeof old_targets) != 0) b.rest_known = false;
    if (type != b.type || chan != b.chan) {
      b.type = type;
      b.chan = chan;
      b.clear_states();
    }
    b.on = settings[On] >= 0.5f;
    const double attack = std::clamp(settings[Attack], 0.0001f, 1.0f);
    const double release = std::clamp(settings[Release], 0.01f, 3.0f);
    b.attack = b.attack_memo.get(static_cast<float>(attack), [&](float) { return 1.0 - helvix_exp2_clamped(-4.32808512266689 / (attack * rate_)); });
    b.release = b.release_memo.get(static_cast<float>(release), [&](float) { return 1.0 - helvix_exp2_clamped(-4.32808512266689 / (release * rate_)); });
  }
  bands_started_ = true;
  // Smoothers at rest stay so for the whole call: their steps are skipped (they would change nothing).
  const bool mix_rests = linear_smoother_resting(mix_), out_rests = linear_smoother_resting(out_gain_);
  std::array<bool, kEqBands> band_rests{};
  bool all_rest = true;
  for (std::size_t k = 0; k < kEqBands; ++k) {
    EqBand& b = bands_[k];
    band_rests[k] = b.rest_known || (log_smoother_resting(b.freq) && log_smoother_resting(b.q) && linear_smoother_resting(b.gain) &&
                                     linear_smoother_resting(b.dyn) && linear_smoother_resting(b.threshold));
    b.rest_known = band_rests[k];
    all_rest = all_rest && band_rests[k];
  }
  // The bands that run and on which signals: fixed for the call (channel, on and chan are).
  struct Active {
    EqBand* band;
    bool on_mid, on_side;
  };
  std::array<Active, kEqBands> active{};
  std::size_t active_count = 0;
  for (EqBand& b : bands_) {
    bool on_mid = false, on_side = false;
    if (runs(channel_, b, on_mid, on_side)) active[active_count++] = {&b, on_mid, on_side};
  }
  if (active_count == 0 && all_rest && mix_rests && out_rests) {
    // Nothing glides and no band runs: the designs fall where they would (they touch no signal; with
    // nothing gliding, a design after the call's first finds its inputs as that one left them and
    // changes nothing, so the first alone is made), then each sample is the mid-side sum of its
    // cleaned input, the samples side by side.
    const std::uint32_t to_first = (16 - counter_ % 16) % 16;
    if (to_first < n && !designs_settled_) {
      for (EqBand& b : bands_) design(b);
      designs_settled_ = true;
    }
    counter_ += static_cast<std::uint32_t>(n);
    const auto mix = static_cast<float>(mix_.value);
    const float g_out = out_gain_memo_.get(static_cast<float>(out_gain_.value), db_to_gain);
    for (std::size_t i = 0; i < n; ++i) {
      const float L = clean_sample(left[i]), R = clean_sample(right[i]);
      const double M = mid_of(L, R), S = side_of(L, R);
      left[i] = eq_out(L, M, S, g_out, mix);
      right[i] = eq_out(R, M, -S, g_out, mix);
    }
    return;
  }
  designs_settled_ = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto mix = static_cast<float>(mix_rests ? mix_.value : linear_smoother_step(mix_));
    const double out_db = out_rests ? out_gain_.value : linear_smoother_step(out_gain_);
    for (std::size_t k = 0; k < kEqBands && !all_rest; ++k) {
      if (band_rests[k]) continue;
      EqBand& b = bands_[k];
      log_smoother_step(b.freq);
      log_smoother_step(b.q);
      linear_smoother_step(b.gain);
      linear_smoother_step(b.dyn);
      linear_smoother_step(b.threshold);
    }
    if (counter_ % 16 == 0) {
      for (EqBand& b : bands_) design(b);
    }
    const float L = std::isfinite(left[i]) ? left[i] : 0.0f;
    const float R = std::isfinite(right[i]) ? right[i] : 0.0f;
    double M = mid_of(L, R);
    double S = side_of(L, R);
    for (std::size_t a = 0; a < active_count; ++a) {
      EqBand& b = *active[a].band;
      const bool on_mid = active[a].on_mid, on_side = active[a].on_side;
      if (dynamic(b)) {
        float level = 0;
        if (on_mid) level = std::max(level, std::fabs(flush_sample(static_cast<float>(biquad_tick(b.detect_c, b.detect_s[0], M)))));
        if (on_side) level = std::max(level, std::fabs(flush_sample(static_cast<float>(biquad_tick(b.detect_c, b.detect_s[1], S)))));
        const double t = std::clamp((gain_to_db(level) - b.threshold.value) / 6.0, 0.0, 1.0);
        b.env = std::clamp(b.env + (t - b.env) * (t > b.env ? b.attack : b.release), 0.0, 1.0);
      }
      if (on_mid) M = b.mid.run(M);
      if (on_side) S = b.side.run(S);
    }
    const float g_out = out_gain_memo_.get(static_cast<float>(out_db), db_to_gain);
    left[i] = eq_out(L, M, S, g_out, mix);
    right[i] = eq_out(R, M, -S, g_out, mix);
    ++counter_;
  }
}

std::uint32_t EqUnit::tail_length(const BlockValues& v) const noexcept {
  if (!(read(v, 2) > 0.0f)) return 0;
  const std::uint32_t channel = choice(read(v, 0), 2);
  std::uint32_t longest = 0;
  for (std::size_t k = 0; k < kEqBands; ++k) {
    if (!(band_read(v, k, On) >= 0.5f)) continue;
    EqBand probe;
    probe.on = true;
    probe.chan = choice(band_read(v, k, Chan), 2);
    bool on_mid = false, on_side = false;
    if (!runs(channel, probe, on_mid, on_side)) continue;
    for (const BiquadCoefs& c : bands_[k].copy) {
      if (c.a2 > 0.0 && c.a2 < 1.0) {
        const double samples = std::ceil(-13.815510557964274 / (helvix_log2_checked(c.a2) * 0.6931471805599453));
        longest = std::max(longest, static_cast<std::uint32_t>(samples));
      }
    }
  }
  return longest;
}

}  // namespace

std::unique_ptr<FxUnit> eq_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<EqUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
