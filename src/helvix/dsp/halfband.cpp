#include "helvix/dsp/halfband.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/invariant.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"

namespace vesk::helvix {
namespace {

// Every state's coefficients: [0][branch][section] of the wide stage, [1] of the steep one; sections
// past a branch's count hold 0. The same for every state, so the kernel below takes them from here
// as constants instead of keeping them in each state and rearranging them on every call.
constexpr float kCoefs[2][2][4] = {
    {{0.0456300564f, 0.408605784f}, {0.181047648f, 0.75563097f}},
    {{0.0457282551f, 0.33250165f, 0.663202524f, 0.933855951f}, {0.168087885f, 0.504486322f, 0.803781211f}}};

// kCoefs as eight lanes per section: lane l holds branch l % 2.
struct LaneCoefs {
  float v[2][4][8];
};
constexpr LaneCoefs lane_coefs() noexcept {
  LaneCoefs c{};
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 8; ++l) c.v[t][i][l] = kCoefs[t][l % 2][i];
  return c;
}
alignas(32) constexpr LaneCoefs kLaneCoefs = lane_coefs();

constexpr int kMostChannels = 4;
// The bits of the guard's threshold, 1e-30.
constexpr std::uint32_t kTinyBits = std::bit_cast<std::uint32_t>(1e-30f);

// Whether any lane of a comparison's mask is set.
template <class Mask>
[[gnu::always_inline]] inline bool any_lane(const Mask& m) noexcept {
  std::uint64_t w[sizeof(Mask) / 8];
  __builtin_memcpy(w, &m, sizeof w);
  std::uint64_t any = 0;
  for (const std::uint64_t v : w) any |= v;
  return any != 0;
}

// A call's channels as the entry points hold them (states, inputs and outputs, one each), handed to
// the kernels as they are instead of copied into arrays of their parts first.
using States = Halfband* const*;
using Inputs = const std::span<const float>*;
using Outputs = const std::span<float>*;

// The branches of 1..4 channels run side by side in vector lanes, one loop over the base-rate
// samples for every stage: lane 2 ch + k holds channel ch's branch k, and each lane does exactly the
// scalar operations of one branch, sample by sample (y = flush_sample(x_prev + c (x - y_prev)) per section),
// so the bits are those of one channel at a time. At factor 4 both stages share the loop, and no
// middle buffer is written and read back. The sections run as a pipeline (each a sample behind the
// one before it, see Cascade::unit), so a step's sections overlap instead of waiting on one another.
// Lanes past the last channel repeat channel 0 and are never written back.

[[gnu::always_inline]] inline FloatLanes load4(const float* p) noexcept {
  FloatLanes v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store4(float* p, FloatLanes v) noexcept { __builtin_memcpy(p, &v, sizeof v); }

// Two four-lane halves as one vector of W lanes (W = 4: the first alone).
template <class V, int W>
[[gnu::always_inline]] inline V join(FloatLanes lo, [[maybe_unused]] FloatLanes hi) noexcept {
  if constexpr (W == 4) {
    return lo;
  } else {
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

// Lanes 4 h .. 4 h + 3 of v.
template <int W, class V>
[[gnu::always_inline]] inline FloatLanes half_of(V v, [[maybe_unused]] int h) noexcept {
  if constexpr (W == 4) {
    return v;
  } else {
    // Copied out as bytes: the compiler then stores or extracts the upper half straight from the
    // vector, where as a shuffle it first permuted both halves.
    FloatLanes half;
    __builtin_memcpy(&half, reinterpret_cast<const char*>(&v) + 16 * h, sizeof half);
    return half;
  }
}

// Even lanes of a, odd lanes of b.
template <int W, class V>
[[gnu::always_inline]] inline V even_odd(V a, V b) noexcept {
  if constexpr (W == 4) {
    return __builtin_shufflevector(a, b, 0, 5, 2, 7);
  } else {
    return __builtin_shufflevector(a, b, 0, 9, 2, 11, 4, 13, 6, 15);
  }
}

// Each lane's value duplicated from its pair's even (odd = false) or odd lane.
template <int W, class V>
[[gnu::always_inline]] inline V pair_spread(V v, bool odd) noexcept {
  if constexpr (W == 4) {
    return odd ? __builtin_shufflevector(v, v, 1, 1, 3, 3) : __builtin_shufflevector(v, v, 0, 0, 2, 2);
  } else {
    return odd ? __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7)
               : __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
  }
}

// Per four lanes, one pair of a then the same pair of b: the first pairs (odd = false) or the second.
template <int W, class V>
[[gnu::always_inline]] inline V pairs_of(V a, V b, bool odd) noexcept {
  if constexpr (W == 4) {
    return odd ? __builtin_shufflevector(a, b, 2, 3, 6, 7) : __builtin_shufflevector(a, b, 0, 1, 4, 5);
  } else {
    return odd ? __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15)
               : __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
  }
}

// Each pair's two lanes swapped.
template <int W, class V>
[[gnu::always_inline]] inline V pair_swap(V v) noexcept {
  if constexpr (W == 4) {
    return __builtin_shufflevector(v, v, 1, 0, 3, 2);
  } else {
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  }
}

// How a run guards the values its sections hand on. The guard (keep_lanes) was two fifths of the
// work, and it almost never changes a value, so the wide forms first run in a cheaper form and keep
// its results only if the full guard could not have changed any of them, else run again in the next
// form (the states are written only when a run stands; the outputs are written again in full):
//   checked: no guard; each value's bits are only taken into two running minima, and the run stands
//     if none was +-0, tiny or infinite or NaN, where keep_lanes is the identity.
//   finite: the guard without its test for infinities and NaNs (which then stay to the end, see
//     all_kept); the run stands if none came up, where the two guards agree.
//   exact: keep_lanes.
enum class Guard { exact, finite, checked };

template <class V, int W, int C, int F, bool kUp, Guard kGuard>
struct Cascade {
  static constexpr bool kChecked = kGuard == Guard::checked;
  static constexpr int G = (2 * C + W - 1) / W;  // vectors per stage
  static constexpr int kLanes = G * W;
  static constexpr int kStages = F == 4 ? 2 : 1;
  V xb[G][4], yb[G][4];  // the steep stage (branches of 4 and 3 sections)
  V xa[G][2], ya[G][2];  // the wide stage (2 and 2), factor 4 only
  using M = decltype(kept_lanes(V{}));
  using U = std::conditional_t<W == 4, FloatLaneBits, std::uint32_t __attribute__((vector_size(32)))>;
  M ma[G][2];  // kept_lanes of ya going up at factor 4 (see section_raw)
  // Checked: the lowest bits of the values the guard would have seen, as unsigned (the positive values
  // lie below the negative ones) and as signed (the negative values lie below the positive ones).
  U low_u = ~U{};
  M low_s = M{} + 0x7fffffff;
  // The channels' inputs and outputs in locals (the stores could otherwise alias them); the lanes
  // past the last channel read channel 0.
  const float* in[kLanes / 2];
  float* out[C];

  // The input (y false) or output memories of channel ch's stage 0 (steep) or 1 (wide); a channel
  // past the last is channel 0.
  [[gnu::always_inline]] static float* row(States s, int stage, int ch, bool y) noexcept {
    Halfband& channel = *s[ch < C ? ch : 0];
    HalfbandStages& h = kUp ? channel.up : channel.down;
    if (stage == 0) return y ? h.b.y_prev : h.b.x_prev;
    return y ? h.a.y_prev : h.a.x_prev;
  }

  // Section i's coefficient of table stage t in every lane (even lanes branch 0, odd branch 1), from
  // a table laid out at compile time. Read where each product needs it rather than held for the
  // run: the memories and the pipeline already fill the registers, and held coefficients were
  // copied to the stack on every call and read back from there.
  const LaneCoefs* table = &kLaneCoefs;
  [[gnu::always_inline]] V coefs(int t, int i) const noexcept {
    V v;
    __builtin_memcpy(&v, table->v[t][i], sizeof v);
    return v;
  }
  // The table's address made unknown to the compiler (an empty asm that might change it), once per
  // turn of the run: knowing it, the compiler took the coefficients' loads out of the loop, and
  // with the registers full, copied them to the stack on every call.
  [[gnu::always_inline]] void hide_table() noexcept {
    const LaneCoefs* p = table;
    asm volatile("" : "+r"(p));
    table = p;
  }

  // Sections past a branch's count have zero coefficients and memories, so whole rows are read, and
  // a lane running them changes nothing it keeps. The loops over members here and in gather and
  // scatter are written out (#pragma GCC unroll): left as loops, some became calls to copy memory,
  // which took the object's address and so kept every member in memory, stored and read back around
  // each part of the run.
  [[gnu::always_inline]] Cascade(States s, Inputs input, Outputs output) noexcept {
#pragma GCC unroll 4
    for (int ch = 0; ch < kLanes / 2; ++ch) in[ch] = input[ch < C ? ch : 0].data();
#pragma GCC unroll 4
    for (int ch = 0; ch < C; ++ch) out[ch] = output[ch].data();
    gather(s);
    if constexpr (kChecked) lend_odd_lanes();
    // The wide stage's memories come in guarded (see store): the guard keeps every one but +0, and
    // where one is +0 either choice of section_raw gives x, so every lane starts as kept.
    if constexpr (kUp && kStages == 2 && !kChecked) {
      for (int g = 0; g < G; ++g)
        for (int i = 0; i < 2; ++i) ma[g][i] = ~M{};
    }
  }

  // The registers of stage 0's (steep) or 1's (wide) input (y false) or output memories of section
  // i of group g.
  [[gnu::always_inline]] V& memory(int stage, int g, bool y, int i) noexcept {
    if (stage == 0) return y ? yb[g][i] : xb[g][i];
    return y ? ya[g][i] : xa[g][i];
  }

  // The memories come in lane order, a channel's pair of lanes per section: each four-lane half of
  // a vector holds two channels, so a half of the even channel's row and of the odd one's (sections
  // 2 p and 2 p + 1) give sections 2 p and 2 p + 1 of the vector by one shuffle each.
  [[gnu::always_inline]] void gather(States s) noexcept {
#pragma GCC unroll 2
    for (int stage = 0; stage < kStages; ++stage) {
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
#pragma GCC unroll 2
        for (int p = 0; p < 2; ++p) {
          if (stage != 0 && p > 0) break;
#pragma GCC unroll 2
          for (int y = 0; y < 2; ++y) {
            FloatLanes even[2], odd[2];
#pragma GCC unroll 2
            for (int q = 0; q < W / 4; ++q) {
              even[q] = load4(row(s, stage, g * W / 2 + 2 * q, y) + 4 * p);
              odd[q] = load4(row(s, stage, g * W / 2 + 2 * q + 1, y) + 4 * p);
            }
            const V ev = join<V, W>(even[0], even[W / 4 - 1]);
            const V ov = join<V, W>(odd[0], odd[W / 4 - 1]);
            memory(stage, g, y, 2 * p) = pairs_of<W>(ev, ov, false);
            memory(stage, g, y, 2 * p + 1) = pairs_of<W>(ev, ov, true);
          }
        }
      }
    }
  }

  // Checked, the odd lanes of the fourth steep section (branch 1 has three) start with the third's
  // output memory as their input memory: with a coefficient of 0 they hand on their input memory, now
  // a value the check has passed instead of the +0 the state holds there, which it would take for a
  // cleared one. Those lanes' values are never used, and store writes +0 there again.
  [[gnu::always_inline]] void lend_odd_lanes() noexcept {
    for (int g = 0; g < G; ++g) xb[g][3] = even_odd<W>(xb[g][3], yb[g][2]);
  }

  // Whether the run stands (see Guard). Checked, the minima show any value of size under 1e-30 (+-0
  // included): as unsigned, the positive ones lie below 1e-30's bits, as signed, the negative ones
  // below -1e-30's. In either form an infinite or NaN value stays in its section's output memory to
  // the end of the run (each next output adds the section's last one times its coefficient, never 0
  // in a lane that runs a section), so the last memories show one if any came up.
  [[gnu::always_inline]] bool all_kept() const noexcept {
    U high = U{};
    for (int g = 0; g < G; ++g) {
      for (int i = 0; i < 4; ++i) {
        const U u = __builtin_bit_cast(U, yb[g][i]) << 1;
        high = u > high ? u : high;
      }
      if constexpr (kStages == 2) {
        for (int i = 0; i < 2; ++i) {
          const U u = __builtin_bit_cast(U, ya[g][i]) << 1;
          high = u > high ? u : high;
        }
      }
    }
    M bad = high >= 0xff000000u;
    if constexpr (kChecked) bad |= (low_u < kTinyBits) | (low_s < static_cast<std::int32_t>(0x80000000u + kTinyBits));
    return !any_lane(bad);
  }

  // The memories back into the channels' rows, gather undone (the same shuffles); the odd lanes'
  // unused fourth steep section stays zero, and only the channels there are are written.
  [[gnu::always_inline]] void store(States states) const noexcept {
    // The channels' states read once (each store could otherwise change the array they are read from).
    Halfband* held[kLanes / 2];
#pragma GCC unroll 4
    for (int ch = 0; ch < kLanes / 2; ++ch) held[ch] = states[ch < C ? ch : 0];
    const States s = held;
#pragma GCC unroll 2
    for (int stage = 0; stage < kStages; ++stage) {
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
#pragma GCC unroll 2
        for (int p = 0; p < 2; ++p) {
          if (stage != 0 && p > 0) break;
#pragma GCC unroll 2
          for (int y = 0; y < 2; ++y) {
            V first, second;
            if (stage == 0) {
              first = y ? yb[g][2 * p] : xb[g][2 * p];
              second = y ? yb[g][2 * p + 1] : xb[g][2 * p + 1];
              if (p == 1) second = even_odd<W>(second, V{});
            } else {
              first = y ? wide_out(g, 0) : xa[g][0];
              second = y ? wide_out(g, 1) : xa[g][1];
            }
            const V ev = pairs_of<W>(first, second, false);
            const V ov = pairs_of<W>(first, second, true);
#pragma GCC unroll 2
            for (int q = 0; q < W / 4; ++q) {
#pragma GCC unroll 2
              for (int k = 0; k < 2; ++k) {
                const int ch = g * W / 2 + 2 * q + k;
                if (ch >= C) continue;
                store4(row(s, stage, ch, y) + 4 * p, half_of<W>(k ? ov : ev, q));
              }
            }
          }
        }
      }
    }
  }

