// The modal engine.

#include "helvix/engines/modal_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/series_math.h"
#include "helvix/dsp/turn_rows.h"
#include "helvix/engines/band_limited_osc.h"

namespace vesk::helvix {
namespace {

// Roots of cos b cosh b = 1 (free-free beam), found by bisection of cos b - 1 / cosh b near
// (2k + 3) pi / 2; built once.
std::array<std::array<float, 128>, 4> build_ratios() {
  std::array<std::array<float, 128>, 4> r{};
  double beta[128];
  for (int k = 0; k < 128; ++k) {
    double lo = (2 * k + 3) * kPi / 2 - 0.4, hi = (2 * k + 3) * kPi / 2 + 0.4;
    // cos and cosh from the series, as every Helvix path takes them, so the table's bits are the same
    // everywhere.
    auto f = [](double b) {
      constexpr double kLog2E = 1.4426950408889634;
      const double cosh_b = 0.5 * (helvix_exp2_clamped(b * kLog2E) + helvix_exp2_clamped(-b * kLog2E));
      return sin_cos_turns(b / (2.0 * kPi)).second - 1.0 / cosh_b;
    };
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      if ((f(lo) < 0) == (f(mid) < 0)) lo = mid; else hi = mid;
    }
    beta[k] = 0.5 * (lo + hi);
  }
  for (int k = 0; k < 128; ++k) {
    r[0][k] = static_cast<float>(k + 1);
    r[1][k] = static_cast<float>((beta[k] / beta[0]) * (beta[k] / beta[0]));
    r[2][k] = static_cast<float>(0.672229 * (k + 1.25) * (k + 1.25) - 0.050358);
    r[3][k] = static_cast<float>(2 * k + 1);
  }
  return r;
}

const std::array<std::array<float, 128>, 4>& ratios() {
  static const auto table = build_ratios();
  return table;
}

// log2 of each ratio, as the gains' tilt reads it; built once.
const std::array<std::array<double, 128>, 4>& ratio_octaves() {
  static const auto table = [] {
    std::array<std::array<double, 128>, 4> o{};
    for (std::size_t b = 0; b < 4; ++b)
      for (std::size_t k = 0; k < 128; ++k) o[b][k] = helvix_log2_checked(ratios()[b][k]);
    return o;
  }();
  return table;
}

const double* modal_ratio_octaves(std::uint8_t body) noexcept { return ratio_octaves()[body > 3 ? 3 : body].data(); }

// The bank's kernels on lanes of W floats: every lane does one mode's (or one sample's) scalar
// operations in the scalar order, so the bits are those of one mode and one sample at a time.
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  using F = FloatLanes;
  using I = FloatLaneMask;
  using U = FloatLaneBits;
};
template <>
struct Lanes<8> {
  using F = FloatLanes8;
  using I = lanes_detail::Mask8;
  using U = lanes_detail::Bits8;
};

template <int W>
using FV = typename Lanes<W>::F;

// Lanes read and written in place as one unaligned vector (a copy through a local can come out as
// two half-width stores and a whole-width load, which waits for them). The attributes on a class's
// member alias: clang ignores them on an alias template.
template <int W>
struct UnalignedLanes {
  using type [[gnu::aligned(4), gnu::may_alias]] = FV<W>;
};
template <int W>
using UnalignedFV = typename UnalignedLanes<W>::type;
template <int W>
[[gnu::always_inline]] inline FV<W> load_lanes(const float* p) noexcept {
  return *reinterpret_cast<const UnalignedFV<W>*>(p);
}
template <int W>
[[gnu::always_inline]] inline void store_lanes(float* p, FV<W> v) noexcept {
  *reinterpret_cast<UnalignedFV<W>*>(p) = v;
}

