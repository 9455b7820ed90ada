// The modal engine.

#include "helvix/engines/modal_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/series_math.h"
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
    auto f = [](double b) { return std::cos(b) - 1.0 / std::cosh(b); };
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

using F4 = FloatLanes;

F4 load4(const float* p) noexcept {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store4(float* p, F4 v) noexcept { std::memcpy(p, &v, sizeof v); }

float rnd(std::uint64_t& state) noexcept {
  state += 0x9e3779b97f4a7c15ull;
  return static_cast<float>(splitmix_mix(state) >> 40) / 16777216.0f;
}

}  // namespace

const float* modal_ratios(std::uint8_t body) noexcept { return ratios()[body > 3 ? 3 : body].data(); }

ModalEngine::ModalEngine(std::uint32_t tag, const EngineConfig& config, std::uint8_t part, std::uint8_t slot,
                         float rate)
    : rate_(rate > 1.0f ? rate : 1.0), limit_(config.modes), tag_(tag), part_(part), slot_(slot) {
  bow_k_ = static_cast<float>(12566.370614359172 / rate_);
  (void)ratios();
  (void)part_;
  (void)slot_;
}

std::uint16_t ModalEngine::mode_count(const ModalParams& p) const noexcept {
  std::uint16_t n = std::min<std::uint16_t>(p.modes, 128);
  if (limit_ != 0) n = std::min(n, limit_);
  return std::max<std::uint16_t>(n, 1);
}

float ModalEngine::cost(const EngineParams& settings, std::uint8_t) const noexcept {
  if (settings.tag != engine_family::kModal) return 0.0f;
  return 5.0f * static_cast<float>(mode_count(settings.modal));
}

void ModalEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  Voice& voice = voices_[engine_voice_index(v)];
  const float g = std::isfinite(note.velocity) ? std::clamp(note.velocity, 0.0f, 1.0f) : 0.0f;
  voice.random = splitmix_mix(splitmix_mix(splitmix_mix(note.seed ^ 0x9e3779b97f4a7c15ull) ^ 0x8daa51968c976818ull) ^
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

void ModalEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                          float* out, std::size_t n) noexcept {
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
  const float* ratio = modal_ratios(body);
  const double f0 = pitch_first_frequency(pitch, pitch_memos_[vi], engine_a4(p.a4));
  const float decay = std::isfinite(p.decay) ? std::clamp(p.decay, 0.01f, 20.0f) : 1.2f;
  const float damp = std::isfinite(p.damp) ? std::clamp(p.damp, 0.0f, 1.0f) : 0.0f;
  if (decay != key_decay_ || damp != key_damp_ || N != key_count_ || body != key_body_ || f0 != key_f0_) {
    used_ = 0;
    for (std::uint32_t k = 0; k < 128; ++k) {
      const double fk = f0 * ratio[k];
      if (k >= N || !(fk > 0) || !(fk < rate_ / 2)) {
        for (std::uint32_t j = k; j < 128; ++j) a1_[j] = a2_[j] = g_[j] = 0.0f;
        break;
      }
      const double frac = N < 2 ? 0.0 : static_cast<double>(k) / (N - 1);
      const double T = std::max(decay * (1.0 - damp * frac), decay * 0.05);
      const double r = helvix_exp2_clamped(-9.965784284662087 / std::max(rate_ * T, 1.0));
      const double c = cos_turns(static_cast<float>(fk / rate_));
      a1_[k] = static_cast<float>(2 * r * c);
      a2_[k] = static_cast<float>(-r * r);
      g_[k] = static_cast<float>((1 - r) * std::sqrt(std::max(r * r + 1 - 2 * r * (2 * c * c - 1), 0.0)));
      used_ = k + 1;
    }
    key_decay_ = decay;
    key_damp_ = damp;
    key_count_ = N;
    key_body_ = body;
    key_f0_ = f0;
  }
  const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
  const float u = c > 1 ? 2.0f * static_cast<float>(vi) / static_cast<float>(c - 1) - 1.0f : 0.0f;
  float b = p.bright + 0.25f * (p.width * u + p.width_offset * u);
  b = std::isfinite(b) ? std::clamp(b, 0.0f, 1.0f) : 0.5f;
  if (b != voice.bright || body != voice.body || N != voice.count) {
    const double norm = 1.0 / std::sqrt(static_cast<double>(N));
    for (std::uint32_t k = 0; k < 128; ++k)
      voice.gains[k] = k < N ? static_cast<float>(norm * helvix_exp2_clamped((2 * b - 1) * 12 * helvix_log2_checked(ratio[k]) * 0.1660964047443681))
                             : 0.0f;
    voice.bright = b;
    voice.body = body;
    voice.count = N;
  }
  // The excitation of the whole sub-block first: it never depends on the resonators.
  float xs[16];
  for (std::size_t i = 0; i < n; ++i) {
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
  // The resonators run four at a time over the sub-block (each lane the same operations as one
  // alone, its memories held in registers); row i of `weighted` holds sample i's weighted outputs.
  float weighted[16][128];
  const std::uint32_t used = used_;
  const std::uint32_t whole = used & ~3u;
  for (std::uint32_t k = 0; k < whole; k += 4) {
    const F4 g = load4(g_ + k), a1 = load4(a1_ + k), a2 = load4(a2_ + k), w = load4(voice.gains + k);
    F4 s1 = load4(voice.s1 + k), s2 = load4(voice.s2 + k);
    for (std::size_t i = 0; i < n; ++i) {
      const float x = xs[i];
      const F4 xv = {x, x, x, x};
      const F4 y = keep_lanes(g * xv + a1 * s1 + a2 * s2);
      s2 = s1;
      s1 = y;
      store4(weighted[i] + k, y * w);
    }
    store4(voice.s1 + k, s1);
    store4(voice.s2 + k, s2);
  }
  for (std::uint32_t k = whole; k < used; ++k) {
    float s1 = voice.s1[k], s2 = voice.s2[k];
    for (std::size_t i = 0; i < n; ++i) {
      const float y = flush_tiny(g_[k] * xs[i] + a1_[k] * s1 + a2_[k] * s2);
      s2 = s1;
      s1 = y;
      weighted[i][k] = y * voice.gains[k];
    }
    voice.s1[k] = s1;
    voice.s2[k] = s2;
  }
  // Each sample's sum in mode order, four samples side by side (lane r adds sample r's outputs one
  // mode after the other, as one sample alone would).
  std::size_t i0 = 0;
  for (; i0 + 4 <= n; i0 += 4) {
    const float* r0 = weighted[i0];
    const float* r1 = weighted[i0 + 1];
    const float* r2 = weighted[i0 + 2];
    const float* r3 = weighted[i0 + 3];
    F4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k < whole; k += 4) {
      const F4 q0 = load4(r0 + k), q1 = load4(r1 + k), q2 = load4(r2 + k), q3 = load4(r3 + k);
      const F4 ab_lo = __builtin_shufflevector(q0, q1, 0, 4, 1, 5), ab_hi = __builtin_shufflevector(q0, q1, 2, 6, 3, 7);
      const F4 cd_lo = __builtin_shufflevector(q2, q3, 0, 4, 1, 5), cd_hi = __builtin_shufflevector(q2, q3, 2, 6, 3, 7);
      sum = sum + __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
      sum = sum + __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
      sum = sum + __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
      sum = sum + __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
    }
    for (std::uint32_t k = whole; k < used; ++k) sum = sum + F4{r0[k], r1[k], r2[k], r3[k]};
    for (int r = 0; r < 4; ++r) out[i0 + r] = flush_tiny(sum[r]);
  }
  for (; i0 < n; ++i0) {
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < used; ++k) sum += weighted[i0][k];
    out[i0] = flush_tiny(sum);
  }
}

}  // namespace vesk::helvix
