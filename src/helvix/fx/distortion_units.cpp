/*
 * Colours stereo blocks in place with three independent effect units, reached through the builders
 * at the end. The two waveshaping units share one path: a DC blocker, doubling of the sample rate,
 * the shaper, the way back down, a second DC blocker, tone sections and a mix with the dry signal.
 * The third holds and rounds samples at the plain rate. Each run turns the block's parameters into
 * smoother targets, snaps the smoothers on the first block after construction or reset, then works
 * through the samples. Filter and smoother state carries over between calls, so the blocks of a
 * stream must arrive in order.
 */
#include "helvix/fx/distortion_units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "helvix/dsp/dc_blocker.h"
#include "helvix/dsp/delay_line.h"
#include "helvix/dsp/halfband.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/unit_preset.h"

namespace vesk::helvix {

namespace {

// Fills the tape section slots in the Console and Tube modes, where the sections themselves are
// skipped.
constexpr std::array<BiquadCoefs, 2> kPass{};

// Arctangent by three half-angle reductions and a short series, mapped to -1..1.
double atan_scaled(double v) noexcept {
  // Each pass replaces v = tan(a) by tan(a / 2). After three passes v is at most about 0.199 in
  // size, small enough for a four-term series. For v = 1 the passes give 0.414, 0.199 and 0.0985.
  for (int i = 0; i < 3; ++i) v = v / (std::sqrt(v * v + 1.0) + 1.0);
  const double v2 = v * v;
  // The factor 8 undoes the three halvings of the angle: 8 x 0.0985 x 0.9968 is 0.785, a quarter
  // of pi, which the last line scales to 0.5.
  const double atan = 8.0 * v * (1.0 - v2 / 3.0 + v2 * v2 / 5.0 - v2 * v2 * v2 / 7.0);
  return atan * 0.6366197723675814;  // 2 / pi
}

// One channel's filters around the shaper. A reset clears the two memories of each DC blocker but
// leaves their coefficients, so nothing has to be designed again.
struct OversampledChannel {
  Halfband up = halfband_new(2);
  Halfband down = halfband_new(2);
  DcBlocker pre{};
  DcBlocker post{};
  void reset() noexcept {
    halfband_reset(up);
    halfband_reset(down);
    pre.x1 = pre.y1 = post.x1 = post.y1 = 0;
  }
};

// ---------------------------------------------------------------------------------------------
constexpr const char* kSatKeys[21] = {"mode", "drive", "tone", "mix", "output", "band", "band.freq",
                                      "band1.drive", "band1.mix", "band1.output", "band2.drive", "band2.mix",
                                      "band2.output", "band3.drive", "band3.mix", "band3.output", "tape.speed",
                                      "tape.bias", "tape.hiss", "tape.wow", "tube.bias"};
// Pairs with kSatKeys by position. The positions are also written as plain numbers in run and
// cost, so a key inserted in the middle would shift what those read.
constexpr float kSatDefaults[21] = {1, 6, 0, 1, 0, 1, 6000, 6, 1, 0, 6, 1, 0, 6, 1, 0, 22.5f, 0, 0, 0, 0.3f};

class SaturationUnit final : public FxUnit {
 public:
  SaturationUnit(std::string_view instance, const ParamSource& params, float rate) : instance_(instance), rate_(unit_rate(rate)) {
    for (std::size_t i = 0; i < 21; ++i) refs_[i] = PresetParam{kSatKeys[i], unit_param_ref(params, instance, kSatKeys[i], kSatDefaults[i])};
    for (OversampledChannel& ch : channels_) {
      ch.pre = dc_blocker_new(5.0f, rate_);
      ch.post = dc_blocker_new(5.0f, rate_);
    }
    // Room for the deepest wow: at depth 1 the delay reaches 2 x 0.0002 + 0.00002 = 0.00042 s,
    // counted at twice the sample rate. At 48 kHz that is 41 samples, and the 8 extra cover the
    // interpolation's neighbours.
    for (DelayLine& line : wow_) line = delay_line_new(static_cast<std::size_t>(std::ceil(rate_ * 0.00042 * 2.0)) + 8);
    // The order is that of the targets in run, not that of the key table: drive, tone, mix,
    // output, hiss, wow, tape speed, tape bias, tube bias. The three lists must change together.
    static constexpr double kStart[9] = {6, 0, 1, 0, 0, 0, 22.5, 0, 0.3};
    for (std::size_t i = 0; i < 9; ++i) {
      smooth_[i] = linear_smoother_new(kStart[i]);
      smoother_set_time(smooth_[i], 0.02f, rate_);
    }
    noise_ = unit_noise_seed(instance);
  }
  UnitKind kind() const noexcept override { return UnitKind::Saturation; }
  void reset() noexcept override {
    for (OversampledChannel& ch : channels_) ch.reset();
    for (auto& s : pre_state_) s = {};
    for (auto& s : post_state_) s = {};
    for (auto& s : tone_state_) s = {};
    for (DelayLine& line : wow_) {
      std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
      line.position = 0;
    }
    // The wow's clock restarts with its emptied lines, and clearing started_ makes the next block
    // snap the smoothers instead of gliding from the old settings.
    count_ = 0;
    started_ = false;
  }
  void process(const BlockValues& v, const UnitContext&, std::span<float> left, std::span<float> right) noexcept override;
  // process's work (fx_run_widest).
  void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;
  // The number of samples a one-pole decay at 5 Hz, the frequency given to the DC blockers, needs
  // to fall to 0.001. At 48 kHz r is 0.999345 and the result is 10551 samples, about 0.22 s. A
  // rate too low for a pole between 0 and 1 gives 0.
  std::uint32_t tail_length(const BlockValues&) const noexcept override {
    const double r = 1.0 - 31.41592653589793 / rate_;
    if (!(r > 0.0 && r < 1.0)) return 0;
    const double n = std::ceil(helvix_log2_checked(0.001) / helvix_log2_checked(r));
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }
  // True once the unit passes its dry input through unchanged: the mix is so small that it rounds
  // to 0 as a float (the bound is half the smallest float above zero), and the output level is 0
  // dB. It looks at the smoothed values, so a glide still under way keeps it false.
  bool tail_done() const noexcept override {
    return smooth_[2].value <= 7.006492321624085e-46 && static_cast<float>(smooth_[3].value) == 0.0f;
  }
  float cost(const BlockValues& v) const noexcept override { return choice_index(read(v, 0), 0, 2) == 0 ? 79.0f : 43.0f; }
  nlohmann::json state(const BlockValues& v) const override {
    return typed_state_json("qorvel-sat", "Saturation", instance_, refs_, v);
  }