// G groups of W modes from mode k over n samples, their memories in registers; row i of `rows` takes
// sample i's weighted outputs. Lanes past `used` run on zero coefficients and are never kept.
// Undriven (every x a zero), g x is a zero: added first it leaves a1 s1 + a2 s2 unchanged but for a
// zero's sign, which the guard clears, so the excitation's product and sum are left out.
// Reread: the coefficients and gains are read from the bank at each use, for kernels with too few
// registers to hold them (held, the compiler copied them all to the stack and read them back there).
// Whole16: a run of 16 samples on whole groups, on its own, so that the other runs' code, which keeps
// the memories in the stack, leaves its registers alone.
template <int W, int G, bool Driven, bool Reread, bool Whole16>
[[gnu::always_inline]] inline void resonate(const ModalBank& b, std::uint32_t k, const float* xs, std::size_t n,
                                            float (*rows)[128]) noexcept {
  using V = FV<W>;
  V g[G], a1[G], a2[G], w[G], s1[G], s2[G];
  const float *gp = b.g + k, *a1p = b.a1 + k, *a2p = b.a2 + k, *wp = b.gains + k;
  float *const s1p = b.s1 + k, *const s2p = b.s2 + k;
  for (int j = 0; j < G; ++j) {
    if constexpr (!Reread) {
      if constexpr (Driven) g[j] = load_lanes<W>(gp + j * W);
      a1[j] = load_lanes<W>(a1p + j * W);
      a2[j] = load_lanes<W>(a2p + j * W);
      w[j] = load_lanes<W>(wp + j * W);
    }
    s1[j] = load_lanes<W>(s1p + j * W);
    s2[j] = load_lanes<W>(s2p + j * W);
  }
  // The addresses made unknown to the compiler at each step (an empty asm that might change them), so
  // that it reads the values again rather than holding them.
  const auto reread = [&]() __attribute__((always_inline)) {
    if constexpr (Reread) {
      if constexpr (Driven) asm volatile("" : "+r"(gp));
      asm volatile("" : "+r"(a1p), "+r"(a2p), "+r"(wp));
      for (int j = 0; j < G; ++j) {
        if constexpr (Driven) g[j] = load_lanes<W>(gp + j * W);
        a1[j] = load_lanes<W>(a1p + j * W);
        a2[j] = load_lanes<W>(a2p + j * W);
        w[j] = load_lanes<W>(wp + j * W);
      }
    }
  };
  // Sample i's step from the newest memories and the older ones, its output written over the older
  // ones: two samples in turn swap the two sets' roles, so no memory is moved from set to set.
  float* row = rows[0] + k;
  const auto step = [&](std::size_t i, V (&newest)[G], V (&older)[G]) __attribute__((always_inline)) {
    reread();
    for (int j = 0; j < G; ++j) {
      V y;
      if constexpr (Driven) {
        y = keep_lanes(g[j] * xs[i] + a1[j] * newest[j] + a2[j] * older[j]);
      } else {
        y = keep_lanes(a1[j] * newest[j] + a2[j] * older[j]);
      }
      older[j] = y;
      store_lanes<W>(row + j * W, y * w[j]);
    }
    row += 128;
  };
  const auto two_steps = [&](std::size_t i) __attribute__((always_inline)) {
    step(i, s1, s2);
    step(i + 1, s2, s1);
  };
  // A whole group's memories are stored as they stand (a copy of a variable length is a library call).
  const bool whole = k + static_cast<std::uint32_t>(G * W) <= b.used;  // every group kept whole
  const auto store_group = [&](int j) __attribute__((always_inline)) {
    store_lanes<W>(s1p + j * W, s1[j]);
    store_lanes<W>(s2p + j * W, s2[j]);
  };
  // The usual run, unrolled: without a loop's fixed registers, no memory is moved or spilled.
  if constexpr (Whole16) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 16; i += 2) two_steps(i);
    for (int j = 0; j < G; ++j) store_group(j);  // straight from the last step's registers
    return;
  }
  std::size_t i = 0;
  if (n == 16) {
#pragma GCC unroll 8
    for (; i < 16; i += 2) two_steps(i);
  } else {
    for (; i + 2 <= n; i += 2) two_steps(i);
  }
  if (i < n) {  // an odd count's last sample: its output becomes the newest, the newest the older
    step(i, s1, s2);
    for (int j = 0; j < G; ++j) std::swap(s1[j], s2[j]);
  }
  for (int j = 0; j < G; ++j) {
    const std::uint32_t at = k + static_cast<std::uint32_t>(j * W);
    const std::uint32_t keep = whole ? W : std::min<std::uint32_t>(W, b.used - at);
    if (keep == W) {
      store_group(j);
      continue;
    }
    float m1[W], m2[W];
    store_lanes<W>(m1, s1[j]);
    store_lanes<W>(m2, s2[j]);
    std::memcpy(s1p + j * W, m1, keep * sizeof(float));
    std::memcpy(s2p + j * W, m2, keep * sizeof(float));
  }
}

