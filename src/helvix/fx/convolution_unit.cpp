/*
 * Convolves a stereo signal with an impulse response and blends the result with the dry input. At
 * build time the impulse is resampled where needed, cut and transformed into one engine per
 * channel, both using the unit's FFT plans. Each sample passes the pre-delay, the engine's step
 * and the tone filters; then the engines advance, and a class whose block has just filled computes
 * its next block of output. That order keeps new blocks in step with their read positions. A
 * class's first partition starts one block into the impulse, so waiting for a full block adds no
 * latency.
 */
#include "helvix/fx/convolution_unit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "helvix/dsp/fft.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/unit_helpers.h"

namespace vesk::helvix {

namespace {

constexpr std::size_t kHead = 64;
// Twice the largest block, since class_block reads up to 2 * 4096 - 1 = 8191 samples back.
constexpr std::size_t kHistory = 8192;
// Partitions 1 to P of a class with block B cover taps B to (P + 1) * B - 1, and each class must
// begin where the one before ends: 64 * 8 = 512, 512 * 8 = 4096. The last one ends at tap 4096 *
// 24 - 1 = 98303. kHead must equal the first block for the same reason.
constexpr std::array<std::size_t, 3> kBlock = {64, 512, 4096};
constexpr std::array<std::size_t, 3> kPartitions = {7, 7, 23};
// At least as many slots as partitions, or class_block would pair a late partition with a newer
// block's spectrum.
constexpr std::array<std::size_t, 3> kSlots = {10, 10, 26};

// Up to 64 taps stay as they are; longer impulses are padded to whole blocks: 100 becomes 128, 449
// becomes 512 and 5000 becomes 8192.
std::size_t padded_length(std::size_t n) noexcept {
  const auto round_up = [](std::size_t x, std::size_t m) { return (x + m - 1) / m * m; };
  if (n <= 64) return n;
  if (n <= 448) return round_up(n, 64);
  if (n <= 4096) return round_up(n, 512);
  return round_up(n, 4096);
}

// Bins 0 to B of a transform of length 2B. The signals are real, so the upper bins are conjugates
// of these and are rebuilt only before the inverse.
struct Spectrum {
  std::vector<float> re, im;
};

struct ConvClass {
  std::size_t block = 64;
  std::vector<Spectrum> partitions;  // index 0 unused
  std::vector<Spectrum> inputs;      // ring of input spectra
  std::size_t stored = 0;
  Spectrum truncated;
  // What `truncated` was made from. Partition 0 is not requested by run, so the first request
  // always transforms.
  std::size_t trunc_partition = 0, trunc_taps = 0;
  std::vector<float> output;
  std::size_t read = 0;
  std::vector<float> scratch_re, scratch_im, acc_re, acc_im;
};

class ConvEngine {
 public:
  // Keeps pointers to the plans: they must be filled before this runs, as it already transforms
  // the partitions, and must outlive the engine.
  ConvEngine(const std::vector<float>& impulse, const std::array<const FftPlan32*, 3>& plans) : plans_(plans) {
    ir_ = impulse;
    ir_.resize(padded_length(impulse.size()), 0.0f);
    history_.assign(kHistory, 0.0f);
    for (std::size_t c = 0; c < 3; ++c) {
      ConvClass& cls = classes_[c];
      const std::size_t B = kBlock[c];
      cls.block = B;
      cls.partitions.resize(kPartitions[c] + 1);
      for (std::size_t p = 1; p <= kPartitions[c]; ++p) cls.partitions[p] = partition_spectrum(c, p, B);
      cls.inputs.assign(kSlots[c], Spectrum{std::vector<float>(B + 1, 0.0f), std::vector<float>(B + 1, 0.0f)});
      cls.truncated = Spectrum{std::vector<float>(B + 1, 0.0f), std::vector<float>(B + 1, 0.0f)};
      cls.output.assign(B, 0.0f);
      cls.scratch_re.assign(2 * B, 0.0f);
      cls.scratch_im.assign(2 * B, 0.0f);
      cls.acc_re.assign(2 * B, 0.0f);
      cls.acc_im.assign(2 * B, 0.0f);
    }
  }