  // The wide stage's output memory of section i as the state keeps it: going up at factor 4 it is
  // held before the guard, with the guard's mask (see section_raw), so one and gives it.
  [[gnu::always_inline]] V wide_out(int g, int i) const noexcept {
    if constexpr (kUp && !kChecked) {
      return __builtin_bit_cast(V, __builtin_bit_cast(M, ya[g][i]) & ma[g][i]);
    } else {
      return ya[g][i];
    }
  }

  // The guard on a value a section hands on, in the run's form (see Guard): checked, the value as it
  // is, its bits taken into the minima.
  [[gnu::always_inline]] V guard(V v) noexcept {
    if constexpr (kChecked) {
      const U u = __builtin_bit_cast(U, v);
      const M m = __builtin_bit_cast(M, v);
      low_u = u < low_u ? u : low_u;
      low_s = m < low_s ? m : low_s;
      return v;
    } else {
      return __builtin_bit_cast(V, __builtin_bit_cast(M, v) & kept(v));
    }
  }
  // The lanes the guard keeps: exact, keep_lanes's; finite, those of size 1e-30 or more, infinities
  // and NaNs included.
  [[gnu::always_inline]] static M kept(V v) noexcept {
    if constexpr (kGuard == Guard::finite) {
      return (__builtin_bit_cast(M, v) & 0x7fffffff) >= static_cast<std::int32_t>(kTinyBits);
    } else {
      return kept_lanes(v);
    }
  }

