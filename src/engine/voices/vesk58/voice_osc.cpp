#include "engine/voices/vesk58/voice_osc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/run_length.h"
#include "base/wide_kernels.h"
#include "engine/dsp/blep_oscillators.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double frac(double x) noexcept { return x - std::floor(x); }

double decay_share(double sr, double seconds) noexcept { return 1.0 - std::exp(-4.6 / std::max(sr * seconds, 1.0)); }

void step_envelope(double& value, std::uint8_t& stage, double att, double dec, double sustain, double rel) noexcept {
  switch (stage) {
    case kAttack:
      value += att;
      if (value >= 1.0) {
        value = 1.0;
        stage = kDecaySustain;
      }
      break;
    case kDecaySustain: value += (sustain - value) * dec; break;
    case kRelease:
      value -= value * rel;
      if (value < 0.0001) {
        value = 0.0;
        stage = kIdle;
      }
      break;
    default: break;
  }
}

double next_noise(std::uint32_t& state) noexcept {
  state = xorshift32(state);
  return unit_noise(state);
}

}  // namespace

std::uint32_t xorshift32(std::uint32_t x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

PartDerived derive_part(const PartSettings& s, double sr) noexcept {
  PartDerived d;
  derive_part_into(d, s, sr);
  return d;
}

void derive_part_into(PartDerived& d, const PartSettings& s, double sr) noexcept {
  PartDerived::Made& m = d.made;
  const bool same_rate = m.sr == sr;
  auto share = [&](double seconds, double& made, double& out) {
    if (same_rate && made == seconds) return;
    made = seconds;
    out = decay_share(sr, seconds);
  };
  // An attack step: +0 and -0 give the same quotient (the product is below 1).
  auto attack = [&](double seconds, double& made, double& out) {
    if (same_rate && made == seconds) return;
    made = seconds;
    out = 1.0 / std::max(sr * seconds, 1.0);
  };
  d.sr = sr;
  attack(s.fenv_a, m.fenv_a, d.fenv_att);
  share(s.fenv_d, m.fenv_d, d.fenv_dec);
  share(s.fenv_r, m.fenv_r, d.fenv_rel);
  attack(s.aenv_a, m.aenv_a, d.aenv_att);
  share(s.aenv_d, m.aenv_d, d.aenv_dec);
  share(s.aenv_r, m.aenv_r, d.aenv_rel);
  // The LFO's step keeps the rate's sign, so -0 is told from +0 by the bits.
  if (!same_rate || std::bit_cast<std::uint64_t>(m.lfo_rate) != std::bit_cast<std::uint64_t>(s.lfo_rate)) {
    m.lfo_rate = s.lfo_rate;
    d.lfo_inc = s.lfo_rate / sr;
  }
  m.sr = sr;
  const bool same_detune = m.ss_detune == s.osc1_ss_detune;
  m.ss_detune = s.osc1_ss_detune;
  // The pan weights: a spread of +0 or -0 gives the same weights.
  const bool same_spread = m.ss_spread == s.osc1_ss_spread;
  m.ss_spread = s.osc1_ss_spread;
  for (int i = 0; i < kSupersawCount && !(same_detune && same_spread); ++i) {
    const double t = kSupersawTable[static_cast<std::size_t>(i)];
    if (!same_detune) d.ss_ratio[static_cast<std::size_t>(i)] = std::exp2(t * s.osc1_ss_detune * 45.0 / 1200.0);
    if (same_spread) continue;
    const double k = t * s.osc1_ss_spread;
    d.ss_left[static_cast<std::size_t>(i)] = (1.0 - std::max(k, 0.0)) / 12.0;
    d.ss_right[static_cast<std::size_t>(i)] = (1.0 + std::min(k, 0.0)) / 12.0;
  }
  d.pw = std::clamp(s.osc1_pw, 0.05, 0.95);
  d.fine1 = s.osc1_fine / 100.0;
  d.fine2 = s.osc2_fine / 100.0;
  const double mix_sum = s.mix_osc1 + s.mix_osc2 + s.mix_noise;
  if (!(m.mix_sum == mix_sum)) {
    m.mix_sum = mix_sum;
    d.mix_norm = 1.0 / std::max(mix_sum, 1.0);
  }
  d.lfo_used = s.lfo_pitch != 0.0 || s.lfo_filter != 0.0 || s.lfo_amp != 0.0;
}

namespace {

// LFO: the phase steps first; a wrap draws a new sample-and-hold value. Its value only matters
// when some amount uses it (it is finite, so times 0 it adds nothing).
struct LfoState {
  double phase, sh_value;
  std::uint32_t sh_state;
};
[[gnu::always_inline]] inline LfoState lfo_state(const VoiceOscState& v) noexcept {
  return {v.lfo_phase, v.sh_value, v.sh_state};
}
[[gnu::always_inline]] inline void store_lfo(VoiceOscState& v, const LfoState& l) noexcept {
  v.lfo_phase = l.phase;
  v.sh_value = l.sh_value;
  v.sh_state = l.sh_state;
}
[[gnu::always_inline]] inline void step_lfo_phase(LfoState& l, double inc) noexcept {
  l.phase += inc;
  if (l.phase >= 1.0) {
    l.phase -= 1.0;
    l.sh_state = xorshift32(l.sh_state);
    l.sh_value = unit_noise(l.sh_state);
  }
}
[[gnu::always_inline]] inline double step_lfo(LfoState& l, const PartSettings& s, const PartDerived& d) noexcept {
  step_lfo_phase(l, d.lfo_inc);
  if (!d.lfo_used) return 0.0;
  const double ph = l.phase;
  switch (s.lfo_wave) {
    case 0: return std::sin(kTwoPi * ph);
    case 1: return 1.0 - 4.0 * std::abs(frac(ph + 0.25) - 0.5);
    case 2: return 2.0 * ph - 1.0;
    case 3: return ph < 0.5 ? 1.0 : -1.0;
    default: return l.sh_value;
  }
}

// Envelopes.
struct EnvState {
  double fenv, aenv;
  std::uint8_t fenv_stage, aenv_stage;
};
[[gnu::always_inline]] inline EnvState env_state(const VoiceOscState& v) noexcept {
  return {v.fenv_value, v.aenv_value, v.fenv_stage, v.aenv_stage};
}
[[gnu::always_inline]] inline void store_env(VoiceOscState& v, const EnvState& e) noexcept {
  v.fenv_value = e.fenv;
  v.aenv_value = e.aenv;
  v.fenv_stage = e.fenv_stage;
  v.aenv_stage = e.aenv_stage;
}
[[gnu::always_inline]] inline void step_envelopes(EnvState& e, const PartSettings& s, const PartDerived& d) noexcept {
  step_envelope(e.fenv, e.fenv_stage, d.fenv_att, d.fenv_dec, s.fenv_s, d.fenv_rel);
  step_envelope(e.aenv, e.aenv_stage, d.aenv_att, d.aenv_dec, s.aenv_s, d.aenv_rel);
}

// An envelope in decay-sustain whose next step leaves it where it is stays there: the step is the
// same sum of the same values every sample. A run then skips its steps (same bits, no waiting on them).
[[gnu::always_inline]] inline bool envelope_holds(double value, std::uint8_t stage, double dec,
                                                  double sustain) noexcept {
  return stage == kDecaySustain && value + (sustain - value) * dec == value;
}
struct EnvHolds {
  bool fenv, aenv;
};
[[gnu::always_inline]] inline EnvHolds env_holds(const EnvState& e, const PartSettings& s, const PartDerived& d) noexcept {
  return {envelope_holds(e.fenv, e.fenv_stage, d.fenv_dec, s.fenv_s),
          envelope_holds(e.aenv, e.aenv_stage, d.aenv_dec, s.aenv_s)};
}

// An envelope that moves over a run: its value after each frame's step, segment by segment (an attack
// until it tops out, then decay-sustain; a release until it falls silent, then idle), by
// step_envelope's arithmetic without asking the stage every frame.
void envelope_moves(double& value, std::uint8_t& stage, double att, double dec, double sustain, double rel,
                    std::size_t n, double* out) noexcept {
  double x = value;
  std::size_t j = 0;
  while (j < n) {
    switch (stage) {
      case kAttack:
        while (j < n) {
          x += att;
          if (x >= 1.0) {
            x = 1.0;
            stage = kDecaySustain;
            out[j++] = x;
            break;
          }
          out[j++] = x;
        }
        break;
      case kDecaySustain:
        for (; j < n; ++j) {
          x += (sustain - x) * dec;
          out[j] = x;
        }
        break;
      case kRelease:
        while (j < n) {
          x -= x * rel;
          if (x < 0.0001) {
            x = 0.0;
            stage = kIdle;
            out[j++] = x;
            break;
          }
          out[j++] = x;
        }
        break;
      default:
        for (; j < n; ++j) out[j] = x;
        break;
    }
  }
  value = x;
}

// An envelope over a run, by envelope_moves; one that holds keeps its value: then only out[0] is
// written, and the stride of the values (0, else 1) says so. The hold, a settled note's usual case, is
// taken here in line (its call cost more than it does).
[[gnu::always_inline]] inline std::size_t envelope_run(double& value, std::uint8_t& stage, double att, double dec,
                                                       double sustain, double rel, bool holds, std::size_t n,
                                                       double* out) noexcept {
  if (holds) {
    out[0] = value;
    return 0;
  }
  envelope_moves(value, stage, att, dec, sustain, rel, n, out);
  return 1;
}

// Pitch and increments (the increments are remade only when their exponent changes).
struct PitchStep {
  double lfo_pitch, dt1, dt2;
};
[[gnu::always_inline]] inline PitchStep step_pitch(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                   double lfo) noexcept {
  const double sr = d.sr;
  // A zero detune (of either sign) divides to itself: the division, whose wait the increments' test
  // would share, is skipped (it is not made outside the dual mode).
  const double detune = v.detune_cents == 0.0 ? v.detune_cents : v.detune_cents / 100.0;
  const double lfo_pitch = lfo * s.lfo_pitch * 2.0 + detune;
  const double base = s.tuning_offset + v.pitch + lfo_pitch - 69.0;
  const double e1 = base + s.osc1_coarse + d.fine1;
  const double e2 = base + s.osc2_coarse + d.fine2;
  if (e1 != v.key1 || e2 != v.key2 || sr != v.key_sr) {
    v.key1 = e1;
    v.key2 = e2;
    v.key_sr = sr;
    v.dt1 = std::clamp(440.0 * std::exp2(e1 / 12.0) / sr, 0.0, 0.45);
    v.dt2 = std::clamp(440.0 * std::exp2(e2 / 12.0) / sr, 0.0, 0.45);
  }
  return {lfo_pitch, v.dt1, v.dt2};
}

// The cutoff offset and the amplitude of a sample, from the terms that hold while the LFO's value
// does: (envelope term + key term) + LFO term and (velocity term x envelope) x LFO term.
struct ResultTerms {
  double key, lfo_cut, velocity, lfo_amp;
};
[[gnu::always_inline]] inline ResultTerms result_terms(const VoiceOscState& v, const PartSettings& s,
                                                       double lfo) noexcept {
  return {(v.pitch - 60.0) * (1.0 / 12.0) * s.f_key, lfo * s.lfo_filter * 2.0,
          1.0 - s.amp_vel + s.amp_vel * v.velocity, 1.0 - s.lfo_amp * 0.25 * (1.0 - lfo)};
}
[[gnu::always_inline]] inline double cutoff_offset_of(const EnvState& e, const PartSettings& s,
                                                      const ResultTerms& r) noexcept {
  return e.fenv * s.f_env * 5.0 + r.key + r.lfo_cut;
}
[[gnu::always_inline]] inline double amplitude_of(const VoiceOscState& v, double aenv, const PartSettings& s,
                                                  const ResultTerms& r) noexcept {
  const double env = s.amp_mode ? (v.gate ? 1.0 : 0.0) : v.has_ext_amp ? v.ext_amp : aenv;
  return r.velocity * env * r.lfo_amp;
}

// Oscillator 1's value for every wave but the SUPERSAW, at FM offset fm.
[[gnu::always_inline]] inline double osc1_plain(std::uint32_t wave, VoiceOscState& v, const PartDerived& d,
                                                double dt1, double fm) noexcept {
  const double t = frac(v.osc1_phase + fm);
  switch (wave) {
    case 0: return 2.0 * t - 1.0 - polyblep(t, dt1);
    case 1:
    case 2: {
      const double w = wave == 2 ? 0.5 : d.pw;
      return (t < w ? 1.0 : -1.0) + polyblep(t, dt1) - polyblep(frac(t + 1.0 - w), dt1);
    }
    case 3: return 1.0 - 4.0 * std::abs(t - 0.5);
    case 4: return std::sin(kTwoPi * (v.osc1_phase + fm));
    default: return next_noise(v.noise_state);
  }
}

// Oscillator 1's phase step; true when it wrapped.
[[gnu::always_inline]] inline bool step_osc1(VoiceOscState& v, double dt1) noexcept {
  double p1 = v.osc1_phase + dt1;
  const bool wrapped = p1 >= 1.0;
  if (wrapped) p1 -= 1.0;
  v.osc1_phase = p1;
  return wrapped;
}

// Oscillator 2's raw value and phase step.
[[gnu::always_inline]] inline double step_osc2(std::uint32_t wave, VoiceOscState& v, double dt2) noexcept {
  const double t2 = v.osc2_phase;
  double o2 = 0.0;
  switch (wave) {
    case 0: o2 = 2.0 * t2 - 1.0 - polyblep(t2, dt2); break;
    case 1: o2 = (t2 < 0.5 ? 1.0 : -1.0) + polyblep(t2, dt2) - polyblep(frac(t2 + 0.5), dt2); break;
    case 2: o2 = 1.0 - 4.0 * std::abs(t2 - 0.5); break;
    case 3: o2 = std::sin(kTwoPi * t2); break;
    default: o2 = next_noise(v.noise_state); break;
  }
  double p2 = t2 + dt2;
  if (p2 >= 1.0) p2 -= 1.0;
  v.osc2_phase = p2;
  v.osc2_last = o2;
  return o2;
}

// Whether the link is the ring (osc2_link 2), and whether oscillator 1 sounds in stereo (only the
// SUPERSAW, osc1_wave 6, has a right channel of its own).
[[gnu::always_inline]] inline bool ring_linked(const PartSettings& s) noexcept { return s.osc2_link == 2; }
[[gnu::always_inline]] inline bool stereo_osc1(const PartSettings& s) noexcept { return s.osc1_wave == 6; }

// The link's ring modulation of oscillator 2's contribution.
[[gnu::always_inline]] inline double ring(const PartSettings& s, double o2, double left1, double right1) noexcept {
  if (!ring_linked(s)) return o2;
  const double depth = s.osc2_depth;
  return (1.0 - depth) * o2 + (left1 + right1) * 0.5 * o2 * 1.5 * depth;
}

// A run's values of one quantity per frame: frame j's is at p[j * stride] (stride 0: one value for
// the whole run).
struct Steps {
  const double* p;
  std::size_t stride;
  double operator[](std::size_t j) const noexcept { return p[j * stride]; }
};

// The twelve SUPERSAW saws over n frames: oscillator 1 increments dt1[j], FM offsets fm[j] (none when
// fm is null), outputs left[j] and right[j]. The saws run side by side in vectors of W lanes whose
// phases stay in registers across the frames; the sums keep the order of four partial sums of three
// saws each (saws i, i + 4, i + 8), then (0 + 1) + (2 + 3), whatever the width.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

// The four-lane test and compare below take and give their vectors by value (VESK_X86_BY_VALUE_FORMS).
#if VESK_X86_BY_VALUE_FORMS
// The four-lane test by one instruction (the lanes' sign bits tested in place, where taking them out
// to a register took a second); only the four-lane kernels (which inline it) run it.
[[gnu::target("avx2")]] inline bool any_quad(V4 mask) noexcept {
  return _mm256_testz_pd(__m256d(mask), __m256d(mask)) == 0;
}
#endif

// Whether any lane of a comparison's mask is set: by one instruction where it can be (a four-lane mask
// only in the AVX2 kernels, Wide, which inline the test).
template <bool Wide, class M>
[[gnu::always_inline]] inline bool any_lane(M mask) noexcept {
#if VESK_X86_BY_VALUE_FORMS
  if constexpr (Wide && sizeof(M) == sizeof(V4)) return any_quad(__builtin_bit_cast(V4, mask));
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (sizeof(M) == sizeof(V2)) return _mm_movemask_pd(__builtin_bit_cast(__m128d, mask)) != 0;
#endif
  auto any = mask[0];
  for (std::size_t i = 1; i < sizeof(M) / sizeof(mask[0]); ++i) any |= mask[i];
  return any != 0;
}

#if VESK_X86_BY_VALUE_FORMS
// x > top (x >= top with OrEqual) in four lanes by one compare in that order, which reads the top from
// memory.
template <bool OrEqual>
[[gnu::target("avx2")]] inline V4 above_quad(V4 x, V4 top) noexcept {
  return V4(_mm256_cmp_pd(__m256d(x), __m256d(top), OrEqual ? _CMP_GE_OQ : _CMP_GT_OQ));
}
#endif

// x > top lane by lane (x >= top with OrEqual). In the four-lane kernels (Wide, which inline it) by a
// compare that keeps the operands' order: the compiler's own form swaps them, and the top then took a
// register each frame.
template <bool Wide, bool OrEqual = false, class V>
[[gnu::always_inline]] inline auto above(V x, V top) noexcept {
#if VESK_X86_BY_VALUE_FORMS
  if constexpr (Wide && sizeof(V) == sizeof(V4))
    return __builtin_bit_cast(decltype(x > top), above_quad<OrEqual>(x, top));
#endif
  if constexpr (OrEqual) return x >= top;
  else return x > top;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK58_SUM_QUADS 1
// Four frames' sums (p0 + p1) + (p2 + p3) of their partial sums p, stored as one vector: the pairs by
// horizontal adds (pair_sums of frames 0 and 1, then of 2 and 3, each made as soon as its two frames
// are done: held until the fourth frame, the partial sums went through the stack), then the two halves
// of each frame added lane for lane. The partial sums lack the leading +0 of the frame-by-frame sums,
// which only turns a sum of -0 terms alone into +0, and no side's sum is one (a sum is -0 only when
// all its terms are): each side has a weight of 1/12 or not a number (derive_part_into's weights of
// the table's saws at -1 and +1 whatever the spread), and that weight's product is never -0, no saw
// being -0 (the difference of a phase and 1, less +0 or a step made of differences with 1) nor, when
// not 0, small enough for the product to underflow (each of those terms 0 or at least 2^-54).
// (These two take and give their vectors by reference: the kernel template calling them is built
// without AVX, and clang rejects a 256-bit vector passed or returned by value across that boundary.)
[[gnu::target("avx2")]] inline void pair_sums(const V4& x0, const V4& x1, V4& out) noexcept {
  out = V4(_mm256_hadd_pd(__m256d(x0), __m256d(x1)));
}
[[gnu::target("avx2")]] inline void sum_quads(const V4& pairs_01, const V4& pairs_23, double* out) noexcept {
  const __m256d a = __m256d(pairs_01), b = __m256d(pairs_23);
  const __m256d pairs01 = _mm256_permute2f128_pd(a, b, 0x20), pairs23 = _mm256_permute2f128_pd(a, b, 0x31);
  _mm256_storeu_pd(out, _mm256_add_pd(pairs01, pairs23));
}
#else
#define VESK58_SUM_QUADS 0
#endif

// Each saw's increment and its reciprocal, remade when oscillator 1's increment or the detune moved;
// whether they were.
[[gnu::always_inline]] inline bool supersaw_refresh(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                    double dt) noexcept {
  if (dt == v.ss_dt && s.osc1_ss_detune == v.ss_detune) return false;
  v.ss_dt = dt;
  v.ss_detune = s.osc1_ss_detune;
  for (std::size_t i = 0; i < kSupersawCount; ++i) {
    v.ss_inc[i] = std::min(std::max(dt * d.ss_ratio[i], 0.0), 0.45);
    v.ss_inv[i] = v.ss_inc[i] > 0.0 ? 1.0 / v.ss_inc[i] : 0.0;
  }
  return true;
}

// Without FM (Fm false, fm null) the phases, increments and tops are held doubled: doubling is exact,
// so each sum, wrap and comparison gives the doubled value of the plain one, and the saw 2 x phase - 1
// takes one subtraction.
template <class V, std::size_t W, bool DtHeld = false, bool Fm = true>
[[gnu::always_inline]] inline void supersaw_kernel(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                   Steps dt1, const double* fm, std::size_t n,
                                                   double* left, double* right) noexcept {
  static_assert(W == 2 || W == 4);
  constexpr std::size_t G = kSupersawCount / W;
  constexpr double kScale = Fm ? 1.0 : 2.0;
  V ph[G], inc[G], inv[G], top[G], near[G], wl[G], wr[G];
  // The loads written out (rolled, each vector went through a stack copy before its register).
  auto load_increments = [&] {
#pragma GCC unroll 6
    for (std::size_t g = 0; g < G; ++g) {
      V plain_inc;
      std::memcpy(&plain_inc, &v.ss_inc[g * W], sizeof(V));
      std::memcpy(&inv[g], &v.ss_inv[g * W], sizeof(V));
      const V plain_top = 1.0 - plain_inc;
      inc[g] = kScale * plain_inc;
      top[g] = kScale * plain_top;
      // A saw below its increment has 2 x phase - 1 <= 2 x increment - 1, one above its top has it at
      // least 2 x top - 1 (the rounding keeps the order): a magnitude below both is no edge.
      const V head_near = 1.0 - 2.0 * plain_inc, tail_near = 2.0 * plain_top - 1.0;
      near[g] = tail_near < head_near ? tail_near : head_near;
    }
  };
#pragma GCC unroll 6
  for (std::size_t g = 0; g < G; ++g) {
    std::memcpy(&ph[g], &v.supersaw_phases[g * W], sizeof(V));
    ph[g] = kScale * ph[g];
    std::memcpy(&wl[g], &d.ss_left[g * W], sizeof(V));
    std::memcpy(&wr[g], &d.ss_right[g * W], sizeof(V));
  }
  load_increments();
  using Mask = decltype(ph[0] < ph[0]);
  // Without FM, whether some saw may be at an edge in the next frame, found as the phases step: a
  // phase stays in [+0, 1), so a step that ends above the top either wrapped (the next phase is then
  // below its increment, or not) or leaves the phase above the top; a step that does not wrap cannot
  // end below the increment. Made exactly from the phases at the start and when the increments move.
  Mask edge_next = {};
  auto edges_from_phases = [&]() __attribute__((always_inline)) {
    edge_next = Mask{};
    for (std::size_t g = 0; g < G; ++g) edge_next |= (ph[g] < inc[g]) | above<W == 4>(ph[g], top[g]);
  };
  edges_from_phases();
  auto refresh = [&](double dt) {
    if (!supersaw_refresh(v, s, d, dt)) return;
    load_increments();
    edges_from_phases();
  };
  const V zero = {};
  auto wrap = [&](V& x) __attribute__((always_inline)) { x = x >= kScale ? x - kScale : x; };
  // With DtHeld the increments hold for the run: they are checked once, before it.
  if (DtHeld && n > 0) refresh(dt1[0]);
  // Frame j's saws (the 1/12 is in the pan weights), their phases stepped.
  auto saws = [&](std::size_t j, V* saw) __attribute__((always_inline)) {
    if (!DtHeld) refresh(dt1[j]);
    V pos[G];
    constexpr auto kMagnitudeBits = std::numeric_limits<std::int64_t>::max();
    Mask at_edge = fm == nullptr ? edge_next : Mask{};
    // Without FM a step that wraps ends above the top: its wrap is made here, only in a frame that
    // follows such a step.
    const bool wraps = !Fm && any_lane<W == 4>(at_edge);
    if (wraps)
      for (std::size_t g = 0; g < G; ++g) wrap(ph[g]);
    for (std::size_t g = 0; g < G; ++g) {
      pos[g] = ph[g];
      if (fm != nullptr)
        for (std::size_t i = 0; i < W; ++i) pos[g][i] = frac(fm[j] + ph[g][i]);
      saw[g] = Fm ? 2.0 * pos[g] - 1.0 : pos[g] - 1.0;
      // With FM the edges tested by the saw's magnitude (one comparison where the phase took two): a
      // test that may say yes for no edge, the exact tests being made below.
      if (fm != nullptr) {
        const V magnitude = __builtin_bit_cast(V, __builtin_bit_cast(Mask, saw[g]) & kMagnitudeBits);
        at_edge |= magnitude >= near[g];
      }
    }
    if (Fm ? any_lane<W == 4>(at_edge) : wraps) {
      // Near an edge: the band-limiting step (elsewhere it is +0, whose subtraction changes nothing).
      // At most one edge applies (an increment stays below 0.5); a zero increment has no edge. The
      // edge tests are made again here rather than kept from above: held, they were stores every frame.
      // A vector of saws without an edge (most of them: the edges seldom meet) keeps its values. The
      // head's step (2x - x x) - 1 and the tail's (u u + 2u) + 1 by one polynomial (z z + c z) + 1 of
      // z = x, c = -2 (the head's step negated: a sum rounds to the negation of the negated terms'
      // sum) and z = u, c = 2, added at a head and subtracted at a tail; a saw is never -0, so its
      // difference with the +0 of the other lanes was the saw itself.
      for (std::size_t g = 0; g < G; ++g) {
        const auto at_head = pos[g] < inc[g], at_tail = above<W == 4>(pos[g], top[g]);
        if (!any_lane<W == 4>(at_head | at_tail)) continue;
        const V plain = pos[g] * (1.0 / kScale), z = (at_head ? plain : plain - 1.0) * inv[g];
        const V p = (z * z + (at_head ? -2.0 : 2.0) * z) + 1.0;
        saw[g] = at_head ? saw[g] + p : at_tail ? saw[g] - p : saw[g];
      }
    }
    // The phases step after the edges are made, so the unwrapped phase needs no copy kept beside them.
    if (fm == nullptr) edge_next = Mask{};
    for (std::size_t g = 0; g < G; ++g) {
      const V next = ph[g] + inc[g];
      if (fm == nullptr) edge_next |= above<W == 4>(next, top[g]);
      ph[g] = next;
      if (Fm) wrap(ph[g]);
    }
  };
  // The phases wrapped and stored back plain.
  auto store_phases = [&]() __attribute__((always_inline)) {
    for (std::size_t g = 0; g < G; ++g) {
      wrap(ph[g]);
      const V plain = ph[g] * (1.0 / kScale);
      std::memcpy(&v.supersaw_phases[g * W], &plain, sizeof(V));
    }
  };
  std::size_t j = 0;
#if VESK58_SUM_QUADS
  if constexpr (W == 4) {
    // Four frames at a time: each side's four sums made and stored as one vector (frame by frame,
    // the pairs' shuffles, the halves' sum and two scalar stores took seven instructions a frame).
    for (; j + 4 <= n; j += 4) {
      V l[2], r[2];
#pragma GCC unroll 2
      for (std::size_t h = 0; h < 2; ++h) {
        V fl[2], fr[2];
#pragma GCC unroll 2
        for (std::size_t i = 0; i < 2; ++i) {
          V saw[G];
          saws(j + 2 * h + i, saw);
          fl[i] = (wl[0] * saw[0] + wl[1] * saw[1]) + wl[2] * saw[2];
          fr[i] = (wr[0] * saw[0] + wr[1] * saw[1]) + wr[2] * saw[2];
        }
        pair_sums(fl[0], fl[1], l[h]);
        pair_sums(fr[0], fr[1], r[h]);
      }
      sum_quads(l[0], l[1], left + j);
      sum_quads(r[0], r[1], right + j);
    }
    // A run of whole groups ends here: its phases stored from the loop's registers, not handed to the tail.
    if (j == n) {
      store_phases();
      return;
    }
  }
#endif
  for (; j < n; ++j) {
    V saw[G];
    saws(j, saw);
    if constexpr (W == 4) {
      const V l = ((zero + wl[0] * saw[0]) + wl[1] * saw[1]) + wl[2] * saw[2];
      const V r = ((zero + wr[0] * saw[0]) + wr[1] * saw[1]) + wr[2] * saw[2];
      // (l0 + l1) + (l2 + l3) and the same of r, both sides' sums side by side.
      const V pairs = V{l[0], r[0], l[2], r[2]} + V{l[1], r[1], l[3], r[3]};
      const V2 sums = V2{pairs[0], pairs[1]} + V2{pairs[2], pairs[3]};
      left[j] = sums[0];
      right[j] = sums[1];
    } else {
      const V l01 = ((zero + wl[0] * saw[0]) + wl[2] * saw[2]) + wl[4] * saw[4];
      const V l23 = ((zero + wl[1] * saw[1]) + wl[3] * saw[3]) + wl[5] * saw[5];
      const V r01 = ((zero + wr[0] * saw[0]) + wr[2] * saw[2]) + wr[4] * saw[4];
      const V r23 = ((zero + wr[1] * saw[1]) + wr[3] * saw[3]) + wr[5] * saw[5];
      left[j] = (l01[0] + l01[1]) + (l23[0] + l23[1]);
      right[j] = (r01[0] + r01[1]) + (r23[0] + r23[1]);
    }
  }
  store_phases();
}

[[gnu::always_inline]] inline void supersaw_run(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                const double* dt1, const double* fm, std::size_t n,
                                                double* left, double* right) noexcept {
  supersaw_kernel<V2, 2>(v, s, d, Steps{dt1, 1}, fm, n, left, right);
}

// A run of saws without FM, by the widest kernel this processor runs (both give the same bits, the
// lanes doing the same operations).
void supersaw_run_pairs(VoiceOscState& v, const PartSettings& s, const PartDerived& d, Steps dt1, std::size_t n, double* left, double* right) noexcept {
  if (dt1.stride == 0)
    supersaw_kernel<V2, 2, true, false>(v, s, d, dt1, nullptr, n, left, right);
  else
    supersaw_kernel<V2, 2, false, false>(v, s, d, dt1, nullptr, n, left, right);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK58_WIDE_KERNELS 1
// Increments that hold for the run (DtHeld) or move, each its own function: in one, the two kernels'
// set-ups were merged, and the held one's values went through the stack twice on every call.
template <bool DtHeld>
[[gnu::target("avx2")]] void supersaw_run_quads(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                Steps dt1, std::size_t n, double* left,
                                                double* right) noexcept {
  supersaw_kernel<V4, 4, DtHeld, false>(v, s, d, dt1, nullptr, n, left, right);
}
// The same operations with 32 vector registers: the saws' phases, increments and weights stay in them.
template <bool DtHeld>
[[gnu::target("avx2,avx512f,avx512vl")]] void supersaw_run_quads32(VoiceOscState& v, const PartSettings& s,
                                                                   const PartDerived& d, Steps dt1, std::size_t n,
                                                                   double* left, double* right) noexcept {
  supersaw_kernel<V4, 4, DtHeld, false>(v, s, d, dt1, nullptr, n, left, right);
}

// One voice's SUPERSAW run for the two-voice kernel: its increment held for the run, its outputs, and
// oscillator 2's values when the kernel mixes them in (else null).
struct SupersawJob {
  VoiceOscState* v;
  const PartSettings* s;
  const PartDerived* d;
  double dt;
  double* left;
  double* right;
  const double* o2;
};

// A voice's four saws of a group in the low half, another's in the high half.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d halves(const double* lo,
                                                                                  const double* hi) noexcept {
#pragma GCC diagnostic push
// The intrinsics' unused pass-through value, maybe or surely uninitialised as the caller inlines them.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  // One insertion from memory (the shuffle of two loaded halves took a load and a shuffle).
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(lo)), _mm256_loadu_pd(hi), 1);
#pragma GCC diagnostic pop
}

// Two frames' pairs p0 + p1 and p2 + p3 of both voices, as the four-lane kernel's horizontal add makes
// them (the first of each pair the first operand).
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d pair_sums_pair(__m512d x0,
                                                                                          __m512d x1) noexcept {
  return _mm512_add_pd(__builtin_shufflevector(x0, x1, 0, 8, 2, 10, 4, 12, 6, 14),
                       __builtin_shufflevector(x0, x1, 1, 9, 3, 11, 5, 13, 7, 15));
}

// Four frames' sums (p0 + p1) + (p2 + p3) of two voices' partial sums f, the first voice's four frames in
// the low half: the pairs, then the two halves of each frame added lane for lane.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d sum_quads_pair(const __m512d* f) noexcept {
  const __m512d p01 = pair_sums_pair(f[0], f[1]), p23 = pair_sums_pair(f[2], f[3]);
  return _mm512_add_pd(__builtin_shufflevector(p01, p23, 0, 1, 8, 9, 4, 5, 12, 13),
                       __builtin_shufflevector(p01, p23, 2, 3, 10, 11, 6, 7, 14, 15));
}

