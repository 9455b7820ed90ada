#include "helvix/fx/delay_unit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/deferred_flushes.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/series_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/biquad_state.h"
#include "helvix/fx/param_rows.h"
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/unit_preset.h"

namespace vesk::helvix {

namespace {

constexpr std::size_t kTapCount = 6;

constexpr const char* kDelayKeys[] = {"routing",    "glide",      "time",       "sync",       "fb",         "mix",
                                 "spread",     "tap1.ratio", "tap2.ratio", "tap3.ratio", "tap4.ratio", "tap5.ratio",
                                 "tap6.ratio", "tap1.level", "tap2.level", "tap3.level", "tap4.level", "tap5.level",
                                 "tap6.level", "drive.amount", "tone.lp",  "tone.hp",    "mod.depth",  "mod.rate",
                                 "duck",       "freeze"};
constexpr float kDelayDefaults[] = {0, 1, 0.375f, 3, 0.5f, 0.3f, 0.7f, 0.25f, 0.5f, 1, 1.5f, 2, 3,
                               0.6f, 0.85f, 0.7f, 0.45f, 0.3f, 0.2f, 0.2f, 5200, 120, 0.12f, 0.35f, 0, 0};
constexpr std::size_t kParamCount = std::size(kDelayKeys);
enum Key { Routing, Glide, Time, Sync, Fb, Mix, Spread, Ratio1, Level1 = Ratio1 + 6, Drive = Level1 + 6, ToneLp, ToneHp,
           ModDepth, ModRate, Duck, Freeze };

// A sample's writes to the two lines from its input (L, R) and its feedback (fb_l, fb_r), a = 1 - freeze,
// mixed as the routing says, flushed and limited: the lines hold flushed samples only, as
// tap_read_runs_pair takes them.
[[gnu::always_inline]] inline void line_writes(int routing, float a, float fb_l, float fb_r, float L, float R, float& wl,
                                               float& wr) noexcept {
  const float l = routing == 1 ? fb_r + a * (L + R) / 2.0f : a * L + fb_l;
  const float r = routing == 1 ? fb_l : fb_r + a * R;
  wl = std::clamp(flush_sample(l), -50.0f, 50.0f);
  wr = std::clamp(flush_sample(r), -50.0f, 50.0f);
}

// Whether a sample's writes count as silence.
[[gnu::always_inline]] inline bool quiet_writes(float wl, float wr) noexcept {
  return std::fabs(wl) < 1e-6f && std::fabs(wr) < 1e-6f;
}

// The ducking envelope after a sample from its input's peak; returns the sample's duck gain.
[[gnu::always_inline]] inline float duck_step(float L, float R, float duck, float attack, float release,
                                              float& env) noexcept {
  duck_envelope(L, R, attack, release, env);
  return duck_gain_of(duck, env);
}

// After a sample: the silence count from its writes and the ducking envelope from its input's peak;
// returns the sample's duck gain.
[[gnu::always_inline]] inline float after_sample(float wl, float wr, float L, float R, float duck, float attack,
                                                 float release, std::uint32_t& silence, float& env) noexcept {
  if (quiet_writes(wl, wr)) {
    if (silence < kAllOnes) ++silence;
  } else {
    silence = 0;
  }
  return duck_step(L, R, duck, attack, release, env);
}

// A sample's controls: the smoothed settings, the freeze ramp, the crossfade and times, the modulation.
struct Controls {
  float sm[6];
  float freeze;
  bool fading;
  double x, time, time_a, time_b, m;
  std::array<float, kTapCount> level;
};

// What a call's settings come to before its samples (DelayUnit::settle).
struct Settled {
  double P = 0;
  int routing = 0;
  bool digi = false, steady = false;
  float freeze_target = 0;
  std::array<float, kTapCount> ratios{};
  std::array<bool, 6> rests{};
  std::array<bool, kTapCount> level_rests{};
  std::array<double, 8> steady_parts{};  // kTapCount + 1 spots at most, in two vectors of four
  std::array<std::size_t, kTapCount> steady_taps{};
  std::size_t steady_spots = 0;
  Controls held{};
};

class DelayUnit final : public FxUnit {
 public:
  DelayUnit(std::string_view instance, const ParamSource& params, float sample_rate);
  UnitKind kind() const noexcept override { return UnitKind::Delay; }
  void reset() noexcept override;
  void process(const BlockValues& values, const UnitContext& ctx, std::span<float> left,
               std::span<float> right) noexcept override;
  // process's work (fx_run_widest, also built for 32 vector registers: fewer of its values, the tone's
  // coefficients and the envelope's, spilled to memory and read back each sample).
  void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;
  std::uint32_t tail_length(const BlockValues& values) const noexcept override;
  bool tail_done() const noexcept override { return silence_count_ >= std::max<std::uint32_t>(silence_needed_, 16); }
  float cost(const BlockValues& values) const noexcept override;
  nlohmann::json state(const BlockValues& values) const override;

