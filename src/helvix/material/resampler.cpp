// Half-band and polyphase sample-rate reduction.

#include "helvix/material/resampler.h"

#include <cmath>
#include <numeric>

#include "base/invariant.h"
#include "helvix/material/material_math.h"

namespace vesk::helvix {
namespace {

// Reduces the sample rate of interleaved audio with windowed-sinc filters. The Resampler
// constructor chooses between pass-through, a chain of half-band stages and one polyphase stage,
// and gives each channel its own chain. Each push or finish goes through run, which separates the
// channels, sends each through its stages and interleaves the results again. Stages keep input
// history and position between calls, so blocks must arrive in stream order. finish comes once,
// last, because half-band stages store their closing zeros as if they were input.
constexpr double kBeta = 10.06126;      // Kaiser window for 100 dB stopband
constexpr std::size_t kCompact = 4096;  // consumed input kept before the buffer is compacted

double kaiser(double v) noexcept {
  static const double i0 = material_bessel_i0(kBeta);
  return material_kaiser(v, kBeta, i0);
}

// Symmetric half-band decimator by 2: output m is centred on input 2m.
class HalfbandStage final : public ResampleStage {
 public:
  explicit HalfbandStage(std::vector<float> taps) : centre_(taps[0]), odd_(taps.begin() + 1, taps.end()) {
    // The odd taps sit at distances 1, 3, ..., h, so three of them give h = 5. At least one odd
    // tap is required, or this unsigned expression wraps.
    h_ = 2 * odd_.size() - 1;
    buffer_.assign(h_, 0.0f);  // h zeros of history: inputs before the start count as 0
    centre_at_ = h_;
  }
  void push(std::span<const float> in, std::vector<float>& out) override {
    buffer_.insert(buffer_.end(), in.begin(), in.end());
    emit(out);
  }
  void finish(std::vector<float>& out) override {
    // The h zeros stand in for input after the end, so each even input position gets its output: 5
    // inputs give 3 outputs, centred on 0, 2 and 4.
    buffer_.insert(buffer_.end(), h_, 0.0f);
    emit(out);
  }

 private:
  void emit(std::vector<float>& out) {
    // buffer_[j] holds input j - h (offset by what was dropped); output m needs input 2m + h.
    while (centre_at_ + h_ < buffer_.size()) {
      const float* c = buffer_.data() + centre_at_;
      double y = static_cast<double>(centre_) * c[0];
      // A half-band filter is zero at even distances other than the centre, so only odd distances
      // are visited. Symmetry lets one tap serve both sides.
      for (std::size_t k = 0; k < odd_.size(); ++k) {
        const std::size_t d = 2 * k + 1;
        y += static_cast<double>(odd_[k]) * (static_cast<double>(c[-static_cast<std::ptrdiff_t>(d)]) + c[d]);
      }
      out.push_back(static_cast<float>(y));
      centre_at_ += 2;
    }
    // Keep h values of history before the next centre.
    const std::size_t behind = centre_at_ - h_;
    // Erasing from the front moves the rest of the buffer, so it waits until more than kCompact
    // samples are spent. centre_at_ must shift by the same amount to keep pointing at the same
    // sample.
    if (behind > kCompact) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(behind));
      centre_at_ -= behind;
    }
  }

  float centre_;
  std::vector<float> odd_;
  std::size_t h_ = 0;
  std::vector<float> buffer_;
  std::size_t centre_at_ = 0;  // buffer index of the next output's centre
};

// The polyphase filter for one reduced ratio: output i comes from input position i R / S. Its table
// (up to 2,049 rows of windowed sinc) is the costly part, so the channels share one.
struct PolyphaseKernel {
  PolyphaseKernel(std::uint64_t source, std::uint64_t stored) {
    const double r = static_cast<double>(stored) / static_cast<double>(source);
    // c is half the filter length, and it grows as the ratio falls. For 64000 to 48000, r is 0.75
    // and c is 87, so each output uses 174 taps.
    c = static_cast<std::size_t>(std::ceil((92.05 / (14.357078426905355 * 0.05 * r) + 1.0) / 2.0)) + 1;
    const double f = 0.95 * r;
    // Reducing the ratio keeps the table small: 64000 to 48000 becomes up = 3 and down = 4, so
    // output i sits at input position 4i / 3.
    const std::uint64_t g = std::gcd(source, stored);
    up = stored / g;    // P, the phases
    down = source / g;  // R / g
    rows = static_cast<std::size_t>(std::min<std::uint64_t>(up, 2048));
    interpolate = up > 2048;
    // With interpolation, the extra last row is the upper neighbour of row 2047; without it the
    // blend in emit would read past the table.
    const std::size_t table_rows = rows + (interpolate ? 1 : 0);
    const std::size_t taps = 2 * c;
    table.resize(table_rows * taps);
    std::vector<double> row(taps);
    for (std::size_t j = 0; j < table_rows; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < taps; ++k) {
        // u is the distance in input samples from the output position to the input of tap k. Row j
        // stands for a fractional position of j / rows.
        const double u = static_cast<double>(j) / static_cast<double>(rows) +
                         (static_cast<double>(c) - 1.0 - static_cast<double>(k));
        row[k] = f * material_sinc(f * u) * kaiser(u / static_cast<double>(c));
        sum += row[k];
      }
      // Dividing by the row's sum gives each phase the same unit gain for a constant signal;
      // otherwise the level would vary from one output to the next.
      for (std::size_t k = 0; k < taps; ++k) table[j * taps + k] = static_cast<float>(row[k] / sum);
    }
  }

  std::size_t c = 0, rows = 0;
  std::uint64_t up = 1, down = 1;
  bool interpolate = false;
  std::vector<float> table;
};