  // The partition spectra and the truncated one depend on the impulse alone and stay valid. The
  // read positions must restart together with the unit's sample counter.
  void reset() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0f);
    write_ = 0;
    for (ConvClass& cls : classes_) {
      for (Spectrum& s : cls.inputs) {
        std::fill(s.re.begin(), s.re.end(), 0.0f);
        std::fill(s.im.begin(), s.im.end(), 0.0f);
      }
      std::fill(cls.output.begin(), cls.output.end(), 0.0f);
      cls.read = 0;
      cls.stored = 0;
    }
  }

  // Taps L*B .. H-1 of a class's partition L, transformed again when (L, N) changed.
  void truncate(std::size_t c, std::size_t partition, std::size_t taps) noexcept {
    ConvClass& cls = classes_[c];
    if (cls.trunc_partition == partition && cls.trunc_taps == taps) return;
    cls.trunc_partition = partition;
    cls.trunc_taps = taps;
    transform_taps(c, partition * cls.block, taps, cls.truncated);
  }

  /// RT: one input sample; answers the wet output for it (head plus the class outputs).
  float step(float x, std::size_t head_taps) noexcept {
    history_[write_] = x;
    float head = 0;
    // Needs head_taps <= ir_.size(). Adding kHistory before subtracting k keeps the unsigned index
    // from wrapping below 0.
    for (std::size_t k = 0; k < head_taps; ++k) head += ir_[k] * history_[(write_ + kHistory - k) % kHistory];
    write_ = (write_ + 1) % kHistory;
    float wet = head;
    for (ConvClass& cls : classes_) {
      const float y = cls.output[cls.read];
      wet += std::isfinite(y) ? y : 0.0f;
    }
    return wet;
  }

  // Kept apart from step so that it runs before class_block: at the end of a block `read` has then
  // wrapped to 0, where the new output begins.
  void advance() noexcept {
    for (ConvClass& cls : classes_) cls.read = (cls.read + 1) % cls.block;
  }

  /// RT: the block of class c that completes at this sample.
  void class_block(std::size_t c, std::size_t b, std::size_t in_use, bool truncated_last) noexcept {
    // Overlap-save: the last 2B - 1 inputs and a zero are transformed, multiplied by each
    // partition's spectrum and summed, so one inverse transform serves all partitions in use.
    ConvClass& cls = classes_[c];
    const std::size_t B = cls.block;
    std::vector<float>& re = cls.scratch_re;
    std::vector<float>& im = cls.scratch_im;
    for (std::size_t j = 0; j + 1 < 2 * B; ++j) {
      const std::size_t back = 2 * B - 1 - j;  // samples back from the newest (1 = newest)
      re[j] = history_[(write_ + kHistory - back) % kHistory];
      im[j] = 0.0f;
    }
    re[2 * B - 1] = 0.0f;
    im[2 * B - 1] = 0.0f;
    fft32_forward(*plans_[c], re, im);
    // Stored even when no partition is in use, so a length raised later finds the past inputs
    // already there.
    Spectrum& slot = cls.inputs[b % cls.inputs.size()];
    std::copy_n(re.begin(), B + 1, slot.re.begin());
    std::copy_n(im.begin(), B + 1, slot.im.begin());
    cls.stored = std::min(cls.stored + 1, cls.inputs.size());
    std::fill(cls.acc_re.begin(), cls.acc_re.end(), 0.0f);
    std::fill(cls.acc_im.begin(), cls.acc_im.end(), 0.0f);
    // Partition k + 1 takes the block k before the newest, a delay of (k + 1) * B samples. The
    // `stored` test leaves out slots not filled since the last reset.
    for (std::size_t k = 0; k < in_use && k <= b && k < cls.stored; ++k) {
      const Spectrum& in = cls.inputs[(b - k) % cls.inputs.size()];
      const Spectrum& h = (truncated_last && k + 1 == in_use) ? cls.truncated : cls.partitions[k + 1];
      for (std::size_t bin = 0; bin <= B; ++bin) {
        cls.acc_re[bin] += in.re[bin] * h.re[bin] - in.im[bin] * h.im[bin];
        cls.acc_im[bin] += in.re[bin] * h.im[bin] + in.im[bin] * h.re[bin];
      }
    }
    // Restores the conjugate upper half, without which the inverse would not give a real signal.
    for (std::size_t bin = B + 1; bin < 2 * B; ++bin) {
      cls.acc_re[bin] = cls.acc_re[2 * B - bin];
      cls.acc_im[bin] = -cls.acc_im[2 * B - bin];
    }
    fft32_inverse(*plans_[c], cls.acc_re, cls.acc_im);
    // The first B - 1 results are mixed with wrapped-around products. Those from B - 1 to 2B - 2
    // see B true inputs each, the first belonging to the oldest sample of the block just filled.
    std::copy_n(cls.acc_re.begin() + static_cast<std::ptrdiff_t>(B - 1), B, cls.output.begin());
  }