// x's low half stored at lo, its high half at hi.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline void store_halves(__m512d x, double* lo,
                                                                                     double* hi) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  // The high half by one extraction to memory (its shuffle and a store took two).
  _mm256_storeu_pd(lo, _mm512_castpd512_pd256(x));
  _mm256_storeu_pd(hi, _mm512_extractf64x4_pd(x, 1));
#pragma GCC diagnostic pop
}

// mix_frames's sum (x m1 + o m2 + no_noise) norm of oscillator 1's values x and oscillator 2's o.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d mix_pair(__m512d x, __m512d o, __m512d m1,
                                                                                   __m512d m2, __m512d no_noise,
                                                                                   __m512d norm) noexcept {
  return _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, m1), _mm512_mul_pd(o, m2)), no_noise), norm);
}

// a in the low half, b in the high half.
[[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline __m512d split_set(double a, double b) noexcept {
  return __builtin_shufflevector(_mm256_set1_pd(a), _mm256_set1_pd(b), 0, 1, 2, 3, 4, 5, 6, 7);
}

// Two voices' SUPERSAW runs without FM, their increments held and n a multiple of four, in eight-lane
// vectors (the first voice's saws of a group in the low half): each lane does supersaw_kernel's
// operations in its order. A voice's wraps and band-limiting steps are made only in its own frames
// that need them (a mask per voice), so each voice's values are those of its own run. With Mix (both
// voices stereo, without the ring) the mixer's sums of each frame, frames_mix's for each voice, are
// made on the sums in their registers and only they stored.
template <bool Mix>
[[gnu::target("avx2,avx512f,avx512vl")]] void supersaw_run_pair512(const SupersawJob* jobs, std::size_t n) noexcept {
  constexpr std::size_t G = kSupersawCount / 4;
  for (std::size_t k = 0; k < 2; ++k) supersaw_refresh(*jobs[k].v, *jobs[k].s, *jobs[k].d, jobs[k].dt);
  VoiceOscState &va = *jobs[0].v, &vb = *jobs[1].v;
  const PartDerived &da = *jobs[0].d, &db = *jobs[1].d;
  const __m512d one = _mm512_set1_pd(1.0), two = _mm512_set1_pd(2.0), half = _mm512_set1_pd(0.5);
  const __m512d minus_two = _mm512_set1_pd(-2.0);
  __m512d ph[G], inc[G], inv[G], top[G], wl[G], wr[G];
  __mmask8 edge = 0;
#pragma GCC unroll 3
  for (std::size_t g = 0; g < G; ++g) {
    const __m512d plain_inc = halves(&va.ss_inc[g * 4], &vb.ss_inc[g * 4]);
    inv[g] = halves(&va.ss_inv[g * 4], &vb.ss_inv[g * 4]);
    inc[g] = _mm512_mul_pd(two, plain_inc);
    top[g] = _mm512_mul_pd(two, _mm512_sub_pd(one, plain_inc));
    ph[g] = _mm512_mul_pd(two, halves(&va.supersaw_phases[g * 4], &vb.supersaw_phases[g * 4]));
    wl[g] = halves(&da.ss_left[g * 4], &db.ss_left[g * 4]);
    wr[g] = halves(&da.ss_right[g * 4], &db.ss_right[g * 4]);
    edge |= _mm512_cmp_pd_mask(ph[g], inc[g], _CMP_LT_OQ) | _mm512_cmp_pd_mask(ph[g], top[g], _CMP_GT_OQ);
  }
  double *const la = jobs[0].left, *const ra = jobs[0].right, *const lb = jobs[1].left, *const rb = jobs[1].right;
  const PartSettings &sa = *jobs[0].s, &sb = *jobs[1].s;
  const __m512d m1 = split_set(sa.mix_osc1, sb.mix_osc1), m2 = split_set(sa.mix_osc2, sb.mix_osc2);
  const __m512d no_noise = split_set(0.0 * sa.mix_noise, 0.0 * sb.mix_noise);
  const __m512d norm = split_set(da.mix_norm, db.mix_norm);
  for (std::size_t j = 0; j + 4 <= n; j += 4) {
    __m512d fl[4], fr[4];
#pragma GCC unroll 4
    for (std::size_t i = 0; i < 4; ++i) {
      __m512d saw[G];
      if (edge != 0) [[unlikely]] {
        // A voice without a step above its tops has no lane at 2 or more, none above a top and none
        // below its increment (each phase a step past one in [+0, 2)), so the tests over both voices'
        // lanes leave its saws as its own run does.
        for (std::size_t g = 0; g < G; ++g) {
          ph[g] = _mm512_mask_sub_pd(ph[g], _mm512_cmp_pd_mask(ph[g], two, _CMP_GE_OQ), ph[g], two);
          saw[g] = _mm512_sub_pd(ph[g], one);
        }
        // The head's step (2x - x x) - 1 and the tail's (u u + 2 u) + 1 by one polynomial (z z + c z) + 1
        // of z = x, c = -2 at a head (the head's step negated: a sum rounds to the negation of the
        // negated terms' sum) and z = u, c = 2 at a tail; a lane is at one edge at most (an increment
        // stays below its top). Lanes without an edge keep their saws: a test per vector cost more in
        // mispredicted branches than the arithmetic it saved.
        for (std::size_t g = 0; g < G; ++g) {
          const __mmask8 at_head = _mm512_cmp_pd_mask(ph[g], inc[g], _CMP_LT_OQ);
          const __mmask8 at_tail = _mm512_cmp_pd_mask(ph[g], top[g], _CMP_GT_OQ);
          const __m512d plain = _mm512_mul_pd(ph[g], half);
          const __m512d z = _mm512_mul_pd(_mm512_mask_sub_pd(plain, at_tail, plain, one), inv[g]);
          const __m512d c = _mm512_mask_mov_pd(two, at_head, minus_two);
          const __m512d p = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(z, z), _mm512_mul_pd(c, z)), one);
          saw[g] = _mm512_mask_add_pd(_mm512_mask_sub_pd(saw[g], at_tail, saw[g], p), at_head, saw[g], p);
        }
      } else {
        for (std::size_t g = 0; g < G; ++g) saw[g] = _mm512_sub_pd(ph[g], one);
      }
      edge = 0;
      for (std::size_t g = 0; g < G; ++g) {
        const __m512d next = _mm512_add_pd(ph[g], inc[g]);
        edge |= _mm512_cmp_pd_mask(next, top[g], _CMP_GT_OQ);
        ph[g] = next;
      }
      fl[i] = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(wl[0], saw[0]), _mm512_mul_pd(wl[1], saw[1])),
                            _mm512_mul_pd(wl[2], saw[2]));
      fr[i] = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(wr[0], saw[0]), _mm512_mul_pd(wr[1], saw[1])),
                            _mm512_mul_pd(wr[2], saw[2]));
    }
    __m512d left = sum_quads_pair(fl), right = sum_quads_pair(fr);
    if constexpr (Mix) {
      const __m512d o = halves(jobs[0].o2 + j, jobs[1].o2 + j);
      left = mix_pair(left, o, m1, m2, no_noise, norm);
      right = mix_pair(right, o, m1, m2, no_noise, norm);
    }
    store_halves(left, la + j, lb + j);
    store_halves(right, ra + j, rb + j);
  }
  // The phases wrapped and stored back plain.
  for (std::size_t g = 0; g < G; ++g) {
    ph[g] = _mm512_mask_sub_pd(ph[g], _mm512_cmp_pd_mask(ph[g], two, _CMP_GE_OQ), ph[g], two);
    const __m512d plain = _mm512_mul_pd(ph[g], half);
    _mm256_storeu_pd(&va.supersaw_phases[g * 4], __builtin_shufflevector(plain, plain, 0, 1, 2, 3));
    _mm256_storeu_pd(&vb.supersaw_phases[g * 4], __builtin_shufflevector(plain, plain, 4, 5, 6, 7));
  }
}
#else
#define VESK58_WIDE_KERNELS 0
#endif

}  // namespace