 private:
  // Always inline: the run's wide body is past the compiler's growth limits.
  [[gnu::always_inline]] float read(const BlockValues& v, int key) const noexcept {
    return param_ref_read(params_[static_cast<std::size_t>(key)], v);
  }
  // The taps' ratios and levels, limited, from the unit's values (by key).
  static void read_taps(const std::array<float, kParamCount>& params, std::array<float, kTapCount>& ratios,
                        std::array<float, kTapCount>& levels) noexcept;
  // A call's setup before its samples from its settings (all but the phasor's renormalising), into
  // settled_; notes the settings when the unit comes out steady.
  [[gnu::noinline]] void settle(const std::array<float, kParamCount>& params) noexcept;

  std::string instance_;
  std::array<ParamRef, kParamCount> params_{};
  ParamRows<kParamCount> rows_;  // params_, read all at once
  double rate_;
  std::array<TapRing, 2> lines_;
  double read_max_;
  double glide_time_ = 0.375, time_a_ = 0.375, time_b_ = 0.375;
  std::uint32_t xfade_count_ = 0, xfade_len_;
  bool started_ = false, digi_active_ = false;
  std::pair<double, double> phasor_, phasor_start_, step_{1.0, 0.0};
  std::array<BiquadCoefs, 2> tone_{};  // high-pass, low-pass
  std::array<std::array<BiquadState, 2>, 2> tone_state_{};
  DeferredFlushes tone_flushes_;         // which steady runs put the tone's flushes off
  std::array<Smoother, 6> smooth_{};   // mix, fb, duck, drive, spread, mod depth
  std::array<Smoother, kTapCount> levels_{};
  float tempo_ = 120, mod_rate_cache_ = -1, hp_cache_ = -1, lp_cache_ = -1;
  float freeze_ramp_ = 0, freeze_step_;
  float duck_env_ = 0, duck_attack_, duck_release_;
  std::uint32_t silence_count_ = 2147483647;
  std::uint32_t silence_needed_ = 0;
  float last_time_ = 0.375f;
  // While settled_.steady, the last call came out steady from settled_params_ at settled_tempo_: a steady
  // call steps nothing settle reads (smoothers, freeze ramp, times, crossfade), so a call with the
  // same settings, bit for bit, would settle to settled_ again and leave the unit as it is.
  Settled settled_;
  std::array<float, kParamCount> settled_params_{};
  float settled_tempo_ = 0;
};

DelayUnit::DelayUnit(std::string_view instance, const ParamSource& params, float sample_rate)
    : instance_(instance), rate_(sample_rate > 1000.0f ? sample_rate : 48000.0) {
  for (std::size_t i = 0; i < kParamCount; ++i) params_[i] = unit_param_ref(params, instance, kDelayKeys[i], kDelayDefaults[i]);
  for (std::size_t i = 0; i < kParamCount; ++i) rows_.set(i, params_[i]);
  const auto length = static_cast<std::size_t>(std::ceil(rate_ * 2.006)) + 24;
  for (TapRing& line : lines_) line = tap_ring_new(length);
  read_max_ = static_cast<double>(length - 5);
  xfade_len_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(0.02 * rate_)), 2);
  const auto [s, c] = sin_cos_turns(!instance.empty() && instance.back() == '2' ? 0.25 : 0.0);
  phasor_start_ = {c, s};
  phasor_ = phasor_start_;
  const auto rate_f = static_cast<float>(rate_);
  for (Smoother& sm : smooth_) smoother_set_time(sm, 0.003f, rate_f);
  for (Smoother& sm : levels_) smoother_set_time(sm, 0.003f, rate_f);
  freeze_step_ = static_cast<float>(1.0 / (0.01 * rate_));
  duck_attack_ = static_cast<float>(one_pole_fraction(0.01 * rate_));
  duck_release_ = static_cast<float>(one_pole_fraction(0.25 * rate_));
}

void DelayUnit::reset() noexcept {
  for (TapRing& line : lines_) {
    std::fill(line.samples.begin(), line.samples.end(), 0.0f);
    line.write = 0;
  }
  tone_state_ = {};
  tone_flushes_ = {};
  duck_env_ = 0;
  freeze_ramp_ = 0;
  xfade_count_ = 0;
  phasor_ = phasor_start_;
  started_ = false;
  silence_count_ = 2147483647;
  settled_.steady = false;  // the next call settles in full
}

void DelayUnit::read_taps(const std::array<float, kParamCount>& params, std::array<float, kTapCount>& ratios,
                          std::array<float, kTapCount>& levels) noexcept {
  for (std::size_t i = 0; i < kTapCount; ++i) {
    ratios[i] = std::clamp(params[Ratio1 + i], 0.125f, 4.0f);
    levels[i] = std::clamp(params[Level1 + i], 0.0f, 1.0f);
  }
}

// The longest time of the taps that sound, for main time t (at most 2 s).
double longest_tap(const std::array<float, kTapCount>& ratios, const std::array<float, kTapCount>& levels,
                   double t) noexcept {
  double longest = 0;
  for (std::size_t i = 0; i < kTapCount; ++i) {
    if (levels[i] > 0.0f) longest = std::max(longest, std::min(t * ratios[i], 2.0));
  }
  return longest;
}