// One channel's polyphase stage: its own input history over the shared kernel.
class PolyphaseStage final : public ResampleStage {
 public:
  explicit PolyphaseStage(std::shared_ptr<const PolyphaseKernel> kernel) : kernel_(std::move(kernel)) {}
  void push(std::span<const float> in, std::vector<float>& out) override {
    buffer_.insert(buffer_.end(), in.begin(), in.end());
    taken_ += in.size();
    // Output i needs inputs up to floor(p) + C.
    for (;;) {
      const std::uint64_t base = next_ * kernel_->down / kernel_->up;
      // The last tap reads input base + c, so that sample must have arrived. The output otherwise
      // waits for the next push or for finish.
      if (base + kernel_->c >= taken_) break;
      emit(out);
    }
    compact();
  }
  void finish(std::vector<float>& out) override {
    // This is taken * up / down rounded up, the number of output positions that lie before the end
    // of the input. With up 3 and down 4, 10 inputs give 8 outputs, the last at position 9.33.
    const std::uint64_t total = (taken_ * kernel_->up + kernel_->down - 1) / kernel_->down;
    while (next_ < total) emit(out);
  }

 private:
  float at(std::int64_t index) const noexcept {
    // Inputs before the start and after the end read as zero. The sign is tested first because the
    // cast would turn a negative index into a huge one.
    if (index < 0 || static_cast<std::uint64_t>(index) >= taken_) return 0.0f;
    return buffer_[static_cast<std::size_t>(static_cast<std::uint64_t>(index) - dropped_)];
  }
  void emit(std::vector<float>& out) {
    const PolyphaseKernel& kernel = *kernel_;
    const std::uint64_t base = next_ * kernel.down / kernel.up;
    // The remainder selects the table row. With up 3 and down 4, output 1 has base 1 and phase 1,
    // which is position 1.33.
    const std::uint64_t phase = (next_ * kernel.down) % kernel.up;
    const std::size_t taps = 2 * kernel.c;
    const std::int64_t first = static_cast<std::int64_t>(base) - static_cast<std::int64_t>(kernel.c) + 1;
    double y = 0.0;
    const bool inside = first >= static_cast<std::int64_t>(dropped_) &&
                        static_cast<std::uint64_t>(first) + taps <= taken_;
    if (!kernel.interpolate && inside) {
      // The whole window lies in the buffer: no bounds to check per tap.
      const float* row = kernel.table.data() + phase * taps;
      const float* x = buffer_.data() + (static_cast<std::uint64_t>(first) - dropped_);
      for (std::size_t k = 0; k < taps; ++k) y += static_cast<double>(row[k]) * x[k];
    } else if (!kernel.interpolate) {
      const float* row = kernel.table.data() + phase * taps;
      for (std::size_t k = 0; k < taps; ++k) y += static_cast<double>(row[k]) * at(first + static_cast<std::int64_t>(k));
    } else {
      // phase is below up, so pos stays below 2048 and j + 1 is at most the extra row. With up
      // 4096, phase 3 gives pos 1.5, halfway between rows 1 and 2.
      const double pos = static_cast<double>(phase) * 2048.0 / static_cast<double>(kernel.up);
      const std::size_t j = static_cast<std::size_t>(pos);
      const double t = pos - static_cast<double>(j);
      const float* r0 = kernel.table.data() + j * taps;
      const float* r1 = r0 + taps;
      for (std::size_t k = 0; k < taps; ++k) {
        const double tap = static_cast<double>(r0[k]) + (static_cast<double>(r1[k]) - r0[k]) * t;
        y += tap * at(first + static_cast<std::int64_t>(k));
      }
    }
    out.push_back(static_cast<float>(y));
    ++next_;
  }
  void compact() {
    const std::uint64_t base = next_ * kernel_->down / kernel_->up;
    // This is the first input the next output reads, held at 0 while that window still begins
    // before the stream.
    const std::uint64_t keep_from = base + 1 > kernel_->c ? base + 1 - kernel_->c : 0;
    if (keep_from > dropped_ + kCompact) {
      const std::uint64_t drop = keep_from - dropped_;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
      dropped_ += drop;
    }
  }

  std::shared_ptr<const PolyphaseKernel> kernel_;
  std::vector<float> buffer_;
  // All three count from the start of the stream: inputs erased from the buffer, inputs received,
  // and the index of the next output. Input n therefore lives at buffer_[n - dropped_].
  std::uint64_t dropped_ = 0, taken_ = 0, next_ = 0;
};

}  // namespace