VoiceSampleOut vesk58_voice_sample(VoiceOscState& v, const PartSettings& s, const PartDerived& d) noexcept {
  LfoState l = lfo_state(v);
  const double lfo = step_lfo(l, s, d);
  store_lfo(v, l);
  EnvState e = env_state(v);
  step_envelopes(e, s, d);
  store_env(v, e);
  const PitchStep p = step_pitch(v, s, d, lfo);
  const double dt1 = p.dt1;
  // Oscillator 1.
  const double fm = s.osc2_link == 3 ? s.osc2_depth * 0.5 * v.osc2_last : 0.0;
  double left1 = 0.0, right1 = 0.0;
  if (s.osc1_wave >= 6) {
    supersaw_run(v, s, d, &dt1, fm == 0.0 ? nullptr : &fm, 1, &left1, &right1);
  } else {
    left1 = osc1_plain(s.osc1_wave, v, d, dt1, fm);
  }
  if (!stereo_osc1(s)) right1 = left1;
  if (step_osc1(v, dt1) && s.osc2_link == 1) v.osc2_phase = 0.0;
  // Oscillator 2, the link, the noise and the mixer.
  const double o2 = ring(s, step_osc2(s.osc2_wave, v, p.dt2), left1, right1);
  const double n = s.mix_noise > 0.0 ? next_noise(v.noise_state) : 0.0;
  VoiceSampleOut out;
  out.left = (left1 * s.mix_osc1 + o2 * s.mix_osc2 + n * s.mix_noise) * d.mix_norm;
  out.right = (right1 * s.mix_osc1 + o2 * s.mix_osc2 + n * s.mix_noise) * d.mix_norm;
  // Results.
  const ResultTerms r = result_terms(v, s, lfo);
  out.cutoff_offset = cutoff_offset_of(e, s, r);
  out.amplitude = amplitude_of(v, e.aenv, s, r);
  out.pitch = v.pitch + p.lfo_pitch;
  return out;
}