 private:
  Spectrum partition_spectrum(std::size_t c, std::size_t p, std::size_t B) {
    Spectrum s{std::vector<float>(B + 1, 0.0f), std::vector<float>(B + 1, 0.0f)};
    transform_taps(c, p * B, B, s);
    return s;
  }
  void transform_taps(std::size_t c, std::size_t first, std::size_t taps, Spectrum& out) noexcept {
    const std::size_t B = kBlock[c];
    // While the constructor builds a class's partitions its scratch is still empty, so the
    // temporaries serve. Later calls reuse scratch already sized 2B, so the assigns below need no
    // allocation on the audio path.
    std::vector<float>& re = classes_[c].scratch_re.empty() ? temp_re_ : classes_[c].scratch_re;
    std::vector<float>& im = classes_[c].scratch_im.empty() ? temp_im_ : classes_[c].scratch_im;
    re.assign(2 * B, 0.0f);
    im.assign(2 * B, 0.0f);
    for (std::size_t m = 0; m < taps && first + m < ir_.size(); ++m) re[m] = ir_[first + m];
    fft32_forward(*plans_[c], re, im);
    std::copy_n(re.begin(), B + 1, out.re.begin());
    std::copy_n(im.begin(), B + 1, out.im.begin());
  }

  std::array<const FftPlan32*, 3> plans_;
  std::vector<float> ir_;
  std::vector<float> history_;
  std::size_t write_ = 0;
  std::array<ConvClass, 3> classes_{};
  std::vector<float> temp_re_, temp_im_;
};