  // One section of every lane: y = keep(x_prev + c (x - y_prev)).
  [[gnu::always_inline]] V section(V k, V& x_prev, V& y_prev, V x) noexcept {
    const V y = guard(x_prev + k * (x - y_prev));
    x_prev = x;
    y_prev = y;
    return y;
  }

  // The same section with its output memory held before the guard (t, kept is keep(t)), for the wide
  // stage whose sections run twice per base-rate sample, one step waiting on the other: the step
  // takes x - kept as x - t where the guard keeps t and as x (= x - (+0)) where it clears it, so the
  // guard's test runs beside the subtraction instead of before it, and one product follows. The
  // guard's mask (m_prev, of t_prev) is held with the memory: found once for the output, it serves
  // the next step too; its sign bit alone picks, as the blend reads it.
  [[gnu::always_inline]] V section_raw(V k, V& x_prev, V& t_prev, M& m_prev, V x) noexcept {
    if constexpr (kChecked) return section(k, x_prev, t_prev, x);
    const V t = x_prev + k * (m_prev < 0 ? x - t_prev : x);
    const M m = kept(t);
    x_prev = x;
    t_prev = t;
    m_prev = m;
    return __builtin_bit_cast(V, __builtin_bit_cast(M, t) & m);
  }

  // The run is a pipeline of units, each a section or two of one stage: unit i takes sample t - i at
  // step t, from what unit i - 1 handed it at step t - 1, so within a step the units depend on nothing
  // of one another and their chains overlap; each section still sees its own inputs in their order,
  // which is all its bits depend on. Going up: the steep stage's four sections (the odd lanes take the
  // third's value past the fourth), then at factor 4 the wide stage's first section on both of the
  // steep output's values and its second on both. Going down at factor 4 the wide stage's two come
  // first (on the first and the second pair of inputs), the steep stage's four after.
  static constexpr int kSteep = kUp || F == 2 ? 0 : 2;  // the steep stage's first unit
  static constexpr int kUnits = F == 4 ? 6 : 4;
  // pipe[g][i]: unit i's input, handed on by unit i - 1. A value its predecessor keeps as a memory
  // until the next step (the steep stage's output going up, a wide unit's second value) is read
  // from there instead: one value fewer held across the step, so fewer spill to the stack.
  V pipe[G][kUnits];