std::uint32_t stored_rate_for(std::uint32_t rate) noexcept {
  if (rate <= 48000) return rate;
  // 88200 goes to 44100 and 96000 to 48000. A rate above 48000 that is a multiple of neither, such
  // as 64000, goes to 48000.
  return (rate % 44100 == 0 && rate % 48000 != 0) ? 44100 : 48000;
}

std::vector<float> halfband_taps(double input_rate, double stored_rate) {
  // t is the transition width as a fraction of the input rate. On the way to 48000, a 192000 stage
  // gets 0.275 and a 96000 stage 0.05, so the early stage needs far fewer taps.
  const double t = std::max(input_rate / 2.0 - 0.9 * stored_rate, 0.01 * input_rate) / input_rate;
  std::size_t length = static_cast<std::size_t>(std::ceil(92.05 / (14.357078426905355 * t) + 1.0)) + 1;
  // A multiple of 4 makes n / 2 odd, so the outermost tap falls on an odd distance, where the
  // filter is not zero. A width of 0.05 gives length 132 and h = 65.
  length = (length + 3) / 4 * 4;
  const std::size_t n = length - 1 < 8 ? 6 : length - 2;
  const std::size_t h = n / 2;
  std::vector<double> odd;
  double sum = 0.5;
  for (std::size_t k = 1; k <= h; k += 2) {
    const double tap = 0.5 * material_sinc(static_cast<double>(k) / 2.0) *
                       kaiser(static_cast<double>(k) / static_cast<double>(h + 1));
    odd.push_back(tap);
    sum += 2.0 * tap;
  }
  std::vector<float> taps;
  // sum counts the centre once and each odd tap twice, as the stage applies them, so the scaled
  // filter has unit gain.
  taps.push_back(static_cast<float>(0.5 / sum));
  for (double tap : odd) taps.push_back(static_cast<float>(tap / sum));
  return taps;
}

Resampler::Resampler(std::uint32_t source_rate, std::uint32_t stored_rate, std::uint32_t channels)
    : channels_(channels) {
  if (channels < 1) broken_invariant("assertion failed: channels >= 1");
  if (source_rate == stored_rate) {
    pass_ = true;
    return;
  }
  chains_.resize(channels);
  outs_.resize(channels);
  std::uint32_t k = 0;
  if (stored_rate != 0 && source_rate % stored_rate == 0) {
    const std::uint32_t q = source_rate / stored_rate;
    // Only a power of two passes. 192000 to 48000 has q = 4 and gets two half-band stages; 144000
    // to 48000 has q = 3, leaves k at 0 and takes the polyphase stage.
    if ((q & (q - 1)) == 0) {
      while ((1U << k) < q) ++k;
    }
  }
  std::shared_ptr<const PolyphaseKernel> kernel;
  if (k == 0) {
    kernel = std::make_shared<const PolyphaseKernel>(source_rate, stored_rate);
    phases_ = static_cast<std::uint32_t>(kernel->up);
  }
  for (auto& chain : chains_) {
    if (k >= 1) {
      double w = source_rate;
      for (std::uint32_t s = 0; s < k; ++s, w /= 2.0) {
        chain.push_back(std::make_unique<HalfbandStage>(halfband_taps(w, stored_rate)));
      }
    } else {
      chain.push_back(std::make_unique<PolyphaseStage>(kernel));
    }
  }
}

void Resampler::push(std::span<const float> block, std::vector<float>& out) { run(false, block, out); }
void Resampler::finish(std::vector<float>& out) { run(true, {}, out); }

void Resampler::run(bool finishing, std::span<const float> block, std::vector<float>& out) {
  if (pass_) {
    out.insert(out.end(), block.begin(), block.end());
    return;
  }
  // Blocks must hold whole frames, since leftover samples of a partial frame are not carried to
  // the next call.
  const std::size_t frames = block.size() / channels_;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    in_.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) in_[i] = block[i * channels_ + c];
    std::vector<float>* cur = &in_;
    for (auto& stage : chains_[c]) {
      next_.clear();
      if (finishing) {
        // Earlier stages' tails go through the later stages before those finish.
        if (cur != &in_) stage->push(*cur, next_);
        stage->finish(next_);
      } else {
        stage->push(*cur, next_);
      }
      // The swap makes this output the next stage's input and leaves the other buffer for writing,
      // so a stage never reads and writes the same vector.
      mid_.swap(next_);
      cur = &mid_;
    }
    outs_[c].assign(cur->begin(), cur->end());
  }
  // All channels receive the same number of frames through identically built stages, so the first
  // channel's count holds for each of them.
  const std::size_t n = outs_[0].size();
  const std::size_t base = out.size();
  out.resize(base + n * channels_);
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint32_t c = 0; c < channels_; ++c) out[base + i * channels_ + c] = outs_[c][i];
}

}  // namespace vesk::helvix
