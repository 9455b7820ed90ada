#pragma once
// Polyphase IIR halfband oversampler for factors 2 and 4: two stages of allpass branches, one
// copy for upsampling and one for downsampling, each with its own memory. Works sample by sample
// on state kept between calls, so chunks of any length continue seamlessly; allocates nothing.
// A call's outputs never overlap its inputs: a run may be made twice (see halfband.cpp), reading the
// inputs again after writing the outputs.

#include <cstdint>
#include <span>

namespace vesk::helvix {

/// One branch on its own: a cascade of first-order allpass sections y = x_prev + a (x - y_prev), up
/// to four, as halfband_branch shows it (tests look at them).
struct AllpassBranch {
  float coef[4] = {};     ///< section coefficients
  float x_prev[4] = {};   ///< previous inputs
  float y_prev[4] = {};   ///< previous outputs
  std::uint8_t count = 0; ///< sections in use
};

/// The section memories of one stage's two branches in the order the kernels run them: element
/// 2 i + k is section i of branch k, so that they are read and written without rearranging. Sections
/// past a branch's count stay zero; the coefficients are the same for every state.
template <int kSections>
struct BranchPair {
  float x_prev[2 * kSections] = {};  ///< previous inputs
  float y_prev[2 * kSections] = {};  ///< previous outputs
};

/// The two stages of one direction (the steep one first: every row of it starts on a vector's width).
struct HalfbandStages {
  BranchPair<4> b;  ///< stage B, steep: four sections in branch 0, three in branch 1
  BranchPair<2> a;  ///< stage A, wide and cheap: two sections a branch
};

/// Oversampler state for one channel. Aligned to 64 bytes, its size is 256: rows read whole start on
/// a vector's width, and an index into an array of states is one shift.
struct alignas(64) Halfband {
  HalfbandStages up;         ///< upsampling copy
  HalfbandStages down;       ///< downsampling copy
  std::uint32_t factor = 1;  ///< 1, 2 or 4
};
static_assert(sizeof(Halfband) == 256);

/// Any: state for factor 4 when asked for 4 or more, 2 for 2 or 3, else 1; memories cleared.
Halfband halfband_new(std::uint32_t factor_request) noexcept;
/// RT: clears every section memory of both copies; keeps the factor.
void halfband_reset(Halfband& state) noexcept;
/// Any: branch k (0 or 1) of stage B (steep) or A of one copy, with its coefficients and section
/// count, its memories of every section as the copy holds them (tests look at them).
AllpassBranch halfband_branch(const HalfbandStages& stages, bool steep, int k) noexcept;
/// RT: writes min(input size, output size / factor) x factor samples; returns that count.
std::size_t halfband_upsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept;
/// RT: consumes groups of factor input samples and writes min(input size / factor, output size)
/// samples; returns that count.
std::size_t halfband_downsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept;
/// RT: halfband_upsample of a left and a right channel, side by side when both have one factor and
/// one count (the same bits as two calls).
void halfband_upsample_pair(Halfband& left, Halfband& right, std::span<const float> in_left,
                            std::span<const float> in_right, std::span<float> out_left,
                            std::span<float> out_right) noexcept;
/// RT: halfband_downsample of a left and a right channel, side by side as above.
void halfband_downsample_pair(Halfband& left, Halfband& right, std::span<const float> in_left,
                              std::span<const float> in_right, std::span<float> out_left,
                              std::span<float> out_right) noexcept;
/// RT: halfband_upsample of 1..4 channels (states, inputs and outputs one each), side by side in one
/// loop when all have one factor and one count (the same bits as one call each, which any other
/// case makes).
void halfband_upsample_many(Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                            int channels) noexcept;
/// RT: halfband_downsample of 1..4 channels, side by side as above.
void halfband_downsample_many(Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                              int channels) noexcept;

}  // namespace vesk::helvix