namespace {

// Oscillator 1 (a wave but the SUPERSAW) over a run, with its phase steps, frame by frame as the
// sample does it (the waves whose phase stays in range run among the chains instead).
template <std::uint32_t Wave>
void osc1_run(VoiceOscState& v, const PartDerived& d, Steps dt1, std::size_t n, double* out) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    const double dt = dt1[j];
    out[j] = osc1_plain(Wave, v, d, dt, 0.0);
    step_osc1(v, dt);
  }
}

// The link's ring and the mixer (no noise: its term is 0 times the noise level) over n frames, frame
// by frame the sums of vesk58_voice_sample; a mono oscillator 1 (Stereo false) gives the same left and
// right. The three rows are apart (oscillator 2's is the run's work), which the compiler is told: it
// then makes no test of their overlap.
template <bool Ring, bool Stereo, class N>
[[gnu::always_inline]] inline void mix_frames(const PartSettings& s, const PartDerived& d,
                                              const double* __restrict o2, N n, double* __restrict out_l,
                                              double* __restrict out_r) noexcept {
  const double m1 = s.mix_osc1, m2 = s.mix_osc2, no_noise = 0.0 * s.mix_noise, norm = d.mix_norm;
  const double depth = s.osc2_depth;
  for_frames(n, [&](std::size_t j) __attribute__((always_inline)) {
    const double left1 = out_l[j], right1 = Stereo ? out_r[j] : left1;
    double o = o2[j];
    if constexpr (Ring) o = (1.0 - depth) * o + (left1 + right1) * 0.5 * o * 1.5 * depth;
    const double left = (left1 * m1 + o * m2 + no_noise) * norm;
    out_l[j] = left;
    out_r[j] = Stereo ? (right1 * m1 + o * m2 + no_noise) * norm : left;
  });
}

