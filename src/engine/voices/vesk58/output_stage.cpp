#include "engine/voices/vesk58/output_stage.h"

#include "engine/voices/vesk58/chunk_render.h"
#include "engine/dsp/dsp_math.h"
#include "helvix/dsp/level_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/wide_kernels.h"

namespace vesk::engine::vesk58 {
namespace {
constexpr double kTwoPiK = 2.0 * std::numbers::pi * 1000.0;
}

float soft_clip(float y) noexcept {
  const float m = std::abs(y);
  if (m <= 0.6f) return y;
  return std::copysign(0.6f + 0.37f * std::tanh((m - 0.6f) / 0.37f), y);
}

namespace {

using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK58_WIDE_LEVEL 1
// Whether every lane of a mask is set, by one instruction (only the AVX2 form inlines it).
[[gnu::target("avx2")]] inline bool all_set_eights(const I8& mask) noexcept {
  return _mm256_movemask_ps(_mm256_castsi256_ps(__m256i(mask))) == 0xff;
}
#else
#define VESK58_WIDE_LEVEL 0
#endif

template <bool Wide>
[[gnu::always_inline]] inline bool all_set(I8 mask) noexcept {
#if VESK58_WIDE_LEVEL
  if constexpr (Wide) return all_set_eights(mask);
#endif
  std::int32_t all = mask[0];
  for (std::size_t l = 1; l < 8; ++l) all &= mask[l];
  return all != 0;
}

// Eight samples at a time where none needs the knee (|y| <= 0.6 passes unchanged, and then only the
// flush of a subnormal to the zero of its sign applies); a group with one that does, or with a value
// that is not a number, and the last few samples, one at a time.
template <bool Wide>
[[gnu::always_inline]] inline void level_clip_body(float level, const float* in, float* out, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    F8 x;
    std::memcpy(&x, in + i, sizeof(F8));
    const F8 y = level * x;
    I8 bits;
    std::memcpy(&bits, &y, sizeof(F8));
    const I8 magnitude_bits = bits & 0x7fffffff;
    F8 m;
    std::memcpy(&m, &magnitude_bits, sizeof(F8));
    if (all_set<Wide>(m <= 0.6f)) [[likely]] {
      // |y| below the smallest normal: the zero of y's sign (its sign bit alone).
      const I8 flushed = m < 1.17549435e-38f ? bits & static_cast<std::int32_t>(0x80000000u) : bits;
      std::memcpy(out + i, &flushed, sizeof(F8));
    } else {
      for (std::size_t k = i; k < i + 8; ++k) out[k] = dsp::flush_subnormal(soft_clip(level * in[k]));
    }
  }
  for (; i < n; ++i) out[i] = dsp::flush_subnormal(soft_clip(level * in[i]));
}

void level_clip_portable(float level, const float* in, float* out, std::size_t n) noexcept {
  level_clip_body<false>(level, in, out, n);
}
#if VESK58_WIDE_LEVEL
[[gnu::target("avx2")]] void level_clip_eights(float level, const float* in, float* out, std::size_t n) noexcept {
  level_clip_body<true>(level, in, out, n);
}
#endif

}  // namespace

void level_clip(float level, const float* in, float* out, std::size_t n) noexcept {
#if VESK58_WIDE_LEVEL
  if (wide_kernels_in_use()) return level_clip_eights(level, in, out, n);
#endif
  level_clip_portable(level, in, out, n);
}

void tone_tilt(TiltState& tilt, float t, double rate, float* left, float* right, std::size_t n) noexcept {
  if (t == 0.0f) {
    if (tilt.prepared && tilt.last_db != 0.0f) {
      tilt.last_db = 0.0f;
      tilt.s_left = tilt.s_right = 0.0f;
    }
    return;
  }
  // The bilinear constant belongs to a rate: an engine moved to another rate (or a key press that
  // brought one) makes the filter again, as a tilt prepared there would be.
  if (!tilt.prepared || tilt.rate != rate) {
    const double turns = 1000.0 / (2.0 * std::max(rate, 1000.0));
    tilt.k = kTwoPiK * std::cos(2.0 * std::numbers::pi * turns) / std::sin(2.0 * std::numbers::pi * turns);
    tilt.s_left = tilt.s_right = 0.0f;
    tilt.a = 1.0f;
    tilt.b = tilt.c = 0.0f;
    tilt.prepared = true;
    tilt.rate = rate;
    tilt.last_db = 0.0f;  // t is not 0 here: the coefficients below are made for the new constant
  }
  if (t != tilt.last_db) {
    const double g = helvix::db_to_gain(-t);
    const double w = kTwoPiK / g + tilt.k;
    tilt.a = static_cast<float>((kTwoPiK * g + tilt.k) / (g * w));
    tilt.b = static_cast<float>((kTwoPiK * g - tilt.k) / (g * w));
    tilt.c = static_cast<float>((kTwoPiK / g - tilt.k) / w);
    tilt.last_db = t;
  }
  auto run = [&](float* x, float& s) {
    for (std::size_t i = 0; i < n; ++i) {
      const float y = s + tilt.a * x[i];
      s = tilt.b * x[i] - tilt.c * y;
      if (!(std::abs(s) >= 1e-30f)) s = 0.0f;
      x[i] = y;
    }
  };
  run(left, tilt.s_left);
  run(right, tilt.s_right);
}

