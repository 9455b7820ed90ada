#include "helvix/fx/fx_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/invariant.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/fx/ring_prefetch.h"

namespace vesk::helvix {

nlohmann::json FxUnit::state(const BlockValues&) const { return nullptr; }

ParamRef unit_param_ref(const ParamSource& params, std::string_view instance, std::string_view key, float fallback) {
  std::string row_key(instance);
  row_key += '.';
  row_key += key;
  const ParamIndex found = params.index_of(row_key);
  if (!found) return ParamRef{0, 0, fallback};
  return ParamRef{1, found.index, params.default_value(found.index)};
}

TapRing tap_ring_new(std::size_t length) {
  TapRing ring;
  ring.samples.assign(length < 2 ? 2 : length, 0.0f);
  return ring;
}

namespace {

// The delay a tap reads at: limited to max_delay, NaN and delays below 2 read at 2.
double tap_delay(double delay, double max_delay) noexcept {
  return delay > max_delay ? max_delay : (std::isnan(delay) ? 2.0 : std::max(delay, 2.0));
}

// The index `offset` back from `ahead` samples past the write position, for an offset in
// 1..length - 1; write < length and ahead < length, so one wrap at most.
std::int64_t tap_index(const TapRing& ring, std::int64_t offset, std::int64_t ahead) noexcept {
  const auto length = static_cast<std::int64_t>(ring.samples.size());
  std::int64_t back = static_cast<std::int64_t>(ring.write) + ahead - offset;
  if (back < 0) back += length;
  if (back >= length) back -= length;
  return back;
}

// The sample `offset` back from `ahead` samples past the write position, the offset kept to
// 1..length - 1.
float tap_sample(const TapRing& ring, std::int64_t offset, std::int64_t ahead = 0) noexcept {
  const auto length = static_cast<std::int64_t>(ring.samples.size());
  return ring.samples[static_cast<std::size_t>(tap_index(ring, std::clamp<std::int64_t>(offset, 1, length - 1), ahead))];
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// Sixteen f32 lanes, only ever inside code built for 32 vector registers (everything that takes them is
// inlined there), with keep_lanes of them for tap_cubic_of_flushed.
using FloatLanes16 = float __attribute__((vector_size(64)));
using FloatMask16 = std::int32_t __attribute__((vector_size(64)));
using FloatBits16 = std::uint32_t __attribute__((vector_size(64)));
using helvix::keep_lanes;  // the four- and eight-lane forms, beside this one
[[gnu::always_inline]] inline FloatLanes16 keep_lanes(FloatLanes16 v) noexcept {
  return lanes_detail::keep<FloatLanes16, FloatMask16, FloatBits16>(v);
}
#pragma GCC diagnostic pop

// The four-point Lagrange value at fraction t between x0 and x1 of points already flushed (as
// keep_lanes leaves them), its result flushed; in four, eight or sixteen lanes (taken and given by
// reference, so that no wide value crosses a call into code built without the wide instructions).
template <class V>
[[gnu::always_inline]] inline void tap_cubic_of_flushed(const V& xm1, const V& x0, const V& x1, const V& x2, const V& t,
                                                        V& y) noexcept {
  const V c1 = x1 - xm1 / 3.0f - x0 / 2.0f - x2 / 6.0f;
  const V c2 = (xm1 + x1) / 2.0f - x0;
  const V c3 = (x0 - x1) / 2.0f + (x2 - xm1) / 6.0f;
  y = keep_lanes(((c3 * t + c2) * t + c1) * t + x0);
}

// The four-point Lagrange value at fraction t between x0 and x1, its points and result flushed.
template <class V>
[[gnu::always_inline]] inline void tap_cubic(const V& xm1, const V& x0, const V& x1, const V& x2, const V& t,
                                             V& y) noexcept {
  tap_cubic_of_flushed(keep_lanes(xm1), keep_lanes(x0), keep_lanes(x1), keep_lanes(x2), t, y);
}

}  // namespace

float tap_read(const TapRing& ring, double delay, double max_delay) noexcept {
  if (ring.samples.size() < 2) broken_invariant("a tap ring shorter than two samples");
  const double d = tap_delay(delay, max_delay);
  const auto i = static_cast<std::int64_t>(d);
  const auto t = static_cast<float>(d - static_cast<double>(i));
  const float xm1 = flush_sample(tap_sample(ring, i - 1));
  const float x0 = flush_sample(tap_sample(ring, i));
  const float x1 = flush_sample(tap_sample(ring, i + 1));
  const float x2 = flush_sample(tap_sample(ring, i + 2));
  const float c1 = x1 - xm1 / 3.0f - x0 / 2.0f - x2 / 6.0f;
  const float c2 = (xm1 + x1) / 2.0f - x0;
  const float c3 = (x0 - x1) / 2.0f + (x2 - xm1) / 6.0f;
  const float y = ((c3 * t + c2) * t + c1) * t + x0;
  return flush_sample(y);
}

void tap_read_many(const TapRing* const* rings, const double* delays, std::size_t n, double max_delay, float* out,
                   const std::uint32_t* ahead) noexcept {
  using F4 = FloatLanes;
  for (std::size_t base = 0; base < n; base += 4) {
    // Lane l's points as one vector {x2, x1, x0, xm1} (oldest first, as they lie in the ring), and its
    // fraction; then turned so that each point's four lanes form one vector.
    const auto lane = [&](std::size_t l, float& t) noexcept -> F4 {
      if (base + l >= n) {
        t = 0.0f;
        return F4{};
      }
      const TapRing& ring = *rings[base + l];
      if (ring.samples.size() < 2) broken_invariant("a tap ring shorter than two samples");
      const double d = tap_delay(delays[base + l], max_delay);
      const auto i = static_cast<std::int64_t>(d);
      const std::int64_t k = ahead != nullptr ? ahead[base + l] : 0;
      t = static_cast<float>(d - static_cast<double>(i));
      const auto length = static_cast<std::int64_t>(ring.samples.size());
      // The usual case: the four offsets need no clamp and lie side by side (what tap_sample finds
      // for each).
      if (i >= 2 && i + 2 <= length - 1) {
        const std::int64_t oldest = tap_index(ring, i + 2, k);
        if (oldest + 3 < length) {
          F4 p;
          std::memcpy(&p, ring.samples.data() + oldest, sizeof p);
          return p;
        }
      }
      return F4{tap_sample(ring, i + 2, k), tap_sample(ring, i + 1, k), tap_sample(ring, i, k),
                tap_sample(ring, i - 1, k)};
    };
    float t0, t1, t2, t3;
    const F4 p0 = lane(0, t0), p1 = lane(1, t1), p2 = lane(2, t2), p3 = lane(3, t3);
    const F4 lo01 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5), lo23 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5);
    const F4 hi01 = __builtin_shufflevector(p0, p1, 2, 6, 3, 7), hi23 = __builtin_shufflevector(p2, p3, 2, 6, 3, 7);
    const F4 x2 = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
    const F4 x1 = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
    const F4 x0 = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
    const F4 xm1 = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
    F4 y;
    tap_cubic(xm1, x0, x1, x2, F4{t0, t1, t2, t3}, y);
    for (std::size_t l = 0; l < 4 && base + l < n; ++l) out[base + l] = y[l];
  }
}