// A run's mix, a Helvix sub-block's usual 16 frames as a fixed count.
template <bool Ring, bool Stereo>
[[gnu::always_inline]] inline void mix_body(const PartSettings& s, const PartDerived& d, const double* o2,
                                            std::size_t n, VoiceFrames& f) noexcept {
  with_run_length<16>(n, [&](auto len) __attribute__((always_inline)) {
    mix_frames<Ring, Stereo>(s, d, o2, len, f.left, f.right);
  });
}

using MixRun = void (*)(const PartSettings&, const PartDerived&, const double*, std::size_t, VoiceFrames&) noexcept;

template <bool Ring, bool Stereo>
void mix_run(const PartSettings& s, const PartDerived& d, const double* o2, std::size_t n, VoiceFrames& f) noexcept {
  mix_body<Ring, Stereo>(s, d, o2, n, f);
}
#if VESK58_WIDE_KERNELS
// The same sums frame by frame, four frames to a vector.
template <bool Ring, bool Stereo>
[[gnu::target("avx2")]] void mix_run_quads(const PartSettings& s, const PartDerived& d, const double* o2, std::size_t n,
                                           VoiceFrames& f) noexcept {
  mix_body<Ring, Stereo>(s, d, o2, n, f);
}

// The same sums eight frames to a vector. (clang has no preferred width in a target attribute, and
// would drop the whole attribute: its own attribute asks for the 512-bit vectors there.)
#if defined(__clang__)
#define VESK58_EIGHTS_TARGET gnu::target("avx2,avx512f,avx512vl"), clang::min_vector_width(512)
#else
#define VESK58_EIGHTS_TARGET gnu::target("avx2,avx512f,avx512vl,prefer-vector-width=512")
#endif
template <bool Ring, bool Stereo>
[[VESK58_EIGHTS_TARGET]] void mix_run_eights(const PartSettings& s, const PartDerived& d, const double* o2,
                                              std::size_t n, VoiceFrames& f) noexcept {
  mix_body<Ring, Stereo>(s, d, o2, n, f);
}
#endif

template <bool Ring, bool Stereo>
MixRun pick_mix() noexcept {
#if VESK58_WIDE_KERNELS
  if (wide_kernels_in_use()) return mix_run_quads<Ring, Stereo>;
#endif
  return mix_run<Ring, Stereo>;
}

// A run's n values set to x: a Helvix sub-block's usual run of 16 frames as fixed stores.
[[gnu::always_inline]] inline void fill_run(double* p, std::size_t n, double x) noexcept {
  with_run_length<16>(n, [&](auto len) __attribute__((always_inline)) {
    for_frames(len, [&](std::size_t j) __attribute__((always_inline)) { p[j] = x; });
  });
}

// out[j] = op(in[j]) over a run whose rows are apart (a voice's frames from its run's work, which the
// compiler is told, so it makes no test of their overlap); a sub-block's usual 16 as a fixed count.
template <class Op>
[[gnu::always_inline]] inline void map_run(double* __restrict out, const double* __restrict in, std::size_t n,
                                           Op op) noexcept {
  with_run_length<16>(n, [&](auto len) __attribute__((always_inline)) {
    for_frames(len, [&](std::size_t j) __attribute__((always_inline)) { out[j] = op(in[j]); });
  });
}

// The cutoff offsets and amplitudes of a run from the envelopes' values per frame and the result
// terms (per frame, or one set for the run when the LFO is not heard); values that hold for the run
// are computed once.
[[gnu::always_inline]] inline void results_body(VoiceOscState& v, const PartSettings& s, const ResultTerms* r,
                                                std::size_t r_step, Steps fenv, Steps aenv, const double* ext_amp,
                                                std::size_t n, VoiceFrames& f) noexcept {
  f.cutoff_held = r_step == 0 && fenv.stride == 0;
  if (f.cutoff_held) {
    f.cutoff_offset[0] = fenv[0] * s.f_env * 5.0 + r[0].key + r[0].lfo_cut;
  } else if (r_step == 0 && fenv.stride == 1) {
    const double amount = s.f_env, key = r[0].key, lfo_cut = r[0].lfo_cut;
    map_run(f.cutoff_offset, fenv.p, n, [=](double x) { return x * amount * 5.0 + key + lfo_cut; });
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const ResultTerms& t = r[j * r_step];
      f.cutoff_offset[j] = fenv[j] * s.f_env * 5.0 + t.key + t.lfo_cut;
    }
  }
  // An outside envelope, when given, takes the amplitude frame by frame; the voice keeps its last value.
  if (ext_amp != nullptr) {
    v.has_ext_amp = true;
    v.ext_amp = ext_amp[n - 1];
  }
  const double gate = v.gate ? 1.0 : 0.0;
  const Steps env = s.amp_mode                          ? Steps{&gate, 0}
                    : ext_amp != nullptr                ? Steps{ext_amp, 1}
                    : v.has_ext_amp                     ? Steps{&v.ext_amp, 0}
                                                        : aenv;
  if (r_step == 0 && env.stride == 0) {
    fill_run(f.amplitude, n, r[0].velocity * env[0] * r[0].lfo_amp);
  } else if (r_step == 0) {
    const double velocity = r[0].velocity, lfo_amp = r[0].lfo_amp;
    map_run(f.amplitude, env.p, n, [=](double x) { return velocity * x * lfo_amp; });
  } else {
    for (std::size_t j = 0; j < n; ++j) f.amplitude[j] = r[j * r_step].velocity * env[j] * r[j * r_step].lfo_amp;
  }
}

using ResultsRun = void (*)(VoiceOscState&, const PartSettings&, const ResultTerms*, std::size_t, Steps, Steps,
                            const double*, std::size_t, VoiceFrames&) noexcept;

void results_run(VoiceOscState& v, const PartSettings& s, const ResultTerms* r, std::size_t r_step, Steps fenv,
                 Steps aenv, const double* ext_amp, std::size_t n, VoiceFrames& f) noexcept {
  results_body(v, s, r, r_step, fenv, aenv, ext_amp, n, f);
}
#if VESK58_WIDE_KERNELS
// The same products and sums frame by frame, four frames to a vector.
[[gnu::target("avx2")]] void results_run_quads(VoiceOscState& v, const PartSettings& s, const ResultTerms* r,
                                               std::size_t r_step, Steps fenv, Steps aenv, const double* ext_amp,
                                               std::size_t n, VoiceFrames& f) noexcept {
  results_body(v, s, r, r_step, fenv, aenv, ext_amp, n, f);
}
#endif

ResultsRun pick_results() noexcept {
#if VESK58_WIDE_KERNELS
  if (wide_kernels_in_use()) return results_run_quads;
#endif
  return results_run;
}

// What oscillator 1 does among a run's chains: its wave's value and phase step (waves 0 to 3 when
// the phase is known to stay in [+0, 1): it starts there and every increment lies in [0, 0.5), so
// the wrap of phase + 0 gives the phase itself, the same values without the floor), only its phase
// step (the saws give its sound), or nothing (it runs apart, by osc1_run).
enum Osc1Chain : std::uint32_t { kOsc1PhaseOnly = 4, kOsc1Apart = 5 };

