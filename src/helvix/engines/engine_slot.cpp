// Source slots: chunk render with unison, ramps, oversampling and post-engine shapes.

#include "helvix/engines/engine_slot.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "base/invariant.h"
#include "base/run_length.h"
#include "base/scalar_math.h"
#include "base/uncleared_room.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/series_math.h"
#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/spectral_partials.h"
#include "helvix/engines/unison_spread.h"

namespace vesk::helvix {
namespace {

float pan_left(float p) noexcept { return p > 0 ? cos_turns(p * 0.25f) : 1.0f; }
float pan_right(float p) noexcept { return p < 0 ? cos_turns(-p * 0.25f) : 1.0f; }

std::uint32_t factor_of(std::uint32_t code) noexcept { return code <= 1 ? 1 : code <= 3 ? 2 : 4; }

// Ramp fractions of one chunk.
struct Ramp {
  std::uint32_t S, L, n, f;
  float base(std::size_t i) const noexcept {
    return L > 0 ? std::min(static_cast<float>(S + 1 + i) / static_cast<float>(L), 1.0f)
                 : static_cast<float>(i + 1) / static_cast<float>(n);
  }
  float over(std::size_t i) const noexcept {
    return L > 0 ? std::min(static_cast<float>(S * f + 1 + i) / static_cast<float>(L * f), 1.0f)
                 : static_cast<float>(i + 1) / static_cast<float>(n * f);
  }
  float end() const noexcept { return L > 0 ? std::min(static_cast<float>(S + n) / static_cast<float>(L), 1.0f) : 1.0f; }
};

// The ramp's position at each of the chunk's base-rate samples. Out of line: inlined, the compiler
// makes its divisions ahead of the test that asks for them (they cannot trap), which is what making
// them only when asked for spares.
[[gnu::noinline]] void ramp_positions_of(const Ramp& ramp, float* out) noexcept {
  for (std::uint32_t i = 0; i < ramp.n; ++i) out[i] = ramp.base(i);
}

void shape_clear(ShapeState& s) noexcept {
  for (int c = 0; c < 2; ++c) {
    s.filter[c].ic1 = s.filter[c].ic2 = 0;
    s.filter[c].low = s.filter[c].band = s.filter[c].high = 0;
    s.held[c] = 0;
    s.hold_count[c] = 1.0f;
  }
}

// Copies count floats; the whole sub-block's usual lengths take fixed-size copies (a variable
// length costs a string move's start-up, more than the copy itself).
void copy_samples(float* to, const float* from, std::size_t count) noexcept {
  with_run_length<16, 64>(count, [&](auto len) __attribute__((always_inline)) {
    std::memcpy(to, from, len * sizeof(float));
  });
}

// A ramp that stands still: its start has the target's bits, so start + (target - start) x fraction
// is exactly start + 0 for every fraction (what start + 0.0f gives, without the fractions).
bool still_pair(float start, float target) noexcept {
  return std::isfinite(start) && std::bit_cast<std::uint32_t>(start) == std::bit_cast<std::uint32_t>(target);
}

// Whether three starts have their targets' bits, told with one test. For the slot level and pan gains,
// whose targets are finite by construction (clamped settings), that alone tells them still.
bool same_three(float a, float at, float b, float bt, float c, float ct) noexcept {
  const std::uint32_t apart = (std::bit_cast<std::uint32_t>(a) ^ std::bit_cast<std::uint32_t>(at)) |
                              (std::bit_cast<std::uint32_t>(b) ^ std::bit_cast<std::uint32_t>(bt)) |
                              (std::bit_cast<std::uint32_t>(c) ^ std::bit_cast<std::uint32_t>(ct));
  return apart == 0;
}

// Three ramps that stand still, still_pair of each (a voice's gains, which may overflow): same_three
// and one test of the starts' range: x - x is +0 for a finite x and a NaN otherwise, so the three
// differences sum to +0 only when every start is finite.
bool still_three(float a, float at, float b, float bt, float c, float ct) noexcept {
  return same_three(a, at, b, bt, c, ct) && (a - a) + (b - b) + (c - c) == 0.0f;
}

// Four samples of each channel scaled by level and pan lanes (left by pl, right by pr), kept in range.
void scale_four(float* left, float* right, FloatLanes lv, FloatLanes pl, FloatLanes pr) noexcept {
  FloatLanes x, y;
  std::memcpy(&x, left, sizeof x);
  std::memcpy(&y, right, sizeof y);
  x = keep_lanes(pl * (lv * x));
  y = keep_lanes(pr * (lv * y));
  std::memcpy(left, &x, sizeof x);
  std::memcpy(right, &y, sizeof y);
}

// The slot's unison stack for its note: made again only when the settings or the note change (it is
// a function of those alone, so a kept one has the bits of a new one).
const UnisonSpread& slot_stack(SourceSlot& slot, const UnisonSettings& settings) noexcept {
  const std::uint32_t note = static_cast<std::uint32_t>(slot.note < 0 ? 0 : slot.note);
  // Every field's bytes (the struct's tail padding left out): equal bytes are equal settings.
  constexpr std::size_t kBytes = offsetof(UnisonSettings, mode) + sizeof(UnisonSettings::mode);
  if (!slot.stack_made || slot.stack_note != note || std::memcmp(&slot.stack_settings, &settings, kBytes) != 0) {
    slot.stack = unison_spread(settings, note);
    std::memcpy(static_cast<void*>(&slot.stack_settings), &settings, kBytes);
    slot.stack_note = note;
    slot.stack_made = 1;
    slot.targets_made = 0;
  }
  return slot.stack;
}

// The active voices' gain, level and pan targets for the stack and the slot level g. Out of line:
// the usual chunk keeps the ones it has (voice_targets).
[[gnu::noinline]] void voice_targets_make(SourceSlot& slot, const UnisonSpread& stack, float g) noexcept {
  const std::uint32_t c = static_cast<std::uint32_t>(stack.count);
  const float norm = 1.0f / std::sqrt(static_cast<float>(c));
  std::uint8_t finite = 0;
  for (std::uint32_t v = 0; v < c && v < 8; ++v) {
    float gain = norm;
    if (g > 0.000001f) gain *= std::max(g + finite_or(stack.extra[v], 0.0f), 0.0f) / g;
    const float p = clampf(finite_or(stack.spread[v], 0.0f), -1.0f, 1.0f);
    slot.target_l[v] = gain * pan_left(p);
    slot.target_r[v] = gain * pan_right(p);
    slot.target_level[v] = gain;
    slot.target_pan[v] = p;
    if (std::isfinite(slot.target_l[v]) && std::isfinite(slot.target_r[v]) && std::isfinite(gain))
      finite = static_cast<std::uint8_t>(finite | 1u << v);
  }
  slot.targets_finite = finite;
  slot.targets_level = std::bit_cast<std::uint32_t>(g);
  slot.targets_made = 1;
}

// The targets made again only when the stack or the slot level changes (a function of those alone,
// so kept ones have the bits of new ones).
void voice_targets(SourceSlot& slot, const UnisonSpread& stack, float g) noexcept {
  if (!slot.targets_made || slot.targets_level != std::bit_cast<std::uint32_t>(g)) voice_targets_make(slot, stack, g);
}

// One voice's sixteen samples e onto the chunk's three sums (left, right, mono) in lanes of eight, for
// the wide build's whole chunk: each lane does the scalar loop's steps, gain start + 0 when held, else
// start + (target - start) x the ramp's position, and the first voice's products onto +0. Written
// out: the scalar loop's sixteen steps came out gathering e a float at a time. Without kRight the right
// sum is left as it is (a mono chunk's, which nothing reads).
template <bool kHeld, bool kMixed, bool kRight = true>
[[gnu::always_inline]] inline void mix_sixteen(float* const (&sums)[3], const float* e, const float* ramp_at,
                                               const float (&start)[3], const float (&target)[3]) noexcept {
  for (std::uint32_t h = 0; h < 16; h += 8) {
    FloatLanes8 x, fr = {};
    std::memcpy(&x, e + h, sizeof x);
    if constexpr (!kHeld) std::memcpy(&fr, ramp_at + h, sizeof fr);
    for (int c = 0; c < 3; ++c) {
      if (!kRight && c == 1) continue;
      FloatLanes8 gain, sum = {};
      if constexpr (kHeld) {
        const float g0 = start[c] + 0.0f;
        gain = FloatLanes8{g0, g0, g0, g0, g0, g0, g0, g0};
      } else {
        gain = start[c] + (target[c] - start[c]) * fr;
      }
      if constexpr (kMixed) std::memcpy(&sum, sums[c] + h, sizeof sum);
      sum = sum + x * gain;
      std::memcpy(sums[c] + h, &sum, sizeof sum);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Held level and pans over k samples, built for the wide kernels (eight lanes): scale_four's steps on
// each sample, flush_sample keeping the range as keep_lanes does, so the same bits. A chunk's usual
// lengths (16 and 64) take their count as a constant: whole vectors, without a remainder's tests.
template <class Count>
[[gnu::target("avx2"), gnu::always_inline]] inline void scale_held_count(float* __restrict left, float* __restrict right,
                                                                      Count k, float l0, float pl0, float pr0) noexcept {
  for (std::uint32_t i = 0; i < k; ++i) {
    left[i] = flush_sample(pl0 * (l0 * left[i]));
    right[i] = flush_sample(pr0 * (l0 * right[i]));
  }
}
[[gnu::target("avx2")]] void scale_held_wide(float* __restrict left, float* __restrict right, std::uint32_t k, float l0,
                                             float pl0, float pr0) noexcept {
  if (k == 16) return scale_held_count(left, right, std::integral_constant<std::uint32_t, 16>{}, l0, pl0, pr0);
  if (k == 64) return scale_held_count(left, right, std::integral_constant<std::uint32_t, 64>{}, l0, pl0, pr0);
  scale_held_count(left, right, k, l0, pl0, pr0);
}
// The same steps for a mono chunk, whose right channel is its left: both written from the left's
// samples (from, which may be left itself) in one pass, each sample's level product made once.
// Pan gains with the same bits (the centre) give the two channels the same bits: made once.
template <class Count>
[[gnu::target("avx2"), gnu::always_inline]] inline void scale_held_mono_count(const float* from, float* left,
                                                                           float* __restrict right, Count k, float l0,
                                                                           float pl0, float pr0) noexcept {
  if (std::bit_cast<std::uint32_t>(pl0) == std::bit_cast<std::uint32_t>(pr0)) {
    for (std::uint32_t i = 0; i < k; ++i) {
      const float y = flush_sample(pl0 * (l0 * from[i]));
      left[i] = y;
      right[i] = y;
    }
    return;
  }
  for (std::uint32_t i = 0; i < k; ++i) {
    const float x = l0 * from[i];
    left[i] = flush_sample(pl0 * x);
    right[i] = flush_sample(pr0 * x);
  }
}
// In place, after the upsampling: the left copied to the right no longer.
[[gnu::target("avx2")]] void scale_held_mono_wide(float* __restrict left, float* __restrict right, std::uint32_t k,
                                                  float l0, float pl0, float pr0) noexcept {
  if (k == 16) return scale_held_mono_count(left, left, right, std::integral_constant<std::uint32_t, 16>{}, l0, pl0, pr0);
  if (k == 64) return scale_held_mono_count(left, left, right, std::integral_constant<std::uint32_t, 64>{}, l0, pl0, pr0);
  scale_held_mono_count(left, left, right, k, l0, pl0, pr0);
}
// From the base-rate chunk at factor 1: its left read once for both channels.
[[gnu::target("avx2")]] void scale_held_mono_from_wide(const float* __restrict from, float* __restrict left,
                                                       float* __restrict right, std::uint32_t k, float l0, float pl0,
                                                       float pr0) noexcept {
  if (k == 16) return scale_held_mono_count(from, left, right, std::integral_constant<std::uint32_t, 16>{}, l0, pl0, pr0);
  scale_held_mono_count(from, left, right, k, l0, pl0, pr0);
}
// The same steps reading the samples from the base-rate chunk: at factor 1 without shapes, the chunk
// goes to the output in the one pass that scales it.
[[gnu::target("avx2")]] void scale_held_from_wide(const float* __restrict from_left, const float* __restrict from_right,
                                                  float* __restrict left, float* __restrict right, std::uint32_t k,
                                                  float l0, float pl0, float pr0) noexcept {
  const auto run = [&] [[gnu::always_inline]](auto count) noexcept {
    for (std::uint32_t i = 0; i < count; ++i) {
      left[i] = flush_sample(pl0 * (l0 * from_left[i]));
      right[i] = flush_sample(pr0 * (l0 * from_right[i]));
    }
  };
  if (k == 16) return run(std::integral_constant<std::uint32_t, 16>{});
  run(k);
}
#endif

}  // namespace

CrossSource CrossSources::of(std::uint8_t source) const noexcept {
  switch (source) {
    case shape_source::kS1: return views[2];
    case shape_source::kS2: return views[3];
    case shape_source::kS3: return views[4];
    case shape_source::kSub: return views[0];
    case shape_source::kNoise: return views[1];
    default: return {};
  }
}

std::array<float, 1025> shape_table_build(const std::vector<float>* points) {
  if (points == nullptr) return curve_table({});
  return curve_table(curve_points_from_triples(*points));
}

std::array<float, 1025> shape_table_lookup(std::uint8_t part, std::uint8_t slot, int shape, const CurveMap& curves) {
  std::string key;
  key += part == 0 ? "a" : "b";
  key += ".s";
  key += static_cast<char>('1' + slot);
  key += ".sh";
  key += static_cast<char>('0' + shape);
  const auto found = curves.find(key);
  return shape_table_build(found == curves.end() ? nullptr : &found->second);
}

namespace {

// What every note start clears: the per-voice ramps, stored pans and pitch offsets, the oversamplers
// and the shapes' filter and hold states; the next render takes every target at once.
void clear_note_state(SourceSlot& slot) noexcept {
  slot.first_chunk = 1;
  for (int v = 0; v < 8; ++v) {
    slot.gain_l_start[v] = slot.gain_l_reached[v] = 0;
    slot.gain_r_start[v] = slot.gain_r_reached[v] = 0;
    slot.level_start[v] = slot.level_reached[v] = 0;
    slot.voice_pan[v] = 0;
    slot.voice_pitch[v] = 0;
  }
  for (int c = 0; c < 2; ++c)
    for (int f = 0; f < 2; ++f) {
      halfband_reset(slot.out_os[c][f]);
      halfband_reset(slot.shape_os[c][f]);
    }
  slot.shape_os_used[0] = slot.shape_os_used[1] = 0;
  shape_clear(slot.shapes[0]);
  shape_clear(slot.shapes[1]);
}

}  // namespace

std::unique_ptr<SourceSlot> engine_slot_build(std::uint8_t kind, std::uint32_t tag, const EngineConfig& config,
                                              MaterialHandle material, const CurveMap& curves, std::uint8_t part,
                                              std::uint8_t slot, float rate) {
  auto s = std::make_unique<SourceSlot>();
  s->engine = engine_build(kind, tag, config, std::move(material), curves, part, slot, rate);
  s->kind = s->engine->kind();
  for (int c = 0; c < 2; ++c) {
    s->shape_os[c][0] = halfband_new(2);
    s->shape_os[c][1] = halfband_new(4);
    s->out_os[c][0] = halfband_new(2);
    s->out_os[c][1] = halfband_new(4);
  }
  for (int sh = 0; sh < 2; ++sh) {
    s->shapes[sh].remap = shape_table_lookup(part, slot, sh + 1, curves);
    s->shapes[sh].filter[0] = svf_default();
    s->shapes[sh].filter[1] = svf_default();
  }
  s->rate = rate;
  s->part = part;
  s->slot = slot;
  return s;
}

void engine_slot_reset(SourceSlot& slot, const NoteStart& note) noexcept {
  const double r = note.note < 0 ? -std::floor(-note.note + 0.5) : std::floor(note.note + 0.5);
  slot.note = std::isfinite(r) ? static_cast<std::int32_t>(clampf(static_cast<float>(r), -1e6f, 1e6f)) : 69;
  for (std::uint32_t v = 0; v < 8; ++v) slot.engine->reset_voice(v, note);
  clear_note_state(slot);
}

void engine_slot_renew(SourceSlot& slot) noexcept {
  slot.engine->renew();
  clear_note_state(slot);
  // What a restart keeps: the slot's own ramps, its chain values and the caches of settings seen.
  slot.pan_l_start = slot.pan_l_reached = slot.pan_r_start = slot.pan_r_reached = 1.0f;
  slot.amount_start[0] = slot.amount_start[1] = slot.amount_reached[0] = slot.amount_reached[1] = 0.0f;
  slot.slot_level_start = slot.slot_level_reached = 0.0f;
  std::fill(std::begin(slot.chain), std::end(slot.chain), 0.0f);
  slot.chain_count = 0;
  slot.note = 69;
  slot.stereo = 0;
  slot.live_voices = 8;
  slot.stack_made = slot.targets_made = slot.targets_finite = slot.pan_made = 0;
  slot.shapes[0].last_type = slot.shapes[1].last_type = 0;
}

void engine_release_all(SourceSlot& slot) noexcept {
  for (std::uint32_t v = 0; v < 8; ++v) slot.engine->release_voice(v);
}

void chain_slot_clear(ChainBuffers& chain, std::uint32_t entry, std::uint32_t slot_index) noexcept {
  const std::uint32_t e = entry >= 2 ? 2 + (slot_index > 2 ? 2 : slot_index) : entry;
  chain.counts[e] = 0;
}

void shape_process(ShapeState& st, std::uint8_t type, int ch, float* x, std::size_t k, const float* amount,
                   const float* source, std::size_t source_count, float rate) noexcept {
  if (type != st.last_type) {
    shape_clear(st);
    st.last_type = type;
  }
  ch = ch != 0 ? 1 : 0;
  auto amt = [&](std::size_t i) {
    const float a = amount[i];
    return std::isfinite(a) ? clampf(a, 0.0f, 1.0f) : 0.0f;
  };
  switch (type) {
    case shape_type::kFold:
      for (std::size_t i = 0; i < k; ++i) {
        const float gain = std::isfinite(amount[i]) ? 1.0f + 7.0f * amt(i) : 1.0f;
        const float y = x[i] * gain * 0.25f + 0.25f;
        x[i] = 1.0f - 4.0f * std::fabs(y - std::floor(y) - 0.5f);
      }
      break;
    case shape_type::kDrive:
      for (std::size_t i = 0; i < k; ++i) {
        double e = 3.9863136 * amt(i);
        e = e < -120 ? -120 : e > 120 ? 120 : e;
        const double z = x[i] * helvix_exp2_clamped(e);
        const double az = std::fabs(z);
        double t;
        if (az < 0.1) {
          const double z2 = z * z;
          t = z * (1 - z2 * (1.0 / 3.0 - z2 * (2.0 / 15.0 - 17.0 / 315.0 * z2)));
        } else if (az > 9) {
          t = z < 0 ? -1.0 : 1.0;
        } else {
          const double ex = helvix_exp2_clamped(std::min(2.88539 * az, 120.0));
          t = (ex - 1) / (ex + 1);
          if (z < 0) t = -t;
        }
        x[i] = static_cast<float>(t);
      }
      break;
    case shape_type::kRing:
      if (source == nullptr) break;
      for (std::size_t i = 0; i < k; ++i) {
        const float s = i < source_count ? source[i] : 0.0f;
        const float a = amt(i);
        x[i] = x[i] * (1.0f - a + a * s);
      }
      break;
    case shape_type::kCrush:
      for (std::size_t i = 0; i < k; ++i) {
        const float a = amt(i);
        st.hold_count[ch] += 1.0f / (63.0f * a + 1.0f);
        if (st.hold_count[ch] >= 1.0f) {
          const double q = helvix_exp2_clamped(clampf(23.0f - 20.0f * a, -120.0f, 120.0f));
          st.held[ch] = static_cast<float>(std::floor(q * x[i] + 0.5) / q);
          st.hold_count[ch] -= 1.0f;
        }
        x[i] = st.held[ch];
      }
      break;
    case shape_type::kFilter: {
      if (k == 0) break;
      const float last = amount[k - 1];
      const float cutoff = std::isfinite(last)
                               ? 20000.0f * helvix_exp2(-9.965784f * clampf(last, 0.0f, 1.0f))
                               : 20000.0f;
      Svf& f = st.filter[ch];
      svf_design(f, cutoff, 0.7071068f, rate);
      for (std::size_t i = 0; i < k; ++i) {
        const float d = x[i] - f.ic2;
        const float band = f.a1 * f.ic1 + f.a2 * d;
        const float low = f.ic2 + f.a2 * f.ic1 + f.a3 * d;
        f.ic1 = flush_sample(2.0f * band - f.ic1);
        f.ic2 = flush_sample(2.0f * low - f.ic2);
        f.low = flush_sample(low);
        f.band = flush_sample(band);
        f.high = flush_sample(x[i] - f.k * band - low);
        x[i] = low;
      }
      break;
    }
    case shape_type::kRemap: {
      const float* T = st.remap.data();
      for (std::size_t i = 0; i < k; ++i) {
        const float xc = clampf(finite_or(x[i], 0.0f), -1.0f, 1.0f);
        const float pos = (xc + 1.0f) * 0.5f * 1024.0f;
        std::size_t j = static_cast<std::size_t>(pos);
        if (j > 1023) j = 1023;
        const float u = T[j] + (T[j + 1] - T[j]) * (pos - static_cast<float>(j));
        x[i] = x[i] + amt(i) * (u - x[i]);
      }
      break;
    }
    default: break;
  }
}

namespace {

// engine_render_base's work, built for the portable instructions and for the wide kernels' (the
// chunk's loops over the samples in eight lanes instead of four): the same operations either way.
// kWhole 16 is for a chunk of 16 samples or more, whose length is then a constant (whole vectors,
// without a remainder's tests); 0 reads it from count. kWide: the build for the wide kernels, which
// asks the engine for its own build of them.
template <std::uint32_t kWhole, bool kWide>
[[gnu::always_inline]] inline void render_base(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                                               const CrossSources& sources, std::size_t count,
                                               SlotChunk& chunk) noexcept {
  // With many voices sounding, a slot's state has left the cache by its next chunk: ask for every line
  // the chunk reads at once, so that their misses overlap instead of following one another.
  prefetch_lines(&slot, static_cast<std::size_t>(reinterpret_cast<const char*>(&slot.out_os) -
                                                  reinterpret_cast<const char*>(&slot)));
  __builtin_prefetch(&slot.shapes[0].last_type);
  __builtin_prefetch(&slot.shapes[1].last_type);
  const std::uint32_t n = kWhole != 0 ? kWhole : static_cast<std::uint32_t>(count > 16 ? 16 : count);
  const std::uint32_t f = factor_of(settings.factor_code);
  chunk.n = n;
  chunk.f = f;
  if (n == 0) return;
  const Ramp ramp{settings.ramp_pos, settings.ramp_len, n, f};

  // A ramp starts over from where the last one reached. The voices' starts are set in their turns
  // below: the voices a turn skips hold +0 in both already.
  const bool restart = ramp.S == 0 || ramp.L == 0;
  if (restart) {
    slot.pan_l_start = slot.pan_l_reached;
    slot.pan_r_start = slot.pan_r_reached;
    slot.slot_level_start = slot.slot_level_reached;
    slot.amount_start[0] = slot.amount_reached[0];
    slot.amount_start[1] = slot.amount_reached[1];
  }

  const float g = clampf(finite_or(settings.level, 0.0f), 0.0f, 4.0f);
  const UnisonSpread& stack = slot_stack(slot, settings.unison);
  const std::uint32_t c = static_cast<std::uint32_t>(stack.count);
  voice_targets(slot, stack, g);
  const float w = ramp.end();

  CrossSource cross{};
  const std::uint32_t tag = settings.engine.tag;
  if (tag <= 2) {
    if (settings.shapes[0].type == shape_type::kFm) cross = sources.of(settings.shapes[0].source);
    else if (settings.shapes[1].type == shape_type::kFm) cross = sources.of(settings.shapes[1].source);
  } else if (tag == engine_family::kModal) {
    cross = sources.of(settings.exciter_source);
  }
  if (cross.count == 0) cross.data = nullptr;

  // The first voice mixed writes the sums, +0 plus each product (the bits of adding it onto cleared
  // sums); the others add onto them. Cleared only where no voice writes: all of them without one, the
  // values past n.
  float* const left = chunk.left;
  float* const right = chunk.right;
  float mono[16];
  bool mixed = false;
  // The ramp's position at each base-rate sample, the same for every unison voice: made when a ramp
  // first moves (held ramps, the usual case, never read it).
  float base_ramp[16];
  bool ramp_made = false;
  const auto ramp_positions = [&] [[gnu::always_inline]]() noexcept -> const float* {
    if (!ramp_made) {
      ramp_positions_of(ramp, base_ramp);
      ramp_made = true;
    }
    return base_ramp;
  };
  bool stereo = false;
  const bool first = slot.first_chunk != 0;
  // An inactive voice whose ramps have reached +0 has every value +0, which its turn below would only
  // write again: the voices from live_voices on are such, so the loop ends before them.
  const std::uint32_t last = std::max<std::uint32_t>(c, slot.live_voices);
  std::uint32_t live = 0;
  // lone: the chunk's only voice, so that whether the chunk is stereo is known at its mix.
  const auto turn = [&] [[gnu::always_inline]](std::uint32_t v, bool lone) noexcept {
    const bool active = v < c;
    if (!active && (first || (slot.gain_l_reached[v] == 0.0f && slot.gain_r_reached[v] == 0.0f &&
                              slot.level_reached[v] == 0.0f))) {
      slot.gain_l_start[v] = slot.gain_l_reached[v] = 0;
      slot.gain_r_start[v] = slot.gain_r_reached[v] = 0;
      slot.level_start[v] = slot.level_reached[v] = 0;
      slot.voice_pan[v] = 0;
      return;
    }
    live = v + 1;
    if (restart) {
      slot.gain_l_start[v] = slot.gain_l_reached[v];
      slot.gain_r_start[v] = slot.gain_r_reached[v];
      slot.level_start[v] = slot.level_reached[v];
    }
    const float offset = active ? stack.pitch[v] : slot.voice_pitch[v];
    // The voice's pitch, its per-sample values made only in the one mode that reads them (a copy of
    // the whole track, or a new one's cleared values, cost more than the rest of it every voice).
    UnclearedRoom<PitchTrack, 1> track_room;
    PitchTrack& track = *track_room.data();
    track.mode = pitch.mode;
    track.start = pitch.start + offset;
    track.end = pitch.end + offset;
    if (pitch.mode == 1)
      for (std::size_t i = 0; i < 16; ++i) track.values[i] = pitch.values[i] + offset;
    float e[16] = {};
    if constexpr (kWide) slot.engine->process_wide(v, settings.engine, track, cross, e, n);
    else slot.engine->process(v, settings.engine, track, cross, e, n);

    float lt, rt, gt, p;
    if (active) {
      lt = slot.target_l[v];
      rt = slot.target_r[v];
      gt = slot.target_level[v];
      p = slot.target_pan[v];
    } else {
      p = slot.voice_pan[v];
      lt = 0.0f * pan_left(p);
      rt = 0.0f * pan_right(p);
      gt = 0.0f;
    }
    if (p != 0.0f || slot.voice_pan[v] != 0.0f) stereo = true;
    if (first) {
      slot.gain_l_start[v] = slot.gain_l_reached[v] = lt;
      slot.gain_r_start[v] = slot.gain_r_reached[v] = rt;
      slot.level_start[v] = slot.level_reached[v] = gt;
    }
    const float ls = slot.gain_l_start[v], rs = slot.gain_r_start[v], gs = slot.level_start[v];
    // still_three: an active voice's starts with its targets' bits are finite when the targets are,
    // which their making noted.
    const bool still = active ? same_three(ls, lt, rs, rt, gs, gt) && (slot.targets_finite >> v & 1u) != 0
                              : still_three(ls, lt, rs, rt, gs, gt);
    if constexpr (kWhole != 0) {
      float* const sums[3] = {left, right, mono};
      const float start[3] = {ls, rs, gs}, target[3] = {lt, rt, gt};
      if (still) {
        if (mixed) mix_sixteen<true, true>(sums, e, nullptr, start, target);
        else if (lone && !stereo) mix_sixteen<true, false, false>(sums, e, nullptr, start, target);
        else mix_sixteen<true, false>(sums, e, nullptr, start, target);
      } else {
        const float* const base_ramp_at = ramp_positions();
        if (mixed) mix_sixteen<false, true>(sums, e, base_ramp_at, start, target);
        else mix_sixteen<false, false>(sums, e, base_ramp_at, start, target);
      }
    } else if (still) {
      const float l0 = ls + 0.0f, r0 = rs + 0.0f, m0 = gs + 0.0f;
      if (mixed) {
        for (std::uint32_t i = 0; i < n; ++i) {
          left[i] += e[i] * l0;
          right[i] += e[i] * r0;
          mono[i] += e[i] * m0;
        }
      } else {
        for (std::uint32_t i = 0; i < n; ++i) {
          left[i] = 0.0f + e[i] * l0;
          right[i] = 0.0f + e[i] * r0;
          mono[i] = 0.0f + e[i] * m0;
        }
      }
    } else {
      const float* const base_ramp_at = ramp_positions();
      if (mixed) {
        for (std::uint32_t i = 0; i < n; ++i) {
          const float fr = base_ramp_at[i];
          left[i] += e[i] * (ls + (lt - ls) * fr);
          right[i] += e[i] * (rs + (rt - rs) * fr);
          mono[i] += e[i] * (gs + (gt - gs) * fr);
        }
      } else {
        for (std::uint32_t i = 0; i < n; ++i) {
          const float fr = base_ramp_at[i];
          left[i] = 0.0f + e[i] * (ls + (lt - ls) * fr);
          right[i] = 0.0f + e[i] * (rs + (rt - rs) * fr);
          mono[i] = 0.0f + e[i] * (gs + (gt - gs) * fr);
        }
      }
    }
    mixed = true;
    slot.gain_l_reached[v] = glide_reached(ls, lt, w);
    slot.gain_r_reached[v] = glide_reached(rs, rt, w);
    slot.level_reached[v] = glide_reached(gs, gt, w);
    slot.voice_pan[v] = p;
    if (active) slot.voice_pitch[v] = stack.pitch[v];
  };
  // The usual slot, one voice and no other left ringing, takes its turn without the loop.
  if (c == 1 && last == 1) {
    turn(0, true);
  } else {
    for (std::uint32_t v = 0; v < last; ++v) turn(v, false);
  }
  slot.live_voices = static_cast<std::uint8_t>(live);
  if (!mixed) {
    std::fill_n(left, 16, 0.0f);
    std::fill_n(right, 16, 0.0f);
    std::fill_n(mono, 16, 0.0f);
  }
  for (std::uint32_t i = n; i < 16; ++i) left[i] = right[i] = 0.0f;

  if (stereo && !slot.stereo) {
    slot.out_os[1][0] = slot.out_os[0][0];
    slot.out_os[1][1] = slot.out_os[0][1];
    for (ShapeState& s : slot.shapes) {
      s.filter[1] = s.filter[0];
      s.held[1] = s.held[0];
      s.hold_count[1] = s.hold_count[0];
    }
  }
  slot.stereo = stereo ? 1 : 0;

  chunk.stereo = slot.stereo;
  chunk.first = first ? 1 : 0;

  // The slot level and pan start here: the chain values (what later slots hear) need the level. The
  // finish takes them, and how far the ramps go, from the chunk instead of working them out again.
  // The pan's gains are a function of its setting alone: worked out again only when its bits change.
  if (!slot.pan_made || slot.pan_for != std::bit_cast<std::uint32_t>(settings.pan)) {
    const float P = clampf(finite_or(settings.pan, 0.0f), -1.0f, 1.0f);
    slot.pan_l_target = pan_left(P);
    slot.pan_r_target = pan_right(P);
    slot.pan_for = std::bit_cast<std::uint32_t>(settings.pan);
    slot.pan_made = 1;
  }
  const float plt = slot.pan_l_target, prt = slot.pan_r_target;
  chunk.level = g;
  chunk.pan_l = plt;
  chunk.pan_r = prt;
  chunk.reach = w;
  if (first) {
    slot.pan_l_start = slot.pan_l_reached = plt;
    slot.pan_r_start = slot.pan_r_reached = prt;
    slot.slot_level_start = slot.slot_level_reached = g;
  }
  if (still_pair(slot.slot_level_start, g)) {
    const float lv = slot.slot_level_start + 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) slot.chain[i] = flush_sample(mono[i] * lv);
  } else {
    const float* const base_ramp_at = ramp_positions();
    for (std::uint32_t i = 0; i < n; ++i) {
      const float lv = slot.slot_level_start + (g - slot.slot_level_start) * base_ramp_at[i];
      slot.chain[i] = flush_sample(mono[i] * lv);
    }
  }
  slot.chain_count = n;
  slot.first_chunk = 0;
}

[[gnu::noinline]] void render_base_portable(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                                            const CrossSources& sources, std::size_t count,
                                            SlotChunk& chunk) noexcept {
  render_base<0, false>(slot, settings, pitch, sources, count, chunk);
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void engine_render_base_wide(SourceSlot& slot, const SlotParams& settings,
                                                     const PitchTrack& pitch, const CrossSources& sources,
                                                     std::size_t count, SlotChunk& chunk) noexcept {
  if (count >= 16) return render_base<16, true>(slot, settings, pitch, sources, count, chunk);
  render_base<0, true>(slot, settings, pitch, sources, count, chunk);
}
#else
void engine_render_base_wide(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                             const CrossSources& sources, std::size_t count, SlotChunk& chunk) noexcept {
  render_base_portable(slot, settings, pitch, sources, count, chunk);
}
#endif

void engine_render_base(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                        const CrossSources& sources, std::size_t count, SlotChunk& chunk) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return engine_render_base_wide(slot, settings, pitch, sources, count, chunk);
#endif
  render_base_portable(slot, settings, pitch, sources, count, chunk);
}

void engine_upsample_many(SourceSlot* const* slots, const SlotChunk* chunks, SlotOutput* const* outs,
                          int count) noexcept {
  Halfband* states[4];
  // Storage not cleared first (the spans' defaults were eight stores a call, and at factor 1 none is
  // read): each channel added makes its two in place.
  UnclearedRoom<std::span<const float>, 4> in_room;
  UnclearedRoom<std::span<float>, 4> up_room;
  std::span<const float>* const ins = in_room.data();
  std::span<float>* const ups = up_room.data();
  int channels = 0;
  const auto add = [&](Halfband& state, const float* x, std::size_t n, float* y, std::size_t k) noexcept {
    states[channels] = &state;
    ::new (&ins[channels]) std::span<const float>(x, n);
    ::new (&ups[channels++]) std::span<float>(y, k);
    if (channels == 4) {
      halfband_upsample_many(states, ins, ups, channels);
      channels = 0;
    }
  };
  for (int s = 0; s < count; ++s) {
    const SlotChunk& c = chunks[s];
    SlotOutput& out = *outs[s];
    const std::uint32_t n = c.n, f = c.f, k = n * f;
    out.length = k;
    // At factor 1 the samples stay in the chunk: engine_render_finish takes them from there.
    if (n == 0 || f == 1) continue;
    const int fi = f == 2 ? 0 : 1;
    add(slots[s]->out_os[0][fi], c.left, n, out.left, k);
    if (c.stereo) add(slots[s]->out_os[1][fi], c.right, n, out.right, k);
  }
  if (channels > 0) halfband_upsample_many(states, ins, ups, channels);
}

namespace {

// One running shape's chunk: its amounts, its Ring source and its work on each channel. Out of line:
// the usual chunk runs no shape, and inlined, its set-up (the ramp's divisions, values kept on the
// stack) was done for every chunk.
[[gnu::noinline]] void shape_chunk(SourceSlot& slot, int sh, const ShapeSettings& ss, const Ramp& ramp, bool first,
                                   bool stereo, const CrossSources& sources, SlotOutput& out) noexcept {
  const std::uint32_t n = ramp.n, f = ramp.f, k = n * f;
  ShapeState& state = slot.shapes[sh];
  const std::uint8_t t = ss.type;
  float amount[64];
  if (first) slot.amount_start[sh] = slot.amount_reached[sh] = ss.amount.mode == 1 ? ss.amount.values[0] : ss.amount.value;
  if (ss.amount.mode == 1) {
    const std::uint32_t m = ramp.L > 0 ? 15 : n - 1;
    for (std::uint32_t l = 0; l < k; ++l) {
      const std::uint32_t i = l / f;
      const float a = ss.amount.values[std::min(i, 15u)];
      const float b = ss.amount.values[std::min({i + 1, m, 15u})];
      amount[l] = a + static_cast<float>(l % f) / static_cast<float>(f) * (b - a);
    }
    slot.amount_reached[sh] = ss.amount.values[std::min(n - 1, 15u)];
  } else {
    const float s0 = slot.amount_start[sh], target = ss.amount.value;
    for (std::uint32_t l = 0; l < k; ++l) amount[l] = s0 + (target - s0) * ramp.over(l);
    slot.amount_reached[sh] = glide_reached(s0, target, ramp.end());
  }
  const float* src = nullptr;
  std::size_t src_count = 0;
  float src_buf[64];
  if (t == shape_type::kRing) {
    // Never itself or a later slot, whose views the sources may hold by now.
    const bool later = ss.source <= shape_source::kS3 && ss.source >= slot.slot;
    const CrossSource view = later ? CrossSource{} : sources.of(ss.source);
    if (view.data != nullptr && view.count > 0) {
      float base[16] = {};
      const std::size_t m = std::min<std::size_t>(n, view.count);
      for (std::size_t i = 0; i < m; ++i) base[i] = view.data[i];
      if (f > 1) {
        halfband_upsample(slot.shape_os[sh][f == 2 ? 0 : 1], std::span<const float>(base, n), std::span<float>(src_buf, k));
        slot.shape_os_used[sh] = 1;
      } else {
        std::memcpy(src_buf, base, n * sizeof(float));
      }
      src = src_buf;
      src_count = k;
    }
  }
  const float orate = slot.rate * static_cast<float>(f);
  shape_process(state, t, 0, out.left, k, amount, src, src_count, orate);
  if (stereo) shape_process(state, t, 1, out.right, k, amount, src, src_count, orate);
}

// The slot level and pan of a chunk, in out (at factor 1, when in_chunk, the samples are still in
// the chunk). Out of line as shape_chunk is: held ones with the wide kernels, the usual chunk, take
// no set-up of the ramps.
[[gnu::noinline]] void scale_chunk(SourceSlot& slot, const SlotChunk& chunk, SlotOutput& out, const Ramp& ramp,
                                   bool in_chunk, [[maybe_unused]] bool wide, float g, float plt,
                                   float prt) noexcept {
  const std::uint32_t n = ramp.n, f = ramp.f, k = n * f;
  const bool stereo = chunk.stereo != 0;
  // Level and pan ramps four samples at a time, each lane doing the scalar steps below.
  std::uint32_t at = 0;
  if (in_chunk) {
    copy_samples(out.left, chunk.left, n);
    if (stereo) copy_samples(out.right, chunk.right, n);
  }
  if (!stereo) copy_samples(out.right, out.left, k);
  const float ls = slot.slot_level_start, pls = slot.pan_l_start, prs = slot.pan_r_start;
  const bool ramped = ramp.L > 0;
  const float den = ramped ? static_cast<float>(ramp.L * f) : static_cast<float>(n * f);
  const std::uint32_t from = ramped ? ramp.S * f + 1 : 1;
  const FloatLanes one = {1.0f, 1.0f, 1.0f, 1.0f};
  if (same_three(ls, g, pls, plt, prs, prt)) {
    const float l0 = ls + 0.0f, pl0 = pls + 0.0f, pr0 = prs + 0.0f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (wide) {
      scale_held_wide(out.left, out.right, k, l0, pl0, pr0);
      at = k;
    }
#endif
    const FloatLanes lv = {l0, l0, l0, l0}, pl = {pl0, pl0, pl0, pl0}, pr = {pr0, pr0, pr0, pr0};
    for (; at + 4 <= k; at += 4) scale_four(out.left + at, out.right + at, lv, pl, pr);
  }
  for (; at + 4 <= k; at += 4) {
    FloatLanes fr = FloatLanes{static_cast<float>(from + at), static_cast<float>(from + at + 1),
                               static_cast<float>(from + at + 2), static_cast<float>(from + at + 3)} / den;
    if (ramped) fr = one < fr ? one : fr;
    const FloatLanes lv = ls + (g - ls) * fr;
    const FloatLanes pl = pls + (plt - pls) * fr;
    const FloatLanes pr = prs + (prt - prs) * fr;
    scale_four(out.left + at, out.right + at, lv, pl, pr);
  }
  for (std::uint32_t i = at; i < k; ++i) {
    const float fr = ramp.over(i);
    const float lv = slot.slot_level_start + (g - slot.slot_level_start) * fr;
    const float pl = slot.pan_l_start + (plt - slot.pan_l_start) * fr;
    const float pr = slot.pan_r_start + (prt - slot.pan_r_start) * fr;
    out.left[i] = flush_sample(pl * (lv * out.left[i]));
    out.right[i] = flush_sample(pr * (lv * out.right[i]));
  }
}

// Whether a shape has work this chunk: one runs, or one that stopped left a state to clear. The
// usual chunk has none, told from six bytes without the loop (whose calls made every value live
// across it be kept on the stack).
bool shapes_busy(const SourceSlot& slot, const SlotParams& settings) noexcept {
  for (int sh = 0; sh < 2; ++sh)
    if (settings.shapes[sh].type >= shape_type::kFold || slot.shape_os_used[sh] || slot.shapes[sh].last_type != 0)
      return true;
  return false;
}

// The shapes' chunk, or the clearing of the states of ones that stopped.
[[gnu::noinline]] void shapes_run(SourceSlot& slot, const SlotParams& settings, const CrossSources& sources,
                                  const SlotChunk& chunk, SlotOutput& out) noexcept {
  const Ramp ramp{settings.ramp_pos, settings.ramp_len, chunk.n, chunk.f};
  const bool first = chunk.first != 0, stereo = chunk.stereo != 0;
  for (int sh = 0; sh < 2; ++sh) {
    const ShapeSettings& ss = settings.shapes[sh];
    ShapeState& state = slot.shapes[sh];
    const std::uint8_t t = ss.type;
    if (t != shape_type::kRing && slot.shape_os_used[sh]) {
      halfband_reset(slot.shape_os[sh][0]);
      halfband_reset(slot.shape_os[sh][1]);
      slot.shape_os_used[sh] = 0;  // cleared memories stay cleared until a Ring shape runs them
    }
    if (t < shape_type::kFold) {
      if (state.last_type != 0) {
        shape_clear(state);
        state.last_type = 0;
      }
      continue;
    }
    shape_chunk(slot, sh, ss, ramp, first, stereo, sources, out);
  }
}

// The chunk's slot level and pan, in out (at factor 1, when in_chunk, the samples are still in the
// chunk), with the ramps' reach stored first (the scaling reads their starts alone, so no value is
// kept across its call): held ones with the wide kernels here, moving ones in scale_chunk.
[[gnu::always_inline]] inline void finish_scale(SourceSlot& slot, const SlotParams& settings, const SlotChunk& chunk,
                                                SlotOutput& out, bool in_chunk, bool wide) noexcept {
  const std::uint32_t n = chunk.n, f = chunk.f, k = n * f;
  const bool stereo = chunk.stereo != 0;
  const float g = chunk.level, plt = chunk.pan_l, prt = chunk.pan_r;
  const float ls = slot.slot_level_start, pls = slot.pan_l_start, prs = slot.pan_r_start, w = chunk.reach;
  slot.pan_l_reached = glide_reached(pls, plt, w);
  slot.pan_r_reached = glide_reached(prs, prt, w);
  slot.slot_level_reached = glide_reached(ls, g, w);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide && same_three(ls, g, pls, plt, prs, prt)) {
    const float l0 = ls + 0.0f, pl0 = pls + 0.0f, pr0 = prs + 0.0f;
    if (in_chunk) {
      if (stereo) scale_held_from_wide(chunk.left, chunk.right, out.left, out.right, k, l0, pl0, pr0);
      else scale_held_mono_from_wide(chunk.left, out.left, out.right, k, l0, pl0, pr0);
    } else if (stereo) {
      scale_held_wide(out.left, out.right, k, l0, pl0, pr0);
    } else {
      scale_held_mono_wide(out.left, out.right, k, l0, pl0, pr0);
    }
    return;
  }
#endif
  scale_chunk(slot, chunk, out, Ramp{settings.ramp_pos, settings.ramp_len, n, f}, in_chunk, wide, g, plt, prt);
}

// A chunk with shapes at work (running, or stopped ones' states to clear): at factor 1 with one
// running, its samples copied to out for the shapes to run on there; then the level and pan. Out of
// line: the usual chunk has none, and without this call it keeps no value across one.
[[gnu::noinline]] void finish_shaped(SourceSlot& slot, const SlotParams& settings, const CrossSources& sources,
                                     const SlotChunk& chunk, SlotOutput& out, bool in_chunk, bool wide) noexcept {
  if (chunk.f == 1 && !in_chunk) {
    copy_samples(out.left, chunk.left, chunk.n);
    if (chunk.stereo != 0) copy_samples(out.right, chunk.right, chunk.n);
  }
  shapes_run(slot, settings, sources, chunk, out);
  finish_scale(slot, settings, chunk, out, in_chunk, wide);
}

}  // namespace

void engine_render_finish(SourceSlot& slot, const SlotParams& settings, const CrossSources& sources,
                          const SlotChunk& chunk, SlotOutput& out) noexcept {
  if (chunk.n == 0) return;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Asked for before any value is live: a call later made the floats in use be saved and restored.
  const bool wide = wide_kernels_in_use();
#else
  const bool wide = false;
#endif
  // At factor 1 the samples are still in the chunk (engine_upsample_many leaves them there): the
  // shapes run on them in out, and without shapes the held level and pan take them straight from the
  // chunk (any other level and pan run on them in out). A running shape makes shapes_busy true.
  const bool in_chunk = chunk.f == 1 && settings.shapes[0].type < shape_type::kFold &&
                        settings.shapes[1].type < shape_type::kFold;
  if (shapes_busy(slot, settings)) return finish_shaped(slot, settings, sources, chunk, out, in_chunk, wide);
  finish_scale(slot, settings, chunk, out, in_chunk, wide);
}

void engine_render_block(SourceSlot& slot, const SlotParams& settings, const PitchTrack& pitch,
                         const CrossSources& sources, std::size_t count, SlotOutput& out) noexcept {
  SlotChunk chunk;
  engine_render_base(slot, settings, pitch, sources, count, chunk);
  SourceSlot* slots[1] = {&slot};
  SlotOutput* outs[1] = {&out};
  engine_upsample_many(slots, &chunk, outs, 1);
  engine_render_finish(slot, settings, sources, chunk, out);
}

}  // namespace vesk::helvix