void DelayUnit::settle(const std::array<float, kParamCount>& params) noexcept {
  const double P = delay_time(params[Sync], params[Time], tempo_);
  // Held at 2 before the cast: every value from 2 up is Spread, and a huge one would not fit an int.
  const int routing = choice_index(params[Routing], 0, 2);
  const bool digi = std::max(std::round(params[Glide]), 0.0f) != 0.0f;
  const float targets[6] = {std::clamp(params[Mix], 0.0f, 1.0f), std::clamp(params[Fb], 0.0f, 0.95f),
                            std::clamp(params[Duck], 0.0f, 1.0f), std::clamp(params[Drive], 0.0f, 1.0f),
                            std::clamp(params[Spread], 0.0f, 1.0f), clamp_nan_low(params[ModDepth], 0.0f, 1.0f)};
  std::array<float, kTapCount> ratios{}, level_targets{};
  read_taps(params, ratios, level_targets);
  const float freeze_target = params[Freeze] >= 0.5f ? 1.0f : 0.0f;
  if (!started_) {
    started_ = true;
    glide_time_ = time_a_ = time_b_ = P;
    digi_active_ = digi;
    for (std::size_t s = 0; s < 6; ++s) smooth_[s].value = targets[s];
    for (std::size_t i = 0; i < kTapCount; ++i) levels_[i].value = level_targets[i];
    freeze_ramp_ = freeze_target;
  }
  for (std::size_t s = 0; s < 6; ++s) smooth_[s].target = targets[s];
  for (std::size_t i = 0; i < kTapCount; ++i) levels_[i].target = level_targets[i];
  const float hp = std::clamp(params[ToneHp], 20.0f, 1000.0f);
  const float lp = std::clamp(params[ToneLp], 200.0f, 20000.0f);
  const auto rate_f = static_cast<float>(rate_);
  if (std::fabs(hp - hp_cache_) > 0.001f) {
    tone_[0] = biquad_highpass(hp, 0.7071f, rate_f);
    hp_cache_ = hp;
  }
  if (std::fabs(lp - lp_cache_) > 0.001f) {
    tone_[1] = biquad_lowpass(lp, 0.7071f, rate_f);
    lp_cache_ = lp;
  }
  const float mod_rate = std::clamp(params[ModRate], 0.05f, 10.0f);
  if (std::fabs(mod_rate - mod_rate_cache_) > 1e-6f) {
    const auto [s, c] = sin_cos_turns(mod_rate / rate_);
    step_ = {c, s};
    mod_rate_cache_ = mod_rate;
  }
  double reach = 0;
  if (digi) {
    if (!digi_active_) {
      time_a_ = time_b_ = glide_time_;
      xfade_count_ = 0;
    }
    if (xfade_count_ == 0 && std::fabs(P - time_a_) > 0.5 / rate_) {
      time_b_ = P;
      xfade_count_ = 1;
    }
    reach = xfade_count_ > 0 ? std::max(time_a_, time_b_) : time_a_;
  } else {
    if (digi_active_) {
      glide_time_ = xfade_count_ > 0 ? time_b_ : time_a_;
      xfade_count_ = 0;
    }
    reach = std::max(glide_time_, P);
  }
  digi_active_ = digi;
  last_time_ = static_cast<float>(P);
  silence_needed_ = static_cast<std::uint32_t>(
      std::min(rate_ * (std::max(reach, longest_tap(ratios, level_targets, reach)) + targets[5] * 0.006) + 16.0, read_max_));

  // Smoothers at rest stay so for the whole call: their steps are skipped (they would change nothing).
  std::array<bool, 6> rests{};
  for (std::size_t k = 0; k < 6; ++k) rests[k] = linear_smoother_resting(smooth_[k]);
  std::array<bool, kTapCount> level_rests{};
  for (std::size_t t = 0; t < kTapCount; ++t) level_rests[t] = linear_smoother_resting(levels_[t]);

  // Every smoother at rest, the freeze ramp at its target and the time settled (no crossfade, no
  // glide): each sample's controls are the values as they stand (a step would change nothing) but for
  // the modulation, for the whole call.
  bool steady = !(digi ? xfade_count_ > 0 : !(glide_time_ == P)) && freeze_ramp_ == freeze_target;
  for (std::size_t q = 0; q < 6; ++q) steady = steady && rests[q];
  for (std::size_t t = 0; t < kTapCount; ++t) steady = steady && level_rests[t];
  // While steady, a sample's spots are these parts (at's product, the same for every sample) plus its
  // modulation: the main pair's, then each sounding tap's in order.
  std::array<double, 8> steady_parts{};
  std::array<std::size_t, kTapCount> steady_taps{};
  std::size_t steady_spots = 0;
  if (steady) {
    const double t = digi ? time_a_ : glide_time_;
    steady_parts[steady_spots++] = t * 1.0 * rate_;
    for (std::size_t q = 0; q < kTapCount; ++q) {
      if (static_cast<float>(levels_[q].value) > 1e-7f) {
        steady_taps[steady_spots - 1] = q;
        steady_parts[steady_spots++] = std::min(t * static_cast<double>(ratios[q]), 2.0) * rate_;
      }
    }
  }
  // While steady, the settings that hold over the call; only the modulation moves.
  Controls held{};
  if (steady) {
    for (std::size_t q = 0; q < 6; ++q) held.sm[q] = static_cast<float>(smooth_[q].value);
    held.freeze = freeze_ramp_;
    held.fading = false;
    held.x = 0.0;
    held.time = digi ? time_a_ : glide_time_;
    held.time_a = time_a_;
    held.time_b = time_b_;
    held.m = 0.0;
    for (std::size_t t = 0; t < kTapCount; ++t) held.level[t] = static_cast<float>(levels_[t].value);
  }
  settled_ = {P, routing, digi, steady, freeze_target, ratios, rests, level_rests, steady_parts, steady_taps, steady_spots,
              held};
  settled_params_ = params;
  settled_tempo_ = tempo_;
}

void DelayUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                        std::span<float> right) noexcept {
  fx_run_widest<&DelayUnit::run, &DelayUnit::run>(*this, v, ctx, left, right);
}

[[gnu::always_inline]] inline void DelayUnit::run(const BlockValues& v, const UnitContext& ctx,
                                                  std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  tempo_ = ctx.tempo;
  std::array<float, kParamCount> params;
  param_rows_read(rows_, v, params);
  if (!settled_.steady || std::memcmp(params.data(), settled_params_.data(), sizeof params) != 0 ||
      std::memcmp(&tempo_, &settled_tempo_, sizeof tempo_) != 0) {
    settle(params);
  }
  const double length = std::sqrt(phasor_.first * phasor_.first + phasor_.second * phasor_.second);
  if (length != 0.0) phasor_ = {phasor_.first / length, phasor_.second / length};
  // In locals: as members, each float store of the loops below might alias them.
  const Settled settled = settled_;
  const double P = settled.P;
  const int routing = settled.routing;
  const bool digi = settled.digi, steady = settled.steady;
  const float freeze_target = settled.freeze_target;
  const std::array<float, kTapCount>& ratios = settled.ratios;
  const std::array<bool, 6>& rests = settled.rests;
  const std::array<bool, kTapCount>& level_rests = settled.level_rests;
  const std::array<double, 8>& steady_parts = settled.steady_parts;
  const std::array<std::size_t, kTapCount>& steady_taps = settled.steady_taps;
  const std::size_t steady_spots = settled.steady_spots;
  const Controls& held = settled.held;
  // In runs of up to 16 samples: first each sample's controls (they do not hang on the audio), then,
  // when every main read of the run lies before the run's own writes, the run's main reads and
  // their saturation at once (the series overlap), then the samples in order.
  constexpr std::size_t kRun = 16;
  const auto at = [&](const Controls& k, double t, double ratio, bool cap) {
    return (cap ? std::min(t * ratio, 2.0) : t * ratio) * rate_ + k.m;
  };
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t count = std::min(kRun, n - from);
    // Each sample's controls; while steady only when a sample must read on its own (else `held`
    // and `mods` stand for them). Every field used is set below (no clearing).
    std::array<Controls, kRun> ctl;
    std::array<double, kRun> mods;
    if (steady) {
      // The phasor, its step and the rate in locals: as members, each store of a modulation might alias them.
      std::pair<double, double> phasor = phasor_;
      const std::pair<double, double> step = step_;
      const double rate = rate_;
      for (std::size_t i = 0; i < count; ++i) {
        const auto [c, s] = phasor;
        phasor = {c * step.first - s * step.second, c * step.second + s * step.first};
        mods[i] = phasor.second * static_cast<double>(held.sm[5]) * 0.006 * rate;
      }
      phasor_ = phasor;
    }
    for (std::size_t i = 0; i < count && !steady; ++i) {
      Controls& k = ctl[i];
      const auto [c, s] = phasor_;
      phasor_ = {c * step_.first - s * step_.second, c * step_.second + s * step_.first};
      for (std::size_t q = 0; q < 6; ++q) k.sm[q] = static_cast<float>(rests[q] ? smooth_[q].value : linear_smoother_step(smooth_[q]));
      freeze_ramp_ = step_towards(freeze_ramp_, freeze_target, freeze_step_);
      k.freeze = freeze_ramp_;
      // Digi crossfades between the settled time A and the new time B; Tape glides one time.
      k.fading = digi && xfade_count_ > 0;
      k.x = k.fading ? std::min(static_cast<double>(xfade_count_) / xfade_len_, 1.0) : 0.0;
      if (!digi) glide_time_ += std::clamp(P - glide_time_, -0.25 / rate_, 0.25 / rate_);
      k.time = digi ? time_a_ : glide_time_;
      k.time_a = time_a_;
      k.time_b = time_b_;
      k.m = phasor_.second * static_cast<double>(k.sm[5]) * 0.006 * rate_;
      for (std::size_t t = 0; t < kTapCount; ++t) {
        k.level[t] = static_cast<float>(level_rests[t] ? levels_[t].value : linear_smoother_step(levels_[t]));
      }
      if (digi && xfade_count_ > 0 && ++xfade_count_ > xfade_len_) {
        time_a_ = time_b_;
        xfade_count_ = 0;
      }
    }
    // The reads of one sample, in order: the pair of each line, two times each while fading.
    // `floor_ok` stays true while every spot added is at least `floor` (each spot is tested once,
    // not once per line: every line reads at it). With `paired` (no fading), each spot is listed
    // once, at half its first read's place, for tap_read_runs_pair; the reads still count per line.
    const auto add_reads = [&](const Controls& k, double ratio, bool cap, const TapRing** rings, double* spots,
                               std::size_t& reads, double floor, bool& floor_ok, bool paired) {
      // Every line reads at the same spots.
      if (k.fading) {
        const double a = at(k, k.time_a, ratio, cap), b = at(k, k.time_b, ratio, cap);
        floor_ok &= a >= floor;
        floor_ok &= b >= floor;
        for (const TapRing& line : lines_) {
          rings[reads] = &line;
          spots[reads++] = a;
          rings[reads] = &line;
          spots[reads++] = b;
        }
      } else {
        const double spot = at(k, k.time, ratio, cap);
        floor_ok &= spot >= floor;
        if (paired) {
          spots[reads / 2] = spot;
          reads += 2;
          return;
        }
        for (const TapRing& line : lines_) {
          rings[reads] = &line;
          spots[reads++] = spot;
        }
      }
    };
    // A sample's reads lie `stride` apart from got (one where listed sample by sample, the run's
    // length where tap_read_runs_pair laid them spot by spot).
    const auto blend = [](const Controls& k, const float* got, std::size_t stride, std::size_t& next) {
      if (!k.fading) return got[stride * next++];
      const float a = got[stride * next++];
      const float b = got[stride * next++];
      return static_cast<float>((1.0 - k.x) * a + k.x * b);
    };
    std::array<std::array<float, 2>, kRun> mains, shaped;  // each sample's pair is set before it is read (no clearing)
    // Every read of the run at once when each lies before the run's own writes (the usual case:
    // delays are longer than a run); else each sample reads in turn below.
    constexpr std::size_t kPerSample = 4 * (kTapCount + 1);
    std::array<const TapRing*, kPerSample * kRun> run_rings;
    std::array<double, kPerSample * kRun> run_spots;
    std::array<std::uint32_t, kPerSample * kRun> shift;
    std::array<float, kPerSample * kRun> run_got;
    bool spot_major = false;  // run_got as tap_read_runs_pair lays it out
    std::array<std::size_t, kRun + 1> first{};
    bool ahead = true;
    {
      // With no sample of the run fading (the usual case, and always while steady) the two lines read
      // at the same spots, each listed once.
      bool paired = true;
      for (std::size_t i = 0; i < count && !steady; ++i) paired = paired && !ctl[i].fading;
      std::size_t reads = 0;
      if (steady) {
        // add_reads' spots with no fading, paired, each sample's taps those that sound over the call,
        // laid spot by spot as tap_read_runs_pair takes them (spot j of sample i at j * count + i):
        // four samples' spots a vector (each lane the scalar sum), the rest of the run one by one.
        using V4 = double __attribute__((vector_size(32)));
        using L4 = std::int64_t __attribute__((vector_size(32)));
        L4 ok4 = L4{} - 1;
        for (std::size_t j = 0; j < steady_spots; ++j) {
          const V4 part = V4{} + steady_parts[j];
          double* to = run_spots.data() + j * count;
          V4 floor = {2.0, 3.0, 4.0, 5.0};  // each sample's least spot, i + 2
          std::size_t i = 0;
          for (; i + 4 <= count; i += 4) {
            V4 m;
            std::memcpy(&m, mods.data() + i, sizeof m);
            const V4 spot = part + m;
            ok4 &= spot >= floor;
            std::memcpy(to + i, &spot, sizeof spot);
            floor += 4.0;
          }
          for (; i < count; ++i) {
            to[i] = steady_parts[j] + mods[i];
            ahead = ahead && to[i] >= static_cast<double>(i) + 2.0;
          }
        }
        // first stays unset: steady runs take their reads spot by spot, or each sample on its own.
        reads = 2 * steady_spots * count;
        ahead = ahead && ok4[0] != 0 && ok4[1] != 0 && ok4[2] != 0 && ok4[3] != 0;
      }
      for (std::size_t i = 0; i < count && ahead && !steady; ++i) {
        first[i] = reads;
        const double floor = static_cast<double>(i) + 2.0;
        add_reads(ctl[i], 1.0, false, run_rings.data(), run_spots.data(), reads, floor, ahead, paired);
        for (std::size_t t = 0; t < kTapCount; ++t) {
          if (ctl[i].level[t] > 1e-7f) {
            add_reads(ctl[i], ratios[t], true, run_rings.data(), run_spots.data(), reads, floor, ahead, paired);
          }
        }
      }
      first[count] = reads;
      if (steady && !ahead) {
        for (std::size_t i = 0; i < count; ++i) {
          ctl[i] = held;
          ctl[i].m = mods[i];
        }
      }
      if (ahead) {
        // Samples with the same reads (the usual case, and always while steady) read slot by slot,
        // four samples side by side.
        const std::size_t per = count > 0 ? reads / count : 0;
        bool uniform = per * count == reads;
        for (std::size_t i = 0; i < count && !steady; ++i) uniform = uniform && first[i] == i * per;
        if (uniform && paired) {
          const TapRing* const both[2] = {&lines_[0], &lines_[1]};
          const std::size_t spots = per / 2;
          if (!steady) {
            // add_reads listed each sample's spots in turn; the pair's reads take them spot by spot.
            std::array<double, kPerSample * kRun / 2> by_spot;
            for (std::size_t i = 0; i < count; ++i) {
              for (std::size_t j = 0; j < spots; ++j) by_spot[j * count + i] = run_spots[i * spots + j];
            }
            std::copy_n(by_spot.begin(), spots * count, run_spots.begin());
          }
          tap_read_runs_pair(both, run_spots.data(), spots, count, read_max_, run_got.data());
          spot_major = true;
        } else if (uniform) {
          tap_read_runs(run_rings.data(), run_spots.data(), per, count, read_max_, run_got.data());
        } else {
          if (paired) {
            // Each spot listed once per line again, from the last (its two places lie at or past its own).
            for (std::size_t q = reads / 2; q-- > 0;) {
              const double spot = run_spots[q];
              run_spots[2 * q] = run_spots[2 * q + 1] = spot;
              run_rings[2 * q] = &lines_[0];
              run_rings[2 * q + 1] = &lines_[1];
            }
          }
          for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t r = first[i]; r < first[i + 1]; ++r) shift[r] = static_cast<std::uint32_t>(i);
          }
          tap_read_many(run_rings.data(), run_spots.data(), reads, read_max_, run_got.data(), shift.data());
        }
        std::array<float, 2 * kRun> driven;
        if (steady) {
          // Steady reads are laid spot by spot with no fading: each sample's main pair is its two
          // first spots' reads, count apart (blend's reads, taken in lanes over the run).
          const float g = 1.0f + 3.0f * held.sm[3];
          for (std::size_t i = 0; i < count; ++i) {
            mains[i] = {run_got[i], run_got[count + i]};
            driven[2 * i] = g * mains[i][0];
            driven[2 * i + 1] = g * mains[i][1];
          }
        }
        for (std::size_t i = 0; i < count && !steady; ++i) {
          const Controls& k = ctl[i];
          const float g = 1.0f + 3.0f * k.sm[3];
          std::size_t next = spot_major ? 0 : first[i];
          const float* got = spot_major ? run_got.data() + i : run_got.data();
          const std::size_t stride = spot_major ? count : 1;
          for (std::size_t ch = 0; ch < 2; ++ch) {
            mains[i][ch] = blend(k, got, stride, next);
            driven[2 * i + ch] = g * mains[i][ch];
          }
        }
        helvix_tanh_many(driven.data(), driven.data(), 2 * count);
        for (std::size_t i = 0; i < count; ++i) shaped[i] = {driven[2 * i], driven[2 * i + 1]};
      }
    }
    // While steady with the run's reads laid spot by spot, the taps' sums of every sample of the run,
    // the samples side by side: each sample's sums add the taps that sound over the call in their
    // order, as the sample loop below does one sample at a time.
    const bool run_taps = steady && spot_major;
    std::array<float, kRun> run_tap_l, run_tap_r;
    if (run_taps) {
      const float spread = held.sm[4];
      for (std::size_t j = 0; j < count; ++j) run_tap_l[j] = run_tap_r[j] = 0.0f;
      for (std::size_t q = 0; q + 1 < steady_spots; ++q) {
        const std::size_t t = steady_taps[q];
        const float level = held.level[t];
        const float* rl = run_got.data() + (2 * q + 2) * count;
        const float* rr = rl + count;
        if (routing >= 2) {
          const float p = t % 2 == 0 ? -spread : spread;
          const float to_l = std::min(1.0f - p, 1.0f), to_r = std::min(1.0f + p, 1.0f);
          for (std::size_t j = 0; j < count; ++j) {
            const float value = level * (rl[j] + rr[j]) / 2.0f;
            run_tap_l[j] += value * to_l;
            run_tap_r[j] += value * to_r;
          }
        } else {
          for (std::size_t j = 0; j < count; ++j) {
            run_tap_l[j] += level * rl[j];
            run_tap_r[j] += level * rr[j];
          }
        }
      }
    }
    // Both channels' tone sections side by side, their states in lanes over the run.
    PairSections<2> tone;
    tone.load(tone_state_);
    if (run_taps) {
      // Steady with every read of the run taken: the sample loop below in stages over the run, each
      // value in its order (only the tone sections, the silence count and the envelope carry from
      // sample to sample); the stages between them go element by element over the run.
      const float mix = held.sm[0], fb = held.sm[1], duck = held.sm[2], g = 1.0f + 3.0f * held.sm[3];
      const float freeze = held.freeze, a = 1.0f - freeze, fb_kept = fb * (1.0f - freeze);
      std::array<float, kRun> in_l, in_r, sat_l, sat_r, wl, wr, duck_gain;
      for (std::size_t j = 0; j < count; ++j) {
        in_l[j] = std::isfinite(left[from + j]) ? left[from + j] : 0.0f;
        in_r[j] = std::isfinite(right[from + j]) ? right[from + j] : 0.0f;
        const float sl = shaped[j][0] / g, sr = shaped[j][1] / g;
        sat_l[j] = std::isfinite(sl) ? sl : 0.0f;
        sat_r[j] = std::isfinite(sr) ? sr : 0.0f;
      }
      // The envelope sample by sample in the tone sections' loop: the two chains hang on nothing of
      // each other, so each runs while the other waits. Its attack and release in locals (as members,
      // each float store might alias them).
      float duck_env = duck_env_;
      const float duck_attack = duck_attack_, duck_release = duck_release_;
      std::array<float, kRun> envs, tone_l, tone_r;
      std::array<double, 8 * kRun> made;  // each sample's states as made, two pairs a section
      std::array<float, 4 * kRun> outs;   // each sample's section outputs, unflushed
      // The tone's state flushes put off unless one changed a state in a recent run (a repeat decaying
      // into silence): a run whose put-off flushes would have changed a bit is redone with them, and
      // without the envelope, which has already stepped over the run.
      const auto tone_run = [&](auto flushed, auto with_envelope) __attribute__((always_inline)) {
        for (std::size_t j = 0; j < count; ++j) {
          const PairFloats in = {sat_l[j], sat_r[j]};
          PairFloats sig;
          if constexpr (decltype(flushed)::value) {
            sig = tone.run(tone_, in);
          } else {
            sig = tone.run_kept(tone_, in, made.data() + 8 * j, outs.data() + 4 * j);
          }
          tone_l[j] = sig[0];
          tone_r[j] = sig[1];
          if constexpr (decltype(with_envelope)::value) {
            duck_envelope(in_l[j], in_r[j], duck_attack, duck_release, duck_env);
            envs[j] = duck_env;
          }
        }
        return decltype(flushed)::value || flushes_keep(made.data(), 8 * count, outs.data(), 4 * count);
      };
      if (!tone_flushes_.may_defer()) {
        tone_run(std::true_type{}, std::true_type{});
      } else if (!tone_run(std::false_type{}, std::true_type{})) {
        tone_flushes_.refused();
        tone.load(tone_state_);
        tone_run(std::true_type{}, std::false_type{});
      }
      for (std::size_t j = 0; j < count; ++j) {
        const float fb_l = fb_kept * tone_l[j] + freeze * mains[j][0];
        const float fb_r = fb_kept * tone_r[j] + freeze * mains[j][1];
        line_writes(routing, a, fb_l, fb_r, in_l[j], in_r[j], wl[j], wr[j]);
      }
      tap_push_run(lines_[0], wl.data(), count);
      tap_push_run(lines_[1], wr.data(), count);
      // The silence count in a local: as a member, each float store might alias it.
      std::uint32_t silence = silence_count_;
      // The gains from the envelope side by side.
      for (std::size_t j = 0; j < count; ++j) duck_gain[j] = duck_gain_of(duck, envs[j]);
      // The silence count as after_sample leaves it over the run.
      count_silence_run(silence, wl.data(), wr.data(), count);
      duck_env_ = duck_env;
      silence_count_ = silence;
      for (std::size_t j = 0; j < count; ++j) {
        left[from + j] = mix * run_tap_l[j] * duck_gain[j] + in_l[j] * (1.0f - mix);
        right[from + j] = mix * run_tap_r[j] * duck_gain[j] + in_r[j] * (1.0f - mix);
      }
      tone.store(tone_state_);
      continue;
    }
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = from + j;
      const Controls& k = steady && ahead ? held : ctl[j];
      const float L = std::isfinite(left[i]) ? left[i] : 0.0f;
      const float R = std::isfinite(right[i]) ? right[i] : 0.0f;
      const float mix = k.sm[0], fb = k.sm[1], duck = k.sm[2], drive = k.sm[3], spread = k.sm[4];
      // This sample's reads, four at a time (the lines change only after them): the main pair
      // unless the run took it already, then each sounding tap's pair.
      std::array<const TapRing*, kPerSample> rings;
      std::array<double, kPerSample> spots;
      std::array<float, kPerSample> own;
      const float* got = spot_major ? run_got.data() + j : run_got.data();
      std::size_t next = spot_major ? 0 : first[j];
      std::size_t stride = spot_major ? count : 1;
      const float g = 1.0f + 3.0f * drive;
      if (!ahead) {
        std::size_t reads = 0;
        bool unused = true;
        add_reads(k, 1.0, false, rings.data(), spots.data(), reads, 0.0, unused, false);
        for (std::size_t t = 0; t < kTapCount; ++t) {
          if (k.level[t] > 1e-7f) add_reads(k, ratios[t], true, rings.data(), spots.data(), reads, 0.0, unused, false);
        }
        tap_read_many(rings.data(), spots.data(), reads, read_max_, own.data());
        got = own.data();
        next = 0;
        stride = 1;
        for (std::size_t ch = 0; ch < 2; ++ch) mains[j][ch] = blend(k, got, stride, next);
        const float driven[2] = {g * mains[j][0], g * mains[j][1]};
        helvix_tanh_many(driven, shaped[j].data(), 2);
      } else {
        next += k.fading ? 4 : 2;  // past the main pair the run took already
      }
      float tap_l = 0, tap_r = 0;
      for (std::size_t t = 0; t < kTapCount; ++t) {
        if (!(k.level[t] > 1e-7f)) continue;
        const float rl = blend(k, got, stride, next);
        const float rr = blend(k, got, stride, next);
        if (routing >= 2) {
          const float value = k.level[t] * (rl + rr) / 2.0f;
          const float p = t % 2 == 0 ? -spread : spread;
          tap_l += value * std::min(1.0f - p, 1.0f);
          tap_r += value * std::min(1.0f + p, 1.0f);
        } else {
          tap_l += k.level[t] * rl;
          tap_r += k.level[t] * rr;
        }
      }
      float fb_out[2];
      PairFloats sat{};
      for (std::size_t ch = 0; ch < 2; ++ch) {
        sat[ch] = shaped[j][ch] / g;
        if (!std::isfinite(sat[ch])) sat[ch] = 0;
      }
      const PairFloats sig = tone.run(tone_, sat);
      for (std::size_t ch = 0; ch < 2; ++ch) fb_out[ch] = fb * (1.0f - k.freeze) * sig[ch] + k.freeze * mains[j][ch];
      float wl, wr;
      line_writes(routing, 1.0f - k.freeze, fb_out[0], fb_out[1], L, R, wl, wr);
      tap_push(lines_[0], wl);
      tap_push(lines_[1], wr);
      const float duck_gain = after_sample(wl, wr, L, R, duck, duck_attack_, duck_release_, silence_count_, duck_env_);
      left[i] = mix * tap_l * duck_gain + L * (1.0f - mix);
      right[i] = mix * tap_r * duck_gain + R * (1.0f - mix);
    }
    tone.store(tone_state_);
  }
}