// The steps of a run that carry a value from frame to frame and read nothing of each other: both
// envelopes while they decay (env_pair), the LFO's phase when its value is not heard (lfo_phase),
// oscillator 1 (by Osc1) and oscillator 2 (value and phase). Each is a chain of dependent steps; in
// one loop, with their states in locals, the chains overlap instead of waiting in turn. Each step is
// the same arithmetic as the sample's (same bits). With Held the increments hold for the run (strides 0):
// read once, their tests and sums with constants are made once instead of every frame.
template <std::uint32_t Osc1, std::uint32_t Wave2, bool Held>
void chains_run(VoiceOscState& v, const PartSettings& s, const PartDerived& d, LfoState& l, bool env_pair,
                bool lfo_phase, Steps dt1, Steps dt2, std::size_t n, double* fenv, double* aenv, double* o1,
                double* o2) noexcept {
  V2 x = {v.fenv_value, v.aenv_value};
  const V2 sustain = {s.fenv_s, s.aenv_s}, dec = {d.fenv_dec, d.aenv_dec};
  LfoState lfo = l;
  const double lfo_inc = d.lfo_inc, pw = d.pw;
  double p1 = v.osc1_phase, p2 = v.osc2_phase, last = v.osc2_last;
  const double held1 = dt1[0], held2 = dt2[0];
  for (std::size_t j = 0; j < n; ++j) {
    if (env_pair) {
      x += (sustain - x) * dec;
      fenv[j] = x[0];
      aenv[j] = x[1];
    }
    if (lfo_phase) step_lfo_phase(lfo, lfo_inc);
    if constexpr (Osc1 != kOsc1Apart) {
      const double t = p1, dt = Held ? held1 : dt1.p[j];
      if constexpr (Osc1 == 0) {
        o1[j] = 2.0 * t - 1.0 - polyblep(t, dt);
      } else if constexpr (Osc1 == 1 || Osc1 == 2) {
        const double w = Osc1 == 2 ? 0.5 : pw;
        o1[j] = (t < w ? 1.0 : -1.0) + polyblep(t, dt) - polyblep(frac(t + 1.0 - w), dt);
      } else if constexpr (Osc1 == 3) {
        o1[j] = 1.0 - 4.0 * std::abs(t - 0.5);
      }
      p1 = t + dt;
      if (p1 >= 1.0) p1 -= 1.0;
    }
    const double t2 = p2, dt = Held ? held2 : dt2.p[j];
    double o = 0.0;
    if constexpr (Wave2 == 0) {
      o = 2.0 * t2 - 1.0 - polyblep(t2, dt);
    } else if constexpr (Wave2 == 1) {
      o = (t2 < 0.5 ? 1.0 : -1.0) + polyblep(t2, dt) - polyblep(frac(t2 + 0.5), dt);
    } else if constexpr (Wave2 == 2) {
      o = 1.0 - 4.0 * std::abs(t2 - 0.5);
    } else {
      o = std::sin(kTwoPi * t2);
    }
    p2 = t2 + dt;
    if (p2 >= 1.0) p2 -= 1.0;
    o2[j] = o;
    last = o;
  }
  if (env_pair) {
    v.fenv_value = x[0];
    v.aenv_value = x[1];
  }
  l = lfo;
  v.osc1_phase = p1;
  v.osc2_phase = p2;
  v.osc2_last = last;
}

using ChainsRun = void (*)(VoiceOscState&, const PartSettings&, const PartDerived&, LfoState&, bool, bool, Steps,
                           Steps, std::size_t, double*, double*, double*, double*) noexcept;

template <std::uint32_t Osc1, bool Held>
ChainsRun pick_chains(std::uint32_t wave2) noexcept {
  switch (wave2) {
    case 0: return chains_run<Osc1, 0, Held>;
    case 1: return chains_run<Osc1, 1, Held>;
    case 2: return chains_run<Osc1, 2, Held>;
    default: return chains_run<Osc1, 3, Held>;
  }
}

template <bool Held>
ChainsRun pick_chains(std::uint32_t osc1, std::uint32_t wave2) noexcept {
  switch (osc1) {
    case 0: return pick_chains<0, Held>(wave2);
    case 1: return pick_chains<1, Held>(wave2);
    case 2: return pick_chains<2, Held>(wave2);
    case 3: return pick_chains<3, Held>(wave2);
    case kOsc1PhaseOnly: return pick_chains<kOsc1PhaseOnly, Held>(wave2);
    default: return pick_chains<kOsc1Apart, Held>(wave2);
  }
}

// A voice's run between its preparation and its finish: what the chains read and write.
struct FramesWork {
  double dt1[kFrameRun], dt2[kFrameRun], fenv[kFrameRun], aenv[kFrameRun], o2[kFrameRun];
  ResultTerms r[kFrameRun];
  Steps fenvs, aenvs, dt1s, dt2s;
  LfoState l;
  std::uint32_t osc1;
  bool env_pair;
};

// A voice's run one whole sample at a time. Out of line: the settings that need it are rare, and the
// common preparation then keeps a lighter entry and exit.
[[gnu::noinline]] void frames_whole_samples(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                            std::size_t n, VoiceFrames& f, const double* ext_amp) noexcept {
  f.cutoff_held = false;
  for (std::size_t j = 0; j < n; ++j) {
    if (ext_amp != nullptr) {
      v.has_ext_amp = true;
      v.ext_amp = ext_amp[j];
    }
    const VoiceSampleOut o = vesk58_voice_sample(v, s, d);
    if (j == 0) f.first_pitch = o.pitch;
    f.left[j] = o.left;
    f.right[j] = o.right;
    f.cutoff_offset[j] = o.cutoff_offset;
    f.amplitude[j] = o.amplitude;
  }
}

// Everything of a run before the chains; false when the voice ran whole samples (SYNC, FM or noise),
// its run then done. In line in its callers: a group's four calls spilled its values around each.
[[gnu::always_inline]] inline bool frames_prepare(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                  std::size_t n, VoiceFrames& f, const double* ext_amp,
                                                  FramesWork& w) noexcept {
  // SYNC and FM tie the two oscillators sample by sample, and the noise draws keep their order within a
  // sample: those settings run one whole sample at a time.
  const bool noise = s.osc1_wave == 5 || s.osc2_wave >= 4 || s.mix_noise > 0.0;
  if (noise || s.osc2_link == 1 || s.osc2_link == 3) {
    frames_whole_samples(v, s, d, n, f, ext_amp);
    return false;
  }
  // Otherwise each step runs over all the frames in turn (the same operations per sample). The
  // envelopes do not hear the LFO; the pitch and increments come first, then the chains of steps
  // that carry a value from frame to frame, together, then the values that read them.
  const EnvHolds holds = env_holds(env_state(v), s, d);
  w.fenvs = Steps{w.fenv, 1};
  w.aenvs = Steps{w.aenv, 1};
  // Both envelopes decaying step side by side in two lanes among the chains; otherwise each runs alone.
  w.env_pair = !holds.fenv && !holds.aenv && v.fenv_stage == kDecaySustain && v.aenv_stage == kDecaySustain;
  if (!w.env_pair) {
    w.fenvs.stride = envelope_run(v.fenv_value, v.fenv_stage, d.fenv_att, d.fenv_dec, s.fenv_s, d.fenv_rel,
                                  holds.fenv, n, w.fenv);
    w.aenvs.stride = envelope_run(v.aenv_value, v.aenv_stage, d.aenv_att, d.aenv_dec, s.aenv_s, d.aenv_rel,
                                  holds.aenv, n, w.aenv);
  }
  // Without the LFO's value the pitch and the increments hold for the run.
  w.dt1s = Steps{w.dt1, d.lfo_used ? 1u : 0u};
  w.dt2s = Steps{w.dt2, d.lfo_used ? 1u : 0u};
  w.l = lfo_state(v);
  if (d.lfo_used) {
    for (std::size_t j = 0; j < n; ++j) {
      const double lfo = step_lfo(w.l, s, d);
      const PitchStep p = step_pitch(v, s, d, lfo);
      if (j == 0) f.first_pitch = v.pitch + p.lfo_pitch;
      w.dt1[j] = p.dt1;
      w.dt2[j] = p.dt2;
      w.r[j] = result_terms(v, s, lfo);
    }
  } else {
    const PitchStep p = step_pitch(v, s, d, 0.0);
    w.r[0] = result_terms(v, s, 0.0);
    f.first_pitch = v.pitch + p.lfo_pitch;
    w.dt1[0] = p.dt1;
    w.dt2[0] = p.dt2;
  }
  // Oscillator 1 among the chains for the saws, or waves 0 to 3 whose phase stays in range.
  w.osc1 = kOsc1Apart;
  if (s.osc1_wave >= 6) {
    w.osc1 = kOsc1PhaseOnly;
  } else if (s.osc1_wave <= 3) {
    bool in_range = !std::signbit(v.osc1_phase) && v.osc1_phase < 1.0;
    // Held increments: the one value in w.dt1[0] stands for every frame.
    const std::size_t frames = d.lfo_used ? n : 1;
    for (std::size_t j = 0; j < frames; ++j) in_range = in_range && w.dt1[j] >= 0.0 && w.dt1[j] < 0.5;
    if (in_range) w.osc1 = s.osc1_wave;
  }
  return true;
}

// A voice's chains alone.
void frames_chains(VoiceOscState& v, const PartSettings& s, const PartDerived& d, std::size_t n, VoiceFrames& f,
                   FramesWork& w) noexcept {
  const ChainsRun chains =
      d.lfo_used ? pick_chains<false>(w.osc1, s.osc2_wave) : pick_chains<true>(w.osc1, s.osc2_wave);
  chains(v, s, d, w.l, w.env_pair, !d.lfo_used, w.dt1s, w.dt2s, n, w.fenv, w.aenv, f.left, w.o2);
}

// The first of a run's steps after the chains: the LFO kept, the cutoff offsets and amplitudes. With
// InLine, by results_body in the caller itself (a caller built for the wide vectors, whose own code then
// makes the same products and sums without a call).
template <bool InLine = false>
[[gnu::always_inline]] inline void frames_results(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                  std::size_t n, VoiceFrames& f, const double* ext_amp,
                                                  FramesWork& w) noexcept {
  store_lfo(v, w.l);
  if constexpr (InLine)
    results_body(v, s, w.r, d.lfo_used ? 1 : 0, w.fenvs, w.aenvs, ext_amp, n, f);
  else
    pick_results()(v, s, w.r, d.lfo_used ? 1 : 0, w.fenvs, w.aenvs, ext_amp, n, f);
}