void vesk58_output_stage(Vesk58State& state, const ControlsSnapshot& snap, const PartChannels& parts,
                         std::size_t n, const OutputContext& ctx, float* left, float* right) noexcept {
  const double rate = vesk58_rate(state);
  // A rate the chain was not built for rebuilds it (the one allocation here, on a rate change).
  if (!state.fx || state.fx->sample_rate != rate) state.fx = vesk58_fx_setup(rate);
  Vesk58Fx& fx = *state.fx;
  MasterFxSettings master = snap.global.fx;
  if (!state.model.console) {
    master.g_f_type = 0;
    master.g_f_cutoff = 18000;
    master.g_f_spread = 0;
    master.g_fenv_amt = 0;
    master.g_lfo_amt = 0;
  }
  if (state.new_key) {
    state.new_key = 0;
    fx.master.stage = 1;
  }
  if (state.held_count == 0 && fx.master.stage != 0) fx.master.stage = 3;

  const bool racks = ctx.master_on != 2 && state.racks && state.racks_ready;
  const bool racks_run = racks && (ctx.aux_on || ctx.master_on == 1);
  // Silent parts with no rack, send tail or master filter to hear: the output is silence (every
  // stage below gives 0 for 0), and only the chain's clocks move on.
  if (ctx.parts_silent && (!racks_run || ctx.racks_asleep) && ctx.tone_tilt_db == 0.0f &&
      vesk58_fx_idle(fx, master, n)) {
    if (racks_run) {
      const auto aux = static_cast<std::uint8_t>(ctx.aux_on ? 1u << 2 : 0u);
      const auto main = static_cast<std::uint8_t>(ctx.master_on == 1 ? 1u << 3 : 0u);
      state.racks->racks->pass_silence(aux | main, helvix::BlockValues{ctx.base, ctx.modulated}, n);
    }
    tone_tilt(state.tilt, 0.0f, rate, nullptr, nullptr, 0);
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
  } else {
    Vesk58FxBuffers& buf = state.fx_buffers;
    const StereoBus dry = buf.dry();
    bus_sum(parts, dry, 0, n);
    // The rack section: the Aux rack on the layer sends, its return added into the dry bus.
    const helvix::BlockValues block{ctx.base, ctx.modulated};
    if (racks && ctx.aux_on) {
      const StereoBus aux = buf.aux();
      bus_weighted_sum(parts, ctx.a_lay_send, ctx.b_lay_send, aux, 0, n);
      vesk58_racks_prepare(*state.racks, block);
      state.racks->racks->process_aux(block, vesk58_rack_context(state, ctx.base), std::span<float>(aux.left, n),
                                      std::span<float>(aux.right, n), std::span<float>(dry.left, n),
                                      std::span<float>(dry.right, n));
    }
    StereoBus sends[3] = {buf.send(0), buf.send(1), buf.send(2)};
    for (int s = 0; s < 3; ++s) {
      // Without the console the sends reach nothing.
      if (state.model.console) {
        send_bus(parts, snap, s, sends[s], 0, n);
      } else {
        std::fill(sends[s].left, sends[s].left + n, 0.0f);
        std::fill(sends[s].right, sends[s].right + n, 0.0f);
      }
    }
    const StereoBus out = buf.out();
    vesk58_fx_process(fx, master, dry, sends, out, n);
    if (racks && ctx.master_on == 1) {
      vesk58_racks_prepare(*state.racks, block);
      state.racks->racks->process(3, block, vesk58_rack_context(state, ctx.base), std::span<float>(out.left, n),
                                  std::span<float>(out.right, n));
    }
    tone_tilt(state.tilt, ctx.tone_tilt_db, rate, out.left, out.right, n);

    const float level = static_cast<float>(snap.global.master);
    // A tail fading under the floating-point range leaves as silence: no subnormal reaches the host.
    level_clip(level, out.left, left, n);
    level_clip(level, out.right, right, n);
  }

  // The newest voice's oscillator 1 (the later one among equal note ids).
  const Vesk58Voice* newest = nullptr;
  for (std::size_t i = 0; i < state.voice_count; ++i)
    if (newest == nullptr || state.voices[i].note_id >= newest->note_id) newest = &state.voices[i];
  state.has_output_pitch = newest != nullptr;
  if (newest != nullptr) {
    const PartSettings& s = snap.parts[newest->part > 1 ? 1 : newest->part];
    state.output_pitch_hz = dsp::note_to_hz(newest->osc.pitch + s.osc1_coarse + s.osc1_fine / 100.0);
  }

  std::size_t w = 0;
  for (std::size_t r = 0; r < state.voice_count; ++r) {
    if (!voice_is_live(state.voices[r])) {
      if (state.has_mod_matrix && state.voices[r].has_mod && !state.voices[r].mod.released())
        mark_mod_released(*state.mod_matrix, state.voices[r].mod);
      continue;
    }
    // Swapping keeps every record's storage (nothing allocates); a voice's Helvix side moves with it.
    if (w != r) {
      std::swap(state.voices[w], state.voices[r]);
      if (state.helvix) std::swap(state.helvix->voices[w], state.helvix->voices[r]);
    }
    ++w;
  }
  state.voice_count = w;
}

}  // namespace vesk::engine::vesk58
