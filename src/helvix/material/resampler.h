#pragma once
// The decoder's sample-rate reducer: Kaiser-windowed sinc filters for 100 dB stopband, either a
// chain of half-band decimators (when the rate falls by a power of two) or one polyphase stage
// (any other ratio). Channels run through their own chains (sharing one polyphase table); output is
// interleaved.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vesk::helvix {

/// One filter stage of a channel (half-band or polyphase).
class ResampleStage {
 public:
  virtual ~ResampleStage() = default;
  /// CT: takes input samples and appends the outputs that became possible.
  virtual void push(std::span<const float> in, std::vector<float>& out) = 0;
  /// CT: appends the outputs that the end of the input allows.
  virtual void finish(std::vector<float>& out) = 0;
};

/// A source-to-stored-rate converter of interleaved blocks.
class Resampler {
 public:
  /// CT: for the rates and channel count (at least 1, else the program stops); equal rates pass
  /// samples through unchanged.
  Resampler(std::uint32_t source_rate, std::uint32_t stored_rate, std::uint32_t channels);
  /// CT: pushes an interleaved block; appends the interleaved outputs that became possible.
  void push(std::span<const float> block, std::vector<float>& out);
  /// CT: appends what the end of the input allows.
  void finish(std::vector<float>& out);
  /// Any: true when the rates are equal.
  bool pass_through() const noexcept { return pass_; }
  /// Any: the stages of each channel's chain (0 for pass-through).
  std::size_t stage_count() const noexcept { return chains_.empty() ? 0 : chains_[0].size(); }
  /// Any: the phases a polyphase stage holds (0 for half-band chains and pass-through).
  std::uint32_t polyphase_phases() const noexcept { return phases_; }

 private:
  void run(bool finishing, std::span<const float> block, std::vector<float>& out);

  bool pass_ = false;
  std::uint32_t channels_ = 1;
  std::uint32_t phases_ = 0;
  std::vector<std::vector<std::unique_ptr<ResampleStage>>> chains_;
  std::vector<float> in_, mid_, next_;
  std::vector<std::vector<float>> outs_;
};

/// Any: the rate a file of this rate is kept at (itself up to 48000, else 44100 or 48000).
std::uint32_t stored_rate_for(std::uint32_t rate) noexcept;
/// CT: the half-band taps (centre first, then the odd taps 1, 3, ..., h) for a stage whose input
/// rate is `input_rate` on the way to `stored_rate`.
std::vector<float> halfband_taps(double input_rate, double stored_rate);

}  // namespace vesk::helvix