// The bank's groups from `done`, G at a time, then the last fewer by the smaller kernels in turn.
// Whole16: a run of 16 samples with every group whole (otherwise each set of groups is looked at).
template <int W, int G, bool Driven, bool Reread, bool Whole16>
[[gnu::always_inline]] inline void resonate_all(const ModalBank& b, const float* xs, std::size_t n, float (*rows)[128],
                                                std::uint32_t done = 0) noexcept {
  const std::uint32_t groups = (b.used + W - 1) / W;
  for (; done + G <= groups; done += G) {
    const std::uint32_t k = done * W;
    if (Whole16 || (n == 16 && k + G * W <= b.used)) resonate<W, G, Driven, Reread, true>(b, k, xs, n, rows);
    else resonate<W, G, Driven, Reread, false>(b, k, xs, n, rows);
  }
  if constexpr (G > 1) resonate_all<W, G - 1, Driven, Reread, Whole16>(b, xs, n, rows, done);
}

// The W x W block of rows r0.. (W consecutive samples) at mode k turned so that column c holds mode
// k + c of the W samples.
template <int W>
[[gnu::always_inline]] inline void transpose(const float* const* r, std::size_t k, FV<W>* c) noexcept {
  FV<W> q[W];
  for (int l = 0; l < W; ++l) q[l] = load_lanes<W>(r[l] + k);
  turn_rows(q);
  for (int l = 0; l < W; ++l) c[l] = q[l];
}

// The mode sums of S x W samples from sample i0, lane by lane: each lane adds its sample's outputs
// one mode after the other from zero, as that sample alone would; the S sums are independent chains.
// Whole: the modes are a whole number of groups (no mode after the last group's).
template <int W, int S, bool Whole = false>
[[gnu::always_inline]] inline void sum_modes(const float (*rows)[128], std::size_t i0, std::uint32_t used,
                                             float* out) noexcept {
  using V = FV<W>;
  V acc[S];
  const float* r[S][W];
  for (int s = 0; s < S; ++s) {
    acc[s] = V{};
    for (int l = 0; l < W; ++l) r[s][l] = rows[i0 + static_cast<std::size_t>(s * W + l)];
  }
  // The whole groups' end as a full-width count: the loop's one register steps and ends by it alone.
  const std::size_t whole = used - used % W;
  std::size_t k = 0;
  for (; k < whole; k += W) {
    for (int s = 0; s < S; ++s) {
      V c[W];
      transpose<W>(r[s], k, c);
      for (int l = 0; l < W; ++l) acc[s] = acc[s] + c[l];
    }
  }
  for (; !Whole && k < used; ++k) {
    for (int s = 0; s < S; ++s) {
      V c;
      for (int l = 0; l < W; ++l) c[l] = r[s][l][k];
      acc[s] = acc[s] + c;
    }
  }
  for (int s = 0; s < S; ++s) store_lanes<W>(out + i0 + s * W, keep_lanes(acc[s]));
}