// Oscillator 1 where it runs apart from the chains: the SUPERSAW, or a wave whose phase may leave its
// range.
[[gnu::always_inline]] inline void frames_osc1(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                               std::size_t n, VoiceFrames& f, FramesWork& w) noexcept {
  if (w.osc1 == kOsc1PhaseOnly) {
#if VESK58_WIDE_KERNELS
    const bool held = w.dt1s.stride == 0;
    if (wide_registers_in_use())
      (held ? supersaw_run_quads32<true> : supersaw_run_quads32<false>)(v, s, d, w.dt1s, n, f.left, f.right);
    else if (wide_kernels_in_use())
      (held ? supersaw_run_quads<true> : supersaw_run_quads<false>)(v, s, d, w.dt1s, n, f.left, f.right);
    else
#endif
      supersaw_run_pairs(v, s, d, w.dt1s, n, f.left, f.right);
  } else if (w.osc1 == kOsc1Apart) {
    switch (s.osc1_wave) {
      case 0: osc1_run<0>(v, d, w.dt1s, n, f.left); break;
      case 1: osc1_run<1>(v, d, w.dt1s, n, f.left); break;
      case 2: osc1_run<2>(v, d, w.dt1s, n, f.left); break;
      case 3: osc1_run<3>(v, d, w.dt1s, n, f.left); break;
      default: osc1_run<4>(v, d, w.dt1s, n, f.left); break;
    }
  }
}

// The link's ring and the mixer, the last of a run's steps (with Eights, by the 512-bit kernel, which
// the caller has made sure of).
template <bool Eights = false>
[[gnu::always_inline]] inline void frames_mix(const PartSettings& s, const PartDerived& d, std::size_t n,
                                              VoiceFrames& f, const FramesWork& w) noexcept {
  const bool ring = ring_linked(s), stereo = stereo_osc1(s);
#if VESK58_WIDE_KERNELS
  if constexpr (Eights) {
    const MixRun mix = ring ? (stereo ? mix_run_eights<true, true> : mix_run_eights<true, false>)
                            : (stereo ? mix_run_eights<false, true> : mix_run_eights<false, false>);
    mix(s, d, w.o2, n, f);
    return;
  }
#endif
  const MixRun mix = ring ? (stereo ? pick_mix<true, true>() : pick_mix<true, false>())
                          : (stereo ? pick_mix<false, true>() : pick_mix<false, false>());
  mix(s, d, w.o2, n, f);
}

// Everything of a run after the chains, in line in its callers as the preparation is.
[[gnu::always_inline]] inline void frames_finish(VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                                                  std::size_t n, VoiceFrames& f, const double* ext_amp,
                                                  FramesWork& w) noexcept {
  frames_results(v, s, d, n, f, ext_amp, w);
  frames_osc1(v, s, d, n, f, w);
  frames_mix(s, d, n, f, w);
}

// Whether a prepared voice's chains fit the saw lanes: oscillator 1's saw (phase in range) or the
// SUPERSAW's phase below 1, oscillator 2's saw with its phase in [+0, 1), increments that hold for the
// run. (The phases always are in range; the lanes' edge and wrap tests rely on it.)
bool fits_saw_lanes(const VoiceOscState& v, const PartSettings& s, const PartDerived& d,
                    const FramesWork& w) noexcept {
  const bool osc1 = w.osc1 == 0 || (w.osc1 == kOsc1PhaseOnly && v.osc1_phase < 1.0);
  return osc1 && s.osc2_wave == 0 && !d.lfo_used && v.osc2_phase >= 0.0 && v.osc2_phase < 1.0;
}

// One frame of the saw lanes: the envelopes' values, oscillator 1's and 2's, a lane per voice.
struct FrameLanes {
  V4 fenv, aenv, o1, o2;
};

// Frames j .. j + 3 of four rows from the frames' vectors a, b, c, d (row q's value in lane q): a four
// by four transpose, then each row's four values stored whole.
[[gnu::always_inline]] inline void store_rows(double* const* rows, std::size_t j, V4 a, V4 b, V4 c, V4 d) noexcept {
  const V4 ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const V4 cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6), cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  const V4 r0 = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5), r1 = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  const V4 r2 = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7), r3 = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
  std::memcpy(rows[0] + j, &r0, sizeof(V4));
  std::memcpy(rows[1] + j, &r1, sizeof(V4));
  std::memcpy(rows[2] + j, &r2, sizeof(V4));
  std::memcpy(rows[3] + j, &r3, sizeof(V4));
}

// w - polyblep(t, dt) lane by lane, polyblep's operations in their order (top = 1 - dt): its head
// (2u - u u) - 1 and its tail (u u + 2u) + 1 by one polynomial (u u + c u) + 1 of u = t / dt, c = -2
// (the head's step negated: a sum rounds to the negation of the negated terms' sum) and u = (t - 1) /
// dt, c = 2, added at a head and subtracted at a tail (a lane at both takes the head, as polyblep's
// first test does). A lane at neither, or whose increment is not above 0, keeps w, as w - 0 does (w,
// a saw 2t - 1, is never -0).
[[gnu::always_inline]] inline V4 less_polyblep(V4 w, V4 t, V4 dt, V4 top) noexcept {
  const auto live = dt > 0.0, head = live & (t < dt), tail = live & (t > top);
  const V4 u = (head ? t : t - 1.0) / dt;
  const V4 p = (u * u + (head ? -2.0 : 2.0) * u) + 1.0;
  return head ? w + p : tail ? w - p : w;
}

// The chains of up to four voices that fit the saw lanes, voice q in lane q: the envelopes' decay
// (where both decay), the LFO's phase, oscillator 1's and oscillator 2's phases and saws. Each lane
// does the steps chains_run does for its voice, in the same order (same bits); the band-limiting step,
// +0 away from an edge (whose subtraction changes nothing), and an LFO wrap's new random value are
// made lane by lane, only in a frame where some lane needs them. With Saw1 (some voice's oscillator 1
// is a saw) a SUPERSAW voice's oscillator 1 values are written too, the saws writing over them;
// without, oscillator 1 only steps its phase. Pair says whether some voice's envelopes decay in the
// lanes (asked every frame, it cost a test and the lanes' loads each time).
template <bool Wide, bool Saw1, bool Pair>
[[gnu::always_inline]] inline void saw_lanes_kernel(const VoiceFramesJob* jobs, FramesWork* const* works,
                                                    std::size_t count, std::size_t n) noexcept {
  double scratch[4][kFrameRun];
  double *o1[4], *o2[4], *fenv[4], *aenv[4];
  std::uint32_t sh_state[4];
  double sh_value[4];
  // Lanes past the voices repeat the first voice into scratch rows.
  const VoiceOscState* vq[4];
  const PartSettings* sq[4];
  const PartDerived* dq[4];
  const FramesWork* wq[4];
  for (std::size_t q = 0; q < 4; ++q) {
    const std::size_t at = q < count ? q : 0;
    vq[q] = jobs[at].v, sq[q] = jobs[at].s, dq[q] = jobs[at].d, wq[q] = works[at];
    const bool pair = q < count && wq[q]->env_pair;
    o1[q] = q < count ? jobs[q].f->left : scratch[q];
    o2[q] = q < count ? works[q]->o2 : scratch[q];
    fenv[q] = pair ? works[q]->fenv : scratch[q];
    aenv[q] = pair ? works[q]->aenv : scratch[q];
    sh_state[q] = wq[q]->l.sh_state, sh_value[q] = wq[q]->l.sh_value;
  }
  // Each vector made whole from its four values (set lane by lane, each lane cost a shuffle of the
  // vector), and the tops from the increments in one subtraction per vector: the same values.
  const auto lanes = [&](auto value) __attribute__((always_inline)) {
    return V4{value(0), value(1), value(2), value(3)};
  };
  V4 p1 = lanes([&](std::size_t q) { return vq[q]->osc1_phase; });
  V4 p2 = lanes([&](std::size_t q) { return vq[q]->osc2_phase; });
  V4 last = lanes([&](std::size_t q) { return vq[q]->osc2_last; });
  const V4 dt1 = lanes([&](std::size_t q) { return wq[q]->dt1[0]; });
  const V4 dt2 = lanes([&](std::size_t q) { return wq[q]->dt2[0]; });
  const V4 top1 = 1.0 - dt1, top2 = 1.0 - dt2;
  V4 xf = lanes([&](std::size_t q) { return vq[q]->fenv_value; });
  V4 xa = lanes([&](std::size_t q) { return vq[q]->aenv_value; });
  const V4 sf = lanes([&](std::size_t q) { return sq[q]->fenv_s; });
  const V4 sa = lanes([&](std::size_t q) { return sq[q]->aenv_s; });
  const V4 df = lanes([&](std::size_t q) { return dq[q]->fenv_dec; });
  const V4 da = lanes([&](std::size_t q) { return dq[q]->aenv_dec; });
  const V4 lph_start = lanes([&](std::size_t q) { return wq[q]->l.phase; });
  const V4 linc = lanes([&](std::size_t q) { return dq[q]->lfo_inc; });
  // The LFO's phases step without their wrap test; a phase that never wraps in the run is a sum of
  // the same step each frame, which moves one way only, so it reaches 1 in the run exactly when its
  // first or its last value does. Only then (about once a period) is the run's LFO made again below
  // frame by frame with its wraps.
  V4 lph = lph_start;
  const V4 lph_first = lph_start + linc;
  // The lanes that may wrap or be at an edge in the next frame, found as the phases step: a phase
  // starts in [+0, 1) (fits_saw_lanes) and an increment lies in [+0, 0.5), so a step that wraps ends at
  // or above 1, so at or above the top, and one that does not wrap cannot end below its increment. A
  // step ending below its top (or not a number) leaves no edge and no wrap: the wraps are made only in a
  // frame after a step that did not. At the start, the edges from the phases themselves.
  using Mask = decltype(p1 < p1);
  Mask near1 = Saw1 ? (p1 < dt1) | above<Wide>(p1, top1) : Mask{};
  Mask near2 = (p2 < dt2) | above<Wide>(p2, top2);
  const auto wrap = [](V4 x) __attribute__((always_inline)) { return x >= 1.0 ? x - 1.0 : x; };
  // One frame's steps, its values kept for the stores.
  const auto step = [&](FrameLanes& out) __attribute__((always_inline)) {
    if constexpr (Pair) {
      xf += (sf - xf) * df;
      xa += (sa - xa) * da;
    }
    out.fenv = xf, out.aenv = xa;
    lph += linc;
    const bool near = any_lane<Wide>(near1 | near2);
    if (near) [[unlikely]] {
      p1 = wrap(p1);
      p2 = wrap(p2);
    }
    const V4 t1 = p1, t2 = p2;
    V4 w1 = 2.0 * t1 - 1.0, w2 = 2.0 * t2 - 1.0;
    if (near && any_lane<Wide>(Saw1 ? near1 | near2 : near2)) [[unlikely]] {
      if constexpr (Saw1) w1 = less_polyblep(w1, t1, dt1, top1);
      w2 = less_polyblep(w2, t2, dt2, top2);
    }
    p1 = t1 + dt1, p2 = t2 + dt2;
    near1 = above<Wide, true>(p1, top1);
    near2 = above<Wide, true>(p2, top2);
    out.o1 = w1, out.o2 = w2;
    last = w2;
  };
  // Four frames at a time, each voice's four values of a row stored as one vector (stored value by
  // value, every lane but the first took a shuffle of its own), two such blocks a pass (the loop's
  // count and test once for both); the frames left over one by one.
  std::size_t at = 0;
#pragma GCC unroll 2
  for (; at + 4 <= n; at += 4) {
    FrameLanes x[4];
#pragma GCC unroll 4
    for (std::size_t i = 0; i < 4; ++i) step(x[i]);
    if constexpr (Pair) {
      store_rows(fenv, at, x[0].fenv, x[1].fenv, x[2].fenv, x[3].fenv);
      store_rows(aenv, at, x[0].aenv, x[1].aenv, x[2].aenv, x[3].aenv);
    }
    if constexpr (Saw1) store_rows(o1, at, x[0].o1, x[1].o1, x[2].o1, x[3].o1);
    store_rows(o2, at, x[0].o2, x[1].o2, x[2].o2, x[3].o2);
  }
  for (; at < n; ++at) {
    FrameLanes x;
    step(x);
    for (std::size_t q = 0; q < 4; ++q) {
      if constexpr (Pair) fenv[q][at] = x.fenv[q], aenv[q][at] = x.aenv[q];
      if constexpr (Saw1) o1[q][at] = x.o1[q];
      o2[q][at] = x.o2[q];
    }
  }
  if (n > 0 && any_lane<Wide>((lph_first >= 1.0) | (lph >= 1.0))) [[unlikely]] {
    lph = lph_start;
    for (std::size_t j = 0; j < n; ++j) {
      lph += linc;
      for (std::size_t q = 0; q < 4; ++q) {
        if (!(lph[q] >= 1.0)) continue;
        lph[q] -= 1.0;
        sh_state[q] = xorshift32(sh_state[q]);
        sh_value[q] = unit_noise(sh_state[q]);
      }
    }
  }
  p1 = wrap(p1);
  p2 = wrap(p2);
  for (std::size_t q = 0; q < count; ++q) {
    VoiceOscState& v = *jobs[q].v;
    FramesWork& w = *works[q];
    if (w.env_pair) v.fenv_value = xf[q], v.aenv_value = xa[q];
    w.l.phase = lph[q], w.l.sh_state = sh_state[q], w.l.sh_value = sh_value[q];
    v.osc1_phase = p1[q], v.osc2_phase = p2[q], v.osc2_last = last[q];
  }
}