  // Unit I at step t (its sample t - I) for every group, then the outputs its last unit finished.
  // In says where unit 0 going up takes its sample: read alone (0), or from the pair that load_pair
  // read, as its first (1) or second (2).
  template <int I, int In = 0>
  [[gnu::always_inline]] void unit(std::size_t t) noexcept {
    const std::size_t n = t - I;
    [[maybe_unused]] V done[G][2];
    for (int g = 0; g < G; ++g) {
      if constexpr (I >= kSteep && I < kSteep + 4) {
        constexpr int k = I - kSteep;
        V x;
        if constexpr (I == 0 && In != 0) {
          x = pair_spread<W>(pair_in[g], In == 2);
        } else if constexpr (I == 0) {
          x = keep_lanes(load_in(g, n));
        } else {
          x = pipe[g][I];
        }
        const V y = section(coefs(1, k), xb[g][k], yb[g][k], x);
        if constexpr (!kUp && I + 1 == kUnits) {
          // Only the even lanes are stored: branch 0's value and, past its third section, branch 1's.
          done[g][0] = 0.5f * (y + pair_swap<W>(x));
        } else if constexpr (I + 1 == kUnits) {
          // (the odd lanes take the third section's value, which the fourth was given)
          done[g][0] = even_odd<W>(y, x);
        } else if constexpr (k < 3) {
          pipe[g][I + 1] = y;
        }
      } else if constexpr (kUp && I == 4) {
        // The steep stage's output: the last section's value in the even lanes, the third's (its
        // input) in the odd ones.
        const V u = even_odd<W>(yb[g][3], xb[g][3]);
        pipe[g][5] = section_raw(coefs(0, 0), xa[g][0], ya[g][0], ma[g][0], pair_spread<W>(u, false));
        section_raw(coefs(0, 0), xa[g][0], ya[g][0], ma[g][0], pair_spread<W>(u, true));
      } else if constexpr (kUp && I == 5) {
        done[g][0] = section_raw(coefs(0, 1), xa[g][1], ya[g][1], ma[g][1], pipe[g][5]);
        done[g][1] = section_raw(coefs(0, 1), xa[g][1], ya[g][1], ma[g][1], wide_out(g, 0));
      } else if constexpr (!kUp && I == 0) {
        // The even channels' four inputs in a, the odd ones' in b (whole rows, then one shuffle each).
        const float* const* x = in + g * W / 2;
        V first, second;
        if constexpr (W == 4) {
          const V a = load4(x[0] + 4 * n), b = load4(x[1] + 4 * n);
          first = __builtin_shufflevector(a, b, 1, 0, 5, 4);
          second = __builtin_shufflevector(a, b, 3, 2, 7, 6);
        } else {
          const V a = join<V, W>(load4(x[0] + 4 * n), load4(x[2] + 4 * n));
          const V b = join<V, W>(load4(x[1] + 4 * n), load4(x[3] + 4 * n));
          first = __builtin_shufflevector(a, b, 1, 0, 9, 8, 5, 4, 13, 12);
          second = __builtin_shufflevector(a, b, 3, 2, 11, 10, 7, 6, 15, 14);
        }
        pipe[g][1] = section(coefs(0, 0), xa[g][0], ya[g][0], keep_lanes(first));
        section(coefs(0, 0), xa[g][0], ya[g][0], keep_lanes(second));
      } else {
        static_assert(!kUp && I == 1);
        const V p0 = section(coefs(0, 1), xa[g][1], ya[g][1], pipe[g][1]);
        const V p1 = section(coefs(0, 1), xa[g][1], ya[g][1], ya[g][0]);
        // Each channel's second pair summed in its even lane, its first in its odd one: one sum of
        // both instead of a sum of each.
        pipe[g][2] = guard(0.5f * (even_odd<W>(p1, p0) + pair_swap<W>(even_odd<W>(p0, p1))));
      }
    }
    if constexpr (I + 1 == kUnits) {
      if constexpr (kUp) {
        store_up(done, n);
      } else {
        store_down(done, n);
      }
    }
  }