// The whole run on lanes of W floats, G groups of resonators at a time and S x W samples' sums side
// by side.
template <int W, int G, int S, bool Reread = false>
[[gnu::always_inline]] inline void bank_body(const ModalBank& b, const float* xs, float* out, std::size_t n,
                                             bool driven) noexcept {
  float rows[16][128];
  // The usual run (16 samples, a whole number of groups) on its own: the others' loop counts and
  // partial groups stay out of its way.
  const bool whole16 = n == 16 && b.used % W == 0;
  if (driven) {
    if (whole16) resonate_all<W, G, true, Reread, true>(b, xs, 16, rows);
    else resonate_all<W, G, true, Reread, false>(b, xs, n, rows);
  } else {
    if (whole16) resonate_all<W, G, false, Reread, true>(b, xs, 16, rows);
    else resonate_all<W, G, false, Reread, false>(b, xs, n, rows);
  }
  static_assert(S * W == 16);
  if (whole16) return sum_modes<W, S, true>(rows, 0, b.used, out);  // the usual run's 16 sums at once
  std::size_t i = 0;
  if (n >= static_cast<std::size_t>(S * W)) {
    sum_modes<W, S>(rows, 0, b.used, out);
    i = S * W;
  }
  for (; i + W <= n; i += W) sum_modes<W, 1>(rows, i, b.used, out);
  for (; i < n; ++i) {
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < b.used; ++k) sum += rows[i][k];
    out[i] = flush_sample(sum);
  }
}

void bank_portable(const ModalBank& b, const float* xs, float* out, std::size_t n, bool driven) noexcept {
  bank_body<4, 2, 4>(b, xs, out, n, driven);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_MODAL_WIDE 1
// Four groups (32 modes, the default count) at a time: with 16 registers their coefficients and gains
// are read from memory at each use, but four groups' chains of steps in flight keep the arithmetic busy
// (two left it waiting on each step's latency).
[[gnu::target("avx2")]] void bank_wide(const ModalBank& b, const float* xs, float* out, std::size_t n,
                                        bool driven) noexcept {
  bank_body<8, 4, 2, true>(b, xs, out, n, driven);
}
// The same with 32 vector registers, where the four groups keep their coefficients in registers too.
[[gnu::target("avx2,avx512f,avx512vl")]] void bank_wide32(const ModalBank& b, const float* xs, float* out,
                                                          std::size_t n, bool driven) noexcept {
  bank_body<8, 4, 2>(b, xs, out, n, driven);
}
#else
#define VESK_MODAL_WIDE 0
#endif

float rnd(std::uint64_t& state) noexcept {
  state += kSplitMixGamma;
  return static_cast<float>(splitmix64(state) >> 40) / 16777216.0f;
}

}  // namespace

const float* modal_ratios(std::uint8_t body) noexcept { return ratios()[body > 3 ? 3 : body].data(); }