class ConvolveUnit final : public FxUnit {
 public:
  ConvolveUnit(std::string_view instance, const ParamSource& params, const ImpulseResponse* impulse, float sample_rate)
      : rate_(sample_rate > 1000.0f ? sample_rate : 48000.0) {
    static constexpr const char* kKeys[4] = {"pre", "len", "tone", "mix"};
    static constexpr float kDefaults[4] = {0, 2, 0, 0.3f};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    init_smoothers();
    // Room for the longest pre-delay, 0.25 s, with some to spare: 12016 slots at 48000 Hz.
    const auto ring = static_cast<std::size_t>(std::ceil(rate_ * 0.25)) + 16;
    for (auto& r : predelay_) r.assign(ring, 0.0f);
    no_impulse_ = impulse == nullptr || impulse->left.empty();
    if (no_impulse_) return;
    // An impulse recorded at another rate is resampled, so it keeps its pitch and length.
    std::vector<float> left = impulse->left;
    std::vector<float> right = impulse->right.empty() ? impulse->left : impulse->right;
    if (impulse->sample_rate > 0.0f && std::fabs(impulse->sample_rate - rate_) > 0.5) {
      left = resample_impulse(left, impulse->sample_rate, rate_);
      right = resample_impulse(right, impulse->sample_rate, rate_);
    }
    const std::size_t cap = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(rate_ * 2.0)), 1);
    // Both channels get one length, the shorter padded with zeros, so stored_ bounds the taps of
    // either engine.
    const std::size_t keep = std::min(cap, std::max(left.size(), right.size()));
    left.resize(keep, 0.0f);
    right.resize(keep, 0.0f);
    stored_ = keep;
    for (std::size_t c = 0; c < 3; ++c) plans_[c] = fft32_plan_new(2 * kBlock[c]);
    // The engines point into this object's plans_, so the unit must stay where it was built.
    const std::array<const FftPlan32*, 3> plans = {&plans_[0], &plans_[1], &plans_[2]};
    engines_[0] = std::make_unique<ConvEngine>(left, plans);
    engines_[1] = std::make_unique<ConvEngine>(right, plans);
  }
  UnitKind kind() const noexcept override { return UnitKind::Convolve; }
  void reset() noexcept override {
    for (auto& e : engines_) {
      if (e) e->reset();
    }
    for (auto& r : predelay_) std::fill(r.begin(), r.end(), 0.0f);
    pre_write_ = 0;
    tone_states_ = {};
    counter_ = 0;
    init_smoothers();
    started_ = false;
    silent_ = kHeldSilence;
  }
  void process(const BlockValues& v, const UnitContext&, std::span<float> left, std::span<float> right) noexcept override;
  // process's work (fx_run_widest).
  void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept;
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    if (no_impulse_ || !(param_ref_read(refs_[3], v) > 0.0f)) return 0;
    const std::uint64_t total = effective_length(v) + predelay_samples(v);
    return total >= 4294967295ULL ? 4294967295U : static_cast<std::uint32_t>(total);
  }
  // silent_ counts quiet input, not output, so the input must have been quiet for the pre-delay
  // and the whole response as the last run set them.
  bool tail_done() const noexcept override {
    return silent_ >= std::max<std::uint32_t>(static_cast<std::uint32_t>(H_ + P_ + 8), 8);
  }
  // Grows with the length in use, up to 512 at two seconds: at 48000 Hz, 48000 taps give 256.
  float cost(const BlockValues& v) const noexcept override {
    if (no_impulse_) return 0.0f;
    const double D = std::floor(rate_ * 2.0);
    return static_cast<float>(512.0 * std::min<double>(D, static_cast<double>(effective_length(v))) / D);
  }

 private:
  // Taps in use, at most those stored: at 48000 Hz a `len` of 0.01 gives 480.
  std::uint64_t effective_length(const BlockValues& v) const noexcept {
    const double len = std::clamp(param_ref_read(refs_[1], v), 0.01f, 2.0f);
    return std::min<std::uint64_t>(stored_, static_cast<std::uint64_t>(std::ceil(rate_ * len)));
  }
  // Zero, negative or NaN means no pre-delay; anything above 0 gives at least one sample.
  std::uint64_t predelay_samples(const BlockValues& v) const noexcept {
    const float pre = param_ref_read(refs_[0], v);
    if (!(pre > 0.0f)) return 0;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(std::clamp(pre, 0.0f, 0.25f) * rate_)), 1);
  }
  void init_smoothers() noexcept {
    mix_ = linear_smoother_new(0.3);
    tone_ = linear_smoother_new(0.0);
    smoother_set_time(mix_, 0.003f, static_cast<float>(rate_));
    smoother_set_time(tone_, 0.003f, static_cast<float>(rate_));
  }

  std::array<ParamRef, 4> refs_{};
  double rate_;
  std::array<FftPlan32, 3> plans_{};
  std::array<std::unique_ptr<ConvEngine>, 2> engines_;
  std::array<std::vector<float>, 2> predelay_;
  std::size_t pre_write_ = 0;
  std::array<std::array<BiquadState, 2>, 2> tone_states_{};
  Smoother mix_{}, tone_{};
  std::uint64_t counter_ = 0;
  std::uint64_t H_ = 0, P_ = 0;
  std::size_t stored_ = 0;
  std::uint32_t silent_ = kHeldSilence;
  bool no_impulse_ = true;
  bool started_ = false;
};

void ConvolveUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                           std::span<float> right) noexcept {
  fx_run_widest<&ConvolveUnit::run>(*this, v, ctx, left, right);
}

