/*
 * Splits one input into two phase-shifted signals by running it through two allpass cascades that
 * differ in coefficients and input delay. All memory sits in the caller's pair, so each channel
 * needs its own, stepped once per sample in order.
 */
#include "helvix/dsp/hilbert_pair.h"

namespace vesk::helvix {
namespace {

constexpr std::array<float, 7> kChainA = {-0.994926453f, -0.982976854f, -0.953455746f,
                                          -0.879110813f, -0.707785964f, -0.393026948f,
                                          -0.0580440611f};
constexpr std::array<float, 7> kChainB = {-0.998436213f, -0.990164876f, -0.971621275f,
                                          -0.924523234f, -0.809651017f, -0.567691267f,
                                          -0.20724389f};

float run_chain(std::array<AllpassSection, 7>& chain, float x) noexcept {
  for (AllpassSection& s : chain) {
    const float y = s.coef * (x - s.y2) + s.x2;
    // Older values move first: shifting x1 or y1 before x2 or y2 would lose the two-sample delay.
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    x = y;
  }
  return x;
}

}  // namespace

HilbertPair hilbert_pair_new() noexcept {
  HilbertPair pair;
  for (std::size_t i = 0; i < 7; ++i) {
    pair.chain_a[i].coef = kChainA[i];
    pair.chain_b[i].coef = kChainB[i];
  }
  return pair;
}

HilbertOut hilbert_pair_step(HilbertPair& pair, float x) noexcept {
  HilbertOut out;
  out.a = run_chain(pair.chain_a, x);
  out.b = run_chain(pair.chain_b, pair.delay);
  // Stored only after chain B has read the previous input.
  pair.delay = x;
  return out;
}

}  // namespace vesk::helvix
