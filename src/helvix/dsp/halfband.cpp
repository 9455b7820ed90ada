#include "helvix/dsp/halfband.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "helvix/dsp/float_lanes.h"

namespace vesk::helvix {
namespace {

// Flush tiny, infinite and NaN values to 0 so that the recursive sections never hold them.
float flush(float v) noexcept {
  const float a = std::fabs(v);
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

// Two branches run side by side in the lanes of one vector (lanes 2 and 3 idle), each lane doing
// exactly the scalar operations of `run`: y = flush(x_prev + c (x - y_prev)) per section, so the bits
// are those of running the branches one by one. The first min(N0, N1) sections run in the lanes, the
// longer branch's remaining sections alone. Inputs and outputs are read and written `step` apart.
using Lanes = FloatLanes;

struct BranchRun {
  AllpassBranch* branch;
  const float* in;
  std::size_t in_step;
  float* out;
  std::size_t out_step;
};

template <int N0, int N1>
void run_pair(BranchRun p, BranchRun q, std::size_t count) noexcept {
  constexpr int kShared = N0 < N1 ? N0 : N1;
  constexpr int kMost = N0 < N1 ? N1 : N0;
  AllpassBranch& b0 = *p.branch;
  AllpassBranch& b1 = *q.branch;
  Lanes c[kShared], xp[kShared], yp[kShared];
  for (int i = 0; i < kShared; ++i) {
    c[i] = Lanes{b0.coef[i], b1.coef[i], 0.0f, 0.0f};
    xp[i] = Lanes{b0.x_prev[i], b1.x_prev[i], 0.0f, 0.0f};
    yp[i] = Lanes{b0.y_prev[i], b1.y_prev[i], 0.0f, 0.0f};
  }
  // The longer branch's own sections.
  AllpassBranch& lone = N0 > N1 ? b0 : b1;
  float lc[kMost], lx[kMost], ly[kMost];
  for (int i = kShared; i < kMost; ++i) {
    lc[i] = lone.coef[i];
    lx[i] = lone.x_prev[i];
    ly[i] = lone.y_prev[i];
  }
  constexpr int kLoneLane = N0 > N1 ? 0 : 1;
  for (std::size_t n = 0; n < count; ++n) {
    Lanes x = keep_lanes(Lanes{p.in[n * p.in_step], q.in[n * q.in_step], 0.0f, 0.0f});
    for (int i = 0; i < kShared; ++i) {
      const Lanes y = keep_lanes(xp[i] + c[i] * (x - yp[i]));
      xp[i] = x;
      yp[i] = y;
      x = y;
    }
    float r[2] = {x[0], x[1]};
    for (int i = kShared; i < kMost; ++i) {
      const float y = flush(lx[i] + lc[i] * (r[kLoneLane] - ly[i]));
      lx[i] = r[kLoneLane];
      ly[i] = y;
      r[kLoneLane] = y;
    }
    p.out[n * p.out_step] = r[0];
    q.out[n * q.out_step] = r[1];
  }
  for (int i = 0; i < kShared; ++i) {
    b0.x_prev[i] = xp[i][0];
    b1.x_prev[i] = xp[i][1];
    b0.y_prev[i] = yp[i][0];
    b1.y_prev[i] = yp[i][1];
  }
  for (int i = kShared; i < kMost; ++i) {
    lone.x_prev[i] = lx[i];
    lone.y_prev[i] = ly[i];
  }
}

// Any other shape of branches: one sample and branch at a time.
void run_pair_any(BranchRun p, BranchRun q, std::size_t count) noexcept {
  for (std::size_t n = 0; n < count; ++n) {
    p.out[n * p.out_step] = run(*p.branch, p.in[n * p.in_step]);
    q.out[n * q.out_step] = run(*q.branch, q.in[n * q.in_step]);
  }
}

void run_pair(BranchRun p, BranchRun q, std::size_t count) noexcept {
  const int shape = p.branch->count * 8 + q.branch->count;
  switch (shape) {
    case 2 * 8 + 2: run_pair<2, 2>(p, q, count); break;
    case 4 * 8 + 3: run_pair<4, 3>(p, q, count); break;
    default: run_pair_any(p, q, count); break;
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

// Each branch only ever sees its own input sequence, so running the branches over a chunk (in pieces
// of at most 64 inputs) gives the same values as interleaving them per sample.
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
    run_pair({&s.b0, x, 1, u, 2}, {&s.b1, x, 1, u + 1, 2}, n);
    if (f == 4) run_pair({&s.a0, mid, 1, out, 2}, {&s.a1, mid, 1, out + 1, 2}, 2 * n);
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
      run_pair({&s.a0, x + 1, 2, p, 1}, {&s.a1, x, 2, q, 1}, 2 * n);
      for (std::size_t j = 0; j < 2 * n; ++j) u[j] = 0.5f * (p[j] + q[j]);
      v = u;
    }
    run_pair({&s.b0, v + 1, 2, p, 1}, {&s.b1, v, 2, q, 1}, n);
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.5f * (p[i] + q[i]);
  }
  return count;
}

}  // namespace vesk::helvix
