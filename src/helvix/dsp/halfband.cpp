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

// Two or four branches run side by side in the lanes of one vector, each lane doing exactly the
// scalar operations of `run`: y = flush(x_prev + c (x - y_prev)) per section, so the bits are those of
// running the branches one by one. Even lanes have N0 sections, odd lanes N1: the first min(N0, N1)
// run in every lane, the rest only where a lane has them (the others keep their value). Inputs and
// outputs are read and written `step` apart.
using Lanes = FloatLanes;

struct BranchRun {
  AllpassBranch* branch;
  const float* in;
  std::size_t in_step;
  float* out;
  std::size_t out_step;
};

// Upsampling's shape: each pair of lanes reads one input and writes two neighbouring outputs (inputs
// one apart, outputs two apart).
bool upsampling_pairs(const BranchRun* runs, int lanes) noexcept {
  for (int j = 0; j < lanes; j += 2) {
    const BranchRun &a = runs[j], &b = runs[j + 1];
    if (a.in != b.in || a.in_step != 1 || b.in_step != 1 || b.out != a.out + 1 || a.out_step != 2 || b.out_step != 2)
      return false;
  }
  return true;
}

// Downsampling's shape: each pair of lanes reads two neighbouring inputs, the later one first (inputs
// two apart, outputs one apart).
bool downsampling_pairs(const BranchRun* runs, int lanes) noexcept {
  for (int j = 0; j < lanes; j += 2) {
    const BranchRun &a = runs[j], &b = runs[j + 1];
    if (a.in != b.in + 1 || a.in_step != 2 || b.in_step != 2 || a.out_step != 1 || b.out_step != 1) return false;
  }
  return true;
}

enum class Shape { kAny, kUp, kDown };

// kUp: each pair of lanes takes one load and one paired store; kDown: one paired load. More than four
// lanes run as groups of four vectors side by side in one loop (each section step of every group
// before the next section), so that their chains of dependent steps overlap.
template <int L, int N0, int N1, Shape kShape>
void run_lanes(const BranchRun* runs, std::size_t count) noexcept {
  static_assert(L == 2 || L == 4 || L == 6 || L == 8);
  constexpr int G = (L + 3) / 4;
  constexpr int kShared = N0 < N1 ? N0 : N1;
  constexpr int kMost = N0 < N1 ? N1 : N0;
  auto sections = [](int lane) { return lane % 2 == 0 ? N0 : N1; };
  Lanes c[G][kMost] = {}, xp[G][kMost] = {}, yp[G][kMost] = {};
  FloatLaneMask longer[G] = {};
  for (int j = 0; j < L; ++j) {
    const AllpassBranch& b = *runs[j].branch;
    for (int i = 0; i < sections(j); ++i) {
      c[j / 4][i][j % 4] = b.coef[i];
      xp[j / 4][i][j % 4] = b.x_prev[i];
      yp[j / 4][i][j % 4] = b.y_prev[i];
    }
    longer[j / 4][j % 4] = sections(j) == kMost ? -1 : 0;
  }
  // The pointers and steps in locals: the output stores could otherwise alias the runs.
  const float* in[L];
  float* out[L];
  std::size_t in_step[L], out_step[L];
  for (int j = 0; j < L; ++j) {
    in[j] = runs[j].in;
    in_step[j] = runs[j].in_step;
    out[j] = runs[j].out;
    out_step[j] = runs[j].out_step;
  }
  for (std::size_t n = 0; n < count; ++n) {
    Lanes x[G];
    for (int g = 0; g < G; ++g) x[g] = Lanes{};
    if constexpr (kShape == Shape::kUp) {
      // One input per pair of lanes, spread over the vector (lanes without a branch are never read).
      for (int g = 0; g < G; ++g) {
        if (4 * g + 2 < L) {
          const float v0 = in[4 * g][n], v1 = in[4 * g + 2][n];
          x[g] = Lanes{v0, v0, v1, v1};
        } else {
          const float v = in[4 * g][n];
          x[g] = Lanes{v, v, v, v};
        }
      }
    } else {
      // Gathered lane by lane (the unused lanes hold 0).
      float v[4 * G] = {};
      if constexpr (kShape == Shape::kDown) {
        for (int j = 0; j < L; j += 2) {
          float two[2];
          __builtin_memcpy(two, in[j + 1] + 2 * n, 8);
          v[j] = two[1];
          v[j + 1] = two[0];
        }
      } else {
        for (int j = 0; j < L; ++j) v[j] = in[j][n * in_step[j]];
      }
      __builtin_memcpy(x, v, sizeof x);
    }
    for (int g = 0; g < G; ++g) x[g] = keep_lanes(x[g]);
    for (int i = 0; i < kShared; ++i) {
      for (int g = 0; g < G; ++g) {
        const Lanes y = keep_lanes(xp[g][i] + c[g][i] * (x[g] - yp[g][i]));
        xp[g][i] = x[g];
        yp[g][i] = y;
        x[g] = y;
      }
    }
    for (int i = kShared; i < kMost; ++i) {
      for (int g = 0; g < G; ++g) {
        const Lanes y = keep_lanes(xp[g][i] + c[g][i] * (x[g] - yp[g][i]));
        xp[g][i] = x[g];
        yp[g][i] = y;
        x[g] = longer[g] ? y : x[g];
      }
    }
    if constexpr (kShape == Shape::kUp) {
      for (int j = 0; j < L; j += 2)
        __builtin_memcpy(out[j] + 2 * n, reinterpret_cast<const char*>(&x[j / 4]) + 4 * (j % 4), 8);
    } else if constexpr (kShape == Shape::kDown) {
      for (int j = 0; j < L; ++j) out[j][n] = x[j / 4][j % 4];
    } else {
      for (int j = 0; j < L; ++j) out[j][n * out_step[j]] = x[j / 4][j % 4];
    }
  }
  for (int j = 0; j < L; ++j) {
    AllpassBranch& b = *runs[j].branch;
    for (int i = 0; i < sections(j); ++i) {
      b.x_prev[i] = xp[j / 4][i][j % 4];
      b.y_prev[i] = yp[j / 4][i][j % 4];
    }
  }
}