// The unit interface gives a tail length the block values only: the tempo is the one the last
// block played at, and the rate the unit's own.
std::uint32_t DelayUnit::tail_length(const BlockValues& v) const noexcept {
  std::array<float, kParamCount> params;
  param_rows_read(rows_, v, params);
  if (params[Freeze] >= 0.5f) return kAllOnes;
  if (!(std::clamp(params[Mix], 0.0f, 1.0f) > 0.0f)) return 0;
  const double t = delay_time(params[Sync], params[Time], tempo_);
  std::array<float, kTapCount> ratios{}, levels{};
  read_taps(params, ratios, levels);
  const double longest = longest_tap(ratios, levels, t);
  if (!(longest > 0)) return 0;
  const std::uint32_t repeats = feedback_repeats(std::clamp(params[Fb], 0.0f, 0.95f));
  const double total = std::round(longest * rate_) + std::round(t * rate_) * repeats;
  return total >= 4294967295.0 ? kAllOnes : static_cast<std::uint32_t>(total);
}

float DelayUnit::cost(const BlockValues& v) const noexcept {
  const bool digi = std::max(std::round(read(v, Glide)), 0.0f) != 0.0f;
  const double t = delay_time(read(v, Sync), read(v, Time), tempo_);
  if (digi && (xfade_count_ > 0 || (started_ && std::fabs(t - time_a_) > 0.5 / rate_))) return 210.0f;
  return 140.0f;
}