[[gnu::always_inline]] inline void ConvolveUnit::run(const BlockValues& v, const UnitContext&,
                                                     std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (no_impulse_) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(left[i])) left[i] = 0;
      if (!std::isfinite(right[i])) right[i] = 0;
      count_silence(silent_, left[i], right[i]);
    }
    return;
  }
  tone_.target = std::clamp(param_ref_read(refs_[2], v), -1.0f, 1.0f);
  mix_.target = std::clamp(param_ref_read(refs_[3], v), 0.0f, 1.0f);
  // The first block after a build or reset starts at its settings instead of gliding to them from
  // the smoothers' initial values.
  if (!started_) {
    tone_.value = tone_.target;
    mix_.value = mix_.target;
    started_ = true;
  }
  const auto tone = tilt_pair(static_cast<float>(tone_.value), static_cast<float>(rate_));
  H_ = effective_length(v);
  P_ = predelay_samples(v);
  std::array<std::size_t, 3> in_use{};
  std::array<bool, 3> truncated{};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::size_t B = kBlock[c];
    if (H_ <= B) continue;
    // Partitions needed to reach tap H_ - 1. With H_ = 1000, the 64 class uses all 7 and leaves
    // 552, so none is cut; the 512 class uses 1, cut to 488 taps; the 4096 class is skipped.
    in_use[c] = std::min<std::size_t>((H_ - 1) / B, kPartitions[c]);
    const std::size_t remainder = H_ - in_use[c] * B;
    if (remainder < B) {
      truncated[c] = true;
      for (auto& e : engines_) e->truncate(c, in_use[c], remainder);
    }
  }
  const std::size_t head_taps = std::min<std::size_t>(H_, kHead);
  const std::size_t ring = predelay_[0].size();
  for (std::size_t i = 0; i < n; ++i) {
    linear_smoother_step(tone_);  // the tone pair is designed per block from its value
    const auto mix = static_cast<float>(linear_smoother_step(mix_));
    float* io[2] = {&left[i], &right[i]};
    float dry[2];
    for (std::size_t ch = 0; ch < 2; ++ch) {
      dry[ch] = std::isfinite(*io[ch]) ? *io[ch] : 0.0f;
      float wet_in = dry[ch];
      if (P_ > 0) {
        // Between 1 and ring - 1, so the slot read is not the one written next.
        const std::size_t back = std::min<std::size_t>(P_, ring - 1);
        wet_in = flush_sample(predelay_[ch][(pre_write_ + ring - back) % ring]);
        predelay_[ch][pre_write_] = dry[ch];
      }
      float wet = engines_[ch]->step(wet_in, head_taps);
      wet = run_sections(tone, tone_states_[ch], wet);
      *io[ch] = mix * wet + (1.0f - mix) * dry[ch];
    }
    if (P_ > 0) pre_write_ = (pre_write_ + 1) % ring;
    for (auto& e : engines_) e->advance();
    // Counts from 1, so a block ends where S divides evenly: at S = 512 the 64 class completes its
    // block 7 and the 512 class its block 0.
    const std::uint64_t S = ++counter_;
    for (std::size_t c = 0; c < 3; ++c) {
      if (S % kBlock[c] != 0) continue;
      for (auto& e : engines_) e->class_block(c, static_cast<std::size_t>(S / kBlock[c] - 1), in_use[c], truncated[c]);
    }
    count_silence(silent_, dry[0], dry[1]);
  }
}

}  // namespace

std::vector<float> resample_impulse(const std::vector<float>& samples, double from_rate, double to_rate) {
  // An empty impulse or a rate that is not above 0 (NaN too) comes back unchanged.
  if (samples.empty() || !(from_rate > 0) || !(to_rate > 0)) return samples;
  const double ratio = from_rate / to_rate;
  const auto count = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) / ratio));
  std::vector<float> out(count);
  // Samples outside the impulse read as 0, which covers the neighbours at both ends; the index is
  // signed because i - 1 starts at -1.
  const auto at = [&](std::int64_t i) {
    return i < 0 || i >= static_cast<std::int64_t>(samples.size()) ? 0.0f : samples[static_cast<std::size_t>(i)];
  };
  for (std::size_t n = 0; n < count; ++n) {
    const double pos = static_cast<double>(n) * ratio;
    const auto i = static_cast<std::int64_t>(std::floor(pos));
    const auto t = static_cast<float>(pos - static_cast<double>(i));
    const float xm1 = at(i - 1), x0 = at(i), x1 = at(i + 1), x2 = at(i + 2);
    // Coefficients of the cubic through the four neighbours. At t = 0 it gives x0; at t = 0.5 the
    // weights are -1/16, 9/16, 9/16, -1/16.
    const float c1 = x1 - xm1 / 3.0f - x0 / 2.0f - x2 / 6.0f;
    const float c2 = (xm1 + x1) / 2.0f - x0;
    const float c3 = (x0 - x1) / 2.0f + (x2 - xm1) / 6.0f;
    // A longer impulse at a lower rate keeps its energy per second: scale by the rate ratio.
    out[n] = (((c3 * t + c2) * t + c1) * t + x0) * static_cast<float>(ratio);
  }
  return out;
}

std::unique_ptr<FxUnit> convolve_unit_build(std::string_view instance, const ParamSource& params,
                                            std::shared_ptr<const ImpulseResponse> impulse, float sample_rate) {
  // The constructor copies the samples it needs, so the unit keeps no hold on the impulse.
  return std::make_unique<ConvolveUnit>(instance, params, impulse.get(), sample_rate);
}

}  // namespace vesk::helvix