 private:
  float read(const BlockValues& v, std::size_t i) const noexcept { return param_ref_read(refs_[i].ref, v); }
  // A reading d oversampled samples back, where 1 back is the newest sample written: the samples
  // floor(d) and floor(d) + 1 back, weighted 1 - f and f.
  static float wow_read(const DelayLine& line, double d) noexcept {
    // The limits keep both readings inside the line. With d = 2.25 the sample before the newest
    // weighs 0.75 and the one before that 0.25. The subtractions may wrap below zero, which the
    // mask undoes.
    const double top = static_cast<double>(line.length) - 2.0;
    const double pos = d <= 1.0 ? 1.0 : (d >= top ? top : d);
    const auto whole = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(whole);
    const float a = line.buffer[(line.position - (whole - 1)) & line.mask];
    const float b = line.buffer[(line.position - whole) & line.mask];
    return flush_sample(static_cast<float>(a * (1.0 - f) + b * f));
  }

  std::string instance_;
  std::array<PresetParam, 21> refs_{};
  float rate_;
  std::array<OversampledChannel, 2> channels_;
  std::array<DelayLine, 2> wow_;
  std::array<std::array<BiquadState, 2>, 2> pre_state_{}, post_state_{}, tone_state_{};
  std::array<Smoother, 9> smooth_{};
  // Results that stay the same while their smoother rests.
  LastResult<float, std::array<BiquadCoefs, 2>> tone_memo_;
  // The four tape shelves in one entry: the first two run before the shaper, the last two after
  // it.
  LastResult<float, std::array<BiquadCoefs, 4>> tape_memo_;
  LastResult<float, float> drive_memo_, bias_tanh_memo_, hiss_memo_, output_memo_;
  LastResult<double, double> atan_memo_;
  // Shared by both channels: a draw for the left moves the sequence on for the right, so the order
  // of the draws is part of the sound.
  std::uint64_t noise_;
  // Samples processed since the last reset, in any mode. It is the time base of the wow, so the
  // modulation runs on smoothly across blocks.
  std::uint64_t count_ = 0;
  bool started_ = false;
};

void SaturationUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                             std::span<float> right) noexcept {
  fx_run_widest<&SaturationUnit::run>(*this, v, ctx, left, right);
}

[[gnu::always_inline]] inline void SaturationUnit::run(const BlockValues& v, const UnitContext&,
                                                       std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  const int mode = choice_index(read(v, 0), 0, 2);  // 2 and above: Tube
  // The range of the two bias values matters beyond taste: within -1..1 the shaper's value at the
  // bias stays at or below 0.5 for Tape and 0.762 for Tube, so the divisions by one minus that
  // value never meet zero.
  const float targets[9] = {std::clamp(read(v, 1), 0.0f, 36.0f),  std::clamp(read(v, 2), -1.0f, 1.0f),
                            std::clamp(read(v, 3), 0.0f, 1.0f),   std::clamp(read(v, 4), -18.0f, 18.0f),
                            std::clamp(read(v, 18), 0.0f, 1.0f),  std::clamp(read(v, 19), 0.0f, 1.0f),
                            std::clamp(read(v, 16), 15.0f, 30.0f), std::clamp(read(v, 17), -1.0f, 1.0f),
                            std::clamp(read(v, 20), -1.0f, 1.0f)};
  for (std::size_t i = 0; i < 9; ++i) {
    smooth_[i].target = targets[i];
    if (!started_) smooth_[i].value = targets[i];
  }
  started_ = true;
  // Taken from the smoother as the last block left it, so the tone filter moves once per block
  // while its smoother steps per sample. The memo can key on the tone alone because rate_ stays
  // fixed.
  const auto tone = tone_memo_.get(static_cast<float>(smooth_[1].value), [&](float t) { return tilt_pair(t, rate_); });
  const bool tape = mode == 0;
  std::array<BiquadCoefs, 2> pre = kPass, post = kPass;
  if (tape) {
    // The shelves sit at twice the tape.speed value, 45 for the default of 22.5, and like the tone
    // they are redesigned at most once per block.
    const auto f = static_cast<float>(2.0 * smooth_[6].value);
    const auto& designs = tape_memo_.get(f, [&](float at) {
      return std::array<BiquadCoefs, 4>{biquad_high_shelf(at, 0.7071068f, 3.0f, rate_), biquad_low_shelf(at, 0.7071068f, -3.0f, rate_),
                                        biquad_low_shelf(at, 0.7071068f, -3.0f, rate_), biquad_high_shelf(at, 0.7071068f, 3.0f, rate_)};
    });
    pre = {designs[0], designs[1]};
    post = {designs[2], designs[3]};
  }
  std::array<bool, 9> rests{};
  bool all_rest = true;
  for (std::size_t k = 0; k < 9; ++k) {
    // The targets stay put for the rest of the block, so a smoother that rests here needs no
    // further steps. One that arrives midway is still stepped until the block ends.
    rests[k] = linear_smoother_resting(smooth_[k]);
    all_rest = all_rest && rests[k];
  }
  const bool console = mode == 1;
  // In runs of up to 16 samples: the settings per sample (worked out once while every smoother
  // rests), both channels up to the oversampled shaper, every shaper value of the run at once (the
  // series overlap), then down and out. Each stage does per sample and channel what one sample at
  // a time did, in the same order; the shaper's values are independent, so their layout is free.
  constexpr std::size_t kRun = 16;
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t m = std::min(kRun, n - from);
    std::array<double, kRun> gain, bias, wow_delay, atan_b;
    std::array<float, kRun> curve_b_tanh, mix, level, hiss;
    for (std::size_t i = 0; i < m; ++i) {
      double sv[9];
      // With nothing moving, sample 0 of the run stands for the others and the conversions are
      // skipped.
      if (all_rest && i > 0) {
        gain[i] = gain[0];
        bias[i] = bias[0];
        atan_b[i] = atan_b[0];
        curve_b_tanh[i] = curve_b_tanh[0];
        mix[i] = mix[0];
        level[i] = level[0];
        hiss[i] = hiss[0];
        // The wow delay below is still worked out per sample, since its phase moves even while the
        // depth rests. The other entries of sv are not read on this path.
        sv[5] = smooth_[5].value;
      } else {
        for (std::size_t k = 0; k < 9; ++k) sv[k] = rests[k] ? smooth_[k].value : linear_smoother_step(smooth_[k]);
        gain[i] = drive_memo_.get(static_cast<float>(sv[0]), db_to_gain);
        bias[i] = tape ? sv[7] : sv[8];
        // The shaper's own value at the bias. Taking it away below makes silence come out as
        // silence however far the bias pushes the curve.
        atan_b[i] = tape ? atan_memo_.get(bias[i], atan_scaled) : 0.0;
        curve_b_tanh[i] = tape ? 0.0f : bias_tanh_memo_.get(static_cast<float>(bias[i]), helvix_tanh);
        mix[i] = static_cast<float>(sv[2]);
        level[i] = output_memo_.get(static_cast<float>(sv[3]), db_to_gain);
        hiss[i] = tape ? hiss_memo_.get(static_cast<float>(sv[4]) - 58.0f, db_to_gain) : 0.0f;
      }
      if (tape) {
        // count_ moves on only after the whole run, so i has to be added for the time of this
        // sample.
        const double t = static_cast<double>(count_ + i) / rate_;
        // A slow sweep at 0.6 Hz with a tenth as much at 7 Hz on top, in seconds. At depth 1 and
        // time 0 the delay is 0.0002 s, or 19.2 oversampled samples at 48 kHz. The small sweep
        // could dip below zero at the bottom of the slow one, hence the floor.
        wow_delay[i] = std::max(sv[5] * 0.0002 * (1.0 + sin_cos_turns(0.6 * t).first) + sv[5] * 0.00002 * sin_cos_turns(7.0 * t).first, 0.0);
      }
    }
    // up[ch][2 * i + j]: oversampled value j of channel ch at sample i, shaped in place.
    std::array<std::array<float, 2 * kRun>, 2> up;
    // The dry input has to be kept here, because the output is written over the same spans.
    std::array<std::array<float, kRun>, 2> dry, x;
    {
      // Both channels' input blockers (and the tape's sections) side by side in lanes.
      DcBlocker& pre_l = channels_[0].pre;
      DcBlocker& pre_r = channels_[1].pre;
      const PairLanes coef{pre_l.coef, pre_r.coef};
      // The blockers' memories are worked on as local pairs, left in lane 0 and right in lane 1.
      // They must be copied back after the loop, or the next run would start from old values and
      // click.
      PairLanes x1{pre_l.x1, pre_r.x1}, y1{pre_l.y1, pre_r.y1};
      PairSections<2> pre_lanes{};
      if (tape) pre_lanes.load(pre_state_);
      for (std::size_t i = 0; i < m; ++i) {
        dry[0][i] = clean_sample(left[from + i]);
        dry[1][i] = clean_sample(right[from + i]);
        const PairLanes in = {dry[0][i], dry[1][i]};
        // The usual DC blocker step: the difference to the last input plus a decaying share of the
        // last output.
        const PairLanes y = in - x1 + coef * y1;
        x1 = in;
        y1 = y;
        PairFloats fresh = pair_flush_sample(__builtin_convertvector(y, PairFloats));
        if (tape) fresh = pre_lanes.run(pre, fresh);
        x[0][i] = fresh[0];
        x[1][i] = fresh[1];
      }
      pre_l.x1 = x1[0];
      pre_r.x1 = x1[1];
      pre_l.y1 = y1[0];
      pre_r.y1 = y1[1];
      if (tape) pre_lanes.store(pre_state_);
    }
    halfband_upsample_pair(channels_[0].up, channels_[1].up, std::span<const float>(x[0].data(), m),
                           std::span<const float>(x[1].data(), m), std::span<float>(up[0].data(), 2 * m),
                           std::span<float>(up[1].data(), 2 * m));
    if (tape) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t q = 0; q < 2 * m; ++q) {
          // Two oversampled values share the settings of one input sample: q = 6 and q = 7 both
          // use sample 3.
          const std::size_t i = q / 2;
          // Moved and scaled so that 0 stays 0 and the upper limit stays 1. With a bias of 1
          // atan_b is 0.5, so the lower limit becomes (-1 - 0.5) / 0.5 = -3: the bias makes the
          // two halves of a wave unequal.
          const double y = (atan_scaled(gain[i] * up[ch][q] + bias[i]) - atan_b[i]) / (1.0 - atan_b[i]);
          up[ch][q] = flush_sample(static_cast<float>(y));
        }
      }
    } else {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float* u = up[ch].data();
        if (console) {
          // Console has no bias, so its curve is symmetric and needs no correction after the tanh.
          for (std::size_t q = 0; q < 2 * m; ++q) u[q] = static_cast<float>(gain[q / 2] * u[q]);
        } else {
          for (std::size_t q = 0; q < 2 * m; ++q) u[q] = static_cast<float>(gain[q / 2] * u[q] + bias[q / 2]);
        }
        helvix_tanh_many(u, u, 2 * m);
        if (console) {
          for (std::size_t q = 0; q < 2 * m; ++q) u[q] = flush_sample(u[q]);
        } else {
          for (std::size_t q = 0; q < 2 * m; ++q) {
            const std::size_t i = q / 2;
            // The same correction as for Tape. With the default bias of 0.3 the tanh at rest is
            // 0.291, so the outputs run from about -1.82 up to 1.
            const double y = (u[q] - curve_b_tanh[i]) / (1.0 - curve_b_tanh[i]);
            u[q] = flush_sample(static_cast<float>(y));
          }
        }
      }
    }
    // Each channel's wow over the run (its line is the channel's own), both ways down, then the
    // output per sample and channel in order (the hiss draws are shared).
    if (tape) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        DelayLine& line = wow_[ch];
        for (std::size_t i = 0; i < m; ++i) {
          float* pair = &up[ch][2 * i];
          // Both values of the pair go into the line before either is read: the reading at D must
          // be able to reach the second one when the wow is zero.
          for (std::size_t j = 0; j < 2; ++j) {
            line.position = (line.position + 1) & line.mask;
            line.buffer[line.position] = pair[j];
          }
          // The readings at D + 1 and D are the pair in time order: (s0, s1) at zero wow.
          const double D = 1.0 + wow_delay[i] * rate_ * 2.0;
          pair[0] = wow_read(line, D + 1.0);
          pair[1] = wow_read(line, D);
        }
      }
    }
    std::array<std::array<float, kRun>, 2> down;
    halfband_downsample_pair(channels_[0].down, channels_[1].down, std::span<const float>(up[0].data(), 2 * m),
                             std::span<const float>(up[1].data(), 2 * m), std::span<float>(down[0].data(), m),
                             std::span<float>(down[1].data(), m));
    // The DC blocker and the sections of both channels side by side (each channel's chain is its
    // own); the hiss draws stay in channel order.
    DcBlocker& post_l = channels_[0].post;
    DcBlocker& post_r = channels_[1].post;
    const PairLanes dc_coef{post_l.coef, post_r.coef};
    PairLanes dc_x1{post_l.x1, post_r.x1}, dc_y1{post_l.y1, post_r.y1};
    PairSections<2> post_lanes{}, tone_lanes{};
    if (tape) post_lanes.load(post_state_);
    tone_lanes.load(tone_state_);
    for (std::size_t i = 0; i < m; ++i) {
      const PairLanes fresh = __builtin_convertvector(pair_flush_sample(PairFloats{down[0][i], down[1][i]}), PairLanes);
      // An uneven curve turns a steady tone into a tone plus an offset. This second blocker takes
      // the offset out before the tone sections and the mix.
      const PairLanes y = fresh - dc_x1 + dc_coef * dc_y1;
      dc_x1 = fresh;
      dc_y1 = y;
      PairFloats wet = pair_flush_sample(__builtin_convertvector(y, PairFloats));
      if (tape) wet = post_lanes.run(post, wet);
      wet = tone_lanes.run(tone, wet);
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float w = wet[ch];
        // Joins the wet signal after the filters, so the tone does not colour the hiss, while the
        // mix and the output level do scale it.
        if (tape) w += hiss[i] * (2.0f * unit_noise_draw(noise_) - 1.0f);
        // Loud dry samples under a raised output level may overflow: the unit never emits infinity.
        (ch == 0 ? left : right)[from + i] = clean_sample(level[i] * (mix[i] * w + (1.0f - mix[i]) * dry[ch][i]));
      }
    }
    post_l.x1 = dc_x1[0];
    post_l.y1 = dc_y1[0];
    post_r.x1 = dc_x1[1];
    post_r.y1 = dc_y1[1];
    if (tape) post_lanes.store(post_state_);
    tone_lanes.store(tone_state_);
    // Must follow the run's last use of count_, and it counts in every mode so that the wow's
    // clock does not stall outside Tape.
    count_ += m;
  }
}