namespace {

// The kernel in use over the run.
[[gnu::always_inline]] inline void bank_kernel(const ModalBank& bank, const float* xs, float* out, std::size_t n,
                                               bool driven) noexcept {
#if VESK_MODAL_WIDE
  if (wide_registers_in_use()) return bank_wide32(bank, xs, out, n, driven);
  if (wide_kernels_in_use()) return bank_wide(bank, xs, out, n, driven);
#endif
  bank_portable(bank, xs, out, n, driven);
}

// An undriven run with mode 0 silent. Undriven with every memory +0, every mode stays +0 and each sum
// is 0 + (+-0)... = +0: nothing runs. On its own, so that the usual call (mode 0 ringing, or driven)
// goes straight to the kernel without saving registers for the look.
[[gnu::noinline]] void bank_run_quiet(const ModalBank& bank, const float* xs, float* out, std::size_t n) noexcept {
  std::uint32_t lanes[4] = {}, bits = 0;
  const std::uint32_t quads = bank.used & ~3u;
  for (std::uint32_t k = 0; k < quads; k += 4)
    for (std::uint32_t l = 0; l < 4; ++l)
      lanes[l] |= std::bit_cast<std::uint32_t>(bank.s1[k + l]) | std::bit_cast<std::uint32_t>(bank.s2[k + l]);
  for (std::uint32_t k = quads; k < bank.used; ++k)
    bits |= std::bit_cast<std::uint32_t>(bank.s1[k]) | std::bit_cast<std::uint32_t>(bank.s2[k]);
  if ((bits | lanes[0] | lanes[1] | lanes[2] | lanes[3]) == 0) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  bank_kernel(bank, xs, out, n, false);
}

// modal_bank_run for 1 <= n <= 16 samples, driven when an excitation sample is not zero. Inline: the
// engine's chunk hands its bank over without a call of its own.
[[gnu::always_inline]] inline void bank_run(const ModalBank& bank, const float* xs, float* out, std::size_t n, bool driven) noexcept {
  if (bank.used > 128) return;
  // Mode 0 rings longest (damping shortens the higher modes): while it rings, the bank is not silent.
  const bool first_rings =
      bank.used > 0 && (std::bit_cast<std::uint32_t>(bank.s1[0]) | std::bit_cast<std::uint32_t>(bank.s2[0])) != 0;
  if (!driven && !first_rings) return bank_run_quiet(bank, xs, out, n);
  bank_kernel(bank, xs, out, n, driven);
}

}  // namespace

void modal_bank_run(const ModalBank& bank, const float* xs, float* out, std::size_t n) noexcept {
  if (n > 16) n = 16;
  if (n == 0) return;
  // Read as a whole run, without a branch per value.
  std::uint32_t nonzero = 0;
  for (std::size_t i = 0; i < n; ++i) nonzero |= static_cast<std::uint32_t>(xs[i] != 0.0f);
  bank_run(bank, xs, out, n, nonzero != 0);
}

ModalEngine::ModalEngine(std::uint32_t tag, const EngineConfig& config, std::uint8_t part, std::uint8_t slot,
                         float rate)
    : rate_(rate > 1.0f ? rate : 1.0), limit_(config.modes), tag_(tag), part_(part), slot_(slot) {
  bow_k_ = static_cast<float>(12566.370614359172 / rate_);
  (void)ratios();
  (void)ratio_octaves();
  (void)part_;
  (void)slot_;
}

inline std::uint16_t ModalEngine::mode_count(const ModalParams& p) const noexcept {
  std::uint16_t n = std::min<std::uint16_t>(p.modes, 128);
  if (limit_ != 0) n = std::min(n, limit_);
  return std::max<std::uint16_t>(n, 1);
}

float ModalEngine::cost(const EngineParams& settings, std::uint8_t) const noexcept {
  if (settings.tag != engine_family::kModal) return 0.0f;
  return 5.0f * static_cast<float>(mode_count(settings.modal));
}

void ModalEngine::renew() noexcept {
  renew_each(voices_);
  renew_each(pitch_memos_);
}

void ModalEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  Voice& voice = voices_[engine_voice_index(v)];
  const float g = std::isfinite(note.velocity) ? std::clamp(note.velocity, 0.0f, 1.0f) : 0.0f;
  voice.random = splitmix64(splitmix64(splitmix64(note.seed ^ kSplitMixGamma) ^ 0x8daa51968c976818ull) ^
                              ((static_cast<std::uint64_t>(note.seed_b) << 32) | note.seed_a));
  voice.active = 1;
  voice.velocity = g;
  voice.strike_amp = g;
  const double l = (1.0 - g) * 0.0056 + 0.0004;
  voice.strike_decay = static_cast<float>(helvix_exp2_clamped(-1.4426950408889634 / (rate_ * l)));
  voice.strike_left = static_cast<std::uint32_t>(std::min(rate_ * l * 9.210340371976182, 192000.0));
  if (!voice.valid || note.start_mode == 1 || note.start_mode == 3) {
    std::fill(std::begin(voice.s1), std::end(voice.s1), 0.0f);
    std::fill(std::begin(voice.s2), std::end(voice.s2), 0.0f);
    voice.valid = 1;
  }
}

