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

// A branch of N sections run over a run of inputs (stride apart) with its memories in locals: the
// same operations in the same order as `run`, sample after sample.
template <int N>
void run_span(AllpassBranch& b, const float* in, std::size_t in_step, float* out, std::size_t out_step,
              std::size_t count) noexcept {
  float c[N], xp[N], yp[N];
  for (int i = 0; i < N; ++i) {
    c[i] = b.coef[i];
    xp[i] = b.x_prev[i];
    yp[i] = b.y_prev[i];
  }
  for (std::size_t n = 0; n < count; ++n) {
    float x = flush(in[n * in_step]);
    for (int i = 0; i < N; ++i) {
      const float y = flush(xp[i] + c[i] * (x - yp[i]));
      xp[i] = x;
      yp[i] = y;
      x = y;
    }
    out[n * out_step] = x;
  }
  for (int i = 0; i < N; ++i) {
    b.x_prev[i] = xp[i];
    b.y_prev[i] = yp[i];
  }
}

void run_span(AllpassBranch& b, const float* in, std::size_t in_step, float* out, std::size_t out_step,
              std::size_t count) noexcept {
  switch (b.count) {
    case 2: run_span<2>(b, in, in_step, out, out_step, count); break;
    case 3: run_span<3>(b, in, in_step, out, out_step, count); break;
    case 4: run_span<4>(b, in, in_step, out, out_step, count); break;
    default:
      for (std::size_t n = 0; n < count; ++n) out[n * out_step] = run(b, in[n * in_step]);
      break;
  }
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

// Each branch only ever sees its own input sequence, so running the branches one after another over
// a chunk (in pieces of at most 64 inputs) gives the same values as interleaving them per sample.
std::size_t halfband_upsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t f = state.factor;
  const std::size_t count = std::min(input.size(), output.size() / f);
  HalfbandStages& s = state.up;
  if (f == 1) {
    for (std::size_t i = 0; i < count; ++i) output[i] = flush(input[i]);
    return count;
  }
  constexpr std::size_t kPiece = 64;
  float mid[2 * kPiece];
  for (std::size_t done = 0; done < count; done += kPiece) {
    const std::size_t n = std::min(kPiece, count - done);
    const float* x = input.data() + done;
    float* out = output.data() + done * f;
    // Stage B's two outputs of each input, interleaved: the output itself at factor 2.
    float* u = f == 2 ? out : mid;
    run_span(s.b0, x, 1, u, 2, n);
    run_span(s.b1, x, 1, u + 1, 2, n);
    if (f == 4) {
      run_span(s.a0, mid, 1, out, 2, 2 * n);
      run_span(s.a1, mid, 1, out + 1, 2, 2 * n);
    }
  }
  return count;
}

std::size_t halfband_downsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t f = state.factor;
  const std::size_t count = std::min(input.size() / f, output.size());
  HalfbandStages& s = state.down;
  if (f == 1) {
    for (std::size_t i = 0; i < count; ++i) output[i] = flush(input[i]);
    return count;
  }
  constexpr std::size_t kPiece = 64;
  float p[2 * kPiece], q[2 * kPiece], u[2 * kPiece];
  for (std::size_t done = 0; done < count; done += kPiece) {
    const std::size_t n = std::min(kPiece, count - done);
    const float* x = input.data() + done * f;
    float* out = output.data() + done;
    const float* v = x;
    if (f == 4) {
      // Stage A halves each pair: u0 from inputs 0 and 1, u1 from inputs 2 and 3.
      run_span(s.a0, x + 1, 2, p, 1, 2 * n);
      run_span(s.a1, x, 2, q, 1, 2 * n);
      for (std::size_t j = 0; j < 2 * n; ++j) u[j] = 0.5f * (p[j] + q[j]);
      v = u;
    }
    run_span(s.b0, v + 1, 2, p, 1, n);
    run_span(s.b1, v, 2, q, 1, n);
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.5f * (p[i] + q[i]);
  }
  return count;
}

}  // namespace vesk::helvix