// ---------------------------------------------------------------------------------------------
class DistortionUnit final : public FxUnit {
 public:
  DistortionUnit(std::string_view instance, const ParamSource& params, float rate) : rate_(unit_rate(rate)) {
    static constexpr const char* kKeys[4] = {"mode", "drive", "tone", "mix"};
    static constexpr float kDefaults[4] = {0, 12, 0, 1};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    for (OversampledChannel& ch : channels_) {
      ch.pre = dc_blocker_new(5.0f, rate_);
      ch.post = dc_blocker_new(5.0f, rate_);
    }
    static constexpr double kStart[3] = {0, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
      smooth_[i] = linear_smoother_new(kStart[i]);
      smoother_set_time(smooth_[i], 0.003f, rate_);
    }
    // About 21600 samples at 48 kHz. The tail is a fixed stretch of silence at the input, whatever
    // the mode or drive.
    tail_samples_ = static_cast<std::uint32_t>(0.45 * rate_);
  }
  UnitKind kind() const noexcept override { return UnitKind::Distortion; }
  void reset() noexcept override {
    for (OversampledChannel& ch : channels_) ch.reset();
    for (auto& s : tone_state_) s = {};
    silent_run_ = kHeldSilence;
    started_ = false;
  }
  void process(const BlockValues& v, const UnitContext&, std::span<float> left, std::span<float> right) noexcept override;
  // process's work (fx_run_widest).
  void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;
  bool tail_done() const noexcept override { return silent_run_ >= tail_samples_; }
  float cost(const BlockValues&) const noexcept override { return 38.0f; }