// Any other shape of branches: one sample and branch at a time.
void run_lanes_any(const BranchRun* runs, int lanes, std::size_t count) noexcept {
  for (std::size_t n = 0; n < count; ++n)
    for (int j = 0; j < lanes; ++j) runs[j].out[n * runs[j].out_step] = run(*runs[j].branch, runs[j].in[n * runs[j].in_step]);
}

// One stage of one to four channels: runs holds (branch 0, branch 1) per channel.
void run_stage(const BranchRun* runs, int channels, std::size_t count) noexcept {
  const int even = runs[0].branch->count, odd = runs[1].branch->count;
  bool alike = true;
  for (int ch = 1; ch < channels; ++ch)
    alike = alike && runs[2 * ch].branch->count == even && runs[2 * ch + 1].branch->count == odd;
  const int shape = alike ? even * 8 + odd : 0;
  const int lanes = 2 * channels;
  const Shape pairs = upsampling_pairs(runs, lanes) ? Shape::kUp : downsampling_pairs(runs, lanes) ? Shape::kDown : Shape::kAny;
  auto pick = [&]<int L, int N0, int N1>() {
    switch (pairs) {
      case Shape::kUp: return run_lanes<L, N0, N1, Shape::kUp>(runs, count);
      case Shape::kDown: return run_lanes<L, N0, N1, Shape::kDown>(runs, count);
      default: return run_lanes<L, N0, N1, Shape::kAny>(runs, count);
    }
  };
  auto of_shape = [&]<int L>() {
    switch (shape) {
      case 2 * 8 + 2: return pick.template operator()<L, 2, 2>();
      case 4 * 8 + 3: return pick.template operator()<L, 4, 3>();
      default: return run_lanes_any(runs, L, count);
    }
  };
  switch (channels) {
    case 4: return of_shape.template operator()<8>();
    case 3: return of_shape.template operator()<6>();
    case 2: return of_shape.template operator()<4>();
    default: return of_shape.template operator()<2>();
  }
}

constexpr std::size_t kPiece = 64;

constexpr int kMostChannels = 4;

// Upsampling of one to four channels of one factor (2 or 4); count inputs per channel.
void upsample_channels(HalfbandStages* const* s, const float* const* input, float* const* output, int channels,
                       std::uint32_t f, std::size_t count) noexcept {
  float mid[kMostChannels][2 * kPiece];
  for (std::size_t done = 0; done < count; done += kPiece) {
    const std::size_t n = std::min(kPiece, count - done);
    BranchRun runs[2 * kMostChannels];
    for (int ch = 0; ch < channels; ++ch) {
      const float* x = input[ch] + done;
      // Stage B's two outputs of each input, interleaved: the output itself at factor 2.
      float* u = f == 2 ? output[ch] + done * f : mid[ch];
      runs[2 * ch] = {&s[ch]->b0, x, 1, u, 2};
      runs[2 * ch + 1] = {&s[ch]->b1, x, 1, u + 1, 2};
    }
    run_stage(runs, channels, n);
    if (f == 4) {
      for (int ch = 0; ch < channels; ++ch) {
        float* out = output[ch] + done * f;
        runs[2 * ch] = {&s[ch]->a0, mid[ch], 1, out, 2};
        runs[2 * ch + 1] = {&s[ch]->a1, mid[ch], 1, out + 1, 2};
      }
      run_stage(runs, channels, 2 * n);
    }
  }
}