  // Units Lo..Hi at step t, the last first (each reads what its predecessor handed it a step before).
  template <int Lo, int Hi, int In = 0>
  [[gnu::always_inline]] void step(std::size_t t) noexcept {
    if constexpr (Lo <= Hi) {
      unit<Hi, In>(t);
      step<Lo, Hi - 1, In>(t);
    }
  }

  // Steps t and t + 1 of units Lo..Hi, unit 0's two samples read together going up.
  template <int Lo, int Hi>
  [[gnu::always_inline]] void two_steps(std::size_t t) noexcept {
    if constexpr (kUp && Lo == 0) {
      load_pair(t);
      step<Lo, Hi, 1>(t);
      step<Lo, Hi, 2>(t + 1);
    } else {
      step<Lo, Hi>(t);
      step<Lo, Hi>(t + 1);
    }
  }

  // The steps filling the pipeline (step J runs units 0..J), those draining it after a run of count
  // (step count + J runs units J + 1 .. the last), and sample n alone through every unit. Members
  // rather than lambdas: a lambda is a function of its own, built for the portable target.
  template <int... J>
  [[gnu::always_inline]] void fill(std::integer_sequence<int, J...>) noexcept {
    (fill_step<J>(), ...);
  }
  // Fill step J (units 0..J): going up, an even one reads its sample and the next step's together
  // where another fill step follows.
  template <int J>
  [[gnu::always_inline]] void fill_step() noexcept {
    if constexpr (kUp && J % 2 == 0 && J + 2 < kUnits) {
      load_pair(J);
      step<0, J, 1>(J);
    } else if constexpr (kUp && J % 2 == 1) {
      step<0, J, 2>(J);
    } else {
      step<0, J>(J);
    }
  }
  template <int... J>
  [[gnu::always_inline]] void drain(std::size_t count, std::integer_sequence<int, J...>) noexcept {
    (step<J + 1, kUnits - 1>(count + J), ...);
  }
  template <int... I>
  [[gnu::always_inline]] void alone(std::size_t n, std::integer_sequence<int, I...>) noexcept {
    (step<I, I>(n + I), ...);
  }