 private:
  std::array<ParamRef, 4> refs_{};
  float rate_;
  std::array<OversampledChannel, 2> channels_;
  std::array<std::array<BiquadState, 2>, 2> tone_state_{};
  std::array<Smoother, 3> smooth_{};
  LastResult<float, std::array<BiquadCoefs, 2>> tone_memo_;
  LastResult<float, float> drive_memo_;
  // How many samples in a row had both dry channels under 1e-6. A louder sample on either side
  // sets it back to 0, and tail_done compares it with tail_samples_.
  std::uint32_t silent_run_ = kHeldSilence;
  std::uint32_t tail_samples_;
  bool started_ = false;
};

void DistortionUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                             std::span<float> right) noexcept {
  fx_run_widest<&DistortionUnit::run>(*this, v, ctx, left, right);
}

[[gnu::always_inline]] inline void DistortionUnit::run(const BlockValues& v, const UnitContext&,
                                                       std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  const int mode = choice_index(param_ref_read(refs_[0], v), 0, 3);
  // Smoother i belongs to parameter i + 1, since the mode at position 0 is not smoothed.
  const float targets[3] = {std::clamp(param_ref_read(refs_[1], v), 0.0f, 36.0f), std::clamp(param_ref_read(refs_[2], v), -1.0f, 1.0f),
                            std::clamp(param_ref_read(refs_[3], v), 0.0f, 1.0f)};
  for (std::size_t i = 0; i < 3; ++i) {
    smooth_[i].target = targets[i];
    if (!started_) smooth_[i].value = targets[i];
  }
  started_ = true;
  const auto tone = tone_memo_.get(static_cast<float>(smooth_[1].value), [&](float t) { return tilt_pair(t, rate_); });
  std::array<bool, 3> rests{};
  for (std::size_t k = 0; k < 3; ++k) rests[k] = linear_smoother_resting(smooth_[k]);
  // In runs of up to 16 samples: the settings per sample, each channel's way up over the run, every
  // shaper value of the run at once, then each channel's way down and the output, per sample and
  // channel what one sample at a time did.
  constexpr std::size_t kRun = 16;
  for (std::size_t from = 0; from < n; from += kRun) {
    const std::size_t m = std::min(kRun, n - from);
    std::array<float, kRun> gain{}, after{}, mix{};
    for (std::size_t i = 0; i < m; ++i) {
      const double drive = rests[0] ? smooth_[0].value : linear_smoother_step(smooth_[0]);
      // The result is not needed here, but the step is: the next block designs its tone filter
      // from the value this smoother has reached.
      if (!rests[1]) linear_smoother_step(smooth_[1]);
      mix[i] = static_cast<float>(rests[2] ? smooth_[2].value : linear_smoother_step(smooth_[2]));
      const float g = drive_memo_.get(static_cast<float>(drive), db_to_gain);
      gain[i] = g;
      // Soft divides the drive out again, so quiet signals keep their level and loud ones are held
      // lower. At 12 dB g is 3.98: an input of 0.01 comes out at about 0.01, while the limit is 1
      // / 3.98 = 0.25. Rectify divides likewise; Hard and Fold keep the driven level.
      after[i] = mode == 0 ? 1.0f / std::max(g, 0.000001f) : (mode == 3 ? 1.0f / std::max(g, 1.0f) : 1.0f);
    }
    std::array<std::array<float, kRun>, 2> dry{};
    std::array<std::array<float, 2 * kRun>, 2> up{};
    for (std::size_t ch = 0; ch < 2; ++ch) {
      OversampledChannel& c = channels_[ch];
      const std::span<float> io = ch == 0 ? left : right;
      std::array<float, kRun> x{};
      for (std::size_t i = 0; i < m; ++i) {
        dry[ch][i] = clean_sample(io[from + i]);
        x[i] = flush_sample(static_cast<float>(dc_blocker_step(c.pre, dry[ch][i])));
      }
      halfband_upsample(c.up, std::span<const float>(x.data(), m), std::span<float>(up[ch].data(), 2 * m));
      for (std::size_t q = 0; q < 2 * m; ++q) up[ch][q] = gain[q / 2] * up[ch][q];
      // Soft takes its tanh for the whole run at once, so the switch below has just the scaling
      // left to do for it.
      if (mode == 0) helvix_tanh_many(up[ch].data(), up[ch].data(), 2 * m);
      for (std::size_t q = 0; q < 2 * m; ++q) {
        const float u = up[ch][q];
        switch (mode) {
          case 0: up[ch][q] = after[q / 2] * u; break;
          case 1: up[ch][q] = u > 1.0f ? 1.0f : (u < -1.0f ? -1.0f : u); break;
          case 2: {
            // Folds the level back at 1 and again at 0, a triangle with period 2. A driven value
            // of 1.3 becomes 0.7 and 2.5 becomes 0.5; the sign is put back afterwards.
            const float fm = std::fabs(u) - 2.0f * std::floor(std::fabs(u) / 2.0f);
            const float f = fm <= 1.0f ? fm : 2.0f - fm;
            up[ch][q] = u < 0.0f ? -f : f;
            break;
          }
          // Rectify. Taking the size leaves a large constant part in the signal, which the post
          // blocker below removes.
          default: up[ch][q] = after[q / 2] * std::fabs(u); break;
        }
      }
      std::array<float, kRun> down{};
      halfband_downsample(c.down, std::span<const float>(up[ch].data(), 2 * m), std::span<float>(down.data(), m));
      for (std::size_t i = 0; i < m; ++i) {
        float wet = flush_sample(static_cast<float>(dc_blocker_step(c.post, flush_sample(down[i]))));
        wet = run_sections(tone, tone_state_[ch], wet);
        io[from + i] = mix[i] * wet + (1.0f - mix[i]) * dry[ch][i];
      }
    }
    for (std::size_t i = 0; i < m; ++i) {
      // Judged on the saved dry samples, because left and right already hold the output by now.
      // The count stops at its largest value; wrapping to 0 would make a long silence look like
      // fresh sound.
      const bool quiet = std::fabs(dry[0][i]) < 1e-6f && std::fabs(dry[1][i]) < 1e-6f;
      silent_run_ = quiet ? (silent_run_ < 4294967295U ? silent_run_ + 1 : silent_run_) : 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
class LofiUnit final : public FxUnit {
 public:
  LofiUnit(std::string_view instance, const ParamSource& params, float rate)
      : instance_(instance), rate_(unit_rate(rate)), noise_(unit_noise_seed(instance)) {
    static constexpr const char* kKeys[4] = {"bits", "rate", "noise", "mix"};
    static constexpr float kDefaults[4] = {12, 12000, 0, 1};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    smoother_set_time(mix_, 0.003f, rate_);
    smoother_set_time(noise_level_, 0.003f, rate_);
    // Until a block has been run, the tail assumes the slowest hold rate, 200 Hz: about 240
    // samples at 48 kHz.
    tail_samples_ = hold_length(std::min(200.0f / rate_, 1.0f));
  }
  UnitKind kind() const noexcept override { return UnitKind::Lofi; }
  void reset() noexcept override {
    // A full phase makes the very first sample be captured, so the unit does not begin by holding
    // zeros.
    phase_ = 1.0f;
    held_ = {0, 0};
    // Starting the noise over from the same seed is what instance_ is kept for: after a reset the
    // same input and settings draw the same noise.
    noise_ = unit_noise_seed(instance_);
    mix_.value = mix_.target = 1.0;
    noise_level_.value = noise_level_.target = 0.0;
    started_ = false;
    silent_run_ = kHeldSilence;
    tail_samples_ = hold_length(std::min(200.0f / rate_, 1.0f));
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&LofiUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    const float bits = static_cast<float>(choice_index(param_ref_read(refs_[0], v), 1, 24));
    // Steps per unit of level, with one bit set aside for the sign: 12 bits give 2048. At 1 bit q
    // is 1 and the wet signal can take just -1, 0 and 1.
    const float q = bits <= 1.0f ? 1.0f : static_cast<float>(helvix_exp2_clamped(bits - 1.0));
    // The share of a hold period that one sample covers. A rate of 12000 at 48 kHz gives 0.25, a
    // new value every fourth sample; a rate at or above the sample rate gives 1 and captures each
    // sample.
    const float step = std::min(clamp_nan_low(param_ref_read(refs_[1], v), 200.0f, 48000.0f) / rate_, 1.0f);
    tail_samples_ = hold_length(step);
    mix_.target = std::clamp(param_ref_read(refs_[3], v), 0.0f, 1.0f);
    noise_level_.target = std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f);
    if (!started_) {
      mix_.value = mix_.target;
      noise_level_.value = noise_level_.target;
      started_ = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float dry[2] = {clean_sample(left[i]), clean_sample(right[i])};
      const float p = step + phase_;
      if (p >= 1.0f) {
        // Keeping the fraction instead of starting from 0 makes holds of uneven length average out
        // to the wanted rate.
        phase_ = p - std::floor(p);
        held_ = {dry[0], dry[1]};
      } else {
        phase_ = p;
      }
      const auto mix = static_cast<float>(linear_smoother_step(mix_));
      const auto noise = static_cast<float>(linear_smoother_step(noise_level_));
      float wet[2];
      for (std::size_t ch = 0; ch < 2; ++ch) {
        // Scaled by the step size, so full noise moves a value by up to one step either way before
        // rounding. With the noise at 0 nothing is drawn and the sequence stands still.
        const float e = noise > 0.0f ? (2.0f * unit_noise_draw(noise_) - 1.0f) * noise / q : 0.0f;
        // Rounds to the nearest step. With 4 bits q is 8, so 0.3 becomes floor(2.4 + 0.5) / 8 =
        // 0.25. The clamp bounds the wet signal alone; the dry share may still go beyond 1.
        wet[ch] = std::clamp(std::floor((held_[ch] + e) * q + 0.5f) / q, -1.0f, 1.0f);
      }
      left[i] = wet[0] * mix + dry[0] * (1.0f - mix);
      right[i] = wet[1] * mix + dry[1] * (1.0f - mix);
      const bool quiet = std::fabs(dry[0]) < 1e-6f && std::fabs(dry[1]) < 1e-6f;
      silent_run_ = quiet ? (silent_run_ < 4294967295U ? silent_run_ + 1 : silent_run_) : 0;
    }
  }
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    // Written so that a mix that is not a number counts as dry too.
    if (!(param_ref_read(refs_[3], v) > 0.0f)) return 0;
    return hold_length(std::min(clamp_nan_low(param_ref_read(refs_[1], v), 200.0f, 48000.0f) / rate_, 1.0f));
  }
  bool tail_done() const noexcept override { return silent_run_ >= tail_samples_; }
  float cost(const BlockValues&) const noexcept override { return 10.0f; }

 private:
  static std::uint32_t hold_length(float step) noexcept {
    // One hold period rounded up, plus two samples of margin: a step of 0.25 gives 6. After that
    // many silent inputs the held value has been replaced by silence.
    return step >= 1.0f ? 2 : static_cast<std::uint32_t>(std::ceil(1.0f / step)) + 2;
  }
  std::string instance_;
  std::array<ParamRef, 4> refs_{};
  float rate_;
  std::array<float, 2> held_{};
  float phase_ = 1.0f;
  std::uint64_t noise_;
  Smoother mix_{1.0, 1.0, 1.0};
  Smoother noise_level_{0.0, 0.0, 1.0};
  std::uint32_t silent_run_ = kHeldSilence;
  std::uint32_t tail_samples_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<FxUnit> sat_unit_build(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<SaturationUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> dist_unit_build(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<DistortionUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> lofi_unit_build(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<LofiUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