// Whether some voice of a group in the saw lanes uses oscillator 1's saw (else all are SUPERSAWs).
bool lanes_use_saw1(FramesWork* const* works, std::size_t count) noexcept {
  for (std::size_t q = 0; q < count; ++q)
    if (works[q]->osc1 != kOsc1PhaseOnly) return true;
  return false;
}

// Whether some voice of a group in the saw lanes has both envelopes decaying there.
bool lanes_pair_envelopes(FramesWork* const* works, std::size_t count) noexcept {
  for (std::size_t q = 0; q < count; ++q)
    if (works[q]->env_pair) return true;
  return false;
}

// The saw lanes' kernel for the group's oscillator 1 and envelopes.
template <bool Wide>
[[gnu::always_inline]] inline void saw_lanes_pick(const VoiceFramesJob* jobs, FramesWork* const* works,
                                                  std::size_t count, std::size_t n) noexcept {
  const bool saw1 = lanes_use_saw1(works, count), pair = lanes_pair_envelopes(works, count);
  if (saw1 && pair)
    saw_lanes_kernel<Wide, true, true>(jobs, works, count, n);
  else if (saw1)
    saw_lanes_kernel<Wide, true, false>(jobs, works, count, n);
  else if (pair)
    saw_lanes_kernel<Wide, false, true>(jobs, works, count, n);
  else
    saw_lanes_kernel<Wide, false, false>(jobs, works, count, n);
}

void saw_lanes_portable(const VoiceFramesJob* jobs, FramesWork* const* works, std::size_t count,
                        std::size_t n) noexcept {
  saw_lanes_pick<false>(jobs, works, count, n);
}
#if VESK58_WIDE_KERNELS
[[gnu::target("avx2")]] void saw_lanes_quads(const VoiceFramesJob* jobs, FramesWork* const* works, std::size_t count,
                                             std::size_t n) noexcept {
  saw_lanes_pick<true>(jobs, works, count, n);
}
// The same operations with 32 vector registers.
[[gnu::target("avx2,avx512f,avx512vl")]] void saw_lanes_quads32(const VoiceFramesJob* jobs, FramesWork* const* works,
                                                                std::size_t count, std::size_t n) noexcept {
  saw_lanes_pick<true>(jobs, works, count, n);
}
#endif

#if VESK58_WIDE_KERNELS
// The finish of a group's prepared voices with eight-lane vectors: the SUPERSAWs of two voices whose
// increments hold for a run of whole quads run together, between their results and their mixes (each
// voice's steps touch only its own values, so the order across voices changes nothing); the other
// voices' oscillators one by one. Out of line: the other paths keep the group's lighter code. Built for
// the wide registers it is only called with, so the results are made in line.
[[gnu::noinline, gnu::target("avx2,avx512f,avx512vl")]] void finish_group_eights(const VoiceFramesJob* jobs,
                                                                                 std::size_t count, std::size_t n,
                                                                                 FramesWork* w,
                                                                                 const bool* running) noexcept {
  std::size_t paired[4];
  std::size_t pairs = 0;
  for (std::size_t q = 0; q < count; ++q) {
    if (!running[q]) continue;
    frames_results<true>(*jobs[q].v, *jobs[q].s, *jobs[q].d, n, *jobs[q].f, jobs[q].ext_amp, w[q]);
    if (w[q].osc1 == kOsc1PhaseOnly && w[q].dt1s.stride == 0) paired[pairs++] = q;
  }
  pairs -= pairs % 2;
  // A pair of stereo SUPERSAWs without the ring is mixed by its kernel.
  bool mixed[4] = {};
  for (std::size_t k = 0; k < pairs; k += 2) {
    SupersawJob two[2];
    bool mix = true;
    for (std::size_t h = 0; h < 2; ++h) {
      const std::size_t q = paired[k + h];
      const VoiceFramesJob& job = jobs[q];
      two[h] = SupersawJob{job.v, job.s, job.d, w[q].dt1[0], job.f->left, job.f->right, w[q].o2};
      mix = mix && stereo_osc1(*job.s) && !ring_linked(*job.s);
    }
    (mix ? supersaw_run_pair512<true> : supersaw_run_pair512<false>)(two, n);
    mixed[paired[k]] = mixed[paired[k + 1]] = mix;
  }
  for (std::size_t q = 0, k = 0; q < count; ++q) {
    if (!running[q]) continue;
    if (k < pairs && paired[k] == q)
      ++k;  // its saws made
    else
      frames_osc1(*jobs[q].v, *jobs[q].s, *jobs[q].d, n, *jobs[q].f, w[q]);
    if (!mixed[q]) frames_mix<true>(*jobs[q].s, *jobs[q].d, n, *jobs[q].f, w[q]);
  }
}
#endif

}  // namespace

void vesk58_voice_frames(VoiceOscState& v, const PartSettings& s, const PartDerived& d, std::size_t n,
                         VoiceFrames& f, const double* ext_amp) noexcept {
  n = std::min(n, kFrameRun);
  FramesWork w;
  if (!frames_prepare(v, s, d, n, f, ext_amp, w)) return;
  frames_chains(v, s, d, n, f, w);
  frames_finish(v, s, d, n, f, ext_amp, w);
}

static_assert(4 * sizeof(FramesWork) <= VoiceFramesWork::kBytes && alignof(FramesWork) <= alignof(VoiceFramesWork),
              "a group's four working rows fit the room the render keeps for them");
static_assert(std::is_trivially_default_constructible_v<FramesWork> && std::is_trivially_destructible_v<FramesWork>);

void vesk58_voice_frames_group(const VoiceFramesJob* jobs, std::size_t count, std::size_t n,
                               VoiceFramesWork& work) noexcept {
  // More than four voices: four at a time (each group done before the next takes the rows).
  for (; count > 4; count -= 4, jobs += 4) vesk58_voice_frames_group(jobs, 4, n, work);
  n = std::min(n, kFrameRun);
  // The rows live in the caller's room, not on the stack; every value is written before it is read.
  FramesWork* const w = reinterpret_cast<FramesWork*>(work.bytes);
  for (std::size_t q = 0; q < 4; ++q) ::new (static_cast<void*>(w + q)) FramesWork;
  FramesWork* lanes[4];
  bool running[4];
  std::size_t in_lanes = 0;
  for (std::size_t q = 0; q < count; ++q) {
    const VoiceFramesJob& job = jobs[q];
    running[q] = frames_prepare(*job.v, *job.s, *job.d, n, *job.f, job.ext_amp, w[q]);
    if (running[q] && fits_saw_lanes(*job.v, *job.s, *job.d, w[q])) ++in_lanes;
  }
#if VESK58_WIDE_KERNELS
  // Asked once for the lanes and the finish.
  const bool registers = wide_registers_in_use();
#endif
  // Two or more voices, all of them fitting, share the saw lanes; otherwise each runs its chains alone.
  if (in_lanes >= 2 && in_lanes == count) {
    for (std::size_t q = 0; q < count; ++q) lanes[q] = &w[q];
#if VESK58_WIDE_KERNELS
    if (registers)
      saw_lanes_quads32(jobs, lanes, count, n);
    else if (wide_kernels_in_use())
      saw_lanes_quads(jobs, lanes, count, n);
    else
#endif
      saw_lanes_portable(jobs, lanes, count, n);
  } else {
    for (std::size_t q = 0; q < count; ++q)
      if (running[q]) frames_chains(*jobs[q].v, *jobs[q].s, *jobs[q].d, n, *jobs[q].f, w[q]);
  }
#if VESK58_WIDE_KERNELS
  if (registers && n % 4 == 0) {
    finish_group_eights(jobs, count, n, w, running);
    return;
  }
#endif
  for (std::size_t q = 0; q < count; ++q)
    if (running[q]) frames_finish(*jobs[q].v, *jobs[q].s, *jobs[q].d, n, *jobs[q].f, jobs[q].ext_amp, w[q]);
}

}  // namespace vesk::engine::vesk58