  // Base-rate sample n of group g's channels going up, each channel's value in both its lanes; going
  // down at factor 2, each channel's later input in its even lane and its earlier in its odd.
  [[gnu::always_inline]] V load_in(int g, std::size_t n) const noexcept {
    const float* const* x = in + g * W / 2;
    if constexpr (kUp) {
      // The channels' values gathered once and then spread to their pairs (fewer inserts than
      // placing each value twice).
      if constexpr (W == 4) {
        const FloatLanes v = {x[0][n], x[1][n], 0.0f, 0.0f};
        return __builtin_shufflevector(v, v, 0, 0, 1, 1);
      } else {
        const FloatLanes v = {x[0][n], x[1][n], x[2][n], x[3][n]};
        return __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3);
      }
    } else {
      const std::size_t i = 2 * n;
      if constexpr (W == 4) {
        return V{x[0][i + 1], x[0][i], x[1][i + 1], x[1][i]};
      } else {
        return V{x[0][i + 1], x[0][i], x[1][i + 1], x[1][i], x[2][i + 1], x[2][i], x[3][i + 1], x[3][i]};
      }
    }
  }

  // Going up, unit 0's inputs for base-rate samples n and n + 1: each channel's two values side by
  // side in its pair of lanes (one read of both), guarded once for both steps (the guard is per value),
  // and spread to both lanes where each step takes them.
  V pair_in[G];
  [[gnu::always_inline]] void load_pair(std::size_t n) noexcept {
    for (int g = 0; g < G; ++g) {
      const float* const* x = in + g * W / 2;
      if constexpr (W == 4) {
        pair_in[g] = keep_lanes(two_pairs(x[0] + n, x[1] + n));
      } else {
        pair_in[g] = keep_lanes(four_pairs(x[0] + n, x[1] + n, x[2] + n, x[3] + n));
      }
    }
  }
  // Two floats from each of a, b, c and d in turn, as one vector (joined from two halves, each half
  // was first copied to clear the lanes above it).
  [[gnu::always_inline]] static V four_pairs(const float* a, const float* b, const float* c, const float* d) noexcept {
    using Pairs = double __attribute__((vector_size(32)));
    double p, q, r, t;
    __builtin_memcpy(&p, a, sizeof p);
    __builtin_memcpy(&q, b, sizeof q);
    __builtin_memcpy(&r, c, sizeof r);
    __builtin_memcpy(&t, d, sizeof t);
    return __builtin_bit_cast(V, Pairs{p, q, r, t});
  }
  // Two floats from a, then two from b.
  [[gnu::always_inline]] static FloatLanes two_pairs(const float* a, const float* b) noexcept {
    using Pairs = double __attribute__((vector_size(16)));
    double p, q;
    __builtin_memcpy(&p, a, sizeof p);
    __builtin_memcpy(&q, b, sizeof q);
    return __builtin_bit_cast(FloatLanes, Pairs{p, q});
  }

  // The downsampled value of base-rate sample n, each channel's in its even lane: taken from the
  // four-lane halves (an element of the whole vector went through memory).
  [[gnu::always_inline]] void store_down(const V (&down)[G][2], std::size_t n) const noexcept {
    for (int ch = 0; ch < C; ++ch) {
      const FloatLanes h = half_of<W>(down[2 * ch / W][0], 2 * ch % W / 4);
      // As bits: a float element is taken through memory, an integer one stored from its lane.
      const std::uint32_t v = __builtin_bit_cast(FloatLaneBits, h)[2 * ch % 4];
      __builtin_memcpy(out[ch] + n, &v, sizeof v);
    }
  }

  // The upsampled values of base-rate sample n: the steep stage's two branch outputs at factor 2, at
  // factor 4 the wide stage's on each of them.
  [[gnu::always_inline]] void store_up(const V (&up)[G][2], std::size_t n) const noexcept {
    for (int ch = 0; ch < C; ++ch) {
      const int g = 2 * ch / W, q = 2 * ch % W / 4, l = 2 * ch % 4;
      if constexpr (F == 4) {
        // Paired across the whole vector first: one shuffle serves a channel in each half.
        store4(out[ch] + 4 * n, half_of<W>(pairs_of<W>(up[g][0], up[g][1], l != 0), q));
      } else {
        const FloatLanes e = half_of<W>(up[g][0], q);
        out[ch][2 * n] = e[l];
        out[ch][2 * n + 1] = e[l + 1];
      }
    }
  }
};

// Up (kUp) or down by F of C channels, count base-rate samples each: the pipeline filled (step t runs
// units 0..t), run full, and drained (units t - count + 1 .. last); a run too short to fill it takes
// each sample through every unit in turn. Returns whether the run stands (see Guard), and only then
// writes the states.
template <class V, int W, int C, int F, bool kUp, Guard kGuard>
[[gnu::always_inline]] inline bool cascade_pass(States s, Inputs input, Outputs output, std::size_t count) noexcept {
  using R = Cascade<V, W, C, F, kUp, kGuard>;
  constexpr int D = R::kUnits;
  R r(s, input, output);
  if (kGuard == Guard::exact && count + 1 < D) {
    for (std::size_t n = 0; n < count; ++n) {
      r.hide_table();
      r.alone(n, std::make_integer_sequence<int, D>{});
    }
  } else {
    r.hide_table();
    r.fill(std::make_integer_sequence<int, D - 1>{});
    // Two steps a turn: the units' values then change places in registers as written, instead of by
    // copies at the end of each step.
    std::size_t t = D - 1;
    for (; t + 1 < count; t += 2) {
      r.hide_table();
      r.template two_steps<0, D - 1>(t);
    }
    r.hide_table();
    if (t < count) r.template step<0, D - 1>(t);
    r.drain(count, std::make_integer_sequence<int, D - 1>{});
  }
  if constexpr (kGuard != Guard::exact) {
    if (!r.all_kept()) return false;
  }
  r.store(s);
  return true;
}

// Whether the channels' memories stand far from the guard's threshold: the output memories of the
// first two steep sections (both branches) all of size 2^-64 or more. A channel that quiet, or
// silent, would likely fail the checked form, so the channels then run in the finite one straight
// away.
template <int C, bool kUp>
[[gnu::always_inline]] inline bool loud(States s) noexcept {
  FloatLaneBits low = ~FloatLaneBits{};
  for (int ch = 0; ch < C; ++ch) {
    const HalfbandStages& h = kUp ? s[ch]->up : s[ch]->down;
    const FloatLaneBits u = __builtin_bit_cast(FloatLaneBits, load4(h.b.y_prev)) << 1;
    low = u < low ? u : low;
  }
  const FloatLaneMask quiet = low < (std::bit_cast<std::uint32_t>(0x1p-64f) << 1);
  return !any_lane(quiet);
}