// The coefficients of the modes below Nyquist (up to `count`), their series run side by side.
void ModalEngine::tune(Voice& voice, float decay, float damp, std::uint16_t count, std::uint8_t body,
                       double f0) const noexcept {
  const float* ratio = modal_ratios(body);
  std::uint32_t used = 0;
  while (used < count && used < 128) {
    const double fk = f0 * ratio[used];
    if (!(fk > 0) || !(fk < rate_ / 2)) break;
    ++used;
  }
  double r[128];
  float c[128];
  for (std::uint32_t k = 0; k < used; ++k) {
    const double frac = count < 2 ? 0.0 : static_cast<double>(k) / (count - 1);
    const double T = std::max(decay * (1.0 - damp * frac), decay * 0.05);
    r[k] = -9.965784284662087 / std::max(rate_ * T, 1.0);
    c[k] = static_cast<float>(f0 * ratio[k] / rate_);
  }
  helvix_exp2_clamped_many(r, r, used);
  cos_turns_many(c, c, used);
  for (std::uint32_t k = 0; k < used; ++k) {
    const double rk = r[k], ck = c[k];
    // Rounded to f32 apart, 2 r c and -r^2 of a mode near 0 Hz (c rounds to 1) can leave one pole of
    // the pair at or beyond 1, and the mode then rings on or grows without end. a1 is kept at most
    // 2 sqrt(-a2), which keeps the pair complex (or double) at radius sqrt(-a2) < 1. Only a mode whose
    // c rounds to 1 reaches that bound (below about 1.9 Hz at 48 kHz, 15 Hz at 384 kHz, 30 Hz at 768 kHz);
    // every other mode's coefficients keep their bits.
    const float a2 = static_cast<float>(-rk * rk);
    const double most = 2 * std::sqrt(-static_cast<double>(a2));
    float a1 = static_cast<float>(std::min(2 * rk * ck, most));
    if (static_cast<double>(a1) > most) a1 = std::nextafter(a1, 0.0f);
    voice.a1[k] = a1;
    voice.a2[k] = a2;
    voice.g[k] = static_cast<float>((1 - rk) * std::sqrt(std::max(rk * rk + 1 - 2 * rk * (2 * ck * ck - 1), 0.0)));
  }
  for (std::uint32_t k = used; k < 128; ++k) voice.a1[k] = voice.a2[k] = voice.g[k] = 0.0f;
  voice.used = used;
  voice.key_decay = decay;
  voice.key_damp = damp;
  voice.key_count = count;
  voice.key_body = body;
  voice.key_f0 = f0;
}

// The modes' output gains: 1 / sqrt(count), tilted by (2 bright - 1) x 12 dB per octave of the ratio.
void ModalEngine::tilt(Voice& voice, float bright, std::uint16_t count, std::uint8_t body) noexcept {
  const double norm = 1.0 / std::sqrt(static_cast<double>(count));
  const double* octaves = modal_ratio_octaves(body);
  const float slope = (2 * bright - 1) * 12;
  const std::uint32_t n = std::min<std::uint32_t>(count, 128);
  double e[128];
  for (std::uint32_t k = 0; k < n; ++k) e[k] = slope * octaves[k] * 0.1660964047443681;
  helvix_exp2_clamped_many(e, e, n);
  for (std::uint32_t k = 0; k < 128; ++k) voice.gains[k] = k < n ? static_cast<float>(norm * e[k]) : 0.0f;
  voice.bright = bright;
  voice.body = body;
  voice.count = count;
}