// Downsampling of one to four channels of one factor (2 or 4); count outputs per channel.
void downsample_channels(HalfbandStages* const* s, const float* const* input, float* const* output, int channels,
                         std::uint32_t f, std::size_t count) noexcept {
  float p[kMostChannels][2 * kPiece], q[kMostChannels][2 * kPiece], u[kMostChannels][2 * kPiece];
  for (std::size_t done = 0; done < count; done += kPiece) {
    const std::size_t n = std::min(kPiece, count - done);
    BranchRun runs[2 * kMostChannels];
    const float* v[kMostChannels] = {};
    for (int ch = 0; ch < channels; ++ch) v[ch] = input[ch] + done * f;
    if (f == 4) {
      // Stage A halves each pair: u0 from inputs 0 and 1, u1 from inputs 2 and 3.
      for (int ch = 0; ch < channels; ++ch) {
        runs[2 * ch] = {&s[ch]->a0, v[ch] + 1, 2, p[ch], 1};
        runs[2 * ch + 1] = {&s[ch]->a1, v[ch], 2, q[ch], 1};
      }
      run_stage(runs, channels, 2 * n);
      for (int ch = 0; ch < channels; ++ch) {
        for (std::size_t j = 0; j < 2 * n; ++j) u[ch][j] = 0.5f * (p[ch][j] + q[ch][j]);
        v[ch] = u[ch];
      }
    }
    for (int ch = 0; ch < channels; ++ch) {
      runs[2 * ch] = {&s[ch]->b0, v[ch] + 1, 2, p[ch], 1};
      runs[2 * ch + 1] = {&s[ch]->b1, v[ch], 2, q[ch], 1};
    }
    run_stage(runs, channels, n);
    for (int ch = 0; ch < channels; ++ch)
      for (std::size_t i = 0; i < n; ++i) output[ch][done + i] = 0.5f * (p[ch][i] + q[ch][i]);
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
// of at most 64 inputs), and two channels side by side, gives the same values as interleaving them per
// sample.
std::size_t halfband_upsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t f = state.factor;
  const std::size_t count = std::min(input.size(), output.size() / f);
  if (f == 1) {
    for (std::size_t i = 0; i < count; ++i) output[i] = flush(input[i]);
    return count;
  }
  HalfbandStages* s[1] = {&state.up};
  const float* in[1] = {input.data()};
  float* out[1] = {output.data()};
  upsample_channels(s, in, out, 1, state.factor, count);
  return count;
}

std::size_t halfband_downsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t f = state.factor;
  const std::size_t count = std::min(input.size() / f, output.size());
  if (f == 1) {
    for (std::size_t i = 0; i < count; ++i) output[i] = flush(input[i]);
    return count;
  }
  HalfbandStages* s[1] = {&state.down};
  const float* in[1] = {input.data()};
  float* out[1] = {output.data()};
  downsample_channels(s, in, out, 1, state.factor, count);
  return count;
}

void halfband_upsample_pair(Halfband& left, Halfband& right, std::span<const float> in_left,
                            std::span<const float> in_right, std::span<float> out_left,
                            std::span<float> out_right) noexcept {
  Halfband* states[2] = {&left, &right};
  const std::span<const float> in[2] = {in_left, in_right};
  const std::span<float> out[2] = {out_left, out_right};
  halfband_upsample_many(states, in, out, 2);
}

void halfband_downsample_pair(Halfband& left, Halfband& right, std::span<const float> in_left,
                              std::span<const float> in_right, std::span<float> out_left,
                              std::span<float> out_right) noexcept {
  Halfband* states[2] = {&left, &right};
  const std::span<const float> in[2] = {in_left, in_right};
  const std::span<float> out[2] = {out_left, out_right};
  halfband_downsample_many(states, in, out, 2);
}

namespace {

// Up (true) or down: the channels side by side when they share a factor and a count, else one call
// each.
void many_channels(bool up, Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                   int channels) noexcept {
  const std::size_t f = states[0]->factor;
  auto count_of = [&](int ch) {
    return up ? std::min(in[ch].size(), out[ch].size() / f) : std::min(in[ch].size() / f, out[ch].size());
  };
  const std::size_t count = count_of(0);
  bool together = f > 1 && channels >= 1 && channels <= kMostChannels;
  for (int ch = 1; together && ch < channels; ++ch) together = states[ch]->factor == f && count_of(ch) == count;
  if (!together) {
    for (int ch = 0; ch < channels; ++ch) {
      if (up) {
        halfband_upsample(*states[ch], in[ch], out[ch]);
      } else {
        halfband_downsample(*states[ch], in[ch], out[ch]);
      }
    }
    return;
  }
  HalfbandStages* s[kMostChannels];
  const float* x[kMostChannels];
  float* y[kMostChannels];
  for (int ch = 0; ch < channels; ++ch) {
    s[ch] = up ? &states[ch]->up : &states[ch]->down;
    x[ch] = in[ch].data();
    y[ch] = out[ch].data();
  }
  if (up) {
    upsample_channels(s, x, y, channels, states[0]->factor, count);
  } else {
    downsample_channels(s, x, y, channels, states[0]->factor, count);
  }
}

}  // namespace

void halfband_upsample_many(Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                            int channels) noexcept {
  many_channels(true, states, in, out, channels);
}

void halfband_downsample_many(Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                              int channels) noexcept {
  many_channels(false, states, in, out, channels);
}

}  // namespace vesk::helvix