// The run in the cheapest form that stands (see Guard; kCheck: the wide forms), else exactly; a run too
// short to fill the pipeline always exactly.
template <class V, int W, int C, int F, bool kUp, bool kCheck>
[[gnu::always_inline]] inline void cascade_run(States s, Inputs input, Outputs output, std::size_t count) noexcept {
  if constexpr (kCheck) {
    if (count + 1 >= Cascade<V, W, C, F, kUp, Guard::exact>::kUnits) {
      if (loud<C, kUp>(s) && cascade_pass<V, W, C, F, kUp, Guard::checked>(s, input, output, count)) return;
      if (cascade_pass<V, W, C, F, kUp, Guard::finite>(s, input, output, count)) return;
    }
  }
  cascade_pass<V, W, C, F, kUp, Guard::exact>(s, input, output, count);
}

template <class V, int W, int C, bool kCheck>
[[gnu::always_inline]] inline void cascade_of(bool up, States s, Inputs in, Outputs out, std::uint32_t f,
                                              std::size_t count) noexcept {
  if (up) {
    if (f == 4) return cascade_run<V, W, C, 4, true, kCheck>(s, in, out, count);
    return cascade_run<V, W, C, 2, true, kCheck>(s, in, out, count);
  }
  if (f == 4) return cascade_run<V, W, C, 4, false, kCheck>(s, in, out, count);
  cascade_run<V, W, C, 2, false, kCheck>(s, in, out, count);
}

// One or two channels run in four lanes; three or four in V (W lanes: eight in the wide forms).
template <class V, int W, bool kCheck>
[[gnu::always_inline]] inline void cascade_any(bool up, States s, Inputs in, Outputs out, int channels,
                                               std::uint32_t f, std::size_t count) noexcept {
  switch (channels) {
    case 1: return cascade_of<FloatLanes, 4, 1, kCheck>(up, s, in, out, f, count);
    case 2: return cascade_of<FloatLanes, 4, 2, kCheck>(up, s, in, out, f, count);
    case 3: return cascade_of<V, W, 3, kCheck>(up, s, in, out, f, count);
    default: return cascade_of<V, W, 4, kCheck>(up, s, in, out, f, count);
  }
}

void cascade_portable(bool up, States s, Inputs in, Outputs out, int channels, std::uint32_t f,
                      std::size_t count) noexcept {
  cascade_any<FloatLanes, 4, false>(up, s, in, out, channels, f, count);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The wide forms: one or two channels keep four lanes (the same work in shorter instructions), three
// or four fill eight; the second form has 32 registers to keep every memory in.
[[gnu::target("avx2"), gnu::flatten]] void cascade_avx2(bool up, States s, Inputs in, Outputs out, int channels,
                                                       std::uint32_t f, std::size_t count) noexcept {
  cascade_any<FloatLanes8, 8, true>(up, s, in, out, channels, f, count);
}

[[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] void cascade_avx512(bool up, States s, Inputs in,
                                                                          Outputs out, int channels, std::uint32_t f,
                                                                          std::size_t count) noexcept {
  cascade_any<FloatLanes8, 8, true>(up, s, in, out, channels, f, count);
}
#endif

// Up (true) or down by f (2 or 4) of 1..4 channels, in the widest form this processor runs; count
// base-rate samples each.
void run_channels(bool up, States s, Inputs in, Outputs out, int channels, std::uint32_t f,
                  std::size_t count) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use()) return cascade_avx512(up, s, in, out, channels, f, count);
  if (wide_kernels_in_use()) return cascade_avx2(up, s, in, out, channels, f, count);
#endif
  cascade_portable(up, s, in, out, channels, f, count);
}

// Factor 1: each value flushed, four at a time (keep_lanes is flush_sample per lane) and the rest one by one;
// the voices' regions at the base rate pass every chunk through here.
[[gnu::always_inline]] inline void flush_copy(const float* in, float* out, std::size_t count) noexcept {
  if (count == 16) {
    // The usual chunk, written out: no loop to count or tail to test.
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 16; j += 4) store4(out + j, keep_lanes(load4(in + j)));
    return;
  }
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) store4(out + i, keep_lanes(load4(in + i)));
  for (; i < count; ++i) out[i] = flush_sample(in[i]);
}

// n / factor for the factors a state holds (1, 2 or 4), by a shift: the division was a sixth of the
// time the calls spent outside the kernels. Every entry counts through here, so here a state that
// halfband_new did not make stops the process.
std::size_t over_factor(std::size_t n, std::uint32_t factor) noexcept {
  if (factor != 1 && factor != 2 && factor != 4) [[unlikely]]
    broken_invariant(factor == 0 ? "chunk size must be non-zero" : "a halfband factor is 1, 2 or 4");
  return n >> (factor >> 1);
}

}  // namespace

Halfband halfband_new(std::uint32_t factor_request) noexcept {
  Halfband h;
  h.factor = factor_request >= 4 ? 4 : (factor_request >= 2 ? 2 : 1);
  return h;
}

void halfband_reset(Halfband& state) noexcept {
  state.up = HalfbandStages{};
  state.down = HalfbandStages{};
}

