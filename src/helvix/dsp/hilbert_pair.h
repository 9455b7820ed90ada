#pragma once
// A 90-degree phase splitter of two allpass chains; chain A's output leads chain B's by a quarter
// period across the audio band when chain B is fed one sample late.

#include <array>

namespace vesk::helvix {

/// One second-order allpass section in z^-2: y = a (x - y[n-2]) + x[n-2].
struct AllpassSection {
  float coef = 0.0f;  ///< a
  float x1 = 0.0f;    ///< previous input
  float x2 = 0.0f;    ///< input before that
  float y1 = 0.0f;    ///< previous output
  float y2 = 0.0f;    ///< output before that
};

/// Two chains of seven sections and the one-sample delay word feeding chain B.
struct HilbertPair {
  std::array<AllpassSection, 7> chain_a;  ///< leading chain
  std::array<AllpassSection, 7> chain_b;  ///< lagging chain
  float delay = 0.0f;                     ///< previous input, fed to chain B
};

/// The two outputs of one step: a leads b by a quarter period.
struct HilbertOut {
  float a = 0.0f;  ///< output of chain A
  float b = 0.0f;  ///< output of chain B
};

/// Any: a pair with its fixed coefficients and cleared state.
HilbertPair hilbert_pair_new() noexcept;
/// RT: feeds x to chain A and the previous x to chain B.
HilbertOut hilbert_pair_step(HilbertPair& pair, float x) noexcept;

}  // namespace vesk::helvix