nlohmann::json DelayUnit::state(const BlockValues& v) const {
  static constexpr const char* kOrder[] = {"routing", "glide", "time", "sync", "fb", "mix", "spread",
                                           "tap1.ratio", "tap1.level", "tap2.ratio", "tap2.level", "tap3.ratio",
                                           "tap3.level", "tap4.ratio", "tap4.level", "tap5.ratio", "tap5.level",
                                           "tap6.ratio", "tap6.level", "drive.amount", "tone.lp", "tone.hp",
                                           "mod.depth", "mod.rate", "duck", "freeze"};
  std::array<PresetParam, kParamCount> list{};
  for (std::size_t i = 0; i < kParamCount; ++i) {
    const std::string_view key = kOrder[i];
    const auto at = std::find_if(std::begin(kDelayKeys), std::end(kDelayKeys), [&](const char* k) { return key == k; });
    list[i] = PresetParam{key, params_[static_cast<std::size_t>(at - std::begin(kDelayKeys))]};
  }
  return fx_unit_state_json("qorvel-delay", instance_, list, v);
}

}  // namespace

double delay_time(float sync, float time, float tempo) noexcept {
  static constexpr double kBeats[7] = {0, 1, 0.5, 0.75, 0.25, 0.375, 0.125};
  const float s = std::max(std::round(sync), 0.0f);
  double t = time;
  if (s > 0.0f) t = kBeats[static_cast<int>(std::min(s, 6.0f))] * 60.0 / (tempo > 0.0f ? tempo : 120.0f);
  if (std::isnan(t)) return 0.375;
  return std::clamp(t, 0.001, 2.0);
}

std::uint32_t feedback_repeats(float fb) noexcept {
  if (!(fb > 0.0f)) return 0;
  if (fb >= 1.0f) return kAllOnes;
  const double passes = std::ceil(-9.965784284662087 / helvix_log2_checked(fb));
  return passes > 0 ? static_cast<std::uint32_t>(passes) : 0;
}

std::unique_ptr<FxUnit> delay_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<DelayUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