AllpassBranch halfband_branch(const HalfbandStages& stages, bool steep, int k) noexcept {
  AllpassBranch b;
  const float* x = steep ? stages.b.x_prev : stages.a.x_prev;
  const float* y = steep ? stages.b.y_prev : stages.a.y_prev;
  b.count = steep ? (k == 0 ? 4 : 3) : 2;
  for (int i = 0; i < (steep ? 4 : 2); ++i) {
    b.x_prev[i] = x[2 * i + k];
    b.y_prev[i] = y[2 * i + k];
  }
  for (int i = 0; i < 4; ++i) b.coef[i] = kCoefs[steep ? 1 : 0][k][i];
  return b;
}

namespace {

// One channel up (kUp) or down; returns the base-rate count. Inlined into the many-channel entry too,
// whose channels at factor 1 (the voices' regions at the base rate) each come through here.
template <bool kUp>
[[gnu::always_inline]] inline std::size_t one_channel(Halfband& state, std::span<const float> input,
                                                      std::span<float> output) noexcept {
  const std::size_t count = kUp ? std::min(input.size(), over_factor(output.size(), state.factor))
                                : std::min(over_factor(input.size(), state.factor), output.size());
  if (state.factor == 1) {
    if constexpr (kUp) {
      for (std::size_t i = 0; i < count; ++i) output[i] = flush_sample(input[i]);
    } else {
      flush_copy(input.data(), output.data(), count);
    }
    return count;
  }
  // (copies, so that the spans themselves stay in registers on the way above)
  Halfband* const s[1] = {&state};
  const std::span<const float> x[1] = {input};
  const std::span<float> y[1] = {output};
  run_channels(kUp, s, x, y, 1, state.factor, count);
  return count;
}

}  // namespace

// Each branch only ever sees its own input sequence, so running the branches over a chunk, and
// channels side by side, gives the same values as interleaving them per sample.
std::size_t halfband_upsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  return one_channel<true>(state, input, output);
}

std::size_t halfband_downsample(Halfband& state, std::span<const float> input, std::span<float> output) noexcept {
  return one_channel<false>(state, input, output);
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

// The channels one call each.
template <bool kUp>
[[gnu::noinline]] void one_each(States states, Inputs in, Outputs out, int channels) noexcept {
  for (int ch = 0; ch < channels; ++ch) one_channel<kUp>(*states[ch], in[ch], out[ch]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// keep_lanes of v in place, for the AVX2 kernel below: by reference, since clang rejects an eight-lane
// value passed by value between a function built for AVX and one that is not (keep_lanes is built for
// neither).
[[gnu::always_inline]] inline void keep_lanes_in_place(FloatLanes8& v) noexcept { v = keep_lanes(v); }

// The channels in turn, each at factor 1 with the usual chunk of 16 (what one_channel would do for
// it) in eight lanes: keep_lanes is flush_sample per value, and the guard's constants are made once for
// every channel. From the first other channel on, one call each.
template <bool kUp>
[[gnu::target("avx2"), gnu::noinline]] void sixteens_avx2(States states, Inputs in, Outputs out,
                                                         int channels) noexcept {
  for (int ch = 0; ch < channels; ++ch) {
    if (states[ch]->factor != 1 || std::min(in[ch].size(), out[ch].size()) != 16)
      return one_each<kUp>(states + ch, in + ch, out + ch, channels - ch);
    const float* x = in[ch].data();
    float* y = out[ch].data();
#pragma GCC unroll 2
    for (int j = 0; j < 16; j += 8) {
      FloatLanes8 v;
      __builtin_memcpy(&v, x + j, sizeof v);
      keep_lanes_in_place(v);
      __builtin_memcpy(y + j, &v, sizeof v);
    }
  }
}
#endif

// The channels of many_channels one at a time; out of line, so that the usual case, side by side,
// keeps the registers it had. At the base rate (the voices' regions) every channel's chunk is
// usually 16 values, which the wide form flushes in one run.
template <bool kUp>
[[gnu::noinline]] void each_alone(States states, Inputs in, Outputs out, int channels) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return sixteens_avx2<kUp>(states, in, out, channels);
#endif
  one_each<kUp>(states, in, out, channels);
}

// Up (kUp) or down: the channels side by side when they share a factor and a count, else one call
// each. One form per direction: the direction's tests are then made once, not per channel.
template <bool kUp>
void many_channels(States states, Inputs in, Outputs out, int channels) noexcept {
  const std::uint32_t f = states[0]->factor;
  auto count_of = [&](int ch) {
    return kUp ? std::min(in[ch].size(), over_factor(out[ch].size(), f))
               : std::min(over_factor(in[ch].size(), f), out[ch].size());
  };
  if (f > 1 && channels >= 1 && channels <= kMostChannels) {
    const std::size_t count = count_of(0);
    int ch = 1;
    while (ch < channels && states[ch]->factor == f && count_of(ch) == count) ++ch;
    if (ch == channels) return run_channels(kUp, states, in, out, channels, f, count);
  }
  each_alone<kUp>(states, in, out, channels);
}

}  // namespace

void halfband_upsample_many(Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                            int channels) noexcept {
  many_channels<true>(states, in, out, channels);
}

void halfband_downsample_many(Halfband* const* states, const std::span<const float>* in, const std::span<float>* out,
                              int channels) noexcept {
  many_channels<false>(states, in, out, channels);
}

}  // namespace vesk::helvix