namespace {

// The four points of lanes [0, lanes) of a run's reads, one by one, for where they do not lie side by
// side (a wrap or a clamp among them, or lanes on different whole delays): lane l reads ring
// *rings[l * stride] at whole[l] with base + l samples ahead; points[p][l] is point p (xm1, x0, x1,
// x2). Out of line, so that the usual path does not carry this index work (inline, the compiler
// worked out all sixteen clamped offsets ahead of the test that asks for them).
[[gnu::noinline]] void tap_points_one_by_one(const TapRing* const* rings, std::size_t stride, const std::int64_t* whole,
                                             std::size_t base, std::size_t lanes, float (*points)[4]) noexcept {
  for (std::size_t l = 0; l < lanes; ++l) {
    const TapRing& r = *rings[l * stride];
    const auto k = static_cast<std::int64_t>(base + l);
    points[0][l] = tap_sample(r, whole[l] - 1, k);
    points[1][l] = tap_sample(r, whole[l], k);
    points[2][l] = tap_sample(r, whole[l] + 1, k);
    points[3][l] = tap_sample(r, whole[l] + 2, k);
  }
}

// One group of up to four lanes of a run's reads from one ring (lane l: sample base + l, whole delay
// whole[l], fraction t[l]), into out at out_at(l). With Pair, the ring holds flushed samples; with
// OneRing (or Pair), every lane reads ring_of(0).
template <bool Pair, bool OneRing, class RingOf, class OutAt>
[[gnu::always_inline]] inline void tap_read_group4(const TapRing* const* rings, std::size_t stride, RingOf ring_of,
                                                   OutAt out_at, const std::int64_t* whole, FloatLanes t,
                                                   std::size_t base, std::size_t lanes, float* out) noexcept {
  using F4 = FloatLanes;
  const TapRing& ring = ring_of(0);
  if (ring.samples.size() < 2) broken_invariant("a tap ring shorter than two samples");
  const auto length = static_cast<std::int64_t>(ring.samples.size());
  bool together = lanes == 4;
  for (std::size_t l = 1; l < lanes; ++l) together = together && whole[l] == whole[0];
  if constexpr (!Pair && !OneRing) {
    for (std::size_t l = 1; l < lanes; ++l) together = together && &ring_of(l) == &ring;
  }
  F4 xm1{}, x0{}, x1{}, x2{};
  // Four samples on one whole delay, with no clamp and no wrap among them: lane l's four points
  // start l samples after lane 0's, so each point of the four lanes is one load.
  const std::int64_t oldest = tap_index(ring, whole[0] + 2, static_cast<std::int64_t>(base));
  if (together && whole[0] >= 2 && whole[0] + 2 <= length - 1 && oldest + 6 < length) {
    const float* at = ring.samples.data() + oldest;
    std::memcpy(&x2, at, sizeof x2);
    std::memcpy(&x1, at + 1, sizeof x1);
    std::memcpy(&x0, at + 2, sizeof x0);
    std::memcpy(&xm1, at + 3, sizeof xm1);
  } else {
    float points[4][4] = {};
    tap_points_one_by_one(rings, stride, whole, base, lanes, points);
    std::memcpy(&xm1, points[0], sizeof xm1);
    std::memcpy(&x0, points[1], sizeof x0);
    std::memcpy(&x1, points[2], sizeof x1);
    std::memcpy(&x2, points[3], sizeof x2);
  }
  // A pair's rings hold flushed samples (tap_read_runs_pair), which keep_lanes would leave as they are.
  F4 y;
  if constexpr (Pair) {
    tap_cubic_of_flushed(xm1, x0, x1, x2, t, y);
  } else {
    tap_cubic(xm1, x0, x1, x2, t, y);
  }
  if (Pair && lanes == 4) {
    std::memcpy(out + out_at(0), &y, sizeof y);  // a pair's four samples lie side by side
  } else if (lanes == 4) {
    out[out_at(0)] = y[0];
    out[out_at(1)] = y[1];
    out[out_at(2)] = y[2];
    out[out_at(3)] = y[3];
  } else {
    for (std::size_t l = 0; l < lanes; ++l) out[out_at(l)] = y[l];
  }
}

// A ring's samples, length and write position, taken once for many reads of it.
struct RingView {
  const float* data;
  std::int64_t length;
  std::int64_t write;
};

[[gnu::always_inline]] inline RingView ring_view(const TapRing& ring) noexcept {
  return {ring.samples.data(), static_cast<std::int64_t>(ring.samples.size()), static_cast<std::int64_t>(ring.write)};
}

// kLanes (8 or 16) samples' reads of one slot (sample l's delay at delays[l * step]) where they all lie
// on one whole delay of one ring with no clamp or wrap among their points (the usual case):
// tap_read_runs_body's eight-lane operations in kLanes lanes (each lane as in four), with the whole
// delays compared in lanes. With Pair, each is read from both rings of the pair (pair[0], pair[1], of
// one length and write position, so that one index serves both) into out and out + count; else sample
// l reads *rings[l * per] into out[l * per]. Returns false, having written nothing, where that does not
// hold. For the wide kernels only (sixteen lanes: with 32 registers only); the caller has checked that
// max_delay < 2^31 (every whole delay fits an int32 lane). With OneRing, all read *rings[0].
template <bool Pair, bool OneRing, std::size_t kLanes = 8>
[[gnu::always_inline]] inline bool tap_read_eight(const TapRing* const* rings, const RingView* pair,
                                                  const double* delays, std::size_t step, std::size_t per,
                                                  double max_delay, std::size_t base, std::size_t count,
                                                  float* out) noexcept {
  using D4 = double __attribute__((vector_size(32)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  using F = std::conditional_t<kLanes == 16, FloatLanes16, FloatLanes8>;
  constexpr std::size_t kLines = Pair ? 2 : 1;
  constexpr std::size_t kQuads = kLanes / 4;
  if constexpr (!Pair && !OneRing) {
    for (std::size_t l = 1; l < kLanes; ++l) {
      if (rings[l * per] != rings[0]) return false;
    }
  }
  I4 w[kQuads];
  FloatLanes t[kQuads];
  for (std::size_t q = 0; q < kQuads; ++q) {
    const double* at = delays + 4 * q * step;
    D4 d = {at[0], at[step], at[2 * step], at[3 * step]};
    const D4 most = D4{} + max_delay, two = D4{} + 2.0;
    d = d > most ? most : (d >= two ? d : two);  // NaN and delays below 2 read at 2
    w[q] = __builtin_convertvector(d, I4);
    t[q] = __builtin_convertvector(d - __builtin_convertvector(w[q], D4), FloatLanes);
  }
  const I4 first = I4{} + w[0][0];
  I4 same = w[0] == first;
  for (std::size_t q = 1; q < kQuads; ++q) same &= w[q] == first;
  std::uint64_t halves[2];
  std::memcpy(halves, &same, sizeof halves);
  if ((halves[0] & halves[1]) != ~std::uint64_t{0}) return false;
  const std::int64_t whole = w[0][0];
  const RingView ring = Pair ? pair[0] : ring_view(*rings[0]);
  if (!(ring.length >= 2 && whole >= 2 && whole + 2 <= ring.length - 1)) return false;
  // tap_index of whole + 2, base samples ahead (one wrap at most).
  std::int64_t oldest = ring.write + static_cast<std::int64_t>(base) - (whole + 2);
  if (oldest < 0) oldest += ring.length;
  if (oldest >= ring.length) oldest -= ring.length;
  if (!(oldest + static_cast<std::int64_t>(kLanes) + 2 < ring.length)) return false;
  const float* from[kLines];
  from[0] = ring.data + oldest;
  if constexpr (Pair) from[1] = pair[1].data + oldest;
  if (Pair && base == 0) {
    // The next call reads this spot's run count samples on (the lines have moved by a run): the samples
    // past those read here are new to it (a pair's lines are long).
    const auto run = static_cast<std::int64_t>(count);
    const std::int64_t new_first = std::min(oldest + run + 3, ring.length - 1);
    const std::int64_t new_last = std::min(oldest + 2 * run + 2, ring.length - 1);
    for (std::size_t line = 0; line < kLines; ++line)
      prefetch_samples(pair[line].data + new_first, static_cast<std::size_t>(new_last - new_first + 1));
  }
  F tl;
  if constexpr (kLanes == 16) {
    tl = __builtin_shufflevector(__builtin_shufflevector(t[0], t[1], 0, 1, 2, 3, 4, 5, 6, 7),
                                 __builtin_shufflevector(t[2], t[3], 0, 1, 2, 3, 4, 5, 6, 7), 0, 1, 2, 3, 4, 5, 6, 7,
                                 8, 9, 10, 11, 12, 13, 14, 15);
  } else {
    tl = __builtin_shufflevector(t[0], t[1], 0, 1, 2, 3, 4, 5, 6, 7);
  }
  for (std::size_t line = 0; line < kLines; ++line) {
    F xm1, x0, x1, x2, y;
    std::memcpy(&x2, from[line], sizeof x2);
    std::memcpy(&x1, from[line] + 1, sizeof x1);
    std::memcpy(&x0, from[line] + 2, sizeof x0);
    std::memcpy(&xm1, from[line] + 3, sizeof xm1);
    if constexpr (Pair) {
      tap_cubic_of_flushed(xm1, x0, x1, x2, tl, y);
      std::memcpy(out + line * count, &y, sizeof y);
    } else {
      tap_cubic(xm1, x0, x1, x2, tl, y);
      for (std::size_t l = 0; l < kLanes; ++l) out[l * per] = y[l];
    }
  }
  return true;
}

// tap_read_eight over the run's whole groups of eight samples, slot by slot: bit slot * (count / 8) + g
// of the result is set where group g of that slot was taken (only slots whose groups all fit 64 bits
// are tried; a pair's rings must share their length and write position, as the delay's lines do).
// With Slots, read j of every sample is of ring rings[j].
// One loop with no call in it, so that its constants and the pair's bounds stay in registers from
// group to group (the loop that also takes the other groups calls out and would build them anew).
template <bool Pair, bool Slots, bool kSixteen = false>
[[gnu::always_inline]] inline std::uint64_t tap_read_eights(const TapRing* const* rings, const double* delays,
                                                            std::size_t per, std::size_t count, double max_delay,
                                                            float* out) noexcept {
  const std::size_t groups = count / 8;
  if (!(max_delay < 2147483647.0) || groups == 0) return 0;
  RingView pair[2] = {};
  if constexpr (Pair) {
    pair[0] = ring_view(*rings[0]);
    pair[1] = ring_view(*rings[1]);
    if (pair[0].length != pair[1].length || pair[0].write != pair[1].write) return 0;
  }
  const std::size_t slots = std::min(per, 64 / groups);
  std::uint64_t done = 0;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t base = 8 * g;
      // The group's rings, delays and outputs, as either width reads them.
      const TapRing* const* const at_rings = Pair ? rings : (Slots ? rings + slot : rings + base * per + slot);
      const double* const at_delays = delays + (Pair ? slot * count + base : base * per + slot);
      float* const at_out = out + (Pair ? 2 * slot * count + base : base * per + slot);
      const std::size_t step = Pair ? 1 : per;
      // With kSixteen (32 registers), two groups at once where both lie on one whole delay (of a pair, or
      // of one slot's ring).
      if constexpr (kSixteen && (Pair || Slots)) {
        if (g % 2 == 0 && g + 1 < groups &&
            tap_read_eight<Pair, Slots, 16>(at_rings, pair, at_delays, step, per, max_delay, base, count, at_out)) {
          done |= std::uint64_t{3} << (slot * groups + g);
          ++g;
          continue;
        }
      }
      const bool took = tap_read_eight<Pair, Slots>(at_rings, pair, at_delays, step, per, max_delay, base, count, at_out);
      done |= static_cast<std::uint64_t>(took) << (slot * groups + g);
    }
  }
  return done;
}

// tap_read_runs' body, taken inline into the portable and the wide kernels (the same operations).
// With Pair, each spot is read from both of two rings (tap_read_runs_pair, its delays laid spot by
// spot): its whole delay and fraction are worked out once for both. With Eight (the wide kernels
// only), eight samples on one whole delay of one ring, with no clamp or wrap among them, take each
// point in one eight-lane load and the interpolation in eight lanes (each lane as in four); else each
// half as a group of four.
template <bool Pair, bool Eight, bool Slots = false, bool kSixteen = false>
[[gnu::always_inline]] inline void tap_read_runs_body(const TapRing* const* rings, const double* delays, std::size_t per,
                                                      std::size_t count, double max_delay, float* out) noexcept {
  using F4 = FloatLanes;
  constexpr std::size_t kReadsPerSpot = Pair ? 2 : 1;
  constexpr std::size_t kLanes = Eight ? 8 : 4;
  // The wide kernels first take every group of eight that tap_read_eight can; the loop below does the rest.
  std::uint64_t done = 0;
  if constexpr (Eight) {
    done = tap_read_eights<Pair, Slots, kSixteen>(rings, delays, per, count, max_delay, out);
    const std::size_t groups = per * (count / 8);
    const std::uint64_t all = groups >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << groups) - 1;
    if (count % 8 == 0 && groups <= 64 && done == all) return;
  }
  for (std::size_t slot = 0; slot < per; ++slot) {
    for (std::size_t base = 0; base < count; base += kLanes) {
      const std::size_t lanes = std::min<std::size_t>(kLanes, count - base);
      if constexpr (Eight) {
        const std::size_t group = slot * (count / 8) + base / 8;
        if (lanes == 8 && group < 64 && ((done >> group) & 1) != 0) continue;
      }
      // Each lane's whole delay and fraction; the fractions join in registers (four scalar stores
      // read back as one vector would stall).
      std::int64_t whole[kLanes] = {};
      const auto fraction = [&](std::size_t l) noexcept {
        const double d = tap_delay(delays[Pair ? slot * count + base + l : (base + l) * per + slot], max_delay);
        whole[l] = static_cast<std::int64_t>(d);
        return static_cast<float>(d - static_cast<double>(whole[l]));
      };
      F4 t[kLanes / 4] = {};
      // The wide kernels take four lanes' delays at once where every whole delay fits an int32 lane
      // (tap_delay's value, and its whole part by the same truncation).
      bool fractions_made = false;
      if constexpr (Eight) {
        if (lanes == 8 && max_delay < 2147483647.0) {
          using D4 = double __attribute__((vector_size(32)));
          using I4 = std::int32_t __attribute__((vector_size(16)));
          for (std::size_t q = 0; q < 2; ++q) {
            const double* at = delays + (Pair ? slot * count + base + 4 * q : (base + 4 * q) * per + slot);
            const std::size_t step = Pair ? 1 : per;
            D4 d = {at[0], at[step], at[2 * step], at[3 * step]};
            const D4 most = D4{} + max_delay, two = D4{} + 2.0;
            d = d > most ? most : (d >= two ? d : two);  // NaN and delays below 2 read at 2
            const I4 w = __builtin_convertvector(d, I4);
            t[q] = __builtin_convertvector(d - __builtin_convertvector(w, D4), F4);
            for (std::size_t l = 0; l < 4; ++l) whole[4 * q + l] = w[l];
          }
          fractions_made = true;
        }
      }
      for (std::size_t q = 0; q < kLanes / 4 && !fractions_made; ++q) {
        if (4 * q + 4 <= lanes) {
          const float t0 = fraction(4 * q), t1 = fraction(4 * q + 1), t2 = fraction(4 * q + 2), t3 = fraction(4 * q + 3);
          t[q] = F4{t0, t1, t2, t3};
        } else {
          for (std::size_t l = 4 * q; l < lanes; ++l) t[q][l - 4 * q] = fraction(l);
        }
      }
      for (std::size_t line = 0; line < kReadsPerSpot; ++line) {
        const auto ring_at = [&](std::size_t from) noexcept {
          return [&, from](std::size_t l) noexcept -> const TapRing& {
            return Pair ? *rings[line] : (Slots ? *rings[slot] : *rings[(base + from + l) * per + slot]);
          };
        };
        // A pair's reads lie spot by spot and ring by ring, the samples side by side; others sample by sample.
        const auto out_at = [&](std::size_t from) noexcept {
          return [&, from](std::size_t l) noexcept {
            return Pair ? (slot * kReadsPerSpot + line) * count + base + from + l
                        : ((base + from + l) * per + slot) * kReadsPerSpot + line;
          };
        };
        const TapRing* const* group_rings = Pair ? rings + line : (Slots ? rings + slot : rings + base * per + slot);
        const std::size_t stride = Pair || Slots ? 0 : per;
        if constexpr (Eight) {
          const TapRing& ring = ring_at(0)(0);
          const auto length = static_cast<std::int64_t>(ring.samples.size());
          bool together = lanes == 8 && length >= 2;
          for (std::size_t l = 1; l < 8 && together; ++l) together = whole[l] == whole[0];
          if constexpr (!Pair && !Slots) {
            for (std::size_t l = 1; l < 8 && together; ++l) together = &ring_at(0)(l) == &ring;
          }
          const std::int64_t oldest = together ? tap_index(ring, whole[0] + 2, static_cast<std::int64_t>(base)) : 0;
          if (together && whole[0] >= 2 && whole[0] + 2 <= length - 1 && oldest + 10 < length) {
            using F8 = FloatLanes8;
            F8 xm1, x0, x1, x2;
            const float* at = ring.samples.data() + oldest;
            std::memcpy(&x2, at, sizeof x2);
            std::memcpy(&x1, at + 1, sizeof x1);
            std::memcpy(&x0, at + 2, sizeof x0);
            std::memcpy(&xm1, at + 3, sizeof xm1);
            const F8 t8 = __builtin_shufflevector(t[0], t[1], 0, 1, 2, 3, 4, 5, 6, 7);
            F8 y;
            if constexpr (Pair) {
              tap_cubic_of_flushed(xm1, x0, x1, x2, t8, y);
            } else {
              tap_cubic(xm1, x0, x1, x2, t8, y);
            }
            if constexpr (Pair) {
              std::memcpy(out + out_at(0)(0), &y, sizeof y);
            } else {
              for (std::size_t l = 0; l < 8; ++l) out[out_at(0)(l)] = y[l];
            }
            continue;
          }
        }
        for (std::size_t q = 0; q * 4 < lanes; ++q) {
          tap_read_group4<Pair, Slots>(group_rings + (Pair || Slots ? 0 : 4 * q * per), stride, ring_at(4 * q), out_at(4 * q),
                                whole + 4 * q, t[q], base + 4 * q, std::min<std::size_t>(4, lanes - 4 * q), out);
        }
      }
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void tap_read_runs_wide(const TapRing* const* rings, const double* delays, std::size_t per,
                                                std::size_t count, double max_delay, float* out) noexcept {
  tap_read_runs_body<false, true>(rings, delays, per, count, max_delay, out);
}
[[gnu::target("avx2")]] void tap_read_runs_slots_wide(const TapRing* const* rings, const double* delays, std::size_t per,
                                                      std::size_t count, double max_delay, float* out) noexcept {
  tap_read_runs_body<false, true, true>(rings, delays, per, count, max_delay, out);
}
// With 32 registers: sixteen samples of a slot on one whole delay take each point in one load.
[[gnu::target("avx2,avx512f,avx512vl")]] void tap_read_runs_slots_wide32(const TapRing* const* rings,
                                                                          const double* delays, std::size_t per,
                                                                          std::size_t count, double max_delay,
                                                                          float* out) noexcept {
  tap_read_runs_body<false, true, true, true>(rings, delays, per, count, max_delay, out);
}
[[gnu::target("avx2")]] void tap_read_runs_pair_wide(const TapRing* const* rings, const double* delays, std::size_t per,
                                                     std::size_t count, double max_delay, float* out) noexcept {
  tap_read_runs_body<true, true>(rings, delays, per, count, max_delay, out);
}
// With 32 registers: sixteen samples on one whole delay take each point of a line in one load.
[[gnu::target("avx2,avx512f,avx512vl")]] void tap_read_runs_pair_wide32(const TapRing* const* rings,
                                                                         const double* delays, std::size_t per,
                                                                         std::size_t count, double max_delay,
                                                                         float* out) noexcept {
  tap_read_runs_body<true, true, false, true>(rings, delays, per, count, max_delay, out);
}
#endif

}  // namespace

void tap_read_runs(const TapRing* const* rings, const double* delays, std::size_t per, std::size_t count,
                   double max_delay, float* out) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return tap_read_runs_wide(rings, delays, per, count, max_delay, out);
#endif
  tap_read_runs_body<false, false>(rings, delays, per, count, max_delay, out);
}

void tap_read_runs_slots(const TapRing* const* rings, const double* delays, std::size_t per, std::size_t count,
                         double max_delay, float* out) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use()) return tap_read_runs_slots_wide32(rings, delays, per, count, max_delay, out);
  if (wide_kernels_in_use()) return tap_read_runs_slots_wide(rings, delays, per, count, max_delay, out);
#endif
  tap_read_runs_body<false, false, true>(rings, delays, per, count, max_delay, out);
}

void tap_read_runs_pair(const TapRing* const* rings, const double* delays, std::size_t per, std::size_t count,
                        double max_delay, float* out) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use()) return tap_read_runs_pair_wide32(rings, delays, per, count, max_delay, out);
  if (wide_kernels_in_use()) return tap_read_runs_pair_wide(rings, delays, per, count, max_delay, out);
#endif
  tap_read_runs_body<true, false>(rings, delays, per, count, max_delay, out);
}

}  // namespace vesk::helvix
