#include "helvix/dsp/halfband.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vesk::helvix {
namespace {

// Flush tiny, infinite and NaN values to 0 so that the recursive sections never hold them.
float flush(float v) noexcept {
  const float a = v < 0.0f ? -v : v;
  return (a >= 1e-30f && a <= 3.4028235e38f) ? v : 0.0f;
}

AllpassBranch branch(std::initializer_list<float> coefs) noexcept {
  AllpassBranch b;
  for (const float c : coefs) b.coef[b.count++] = c;
  return b;
}

HalfbandStages stages() noexcept {
  HalfbandStages s;
  s.a0 = branch({0.0456300564f, 0.408605784f});
  s.a1 = branch({0.181047648f, 0.75563097f});
  s.b0 = branch({0.0457282551f, 0.33250165f, 0.663202524f, 0.933855951f});
  s.b1 = branch({0.168087885f, 0.504486322f, 0.803781211f});
  return s;
}

float run(AllpassBranch& b, float x) noexcept {
  x = flush(x);
  for (std::uint8_t i = 0; i < b.count; ++i) {
    const float y = flush(b.x_prev[i] + b.coef[i] * (x - b.y_prev[i]));
    b.x_prev[i] = x;
    b.y_prev[i] = y;
    x = y;
  }
  return x;
}

void clear(AllpassBranch& b) noexcept {
  std::fill(std::begin(b.x_prev), std::end(b.x_prev), 0.0f);
  std::fill(std::begin(b.y_prev), std::end(b.y_prev), 0.0f);
}

void clear(HalfbandStages& s) noexcept {
  clear(s.a0);
  clear(s.a1);
  clear(s.b0);
  clear(s.b1);
}

}  // namespace

Halfband halfband_new(std::uint32_t factor_request) noexcept {
  Halfband h;
  h.factor = factor_request >= 4 ? 4 : (factor_request >= 2 ? 2 : 1);
  h.up = stages();
  h.down = stages();
  return h;
}

void halfband_reset(Halfband& state) noexcept {
  clear(state.up);
  clear(state.down);
}

std::size_t halfband_upsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t f = state.factor;
  const std::size_t count = std::min(input.size(), output.size() / f);
  HalfbandStages& s = state.up;
  std::size_t o = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = flush(input[i]);
    if (f == 1) {
      output[o++] = x;
      continue;
    }
    const float u0 = run(s.b0, x);
    const float u1 = run(s.b1, x);
    if (f == 2) {
      output[o++] = u0;
      output[o++] = u1;
      continue;
    }
    for (const float u : {u0, u1}) {
      output[o++] = run(s.a0, u);
      output[o++] = run(s.a1, u);
    }
  }
  return count;
}

std::size_t halfband_downsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t f = state.factor;
  const std::size_t count = std::min(input.size() / f, output.size());
  HalfbandStages& s = state.down;
  for (std::size_t i = 0; i < count; ++i) {
    const float* x = input.data() + i * f;
    if (f == 1) {
      output[i] = flush(x[0]);
    } else if (f == 2) {
      output[i] = 0.5f * (run(s.b0, x[1]) + run(s.b1, x[0]));
    } else {
      const float u0 = 0.5f * (run(s.a0, x[1]) + run(s.a1, x[0]));
      const float u1 = 0.5f * (run(s.a0, x[3]) + run(s.a1, x[2]));
      output[i] = 0.5f * (run(s.b0, u1) + run(s.b1, u0));
    }
  }
  return count;
}

}  // namespace vesk::helvix