[[gnu::always_inline]] inline void ModalEngine::process_body(std::uint32_t v, const EngineParams& settings,
                                                           const PitchTrack& pitch, CrossSource cross, float* out,
                                                           std::size_t n) noexcept {
  if (settings.tag != engine_family::kModal) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  if (n == 0) return;
  if (n > 16) n = 16;
  const std::uint32_t vi = engine_voice_index(v);
  Voice& voice = voices_[vi];
  const ModalParams& p = settings.modal;
  const std::uint16_t N = mode_count(p);
  const std::uint8_t body = p.type > 3 ? 3 : p.type;
  double f0 = pitch_first_frequency(pitch, pitch_memos_[vi], engine_a4(p.a4));
  // A4 or a start pitch that is not finite makes the fundamental NaN: no mode lies above 0 Hz, so the
  // bank holds none and the voice is silent (the shared readers would play 440 Hz or a near-0 Hz key).
  if (!std::isfinite(p.a4) || !std::isfinite(pitch.mode == 1 ? pitch.values[0] : pitch.start))
    f0 = std::numeric_limits<double>::quiet_NaN();
  const float decay = std::isfinite(p.decay) ? std::clamp(p.decay, 0.01f, 20.0f) : 1.2f;
  const float damp = std::isfinite(p.damp) ? std::clamp(p.damp, 0.0f, 1.0f) : 0.0f;
  if (decay != voice.key_decay || damp != voice.key_damp || N != voice.key_count || body != voice.key_body ||
      f0 != voice.key_f0)
    tune(voice, decay, damp, N, body, f0);
  const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
  const float u = c > 1 ? 2.0f * static_cast<float>(vi) / static_cast<float>(c - 1) - 1.0f : 0.0f;
  float b = p.bright + 0.25f * (p.width * u + p.width_offset * u);
  b = std::isfinite(b) ? std::clamp(b, 0.0f, 1.0f) : 0.5f;
  if (b != voice.bright || body != voice.body || N != voice.count) tilt(voice, b, N, body);
  // The excitation of the whole sub-block first: it never depends on the resonators. A strike that
  // has ended excites nothing (the usual chunk after a note's first few milliseconds): the undriven
  // bank reads no excitation, so none is written.
  float xs[16];
  const bool struck_out = p.exciter == 0 && voice.strike_left == 0;
  for (std::size_t i = 0; i < (struck_out ? 0 : n); ++i) {
    float x = 0.0f;
    if (p.exciter == 0) {
      if (voice.strike_left > 0) {
        --voice.strike_left;
        x = voice.strike_amp * (2.0f * rnd(voice.random) - 1.0f);
        voice.strike_amp *= voice.strike_decay;
      }
    } else if (p.exciter == 1) {
      if (voice.active) {
        voice.bow = voice.bow + bow_k_ * ((2.0f * rnd(voice.random) - 1.0f) - voice.bow);
        x = voice.velocity * voice.bow * 0.5f;
      }
    } else if (cross.data != nullptr && i < cross.count) {
      x = std::isfinite(cross.data[i]) ? cross.data[i] : 0.0f;
    }
    xs[i] = x;
  }
  const ModalBank bank{voice.g, voice.a1, voice.a2, voice.gains, voice.s1, voice.s2, voice.used};
  // An ended strike's excitation is known to be zero throughout: no need to look.
  if (struck_out) bank_run(bank, xs, out, n, false);
  else modal_bank_run(bank, xs, out, n);
}

void ModalEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                          float* out, std::size_t n) noexcept {
  process_body(v, settings, pitch, cross, out, n);
}

#if VESK_MODAL_WIDE
[[gnu::target("avx2")]] void ModalEngine::process_wide(std::uint32_t v, const EngineParams& settings,
                                                      const PitchTrack& pitch, CrossSource cross, float* out,
                                                      std::size_t n) noexcept {
  process_body(v, settings, pitch, cross, out, n);
}
#endif

}  // namespace vesk::helvix
